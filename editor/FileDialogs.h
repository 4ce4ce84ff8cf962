#pragma once

#include "editor/WebBrowserOptions.h"

#include <juce_gui_basics/juce_gui_basics.h>

class KVessikAudioProcessor;
class KVessikAudioProcessorEditor;

/** The page's file dialogs: loading and saving Scala scales (.scl) and keyboard mappings
    (.kbm), exporting the tuning documentation, and importing audio as a user wavetable.

    Each launch creates its own native file chooser, kept alive by its own callback, and
    returns at once; the callback runs on the message thread, does the file work and
    completes the page's call exactly once. A dialog closes with the editor that opened it
    (its program ended, or the built-in browser taken down), and its answer is not applied:
    the page that asked has gone. The callback also reaches the processor only while that
    editor exists.

    The handle... functions are the callbacks' work for a chosen file; an empty file means
    the dialog was cancelled. */
namespace FileDialogs
{
    using Completion = WebBrowserOptions::NativeFunctionCompletion;

    enum class Kind
    {
        loadScala,
        loadKbm,
        saveScala,
        saveKbm,
        exportTuningHtml,
        importWavetable
    };

    /** One dialog to show: what the framework's chooser is built and launched with, and
        what to call with the chosen file (an empty file when cancelled). */
    struct DialogRequest
    {
        Kind kind;
        juce::String title;
        juce::File initialLocation;
        juce::String pattern;
        int flags = 0;
        std::function<void (const juce::File&)> onResult;
    };

    /** Shows a dialog. Without one set, the system's dialog program is used (or, where
        none is installed or the one installed cannot start, the framework's own file
        browser); tests set their own to choose a file in place of a user. */
    using Launcher = std::function<void (DialogRequest)>;
    void setLauncher (Launcher launcher);

    /** Opens the dialog of that kind; the completion is called from its callback. */
    void launch (KVessikAudioProcessorEditor& editor, Kind kind, Completion completion, int oscillator = 0);

    /** The callback a dialog runs with its chosen file (empty when cancelled): does the
        work on the editor's processor while the editor exists, else nothing. */
    std::function<void (const juce::File&)> makeResultHandler (KVessikAudioProcessorEditor& editor, Kind kind,
                                                               Completion completion, int oscillator = 0);

    /** The framework's browser flags of each kind's dialog. */
    int getLaunchFlags (Kind kind);

    /** The start location: the Documents folder, or for a save dialog its default file there. */
    juce::File getInitialLocation (Kind kind);

    //==============================================================================
    void handleLoadScalaResult (KVessikAudioProcessor&, const juce::File& chosen, const Completion&);
    void handleLoadKbmResult (KVessikAudioProcessor&, const juce::File& chosen, const Completion&);
    void handleSaveScalaResult (KVessikAudioProcessor&, const juce::File& chosen, const Completion&);
    void handleSaveKbmResult (KVessikAudioProcessor&, const juce::File& chosen, const Completion&);
    void handleExportTuningHtmlResult (KVessikAudioProcessor&, const juce::File& chosen, const Completion&);
    void handleImportWavetableResult (KVessikAudioProcessor&, const juce::File& chosen, int oscillator, const Completion&);

    /** An open dialog's result counts as cancelled when it is empty, a folder, or not there. */
    bool isCancelledOpenResult (const juce::File& chosen);

    /** Writes text for the user as UTF-8 without a byte-order mark, every LF not already
        after a CR written as CR LF, through a hidden temporary file in the target's folder
        that replaces the target only once every byte is on disk. False (with any earlier
        file of that name left as it was) when anything fails or the target is a folder. */
    bool writeUserTextFile (const juce::File& target, const juce::String& text);
}
