#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

/** The system's file dialog on Linux: zenity, or kdialog in a KDE session or where zenity
    is missing, run as a child process with the arguments the framework's own chooser gives
    them.

    The framework's chooser makes the dialog's start folder the working folder of the whole
    process while it starts the program (and sets WINDOWID in the process's environment), so
    any other thread of the host resolving a relative path meanwhile resolves it in the wrong
    place. Here the program is spawned straight into its start folder: the host's working
    folder and environment are never touched.

    Each dialog program runs in a process group of its own, so that ending a dialog also ends
    whatever its program started. Message thread only. A dialog still open when the framework
    shuts down is ended. */
class SystemFileDialog
{
public:
    struct Request
    {
        juce::String title;
        juce::File initialLocation;      // a folder, or a file (the default name of a save dialog)
        juce::String pattern;            // "*.scl" or "*.wav;*.aiff;*.flac"
        int flags = 0;                   // juce::FileBrowserComponent flags
    };

    /** What to run for a request. */
    struct Command
    {
        juce::File program;
        juce::StringArray arguments;     // after the program's name
        juce::File workingFolder;        // the child's own; the host's stays as it is
        juce::String windowId;           // WINDOWID for the child only, empty for none
    };

    /** The command for a request, or nothing when neither dialog program is on PATH. */
    static std::optional<Command> makeCommand (const Request& request);

    /** The file the dialog answered: its output, trimmed, taken relative to its working
        folder; no file for no output (a cancelled dialog) or an output too long to be a path. */
    static juce::File resultFromOutput (const juce::String& output, const juce::File& workingFolder);

    /** Starts the dialog and returns its number (for close()), or 0 (and no call) when no
        dialog program is installed. onResult is called once on the message thread with the
        chosen file, or an empty file when the dialog was cancelled. onCannotStart is called
        instead, once and later on the message thread, when the program could not be started:
        the spawn failed (a script whose interpreter is missing), or it ended with no answer and
        the status a shell or loader gives a program it cannot run (126, 127). Neither is called
        after close(), nor when the framework shuts down first. */
    static int launch (const Request& request, std::function<void (const juce::File&)> onResult,
                       std::function<void()> onCannotStart);

    /** Ends a dialog that is still open: its program, with every process it started, is
        killed and reaped, and none of its callbacks is called. Nothing for a dialog that has
        ended. */
    static void close (int dialog);

    /** The output read from a dialog; anything longer is not a path. */
    static constexpr size_t maxOutputBytes = 64 * 1024;
};
