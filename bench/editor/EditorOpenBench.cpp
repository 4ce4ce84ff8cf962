// How long the editor takes to open, and what its web view costs in memory, through the
// real bundle as a VST3 host opens it:
//   xvfb-run -a -s "-screen 0 1280x900x24" build/bench/editor/kv_bench_EditorOpen
// Each iteration opens the editor in a window, waits for the page, and closes it.
// BM_EditorFirstOpen uses a new plug-in instance each time (its helper starts cold);
// BM_EditorReopen opens the same instance's editor again soon after a close (the helper
// kept warm after the previous close shows the page).
//   first_message_ms  editor shown -> the page's first message to the native side
//   page_ready_ms     editor shown -> every relay of the page has asked for its first update
//   helper_kib        resident memory of the helper; group_kib: with its WebKit processes
//   close_ms          closing the editor, helper ended and reaped included
// The iteration time is page_ready_ms.
#include "tools/kvhost/PluginHost.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <unistd.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}

/** Resident KiB of the process and, when `group` is set, of every process in its group. */
long residentKiB (pid_t pid, bool group)
{
    long total = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto p = entry.getFile().getFileName().getIntValue();
        if (p <= 0)
            continue;

        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto close = stat.lastIndexOfChar (')');
        const auto fields = juce::StringArray::fromTokens (stat.substring (close + 2), " ", "");
        if (fields.size() < 3 || ! (p == pid || (group && fields[2].getIntValue() == pid)))
            continue;

        for (auto& line : juce::StringArray::fromLines (entry.getFile().getChildFile ("status").loadFileAsString()))
            if (line.startsWith ("VmRSS:"))
                total += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    }

    return total;
}

pid_t findHelper()
{
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto close = stat.lastIndexOfChar (')');
        const auto fields = juce::StringArray::fromTokens (stat.substring (close + 2), " ", "");
        if (fields.size() >= 2 && fields[0] != "Z" && fields[1].getIntValue() == ::getpid()
            && stat.substring (stat.indexOfChar ('(') + 1, close).startsWith ("K-Vessik-webv"))
            return (pid_t) entry.getFile().getFileName().getIntValue();
    }

    return 0;
}

int ignoreXError (Display*, XErrorEvent*) { return 0; }

void emptyInPlace (const juce::File& file)
{
    // The helper keeps the file open, appending.
    juce::FileOutputStream out (file);
    out.setPosition (0);
    out.truncate();
}

struct OpenFigures
{
    double firstMessageMs = 0, pageReadyMs = 0, closeMs = 0;
    long helperKiB = 0, groupKiB = 0;
    bool ok = false;
};

/** Opens the instance's editor in a window, waits for the page, measures, closes it. */
OpenFigures openOnce (juce::AudioPluginInstance& instance, const juce::File& trace)
{
    OpenFigures f;
    emptyInPlace (trace);
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
    juce::DocumentWindow window ("K-Vessik", juce::Colours::black, 0, true);
    window.setContentNonOwned (editor.get(), true);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    window.setVisible (true);
    f.firstMessageMs = -1.0;

    f.ok = pumpUntil ([&]
    {
        const auto text = trace.loadFileAsString();
        if (f.firstMessageMs < 0 && text.contains (R"("type":"message")"))
            f.firstMessageMs = juce::Time::getMillisecondCounterHiRes() - start;
        return text.contains (R"(\"eventId\":\"__juce__togglemodSlot15On\",\"payload\":{\"eventType\":\"requestInitialUpdate\"})");
    }, 30000);
    f.pageReadyMs = juce::Time::getMillisecondCounterHiRes() - start;

    pumpUntil ([] { return false; }, 500);   // let it paint
    const auto helper = findHelper();
    f.helperKiB = residentKiB (helper, false);
    f.groupKiB = residentKiB (helper, true);

    const auto closeStart = juce::Time::getMillisecondCounterHiRes();
    window.clearContentComponent();
    editor.reset();
    f.closeMs = juce::Time::getMillisecondCounterHiRes() - closeStart;
    return f;
}

void measureEditorOpen (benchmark::State& state, bool newInstanceEachTime)
{
    XSetErrorHandler (ignoreXError);
    const auto trace = juce::File::createTempFile (".log");
    trace.create();
    ::setenv ("KV_WEBVIEW_TRACE", trace.getFullPathName().toRawUTF8(), 1);

    PluginHost host;
    juce::String error;
    auto load = [&] { return host.load (juce::File (KV_VST3_BUNDLE), 48000.0, 512, error); };
    auto instance = load();

    if (instance == nullptr)
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }

    if (! newInstanceEachTime)
        openOnce (*instance, trace);   // starts the helper that the timed opens find warm

    OpenFigures sum;

    for (auto _ : state)
    {
        if (newInstanceEachTime && sum.ok)
        {
            // A new instance: the last one's warm helper ends with it.
            instance.reset();
            pumpUntil ([] { return findHelper() == 0; }, 3000);
            instance = load();
        }

        const auto f = openOnce (*instance, trace);

        if (! f.ok)
        {
            state.SkipWithError ("the page did not get ready within 30 s");
            break;
        }

        state.SetIterationTime (f.pageReadyMs / 1000.0);
        sum.ok = true;
        sum.firstMessageMs += f.firstMessageMs;
        sum.pageReadyMs += f.pageReadyMs;
        sum.closeMs += f.closeMs;
        sum.helperKiB += f.helperKiB;
        sum.groupKiB += f.groupKiB;
    }

    instance.reset();

    const auto n = (double) std::max<benchmark::IterationCount> (1, state.iterations());
    state.counters["first_message_ms"] = sum.firstMessageMs / n;
    state.counters["page_ready_ms"] = sum.pageReadyMs / n;
    state.counters["close_ms"] = sum.closeMs / n;
    state.counters["helper_kib"] = (double) sum.helperKiB / n;
    state.counters["group_kib"] = (double) sum.groupKiB / n;
    trace.deleteFile();
}

void BM_EditorFirstOpen (benchmark::State& state) { measureEditorOpen (state, true); }
void BM_EditorReopen (benchmark::State& state) { measureEditorOpen (state, false); }
}

BENCHMARK (BM_EditorFirstOpen)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_EditorReopen)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);

int main (int argc, char** argv)
{
    if (std::getenv ("DISPLAY") == nullptr)
    {
        std::cerr << "kv_bench_EditorOpen needs a display: run it under xvfb-run\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
