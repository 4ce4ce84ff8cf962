#include "engine/wavetables/FactoryWavetables.h"
#include "engine/wavetables/FrameTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

// The factory tables sum their sines in double precision (harmonics by an inverse transform,
// partial series by the chirp-z transform, single partials by rotations) and round each sample
// once. The reference is the generation as first written: every term rounded to float and added
// to the frame one after another, levels by the first level builder. The two differ by the
// reference's own accumulated rounding.
TEST (FactoryWavetableReference, EveryTableLevelAndFrameMatchesTheTermByTermReference)
{
    const auto shared = getSharedFactoryWavetables();
    const int count = (int) shared->size();

    std::vector<double> worst ((std::size_t) count, 0.0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&, t]
        {
            for (int index = t; index < count; index += 4)
            {
                const auto reference = createFactoryWavetableReference (index);
                const Wavetable& table = *(*shared)[(std::size_t) index].table;
                double w = reference->numFrames == table.numFrames && reference->samples.size() == table.samples.size() ? 0.0 : INFINITY;
                for (std::size_t i = 0; w < INFINITY && i < table.samples.size(); ++i)
                    w = std::max (w, (double) std::abs (table.samples[i] - reference->samples[i]));
                worst[(std::size_t) index] = w;
            }
        });
    for (auto& t : threads)
        t.join();

    // 1e-5 of full scale; Supersaw's reference adds 7000 float terms per sample and itself strays
    // up to 2.5e-5 from the exact sum (the double-precision sum the literal-sine test checks).
    // Measured: Supersaw 3.0e-5, Sync Sweep 4.9e-6, PWM Sweep 3.1e-6, the rest below 2.4e-6,
    // the directly written tables (Sine, FM, Wavefold, Bitcrush) 0.
    for (int index = 0; index < count; ++index)
    {
        const double bound = index == 5 ? 4e-5 : 1e-5;
        EXPECT_LE (worst[(std::size_t) index], bound) << (*shared)[(std::size_t) index].name;
    }
}

// The level builder reorders its memory traffic (bit reversal folded into the first pass, the
// bins a level drops never read, butterflies in vectors) but not its arithmetic: every level of
// every frame must come out bit for bit as the first builder made it.
TEST (WavetableLevelsReference, BuildLevelsAndRebuildFrameLevelsEqualTheFirstBuilderBitForBit)
{
    constexpr int frameSize = Wavetable::frameSize;
    std::vector<std::vector<float>> frames;

    std::mt19937 random (7u);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    for (int n = 0; n < 3; ++n)
    {
        std::vector<float> noise (frameSize);
        for (auto& v : noise)
            v = uniform (random);
        frames.push_back (noise);
    }

    std::vector<float> offsetSaw (frameSize), alternating (frameSize), impulse (frameSize, 0.0f), loud (frameSize);
    for (int i = 0; i < frameSize; ++i)
    {
        offsetSaw[(std::size_t) i] = 0.3f + (float) i / (float) frameSize;
        alternating[(std::size_t) i] = (i & 1) != 0 ? -1.0f : 1.0f;
        loud[(std::size_t) i] = 1e30f * uniform (random);
    }
    impulse[17] = 1.0f;
    for (const auto& f : { offsetSaw, alternating, impulse, loud, std::vector<float> (frameSize, 0.0f) })
        frames.push_back (f);

    for (const int table : { 5, 22, 11 }) // Supersaw, Breath, Bitcrush: a few of their frames
    {
        const auto levelZero = renderFactoryLevelZeroReference (table);
        for (const int frame : { 0, 7, 15 })
            frames.emplace_back (levelZero.begin() + (std::ptrdiff_t) frame * frameSize,
                                 levelZero.begin() + (std::ptrdiff_t) (frame + 1) * frameSize);
    }

    const int count = (int) frames.size();
    Wavetable built (count), reference (count), rebuilt (count);
    for (int f = 0; f < count; ++f)
    {
        built.writeFrame (f, frames[(std::size_t) f].data());
        reference.writeFrame (f, frames[(std::size_t) f].data());
        rebuilt.writeFrame (f, frames[(std::size_t) f].data());
    }

    built.buildLevels();
    WavetableDetail::buildLevelsReference (reference);
    for (int f = 0; f < count; ++f)
        rebuilt.rebuildFrameLevels (f);

    for (int level = 0; level < Wavetable::numLevels; ++level)
        for (int f = 0; f < count; ++f)
            for (int s = 0; s <= frameSize; ++s)
            {
                const float expected = reference.getSample (level, f, s);
                ASSERT_EQ (built.getSample (level, f, s), expected) << "level " << level << " frame " << f << " sample " << s;
                ASSERT_EQ (rebuilt.getSample (level, f, s), expected) << "level " << level << " frame " << f << " sample " << s;
            }
}

// The double-precision frame tools against the defining sums, evaluated term by term in double.
TEST (WavetableExactSums, PartialsSeriesAndHarmonicSpectraMatchTheirDefiningSums)
{
    constexpr int frameSize = Wavetable::frameSize;
    constexpr double twoPi = 6.283185307179586476925286766559;
    const auto angle = [] (double ratio, int i) { return ratio * twoPi * (double) i / 2048.0; };

    struct SeriesCase { double ratio; int count; };
    for (const auto c : { SeriesCase { 1.0291, 995 }, SeriesCase { 0.9715, 1024 }, SeriesCase { 0.61, 1500 }, SeriesCase { 2.5, 3 } })
    {
        std::vector<double> amplitudes ((std::size_t) c.count);
        for (int m = 0; m < c.count; ++m)
            amplitudes[(std::size_t) m] = (m % 3 == 1 ? -1.0 : 1.0) / (double) (m + 1);

        std::vector<double> fast (frameSize, 0.0), literal (frameSize, 0.0);
        WavetableDetail::addPartialSeriesExact (fast.data(), c.ratio, amplitudes.data(), c.count);
        WavetableDetail::addPartialExact (fast.data(), c.ratio * 0.5, 0.25);
        for (int i = 0; i < frameSize; ++i)
        {
            for (int m = 1; m <= c.count; ++m)
                literal[(std::size_t) i] += amplitudes[(std::size_t) (m - 1)] * std::sin (angle ((double) m * c.ratio, i));
            literal[(std::size_t) i] += 0.25 * std::sin (angle (c.ratio * 0.5, i));
        }
        for (int i = 0; i < frameSize; ++i)
            ASSERT_NEAR (fast[(std::size_t) i], literal[(std::size_t) i], 1e-9) << "ratio " << c.ratio << " sample " << i;
    }

    // Sines and cosines at every kind of harmonic: 0, 1, the top, beyond 1024 (folded), negative.
    WavetableDetail::HarmonicSpectrum spectrum;
    struct HarmonicCase { int harmonic; double amplitude, phase; };
    const HarmonicCase harmonics[] { { 1, 0.5, 0.0 }, { 2, -0.25, 1.1 }, { 37, 0.4, 2.1 }, { 1023, 0.1, -0.7 },
                                     { 1024, 0.3, 0.9 }, { 0, 0.2, 1.5 }, { 1500, 0.05, 0.3 }, { -5, 0.15, 0.4 } };
    for (const auto h : harmonics)
        spectrum.add (h.harmonic, h.amplitude, h.phase);
    std::vector<double> synthesised (frameSize, 0.0);
    WavetableDetail::synthesiseHarmonics (spectrum, synthesised.data());
    for (int i = 0; i < frameSize; ++i)
    {
        double expected = 0.0;
        for (const auto h : harmonics)
            expected += h.amplitude * std::sin (angle ((double) h.harmonic, i) + h.phase);
        ASSERT_NEAR (synthesised[(std::size_t) i], expected, 1e-12) << "sample " << i;
    }
}
