/*
 * Shapes audio with one of four waveshaping curves at twice the sample rate and blends the result
 * with a dry copy delayed to match. prepare sizes the oversampler, the dry/wet mixer and a spare
 * mono channel for slices of at most maxBlockSize samples. process limits and cleans the block,
 * then cuts it into such slices for processSlice. processSlice stores the dry slice in the mixer,
 * upsamples, applies gain and curve, downsamples back into the slice and mixes. Until prepare
 * runs, preparedChannels is 0, so process returns at once.
 */
#include "effects/ReferenceDistortion.h"
#include "effects/ReferenceEffectGuards.h"
#include <algorithm>
#include <cmath>

namespace effectReference
{
namespace
{
    float softClipCurve (float y) noexcept { return std::tanh (y); }
    float hardClipCurve (float y) noexcept { return juce::jlimit (-1.0f, 1.0f, y); }

    // Asymmetric: the positive half creeps towards 1, the negative half saturates at -1/1.5.
    float tubeCurve (float y) noexcept { return y >= 0.0f ? y / (y + 1.0f) : std::tanh (1.5f * y) / 1.5f; }

    // sin(pi y), in double precision: beyond +-0.5 the curve folds back.
    float foldCurve (float y) noexcept { return (float) std::sin (juce::MathConstants<double>::pi * (double) y); }
}

// Two channels, one 2x stage (the factor is a power of two), maximum filter quality and a
// fractional rather than rounded latency.
Distortion::Distortion()
    : oversampler (2, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false)
{
}

void Distortion::prepare (const juce::dsp::ProcessSpec& spec)
{
    // At most two channels are processed; any channels after the second are left untouched by
    // process.
    preparedChannels = juce::jmin ((size_t) spec.numChannels, (size_t) 2);
    // A maximumBlockSize of 0 becomes 1, so the slicing loop in process always advances.
    maxBlockSize = juce::jmax ((size_t) 1, (size_t) spec.maximumBlockSize);

    auto mixerSpec = spec;
    mixerSpec.numChannels = (juce::uint32) juce::jmax ((size_t) 1, preparedChannels);
    mixerSpec.maximumBlockSize = (juce::uint32) maxBlockSize;

    // Sizes the oversampler's buffers for maxBlockSize input samples; process never hands it a
    // longer slice.
    oversampler.initProcessing (maxBlockSize);
    monoTwin.assign (maxBlockSize, 0.0f);
    // Set before preparing, so the mixer starts at this mix instead of ramping to it.
    mixer.setWetMixProportion (mix);
    mixer.prepare (mixerSpec);
    // The dry path is delayed by the oversampler's fractional latency so dry and wet line up at
    // any mix.
    mixer.setWetLatency (getLatencyInSamples());
}

void Distortion::reset() noexcept
{
    oversampler.reset();
    mixer.reset();
}

void Distortion::setDrive (float newDrive) noexcept
{
    effectGuards::assignIfFinite (drive, newDrive);
}

void Distortion::setMix (float newMix) noexcept
{
    // A NaN or infinite mix leaves the previous one; 1.5 is stored as 1.
    if (effectGuards::assignIfFinite (mix, newMix, 0.0f, 1.0f))
        mixer.setWetMixProportion (mix);
}

float Distortion::getLatencyInSamples() const noexcept
{
    return oversampler.getLatencyInSamples();
}

float Distortion::shape (int curve, float driveAmount, float x) noexcept
{
    // Drive 0 gives gain 1, drive 1 gives gain 10; e.g. x = 0.5 at drive 1 gives y = 5, which
    // softClip maps to tanh(5), about 0.9999.
    const float y = (9.0f * driveAmount + 1.0f) * x;

    switch (curve)
    {
        case softClip: return softClipCurve (y);
        case hardClip: return hardClipCurve (y);
        case tube:     return tubeCurve (y);
        case fold:     return foldCurve (y);
        // An unknown curve returns x itself, without the drive gain.
        default:       return x;
    }
}

void Distortion::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto block = context.getOutputBlock();
    const auto numChannels = effectGuards::usableChannels (block, preparedChannels);

    if (numChannels == 0 || block.getNumSamples() == 0)
        return;

    juce::ScopedNoDenormals noDenormals;
    block = block.getSubsetChannelBlock (0, numChannels);
    effectGuards::makeFiniteAndBounded (block, numChannels);

    // The oversampler and the mixer hold at most maxBlockSize samples per call.
    for (size_t start = 0; start < block.getNumSamples(); start += maxBlockSize)
    {
        auto slice = block.getSubBlock (start, juce::jmin (maxBlockSize, block.getNumSamples() - start));

        if (numChannels == 1 && preparedChannels == 2)
        {
            // The mixer's dry delay works on every channel it was prepared for: give a mono
            // block a twin channel and keep channel 0.
            std::copy (slice.getChannelPointer (0), slice.getChannelPointer (0) + slice.getNumSamples(), monoTwin.begin());
            // Only channel 0 reaches the caller; the twin's processed copy stays in monoTwin and
            // is overwritten by the next slice.
            float* pair[] = { slice.getChannelPointer (0), monoTwin.data() };
            processSlice (juce::dsp::AudioBlock<float> (pair, 2, slice.getNumSamples()));
        }
        else
        {
            processSlice (slice);
        }
    }
}

void Distortion::processSlice (juce::dsp::AudioBlock<float> slice) noexcept
{
    // The dry samples must be taken before processSamplesDown overwrites the slice with the wet
    // signal.
    mixer.pushDrySamples (slice);

    // up holds twice as many samples as the slice, so the curve runs at the doubled rate.
    auto up = oversampler.processSamplesUp (slice);
    const auto numSamples = up.getNumSamples();
    const float gain = 9.0f * drive + 1.0f;

    auto shapeAll = [&] (auto&& curve)
    {
        for (size_t ch = 0; ch < up.getNumChannels(); ++ch)
        {
            auto* samples = up.getChannelPointer (ch);

            for (size_t i = 0; i < numSamples; ++i)
                samples[i] = curve (gain * samples[i]);
        }
    };

    switch (type)
    {
        case softClip: shapeAll (softClipCurve); break;
        case hardClip: shapeAll (hardClipCurve); break;
        case tube:     shapeAll (tubeCurve); break;
        case fold:     shapeAll (foldCurve); break;
        default:       break; // other types leave the samples as they are
    }

    // Downsamples back into the slice itself, which then holds the wet signal for the mixer.
    oversampler.processSamplesDown (slice);
    mixer.mixWetSamples (slice);
}
}
