// The tuning tab's native functions: the engine's scale, tonic, master tune, octave stretch
// and temperament preset, the scale generators, the embedded tunings and the Scala and
// tuning documentation files.
#include "editor/FileDialogs.h"
#include "editor/NativeFunctionHelpers.h"
#include "editor/NativeFunctionsInternal.h"
#include "plugin/PluginProcessor.h"
#include "tuning/ScaleGenerator.h"
#include "tuning/TuningLibrary.h"

namespace NativeFunctions
{
using namespace NativeFunctionHelpers;

// Every function in this group reads and changes the processor's one tuning engine.
static TuningEngine& engineOf (KVessikAudioProcessorEditor& editor) { return editor.getProcessor().tuningEngine; }

// Cents lists are answered as JSON number arrays written with six decimal places.
static juce::String centsArray (const std::vector<double>& cents) { return numbersToJson (cents, 6); }

/** Sets a host parameter, through the host-notifying setter, to the plain value clamped
    and snapped to the parameter's range; returns the value the parameter now holds. */
static std::optional<float> setHostParameter (KVessikAudioProcessor& processor, const char* id, float plainValue)
{
    // An id the tree does not know answers nullopt, and the callers then keep their own clamped
    // value.
    auto* parameter = processor.parameterTree.getParameter (id);

    if (parameter == nullptr)
        return std::nullopt;

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    // The value is read back rather than plainValue returned, which lets callers hand the engine
    // exactly what the host parameter now holds.
    return parameter->convertFrom0to1 (parameter->getValue());
}

//==============================================================================
// Tuning

void getTuningIntervals (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    complete (centsArray (engineOf (editor).getTuningIntervals()));
}

static void setIntervalsFromJson (KVessikAudioProcessorEditor& editor, const juce::var& json, const juce::String& name, const Completion& complete)
{
    const auto list = readNumberArray (json);

    // Refused as a whole when any element is no number; the engine refuses a list with an
    // unusable period. Nothing changes then.
    if (! list || ! engineOf (editor).setScale (*list, name))
    {
        complete (false);
        return;
    }

    // Only a successful change marks the tuning preset custom. A refused list leaves the preset
    // mark as it was.
    markTuningPresetCustom (processorOf (editor));
    complete (true);
}

void setTuningIntervals (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    if (args.size() < 1)
        return complete (false);

    // Scales set from the page this way are named "Custom", while applyGeneratedScale passes its
    // own name.
    setIntervalsFromJson (editor, args[0], "Custom", complete);
}

void getTuningName (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    complete (engineOf (editor).getTuningName());
}

void setSingleInterval (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    // Index and cents are read only when both were given. The engine decides whether the index is
    // usable, and a refusal there also answers false and leaves the preset mark unchanged.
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

    // The tonic is clamped to a pitch class from 0 to 11 rather than refused, so 14 becomes 11 and
    // -3 becomes 0. The same clamped value goes to the engine and to the "tonic" host parameter,
    // so the two agree.
    const int t = juce::jlimit (0, 11, *tonic);
    engineOf (editor).setTonicNote (t);   // rotates and rebuilds only when the tonic changes
    // The parameter's read-back is ignored here. If the parameter is missing, the engine is still
    // changed.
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

    // The value is clamped first to 400 through 480 Hz, so 500 becomes 480. The parameter may then
    // snap it further, and its held value wins. If the parameter does not exist, the engine gets
    // the clamped value.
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

    // The stretch factor is clamped to 0.95 through 1.25 before the parameter sees it, and the
    // same read-back rule as setMasterTune follows.
    auto s = (float) juce::jlimit (0.95, 1.25, *factor);

    if (const auto held = setHostParameter (processorOf (editor), "octaveStretch", s))
        s = *held;

    engineOf (editor).setOctaveStretch (s);
    complete (true);
}

void setTemperamentPreset (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto index = args.size() >= 1 ? readInt (args[0]) : std::nullopt;

    // Unlike the tonic, an out-of-range preset index is refused, not clamped. Valid indices run
    // from 0 to customPreset inclusive, so customPreset itself can be chosen.
    if (! index || *index < 0 || *index > (int) customPreset)
        return complete (false);

    engineOf (editor).setTemperamentPreset (*index);
    // The engine is set first and then the host parameter, in the same order as setTonicNote. The
    // parameter's read-back is not used.
    setHostParameter (processorOf (editor), "tuningPreset", (float) *index);
    complete (true);
}

void getTemperamentPreset (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    complete (engineOf (editor).getTemperamentPreset());
}

void loadScalaFile (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    // The completion is moved into the dialog launcher, which answers the page, and nothing is
    // answered here. The four Scala and KBM functions differ only in the dialog kind.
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
    const auto period = args.size() >= 2 ? readDouble (args[1]) : std::nullopt;

    // Missing or non-numeric arguments answer void rather than false, because these generators
    // otherwise answer an array. Ranges of divisions and period are left to ScaleGenerator.
    if (! divisions || ! period)
        return complete (juce::var());

    complete (centsArray (ScaleGenerator::generateEDO (*divisions, *period)));
}

void generateHarmonicSeries (KVessikAudioProcessorEditor&, const Arguments& args, Completion complete)
{
    const auto low = args.size() >= 2 ? readInt (args[0]) : std::nullopt;
    const auto high = args.size() >= 2 ? readInt (args[1]) : std::nullopt;

    if (! low || ! high)
        return complete (juce::var());

    // low and high are passed in the order given, so any rule about their order belongs to the
    // generator.
    complete (centsArray (ScaleGenerator::generateHarmonicSeries (*low, *high)));
}

void generateRank2 (KVessikAudioProcessorEditor&, const Arguments& args, Completion complete)
{
    const auto generator = args.size() >= 3 ? readDouble (args[0]) : std::nullopt;
    const auto period = args.size() >= 3 ? readDouble (args[1]) : std::nullopt;
    const auto count = args.size() >= 3 ? readInt (args[2]) : std::nullopt;

    if (! generator || ! period || ! count)
        return complete (juce::var());

    complete (centsArray (ScaleGenerator::generateRank2 (*generator, *period, *count)));
}

static juce::String embeddedTuningToJson (const EmbeddedTuning& tuning)
{
    // noteCount is the size of the cents list. That list does not hold the period, which
    // loadEmbeddedTuning appends separately. The period is written with one decimal, so 1200 cents
    // appears as 1200.0.
    return "{\"id\":\"" + tuning.id + "\",\"name\":\"" + tuning.name + "\",\"category\":\"" + tuning.category
           + "\",\"noteCount\":" + juce::String ((int) tuning.cents.size())
           + ",\"period\":" + formatFixed (tuning.period, 1) + "}";
}

void getEmbeddedTuningList (KVessikAudioProcessorEditor&, const Arguments&, Completion complete)
{
    // The library is built on demand, and ensureBuilt runs before getAll so the list is complete
    // when it is read.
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
    const auto id = args.size() >= 1 ? readString (args[0]) : std::nullopt;

    if (! id)
        return complete (false);

    TuningLibrary::ensureBuilt();
    const auto* tuning = TuningLibrary::findById (*id);

    // An unknown id, or a tuning with no notes, is refused before the engine is touched.
    if (tuning == nullptr || tuning->cents.empty())
        return complete (false);

    // The list given to setScale ends with the period, so the stored cents are copied and the
    // period appended. A 12-note tuning with a period of 1200 gives 13 values.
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

    // The name may be left out (or undefined); given as anything but text, the call fails.
    juce::String name;

    if (isGiven (args, 1))
    {
        const auto text = readString (args[1]);

        if (! text)
            return complete (false);

        name = *text;
    }

    // An empty name, whether it was given or left out, falls back to "Generated".
    setIntervalsFromJson (editor, args[0], name.isNotEmpty() ? name : juce::String ("Generated"), complete);
}

void exportTuningHTML (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    FileDialogs::launch (editor, FileDialogs::Kind::exportTuningHtml, std::move (complete));
}
}
