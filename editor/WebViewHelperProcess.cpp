#include "editor/WebViewHelperProcess.h"

#include "editor/ChildProcessSpawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

/** What queued callbacks may still reach: cleared on the message thread by stop(). */
struct WebViewHelperProcess::Shared
{
    MessageCallback onMessage;
    ExitCallback onExit;
    bool alive = true;
};

WebViewHelperProcess::WebViewHelperProcess() = default;

WebViewHelperProcess::~WebViewHelperProcess()
{
    stop();
}

bool WebViewHelperProcess::start (const juce::File& executable, MessageCallback onMessage, ExitCallback onExit,
                                  juce::String& error)
{
    stop();

    if (! executable.existsAsFile())
    {
        error = "the web view helper was not found at " + executable.getFullPathName();
        return false;
    }

    int fds[2];

    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    {
        error = juce::String ("cannot create a socket pair: ") + juce::String (std::strerror (errno));
        return false;
    }

    // The child's end goes to fd 3 (dup2 clears close-on-exec there); every other
    // descriptor of the host is closed in the child.
    constexpr int childFd = 3;
    fds[1] = ChildProcessSpawn::moveOutOf (fds[1], childFd, childFd);

    ChildProcessSpawn::Options options;
    options.program = executable;
    options.arguments = juce::StringArray ("--fd", juce::String (childFd), "--parent", juce::String ((int) ::getpid()));

    // The helper only speaks X11 (plug-in windows are X11 windows), and JUCE does
    // its own scaling, so GTK must not scale the page a second time.
    options.environment = ChildProcessSpawn::environmentWith ({ "GDK_BACKEND=x11", "GDK_SCALE=1", "GDK_DPI_SCALE=1", "NO_AT_BRIDGE=1" });
    options.descriptor = fds[1];
    options.childDescriptor = childFd;

    // Own process group, so that the helper's WebKit processes can be ended with it;
    // default signal handling and an empty signal mask, whatever the host set.
    options.defaultSignals = { SIGPIPE, SIGTERM, SIGINT };
    options.ownProcessGroup = true;

    pid_t child = -1;
    const auto result = ChildProcessSpawn::spawn (options, child);

    if (result != 0)
    {
        ::close (fds[0]);
        error = juce::String ("cannot start the web view helper: ") + juce::String (std::strerror (result));
        return false;
    }

    pid = child;
    socketFd = fds[0];
    shared = std::make_shared<Shared>();
    shared->onMessage = std::move (onMessage);
    shared->onExit = std::move (onExit);

    {
        std::lock_guard<std::mutex> lock (queueLock);
        queue.clear();
        queuedBytes = 0;
        closing = false;
        stalled = false;
    }

    reader = std::thread ([this, fd = socketFd] { readerLoop (fd); });
    writer = std::thread ([this, fd = socketFd] { writerLoop (fd); });
    return true;
}

void WebViewHelperProcess::setCallbacks (MessageCallback onMessage, ExitCallback onExit)
{
    if (shared != nullptr)
    {
        shared->onMessage = std::move (onMessage);
        shared->onExit = std::move (onExit);
    }
}

void WebViewHelperProcess::send (const juce::String& jsonLine)
{
    if (pid <= 0)
        return;

    auto line = jsonLine.toStdString() + "\n";
    bool justStalled = false;

    {
        std::lock_guard<std::mutex> lock (queueLock);

        if (closing || stalled)
            return;

        if (queuedBytes + line.size() > maxQueuedBytes)
        {
            // The helper has stopped reading: treat it like one that died.
            stalled = justStalled = true;
            queue.clear();
            queuedBytes = 0;
        }
        else
        {
            queuedBytes += line.size();
            queue.push_back (std::move (line));
        }
    }

    if (justStalled)
    {
        juce::Logger::writeToLog ("K-Vessik editor: the web view helper stopped reading; it is treated as stopped");

        if (auto state = shared)
            juce::MessageManager::callAsync ([state]
            {
                if (state->alive && state->onExit)
                    state->onExit();
            });

        return;
    }

    queueChanged.notify_one();
}

void WebViewHelperProcess::writerLoop (int fd)
{
    for (;;)
    {
        std::string line;

        {
            std::unique_lock<std::mutex> lock (queueLock);
            queueChanged.wait (lock, [this] { return closing || ! queue.empty(); });

            if (queue.empty())
                break;   // closing, and everything queued went out

            line = std::move (queue.front());
            queue.pop_front();
            queuedBytes -= line.size();
        }

        for (size_t done = 0; done < line.size();)
        {
            const auto n = ::send (fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                return;   // the helper is gone; the reader reports it

            done += (size_t) n;
        }
    }

    ::shutdown (fd, SHUT_WR);
}

void WebViewHelperProcess::readerLoop (int fd)
{
    std::string buffer;
    char chunk[65536];
    auto state = shared;
    bool discarding = false;   // inside a line that was too long, up to its end

    for (;;)
    {
        const auto n = ::recv (fd, chunk, sizeof (chunk), 0);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            break;

        // Only the bytes just received can hold a new line end: a long message is
        // scanned once, not once per chunk.
        auto scanFrom = buffer.size();
        buffer.append (chunk, (size_t) n);

        if (discarding)
        {
            const auto end = buffer.find ('\n');

            if (end == std::string::npos)
            {
                buffer.clear();
                continue;
            }

            buffer.erase (0, end + 1);
            discarding = false;
            scanFrom = 0;
        }

        size_t lineStart = 0;

        for (auto end = buffer.find ('\n', scanFrom); end != std::string::npos; end = buffer.find ('\n', lineStart))
        {
            auto message = juce::JSON::parse (juce::String::fromUTF8 (buffer.data() + lineStart, (int) (end - lineStart)));
            lineStart = end + 1;

            if (message.isObject())
                juce::MessageManager::callAsync ([state, message]
                {
                    if (state->alive && state->onMessage)
                        state->onMessage (message);
                });
        }

        buffer.erase (0, lineStart);

        if (buffer.size() > maxIncomingLineBytes)
        {
            juce::MessageManager::callAsync ([]
            {
                juce::Logger::writeToLog ("K-Vessik editor: dropped a message from the web view helper longer than "
                                          + juce::String ((juce::int64) maxIncomingLineBytes) + " bytes");
            });
            buffer.clear();
            discarding = true;
        }
    }

    juce::MessageManager::callAsync ([state]
    {
        if (state->alive && state->onExit)
            state->onExit();
    });
}

bool WebViewHelperProcess::waitForExit (int milliseconds)
{
    // Waits without reaping: while the helper is an unreaped zombie its process group
    // id cannot be reused, so the group can still be signalled safely.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    for (;;)
    {
        siginfo_t info {};
        const auto r = ::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT);

        if (r < 0 || info.si_pid == pid)
            return true;

        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        juce::Thread::sleep (5);
    }
}

void WebViewHelperProcess::stop()
{
    if (shared != nullptr)
        shared->alive = false;

    if (pid > 0)
    {
        send (R"({"type":"quit"})");

        {
            std::lock_guard<std::mutex> lock (queueLock);
            closing = true;
        }

        queueChanged.notify_one();

        if (! waitForExit (1000))
            ::kill (pid, SIGKILL);

        // Whatever the helper left running in its group (WebKit's processes) ends with it.
        ::kill (-pid, SIGKILL);
        int status = 0;
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}

        pid = -1;
    }

    if (socketFd >= 0)
        ::shutdown (socketFd, SHUT_RDWR);

    {
        std::lock_guard<std::mutex> lock (queueLock);
        closing = true;
        queue.clear();
        queuedBytes = 0;
    }

    queueChanged.notify_one();

    if (writer.joinable())
        writer.join();

    if (reader.joinable())
        reader.join();

    if (socketFd >= 0)
    {
        ::close (socketFd);
        socketFd = -1;
    }

    shared.reset();
}
