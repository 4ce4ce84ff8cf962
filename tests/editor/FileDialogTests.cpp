// The six file dialogs: how each is opened, what its callback does with a chosen file, a
// folder or a cancel, the bytes it writes, and what happens when a write fails or the
// editor has gone while the dialog was open.
#include "FakeZenity.h"
#include "NativeFunctionTestSupport.h"
#include "editor/SystemFileDialog.h"

#include <cerrno>
#include <csignal>
#include <sys/resource.h>

using nativetest::describe;
using nativetest::NativeFunctionFixture;
using Kind = FileDialogs::Kind;

namespace
{
const char* scaleText = "! quarter.scl\n!\nQuarter test\n 3\n!\n 250.0\n 500.0\n 2/1\n";
const char* mappingText = "! test.kbm\n12\n0\n127\n60\n69\n440.0\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n";

/** Every LF of the text comes after a CR. */
bool hasOnlyCrLfLineEnds (const juce::String& text)
{
    for (int i = 0; i < text.length(); ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;

    return text.contains ("\r\n");
}

juce::String readBytes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes.toString();
}

/** Limits the size of any file this process writes, for as long as it exists. The test
    runs as root, where permission bits stop no write; a file size limit does. */
struct FileSizeLimit
{
    explicit FileSizeLimit (rlim_t bytes)
    {
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);   // a failed write, not a killed process
        ::getrlimit (RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = bytes;
        active = ::setrlimit (RLIMIT_FSIZE, &limited) == 0;
    }

    ~FileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
    bool active = false;
};

struct DialogFixture : NativeFunctionFixture
{
    DialogFixture()
    {
        files = home.getChildFile ("files");
        files.createDirectory();
        files.getChildFile ("quarter.scl").replaceWithText (scaleText);
        files.getChildFile ("test.kbm").replaceWithText (mappingText);
        files.getChildFile ("broken.kbm").replaceWithText ("not a mapping\n");
        files.getChildFile ("notes.txt").replaceWithText ("not audio\n");
        files.getChildFile ("a folder").createDirectory();
        wavetableFolder.getChildFile ("Cosine.wav").copyFileTo (files.getChildFile ("Cosine.wav"));
    }

    /** Runs a dialog's callback work for that kind with the chosen file; what it completed
        with, or "none" when it did not complete, or "twice" when it completed twice. */
    juce::String answer (Kind kind, const juce::File& chosen, int oscillator = 1)
    {
        juce::Array<juce::var> results;
        const FileDialogs::Completion complete = [&results] (juce::var v) { results.add (v); };
        auto& p = *processor;

        switch (kind)
        {
            case Kind::loadScala:        FileDialogs::handleLoadScalaResult (p, chosen, complete); break;
            case Kind::loadKbm:          FileDialogs::handleLoadKbmResult (p, chosen, complete); break;
            case Kind::saveScala:        FileDialogs::handleSaveScalaResult (p, chosen, complete); break;
            case Kind::saveKbm:          FileDialogs::handleSaveKbmResult (p, chosen, complete); break;
            case Kind::exportTuningHtml: FileDialogs::handleExportTuningHtmlResult (p, chosen, complete); break;
            case Kind::importWavetable:  FileDialogs::handleImportWavetableResult (p, chosen, oscillator, complete); break;
        }

        if (results.isEmpty())
            return "none";

        return results.size() == 1 ? describe (results[0]) : juce::String ("twice");
    }

    juce::File files;
};
}

TEST_F (DialogFixture, EachDialogOpensInDocumentsAndAnswersACancelWithItsFailureValue)
{
    const auto documents = home.getChildFile ("Documents");
    const int openFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    const int saveFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                        | juce::FileBrowserComponent::warnAboutOverwriting;

    struct Case { const char* function; const char* params; const char* title; const char* pattern; juce::File start; int flags; const char* cancelled; };
    const Case cases[] = {
        { "loadScalaFile", "[]", "Load Scala File", "*.scl", documents, openFlags, "void" },
        { "loadKBMFile", "[]", "Load Keyboard Mapping", "*.kbm", documents, openFlags, "bool:false" },
        { "saveScalaFile", "[]", "Save Scala File", "*.scl", documents.getChildFile ("tuning.scl"), saveFlags, "void" },
        { "saveKBMFile", "[]", "Save Keyboard Mapping", "*.kbm", documents.getChildFile ("mapping.kbm"), saveFlags, "void" },
        { "exportTuningHTML", "[]", "Export Tuning Documentation", "*.html", documents.getChildFile ("tuning-export.html"), saveFlags, "bool:false" },
        { "importUserWavetable", "[]", "Import Wavetable", "*.wav;*.aiff;*.flac", documents, openFlags, R"({"success":false})" },
    };

    for (auto& c : cases)
    {
        dialogs.clear();
        const auto promiseId = nextPromiseId;
        ASSERT_EQ (callText (c.function, c.params), "pending") << c.function;
        ASSERT_EQ (dialogs.size(), 1u) << c.function;

        const auto& request = dialogs[0];
        EXPECT_EQ (request.title, c.title);
        EXPECT_EQ (request.pattern, c.pattern) << c.function;
        EXPECT_EQ (request.initialLocation, c.start) << c.function;
        EXPECT_EQ (request.flags, c.flags) << c.function;

        // Cancelling completes the page's call once, through the bridge.
        scripts.clear();
        request.onResult (juce::File());
        EXPECT_EQ (describe (takeCompletion (promiseId)), c.cancelled) << c.function;
    }

    EXPECT_FALSE (documents.exists());   // the start folder is not created
}

TEST_F (DialogFixture, CallbacksAnswerAChosenFileAFolderAndACancel)
{
    const auto folder = files.getChildFile ("a folder");
    const auto missing = files.getChildFile ("missing.scl");
    const auto out = home.getChildFile ("out");
    out.createDirectory();

    struct Case { Kind kind; juce::File chosen; juce::String expected; };
    const Case cases[] = {
        { Kind::loadScala, juce::File(), "void" },
        { Kind::loadScala, folder, "void" },
        { Kind::loadScala, missing, "void" },
        { Kind::loadScala, files.getChildFile ("notes.txt"), "void" },
        { Kind::loadKbm, juce::File(), "bool:false" },
        { Kind::loadKbm, folder, "bool:false" },
        { Kind::loadKbm, files.getChildFile ("broken.kbm"), "bool:false" },
        { Kind::loadKbm, files.getChildFile ("test.kbm"), "bool:true" },
        { Kind::saveScala, juce::File(), "void" },
        { Kind::saveScala, folder, "void" },                            // a folder is never replaced
        { Kind::saveScala, out.getChildFile ("mine.scl"), "mine.scl" },
        { Kind::saveKbm, juce::File(), "void" },
        { Kind::saveKbm, folder, "void" },
        { Kind::saveKbm, out.getChildFile ("mine.kbm"), "mine.kbm" },
        { Kind::exportTuningHtml, juce::File(), "bool:false" },
        { Kind::exportTuningHtml, folder, "bool:false" },
        { Kind::exportTuningHtml, out.getChildFile ("doc.html"), "bool:true" },
        { Kind::importWavetable, juce::File(), R"({"success":false})" },
        { Kind::importWavetable, folder, R"({"success":false})" },
        { Kind::importWavetable, files.getChildFile ("notes.txt"), R"({"success":false,"error":"Could not read audio file: notes.txt"})" },
    };

    const auto tuningBefore = processor->tuningEngine.getTuningName();
    const auto presetBefore = parameter ("tuningPreset");

    for (auto& c : cases)
        EXPECT_EQ (answer (c.kind, c.chosen), c.expected) << (int) c.kind << " " << c.chosen.getFullPathName();

    // Nothing that failed or was cancelled touched the tuning, the folder or the library.
    EXPECT_EQ (processor->tuningEngine.getTuningName(), tuningBefore);
    EXPECT_EQ (parameter ("tuningPreset"), presetBefore);
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (processor->userWavetableLibrary.getNames(), juce::StringArray ({ "Cosine", "Odd \"One\"", "Saw Stack" }));
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 3);
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0);   // no temporary files left
}

TEST_F (DialogFixture, ALoadedScaleBecomesTheCustomTuningUnderItsName)
{
    ASSERT_EQ (callText ("setTemperamentPreset", "[4]"), "bool:true");

    EXPECT_EQ (answer (Kind::loadScala, files.getChildFile ("quarter.scl")), "Quarter test");
    EXPECT_EQ ((int) parameter ("tuningPreset"), 10);
    EXPECT_EQ (callText ("getTuningIntervals"), "[0.000000,250.000000,500.000000,1200.000000]");
}

TEST_F (DialogFixture, SavedTextFilesAreTheEnginesTextWithCrLfLineEnds)
{
    ASSERT_EQ (callText ("loadEmbeddedTuning", R"(["just/5limit"])"), "bool:true");
    const auto out = home.getChildFile ("out");
    out.createDirectory();
    const auto existing = out.getChildFile ("old.scl");
    existing.replaceWithText ("an older scale\n");

    struct Case { Kind kind; juce::File target; juce::String completion; std::function<juce::String()> text; };
    const Case cases[] = {
        { Kind::saveScala, out.getChildFile ("new.scl"), "new.scl", [this] { return processor->tuningEngine.exportScala(); } },
        { Kind::saveScala, existing, "old.scl", [this] { return processor->tuningEngine.exportScala(); } },   // replaced
        { Kind::saveKbm, out.getChildFile ("map.kbm"), "map.kbm", [this] { return processor->tuningEngine.exportKBM(); } },
        { Kind::exportTuningHtml, out.getChildFile ("doc.html"), "bool:true", nullptr },
    };

    for (auto& c : cases)
    {
        ASSERT_EQ (answer (c.kind, c.target), c.completion) << c.target.getFileName();

        const auto written = readBytes (c.target);
        EXPECT_TRUE (hasOnlyCrLfLineEnds (written)) << c.target.getFileName();
        EXPECT_FALSE (written.startsWith ("\xEF\xBB\xBF")) << "no byte-order mark";

        if (c.text)
            EXPECT_EQ (written.replace ("\r\n", "\n"), c.text()) << c.target.getFileName();
        else
            EXPECT_TRUE (written.contains ("5-Limit JI") && written.contains ("<svg")) << written.substring (0, 300);
    }

    EXPECT_TRUE (readBytes (out.getChildFile ("new.scl")).startsWith ("! 5-Limit JI.scl\r\n!\r\n5-Limit JI\r\n"));
}

TEST_F (DialogFixture, AFailedWriteKeepsTheOldFileAndAnswersTheFailureValue)
{
    const auto out = home.getChildFile ("out");
    out.createDirectory();
    const auto notAFolder = out.getChildFile ("plain-file");
    notAFolder.replaceWithText ("x");

    struct Case { Kind kind; const char* name; const char* failure; };
    const Case cases[] = {
        { Kind::saveScala, "keep.scl", "void" },
        { Kind::saveKbm, "keep.kbm", "void" },
        { Kind::exportTuningHtml, "keep.html", "bool:false" },
    };

    for (auto& c : cases)
    {
        // A target whose folder is a regular file: no temporary file can be made there.
        EXPECT_EQ (answer (c.kind, notAFolder.getChildFile (c.name)), c.failure) << c.name;

        // An existing target, and a write cut short by a file size limit of 16 bytes.
        const auto target = out.getChildFile (c.name);
        target.replaceWithText ("old\r\n");
        juce::String result;
        {
            FileSizeLimit limit (16);
            ASSERT_TRUE (limit.active);
            result = answer (c.kind, target);
        }

        EXPECT_EQ (result, c.failure) << c.name;
        EXPECT_EQ (readBytes (target), "old\r\n") << c.name;
    }

    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0);   // no temporary files left
    EXPECT_EQ (readBytes (notAFolder), "x");
}

TEST_F (DialogFixture, AnImportedFileBecomesTheOscillatorsTableUnderAUniqueName)
{
    ASSERT_EQ (callText ("selectUserWavetable", R"([1,"Saw Stack"])"), "bool:true");
    ASSERT_TRUE (callText ("startWavetableEditor", "[1]").startsWith ("{\"numFrames\":2,"));

    EXPECT_EQ (answer (Kind::importWavetable, files.getChildFile ("Cosine.wav"), 1), R"({"success":true,"name":"Cosine 2"})");

    // The edit of oscillator B ended: B plays the imported table.
    EXPECT_EQ (processor->wavetableBank.getEditingOscillator(), -1);
    EXPECT_EQ (processor->getUserWavetableName (1), "Cosine 2");
    EXPECT_EQ (processor->getCurrentWavetable (1), processor->userWavetableLibrary.findTable ("Cosine 2"));
    EXPECT_FALSE (processor->hasUserWavetable (0));
}

// A refused import says why, whether the page sent the bytes or the dialog chose the file: here
// a FLAC stream whose header claims one sample more than it holds. (The registration-order
// table has the page's other reasons.) A cancelled dialog is no failure and has no reason.
TEST_F (DialogFixture, ARefusedImportAnswersWithTheReasonFromThePageAndFromTheDialog)
{
    const auto flac = juce::File (KV_TEST_DATA_DIR).getChildFile ("wavetables/flac-claims-one-sample-more.flac");
    ASSERT_TRUE (flac.existsAsFile());
    juce::MemoryBlock bytes;
    flac.loadFileAsData (bytes);
    const auto base64 = WebJson::quote (juce::Base64::toBase64 (bytes.getData(), bytes.getSize()));

    EXPECT_EQ (callText ("importUserWavetableData", "[0," + base64 + R"(,"Claims more.flac"])"),
               R"({"success":false,"error":"Audio data is damaged: the FLAC stream claims 48001 samples but holds 48000"})");

    const auto chosen = files.getChildFile ("claims more.flac");
    ASSERT_TRUE (flac.copyFileTo (chosen));
    EXPECT_EQ (answer (Kind::importWavetable, chosen, 0),
               R"({"success":false,"error":"Audio file is damaged: claims more.flac: the FLAC stream claims 48001 samples but holds 48000"})");
    EXPECT_EQ (answer (Kind::importWavetable, juce::File(), 0), R"({"success":false})");

    // Nothing was stored or assigned.
    EXPECT_EQ (processor->userWavetableLibrary.getNames().size(), 3);
    EXPECT_FALSE (processor->hasUserWavetable (0));
}

TEST_F (DialogFixture, ADialogThatOutlivesTheEditorDropsItsResult)
{
    for (auto* function : { "loadScalaFile", "loadKBMFile", "saveScalaFile", "saveKBMFile", "exportTuningHTML", "importUserWavetable" })
        ASSERT_EQ (callText (function), "pending") << function;

    ASSERT_EQ (dialogs.size(), 6u);
    const auto tuningBefore = processor->tuningEngine.getTuningName();
    editor.reset();

    const auto out = home.getChildFile ("out");
    out.createDirectory();
    const juce::File chosen[] = { files.getChildFile ("quarter.scl"), files.getChildFile ("test.kbm"), out.getChildFile ("a.scl"),
                                  out.getChildFile ("a.kbm"), out.getChildFile ("a.html"), files.getChildFile ("Cosine.wav") };

    for (size_t i = 0; i < dialogs.size(); ++i)
        dialogs[i].onResult (chosen[i]);

    EXPECT_EQ (processor->tuningEngine.getTuningName(), tuningBefore);
    EXPECT_FALSE (processor->tuningEngine.getKeyboardMapping().active);
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
    EXPECT_EQ (processor->userWavetableLibrary.getNames().size(), 3);
}

// The dialogs as users get them on Linux: the system's zenity runs in the dialog's start
// folder. The host's own working folder must be the same before, during
// and after the dialog, whether a file was chosen or the dialog was cancelled.
TEST_F (DialogFixture, TheSystemDialogRunsInItsStartFolderAndLeavesTheHostsWorkingFolderAlone)
{
    FileDialogs::setLauncher ({});   // the system's dialog, not the recording one
    editortest::FakeZenity zenity (home);
    const auto documents = home.getChildFile ("Documents");
    documents.createDirectory();
    const auto hostFolder = home.getChildFile ("host folder");
    const editortest::WorkingFolder working (hostFolder);
    const auto out = home.getChildFile ("out");
    out.createDirectory();

    struct Case
    {
        const char* function;
        juce::File answer;              // none: cancelled
        juce::String completion;
        juce::StringArray arguments;    // after the working folder, in the order given (the
                                        // framework names the start folder as the file of an open dialog)
    };
    const Case cases[] = {
        { "loadScalaFile", files.getChildFile ("quarter.scl"), "Quarter test",
          { "--file-selection", "--title=Load Scala File", "--file-filter=*.scl", "--filename=Documents" } },
        { "saveScalaFile", out.getChildFile ("mine.scl"), "mine.scl",
          { "--file-selection", "--confirm-overwrite", "--title=Save Scala File", "--save", "--file-filter=*.scl", "--filename=tuning.scl" } },
        { "importUserWavetable", {}, R"({"success":false})",
          { "--file-selection", "--title=Import Wavetable", "--file-filter=*.wav *.aiff *.flac", "--filename=Documents" } },
    };

    for (auto& c : cases)
    {
        zenity.record().deleteFile();
        zenity.answerFile().replaceWithText (c.answer.getFullPathName());
        const auto promiseId = nextPromiseId;

        ASSERT_EQ (callText (c.function), "pending") << c.function;
        EXPECT_EQ (juce::File::getCurrentWorkingDirectory().getFullPathName(), hostFolder.getFullPathName()) << c.function << ": while the dialog is open";

        std::optional<juce::var> completion;
        ASSERT_TRUE (editortest::pumpUntil ([&] { return (completion = takeCompletion (promiseId)).has_value(); }, 120000))
            << c.function << " never completed";

        EXPECT_EQ (describe (completion), c.completion) << c.function;
        EXPECT_EQ (juce::File::getCurrentWorkingDirectory().getFullPathName(), hostFolder.getFullPathName()) << c.function << ": after the dialog";

        auto recorded = juce::StringArray::fromLines (zenity.record().loadFileAsString().trimEnd());
        ASSERT_FALSE (recorded.isEmpty()) << c.function << ": zenity did not run";
        EXPECT_EQ (juce::File (recorded[0]).getFullPathName(), documents.getFullPathName()) << c.function << ": zenity's working folder";
        recorded.remove (0);
        EXPECT_EQ (recorded, c.arguments) << c.function << ": " << recorded.joinIntoString (" | ");
    }

    EXPECT_TRUE (hasOnlyCrLfLineEnds (readBytes (out.getChildFile ("mine.scl"))));
}

namespace
{
/** PATH holding only a folder with stand-ins of the named programs, while it exists. */
struct OnlyOnPath
{
    OnlyOnPath (const juce::File& folder, const std::vector<const char*>& programs)
    {
        folder.createDirectory();

        for (auto* name : programs)
        {
            const auto program = folder.getChildFile (name);
            program.replaceWithText ("#!/bin/sh\n");
            program.setExecutePermission (true);
        }

        path.emplace ("PATH", folder.getFullPathName().toRawUTF8());
    }

    std::optional<editortest::ScopedEnv> path;
    editortest::ScopedEnv kde { "KDE_FULL_SESSION" }; // the cases set it
};
}

// Which program shows a dialog, where it starts and what it is told: zenity unless the session
// is KDE's or zenity is missing (then kdialog, which is told its start path); the start folder
// is the location itself, the folder of a default file, or home when neither exists.
TEST_F (DialogFixture, TheSystemDialogProgramAndItsStartFolderFollowTheSessionAndTheLocation)
{
    const auto documents = home.getChildFile ("Documents");
    documents.createDirectory();
    const auto openFlags = FileDialogs::getLaunchFlags (Kind::loadScala);
    const auto saveFlags = FileDialogs::getLaunchFlags (Kind::saveScala);

    struct Case
    {
        std::vector<const char*> programs;
        const char* kdeSession;
        SystemFileDialog::Request request;
        const char* program;           // empty: no command
        juce::File folder;
        juce::StringArray arguments;
    };
    const Case cases[] = {
        { { "zenity", "kdialog" }, "", { "Load Scala File", documents, "*.scl", openFlags }, "zenity", documents,
          { "--file-selection", "--title=Load Scala File", "--file-filter=*.scl", "--filename=Documents" } },
        { { "zenity" }, "", { "Save Scala File", documents.getChildFile ("tuning.scl"), "*.scl", saveFlags }, "zenity", documents,
          { "--file-selection", "--confirm-overwrite", "--title=Save Scala File", "--save", "--file-filter=*.scl", "--filename=tuning.scl" } },
        { { "zenity" }, "", { "Save Scala File", home.getChildFile ("gone/tuning.scl"), "*.scl", saveFlags }, "zenity", home,
          { "--file-selection", "--confirm-overwrite", "--title=Save Scala File", "--save", "--file-filter=*.scl", "--filename=tuning.scl" } },
        { { "zenity", "kdialog" }, "true", { "Import Wavetable", documents, "*.wav;*.aiff;*.flac", openFlags }, "kdialog", documents,
          { "--title=Import Wavetable", "--getopenfilename", documents.getFullPathName(), "(*.wav *.aiff *.flac)" } },
        { { "kdialog" }, "", { "Save Keyboard Mapping", documents.getChildFile ("mapping.kbm"), "*.kbm", saveFlags }, "kdialog", documents,
          { "--title=Save Keyboard Mapping", "--getsavefilename", documents.getFullPathName(), "(*.kbm)" } },
        { {}, "", { "Load Scala File", documents, "*.scl", openFlags }, "", {}, {} },
    };

    int index = 0;

    for (auto& c : cases)
    {
        const auto bin = home.getChildFile ("bin" + juce::String (index++));
        const OnlyOnPath path (bin, c.programs);
        ::setenv ("KDE_FULL_SESSION", c.kdeSession, 1);
        const auto command = SystemFileDialog::makeCommand (c.request);
        const auto what = c.request.title + " with " + juce::String (c.programs.size()) + " programs";

        if (juce::String (c.program).isEmpty())
        {
            EXPECT_FALSE (command.has_value()) << what;
            continue;
        }

        ASSERT_TRUE (command.has_value()) << what;
        EXPECT_EQ (command->program, bin.getChildFile (c.program)) << what;
        EXPECT_EQ (command->workingFolder, c.folder) << what;
        EXPECT_EQ (command->arguments, c.arguments) << what << ": " << command->arguments.joinIntoString (" | ");
    }
}

namespace
{
/** A dialog program on PATH (and kdialog's preference off) while it exists: a script with
    the given text, under the name zenity. */
struct FakeDialogProgram
{
    FakeDialogProgram (const juce::File& folder, const juce::String& script) : bin (folder)
    {
        bin.createDirectory();
        const auto program = bin.getChildFile ("zenity");
        program.replaceWithText (script, false, false, "\n");
        program.setExecutePermission (true);
        path.emplace ("PATH", editortest::FakeZenity::pathWith (bin).toRawUTF8());
    }

    juce::File bin;
    std::optional<editortest::ScopedEnv> path;
    editortest::ScopedEnv kde { "KDE_FULL_SESSION", nullptr };
};

/** Whether the process is gone: no such process, or a zombie left to whoever reaps it. */
bool processIsGone (pid_t pid)
{
    if (::kill (pid, 0) != 0)
        return errno == ESRCH;

    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.fromLastOccurrenceOf (")", false, false).trim().startsWithChar ('Z');
}
}

// A dialog program that is installed but cannot run (its script's interpreter is missing, or
// what it runs is) is reported as such, so the editor can show its built-in browser instead;
// a program that runs and is cancelled is an ordinary cancel.
TEST_F (DialogFixture, ADialogProgramThatCannotStartIsReportedApartFromACancel)
{
    const SystemFileDialog::Request request { "Load Scala File", home, "*.scl", FileDialogs::getLaunchFlags (Kind::loadScala) };

    struct Case { const char* what; const char* script; bool cannotStart; };
    const Case cases[] = {
        { "interpreter missing", "#!/nonexistent/interpreter\n", true },
        { "its program missing", "#!/bin/sh\nexec /nonexistent/zenity-real \"$@\"\n", true },
        { "not executable", "#!/bin/sh\nexit 126\n", true },
        { "cancelled", "#!/bin/sh\nexit 1\n", false },
    };

    int index = 0;

    for (auto& c : cases)
    {
        const FakeDialogProgram program (home.getChildFile ("bin" + juce::String (index++)), c.script);
        int results = 0, cannotStart = 0;
        juce::File answer ("/not/answered");

        const int dialog = SystemFileDialog::launch (request,
                                                     [&] (const juce::File& f) { ++results; answer = f; },
                                                     [&] { ++cannotStart; });
        ASSERT_NE (dialog, 0) << c.what;
        EXPECT_EQ (results + cannotStart, 0) << c.what << ": answered before the program ran";
        ASSERT_TRUE (editortest::pumpUntil ([&] { return results + cannotStart > 0; }, 120000)) << c.what << " never answered";

        EXPECT_EQ (cannotStart, c.cannotStart ? 1 : 0) << c.what;
        EXPECT_EQ (results, c.cannotStart ? 0 : 1) << c.what;

        if (! c.cannotStart)
            EXPECT_EQ (answer, juce::File()) << c.what;
    }
}

// A dialog left open when the editor closes is closed with it: its program, and what that
// program started, are ended and reaped (no zombie), and its answer never reaches anything.
TEST_F (DialogFixture, ADialogStillOpenWhenTheEditorClosesEndsWithIt)
{
    FileDialogs::setLauncher ({});   // the system's dialog, not the recording one
    const auto bin = home.getChildFile ("waiting");
    const auto pidFile = bin.getChildFile ("pid"), helperFile = bin.getChildFile ("helper");
    const auto quote = [] (const juce::File& f) { return "'" + f.getFullPathName() + "'"; };
    // Starts a helper of its own, says who it is, and waits: a user who has not chosen yet.
    const FakeDialogProgram program (bin, "#!/bin/sh\n"
                                          "sleep 600 &\n"
                                          "echo $! > " + quote (helperFile) + "\n"
                                          "echo $$ > " + quote (pidFile) + ".tmp && mv " + quote (pidFile) + ".tmp " + quote (pidFile) + "\n"
                                          "wait\n");
    const auto tuningBefore = processor->tuningEngine.getTuningName();

    ASSERT_EQ (callText ("loadScalaFile"), "pending");
    const auto promiseId = nextPromiseId - 1;
    ASSERT_TRUE (editortest::pumpUntil ([&] { return pidFile.existsAsFile() && helperFile.getSize() > 0; }, 120000))
        << "the dialog program never ran";
    const auto pid = (pid_t) pidFile.loadFileAsString().trim().getIntValue();
    const auto helper = (pid_t) helperFile.loadFileAsString().trim().getIntValue();
    ASSERT_GT (pid, 0);
    ASSERT_GT (helper, 0);
    ASSERT_EQ (::kill (pid, 0), 0) << "the dialog is open";

    editor.reset();

    const bool dialogGone = ::kill (pid, 0) != 0 && errno == ESRCH;   // reaped: not even a zombie
    // The helper got its signal with the dialog program; it goes once the system has delivered it.
    const bool helperGone = editortest::pumpUntil ([&] { return processIsGone (helper); }, 60000);
    EXPECT_TRUE (dialogGone) << "the dialog program is still there";
    EXPECT_TRUE (helperGone) << "what the dialog program started is still running";

    // Nothing answers later either: the dialog's watch has nothing left to report.
    editortest::pumpUntil ([] { return false; }, 500);
    EXPECT_FALSE (takeCompletion (promiseId).has_value());
    EXPECT_EQ (processor->tuningEngine.getTuningName(), tuningBefore);

    // On failure, leave nothing running behind the test.
    if (! dialogGone)
        ::kill (pid, SIGKILL);
    if (! helperGone)
        ::kill (helper, SIGKILL);
}

// The answer is the program's output, trimmed, taken relative to the folder it ran in; no
// output is a cancel, and an output too long for a path is not taken as one.
TEST (SystemFileDialog, AnAnswerIsReadRelativeToTheDialogsOwnFolder)
{
    const juce::File folder ("/tmp/dialog folder");
    EXPECT_EQ (SystemFileDialog::resultFromOutput ("/home/u/a b.scl\n", folder), juce::File ("/home/u/a b.scl"));
    EXPECT_EQ (SystemFileDialog::resultFromOutput ("a.scl\n", folder), folder.getChildFile ("a.scl"));
    EXPECT_EQ (SystemFileDialog::resultFromOutput ("", folder), juce::File());
    EXPECT_EQ (SystemFileDialog::resultFromOutput (" \n", folder), juce::File());
    EXPECT_EQ (SystemFileDialog::resultFromOutput ("/" + juce::String::repeatedString ("a", (int) SystemFileDialog::maxOutputBytes), folder),
               juce::File());
}
