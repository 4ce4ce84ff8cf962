/*
 * Tests the three-band equaliser as a low shelf, a mid peak and a high shelf. With all gains at
 * zero it must pass the signal through sample for sample. Each band must lift or cut only its own
 * region, as measured on steady sines. Mid frequencies under 2 Hz must be designed as 2 Hz, and
 * changing the bands and recomputing their coefficients between blocks must not allocate.
 */
#include "engine/effects/ThreeBandEq.h"
#include "effects/AllocationCounter.h"
#include "effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace effectTests;

namespace
{
    /** Gain in dB of a steady sine through the equaliser, measured by RMS after it settles. */
    double measuredGainDb (ThreeBandEq& eq, double frequency, double sampleRate)
    {
        // Reset clears the filter state left by an earlier probe, so each measurement starts from
        // silence with the current coefficients.
        eq.reset();
        auto signal = StereoSignal::sine ((size_t) sampleRate, frequency, sampleRate);
        // The input is copied before processing because processWith overwrites the signal in
        // place.
        const auto input = signal.left;
        signal.processWith (eq);
        // One second of sine is rendered, and only its second half is measured, after the filters'
        // start-up transient; an output RMS twice the input's reads as about +6 dB.
        const size_t from = signal.size() / 2;
        return juce::Decibels::gainToDecibels (rms (signal.left, from) / rms (input, from));
    }
}

TEST (ThreeBandEq, AllBandsAtZeroDecibelsAreTransparentAtAnyMidFrequency)
{
    for (const float midFrequency : { 1.0f, 200.0f, 1000.0f, 7999.9f, 20000.0f })
    {
        ThreeBandEq eq;
        eq.prepare (stereoSpec (44100.0));
        eq.setLowGain (0.0f);
        eq.setMidGain (0.0f);
        eq.setMidFreq (midFrequency);
        eq.setHighGain (0.0f);

        // A 97 Hz sine on the left, a 12345 Hz sine on the right and a click at sample 100 probe
        // low, high and broadband content at once.
        auto signal = StereoSignal::sine (8192, 97.0, 44100.0);
        signal.right = StereoSignal::sine (8192, 12345.0, 44100.0).left;
        signal.left[100] = 1.0f; // a click too
        const auto input = signal;
        signal.processWith (eq);

        for (size_t i = 0; i < signal.size(); ++i)
        {
            // A match within 1e-5 at every sample means the bands add neither gain nor phase shift
            // at 0 dB; ASSERT stops at the first mismatch instead of reporting thousands of them.
            ASSERT_NEAR (signal.left[i], input.left[i], 1.0e-5f) << "mid " << midFrequency << " Hz, sample " << i;
            ASSERT_NEAR (signal.right[i], input.right[i], 1.0e-5f) << "mid " << midFrequency << " Hz, sample " << i;
        }
    }
}

TEST (ThreeBandEq, EachBandShapesItsOwnRegion)
{
    const double rate = 48000.0;
    const struct { float low, mid, midHz, high; double probeHz; double expectedDb; double tolerance; } cases[] = {
        {  12.0f, 0.0f, 1000.0f,   0.0f,    30.0, 12.0, 0.5 },  // deep in the low shelf
        {  12.0f, 0.0f, 1000.0f,   0.0f,  5000.0,  0.0, 0.2 },  // far above it
        { -12.0f, 0.0f, 1000.0f,   0.0f,    30.0, -12.0, 0.5 },
        {   0.0f, 9.0f, 2500.0f,   0.0f,  2500.0,  9.0, 0.1 },  // the peak's centre gets the full gain
        {   0.0f, 9.0f, 2500.0f,   0.0f,   100.0,  0.0, 0.3 },
        {   0.0f, -6.0f, 300.0f,   0.0f,   300.0, -6.0, 0.1 },
        {   0.0f, 0.0f, 1000.0f,  12.0f, 18000.0, 12.0, 0.6 },  // high shelf
        {   0.0f, 0.0f, 1000.0f, -12.0f, 18000.0, -12.0, 0.6 },
        {   0.0f, 0.0f, 1000.0f, -12.0f,   200.0,  0.0, 0.2 },
    };

    for (const auto& c : cases)
    {
        ThreeBandEq eq;
        eq.prepare (stereoSpec (rate));
        eq.setLowGain (c.low);
        eq.setMidGain (c.mid);
        eq.setMidFreq (c.midHz);
        eq.setHighGain (c.high);

        // Probes inside a band expect its full gain, and probes far from it expect 0 dB; the shelf
        // rows allow more tolerance than the peak's centre.
        EXPECT_NEAR (measuredGainDb (eq, c.probeHz, rate), c.expectedDb, c.tolerance)
            << "low " << c.low << ", mid " << c.mid << " at " << c.midHz << ", high " << c.high << ", probe " << c.probeHz << " Hz";
    }
}

TEST (ThreeBandEq, AMidFrequencyBelowTwoHertzIsDesignedAsTwoHertz)
{
    ThreeBandEq atOne, atTwo;
    for (auto* eq : { &atOne, &atTwo })
    {
        eq->prepare (stereoSpec (44100.0));
        eq->setMidGain (6.0f);
    }
    atOne.setMidFreq (1.0f);
    atTwo.setMidFreq (2.0f);

    // Equal coefficients for 1 Hz and 2 Hz show that the lower frequency is raised to 2 Hz before
    // the peak is designed.
    const auto& a = atOne.getMidPeakCoefficients().coefficients;
    const auto& b = atTwo.getMidPeakCoefficients().coefficients;
    ASSERT_EQ (a.size(), 5);
    for (int i = 0; i < a.size(); ++i)
        EXPECT_EQ (a[i], b[i]) << "coefficient " << i;
}

TEST (ThreeBandEq, UpdatingTheBandsAllocatesNothing)
{
    ThreeBandEq eq;
    eq.prepare (stereoSpec (48000.0));
    auto signal = StereoSignal::sine (512, 440.0, 48000.0);

    ScopedAllocationCount allocations;
    for (int block = 0; block < 50; ++block)
    {
        // Every setting moves on each block, and the update calls recompute all three bands before
        // the block is processed, all inside the counted scope.
        eq.setLowGain (-12.0f + 0.5f * (float) block);
        eq.setMidGain (6.0f - 0.25f * (float) block);
        eq.setMidFreq (200.0f + 150.0f * (float) block);
        eq.setHighGain (0.3f * (float) block - 7.0f);
        eq.updateLowShelf();
        eq.updateMidPeak();
        eq.updateHighShelf();
        signal.processWith (eq);
    }
    EXPECT_EQ (allocations.count(), 0u);

    // The updates really landed: the last settings are in the shared coefficient sets.
    ThreeBandEq fresh;
    fresh.prepare (stereoSpec (48000.0));
    // Block 49's settings are a mid gain of -6.25 dB at 7550 Hz; a fresh equaliser given the same
    // settings must hold identical mid coefficients.
    fresh.setMidGain (6.0f - 0.25f * 49.0f);
    fresh.setMidFreq (200.0f + 150.0f * 49.0f);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (eq.getMidPeakCoefficients().coefficients[i], fresh.getMidPeakCoefficients().coefficients[i]);
}
