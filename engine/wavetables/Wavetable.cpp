#include "engine/wavetables/Wavetable.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
    constexpr int fftOrder = 11; // 2048 points
    constexpr double twoPi = 6.283185307179586476925286766559;

    // float(v) is 0 for every |v| <= 2^-150, so a term of such an amplitude adds nothing.
    constexpr double inaudibleAmplitude = 0x1p-150;

    bool addsNothing (double amplitude) noexcept { return std::abs (amplitude) <= inaudibleAmplitude; }

    struct SineTable
    {
        SineTable()
        {
            // Quarter wave from the exact angles, the rest by symmetry, so that
            // values[2048 - m] == -values[m] and values[0] == values[1024] == 0 hold exactly.
            for (int m = 0; m <= 512; ++m)
            {
                const double s = m == 512 ? 1.0 : std::sin (twoPi * (double) m / 2048.0);
                values[(std::size_t) m] = s;
                values[(std::size_t) (1024 - m)] = s;
            }
            for (int m = 1; m < 1024; ++m)
                values[(std::size_t) (2048 - m)] = -values[(std::size_t) m];
            values[0] = 0.0;
            values[1024] = 0.0;
        }

        std::array<double, 2048> values {};
    };

    /** Rebuilds the ten levels of one frame; work buffers belong to the caller. */
    class LevelBuilder
    {
    public:
        explicit LevelBuilder (Wavetable& t) : table (t) {}

        void buildFrame (int frame)
        {
            const float* level0 = table.frameData (0, frame);
            std::fill (spectrum.begin(), spectrum.end(), 0.0f);
            for (int n = 0; n < Wavetable::frameSize; ++n)
                spectrum[(std::size_t) n] = Wavetable::loadSample (level0 + n);

            fft.performRealOnlyForwardTransform (spectrum.data());

            for (int level = 0; level < Wavetable::numLevels; ++level)
            {
                const int h = Wavetable::highestHarmonic (level);

                // Bins 0 to 1024 decide the result; the transform mirrors the upper half itself.
                std::fill (work.begin(), work.end(), 0.0f);
                std::copy (spectrum.begin(), spectrum.begin() + 2 * (Wavetable::frameSize / 2 + 1), work.begin());
                work[0] = work[1] = 0.0f; // no DC
                for (int k = h + 1; k <= Wavetable::frameSize / 2; ++k)
                    work[(std::size_t) (2 * k)] = work[(std::size_t) (2 * k + 1)] = 0.0f;

                fft.performRealOnlyInverseTransform (work.data()); // scaled by 1/2048

                float* out = table.samples.data() + table.indexOf (level, frame, 0);
                for (int n = 0; n < Wavetable::frameSize; ++n)
                    Wavetable::storeSample (out + n, work[(std::size_t) n]);
            }
        }

    private:
        Wavetable& table;
        juce::dsp::FFT fft { fftOrder };
        std::array<float, 2 * Wavetable::frameSize> spectrum {};
        std::array<float, 2 * Wavetable::frameSize> work {};
    };
}

//==============================================================================
Wavetable::Wavetable (int numFramesToCreate)
    : numFrames (std::max (0, numFramesToCreate)),
      samples ((std::size_t) numFrames * (std::size_t) valuesPerFrame, 0.0f)
{
}

void Wavetable::readFrame (int frame, float* dest) const noexcept
{
    const float* src = frameData (0, frame);
    for (int n = 0; n < frameSize; ++n)
        dest[n] = loadSample (src + n);
}

void Wavetable::writeFrame (int frame, const float* source) noexcept
{
    float* dst = samples.data() + indexOf (0, frame, 0);
    for (int n = 0; n < frameSize; ++n)
        storeSample (dst + n, source[n]);
}

void Wavetable::buildLevels()
{
    if (numFrames <= 0)
        return;

    auto builder = std::make_unique<LevelBuilder> (*this);
    for (int f = 0; f < numFrames; ++f)
        builder->buildFrame (f);

    copyGuardSamples();
}

void Wavetable::rebuildFrameLevels (int frame)
{
    jassert (frame >= 0 && frame < numFrames);
    if (frame < 0 || frame >= numFrames)
        return;

    auto builder = std::make_unique<LevelBuilder> (*this);
    builder->buildFrame (frame);

    for (int level = 0; level < numLevels; ++level)
    {
        float* p = samples.data() + indexOf (level, frame, 0);
        storeSample (p + frameSize, loadSample (p));
    }
}

void Wavetable::copyGuardSamples() noexcept
{
    for (int level = 0; level < numLevels; ++level)
        for (int f = 0; f < numFrames; ++f)
        {
            float* p = samples.data() + indexOf (level, f, 0);
            storeSample (p + frameSize, loadSample (p));
        }
}

//==============================================================================
const double* WavetableDetail::sineTable() noexcept
{
    static const SineTable table;
    return table.values.data();
}

void addHarmonic (float* frame, int harmonic, double amplitude) noexcept
{
    if (addsNothing (amplitude))
        return;

    // n * i is a whole number of cycles plus (n * i mod 2048) / 2048: the table holds the sine
    // at that exact angle. sin is odd about i = 1024, so the term at 2048 - i is minus the
    // term at i, and both float roundings agree.
    const double* sine = WavetableDetail::sineTable();
    const unsigned n = (unsigned) harmonic & 2047u;

    frame[0] += (float) (amplitude * sine[0]);
    frame[1024] += (float) (amplitude * sine[(n * 1024u) & 2047u]);

    unsigned index = 0;
    for (int i = 1; i < 1024; ++i)
    {
        index = (index + n) & 2047u;
        const float term = (float) (amplitude * sine[index]);
        frame[i] += term;
        frame[2048 - i] -= term;
    }
}

void addPartial (float* frame, double ratio, double amplitude) noexcept
{
    if (addsNothing (amplitude))
        return;

    for (int i = 0; i < Wavetable::frameSize; ++i)
        frame[i] += (float) (amplitude * std::sin (ratio * twoPi * (double) i / 2048.0));
}

void normalizeFrame (float* frame) noexcept
{
    float peak = 0.0f;
    for (int i = 0; i < Wavetable::frameSize; ++i)
        peak = std::max (peak, std::abs (frame[i]));

    if (peak > 0.0f)
        for (int i = 0; i < Wavetable::frameSize; ++i)
            frame[i] /= peak;
}

std::unique_ptr<Wavetable> generateWavetable (int numFrames, const FrameRecipe& recipe, bool normalise)
{
    auto table = std::make_unique<Wavetable> (numFrames);
    std::array<float, Wavetable::frameSize> frame {};

    for (int i = 0; i < table->numFrames; ++i)
    {
        std::fill (frame.begin(), frame.end(), 0.0f);
        recipe (i, frame.data());
        if (normalise)
            normalizeFrame (frame.data());
        table->writeFrame (i, frame.data());
    }

    table->buildLevels();
    return table;
}

//==============================================================================
void WavetableDetail::addHarmonicWithPhase (float* frame, int harmonic, double amplitude, double phase) noexcept
{
    if (addsNothing (amplitude))
        return;

    // sin(k t + P) = sin(k t) cos P + cos(k t) sin P, with sin(k t) and cos(k t) from the table.
    const double* sine = sineTable();
    const double cosP = std::cos (phase);
    const double sinP = std::sin (phase);
    const unsigned n = (unsigned) harmonic & 2047u;

    unsigned index = 0;
    for (int i = 0; i < Wavetable::frameSize; ++i)
    {
        const double s = sine[index] * cosP + sine[(index + 512u) & 2047u] * sinP;
        frame[i] += (float) (amplitude * s);
        index = (index + n) & 2047u;
    }
}

void WavetableDetail::addPartialSeries (float* frame, double ratio, const double* amplitudes, int count) noexcept
{
    if (count <= 0)
        return;

    // For each sample i, sin(m phi) with phi = ratio * 2 pi * i / 2048 follows
    // s(m + 1) = 2 cos(phi) s(m) - s(m - 1); the partials are added in order of m.
    constexpr int size = Wavetable::frameSize;
    alignas (64) double twoCos[size];
    alignas (64) double previous[size];
    alignas (64) double current[size];

    for (int i = 0; i < size; ++i)
    {
        const double phi = ratio * twoPi * (double) i / 2048.0;
        twoCos[i] = 2.0 * std::cos (phi);
        previous[i] = 0.0;
        current[i] = std::sin (phi);
    }

    for (int m = 0; m < count; ++m)
    {
        const double a = amplitudes[m];
        if (! addsNothing (a))
            for (int i = 0; i < size; ++i)
                frame[i] += (float) (a * current[i]);

        for (int i = 0; i < size; ++i)
        {
            const double next = twoCos[i] * current[i] - previous[i];
            previous[i] = current[i];
            current[i] = next;
        }
    }
}
