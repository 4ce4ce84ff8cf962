#include "editor/FileDialogs.h"

#include "editor/NativeFunctionHelpers.h"
#include "editor/PluginEditor.h"
#include "editor/SystemFileDialog.h"
#include "editor/WebJson.h"
#include "plugin/PluginProcessor.h"
#include "tuning/ScalaFiles.h"
#include "tuning/TuningDocumentation.h"

namespace FileDialogs
{
namespace
{
    struct DialogSpec
    {
        const char* title;
        const char* pattern;
        const char* defaultFileName;   // save dialogs only
        bool isSave;
    };

    DialogSpec specOf (Kind kind)
    {
        switch (kind)
        {
            case Kind::loadScala:        return { "Load Scala File", "*.scl", nullptr, false };
            case Kind::loadKbm:          return { "Load Keyboard Mapping", "*.kbm", nullptr, false };
            case Kind::saveScala:        return { "Save Scala File", "*.scl", "tuning.scl", true };
            case Kind::saveKbm:          return { "Save Keyboard Mapping", "*.kbm", "mapping.kbm", true };
            case Kind::exportTuningHtml: return { "Export Tuning Documentation", "*.html", "tuning-export.html", true };
            case Kind::importWavetable:  return { "Import Wavetable", "*.wav;*.aiff;*.flac", nullptr, false };
        }

        return { "", "*", nullptr, false };
    }

    Launcher& launcherOverride()
    {
        static Launcher launcher;
        return launcher;
    }

    void launchSystemDialog (DialogRequest request)
    {
        // The system's dialog program, started in its folder (the host's working folder is
        // never changed). Where none is installed, the framework's own file browser.
        const SystemFileDialog::Request systemRequest { request.title, request.initialLocation, request.pattern, request.flags };

        if (SystemFileDialog::launch (systemRequest, request.onResult))
            return;

        // The chooser lives until its callback has run: the callback holds it, and the
        // framework lets go of the callback once it has called it.
        auto chooser = std::make_shared<juce::FileChooser> (request.title, request.initialLocation, request.pattern, false);
        chooser->launchAsync (request.flags, [chooser, onResult = std::move (request.onResult)] (const juce::FileChooser& fc)
        {
            onResult (fc.getResult());
        });
    }

    /** Writes the text file a save dialog chose; the completion gets the success value or,
        when the dialog was cancelled or the write failed, the failure value. */
    void completeSave (const juce::File& chosen, const juce::String& text, const juce::var& success,
                       const juce::var& failure, const Completion& complete)
    {
        if (chosen.getFullPathName().isEmpty() || ! writeUserTextFile (chosen, text))
            return complete (failure);

        complete (success);
    }
}

//==============================================================================
int getLaunchFlags (Kind kind)
{
    // Save dialogs ask before replacing an existing file.
    return specOf (kind).isSave ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                      | juce::FileBrowserComponent::warnAboutOverwriting
                                : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
}

juce::File getInitialLocation (Kind kind)
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    if (documents.getFullPathName().isEmpty())
        return {};

    const auto spec = specOf (kind);
    return spec.defaultFileName != nullptr ? documents.getChildFile (spec.defaultFileName) : documents;
}

void setLauncher (Launcher launcher)
{
    launcherOverride() = std::move (launcher);
}

std::function<void (const juce::File&)> makeResultHandler (KVessikAudioProcessorEditor& editor, Kind kind,
                                                           Completion completion, int oscillator)
{
    return [safeEditor = juce::Component::SafePointer<KVessikAudioProcessorEditor> (&editor), kind,
            complete = std::move (completion), oscillator] (const juce::File& chosen)
    {
        // The editor went while the dialog was open: its page is gone, the result is dropped.
        auto* liveEditor = safeEditor.getComponent();

        if (liveEditor == nullptr)
            return;

        auto& processor = liveEditor->getProcessor();

        switch (kind)
        {
            case Kind::loadScala:        handleLoadScalaResult (processor, chosen, complete); break;
            case Kind::loadKbm:          handleLoadKbmResult (processor, chosen, complete); break;
            case Kind::saveScala:        handleSaveScalaResult (processor, chosen, complete); break;
            case Kind::saveKbm:          handleSaveKbmResult (processor, chosen, complete); break;
            case Kind::exportTuningHtml: handleExportTuningHtmlResult (processor, chosen, complete); break;
            case Kind::importWavetable:  handleImportWavetableResult (processor, chosen, oscillator, complete); break;
        }
    };
}

void launch (KVessikAudioProcessorEditor& editor, Kind kind, Completion completion, int oscillator)
{
    const auto spec = specOf (kind);
    DialogRequest request { kind, spec.title, getInitialLocation (kind), spec.pattern, getLaunchFlags (kind),
                            makeResultHandler (editor, kind, std::move (completion), oscillator) };

    if (auto& launcher = launcherOverride())
        launcher (std::move (request));
    else
        launchSystemDialog (std::move (request));
}

//==============================================================================
bool isCancelledOpenResult (const juce::File& chosen)
{
    return chosen.getFullPathName().isEmpty() || chosen.isDirectory() || ! chosen.exists();
}

void handleLoadScalaResult (KVessikAudioProcessor& processor, const juce::File& chosen, const Completion& complete)
{
    if (isCancelledOpenResult (chosen) || ! processor.tuningEngine.loadScalaFile (chosen))
        return complete (juce::var());

    NativeFunctionHelpers::markTuningPresetCustom (processor);
    complete (processor.tuningEngine.getTuningName());
}

void handleLoadKbmResult (KVessikAudioProcessor& processor, const juce::File& chosen, const Completion& complete)
{
    if (isCancelledOpenResult (chosen))
        return complete (false);

    complete (processor.tuningEngine.loadKBMFile (chosen));
}

void handleSaveScalaResult (KVessikAudioProcessor& processor, const juce::File& chosen, const Completion& complete)
{
    completeSave (chosen, processor.tuningEngine.exportScala(), chosen.getFileName(), juce::var(), complete);
}

void handleSaveKbmResult (KVessikAudioProcessor& processor, const juce::File& chosen, const Completion& complete)
{
    completeSave (chosen, processor.tuningEngine.exportKBM(), chosen.getFileName(), juce::var(), complete);
}

void handleExportTuningHtmlResult (KVessikAudioProcessor& processor, const juce::File& chosen, const Completion& complete)
{
    if (chosen.getFullPathName().isEmpty())
        return complete (false);

    completeSave (chosen, TuningDocumentation::createHtml (processor.tuningEngine, "K-Vessik"), true, false, complete);
}

void handleImportWavetableResult (KVessikAudioProcessor& processor, const juce::File& chosen, int oscillator,
                                  const Completion& complete)
{
    // A cancel is no failure and carries no reason; a refused file answers with the
    // library's reason, so the page can say why.
    if (isCancelledOpenResult (chosen))
        return complete (R"({"success":false})");

    juce::String reason;
    const auto stored = processor.userWavetableLibrary.importFromFile (chosen, &reason);

    if (stored.isEmpty())
        return complete ("{\"success\":false,\"error\":" + WebJson::quote (reason.isNotEmpty() ? reason : "Import failed") + "}");

    NativeFunctionHelpers::assignUserWavetable (processor, oscillator, stored);
    complete ("{\"success\":true,\"name\":" + WebJson::quote (stored) + "}");
}

//==============================================================================
bool writeUserTextFile (const juce::File& target, const juce::String& text)
{
    if (target.getFullPathName().isEmpty() || target.isDirectory())
        return false;

    const auto converted = ScalaFiles::withCrLfLineEnds (text);
    const auto numBytes = converted.getNumBytesAsUTF8();
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temporary.getFile(), 16384);

        if (! out.openedOk() || ! out.write (converted.toRawUTF8(), numBytes))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    // A short write (a full disk, a file size limit) does not always show in the stream's
    // status: only a temporary file that holds every byte may replace the target.
    if (temporary.getFile().getSize() != (juce::int64) numBytes)
        return false;

    return temporary.overwriteTargetFileWithTemporary();
}
}
