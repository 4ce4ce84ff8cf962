#pragma once

#include "engine/voice/DcBlocker.h"
#include "engine/voice/ModMatrix.h"
#include "engine/voice/NoiseGenerator.h"
#include "engine/voice/NoteTuningTable.h"
#include "engine/voice/SubOscillator.h"
#include "engine/voice/VoiceBlockContext.h"
#include "engine/voice/VoiceFilter.h"
#include "engine/voice/VoiceLfo.h"
#include "engine/voice/WavetableOscillator.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

class TuningEngine;

/** The one sound of the synthesiser: every note on every channel. */
class VessikSound : public juce::SynthesiserSound
{
public:
    bool appliesToNote (int) override { return true; }
    bool appliesToChannel (int) override { return true; }
};

/** One polyphonic voice: two wavetable oscillators (each feeding the other's FM warp), level,
    pan and mix, noise and a sub oscillator, two stereo filters in series or parallel, the
    amplitude and filter envelopes, four LFOs, glide and a 16-slot modulation matrix.

    Bound once to the parameter tree, the tuning engine, the block context and the per-note
    tuning table by the processor's constructor; prepared on every prepareToPlay; driven by the
    framework's synthesiser on the audio thread, where it allocates nothing and takes no lock.
*/
class VessikVoice : public juce::SynthesiserVoice
{
public:
    enum VelocityCurve
    {
        velocityLinear = 0,
        velocitySoft = 1,
        velocityHard = 2,
        velocityFixed = 3
    };

    VessikVoice() = default;
    ~VessikVoice() override = default;

    //==============================================================================
    /** Binds the modulation matrix and looks up the voice's parameters by id. */
    void bindParameters (juce::AudioProcessorValueTreeState& tree);
    void setTuningEngine (TuningEngine* engine) noexcept { tuningEngine = engine; }
    /** The tempo, free-running LFO phases and controllers read at the start of each block
        (not owned). Without one: 120 BPM, the LFOs run from their own phases, controllers at 0. */
    void setBlockContext (const VoiceBlockContext* context) noexcept { blockContext = context; }
    void setPendingNoteTuning (NoteTuningTable* table) noexcept { pendingNoteTuning = table; }
    void setOscATable (const Wavetable* table) noexcept { oscillatorA.setWavetable (table); }
    void setOscBTable (const Wavetable* table) noexcept { oscillatorB.setWavetable (table); }

    /** Sets the sample rate of every part of the voice. */
    void prepare (double newSampleRate);

    //==============================================================================
    bool canPlaySound (juce::SynthesiserSound* sound) override;
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound* sound, int currentPitchWheelPosition) override;
    void stopNote (float velocity, bool allowTailOff) override;
    void pitchWheelMoved (int newPitchWheelValue) override;
    void controllerMoved (int, int) override {}
    /** Renders in short runs: envelopes, LFOs and the matrix sums for the run first, then the
        pitch, cutoff, filter coefficient, pan and mix values for every sample of it, then the
        oscillators, noise, sub and filters sample by sample; an oscillator nobody hears only
        steps its phases (a run at once where its pitch stays put), and an LFO nothing reads
        steps once per block. The same result as
        renderNextBlockReference within rounding. */
    void renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    /** The same block computed one whole sample at a time with libm's functions: the reference
        the run-wise renderNextBlock is held to. */
    void renderNextBlockReference (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples);

    /** Whether renderNextBlock takes once per block or run what holds for all of it (on by
        default): an LFO nothing reads steps on once at the block's end, an unheard oscillator at
        one pitch takes a run's phase steps at once, a silent and unmodulated sub or noise is not
        visited, an oscillator whose band-limit gain rests at 1 and whose pitches keep in band is
        rendered without stepping the gain, a run with the same samples on both channels into
        filters whose channels match is filtered once for both, and a run's output is tested for
        non-finite samples once, before it is added. Off, each is decided sample by sample. The
        output is the same bit for bit either way; tests hold the two to each other. */
    static void setPerBlockDecisions (bool allowed) noexcept;

    //==============================================================================
    /** The velocity after a curve: Soft sqrt(v), Hard v^2, Fixed 1, anything else v. */
    static float applyVelocityCurve (int curve, float velocity) noexcept;

    /** A pitch-wheel position 0..16383 as a bend in -1..1 (8192 is centre). */
    static float wheelToBend (int wheelValue) noexcept;

    double getNoteFrequency() const noexcept { return noteFrequency; }
    float getVelocityGain() const noexcept { return velocityGain; }
    int getNote() const noexcept { return note; }
    double getSampleRate() const noexcept { return sampleRate; }
    double getGlideCurrent() const noexcept { return glide.current; }
    double getGlideTarget() const noexcept { return glide.target; }
    double getGlideCoefficient() const noexcept { return glide.coefficient; }
    int getGlideMode() const noexcept { return glide.mode; }

    WavetableOscillator& getOscillatorA() noexcept { return oscillatorA; }
    WavetableOscillator& getOscillatorB() noexcept { return oscillatorB; }
    SubOscillator& getSubOscillator() noexcept { return sub; }
    NoiseGenerator& getNoiseGenerator() noexcept { return noise; }
    VoiceFilter& getFilter (int index) noexcept;
    VoiceLfo& getLfo (int index) noexcept { return lfo[(std::size_t) index]; }
    ModMatrix& getModMatrix() noexcept { return modMatrix; }
    const juce::ADSR& getAmpEnvelope() const noexcept { return ampEnvelope; }

private:
    using Value = std::atomic<float>*;

    struct OscillatorParameters
    {
        Value coarse = nullptr, fine = nullptr, unison = nullptr, detune = nullptr, width = nullptr,
              position = nullptr, level = nullptr, pan = nullptr, warpType = nullptr, warpAmount = nullptr;
    };

    struct FilterParameters
    {
        Value type = nullptr, cutoff = nullptr, resonance = nullptr, drive = nullptr, keyTrack = nullptr;
    };

    struct EnvelopeParameters
    {
        Value attack = nullptr, decay = nullptr, sustain = nullptr, release = nullptr;
    };

    struct LfoParameters
    {
        Value rate = nullptr, shape = nullptr, sync = nullptr, division = nullptr, freeRun = nullptr;
    };

    struct Glide
    {
        double sampleRate = 44100.0;
        double current = 440.0;
        double target = 440.0;
        double time = 0.1;
        double coefficient = 0.0;
        int mode = 0;

        /** exp(-1 / (time * sampleRate)): an exponential approach with time constant `time`. */
        void updateCoefficient() noexcept;
    };

    /** What a block reads once, and the constant pan gains. */
    struct BlockSettings
    {
        double ratioA = 1.0, ratioB = 1.0;
        float posA = 0.0f, posB = 0.0f;
        double levelA = 0.0, levelB = 0.0, panA = 0.0, panB = 0.0;
        float warpAmtA = 0.0f, warpAmtB = 0.0f;
        double oscMix = 0.0, subLevel = 0.0, noiseLevel = 0.0;
        int subRouting = 0, filterRouting = 0;
        double envDepthA = 0.0, envDepthB = 0.0;
        float modWheel = 0.0f, aftertouch = 0.0f;
        double cutoffA = 0.0, cutoffB = 0.0, resA = 0.0, resB = 0.0;
        double panALeft = 0.0, panARight = 0.0, panBLeft = 0.0, panBRight = 0.0;
        double noteSource = 0.0;
        bool heardA = false, heardB = false; // level above 0 and the mix not held wholly at the other
    };

    /** Reads the block's settings and hands the block-rate ones to the parts. */
    void beginBlock (BlockSettings& settings) noexcept;

    /** One run's per-sample values (ModMatrix::maxRun long). */
    struct RunValues
    {
        static constexpr int size = ModMatrix::maxRun;
        using Doubles = std::array<double, (std::size_t) size>;
        std::array<float, (std::size_t) size> filterEnv {};
        Doubles glide {}, pitch {}, scratch {}, scratch2 {};
        Doubles gainAL {}, gainAR {}, gainBL {}, gainBR {};  // (1 - m) or m, times pan gain and level
        Doubles cutoffA {}, cutoffB {};
        Doubles subAmount {}, subOut {}, postFilterSub {}, mixL {}, mixR {};
        std::array<bool, (std::size_t) size> subActive {};
        std::array<float, (std::size_t) size> voiceL {}, voiceR {}; // the run's samples, before they are added
        Doubles dampingA {}, dampingB {};
        struct Filter
        {
            Doubles g {}, firstDampingPlusG {}, firstScale {}, secondDampingPlusG {}, secondScale {}, exponent {};
            // The last sample's inputs, whose terms sit at cachedIndex (valid within one block).
            bool cacheValid = false;
            std::size_t cachedIndex = 0;
            double cachedExponent = 0.0, cachedDamping = 0.0;
        };
        Filter filterA, filterB;
        struct PanCache { bool valid = false; float offset = 0.0f; double left = 0.0, right = 0.0; };
        PanCache panCacheA, panCacheB;
    };

    void computeFilterRun (int n, bool cutoffMoves, bool resonanceMoves, double envDepth, double cutoff, double resonance,
                           int cutoffDestination, int resonanceDestination, RunValues::Doubles& cutoffs,
                           RunValues::Doubles& dampings, RunValues::Filter& coefficients) noexcept;

    /** A run whose two channels carry the same samples into filters whose channels match,
        filtered once and written to both run.voiceL and run.voiceR with the post-filter sub and
        the gain; false, with the filters' states as they were, when a sample comes out
        non-finite. Kept out of line: the per-sample loops keep their registers. */
    [[gnu::noinline]] bool filterSharedRun (int n, int filterRouting, bool postFilterSub, const float* ampSource) noexcept;

    /** A sample that came out non-finite: the filters, sub, noise and FM feedback start again
        from rest (the sample itself adds nothing), so nothing non-finite reaches the output or
        stays in the voice. */
    void recoverFromFault() noexcept;

    static double coarseFineRatio (float coarse, float fine) noexcept;
    static juce::ADSR::Parameters readEnvelope (const EnvelopeParameters&) noexcept;

    //==============================================================================
    juce::AudioProcessorValueTreeState* parameterTree = nullptr;
    TuningEngine* tuningEngine = nullptr;
    const VoiceBlockContext* blockContext = nullptr;
    NoteTuningTable* pendingNoteTuning = nullptr;
    ModMatrix modMatrix;

    Value glideModeValue = nullptr, glideTimeValue = nullptr;
    OscillatorParameters oscAParams, oscBParams;
    Value oscMixValue = nullptr;
    Value subShapeValue = nullptr, subOctaveValue = nullptr, subLevelValue = nullptr, subRoutingValue = nullptr;
    Value noiseTypeValue = nullptr, noiseLevelValue = nullptr;
    FilterParameters filtAParams, filtBParams;
    Value filtRoutingValue = nullptr, filtAEnvDepthValue = nullptr, filtBEnvDepthValue = nullptr;
    EnvelopeParameters ampParams, filtEnvParams;
    std::array<LfoParameters, 4> lfoParams;
    Value velocityCurveValue = nullptr;

    double noteFrequency = 0.0;
    /** 2^(x/12) of the note-expression offset the current note took at its start (1 for none);
        kept so that a pitch-wheel move does not drop it. */
    double noteTuningRatio = 1.0;
    float velocityGain = 0.0f;
    int note = -1;
    double sampleRate = 44100.0;

    WavetableOscillator oscillatorA, oscillatorB;
    double previousA = 0.0, previousB = 0.0;
    // A warped oscillator's output loses its offset here while it is heard; with the warp Off it
    // is not touched. The blockers keep their state from note to note (a patch played again
    // starts with its offset known) and start from rest where they start to run; each run
    // tells them the offset the warp will add (WavetableOscillator::getWarpOffset).
    DcBlocker dcBlockerA, dcBlockerB;
    bool blockDcA = false, blockDcB = false;
    SubOscillator sub;
    NoiseGenerator noise;
    Glide glide;
    juce::ADSR ampEnvelope, filterEnvelope;
    VoiceFilter filterAL, filterAR, filterBL, filterBR;
    std::array<VoiceLfo, 4> lfo;
    RunValues run;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VessikVoice)
};
