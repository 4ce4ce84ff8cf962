#pragma once

// The StereoDelay as it was before its fast path: kept as the reference the fast path is held to.

#include <juce_dsp/juce_dsp.h>

namespace effectReference
{
/** Stereo feedback delay with a darkening feedback path and a ping-pong mode.

    One Lagrange-interpolated line per side, up to 192000 samples. The recirculated signal
    passes an 8 kHz low-pass, so every repeat is darker; the wet output is the unfiltered
    line output. In ping-pong mode each side's input still enters its own line, but the
    feedback crosses over, so the echoes alternate between the sides.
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
    using Line = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd>;

    Line lineLeft { maxDelaySamples }, lineRight { maxDelaySamples };
    juce::dsp::StateVariableTPTFilter<float> filterLeft, filterRight;
    juce::dsp::DryWetMixer<float> mixer;
    float delaySamples = 0.0f;
    float feedback = 0.3f;
    int mode = normal;
    float sampleRate = 44100.0f;
    float feedbackLeft = 0.0f, feedbackRight = 0.0f;
    float mix = 0.0f; // the mixer starts dry, so the first time it is turned up it fades in

    size_t preparedChannels = 0;
    size_t maxBlockSize = 0;

    void processSlice (juce::dsp::AudioBlock<float> slice) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoDelay)
};
}
