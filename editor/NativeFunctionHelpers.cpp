// The page's native functions share these: arguments read as numbers, the number formats
// of their results, and the processor changes several functions make.
#include "editor/NativeFunctionHelpers.h"
#include "editor/WebBridge.h"
#include "editor/WebJson.h"
#include "plugin/PluginProcessor.h"
#include "presets/JsonReader.h"

#include <cmath>
#include <limits>

namespace
{
constexpr bool isAsciiWhitespace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

constexpr bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

/** [+-] (digits [. digits] | . digits) [(e|E) [+-] digits], whitespace around it allowed,
    up to maxNumberTextLength characters; nothing for any other text. */
std::optional<double> readNumberText (const juce::String& text)
{
    const auto* p = text.toRawUTF8();
    const auto* last = p + text.getNumBytesAsUTF8();

    while (p < last && isAsciiWhitespace (*p))
        ++p;

    while (last > p && isAsciiWhitespace (last[-1]))
        --last;

    if (p == last || last - p > NativeFunctionHelpers::maxNumberTextLength)
        return std::nullopt;

    const auto* const start = p;
    bool mantissaIsZero = true;
    int mantissaDigits = 0;

    auto readMantissaDigits = [&]
    {
        for (; p < last && isDigit (*p); ++p, ++mantissaDigits)
            mantissaIsZero = mantissaIsZero && *p == '0';
    };

    if (*p == '+' || *p == '-')
        ++p;

    readMantissaDigits();

    if (p < last && *p == '.')
    {
        ++p;
        readMantissaDigits();
    }

    if (mantissaDigits == 0)
        return std::nullopt;

    // With at most maxNumberTextLength digits in front, an exponent of 10000 or more takes
    // any non-zero value past the double range, and one of -10000 or less to zero. Counted
    // here, because the framework's reader would overflow its int on a long exponent.
    bool exponentIsHuge = false, exponentIsNegative = false;

    if (p < last && (*p == 'e' || *p == 'E'))
    {
        ++p;

        if (p < last && (*p == '+' || *p == '-'))
            exponentIsNegative = *p++ == '-';

        const auto* const exponentStart = p;
        int significantDigits = 0;

        for (; p < last && isDigit (*p); ++p)
            if (significantDigits > 0 || *p != '0')
                ++significantDigits;

        if (p == exponentStart)
            return std::nullopt;

        exponentIsHuge = significantDigits > 4;
    }

    if (p != last)
        return std::nullopt;

    if (mantissaIsZero || (exponentIsHuge && exponentIsNegative))
        return *start == '-' ? -0.0 : 0.0;

    if (exponentIsHuge)
        return std::nullopt;

    // The framework's reading (independent of the C locale), as the var's own conversion of
    // a string does it; it stops at the whitespace or the end that follows the number.
    auto chars = juce::CharPointer_UTF8 (start);
    const auto value = juce::CharacterFunctions::readDoubleValue (chars);

    if (! std::isfinite (value))
        return std::nullopt;

    return value;
}
}

namespace NativeFunctionHelpers
{
std::optional<double> readDouble (const juce::var& value)
{
    if (value.isInt())
        return (double) (int) value;

    if (value.isInt64())
        return (double) (juce::int64) value;

    if (value.isDouble())
    {
        const auto number = (double) value;
        return std::isfinite (number) ? std::optional<double> (number) : std::nullopt;
    }

    if (value.isString())
        return readNumberText (value.toString());

    return std::nullopt;   // a bool, null, undefined, an array, an object, a method, binary data
}

std::optional<int> readInt (const juce::var& value)
{
    const auto number = readDouble (value);

    if (! number)
        return std::nullopt;

    // Clamped in double precision first: converting an out-of-range double to int is undefined.
    constexpr auto lowest = (double) std::numeric_limits<int>::min();
    constexpr auto highest = (double) std::numeric_limits<int>::max();
    return (int) std::trunc (juce::jlimit (lowest, highest, *number));
}

std::optional<std::vector<double>> readNumberArray (const juce::var& argument)
{
    const auto parsed = parseJsonArgument (argument);
    const auto* array = parsed.getArray();

    if (array == nullptr)
        return std::nullopt;

    std::vector<double> values;
    values.reserve ((size_t) array->size());

    for (auto& element : *array)
    {
        const auto number = readDouble (element);

        if (! number)
            return std::nullopt;

        values.push_back (*number);
    }

    return values;
}

std::optional<juce::String> readString (const juce::var& value)
{
    if (! value.isString())
        return std::nullopt;

    return value.toString();
}

float toFloat (double value) noexcept
{
    if (std::isnan (value))
        return std::numeric_limits<float>::quiet_NaN();

    constexpr auto highest = (double) std::numeric_limits<float>::max();
    return (float) juce::jlimit (-highest, highest, value);
}

juce::var parseJsonArgument (const juce::var& argument)
{
    juce::var parsed;
    JsonReader::parse (argument.toString(), parsed, WebBridge::maxPageMessageDepth);
    return parsed;
}

juce::String formatFixed (double value, int decimals)
{
    jassert (decimals > 0 && decimals < 7);

    if (! std::isfinite (value))
        value = 0.0;

    const auto scale = std::pow (10.0, decimals);

    if (std::abs (value) * scale >= 9.0e18)     // beyond int64: no number the page is sent
        return juce::String (value, decimals);

    // |value| x 10^decimals + 0.5, truncated, then the digits with the point put in, and a
    // minus sign for every negative value (also one that rounds to zero).
    auto digits = juce::String ((juce::int64) (std::abs (value) * scale + 0.5)).paddedLeft ('0', decimals + 1);
    const auto split = digits.length() - decimals;
    return (value < 0.0 ? "-" : "") + digits.substring (0, split) + "." + digits.substring (split);
}

template <typename Number>
static juce::String joinNumbers (const std::vector<Number>& values, int decimals)
{
    juce::String text ("[");

    for (size_t i = 0; i < values.size(); ++i)
    {
        if (i > 0)
            text << ",";

        text << formatFixed ((double) values[i], decimals);
    }

    return text + "]";
}

juce::String numbersToJson (const std::vector<double>& values, int decimals) { return joinNumbers (values, decimals); }
juce::String numbersToJson (const std::vector<float>& values, int decimals)  { return joinNumbers (values, decimals); }

juce::String quotedStringsToJson (const juce::StringArray& strings)
{
    juce::StringArray quoted;

    for (auto& s : strings)
        quoted.add ("\"" + s + "\"");

    return "[" + quoted.joinIntoString (",") + "]";
}

juce::String escapedStringsToJson (const juce::StringArray& strings)
{
    juce::StringArray quoted;

    for (auto& s : strings)
        quoted.add (WebJson::quote (s));

    return "[" + quoted.joinIntoString (",") + "]";
}

juce::String waveformToJson (const float* samples, int count)
{
    juce::String text ("[");

    for (int i = 0; i < count; i += 8)
    {
        if (i > 0)
            text << ",";

        text << formatFixed ((double) samples[i], 4);
    }

    return text + "]";
}

void markTuningPresetCustom (KVessikAudioProcessor& processor)
{
    if (auto* parameter = processor.parameterTree.getParameter ("tuningPreset"))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) customPreset));
}

void endEditOf (KVessikAudioProcessor& processor, int oscillator)
{
    const int slot = oscillator == 0 ? 0 : 1;

    if (processor.wavetableBank.getEditingOscillator() == slot)
        processor.stopWavetableEdit (slot);
}

bool assignUserWavetable (KVessikAudioProcessor& processor, int oscillator, const juce::String& name)
{
    if (processor.userWavetableLibrary.findTable (name) == nullptr)
        return false;

    endEditOf (processor, oscillator);
    return processor.setUserWavetable (oscillator, name);
}
}
