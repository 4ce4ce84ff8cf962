/*
 * Checks that Wavetable builds band-limited levels of each frame, and that the frame helpers
 * addHarmonic, addPartial, normalizeFrame and generateWavetable behave as expected. The level
 * tests write frames with writeFrame, then call buildLevels (or rebuildFrameLevels for one frame),
 * then read every level back through getSample, so writing must come before building and building
 * before reading. Spectra are measured with a double-precision DFT computed from its defining sum.
 * Level n is expected to keep harmonics 1 to 1024 >> n, remove DC, and repeat sample 0 as a guard
 * sample at index frameSize. The layout test pins the sample store to a level-major order.
 */
#include "engine/wavetables/Wavetable.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    constexpr int frameSize = Wavetable::frameSize;

    /** Bins 0 to 1024 of a 2048-sample frame by the defining sum, in double precision. */
    std::vector<std::complex<double>> dft (const float* x)
    {
        // Twiddle factors e^(-2πim/2048) are computed once for the whole run. They repeat every
        // frameSize steps, so (k·n) mod frameSize indexes them and each term costs a lookup
        // instead of a trig call. The largest product, 1024·2047, fits easily in an int.
        static const std::vector<std::complex<double>> roots = []
        {
            std::vector<std::complex<double>> r (frameSize);
            for (int m = 0; m < frameSize; ++m)
                r[(std::size_t) m] = std::polar (1.0, -twoPi * m / frameSize);
            return r;
        }();

        // For real input the bins above the half mirror the lower ones as conjugates, so
        // frameSize/2 + 1 bins describe the whole spectrum. Bin 1024 is the Nyquist bin.
        std::vector<std::complex<double>> bins (frameSize / 2 + 1);
        for (int k = 0; k <= frameSize / 2; ++k)
        {
            std::complex<double> sum = 0.0;
            for (int n = 0; n < frameSize; ++n)
                sum += (double) x[n] * roots[(std::size_t) ((k * n) % frameSize)];
            bins[(std::size_t) k] = sum;
        }
        return bins;
    }

    std::vector<float> levelSamples (const Wavetable& table, int level, int frame)
    {
        // Reads frameStride samples, one more than frameSize, so the guard sample after the frame
        // is included. dft reads only the first frameSize of them.
        std::vector<float> out (Wavetable::frameStride);
        for (int s = 0; s < Wavetable::frameStride; ++s)
            out[(std::size_t) s] = table.getSample (level, frame, s);
        return out;
    }

    /** A frame with content in every bin: noise, a DC offset and the alternating sequence. */
    std::vector<float> richFrame (std::uint32_t seed)
    {
        std::vector<float> frame (frameSize);
        std::uint32_t s = seed;
        for (int n = 0; n < frameSize; ++n)
        {
            // A 32-bit linear congruential step: unsigned arithmetic wraps modulo 2^32, and
            // dividing by 2^32 maps the state into [0, 1) before it is centred to [-0.5, 0.5).
            s = s * 1664525u + 1013904223u;
            // The 0.3 offset fills bin 0, and the ±0.25 alternation (n = 0 gives +0.25, n = 1
            // gives −0.25) fills bin 1024, so both DC removal and the Nyquist rule are exercised.
            frame[(std::size_t) n] = (float) ((double) s / 4294967296.0 - 0.5) + 0.3f + ((n & 1) ? -0.25f : 0.25f);
        }
        return frame;
    }

    // Largest absolute value; an empty vector gives 0.
    float peakOf (const std::vector<float>& v)
    {
        float peak = 0.0f;
        for (const float x : v)
            peak = std::max (peak, std::abs (x));
        return peak;
    }
}

// Every level against the frame it came from, bin by bin, with the transform written out here.
TEST (WavetableLevels, EachLevelKeepsExactlyItsHarmonicsWithoutDcAndWithGuardSample)
{
    Wavetable table (2);
    const std::array<std::vector<float>, 2> frames { richFrame (7u), richFrame (1234u) };
    for (int f = 0; f < 2; ++f)
        table.writeFrame (f, frames[(std::size_t) f].data());
    table.buildLevels();

    for (int f = 0; f < 2; ++f)
    {
        const auto input = dft (frames[(std::size_t) f].data());

        for (int level = 0; level < Wavetable::numLevels; ++level)
        {
            SCOPED_TRACE ("frame " + std::to_string (f) + ", level " + std::to_string (level));
            // Worked cases: level 0 keeps 1024 harmonics, level 7 keeps 8, and level 9 keeps 2.
            const int highest = 1024 >> level;
            const auto samples = levelSamples (table, level, f);
            const auto bins = dft (samples.data());

            // Magnitudes are divided by frameSize so the tolerances compare per-sample amplitudes
            // rather than raw sums.
            EXPECT_LT (std::abs (bins[0]) / frameSize, 1e-6) << "DC left";

            double worstKept = 0.0, worstRemoved = 0.0;
            // Bin 1024 is left out here. At level 0 every bin from 1 to 1023 falls into the kept
            // branch, and the Nyquist bin is judged separately below.
            for (int k = 1; k < 1024; ++k)
            {
                const double amplitude = std::abs (bins[(std::size_t) k]) / frameSize;
                if (k <= highest)
                    worstKept = std::max (worstKept, std::abs (bins[(std::size_t) k] - input[(std::size_t) k]) / frameSize);
                else
                    worstRemoved = std::max (worstRemoved, amplitude);
            }
            // The complex difference is measured, so a kept harmonic must match the source in
            // phase as well as in magnitude.
            EXPECT_LT (worstKept, 2e-6) << "a kept harmonic changed";
            EXPECT_LT (worstRemoved, 1e-6) << "content above harmonic " << highest;

            const double nyquist = std::abs (bins[1024]) / frameSize;
            // Only the real part is compared at level 0, because for real input the Nyquist bin
            // has no imaginary part.
            if (level == 0)
                EXPECT_NEAR (bins[1024].real() / frameSize, input[1024].real() / frameSize, 1e-6);
            else
                EXPECT_LT (nyquist, 1e-6) << "bin 1024 above level 0";

            // Exact equality: the guard sample must equal sample 0 bit for bit.
            EXPECT_EQ (samples[frameSize], samples[0]) << "guard sample";
        }
    }
}

TEST (WavetableLevels, SilentAndConstantFramesGiveSilenceAtEveryLevel)
{
    // Frame 0 is never written, and it is expected to read back as exact zeros at every level.
    Wavetable table (2);
    std::vector<float> constant (frameSize, 0.75f);
    table.writeFrame (1, constant.data());

    std::vector<float> silent (frameSize, 0.0f);
    // An all-zero frame checks that normalizing a frame whose peak is 0 leaves it at zero.
    normalizeFrame (silent.data());
    EXPECT_EQ (peakOf (silent), 0.0f);

    table.buildLevels();
    for (int level = 0; level < Wavetable::numLevels; ++level)
    {
        EXPECT_EQ (peakOf (levelSamples (table, level, 0)), 0.0f) << "level " << level;
        // A constant frame is pure DC, which every level removes. A small residue under 1e-6 is
        // accepted here, where frame 0 must be exactly zero.
        EXPECT_LT (peakOf (levelSamples (table, level, 1)), 1e-6f) << "level " << level;
    }
}

TEST (WavetableLevels, AlternatingSequenceSurvivesOnlyAtLevelZero)
{
    Wavetable table (1);
    std::vector<float> frame (frameSize);
    for (int n = 0; n < frameSize; ++n)
        frame[(std::size_t) n] = (n & 1) ? -1.0f : 1.0f;
    table.writeFrame (0, frame.data());
    table.buildLevels();

    const auto level0 = levelSamples (table, 0, 0);
    for (int n = 0; n < frameSize; ++n)
        ASSERT_NEAR (level0[(std::size_t) n], frame[(std::size_t) n], 1e-5f) << n;
    // Every level above 0 keeps at most 512 harmonics, so the Nyquist content must vanish there.
    for (int level = 1; level < Wavetable::numLevels; ++level)
        EXPECT_LT (peakOf (levelSamples (table, level, 0)), 1e-5f) << "level " << level;
}

TEST (WavetableLevels, EightHarmonicsPassLevelsZeroToSevenAndAreCutAboveThat)
{
    const auto harmonics = [] (int upTo)
    {
        std::vector<float> frame (frameSize);
        for (int n = 0; n < frameSize; ++n)
        {
            double v = 0.0;
            for (int k = 1; k <= upTo; ++k)
                v += std::sin (k * twoPi * n / frameSize + 0.3 * k) / k;
            frame[(std::size_t) n] = (float) v;
        }
        return frame;
    };

    Wavetable table (1);
    const auto eight = harmonics (8);
    table.writeFrame (0, eight.data());
    table.buildLevels();

    for (int level = 0; level < Wavetable::numLevels; ++level)
    {
        // 1024 >> level is at least 8 up to level 7, then 4 at level 8 and 2 at level 9. The
        // reference therefore sums only the harmonics that the level keeps.
        const auto expected = level <= 7 ? eight : harmonics (level == 8 ? 4 : 2);
        const auto actual = levelSamples (table, level, 0);
        double worst = 0.0;
        for (int n = 0; n < frameSize; ++n)
            worst = std::max (worst, (double) std::abs (actual[(std::size_t) n] - expected[(std::size_t) n]));
        EXPECT_LT (worst, 2e-6) << "level " << level;
    }
}

TEST (WavetableLevels, RebuildingOneFrameLeavesTheOthersUntouched)
{
    Wavetable table (3);
    for (int f = 0; f < 3; ++f)
        table.writeFrame (f, richFrame ((std::uint32_t) (f + 10)).data());
    table.buildLevels();
    // A copy of the whole sample store, so the untouched frames can be compared bit for bit.
    const std::vector<float> before = table.samples;

    const auto replacement = richFrame (99u);
    table.writeFrame (1, replacement.data());
    table.rebuildFrameLevels (1);
    table.rebuildFrameLevels (3);  // out of range: nothing happens
    // A negative index, like 3 above, is expected to change nothing.
    table.rebuildFrameLevels (-1);

    // A one-frame table built from the same replacement gives the levels that frame 1 must have.
    // This shows that a frame's levels depend only on its own samples.
    Wavetable reference (1);
    reference.writeFrame (0, replacement.data());
    reference.buildLevels();

    for (int level = 0; level < Wavetable::numLevels; ++level)
        for (int s = 0; s < Wavetable::frameStride; ++s)
        {
            ASSERT_EQ (table.getSample (level, 0, s), before[table.indexOf (level, 0, s)]);
            ASSERT_EQ (table.getSample (level, 2, s), before[table.indexOf (level, 2, s)]);
            ASSERT_EQ (table.getSample (level, 1, s), reference.getSample (level, 0, s)) << level << " " << s;
        }
}

TEST (WavetableLayout, LevelMajorWithOneFrameLevelsAtMultiplesOfTheStride)
{
    Wavetable one (1);
    // One frame: 10 levels of 2049 samples (2048 plus the guard) make 20490.
    EXPECT_EQ (one.samples.size(), 20490u);
    for (int level = 0; level < Wavetable::numLevels; ++level)
        EXPECT_EQ (one.indexOf (level, 0, 0), (std::size_t) level * 2049u);

    Wavetable many (32);
    // 32 frames × 10 levels × 2049 samples × 4 bytes = 2622720 bytes.
    EXPECT_EQ (many.samples.size() * sizeof (float), 2622720u);
    // Level-major order: index = (level · numFrames + frame) · frameStride + sample. Here that is
    // (2·32+5)·2049+7 = 141388.
    EXPECT_EQ (many.indexOf (2, 5, 7), (std::size_t) ((2 * 32 + 5) * 2049 + 7));
}

TEST (WavetableFrameTools, HarmonicsAndPartialsMatchTheSineOfTheirAngle)
{
    struct Case { int harmonic; double amplitude; };
    // Harmonic 3000 lies above bin 1024 yet is still expected to be the plain sine of its angle. A
    // negative amplitude flips the sign.
    for (const Case c : { Case { 1, 1.0 }, Case { 3, -0.5 }, Case { 511, 0.25 }, Case { 1023, 1.0 }, Case { 3000, 0.7 } })
    {
        // Starting at 0.125 checks that addHarmonic adds to the samples instead of overwriting
        // them.
        std::vector<float> frame (frameSize, 0.125f);
        addHarmonic (frame.data(), c.harmonic, c.amplitude);
        for (int i = 0; i < frameSize; ++i)
        {
            const float expected = 0.125f + (float) (c.amplitude * std::sin (c.harmonic * twoPi * i / 2048.0));
            ASSERT_NEAR (frame[(std::size_t) i], expected, 1e-6f) << "harmonic " << c.harmonic << " sample " << i;
        }
    }

    std::vector<float> nyquist (frameSize, 0.0f);
    addHarmonic (nyquist.data(), 1024, 1.0);
    // Harmonic 1024 gives sin(π·i), which is zero at every sample, so the frame must stay silent
    // to within rounding.
    EXPECT_LT (peakOf (nyquist), 1e-12f);

    std::vector<float> partial (frameSize, 0.0f);
    addPartial (partial.data(), 2.5, 0.5);
    for (int i = 0; i < frameSize; ++i)
        ASSERT_EQ (partial[(std::size_t) i], (float) (0.5 * std::sin (2.5 * twoPi * i / 2048.0)));
}

TEST (WavetableFrameTools, NormalizeBringsThePeakToOneAndKeepsShape)
{
    std::vector<float> frame (frameSize, 0.0f);
    frame[10] = -4.0f;
    frame[20] = 2.0f;
    // The peak magnitude is 4, so everything scales by 1/4: −4 becomes −1 and 2 becomes 0.5, both
    // exact in float.
    normalizeFrame (frame.data());
    EXPECT_EQ (frame[10], -1.0f);
    EXPECT_EQ (frame[20], 0.5f);
}

TEST (WavetableFrameTools, GenerateRunsTheRecipePerFrameOnZeroedSamplesAndBuildsLevels)
{
    std::vector<int> seen;
    // The recipe receives the frame index and that frame's samples. The index is recorded before
    // the ASSERT loop, which can only leave the lambda, so seen lists every call.
    auto table = generateWavetable (3, [&] (int i, float* samples)
    {
        seen.push_back (i);
        for (int n = 0; n < frameSize; ++n)
            ASSERT_EQ (samples[n], 0.0f);
        addHarmonic (samples, i + 1, 0.25);
    });

    EXPECT_EQ (seen, (std::vector<int> { 0, 1, 2 }));
    ASSERT_EQ (table->numFrames, 3);
    // Normalised to peak 1, and level 9 (harmonics 1 and 2) keeps frames 0 and 1 but not frame 2.
    EXPECT_NEAR (table->getSample (0, 0, 512), 1.0f, 1e-6f);
    EXPECT_NEAR (table->getSample (9, 1, 256), 1.0f, 1e-6f);
    EXPECT_LT (peakOf (levelSamples (*table, 9, 2)), 1e-6f);
}

TEST (WavetableFrameTools, PhasedHarmonicsAndPartialSeriesMatchTheSineOfTheirAngle)
{
    std::vector<float> phased (frameSize, 0.0f);
    WavetableDetail::addHarmonicWithPhase (phased.data(), 37, 0.4, 2.1);
    for (int i = 0; i < frameSize; ++i)
        ASSERT_NEAR (phased[(std::size_t) i], (float) (0.4 * std::sin (37 * (twoPi * i / 2048.0) + 2.1)), 1e-7f) << i;

    // The series adds its partials in order, each rounded to float on its own, like addPartial.
    const double ratio = 1.0291;
    std::vector<double> amplitudes (900);
    // Partial m+1 sits at (m+1)·1.0291 cycles, so the 900th is at about 926 and all of them stay
    // below bin 1024. Partial m+1 has amplitude 1/(7(m+1)).
    for (std::size_t m = 0; m < amplitudes.size(); ++m)
        amplitudes[m] = 1.0 / (7.0 * (double) (m + 1));

    std::vector<float> series (frameSize, 0.0f), literal (frameSize, 0.0f);
    WavetableDetail::addPartialSeries (series.data(), ratio, amplitudes.data(), (int) amplitudes.size());
    for (std::size_t m = 0; m < amplitudes.size(); ++m)
        addPartial (literal.data(), (double) (m + 1) * ratio, amplitudes[m]);

    double worst = 0.0;
    for (int i = 0; i < frameSize; ++i)
        worst = std::max (worst, (double) std::abs (series[(std::size_t) i] - literal[(std::size_t) i]));
    EXPECT_LT (worst, 1e-6);
}
