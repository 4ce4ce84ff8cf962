// How long a plug-in instance takes to be ready: constructor plus prepareToPlay.
//
//   HOME=$(mktemp -d) build/bench/kv_bench_InstanceStartBench    (first-ever run: presets written)
//   HOME=<the same folder> build/bench/kv_bench_InstanceStartBench (the usual first instance)
//
// Run it as a fresh process: BM_FirstInstanceReady is only meaningful as the first thing the
// process does, since it builds the factory tables every later instance shares. Its counter
// "factory_presets_written" tells which case it measured: the factory presets are written to
// the home folder by the first instance that finds none there (192 files, each synced to disk),
// so with a fresh HOME the first run measures that too, and every later run with the same HOME
// measures the usual first instance of a process. Pin it (taskset -c <core>) for the one-core
// figure; the factory tables are otherwise built on several threads, so the times are wall time.
//
// BM_LaterInstanceReady: an instance once the tables exist (presets present).
// BM_LaterInstanceReadyInFreshHome: the same, each in a new empty home folder, so that it writes
// the factory presets: the first-ever run's extra cost, apart from the tables.

#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace
{
    void readyInstance()
    {
        auto processor = std::make_unique<KVessikAudioProcessor>();
        processor->setRateAndBufferSizeDetails (48000.0, 512);
        processor->prepareToPlay (48000.0, 512);
        benchmark::DoNotOptimize (processor.get());
    }

    juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

    int countPresetFiles (const juce::File& folder)
    {
        return folder.isDirectory() ? (int) folder.findChildFiles (juce::File::findFiles, true, "*.json").size() : 0;
    }
}

static void BM_FirstInstanceReady (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int before = countPresetFiles (home().getChildFile ("Library"));
    for (auto _ : state)
        readyInstance();
    state.counters["factory_presets_written"] = (double) (countPresetFiles (home().getChildFile ("Library")) - before);
}
BENCHMARK (BM_FirstInstanceReady)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();

static void BM_LaterInstanceReady (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    for (auto _ : state)
        readyInstance();
}
BENCHMARK (BM_LaterInstanceReady)->Unit (benchmark::kMillisecond)->UseRealTime();

static void BM_LaterInstanceReadyInFreshHome (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::String originalHome = home().getFullPathName();
    const auto parent = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("kv-instance-start", "", false);
    int presetsWritten = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        const auto fresh = parent.getNonexistentChildFile ("home", "", false);
        fresh.createDirectory();
        ::setenv ("HOME", fresh.getFullPathName().toRawUTF8(), 1); // read by JUCE at every lookup
        state.ResumeTiming();

        readyInstance();

        state.PauseTiming();
        presetsWritten = countPresetFiles (fresh.getChildFile ("Library"));
        state.ResumeTiming();
    }

    ::setenv ("HOME", originalHome.toRawUTF8(), 1);
    parent.deleteRecursively();
    state.counters["factory_presets_written"] = (double) presetsWritten;
}
BENCHMARK (BM_LaterInstanceReadyInFreshHome)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

BENCHMARK_MAIN();
