// The page's native functions, registered by name in the order the page expects.
// Until a function's own code exists it answers the value the page treats as failure:
// false for a bool result, null for JSON text, numbers and strings, or the failure
// object the page reads for that call.
#include "editor/PluginEditor.h"

namespace
{
    using Arguments = juce::Array<juce::var>;
    using Completion = WebBrowserOptions::NativeFunctionCompletion;
    using Handler = void (*) (KVessikAudioProcessorEditor&, const Arguments&, Completion);

    struct NativeFunctionEntry
    {
        const char* name;
        Handler handler;
    };

    void answerFalse (KVessikAudioProcessorEditor&, const Arguments&, Completion complete) { complete (false); }
    void answerNull (KVessikAudioProcessorEditor&, const Arguments&, Completion complete) { complete (juce::var()); }

    void answerImportFailed (KVessikAudioProcessorEditor&, const Arguments& args, Completion complete)
    {
        complete (args.size() < 3 ? R"({"success":false,"error":"Missing arguments"})"
                                  : R"({"success":false,"error":"Import failed"})");
    }

    void answerNoSuccess (KVessikAudioProcessorEditor&, const Arguments&, Completion complete) { complete (R"({"success":false})"); }
    void answerNoTable (KVessikAudioProcessorEditor&, const Arguments&, Completion complete) { complete (R"({"error":"Failed to load table"})"); }
    void answerNoFrames (KVessikAudioProcessorEditor&, const Arguments&, Completion complete) { complete ("[]"); }

    const NativeFunctionEntry nativeFunctions[] = {
        // tuning
        { "getTuningIntervals", answerNull },
        { "setTuningIntervals", answerFalse },
        { "getTuningName", answerNull },
        { "setSingleInterval", answerFalse },
        { "setTonicNote", answerFalse },
        { "getTonicNote", answerNull },
        { "getMasterTune", answerNull },
        { "setMasterTune", answerFalse },
        { "getOctaveStretch", answerNull },
        { "setOctaveStretch", answerFalse },
        { "setTemperamentPreset", answerFalse },
        { "getTemperamentPreset", answerNull },
        { "loadScalaFile", answerNull },
        { "loadKBMFile", answerFalse },
        { "saveScalaFile", answerNull },
        { "saveKBMFile", answerNull },
        { "generateEDO", answerNull },
        { "generateHarmonicSeries", answerNull },
        { "generateRank2", answerNull },
        { "getEmbeddedTuningList", answerNull },
        { "getEmbeddedTuningCategories", answerNull },
        { "loadEmbeddedTuning", answerFalse },
        { "applyGeneratedScale", answerFalse },
        // factory wavetables
        { "getWavetableFrame", answerNull },
        { "getWavetableInfo", answerNull },
        { "getWavetableFrameForPosition", answerNull },
        // tuning documentation
        { "exportTuningHTML", answerFalse },
        // user wavetables and the oscillators' tables
        { "getUserWavetableList", answerNull },
        { "importUserWavetable", answerNoSuccess },
        { "importUserWavetableData", answerImportFailed },
        { "selectUserWavetable", answerFalse },
        { "clearUserWavetableOverride", answerFalse },
        { "deleteUserWavetable", answerFalse },
        { "getActiveOscInfo", answerNull },
        { "getActiveOscFrame", answerNull },
        // modulation vocabularies
        { "getModSourceNames", answerNull },
        { "getModDestNames", answerNull },
        // wavetable editor
        { "startWavetableEditor", answerNoTable },
        { "stopWavetableEditor", answerFalse },
        { "getEditorFrameWaveform", answerNull },
        { "getFrameHarmonics", answerNull },
        { "setFrameHarmonics", answerNull },
        { "applyFrameOperation", answerFalse },
        { "saveEditedWavetable", answerNoSuccess },
        { "getAllEditorFrameWaveforms", answerNoFrames },
        // presets
        { "getPresetListWithCategories", answerNull },
        { "getCurrentPreset", answerNull },
        { "loadPresetFromCategory", answerFalse },
        { "loadPresetByName", answerFalse },
        { "selectNextPreset", answerNull },
        { "selectPreviousPreset", answerNull },
        { "savePreset", answerFalse },
        { "deletePreset", answerFalse },
        { "isFactoryPreset", answerFalse },
    };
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
