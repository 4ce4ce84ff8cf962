/*
 * Runs a stereo feedback delay. process cleans the block, then cuts it into slices no longer than
 * the prepared maximum block size. For each slice, processSlice hands the dry samples to the mixer
 * and writes each input plus its feedback into a Lagrange-read line. It low-pass filters the line
 * output for the next feedback and leaves the unfiltered output in the slice as the wet signal.
 * The filter states and the last feedback values are kept in members, so the loop carries on
 * across slices and calls.
 */
#include "engine/effects/StereoDelay.h"
#include "engine/effects/EffectGuards.h"

StereoDelay::StereoDelay()
{
    // Uses the default 44100 Hz rate, so the coefficients are usable before prepare runs.
    updateFilter (sampleRate);
}

void StereoDelay::updateFilter (double rate) noexcept
{
    // As the framework's filter computes them, in double then rounded.
    const float resonance = static_cast<float> (1.0 / std::sqrt (2.0));
    // g = tan(pi fc / fs); at 48000 Hz, tan(pi / 6) is about 0.577.
    filterG = static_cast<float> (std::tan (juce::MathConstants<double>::pi * feedbackCutoffHz / rate));
    // With resonance 1/sqrt(2), R2 is sqrt(2), about 1.414.
    filterR2 = static_cast<float> (1.0 / resonance);
    // At 48000 Hz, h = 1 / (1 + 0.816 + 0.333), about 0.465.
    filterH = static_cast<float> (1.0 / (1.0 + filterR2 * filterG + filterG * filterG));
}

void StereoDelay::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = (float) spec.sampleRate;
    preparedChannels = juce::jmin ((size_t) spec.numChannels, (size_t) 2);
    maxBlockSize = juce::jmax ((size_t) 1, (size_t) spec.maximumBlockSize);

    auto lineSpec = spec;
    // At least one channel, so the mixer is prepared even when the spec has none.
    lineSpec.numChannels = (juce::uint32) juce::jmax ((size_t) 1, preparedChannels);
    lineSpec.maximumBlockSize = (juce::uint32) maxBlockSize;

    lineLeft.prepare (maxDelaySamples);
    lineRight.prepare (maxDelaySamples);
    filterLeft = filterRight = {};
    // Set before preparing, so the mixer starts at this mix instead of ramping to it.
    mixer.setWetMixProportion (mix);
    mixer.prepare (lineSpec);
    updateFilter (spec.sampleRate);

    feedbackLeft = feedbackRight = 0.0f;
    // prepare overrides any earlier delay time with 0.375 s, for example 18000 samples at 48000
    // Hz.
    delaySamples = 0.375f * sampleRate;
}

void StereoDelay::reset() noexcept
{
    lineLeft.reset();
    lineRight.reset();
    filterLeft = filterRight = {};
    mixer.reset();
    feedbackLeft = feedbackRight = 0.0f;
}

void StereoDelay::setDelayTime (float seconds) noexcept
{
    // At 48000 Hz, 5 s would be 240000 samples, so it is limited to 192000; non-finite times are
    // ignored.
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
    block = block.getSubsetChannelBlock (0, numChannels);
    effectGuards::makeFiniteAndBounded (block, numChannels);

    // The mixer holds at most maxBlockSize samples per call.
    for (size_t start = 0; start < block.getNumSamples(); start += maxBlockSize)
        processSlice (block.getSubBlock (start, juce::jmin (maxBlockSize, block.getNumSamples() - start)));
}

void StereoDelay::processSlice (juce::dsp::AudioBlock<float> slice) noexcept
{
    mixer.pushDrySamples (slice);

    float* left = slice.getChannelPointer (0);
    float* right = slice.getNumChannels() > 1 ? slice.getChannelPointer (1) : nullptr;
    // Any mode other than 0 crosses the feedback.
    const bool crossFeedback = mode != normal;
    // The same interpolation weights serve both lines and every sample in the slice.
    const auto weights = lineLeft.lagrange (delaySamples);
    // g + R2 is combined once for the high-pass step.
    const float g = filterG, h = filterH, gR2 = filterG + filterR2;

    // One step of the low-pass: high-pass, band-pass and low-pass outputs of the two integrators.
    const auto lowPass = [g, h, gR2] (LowPass& f, float x) noexcept
    {
        const float yHP = h * (x - f.s1 * gR2 - f.s2);
        const float yBP = yHP * g + f.s1;
        f.s1 = yHP * g + yBP;
        const float yLP = yBP * g + f.s2;
        f.s2 = yBP * g + yLP;
        return yLP;
    };

    LowPass fl = filterLeft, fr = filterRight;
    float backLeft = feedbackLeft, backRight = feedbackRight;

    for (size_t n = 0; n < slice.getNumSamples(); ++n)
    {
        const float l = left[n];
        const float r = right != nullptr ? right[n] : l; // a mono block feeds channel 0 to both sides

        // This is the previous sample's filtered output; in ping-pong the left line takes the
        // right's.
        const float intoLeft = crossFeedback ? backRight : backLeft;
        const float intoRight = crossFeedback ? backLeft : backRight;
        lineLeft.push (l + feedback * intoLeft);
        lineRight.push (r + feedback * intoRight);

        const float dl = lineLeft.read (weights);
        const float dr = lineRight.read (weights);
        lineLeft.advance();
        lineRight.advance();

        // Only the recirculated part is filtered.
        backLeft = lowPass (fl, dl);
        backRight = lowPass (fr, dr);

        left[n] = dl;
        if (right != nullptr)
            right[n] = dr;
    }

    // The filters' states are snapped to zero after every block, as the framework's are.
    filterLeft = { effectGuards::snapToZero (fl.s1), effectGuards::snapToZero (fl.s2) };
    filterRight = { effectGuards::snapToZero (fr.s1), effectGuards::snapToZero (fr.s2) };
    // Keeping the last feedback values carries the loop over into the next slice.
    feedbackLeft = backLeft;
    feedbackRight = backRight;
    // Blends the dry samples pushed at the start with the wet line outputs now in the slice.
    mixer.mixWetSamples (slice);
}
