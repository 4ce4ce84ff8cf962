#pragma once

// The effects' input guards as they were before their fast path: used by the reference effects.

#include <juce_dsp/juce_dsp.h>
#include <cmath>
#include <limits>

namespace effectReference
{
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

            for (size_t i = 0; i < numSamples; ++i)
            {
                const float magnitude = std::abs (samples[i]);

                if (! (magnitude >= std::numeric_limits<float>::min() && magnitude <= std::numeric_limits<float>::max()))
                    samples[i] = 0.0f;
                else if (magnitude > maxSampleMagnitude)
                    samples[i] = std::copysign (maxSampleMagnitude, samples[i]);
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
}
