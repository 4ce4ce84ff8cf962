#pragma once

// The ThreeBandEq as it was before its fast path: kept as the reference the fast path is held to.

#include <juce_dsp/juce_dsp.h>

namespace effectReference
{
/** Three-band equaliser: a low shelf at 200 Hz, a peak at an adjustable frequency and a high
    shelf at 8 kHz, one coefficient set per band shared by both channels.

    The setters redesign their band at once. A redesign writes the new coefficients into the
    band's existing coefficient set, so updating on the audio thread never allocates.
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

    /** Low shelf, then mid peak, then high shelf, each over the whole block. */
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    using Band = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

    const juce::dsp::IIR::Coefficients<float>& getLowShelfCoefficients() const noexcept { return *lowShelf.state; }
    const juce::dsp::IIR::Coefficients<float>& getMidPeakCoefficients() const noexcept { return *midPeak.state; }
    const juce::dsp::IIR::Coefficients<float>& getHighShelfCoefficients() const noexcept { return *highShelf.state; }
    float getLowGain() const noexcept { return lowGainDb; }
    float getMidGain() const noexcept { return midGainDb; }
    float getMidFreq() const noexcept { return midFrequency; }
    float getHighGain() const noexcept { return highGainDb; }

private:
    Band lowShelf, midPeak, highShelf;
    float sampleRate = 44100.0f;
    float lowGainDb = 0.0f, midGainDb = 0.0f;
    float midFrequency = 1000.0f;
    float highGainDb = 0.0f;

    size_t preparedChannels = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ThreeBandEq)
};
}
