#include "engine/wavetables/Wavetable.h"
#include "engine/wavetables/FrameTransform.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

// Wider vectors where the processor has them; AVX2 without FMA rounds exactly like the baseline.
// Not under ThreadSanitizer: its instrumented ifunc resolvers run before it is initialised.
#if defined (__x86_64__) && defined (__GNUC__) && ! defined (__clang__) && ! defined (__SANITIZE_THREAD__)
 #define KV_WIDE_VECTOR_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
 #define KV_WIDE_VECTOR_CLONES
#endif

namespace
{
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

    /** Rebuilds the ten levels of one frame of a table. */
    class LevelBuilder
    {
    public:
        explicit LevelBuilder (Wavetable& t) : table (t) {}

        void buildFrame (int frame)
        {
            const float* level0 = table.frameData (0, frame);
            for (int n = 0; n < Wavetable::frameSize; ++n)
                samples[(std::size_t) n] = Wavetable::loadSample (level0 + n);

            // Level 0 is read in full before any level of this frame is written.
            transform.forward (samples.data(), spectrumRe.data(), spectrumIm.data());
            spectrumRe[0] = spectrumIm[0] = 0.0f; // no DC at any level

            for (int level = 0; level < Wavetable::numLevels; ++level)
            {
                const int h = Wavetable::highestHarmonic (level);
                std::copy (spectrumRe.begin(), spectrumRe.end(), workRe.begin());
                std::copy (spectrumIm.begin(), spectrumIm.end(), workIm.begin());
                for (int k = h + 1; k < WavetableDetail::RealTransform::bins; ++k)
                    workRe[(std::size_t) k] = workIm[(std::size_t) k] = 0.0f; // bin 1024 stays at level 0 only

                transform.inverse (workRe.data(), workIm.data(), samples.data());

                float* out = table.samples.data() + table.indexOf (level, frame, 0);
                for (int n = 0; n < Wavetable::frameSize; ++n)
                    Wavetable::storeSample (out + n, samples[(std::size_t) n]);
            }
        }

    private:
        Wavetable& table;
        WavetableDetail::RealTransform transform;
        std::array<float, Wavetable::frameSize> samples {};
        std::array<float, WavetableDetail::RealTransform::bins> spectrumRe {}, spectrumIm {}, workRe {}, workIm {};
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

KV_WIDE_VECTOR_CLONES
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

    alignas (16) float terms[1024];
    for (unsigned i = 1; i < 1024; ++i)
        terms[i] = (float) (amplitude * sine[(n * i) & 2047u]);

    for (int i = 1; i < 1024; ++i)
        frame[i] += terms[i];
    for (int i = 1; i < 1024; ++i)
        frame[2048 - i] -= terms[i];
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
KV_WIDE_VECTOR_CLONES
void WavetableDetail::addHarmonicWithPhase (float* frame, int harmonic, double amplitude, double phase) noexcept
{
    if (addsNothing (amplitude))
        return;

    // sin(k t + P) = sin(k t) cos P + cos(k t) sin P, with sin(k t) and cos(k t) from the table.
    const double* sine = sineTable();
    const double cosP = std::cos (phase);
    const double sinP = std::sin (phase);
    const unsigned n = (unsigned) harmonic & 2047u;

    for (unsigned i = 0; i < (unsigned) Wavetable::frameSize; ++i)
    {
        const unsigned index = n * i;
        const double s = sine[index & 2047u] * cosP + sine[(index + 512u) & 2047u] * sinP;
        frame[i] += (float) (amplitude * s);
    }
}

KV_WIDE_VECTOR_CLONES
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

    // Four partials per pass over the frame; each sample still takes its terms in order of m.
    int m = 0;
    for (; m + 4 <= count; m += 4)
    {
        const double a0 = amplitudes[m], a1 = amplitudes[m + 1], a2 = amplitudes[m + 2], a3 = amplitudes[m + 3];
        for (int i = 0; i < size; ++i)
        {
            const double t = twoCos[i];
            const double s0 = current[i];
            const double s1 = t * s0 - previous[i];
            const double s2 = t * s1 - s0;
            const double s3 = t * s2 - s1;
            float f = frame[i];
            f += (float) (a0 * s0);
            f += (float) (a1 * s1);
            f += (float) (a2 * s2);
            f += (float) (a3 * s3);
            frame[i] = f;
            previous[i] = s3;
            current[i] = t * s3 - s2;
        }
    }

    for (; m < count; ++m)
    {
        const double a = amplitudes[m];
        for (int i = 0; i < size; ++i)
        {
            frame[i] += (float) (a * current[i]);
            const double next = twoCos[i] * current[i] - previous[i];
            previous[i] = current[i];
            current[i] = next;
        }
    }
}
