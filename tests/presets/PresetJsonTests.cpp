// The preset files' one-line JSON text.
#include "presets/PresetJson.h"

#include <gtest/gtest.h>
#include <limits>

// Numbers are written in fixed point, never with an exponent, and always with at least one
// decimal. They are rounded to 15 decimals with trailing zeros dropped. So 1e-20 and -0.0 print
// "0.0", 0.9999999999999999 rounds to "1.0", and NaN and infinity, which JSON cannot hold, print
// null.
TEST (PresetJson, NumbersAreFixedPointWithAtMostFifteenDecimals)
{
    const std::vector<std::pair<double, const char*>> cases {
        { (double) 0.15f, "0.150000005960464" },  // a float keeps its rounding error
        { (double) 0.3f, "0.300000011920929" },
        { 0.5, "0.5" },
        { 1.0, "1.0" },
        { 0.0, "0.0" },
        { -0.0, "0.0" },
        { 0.1, "0.1" },
        { 1.0e-20, "0.0" },
        { 2.5e-10, "0.00000000025" },
        { -0.25, "-0.25" },
        { 12.0, "12.0" },
        { 0.9999999999999999, "1.0" },
        { std::numeric_limits<double>::quiet_NaN(), "null" },
        { std::numeric_limits<double>::infinity(), "null" },
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ (PresetJson::formatNumber (value), juce::String (text)) << value;
}

TEST (PresetJson, StringsKeepUtf8AndEscapeOnlyQuoteBackslashAndControls)
{
    const auto text = juce::String::fromUTF8 ("K\xc3\xa9 \"q\" \\ \xe2\x86\x92") + juce::String::charToString (7)
                      + "\n\t" + juce::String::charToString (0x1f);
    EXPECT_EQ (PresetJson::quote (text),
               juce::String::fromUTF8 ("\"K\xc3\xa9 \\\"q\\\" \\\\ \xe2\x86\x92\\u0007\\n\\t\\u001f\""));
}

TEST (PresetJson, ObjectsAreOneLineWithSpaceAfterColonAndComma)
{
    auto* inner = new juce::DynamicObject();
    inner->setProperty ("b", 0.5);
    inner->setProperty ("a", (double) 0.15f);
    auto* outer = new juce::DynamicObject();
    outer->setProperty ("parameters", juce::var (inner));
    outer->setProperty ("version", "1.0.0");
    outer->setProperty ("factory", true);
    outer->setProperty ("list", juce::Array<juce::var> { 1.0, "x" });
    outer->setProperty ("empty", juce::var (new juce::DynamicObject()));

    // Members keep insertion order ("b" before "a"), and separators are ", " and ": " on one line.
    // An empty object prints as {}, and the double 1.0 inside an array keeps its ".0".
    EXPECT_EQ (PresetJson::toText (juce::var (outer)),
               "{\"parameters\": {\"b\": 0.5, \"a\": 0.150000005960464}, \"version\": \"1.0.0\", "
               "\"factory\": true, \"list\": [1.0, \"x\"], \"empty\": {}}");
}
