// Factory table generation and wavetable oscillator cost.
//
//   build/bench/kv_bench_WavetableBench --benchmark_counters_tabular=true
//
// "realtime_factor" is seconds of audio rendered per second of CPU on one core.
#include "engine/voice/WavetableOscillator.h"
#include "engine/wavetables/FactoryWavetables.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

namespace
{
    constexpr double sampleRate = 44100.0;
    constexpr int blockSize = 512;

    const Wavetable& factoryTable (int index) { return *(*getSharedFactoryWavetables())[(std::size_t) index].table; }

    double noteFrequency (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

    void prepare (WavetableOscillator& osc, const Wavetable& table, double frequency, int warpType, float warpAmount)
    {
        osc.setSampleRate (sampleRate);
        osc.setWavetable (&table);
        osc.setFrequency (frequency);
        osc.setPosition (0.37f);
        osc.setUnison (8, 0.6f, 0.8f);
        osc.setWarpType (warpType);
        osc.setWarpAmount (warpAmount);
        osc.randomisePhases();
    }
}

static void BM_CreateFactoryWavetables (benchmark::State& state)
{
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        auto tables = createFactoryWavetables();
        bytes = 0;
        for (const auto& t : tables)
            bytes += t.table->samples.size() * sizeof (float);
        benchmark::DoNotOptimize (tables.data());
    }
    state.counters["sample_bytes"] = (double) bytes;
}
// Built on several threads: "Time" is wall time, "CPU" the CPU time of all the process's threads.
BENCHMARK (BM_CreateFactoryWavetables)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime()->MeasureProcessCPUTime();

/** Baseline: obtaining and zeroing fresh memory of the factory tables' size (page faults included). */
static void BM_FreshMemoryOfFactorySize (benchmark::State& state)
{
    for (auto _ : state)
    {
        std::vector<float> memory (56716320 / sizeof (float), 0.0f);
        benchmark::DoNotOptimize (memory.data());
    }
}
BENCHMARK (BM_FreshMemoryOfFactorySize)->Unit (benchmark::kMillisecond)->Iterations (3);

/** The recipes alone (level 0 of every frame, no level building), per table index. */
static void BM_FactoryRecipe (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto frames = renderFactoryLevelZero ((int) state.range (0));
        benchmark::DoNotOptimize (frames.data());
    }
}
BENCHMARK (BM_FactoryRecipe)->ArgName ("table")->DenseRange (0, numFactoryWavetables - 1)->Unit (benchmark::kMillisecond);

static void BM_SharedFactoryWavetablesLaterInstance (benchmark::State& state)
{
    auto first = getSharedFactoryWavetables(); // the first instance pays for generation
    for (auto _ : state)
    {
        auto later = getSharedFactoryWavetables();
        benchmark::DoNotOptimize (later.get());
    }
}
BENCHMARK (BM_SharedFactoryWavetablesLaterInstance)->Unit (benchmark::kNanosecond);

static void BM_BuildLevelsPerFrame (benchmark::State& state)
{
    Wavetable table (32);
    for (int f = 0; f < 32; ++f)
        for (int s = 0; s < Wavetable::frameSize; ++s)
            table.setSample (0, f, s, (float) std::sin (0.01 * (f + 1) * s));

    for (auto _ : state)
        table.buildLevels();

    state.counters["per_frame"] = benchmark::Counter (32.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_BuildLevelsPerFrame)->Unit (benchmark::kMillisecond);

/** One oscillator, 8 unison copies; the argument is the warp type. */
static void BM_OscillatorSampleUnison8 (benchmark::State& state)
{
    const int warp = (int) state.range (0);
    WavetableOscillator osc;
    prepare (osc, factoryTable (5), 220.0, warp, 0.5f);
    osc.setFmInput (0.25);

    double sum = 0.0;
    for (auto _ : state)
    {
        for (int n = 0; n < blockSize; ++n)
        {
            double l, r;
            osc.renderSample (l, r);
            sum += l + r;
        }
        benchmark::DoNotOptimize (sum);
    }

    state.counters["ns_per_sample"] = benchmark::Counter ((double) blockSize,
                                                          benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] = benchmark::Counter ((double) blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK (BM_OscillatorSampleUnison8)->ArgName ("warp")->DenseRange (0, 4);

/** Renders blocks of one oscillator as a voice drives it: frequency (a small vibrato around
    centreHz) and position move every sample; reports the time per sample. */
static void renderMovingBlocks (benchmark::State& state, WavetableOscillator& osc, double centreHz, bool reference)
{
    std::vector<double> frequencies ((std::size_t) blockSize);
    std::vector<float> positions ((std::size_t) blockSize);
    for (int n = 0; n < blockSize; ++n)
    {
        frequencies[(std::size_t) n] = centreHz * std::exp2 (0.01 * std::sin (0.05 * n));
        positions[(std::size_t) n] = 0.3f + 0.2f * (float) std::sin (0.003 * n);
    }

    double sum = 0.0;
    for (auto _ : state)
    {
        for (int n = 0; n < blockSize; ++n)
        {
            osc.setFrequency (frequencies[(std::size_t) n]);
            osc.setPosition (positions[(std::size_t) n]);
            double l, r;
            if (reference)
                osc.renderSampleScalar (l, r);
            else
                osc.renderSample (l, r);
            sum += l + r;
        }
        benchmark::DoNotOptimize (sum);
    }

    state.counters["ns_per_sample"] = benchmark::Counter ((double) blockSize,
                                                          benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/** One oscillator as a voice drives it, at 220 Hz with FM input.
    Arguments: unison count, warp type, path (0 = renderSample, 1 = the copy-by-copy reference). */
static void BM_OscillatorMoving (benchmark::State& state)
{
    const int unison = (int) state.range (0);
    const int warp = (int) state.range (1);
    const bool reference = state.range (2) != 0;

    WavetableOscillator osc;
    prepare (osc, factoryTable (5), 220.0, warp, 0.5f);
    osc.setUnison (unison, 0.6f, 0.8f);
    osc.setFmInput (0.25);
    renderMovingBlocks (state, osc, 220.0, reference);
}
BENCHMARK (BM_OscillatorMoving)->ArgNames ({ "unison", "warp", "reference" })->ArgsProduct ({ { 1, 2, 8 }, { 0, 1, 2, 3, 4 }, { 0, 1 } });

/** One oscillator above a quarter of the rate, where only the fundamental is read: a vibrato
    around 0.3 cycles per sample (13.2 kHz) and a moving position, as in BM_OscillatorMoving.
    Arguments: unison count, warp type. */
static void BM_OscillatorTopOctave (benchmark::State& state)
{
    const int unison = (int) state.range (0);
    const int warp = (int) state.range (1);

    WavetableOscillator osc;
    prepare (osc, factoryTable (5), 0.3 * sampleRate, warp, 0.5f);
    osc.setUnison (unison, 0.6f, 0.8f);
    renderMovingBlocks (state, osc, 0.3 * sampleRate, false);
}
BENCHMARK (BM_OscillatorTopOctave)->ArgNames ({ "unison", "warp" })->ArgsProduct ({ { 1, 8 }, { 0, 2 } });

/** A full polyphonic load: 16 voices x 2 oscillators x 8 unison copies, per-sample frequency and
    position writes as a voice makes them. */
static void BM_SixteenVoicesTwoOscillatorsUnison8 (benchmark::State& state)
{
    std::array<WavetableOscillator, 32> oscillators;
    std::array<double, 32> frequencies {};
    for (int v = 0; v < 16; ++v)
    {
        const double f = noteFrequency (36 + 3 * v);
        frequencies[(std::size_t) (2 * v)] = f;
        frequencies[(std::size_t) (2 * v + 1)] = f * 1.005;
        prepare (oscillators[(std::size_t) (2 * v)], factoryTable (5), f, WavetableOscillator::warpOff, 0.0f);
        prepare (oscillators[(std::size_t) (2 * v + 1)], factoryTable (12), f * 1.005, WavetableOscillator::warpBend, 0.3f);
    }

    std::vector<double> left ((std::size_t) blockSize), right ((std::size_t) blockSize);
    float position = 0.0f;

    for (auto _ : state)
    {
        std::fill (left.begin(), left.end(), 0.0);
        std::fill (right.begin(), right.end(), 0.0);

        for (std::size_t o = 0; o < oscillators.size(); ++o)
        {
            auto& osc = oscillators[o];
            for (int n = 0; n < blockSize; ++n)
            {
                position += 1.0e-5f;
                if (position > 1.0f)
                    position = 0.0f;
                osc.setFrequency (frequencies[o]);
                osc.setPosition (position);

                double l, r;
                osc.renderSample (l, r);
                left[(std::size_t) n] += l;
                right[(std::size_t) n] += r;
            }
        }
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }

    state.counters["realtime_factor"] = benchmark::Counter ((double) blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK (BM_SixteenVoicesTwoOscillatorsUnison8)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
