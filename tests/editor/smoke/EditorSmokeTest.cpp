// The editor through the real bundle, as a VST3 host opens it, under Xvfb: the helper
// shows the page, the page's module loads, a native call resolves, a relay's first
// update arrives, and closing the editor leaves no helper process behind; the preset
// menu, opened with the mouse, lists the factory presets; notes played through the plug-in
// light the Tuning tab.
#include "tests/editor/EditorTestSupport.h"
#include "tools/kvhost/PluginHost.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <csignal>
#include <cstdlib>
#include <sys/types.h>
#include <unistd.h>

namespace
{
const juce::File artefacts (KV_TEST_ARTEFACTS_DIR);

struct ProcessInfo
{
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    juce::String name;
};

std::vector<ProcessInfo> listProcesses()
{
    std::vector<ProcessInfo> result;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName().getIntValue();
        if (pid <= 0)
            continue;

        // "pid (comm) state ppid pgrp ..."; comm may hold spaces, so split after the last ')'.
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto close = stat.lastIndexOfChar (')');
        if (close < 0)
            continue;

        const auto fields = juce::StringArray::fromTokens (stat.substring (close + 2), " ", "");
        if (fields.size() < 3 || fields[0] == "Z")
            continue;

        result.push_back ({ (pid_t) pid, (pid_t) fields[1].getIntValue(), (pid_t) fields[2].getIntValue(),
                            stat.substring (stat.indexOfChar ('(') + 1, close) });
    }

    return result;
}

pid_t findHelper()
{
    for (auto& p : listProcesses())
        if (p.parent == ::getpid() && p.name.startsWith ("K-Vessik-webv"))
            return p.pid;

    return 0;
}

/** Live processes of the helper's group (the helper and WebKit's processes). */
std::vector<ProcessInfo> helperGroup (pid_t helper)
{
    std::vector<ProcessInfo> group;

    for (auto& p : listProcesses())
        if (p.group == helper)
            group.push_back (p);

    return group;
}

long residentKiB (pid_t pid)
{
    const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();

    for (auto& line : juce::StringArray::fromLines (status))
        if (line.startsWith ("VmRSS:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

    return 0;
}

bool screenshot (const juce::String& name)
{
    artefacts.createDirectory();
    const auto command = "import -window root '" + artefacts.getChildFile (name).getFullPathName() + "'";
    return std::system (command.toRawUTF8()) == 0;
}

/** Like a desktop host, survive X errors (Xlib's default handler exits the process);
    JUCE installs its own handler only in stand-alone applications. */
int logXError (Display*, XErrorEvent* event)
{
    std::cerr << "X error " << (int) event->error_code << " in request " << (int) event->request_code << "\n";
    return 0;
}

/** The bundle loaded as a host loads it, its editor in a window of the host. */
struct HostedEditor
{
    HostedEditor()
    {
        XSetErrorHandler (logXError);
        instance = host.load (juce::File (KV_VST3_BUNDLE), 48000.0, 512, error);
    }

    bool open()
    {
        if (instance == nullptr)
            return false;

        editor.reset (instance->createEditorIfNeeded());
        if (editor == nullptr)
            return false;

        window = std::make_unique<juce::DocumentWindow> ("K-Vessik", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (false);
        window->setTitleBarHeight (0);
        window->setContentNonOwned (editor.get(), true);
        window->setTopLeftPosition (0, 0);
        window->setVisible (true);
        return true;
    }

    void close()
    {
        if (window != nullptr)
            window->clearContentComponent();

        window.reset();
        editor.reset();
    }

    ~HostedEditor() { close(); }

    PluginHost host;
    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
};

struct Trace
{
    Trace() : file (artefacts.getChildFile ("editor-smoke-trace.log"))
    {
        artefacts.createDirectory();
        file.deleteFile();
        ::setenv ("KV_WEBVIEW_TRACE", file.getFullPathName().toRawUTF8(), 1);
    }

    bool contains (const juce::String& text) const { return file.loadFileAsString().contains (text); }

    juce::File file;
};

int countOf (const juce::String& text, const juce::String& part)
{
    int count = 0;
    for (auto at = text.indexOf (part); at >= 0; at = text.indexOf (at + part.length(), part))
        ++count;
    return count;
}

/** What the page's traffic in the trace shows: "module", the framework module has made its relay
    states (the last relay asked for its first update); "relay", that relay's first update went out
    to the page; "native", every native call the page made so far was answered. */
bool pageSignalled (const Trace& trace, const char* area)
{
    const auto text = trace.file.loadFileAsString();
    const auto lastRelayAsked = text.contains (R"(\"eventId\":\"__juce__togglemodSlot15On\",\"payload\":{\"eventType\":\"requestInitialUpdate\"})");

    if (juce::String (area) == "module")
        return lastRelayAsked;

    if (juce::String (area) == "relay")
        return text.contains (R"(emitByBackend(\"__juce__togglemodSlot15On\",\"{\\\"eventType\\\":\\\"valueChanged\\\")");

    return lastRelayAsked && countOf (text, R"(\"eventId\":\"__juce__invoke\")") == countOf (text, R"(emitByBackend(\"__juce__complete\")");
}
}

TEST (EditorSmoke, HostOpensTheEditorThePageWorksAndClosingEndsTheHelper)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    Trace trace;
    HostedEditor hosted;
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;

    const auto start = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (hosted.open());
    EXPECT_EQ (hosted.editor->getWidth(), 1200);
    EXPECT_EQ (hosted.editor->getHeight(), 800);

    double firstSignalMs = -1.0;
    // Read together at one moment: the page keeps making calls (the Tuning tab reads the engine
    // after its start), so "every call answered" may be false again a moment later.
    bool moduleLoaded = false, callsAnswered = false, relaysUpdated = false;
    const auto allSignals = editortest::pumpUntil ([&]
    {
        moduleLoaded = pageSignalled (trace, "module");
        callsAnswered = pageSignalled (trace, "native");
        relaysUpdated = pageSignalled (trace, "relay");

        if (firstSignalMs < 0 && moduleLoaded)
            firstSignalMs = juce::Time::getMillisecondCounterHiRes() - start;

        return moduleLoaded && callsAnswered && relaysUpdated;
    }, 30000);

    EXPECT_TRUE (moduleLoaded) << "the page's framework module did not load";
    EXPECT_TRUE (callsAnswered) << "a native call of the page was not answered";
    EXPECT_TRUE (relaysUpdated) << "the relays' first updates did not go out";
    ASSERT_TRUE (allSignals) << trace.file.loadFileAsString();

    EXPECT_FALSE (trace.contains (R"("status":404)")) << "the page asked for a file the editor does not serve";
    EXPECT_TRUE (trace.contains (R"(\"__juce__sliderfiltACutoff\",\"{\\\"eventType\\\":\\\"propertiesChanged\\\")"));
    EXPECT_TRUE (trace.contains (R"("type":"loadFinished")"));

    const auto helper = findHelper();
    ASSERT_GT (helper, 0) << "no helper process found";

    // Let the page paint, then measure and keep a picture.
    editortest::pumpUntil ([] { return false; }, 700);
    long groupKiB = 0;
    juce::String groupText;
    for (auto& p : helperGroup (helper))
    {
        groupKiB += residentKiB (p.pid);
        groupText << p.name << " " << residentKiB (p.pid) << " KiB; ";
    }

    const auto report = "editor open to first page signal: " + juce::String (firstSignalMs, 1) + " ms\n"
                        + "helper resident memory: " + juce::String (residentKiB (helper)) + " KiB\n"
                        + "helper with its WebKit processes: " + juce::String (groupKiB) + " KiB (" + groupText + ")\n";
    std::cout << report;
    artefacts.getChildFile ("editor-smoke-measurements.txt").replaceWithText (report);
    EXPECT_TRUE (screenshot ("editor-smoke.png"));

    const auto closeStart = juce::Time::getMillisecondCounterHiRes();
    hosted.close();
    const auto closeMs = juce::Time::getMillisecondCounterHiRes() - closeStart;
    std::cout << "editor close: " << closeMs << " ms\n";

    EXPECT_LT (closeMs, 1500.0);

    // The helper is kept warm for a while for the next open, and ends with the last instance.
    editortest::pumpUntil ([] { return false; }, 300);
    EXPECT_FALSE (helperGroup (helper).empty()) << "the helper was not kept warm";
    hosted.instance.reset();
    EXPECT_TRUE (editortest::pumpUntil ([&] { return helperGroup (helper).empty(); }, 2500))
        << "processes left after the instance went: " << helperGroup (helper).size();

    // The web view keeps no data: nothing under the user's folders, nothing in /tmp.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    juce::StringArray kept;
    for (const auto& entry : juce::RangedDirectoryIterator (home, true, "*", juce::File::findFilesAndDirectories))
        if (entry.getFile().getFullPathName().containsIgnoreCase ("webview")
            || entry.getFile().getFullPathName().containsIgnoreCase ("webkit"))
            kept.add (entry.getFile().getFullPathName());
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/tmp"), false, "*KVessik_WebView*", juce::File::findFilesAndDirectories))
        kept.add (entry.getFile().getFullPathName());
    EXPECT_TRUE (kept.isEmpty()) << kept.joinIntoString ("\n");
}

/** Pointer input through the X server, as a user's mouse reaches the web view. */
struct FakePointer
{
    FakePointer() : display (XOpenDisplay (nullptr)) {}
    ~FakePointer() { if (display != nullptr) XCloseDisplay (display); }

    void moveTo (int x, int y)
    {
        XTestFakeMotionEvent (display, -1, x, y, CurrentTime);
        XFlush (display);
        editortest::pumpUntil ([] { return false; }, 30);
    }

    void button (bool down)
    {
        XTestFakeButtonEvent (display, 1, down ? True : False, CurrentTime);
        XFlush (display);
        editortest::pumpUntil ([] { return false; }, 30);
    }

    void click (int x, int y) { moveTo (x, y); button (true); button (false); }

    Display* display;
};

/** Whether the page called the native function (the trace also lists every name at start-up). */
bool pageCalled (const Trace& trace, const juce::String& name)
{
    return trace.contains (R"(\"name\":\")" + name + R"(\")");
}

TEST (EditorSmoke, TheWavetableTabEditsACopyOfTheFactoryTable)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    Trace trace;
    HostedEditor hosted;
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;
    ASSERT_TRUE (hosted.open());
    ASSERT_TRUE (editortest::pumpUntil ([&] { return pageSignalled (trace, "relay") && pageSignalled (trace, "native"); }, 30000));
    editortest::pumpUntil ([] { return false; }, 500);

    FakePointer pointer;
    ASSERT_NE (pointer.display, nullptr);
    int rootX = 0, rootY = 0;
    {
        // The editor's top-left corner on the screen (the window has no title bar).
        const auto screen = hosted.editor->getScreenPosition();
        rootX = screen.x;
        rootY = screen.y;
    }

    // The Wavetable tab is the last of five equal tabs in the bar under the 34 px header.
    pointer.click (rootX + 1080, rootY + 48);
    ASSERT_TRUE (editortest::pumpUntil ([&]
    {
        return pageCalled (trace, "startWavetableEditor") && pageCalled (trace, "getAllEditorFrameWaveforms")
               && pageCalled (trace, "getEditorFrameWaveform") && pageSignalled (trace, "native");
    }, 10000)) << "the tab did not start an edit";

    // Draw over the harmonic bars (the factory Saw, 128 bars), then reverse the frame.
    pointer.moveTo (rootX + 40, rootY + 300);
    pointer.button (true);
    for (int x = 40; x <= 200; x += 8)
        pointer.moveTo (rootX + x, rootY + 300 + (x - 40));
    pointer.button (false);
    ASSERT_TRUE (editortest::pumpUntil ([&] { return pageCalled (trace, "setFrameHarmonics") && pageSignalled (trace, "native"); }, 10000))
        << "no harmonics were written";
    EXPECT_TRUE (trace.contains (R"(\"keepUndoStep\")"));

    pointer.click (rootX + 333, rootY + 712);   // "Reverse"
    ASSERT_TRUE (editortest::pumpUntil ([&] { return trace.contains (R"(\"reverse\")") && pageSignalled (trace, "native"); }, 10000));
    editortest::pumpUntil ([] { return false; }, 700);
    EXPECT_TRUE (screenshot ("editor-wavetable-tab.png"));

    // With unsaved edits, leaving the tab asks first: the edit goes on.
    pointer.click (rootX + 120, rootY + 48);
    editortest::pumpUntil ([] { return false; }, 700);
    EXPECT_FALSE (pageCalled (trace, "stopWavetableEditor"));
    EXPECT_TRUE (screenshot ("editor-wavetable-unsaved.png"));

    hosted.close();
}

TEST (EditorSmoke, AKilledHelperLeavesTheHostRunningAndTheEditorSaysSo)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    Trace trace;
    HostedEditor hosted;
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;
    ASSERT_TRUE (hosted.open());
    ASSERT_TRUE (editortest::pumpUntil ([&] { return pageSignalled (trace, "relay"); }, 30000));

    const auto helper = findHelper();
    ASSERT_GT (helper, 0);
    ::kill (helper, SIGKILL);

    // The host keeps running and keeps talking to the editor (a parameter change is
    // sent towards the page) while the editor notices the helper is gone.
    auto* cutoff = PluginHost::findParameter (*hosted.instance, "Filter A Cutoff");
    ASSERT_NE (cutoff, nullptr);

    for (int i = 0; i < 20; ++i)
    {
        cutoff->setValueNotifyingHost ((float) i / 20.0f);
        editortest::pumpUntil ([] { return false; }, 25);
    }

    EXPECT_TRUE (editortest::pumpUntil ([&] { return helperGroup (helper).empty(); }, 2000))
        << "the killed helper was not reaped";
    editortest::pumpUntil ([] { return false; }, 300);
    EXPECT_TRUE (screenshot ("editor-smoke-helper-killed.png"));

    hosted.close();
    SUCCEED() << "the host survived the helper's death";
}

TEST (EditorSmoke, AnEditorThatIsNeverShownStartsNoHelper)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    HostedEditor hosted;
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;

    // As hosts do (JUCE's own asks for an editor to answer hasEditor): create and delete.
    for (int i = 0; i < 2; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (hosted.instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editortest::pumpUntil ([] { return false; }, 300);
        EXPECT_EQ (findHelper(), 0) << "a helper started for an editor that is not shown";
        editor.reset();
        editortest::pumpUntil ([] { return false; }, 100);
        EXPECT_EQ (findHelper(), 0);
    }

    // Shown, it starts exactly one.
    ASSERT_TRUE (hosted.open());
    ASSERT_TRUE (editortest::pumpUntil ([] { return findHelper() != 0; }, 5000));
    int helpers = 0;
    for (auto& p : listProcesses())
        helpers += (p.parent == ::getpid() && p.name.startsWith ("K-Vessik-webv")) ? 1 : 0;
    EXPECT_EQ (helpers, 1);
    hosted.close();
}

TEST (EditorSmoke, AnEditorOpenedSoonAfterACloseReusesTheWarmHelperWhichEndsLater)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    Trace trace;
    HostedEditor hosted;
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;

    ASSERT_TRUE (hosted.open());
    ASSERT_TRUE (editortest::pumpUntil ([&] { return pageSignalled (trace, "relay"); }, 30000));
    const auto helper = findHelper();
    ASSERT_GT (helper, 0);
    hosted.close();
    editortest::pumpUntil ([] { return false; }, 200);

    // Opened again: the same helper shows a fresh page, whose relays and calls work again.
    {
        // Emptied in place: the helper keeps the file open (appending).
        juce::FileOutputStream out (trace.file);
        out.setPosition (0);
        out.truncate();
    }
    const auto start = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (hosted.open());
    double firstMessageMs = -1.0;
    EXPECT_TRUE (editortest::pumpUntil ([&]
    {
        if (firstMessageMs < 0 && trace.contains (R"("type":"message")"))
            firstMessageMs = juce::Time::getMillisecondCounterHiRes() - start;
        return pageSignalled (trace, "relay") && pageSignalled (trace, "native");
    }, 30000)) << trace.file.loadFileAsString().substring (0, 2000);
    std::cout << "editor re-open to first page signal: " << firstMessageMs << " ms, page ready: "
              << juce::Time::getMillisecondCounterHiRes() - start << " ms\n";
    EXPECT_EQ (findHelper(), helper) << "a new helper was started";
    EXPECT_TRUE (screenshot ("editor-smoke-reopened.png"));

    // Closed again and left: the warm helper ends by itself.
    hosted.close();
    EXPECT_FALSE (helperGroup (helper).empty());
    EXPECT_TRUE (editortest::pumpUntil ([&] { return helperGroup (helper).empty(); }, 10000 + 3000))
        << "the warm helper did not end";
}

namespace
{
/** The trace's lines of one direction (">" from the page, "<" to it), as parsed JSON. */
std::vector<juce::var> tracedLines (const Trace& trace, const char* direction)
{
    std::vector<juce::var> lines;
    const auto marker = juce::String (" ") + direction + " {";

    for (auto& line : juce::StringArray::fromLines (trace.file.loadFileAsString()))
        if (const auto at = line.indexOf (marker); at >= 0 && at < 16)
            lines.push_back (juce::JSON::parse (line.substring (at + 3)));

    return lines;
}

/** The page's calls of the native function `name`, as their payloads {name, params, resultId}. */
std::vector<juce::var> tracedCalls (const Trace& trace, const juce::String& name)
{
    std::vector<juce::var> calls;

    for (auto& line : tracedLines (trace, ">"))
    {
        if (line["type"].toString() != "message")
            continue;

        const auto message = juce::JSON::parse (line["data"].toString());
        if (message["eventId"].toString() == "__juce__invoke" && message["payload"]["name"].toString() == name)
            calls.push_back (message["payload"]);
    }

    return calls;
}

/** The result the page was given for its call `resultId` (void when none went out). */
juce::var tracedResult (const Trace& trace, int resultId)
{
    for (auto& line : tracedLines (trace, "<"))
    {
        if (line["type"].toString() != "eval")
            continue;

        const auto event = editortest::decodeEmit (line["script"].toString());
        if (event.valid && event.eventId == "__juce__complete" && (int) event.payload["promiseId"] == resultId)
            return event.payload["result"];
    }

    return {};
}

/** A mouse click, or `wheelSteps` steps of the wheel downwards, at a point of the screen. */
void mouseAt (int x, int y, int wheelSteps = 0)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;

    XTestFakeMotionEvent (display, -1, x, y, CurrentTime);
    XSync (display, False);

    for (int i = 0; i < juce::jmax (1, wheelSteps); ++i)
    {
        const unsigned button = wheelSteps > 0 ? 5 : 1;
        XTestFakeButtonEvent (display, button, True, CurrentTime);
        XTestFakeButtonEvent (display, button, False, CurrentTime);
        XSync (display, False);
    }

    XCloseDisplay (display);
}

bool calledWith (const Trace& trace, const juce::String& name, const juce::StringArray& params)
{
    for (auto& call : tracedCalls (trace, name))
    {
        juce::StringArray given;
        if (auto* list = call["params"].getArray())
            for (auto& p : *list)
                given.add (p.toString());

        if (given == params)
            return true;
    }

    return false;
}
}

TEST (EditorSmoke, ThePresetMenuListsTheFactoryPresets)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    Trace trace;
    HostedEditor hosted;
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;
    ASSERT_TRUE (hosted.open());
    ASSERT_TRUE (editortest::pumpUntil ([&]
    {
        return pageSignalled (trace, "relay") && pageSignalled (trace, "native")
               && ! tracedCalls (trace, "getCurrentPreset").empty();
    }, 30000));
    editortest::pumpUntil ([] { return false; }, 500);

    // The list the page was given: the factory bank, by category (no user presets yet).
    const auto listCalls = tracedCalls (trace, "getPresetListWithCategories");
    ASSERT_EQ (listCalls.size(), 1u);
    const auto list = juce::JSON::parse (tracedResult (trace, (int) listCalls[0]["resultId"]).toString());
    auto* categories = list.getDynamicObject();
    ASSERT_NE (categories, nullptr);

    // Every category is one of the menu's known ones, so "Pads" comes first and "Percussion" last.
    const juce::StringArray order { "Pads", "Drone", "Lead", "Bass", "Pluck", "Harmonic", "Keys", "Sequence", "FX", "Percussion" };
    int presets = 0;
    for (auto& [category, names] : categories->getProperties())
    {
        EXPECT_TRUE (order.contains (category.toString())) << category.toString();
        presets += names.size();
    }
    EXPECT_EQ (presets, 192);
    ASSERT_TRUE (list["Pads"].size() > 0 && list["Percussion"].size() > 0);

    // Open the menu with the mouse on the display in the header, as a user would. (Item clicks
    // stay left of x = 430, clear of the display's tooltip.)
    mouseAt (520, 17);
    editortest::pumpUntil ([] { return false; }, 700);
    EXPECT_TRUE (screenshot ("editor-preset-menu.png"));

    // Its first item is the first preset of "Pads" ...
    const auto first = list["Pads"][0].toString();
    mouseAt (380, 76);
    EXPECT_TRUE (editortest::pumpUntil ([&] { return calledWith (trace, "loadPresetFromCategory", { "Pads", first }); }, 5000))
        << "the first item did not load " << first;

    // ... and, scrolled to its end, its last item is the last preset of "Percussion".
    const auto percussion = list["Percussion"];
    const auto last = percussion[percussion.size() - 1].toString();
    editortest::pumpUntil ([] { return false; }, 700);
    mouseAt (520, 17);
    editortest::pumpUntil ([] { return false; }, 700);
    mouseAt (600, 300, 200);
    editortest::pumpUntil ([] { return false; }, 700);
    EXPECT_TRUE (screenshot ("editor-preset-menu-end.png"));
    mouseAt (percussion.size() % 2 == 1 ? 380 : 700, 538);
    EXPECT_TRUE (editortest::pumpUntil ([&] { return calledWith (trace, "loadPresetFromCategory", { "Percussion", last }); }, 5000))
        << "the last item did not load " << last;

    hosted.close();
}

// Notes played through the plug-in reach the page by the held-note push, with the frequencies the
// tuning engine gives them, and light the Tuning tab's views.
TEST (EditorSmoke, NotesHeldThroughThePluginArePushedToTheTuningViews)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    Trace trace;
    HostedEditor hosted;
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;
    ASSERT_TRUE (hosted.open());
    ASSERT_TRUE (editortest::pumpUntil ([&] { return pageSignalled (trace, "relay") && pageSignalled (trace, "native"); }, 30000));
    editortest::pumpUntil ([] { return false; }, 500);

    // The Tuning tab, clicked as a user would (the third of five tabs under the 34 px header).
    mouseAt (600, 48);
    editortest::pumpUntil ([] { return false; }, 500);

    // Started for playback as a host does before its first block.
    hosted.instance->releaseResources();
    hosted.instance->prepareToPlay (48000.0, 512);
    const auto play = [&] (std::initializer_list<juce::MidiMessage> messages)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (auto& m : messages)
            midi.addEvent (m, 0);
        hosted.instance->processBlock (buffer, midi);
    };

    // C4 and G4.
    play ({ juce::MidiMessage::noteOn (1, 60, 0.8f), juce::MidiMessage::noteOn (1, 67, 0.8f) });
    const juce::String pushed ("updateHeldNotes([60,67],[261.6256,391.9954]);");
    EXPECT_TRUE (editortest::pumpUntil ([&] { return trace.contains (pushed); }, 3000)) << "the held notes were not pushed";
    editortest::pumpUntil ([] { return false; }, 700);
    EXPECT_TRUE (screenshot ("editor-tuning-held-notes.png"));

    play ({ juce::MidiMessage::noteOff (1, 60), juce::MidiMessage::noteOff (1, 67) });
    EXPECT_TRUE (editortest::pumpUntil ([&] { return trace.contains ("updateHeldNotes([],[]);"); }, 3000))
        << "the release was not pushed";
    hosted.close();
}
