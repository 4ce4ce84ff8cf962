// The synth voice under full load: 16 voices through the framework synthesiser, both
// wavetable oscillators at 8 (or 1) unison copies, sub and noise on, two filters in series
// with envelope and LFO modulation, four LFOs routed through the matrix.
//   build/bench/kv_bench_VoiceBench --benchmark_counters_tabular=true
// realtime_factor: seconds of audio rendered per second of one core (48 kHz, 512-sample blocks).

#include "engine/voice/VessikVoice.h"
#include "engine/wavetables/FactoryWavetables.h"
#include "plugin/PluginProcessor.h"
#include "tests/support/ParameterTreeHost.h"
#include "tuning/TuningEngine.h"

#include <benchmark/benchmark.h>

namespace
{
    using TreeOwner = ParameterTreeHost;

    void fullLoad (benchmark::State& state)
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        constexpr double sampleRate = 48000.0;
        constexpr int blockSize = 512;
        const int unison = (int) state.range (0);

        const auto tables = getSharedFactoryWavetables();
        TreeOwner owner;
        TuningEngine tuning;
        NoteTuningTable noteTuning {};
        juce::Synthesiser synth;

        auto set = [&owner] (const juce::String& id, float value) { owner.tree.getRawParameterValue (id)->store (value); };
        for (const auto* osc : { "oscA", "oscB" })
        {
            set (juce::String (osc) + "Unison", (float) unison);
            set (juce::String (osc) + "Detune", 0.3f);
            set (juce::String (osc) + "Level", 0.7f);
            set (juce::String (osc) + "Pos", 0.3f);
        }
        set ("oscBCoarse", 7.0f);
        set ("oscBWarpType", 2.0f);   // Bend
        set ("oscBWarpAmt", 0.3f);
        set ("subLevel", 0.3f);
        set ("noiseLevel", 0.05f);
        set ("filtAType", 1.0f);      // LP24
        set ("filtACutoff", 2000.0f);
        set ("filtARes", 0.4f);
        set ("filtAEnvDepth", 0.5f);
        set ("filtBType", 4.0f);      // BP12
        set ("filtBCutoff", 3000.0f);
        set ("filtBKeyTrack", 0.5f);
        set ("ampSustain", 1.0f);
        set ("filtSustain", 0.6f);
        set ("lfo1Rate", 3.0f);
        set ("lfo2Rate", 0.5f);
        set ("lfo2Shape", 1.0f);
        set ("lfo3Rate", 5.0f);
        set ("lfo4Shape", 4.0f);
        const float slots[][3] { { 1, 3, 0.3f }, { 2, 1, 0.4f }, { 3, 23, 0.005f }, { 4, 16, 0.5f }, { 5, 5, 0.2f } };
        for (int n = 0; n < 5; ++n)
        {
            const auto id = "modSlot" + juce::String (n);
            set (id + "Src", slots[n][0]);
            set (id + "Dst", slots[n][1]);
            set (id + "Amt", slots[n][2]);
            set (id + "On", 1.0f);
        }

        const auto* table = (*tables)[5].table.get(); // a multi-frame table, so positions move
        for (int i = 0; i < 16; ++i)
        {
            auto* voice = new VessikVoice();
            voice->bindParameters (owner.tree);
            voice->setTuningEngine (&tuning);
            voice->setPendingNoteTuning (&noteTuning);
            voice->setOscATable (table);
            voice->setOscBTable (table);
            synth.addVoice (voice);
        }
        synth.addSound (new VessikSound());
        synth.setCurrentPlaybackSampleRate (sampleRate);
        for (int i = 0; i < 16; ++i)
            static_cast<VessikVoice*> (synth.getVoice (i))->prepare (sampleRate);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int i = 0; i < 16; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, 40 + 2 * i, 0.8f), 0);
        synth.renderNextBlock (buffer, midi, 0, blockSize);
        midi.clear();

        const juce::ScopedNoDenormals noDenormals;
        for (auto _ : state)
        {
            buffer.clear();
            synth.renderNextBlock (buffer, midi, 0, blockSize);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        state.counters["realtime_factor"] = benchmark::Counter ((double) blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
        state.counters["ns_per_sample"] = benchmark::Counter ((double) blockSize,
                                                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
        state.SetLabel ("16 voices, unison " + std::to_string (unison));
    }
}

BENCHMARK (fullLoad)->Arg (8)->Arg (1)->Unit (benchmark::kMicrosecond)->MinTime (2.0);

BENCHMARK_MAIN();
