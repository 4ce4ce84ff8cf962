#include "EditorTestSupport.h"
#include "editor/WebViewHelperProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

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

    ASSERT_TRUE (editortest::pumpUntil ([&] { return exited; }, 5000));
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

TEST (WebViewHelperProcess, StopEndsAHelperThatIgnoresQuitWithinAboutASecond)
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
    ASSERT_TRUE (editortest::pumpUntil ([&] { return childFile.loadFileAsString().trim().isNotEmpty(); }, 5000));
    const auto child = (pid_t) childFile.loadFileAsString().trim().getIntValue();

    const auto start = juce::Time::getMillisecondCounterHiRes();
    process.stop();
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    EXPECT_LT (elapsed, 2500.0);
    EXPECT_TRUE (processGone (pid));
    EXPECT_TRUE (editortest::pumpUntil ([&] { return processGone (child) || juce::File ("/proc/" + juce::String (child) + "/stat").loadFileAsString().contains (") Z "); }, 2000))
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
    // Alive, but never reads its socket.
    const auto helper = writeFakeHelper ("kv-fake-helper-stalled", "exec sleep 60");
    WebViewHelperProcess process;
    bool exited = false;
    juce::String error;
    editortest::LogCapture log;
    ASSERT_TRUE (process.start (helper, [] (const juce::var&) {}, [&] { exited = true; }, error)) << error;
    const auto pid = process.getProcessId();

    // Twice the queue's bound, in lines of one MiB.
    const auto line = juce::String::repeatedString ("x", 1 << 20);
    const auto lines = (int) (2 * WebViewHelperProcess::maxQueuedBytes / (1u << 20));
    const auto start = juce::Time::getMillisecondCounterHiRes();

    for (int i = 0; i < lines; ++i)
        process.send (line);

    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0) << "sending must never wait for the helper";
    EXPECT_TRUE (editortest::pumpUntil ([&] { return exited; }, 2000)) << "a stalled helper must be reported like a dead one";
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
                                         "exec sleep 60");
    WebViewHelperProcess process;
    juce::Array<juce::var> received;
    juce::String error;
    editortest::LogCapture log;
    ASSERT_TRUE (process.start (helper, [&] (const juce::var& m) { received.add (m); }, [] {}, error)) << error;

    ASSERT_TRUE (editortest::pumpUntil ([&] { return ! received.isEmpty(); }, 20000));
    EXPECT_EQ ((int) received[0]["plugId"], 9);
    EXPECT_EQ (received.size(), 1);
    EXPECT_EQ (log.lines.size(), 1) << log.lines.joinIntoString ("\n");

    process.stop();
    helper.deleteFile();
}
