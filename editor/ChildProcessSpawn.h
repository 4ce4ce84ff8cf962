#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

/** Starting the editor's child programs (the file dialogs, the web view helper) with
    posix_spawn: the host is never forked without exec, and the child gets one chosen
    descriptor of the host, an empty signal mask and default handling of the signals
    the host may have changed, whatever the host set. */
namespace ChildProcessSpawn
{
    /** The host's environment with each "NAME=value" of overrides in place of the host's
        own NAME, the overrides last and in their order. */
    std::vector<std::string> environmentWith (const std::vector<std::string>& overrides);

    /** fd itself, unless it lies in first..last: then a close-on-exec duplicate of it above
        last (or -1 and errno when that fails), and fd is closed. */
    int moveOutOf (int fd, int first, int last);

    struct Options
    {
        juce::File program;                        // also the child's argv[0], as a full path
        juce::StringArray arguments;               // after the program's path
        std::vector<std::string> environment;      // the child's whole environment
        int descriptor = -1;                       // the host's; closed here once spawned
        int childDescriptor = -1;                  // the number the child finds it under
        std::optional<juce::File> workingFolder;   // entered by the child; else the host's
        bool standardInputAndErrorToNull = false;  // else the host's own
        std::vector<int> defaultSignals;           // default handling in the child
        bool ownProcessGroup = false;
    };

    /** Starts the program; 0 and the child's pid, or posix_spawn's error number. Either way
        the handed descriptor is closed in the host. The child keeps none of the host's
        descriptors above its standard three but the handed one. */
    int spawn (const Options& options, pid_t& child);
}
