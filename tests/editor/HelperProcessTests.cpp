#include "EditorTestSupport.h"
#include "editor/WebViewHelperProcess.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sys/wait.h>
#include <thread>

namespace
{
/** A stand-in helper: a shell script speaking on fd 3. */
juce::File writeFakeHelper (const juce::String& name, const juce::String& body)
{
    auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, "", false);
    file.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n");
    file.setExecutePermission (true);
    return file;
}

bool processGone (pid_t pid)
{
    return ::kill (pid, 0) != 0 && errno == ESRCH;
}

/** How long a test waits for something that must happen before it calls it lost. It bounds
    only a failure: nothing here depends on how fast the machine is. */
constexpr int lostAfterMs = 120000;
}

TEST (WebViewHelperProcess, LinesTravelBothWaysAndAHelperThatExitsIsReportedAndReaped)
{
    const auto helper = writeFakeHelper ("kv-fake-helper-echo",
                                         "read line <&3\n"
                                         "echo '{\"type\":\"ready\",\"plugId\":7,\"ms\":1}' >&3\n"
                                         "echo \"{\\\"type\\\":\\\"message\\\",\\\"data\\\":\\\"$line\\\"}\" >&3\n"
                                         "exit 0");
    WebViewHelperProcess process;
    juce::Array<juce::var> received;
    bool exited = false;
    juce::String error;

    ASSERT_TRUE (process.start (helper, [&] (const juce::var& m) { received.add (m); }, [&] { exited = true; }, error)) << error;
    const auto pid = process.getProcessId();
    process.send ("hello");

    ASSERT_TRUE (editortest::pumpUntil ([&] { return exited; }, lostAfterMs));
    ASSERT_EQ (received.size(), 2);
    EXPECT_EQ ((int) received[0]["plugId"], 7);
    EXPECT_EQ (received[1]["data"].toString(), "hello");

    // Writing to a helper that is gone must not raise SIGPIPE in the host.
    for (int i = 0; i < 100; ++i)
        process.send (juce::String::repeatedString ("x", 10000));

    process.stop();
    EXPECT_TRUE (processGone (pid));
    EXPECT_EQ (::waitpid (pid, nullptr, WNOHANG), -1) << "the helper must already be reaped";
    helper.deleteFile();
}

TEST (WebViewHelperProcess, StopEndsAHelperThatIgnoresQuitAndItsChildren)
{
    // Ignores quit and SIGTERM, and starts a child of its own in its process group.
    const auto helper = writeFakeHelper ("kv-fake-helper-stubborn",
                                         "trap '' TERM\n"
                                         "sleep 60 &\n"
                                         "echo $! > \"$0.child\"\n"
                                         "while true; do sleep 1; done");
    const auto childFile = juce::File (helper.getFullPathName() + ".child");
    childFile.deleteFile();

    WebViewHelperProcess process;
    juce::String error;
    ASSERT_TRUE (process.start (helper, [] (const juce::var&) {}, [] {}, error)) << error;
    const auto pid = process.getProcessId();
    ASSERT_TRUE (editortest::pumpUntil ([&] { return childFile.loadFileAsString().trim().isNotEmpty(); }, lostAfterMs));
    const auto child = (pid_t) childFile.loadFileAsString().trim().getIntValue();

    // The helper would never end by itself (it sleeps forever): stop() returning with the
    // helper gone shows that it gave up waiting and killed it. A watchdog turns a stop()
    // that waits for ever into a failure instead of a hang.
    std::mutex lock;
    std::condition_variable changed;
    bool stopped = false, rescued = false;
    std::thread watchdog ([&]
    {
        std::unique_lock<std::mutex> l (lock);

        if (! changed.wait_for (l, std::chrono::milliseconds (lostAfterMs), [&] { return stopped; }))
        {
            rescued = true;
            ::kill (pid, SIGKILL);
        }
    });

    process.stop();
    {
        std::lock_guard<std::mutex> l (lock);
        stopped = true;
    }
    changed.notify_one();
    watchdog.join();

    EXPECT_FALSE (rescued) << "stop() waited for a helper that ignores quit";
    EXPECT_TRUE (processGone (pid));
    EXPECT_TRUE (editortest::pumpUntil ([&] { return processGone (child) || juce::File ("/proc/" + juce::String (child) + "/stat").loadFileAsString().contains (") Z "); }, lostAfterMs))
        << "the helper's own children end with it";
    helper.deleteFile();
    childFile.deleteFile();
}

TEST (WebViewHelperProcess, AMissingHelperIsAClearError)
{
    WebViewHelperProcess process;
    juce::String error;
    EXPECT_FALSE (process.start (juce::File ("/nonexistent/K-Vessik-webview"), {}, {}, error));
    EXPECT_TRUE (error.contains ("/nonexistent/K-Vessik-webview"));
    EXPECT_FALSE (process.isRunning());
}

TEST (WebViewHelperProcess, AHelperThatStopsReadingIsTreatedAsStoppedAndTheQueueStaysBounded)
{
    // Alive, but never reads its socket (for longer than the test can last).
    const auto helper = writeFakeHelper ("kv-fake-helper-stalled", "exec sleep 100000");
    WebViewHelperProcess process;
    bool exited = false;
    juce::String error;
    editortest::LogCapture log;
    ASSERT_TRUE (process.start (helper, [] (const juce::var&) {}, [&] { exited = true; }, error)) << error;
    const auto pid = process.getProcessId();

    // Twice the queue's bound, in lines of one MiB.
    const auto line = juce::String::repeatedString ("x", 1 << 20);
    const auto lines = (int) (2 * WebViewHelperProcess::maxQueuedBytes / (1u << 20));

    for (int i = 0; i < lines; ++i)
        process.send (line);

    // The helper has read nothing and is still there: had a send waited for it, the loop
    // could not have ended before the helper did.
    EXPECT_FALSE (processGone (pid)) << "sending must never wait for the helper";
    EXPECT_TRUE (editortest::pumpUntil ([&] { return exited; }, lostAfterMs)) << "a stalled helper must be reported like a dead one";
    EXPECT_EQ (log.lines.size(), 1) << log.lines.joinIntoString ("\n");

    process.stop();
    EXPECT_TRUE (processGone (pid));
    helper.deleteFile();
}

TEST (WebViewHelperProcess, AnOverlongLineFromTheHelperIsDroppedAndTheNextLineStillArrives)
{
    const auto bytes = (long long) WebViewHelperProcess::maxIncomingLineBytes + (1 << 20);
    const auto helper = writeFakeHelper ("kv-fake-helper-longline",
                                         "head -c " + juce::String (bytes) + " /dev/zero | tr '\\0' 'x' >&3\n"
                                         "echo >&3\n"
                                         "echo '{\"type\":\"ready\",\"plugId\":9,\"ms\":1}' >&3\n"
                                         "exit 0");
    WebViewHelperProcess process;
    juce::Array<juce::var> received;
    bool exited = false;
    juce::String error;
    editortest::LogCapture log;
    ASSERT_TRUE (process.start (helper, [&] (const juce::var& m) { received.add (m); }, [&] { exited = true; }, error)) << error;

    // Its end is reported after every line it sent before it.
    ASSERT_TRUE (editortest::pumpUntil ([&] { return exited; }, lostAfterMs));
    ASSERT_EQ (received.size(), 1);
    EXPECT_EQ ((int) received[0]["plugId"], 9);
    EXPECT_EQ (log.lines.size(), 1) << log.lines.joinIntoString ("\n");

    process.stop();
    helper.deleteFile();
}
