/*
 * Tests the plug-in editor: its fixed window, the slider and toggle parameters it relays to the
 * page, the native functions it registers, the held notes it reads on each timer tick, and how its
 * web view decides which helper messages belong to its own page. EditorFixture builds a processor
 * and an editor and diverts every script the bridge would send into a list, so tests read what the
 * page would have received through decodeEmit without a running helper. Helper lines are built as
 * vars and handed straight to handleHelperMessage.
 */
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
        // Every script the bridge emits is appended to scripts instead of reaching a page; the
        // page-filter test searches this list for completion events.
        bridge().setScriptSink ([this] (const juce::String& s) { scripts.add (s); });
    }

    WebBridge& bridge() { return editor->getWebView()->getBridge(); }

    // Reads one named list from the bridge's initialisation data as strings; a missing key gives
    // an empty list, so a comparison with an expected list fails instead of crashing.
    juce::StringArray initialisationList (const char* key)
    {
        juce::StringArray list;
        const auto& data = bridge().getInitialisationData();

        if (auto it = data.find (key); it != data.end())
            for (auto& v : it->second)
                list.add (v.toString());

        return list;
    }

    // Declared before editor, so the processor is built first and destroyed last, outliving the
    // editor that was constructed with it.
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
    // The size is asserted rather than expected, so the fixed indexes below are never read out of
    // range.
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
    // The 14 named toggles plus the mod-slot toggles come to 30 relays.
    EXPECT_EQ (editor->getNumToggleRelays(), 30);

    // Together they bind every parameter of the tree except stereoWidth, each once.
    juce::StringArray bound (sliders);
    bound.addArray (toggles);
    bound.removeDuplicates (false);
    // 141 sliders and 30 toggles make 171; still 171 after removing duplicates means no id appears
    // in both lists or twice in one.
    EXPECT_EQ (bound.size(), 171);

    // A ranged parameter must be bound exactly when its id is not stereoWidth; the id is streamed
    // so a failure names the parameter.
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
    // Marks notes 69 and 81 held, which the expectations below read as 440 Hz and, an octave
    // higher, 880 Hz.
    std::atomic_ref<std::uint8_t> (processor.heldNotes[69]).store (1, std::memory_order_relaxed);
    std::atomic_ref<std::uint8_t> (processor.heldNotes[81]).store (1, std::memory_order_relaxed);

    editor->timerCallback();
    ASSERT_EQ (editor->getLastSentHeldNotes().size(), 2u);
    EXPECT_EQ (editor->getLastSentHeldNotes()[0].midiNote, 69);
    EXPECT_DOUBLE_EQ (editor->getLastSentHeldNotes()[1].frequencyHz, 880.0);
    // Frequencies are written with four decimals and note numbers as plain integers, in the order
    // the notes were found.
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

namespace
{
juce::var helperLine (const juce::String& json)
{
    return juce::JSON::parse (json);
}

/** A helper's line carrying one page message, from the page of that number. */
juce::var pageMessage (juce::int64 page, const juce::String& data)
{
    // The page number is stored as a number and the page's own message as a JSON string, not as a
    // nested object.
    auto* object = new juce::DynamicObject();
    object->setProperty ("type", "message");
    object->setProperty ("page", page);
    object->setProperty ("data", data);
    return juce::var (object);
}

juce::var loadReport (const char* type, juce::int64 page)
{
    return helperLine (juce::String (R"({"type":")") + type + R"(","page":)" + juce::String (page)
                       + R"(,"url":"juce://juce.backend/"})");
}
}

TEST_F (EditorFixture, APageCountsAsLoadedOnceItsScriptsTalkOrItsLoadHasFinished)
{
    auto& view = *editor->getWebView();
    const auto page = view.getPageNumber();
    int loaded = 0;
    view.onPageLoaded = [&] { ++loaded; };

    const auto message = pageMessage (page, R"({"eventId":"x","payload":1})");

    // Before any load report, a message from this view's own page number does not count as a load.
    view.handleHelperMessage (message);
    EXPECT_EQ (loaded, 0) << "no load has started";

    view.handleHelperMessage (loadReport ("loadCommitted", page));
    EXPECT_EQ (loaded, 0) << "committed, but the page's scripts have not run yet";
    // The first message after the commit marks the page loaded; a second message adds nothing,
    // while loadFinished fires onPageLoaded again, giving 2.
    view.handleHelperMessage (message);
    EXPECT_EQ (loaded, 1);
    view.handleHelperMessage (message);
    EXPECT_EQ (loaded, 1);
    view.handleHelperMessage (loadReport ("loadFinished", page));
    EXPECT_EQ (loaded, 2);
}

// A helper kept warm serves one editor after another, possibly of other plug-in instances:
// the page of an editor that went may still run until the next editor's page replaces it.
// Its native calls must not run on this editor's bridge, nor its load reports count here.
TEST_F (EditorFixture, OnlyThePageThisViewLoadedReachesItsBridge)
{
    auto& view = *editor->getWebView();
    const auto page = view.getPageNumber();
    int loaded = 0;
    view.onPageLoaded = [&] { ++loaded; };

    // Another editor's view: page numbers are unique in the process.
    KVessikAudioProcessor otherProcessor;
    KVessikAudioProcessorEditor otherEditor (otherProcessor);
    const auto otherPage = otherEditor.getWebView()->getPageNumber();
    ASSERT_NE (otherPage, page);

    // Builds a __juce__invoke message calling getTonicNote with its own resultId, so each case's
    // answer can be told apart.
    const auto invoke = [] (int resultId)
    {
        return R"({"eventId":"__juce__invoke","payload":{"name":"getTonicNote","params":[],"resultId":)"
               + juce::String (resultId) + "}}";
    };
    // A call was answered if some captured script decodes to a __juce__complete event whose
    // promiseId equals the call's resultId.
    const auto answered = [this] (int resultId)
    {
        for (auto& script : scripts)
            if (const auto event = decodeEmit (script); event.valid && event.eventId == "__juce__complete"
                                                          && (int) event.payload["promiseId"] == resultId)
                return true;

        return false;
    };

    // Each case is a call with its own result id, or a load report (no id).
    struct Case { const char* what; juce::var line; int resultId; };
    const Case ignored[] = {
        { "a call of the page shown before this view's load committed", pageMessage (page, invoke (1)), 1 },
        { "a call without a page", helperLine (R"({"type":"message","data":")" + invoke (2).replace ("\"", "\\\"") + "\"}"), 2 },
        { "another view's commit", loadReport ("loadCommitted", otherPage), 0 },
        { "a call of another view's page", pageMessage (otherPage, invoke (3)), 3 },
        { "another view's finished load", loadReport ("loadFinished", otherPage), 0 },
    };

    for (auto& c : ignored)
    {
        view.handleHelperMessage (c.line);

        // Load reports carry resultId 0 and have no answer to look for; only calls are checked.
        if (c.resultId > 0)
            EXPECT_FALSE (answered (c.resultId)) << c.what;
    }

    // None of the ignored lines, not even another view's finished load, may fire this view's
    // onPageLoaded.
    EXPECT_EQ (loaded, 0);

    // This view's page, once committed, is heard; another page still is not.
    view.handleHelperMessage (loadReport ("loadCommitted", page));
    view.handleHelperMessage (pageMessage (page, invoke (4)));
    view.handleHelperMessage (pageMessage (otherPage, invoke (5)));
    // After this view's commit, call 4 from its own page is answered while call 5 from the other
    // page still is not.
    EXPECT_TRUE (answered (4));
    EXPECT_FALSE (answered (5));
    EXPECT_EQ (loaded, 1);
}
