#pragma once

#include "engine/effects/DelayRing.h"

#include <juce_dsp/juce_dsp.h>

/** Stereo feedback delay with a darkening feedback path and a ping-pong mode.

    One Lagrange-interpolated line per side, up to 192000 samples. The recirculated signal
    passes an 8 kHz low-pass, so every repeat is darker; the wet output is the unfiltered
    line output. In ping-pong mode each side's input still enters its own line, but the
    feedback crosses over, so the echoes alternate between the sides.

    The lines and the low-pass (a topology-preserving state-variable filter, resonance
    1/sqrt(2), states snapped to zero below 1e-8 after every block) use the framework's
    arithmetic; the Lagrange weights and the filter's coefficients are worked out once per
    block.
*/
class StereoDelay
{
public:
    enum Mode
    {
        normal = 0,
        pingPong = 1
    };

    static constexpr int maxDelaySamples = 192000;
    static constexpr float feedbackCutoffHz = 8000.0f;

    StereoDelay();

    void prepare (const juce::dsp::ProcessSpec& spec);
    /** Clears the lines, the filters and the feedback, keeping the settings. */
    void reset() noexcept;

    /** delaySamples = seconds * sample rate, limited to the line's 192000 samples. */
    void setDelayTime (float seconds) noexcept;
    void setFeedback (float newFeedback) noexcept;
    /** 0 is Normal; any other value is PingPong. */
    void setMode (int newMode) noexcept { mode = newMode; }
    /** Wet proportion, limited to 0..1. */
    void setMix (float newMix) noexcept;

    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    float getDelaySamples() const noexcept { return delaySamples; }
    float getFeedback() const noexcept { return feedback; }
    int getMode() const noexcept { return mode; }
    float getMix() const noexcept { return mix; }

private:
    /** The feedback low-pass: y = low-pass output of a two-integrator loop, g = tan(pi fc / fs),
        R2 = 1 / resonance, h = 1 / (1 + R2 g + g^2). */
    struct LowPass
    {
        float s1 = 0.0f, s2 = 0.0f;
    };

    DelayRing lineLeft, lineRight;
    LowPass filterLeft, filterRight;
    float filterG = 0.0f, filterH = 0.0f, filterR2 = 0.0f;
    juce::dsp::DryWetMixer<float> mixer;
    float delaySamples = 0.0f;
    float feedback = 0.3f;
    int mode = normal;
    float sampleRate = 44100.0f;
    float feedbackLeft = 0.0f, feedbackRight = 0.0f;
    float mix = 0.0f; // the mixer starts dry, so the first time it is turned up it fades in

    size_t preparedChannels = 0;
    size_t maxBlockSize = 0;

    void updateFilter (double rate) noexcept;
    void processSlice (juce::dsp::AudioBlock<float> slice) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoDelay)
};
