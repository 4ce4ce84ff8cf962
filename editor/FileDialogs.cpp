#include "editor/FileDialogs.h"

#include "editor/NativeFunctionHelpers.h"
#include "editor/PluginEditor.h"
#include "editor/SystemFileDialog.h"
#include "editor/WebJson.h"
#include "plugin/PluginProcessor.h"
#include "tuning/ScalaFiles.h"
#include "tuning/TuningDocumentation.h"

#include <algorithm>
#include <map>
#include <memory>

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

    /** The dialogs one editor has open. They close with the editor: a system dialog's program
        is ended and a built-in browser taken down, so that no dialog outlives the page that
        asked for it and no answer arrives after it. Message thread only. */
    class EditorDialogs final : private juce::ComponentListener
    {
    public:
        using Owners = std::map<juce::Component*, std::unique_ptr<EditorDialogs>>;

        static EditorDialogs& of (juce::Component& editor)
        {
            auto& entry = owners()[&editor];

            if (entry == nullptr)
                entry.reset (new EditorDialogs (editor));

            return *entry;
        }

        ~EditorDialogs() override
        {
            if (auto* e = editor.getComponent())
                e->removeComponentListener (this);
        }

        /** The system's dialog program, started in its folder (the host's working folder is
            never changed). Where none is installed, or the one installed cannot start, the
            framework's own file browser. */
        void launch (DialogRequest request)
        {
            const SystemFileDialog::Request systemRequest { request.title, request.initialLocation, request.pattern, request.flags };
            auto onResult = std::make_shared<std::function<void (const juce::File&)>> (std::move (request.onResult));
            request.onResult = nullptr;

            const int dialog = SystemFileDialog::launch (systemRequest,
                                                         [onResult] (const juce::File& chosen) { (*onResult) (chosen); },
                                                         [key = editor.getComponent(), request, onResult]
                                                         {
                                                             // Never after the editor closed: its dialogs were closed with it.
                                                             if (auto it = owners().find (key); it != owners().end())
                                                                 it->second->launchBuiltIn (request, onResult);
                                                         });

            if (dialog == 0)
                launchBuiltIn (request, onResult);
            else
                systemDialogs.push_back (dialog);
        }

    private:
        explicit EditorDialogs (juce::Component& e) : editor (&e) { e.addComponentListener (this); }

        static Owners& owners()
        {
            static Owners map;
            return map;
        }

        void launchBuiltIn (const DialogRequest& request, std::shared_ptr<std::function<void (const juce::File&)>> onResult)
        {
            auto chooser = std::make_shared<juce::FileChooser> (request.title, request.initialLocation, request.pattern, false);
            choosers.push_back (chooser);

            // The editor holds the chooser; once it has answered, the chooser goes.
            chooser->launchAsync (request.flags, [this, raw = chooser.get(), onResult] (const juce::FileChooser& fc)
            {
                const auto chosen = fc.getResult();
                auto it = std::find_if (choosers.begin(), choosers.end(), [raw] (auto& c) { return c.get() == raw; });
                auto keep = it != choosers.end() ? *it : nullptr;   // released when this returns

                if (it != choosers.end())
                    choosers.erase (it);

                (*onResult) (chosen);
            });
        }

        void componentBeingDeleted (juce::Component& component) override
        {
            for (auto dialog : systemDialogs)
                SystemFileDialog::close (dialog);

            systemDialogs.clear();
            choosers.clear();   // takes each built-in browser down; its callback is not called
            component.removeComponentListener (this);
            owners().erase (&component);   // deletes this: the last thing done here
        }

        juce::Component::SafePointer<juce::Component> editor;
        std::vector<int> systemDialogs;   // ended ones too: closing those does nothing
        std::vector<std::shared_ptr<juce::FileChooser>> choosers;
    };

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
        EditorDialogs::of (editor).launch (std::move (request));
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
