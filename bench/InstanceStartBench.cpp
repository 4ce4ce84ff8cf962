// How long a plug-in instance takes to be ready: constructor plus prepareToPlay, the first
// instance in the process (which builds the shared factory tables) and a later one.
//   build/bench/kv_bench_InstanceStartBench
// Wall time: the factory tables are built on several threads. Run it as a fresh process:
// the first benchmark is only meaningful as the first thing the process does.

#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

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
}

static void BM_FirstInstanceReady (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    for (auto _ : state)
        readyInstance();
}
BENCHMARK (BM_FirstInstanceReady)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();

static void BM_LaterInstanceReady (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    for (auto _ : state)
        readyInstance();
}
BENCHMARK (BM_LaterInstanceReady)->Unit (benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
