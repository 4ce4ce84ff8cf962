// The page's file dialogs from the editor shown in a window under Xvfb, with a stand-in zenity
// on PATH: each dialog runs in its start folder, and the host's working folder never moves,
// not even for the moment the dialog program is being started.
#include "tests/editor/EditorTestSupport.h"
#include "tests/editor/FakeZenity.h"
#include "editor/PluginEditor.h"
#include "editor/WebJson.h"
#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <thread>
#include <unistd.h>

namespace
{
int ignoreXError (Display*, XErrorEvent*) { return 0; }

/** Reads the process's working folder every 50 µs on a thread of its own, as any thread of a
    host may, and counts the readings that are not the expected folder. */
class WorkingFolderWatch
{
public:
    explicit WorkingFolderWatch (const juce::File& expected) : expectedPath (expected.getFullPathName().toStdString())
    {
        thread = std::thread ([this]
        {
            char buffer[PATH_MAX];

            while (! stopping.load())
            {
                if (::getcwd (buffer, sizeof (buffer)) == nullptr || expectedPath != buffer)
                {
                    if (wrong.fetch_add (1) == 0)
                        firstWrong = ::getcwd (buffer, sizeof (buffer)) != nullptr ? buffer : "(unreadable)";
                }

                readings.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::microseconds (50));
            }
        });
    }

    ~WorkingFolderWatch() { stop(); }

    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }

    const std::string expectedPath;
    std::atomic<bool> stopping { false };
    std::atomic<long> readings { 0 }, wrong { 0 };
    std::string firstWrong;   // written once by the thread, read after stop()
    std::thread thread;
};

/** Swaps HOME for a fresh folder while it exists. */
struct FreshHome
{
    FreshHome() { folder.createDirectory(); }
    ~FreshHome() { folder.deleteRecursively(); }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kv-dialog-home-" + juce::Uuid().toString());
    editortest::ScopedEnv home { "HOME", folder.getFullPathName().toRawUTF8() };
};
}

TEST (EditorDisplayDialogs, ADialogStartsInItsFolderAndTheHostsWorkingFolderNeverMoves)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    XSetErrorHandler (ignoreXError);
    const FreshHome home;
    const auto documents = home.folder.getChildFile ("Documents");
    documents.createDirectory();
    const auto files = home.folder.getChildFile ("files");
    files.createDirectory();
    files.getChildFile ("quarter.scl").replaceWithText ("! quarter.scl\n!\nQuarter test\n 3\n!\n 250.0\n 500.0\n 2/1\n");
    const auto out = home.folder.getChildFile ("out");
    out.createDirectory();

    editortest::FakeZenity zenity (home.folder);
    const auto hostFolder = home.folder.getChildFile ("host folder");
    const editortest::WorkingFolder working (hostFolder);

    KVessikAudioProcessor processor;
    auto editor = std::make_unique<KVessikAudioProcessorEditor> (processor);
    juce::DocumentWindow window ("K-Vessik", juce::Colours::black, 0, true);
    window.setContentNonOwned (editor.get(), true);
    window.setVisible (true);

    // The page's calls go through the editor's bridge; its answers are collected here.
    auto& bridge = editor->getWebView()->getBridge();
    juce::StringArray scripts;
    bridge.setScriptSink ([&] (const juce::String& s) { scripts.add (s); });
    const auto completionOf = [&] (int promiseId) -> std::optional<juce::var>
    {
        for (auto& s : scripts)
            if (const auto e = editortest::decodeEmit (s); e.valid && e.eventId == "__juce__complete" && (int) e.payload["promiseId"] == promiseId)
                return e.payload["result"];
        return std::nullopt;
    };

    struct Case
    {
        const char* function;
        juce::File answer;          // none: cancelled
        juce::String completion;    // as the page gets it, JSON
    };
    const Case cases[] = {
        { "loadScalaFile", files.getChildFile ("quarter.scl"), R"("Quarter test")" },
        { "saveScalaFile", out.getChildFile ("mine.scl"), R"("mine.scl")" },
        { "exportTuningHTML", out.getChildFile ("tuning.html"), "true" },
        { "loadKBMFile", {}, "false" },
        { "importUserWavetable", {}, R"("{\"success\":false}")" },
    };

    // Ten dialogs, each watched from its start to its answer.
    WorkingFolderWatch watch (hostFolder);

    for (int i = 0; i < 10; ++i)
    {
        const auto& c = cases[i % 5];
        zenity.record().deleteFile();
        zenity.answerFile().replaceWithText (c.answer.getFullPathName());
        bridge.handlePageMessage (R"({"eventId":"__juce__invoke","payload":{"name":")" + juce::String (c.function)
                                  + R"(","params":[],"resultId":)" + juce::String (i) + "}}");

        std::optional<juce::var> completion;
        ASSERT_TRUE (editortest::pumpUntil ([&] { return (completion = completionOf (i)).has_value(); }, 120000))
            << c.function << " never completed";
        EXPECT_EQ (WebJson::toJson (*completion), c.completion) << c.function;

        // The dialog program ran in the dialog's start folder: it set its own.
        const auto recorded = juce::StringArray::fromLines (zenity.record().loadFileAsString());
        ASSERT_FALSE (recorded.isEmpty()) << c.function << ": zenity did not run";
        EXPECT_EQ (recorded[0], documents.getFullPathName()) << c.function << ": zenity's working folder";
    }

    watch.stop();
    EXPECT_GT (watch.readings.load(), 0);
    EXPECT_EQ (watch.wrong.load(), 0) << "the host's working folder was seen as " << watch.firstWrong << " in "
                                      << watch.wrong.load() << " of " << watch.readings.load() << " readings";
    EXPECT_EQ (juce::File::getCurrentWorkingDirectory(), hostFolder);
    EXPECT_EQ (processor.tuningEngine.getTuningName(), "Quarter test");

    window.clearContentComponent();
    editor.reset();
}

namespace
{
/** The framework's own file browsers on the desktop with that title. */
int builtInBrowsersTitled (const juce::String& title)
{
    int count = 0;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (desktop.getComponent (i)))
            if (box->getName() == title && box->isShowing())
                ++count;

    return count;
}
}

// A zenity that is installed but cannot start (its script's interpreter is missing) gives way
// to the framework's own file browser, whose answer reaches the page; a browser still open when
// the editor closes goes with it and answers nothing.
TEST (EditorDisplayDialogs, ADialogProgramThatCannotStartGivesWayToTheBuiltInBrowserWhichClosesWithTheEditor)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    XSetErrorHandler (ignoreXError);
    const FreshHome home;
    home.folder.getChildFile ("Documents").createDirectory();

    const auto bin = home.folder.getChildFile ("bin");
    bin.createDirectory();
    const auto program = bin.getChildFile ("zenity");
    program.replaceWithText ("#!/nonexistent/interpreter\n", false, false, "\n");
    program.setExecutePermission (true);
    const editortest::ScopedEnv path ("PATH", editortest::FakeZenity::pathWith (bin).toRawUTF8());
    const editortest::ScopedEnv kde ("KDE_FULL_SESSION", nullptr);

    KVessikAudioProcessor processor;
    auto editor = std::make_unique<KVessikAudioProcessorEditor> (processor);
    juce::DocumentWindow window ("K-Vessik", juce::Colours::black, 0, true);
    window.setContentNonOwned (editor.get(), true);
    window.setVisible (true);

    auto& bridge = editor->getWebView()->getBridge();
    juce::StringArray scripts;
    bridge.setScriptSink ([&] (const juce::String& s) { scripts.add (s); });
    const auto completionOf = [&] (int promiseId) -> std::optional<juce::var>
    {
        for (auto& s : scripts)
            if (const auto e = editortest::decodeEmit (s); e.valid && e.eventId == "__juce__complete" && (int) e.payload["promiseId"] == promiseId)
                return e.payload["result"];
        return std::nullopt;
    };
    const auto invoke = [&] (const char* function, int id)
    {
        bridge.handlePageMessage (R"({"eventId":"__juce__invoke","payload":{"name":")" + juce::String (function)
                                  + R"(","params":[],"resultId":)" + juce::String (id) + "}}");
    };

    invoke ("loadScalaFile", 1);
    ASSERT_TRUE (editortest::pumpUntil ([&] { return builtInBrowsersTitled ("Load Scala File") == 1; }, 120000))
        << "no built-in browser took over";
    EXPECT_FALSE (completionOf (1).has_value());

    // Cancelled in the built-in browser: the page gets the cancel's value.
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (juce::Desktop::getInstance().getComponent (i)))
            box->exitModalState (0);

    std::optional<juce::var> completion;
    ASSERT_TRUE (editortest::pumpUntil ([&] { return (completion = completionOf (1)).has_value(); }, 120000));
    EXPECT_EQ (WebJson::toJson (*completion), "null");
    ASSERT_TRUE (editortest::pumpUntil ([&] { return builtInBrowsersTitled ("Load Scala File") == 0; }, 120000));

    // Left open when the editor closes.
    invoke ("loadKBMFile", 2);
    ASSERT_TRUE (editortest::pumpUntil ([&] { return builtInBrowsersTitled ("Load Keyboard Mapping") == 1; }, 120000))
        << "no built-in browser took over";
    window.clearContentComponent();
    editor.reset();
    EXPECT_EQ (builtInBrowsersTitled ("Load Keyboard Mapping"), 0) << "the browser outlived the editor";
    editortest::pumpUntil ([] { return false; }, 500);
    EXPECT_FALSE (completionOf (2).has_value());
    EXPECT_FALSE (processor.tuningEngine.getKeyboardMapping().active);
}
