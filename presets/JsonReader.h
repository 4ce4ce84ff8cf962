#pragma once

#include <juce_core/juce_core.h>

/** Reads JSON text that comes from outside (files, page messages) into a var, with a
    bound on how deeply arrays and objects nest.

    It accepts what the framework's JSON parser accepts from well-formed files, so a
    file that loaded before still loads: strings in double or single quotes (property
    names in double quotes only), the escapes \a \b \f \n \r \t \uXXXX and a backslash
    before any other character standing for that character, a comma before a closing
    bracket, and anything after the outermost array or object is ignored. Numbers give
    the same kinds of var: an int below 2^31 in magnitude, an int64 below 2^63, a double
    otherwise. Unlike the framework's parser it never recurses past maxDepth, an integer
    too large for an int64 is read as the double it is (not wrapped), and a \u escape pair
    of UTF-16 surrogates gives one character. */
namespace JsonReader
{
    enum class Status
    {
        parsed,         ///< result holds the array or object (void for empty text)
        malformed,      ///< not JSON; result is void
        tooDeep,        ///< arrays and objects nest deeper than maxDepth; result is void
        tooManyMembers  ///< the objects hold more than maxObjectMembers in all; result is void
    };

    /** The most object members one text may hold, counted over all its objects. Each
        member costs a search of its object and each new name an insertion into the
        framework's pool of names, both growing with the count: a megabyte of short
        names would keep the caller busy for seconds. */
    inline constexpr int maxObjectMembers = 4096;

    /** Parses text whose outermost value is an array or an object. Nesting counts each
        array and object: "[]" is 1 deep, "{"a": [1]}" is 2 deep. It stops at the first
        fault, so a text that is too deep or too large costs no more than its bound. */
    Status parse (const juce::String& text, juce::var& result, int maxDepth);
}
