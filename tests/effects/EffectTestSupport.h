/*
 * Helpers shared by the effect tests: a stereo ProcessSpec, a two-channel signal that runs itself
 * through an effect in place block by block, and scans over sample vectors for NaN, infinities,
 * subnormals, threshold crossings, RMS and peak.
 */
#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <functional>
#include <vector>

namespace effectTests
{
    inline juce::dsp::ProcessSpec stereoSpec (double sampleRate, int blockSize = 512)
    {
        /* Fields in ProcessSpec order: sample rate, largest block and two channels. */
        return { sampleRate, (juce::uint32) blockSize, 2 };
    }

    /** Two channels of samples, processed in place block by block. */
    struct StereoSignal
    {
        std::vector<float> left, right;

        /* Both channels start zeroed and of equal length; size() reads only the left one. */
        explicit StereoSignal (size_t length) : left (length, 0.0f), right (length, 0.0f) {}

        size_t size() const noexcept { return left.size(); }

        static StereoSignal impulse (size_t length, bool onLeft = true, bool onRight = true, float value = 1.0f)
        {
            StereoSignal s (length);
            if (onLeft) s.left[0] = value;
            if (onRight) s.right[0] = value;
            return s;
        }

        static StereoSignal sine (size_t length, double frequency, double sampleRate, float amplitude = 0.5f)
        {
            StereoSignal s (length);
            for (size_t i = 0; i < length; ++i)
                s.left[i] = s.right[i] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) i / sampleRate);
            return s;
        }

        /** Runs `process` over the signal in blocks of at most blockSize samples. */
        template <typename Effect>
        void processWith (Effect& effect, size_t blockSize = 512)
        {
            for (size_t start = 0; start < size(); start += blockSize)
            {
                /* The final block is whatever remains: 4800 samples in blocks of 512 give nine
                   full blocks and one of 192. */
                const size_t n = std::min (blockSize, size() - start);
                float* channels[] = { left.data() + start, right.data() + start };
                juce::dsp::AudioBlock<float> block (channels, 2, n);
                /* The effect writes its output over the input, so after the loop left and right
                   hold the processed signal. */
                effect.process (juce::dsp::ProcessContextReplacing<float> (block));
            }
        }
    };

    inline bool isUnhealthy (float x) noexcept
    {
        return ! std::isfinite (x) || std::fpclassify (x) == FP_SUBNORMAL;
    }

    /** Index of the first sample that is NaN, infinite or subnormal, or -1. */
    inline long firstUnhealthySample (const std::vector<float>& samples)
    {
        for (size_t i = 0; i < samples.size(); ++i)
            if (isUnhealthy (samples[i]))
                return (long) i;
        return -1;
    }

    /** Index of the first sample whose magnitude exceeds the threshold, or -1. */
    inline long firstAbove (const std::vector<float>& samples, float threshold, size_t from = 0)
    {
        for (size_t i = from; i < samples.size(); ++i)
            if (std::abs (samples[i]) > threshold)
                return (long) i;
        return -1;
    }

    inline double rms (const std::vector<float>& samples, size_t from = 0, size_t to = (size_t) -1)
    {
        /* The default end, the largest size_t, is clamped to the vector's length; an empty range
           returns 0 instead of dividing by zero. */
        to = std::min (to, samples.size());
        double sum = 0.0;
        for (size_t i = from; i < to; ++i)
            sum += (double) samples[i] * samples[i];
        return to > from ? std::sqrt (sum / (double) (to - from)) : 0.0;
    }

    inline double peak (const std::vector<float>& samples, size_t from = 0, size_t to = (size_t) -1)
    {
        to = std::min (to, samples.size());
        double p = 0.0;
        for (size_t i = from; i < to; ++i)
            p = std::max (p, (double) std::abs (samples[i]));
        /* An empty range, or a range of zeros, gives 0. */
        return p;
    }
}
