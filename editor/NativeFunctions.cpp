// The page's native functions, registered by name in the order the page expects. Their
// handlers are in NativeFunctionsTuning.cpp, NativeFunctionsWavetables.cpp and
// NativeFunctionsPresets.cpp.
#include "editor/NativeFunctionsInternal.h"
#include "editor/PluginEditor.h"

//==============================================================================
namespace
{
using namespace NativeFunctions;

// One registration: the name the page calls, the handler that runs it, and which value answers the
// call when the handler cannot run.
struct NativeFunctionEntry
{
    const char* name;
    Handler handler;
    Failure failure;
};

// Stringizing the handler's identifier keeps the registered name identical to the function's name;
// e.g. KV_NATIVE_FUNCTION (setTonicNote, falseValue) becomes { "setTonicNote", setTonicNote,
// Failure::falseValue }.
#define KV_NATIVE_FUNCTION(name, failure) { #name, name, Failure::failure }

// Both registration and getNativeFunctionNames walk this array, so moving, adding or removing a
// row changes both in the same way.
const NativeFunctionEntry nativeFunctions[] = {
    // tuning
    KV_NATIVE_FUNCTION (getTuningIntervals, voidValue),
    KV_NATIVE_FUNCTION (setTuningIntervals, falseValue),
    KV_NATIVE_FUNCTION (getTuningName, voidValue),
    KV_NATIVE_FUNCTION (setSingleInterval, falseValue),
    KV_NATIVE_FUNCTION (setTonicNote, falseValue),
    KV_NATIVE_FUNCTION (getTonicNote, voidValue),
    KV_NATIVE_FUNCTION (getMasterTune, voidValue),
    KV_NATIVE_FUNCTION (setMasterTune, falseValue),
    KV_NATIVE_FUNCTION (getOctaveStretch, voidValue),
    KV_NATIVE_FUNCTION (setOctaveStretch, falseValue),
    KV_NATIVE_FUNCTION (setTemperamentPreset, falseValue),
    KV_NATIVE_FUNCTION (getTemperamentPreset, voidValue),
    KV_NATIVE_FUNCTION (loadScalaFile, voidValue),
    KV_NATIVE_FUNCTION (loadKBMFile, falseValue),
    KV_NATIVE_FUNCTION (saveScalaFile, voidValue),
    KV_NATIVE_FUNCTION (saveKBMFile, voidValue),
    KV_NATIVE_FUNCTION (generateEDO, voidValue),
    KV_NATIVE_FUNCTION (generateHarmonicSeries, voidValue),
    KV_NATIVE_FUNCTION (generateRank2, voidValue),
    KV_NATIVE_FUNCTION (getEmbeddedTuningList, voidValue),
    KV_NATIVE_FUNCTION (getEmbeddedTuningCategories, voidValue),
    KV_NATIVE_FUNCTION (loadEmbeddedTuning, falseValue),
    KV_NATIVE_FUNCTION (applyGeneratedScale, falseValue),
    // factory wavetables
    KV_NATIVE_FUNCTION (getWavetableFrame, voidValue),
    KV_NATIVE_FUNCTION (getWavetableInfo, voidValue),
    KV_NATIVE_FUNCTION (getWavetableFrameForPosition, voidValue),
    // tuning documentation
    KV_NATIVE_FUNCTION (exportTuningHTML, falseValue),
    // user wavetables and the oscillators' tables
    KV_NATIVE_FUNCTION (getUserWavetableList, voidValue),
    KV_NATIVE_FUNCTION (importUserWavetable, unsuccessful),
    KV_NATIVE_FUNCTION (importUserWavetableData, missingArguments),
    KV_NATIVE_FUNCTION (selectUserWavetable, falseValue),
    KV_NATIVE_FUNCTION (clearUserWavetableOverride, falseValue),
    KV_NATIVE_FUNCTION (deleteUserWavetable, falseValue),
    KV_NATIVE_FUNCTION (getActiveOscInfo, voidValue),
    KV_NATIVE_FUNCTION (getActiveOscFrame, voidValue),
    // modulation vocabularies
    KV_NATIVE_FUNCTION (getModSourceNames, voidValue),
    KV_NATIVE_FUNCTION (getModDestNames, voidValue),
    // wavetable editor
    KV_NATIVE_FUNCTION (startWavetableEditor, tableNotLoaded),
    KV_NATIVE_FUNCTION (stopWavetableEditor, falseValue),
    KV_NATIVE_FUNCTION (getEditorFrameWaveform, voidValue),
    KV_NATIVE_FUNCTION (getFrameHarmonics, voidValue),
    KV_NATIVE_FUNCTION (setFrameHarmonics, voidValue),
    KV_NATIVE_FUNCTION (applyFrameOperation, falseValue),
    KV_NATIVE_FUNCTION (saveEditedWavetable, unsuccessful),
    KV_NATIVE_FUNCTION (getAllEditorFrameWaveforms, voidValue),
    // presets
    KV_NATIVE_FUNCTION (getPresetListWithCategories, voidValue),
    KV_NATIVE_FUNCTION (getCurrentPreset, voidValue),
    KV_NATIVE_FUNCTION (loadPresetFromCategory, falseValue),
    KV_NATIVE_FUNCTION (loadPresetByName, falseValue),
    KV_NATIVE_FUNCTION (selectNextPreset, voidValue),
    KV_NATIVE_FUNCTION (selectPreviousPreset, voidValue),
    KV_NATIVE_FUNCTION (savePreset, falseValue),
    KV_NATIVE_FUNCTION (deletePreset, falseValue),
    KV_NATIVE_FUNCTION (isFactoryPreset, falseValue),
};

#undef KV_NATIVE_FUNCTION
}

juce::var NativeFunctions::failureValue (Failure failure)
{
    // falseValue gives a bool and the three JSON cases give strings of fixed text. voidValue
    // breaks out to the empty var below, which is also returned for any value outside the listed
    // enumerators.
    switch (failure)
    {
        case Failure::falseValue:       return false;
        case Failure::missingArguments: return R"({"success":false,"error":"Missing arguments"})";
        case Failure::unsuccessful:     return R"({"success":false})";
        case Failure::tableNotLoaded:   return R"({"error":"Failed to load table"})";
        case Failure::voidValue:        break;
    }

    return {};
}

WebBrowserOptions KVessikAudioProcessorEditor::addNativeFunctions (KVessikAudioProcessorEditor& editor,
                                                                   const WebBrowserOptions& options)
{
    // withNativeFunction returns a new options object, so each result is reassigned to keep the
    // functions registered so far.
    auto result = options;

    for (auto& entry : nativeFunctions)
        result = result.withNativeFunction (entry.name, [editor = &editor, handler = entry.handler] (const Arguments& args, Completion complete)
        {
            handler (*editor, args, std::move (complete));
        }, failureValue (entry.failure));

    return result;
}

const juce::StringArray& KVessikAudioProcessorEditor::getNativeFunctionNames()
{
    // Built once on the first call, from the same table, so the list matches the registered
    // functions in count and order.
    static const juce::StringArray names = []
    {
        juce::StringArray list;

        for (auto& entry : nativeFunctions)
            list.add (entry.name);

        return list;
    }();

    return names;
}
