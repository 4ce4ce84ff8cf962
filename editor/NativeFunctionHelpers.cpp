// The page's native functions share these: arguments read as numbers, the number formats
// of their results, and the processor changes several functions make.
#include "editor/NativeFunctionHelpers.h"
#include "editor/WebBridge.h"
#include "editor/WebJson.h"
#include "plugin/PluginProcessor.h"
#include "presets/JsonReader.h"

#include <cmath>
#include <limits>

namespace NativeFunctionHelpers
{
std::optional<int> readInt (const juce::var& value)
{
    if (value.isInt() || value.isBool())
        return (int) value;

    double number = 0.0;

    if (value.isInt64())
        number = (double) (juce::int64) value;
    else if (value.isDouble())
        number = (double) value;
    else if (value.isString())
        number = value.toString().getDoubleValue();
    else
        return std::nullopt;

    if (std::isnan (number))
        return std::nullopt;

    // Clamped in double precision first: converting an out-of-range double to int is undefined.
    constexpr auto lowest = (double) std::numeric_limits<int>::min();
    constexpr auto highest = (double) std::numeric_limits<int>::max();
    return (int) std::trunc (juce::jlimit (lowest, highest, number));
}

std::optional<double> readDouble (const juce::var& value)
{
    if (! (value.isInt() || value.isInt64() || value.isDouble() || value.isBool() || value.isString()))
        return std::nullopt;

    const auto number = (double) value;

    if (std::isnan (number))
        return std::nullopt;

    return number;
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
