#pragma once

// Measurements on rendered audio for tests: pitch by FFT peak, RMS level, and checks for
// values that are not finite or are subnormal. Header-only, no JUCE module beyond
// juce_audio_basics, so both in-process and host-level tests can use it.
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <complex>
#include <vector>

namespace kvtest
{
/** Level of a decibel figure for a linear RMS (or -inf for silence). */
inline double toDecibels (double linear)
{
    return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity();
}

/** RMS of all channels' samples in [start, start + length). */
inline double rms (const juce::AudioBuffer<float>& audio, int start, int length)
{
    double sum = 0.0;
    long count = 0;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = std::max (0, start); i < std::min (audio.getNumSamples(), start + length); ++i, ++count)
            sum += (double) audio.getSample (ch, i) * (double) audio.getSample (ch, i);
    return count > 0 ? std::sqrt (sum / (double) count) : 0.0;
}

struct SampleScan
{
    long nonFinite = 0;
    long subnormal = 0;
    float peak = 0.0f;
};

/** Counts samples that are NaN or infinite and samples that are subnormal. */
inline SampleScan scanSamples (const juce::AudioBuffer<float>& audio)
{
    SampleScan scan;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const float* data = audio.getReadPointer (ch);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float x = data[i];
            if (! std::isfinite (x))
                ++scan.nonFinite;
            else if (std::fpclassify (x) == FP_SUBNORMAL)
                ++scan.subnormal;
            else
                scan.peak = std::max (scan.peak, std::abs (x));
        }
    }
    return scan;
}

/** In-place radix-2 FFT (size a power of two). */
inline void fft (std::vector<std::complex<double>>& data)
{
    const size_t n = data.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (data[i], data[j]);
    }

    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = -2.0 * juce::MathConstants<double>::pi / (double) len;
        const std::complex<double> step (std::cos (angle), std::sin (angle));
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> w (1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k, w *= step)
            {
                const auto u = data[i + k];
                const auto v = data[i + k + len / 2] * w;
                data[i + k] = u + v;
                data[i + k + len / 2] = u - v;
            }
        }
    }
}

/** Frequency of the strongest spectral peak of the channels' mean over `2^order` samples from
    `start`, Hann-windowed, refined by parabolic interpolation of the log magnitudes. */
inline double peakFrequency (const juce::AudioBuffer<float>& audio, int start, int order, double sampleRate)
{
    const size_t n = (size_t) 1 << order;
    std::vector<std::complex<double>> data (n);
    for (size_t i = 0; i < n; ++i)
    {
        double x = 0.0;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            x += audio.getSample (ch, start + (int) i);
        const double hann = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) i / (double) n);
        data[i] = x * hann;
    }

    fft (data);

    size_t best = 1;
    for (size_t k = 1; k < n / 2; ++k)
        if (std::abs (data[k]) > std::abs (data[best]))
            best = k;

    const double a = std::log (std::abs (data[best - 1]) + 1.0e-30);
    const double b = std::log (std::abs (data[best]) + 1.0e-30);
    const double c = std::log (std::abs (data[best + 1]) + 1.0e-30);
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return ((double) best + offset) * sampleRate / (double) n;
}
} // namespace kvtest
