// The bounded JSON reader that every text from outside goes through: it reads what the
// framework's parser reads from well-formed text, and no text nests it past its limit.
#include "presets/JsonReader.h"

#include <gtest/gtest.h>

#include <string>

#include <cstdio>
#include <limits>

namespace
{
using Status = JsonReader::Status;

// Every call in this file goes through this wrapper. It defaults the nesting limit to 32, which
// NestingStops treats as the boundary: 32 nested arrays parse and 33 do not.
Status read (const juce::String& text, juce::var& result, int maxDepth = 32)
{
    return JsonReader::parse (text, result, maxDepth);
}

/** The var's kind as well as its value, element by element. */
juce::String describe (const juce::var& v)
{
    // Each value is tagged with its kind as well as its text. An int 1 and a double 1.0 therefore
    // compare as different, and a printed comparison would hide that.
    if (v.isVoid())   return "null";
    if (v.isBool())   return (bool) v ? juce::String ("true") : juce::String ("false");
    if (v.isInt())    return "int:" + juce::String ((int) v);
    if (v.isInt64())  return "int64:" + juce::String ((juce::int64) v);
    if (v.isDouble())
    {
        char digits[40];
        // %.17g gives enough significant digits to tell any two doubles apart. For example,
        // (double) 0.15f and 0.15 print differently here, so a reader that rounds differently from
        // the framework fails the comparison.
        std::snprintf (digits, sizeof (digits), "%.17g", (double) v);
        return "double:" + juce::String (digits);
    }
    if (v.isString()) return "string:" + v.toString();

    juce::String out;
    if (auto* array = v.getArray())
    {
        out << "[";
        // Each element is followed by a comma and kept in order. Two arrays match only if they
        // have the same elements in the same sequence.
        for (auto& e : *array)
            out << describe (e) << ",";
        return out + "]";
    }
    if (auto* object = v.getDynamicObject())
    {
        out << "{";
        // Properties are listed in stored order. For a duplicated key such as "a" in the texts
        // below, which value survives must also match the framework.
        for (auto& m : object->getProperties())
            out << m.name.toString() << "=" << describe (m.value) << ",";
        return out + "}";
    }
    // Any kind not handled above prints as "?". Two such values compare equal whatever they hold.
    return "?";
}
} // namespace

TEST (JsonReader, ReadsWellFormedTextAsTheFrameworksParserDoes)
{
    // These texts include an empty string, a duplicate key, trailing commas, single-quoted
    // strings, unknown escapes, leading zeros and text after the value. The framework's parser
    // accepts all of them, so the reader must accept them the same way.
    const char* const texts[] = {
        "{}", "[]", "  \n[ ]\t", "",
        R"({"parameters": {"oscMix": 0.5, "masterVol": 1.0, "subLevel": 0}, "version": "1.0.0", "factory": true})",
        R"([1, -1, 0, 2147483647, 2147483648, -2147483648, 9223372036854775807, -9223372036854775807])",
        R"([0.1, -0.0, 1e3, 1E-3, 2.5e+2, 1e999, -1e999, 1e-400, 0.150000005960464, 007, 1.])",
        R"(["plain", "", "esc \" \\ \/ \n \r \t \b \f \a", "\u00e9\u4e2d", "\q\'", 'single "quoted"', "it's"])",
        "[\"raw \xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80 bytes\"]",
        R"({"a": {"b": [{"c": null}, [], {}]}, "a": "again", "trailing": [1, 2,], })",
        R"({"a": 1} anything after the value is ignored [[[[)",
        R"([true, false, null])",
    };

    for (auto* text : texts)
    {
        juce::var ours, theirs;
        const auto expected = juce::JSON::parse (juce::String::fromUTF8 (text), theirs);
        // The framework must accept each text first. Otherwise comparing the two results proves
        // nothing.
        ASSERT_TRUE (expected.wasOk()) << text;
        EXPECT_EQ (read (juce::String::fromUTF8 (text), ours), Status::parsed) << text;
        EXPECT_EQ (describe (ours), describe (theirs)) << text;
    }
}

TEST (JsonReader, MalformedTextIsRefusedWithAVoidResult)
{
    const char* const texts[] = {
        "\"top-level string\"", "1", "true", "x", "{", "[", "[1", "[1 2]", "[1,,2]", "[,]", "{,}",
        "{'single': 1}", "{\"\": 1}", "{\"a\" 1}", "{\"a\": }", "{a: 1}",
        "[\"unterminated]", "['unterminated\"]", "[\"\\u12\"]", "[\"\\u12G4\"]", "[\"\\u0000\"]", "[\"ends in \\",
        "[-]", "[-x]", "[1e]", "[.5]", "[+1]", "[tru]", "[nul]", "[True]", "[NaN]", "[Infinity]", "[- 1]",
        "[\xc2\xa0" "1]",
    };

    for (auto* text : texts)
    {
        juce::var result { 99 };
        EXPECT_EQ (read (juce::String::fromUTF8 (text), result), Status::malformed) << text;
        EXPECT_TRUE (result.isVoid()) << text;
    }
}

TEST (JsonReader, NestingStopsAtTheLimitWhateverTheStringsHold)
{
    // deep(n) builds n nested empty arrays; for example, deep(3) is "[[[]]]".
    const auto deep = [] (int n) { return juce::String::repeatedString ("[", n) + juce::String::repeatedString ("]", n); };
    juce::var result;

    EXPECT_EQ (read (deep (32), result), Status::parsed);
    EXPECT_EQ (read (deep (33), result), Status::tooDeep);
    EXPECT_TRUE (result.isVoid());
    // With a limit of 2, three levels of arrays are refused.
    EXPECT_EQ (read (deep (3), result, 2), Status::tooDeep);
    // Objects and arrays count alike. {"a": [{"b": 1}]} is object, array, object, which is depth 3
    // and fits a limit of 3. Putting [] in place of 1 adds a fourth level.
    EXPECT_EQ (read (R"({"a": [{"b": 1}]})", result, 3), Status::parsed);
    EXPECT_EQ (read (R"({"a": [{"b": []}]})", result, 3), Status::tooDeep);

    // Texts whose brackets a scan for double quotes alone miscounts: single-quoted strings,
    // a quote inside the other kind of string, escapes, and a parse error at the very end.
    const auto brackets = juce::String::repeatedString ("[", 100000);
    // Each text puts 100000 brackets after a quote that a scanner tracking only double-quoted
    // strings would take as an open string. The reader must still see the brackets as nesting.
    const juce::String tooDeep[] = {
        "{\"parameters\":{\"masterVol\":'\"'},\"x\":" + brackets,
        "{\"eventId\":'\"',\"payload\":" + brackets,
        "['\\'\"', " + brackets + "]",
        "[\"'\", " + brackets,
        "[\"\\\\\", " + brackets,
        "[-\", " + brackets,
        brackets + "'",
    };
    // Every text must be refused, including tooDeep[5], whose lone '-' makes it malformed.
    for (auto& text : tooDeep)
        EXPECT_NE (read (text, result), Status::parsed) << text.substring (0, 40);

    // tooDeep[5] is left out here. The other six must be refused for depth, even the last one,
    // whose text is also broken at its final character.
    for (auto& text : { tooDeep[0], tooDeep[1], tooDeep[2], tooDeep[3], tooDeep[4], tooDeep[6] })
        EXPECT_EQ (read (text, result), Status::tooDeep) << text.substring (0, 40);

    // Brackets inside strings of either kind are text.
    const auto inside = juce::String::repeatedString ("[{", 50000);
    // The 50000 "[{" pairs inside each string are text, so the array holds two strings at depth 1.
    // Both kinds of quote must protect the brackets.
    ASSERT_EQ (read ("['" + inside + "', \"" + inside + "\"]", result), Status::parsed);
    EXPECT_EQ (result[0].toString(), inside);
    EXPECT_EQ (result[1].toString(), inside);
}

TEST (JsonReader, ObjectMembersAreCountedOverTheWholeText)
{
    // members(first, count) builds one object with count distinct keys. For example, members(2, 2)
    // gives {"k2":0,"k3":0}.
    const auto members = [] (int first, int count)
    {
        // Built as a std::string: appending to a juce::String copies it each time.
        std::string text ("{");
        for (int i = first; i < first + count; ++i)
            text += (i > first ? ",\"k" : "\"k") + std::to_string (i) + "\":0";
        return juce::String (text + "}");
    };
    // Two objects of half members each total exactly maxObjectMembers. The count runs over the
    // whole text rather than per object, so one more member anywhere is refused.
    const int half = JsonReader::maxObjectMembers / 2;
    juce::var result;

    ASSERT_EQ (read ("[" + members (0, half) + "," + members (half, half) + "]", result), Status::parsed);
    // result[1] is the second object, holding its half members.
    EXPECT_EQ (result[1].getDynamicObject()->getProperties().size(), half);

    // Neither object alone exceeds the limit. Only the total across both does.
    EXPECT_EQ (read ("[" + members (0, half) + "," + members (half, half + 1) + "]", result), Status::tooManyMembers);
    EXPECT_TRUE (result.isVoid());
    // A single object with 100000 members is refused for its count as well.
    EXPECT_EQ (read ("{\"parameters\":" + members (0, 100000) + "}", result), Status::tooManyMembers);
}

TEST (JsonReader, NumbersAreReadAsWrittenWithoutWrapping)
{
    // Integers past 2^63 are the doubles they name, not what is left of them modulo 2^64.
    struct Case { const char* text; double expected; };
    // Each expected value is the double nearest the written decimal. For example,
    // 18446744073709551617 rounds to the same double as 2^64, and 1.5e2 gives 150 despite the long
    // run of leading zeros in the exponent.
    const Case cases[] = {
        { "9223372036854775808",  9223372036854775808.0 },
        { "-9223372036854775809", -9223372036854775809.0 },
        { "18446744073709551616", 18446744073709551616.0 },
        { "18446744073709551617", 18446744073709551617.0 },
        { "100000000000000000000000000000", 1.0e29 },
        // exponents far past the double range, which an int holding the exponent would wrap
        { "4.5e4294967298", std::numeric_limits<double>::infinity() },
        { "-1e2147483648", -std::numeric_limits<double>::infinity() },
        { "1e-4294967295", 0.0 },
        { "0e99999999999", 0.0 },
        { "1e400", std::numeric_limits<double>::infinity() },
        { "1.5e00000000000000000002", 150.0 },
    };

    for (const auto& c : cases)
    {
        juce::var result;
        // Each number is wrapped in [] because a bare top-level number is refused as malformed.
        ASSERT_EQ (read (juce::String ("[") + c.text + "]", result), Status::parsed) << c.text;
        // A number outside the int64 range must come back as a double, not as an int64.
        EXPECT_TRUE (result[0].isDouble()) << c.text;
        EXPECT_EQ ((double) result[0], c.expected) << c.text;
    }

    juce::var result;
    // Values that fit stay integers: int within the 32-bit range and int64 beyond it, as describe
    // shows.
    ASSERT_EQ (read ("[9223372036854775807, -9223372036854775807, 2147483647, -2147483647]", result), Status::parsed);
    EXPECT_EQ (describe (result), "[int64:9223372036854775807,int64:-9223372036854775807,int:2147483647,int:-2147483647,]");
}

TEST (JsonReader, UnicodeEscapesGiveWholeCharacters)
{
    juce::var result;
    // A high and a low surrogate escape join into one character. A lone high or low surrogate, or
    // a high one followed by a non-surrogate escape or another character, becomes U+FFFD, and the
    // following character is kept.
    ASSERT_EQ (read (R"(["\ud83d\ude00", "\ud800", "\udc00x", "\ud800\u0041", "\ud800\\"])", result), Status::parsed);
    EXPECT_EQ (result[0].toString(), juce::String::charToString (0x1f600));
    EXPECT_EQ (result[1].toString(), juce::String::charToString (0xfffd));
    EXPECT_EQ (result[2].toString(), juce::String::charToString (0xfffd) + "x");
    EXPECT_EQ (result[3].toString(), juce::String::charToString (0xfffd) + "A");
    EXPECT_EQ (result[4].toString(), juce::String::charToString (0xfffd) + "\\");
}
