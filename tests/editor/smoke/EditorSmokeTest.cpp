// The editor through the real bundle, as a VST3 host opens it, under Xvfb: the helper
// shows the page, the page's module loads, a native call resolves, a relay's first
// update arrives, and closing the editor leaves no helper process behind; every tab shows
// its page; the preset menu, opened with the mouse, lists the factory presets; notes played
// through the plug-in light the Tuning tab; an opening editor shows only the page's background
// until the page shows; closing the editor again and again while the host plays and automates
// is clean.
//
// The tests wait for what happens (trace lines, processes, pixels on the screen), never for a
// while: a time bound only says when something that must happen counts as lost.
#include "tests/editor/EditorTestSupport.h"
#include "tools/kvhost/PluginHost.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

// Named before Xlib's KeyPress macro hides the framework's class.
using HostKeyPress = juce::KeyPress;

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include "tests/editor/ScreenGrab.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace
{
const juce::File artefacts (KV_TEST_ARTEFACTS_DIR);

/** How long a test waits for something that must happen before it calls it lost (it bounds
    only a failure), and how long it watches for something that must never happen. */
constexpr int lostAfterMs = 120000;
constexpr int neverWithinMs = 300;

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

/** What a picture shows: how many distinct colours (4 bits a channel) and how far its
    brightness spreads (standard deviation, 0..255). An empty window is one colour. */
struct PictureFacts
{
    int colours = 0;
    double brightnessDeviation = 0.0;

    bool showsAPage() const { return colours >= 32 && brightnessDeviation >= 4.0; }

    juce::String describe() const
    {
        return juce::String (colours) + " colours, brightness deviation " + juce::String (brightnessDeviation, 1);
    }
};

PictureFacts factsOf (const juce::Image& image)
{
    PictureFacts facts;

    if (! image.isValid())
        return facts;

    std::vector<bool> seen (4096, false);
    double sum = 0.0, sumOfSquares = 0.0;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = data.getPixelColour (x, y);
            seen[(size_t) ((c.getRed() >> 4) << 8 | (c.getGreen() >> 4) << 4 | (c.getBlue() >> 4))] = true;
            const auto brightness = 0.299 * c.getRed() + 0.587 * c.getGreen() + 0.114 * c.getBlue();
            sum += brightness;
            sumOfSquares += brightness * brightness;
        }

    const auto n = (double) image.getWidth() * image.getHeight();
    facts.colours = (int) std::count (seen.begin(), seen.end(), true);
    facts.brightnessDeviation = std::sqrt (juce::jmax (0.0, sumOfSquares / n - (sum / n) * (sum / n)));
    return facts;
}

/** Waits until the area's picture meets the condition and has stopped changing: two grabs a
    tenth of a second apart alike (a picture that keeps moving is taken as it is after a
    while). The last grab. */
juce::Image waitForScreen (juce::Rectangle<int> area, const std::function<bool (const juce::Image&)>& condition)
{
    juce::Image previous, current;
    int stillMoving = 0;

    editortest::pumpUntil ([&]
    {
        current = editortest::grabScreen (area);

        const bool ready = condition (current);
        const bool settled = editortest::samePixels (current, previous) || ++stillMoving > 50;
        previous = current;

        if (ready && settled)
            return true;

        if (! ready)
            stillMoving = 0;

        editortest::pumpUntil ([] { return false; }, 100);
        return false;
    }, lostAfterMs);

    return current;
}

/** Waits until the area shows a page (not one colour) that differs from `unlike` (when given)
    and has stopped changing. */
juce::Image waitForPage (juce::Rectangle<int> area, const juce::Image& unlike = {}, bool mustShowAPage = true)
{
    return waitForScreen (area, [&] (const juce::Image& picture)
    {
        return (factsOf (picture).showsAPage() || ! mustShowAPage) && ! (unlike.isValid() && editortest::samePixels (picture, unlike));
    });
}

/** Which of the five tabs a picture of the editor shows as active: the lightest one in the tab
    bar under the 34 px header (five equal tabs across the window). */
int activeTab (const juce::Image& picture)
{
    if (! picture.isValid() || picture.getWidth() < 1200 || picture.getHeight() < 64)
        return -1;

    const juce::Image::BitmapData data (picture, juce::Image::BitmapData::readOnly);
    int lightest = -1;
    double best = -1.0;

    for (int tab = 0; tab < 5; ++tab)
    {
        double sum = 0.0;
        int n = 0;

        for (int y = 38; y < 60; y += 2)
            for (int x = tab * 240 + 8; x < tab * 240 + 232; x += 4, ++n)
                sum += data.getPixelColour (x, y).getPerceivedBrightness();

        if (sum / n > best)
        {
            best = sum / n;
            lightest = tab;
        }
    }

    return lightest;
}

/** Whether the Synth tab in a picture shows its state, not only its skeleton: oscillator A's
    display (top left) draws its wave, dark on the light box. */
bool synthTabShowsItsState (const juce::Image& picture)
{
    if (activeTab (picture) != 0)
        return false;

    const juce::Image::BitmapData data (picture, juce::Image::BitmapData::readOnly);

    for (int y = 102; y < 182; ++y)
        for (int x = 20; x < 168; ++x)
            if (data.getPixelColour (x, y).getPerceivedBrightness() < 0.35f)
                return true;

    return false;
}

/** Whether the preset menu is open in a picture of the editor: its dark list covers the
    light page below the header, left of the middle. */
bool presetMenuIsOpen (const juce::Image& picture)
{
    if (! picture.isValid() || picture.getWidth() < 600 || picture.getHeight() < 540)
        return false;

    const juce::Image::BitmapData data (picture, juce::Image::BitmapData::readOnly);
    double sum = 0.0;
    int n = 0;

    for (int y = 90; y < 530; y += 4)
        for (int x = 340; x < 590; x += 4, ++n)
            sum += data.getPixelColour (x, y).getPerceivedBrightness();

    return sum / n < 0.4;
}

bool savePicture (const juce::Image& image, const juce::String& name)
{
    artefacts.createDirectory();
    const auto file = artefacts.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    return image.isValid() && out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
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

    /** The editor's area of the screen. */
    juce::Rectangle<int> area() const { return editor->getScreenBounds(); }

    /** Waits for the editor to show that tab as active, with its page drawn (the Synth tab,
        shown first, with its state). */
    juce::Image waitForTab (int tab)
    {
        return waitForScreen (area(), [tab] (const juce::Image& p)
        {
            return activeTab (p) == tab && factsOf (p).showsAPage() && (tab != 0 || synthTabShowsItsState (p));
        });
    }

    /** Waits for the editor to show its page (see waitForPage), keeps the picture under the
        name and checks that it shows a page. */
    juce::Image capture (const juce::String& name, const juce::Image& unlike = {})
    {
        const auto picture = waitForPage (area(), unlike);
        EXPECT_TRUE (factsOf (picture).showsAPage()) << name << ": " << factsOf (picture).describe();
        EXPECT_TRUE (savePicture (picture, name)) << name;
        return picture;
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

/** The trace's lines of the page that the editor numbered `page`: its messages, and the
    scripts evaluated in it. */
juce::String linesOfPage (const Trace& trace, juce::int64 page)
{
    juce::StringArray kept;

    for (auto& line : juce::StringArray::fromLines (trace.file.loadFileAsString()))
    {
        const auto at = line.indexOf (" {");
        if (at < 0 || at > 16)
            continue;

        const auto parsed = juce::JSON::parse (line.substring (at + 1));
        const auto type = parsed["type"].toString();

        if ((type == "message" || type == "eval") && parsed.hasProperty ("page") && (juce::int64) parsed["page"] == page)
            kept.add (line);
    }

    return kept.joinIntoString ("\n");
}

/** The number of the page the editor asked for last (its last init), or -1. */
juce::int64 lastPageAskedFor (const Trace& trace)
{
    juce::int64 page = -1;

    for (auto& line : juce::StringArray::fromLines (trace.file.loadFileAsString()))
        if (const auto at = line.indexOf (R"( < {"type":"init")"); at >= 0 && at < 16)
            if (const auto parsed = juce::JSON::parse (line.substring (at + 3)); parsed.hasProperty ("page"))
                page = (juce::int64) parsed["page"];

    return page;
}

/** What the page's traffic in the trace shows: "module", the framework module has made its relay
    states (the last relay asked for its first update); "relay", that relay's first update went out
    to the page; "native", every native call the page made so far was answered. With a page
    number, only that page's traffic counts. */
bool pageSignalled (const Trace& trace, const char* area, juce::int64 page = -1)
{
    const auto text = page < 0 ? trace.file.loadFileAsString() : linesOfPage (trace, page);
    const auto lastRelayAsked = text.contains (R"(\"eventId\":\"__juce__togglemodSlot15On\",\"payload\":{\"eventType\":\"requestInitialUpdate\"})");

    if (juce::String (area) == "module")
        return lastRelayAsked;

    if (juce::String (area) == "relay")
        return text.contains (R"(emitByBackend(\"__juce__togglemodSlot15On\",\"{\\\"eventType\\\":\\\"valueChanged\\\")");

    return lastRelayAsked && countOf (text, R"(\"eventId\":\"__juce__invoke\")") == countOf (text, R"(emitByBackend(\"__juce__complete\")");
}

/** The page has its first state: its relays are updated, it has asked for the current preset,
    and every call it made has been answered. */
bool pageHasItsState (const Trace& trace)
{
    return pageSignalled (trace, "relay") && trace.contains (R"(\"name\":\"getCurrentPreset\")") && pageSignalled (trace, "native");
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
    }, lostAfterMs);

    EXPECT_TRUE (moduleLoaded) << "the page's framework module did not load";
    EXPECT_TRUE (callsAnswered) << "a native call of the page was not answered";
    EXPECT_TRUE (relaysUpdated) << "the relays' first updates did not go out";
    ASSERT_TRUE (allSignals) << trace.file.loadFileAsString();

    EXPECT_FALSE (trace.contains (R"("status":404)")) << "the page asked for a file the editor does not serve";
    EXPECT_TRUE (trace.contains (R"(\"__juce__sliderfiltACutoff\",\"{\\\"eventType\\\":\\\"propertiesChanged\\\")"));
    EXPECT_TRUE (trace.contains (R"("type":"loadFinished")"));

    const auto helper = findHelper();
    ASSERT_GT (helper, 0) << "no helper process found";

    // Once the page has its state and has painted it, measure and keep a picture.
    ASSERT_TRUE (editortest::pumpUntil ([&] { return pageHasItsState (trace); }, lostAfterMs));
    const auto shown = hosted.waitForTab (0);
    EXPECT_TRUE (synthTabShowsItsState (shown)) << "the page did not draw its state";
    EXPECT_TRUE (savePicture (shown, "editor-smoke.png"));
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
    // A measurement for the record, not a check: how fast is for benchmarks to say.
    const auto closeStart = juce::Time::getMillisecondCounterHiRes();
    hosted.close();
    const auto closeMs = juce::Time::getMillisecondCounterHiRes() - closeStart;
    std::cout << "editor close: " << closeMs << " ms\n";
    artefacts.getChildFile ("editor-smoke-measurements.txt").replaceWithText (report + "editor close: " + juce::String (closeMs, 1) + " ms\n");

    // The helper is kept warm for a while for the next open, and ends with the last instance.
    editortest::pumpUntil ([] { return false; }, neverWithinMs);
    EXPECT_FALSE (helperGroup (helper).empty()) << "the helper was not kept warm";
    hosted.instance.reset();
    EXPECT_TRUE (editortest::pumpUntil ([&] { return helperGroup (helper).empty(); }, lostAfterMs))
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
    ASSERT_TRUE (editortest::pumpUntil ([&] { return pageSignalled (trace, "relay") && pageSignalled (trace, "native"); }, lostAfterMs));
    hosted.waitForTab (0);   // the page is drawn: it takes input now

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
    }, lostAfterMs)) << "the tab did not start an edit";
    const auto editTab = hosted.waitForTab (4);

    // Draw over the harmonic bars (the factory Saw, 128 bars), then reverse the frame.
    pointer.moveTo (rootX + 40, rootY + 300);
    pointer.button (true);
    for (int x = 40; x <= 200; x += 8)
        pointer.moveTo (rootX + x, rootY + 300 + (x - 40));
    pointer.button (false);
    ASSERT_TRUE (editortest::pumpUntil ([&] { return pageCalled (trace, "setFrameHarmonics") && pageSignalled (trace, "native"); }, lostAfterMs))
        << "no harmonics were written";
    EXPECT_TRUE (trace.contains (R"(\"keepUndoStep\")"));

    pointer.click (rootX + 333, rootY + 712);   // "Reverse"
    ASSERT_TRUE (editortest::pumpUntil ([&] { return trace.contains (R"(\"reverse\")") && pageSignalled (trace, "native"); }, lostAfterMs));
    const auto edited = hosted.capture ("editor-wavetable-tab.png", editTab);

    // With unsaved edits, leaving the tab asks first: the edit goes on.
    pointer.click (rootX + 120, rootY + 48);
    hosted.capture ("editor-wavetable-unsaved.png", edited);
    editortest::pumpUntil ([] { return false; }, neverWithinMs);
    EXPECT_FALSE (pageCalled (trace, "stopWavetableEditor"));

    hosted.close();
}

TEST (EditorSmoke, AKilledHelperLeavesTheHostRunningAndTheEditorSaysSo)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    Trace trace;
    HostedEditor hosted;
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;
    ASSERT_TRUE (hosted.open());
    ASSERT_TRUE (editortest::pumpUntil ([&] { return pageSignalled (trace, "relay"); }, lostAfterMs));
    const auto shown = waitForPage (hosted.area());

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

    EXPECT_TRUE (editortest::pumpUntil ([&] { return helperGroup (helper).empty(); }, lostAfterMs))
        << "the killed helper was not reaped";

    // The page's pixels go; the editor paints its message in their place.
    const auto message = waitForPage (hosted.area(), shown, false);
    EXPECT_FALSE (editortest::samePixels (message, shown));
    EXPECT_TRUE (savePicture (message, "editor-smoke-helper-killed.png"));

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
    ASSERT_TRUE (editortest::pumpUntil ([] { return findHelper() != 0; }, lostAfterMs));
    int helpers = 0;
    for (auto& p : listProcesses())
        helpers += (p.parent == ::getpid() && p.name.startsWith ("K-Vessik-webv")) ? 1 : 0;
    EXPECT_EQ (helpers, 1);
    hosted.close();
}

// The helper kept warm serves the next editor while the closed editor's page may still be
// running (the new page replaces it only when its load commits). The new editor must hear only
// its own page: its calls all answered, nothing from the old page answered in its stead.
TEST (EditorSmoke, AnEditorOpenedSoonAfterACloseReusesTheWarmHelperWhichEndsLater)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    Trace trace;
    HostedEditor hosted;
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;

    ASSERT_TRUE (hosted.open());
    ASSERT_TRUE (editortest::pumpUntil ([&] { return lastPageAskedFor (trace) >= 0; }, lostAfterMs));
    const auto firstPage = lastPageAskedFor (trace);
    ASSERT_TRUE (editortest::pumpUntil ([&] { return pageSignalled (trace, "module", firstPage); }, lostAfterMs));
    const auto helper = findHelper();
    ASSERT_GT (helper, 0);

    // Closed while its page is still starting up, and opened again at once.
    hosted.close();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (hosted.open());
    ASSERT_TRUE (editortest::pumpUntil ([&] { return lastPageAskedFor (trace) != firstPage; }, lostAfterMs));
    const auto secondPage = lastPageAskedFor (trace);
    ASSERT_GT (secondPage, firstPage);

    // The same helper shows a fresh page, whose relays and calls work again.
    EXPECT_TRUE (editortest::pumpUntil ([&]
    {
        return pageSignalled (trace, "module", secondPage) && pageSignalled (trace, "relay", secondPage)
               && pageSignalled (trace, "native", secondPage);
    }, lostAfterMs)) << linesOfPage (trace, secondPage).substring (0, 3000);
    std::cout << "editor re-open to page ready: " << juce::Time::getMillisecondCounterHiRes() - start << " ms\n";
    EXPECT_EQ (findHelper(), helper) << "a new helper was started";

    // From the second init on, every page message and every script is the second page's.
    const auto lines = juce::StringArray::fromLines (trace.file.loadFileAsString());
    const auto secondInit = [&]
    {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].contains (R"( < {"type":"init")") && lines[i].contains (R"("page":)" + juce::String (secondPage)))
                return i;
        return -1;
    }();
    ASSERT_GE (secondInit, 0);

    for (int i = secondInit + 1; i < lines.size(); ++i)
    {
        const auto at = lines[i].indexOf (" {");
        if (at < 0 || at > 16)
            continue;

        const auto parsed = juce::JSON::parse (lines[i].substring (at + 1));
        const auto type = parsed["type"].toString();

        if (type == "message" || type == "eval" || type == "loadCommitted")
            EXPECT_EQ ((juce::int64) parsed["page"], secondPage) << "after the second editor opened: " << lines[i].substring (0, 300);
    }

    hosted.capture ("editor-smoke-reopened.png");

    // Closed again and left: the warm helper ends by itself.
    hosted.close();
    EXPECT_FALSE (helperGroup (helper).empty());
    EXPECT_TRUE (editortest::pumpUntil ([&] { return helperGroup (helper).empty(); }, lostAfterMs))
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
    }, lostAfterMs));
    waitForPage (hosted.area());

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
    const auto openMenu = waitForScreen (hosted.area(), presetMenuIsOpen);
    ASSERT_TRUE (presetMenuIsOpen (openMenu)) << "the menu did not open";
    EXPECT_TRUE (savePicture (openMenu, "editor-preset-menu.png"));

    // Its first item is the first preset of "Pads" ...
    const auto first = list["Pads"][0].toString();
    mouseAt (380, 76);
    EXPECT_TRUE (editortest::pumpUntil ([&] { return calledWith (trace, "loadPresetFromCategory", { "Pads", first }); }, lostAfterMs))
        << "the first item did not load " << first;

    // ... and, scrolled to its end, its last item is the last preset of "Percussion".
    const auto percussion = list["Percussion"];
    const auto last = percussion[percussion.size() - 1].toString();
    waitForScreen (hosted.area(), [] (const juce::Image& p) { return ! presetMenuIsOpen (p); });
    mouseAt (520, 17);
    const auto reopened = waitForScreen (hosted.area(), presetMenuIsOpen);
    ASSERT_TRUE (presetMenuIsOpen (reopened)) << "the menu did not open again";
    mouseAt (600, 300, 200);
    const auto scrolled = waitForScreen (hosted.area(), [&] (const juce::Image& p) { return presetMenuIsOpen (p) && ! editortest::samePixels (p, reopened); });
    EXPECT_TRUE (savePicture (scrolled, "editor-preset-menu-end.png"));
    mouseAt (percussion.size() % 2 == 1 ? 380 : 700, 538);
    EXPECT_TRUE (editortest::pumpUntil ([&] { return calledWith (trace, "loadPresetFromCategory", { "Percussion", last }); }, lostAfterMs))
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
    ASSERT_TRUE (editortest::pumpUntil ([&] { return pageSignalled (trace, "relay") && pageSignalled (trace, "native"); }, lostAfterMs));
    hosted.waitForTab (0);

    // The Tuning tab, clicked as a user would (the third of five tabs under the 34 px header).
    mouseAt (600, 48);
    const auto tuningTab = hosted.waitForTab (2);
    ASSERT_EQ (activeTab (tuningTab), 2) << "the Tuning tab did not open";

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
    EXPECT_TRUE (editortest::pumpUntil ([&] { return trace.contains (pushed); }, lostAfterMs)) << "the held notes were not pushed";
    hosted.capture ("editor-tuning-held-notes.png", tuningTab);   // the views light the notes

    play ({ juce::MidiMessage::noteOff (1, 60), juce::MidiMessage::noteOff (1, 67) });
    EXPECT_TRUE (editortest::pumpUntil ([&] { return trace.contains ("updateHeldNotes([],[]);"); }, lostAfterMs))
        << "the release was not pushed";
    hosted.close();
}

// Each of the page's five tabs, clicked as a user would, shows its own page: a picture of each
// is kept (test-artifacts/editor-tab-<tab>.png in the build folder), none is a blank window, and
// no two are alike.
TEST (EditorSmoke, EveryTabShowsItsPage)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    Trace trace;
    HostedEditor hosted;
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;
    ASSERT_TRUE (hosted.open());
    ASSERT_TRUE (editortest::pumpUntil ([&] { return pageHasItsState (trace); }, lostAfterMs));

    // Five equal tabs across the window in the bar under the 34 px header; Synth shows first.
    const char* const tabs[] = { "synth", "mod", "tuning", "effects", "wavetable" };
    const auto origin = hosted.editor->getScreenPosition();
    std::vector<juce::Image> pictures;
    juce::String facts;

    for (int i = 0; i < 5; ++i)
    {
        if (i > 0)
            mouseAt (origin.x + 120 + 240 * i, origin.y + 48);

        const auto name = juce::String ("editor-tab-") + tabs[i] + ".png";
        const auto picture = hosted.waitForTab (i);
        EXPECT_EQ (activeTab (picture), i) << name;
        EXPECT_TRUE (i != 0 || synthTabShowsItsState (picture)) << "the Synth tab shows only its skeleton";
        EXPECT_TRUE (factsOf (picture).showsAPage()) << name << ": " << factsOf (picture).describe();
        EXPECT_TRUE (savePicture (picture, name)) << name;
        facts << name << ": " << factsOf (picture).describe() << "\n";

        for (size_t j = 0; j < pictures.size(); ++j)
            EXPECT_FALSE (editortest::samePixels (picture, pictures[j])) << tabs[i] << " looks like " << tabs[j];

        pictures.push_back (picture);
    }

    std::cout << facts;
    artefacts.getChildFile ("editor-tabs.txt").replaceWithText (facts);
    EXPECT_TRUE (editortest::pumpUntil ([&] { return pageCalled (trace, "startWavetableEditor") && pageSignalled (trace, "native"); }, lostAfterMs))
        << "the Wavetable tab did not start its edit";
    hosted.close();
}

namespace
{
/** What one grabbed frame of the editor's area showed. */
enum class FrameKind
{
    notMappedYet,     // only the root window's colour: the editor's window has not drawn yet
    pageBackground,   // one calm colour, the page's own background (where the window has drawn)
    page,             // the page itself
    other             // anything else: a flash
};

const char* nameOf (FrameKind kind)
{
    switch (kind)
    {
        case FrameKind::notMappedYet:   return "not-mapped-yet";
        case FrameKind::pageBackground: return "page-background";
        case FrameKind::page:           return "page";
        case FrameKind::other:          return "other";
    }

    return "?";
}

/** The page's background (body, page.css), and two colours that must never show while the
    editor opens: a dark placeholder and a web view's default white before its first paint. */
const juce::Colour pageBackground (0xfff5e6d3), darkPlaceholder (0xff15161a);

/** Set as the root window's background while frames are grabbed: a colour nothing draws. */
constexpr unsigned long rootColour = 0xff00ff;

bool isNear (juce::Colour c, juce::Colour target, int tolerance)
{
    return std::abs (c.getRed() - target.getRed()) <= tolerance && std::abs (c.getGreen() - target.getGreen()) <= tolerance
           && std::abs (c.getBlue() - target.getBlue()) <= tolerance;
}

struct FrameFacts
{
    FrameKind kind = FrameKind::other;
    long rootPixels = 0, darkPixels = 0, whitePixels = 0, backgroundPixels = 0, total = 0;
    PictureFacts picture;
    std::optional<juce::Colour> singleColour;   // when every pixel is alike
    int tab = -1;                                // the active tab, when the frame shows a page

    juce::String describe() const
    {
        return juce::String (nameOf (kind)) + ": " + juce::String (backgroundPixels) + " background, " + juce::String (darkPixels)
               + " dark (#15161A), " + juce::String (whitePixels) + " white, " + juce::String (rootPixels) + " root of "
               + juce::String (total) + " pixels; " + picture.describe()
               + (singleColour ? "; all #" + singleColour->toDisplayString (false) : juce::String())
               + (kind == FrameKind::page ? "; tab " + juce::String (tab) : juce::String());
    }
};

FrameFacts examineFrame (const juce::Image& frame)
{
    FrameFacts facts;
    const juce::Image::BitmapData data (frame, juce::Image::BitmapData::readOnly);
    const auto first = frame.getWidth() > 0 && frame.getHeight() > 0 ? data.getPixelColour (0, 0) : juce::Colour();
    bool alike = frame.getWidth() > 0 && frame.getHeight() > 0;

    for (int y = 0; y < frame.getHeight(); ++y)
        for (int x = 0; x < frame.getWidth(); ++x)
        {
            const auto c = data.getPixelColour (x, y);
            alike = alike && c == first;
            ++facts.total;
            facts.rootPixels += (((unsigned long) c.getARGB() & 0xffffffu) == rootColour) ? 1 : 0;
            facts.darkPixels += isNear (c, darkPlaceholder, 3) ? 1 : 0;
            facts.whitePixels += (c.getRed() >= 250 && c.getGreen() >= 250 && c.getBlue() >= 250) ? 1 : 0;
            facts.backgroundPixels += isNear (c, pageBackground, 3) ? 1 : 0;
        }

    facts.picture = factsOf (frame);

    if (alike)
        facts.singleColour = first;

    // Root pixels are places the editor's window has not drawn yet (see the checks).
    if (facts.rootPixels == facts.total)
        facts.kind = FrameKind::notMappedYet;
    else if (facts.backgroundPixels + facts.rootPixels == facts.total)
        facts.kind = FrameKind::pageBackground;
    else if (facts.picture.showsAPage() && facts.darkPixels == 0 && facts.whitePixels == 0)
        facts.kind = FrameKind::page;

    if (facts.kind == FrameKind::page)
        facts.tab = activeTab (frame);

    return facts;
}

/** Grabs the editor's area of the screen again and again on a thread of its own (its own
    connection to the display), from the moment the editor's window is created until the page
    shows with its state; keeps what every frame showed, and the pictures of the first frame
    of each kind and of the first few flashes. */
class FrameWatch
{
public:
    explicit FrameWatch (juce::Rectangle<int> areaToWatch) : area (areaToWatch)
    {
        thread = std::thread ([this]
        {
            while (! stopping.load() && ! pageShown.load())
            {
                const bool stateSent = pageHasItsState.load();   // before the grab: the frame comes after
                const auto frame = editortest::grabScreen (area);

                if (! frame.isValid())
                    continue;

                const auto facts = examineFrame (frame);
                const bool showsItsState = facts.kind == FrameKind::page && synthTabShowsItsState (frame);
                const std::lock_guard<std::mutex> lock (mutex);

                // The first frame of each run of alike frames (same kind, same single colour).
                if ((frames.empty() || frames.back().kind != facts.kind || frames.back().singleColour != facts.singleColour)
                    && kept.size() < 16)
                    kept.push_back ({ (int) frames.size(), facts.kind, frame });

                frames.push_back (facts);
                pageShown = showsItsState && stateSent;
            }
        });
    }

    ~FrameWatch() { stop(); }

    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }

    struct KeptFrame
    {
        int index;
        FrameKind kind;
        juce::Image picture;
    };

    const juce::Rectangle<int> area;
    std::atomic<bool> stopping { false }, pageShown { false };
    std::atomic<bool> pageHasItsState { false };   // set when the trace shows the new page has its state
    std::mutex mutex;
    std::vector<FrameFacts> frames;
    std::vector<KeptFrame> kept;
    std::thread thread;
};

/** Paints the root window in a colour nothing else draws, while it exists. */
struct RootColour
{
    RootColour() : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;

        XSetWindowBackground (display, DefaultRootWindow (display), rootColour);
        XClearWindow (display, DefaultRootWindow (display));
        XSync (display, False);
    }

    ~RootColour()
    {
        if (display == nullptr)
            return;

        XSetWindowBackgroundPixmap (display, DefaultRootWindow (display), None);   // the default again
        XClearWindow (display, DefaultRootWindow (display));
        XCloseDisplay (display);
    }

    Display* display;
};

/** Opens the editor and watches every frame of its area until its own page shows with its state
    (a helper kept warm may still show the last editor's page at first); checks that each frame is
    the page's background or the page, never a flash of another colour, and that a page it shows is
    its own: a page opens on the Synth tab, so a frame with another tab active shows what an earlier
    editor left. Keeps the pictures under the prefix. */
void expectOneCalmColourUntilThePageShows (HostedEditor& hosted, const Trace& trace, const juce::String& prefix)
{
    const auto pageBefore = lastPageAskedFor (trace);
    ASSERT_TRUE (hosted.open());
    FrameWatch watch (hosted.area());
    const bool shown = editortest::pumpUntil ([&]
    {
        const auto page = lastPageAskedFor (trace);
        watch.pageHasItsState = page != pageBefore && pageSignalled (trace, "relay", page) && pageSignalled (trace, "native", page);
        return watch.pageShown.load();
    }, lostAfterMs);
    watch.stop();
    ASSERT_TRUE (shown) << prefix << ": the page never showed";

    // The window maps with nothing drawn (the root shows through), then its parts draw: once a
    // frame has no root pixel left, the window has drawn everywhere and the root never shows again.
    juce::String summary;
    bool windowDrawn = false;
    int byKind[4] = {};

    for (size_t i = 0; i < watch.frames.size(); ++i)
    {
        const auto& f = watch.frames[i];
        ++byKind[(int) f.kind];

        EXPECT_FALSE (windowDrawn && f.rootPixels > 0) << prefix << ": frame " << i << " shows the root window after the editor drew";
        windowDrawn = windowDrawn || f.rootPixels == 0;

        EXPECT_NE (f.kind, FrameKind::other) << prefix << ": frame " << i << " flashes: " << f.describe();
        EXPECT_TRUE (f.kind != FrameKind::page || f.tab == 0) << prefix << ": frame " << i << " shows another page: " << f.describe();
        EXPECT_EQ (f.darkPixels, 0) << prefix << ": frame " << i << " shows the dark placeholder";
        EXPECT_TRUE (f.kind == FrameKind::notMappedYet || f.whitePixels == 0) << prefix << ": frame " << i << " shows white";
    }

    for (int k = 0; k < 4; ++k)
        summary << nameOf ((FrameKind) k) << " " << byKind[k] << "; ";

    std::cout << prefix << ": " << watch.frames.size() << " frames: " << summary << "\n";
    EXPECT_GT (byKind[(int) FrameKind::page], 0) << prefix;

    for (auto& k : watch.kept)
        EXPECT_TRUE (savePicture (k.picture, prefix + "-" + juce::String (k.index).paddedLeft ('0', 4) + "-" + nameOf (k.kind) + ".png"));
}
}

// From the first frame the editor draws to the page showing, one calm colour: the page's own
// background, on the editor and on the web view before its first paint, whether the helper starts
// cold or is taken warm.
TEST (EditorSmoke, AnOpeningEditorShowsThePagesBackgroundUntilThePageShows)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    const RootColour root;
    ASSERT_NE (root.display, nullptr);
    Trace trace;
    HostedEditor hosted;
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;
    ASSERT_EQ (findHelper(), 0) << "a helper is running already: this open would not be cold";

    expectOneCalmColourUntilThePageShows (hosted, trace, "editor-cold-open");
    const auto helper = findHelper();
    EXPECT_GT (helper, 0);
    hosted.close();

    // At once again: the helper kept warm shows the next page.
    expectOneCalmColourUntilThePageShows (hosted, trace, "editor-warm-open");
    EXPECT_EQ (findHelper(), helper) << "the second open did not take the warm helper";
    hosted.close();
}

// A helper kept warm has shown another editor's page: the last one of this instance, closed on
// another tab, or another instance's. Until the new editor's own page has drawn, its window shows
// the page's background only, never what the last editor left.
TEST (EditorSmoke, AReopenedEditorShowsNothingOfThePageShownBeforeIt)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    const RootColour root;
    ASSERT_NE (root.display, nullptr);
    Trace trace;
    HostedEditor first, second;
    ASSERT_NE (first.instance, nullptr) << first.error;
    ASSERT_NE (second.instance, nullptr) << second.error;

    // Each case: which instance shows which tab (clicked in the tab bar under the 34 px header)
    // when its editor closes, and which instance opens next, at once.
    struct Case { const char* name; HostedEditor& closing; int tab; HostedEditor& opening; };
    const Case cases[] = {
        { "editor-reopen-after-tuning", first, 2, first },
        { "editor-other-instance-after-wavetable", first, 4, second },
        { "editor-reopen-after-effects", second, 3, second },
    };

    for (auto& c : cases)
    {
        const auto pageBefore = lastPageAskedFor (trace);
        ASSERT_TRUE (c.closing.open()) << c.name;
        ASSERT_TRUE (editortest::pumpUntil ([&]
        {
            const auto page = lastPageAskedFor (trace);
            return page != pageBefore && pageSignalled (trace, "relay", page) && pageSignalled (trace, "native", page);
        }, lostAfterMs)) << c.name;
        c.closing.waitForTab (0);
        const auto origin = c.closing.editor->getScreenPosition();
        mouseAt (origin.x + 120 + 240 * c.tab, origin.y + 48);
        ASSERT_EQ (activeTab (c.closing.waitForTab (c.tab)), c.tab) << c.name << ": the tab did not open";
        c.closing.close();

        expectOneCalmColourUntilThePageShows (c.opening, trace, c.name);
        c.opening.close();
    }
}

namespace
{
/** The key presses that reach the host's own window (a JUCE window, as a DAW's is), in order. */
struct HostKeys final : juce::KeyListener
{
    bool keyPressed (const HostKeyPress& key, juce::Component*) override
    {
        pressed.add (key.getTextDescription());
        return true;
    }

    juce::StringArray since (int index) const
    {
        juce::StringArray keys;
        for (int i = index; i < pressed.size(); ++i)
            keys.add (pressed[i]);
        return keys;
    }

    juce::StringArray pressed;
};

/** Keys typed through the X server, as a user's keyboard types them: each pressed and released,
    with Control held around them when asked. */
void typeKeys (const std::vector<KeySym>& keys, bool withControl = false)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;

    const auto control = XKeysymToKeycode (display, XK_Control_L);

    if (withControl)
        XTestFakeKeyEvent (display, control, True, CurrentTime);

    for (auto key : keys)
    {
        const auto code = XKeysymToKeycode (display, key);
        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XTestFakeKeyEvent (display, code, False, CurrentTime);
    }

    if (withControl)
        XTestFakeKeyEvent (display, control, False, CurrentTime);

    XSync (display, False);
    XCloseDisplay (display);
}

/** Whether the X keyboard focus is on an embedded window (one that carries XEmbed's info): the
    page's own, not a window on the way there. */
bool focusIsOnAnEmbeddedWindow()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    Window focus = None;
    int revertTo = 0;
    XGetInputFocus (display, &focus, &revertTo);
    bool embedded = false;
    const auto info = XInternAtom (display, "_XEMBED_INFO", True);

    if (focus != None && focus != PointerRoot && info != None)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;

        if (XGetWindowProperty (display, focus, info, 0, 2, False, AnyPropertyType, &type, &format, &items, &after, &data) == Success)
            embedded = type != None;

        if (data != nullptr)
            XFree (data);
    }

    XCloseDisplay (display);
    return embedded;
}

/** The window that has the X keyboard focus. */
Window focusWindow()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return None;

    Window focus = None;
    int revertTo = 0;
    XGetInputFocus (display, &focus, &revertTo);
    XCloseDisplay (display);
    return focus;
}
}

// The page holds the keys only while one of its text fields has the focus. After a click anywhere
// else in it (empty space, a knob, a tab) the keys reach the host as if the editor had not been
// clicked, so that a DAW's space bar still runs its transport; typed into a text field they reach
// the page only. Where the keys went is kept in test-artifacts/editor-keys.log.
TEST (EditorSmoke, KeysReachTheHostUnlessATextFieldOfThePageHasFocus)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    Trace trace;
    HostedEditor hosted;
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;
    ASSERT_TRUE (hosted.open());
    ASSERT_TRUE (editortest::pumpUntil ([&] { return pageHasItsState (trace); }, lostAfterMs));
    hosted.waitForTab (0);   // the page is drawn: it takes input now

    HostKeys host;
    hosted.window->addKeyListener (&host);
    const auto origin = hosted.editor->getScreenPosition();
    const auto hostFocus = focusWindow();
    juce::StringArray log;
    const auto where = [&] { return focusWindow() == hostFocus ? juce::String ("the host's window") : "window " + juce::String::toHexString ((juce::int64) focusWindow()); };

    // Space and a letter, as a DAW's transport and shortcuts take them.
    juce::StringArray expected;
    const auto keysReachTheHost = [&] (const juce::String& after)
    {
        const auto from = host.pressed.size();
        typeKeys ({ XK_space, XK_k });
        editortest::pumpUntil ([&] { return host.pressed.size() >= from + 2; }, lostAfterMs);
        const auto got = host.since (from);
        log.add (after + ": typed space, k; the host got [" + got.joinIntoString (", ") + "]; focus on " + where());

        if (expected.isEmpty())
            expected = got;

        EXPECT_EQ (got.size(), 2) << after;
        EXPECT_EQ (got, expected) << after;
    };

    keysReachTheHost ("before any click");
    ASSERT_EQ (expected.size(), 2) << "the host did not get the keys before any click";

    struct Click { const char* what; int x, y; };
    const Click clicks[] = {
        { "after a click on empty space", 1100, 470 },
        { "after a click on a knob (Filter A cutoff)", 110, 452 },
        { "after a click on a tab (Mod)", 360, 48 },
    };

    for (auto& click : clicks)
    {
        mouseAt (origin.x + click.x, origin.y + click.y);
        editortest::pumpUntil ([] { return false; }, neverWithinMs);   // the page has taken the click
        keysReachTheHost (click.what);
    }

    // A text field of the page: opened by a click (or by the page itself, as the save dialog
    // focuses its name), typed into and left; the page takes the text and the host gets none of it.
    // Then the host has the keys again.
    // Each field is left by Return. The first interval edit makes the scale "Custom", after which the tab reads the scale again
    // and redraws its fields: the next field is clicked once that is done.
    struct Field
    {
        const char* what;
        int tab, x, y;
        std::vector<KeySym> typed;
        const char* call;
        juce::StringArray params;
        const char* thenReads;
    };
    const Field fields[] = {
        { "the Tuning tab's C# interval", 2, 72, 153, { XK_1, XK_5, XK_0, XK_Return }, "setSingleInterval", { "1", "150" }, "getTuningIntervals" },
        { "the Tuning tab's D interval", -1, 72, 173, { XK_2, XK_5, XK_0, XK_Return }, "setSingleInterval", { "2", "250" }, nullptr },
        { "the preset save dialog's name", -1, 719, 16, { XK_a, XK_b, XK_space, XK_c, XK_Return }, "savePreset", { "ab c" }, nullptr },
    };

    // A user preset of that name (left by an earlier run in this process's home) would make the
    // dialog ask whether to replace it.
    juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Library/K-Vessik/Presets/User/ab c.json").deleteFile();

    for (auto& field : fields)
    {
        if (field.tab >= 0)
        {
            mouseAt (origin.x + 120 + 240 * field.tab, origin.y + 48);
            hosted.waitForTab (field.tab);
        }

        const auto from = host.pressed.size();
        const auto readsBefore = field.thenReads != nullptr ? tracedCalls (trace, field.thenReads).size() : 0;
        mouseAt (origin.x + field.x, origin.y + field.y);
        EXPECT_TRUE (editortest::pumpUntil (focusIsOnAnEmbeddedWindow, lostAfterMs))
            << field.what << ": the page never got the keyboard focus";
        typeKeys ({ XK_a }, true);   // Control+A: the field's whole text, typed over
        typeKeys (field.typed);

        const bool taken = editortest::pumpUntil ([&] { return calledWith (trace, field.call, field.params); }, lostAfterMs);
        EXPECT_TRUE (taken) << field.what << ": the page did not take the typed text";
        EXPECT_TRUE (host.since (from).isEmpty()) << field.what << ": the host got " << host.since (from).joinIntoString (", ");
        log.add (juce::String ("typing into ") + field.what + ": the page " + (taken ? "took" : "did not take") + " the text ("
                 + field.call + " " + field.params.joinIntoString (",") + "); the host got ["
                 + host.since (from).joinIntoString (", ") + "]");

        // Left, the field lets go of the focus, and the keys are the host's again.
        EXPECT_TRUE (editortest::pumpUntil ([&] { return focusWindow() == hostFocus; }, lostAfterMs))
            << field.what << ": the focus did not come back to the host";
        keysReachTheHost (juce::String ("after Return in ") + field.what);

        if (field.thenReads != nullptr)
            EXPECT_TRUE (editortest::pumpUntil ([&]
            {
                return tracedCalls (trace, field.thenReads).size() > readsBefore && pageSignalled (trace, "native");
            }, lostAfterMs)) << field.what << ": the page did not read " << field.thenReads << " again";
    }

    std::cout << log.joinIntoString ("\n") << "\n";
    artefacts.createDirectory();
    artefacts.getChildFile ("editor-keys.log").replaceWithText (log.joinIntoString ("\n") + "\n");
    hosted.window->removeKeyListener (&host);
    hosted.close();
}

// The editor opened and closed again and again while the host plays and automates: its audio
// thread renders blocks and another thread moves parameters the whole time, and the helper's
// window keeps changing its size by a pixel (as an embedded window settling its size does), so
// that the embedding always has configure events in hand. Each round closes the editor at
// another stage of the page's start-up (as soon as the helper's window is embedded, once the
// page's framework module has loaded, once its relays are updated), and after each close the
// message loop runs on, so that whatever the closed editor left posted runs too. Built with
// -DKV_SANITIZE=address,undefined (or run under valgrind) this reports any use of the editor's
// freed parts.
TEST (EditorSmoke, ClosingTheEditorAgainAndAgainWhileTheHostPlaysAndAutomatesIsClean)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    Trace trace;
    HostedEditor hosted;
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;
    auto& instance = *hosted.instance;
    instance.releaseResources();
    instance.prepareToPlay (48000.0, 512);

    std::atomic<bool> stopping { false };
    std::atomic<int> blocksRendered { 0 }, parameterChanges { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::Random random (1);

        for (int block = 0; ! stopping.load(); ++block)
        {
            juce::MidiBuffer midi;
            if (block % 16 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 48 + random.nextInt (24), 0.8f), 0);
            if (block % 16 == 8)
                midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);

            buffer.clear();
            instance.processBlock (buffer, midi);
            ++blocksRendered;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });

    std::thread automation ([&]
    {
        const auto parameters = instance.getParameters();
        juce::Random random (2);

        while (! stopping.load() && ! parameters.isEmpty())
        {
            parameters[random.nextInt (parameters.size())]->setValue (random.nextFloat());
            ++parameterChanges;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    // The helper's window (named by its "ready" message), resized through a connection of its own.
    std::atomic<unsigned long> helperWindow { 0 };
    std::thread resizing ([&]
    {
        Display* display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;

        for (unsigned step = 0; ! stopping.load(); ++step)
        {
            if (const auto window = helperWindow.load(); window != 0)
            {
                XResizeWindow (display, (Window) window, 1200 - (step & 1), 800);
                XFlush (display);
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        XCloseDisplay (display);
    });

    constexpr int rounds = 6;
    const auto readyCount = [&] { return countOf (trace.file.loadFileAsString(), R"( > {"type":"ready")"); };
    const auto lastHelperWindow = [&]
    {
        const auto text = trace.file.loadFileAsString();
        return (unsigned long) text.substring (text.lastIndexOf (R"("plugId":)") + 9).getLargeIntValue();
    };

    for (int round = 0; round < rounds; ++round)
    {
        const auto pageBefore = lastPageAskedFor (trace);
        const auto readyBefore = readyCount();
        ASSERT_TRUE (hosted.open()) << "round " << round;
        ASSERT_TRUE (editortest::pumpUntil ([&] { return lastPageAskedFor (trace) > pageBefore && readyCount() > readyBefore; },
                                            lostAfterMs)) << "round " << round;
        const auto page = lastPageAskedFor (trace);
        helperWindow = lastHelperWindow();

        if (round % 3 >= 1)
            ASSERT_TRUE (editortest::pumpUntil ([&] { return pageSignalled (trace, "module", page); }, lostAfterMs)) << "round " << round;
        if (round % 3 == 2)
            ASSERT_TRUE (editortest::pumpUntil ([&] { return pageSignalled (trace, "relay", page); }, lostAfterMs)) << "round " << round;

        hosted.close();
        editortest::pumpUntil ([] { return false; }, neverWithinMs);
    }

    stopping = true;
    audio.join();
    automation.join();
    resizing.join();
    EXPECT_GT (blocksRendered.load(), 0);
    EXPECT_GT (parameterChanges.load(), 0);

    // The last instance going ends the helper kept warm.
    const auto helper = findHelper();
    hosted.instance.reset();
    if (helper > 0)
        EXPECT_TRUE (editortest::pumpUntil ([&] { return helperGroup (helper).empty(); }, lostAfterMs));
}
