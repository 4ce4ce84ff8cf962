#include "EditorTestSupport.h"
#include "editor/PluginEditor.h"
#include "editor/WebJson.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

using editortest::decodeEmit;

namespace
{
struct EditorFixture : ::testing::Test
{
    EditorFixture()
    {
        editor = std::make_unique<KVessikAudioProcessorEditor> (processor);
        bridge().setScriptSink ([this] (const juce::String& s) { scripts.add (s); });
    }

    WebBridge& bridge() { return editor->getWebView()->getBridge(); }

    juce::StringArray initialisationList (const char* key)
    {
        juce::StringArray list;
        const auto& data = bridge().getInitialisationData();

        if (auto it = data.find (key); it != data.end())
            for (auto& v : it->second)
                list.add (v.toString());

        return list;
    }

    KVessikAudioProcessor processor;
    std::unique_ptr<KVessikAudioProcessorEditor> editor;
    juce::StringArray scripts;
};
}

TEST_F (EditorFixture, IsAFixedWindowCoveredByItsWebView)
{
    EXPECT_EQ (editor->getWidth(), 1200);
    EXPECT_EQ (editor->getHeight(), 800);
    EXPECT_EQ (editor->getWebView()->getBounds(), editor->getLocalBounds());
    EXPECT_FALSE (editor->isResizable());
}

TEST_F (EditorFixture, RelaysEverySliderAndToggleParameterInOrderButStereoWidth)
{
    const auto sliders = KVessikAudioProcessorEditor::getSliderParameterIds();
    ASSERT_EQ (sliders.size(), 141);
    EXPECT_EQ (sliders[0], "oscATable");
    EXPECT_EQ (sliders[24], "subShape");
    EXPECT_EQ (sliders[140], "velocityCurve");
    EXPECT_FALSE (sliders.contains ("stereoWidth"));
    EXPECT_EQ (initialisationList ("__juce__sliders"), sliders);

    juce::StringArray toggles { "delaySync", "lfo1Sync", "lfo2Sync", "lfo3Sync", "lfo4Sync",
                                "lfo1FreeRun", "lfo2FreeRun", "lfo3FreeRun", "lfo4FreeRun",
                                "reverbBypass", "delayBypass", "chorusBypass", "distBypass", "eqBypass" };
    toggles.addArray (KVessikAudioProcessorEditor::makeModSlotToggleIds());
    EXPECT_EQ (initialisationList ("__juce__toggles"), toggles);
    EXPECT_EQ (editor->getNumToggleRelays(), 30);

    // Together they bind every parameter of the tree except stereoWidth, each once.
    juce::StringArray bound (sliders);
    bound.addArray (toggles);
    bound.removeDuplicates (false);
    EXPECT_EQ (bound.size(), 171);

    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            EXPECT_EQ (bound.contains (ranged->getParameterID()), ranged->getParameterID() != "stereoWidth") << ranged->getParameterID();
}

TEST_F (EditorFixture, RegistersThe54NativeFunctionsInOrder)
{
    // What each function answers is pinned by the native function tests.
    const auto& names = KVessikAudioProcessorEditor::getNativeFunctionNames();
    ASSERT_EQ (names.size(), 54);
    EXPECT_EQ (bridge().getNativeFunctionNames(), names);
    EXPECT_EQ (initialisationList ("__juce__functions"), names) << initialisationList ("__juce__functions").joinIntoString (",");
    EXPECT_EQ (names[0], "getTuningIntervals");
    EXPECT_EQ (names[26], "exportTuningHTML");
    EXPECT_EQ (names[35], "getModSourceNames");
    EXPECT_EQ (names[53], "isFactoryPreset");
}

TEST_F (EditorFixture, ReadsTheProcessorsHeldNotesOnEachTick)
{
    // The helper is not running in this test, so scripts are captured at the bridge.
    editor->getWebView()->setBounds (editor->getLocalBounds());
    std::atomic_ref<std::uint8_t> (processor.heldNotes[69]).store (1, std::memory_order_relaxed);
    std::atomic_ref<std::uint8_t> (processor.heldNotes[81]).store (1, std::memory_order_relaxed);

    editor->timerCallback();
    ASSERT_EQ (editor->getLastSentHeldNotes().size(), 2u);
    EXPECT_EQ (editor->getLastSentHeldNotes()[0].midiNote, 69);
    EXPECT_DOUBLE_EQ (editor->getLastSentHeldNotes()[1].frequencyHz, 880.0);
    EXPECT_EQ (KVessikAudioProcessorEditor::heldNoteFrequenciesToJson (editor->getLastSentHeldNotes()), "[440.0000,880.0000]");
    EXPECT_EQ (KVessikAudioProcessorEditor::heldNoteNumbersToJson (editor->getLastSentHeldNotes()), "[69,81]");
}

TEST_F (EditorFixture, AnEditorThatIsNeverShownStartsNoHelper)
{
    // Hosts construct editors they never show; only showing one starts the web view.
    editor->getWebView()->goToURL (WebBrowserView::getResourceProviderRoot());
    EXPECT_FALSE (editor->getWebView()->hasStartedHelper());
    EXPECT_TRUE (editor->getWebView()->getFailureMessage().isEmpty()) << editor->getWebView()->getFailureMessage();
}

TEST_F (EditorFixture, APageCountsAsLoadedOnceItsScriptsTalkOrItsLoadHasFinished)
{
    auto& view = *editor->getWebView();
    int loaded = 0;
    view.onPageLoaded = [&] { ++loaded; };

    auto message = [] (const juce::String& json) { return juce::JSON::parse (json); };
    const auto pageMessage = message (R"({"type":"message","data":"{\"eventId\":\"x\",\"payload\":1}"})");

    view.handleHelperMessage (pageMessage);
    EXPECT_EQ (loaded, 0) << "no load has started";

    view.handleHelperMessage (message (R"({"type":"loadCommitted","url":"juce://juce.backend/"})"));
    EXPECT_EQ (loaded, 0) << "committed, but the page's scripts have not run yet";
    view.handleHelperMessage (pageMessage);
    EXPECT_EQ (loaded, 1);
    view.handleHelperMessage (pageMessage);
    EXPECT_EQ (loaded, 1);
    view.handleHelperMessage (message (R"({"type":"loadFinished","url":"juce://juce.backend/"})"));
    EXPECT_EQ (loaded, 2);
}
