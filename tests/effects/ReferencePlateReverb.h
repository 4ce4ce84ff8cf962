#pragma once

// The PlateReverb as it was before its fast path: kept as the reference the fast path is held to.

#include <juce_dsp/juce_dsp.h>
#include <array>
#include <vector>

namespace effectReference
{
/** Stereo plate reverb in the figure-of-eight tank topology of Dattorro's plate.

    Pre-delay per side, a mono sum, four input diffusers, then two cross-coupled tank halves
    (decay-diffusion all-pass, modulated delay, one-pole damping, decay gain, second all-pass,
    delay) read by six output taps per side. Every length is given at 29761 Hz and scaled to
    the running rate; everything runs in single precision and nothing allocates after prepare.
*/
class PlateReverb
{
public:
    static constexpr float referenceRate = 29761.0f;
    static constexpr int maxPreDelaySamples = 19200;
    /** Extra samples in each modulated delay, the room its modulation swings in. */
    static constexpr int modulationRoom = 80;
    /** Extra samples in each output delay. */
    static constexpr int outputDelayRoom = 16;
    /** Modulation depth 1 swings the tank delays by this many samples, at any rate. */
    static constexpr float maxModulationSamples = 16.0f;

    PlateReverb();

    void prepare (const juce::dsp::ProcessSpec& spec);
    /** Silences the pre-delay, the diffusers and the tank, keeping the settings. */
    void reset() noexcept;

    /** decay = 0.98 * size; the second decay diffusion follows it. */
    void setSize (float size) noexcept;
    void setDamping (float newDamping) noexcept;
    void setPredelay (float milliseconds) noexcept;
    /** Wet proportion, limited to 0..1. */
    void setMix (float newMix) noexcept;
    /** 0..1; depth 1 swings the modulated delays by +-16 samples. */
    void setModDepth (float depth) noexcept;
    void setModRate (float hertz) noexcept;

    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** A length N at 29761 Hz scaled to a rate: trunc(rate * N / 29761), and 1 below 2. */
    static int scaledLength (float sampleRate, int referenceLength) noexcept;

    struct AllPass
    {
        std::vector<float> buffer;
        int size = 1;
        int index = 0;
    };

    struct Delay
    {
        std::vector<float> buffer;
        int size = 1;
        int writeIndex = 0;
    };

    struct TankHalf
    {
        AllPass allPass1;
        Delay delay1;
        float dampingCoefficient = 0.0f;
        float dampingState = 0.0f;
        AllPass allPass2;
        Delay delay2;
    };

    const std::array<AllPass, 4>& getDiffusers() const noexcept { return diffuser; }
    const TankHalf& getLeftTank() const noexcept { return left; }
    const TankHalf& getRightTank() const noexcept { return right; }
    float getDecay() const noexcept { return decay; }
    float getDecayDiffusion2() const noexcept { return decayDiffusion2; }
    float getDamping() const noexcept { return damping; }
    float getPreDelaySamples() const noexcept { return preDelaySamples; }
    float getModDepth() const noexcept { return modDepth; }
    float getModRate() const noexcept { return modRate; }
    float getLfoIncrement() const noexcept { return lfoIncrement; }
    float getMix() const noexcept { return mix; }
    int getLeftDelay1Base() const noexcept { return leftDelay1Base; }
    int getRightDelay1Base() const noexcept { return rightDelay1Base; }
    int getLeftDelay2Read() const noexcept { return leftDelay2Read; }
    int getRightDelay2Read() const noexcept { return rightDelay2Read; }
    const std::array<int, 12>& getTaps() const noexcept { return taps; }

private:
    using PreDelayLine = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;

    PreDelayLine preDelayLeft { maxPreDelaySamples }, preDelayRight { maxPreDelaySamples };
    float preDelaySamples = 0.0f;
    std::array<AllPass, 4> diffuser;
    TankHalf left, right;
    float lfoPhase = 0.0f;     // cycles
    float lfoIncrement = 0.0f; // cycles per sample
    float decay = 0.5f;
    float damping = 0.5f;
    float modDepth = 0.0f;     // samples
    float modRate = 1.0f;      // Hz
    juce::dsp::DryWetMixer<float> mixer;
    float sampleRate = 44100.0f;
    float leftOut = 0.0f, rightOut = 0.0f;
    float decayDiffusion2 = 0.5f;
    std::array<int, 12> taps {};
    int leftDelay1Base = 0, rightDelay1Base = 0, leftDelay2Read = 0, rightDelay2Read = 0;
    float mix = 0.0f; // the mixer starts dry, so the first time it is turned up it fades in

    size_t preparedChannels = 0;
    size_t maxBlockSize = 0;
    bool prepared = false;

    void processSlice (juce::dsp::AudioBlock<float> slice) noexcept;
    float runTankHalf (TankHalf& half, int delay1Base, int delay2Read, float input, float modulation) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlateReverb)
};
}
