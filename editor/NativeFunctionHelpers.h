#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

class KVessikAudioProcessor;

/** What the page's native functions share: reading numbers the page sends, the result
    texts' number formats, and the processor changes several functions make. */
namespace NativeFunctionHelpers
{
    /** A number argument read as an int: a number is truncated toward zero, a numeric
        string is parsed. Values beyond the int range (infinities included) are clamped to
        it; NaN, or anything that is no number, gives nothing. */
    std::optional<int> readInt (const juce::var& value);

    /** A number argument read as a double (a numeric string is parsed); NaN gives nothing. */
    std::optional<double> readDouble (const juce::var& value);

    /** A text argument: the string the page sent; nothing for a value of any other type
        (a number, a bool, an object, an array, null), which is never turned into text. */
    std::optional<juce::String> readString (const juce::var& value);

    /** A double brought into single precision without overflow: clamped to the float range. */
    float toFloat (double value) noexcept;

    /** JSON text that arrives as an argument, parsed when it nests no deeper than the page's
        own messages may; a void value otherwise. */
    juce::var parseJsonArgument (const juce::var& argument);

    /** Fixed-point text with exactly that many decimals (1 to 6): the absolute value times
        10^decimals, plus 0.5, truncated, and a minus sign whenever the value is negative.
        A non-finite value (which JSON cannot carry) is written as 0. */
    juce::String formatFixed (double value, int decimals);

    /** "[" + the values with that many decimals, joined by "," + "]". */
    juce::String numbersToJson (const std::vector<double>& values, int decimals);
    juce::String numbersToJson (const std::vector<float>& values, int decimals);

    /** "[" + each string between quotes as it is (fixed names only) + "]". */
    juce::String quotedStringsToJson (const juce::StringArray& strings);

    /** "[" + each string as an escaped JSON string + "]". */
    juce::String escapedStringsToJson (const juce::StringArray& strings);

    /** Every 8th sample below count, with 4 decimals: 256 numbers for a 2048-sample frame. */
    juce::String waveformToJson (const float* samples, int count);

    /** Sets the host parameter "tuningPreset" to Custom (index 10), so the audio callback
        keeps the scale just set. */
    void markTuningPresetCustom (KVessikAudioProcessor&);

    /** Makes the first library table of that name the oscillator's table; an edit of that
        oscillator ends first, so it plays (and later edits reach) the table it was given.
        False, and no change, when the library has no such table. */
    bool assignUserWavetable (KVessikAudioProcessor&, int oscillator, const juce::String& name);

    /** Ends the edit of that oscillator, when it is the one being edited. */
    void endEditOf (KVessikAudioProcessor&, int oscillator);
}
