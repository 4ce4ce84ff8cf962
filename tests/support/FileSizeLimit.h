#pragma once
// Running a call with the process's file size limited, as on a full disk.
#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

/** The call's answer when made in a child process whose files may grow to at most `limit`
    bytes, with SIGXFSZ ignored so that a write past the limit comes back short, as on a
    full disk. Nothing when the child did not get to answer. */
template <typename Call>
inline std::optional<bool> answerUnderFileSizeLimit (rlim_t limit, Call&& call)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::signal (SIGXFSZ, SIG_IGN);
        const rlimit bound { limit, limit };
        if (::setrlimit (RLIMIT_FSIZE, &bound) != 0)
            ::_exit (3);
        ::_exit (call() ? 1 : 0);
    }

    int status = 0;
    if (child < 0 || ::waitpid (child, &status, 0) != child || ! WIFEXITED (status) || WEXITSTATUS (status) > 1)
        return std::nullopt;
    return WEXITSTATUS (status) == 1;
}
