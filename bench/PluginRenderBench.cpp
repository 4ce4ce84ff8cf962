// Cost of the whole plug-in: the processor's audio callback with 16 voices sounding the voice
// benchmark's patch (FullVoicePatch.h, both oscillators at 8-voice unison), with all five
// effects in or all bypassed.
//
//   build/bench/kv_bench_PluginRenderBench --benchmark_counters_tabular=true
//
// One iteration renders 1 s of stereo at 48 kHz in 512-sample blocks. "realtime_factor" is
// seconds of audio rendered per second of CPU on one core.
#include "bench/FullVoicePatch.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int blocksPerSecond = (int) (sampleRate / blockSize);

    void setPlain (KVessikAudioProcessor& processor, const char* id, float plain)
    {
        auto* parameter = processor.parameterTree.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    /** Holds 16 notes, then keeps them sounding; voices never reach their release. */
    std::unique_ptr<KVessikAudioProcessor> fullyLoadedProcessor (bool effects)
    {
        juce::ScopedJuceInitialiser_GUI juce;
        auto processor = std::make_unique<KVessikAudioProcessor>();

        // The voice benchmark's patch, on the same multi-frame factory table.
        for (const auto& [id, value] : fullVoicePatch (8))
            setPlain (*processor, id.toRawUTF8(), value);
        setPlain (*processor, "oscATable", 5.0f);
        setPlain (*processor, "oscBTable", 5.0f);

        if (effects)
        {
            setPlain (*processor, "distMix", 0.5f);
            setPlain (*processor, "distDrive", 0.5f);
            setPlain (*processor, "chorusMix", 0.5f);
            setPlain (*processor, "delayMix", 0.3f);
            setPlain (*processor, "reverbMix", 0.5f);
            setPlain (*processor, "eqLowGain", 3.0f);
            setPlain (*processor, "eqMidGain", -2.0f);
            setPlain (*processor, "eqHighGain", 2.0f);
        }
        else
        {
            for (const char* bypass : { "distBypass", "chorusBypass", "delayBypass", "reverbBypass", "eqBypass" })
                setPlain (*processor, bypass, 1.0f);
        }

        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);

        juce::MidiBuffer chord;
        for (int i = 0; i < KVessikAudioProcessor::numVoices; ++i)
            chord.addEvent (juce::MidiMessage::noteOn (1, 36 + 3 * i, (juce::uint8) 100), 0);

        juce::AudioBuffer<float> buffer (2, blockSize);
        processor->processBlock (buffer, chord);
        return processor;
    }

    void renderSeconds (benchmark::State& state, bool effects)
    {
        auto processor = fullyLoadedProcessor (effects);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer none;

        int active = 0;
        for (int i = 0; i < processor->synth.getNumVoices(); ++i)
            active += processor->synth.getVoice (i)->isVoiceActive() ? 1 : 0;

        for (auto _ : state)
        {
            for (int b = 0; b < blocksPerSecond; ++b)
            {
                processor->processBlock (buffer, none);
                benchmark::DoNotOptimize (buffer.getReadPointer (0));
            }
        }

        const double audioSeconds = (double) (blocksPerSecond * blockSize) / sampleRate;
        state.counters["realtime_factor"] = benchmark::Counter (audioSeconds * (double) state.iterations(),
                                                                benchmark::Counter::kIsRate);
        state.counters["voices"] = active;
    }
}

static void BM_WholePluginSixteenVoicesUnisonEightAllEffects (benchmark::State& state)
{
    renderSeconds (state, true);
}
BENCHMARK (BM_WholePluginSixteenVoicesUnisonEightAllEffects)->Unit (benchmark::kMillisecond)->MinTime (3.0);

static void BM_WholePluginSixteenVoicesUnisonEightNoEffects (benchmark::State& state)
{
    renderSeconds (state, false);
}
BENCHMARK (BM_WholePluginSixteenVoicesUnisonEightNoEffects)->Unit (benchmark::kMillisecond)->MinTime (3.0);

BENCHMARK_MAIN();
