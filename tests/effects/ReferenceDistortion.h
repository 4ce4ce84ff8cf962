#pragma once

// The Distortion as it was before its fast path: kept as the reference the fast path is held to.

#include <juce_dsp/juce_dsp.h>
#include <vector>

namespace effectReference
{
/** Waveshaping distortion with four curves, run at twice the sample rate.

    The signal is scaled by (9 * drive + 1) and shaped at 2x through the framework's
    half-band polyphase IIR oversampler; a dry/wet mixer delays the dry signal by the
    oversampler's latency, so both paths stay aligned at any mix.
*/
class Distortion
{
public:
    enum Type
    {
        softClip = 0,
        hardClip = 1,
        tube = 2,
        fold = 3
    };

    Distortion();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void reset() noexcept;

    void setType (int newType) noexcept { type = newType; }
    void setDrive (float newDrive) noexcept;
    /** Wet proportion, limited to 0..1. */
    void setMix (float newMix) noexcept;

    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** The curve of a type applied to (9 * drive + 1) * x; an unknown type returns x unchanged. */
    static float shape (int type, float drive, float x) noexcept;

    /** The oversampler's latency in samples at the base rate (fractional). */
    float getLatencyInSamples() const noexcept;

    int getType() const noexcept { return type; }
    float getDrive() const noexcept { return drive; }
    float getMix() const noexcept { return mix; }

private:
    /** Room for the dry path's delay; the 2x stage needs a few samples. */
    static constexpr int maxDryLatency = 16;

    juce::dsp::Oversampling<float> oversampler;
    juce::dsp::DryWetMixer<float> mixer { maxDryLatency };
    int type = softClip;
    float drive = 0.0f;
    float mix = 0.0f; // the mixer starts dry, so the first time it is turned up it fades in

    size_t preparedChannels = 0;
    size_t maxBlockSize = 0;
    std::vector<float> monoTwin; // second channel for mono blocks

    void processSlice (juce::dsp::AudioBlock<float> slice) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Distortion)
};
}
