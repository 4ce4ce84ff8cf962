#pragma once

#include "editor/PluginEditor.h"
#include "editor/WebBrowserOptions.h"

/** The handlers of the page's native functions, by domain; NativeFunctions.cpp registers
    them by name in the order the page expects.

    Every function completes exactly once with one value: JSON text, a bool, an int, a
    double, a string, or a void value (null on the page). With fewer arguments than it
    reads it changes nothing and completes with its failure value, and so it does when an
    argument where it takes a number is no number (NativeFunctionHelpers::readDouble is the
    one reading of numbers): nothing is read as 0. Finite numbers beyond a type's range are
    clamped to it.
*/
namespace NativeFunctions
{
using Arguments = juce::Array<juce::var>;
using Completion = WebBrowserOptions::NativeFunctionCompletion;
using Handler = void (*) (KVessikAudioProcessorEditor&, const Arguments&, Completion);

/** A function's failure value: its answer when it cannot run (too few arguments, no number
    where it takes one, or a call whose message the bridge refused to read whole). */
enum class Failure
{
    voidValue,          ///< JSON-text, numeric and string results: null on the page
    falseValue,         ///< bool results
    missingArguments,   ///< {"success":false,"error":"Missing arguments"}
    unsuccessful,       ///< {"success":false}
    tableNotLoaded      ///< {"error":"Failed to load table"}
};

juce::var failureValue (Failure);

inline KVessikAudioProcessor& processorOf (KVessikAudioProcessorEditor& editor) { return editor.getProcessor(); }

/** Whether an optional argument was given: present and not null. */
inline bool isGiven (const Arguments& args, int index)
{
    return args.size() > index && ! args[index].isVoid() && ! args[index].isUndefined();
}

// Tuning (NativeFunctionsTuning.cpp)
void getTuningIntervals (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void setTuningIntervals (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void getTuningName (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void setSingleInterval (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void setTonicNote (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void getTonicNote (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void getMasterTune (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void setMasterTune (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void getOctaveStretch (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void setOctaveStretch (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void setTemperamentPreset (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void getTemperamentPreset (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void loadScalaFile (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void loadKBMFile (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void saveScalaFile (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void saveKBMFile (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void generateEDO (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void generateHarmonicSeries (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void generateRank2 (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void getEmbeddedTuningList (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void getEmbeddedTuningCategories (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void loadEmbeddedTuning (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void applyGeneratedScale (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void exportTuningHTML (KVessikAudioProcessorEditor&, const Arguments&, Completion);

// Wavetables (NativeFunctionsWavetables.cpp)
void getWavetableFrame (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void getWavetableInfo (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void getWavetableFrameForPosition (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void getUserWavetableList (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void importUserWavetable (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void importUserWavetableData (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void selectUserWavetable (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void clearUserWavetableOverride (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void deleteUserWavetable (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void getActiveOscInfo (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void getActiveOscFrame (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void startWavetableEditor (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void stopWavetableEditor (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void getEditorFrameWaveform (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void getFrameHarmonics (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void setFrameHarmonics (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void applyFrameOperation (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void saveEditedWavetable (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void getAllEditorFrameWaveforms (KVessikAudioProcessorEditor&, const Arguments&, Completion);

// Presets and the modulation name lists (NativeFunctionsPresets.cpp)
void getModSourceNames (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void getModDestNames (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void getPresetListWithCategories (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void getCurrentPreset (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void loadPresetFromCategory (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void loadPresetByName (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void selectNextPreset (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void selectPreviousPreset (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void savePreset (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void deletePreset (KVessikAudioProcessorEditor&, const Arguments&, Completion);
void isFactoryPreset (KVessikAudioProcessorEditor&, const Arguments&, Completion);
}
