#include "engine/effects/Distortion.h"
#include "effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace effectTests;

namespace
{
    struct CurvePoint
    {
        int type;
        float drive;
        float input;
        float expected;
    };

    const CurvePoint curvePoints[] = {
        // HardClip at drive 0 passes signals within +-1 and limits louder ones.
        { Distortion::hardClip, 0.0f,  0.5f,  0.5f },
        { Distortion::hardClip, 0.0f, -0.99f, -0.99f },
        { Distortion::hardClip, 0.0f,  1.7f,  1.0f },
        { Distortion::hardClip, 0.0f, -3.0f, -1.0f },
        // Drive 1 multiplies by 10 before shaping.
        { Distortion::hardClip, 1.0f,  0.05f, 0.5f },
        { Distortion::hardClip, 1.0f,  0.2f,  1.0f },
        { Distortion::softClip, 0.0f,  0.5f,  (float) std::tanh (0.5) },
        { Distortion::softClip, 1.0f,  0.05f, (float) std::tanh (0.5) },
        { Distortion::softClip, 0.5f, -0.2f,  (float) std::tanh (-1.1) },
        // Tube: y / (y + 1) above zero, tanh(1.5 y) / 1.5 below.
        { Distortion::tube,     0.0f,  1.0f,  0.5f },
        { Distortion::tube,     0.0f, -1.0f,  (float) (std::tanh (-1.5) / 1.5) },
        { Distortion::tube,     1.0f,  0.3f,  0.75f },
        { Distortion::tube,     1.0f, -10.0f, (float) (-1.0 / 1.5) },
        // Fold: sin(pi y); beyond +-0.5 the curve folds back.
        { Distortion::fold,     0.0f,  0.5f,  1.0f },
        { Distortion::fold,     0.0f,  1.0f,  0.0f },
        { Distortion::fold,     0.0f,  0.25f, (float) std::sin (juce::MathConstants<double>::pi * 0.25) },
        { Distortion::fold,     1.0f,  0.075f, (float) std::sin (juce::MathConstants<double>::pi * 0.75) },
        // Unknown types leave the sample as it is, drive and all.
        { 4,                    1.0f,  0.3f,  0.3f },
        { -1,                   0.5f, -2.0f, -2.0f },
    };

    /** Output of the distortion, fully wet, for a constant input, once the filters have settled. */
    float settledOutput (int type, float drive, float input)
    {
        Distortion distortion;
        distortion.setType (type);
        distortion.setDrive (drive);
        distortion.setMix (1.0f);
        distortion.prepare (stereoSpec (44100.0, 256));

        StereoSignal signal (4096);
        std::fill (signal.left.begin(), signal.left.end(), input);
        std::fill (signal.right.begin(), signal.right.end(), input);
        signal.processWith (distortion, 256);

        EXPECT_NEAR (signal.left.back(), signal.right.back(), 1.0e-6f);
        return signal.left.back();
    }
}

TEST (DistortionCurves, EachTypeShapesTheDrivenSampleAsTabled)
{
    for (const auto& p : curvePoints)
        EXPECT_NEAR (Distortion::shape (p.type, p.drive, p.input), p.expected, 1.0e-6f)
            << "type " << p.type << ", drive " << p.drive << ", input " << p.input;
}

TEST (DistortionCurves, ProcessingAConstantSettlesOnTheCurveValue)
{
    // Through the oversampler a constant comes out at the curve's value once the filters settle.
    for (const auto& p : curvePoints)
        EXPECT_NEAR (settledOutput (p.type, p.drive, p.input), p.expected, 2.0e-3f)
            << "type " << p.type << ", drive " << p.drive << ", input " << p.input;
}

TEST (DistortionLatency, TheOversamplerReportsThreeWholeSamples)
{
    Distortion distortion;
    distortion.prepare (stereoSpec (48000.0));
    EXPECT_EQ ((int) distortion.getLatencyInSamples(), 3);
}

TEST (DistortionLatency, AtMixZeroTheDrySignalComesOutDelayedByTheLatency)
{
    Distortion distortion;
    distortion.setType (Distortion::fold);
    distortion.setDrive (1.0f);
    distortion.setMix (0.0f);
    distortion.prepare (stereoSpec (44100.0, 64));
    const float latency = distortion.getLatencyInSamples();

    // A slow sine passes unshaped, shifted by the (fractional) latency.
    const double frequency = 200.0;
    auto signal = StereoSignal::sine (2048, frequency, 44100.0);
    const auto input = signal.left;
    signal.processWith (distortion, 64);

    for (size_t i = 64; i < signal.size(); ++i)
    {
        const double expected = 0.5 * std::sin (juce::MathConstants<double>::twoPi * frequency * ((double) i - latency) / 44100.0);
        ASSERT_NEAR (signal.left[i], expected, 2.0e-3) << "sample " << i;
        ASSERT_NEAR (signal.right[i], expected, 2.0e-3) << "sample " << i;
    }

    // An impulse arrives with its energy centred three samples late.
    Distortion dry;
    dry.setMix (0.0f);
    dry.prepare (stereoSpec (44100.0, 64));
    auto impulse = StereoSignal::impulse (64);
    impulse.processWith (dry, 64);
    size_t loudest = 0;
    for (size_t i = 1; i < impulse.size(); ++i)
        if (std::abs (impulse.left[i]) > std::abs (impulse.left[loudest]))
            loudest = i;
    EXPECT_EQ (loudest, 3u);
    EXPECT_EQ (impulse.left[0], 0.0f);
}
