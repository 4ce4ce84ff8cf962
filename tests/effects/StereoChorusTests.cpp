#include "engine/effects/StereoChorus.h"
#include "effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace effectTests;

TEST (StereoChorus, BufferLengthIsTwelveMillisecondsPlusTwoSamples)
{
    const struct { double rate; int size; } cases[] = { { 44100.0, 531 }, { 48000.0, 578 }, { 22050.0, 266 }, { 96000.0, 1154 } };

    for (const auto& c : cases)
    {
        StereoChorus chorus;
        chorus.prepare (stereoSpec (c.rate));

        for (int v = 0; v < StereoChorus::numVoices; ++v)
        {
            EXPECT_EQ (chorus.getVoice (v).size, c.size) << c.rate << " Hz, voice " << v;
            EXPECT_EQ (chorus.getVoice (v).bufferLeft.size(), (size_t) c.size);
            EXPECT_EQ (chorus.getVoice (v).bufferRight.size(), (size_t) c.size);
        }
    }
}

TEST (StereoChorus, AtDepthZeroTheVoicesAreFixedInterpolatedDelaysWithTheirPanGains)
{
    // 5, 7 and 9 ms at 44.1 kHz are 220.5, 308.7 and 396.9 samples: each voice spreads an
    // impulse over two neighbouring samples, weighted by its pan gain and 1/sqrt(3).
    StereoChorus chorus;
    chorus.setDepth (0.0f);
    chorus.setMix (1.0f);
    chorus.prepare (stereoSpec (44100.0));

    auto signal = StereoSignal::impulse (600);
    signal.processWith (chorus);

    const float wet = 1.0f / std::sqrt (3.0f);
    const float pi = juce::MathConstants<float>::pi;
    const struct { size_t index; float weight; float gainLeft; float gainRight; } taps[] = {
        { 220, 0.5f, std::cos (0.1f * pi), std::sin (0.1f * pi) },
        { 221, 0.5f, std::cos (0.1f * pi), std::sin (0.1f * pi) },
        { 308, 0.3f, std::cos (0.25f * pi), std::sin (0.25f * pi) },
        { 309, 0.7f, std::cos (0.25f * pi), std::sin (0.25f * pi) },
        { 396, 0.1f, std::sin (0.1f * pi), std::cos (0.1f * pi) },
        { 397, 0.9f, std::sin (0.1f * pi), std::cos (0.1f * pi) },
    };

    std::vector<float> expectedLeft (signal.size(), 0.0f), expectedRight (signal.size(), 0.0f);
    for (const auto& t : taps)
    {
        expectedLeft[t.index] = t.weight * t.gainLeft * wet;
        expectedRight[t.index] = t.weight * t.gainRight * wet;
    }

    for (size_t i = 0; i < signal.size(); ++i)
    {
        ASSERT_NEAR (signal.left[i], expectedLeft[i], 1.0e-4f) << "sample " << i;
        ASSERT_NEAR (signal.right[i], expectedRight[i], 1.0e-4f) << "sample " << i;
    }
}

TEST (StereoChorus, MixZeroPassesTheInputUnchanged)
{
    StereoChorus chorus;
    chorus.setMix (0.0f);
    chorus.setDepth (1.0f);
    chorus.setRate (3.0f);
    chorus.prepare (stereoSpec (48000.0));

    auto signal = StereoSignal::sine (4800, 330.0, 48000.0);
    signal.right = StereoSignal::sine (4800, 1234.0, 48000.0).left;
    const auto input = signal;
    signal.processWith (chorus);

    EXPECT_EQ (signal.left, input.left);
    EXPECT_EQ (signal.right, input.right);
}

TEST (StereoChorus, ModulationMovesTheReadDelayWithinTwoMilliseconds)
{
    // Fully wet at depth 1, a click train comes back from voice 1 no earlier than 3 ms and
    // from voice 3 no later than 11 ms; the delays really move (outputs differ between clicks).
    StereoChorus chorus;
    chorus.setDepth (1.0f);
    chorus.setRate (5.0f);
    chorus.setMix (1.0f);
    chorus.prepare (stereoSpec (48000.0));

    const size_t period = 4800;
    StereoSignal signal (period * 10);
    for (size_t i = 0; i < signal.size(); i += period)
        signal.left[i] = signal.right[i] = 1.0f;
    signal.processWith (chorus);

    std::vector<long> firstResponse;
    for (size_t start = 0; start < signal.size(); start += period)
    {
        const std::vector<float> window (signal.left.begin() + (long) start, signal.left.begin() + (long) (start + period));
        const long first = firstAbove (window, 1.0e-6f);
        ASSERT_GE (first, (long) std::floor (0.003 * 48000.0)) << "click at " << start;
        ASSERT_EQ (firstAbove (std::vector<float> (window.begin() + 530, window.end()), 1.0e-6f), -1) << "click at " << start;
        firstResponse.push_back (first);
    }

    EXPECT_NE (*std::min_element (firstResponse.begin(), firstResponse.end()),
               *std::max_element (firstResponse.begin(), firstResponse.end()));
}

TEST (StereoChorus, TheReadDelayNeverDropsBelowOneSample)
{
    // An absurd depth pushes the modulated delay far below zero; it is held at one sample,
    // so the current input never reaches the wet output and nothing is read outside the buffer.
    StereoChorus chorus;
    chorus.setDepth (1000.0f);
    chorus.setMix (1.0f);
    chorus.prepare (stereoSpec (44100.0));

    StereoSignal signal (44100);
    for (size_t i = 0; i < signal.size(); i += 1000)
        signal.left[i] = signal.right[i] = 1.0f;
    const auto input = signal;
    signal.processWith (chorus);

    for (size_t i = 0; i < signal.size(); i += 1000)
    {
        // Only voice contributions from earlier samples could land here, and there are none.
        EXPECT_EQ (signal.left[i], 0.0f) << "sample " << i;
        EXPECT_EQ (signal.right[i], 0.0f) << "sample " << i;
    }
    EXPECT_EQ (firstUnhealthySample (signal.left), -1);
    EXPECT_GT (peak (signal.left), 0.1);
}
