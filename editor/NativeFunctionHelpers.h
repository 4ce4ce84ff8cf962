#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

class KVessikAudioProcessor;

/** What the page's native functions share: reading numbers the page sends, the result
    texts' number formats, and the processor changes several functions make. */
namespace NativeFunctionHelpers
{
    /** The longest numeric text read as a number (ASCII whitespace around it not counted);
        JavaScript writes every double in 25 characters or fewer. */
    inline constexpr int maxNumberTextLength = 128;

    /** The one reading of a number argument, shared by every function that takes one: a
        finite number as it is, or text that is one whole decimal number ("440", " -1.5e2 ",
        ".5", with ASCII whitespace around it allowed) read as the number it spells. Anything
        else gives nothing, so the function fails instead of reading it as 0: text that is
        empty, blank, partly a number ("12abc"), hexadecimal, "NaN" or "Infinity", beyond
        the double range ("1e400") or longer than maxNumberTextLength; a bool, null, an array,
        an object; NaN and infinities. */
    std::optional<double> readDouble (const juce::var& value);

    /** A number argument read as an int: what readDouble reads, truncated toward zero (2.7
        and "2.7" give 2) and clamped to the int range. */
    std::optional<int> readInt (const juce::var& value);

    /** JSON text of an array whose elements are numbers, each read as readDouble reads an
        argument; nothing when the text is not an array, or when any element is no number. */
    std::optional<std::vector<double>> readNumberArray (const juce::var& argument);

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
