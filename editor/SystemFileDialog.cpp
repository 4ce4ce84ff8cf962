#include "editor/SystemFileDialog.h"

#include "editor/ChildProcessSpawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
    bool isSet (int flags, int flag) { return (flags & flag) != 0; }

    /** The program of that name in an absolute folder of PATH: relative entries would be
        resolved against the host's working folder, which is nobody's choice here. */
    juce::File findOnPath (const char* name)
    {
        const auto* path = std::getenv ("PATH");

        for (auto& folder : juce::StringArray::fromTokens (path != nullptr ? path : "", ":", ""))
        {
            if (! juce::File::isAbsolutePath (folder))
                continue;

            const auto candidate = juce::File (folder).getChildFile (name);
            struct stat info {};

            if (::stat (candidate.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode)
                && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                return candidate;
        }

        return {};
    }

    bool isKdeFullSession()
    {
        return juce::SystemStats::getEnvironmentVariable ("KDE_FULL_SESSION", {}).equalsIgnoreCase ("true");
    }

    juce::String getTopWindowId()
    {
        if (auto* top = juce::TopLevelWindow::getActiveTopLevelWindow())
            if (auto handle = (juce::uint64) (juce::pointer_sized_uint) top->getWindowHandle())
                return juce::String (handle);

        return {};
    }

    /** Starts the program in its working folder with its output on a pipe; the child's pid
        and the pipe's read end (non-blocking), or an error number. */
    int spawn (const SystemFileDialog::Command& command, pid_t& child, int& output)
    {
        int fds[2];

        if (::pipe2 (fds, O_CLOEXEC) != 0)
            return errno;

        // Both ends above the standard three, so that the child's own 0, 1 and 2 never
        // collide with them.
        fds[0] = ChildProcessSpawn::moveOutOf (fds[0], STDIN_FILENO, STDERR_FILENO);
        fds[1] = ChildProcessSpawn::moveOutOf (fds[1], STDIN_FILENO, STDERR_FILENO);

        if (fds[0] < 0 || fds[1] < 0)
        {
            const int error = errno;
            ::close (fds[0]);
            ::close (fds[1]);
            return error;
        }

        ::fcntl (fds[0], F_SETFL, ::fcntl (fds[0], F_GETFL) | O_NONBLOCK);

        // The child enters its folder itself; it reads nothing, writes its answer to the pipe,
        // its chatter to nowhere, and keeps none of the host's other descriptors.
        ChildProcessSpawn::Options options;
        options.program = command.program;
        options.arguments = command.arguments;
        std::vector<std::string> overrides;
        if (command.windowId.isNotEmpty())
            overrides.push_back ("WINDOWID=" + command.windowId.toStdString());
        options.environment = ChildProcessSpawn::environmentWith (overrides);
        options.descriptor = fds[1];
        options.childDescriptor = STDOUT_FILENO;
        options.workingFolder = command.workingFolder;
        options.standardInputAndErrorToNull = true;

        // Default handling of the signals a host commonly changes.
        options.defaultSignals = { SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD };

        // A group of its own: ending the dialog ends whatever its program started too.
        options.ownProcessGroup = true;

        if (const int result = ChildProcessSpawn::spawn (options, child); result != 0)
        {
            ::close (fds[0]);
            return result;
        }

        output = fds[0];
        return 0;
    }
}

/** The dialogs whose programs are running: each is watched until its program ends, then
    its answer goes to its callback. A dialog closed by its owner, or still open when the
    framework shuts down, is ended: its process group killed, its program reaped, its
    callbacks dropped. Message thread only. */
class RunningFileDialogs final : private juce::Timer,
                                 public juce::DeletedAtShutdown
{
public:
    struct Dialog
    {
        int id = 0;
        pid_t pid = -1;                  // -1: the program could not be started
        int output = -1;
        juce::File workingFolder;
        std::function<void (const juce::File&)> onResult;
        std::function<void()> onCannotStart;
        std::string text;
        bool tooLong = false;
    };

    ~RunningFileDialogs() override
    {
        stopTimer();

        for (auto& d : dialogs)
            end (d);

        clearSingletonInstance();
    }

    int add (Dialog dialog)
    {
        dialog.id = ++lastId;
        dialogs.push_back (std::move (dialog));

        if (! isTimerRunning())
            startTimer (100);

        return lastId;
    }

    void close (int id)
    {
        for (auto it = dialogs.begin(); it != dialogs.end(); ++it)
        {
            if (it->id == id)
            {
                end (*it);
                dialogs.erase (it);
                break;
            }
        }

        if (dialogs.empty())
            stopTimer();
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (RunningFileDialogs)

private:
    /** Kills the dialog's process group and reaps its program (a killed program cannot keep
        the wait waiting). A program a host reaped itself (ECHILD) is no longer ours to kill:
        its number may belong to another process by now. */
    static void end (Dialog& d)
    {
        if (d.pid > 0)
        {
            int status = 0;
            auto reaped = ::waitpid (d.pid, &status, WNOHANG);
            while (reaped < 0 && errno == EINTR)
                reaped = ::waitpid (d.pid, &status, WNOHANG);

            if (reaped == 0 || reaped == d.pid)
                ::kill (-d.pid, SIGKILL);   // a group with members keeps its number

            if (reaped == 0)
            {
                ::kill (d.pid, SIGKILL);    // also when it left its group
                while (::waitpid (d.pid, &status, 0) < 0 && errno == EINTR) {}
            }
        }

        if (d.output >= 0)
            ::close (d.output);
    }

    static void drain (Dialog& d)
    {
        char buffer[4096];

        for (;;)
        {
            const auto n = ::read (d.output, buffer, sizeof (buffer));

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                return;   // nothing more for now, or the end

            if (d.tooLong || d.text.size() + (size_t) n > SystemFileDialog::maxOutputBytes)
                d.tooLong = true;
            else
                d.text.append (buffer, (size_t) n);
        }
    }

    /** A program that ended with no answer and the status with which a shell (a script's
        interpreter missing, an exec that failed) or the loader says it could not run it. */
    static bool couldNotRun (int status, const Dialog& d)
    {
        return WIFEXITED (status) && (WEXITSTATUS (status) == 126 || WEXITSTATUS (status) == 127)
               && d.text.empty() && ! d.tooLong;
    }

    void timerCallback() override
    {
        std::vector<std::pair<Dialog, bool>> finished;   // with whether it could not start

        for (auto it = dialogs.begin(); it != dialogs.end();)
        {
            if (it->pid <= 0)
            {
                finished.emplace_back (std::move (*it), true);
                it = dialogs.erase (it);
                continue;
            }

            drain (*it);
            int status = 0;
            const auto reaped = ::waitpid (it->pid, &status, WNOHANG);

            // ECHILD: a host that reaps every child took it.
            if (reaped == it->pid || (reaped < 0 && errno == ECHILD))
            {
                drain (*it);
                ::close (it->output);
                const bool cannotStart = reaped == it->pid && couldNotRun (status, *it);
                finished.emplace_back (std::move (*it), cannotStart);
                it = dialogs.erase (it);
            }
            else
            {
                ++it;
            }
        }

        if (dialogs.empty())
            stopTimer();

        // Last, as a callback may open the next dialog.
        for (auto& [d, cannotStart] : finished)
        {
            if (cannotStart)
            {
                juce::Logger::writeToLog ("K-Vessik editor: the file dialog program could not start; using the built-in browser");
                d.onCannotStart();
                continue;
            }

            const auto answer = d.tooLong ? juce::File()
                                          : SystemFileDialog::resultFromOutput (juce::String::fromUTF8 (d.text.data(), (int) d.text.size()),
                                                                                d.workingFolder);
            d.onResult (answer);
        }
    }

    std::vector<Dialog> dialogs;
    int lastId = 0;
};

JUCE_IMPLEMENT_SINGLETON (RunningFileDialogs)

//==============================================================================
std::optional<SystemFileDialog::Command> SystemFileDialog::makeCommand (const Request& request)
{
    const auto zenity = findOnPath ("zenity");
    const auto kdialog = findOnPath ("kdialog");

    // Directories only when files are not asked for: the programs choose one or the other.
    const bool isDirectory = isSet (request.flags, juce::FileBrowserComponent::canSelectDirectories)
                             && ! isSet (request.flags, juce::FileBrowserComponent::canSelectFiles);
    const bool isSave = isSet (request.flags, juce::FileBrowserComponent::saveMode);
    const auto& start = request.initialLocation;
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    Command command;

    // The start folder: the location itself when it is a folder, else its folder, else home.
    command.workingFolder = start.isDirectory() ? start
                          : start.getParentDirectory().isDirectory() ? start.getParentDirectory()
                                                                     : home;

    // kdialog in a KDE session, or where zenity is missing.
    if (kdialog != juce::File() && (isKdeFullSession() || zenity == juce::File()))
    {
        command.program = kdialog;
        auto& args = command.arguments;

        if (request.title.isNotEmpty())
            args.add ("--title=" + request.title);

        if (const auto windowId = getTopWindowId(); windowId.isNotEmpty())
            args.addArray ({ "--attach", windowId });

        args.add (isSave ? "--getsavefilename" : isDirectory ? "--getexistingdirectory" : "--getopenfilename");

        juce::File startPath = start.exists()                          ? start
                             : start.getParentDirectory().isDirectory() ? start.getParentDirectory()
                             : isSave                                  ? home.getChildFile (start.getFileName())
                                                                       : home;
        args.add (startPath.getFullPathName());
        args.add ("(" + request.pattern.replaceCharacter (';', ' ') + ")");
        return command;
    }

    if (zenity == juce::File())
        return std::nullopt;

    command.program = zenity;
    auto& args = command.arguments;
    args.add ("--file-selection");

    if (isSet (request.flags, juce::FileBrowserComponent::warnAboutOverwriting))
        args.add ("--confirm-overwrite");

    if (request.title.isNotEmpty())
        args.add ("--title=" + request.title);

    if (isSave)
        args.add ("--save");

    if (isDirectory)
        args.add ("--directory");

    if (request.pattern.isNotEmpty() && request.pattern != "*" && request.pattern != "*.*")
        args.add ("--file-filter=" + juce::StringArray::fromTokens (request.pattern, ";,|", "\"").joinIntoString (" "));

    // Taken by zenity relative to its working folder, the start folder.
    if (const auto name = start.getFileName(); name.isNotEmpty())
        args.add ("--filename=" + name);

    // Lets zenity place itself over the host's window.
    command.windowId = getTopWindowId();
    return command;
}

juce::File SystemFileDialog::resultFromOutput (const juce::String& output, const juce::File& workingFolder)
{
    const auto path = output.trim();

    if (path.isEmpty() || (size_t) path.getNumBytesAsUTF8() > maxOutputBytes)
        return {};

    return workingFolder.getChildFile (path);
}

int SystemFileDialog::launch (const Request& request, std::function<void (const juce::File&)> onResult,
                              std::function<void()> onCannotStart)
{
    const auto command = makeCommand (request);

    if (! command.has_value())
        return 0;

    RunningFileDialogs::Dialog dialog;
    dialog.workingFolder = command->workingFolder;
    dialog.onResult = std::move (onResult);
    dialog.onCannotStart = std::move (onCannotStart);

    if (const int error = spawn (*command, dialog.pid, dialog.output); error != 0)
    {
        juce::Logger::writeToLog ("K-Vessik editor: cannot start the file dialog " + command->program.getFullPathName()
                                  + ": " + juce::String (std::strerror (error)));

        // Answered later, as every dialog is, and only while it is not closed.
        dialog.pid = -1;
        dialog.output = -1;
    }

    return RunningFileDialogs::getInstance()->add (std::move (dialog));
}

void SystemFileDialog::close (int dialog)
{
    if (auto* running = RunningFileDialogs::getInstanceWithoutCreating())
        running->close (dialog);
}
