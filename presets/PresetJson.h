#pragma once

#include <juce_core/juce_core.h>

/** The one-line JSON text of preset files.

    Objects are written as {"key": value, "key": value} (a comma and one space
    between members, a colon and one space after each key) with no line break
    anywhere. Numbers are written in fixed-point notation with at most 15 decimal
    places, trailing zeros removed, and one decimal kept for whole numbers ("1.0",
    "0.5", and 0.15f widened to double as "0.150000005960464"). Strings keep
    non-ASCII characters as UTF-8 and escape only the quote, the backslash and the
    control characters. JUCE 7's own writer differs on all three counts. */
namespace PresetJson
{
    /** The value as one line of JSON text. Void values and non-finite numbers
        (which JSON cannot express) give null. */
    juce::String toText (const juce::var& value);

    /** A number in the preset files' fixed-point form. */
    juce::String formatNumber (double value);

    /** A string as a JSON string literal, quotes included. */
    juce::String quote (const juce::String& text);
}
