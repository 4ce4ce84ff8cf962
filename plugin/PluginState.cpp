#include "plugin/PluginState.h"
#include "plugin/PluginProcessor.h"
#include "tuning/ScalaFiles.h"

#include <charconv>
#include <cmath>

namespace PluginState
{
std::optional<juce::String> extractXmlText (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return std::nullopt;

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != magicNumber)
        return std::nullopt;

    const auto declared = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (declared <= 0)
        return std::nullopt;

    // A length beyond the data present reads only the data present.
    const auto length = (size_t) juce::jmin (sizeInBytes - 8, (int) declared);
    if (length > (size_t) maxXmlBytes || ! isPlainShallowXml (bytes + 8, length))
        return std::nullopt;

    return juce::String::fromUTF8 (bytes + 8, (int) length);
}

bool isPlainShallowXml (const char* text, size_t length)
{
    int depth = 0, elements = 0;
    for (size_t i = 0; i < length; ++i)
    {
        if (text[i] != '<')
            continue;
        if (i + 1 >= length)
            return false;

        const char next = text[i + 1];
        if (next == '!')
            return false; // DOCTYPE, ENTITY, comments, CDATA: nothing a state of ours holds

        // Find the end of the tag, passing over quoted attribute values.
        char quote = 0;
        size_t end = i + 1;
        for (; end < length; ++end)
        {
            const char c = text[end];
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                break;
        }
        if (end >= length)
            return false;

        if (next == '/')
            --depth;
        else if (next != '?')
        {
            if (++elements > maxElements)
                return false;
            if (text[end - 1] != '/' && ++depth > maxDepth)
                return false;
            if (text[end - 1] == '/' && depth + 1 > maxDepth)
                return false;
        }
        i = end;
    }
    return true;
}

std::optional<double> parseFiniteNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    const auto* start = trimmed.toRawUTF8();
    const auto* end = start + trimmed.getNumBytesAsUTF8();
    if (start == end)
        return std::nullopt;
    if (*start == '+')
        ++start;

    double value = 0.0;
    const auto result = std::from_chars (start, end, value, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != end || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

juce::String formatIntervals (const std::vector<double>& intervals)
{
    juce::String text;
    for (size_t i = 0; i < intervals.size(); ++i)
    {
        char buffer[400];
        const auto value = std::isfinite (intervals[i]) ? intervals[i] : 0.0;
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, 6);
        if (i > 0)
            text << ",";
        text << juce::String (buffer, (size_t) (result.ptr - buffer));
    }
    return text;
}

std::optional<std::vector<double>> parseIntervals (const juce::String& text)
{
    std::vector<double> list;
    if (text.isEmpty())
        return list;

    juce::StringArray pieces;
    pieces.addTokens (text, ",", {});
    for (const auto& piece : pieces)
    {
        const auto value = parseFiniteNumber (piece);
        if (! value)
            return std::nullopt;
        list.push_back (*value);
    }
    if (list.empty() || ! (list.back() > 0.0))
        return std::nullopt;
    return list;
}

juce::ValueTree sanitise (const juce::XmlElement& root, const juce::AudioProcessorValueTreeState& tree)
{
    juce::ValueTree result (tree.state.getType());
    juce::StringArray seen;
    juce::ValueTree tuning, tables;

    for (auto* child : root.getChildIterator())
    {
        if (child->hasTagName ("PARAM"))
        {
            const auto id = child->getStringAttribute ("id");
            auto* parameter = tree.getParameter (id);
            if (parameter == nullptr || seen.contains (id))
                continue;
            seen.add (id);

            const auto& range = parameter->getNormalisableRange();
            auto value = parseFiniteNumber (child->getStringAttribute ("value"));
            const double plain = value ? juce::jlimit ((double) range.start, (double) range.end, *value)
                                       : (double) range.convertFrom0to1 (parameter->getDefaultValue());

            juce::ValueTree param ("PARAM");
            param.setProperty ("id", id, nullptr);
            param.setProperty ("value", plain, nullptr);
            result.appendChild (param, nullptr);
        }
        else if (child->hasTagName ("tuningEngine") && ! tuning.isValid())
        {
            tuning = juce::ValueTree ("tuningEngine");
            for (auto* name : { "intervals", "scaleName", "tonic", "keyboardMapping" })
                if (child->hasAttribute (name))
                    tuning.setProperty (name, child->getStringAttribute (name), nullptr);
        }
        else if (child->hasTagName ("userWavetables") && ! tables.isValid())
        {
            tables = juce::ValueTree ("userWavetables");
            for (auto* name : { "oscAUserTable", "oscBUserTable" })
                if (child->hasAttribute (name))
                    tables.setProperty (name, child->getStringAttribute (name), nullptr);
        }
    }

    if (tuning.isValid())
        result.appendChild (tuning, nullptr);
    if (tables.isValid())
        result.appendChild (tables, nullptr);
    return result;
}
} // namespace PluginState

//==============================================================================
namespace
{
const juce::Identifier tuningEngineType ("tuningEngine");
const juce::Identifier userWavetablesType ("userWavetables");

/** The mapping of a "keyboardMapping" attribute: its .kbm text, or none when the text is
    empty (the state was saved without a mapping). Nothing when the text cannot be read. */
std::optional<TuningEngine::KeyboardMapping> mappingFromText (const juce::String& text, int degreeCount)
{
    if (text.isEmpty())
        return TuningEngine::KeyboardMapping {};

    auto read = ScalaFiles::parseKeyboardMapping (text);
    if (read.error.isNotEmpty())
        return std::nullopt;

    read.mapping.octaveDegree = read.octaveDegreeRead >= 1 ? read.octaveDegreeRead : degreeCount;
    read.mapping.active = true;
    return read.mapping;
}
} // namespace

void KVessikAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState writes every parameter's value into its PARAM child under the tree's lock.
    auto state = parameterTree.copyState();

    auto tuning = state.getOrCreateChildWithName (tuningEngineType, nullptr);
    const auto snapshot = tuningEngine.getSnapshot();
    tuning.setProperty ("intervals", PluginState::formatIntervals (snapshot.intervals), nullptr);
    tuning.setProperty ("scaleName", snapshot.shownName, nullptr);
    tuning.setProperty ("tonic", snapshot.tonic, nullptr);
    const auto mapping = tuningEngine.getKeyboardMapping();
    tuning.setProperty ("keyboardMapping", mapping.active ? tuningEngine.exportKBM() : juce::String(), nullptr);

    auto tables = state.getOrCreateChildWithName (userWavetablesType, nullptr);
    tables.setProperty ("oscAUserTable", getStateUserTableName (0), nullptr);
    tables.setProperty ("oscBUserTable", getStateUserTableName (1), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void KVessikAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Everything is checked before anything changes: an unusable block leaves the
    // current state as it is.
    const auto text = PluginState::extractXmlText (data, sizeInBytes);
    if (! text)
        return;

    const auto xml = juce::parseXML (*text);
    if (xml == nullptr || ! xml->hasTagName (parameterTree.state.getType().toString()))
        return;

    const auto restored = PluginState::sanitise (*xml, parameterTree);
    const auto tuning = restored.getChildWithName (tuningEngineType);
    const auto tables = restored.getChildWithName (userWavetablesType);

    TuningEngine::RestoredState tuningState;
    tuningState.hasTuning = tuning.isValid();
    if (tuning.isValid())
    {
        // A list that is not all finite numbers with a period above 0 leaves the scale.
        if (auto list = PluginState::parseIntervals (tuning.getProperty ("intervals").toString()))
            tuningState.intervals = std::move (*list);
        tuningState.scaleName = tuning.getProperty ("scaleName", "Custom").toString();
        const auto tonicValue = PluginState::parseFiniteNumber (tuning.getProperty ("tonic").toString());
        tuningState.tonic = tonicValue ? (int) juce::jlimit (0.0, 11.0, *tonicValue) : 0;
        if (tuning.hasProperty ("keyboardMapping"))
            tuningState.keyboardMapping = mappingFromText (tuning.getProperty ("keyboardMapping").toString(),
                                                           tuningEngine.getDegreeCount());
    }

    parameterTree.replaceState (restored);

    // The engine records the restored tuningPreset and tonic as applied in the same locked
    // step that sets the scale, so no audio block can apply the preset over it.
    const auto truncated = [this] (const char* id)
    {
        const auto value = parameterTree.getRawParameterValue (id)->load (std::memory_order_relaxed);
        return std::isfinite (value) ? (int) value : 0;
    };
    tuningState.tuningPresetParameter = truncated ("tuningPreset");
    tuningState.tonicParameter = truncated ("tonic");
    lastTuningPresetSeen.store (tuningState.tuningPresetParameter, std::memory_order_relaxed);
    lastTonicSeen.store (tuningState.tonicParameter, std::memory_order_relaxed);
    tuningEngine.restoreState (tuningState);

    if (tables.isValid())
        for (int oscillator = 0; oscillator < 2; ++oscillator)
            restoreStateUserTable (oscillator, tables.getProperty (oscillator == 0 ? "oscAUserTable" : "oscBUserTable").toString());
}

juce::String KVessikAudioProcessor::getStateUserTableName (int oscillator) const
{
    // The name chosen before any edit in progress: the edit copy is not saved.
    return getUserWavetableName (oscillator);
}

void KVessikAudioProcessor::restoreStateUserTable (int oscillator, const juce::String& name)
{
    // Saved without a user table: back to the factory table, so the project sounds as saved.
    if (name.isEmpty())
        clearUserWavetable (oscillator);
    else
        setUserWavetable (oscillator, name); // a table the library lacks leaves the choice
}
