#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

/** The editor's end of the web view helper: starts the helper program with one end
    of a socket pair, sends it lines, and hands the lines it sends back to the message
    thread as parsed JSON.

    The host process is never forked without exec (posix_spawn), never gets SIGPIPE
    (writes use MSG_NOSIGNAL on a socket), and never waits on a stuck helper for more
    than a second: stop() asks it to quit, then kills its process group.

    What travels is bounded both ways: a line from the helper longer than
    maxIncomingLineBytes is dropped (with one log line), and when more than
    maxQueuedBytes wait for a helper that has stopped reading, the helper is treated
    as dead: nothing more is queued and the exit callback runs. */
class WebViewHelperProcess
{
public:
    using MessageCallback = std::function<void (const juce::var& message)>;
    using ExitCallback = std::function<void()>;

    WebViewHelperProcess();
    ~WebViewHelperProcess();

    /** Starts the helper; false with a reason when it cannot be started. The callbacks
        run on the message thread, and never after stop() or destruction. */
    bool start (const juce::File& executable, MessageCallback onMessage, ExitCallback onExit, juce::String& error);

    /** Hands the helper's messages and its end to other callbacks from now on (message
        thread only; lines already on their way go to the new ones). */
    void setCallbacks (MessageCallback onMessage, ExitCallback onExit);

    /** Queues one JSON line for the helper; never blocks on the helper. */
    void send (const juce::String& jsonLine);

    static constexpr size_t maxQueuedBytes = 64u * 1024u * 1024u;
    static constexpr size_t maxIncomingLineBytes = 96u * 1024u * 1024u;

    /** Ends the helper (quit, then SIGKILL after a second) and reaps it. */
    void stop();

    bool isRunning() const noexcept { return pid > 0; }
    pid_t getProcessId() const noexcept { return pid; }

private:
    struct Shared;

    void readerLoop (int fd);
    void writerLoop (int fd);
    bool waitForExit (int milliseconds);

    std::shared_ptr<Shared> shared;
    pid_t pid = -1;
    int socketFd = -1;
    std::thread reader, writer;

    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<std::string> queue;
    size_t queuedBytes = 0;
    bool closing = false;
    bool stalled = false;

    JUCE_DECLARE_NON_COPYABLE (WebViewHelperProcess)
};
