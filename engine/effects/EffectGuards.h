#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <limits>

/** Small guards shared by the output effects.

    The effects run on the summed voices, but their state outlives a block: one NaN that
    reaches a delay line, a reverb tank or a filter state would poison every later block.
    So each effect makes its input finite and bounded before anything stores it, and its
    setters ignore values that are not finite numbers.
*/
namespace effectGuards
{
    /** +80 dBFS: far above anything the voices produce, and small enough that no gain or
        feedback path of the effects can overflow a float. */
    constexpr float maxSampleMagnitude = 1.0e4f;

    /** The framework's snap of a filter state, done after each block: magnitudes up to 1e-8
        become 0, so a decaying state never reaches the denormal range. */
    inline float snapToZero (float x) noexcept
    {
        return (x < -1.0e-8f || x > 1.0e-8f) ? x : 0.0f;
    }

    /** The number of channels an effect works on: the block's, at most the prepared count. */
    inline size_t usableChannels (const juce::dsp::AudioBlock<float>& block, size_t preparedChannels) noexcept
    {
        return juce::jmin (block.getNumChannels(), preparedChannels);
    }

    /** NaN, infinities and subnormal values become 0; values beyond the bound are limited to it. */
    inline void makeFiniteAndBounded (juce::dsp::AudioBlock<float> block, size_t numChannels) noexcept
    {
        const auto numSamples = block.getNumSamples();

        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            auto* samples = block.getChannelPointer (ch);

            // Written without branches, so the loop vectorises: a finite normal value is
            // limited to +-maxSampleMagnitude, anything else becomes 0.
            for (size_t i = 0; i < numSamples; ++i)
            {
                const float x = samples[i];
                const float magnitude = std::abs (x);
                const bool usable = magnitude >= std::numeric_limits<float>::min() && magnitude <= std::numeric_limits<float>::max();
                const float limited = x > maxSampleMagnitude ? maxSampleMagnitude : (x < -maxSampleMagnitude ? -maxSampleMagnitude : x);
                samples[i] = usable ? limited : 0.0f;
            }
        }
    }

    /** Stores a setter's value unless it is NaN or infinite; returns whether it was stored. */
    template <typename T>
    inline bool assignIfFinite (T& target, T value) noexcept
    {
        if (! std::isfinite (value))
            return false;

        target = value;
        return true;
    }

    /** Stores a setter's value limited to a range, unless it is NaN or infinite. */
    template <typename T>
    inline bool assignIfFinite (T& target, T value, T lowest, T highest) noexcept
    {
        if (! std::isfinite (value))
            return false;

        target = juce::jlimit (lowest, highest, value);
        return true;
    }
}
