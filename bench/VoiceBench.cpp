// The synth voice under full load: 16 voices through the framework synthesiser playing the
// patch of FullVoicePatch.h at 8 (or 1) unison copies.
//   build/bench/kv_bench_VoiceBench --benchmark_counters_tabular=true
// fullLoad renders the voices as they play (in runs); fullLoadReference the same voices through
// the sample-by-sample reference path kept in the class, for comparison in one process;
// unheardParts the patch with oscillator B at level 0 and the slots of LFOs 1 and 4 off;
// supersawLoad the plain held load of supersawPatch (no slots: sub, noise and LFOs unheard).
// realtime_factor: seconds of audio rendered per second of one core (48 kHz, 512-sample blocks).

#include "bench/FullVoicePatch.h"
#include "engine/voice/VessikVoice.h"
#include "engine/wavetables/FactoryWavetables.h"
#include "plugin/PluginProcessor.h"
#include "tests/support/ParameterTreeHost.h"
#include "tuning/TuningEngine.h"

#include <benchmark/benchmark.h>

namespace
{
    using TreeOwner = ParameterTreeHost;

    /** A voice that renders through the sample-by-sample reference path. */
    class ReferenceVoice : public VessikVoice
    {
    public:
        void renderNextBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override
        {
            renderNextBlockReference (buffer, startSample, numSamples);
        }
        using VessikVoice::renderNextBlock;
    };

    enum class Load { full, unheardParts, supersaw };

    template <typename Voice>
    void renderLoad (benchmark::State& state, Load load = Load::full)
    {
        const bool unheardParts = load == Load::unheardParts;
        const juce::ScopedJuceInitialiser_GUI juce;
        constexpr double sampleRate = 48000.0;
        constexpr int blockSize = 512;
        const int unison = (int) state.range (0);

        const auto tables = getSharedFactoryWavetables();
        TreeOwner owner;
        TuningEngine tuning;
        NoteTuningTable noteTuning {};
        juce::Synthesiser synth;

        for (const auto& [id, value] : load == Load::supersaw ? supersawPatch (unison) : fullVoicePatch (unison))
            owner.tree.getRawParameterValue (id)->store (value);
        if (unheardParts)
            for (const auto* id : { "oscBLevel", "modSlot0On", "modSlot3On" }) // oscillator B, LFO 1 and LFO 4 unheard
                owner.tree.getRawParameterValue (id)->store (0.0f);

        const auto* table = (*tables)[5].table.get(); // the 32-frame Supersaw, so positions move
        for (int i = 0; i < 16; ++i)
        {
            auto* voice = new Voice();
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
        state.SetLabel ("16 voices, unison " + std::to_string (unison)
                        + (unheardParts ? ", B and two LFOs unheard" : load == Load::supersaw ? ", plain Supersaw" : ""));
    }

    void fullLoad (benchmark::State& state) { renderLoad<VessikVoice> (state); }
    void fullLoadReference (benchmark::State& state) { renderLoad<ReferenceVoice> (state); }
    void unheardParts (benchmark::State& state) { renderLoad<VessikVoice> (state, Load::unheardParts); }
    void supersawLoad (benchmark::State& state) { renderLoad<VessikVoice> (state, Load::supersaw); }
}

BENCHMARK (fullLoad)->Arg (8)->Arg (1)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (fullLoadReference)->Arg (8)->Arg (1)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (unheardParts)->Arg (8)->Arg (1)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (supersawLoad)->Arg (8)->Arg (1)->Unit (benchmark::kMicrosecond)->MinTime (2.0);

BENCHMARK_MAIN();
