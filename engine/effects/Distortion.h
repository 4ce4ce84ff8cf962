#pragma once

#include <juce_dsp/juce_dsp.h>


/** Waveshaping distortion with four curves, run at twice the sample rate.

    The signal is scaled by (9 * drive + 1) and shaped at 2x through the framework's
    half-band polyphase IIR oversampling filters; the dry signal is delayed by their
    latency, so both paths stay aligned at any mix.

    The oversampler's filters (the framework's design, at the framework's maximum quality)
    run here, with the framework's arithmetic, in one pass per sample: each path of the
    all-pass cascades is a lane of a four-lane vector (left/right x direct/delayed), so one
    vector carries a sample up, through the curve and back down. The mixer's part is done in
    the same pass: the dry signal through the same first-order Thiran delay, the wet and dry
    gains ramped linearly over 50 ms. tanh and sin are evaluated by polynomials within a few
    units of float rounding of the library's values.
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

    /** shape() as the audio path evaluates it, on four samples at once. */
    static void shapeFour (int type, float drive, float* fourSamples) noexcept;

    /** The oversampler's latency in samples at the base rate (fractional). */
    float getLatencyInSamples() const noexcept;

    int getType() const noexcept { return type; }
    float getDrive() const noexcept { return drive; }
    float getMix() const noexcept { return mix; }

    /** Most all-pass stages on one path of the 2x filters. */
    static constexpr int maxStages = 4;

private:
    /** Room for the dry path's delay; the 2x stage needs a few samples. */
    static constexpr int maxDryLatency = 16;
    static constexpr int dryHistory = 32; // a power of two above maxDryLatency + 1

    /** The framework's 2x oversampler's latency, which the filters below reproduce. */
    float latency = 0.0f;
    int type = softClip;
    float drive = 0.0f;
    float mix = 0.0f; // the mixer starts dry, so the first time it is turned up it fades in

    size_t preparedChannels = 0;
    size_t maxBlockSize = 0;
    double sampleRate = 44100.0;

    // The 2x filters. Lanes: 0 left direct, 1 right direct, 2 left delayed, 3 right delayed.
    struct alignas (16) Stage
    {
        float coefficient[4];
    };
    Stage upStages[maxStages] {}, downStages[maxStages] {};
    alignas (16) float upState[maxStages][4] {};
    alignas (16) float downState[maxStages][4] {};
    alignas (16) float downDelay[4] {}; // lanes 0 and 1: each side's previous delayed-path output

    // The mixer: the dry signal through a first-order Thiran delay of the latency, and the gains.
    float dryAlpha = 0.0f, dryFraction = 0.0f;
    int dryWhole = 0;
    float dryRing[2][dryHistory] {};
    float dryOutput[2] {};
    int dryWrite = 0;
    juce::SmoothedValue<float> wetGain { 0.0f }, dryGain { 1.0f };

    void designStages();
    void updateDryDelay() noexcept;
    void processSlice (float* left, float* right, size_t numSamples) noexcept;
    template <typename Curve>
    void processSliceWith (float* left, float* right, size_t numSamples, Curve&& curve) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Distortion)
};
