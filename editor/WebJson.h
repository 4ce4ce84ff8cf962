#pragma once

#include <juce_core/juce_core.h>

/** Compact JSON text for the page and for the web view helper.

    JUCE 7's JSON writer escapes non-ASCII as \uXXXX, prints doubles with 17 digits
    and writes BEL as the invalid "\a", so the bridge writes its own text: no spaces,
    strings with quote, backslash and control characters escaped and everything else
    written as UTF-8 (bytes of a text that are not UTF-8 as \u escapes of what the
    framework reads from them), numbers in their shortest round-trip form, and null for
    non-finite numbers (JSON has no NaN). */
namespace WebJson
{
    /** The value as compact JSON text. Void and undefined values give null. */
    juce::String toJson (const juce::var& value);

    /** A string as a JSON (and so JavaScript) string literal, quotes included. */
    juce::String quote (const juce::String& text);

    /** The shortest decimal text that reads back as the same double. */
    juce::String formatNumber (double value);

    /** A float parameter value widened to double through its shortest decimal form,
        so 0.1f travels as 0.1 rather than 0.10000000149011612. */
    double widenFloat (float value);
}
