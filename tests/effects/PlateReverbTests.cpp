#include "engine/effects/PlateReverb.h"
#include "effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace effectTests;

namespace
{
    /** A fully wet reverb at 44.1 kHz with no pre-delay and no modulation. */
    void prepareWet (PlateReverb& reverb, double rate = 44100.0)
    {
        reverb.setMix (1.0f);
        reverb.setPredelay (0.0f);
        reverb.setModDepth (0.0f);
        reverb.prepare (stereoSpec (rate));
    }

    // The diffusers let g1 g2 g3 g4 of their input through at once: 0.75^2 * 0.625^2.
    constexpr float diffusedImpulse = 0.75f * 0.75f * 0.625f * 0.625f;
}

TEST (PlateReverb, BufferSizesScaleTheReferenceLengthsToTheRate)
{
    PlateReverb reverb;
    reverb.prepare (stereoSpec (44100.0));

    const auto& d = reverb.getDiffusers();
    const auto& l = reverb.getLeftTank();
    const auto& r = reverb.getRightTank();
    const int sizes[] = { d[0].size, d[1].size, d[2].size, d[3].size,
                          l.allPass1.size, l.delay1.size, l.allPass2.size, l.delay2.size,
                          r.allPass1.size, r.delay1.size, r.allPass2.size, r.delay2.size };
    const int expected[] = { 210, 158, 561, 410, 995, 6678, 2667, 5528, 1345, 6328, 3935, 4702 };

    for (size_t i = 0; i < std::size (expected); ++i)
        EXPECT_EQ (sizes[i], expected[i]) << "element " << i;

    EXPECT_EQ (reverb.getLeftDelay1Base(), 6598);
    EXPECT_EQ (reverb.getRightDelay1Base(), 6248);
    EXPECT_EQ (reverb.getLeftDelay2Read(), 5512);
    EXPECT_EQ (reverb.getRightDelay2Read(), 4686);

    // Below two samples a length is 1.
    EXPECT_EQ (PlateReverb::scaledLength (44100.0f, 1), 1);
    EXPECT_EQ (PlateReverb::scaledLength (100.0f, 142), 1);
    EXPECT_EQ (PlateReverb::scaledLength (48000.0f, 142), 229);
}

TEST (PlateReverb, AnImpulseFirstReachesEachSideThroughItsNearestTap)
{
    // Left: tap 266 of the left modulated delay (394 samples at 44.1 kHz, written after the
    // write index moved, so 393 samples late). Right: tap 353 of the right one (523, so 522).
    // Both carry 0.4 * (-0.7) of the diffused impulse, which is half the input (mono sum).
    for (const bool leftOnly : { true, false })
    {
        PlateReverb reverb;
        prepareWet (reverb);

        auto signal = StereoSignal::impulse (2000, true, ! leftOnly);
        signal.processWith (reverb);

        const float input = leftOnly ? 0.5f : 1.0f;
        const float expected = 0.4f * -0.7f * diffusedImpulse * input;

        EXPECT_EQ (firstAbove (signal.left, 0.0f), 393);
        EXPECT_EQ (firstAbove (signal.right, 0.0f), 522);
        EXPECT_FLOAT_EQ (signal.left[393], expected);
        EXPECT_FLOAT_EQ (signal.right[522], expected);
    }
}

TEST (PlateReverb, PreDelayShiftsTheFirstOutput)
{
    PlateReverb reverb;
    reverb.setMix (1.0f);
    reverb.setModDepth (0.0f);
    reverb.setPredelay (10.0f); // 441 samples
    reverb.prepare (stereoSpec (44100.0));
    reverb.setPredelay (10.0f);

    auto signal = StereoSignal::impulse (2000);
    signal.processWith (reverb);

    EXPECT_EQ (firstAbove (signal.left, 0.0f), 393 + 441);
    EXPECT_EQ (firstAbove (signal.right, 0.0f), 522 + 441);
    // 10 ms is 441.00003 samples in single precision: read with linear interpolation.
    EXPECT_NEAR (signal.left[393 + 441], 0.4f * -0.7f * diffusedImpulse, 1.0e-5f);
}

TEST (PlateReverb, MixZeroPassesTheInputUnchanged)
{
    PlateReverb reverb;
    reverb.setMix (0.0f);
    reverb.setSize (1.0f);
    reverb.prepare (stereoSpec (48000.0));

    auto signal = StereoSignal::sine (9600, 440.0, 48000.0);
    signal.right = StereoSignal::sine (9600, 3000.0, 48000.0).left;
    const auto input = signal;
    signal.processWith (reverb);

    EXPECT_EQ (signal.left, input.left);
    EXPECT_EQ (signal.right, input.right);
}

TEST (PlateReverb, SizeSetsTheDecayAndTheTailLength)
{
    const struct { float size; float decay; float diffusion; } cases[] = {
        { 0.0f, 0.0f, 0.15f },
        { 0.5f, 0.49f, 0.49f * 0.49f * 0.5f + 0.15f },
        { 1.0f, 0.98f, 0.98f * 0.98f * 0.5f + 0.15f },
    };

    double previousTail = -1.0;
    for (const auto& c : cases)
    {
        PlateReverb reverb;
        reverb.setSize (c.size);
        EXPECT_FLOAT_EQ (reverb.getDecay(), c.decay);
        EXPECT_FLOAT_EQ (reverb.getDecayDiffusion2(), c.diffusion);

        prepareWet (reverb);
        auto signal = StereoSignal::impulse (44100 * 2);
        signal.processWith (reverb);

        // Level of the tail one to two seconds after the impulse.
        const double tail = rms (signal.left, 44100);
        EXPECT_GT (tail, 10.0 * previousTail) << "size " << c.size;
        previousTail = tail;

        // Without recirculation only the all-passes' own ringing is left after a second.
        if (c.size == 0.0f)
            EXPECT_LT (tail, 1.0e-6);
        else
            EXPECT_GT (tail, 1.0e-5);
    }
}

TEST (PlateReverb, DampingDarkensTheTail)
{
    auto highBandRatio = [] (float damping)
    {
        PlateReverb reverb;
        reverb.setSize (0.8f);
        reverb.setDamping (damping);
        prepareWet (reverb);
        auto signal = StereoSignal::impulse (44100);
        signal.processWith (reverb);

        // Energy of the first difference (high frequencies) relative to the signal's energy.
        std::vector<float> diff (signal.size() - 1);
        for (size_t i = 1; i < signal.size(); ++i)
            diff[i - 1] = signal.left[i] - signal.left[i - 1];
        return rms (diff, 20000) / rms (signal.left, 20000);
    };

    EXPECT_LT (highBandRatio (0.8f), 0.5 * highBandRatio (0.0f));
}

TEST (PlateReverb, ModulationMovesTheTailButKeepsItsLevel)
{
    auto render = [] (float depth)
    {
        PlateReverb reverb;
        reverb.setSize (0.7f);
        reverb.setMix (1.0f);
        reverb.setPredelay (0.0f);
        reverb.setModRate (2.0f);
        reverb.setModDepth (depth);
        reverb.prepare (stereoSpec (96000.0));
        auto signal = StereoSignal::impulse (96000);
        signal.processWith (reverb);
        return signal;
    };

    const auto still = render (0.0f);
    const auto moving = render (1.0f);

    // The first pass through the left half's modulated delay is not yet modulated (phase 0).
    const long firstStill = firstAbove (still.left, 0.0f);
    EXPECT_EQ (firstAbove (moving.left, 0.0f), firstStill);
    EXPECT_NE (still.left, moving.left);
    EXPECT_NEAR (rms (moving.left, 20000) / rms (still.left, 20000), 1.0, 0.2);
}

TEST (PlateReverb, AMonoBlockIsSummedFromChannelZero)
{
    PlateReverb reverb;
    prepareWet (reverb);

    std::vector<float> mono (2000, 0.0f);
    mono[0] = 1.0f;
    for (size_t start = 0; start < mono.size(); start += 512)
    {
        float* channels[] = { mono.data() + start };
        juce::dsp::AudioBlock<float> block (channels, 1, std::min<size_t> (512, mono.size() - start));
        reverb.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    // Channel 0 stands for both sides, so the sum carries the whole impulse.
    EXPECT_EQ (firstAbove (mono, 0.0f), 393);
    EXPECT_FLOAT_EQ (mono[393], 0.4f * -0.7f * diffusedImpulse);
}
