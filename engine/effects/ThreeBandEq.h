#pragma once

#include <juce_dsp/juce_dsp.h>

/** Three-band equaliser: a low shelf at 200 Hz, a peak at an adjustable frequency and a high
    shelf at 8 kHz, one coefficient set per band shared by both channels.

    The setters redesign their band at once. A redesign writes the new coefficients into the
    band's existing coefficient set, so updating on the audio thread never allocates.

    Each band is a transposed direct form II biquad with the framework's arithmetic (its state
    values snapped to zero below 1e-8 at the end of every block). The three bands of both
    channels run in one pass over the block, so their six recursions overlap.
*/
class ThreeBandEq
{
public:
    static constexpr float lowShelfHz = 200.0f;
    static constexpr float highShelfHz = 8000.0f;
    static constexpr float shelfQ = 0.707f;
    static constexpr float peakQ = 1.0f;

    ThreeBandEq() = default;

    void prepare (const juce::dsp::ProcessSpec& spec);
    /** Clears the filter states, keeping the settings. */
    void reset() noexcept;

    void setLowGain (float decibels) noexcept;
    void setMidGain (float decibels) noexcept;
    void setMidFreq (float hertz) noexcept;
    void setHighGain (float decibels) noexcept;

    void updateLowShelf() noexcept;
    void updateMidPeak() noexcept;
    void updateHighShelf() noexcept;

    /** Low shelf, then mid peak, then high shelf, sample by sample. */
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    const Coefficients& getLowShelfCoefficients() const noexcept { return *lowShelf; }
    const Coefficients& getMidPeakCoefficients() const noexcept { return *midPeak; }
    const Coefficients& getHighShelfCoefficients() const noexcept { return *highShelf; }
    float getLowGain() const noexcept { return lowGainDb; }
    float getMidGain() const noexcept { return midGainDb; }
    float getMidFreq() const noexcept { return midFrequency; }
    float getHighGain() const noexcept { return highGainDb; }

private:
    static constexpr int numBands = 3;

    Coefficients::Ptr lowShelf { new Coefficients() }, midPeak { new Coefficients() }, highShelf { new Coefficients() };
    /** Per band and channel, the two state values of the transposed direct form II. */
    float state[numBands][2][2] {};
    float sampleRate = 44100.0f;
    float lowGainDb = 0.0f, midGainDb = 0.0f;
    float midFrequency = 1000.0f;
    float highGainDb = 0.0f;

    size_t preparedChannels = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ThreeBandEq)
};
