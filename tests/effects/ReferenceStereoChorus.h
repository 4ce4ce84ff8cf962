#pragma once

// The StereoChorus as it was before its fast path: kept as the reference the fast path is held to.

#include <juce_dsp/juce_dsp.h>
#include <array>
#include <vector>

namespace effectReference
{
/** Three-voice stereo chorus.

    Each voice delays both channels by the same sine-modulated time (5, 7 or 9 ms plus up to
    +-2 ms at depth 1) and adds them with its own pan gains; the voices' LFOs run at 1, 0.93
    and 1.07 times the rate, a third of a cycle apart. Dry and wet are mixed here:
    out = (1 - mix) * in + mix / sqrt(3) * sum of the voices.
*/
class StereoChorus
{
public:
    static constexpr int numVoices = 3;

    StereoChorus() = default;

    void prepare (const juce::dsp::ProcessSpec& spec);
    /** Clears the buffers and restarts the LFOs at their start phases. */
    void reset() noexcept;

    void setRate (float newRateHz) noexcept;
    void setDepth (float newDepth) noexcept;
    /** Wet proportion, limited to 0..1. */
    void setMix (float newMix) noexcept;
    void updateRates() noexcept;

    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    struct Voice
    {
        std::vector<float> bufferLeft, bufferRight;
        int writeIndex = 0;
        int size = 0;
        float baseDelay = 0.0f; // samples
        float phase = 0.0f;     // radians, [0, 2 pi)
        float increment = 0.0f; // radians per sample
        float gainLeft = 0.0f, gainRight = 0.0f;
    };

    const Voice& getVoice (int index) const noexcept { return voices[(size_t) index]; }
    double getSampleRate() const noexcept { return sampleRate; }
    float getRate() const noexcept { return rate; }
    float getDepth() const noexcept { return depth; }
    float getMix() const noexcept { return mix; }

    /** The fixed settings of one voice. */
    struct VoiceSetting
    {
        float pan, delayMs, startPhase, rateFactor;
    };
    static const std::array<VoiceSetting, numVoices> voiceSettings;

private:
    std::array<Voice, numVoices> voices;
    double sampleRate = 44100.0;
    float rate = 1.0f;
    float depth = 0.5f;
    float mix = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoChorus)
};
}
