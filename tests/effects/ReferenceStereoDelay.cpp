/*
 * Feedback delay. prepare fixes the channel count (at most two) and the slice length, prepares
 * both lines, both filters and the dry/wet mixer, and resets the delay to 0.375 s at the new rate.
 * process sets both line delays once per block and passes the block to processSlice in pieces of
 * at most maxBlockSize samples. There each sample enters its line together with the filtered
 * feedback, and the unfiltered line output becomes the wet signal; in ping-pong mode the two
 * feedback values trade places.
 */
#include "effects/ReferenceStereoDelay.h"
#include "effects/ReferenceEffectGuards.h"

namespace effectReference
{
StereoDelay::StereoDelay()
{
    for (auto* filter : { &filterLeft, &filterRight })
    {
        filter->setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        filter->setCutoffFrequency (feedbackCutoffHz);
    }
}

void StereoDelay::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = (float) spec.sampleRate;
    preparedChannels = juce::jmin ((size_t) spec.numChannels, (size_t) 2);
    maxBlockSize = juce::jmax ((size_t) 1, (size_t) spec.maximumBlockSize);

    auto lineSpec = spec;
    // The lines, filters and mixer get at least one channel even when the spec has none.
    lineSpec.numChannels = (juce::uint32) juce::jmax ((size_t) 1, preparedChannels);
    lineSpec.maximumBlockSize = (juce::uint32) maxBlockSize;

    lineLeft.prepare (lineSpec);
    lineRight.prepare (lineSpec);
    filterLeft.prepare (lineSpec);
    filterRight.prepare (lineSpec);
    // Set before preparing, so the mixer starts at this mix instead of ramping to it.
    mixer.setWetMixProportion (mix);
    mixer.prepare (lineSpec);

    for (auto* filter : { &filterLeft, &filterRight })
    {
        filter->setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        filter->setCutoffFrequency (feedbackCutoffHz);
    }

    feedbackLeft = feedbackRight = 0.0f;
    // This replaces any delay set before prepare: 0.375 s at 44.1 kHz is 16537.5 samples.
    delaySamples = 0.375f * sampleRate;
}

void StereoDelay::reset() noexcept
{
    lineLeft.reset();
    lineRight.reset();
    filterLeft.reset();
    filterRight.reset();
    mixer.reset();
    feedbackLeft = feedbackRight = 0.0f;
}

void StereoDelay::setDelayTime (float seconds) noexcept
{
    if (std::isfinite (seconds))
        delaySamples = juce::jlimit (0.0f, (float) maxDelaySamples, seconds * sampleRate);
}

void StereoDelay::setFeedback (float newFeedback) noexcept
{
    effectGuards::assignIfFinite (feedback, newFeedback);
}

void StereoDelay::setMix (float newMix) noexcept
{
    if (effectGuards::assignIfFinite (mix, newMix, 0.0f, 1.0f))
        mixer.setWetMixProportion (mix);
}

void StereoDelay::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto block = context.getOutputBlock();
    const auto numChannels = effectGuards::usableChannels (block, preparedChannels);

    if (numChannels == 0 || block.getNumSamples() == 0)
        return;

    juce::ScopedNoDenormals noDenormals;
    // Channels beyond the usable ones are left out of the block and pass through unchanged.
    block = block.getSubsetChannelBlock (0, numChannels);
    effectGuards::makeFiniteAndBounded (block, numChannels);

    lineLeft.setDelay (delaySamples);
    lineRight.setDelay (delaySamples);

    // The mixer holds at most maxBlockSize samples per call.
    for (size_t start = 0; start < block.getNumSamples(); start += maxBlockSize)
        processSlice (block.getSubBlock (start, juce::jmin (maxBlockSize, block.getNumSamples() - start)));
}

void StereoDelay::processSlice (juce::dsp::AudioBlock<float> slice) noexcept
{
    mixer.pushDrySamples (slice);

    float* left = slice.getChannelPointer (0);
    float* right = slice.getNumChannels() > 1 ? slice.getChannelPointer (1) : nullptr;
    const bool crossFeedback = mode != normal;

    for (size_t n = 0; n < slice.getNumSamples(); ++n)
    {
        const float l = left[n];
        const float r = right != nullptr ? right[n] : l; // a mono block feeds channel 0 to both sides

        // feedbackLeft and feedbackRight still hold the filtered line outputs of the previous
        // sample.
        const float intoLeft = crossFeedback ? feedbackRight : feedbackLeft;
        const float intoRight = crossFeedback ? feedbackLeft : feedbackRight;
        // Only channel 0 of each line is used, since each side has its own line.
        lineLeft.pushSample (0, l + feedback * intoLeft);
        lineRight.pushSample (0, r + feedback * intoRight);

        const float dl = lineLeft.popSample (0);
        const float dr = lineRight.popSample (0);

        // Only the recirculated part is filtered.
        feedbackLeft = filterLeft.processSample (0, dl);
        feedbackRight = filterRight.processSample (0, dr);

        left[n] = dl;
        if (right != nullptr)
            right[n] = dr;
    }

    // Done once per slice, so the filter states do not sink into denormal values between calls.
    filterLeft.snapToZero();
    filterRight.snapToZero();
    mixer.mixWetSamples (slice);
}
}
