// The oscillator's fast paths (unison copies read as vector lanes; the copy-by-copy path with
// table log2 and series for Bend and Window) against its copy-by-copy double-precision
// reference: the same sound within single-precision rounding, and exactly the same phases, for
// every warp, every unison count, moving frequency, position and warp amount, and a table
// switch in the middle of the run.

#include "engine/voice/WavetableOscillator.h"
#include "engine/wavetables/FactoryWavetables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
    // Interpolation in single precision over peak-normalised tables: differences stay far below
    // this (about 1e-6 at the worst); a wrong lane, frame, level or phase is off by far more.
    constexpr double tolerance = 1.0e-5;

    struct LaneCase
    {
        int warp;
        float amount;
    };

    /** The path under test: what the voice calls, or the copy-by-copy fast path at every count. */
    enum class Path
    {
        renderSample,
        copyByCopy
    };

    void renderFast (WavetableOscillator& osc, Path path, double& left, double& right)
    {
        if (path == Path::renderSample)
            osc.renderSample (left, right);
        else
            osc.renderSampleCopyByCopy (left, right);
    }

    const std::vector<FactoryWavetable>& factory()
    {
        static const auto tables = getSharedFactoryWavetables();
        return *tables;
    }

    /** What moves from sample to sample: the read point's level, its frames, or both. */
    enum class Motion
    {
        everything,
        pitchOnly,
        positionOnly
    };

    /** Renders both paths side by side; returns the largest output difference seen. */
    double largestDifference (const LaneCase& c, int unison, double sampleRate, Path path, Motion motion, std::string& failure)
    {
        const Wavetable* first = factory()[5].table.get();  // many frames: frame blends move
        const Wavetable* second = factory()[0].table.get(); // another table, another frame count

        WavetableOscillator fast;
        fast.setSampleRate (sampleRate);
        fast.setWavetable (first);
        fast.setUnison (unison, 0.7f, 0.8f);
        fast.randomisePhases();
        fast.setWarpType (c.warp);
        WavetableOscillator reference = fast;

        constexpr int length = 6000;
        double largest = 0.0;
        double fm = 0.0;

        for (int n = 0; n < length; ++n)
        {
            if (n == length / 2)
            {
                fast.setWavetable (second);
                reference.setWavetable (second);
            }

            // Frequency sweeps 15 Hz ... 1.4 x the sample rate (every level blend and phase
            // wraps of more than one cycle); position and warp amount move every sample.
            // With one of them held, the other moves the read point alone.
            const double x = (double) (n % (length / 2)) / (double) (length / 2);
            const double frequency = motion == Motion::positionOnly ? 330.0 : 15.0 * std::pow (sampleRate * 1.4 / 15.0, x);
            const float position = motion == Motion::pitchOnly ? 0.37f : (float) (0.5 + 0.5 * std::sin (0.0037 * n));
            const float amount = c.amount < 0.0f ? (float) (0.5 + 0.5 * std::sin (0.011 * n)) : c.amount;

            for (auto* osc : { &fast, &reference })
            {
                osc->setFrequency (frequency);
                osc->setPosition (position);
                osc->setWarpAmount (amount);
                osc->setFmInput (fm);
            }

            double fl, fr, rl, rr;
            renderFast (fast, path, fl, fr);
            reference.renderSampleScalar (rl, rr);
            fm = 0.5 * (rl + rr) * 3.0;

            largest = std::max ({ largest, std::abs (fl - rl), std::abs (fr - rr) });
            if (! std::isfinite (fl) || ! std::isfinite (fr))
                largest = 1.0e9;

            if (fast.getPhases() != reference.getPhases() || fast.getSyncPhases() != reference.getSyncPhases())
            {
                failure = "phases differ at sample " + std::to_string (n);
                return largest;
            }
        }
        return largest;
    }
}

TEST (WavetableOscillatorLanes, MatchTheReferenceForEveryWarpAndUnisonCountWhileEverythingMoves)
{
    // amount < 0: swept 0 ... 1 over the run (through Sync's plain threshold).
    const LaneCase cases[] {
        { WavetableOscillator::warpOff, 0.0f },
        { WavetableOscillator::warpSync, 0.0005f }, { WavetableOscillator::warpSync, 0.6f }, { WavetableOscillator::warpSync, -1.0f },
        { WavetableOscillator::warpBend, 0.0f }, { WavetableOscillator::warpBend, 1.0f }, { WavetableOscillator::warpBend, -1.0f },
        { WavetableOscillator::warpFm, 0.4f }, { WavetableOscillator::warpFm, -1.0f },
        { WavetableOscillator::warpWindow, 1.0f }, { WavetableOscillator::warpWindow, -1.0f },
    };

    for (const auto motion : { Motion::everything, Motion::pitchOnly, Motion::positionOnly })
        for (const auto path : { Path::renderSample, Path::copyByCopy })
            for (const double sampleRate : { 44100.0, 96000.0 })
                for (const auto& c : cases)
                    for (int unison = 1; unison <= WavetableOscillator::maxUnison; ++unison)
                    {
                        std::string failure;
                        const double difference = largestDifference (c, unison, sampleRate, path, motion, failure);
                        const auto where = "path " + std::to_string ((int) path) + ", warp " + std::to_string (c.warp) + ", amount "
                                           + std::to_string (c.amount) + ", unison " + std::to_string (unison) + ", rate "
                                           + std::to_string (sampleRate) + ", motion " + std::to_string ((int) motion);
                        EXPECT_TRUE (failure.empty()) << failure << " (" << where << ")";
                        EXPECT_LT (difference, tolerance) << where;
                    }
}

TEST (WavetableOscillatorLanes, MatchTheReferenceWhereTheLevelCrossesAWholeOctave)
{
    // Frequencies at and one rounding step either side of base x 2^k, base = rate / 2048, where a
    // fast log2 may choose the level below (blend near 1) and the library the level above (blend 0).
    constexpr double sampleRate = 48000.0;
    const double base = sampleRate / 2048.0;

    for (const auto path : { Path::renderSample, Path::copyByCopy })
        for (const int warp : { (int) WavetableOscillator::warpOff, (int) WavetableOscillator::warpBend })
            for (const int unison : { 1, 2, 3, 8 })
                for (int k = 0; k <= 10; ++k)
                    for (const double step : { -1.0, 0.0, 1.0 })
                    {
                        const double octave = base * std::ldexp (1.0, k);
                        const double frequency = step < 0.0 ? std::nextafter (octave, 0.0)
                                               : step > 0.0 ? std::nextafter (octave, 1.0e9) : octave;
                        WavetableOscillator fast;
                        fast.setSampleRate (sampleRate);
                        fast.setWavetable (factory()[5].table.get());
                        fast.setUnison (unison, 0.5f, 1.0f);
                        fast.randomisePhases();
                        fast.setWarpType (warp);
                        fast.setWarpAmount (0.4f);
                        fast.setPosition (0.3f);
                        fast.setFrequency (frequency);
                        WavetableOscillator reference = fast;

                        for (int n = 0; n < 64; ++n)
                        {
                            double fl, fr, rl, rr;
                            renderFast (fast, path, fl, fr);
                            reference.renderSampleScalar (rl, rr);
                            ASSERT_NEAR (fl, rl, tolerance) << "octave " << k << ", step " << step << ", unison " << unison;
                            ASSERT_NEAR (fr, rr, tolerance);
                            ASSERT_EQ (fast.getPhases(), reference.getPhases());
                        }
                    }
}

TEST (WavetableOscillatorLanes, InputsOutsideTheUsualRangesGiveTheReferenceSound)
{
    // Negative and non-finite frequencies and Bend amounts outside 0 ... 1 (the voice never sends
    // them; the fast paths hand such samples to the reference, which must then be matched exactly).
    struct Case
    {
        int warp;
        float amount;
        double frequency;
    };
    const Case cases[] {
        { WavetableOscillator::warpOff, 0.0f, -300.0 },
        { WavetableOscillator::warpBend, 0.5f, -300.0 },
        { WavetableOscillator::warpFm, 0.5f, -300.0 },
        { WavetableOscillator::warpWindow, 1.0f, -300.0 },
        { WavetableOscillator::warpSync, 0.5f, std::numeric_limits<double>::infinity() },
        { WavetableOscillator::warpOff, 0.0f, std::nan ("") },
        { WavetableOscillator::warpBend, -0.5f, 300.0 },
        { WavetableOscillator::warpBend, 1.5f, 300.0 },
    };

    for (const auto path : { Path::renderSample, Path::copyByCopy })
        for (const auto& c : cases)
            for (const int unison : { 1, 2, 5, 8 })
            {
                WavetableOscillator fast;
                fast.setSampleRate (48000.0);
                fast.setWavetable (factory()[5].table.get());
                fast.setUnison (unison, 0.5f, 1.0f);
                fast.randomisePhases();
                fast.setWarpType (c.warp);
                fast.setWarpAmount (c.amount);
                fast.setFrequency (300.0);
                WavetableOscillator reference = fast;

                for (int n = 0; n < 400; ++n)
                {
                    // A few normal samples, then the unusual input, then normal ones again (phases
                    // that a negative frequency left below 0 climb back).
                    if (n == 20 || n == 200)
                    {
                        const double f = n == 20 ? c.frequency : 600.0;
                        fast.setFrequency (f);
                        reference.setFrequency (f);
                    }
                    double fl, fr, rl, rr;
                    renderFast (fast, path, fl, fr);
                    reference.renderSampleScalar (rl, rr);
                    ASSERT_NEAR (fl, rl, tolerance) << "warp " << c.warp << ", amount " << c.amount << ", frequency " << c.frequency
                                                    << ", unison " << unison << ", sample " << n;
                    ASSERT_NEAR (fr, rr, tolerance);
                    ASSERT_EQ (fast.getPhases(), reference.getPhases());
                    ASSERT_EQ (fast.getSyncPhases(), reference.getSyncPhases());
                }
            }
}

TEST (WavetableOscillatorLanes, ExtremePhasesAndInputsStayFiniteAndMatch)
{
    // Phases at the ends of the cycle, an FM input that is not finite, Bend at a phase of 0.
    for (const int unison : { 1, 2, 8 })
        for (const int warp : { 0, 2, 3, 4 })
            for (const double input : { 0.0, 1.0e12, std::numeric_limits<double>::infinity(), std::nan ("") })
            {
                WavetableOscillator fast;
                fast.setSampleRate (48000.0);
                fast.setWavetable (factory()[5].table.get());
                fast.setUnison (unison, 1.0f, 1.0f);
                fast.setWarpType (warp);
                fast.setWarpAmount (1.0f);
                fast.setFmInput (input);
                fast.setFrequency (0.0); // phases stay at 0 ...
                WavetableOscillator reference = fast;

                for (int n = 0; n < 4; ++n)
                {
                    double fl, fr, rl, rr;
                    fast.renderSample (fl, fr);
                    reference.renderSampleScalar (rl, rr);
                    EXPECT_NEAR (fl, rl, tolerance) << "warp " << warp << ", input " << input << ", unison " << unison;
                    EXPECT_NEAR (fr, rr, tolerance);
                    EXPECT_EQ (fast.getPhases(), reference.getPhases());

                    // ... then jump to just below 1.
                    fast.setFrequency (48000.0 * (1.0 - 1.0e-15));
                    reference.setFrequency (48000.0 * (1.0 - 1.0e-15));
                }
            }
}
