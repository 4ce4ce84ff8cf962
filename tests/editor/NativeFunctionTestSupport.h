#pragma once

#include "EditorTestSupport.h"
#include "editor/FileDialogs.h"
#include "editor/PluginEditor.h"
#include "editor/WebJson.h"
#include "engine/wavetables/UserWavetableLibrary.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>

namespace nativetest
{
/** A frame of harmonic h in cosine phase: sample 0 is 1. */
inline void writeCosineFrame (Wavetable& table, int frame, int harmonic)
{
    std::vector<float> samples ((size_t) Wavetable::frameSize);

    for (int i = 0; i < Wavetable::frameSize; ++i)
        samples[(size_t) i] = (float) std::cos (juce::MathConstants<double>::twoPi * harmonic * i / Wavetable::frameSize);

    table.writeFrame (frame, samples.data());
}

/** A user wavetable file whose frame f holds harmonic f + 1 in cosine phase. */
inline void writeCosineWavetableFile (const juce::File& file, int numFrames)
{
    Wavetable table (numFrames);

    for (int f = 0; f < numFrames; ++f)
        writeCosineFrame (table, f, f + 1);

    table.buildLevels();
    ASSERT_TRUE (UserWavetableLibrary::writeWavFile (table, file)) << file.getFullPathName();
}

inline void writePresetFile (const juce::File& file, double masterVol)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithText (R"({"parameters": {"masterVol": )" + juce::String (masterVol)
                                       + R"(}, "version": "1.0.0", "plugin": "K-Vessik"})"));
}

/** How a native function's result reads in a test: JSON text and strings as they are,
    other kinds with their kind in front, "pending" for a call not completed yet. */
inline juce::String describe (const std::optional<juce::var>& result)
{
    if (! result)
        return "pending";

    const auto& v = *result;

    if (v.isVoid() || v.isUndefined())
        return "void";
    if (v.isBool())
        return (bool) v ? "bool:true" : "bool:false";
    if (v.isInt() || v.isInt64() || v.isDouble())
        return "number:" + WebJson::formatNumber ((double) v);   // 440.0 travels as 440

    return v.toString();
}

/** A processor and its editor over a fresh HOME that holds a few presets and three user
    wavetables; page calls go through the editor's bridge, as the page's do.

    Presets: Factory/Bass (Deep, Sub), Factory/Pads (Broken: not loadable, Deep again),
    User (Say "Hi", Warm). User wavetables: "Cosine" (1 frame), "Odd "One"" (1 frame) and
    "Saw Stack" (2 frames: harmonics 1 and 2). */
struct NativeFunctionFixture : ::testing::Test
{
    NativeFunctionFixture()
    {
        const auto* outerHome = std::getenv ("HOME");
        previousHome = outerHome != nullptr ? outerHome : "";
        home = juce::File (previousHome).getChildFile ("native-" + juce::Uuid().toString());
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

        const auto presets = home.getChildFile ("Library/K-Vessik/Presets");
        writePresetFile (presets.getChildFile ("Factory/Bass/Deep.json"), 0.1);
        writePresetFile (presets.getChildFile ("Factory/Bass/Sub.json"), 0.2);
        writePresetFile (presets.getChildFile ("Factory/Pads/Deep.json"), 0.3);
        presets.getChildFile ("Factory/Pads/Broken.json").replaceWithText ("{not json");
        writePresetFile (presets.getChildFile ("User/Say \"Hi\".json"), 0.4);
        writePresetFile (presets.getChildFile ("User/Warm.json"), 0.5);

        wavetableFolder = home.getChildFile (".kestrune/wavetables");
        wavetableFolder.createDirectory();
        writeCosineWavetableFile (wavetableFolder.getChildFile ("Cosine.wav"), 1);
        writeCosineWavetableFile (wavetableFolder.getChildFile ("Odd \"One\".wav"), 1);
        writeCosineWavetableFile (wavetableFolder.getChildFile ("Saw Stack.wav"), 2);

        processor = std::make_unique<KVessikAudioProcessor>();
        editor = std::make_unique<KVessikAudioProcessorEditor> (*processor);
        bridge().setScriptSink ([this] (const juce::String& s) { scripts.add (s); });

        // Dialogs are recorded, not shown; a test answers them through onResult.
        FileDialogs::setLauncher ([this] (FileDialogs::DialogRequest request) { dialogs.push_back (std::move (request)); });
    }

    ~NativeFunctionFixture() override
    {
        FileDialogs::setLauncher ({});
        dialogs.clear();
        editor.reset();
        processor.reset();
        ::setenv ("HOME", previousHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }

    WebBridge& bridge() { return editor->getWebView()->getBridge(); }

    /** Sends an invoke for the function with the JSON argument list; the result it completed
        with, or nothing when it has not completed. */
    std::optional<juce::var> call (const juce::String& name, const juce::String& paramsJson = "[]")
    {
        scripts.clear();
        const auto id = nextPromiseId++;
        bridge().handlePageMessage (R"({"eventId":"__juce__invoke","payload":{"name":)" + WebJson::quote (name)
                                    + R"(,"params":)" + paramsJson + R"(,"resultId":)" + juce::String (id) + "}}");
        return takeCompletion (id);
    }

    /** The completion of that promise among the scripts sent since the last call. */
    std::optional<juce::var> takeCompletion (int promiseId)
    {
        std::optional<juce::var> result;

        for (auto& script : scripts)
        {
            const auto event = editortest::decodeEmit (script);

            if (event.valid && event.eventId == "__juce__complete" && (int) event.payload["promiseId"] == promiseId)
            {
                EXPECT_FALSE (result.has_value()) << "completed twice";
                result = event.payload["result"];
            }
        }

        return result;
    }

    juce::String callText (const juce::String& name, const juce::String& paramsJson = "[]")
    {
        return describe (call (name, paramsJson));
    }

    float parameter (const char* id) { return processor->parameterTree.getRawParameterValue (id)->load(); }

    juce::String previousHome;
    juce::File home, wavetableFolder;
    std::unique_ptr<KVessikAudioProcessor> processor;
    std::unique_ptr<KVessikAudioProcessorEditor> editor;
    juce::StringArray scripts;
    std::vector<FileDialogs::DialogRequest> dialogs;
    int nextPromiseId = 0;
};
}
