// The page's native functions, registered by name in the order the page expects. Their
// handlers are in NativeFunctionsTuning.cpp, NativeFunctionsWavetables.cpp and
// NativeFunctionsPresets.cpp.
#include "editor/NativeFunctionsInternal.h"
#include "editor/PluginEditor.h"

//==============================================================================
namespace
{
using namespace NativeFunctions;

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
