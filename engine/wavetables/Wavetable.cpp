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

    /** The first level builder, kept as the reference: rebuilds the ten levels of one frame. */
    class ReferenceLevelBuilder
    {
    public:
        explicit ReferenceLevelBuilder (Wavetable& t) : table (t) {}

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
                for (int k = h + 1; k < WavetableDetail::RealTransformReference::bins; ++k)
                    workRe[(std::size_t) k] = workIm[(std::size_t) k] = 0.0f; // bin 1024 stays at level 0 only

                transform.inverse (workRe.data(), workIm.data(), samples.data());

                float* out = table.samples.data() + table.indexOf (level, frame, 0);
                for (int n = 0; n < Wavetable::frameSize; ++n)
                    Wavetable::storeSample (out + n, samples[(std::size_t) n]);
            }
        }

    private:
        Wavetable& table;
        WavetableDetail::RealTransformReference transform;
        std::array<float, Wavetable::frameSize> samples {};
        std::array<float, WavetableDetail::RealTransformReference::bins> spectrumRe {}, spectrumIm {}, workRe {}, workIm {};
    };

    /** A transform and the buffers of one level build. */
    struct LevelWorkspace
    {
        WavetableDetail::RealTransform transform;
        alignas (64) std::array<float, Wavetable::frameSize> samples {};
        alignas (64) std::array<float, WavetableDetail::RealTransform::bins> spectrumRe {}, spectrumIm {};
    };

    /** Rebuilds the ten levels of one frame of a table: one forward transform of level 0, then
        per level one inverse transform that reads only the bins the level keeps. */
    KV_WIDE_VECTOR_CLONES
    void buildFrameLevels (Wavetable& table, int frame, LevelWorkspace& w)
    {
        const float* level0 = table.frameData (0, frame);
        for (int n = 0; n < Wavetable::frameSize; ++n)
            w.samples[(std::size_t) n] = Wavetable::loadSample (level0 + n);

        // Level 0 is read in full before any level of this frame is written.
        w.transform.forward (w.samples.data(), w.spectrumRe.data(), w.spectrumIm.data());
        w.spectrumRe[0] = w.spectrumIm[0] = 0.0f; // no DC at any level

        for (int level = 0; level < Wavetable::numLevels; ++level)
        {
            // Bins above h count as 0; bin 1024 (h at level 0) stays at level 0 only.
            w.transform.inverse (w.spectrumRe.data(), w.spectrumIm.data(), w.samples.data(), Wavetable::highestHarmonic (level));

            float* out = table.samples.data() + table.indexOf (level, frame, 0);
            for (int n = 0; n < Wavetable::frameSize; ++n)
                Wavetable::storeSample (out + n, w.samples[(std::size_t) n]);
        }
    }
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

    auto workspace = std::make_unique<LevelWorkspace>();
    for (int f = 0; f < numFrames; ++f)
        buildFrameLevels (*this, f, *workspace);

    copyGuardSamples();
}

void Wavetable::rebuildFrameLevels (int frame)
{
    if (frame < 0 || frame >= numFrames)
        return;

    auto workspace = std::make_unique<LevelWorkspace>();
    buildFrameLevels (*this, frame, *workspace);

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

//==============================================================================
void WavetableDetail::buildLevelsReference (Wavetable& table)
{
    if (table.numFrames <= 0)
        return;

    auto builder = std::make_unique<ReferenceLevelBuilder> (table);
    for (int f = 0; f < table.numFrames; ++f)
        builder->buildFrame (f);

    table.copyGuardSamples();
}

const WavetableDetail::ComplexTransform<double>& WavetableDetail::complexTransform1024()
{
    static const ComplexTransform<double> transform (10);
    return transform;
}

const WavetableDetail::ComplexTransform<double>& WavetableDetail::complexTransform2048()
{
    static const ComplexTransform<double> transform (11);
    return transform;
}

void WavetableDetail::HarmonicSpectrum::add (int harmonic, double amplitude, double phase) noexcept
{
    // a sin(k t + P) = a cos P sin(k t) + a sin P cos(k t); a harmonic k above 1024 (modulo 2048)
    // is harmonic 2048 - k with its sine part negated.
    const double s = phase == 0.0 ? amplitude : amplitude * std::cos (phase);
    const double c = phase == 0.0 ? 0.0 : amplitude * std::sin (phase);
    const unsigned n = (unsigned) harmonic & 2047u;
    if (n <= 1024u)
    {
        sines[n] += s;
        cosines[n] += c;
    }
    else
    {
        sines[2048u - n] -= s;
        cosines[2048u - n] += c;
    }
}

KV_WIDE_VECTOR_CLONES
void WavetableDetail::synthesiseHarmonics (const HarmonicSpectrum& spectrum, double* out) noexcept
{
    // The 2048-point real inverse transform as a 1024-point complex one: with A[k] = c_k - i s_k
    // (A[0] = 2 c_0, A[1024] = 2 c_1024) and B[k] = conj A[1024 - k],
    //   Z[k] = (A[k] + B[k]) / 2 + i w^k (A[k] - B[k]) / 2,  w = e^(2 pi i / 2048),
    // and x[2n] + i x[2n + 1] = sum over k of Z[k] e^(2 pi i k n / 1024).
    constexpr int half = 1024;
    const double* sine = sineTable();
    alignas (64) double re[half], im[half];

    const auto partRe = [&] (int k) { return k == 0 || k == half ? 2.0 * spectrum.cosines[(std::size_t) k] : spectrum.cosines[(std::size_t) k]; };
    const auto partIm = [&] (int k) { return k == 0 || k == half ? 0.0 : -spectrum.sines[(std::size_t) k]; };

    for (int k = 0; k < half; ++k)
    {
        const double ar = partRe (k), ai = partIm (k);
        const double br = partRe (half - k), bi = -partIm (half - k);
        const double sr = ar + br, si = ai + bi;
        const double dr = ar - br, di = ai - bi;
        const double wr = sine[(k + 512) & 2047], wi = sine[k];
        re[k] = 0.5 * (sr - (wr * di + wi * dr));
        im[k] = 0.5 * (si + (wr * dr - wi * di));
    }

    complexTransform1024().inverse (re, im);

    for (int n = 0; n < half; ++n)
    {
        out[2 * n] += re[n];
        out[2 * n + 1] += im[n];
    }
}

void WavetableDetail::addPartialExact (double* out, double ratio, double amplitude) noexcept
{
    // sin(r t_i) for i = 64 q + b as the imaginary part of e^(i r t_64q) e^(i r t_b): 96 sines
    // and cosines instead of 2048, each product within a few units of double rounding.
    constexpr int block = 64;
    double blockRe[block], blockIm[block];
    for (int b = 0; b < block; ++b)
    {
        const double angle = ratio * twoPi * (double) b / 2048.0;
        blockRe[b] = std::cos (angle);
        blockIm[b] = std::sin (angle);
    }

    for (int start = 0; start < Wavetable::frameSize; start += block)
    {
        const double angle = ratio * twoPi * (double) start / 2048.0;
        const double baseRe = amplitude * std::cos (angle), baseIm = amplitude * std::sin (angle);
        for (int b = 0; b < block; ++b)
            out[start + b] += baseIm * blockRe[b] + baseRe * blockIm[b];
    }
}

KV_WIDE_VECTOR_CLONES
void WavetableDetail::addPartialSeriesExact (double* out, double ratio, const double* amplitudes, int count)
{
    // Chirp z: with c[j] = e^(i d j^2 / 2), d = 2 pi r / 2048, and m i = (m^2 + i^2 - (i - m)^2) / 2,
    //   sum over m of a_m e^(i d m i) = c[i] * sum over m of (a_m c[m]) conj c[i - m],
    // a convolution, done by transforms.
    constexpr int size = 2048;
    constexpr int block = 1024;
    constexpr int frameSize = Wavetable::frameSize;
    for (int m = block + 1; m <= count; ++m)
        addPartialExact (out, (double) m * ratio, amplitudes[m - 1]);
    count = std::min (count, block);
    if (count <= 0)
        return;

    // c[j] for j = 0 to 2048 by two rotations, restarted from sin and cos every 32 steps.
    const double step = 3.1415926535897932384626433832795 * ratio / 2048.0; // d / 2
    std::vector<double> chirpRe ((std::size_t) frameSize + 1), chirpIm ((std::size_t) frameSize + 1);
    const double rotateRe = std::cos (2.0 * step), rotateIm = std::sin (2.0 * step);
    double cRe = 1.0, cIm = 0.0, gRe = 1.0, gIm = 0.0;
    for (int j = 0; j <= frameSize; ++j)
    {
        if ((j & 31) == 0)
        {
            const double jj = (double) j;
            cRe = std::cos (step * jj * jj);
            cIm = std::sin (step * jj * jj);
            gRe = std::cos (step * (2.0 * jj + 1.0)); // c[j + 1] = c[j] e^(i d (2 j + 1) / 2)
            gIm = std::sin (step * (2.0 * jj + 1.0));
        }
        chirpRe[(std::size_t) j] = cRe;
        chirpIm[(std::size_t) j] = cIm;
        const double nextRe = cRe * gRe - cIm * gIm;
        cIm = cRe * gIm + cIm * gRe;
        cRe = nextRe;
        const double nextGRe = gRe * rotateRe - gIm * rotateIm;
        gIm = gRe * rotateIm + gIm * rotateRe;
        gRe = nextGRe;
    }

    // The 2048 outputs in two blocks of 1024: block i0 needs conj c[|j|] for j = i0 - count to
    // i0 + 1023, at most 2048 values, so each block is one 2048-point circular convolution
    // (output i at i - i0 + count, never wrapped), sharing the transform of u.
    const auto& transform = complexTransform2048();
    std::vector<double> uRe (size, 0.0), uIm (size, 0.0), vRe (size), vIm (size);
    for (int m = 1; m <= count; ++m)
    {
        uRe[(std::size_t) m] = amplitudes[m - 1] * chirpRe[(std::size_t) m];
        uIm[(std::size_t) m] = amplitudes[m - 1] * chirpIm[(std::size_t) m];
    }
    transform.forward (uRe.data(), uIm.data());

    constexpr double scale = 1.0 / (double) size;
    for (int i0 = 0; i0 < frameSize; i0 += block)
    {
        for (int t = 0; t < size; ++t)
        {
            const int j = i0 - count + t;
            const bool used = t <= block - 1 + count;
            const auto c = (std::size_t) std::abs (j);
            vRe[(std::size_t) t] = used ? chirpRe[c] : 0.0;
            vIm[(std::size_t) t] = used ? -chirpIm[c] : 0.0;
        }
        transform.forward (vRe.data(), vIm.data());
        for (int k = 0; k < size; ++k)
        {
            const double r = uRe[(std::size_t) k] * vRe[(std::size_t) k] - uIm[(std::size_t) k] * vIm[(std::size_t) k];
            const double i = uRe[(std::size_t) k] * vIm[(std::size_t) k] + uIm[(std::size_t) k] * vRe[(std::size_t) k];
            vRe[(std::size_t) k] = r;
            vIm[(std::size_t) k] = i;
        }
        transform.inverse (vRe.data(), vIm.data());

        for (int i = i0; i < i0 + block; ++i)
        {
            const auto t = (std::size_t) (i - i0 + count);
            out[i] += scale * (chirpIm[(std::size_t) i] * vRe[t] + chirpRe[(std::size_t) i] * vIm[t]);
        }
    }
}
