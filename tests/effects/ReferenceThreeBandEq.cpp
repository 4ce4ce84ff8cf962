/*
 * Three-band equaliser built from three ProcessorDuplicator bands, each sharing one coefficient
 * set across its channels. prepare records the rate, limits the channels to two, prepares the
 * bands and then designs all three, so settings made earlier take effect at the real rate. Each
 * setter stores a finite value and redesigns only its own band. process runs the bands one after
 * another over the same block in place.
 */
#include "effects/ReferenceThreeBandEq.h"
#include "effects/ReferenceEffectGuards.h"

namespace effectReference
{
namespace
{
    using Designer = juce::dsp::IIR::ArrayCoefficients<float>;

    // 10^(dB / 20), and 0 at or below -100 dB.
    float gainFactor (float decibels) noexcept { return juce::Decibels::decibelsToGain (decibels); }
}

void ThreeBandEq::prepare (const juce::dsp::ProcessSpec& spec)
{
    // This is set before the updates below, since every design reads it.
    sampleRate = (float) spec.sampleRate;
    preparedChannels = juce::jmin ((size_t) spec.numChannels, (size_t) 2);

    auto bandSpec = spec;
    // A one-channel spec keeps one filter per band; more than two channels are cut to two.
    bandSpec.numChannels = (juce::uint32) preparedChannels;

    lowShelf.prepare (bandSpec);
    midPeak.prepare (bandSpec);
    highShelf.prepare (bandSpec);

    updateLowShelf();
    updateMidPeak();
    updateHighShelf();
}

void ThreeBandEq::reset() noexcept
{
    lowShelf.reset();
    midPeak.reset();
    highShelf.reset();
}

void ThreeBandEq::setLowGain (float decibels) noexcept
{
    // A rejected value leaves both the gain and the coefficients as they were.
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
    // The frequency is not limited here; only the designer's 2 Hz floor applies.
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
    *lowShelf.state = Designer::makeLowShelf (sampleRate, lowShelfHz, shelfQ, gainFactor (lowGainDb));
}

void ThreeBandEq::updateMidPeak() noexcept
{
    // The designer raises frequencies below 2 Hz to 2 Hz.
    *midPeak.state = Designer::makePeakFilter (sampleRate, midFrequency, peakQ, gainFactor (midGainDb));
}

void ThreeBandEq::updateHighShelf() noexcept
{
    *highShelf.state = Designer::makeHighShelf (sampleRate, highShelfHz, shelfQ, gainFactor (highGainDb));
}

void ThreeBandEq::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto block = context.getOutputBlock();
    const auto numChannels = effectGuards::usableChannels (block, preparedChannels);

    if (numChannels == 0 || block.getNumSamples() == 0)
        return;

    juce::ScopedNoDenormals noDenormals;
    // Channels beyond the usable ones are dropped from the block and pass through unfiltered.
    block = block.getSubsetChannelBlock (0, numChannels);
    effectGuards::makeFiniteAndBounded (block, numChannels);

    // One context serves all three bands, so each band filters the previous band's output.
    const juce::dsp::ProcessContextReplacing<float> bandContext (block);
    lowShelf.process (bandContext);
    midPeak.process (bandContext);
    highShelf.process (bandContext);
}
}
