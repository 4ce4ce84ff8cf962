/*
 * Unit tests that pin down WavetableOscillator's observable behaviour. They cover how frequency
 * picks and crossfades table levels, how position maps across frames, the unison detune and pan
 * layout, the FM, Bend, Sync and Window phase warps, the per-object phase seed, silence without a
 * table, pitch accuracy, the band-limit fade, bulk phase skipping and the predicted warp offset.
 * Each test builds a table with constantTable or a factory shape and configures an oscillator
 * through its setters. It then either reads single values or renders samples and compares them
 * with values worked out by hand. Several tests run renderSample, renderSampleCopyByCopy and
 * renderSampleScalar side by side, so all three paths must agree on the same rules.
 */
#include "engine/voice/BandLimitFade.h"
#include "engine/voice/WavetableOscillator.h"
#include "engine/wavetables/FactoryWavetables.h"
#include "tests/voice/VoiceTestRig.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
    constexpr double pi = 3.1415926535897932384626433832795;

    using voicetest::constantTable;

    // Half-open on purpose: a phase of exactly 1.0 would read past the end of a frame, so the warp
    // and sync tests demand strictly less than 1.
    bool inUnitRange (double phase) { return phase >= 0.0 && phase < 1.0; }

    /** Frequency of the strongest FFT bin of a rendered tone, refined by a parabola through log magnitudes. */
    double measuredPitch (WavetableOscillator& osc, double sampleRate)
    {
        // 2^16 samples give bins of sampleRate / 65536, about 0.73 Hz at 48 kHz; the parabola
        // below refines that to a small fraction of a bin.
        constexpr int order = 16;
        constexpr int size = 1 << order;
        // JUCE's frequency-only transform works in place and needs an array of twice the FFT size;
        // the upper half stays zero before the call.
        std::vector<float> data (2 * size, 0.0f);
        for (int n = 0; n < size; ++n)
        {
            double l, r;
            osc.renderSample (l, r);
            // A Hann window keeps leakage low, so the bins around the peak follow a smooth curve
            // that the parabolic fit can use.
            const double window = 0.5 - 0.5 * std::cos (2.0 * pi * n / (size - 1));
            // Only the left channel is analysed; the right is rendered just to advance the
            // oscillator.
            data[(std::size_t) n] = (float) (l * window);
        }

        juce::dsp::FFT fft (order);
        // The true argument asks only for the non-negative frequencies, which are all the peak
        // search reads.
        fft.performFrequencyOnlyForwardTransform (data.data(), true);

        // Starting at bin 1 skips DC and guarantees peak - 1 exists; the loop stopping below size
        // / 2 guarantees peak + 1 exists.
        int peak = 1;
        for (int k = 2; k < size / 2; ++k)
            if (data[(std::size_t) k] > data[(std::size_t) peak])
                peak = k;

        const double a = std::log (data[(std::size_t) peak - 1]);
        const double b = std::log (data[(std::size_t) peak]);
        const double c = std::log (data[(std::size_t) peak + 1]);
        // Vertex of the parabola through the three log magnitudes, in bins relative to the peak;
        // equal neighbours (a == c) give 0, and a true maximum keeps it within plus or minus half
        // a bin.
        const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
        // Bin to hertz: a refined peak at bin 600.3 at 48 kHz gives 600.3 * 48000 / 65536, about
        // 439.7 Hz.
        return (peak + offset) * sampleRate / size;
    }
}

TEST (WavetableOscillator, ReadsLevelZeroUpToBaseFrequencyThenCrossfadesByOctaveUpToLevelNine)
{
    // Level l holds l + 1, so a read returns 1 + the fractional level. From base x 512 (a quarter
    // of the rate) only the fundamental is read, and a constant has none.
    const auto table = constantTable (1, [] (int level, int) { return (double) level + 1.0; });
    WavetableOscillator osc;
    osc.setWavetable (table.get());
    osc.setSampleRate (48000.0);
    // At this frequency the phase advances 1/2048 per sample, one stored sample per output sample,
    // which is where level 0 ends.
    const double base = 48000.0 / 2048.0;

    struct Case { double frequency; double expected; };
    // The expected values trace level = log2(f / base), clamped at 0 below base: base * sqrt 2
    // gives level 0.5 and so 1.5, base * 3 gives 1 + 1.585, and base * 256 gives level 8 and so 9.
    // Base * 512 is 12 kHz, a quarter of 48 kHz, where the constant's missing fundamental reads 0.
    for (const Case c : { Case { 1.0, 1.0 }, Case { base * 0.5, 1.0 }, Case { base, 1.0 }, Case { base * std::sqrt (2.0), 1.5 },
                          Case { base * 2.0, 2.0 }, Case { base * 3.0, 1.0 + std::log2 (3.0) }, Case { base * 256.0, 9.0 },
                          Case { base * 511.0, 1.0 + std::log2 (511.0) }, Case { base * 512.0, 0.0 }, Case { base * 2000.0, 0.0 },
                          Case { 96000.0, 0.0 } })
    {
        osc.setFrequency (c.frequency);
        // readTable reads one value at the given phase with the current level and position, with
        // no unison, pan or warp applied.
        EXPECT_NEAR (osc.readTable (0.3), c.expected, 1e-9) << "at " << c.frequency << " Hz";
    }

    // Unison detune does not move the level: every copy reads the base frequency's level.
    osc.setFrequency (base * 4.0);
    // Eight copies at full detune and zero spread, so every copy sits in the centre.
    osc.setUnison (8, 1.0f, 0.0f);
    double left, right;
    osc.renderSample (left, right);
    // Worked: each copy reads 3 (level 2 at base * 4), eight of them are scaled by the unison gain
    // 1/sqrt 8, and the centre pan is cos(pi/4), so 3 * 8 / 2.828 * 0.7071 = 6.
    EXPECT_NEAR (left, 3.0 * 8.0 / std::sqrt (8.0) * std::cos (pi / 4.0), 1e-9);
}

TEST (WavetableOscillator, PositionMapsAcrossFramesAndSamplesInterpolateIntoTheGuard)
{
    // Five frames whose samples all equal their frame index, so a read returns the interpolated
    // frame number directly.
    const auto table = constantTable (5, [] (int, int frame) { return (double) frame; });
    WavetableOscillator osc;
    osc.setWavetable (table.get());

    struct Case { float position; double expected; };
    // Position spans frames 0 to 4 linearly (0.6 reads frame 2.4), and 1.5 clamps to the last
    // frame. 4.0 * 0.6f keeps the float rounding of the position.
    for (const Case c : { Case { 0.0f, 0.0 }, Case { 0.5f, 2.0 }, Case { 0.6f, 4.0 * 0.6f }, Case { 1.0f, 4.0 }, Case { 1.5f, 4.0 } })
    {
        osc.setPosition (c.position);
        EXPECT_NEAR (osc.readTable (0.7), c.expected, 1e-6) << "position " << c.position;
    }

    // A one-frame table reads the same value at every position.
    const auto single = constantTable (1, [] (int, int) { return 0.25; });
    osc.setWavetable (single.get());
    for (const float position : { 0.0f, 0.4f, 1.0f })
    {
        osc.setPosition (position);
        EXPECT_DOUBLE_EQ (osc.readTable (0.1), 0.25);
    }

    // A ramp 0 ... 2047 with its guard (a copy of sample 0): the last step reads towards the guard.
    Wavetable ramp (1);
    for (int level = 0; level < Wavetable::numLevels; ++level)
        for (int s = 0; s < Wavetable::frameSize; ++s)
            ramp.setSample (level, 0, s, (float) s);
    // The guard must be copied after the samples are written, or the last step would interpolate
    // toward whatever the guard held before.
    ramp.copyGuardSamples();
    osc.setWavetable (&ramp);
    // Sample index 10.25 interpolates between 10 and 11 at t = 0.25.
    EXPECT_DOUBLE_EQ (osc.readTable (10.25 / 2048.0), 10.25);
    // Between sample 2047 and the guard (which equals sample 0, here 0), halfway gives 2047 * 0.5
    // = 1023.5.
    EXPECT_DOUBLE_EQ (osc.readTable (2047.5 / 2048.0), 2047.0 * 0.5);
}

TEST (WavetableOscillator, UnisonSpreadsDetuneAndEqualPowerPan)
{
    WavetableOscillator osc;

    // Counts at or below one collapse to a single copy at unit gain and ratio, fully in both
    // channels rather than equal-power centred.
    for (const int count : { -3, 0, 1 })
    {
        osc.setUnison (count, 1.0f, 1.0f);
        EXPECT_EQ (osc.getUnisonCount(), 1);
        EXPECT_EQ (osc.getUnisonGain(), 1.0);
        EXPECT_EQ (osc.getDetuneRatios()[0], 1.0);
        EXPECT_EQ (osc.getPanLeft()[0], 1.0);
        EXPECT_EQ (osc.getPanRight()[0], 1.0);
    }

    // Two copies sit at offsets -1 and +1; with spread 0.5 the pan angle (0.5 * offset + 1) / 2 *
    // pi/2 is pi/8 and 3pi/8.
    osc.setUnison (2, 0.0f, 0.5f);
    EXPECT_NEAR (osc.getPanLeft()[0], std::cos (pi / 8.0), 1e-12);
    EXPECT_NEAR (osc.getPanRight()[0], std::sin (pi / 8.0), 1e-12);
    EXPECT_NEAR (osc.getPanLeft()[1], std::cos (3.0 * pi / 8.0), 1e-12);
    EXPECT_NEAR (osc.getPanRight()[1], std::sin (3.0 * pi / 8.0), 1e-12);

    // Full spread puts the angles at 0 and pi/2, so one channel of each copy is exactly silent.
    osc.setUnison (2, 0.0f, 1.0f);
    EXPECT_NEAR (osc.getPanRight()[0], 0.0, 1e-12); // hard left
    EXPECT_NEAR (osc.getPanLeft()[1], 0.0, 1e-12);  // hard right

    // The count clamps at eight, and the gain is 1/sqrt(count), keeping the summed power of
    // uncorrelated copies steady.
    osc.setUnison (12, 1.0f, 0.0f);
    ASSERT_EQ (osc.getUnisonCount(), 8);
    EXPECT_NEAR (osc.getUnisonGain(), 1.0 / std::sqrt (8.0), 1e-15);
    // Offsets are spaced evenly from -1 to +1 in steps of 2/7.
    const double offsets[8] = { -1.0, -5.0 / 7.0, -3.0 / 7.0, -1.0 / 7.0, 1.0 / 7.0, 3.0 / 7.0, 5.0 / 7.0, 1.0 };
    for (int i = 0; i < 8; ++i)
    {
        // Ratio = 2^(offset * detune * 50 / 1200), so full detune spans plus or minus 50 cents;
        // the top copy runs at 2^(50/1200), about 1.0293.
        EXPECT_NEAR (osc.getDetuneRatios()[(std::size_t) i], std::pow (2.0, offsets[i] * 50.0 / 1200.0), 1e-12) << i;
        // With zero spread every copy pans to the centre, sqrt 0.5 in each channel.
        EXPECT_NEAR (osc.getPanLeft()[(std::size_t) i], std::sqrt (0.5), 1e-12);
        EXPECT_NEAR (osc.getPanRight()[(std::size_t) i], std::sqrt (0.5), 1e-12);
    }

    osc.setUnison (8, 0.5f, 0.8f);
    for (int i = 0; i < 8; ++i)
    {
        // The clamp mirrors the pan rule. The looser 1e-7 tolerance covers the gap between the
        // float 0.8f the oscillator receives and the double 0.8 used here.
        const double angle = std::clamp ((0.8 * offsets[i] + 1.0) / 2.0, 0.0, 1.0) * pi / 2.0;
        EXPECT_NEAR (osc.getDetuneRatios()[(std::size_t) i], std::pow (2.0, offsets[i] * 0.5 * 50.0 / 1200.0), 1e-12);
        EXPECT_NEAR (osc.getPanLeft()[(std::size_t) i], std::cos (angle), 1e-7);
        EXPECT_NEAR (osc.getPanRight()[(std::size_t) i], std::sin (angle), 1e-7);
    }
}

TEST (WavetableOscillator, WarpedPhaseStaysInTheFrame)
{
    WavetableOscillator osc;
    osc.setWarpType (WavetableOscillator::warpFm);
    osc.setWarpAmount (1.0f);

    // p + a * fm just below 0 would reduce to exactly 1.0 by subtracting its floor.
    struct Case { double phase; double fm; double expected; };
    // FM warp adds amount * fm and wraps into [0, 1). Worked: 0.5 + 0.75 = 1.25 gives 0.25, and
    // 0.5 - 1.75 = -1.25 gives 0.75. NaN and infinite inputs leave the phase unwarped.
    for (const Case c : { Case { 0.0, -1e-17, 0.0 }, Case { 0.0, -1e-300, 0.0 }, Case { 0.25, 0.0, 0.25 },
                          Case { 0.5, 0.75, 0.25 }, Case { 0.5, -1.75, 0.75 },
                          Case { 0.3, std::numeric_limits<double>::quiet_NaN(), 0.3 },
                          Case { 0.3, std::numeric_limits<double>::infinity(), 0.3 },
                          Case { 0.3, -std::numeric_limits<double>::infinity(), 0.3 } })
    {
        osc.setFmInput (c.fm);
        const double warped = osc.warpPhase (c.phase);
        EXPECT_TRUE (inUnitRange (warped)) << c.phase << " + " << c.fm << " gave " << warped;
        EXPECT_NEAR (warped, c.expected, 1e-15) << c.phase << " + " << c.fm;
    }

    // A sweep of FM inputs up to plus or minus 10000 scaled by powers of two from 2^-80 to 2^39,
    // covering values far smaller and far larger than a cycle.
    for (int i = 0; i < 20000; ++i)
    {
        const double phase = (i % 1000) / 1000.0;
        osc.setFmInput (std::ldexp ((double) (i - 10000), (i % 120) - 80));
        ASSERT_TRUE (inUnitRange (osc.warpPhase (phase))) << i;
    }

    osc.setWarpType (WavetableOscillator::warpBend);
    for (const float amount : { 0.0f, 0.5f, 1.0f })
    {
        osc.setWarpAmount (amount);
        for (const double phase : { 0.0, 0.2, 0.999999 })
        {
            const double warped = osc.warpPhase (phase);
            // Bend raises the phase to 3 * amount + 1: amount 0 is the identity, 1 is a cube, and
            // 0.2 at amount 0.5 gives 0.2^2.5, about 0.018.
            EXPECT_DOUBLE_EQ (warped, std::pow (phase, 3.0 * amount + 1.0));
            EXPECT_TRUE (inUnitRange (warped));
        }
    }
}

TEST (WavetableOscillator, FmJustBelowZeroReadsSampleZeroOfTheLastFrame)
{
    // On the last frame of level 9 a read of phase 1.0 would run past the table's end. Below a
    // quarter of the rate levels 8 and 9 are read; above it, level 9's fundamental (0 for a constant).
    auto table = std::make_unique<Wavetable> (2);
    for (const int level : { 8, 9 })
        for (int s = 0; s < Wavetable::frameStride; ++s)
            table->setSample (level, 1, s, 0.5f);

    for (const auto [frequency, expected] : { std::pair { 10000.0, 0.5 }, std::pair { 20000.0, 0.0 } })
    {
        WavetableOscillator osc;
        osc.setWavetable (table.get());
        osc.setFrequency (frequency); // under the band limit
        osc.setPosition (1.0f);
        osc.setWarpType (WavetableOscillator::warpFm);
        osc.setWarpAmount (1.0f);
        // An FM nudge just below zero puts the warped phase a hair under 0, which must wrap to 0,
        // sample 0 of the last frame, rather than to 1.0.
        osc.setFmInput (-1e-17);

        double left, right;
        osc.renderSample (left, right);
        // Exact equality in both channels: a single copy passes its read to left and right at unit
        // pan.
        EXPECT_EQ (left, expected) << frequency << " Hz";
        EXPECT_EQ (right, expected) << frequency << " Hz";
    }
}

TEST (WavetableOscillator, PhasesStayInRangeAtAnyFrequencyAndWarp)
{
    const auto table = createBasicShapeWavetable (BasicShape::Saw);
    // Frequencies reach far past half the rate, up to 2.5 MHz, and the FM input swings by plus or
    // minus 3 cycles each sample; no sample may become non-finite.
    for (const int warp : { 0, 1, 2, 3, 4 })
        for (const double frequency : { 20.0, 30000.0, 44100.0, 100000.0, 2.5e6 })
        {
            WavetableOscillator osc;
            osc.setWavetable (table.get());
            osc.setFrequency (frequency);
            osc.setUnison (8, 1.0f, 1.0f);
            osc.setWarpType (warp);
            osc.setWarpAmount (0.77f);
            osc.randomisePhases();
            for (int n = 0; n < 2000; ++n)
            {
                osc.setFmInput (std::sin (n * 0.37) * 3.0);
                double left, right;
                osc.renderSample (left, right);
                ASSERT_TRUE (std::isfinite (left) && std::isfinite (right)) << warp << " " << frequency;
                for (int i = 0; i < 8; ++i)
                {
                    ASSERT_TRUE (inUnitRange (osc.getPhases()[(std::size_t) i])) << warp << " " << frequency;
                    // Sync phases must stay in range only under warp numbers 1 and 4; for the
                    // other warps they are not checked.
                    ASSERT_TRUE (inUnitRange (osc.getSyncPhases()[(std::size_t) i]) || (warp != 1 && warp != 4));
                }
            }
        }
}

TEST (WavetableOscillator, RandomisedPhasesRepeatPerObjectAndDifferBetweenObjects)
{
    WavetableOscillator a, b;
    a.randomisePhases();
    const auto first = a.getPhases();
    a.setFrequency (1234.0);
    a.setWavetable (nullptr);
    a.randomisePhases();
    // The seed depends only on the object, so neither frequency nor table changes the randomised
    // phases, and sync phases start equal to them.
    EXPECT_EQ (a.getPhases(), first);
    EXPECT_EQ (a.getSyncPhases(), first);

    // The expected seed is the low 32 bits of the object's address XOR a fixed constant, stepped
    // by a 32-bit linear congruential generator whose state divided by 2^32 gives each phase in
    // [0, 1).
    std::uint32_t s = (std::uint32_t) (reinterpret_cast<std::uintptr_t> (&a) & 0xffffffffu) ^ 0x12345678u;
    for (int i = 0; i < 8; ++i)
    {
        s = s * 1664525u + 1013904223u;
        EXPECT_EQ (first[(std::size_t) i], s / 4294967296.0);
        EXPECT_TRUE (inUnitRange (first[(std::size_t) i]));
    }

    b.randomisePhases();
    // A second object at a different address gets a different seed and so different phases.
    EXPECT_NE (b.getPhases(), first);
}

TEST (WavetableOscillator, WarpTypeChangeTakesRunningPhasesAsMasterPhases)
{
    const auto table = createBasicShapeWavetable (BasicShape::Sine);
    WavetableOscillator osc;
    osc.setWavetable (table.get());
    osc.setFrequency (300.0);
    osc.setUnison (3, 0.5f, 0.5f);
    for (int n = 0; n < 100; ++n)
    {
        double l, r;
        osc.renderSample (l, r);
    }

    osc.setWarpType (WavetableOscillator::warpSync);
    // Switching into Sync copies the running phases into the master phases, so the warp starts
    // without a jump.
    EXPECT_EQ (osc.getSyncPhases(), osc.getPhases());

    osc.setWarpAmount (0.5f);
    double l, r;
    osc.renderSample (l, r);
    const auto master = osc.getSyncPhases();
    osc.setWarpType (WavetableOscillator::warpSync); // same type: nothing changes
    EXPECT_EQ (osc.getSyncPhases(), master);
}

TEST (WavetableOscillator, SyncRunsTheSlaveFasterAndPlaysPlainlyAtTinyAmounts)
{
    const auto table = createBasicShapeWavetable (BasicShape::Saw);
    const auto makeOscillator = [&] (int warp, float amount)
    {
        auto osc = std::make_unique<WavetableOscillator>();
        osc->setWavetable (table.get());
        osc->setFrequency (441.0); // 0.01 cycles per sample
        osc->setWarpType (warp);
        osc->setWarpAmount (amount);
        return osc;
    };

    // A Sync amount of 0.001 must render bit for bit the same as Off, so tiny amounts cause no
    // audible change.
    auto plain = makeOscillator (WavetableOscillator::warpOff, 0.0f);
    auto tiny = makeOscillator (WavetableOscillator::warpSync, 0.001f);
    for (int n = 0; n < 500; ++n)
    {
        double l1, r1, l2, r2;
        plain->renderSample (l1, r1);
        tiny->renderSample (l2, r2);
        ASSERT_EQ (l1, l2);
        ASSERT_EQ (r1, r2);
    }

    for (const int warp : { WavetableOscillator::warpSync, WavetableOscillator::warpWindow })
    {
        auto synced = makeOscillator (warp, 1.0f); // slave four times as fast
        double l, r;
        for (int n = 0; n < 10; ++n)
            synced->renderSample (l, r);
        // After ten samples at 0.01 cycles per sample the master sits at 0.1 and the slave, at
        // four times the rate, at 0.4.
        EXPECT_NEAR (synced->getSyncPhases()[0], 0.1, 1e-12);
        EXPECT_NEAR (synced->getPhases()[0], 0.4, 1e-12);

        for (int n = 10; n < 101; ++n)
            synced->renderSample (l, r);
        // The master wrapped at sample 100; the slave restarted from its overshoot times 4.
        EXPECT_NEAR (synced->getSyncPhases()[0], 0.01, 1e-9);
        // Worked: after 101 samples the master reached 1.01 and wrapped to 0.01, and the slave
        // restarted at 0.01 * 4 = 0.04.
        EXPECT_NEAR (synced->getPhases()[0], 0.04, 1e-9);
    }

    // Window at the start of a master period is silent (half-sine window at 0).
    auto window = makeOscillator (WavetableOscillator::warpWindow, 1.0f);
    double l, r;
    window->renderSample (l, r);
    // The first sample reads master phase 0, where the window's weight is 0, so the output is
    // exactly silent.
    EXPECT_EQ (l, 0.0);
}

TEST (WavetableOscillator, WithoutATableItIsSilentAndKeepsItsPhases)
{
    WavetableOscillator osc;
    osc.randomisePhases();
    const auto phases = osc.getPhases();
    // Both outputs start at 1.0 to show they are overwritten with zero, not left untouched.
    double l = 1.0, r = 1.0;
    osc.renderSample (l, r);
    EXPECT_EQ (l, 0.0);
    EXPECT_EQ (r, 0.0);
    EXPECT_EQ (osc.getPhases(), phases);
    EXPECT_EQ (osc.readTable (0.5), 0.0);

    // A table with no frames is treated like no table: silent, and the phases stay frozen.
    Wavetable empty (0);
    osc.setWavetable (&empty);
    osc.renderSample (l, r);
    EXPECT_EQ (l, 0.0);
    EXPECT_EQ (osc.getPhases(), phases);
}

TEST (WavetableOscillator, RenderedTonesHaveTheirFrequency)
{
    const auto saw = createBasicShapeWavetable (BasicShape::Saw);

    struct Case { double sampleRate; double frequency; int unison; };
    for (const Case c : { Case { 44100.0, 55.0, 1 }, Case { 44100.0, 261.6255653, 1 }, Case { 48000.0, 440.0, 1 },
                          Case { 44100.0, 1479.98, 1 }, Case { 96000.0, 4186.009, 1 }, Case { 44100.0, 440.0, 8 } })
    {
        WavetableOscillator osc;
        osc.setWavetable (saw.get());
        osc.setSampleRate (c.sampleRate);
        osc.setFrequency (c.frequency);
        osc.setUnison (c.unison, 0.0f, 0.5f);
        if (c.unison == 1) // copies in random phase could cancel the fundamental
            osc.randomisePhases();
        const double pitch = measuredPitch (osc, c.sampleRate);
        // Tolerance of 2e-4 of the frequency plus 0.05 Hz, so 440 Hz must measure within about
        // 0.14 Hz.
        EXPECT_NEAR (pitch, c.frequency, c.frequency * 2e-4 + 0.05) << "at " << c.sampleRate << " Hz";
    }
}

TEST (WavetableOscillator, FadesOverMillisecondsToSilenceAtTheBandLimitAndBackOnEveryPath)
{
    // A sine at 20 kHz, then 30 kHz (above the limit just under 24 kHz), then 20 kHz again:
    // the first millisecond above still sounds (a fade, not a cut), from the end of the fade on
    // nothing, while the phases run on; back in band the tone returns within the fade.
    constexpr double rate = 48000.0;
    // Fade length in samples, rounded up so a fractional sample still counts as part of the fade.
    const int fade = (int) std::ceil (BandLimitFade::fadeSeconds * rate);
    const auto sine = createBasicShapeWavetable (BasicShape::Sine);

    for (const int path : { 0, 1, 2 })
        for (const int unison : { 1, 3, 8 })
        {
            WavetableOscillator osc;
            osc.setSampleRate (rate);
            osc.setWavetable (sine.get());
            osc.setUnison (unison, 0.0f, 0.5f); // no detune: a steady level to compare
            osc.randomisePhases();

            auto render = [&] (double frequency, int samples)
            {
                osc.setFrequency (frequency);
                std::vector<double> out;
                for (int n = 0; n < samples; ++n)
                {
                    double l, r;
                    if (path == 0)
                        osc.renderSample (l, r);
                    else if (path == 1)
                        osc.renderSampleCopyByCopy (l, r);
                    else
                        osc.renderSampleScalar (l, r);
                    // Each sample keeps the louder channel's magnitude, so the checks hold
                    // whatever the pan.
                    out.push_back (std::max (std::abs (l), std::abs (r)));
                }
                return out;
            };
            auto peak = [] (const std::vector<double>& x, int from, int to)
            {
                return *std::max_element (x.begin() + from, x.begin() + to);
            };

            const auto where = "path " + std::to_string (path) + ", unison " + std::to_string (unison);
            const double inBand = peak (render (20000.0, 2000), 1000, 2000);
            ASSERT_GT (inBand, 0.05) << where;

            const auto phasesBefore = osc.getPhases();
            // 29,999 Hz lies above half of 48 kHz. For the first fifth of the fade the output must
            // keep over half its in-band peak, and from the fade's end it must be exactly zero.
            const auto above = render (29999.0, 4 * fade);
            EXPECT_GT (peak (above, 0, fade / 5), 0.5 * inBand) << where;
            EXPECT_EQ (peak (above, fade, 4 * fade), 0.0) << where;
            // Phases keep advancing while silent, so the tone returns in its running phase, and
            // they stay in [0, 1).
            EXPECT_NE (osc.getPhases(), phasesBefore) << where;
            for (const double p : osc.getPhases())
                EXPECT_TRUE (inUnitRange (p)) << where;

            const auto back = render (20000.0, 4 * fade);
            // Back in band the tone must ramp in (under half the level for the first fifth of the
            // fade) and settle within 10 % after two fade lengths.
            EXPECT_LT (peak (back, 0, fade / 5), 0.5 * inBand) << where;
            EXPECT_NEAR (peak (back, 2 * fade, 4 * fade), inBand, 0.1 * inBand) << where;
        }
}

TEST (WavetableOscillator, SkippingManySamplesStepsEveryCopyAsSampleBySample)
{
    // An unheard oscillator takes a block's steps at once: every copy's phase must land where
    // single steps put it, for any count, detune, pitch and warp (Sync and Window, whose steps
    // follow the master phase, go one by one), a negative or zero increment and no table alike;
    // afterwards both render the same samples.
    const auto table = createBasicShapeWavetable (BasicShape::Saw);
    struct Case { double hz; int unison; float detune; int warp; float amount; int steps; };
    const Case cases[] {
        { 440.0, 8, 0.7f, WavetableOscillator::warpOff, 0.0f, 510 },
        { 27.5, 5, 0.2f, WavetableOscillator::warpBend, 0.6f, 100000 },
        { 12000.0, 3, 1.0f, WavetableOscillator::warpFm, 0.5f, 4096 },
        { 20.0, 1, 0.0f, WavetableOscillator::warpOff, 0.0f, 31 },
        { 3520.0, 8, 0.5f, WavetableOscillator::warpSync, 0.4f, 777 },
        { 880.0, 4, 0.3f, WavetableOscillator::warpWindow, 0.9f, 600 },
        { -300.0, 2, 0.3f, WavetableOscillator::warpOff, 0.0f, 700 },
        { 0.0, 2, 0.3f, WavetableOscillator::warpOff, 0.0f, 50 },
    };

    for (const bool withTable : { true, false })
        for (const auto& c : cases)
        {
            WavetableOscillator bulk;
            bulk.setWavetable (withTable ? table.get() : nullptr);
            bulk.setSampleRate (48000.0);
            bulk.setUnison (c.unison, c.detune, 0.5f);
            bulk.randomisePhases();
            bulk.setWarpType (c.warp);
            bulk.setWarpAmount (c.amount);
            bulk.setFrequency (c.hz);
            // The copy is taken after all setup, so both oscillators start from identical state
            // and only the way they skip differs.
            WavetableOscillator single = bulk;

            // One call skipping the whole block is compared with single steps. Exact equality is
            // required, so the bulk path may not accumulate rounding that single steps avoid, even
            // over 100,000 steps.
            bulk.skipSamplesInBand (c.steps);
            for (int i = 0; i < c.steps; ++i)
                single.skipSampleInBand();

            const auto where = std::to_string (c.hz) + " Hz, unison " + std::to_string (c.unison) + ", warp "
                               + std::to_string (c.warp) + (withTable ? "" : ", no table");
            // Sync phases are compared as well, since the Sync and Window cases advance the master
            // phase.
            EXPECT_EQ (bulk.getPhases(), single.getPhases()) << where;
            EXPECT_EQ (bulk.getSyncPhases(), single.getSyncPhases()) << where;
            // Sixty-four rendered samples must match exactly, which shows no hidden state differs
            // after skipping.
            for (int i = 0; i < 64; ++i)
            {
                double bulkLeft, bulkRight, singleLeft, singleRight;
                bulk.renderSample (bulkLeft, bulkRight);
                single.renderSample (singleLeft, singleRight);
                ASSERT_EQ (bulkLeft, singleLeft) << where << ", sample " << i;
                ASSERT_EQ (bulkRight, singleRight) << where << ", sample " << i;
            }
        }
}

TEST (WavetableOscillator, WarpOffsetIsTheMeanTheWarpedOutputHolds)
{
    // The offset worked out ahead against the mean the oscillator's own output holds over many
    // cycles: Sync, Bend and Window at amounts on and between the kept steps, on a saw and on the
    // 32-frame Supersaw between two frames, at pitches that read level 0, a level crossfade and
    // (from a quarter of the rate) the fundamental alone, with eight panned copies. Within 2 % of
    // the output's AC level everywhere; 0 with the warp Off and for FM.
    const auto tables = getSharedFactoryWavetables();
    const auto saw = createBasicShapeWavetable (BasicShape::Saw);
    const Wavetable* readTables[] { saw.get(), (*tables)[5].table.get() };
    constexpr double rate = 48000.0;

    for (const auto* table : readTables)
        for (const double frequency : { 20.3, 523.25, 13013.0 })
            for (const int warp : { WavetableOscillator::warpSync, WavetableOscillator::warpBend, WavetableOscillator::warpWindow })
                for (const float amount : { 0.05f, 0.5f, 0.9f })
                {
                    WavetableOscillator osc;
                    osc.setWavetable (table);
                    osc.setSampleRate (rate);
                    osc.setFrequency (frequency);
                    // Position 0.37 reads between two frames of the multi-frame table.
                    osc.setPosition (0.37f);
                    osc.setUnison (8, 0.3f, 0.8f);
                    osc.setWarpType (warp);
                    osc.setWarpAmount (amount);

                    double expectedLeft = 0.0, expectedRight = 0.0;
                    // The predicted offset is taken before any rendering, so it must follow from
                    // the settings alone.
                    osc.getWarpOffset (expectedLeft, expectedRight);

                    // Two seconds of output, so even 20.3 Hz averages over about forty cycles.
                    const int n = (int) rate * 2;
                    double sumLeft = 0.0, sumRight = 0.0, squares = 0.0;
                    for (int i = 0; i < n; ++i)
                    {
                        double l, r;
                        osc.renderSampleScalar (l, r);
                        sumLeft += l;
                        sumRight += r;
                        squares += l * l;
                    }
                    const double meanLeft = sumLeft / n, meanRight = sumRight / n;
                    // The AC level is the standard deviation of the left output, sqrt(mean of
                    // squares - mean squared); the 2 % tolerance scales with it.
                    const double ac = std::sqrt (squares / n - meanLeft * meanLeft);
                    SCOPED_TRACE ("table " + std::to_string (table->numFrames) + " frames, " + std::to_string (frequency) + " Hz, warp "
                                  + std::to_string (warp) + " at " + std::to_string (amount));
                    // Guards against a near-silent case making the tolerance meaninglessly small.
                    ASSERT_GT (ac, 0.01);
                    EXPECT_NEAR (expectedLeft, meanLeft, 0.02 * ac);
                    EXPECT_NEAR (expectedRight, meanRight, 0.02 * ac);
                }

    WavetableOscillator osc;
    osc.setWavetable (saw.get());
    osc.setWarpAmount (0.9f);
    for (const int warp : { WavetableOscillator::warpOff, WavetableOscillator::warpFm })
    {
        osc.setWarpType (warp);
        // The presets of 1.0 show that Off and FM write an exact zero offset rather than leaving
        // the outputs alone.
        double left = 1.0, right = 1.0;
        osc.getWarpOffset (left, right);
        EXPECT_EQ (left, 0.0);
        EXPECT_EQ (right, 0.0);
    }
}
