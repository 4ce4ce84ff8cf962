// The page's native functions, registered by name in the order the page expects.
//
// Every function completes exactly once with one value: JSON text, a bool, an int, a
// double, a string, or a void value (null on the page). With fewer arguments than it
// reads it changes nothing and completes with its failure value. Numbers from the page
// are checked before any conversion: NaN is refused, values beyond a type's range are
// clamped to it.
#include "editor/FileDialogs.h"
#include "editor/NativeFunctionHelpers.h"
#include "editor/PluginEditor.h"
#include "editor/WebBridge.h"
#include "editor/WebJson.h"
#include "plugin/ParameterVocabulary.h"
#include "plugin/PluginProcessor.h"
#include "presets/JsonReader.h"
#include "tuning/ScaleGenerator.h"
#include "tuning/TuningLibrary.h"

#include <cmath>
#include <limits>

//==============================================================================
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

//==============================================================================
namespace
{
using namespace NativeFunctionHelpers;
using Arguments = juce::Array<juce::var>;
using Completion = WebBrowserOptions::NativeFunctionCompletion;
using Handler = void (*) (KVessikAudioProcessorEditor&, const Arguments&, Completion);

KVessikAudioProcessor& processorOf (KVessikAudioProcessorEditor& editor) { return editor.getProcessor(); }
TuningEngine& engineOf (KVessikAudioProcessorEditor& editor) { return editor.getProcessor().tuningEngine; }

juce::String centsArray (const std::vector<double>& cents) { return numbersToJson (cents, 6); }

/** The elements of a JSON number array as doubles (non-numbers count as 0); nothing when
    the text is not an array. */
std::optional<std::vector<double>> readNumberArray (const juce::var& argument)
{
    const auto parsed = parseJsonArgument (argument);
    const auto* array = parsed.getArray();

    if (array == nullptr)
        return std::nullopt;

    std::vector<double> values;
    values.reserve ((size_t) array->size());

    for (auto& element : *array)
        values.push_back ((double) element);

    return values;
}

/** Sets a host parameter, through the host-notifying setter, to the plain value clamped
    and snapped to the parameter's range; returns the value the parameter now holds. */
std::optional<float> setHostParameter (KVessikAudioProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.parameterTree.getParameter (id);

    if (parameter == nullptr)
        return std::nullopt;

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    return parameter->convertFrom0to1 (parameter->getValue());
}

/** Whether an optional argument was given: present and not null. */
bool isGiven (const Arguments& args, int index)
{
    return args.size() > index && ! args[index].isVoid() && ! args[index].isUndefined();
}

/** The oscillator argument at that position, or the default when it is not given. */
std::optional<int> readOscillator (const Arguments& args, int index, int fallback = 0)
{
    return isGiven (args, index) ? readInt (args[index]) : std::optional<int> (fallback);
}

//==============================================================================
// Tuning

void getTuningIntervals (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    complete (centsArray (engineOf (editor).getTuningIntervals()));
}

void setIntervalsFromJson (KVessikAudioProcessorEditor& editor, const juce::var& json, const juce::String& name, const Completion& complete)
{
    const auto list = readNumberArray (json);

    // The engine refuses a list with a non-finite entry or an unusable period; nothing changes then.
    if (! list || ! engineOf (editor).setScale (*list, name))
    {
        complete (false);
        return;
    }

    markTuningPresetCustom (processorOf (editor));
    complete (true);
}

void setTuningIntervals (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    if (args.size() < 1)
        return complete (false);

    setIntervalsFromJson (editor, args[0], "Custom", complete);
}

void getTuningName (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    complete (engineOf (editor).getTuningName());
}

void setSingleInterval (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto index = args.size() >= 2 ? readInt (args[0]) : std::nullopt;
    const auto cents = args.size() >= 2 ? readDouble (args[1]) : std::nullopt;

    if (! index || ! cents || ! engineOf (editor).setSingleInterval (*index, *cents))
        return complete (false);

    markTuningPresetCustom (processorOf (editor));
    complete (true);
}

void setTonicNote (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto tonic = args.size() >= 1 ? readInt (args[0]) : std::nullopt;

    if (! tonic)
        return complete (false);

    const int t = juce::jlimit (0, 11, *tonic);
    engineOf (editor).setTonicNote (t);   // rotates and rebuilds only when the tonic changes
    setHostParameter (processorOf (editor), "tonic", (float) t);
    complete (true);
}

void getTonicNote (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    complete (engineOf (editor).getTonic());
}

void getMasterTune (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    complete (engineOf (editor).getMasterTune());
}

// The audio callback copies the "masterTune" and "octaveStretch" parameters into the engine
// every block, so these set the parameter too, and the engine to the value the parameter
// holds: what the function sets is what keeps sounding.
void setMasterTune (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto hz = args.size() >= 1 ? readDouble (args[0]) : std::nullopt;

    if (! hz)
        return complete (false);

    auto a = juce::jlimit (400.0, 480.0, *hz);

    if (const auto held = setHostParameter (processorOf (editor), "masterTune", (float) a))
        a = (double) *held;

    engineOf (editor).setMasterTune (a);
    complete (true);
}

void getOctaveStretch (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    complete ((double) engineOf (editor).getOctaveStretch());
}

void setOctaveStretch (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto factor = args.size() >= 1 ? readDouble (args[0]) : std::nullopt;

    if (! factor)
        return complete (false);

    auto s = (float) juce::jlimit (0.95, 1.25, *factor);

    if (const auto held = setHostParameter (processorOf (editor), "octaveStretch", s))
        s = *held;

    engineOf (editor).setOctaveStretch (s);
    complete (true);
}

void setTemperamentPreset (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto index = args.size() >= 1 ? readInt (args[0]) : std::nullopt;

    if (! index || *index < 0 || *index > (int) customPreset)
        return complete (false);

    engineOf (editor).setTemperamentPreset (*index);
    setHostParameter (processorOf (editor), "tuningPreset", (float) *index);
    complete (true);
}

void getTemperamentPreset (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    complete (engineOf (editor).getTemperamentPreset());
}

void loadScalaFile (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    FileDialogs::launch (editor, FileDialogs::Kind::loadScala, std::move (complete));
}

void loadKBMFile (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    FileDialogs::launch (editor, FileDialogs::Kind::loadKbm, std::move (complete));
}

void saveScalaFile (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    FileDialogs::launch (editor, FileDialogs::Kind::saveScala, std::move (complete));
}

void saveKBMFile (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    FileDialogs::launch (editor, FileDialogs::Kind::saveKbm, std::move (complete));
}

void generateEDO (KVessikAudioProcessorEditor&, const Arguments& args, Completion complete)
{
    const auto divisions = args.size() >= 2 ? readInt (args[0]) : std::nullopt;

    if (! divisions)
        return complete (juce::var());

    // A NaN period reaches the generator, which answers it with an empty list.
    complete (centsArray (ScaleGenerator::generateEDO (*divisions, (double) args[1])));
}

void generateHarmonicSeries (KVessikAudioProcessorEditor&, const Arguments& args, Completion complete)
{
    const auto low = args.size() >= 2 ? readInt (args[0]) : std::nullopt;
    const auto high = args.size() >= 2 ? readInt (args[1]) : std::nullopt;

    if (! low || ! high)
        return complete (juce::var());

    complete (centsArray (ScaleGenerator::generateHarmonicSeries (*low, *high)));
}

void generateRank2 (KVessikAudioProcessorEditor&, const Arguments& args, Completion complete)
{
    const auto count = args.size() >= 3 ? readInt (args[2]) : std::nullopt;

    if (! count)
        return complete (juce::var());

    complete (centsArray (ScaleGenerator::generateRank2 ((double) args[0], (double) args[1], *count)));
}

juce::String embeddedTuningToJson (const EmbeddedTuning& tuning)
{
    return "{\"id\":\"" + tuning.id + "\",\"name\":\"" + tuning.name + "\",\"category\":\"" + tuning.category
           + "\",\"noteCount\":" + juce::String ((int) tuning.cents.size())
           + ",\"period\":" + formatFixed (tuning.period, 1) + "}";
}

void getEmbeddedTuningList (KVessikAudioProcessorEditor&, const Arguments&, Completion complete)
{
    TuningLibrary::ensureBuilt();
    juce::StringArray objects;

    for (auto& tuning : TuningLibrary::getAll())
        objects.add (embeddedTuningToJson (tuning));

    complete ("[" + objects.joinIntoString (",") + "]");
}

void getEmbeddedTuningCategories (KVessikAudioProcessorEditor&, const Arguments&, Completion complete)
{
    juce::StringArray categories;

    for (auto& c : TuningLibrary::getCategories())
        categories.add (c);

    complete (quotedStringsToJson (categories));
}

void loadEmbeddedTuning (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    if (args.size() < 1)
        return complete (false);

    TuningLibrary::ensureBuilt();
    const auto* tuning = TuningLibrary::findById (args[0].toString());

    if (tuning == nullptr || tuning->cents.empty())
        return complete (false);

    auto list = tuning->cents;
    list.push_back (tuning->period);

    if (! engineOf (editor).setScale (list, tuning->name))
        return complete (false);

    markTuningPresetCustom (processorOf (editor));
    complete (true);
}

void applyGeneratedScale (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    if (args.size() < 1)
        return complete (false);

    const auto name = args.size() > 1 ? args[1].toString() : juce::String();
    setIntervalsFromJson (editor, args[0], name.isNotEmpty() ? name : juce::String ("Generated"), complete);
}

void exportTuningHTML (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    FileDialogs::launch (editor, FileDialogs::Kind::exportTuningHtml, std::move (complete));
}

//==============================================================================
// Factory wavetables

/** The factory table of a valid index, else null. */
const Wavetable* factoryTable (KVessikAudioProcessor& processor, std::optional<int> index)
{
    const auto& tables = processor.factoryWavetables;

    if (! index || tables == nullptr || ! juce::isPositiveAndBelow (*index, (int) tables->size()))
        return nullptr;

    return (*tables)[(size_t) *index].table.get();
}

juce::String frameToJson (const Wavetable& table, int frame)
{
    std::vector<float> samples ((size_t) Wavetable::frameSize);
    table.readFrame (frame, samples.data());
    return waveformToJson (samples.data(), Wavetable::frameSize);
}

/** Frame (n - 1) x p in single precision, truncated toward zero and clamped to the table. */
int frameForPosition (const Wavetable& table, double position)
{
    const auto p = toFloat (juce::jlimit (-2.0, 2.0, position));
    const auto f = (int) ((float) (table.numFrames - 1) * p);
    return juce::jlimit (0, table.numFrames - 1, f);
}

void getWavetableFrame (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto* table = args.size() >= 2 ? factoryTable (processorOf (editor), readInt (args[0])) : nullptr;
    const auto frame = args.size() >= 2 ? readInt (args[1]) : std::nullopt;

    if (table == nullptr || ! frame || ! juce::isPositiveAndBelow (*frame, table->numFrames))
        return complete (juce::var());

    complete (frameToJson (*table, *frame));
}

void getWavetableInfo (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    auto& processor = processorOf (editor);
    const auto index = args.size() >= 1 ? readInt (args[0]) : std::nullopt;
    const auto* table = factoryTable (processor, index);

    if (table == nullptr)
        return complete (juce::var());

    const auto& infos = processor.factoryWavetableInfos;
    const auto hasInfo = *index < (int) infos.size();
    const auto name = hasInfo ? infos[(size_t) *index].name : juce::String();
    const auto category = hasInfo ? infos[(size_t) *index].category : juce::String();

    complete ("{\"numFrames\":" + juce::String (table->numFrames) + ",\"shapeName\":\"" + name + "\",\"category\":\""
              + category + "\",\"numTables\":" + juce::String ((int) processor.factoryWavetables->size()) + "}");
}

void getWavetableFrameForPosition (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto* table = args.size() >= 2 ? factoryTable (processorOf (editor), readInt (args[0])) : nullptr;
    const auto position = args.size() >= 2 ? readDouble (args[1]) : std::nullopt;

    if (table == nullptr || ! position || table->numFrames < 1)
        return complete (juce::var());

    complete (frameToJson (*table, frameForPosition (*table, *position)));
}

//==============================================================================
// User wavetables and the oscillators' tables

void getUserWavetableList (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    complete (escapedStringsToJson (processorOf (editor).userWavetableLibrary.getNames()));
}

void importUserWavetable (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto oscillator = readOscillator (args, 0);

    if (! oscillator)
        return complete (R"({"success":false})");

    FileDialogs::launch (editor, FileDialogs::Kind::importWavetable, std::move (complete), *oscillator);
}

void importUserWavetableData (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    if (args.size() < 3)
        return complete (R"({"success":false,"error":"Missing arguments"})");

    auto& processor = processorOf (editor);
    const auto oscillator = readInt (args[0]);

    juce::MemoryOutputStream decoded (256);

    if (! juce::Base64::convertFromBase64 (decoded, args[1].toString()))
        return complete (R"({"success":false,"error":"Invalid base64 data"})");

    const auto stored = oscillator ? processor.userWavetableLibrary.importFromData (decoded.getData(), decoded.getDataSize(),
                                                                                     args[2].toString())
                                   : juce::String();

    if (stored.isEmpty())
        return complete (R"({"success":false,"error":"Import failed"})");

    assignUserWavetable (processor, *oscillator, stored);
    complete ("{\"success\":true,\"name\":" + WebJson::quote (stored) + "}");
}

void selectUserWavetable (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto oscillator = args.size() >= 2 ? readInt (args[0]) : std::nullopt;

    if (! oscillator)
        return complete (false);

    complete (assignUserWavetable (processorOf (editor), *oscillator, args[1].toString()));
}

void clearUserWavetableOverride (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto oscillator = args.size() >= 1 ? readInt (args[0]) : std::nullopt;

    if (! oscillator)
        return complete (false);

    auto& processor = processorOf (editor);
    endEditOf (processor, *oscillator);
    processor.clearUserWavetable (*oscillator);
    complete (true);
}

void deleteUserWavetable (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    if (args.size() < 1)
        return complete (false);

    auto& processor = processorOf (editor);
    const auto name = args[0].toString();

    for (int oscillator = 0; oscillator < 2; ++oscillator)
    {
        if (processor.getUserWavetableName (oscillator) == name)
        {
            endEditOf (processor, oscillator);
            processor.clearUserWavetable (oscillator);
        }
    }

    complete (processor.userWavetableLibrary.removeTable (name));
}

void getActiveOscInfo (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto oscillator = args.size() >= 1 ? readInt (args[0]) : std::nullopt;

    if (! oscillator)
        return complete (juce::var());

    auto& processor = processorOf (editor);

    if (processor.hasUserWavetable (*oscillator))
    {
        const auto* table = processor.getCurrentWavetable (*oscillator);
        return complete ("{\"isUser\":true,\"name\":" + WebJson::quote (processor.getUserWavetableName (*oscillator))
                         + ",\"numFrames\":" + juce::String (table != nullptr ? table->numFrames : 0) + "}");
    }

    const auto& tables = processor.factoryWavetables;
    const int last = juce::jmax (0, (int) tables->size() - 1);
    int index = 0;

    if (const auto* raw = processor.parameterTree.getRawParameterValue (*oscillator == 0 ? "oscATable" : "oscBTable"))
    {
        const auto value = raw->load();
        index = std::isnan (value) ? 0 : (int) juce::jlimit (0.0f, (float) last, std::trunc (value));
    }

    const auto& infos = processor.factoryWavetableInfos;
    const auto name = index < (int) infos.size() ? infos[(size_t) index].name : juce::String();
    const auto* table = factoryTable (processor, index);

    complete ("{\"isUser\":false,\"factoryIndex\":" + juce::String (index) + ",\"name\":\"" + name
              + "\",\"numFrames\":" + juce::String (table != nullptr ? table->numFrames : 0) + "}");
}

void getActiveOscFrame (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto oscillator = args.size() >= 2 ? readInt (args[0]) : std::nullopt;
    const auto position = args.size() >= 2 ? readDouble (args[1]) : std::nullopt;

    if (! oscillator || ! position)
        return complete (juce::var());

    const auto* table = processorOf (editor).getCurrentWavetable (*oscillator);

    if (table == nullptr || table->numFrames < 1)
        return complete (juce::var());

    complete (frameToJson (*table, frameForPosition (*table, *position)));
}

//==============================================================================
// Modulation vocabularies

void getModSourceNames (KVessikAudioProcessorEditor&, const Arguments&, Completion complete)
{
    complete (quotedStringsToJson (kvessik::createModSourceNames()));
}

void getModDestNames (KVessikAudioProcessorEditor&, const Arguments&, Completion complete)
{
    complete (quotedStringsToJson (kvessik::createModDestNames()));
}

//==============================================================================
// Wavetable editor

WavetableEditBuffer& editBufferOf (KVessikAudioProcessorEditor& editor) { return processorOf (editor).wavetableEditBuffer; }

void startWavetableEditor (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto oscillator = readOscillator (args, 0);
    auto& processor = processorOf (editor);

    if (oscillator)
        processor.startWavetableEdit (*oscillator);   // ends a running edit first

    const auto* copy = processor.wavetableEditBuffer.getTable();

    if (! oscillator || copy == nullptr)
        return complete (R"({"error":"Failed to load table"})");

    complete ("{\"numFrames\":" + juce::String (copy->numFrames) + ",\"harmonics\":"
              + numbersToJson (processor.wavetableEditBuffer.getFrameHarmonics (0, 128), 4) + "}");
}

void stopWavetableEditor (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    auto& processor = processorOf (editor);
    const auto editing = processor.wavetableBank.getEditingOscillator();

    if (editing >= 0)
        processor.stopWavetableEdit (editing);

    complete (true);
}

/** The edit copy's frame as a waveform, or void when there is no such frame. */
juce::var editedFrameToJson (WavetableEditBuffer& buffer, std::optional<int> frame)
{
    const auto* copy = buffer.getTable();

    if (copy == nullptr || ! frame || ! juce::isPositiveAndBelow (*frame, copy->numFrames))
        return {};

    const auto samples = buffer.getFrameSamples (*frame);
    return waveformToJson (samples.data(), (int) samples.size());
}

void getEditorFrameWaveform (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    complete (editedFrameToJson (editBufferOf (editor), args.size() >= 1 ? readInt (args[0]) : std::nullopt));
}

void getFrameHarmonics (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto frame = args.size() >= 2 ? readInt (args[0]) : std::nullopt;
    const auto count = args.size() >= 2 ? readInt (args[1]) : std::nullopt;

    if (! frame || ! count)
        return complete (juce::var());

    const auto values = editBufferOf (editor).getFrameHarmonics (*frame, *count);
    complete (values.empty() ? juce::var() : juce::var (numbersToJson (values, 4)));
}

void setFrameHarmonics (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto frame = args.size() >= 2 ? readInt (args[0]) : std::nullopt;

    if (! frame)
        return complete (juce::var());

    const auto parsed = parseJsonArgument (args[1]);
    const auto* array = parsed.getArray();

    if (array == nullptr)
        return complete (juce::var());

    // Harmonics above the highest one a frame has are ignored by the buffer anyway.
    const auto count = juce::jmin (array->size(), WavetableEditBuffer::maxHarmonics);
    std::vector<float> magnitudes;
    magnitudes.reserve ((size_t) count);

    for (int i = 0; i < count; ++i)
        magnitudes.push_back (toFloat ((double) array->getReference (i)));

    auto& buffer = editBufferOf (editor);
    buffer.setFrameHarmonics (*frame, magnitudes);
    complete (editedFrameToJson (buffer, frame));
}

void applyFrameOperation (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    if (args.size() < 2)
        return complete (false);

    auto& buffer = editBufferOf (editor);
    const auto operation = args[0].toString();
    static const juce::StringArray operations { "normalize", "normalizeGlobal", "fade", "reverse", "reverseOrder", "smooth",
                                                "keepUndoStep", "undo", "redo" };

    // Nothing to change, or an operation that does not exist: no success to report.
    if (! buffer.hasCopy() || ! operations.contains (operation))
        return complete (false);

    std::vector<int> frames;
    const auto parsed = parseJsonArgument (args[1]);

    if (const auto* array = parsed.getArray())
        for (auto& element : *array)
            if (const auto index = readInt (element))
                frames.push_back (*index);

    const auto hasParameter = isGiven (args, 2);
    const auto parameter = hasParameter ? readDouble (args[2]) : std::nullopt;
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    // The edit copy's undo history: the page keeps a step of the frames it is about to change,
    // and undo and redo put back exactly what those frames held. False when nothing was done.
    if (operation == "keepUndoStep")
        return complete (buffer.keepUndoStep (frames));
    if (operation == "undo")
        return complete (buffer.undo());
    if (operation == "redo")
        return complete (buffer.redo());

    if (operation == "normalize")
        buffer.normalize (frames, true);
    else if (operation == "normalizeGlobal")
        buffer.normalize (frames, false);
    else if (operation == "fade")
        buffer.fade (frames, hasParameter ? (parameter ? toFloat (*parameter) : nan) : 10.0f);
    else if (operation == "reverse")
        buffer.reverse (frames);
    else if (operation == "reverseOrder")
        buffer.reverseOrder (frames);
    else if (operation == "smooth")
        buffer.smooth (frames, hasParameter ? (parameter ? toFloat (*parameter) : nan) : 0.5f);

    complete (true);
}

void saveEditedWavetable (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    if (args.size() < 1)
        return complete (R"({"success":false})");

    auto& processor = processorOf (editor);
    const auto name = args[0].toString();

    // The save rescans the library; the bank then looks every oscillator's table up again.
    if (! processor.wavetableEditBuffer.save (name, processor.userWavetableLibrary))
        return complete (R"({"success":false})");

    complete ("{\"success\":true,\"name\":" + WebJson::quote (name) + "}");
}

void getAllEditorFrameWaveforms (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    auto points = 64;

    if (isGiven (args, 0))
        if (const auto requested = readInt (args[0]))
            points = juce::jmin (*requested, WavetableEditBuffer::maxOutlinePoints);

    const auto outlines = editBufferOf (editor).getAllFrameWaveforms (points);
    juce::StringArray frames;

    for (auto& outline : outlines)
        frames.add (numbersToJson (outline, 3));

    complete ("[" + frames.joinIntoString (",") + "]");
}

//==============================================================================
// Presets

PresetManager& presetsOf (KVessikAudioProcessorEditor& editor) { return processorOf (editor).presetManager; }

void getPresetListWithCategories (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    juce::StringArray entries;

    for (auto& [category, names] : presetsOf (editor).getPresetListWithCategories())
        entries.add (WebJson::quote (category) + ":" + escapedStringsToJson (names));

    complete ("{" + entries.joinIntoString (",") + "}");
}

void getCurrentPreset (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    complete (presetsOf (editor).currentPresetName);
}

void loadPresetFromCategory (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    if (args.size() < 2)
        return complete (false);

    complete (presetsOf (editor).loadPresetFromCategory (args[0].toString(), args[1].toString()));
}

void loadPresetByName (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    if (args.size() < 1)
        return complete (false);

    complete (presetsOf (editor).loadPresetByName (args[0].toString()));
}

// The manager steps past repeats of the current name and files that do not load, and
// answers the preset actually loaded.
void selectNextPreset (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    complete (presetsOf (editor).selectNextPreset());
}

void selectPreviousPreset (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    complete (presetsOf (editor).selectPreviousPreset());
}

void savePreset (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    if (args.size() < 1)
        return complete (false);

    complete (presetsOf (editor).savePreset (args[0].toString()));
}

void deletePreset (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    if (args.size() < 1)
        return complete (false);

    complete (presetsOf (editor).deletePreset (args[0].toString()));
}

void isFactoryPreset (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    if (args.size() < 1)
        return complete (false);

    complete (presetsOf (editor).isFactoryPreset (args[0].toString()));
}

//==============================================================================
struct NativeFunctionEntry
{
    const char* name;
    Handler handler;
};

#define KV_NATIVE_FUNCTION(name) { #name, name }

const NativeFunctionEntry nativeFunctions[] = {
    // tuning
    KV_NATIVE_FUNCTION (getTuningIntervals),
    KV_NATIVE_FUNCTION (setTuningIntervals),
    KV_NATIVE_FUNCTION (getTuningName),
    KV_NATIVE_FUNCTION (setSingleInterval),
    KV_NATIVE_FUNCTION (setTonicNote),
    KV_NATIVE_FUNCTION (getTonicNote),
    KV_NATIVE_FUNCTION (getMasterTune),
    KV_NATIVE_FUNCTION (setMasterTune),
    KV_NATIVE_FUNCTION (getOctaveStretch),
    KV_NATIVE_FUNCTION (setOctaveStretch),
    KV_NATIVE_FUNCTION (setTemperamentPreset),
    KV_NATIVE_FUNCTION (getTemperamentPreset),
    KV_NATIVE_FUNCTION (loadScalaFile),
    KV_NATIVE_FUNCTION (loadKBMFile),
    KV_NATIVE_FUNCTION (saveScalaFile),
    KV_NATIVE_FUNCTION (saveKBMFile),
    KV_NATIVE_FUNCTION (generateEDO),
    KV_NATIVE_FUNCTION (generateHarmonicSeries),
    KV_NATIVE_FUNCTION (generateRank2),
    KV_NATIVE_FUNCTION (getEmbeddedTuningList),
    KV_NATIVE_FUNCTION (getEmbeddedTuningCategories),
    KV_NATIVE_FUNCTION (loadEmbeddedTuning),
    KV_NATIVE_FUNCTION (applyGeneratedScale),
    // factory wavetables
    KV_NATIVE_FUNCTION (getWavetableFrame),
    KV_NATIVE_FUNCTION (getWavetableInfo),
    KV_NATIVE_FUNCTION (getWavetableFrameForPosition),
    // tuning documentation
    KV_NATIVE_FUNCTION (exportTuningHTML),
    // user wavetables and the oscillators' tables
    KV_NATIVE_FUNCTION (getUserWavetableList),
    KV_NATIVE_FUNCTION (importUserWavetable),
    KV_NATIVE_FUNCTION (importUserWavetableData),
    KV_NATIVE_FUNCTION (selectUserWavetable),
    KV_NATIVE_FUNCTION (clearUserWavetableOverride),
    KV_NATIVE_FUNCTION (deleteUserWavetable),
    KV_NATIVE_FUNCTION (getActiveOscInfo),
    KV_NATIVE_FUNCTION (getActiveOscFrame),
    // modulation vocabularies
    KV_NATIVE_FUNCTION (getModSourceNames),
    KV_NATIVE_FUNCTION (getModDestNames),
    // wavetable editor
    KV_NATIVE_FUNCTION (startWavetableEditor),
    KV_NATIVE_FUNCTION (stopWavetableEditor),
    KV_NATIVE_FUNCTION (getEditorFrameWaveform),
    KV_NATIVE_FUNCTION (getFrameHarmonics),
    KV_NATIVE_FUNCTION (setFrameHarmonics),
    KV_NATIVE_FUNCTION (applyFrameOperation),
    KV_NATIVE_FUNCTION (saveEditedWavetable),
    KV_NATIVE_FUNCTION (getAllEditorFrameWaveforms),
    // presets
    KV_NATIVE_FUNCTION (getPresetListWithCategories),
    KV_NATIVE_FUNCTION (getCurrentPreset),
    KV_NATIVE_FUNCTION (loadPresetFromCategory),
    KV_NATIVE_FUNCTION (loadPresetByName),
    KV_NATIVE_FUNCTION (selectNextPreset),
    KV_NATIVE_FUNCTION (selectPreviousPreset),
    KV_NATIVE_FUNCTION (savePreset),
    KV_NATIVE_FUNCTION (deletePreset),
    KV_NATIVE_FUNCTION (isFactoryPreset),
};

#undef KV_NATIVE_FUNCTION
}

WebBrowserOptions KVessikAudioProcessorEditor::addNativeFunctions (KVessikAudioProcessorEditor& editor,
                                                                   const WebBrowserOptions& options)
{
    auto result = options;

    for (auto& entry : nativeFunctions)
        result = result.withNativeFunction (entry.name, [editor = &editor, handler = entry.handler] (const Arguments& args, Completion complete)
        {
            handler (*editor, args, std::move (complete));
        });

    return result;
}

const juce::StringArray& KVessikAudioProcessorEditor::getNativeFunctionNames()
{
    static const juce::StringArray names = []
    {
        juce::StringArray list;

        for (auto& entry : nativeFunctions)
            list.add (entry.name);

        return list;
    }();

    return names;
}
