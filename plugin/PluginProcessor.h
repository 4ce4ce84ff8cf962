#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include "presets/PresetManager.h"
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

/** The K-Vessik instrument: owner of every other part of one plug-in instance. */
class KVessikAudioProcessor : public juce::AudioProcessor
{
public:
    using ParameterList = std::vector<std::unique_ptr<juce::RangedAudioParameter>>;

    KVessikAudioProcessor();
    ~KVessikAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "K-Vessik"; }

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 5.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    /** The host-visible parameter list, in host order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    static ParameterList createOscillatorParameters (const juce::String& prefix);
    static ParameterList createSubNoiseParameters();
    static ParameterList createAmpEnvelopeParameters();
    static ParameterList createFilterEnvelopeParameters();
    static ParameterList createFilterParameters (const juce::String& prefix);
    static ParameterList createFilterRoutingParameters();
    static ParameterList createTuningParameters();
    static ParameterList createReverbParameters();
    static ParameterList createDelayParameters();
    static ParameterList createChorusParameters();
    static ParameterList createDistortionParameters();
    static ParameterList createEqParameters();
    static ParameterList createLfoParameters();
    static ParameterList createModMatrixParameters();
    static ParameterList createMasterParameters();

    static constexpr int numParameters = 172;

    //==============================================================================
    juce::AudioProcessorValueTreeState parameterTree;
    PresetManager presetManager { parameterTree, "K-Vessik" };
    juce::Synthesiser synth;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> masterGainSmoother { 0.8f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> stereoWidthSmoother { 1.0f };

    /** 1 while MIDI note n is held. Written by the audio thread, read by the editor's
        timer: every flag is accessed whole through std::atomic_ref (relaxed). */
    std::array<std::uint8_t, 128> heldNotes {};

    float modWheelValue = 0.0f;
    float aftertouchValue = 0.0f;
    double hostBpm = 120.0;
    std::array<double, 4> freeRunLfoPhases {};

    /** Reads one held-note flag from any thread. */
    bool isNoteHeld (int midiNote) const noexcept
    {
        if (! juce::isPositiveAndBelow (midiNote, 128))
            return false;
        auto& flag = const_cast<std::uint8_t&> (heldNotes[(size_t) midiNote]);
        return std::atomic_ref<std::uint8_t> (flag).load (std::memory_order_relaxed) != 0;
    }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KVessikAudioProcessor)
};
