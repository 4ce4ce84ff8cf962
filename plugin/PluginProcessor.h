#pragma once

#include "engine/effects/Distortion.h"
#include "engine/effects/PlateReverb.h"
#include "engine/effects/StereoChorus.h"
#include "engine/effects/StereoDelay.h"
#include "engine/effects/ThreeBandEq.h"
#include "engine/voice/VoiceBlockContext.h"
#include "engine/wavetables/FactoryWavetables.h"
#include "engine/wavetables/WavetableBank.h"
#include "plugin/NoteExpression.h"
#include "plugin/PluginSynthesiser.h"
#include "tuning/TuningEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include "presets/PresetManager.h"
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

/** The K-Vessik instrument: owner of every other part of one plug-in instance. */
class KVessikAudioProcessor : public juce::AudioProcessor,
                              public juce::VST3ClientExtensions,
                              public Kestrune::NoteExpression::NoteEventSink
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

    /** A block the host bypasses: silence, and the note events pushed for it are dropped. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override { return 5.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }   // hosts list programs by name
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** The user table name an oscillator's state entry saves, and its restore: a name the
        library has is chosen, an empty name returns the oscillator to its factory table,
        any other name leaves the oscillator as it is. */
    juce::String getStateUserTableName (int oscillator) const;
    void restoreStateUserTable (int oscillator, const juce::String& name);

    //==============================================================================
    /** The VST3 client extensions: the note-expression member (never null). The VST3 client
        forwards the host's note events to it before it converts them to MIDI. */
    Kestrune::NoteExpression::VST3Extensions* getVST3ClientExtensions() noexcept { return &noteExpression; }
    Kestrune::NoteExpression::NoteEventTarget* getNoteEventTarget() noexcept override { return &noteExpression; }

    /** The edit controller's extra interfaces: the note-expression controller. */
    std::int32_t queryIEditController (const Steinberg::TUID interfaceId, void** obj) override
    {
        return noteExpression.queryIEditController (interfaceId, obj);
    }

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

    static constexpr int numVoices = 16;
    static constexpr double defaultTempoBpm = 120.0;
    /** Length of the output stage's linear gain and width ramps. */
    static constexpr double outputRampSeconds = 0.02;

    /** Advances the four free-running LFO phases by one block of numSamples at sampleRate. */
    void advanceFreeRunLfoPhases (int numSamples, double sampleRate) noexcept;

    /** The output stage, the callback's last step: stereo width and master volume from their
        parameters through the two 20 ms smoothers, in place. */
    void applyOutputStage (juce::AudioBuffer<float>& buffer) noexcept;

    /** The ramp length of the output stage at the prepared rate: floor(0.02 x rate) samples. */
    int getOutputRampLengthInSamples() const noexcept { return outputRampLength; }

    //==============================================================================
    // Members in construction order; destruction runs in reverse.
    juce::AudioProcessorValueTreeState parameterTree;
    PresetManager presetManager { parameterTree, "K-Vessik" };
    PluginSynthesiser synth;
    /** Note events from the VST3 client and the per-note tuning table the voices take from. */
    Kestrune::NoteExpression::VST3Extensions noteExpression;
    TuningEngine tuningEngine;

    /** The 28 factory tables (generated once per process, shared read-only by every instance)
        and their list entries, in index order. */
    std::shared_ptr<const std::vector<FactoryWavetable>> factoryWavetables;
    std::vector<FactoryWavetableInfo> factoryWavetableInfos;

    const Wavetable* getFactoryWavetable (int index) const noexcept;

    /** Once per block, before the voices render: hands the oscillators' current tables to
        every voice when they changed since the last block (audio thread). */
    void updateVoiceWavetables() noexcept;

    /** The tuningPreset index and tonic the audio callback last applied to the tuning engine;
        state restore sets them too, so a restored scale is not overwritten. Relaxed atomics. */
    std::atomic<int> lastTuningPresetSeen { -1 };
    std::atomic<int> lastTonicSeen { -1 };

    /** What each oscillator plays: the factory table of its parameter, a user table chosen by
        name or, while the page edits it, the edit copy; with the user wavetable library and
        the edit copy themselves. Tables that leave it are freed two blocks later. */
    WavetableBank wavetableBank;
    UserWavetableLibrary& userWavetableLibrary = wavetableBank.userWavetableLibrary;
    WavetableEditBuffer& wavetableEditBuffer = wavetableBank.wavetableEditBuffer;

    // Table selection; oscillator 0 is A, every other value B. Message thread, except
    // getCurrentWavetable (any thread).
    const Wavetable* getCurrentWavetable (int oscillator) const noexcept { return wavetableBank.getCurrentWavetable (oscillator); }
    /** Chooses the library table of that exact name; false (and no change) when there is none. */
    bool setUserWavetable (int oscillator, const juce::String& name) { return wavetableBank.setUserWavetable (oscillator, name); }
    /** Back to the factory table of the oscillator's parameter. */
    void clearUserWavetable (int oscillator) { wavetableBank.clearUserWavetable (oscillator); }
    bool hasUserWavetable (int oscillator) const noexcept { return wavetableBank.hasUserWavetable (oscillator); }
    /** The chosen user table's name (empty when none); kept while the table is edited. */
    juce::String getUserWavetableName (int oscillator) const { return wavetableBank.getUserWavetableName (oscillator); }
    void startWavetableEdit (int oscillator) { wavetableBank.startWavetableEdit (oscillator); }
    void stopWavetableEdit (int oscillator) { wavetableBank.stopWavetableEdit (oscillator); }

    // The effect chain, run in the order distortion, chorus, delay, reverb, equaliser.
    Distortion distortion;
    StereoChorus chorus;
    StereoDelay delay;
    ThreeBandEq equaliser;
    PlateReverb reverb;

    /** The effects' parameters, in this order (looked up once at construction). */
    enum EffectParameter
    {
        distBypass, distType, distDrive, distMix,
        chorusBypass, chorusRate, chorusDepth, chorusMix,
        delayBypass, delayTime, delayFeedback, delayMode, delayMix,
        reverbBypass, reverbSize, reverbDamp, reverbPredelay, reverbMix, reverbModDepth, reverbModRate,
        eqBypass, eqLowGain, eqMidGain, eqMidFreq, eqHighGain,
        numEffectParameters
    };

    std::array<std::atomic<float>*, numEffectParameters> effectParameterValues {};

    /** The effect chain over a block in place: each effect skipped while bypassed; one whose
        mix is at or below 0.001 (the equaliser: whose gains are all within 0.1 dB) takes its
        values but leaves the signal alone. Uses the first two channels. */
    void processEffectChain (juce::AudioBuffer<float>& buffer) noexcept;

    /** Which effects a block runs once they hold their values. */
    struct EffectsToRun
    {
        bool distortion = false, chorus = false, delay = false, reverb = false, equaliser = false;
    };

    /** Every effect that is not bypassed takes its parameters' current values (each read once);
        returns which of them then process: those whose mix (the equaliser: some band gain) is
        above its threshold. A bypassed effect keeps its old values. */
    EffectsToRun setEffectParameters() noexcept;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> masterGainSmoother { 0.8f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> stereoWidthSmoother { 1.0f };

    /** 1 while MIDI note n is held. Written by the audio thread, read by the editor's
        timer: every flag is accessed whole through std::atomic_ref (relaxed). */
    std::array<std::uint8_t, 128> heldNotes {};

    float modWheelValue = 0.0f;
    float aftertouchValue = 0.0f;
    double hostBpm = 120.0;
    std::array<double, 4> freeRunLfoPhases {};

    /** The four values above as the voices read them: copied in each block before they render. */
    VoiceBlockContext voiceBlockContext;

    /** Reads one held-note flag from any thread. */
    bool isNoteHeld (int midiNote) const noexcept
    {
        if (! juce::isPositiveAndBelow (midiNote, 128))
            return false;
        auto& flag = const_cast<std::uint8_t&> (heldNotes[(size_t) midiNote]);
        return std::atomic_ref<std::uint8_t> (flag).load (std::memory_order_relaxed) != 0;
    }

private:
    /** Handles of the parameters the callback reads every block (looked up once). */
    struct BlockParameters
    {
        std::atomic<float>* masterTune = nullptr;
        std::atomic<float>* octaveStretch = nullptr;
        std::atomic<float>* pitchBendRange = nullptr;
        std::atomic<float>* tuningPreset = nullptr;
        std::atomic<float>* tonic = nullptr;
        std::atomic<float>* masterVol = nullptr;
        std::atomic<float>* stereoWidth = nullptr;
        std::array<std::atomic<float>*, 4> lfoSync {}, lfoRate {}, lfoDivision {};
    };

    void bindBlockParameters();
    void bindEffectParameters();
    /** Both output smoothers head for their parameters' current values (prepare then resets
        them there, so the first block after it plays at the restored values). */
    void setOutputStageTargets() noexcept;
    void updateTempoFromHost();
    void applyTuningParameters();
    void scanMidi (const juce::MidiBuffer& midi) noexcept;
    void setHeldNote (int midiNote, bool held) noexcept;

    BlockParameters blockParameters;
    int outputRampLength = 0;

    std::atomic<float>* oscATableValue = nullptr;
    std::atomic<float>* oscBTableValue = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KVessikAudioProcessor)
};
