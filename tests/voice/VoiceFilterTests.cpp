/*
 * Tests VoiceFilter by itself: sines go in and the steady output peak gives the gain, the
 * coefficient g is checked against tan(pi × cutoff / rate) after clamping, and seeded noise at
 * full resonance checks every type at several sample rates. Coefficients are recomputed lazily
 * behind a dirty flag that a processed sample clears. VoiceFilterPair runs a stereo pair either
 * sample by sample or as one shared run when both channels match; the shared run must give the
 * same bits and states, and a discarded run must leave the states it started from.
 */
#include "engine/voice/VoiceFilter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

namespace
{
    constexpr double pi = 3.1415926535897932384626433832795;

    /** Steady-state gain of a filter for a sine: the peak of the output over the last second
        of two, divided by the input amplitude. */
    double sineGain (VoiceFilter& filter, double frequency, double sampleRate)
    {
        // Two seconds of input; only the second half counts, so the start-up transient cannot set
        // the peak.
        const int n = (int) (2.0 * sampleRate);
        double peak = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double y = filter.processSample (std::sin (2.0 * pi * frequency * i / sampleRate));
            if (i >= n / 2)
                peak = std::max (peak, std::abs (y));
        }
        return peak;
    }

    // prepare runs before the setters, so the cutoff is later turned into coefficients at the
    // right rate.
    VoiceFilter makeFilter (int type, double cutoff, double resonance, double sampleRate = 48000.0)
    {
        VoiceFilter filter;
        filter.prepare (sampleRate);
        filter.setType (type);
        filter.setCutoff (cutoff);
        filter.setResonance (resonance);
        return filter;
    }
}

TEST (VoiceFilter, TypesPassStopAndPeakWhereTheirResponsesSay)
{
    struct Case
    {
        const char* name;
        int type;
        double cutoff, resonance, probeHz;
        double minGain, maxGain;
    };

    // Worked bounds: LP12 at 1 kHz falls 40 dB per decade, about 0.01 at 10 kHz; LP24 falls 80 dB,
    // about 0.0001. Resonance 1 gives k = 0.1, a peak near 1/k = 10, and LP24's second stage at Q
    // 0.707 brings it to about 7.07.
    const Case cases[] {
        { "LP12 open passes 100 Hz", VoiceFilter::lp12, 20000.0, 0.0, 100.0, 0.999, 1.001 },
        { "LP12 at 1 kHz stops 10 kHz (-40 dB/decade)", VoiceFilter::lp12, 1000.0, 0.0, 10000.0, 0.0, 0.012 },
        { "LP24 at 1 kHz stops 10 kHz harder", VoiceFilter::lp24, 1000.0, 0.0, 10000.0, 0.0, 0.0003 },
        { "HP12 at 1 kHz stops 100 Hz", VoiceFilter::hp12, 1000.0, 0.0, 100.0, 0.0, 0.012 },
        { "HP24 at 1 kHz passes 10 kHz", VoiceFilter::hp24, 1000.0, 0.0, 10000.0, 0.95, 1.01 },
        { "BP12 at 1 kHz, Q 0.5, gives 1 at its centre", VoiceFilter::bp12, 1000.0, 0.0, 1000.0, 0.49, 0.51 },
        { "LP12 at resonance 1 peaks about Q 10 at the cutoff", VoiceFilter::lp12, 1000.0, 1.0, 1000.0, 9.5, 10.5 },
        { "LP24 at resonance 1 peaks less than LP12 (second stage Q 0.707)", VoiceFilter::lp24, 1000.0, 1.0, 1000.0, 6.5, 7.5 },
        { "Notch nulls its cutoff", VoiceFilter::notch, 1000.0, 0.0, 1000.0, 0.0, 0.002 },
        { "Notch passes far from its cutoff", VoiceFilter::notch, 1000.0, 0.0, 100.0, 0.95, 1.01 },
        { "an unknown type plays the low-pass", 42, 1000.0, 0.0, 10000.0, 0.0, 0.012 },
    };

    for (const auto& c : cases)
    {
        auto filter = makeFilter (c.type, c.cutoff, c.resonance);
        const double gain = sineGain (filter, c.probeHz, 48000.0);
        EXPECT_GE (gain, c.minGain) << c.name;
        EXPECT_LE (gain, c.maxGain) << c.name;
    }
}

TEST (VoiceFilter, CutoffIsClampedTo20HzAnd20kHzAndBelowNyquist)
{
    struct Case { double requested, sampleRate, used; };
    // At 22.05 kHz the 20 kHz default exceeds 0.49 × 22050 = 10804.5 Hz, so the lower limit wins;
    // a NaN request falls back to 20 kHz.
    const Case cases[] {
        { 5.0, 48000.0, 20.0 },
        { 30000.0, 48000.0, 20000.0 },
        { 20000.0, 44100.0, 20000.0 },
        { 20000.0, 96000.0, 20000.0 },
        // Above Nyquist tan() turns negative and the filter diverges: the limit is 0.49 fs.
        { 20000.0, 22050.0, 0.49 * 22050.0 },
        { 20000.0, 32000.0, 0.49 * 32000.0 },
        { 20000.0, 39000.0, 0.49 * 39000.0 },
        { std::nan (""), 48000.0, 20000.0 },
    };

    for (const auto& c : cases)
    {
        auto filter = makeFilter (VoiceFilter::lp12, c.requested, 0.0, c.sampleRate);
        // One sample makes the filter compute its coefficients, so getG reflects the clamped
        // cutoff.
        filter.processSample (0.0);
        EXPECT_DOUBLE_EQ (filter.getG(), std::tan (pi * c.used / c.sampleRate)) << c.requested << " Hz at " << c.sampleRate;
        EXPECT_GT (filter.getG(), 0.0);
        // The clamp acts only on the coefficient: the stored cutoff is still the value asked for.
        if (! std::isnan (c.requested))
            EXPECT_EQ (filter.getCutoff(), c.requested) << "the requested value is kept";
    }
}

TEST (VoiceFilter, StaysBoundedAtEverySampleRateAndTypeWithFullResonance)
{
    for (const double rate : { 22050.0, 32000.0, 44100.0, 48000.0, 96000.0 })
        for (int type = 0; type <= 6; ++type)
        {
            auto filter = makeFilter (type, 20000.0, 1.0, rate);
            double peak = 0.0;
            unsigned state = 12345;
            for (int i = 0; i < (int) rate; ++i)
            {
                // Seeded linear congruential generator; the top 24 bits are scaled to [-1, 1),
                // giving the same noise on every run.
                state = state * 1664525u + 1013904223u;
                const double x = (double) (state >> 8) / (double) (1u << 24) * 2.0 - 1.0;
                const double y = filter.processSample (x);
                ASSERT_TRUE (std::isfinite (y)) << rate << " type " << type;
                peak = std::max (peak, std::abs (y));
            }
            // Full resonance may ring, but must stay below 50 over one second of noise.
            EXPECT_LT (peak, 50.0) << rate << " type " << type;
        }
}

TEST (VoiceFilter, DriveSaturatesTheInputAndCoefficientsFollowChanges)
{
    auto filter = makeFilter (VoiceFilter::lp12, 20000.0, 0.0);
    filter.setDrive (0.5); // tanh(5.5 x)
    const double driven = sineGain (filter, 100.0, 48000.0);
    // The 100 Hz sine passes the open low-pass, so the peak is tanh(5.5) at the sine's crest,
    // about 0.99997.
    EXPECT_NEAR (driven, std::tanh (5.5), 0.01);

    filter.setDrive (0.0);
    EXPECT_NEAR (sineGain (filter, 100.0, 48000.0), 1.0, 0.001);

    // Resonance: k = 2 / (19 r + 1); a new value is taken at the next sample, the same one is not.
    filter.setResonance (1.0);
    EXPECT_TRUE (filter.isDirty());
    filter.processSample (0.0);
    // r = 1 gives k = 2 / (19 + 1) = 0.1.
    EXPECT_DOUBLE_EQ (filter.getK(), 0.1);
    filter.setResonance (1.0);
    filter.setCutoff (20000.0);
    // Setting the value the filter already holds, or the 20 kHz cutoff it already has, leaves it
    // clean.
    EXPECT_FALSE (filter.isDirty());

    // A type change keeps the states: no click.
    const auto before = filter.getStage1();
    filter.setType (VoiceFilter::hp12);
    // Only the type changed: the integrator state is carried over unchanged.
    EXPECT_EQ (filter.getStage1().ic1, before.ic1);
    filter.reset();
    EXPECT_EQ (filter.getStage1().ic1, 0.0);
    EXPECT_EQ (filter.getStage2().ic2, 0.0);
}

TEST (VoiceFilter, AStereoPairSharesCoefficientsOnlyWhenItsSettingsMatch)
{
    auto left = makeFilter (VoiceFilter::lp12, 1234.0, 0.3);
    auto right = makeFilter (VoiceFilter::lp12, 1234.0, 0.3);
    left.setCutoff (800.0);
    right.setCutoff (800.0);
    // Brought up to date first, so there are current coefficients to share.
    left.updateIfDirty();
    right.shareCoefficientsWith (left);
    // Equal settings: the right filter takes the left's coefficients and need not recompute.
    EXPECT_FALSE (right.isDirty());
    EXPECT_EQ (right.getG(), std::tan (pi * 800.0 / 48000.0));

    right.setCutoff (900.0); // different settings: computes its own
    right.shareCoefficientsWith (left);
    // Sharing is refused when the cutoffs differ; the filter stays dirty and computes its own at
    // the next sample.
    EXPECT_TRUE (right.isDirty());
    right.processSample (0.0);
    EXPECT_EQ (right.getG(), std::tan (pi * 900.0 / 48000.0));
}

TEST (VoiceFilter, ASharedRunGivesBothChannelsTheBitsOfFilteringEach)
{
    // Two runs of 32 with coefficients that move every sample, the second from the states the
    // first left: the shared run, stage after stage, against the stereo pair sample by sample.
    auto bits = [] (double x) { return std::bit_cast<std::uint64_t> (x); };
    auto sameStates = [&] (const VoiceFilter& a, const VoiceFilter& b)
    {
        return bits (a.getStage1().ic1) == bits (b.getStage1().ic1) && bits (a.getStage1().ic2) == bits (b.getStage1().ic2)
               && bits (a.getStage2().ic1) == bits (b.getStage2().ic1) && bits (a.getStage2().ic2) == bits (b.getStage2().ic2);
    };

    for (int type = 0; type <= 7; ++type) // 7: an unknown type, whose second stage runs unheard
        for (const double drive : { 0.0, 0.6 })
        {
            const auto where = "type " + std::to_string (type) + ", drive " + std::to_string (drive);
            VoiceFilter pairL, pairR, sharedL, sharedR;
            for (auto* f : { &pairL, &pairR, &sharedL, &sharedR })
            {
                f->prepare (48000.0);
                f->setType (type);
                f->setDrive (drive);
            }
            // Fresh filters with the same settings start out matched, so they may share a run.
            EXPECT_TRUE (VoiceFilterPair::channelsMatch (sharedL, sharedR)) << where;

            constexpr int n = 32;
            for (int runIndex = 0; runIndex < 2; ++runIndex)
            {
                double in[n], out[n], g[n], d1[n], s1[n], d2[n], s2[n];
                for (int i = 0; i < n; ++i)
                {
                    const int t = runIndex * n + i;
                    in[i] = 0.7 * std::sin (0.37 * t) + 0.2 * std::sin (2.9 * t);
                    // Coefficients change every sample: the cutoff rises 40 Hz per step from 500
                    // Hz and the resonance swings between 0.1 and 0.9.
                    const auto c = VoiceFilter::Coefficients::make (std::tan (pi * (500.0 + 40.0 * t) / 48000.0),
                                                                    VoiceFilter::dampingFor (0.5 + 0.4 * std::sin (0.1 * t)));
                    g[i] = c.g; d1[i] = c.firstDampingPlusG; s1[i] = c.firstScale; d2[i] = c.secondDampingPlusG; s2[i] = c.secondScale;
                }

                double expectedL[n], expectedR[n];
                {
                    VoiceFilterPair pair (pairL, pairR);
                    for (int i = 0; i < n; ++i)
                    {
                        expectedL[i] = expectedR[i] = in[i];
                        // Both channels get the same input, so their outputs must be identical and
                        // equal to the single shared output.
                        pair.process (expectedL[i], expectedR[i], { g[i], d1[i], s1[i], d2[i], s2[i] });
                    }
                }
                {
                    VoiceFilterPair pair (sharedL, sharedR);
                    // begin, process and end must be called in this order around a shared run.
                    pair.beginShared();
                    pair.processShared (in, out, n, { g, d1, s1, d2, s2 });
                    pair.endShared();
                }

                for (int i = 0; i < n; ++i)
                {
                    EXPECT_EQ (bits (out[i]), bits (expectedL[i])) << where << ", sample " << runIndex * n + i;
                    EXPECT_EQ (bits (out[i]), bits (expectedR[i])) << where << ", sample " << runIndex * n + i;
                }
                // After the shared run each filter holds the states the sample-by-sample pair
                // reached, so the second run starts from equal ground.
                EXPECT_TRUE (sameStates (sharedL, pairL) && sameStates (sharedR, pairR)) << where;
                // Both channels still match after the run, so the next run may share again.
                EXPECT_TRUE (VoiceFilterPair::channelsMatch (sharedL, sharedR)) << where;
            }

            // A shared run that is discarded leaves the states it started with.
            const VoiceFilter before = sharedL;
            {
                double in[4] { 1.0, -1.0, 0.5, 0.25 }, out[4];
                const double g[4] { 0.1, 0.1, 0.1, 0.1 }, d[4] { 2.1, 2.1, 2.1, 2.1 }, s[4] { 0.8, 0.8, 0.8, 0.8 };
                VoiceFilterPair pair (sharedL, sharedR);
                pair.beginShared();
                pair.processShared (in, out, 4, { g, d, s, d, s });
                pair.endShared();
                // Discarding restores the states saved at beginShared, throwing away the four
                // processed samples.
                pair.discard();
            }
            EXPECT_TRUE (sameStates (sharedL, before) && sameStates (sharedR, before)) << where;
        }

    // Filters that would answer the same input differently do not match.
    VoiceFilter a, b;
    for (auto* f : { &a, &b })
        f->prepare (48000.0);
    // Differing drive, type or internal state each make the pair unmatched; only reset brings back
    // a match with the untouched filter.
    b.setDrive (0.1);
    EXPECT_FALSE (VoiceFilterPair::channelsMatch (a, b));
    b.setDrive (0.0);
    b.setType (VoiceFilter::hp12);
    EXPECT_FALSE (VoiceFilterPair::channelsMatch (a, b));
    b.setType (VoiceFilter::lp12);
    b.processSample (0.5);
    EXPECT_FALSE (VoiceFilterPair::channelsMatch (a, b));
    b.reset();
    EXPECT_TRUE (VoiceFilterPair::channelsMatch (a, b));
}
