// The oscillator from a quarter of the sample rate up, where even level 9's second harmonic lies
// above half the rate: only the fundamental may sound there, in the level and phase the levels
// below give it, and everything below a quarter of the rate reads as the level crossfade.

#include "engine/voice/WavetableOscillator.h"
#include "engine/wavetables/FactoryWavetables.h"
#include "tests/voice/VoiceTestRig.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
    constexpr double pi = 3.1415926535897932384626433832795;

    enum class Path
    {
        renderSample,
        copyByCopy,
        reference
    };

    const char* pathName (Path path)
    {
        return path == Path::renderSample ? "renderSample" : path == Path::copyByCopy ? "copy by copy" : "reference";
    }

    void render (WavetableOscillator& osc, Path path, double& left, double& right)
    {
        if (path == Path::renderSample)
            osc.renderSample (left, right);
        else if (path == Path::copyByCopy)
            osc.renderSampleCopyByCopy (left, right);
        else
            osc.renderSampleScalar (left, right);
    }

    struct Spectrum
    {
        int fundamentalBin = 0;
        double strongestOtherDb = -400.0; // the strongest bin away from the fundamental, re the fundamental
        int strongestOtherBin = 0;
    };

    /** A 4-term Blackman-Harris window (side lobes below -92 dB) over 2^15 left samples; bins
        within 8 of the fundamental's peak belong to it. */
    Spectrum analyse (WavetableOscillator& osc, Path path)
    {
        constexpr int order = 15;
        constexpr int size = 1 << order;
        std::vector<float> data (2 * size, 0.0f);
        for (int n = 0; n < size; ++n)
        {
            double l, r;
            render (osc, path, l, r);
            const double x = 2.0 * pi * n / size;
            const double window = 0.35875 - 0.48829 * std::cos (x) + 0.14128 * std::cos (2.0 * x) - 0.01168 * std::cos (3.0 * x);
            data[(std::size_t) n] = (float) (l * window);
        }
        juce::dsp::FFT fft (order);
        fft.performFrequencyOnlyForwardTransform (data.data(), true);

        Spectrum s;
        for (int k = 1; k <= size / 2; ++k)
            if (data[(std::size_t) k] > data[(std::size_t) s.fundamentalBin])
                s.fundamentalBin = k;
        const double peak = data[(std::size_t) s.fundamentalBin];
        for (int k = 0; k <= size / 2; ++k)
            if (std::abs (k - s.fundamentalBin) > 8 && data[(std::size_t) k] > 0.0f)
            {
                const double db = 20.0 * std::log10 (data[(std::size_t) k] / peak);
                if (db > s.strongestOtherDb)
                {
                    s.strongestOtherDb = db;
                    s.strongestOtherBin = k;
                }
            }
        return s;
    }

    /** Harmonic k of a table's level-0 frame as y(x) = c cos(2 pi k x) + s sin(2 pi k x): the
        frame's DFT bin k, summed in double. */
    struct Harmonic
    {
        double c = 0.0, s = 0.0;
        double at (int k, double x) const { return c * std::cos (2.0 * pi * k * x) + s * std::sin (2.0 * pi * k * x); }
    };

    Harmonic harmonicOf (const Wavetable& table, int frame, int k)
    {
        Harmonic h;
        for (int n = 0; n < Wavetable::frameSize; ++n)
        {
            const double v = table.getSample (0, frame, n);
            const double angle = 2.0 * pi * k * n / Wavetable::frameSize;
            h.c += v * std::cos (angle);
            h.s += v * std::sin (angle);
        }
        h.c *= 2.0 / Wavetable::frameSize;
        h.s *= 2.0 / Wavetable::frameSize;
        return h;
    }
}

TEST (WavetableOscillatorTopOctave, FromAQuarterOfTheRateUpOnlyTheFundamentalSoundsOnEveryPath)
{
    // A saw's harmonic 2 is at -6 dB: read from level 9 above a quarter of the rate it folds
    // back to rate - 2f (key 108 with Coarse +24 at 44.1 kHz: 16,744 Hz and 10,612 Hz at -4 dB).
    // Two tables: a one-frame saw, and a four-frame FM table read between two frames.
    const auto saw = createBasicShapeWavetable (BasicShape::Saw);
    const auto fm = createFmWavetable (4, 2.0, 1.0, 6.0);

    for (const double sampleRate : { 44100.0, 48000.0 })
        for (const double increment : { 0.25, 0.2501, 0.3, 16744.0 / 44100.0, 0.45, 0.489 })
            for (const Wavetable* table : { saw.get(), fm.get() })
                for (const int unison : { 1, 4 })
                    for (const auto path : { Path::renderSample, Path::copyByCopy, Path::reference })
                    {
                        WavetableOscillator osc;
                        osc.setSampleRate (sampleRate);
                        osc.setWavetable (table);
                        osc.setPosition (0.37f);
                        osc.setUnison (unison, 0.0f, 1.0f); // copies in tune, so one fundamental
                        osc.randomisePhases();
                        osc.setFrequency (increment * sampleRate);
                        osc.snapBandLimit();

                        const auto s = analyse (osc, path);
                        const std::string where = std::to_string (sampleRate) + " Hz, increment " + std::to_string (increment)
                                                + (table == saw.get() ? ", saw" : ", fm") + ", unison " + std::to_string (unison)
                                                + ", " + pathName (path);
                        EXPECT_NEAR (s.fundamentalBin, increment * (1 << 15), 2.0) << where;
                        EXPECT_LT (s.strongestOtherDb, -60.0) << where << ": bin " << s.strongestOtherBin;
                    }
}

TEST (WavetableOscillatorTopOctave, TheFundamentalKeepsItsLevelAndPhaseAcrossAQuarterOfTheRate)
{
    // Sample by sample against the saw frame's own harmonics: just below a quarter of the rate
    // the read is harmonics 1 and 2 (level 9; level 8's harmonics 3 and 4 still enter by well
    // under 0.1 %), from a quarter up harmonic 1 alone, the same component on both sides.
    const auto saw = createBasicShapeWavetable (BasicShape::Saw);
    const Harmonic first = harmonicOf (*saw, 0, 1), second = harmonicOf (*saw, 0, 2);
    ASSERT_GT (std::hypot (first.c, first.s), 0.5);

    for (const double sampleRate : { 44100.0, 48000.0 })
        for (const auto path : { Path::renderSample, Path::reference })
        {
            WavetableOscillator osc;
            osc.setSampleRate (sampleRate);
            osc.setWavetable (saw.get());
            osc.randomisePhases();

            // A glide from 0.2499 to 0.2501 cycles per sample and back.
            for (int n = 0; n < 4000; ++n)
            {
                const double increment = 0.2499 + 0.0002 * (n < 2000 ? n : 4000 - n) / 2000.0;
                osc.setFrequency (increment * sampleRate);
                const double x = osc.getPhases()[0];
                double left, right;
                render (osc, path, left, right);

                const double expected = increment < 0.25 ? first.at (1, x) + second.at (2, x) : first.at (1, x);
                const double tolerance = increment < 0.25 ? 2.0e-3 : 1.0e-5;
                ASSERT_NEAR (left, expected, tolerance) << pathName (path) << " at increment " << increment << ", sample " << n;
                ASSERT_EQ (left, right);
            }
        }
}

TEST (WavetableOscillatorTopOctave, BelowAQuarterOfTheRateTheReadIsTheLevelCrossfadeBitForBit)
{
    // The level crossfade computed here from the stored samples, as the oscillator's reference
    // computes it: its output below a quarter of the rate must not move by a bit; the fast path
    // stays within its table log2's rounding.
    const auto saw = createBasicShapeWavetable (BasicShape::Saw);

    auto crossfade = [&saw] (double frequency, double sampleRate, double x)
    {
        const double base = sampleRate / 2048.0;
        double level = std::log2 (std::max (frequency, base) / base);
        if (! (level > 0.0))
            level = 0.0;
        level = std::min (level, 9.0);
        const int h = (int) level;
        const int h2 = std::min (h + 1, 9);
        const double scaled = x * 2048.0;
        const int s = (int) scaled;
        const double t = scaled - (double) s;
        auto value = [&] (int l)
        {
            const double v0 = saw->getSample (l, 0, s), v1 = saw->getSample (l, 0, s + 1);
            return v0 + t * (v1 - v0);
        };
        const double a = value (h), b = value (h2);
        return a + (level - (double) h) * (b - a);
    };

    for (const double sampleRate : { 44100.0, 48000.0 })
    {
        WavetableOscillator reference, fast;
        for (auto* osc : { &reference, &fast })
        {
            osc->setSampleRate (sampleRate);
            osc->setWavetable (saw.get());
            osc->randomisePhases();
        }

        // Up from 0.2 cycles per sample to the last double below 0.25.
        for (int n = 0; n <= 3000; ++n)
        {
            const double increment = n < 3000 ? 0.2 + 0.05 * n / 3000.0 : std::nextafter (0.25, 0.0);
            const double frequency = increment * sampleRate;
            reference.setFrequency (frequency);
            fast.setFrequency (frequency);
            if (! (reference.getPhaseIncrement() < 0.25))
                continue;

            const double expected = crossfade (frequency, sampleRate, reference.getPhases()[0]);
            const double expectedFast = crossfade (frequency, sampleRate, fast.getPhases()[0]);
            double l, r, fl, fr;
            reference.renderSampleScalar (l, r);
            fast.renderSample (fl, fr);
            ASSERT_EQ (l, expected) << "at increment " << increment;
            ASSERT_NEAR (fl, expectedFast, 1.0e-12) << "at increment " << increment;
        }
    }
}

TEST (WavetableOscillatorTopOctave, ASawAtKey108WithCoarsePlus24PlaysOnlyItsFundamental)
{
    // Through the voice at 44.1 kHz: 16,744 Hz, and nothing at 44,100 - 2 x 16,744 = 10,612 Hz.
    constexpr double rate = 44100.0;
    const auto saw = createBasicShapeWavetable (BasicShape::Saw);
    voicetest::VoiceRig rig (rate);
    for (int i = 0; i < 16; ++i)
        rig.voice (i).setOscATable (saw.get());
    rig.set ("oscACoarse", 24.0f);

    rig.noteOn (108);
    const auto out = rig.renderBlocks (1 << 14);
    const float* left = out.getReadPointer (0, 4096);
    const int length = (1 << 14) - 4096;
    const double fundamental = 440.0 * std::exp2 ((108 + 24 - 69) / 12.0);
    const double folded = rate - 2.0 * fundamental;

    const double a1 = voicetest::toneAmplitude (left, length, rate, fundamental);
    const double a2 = voicetest::toneAmplitude (left, length, rate, folded);
    ASSERT_GT (a1, 0.1);
    EXPECT_LT (20.0 * std::log10 (a2 / a1), -60.0);
}
