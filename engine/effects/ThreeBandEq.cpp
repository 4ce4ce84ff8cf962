#include "engine/effects/ThreeBandEq.h"
#include "engine/effects/EffectGuards.h"

namespace
{
    using Designer = juce::dsp::IIR::ArrayCoefficients<float>;

    // 10^(dB / 20), and 0 at or below -100 dB.
    float gainFactor (float decibels) noexcept { return juce::Decibels::decibelsToGain (decibels); }

    struct Biquad
    {
        float b0, b1, b2, a1, a2;
    };

    /** The three biquads in series on each channel, sample by sample:
        y = b0 x + s1, s1 = b1 x - a1 y + s2, s2 = b2 x - a2 y. */
    template <size_t numChannels>
    void runBands (float* const* channels, size_t numSamples, const Biquad (&band)[3], float (&state)[3][2][2]) noexcept
    {
        float s1[numChannels][3], s2[numChannels][3];

        for (size_t c = 0; c < numChannels; ++c)
            for (size_t b = 0; b < 3; ++b)
            {
                s1[c][b] = state[b][c][0];
                s2[c][b] = state[b][c][1];
            }

        float* samples[numChannels];
        for (size_t c = 0; c < numChannels; ++c)
            samples[c] = channels[c];

        for (size_t i = 0; i < numSamples; ++i)
        {
            for (size_t c = 0; c < numChannels; ++c)
            {
                float x = samples[c][i];

                for (size_t b = 0; b < 3; ++b)
                {
                    const float y = (x * band[b].b0) + s1[c][b];
                    s1[c][b] = (x * band[b].b1) - (y * band[b].a1) + s2[c][b];
                    s2[c][b] = (x * band[b].b2) - (y * band[b].a2);
                    x = y;
                }

                samples[c][i] = x;
            }
        }

        for (size_t c = 0; c < numChannels; ++c)
            for (size_t b = 0; b < 3; ++b)
            {
                state[b][c][0] = effectGuards::snapToZero (s1[c][b]);
                state[b][c][1] = effectGuards::snapToZero (s2[c][b]);
            }
    }
}

void ThreeBandEq::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = (float) spec.sampleRate;
    preparedChannels = juce::jmin ((size_t) spec.numChannels, (size_t) 2);

    reset();
    updateLowShelf();
    updateMidPeak();
    updateHighShelf();
}

void ThreeBandEq::reset() noexcept
{
    for (auto& band : state)
        for (auto& channel : band)
            channel[0] = channel[1] = 0.0f;
}

void ThreeBandEq::setLowGain (float decibels) noexcept
{
    if (effectGuards::assignIfFinite (lowGainDb, decibels))
        updateLowShelf();
}

void ThreeBandEq::setMidGain (float decibels) noexcept
{
    if (effectGuards::assignIfFinite (midGainDb, decibels))
        updateMidPeak();
}

void ThreeBandEq::setMidFreq (float hertz) noexcept
{
    if (effectGuards::assignIfFinite (midFrequency, hertz))
        updateMidPeak();
}

void ThreeBandEq::setHighGain (float decibels) noexcept
{
    if (effectGuards::assignIfFinite (highGainDb, decibels))
        updateHighShelf();
}

// Each update designs the band with the framework's formulas and copies the result into the
// band's shared coefficient set (storage reserved when the set was made): no allocation, and
// the filters keep their states.
void ThreeBandEq::updateLowShelf() noexcept
{
    *lowShelf = Designer::makeLowShelf (sampleRate, lowShelfHz, shelfQ, gainFactor (lowGainDb));
}

void ThreeBandEq::updateMidPeak() noexcept
{
    // The designer raises frequencies below 2 Hz to 2 Hz.
    *midPeak = Designer::makePeakFilter (sampleRate, midFrequency, peakQ, gainFactor (midGainDb));
}

void ThreeBandEq::updateHighShelf() noexcept
{
    *highShelf = Designer::makeHighShelf (sampleRate, highShelfHz, shelfQ, gainFactor (highGainDb));
}

void ThreeBandEq::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto block = context.getOutputBlock();
    const auto numChannels = effectGuards::usableChannels (block, preparedChannels);

    if (numChannels == 0 || block.getNumSamples() == 0)
        return;

    juce::ScopedNoDenormals noDenormals;
    block = block.getSubsetChannelBlock (0, numChannels);
    effectGuards::makeFiniteAndBounded (block, numChannels);

    Biquad bands[numBands];
    const Coefficients* sets[numBands] = { lowShelf.get(), midPeak.get(), highShelf.get() };

    for (size_t b = 0; b < (size_t) numBands; ++b)
    {
        // Every design is second order: b0 b1 b2 a1 a2.
        const auto* c = sets[b]->getRawCoefficients();
        bands[b] = { c[0], c[1], c[2], c[3], c[4] };
    }

    float* channels[] = { block.getChannelPointer (0), numChannels > 1 ? block.getChannelPointer (1) : nullptr };

    if (numChannels > 1)
        runBands<2> (channels, block.getNumSamples(), bands, state);
    else
        runBands<1> (channels, block.getNumSamples(), bands, state);
}
