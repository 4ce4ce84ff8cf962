#include "plugin/PluginState.h"
#include "plugin/PluginProcessor.h"
#include "tuning/ScalaFiles.h"
#include "tuning/TextBuilder.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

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

    // A length beyond the data present reads only the data present, and the text ends at
    // its first zero byte (the block's own terminator when the length overshoots).
    auto length = (size_t) juce::jmin (sizeInBytes - 8, (int) declared);
    if (const auto* end = static_cast<const char*> (std::memchr (bytes + 8, 0, length)))
        length = (size_t) (end - (bytes + 8));

    if (length == 0 || length > (size_t) maxXmlBytes || ! isWellFormedUtf8 (bytes + 8, length)
        || ! isPlainShallowXml (bytes + 8, length))
        return std::nullopt;

    return juce::String (juce::CharPointer_UTF8 (bytes + 8), juce::CharPointer_UTF8 (bytes + 8 + length));
}

bool isWellFormedUtf8 (const char* text, size_t length) noexcept
{
    const auto* data = reinterpret_cast<const unsigned char*> (text);

    for (size_t i = 0; i < length;)
    {
        const unsigned char c = data[i];
        if (c < 0x80)
        {
            ++i;
            continue;
        }

        size_t size = 0;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte

        if (c >= 0xC2 && c <= 0xDF)       size = 2;
        else if (c == 0xE0)               size = 3, low = 0xA0;
        else if (c == 0xED)               size = 3, high = 0x9F;
        else if (c >= 0xE1 && c <= 0xEF)  size = 3;
        else if (c == 0xF0)               size = 4, low = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)  size = 4;
        else if (c == 0xF4)               size = 4, high = 0x8F;
        else                              return false;

        if (length - i < size || data[i + 1] < low || data[i + 1] > high)
            return false;

        for (size_t k = 2; k < size; ++k)
            if (data[i + k] < 0x80 || data[i + k] > 0xBF)
                return false;

        i += size;
    }

    return true;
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
    // Built in one buffer: appending to a juce::String finds its end on every call.
    TextBuilder text;
    text.reserve (intervals.size() * 16);

    for (size_t i = 0; i < intervals.size(); ++i)
    {
        if (i > 0)
            text << ',';
        text.fixed (std::isfinite (intervals[i]) ? intervals[i] : 0.0, 6);
    }

    return text.toString();
}

std::optional<std::vector<double>> parseIntervals (const juce::String& text)
{
    std::vector<double> list;
    if (text.isEmpty())
        return list;

    // The text is read as bytes, piece by piece; nothing of it goes through the framework's
    // tokenising. A piece is one decimal number, blanks around it allowed.
    const std::string_view all (text.toRawUTF8(), text.getNumBytesAsUTF8());
    constexpr size_t maxEntries = (size_t) TuningEngine::maxDegreeCount + 1;
    constexpr size_t maxPieceLength = 400; // the widest six-decimal double is 317 characters

    for (size_t start = 0;;)
    {
        const auto comma = all.find (',', start);
        auto piece = all.substr (start, comma == std::string_view::npos ? std::string_view::npos : comma - start);

        while (! piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
            piece.remove_prefix (1);
        while (! piece.empty() && (piece.back() == ' ' || piece.back() == '\t'))
            piece.remove_suffix (1);
        if (! piece.empty() && piece.front() == '+')
            piece.remove_prefix (1);

        if (piece.empty() || piece.size() > maxPieceLength || list.size() >= maxEntries)
            return std::nullopt;

        double value = 0.0;
        const auto result = std::from_chars (piece.data(), piece.data() + piece.size(), value, std::chars_format::general);
        if (result.ec != std::errc() || result.ptr != piece.data() + piece.size() || ! std::isfinite (value))
            return std::nullopt;

        list.push_back (value);

        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }

    if (! (list.back() > 0.0))
        return std::nullopt;
    return list;
}

bool isTwelveTetList (const std::vector<double>& list)
{
    if (list.size() != 13)
        return false;

    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] != 100.0 * (double) i)
            return false;

    return true;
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

/** A parameter's plain value in a copied tree, truncated as the audio callback reads it. */
int truncatedValueIn (const juce::ValueTree& state, const char* id)
{
    const auto child = state.getChildWithProperty ("id", id);
    const auto value = child.isValid() ? (double) child.getProperty ("value", 0.0) : 0.0;
    return std::isfinite (value) ? (int) juce::jlimit (-1.0e6, 1.0e6, value) : 0;
}

/** The tuning a restored "tuningEngine" child carries, or nothing when any of it cannot be
    used: a restore takes the whole tuning or refuses the whole state. */
std::optional<TuningEngine::RestoredState> tuningFromState (const juce::ValueTree& tuning, int currentDegreeCount)
{
    TuningEngine::RestoredState state;
    state.hasTuning = tuning.isValid();
    if (! tuning.isValid())
        return state;

    auto list = PluginState::parseIntervals (tuning.getProperty ("intervals").toString());
    if (! list || (! list->empty() && ! TuningEngine::isAcceptableScale (*list)))
        return std::nullopt;

    state.intervals = std::move (*list);
    state.scaleName = tuning.getProperty ("scaleName", "Custom").toString();

    // A state saved in the standard mode holds the 12-TET list under the standard name; it
    // comes back in that mode, where a keyboard mapping or tonic has no effect, as when saved.
    state.standardMode = state.scaleName == "12-TET Standard" && PluginState::isTwelveTetList (state.intervals);

    if (tuning.hasProperty ("tonic"))
    {
        const auto tonicValue = PluginState::parseFiniteNumber (tuning.getProperty ("tonic").toString());
        if (! tonicValue)
            return std::nullopt;
        state.tonic = (int) juce::jlimit (0.0, 11.0, *tonicValue);
    }

    if (tuning.hasProperty ("keyboardMapping"))
    {
        const int degrees = state.intervals.empty() ? currentDegreeCount : (int) state.intervals.size() - 1;
        state.keyboardMapping = mappingFromText (tuning.getProperty ("keyboardMapping").toString(), degrees);
        if (! state.keyboardMapping)
            return std::nullopt;
    }

    return state;
}
} // namespace

void KVessikAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState writes every parameter's value into its PARAM child under the tree's lock.
    auto state = parameterTree.copyState();

    // The tuningPreset and tonic this state saves are applied before the list is read (the
    // next audio block would apply them), so the saved list is the one they play.
    const int presetValue = truncatedValueIn (state, "tuningPreset");
    const int tonicValue = truncatedValueIn (state, "tonic");
    const auto snapshot = tuningEngine.getSnapshotForState (presetValue, tonicValue);
    lastTuningPresetSeen.store (presetValue, std::memory_order_relaxed);
    lastTonicSeen.store (tonicValue, std::memory_order_relaxed);

    auto tuning = state.getOrCreateChildWithName (tuningEngineType, nullptr);
    tuning.setProperty ("intervals", PluginState::formatIntervals (snapshot.intervals), nullptr);
    tuning.setProperty ("scaleName", snapshot.shownName, nullptr);
    tuning.setProperty ("tonic", snapshot.tonic, nullptr);
    tuning.setProperty ("keyboardMapping", snapshot.stateMappingText, nullptr);

    auto tables = state.getOrCreateChildWithName (userWavetablesType, nullptr);
    tables.setProperty ("oscAUserTable", getStateUserTableName (0), nullptr);
    tables.setProperty ("oscBUserTable", getStateUserTableName (1), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void KVessikAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Everything is checked before anything changes: an unusable block, or one whose tuning
    // cannot be used, leaves the current state as it is.
    const auto text = PluginState::extractXmlText (data, sizeInBytes);
    if (! text)
        return;

    const auto xml = juce::parseXML (*text);
    if (xml == nullptr || ! xml->hasTagName (parameterTree.state.getType().toString()))
        return;

    const auto restored = PluginState::sanitise (*xml, parameterTree);
    const auto tables = restored.getChildWithName (userWavetablesType);
    auto tuningState = tuningFromState (restored.getChildWithName (tuningEngineType), tuningEngine.getDegreeCount());
    if (! tuningState)
        return;

    parameterTree.replaceState (restored);

    // The engine records the restored tuningPreset and tonic as applied in the same locked
    // step that sets the scale, so no audio block can apply the preset over it.
    const auto truncated = [this] (const char* id)
    {
        const auto value = parameterTree.getRawParameterValue (id)->load (std::memory_order_relaxed);
        return std::isfinite (value) ? (int) value : 0;
    };
    tuningState->tuningPresetParameter = truncated ("tuningPreset");
    tuningState->tonicParameter = truncated ("tonic");
    lastTuningPresetSeen.store (tuningState->tuningPresetParameter, std::memory_order_relaxed);
    lastTonicSeen.store (tuningState->tonicParameter, std::memory_order_relaxed);
    tuningEngine.restoreState (*tuningState);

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
