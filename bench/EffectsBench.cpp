// Cost of the output effects: the processor's effect chain with all five effects on, and each
// effect alone.
//
//   build/bench/kv_bench_EffectsBench --benchmark_counters_tabular=true
//
// One iteration runs 10 s of stereo at 48 kHz through in 512-sample blocks; every effect takes
// its values before each block, as in the processor. "realtime_factor" is seconds of audio
// processed per second of CPU on one core.
#include "plugin/PluginProcessor.h"
#include "engine/effects/Distortion.h"
#include "engine/effects/PlateReverb.h"
#include "engine/effects/StereoChorus.h"
#include "engine/effects/StereoDelay.h"
#include "engine/effects/ThreeBandEq.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <utility>
#include <vector>

namespace
{
    // The rate, block size and length every benchmark in this file shares; the counters in render
    // divide by them.
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr double seconds = 10.0;
    // 48000 × 10 gives 480000 samples per channel: 937 full 512-sample blocks and a last block of
    // 256.
    constexpr size_t totalSamples = (size_t) (sampleRate * seconds);

    /** Ten seconds of a detuned saw chord, different on each side: busy enough for every effect. */
    const std::vector<float>& sourceSignal (int channel)
    {
        // Builds one channel. Both channels are function-local statics, so each is filled only on
        // the first call and then returned by reference.
        static const auto make = [] (double detune)
        {
            std::vector<float> s (totalSamples);
            // Two partials are raised by the detune factor, the third is moved the other way and
            // 220 Hz stays fixed, so left and right beat against each other.
            const double freqs[] = { 110.0 * detune, 138.6 * detune, 164.8 / detune, 220.0 };
            for (size_t i = 0; i < s.size(); ++i)
            {
                double v = 0.0;
                for (const double f : freqs)
                    v += 2.0 * std::fmod (f * (double) i / sampleRate, 1.0) - 1.0;
                s[i] = (float) (0.2 * v);
            }
            return s;
        };
        static const std::vector<float> left = make (1.003), right = make (0.997);
        return channel == 0 ? left : right;
    }

    /** The five effects with every one on, in the processor's order and with its setters. */
    struct Chain
    {
        Distortion distortion;
        StereoChorus chorus;
        StereoDelay delay;
        ThreeBandEq eq;
        PlateReverb reverb;

        void prepare()
        {
            // Sample rate, largest block and two channels; the short last block of 256 samples
            // stays within the 512 declared here.
            const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, 2 };
            distortion.prepare (spec);
            chorus.prepare (spec);
            delay.prepare (spec);
            eq.prepare (spec);
            reverb.prepare (spec);
        }

        // These run before every block rather than once, so the per-block parameter update is part
        // of the measured cost.
        void setDistortion() { distortion.setType (Distortion::softClip); distortion.setDrive (0.3f); distortion.setMix (0.5f); }
        void setChorus() { chorus.setRate (1.0f); chorus.setDepth (0.5f); chorus.setMix (0.4f); }
        void setDelay() { delay.setDelayTime (0.375f); delay.setFeedback (0.4f); delay.setMode (StereoDelay::pingPong); delay.setMix (0.3f); }
        void setReverb()
        {
            reverb.setSize (0.7f); reverb.setDamping (0.5f); reverb.setPredelay (20.0f);
            reverb.setMix (0.5f); reverb.setModDepth (0.3f); reverb.setModRate (1.0f);
        }
        void setEq() { eq.setLowGain (3.0f); eq.setMidGain (-2.0f); eq.setMidFreq (1000.0f); eq.setHighGain (2.0f); }
    };

    /** Runs perBlock (channel pointers, sample count) over the 10 s source in 512-sample blocks. */
    template <typename PerBlock>
    void render (benchmark::State& state, PerBlock&& perBlock)
    {
        std::vector<float> left (totalSamples), right (totalSamples);

        for (auto _ : state)
        {
            // Refilling the buffers untimed gives every iteration the same input. Without it, each
            // pass would process the previous pass's output in place.
            state.PauseTiming();
            left = sourceSignal (0);
            right = sourceSignal (1);
            state.ResumeTiming();

            // The last start is 479744, so min leaves 256 samples for the final block.
            for (size_t start = 0; start < totalSamples; start += blockSize)
            {
                float* channels[] = { left.data() + start, right.data() + start };
                perBlock (channels, std::min ((size_t) blockSize, totalSamples - start));
            }

            // Marks both buffers as used, so the optimiser cannot drop processing whose result is
            // never read.
            benchmark::DoNotOptimize (left.data());
            benchmark::DoNotOptimize (right.data());
        }

        // The 10 s is multiplied by the iteration count and divided by the measured CPU time; for
        // example, 20 iterations in 2 s of CPU give 100.
        state.counters["realtime_factor"] = benchmark::Counter (seconds, benchmark::Counter::kIsIterationInvariantRate);
        // The inverted rate is the time per sample: 2 s over 20 × 480000 samples is about 208 ns.
        state.counters["ns_per_sample"] = benchmark::Counter ((double) totalSamples,
                                                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    /** Runs one effect over a block, after its setters. */
    template <typename PerEffect>
    void renderEffect (benchmark::State& state, PerEffect&& perEffect)
    {
        render (state, [&] (float* const* channels, size_t numSamples)
        {
            // A two-channel block over the caller's pointers, of this block's length. It refers to
            // the samples, so each effect processes the buffers in place.
            juce::dsp::AudioBlock<float> block (channels, 2, numSamples);
            perEffect (juce::dsp::ProcessContextReplacing<float> (block));
        });
    }

    // convertTo0to1 maps the plain value to the normalised range that setValueNotifyingHost takes.
    // The id must name a parameter in the tree.
    void setPlain (KVessikAudioProcessor& processor, const char* id, float plain)
    {
        auto* parameter = processor.parameterTree.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }
}

/** The processor's effect chain (distortion, chorus, delay, reverb at mix 0.5, equaliser, all
    on) as the audio callback runs it, over 10 s of stereo. */
static void BM_ProcessorEffectChain (benchmark::State& state)
{
    // Declared before the processor, so it outlives it.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    KVessikAudioProcessor processor;

    // The continuous values match the ones Chain's setters pass; type and mode are given as choice
    // indices.
    const std::pair<const char*, float> values[] = {
        { "distType", 0.0f }, { "distDrive", 0.3f }, { "distMix", 0.5f },
        { "chorusRate", 1.0f }, { "chorusDepth", 0.5f }, { "chorusMix", 0.4f },
        { "delayTime", 0.375f }, { "delayFeedback", 0.4f }, { "delayMode", 1.0f }, { "delayMix", 0.3f },
        { "reverbSize", 0.7f }, { "reverbDamp", 0.5f }, { "reverbPredelay", 20.0f }, { "reverbMix", 0.5f },
        { "reverbModDepth", 0.3f }, { "reverbModRate", 1.0f },
        { "eqLowGain", 3.0f }, { "eqMidGain", -2.0f }, { "eqMidFreq", 1000.0f }, { "eqHighGain", 2.0f },
    };
    for (const auto& [id, plain] : values)
        setPlain (processor, id, plain);
    // A bypass value of 0 keeps each effect in the chain.
    for (const char* bypass : { "distBypass", "chorusBypass", "delayBypass", "reverbBypass", "eqBypass" })
        setPlain (processor, bypass, 0.0f);

    // Rate and block size are set before prepareToPlay, in the order a host uses.
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    // Only processEffectChain is timed, not the voices, on the same refreshed input as the unit
    // benchmarks.
    render (state, [&processor] (float* const* channels, size_t numSamples)
    {
        juce::AudioBuffer<float> buffer (channels, 2, (int) numSamples); // refers to the samples
        processor.processEffectChain (buffer);
    });

    processor.releaseResources();
}
BENCHMARK (BM_ProcessorEffectChain)->Unit (benchmark::kMillisecond)->MinTime (2.0);

/** The same five effects driven directly in the chain's order, without the processor. */
static void BM_EffectUnitsInChainOrder (benchmark::State& state)
{
    Chain chain;
    chain.prepare();

    // Each effect takes its values just before processing, all on one context, so each one's
    // output feeds the next.
    renderEffect (state, [&chain] (const juce::dsp::ProcessContextReplacing<float>& context)
    {
        chain.setDistortion();
        chain.distortion.process (context);
        chain.setChorus();
        chain.chorus.process (context);
        chain.setDelay();
        chain.delay.process (context);
        chain.setReverb();
        chain.reverb.process (context);
        chain.setEq();
        chain.eq.process (context);
    });
}
BENCHMARK (BM_EffectUnitsInChainOrder)->Unit (benchmark::kMillisecond)->MinTime (2.0);

static void BM_Distortion (benchmark::State& state)
{
    Chain chain;
    chain.prepare();
    const int type = (int) state.range (0);
    renderEffect (state, [&] (const auto& context)
    {
        chain.setDistortion();
        // Overrides the soft clip that setDistortion just set, so every block uses the argument's
        // type.
        chain.distortion.setType (type);
        chain.distortion.process (context);
    });
}
// DenseRange (0, 3) registers four runs, for types 0 to 3.
BENCHMARK (BM_Distortion)->ArgName ("type")->DenseRange (0, 3)->Unit (benchmark::kMillisecond);

static void BM_Chorus (benchmark::State& state)
{
    Chain chain;
    chain.prepare();
    renderEffect (state, [&] (const auto& context) { chain.setChorus(); chain.chorus.process (context); });
}
BENCHMARK (BM_Chorus)->Unit (benchmark::kMillisecond);

static void BM_Delay (benchmark::State& state)
{
    Chain chain;
    chain.prepare();
    renderEffect (state, [&] (const auto& context) { chain.setDelay(); chain.delay.process (context); });
}
BENCHMARK (BM_Delay)->Unit (benchmark::kMillisecond);

static void BM_PlateReverb (benchmark::State& state)
{
    Chain chain;
    chain.prepare();
    renderEffect (state, [&] (const auto& context) { chain.setReverb(); chain.reverb.process (context); });
}
BENCHMARK (BM_PlateReverb)->Unit (benchmark::kMillisecond);

static void BM_Equaliser (benchmark::State& state)
{
    Chain chain;
    chain.prepare();
    renderEffect (state, [&] (const auto& context) { chain.setEq(); chain.eq.process (context); });
}
BENCHMARK (BM_Equaliser)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
