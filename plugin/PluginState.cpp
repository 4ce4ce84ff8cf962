#include "plugin/PluginState.h"
#include "plugin/PluginProcessor.h"
#include "tuning/ScalaFiles.h"
#include "tuning/TextBuilder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <string_view>

namespace PluginState
{
std::optional<juce::String> extractXmlText (const void* data, int sizeInBytes, juce::String* why)
{
    const auto refuse = [why] (const juce::String& reason) -> std::optional<juce::String>
    {
        if (why != nullptr)
            *why = reason;
        return std::nullopt;
    };

    if (data == nullptr || sizeInBytes <= 8)
        return refuse ("it is " + juce::String (juce::jmax (0, data != nullptr ? sizeInBytes : 0))
                       + " bytes long, too short for a state block");

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != magicNumber)
        return refuse ("it does not start with the state block's magic number");

    const auto declared = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (declared <= 0)
        return refuse ("its XML length field holds " + juce::String (declared));

    // A length beyond the data present reads only the data present, and the text ends at
    // its first zero byte (the block's own terminator when the length overshoots).
    auto length = (size_t) juce::jmin (sizeInBytes - 8, (int) declared);
    if (const auto* end = static_cast<const char*> (std::memchr (bytes + 8, 0, length)))
        length = (size_t) (end - (bytes + 8));

    if (length == 0)
        return refuse ("its XML text is empty");
    if (length > (size_t) maxXmlBytes)
        return refuse ("its XML text is " + juce::String ((juce::int64) length) + " bytes, more than the "
                       + juce::String (maxXmlBytes) + " a state may have");
    if (! isWellFormedUtf8 (bytes + 8, length))
        return refuse ("its XML text is not well-formed UTF-8");

    size_t failedAt = 0;
    if (! isWholePlainXml (bytes + 8, length, &failedAt))
        return refuse ("its XML text is not one whole document in the plain form a state is written in "
                       "(at byte " + juce::String ((juce::int64) failedAt) + " of " + juce::String ((juce::int64) length) + ")");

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

namespace
{
/** The recursive-descent check behind isWholePlainXml: one pass over the bytes, recursion
    no deeper than maxDepth. */
class PlainXmlScanner
{
public:
    PlainXmlScanner (const char* text, size_t length) noexcept : p (text), begin (text), end (text + length) {}

    /** How far the scan got: where a refused document stops being one. */
    size_t position() const noexcept { return (size_t) (p - begin); }

    bool document() noexcept
    {
        skipBlanks();

        // The declaration, read as the framework reads it: up to the first "?>".
        if (startsWith ("<?xml"))
        {
            const std::string_view rest (p, (size_t) (end - p));
            const auto close = rest.find ("?>", 5);
            if (close == std::string_view::npos)
                return false;
            p += close + 2;
            skipBlanks();
        }

        if (! at ('<') || ! element (1))
            return false;

        skipBlanks();
        return p == end;
    }

private:
    const char* p;
    const char* const begin;
    const char* const end;
    int elements = 0;

    /** The largest code the framework's writer can give a character: its UTF-8 reading takes
        at most four bytes and keeps the low four bits of the lead byte. */
    static constexpr juce::uint32 maxWrittenCode = 0x3fffff;

    static bool isBlank (char c) noexcept         { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isNameStart (char c) noexcept     { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
    static bool isNameCharacter (char c) noexcept { return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

    bool at (char c) const noexcept { return p < end && *p == c; }

    bool startsWith (std::string_view prefix) const noexcept
    {
        return (size_t) (end - p) >= prefix.size() && std::memcmp (p, prefix.data(), prefix.size()) == 0;
    }

    void skipBlanks() noexcept
    {
        while (p < end && isBlank (*p))
            ++p;
    }

    bool name (std::string_view& result) noexcept
    {
        if (p >= end || ! isNameStart (*p))
            return false;
        const auto* start = p;
        while (p < end && isNameCharacter (*p))
            ++p;
        result = { start, (size_t) (p - start) };
        return true;
    }

    /** At '&': "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", or a numeric reference in a form
        some writer produces. The framework's writer keeps printable ASCII as it is and writes
        every other character as its decimal code, "&#N;", taking the code from the name's
        bytes as its reader decodes them: a name read from invalid UTF-8 (a file name, say)
        brings lone surrogates, U+FFFE/U+FFFF and codes up to 0x3FFFFF (four bytes with the
        lead byte's low nibble), and all of them come back as saved. A standard writer's
        hexadecimal "&#xH;" names an XML character (no surrogate, at most U+10FFFF). Code 0 is
        written by no one (the framework's writer ends the text there). Digits stay within
        the framework's reader's own limits. */
    bool reference() noexcept
    {
        ++p;
        for (std::string_view named : { "amp;", "lt;", "gt;", "quot;", "apos;" })
        {
            if (startsWith (named))
            {
                p += named.size();
                return true;
            }
        }

        if (! at ('#'))
            return false;
        ++p;

        const bool hex = at ('x');
        if (hex)
            ++p;

        const juce::uint32 base = hex ? 16 : 10;
        const int maxDigits = hex ? 8 : 12;
        const juce::uint32 maxCode = hex ? 0x10ffff : maxWrittenCode;
        juce::uint32 code = 0;
        int digits = 0;

        for (; p < end && *p != ';'; ++p)
        {
            const int digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p);
            if (digit < 0 || (juce::uint32) digit >= base || ++digits > maxDigits)
                return false;
            code = code * base + (juce::uint32) digit;
            if (code > maxCode)
                return false;
        }

        if (p >= end || digits == 0)
            return false;
        ++p;
        return code != 0 && ! (hex && code >= 0xd800 && code <= 0xdfff);
    }

    /** At '<' of a start tag; depth 1 is the root. */
    bool element (int depth) noexcept
    {
        if (depth > PluginState::maxDepth || ++elements > PluginState::maxElements)
            return false;
        ++p;

        std::string_view tag;
        if (! name (tag))
            return false;

        // Attributes, each after a blank: name, '=', a quoted value.
        for (;;)
        {
            const bool blank = p < end && isBlank (*p);
            skipBlanks();
            if (p >= end)
                return false;
            if (*p == '/')
            {
                if (p + 1 >= end || p[1] != '>')
                    return false;
                p += 2;
                return true;
            }
            if (*p == '>')
            {
                ++p;
                break;
            }

            std::string_view attribute;
            if (! blank || ! name (attribute))
                return false;
            skipBlanks();
            if (! at ('='))
                return false;
            ++p;
            skipBlanks();
            if (! at ('"') && ! at ('\''))
                return false;

            const char quote = *p++;
            for (;;)
            {
                if (p >= end || *p == '<')
                    return false;
                if (*p == quote)
                {
                    ++p;
                    break;
                }
                if (*p == '&')
                {
                    if (! reference())
                        return false;
                }
                else
                {
                    ++p;
                }
            }
        }

        // Content: text, references and child elements, up to this element's own end tag.
        for (;;)
        {
            if (p >= end)
                return false;
            if (*p == '&')
            {
                if (! reference())
                    return false;
                continue;
            }
            if (*p != '<')
            {
                ++p;
                continue;
            }
            if (p + 1 < end && p[1] == '/')
            {
                p += 2;
                std::string_view closing;
                if (! name (closing) || closing != tag)
                    return false;
                skipBlanks();
                if (! at ('>'))
                    return false;
                ++p;
                return true;
            }
            if (! element (depth + 1))
                return false;
        }
    }
};
} // namespace

bool isWholePlainXml (const char* text, size_t length, size_t* failedAt)
{
    PlainXmlScanner scanner (text, length);
    const bool whole = scanner.document();
    if (! whole && failedAt != nullptr)
        *failedAt = juce::jmin (scanner.position(), length);
    return whole;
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

std::optional<std::vector<double>> parseIntervals (const juce::String& text, juce::String* why)
{
    const auto refuse = [why] (const juce::String& reason) -> std::optional<std::vector<double>>
    {
        if (why != nullptr)
            *why = reason;
        return std::nullopt;
    };

    std::vector<double> list;
    if (text.isEmpty())
        return list;

    // The text is read as bytes, piece by piece; nothing of it goes through the framework's
    // tokenising. A piece is one decimal number, blanks around it allowed.
    const std::string_view all (text.toRawUTF8(), text.getNumBytesAsUTF8());
    constexpr size_t maxEntries = (size_t) TuningEngine::maxDegreeCount + 1;
    constexpr size_t maxPieceLength = 400; // the widest six-decimal double is 317 characters

    if (const auto entries = (size_t) std::count (all.begin(), all.end(), ',') + 1; entries > maxEntries)
        return refuse ("its scale has " + juce::String ((juce::int64) entries - 1) + " degrees, more than the "
                       + juce::String (TuningEngine::maxDegreeCount) + " a scale may have");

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

        const auto number = list.size() + 1;
        if (piece.empty())
            return refuse ("entry " + juce::String ((juce::int64) number) + " of its interval list is empty");

        double value = 0.0;
        const auto result = std::from_chars (piece.data(), piece.data() + piece.size(), value, std::chars_format::general);
        if (piece.size() > maxPieceLength || result.ec != std::errc() || result.ptr != piece.data() + piece.size()
            || ! std::isfinite (value))
            return refuse ("entry " + juce::String ((juce::int64) number) + " of its interval list is not a finite number");

        list.push_back (value);

        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }

    if (! (list.back() > 0.0))
        return refuse ("its period (the last interval) is not above 0");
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
    // The first PARAM of each id, the first of each program child.
    std::map<juce::String, const juce::XmlElement*> saved;
    const juce::XmlElement* tuningChild = nullptr;
    const juce::XmlElement* tablesChild = nullptr;

    for (auto* child : root.getChildIterator())
    {
        if (child->hasTagName ("PARAM"))
            saved.emplace (child->getStringAttribute ("id"), child);
        else if (child->hasTagName ("tuningEngine") && tuningChild == nullptr)
            tuningChild = child;
        else if (child->hasTagName ("userWavetables") && tablesChild == nullptr)
            tablesChild = child;
    }

    // Every parameter gets its PARAM with a value, so a state missing one restores its default
    // and the next save still writes its value (the framework writes a value only for a
    // parameter whose value it has set or seen change).
    juce::ValueTree result (tree.state.getType());

    for (const auto& child : tree.state)
    {
        auto* parameter = child.hasType ("PARAM") ? tree.getParameter (child.getProperty ("id").toString()) : nullptr;
        if (parameter == nullptr)
            continue;

        const auto& range = parameter->getNormalisableRange();
        std::optional<double> value;
        if (const auto found = saved.find (parameter->paramID); found != saved.end())
            value = parseFiniteNumber (found->second->getStringAttribute ("value"));

        const double plain = value ? juce::jlimit ((double) range.start, (double) range.end, *value)
                                   : (double) range.convertFrom0to1 (parameter->getDefaultValue());

        juce::ValueTree param ("PARAM");
        param.setProperty ("id", parameter->paramID, nullptr);
        param.setProperty ("value", plain, nullptr);
        result.appendChild (param, nullptr);
    }

    const auto copyChild = [&result] (const juce::XmlElement* child, const char* type, std::initializer_list<const char*> names)
    {
        if (child == nullptr)
            return;
        juce::ValueTree copy (type);
        for (auto* name : names)
            if (child->hasAttribute (name))
                copy.setProperty (name, child->getStringAttribute (name), nullptr);
        result.appendChild (copy, nullptr);
    };

    copyChild (tuningChild, "tuningEngine", { "intervals", "scaleName", "tonic", "keyboardMapping" });
    copyChild (tablesChild, "userWavetables", { "oscAUserTable", "oscBUserTable" });
    return result;
}
} // namespace PluginState

//==============================================================================
namespace
{
const juce::Identifier tuningEngineType ("tuningEngine");
const juce::Identifier userWavetablesType ("userWavetables");

/** The mapping of a "keyboardMapping" attribute: its .kbm text, or none when the text is
    empty (the state was saved without a mapping). Nothing, with the reason in `why`, when
    the text cannot be read. */
std::optional<TuningEngine::KeyboardMapping> mappingFromText (const juce::String& text, int degreeCount, juce::String& why)
{
    if (text.isEmpty())
        return TuningEngine::KeyboardMapping {};

    auto read = ScalaFiles::parseKeyboardMapping (text);
    if (read.error.isNotEmpty())
    {
        why = "its keyboard mapping cannot be used: " + read.error;
        return std::nullopt;
    }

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

/** The tuning a restored "tuningEngine" child carries, taken whole or not at all: when any of
    it cannot be used, nothing, with the reason in `why`. */
std::optional<TuningEngine::RestoredState> tuningFromState (const juce::ValueTree& tuning, int currentDegreeCount, juce::String& why)
{
    TuningEngine::RestoredState state;
    state.hasTuning = tuning.isValid();
    if (! tuning.isValid())
        return state;

    auto list = PluginState::parseIntervals (tuning.getProperty ("intervals").toString(), &why);
    if (! list)
        return std::nullopt;
    if (! list->empty() && ! TuningEngine::isAcceptableScale (*list))
    {
        why = "its scale is not one the tuning engine takes (a period a scale file cannot hold)";
        return std::nullopt;
    }

    state.intervals = std::move (*list);
    state.scaleName = tuning.getProperty ("scaleName", "Custom").toString();

    // A state saved in the standard mode holds the 12-TET list under the standard name; it
    // comes back in that mode, where a keyboard mapping or tonic has no effect, as when saved.
    state.standardMode = state.scaleName == "12-TET Standard" && PluginState::isTwelveTetList (state.intervals);

    if (tuning.hasProperty ("tonic"))
    {
        const auto tonicText = tuning.getProperty ("tonic").toString();
        const auto tonicValue = PluginState::parseFiniteNumber (tonicText);
        if (! tonicValue)
        {
            why = "its tonic \"" + tonicText.substring (0, 40) + "\" is not a number";
            return std::nullopt;
        }
        state.tonic = (int) juce::jlimit (0.0, 11.0, *tonicValue);
    }

    if (tuning.hasProperty ("keyboardMapping"))
    {
        const int degrees = state.intervals.empty() ? currentDegreeCount : (int) state.intervals.size() - 1;
        state.keyboardMapping = mappingFromText (tuning.getProperty ("keyboardMapping").toString(), degrees, why);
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
    // A block that is not one whole document of ours leaves everything as it is, and says why
    // in one line. The framework's reader must then read the document to its end without a
    // complaint.
    const auto refuse = [] (const juce::String& why)
    {
        juce::Logger::writeToLog (PluginState::refusalLine + why);
    };

    juce::String why;
    const auto text = PluginState::extractXmlText (data, sizeInBytes, &why);
    if (! text)
        return refuse (why);

    juce::XmlDocument document (*text);
    const auto xml = document.getDocumentElement();
    if (xml == nullptr || document.getLastParseError().isNotEmpty())
        return refuse ("its XML does not parse: " + document.getLastParseError().substring (0, 200));

    const auto rootType = parameterTree.state.getType().toString();
    if (! xml->hasTagName (rootType))
        return refuse ("it is another document: its root element is <" + xml->getTagName().substring (0, 64)
                       + ">, not <" + rootType + ">");

    // A well-formed state always restores its parameters and user tables; a tuning that
    // cannot be used leaves the engine's tuning as it was, and says why.
    const auto restored = PluginState::sanitise (*xml, parameterTree);
    const auto tables = restored.getChildWithName (userWavetablesType);
    auto tuningState = tuningFromState (restored.getChildWithName (tuningEngineType), tuningEngine.getDegreeCount(), why);
    if (! tuningState)
    {
        juce::Logger::writeToLog ("[PluginState] The saved tuning was not restored, the tuning stays as it was: " + why);
        tuningState.emplace();
    }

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
