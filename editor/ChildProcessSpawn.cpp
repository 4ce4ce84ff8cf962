/*
 * Starts a child program through posix_spawn and builds the environment and descriptor numbers it
 * is given. environmentWith copies the host's environment, drops each entry an override replaces
 * and appends the overrides. moveOutOf relocates a descriptor lying in a numeric range to a
 * close-on-exec number above it. spawn turns Options into file actions and attributes, runs the
 * program and closes the handed descriptor in the host whatever the outcome.
 */
#include "editor/ChildProcessSpawn.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace ChildProcessSpawn
{
    std::vector<std::string> environmentWith (const std::vector<std::string>& overrides)
    {
        std::vector<std::string> env;

        // environ itself may be null; the loop then copies nothing and only the overrides remain.
        for (auto** e = environ; e != nullptr && *e != nullptr; ++e)
        {
            const std::string entry (*e);
            const auto equals = entry.find ('=');
            bool replaced = false;

            // The same name: the same text up to and with the first '='.
            if (equals != std::string::npos)
                for (auto& o : overrides)
                    replaced = replaced || o.compare (0, equals + 1, entry, 0, equals + 1) == 0;

            if (! replaced)
                env.push_back (entry);
        }

        // Example: host "PATH=/bin" and override "PATH=/x" match on their first five characters
        // "PATH=", so the host's entry is dropped and "PATH=/x" is appended here. A host entry
        // without '=' is always kept.
        env.insert (env.end(), overrides.begin(), overrides.end());
        return env;
    }

    int moveOutOf (int fd, int first, int last)
    {
        if (fd < first || fd > last)
            return fd;

        // Returns the lowest free number at or above last + 1, or -1 when it fails. Example: fd 1
        // with range 0..2 becomes 3 or higher. fd is closed even on failure.
        const int moved = ::fcntl (fd, F_DUPFD_CLOEXEC, last + 1);
        ::close (fd);
        return moved;
    }

    int spawn (const Options& options, pid_t& child)
    {
        // The handed descriptor goes to its number in the child (dup2 clears close-on-exec
        // there); every descriptor of the host above it and the standard three is closed.
        const auto folder = options.workingFolder.has_value() ? options.workingFolder->getFullPathName().toStdString()
                                                              : std::string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);

        if (options.workingFolder.has_value())
            posix_spawn_file_actions_addchdir_np (&actions, folder.c_str());

        if (options.standardInputAndErrorToNull)
            posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

        posix_spawn_file_actions_adddup2 (&actions, options.descriptor, options.childDescriptor);

        if (options.standardInputAndErrorToNull)
            posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

        // Example: childDescriptor 5 closes 6 and up; childDescriptor 1 gives max(1, 2) + 1 = 3,
        // keeping the standard three.
        posix_spawn_file_actions_addclosefrom_np (&actions, std::max (options.childDescriptor, (int) STDERR_FILENO) + 1);

        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t noSignals, defaults;
        sigemptyset (&noSignals);
        sigemptyset (&defaults);
        for (int s : options.defaultSignals)
            sigaddset (&defaults, s);
        // Both flags below make the child start with an empty mask and with the listed signals at
        // default handling.
        posix_spawnattr_setsigmask (&attributes, &noSignals);
        posix_spawnattr_setsigdefault (&attributes, &defaults);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;

        if (options.ownProcessGroup)
        {
            // Group 0 gives the child a new process group whose id is its own pid.
            posix_spawnattr_setpgroup (&attributes, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }

        posix_spawnattr_setflags (&attributes, flags);

        const auto path = options.program.getFullPathName().toStdString();
        std::vector<std::string> args { path };
        for (auto& a : options.arguments)
            args.push_back (a.toStdString());

        // argv and envp need non-const char*, and they point into args and this copy, so both must
        // outlive posix_spawn.
        auto environment = options.environment;
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        for (auto& e : environment)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        // posix_spawn returns an error number directly, not -1 with errno.
        const int result = ::posix_spawn (&child, path.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
        ::close (options.descriptor);
        return result;
    }
}
