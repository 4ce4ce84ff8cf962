/*
 * Checks the stereo delay through impulse responses. Each test builds a delay, sets its feedback,
 * mix, mode or time, prepares it at a sample rate and feeds it an impulse on one or both channels.
 * It then sums or peaks the output around the expected echo positions. Windows of samples are
 * summed rather than read one by one because interpolation and the feedback low-pass spread an
 * echo over several samples.
 */
#include "engine/effects/StereoDelay.h"
#include "effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace effectTests;

namespace
{
    double sum (const std::vector<float>& samples, size_t from, size_t to)
    {
        double s = 0.0;
        // Clamping to the vector's size lets callers pass windows that run past the end; an empty
        // or reversed range sums to 0.
        for (size_t i = from; i < std::min (to, samples.size()); ++i)
            s += samples[i];
        return s;
    }

    StereoSignal wetImpulseResponse (StereoDelay& delay, size_t length, bool onLeft = true, bool onRight = true)
    {
        auto signal = StereoSignal::impulse (length, onLeft, onRight);
        signal.processWith (delay);
        return signal;
    }
}

TEST (StereoDelay, AnImpulseReturnsOnceAtTheDelayTimeWithoutFeedback)
{
    // The 192 kHz row asks for 2 s, which is 384000 samples, yet expects the echo at 192000, the
    // longest delay the line gives in samples.
    const struct { double rate; std::optional<float> seconds; size_t echoAt; } cases[] = {
        { 48000.0, std::nullopt, 18000 },  // 0.375 s until a time is set
        { 44100.0, std::nullopt, 16537 },  // 0.375 * 44100 = 16537.5, interpolated over two samples
        { 48000.0, 0.5f, 24000 },
        { 44100.0, 0.25f, 11025 },
        { 96000.0, 2.0f, 192000 },
        { 192000.0, 2.0f, 192000 },        // the line's maximum
    };

    for (const auto& c : cases)
    {
        StereoDelay delay;
        delay.setFeedback (0.0f);
        delay.setMix (1.0f);
        delay.prepare (stereoSpec (c.rate));
        if (c.seconds)
            delay.setDelayTime (*c.seconds);

        const auto out = wetImpulseResponse (delay, c.echoAt + 4000);
        // Seven samples centred on the echo take in the interpolator's spread, so their sum stays
        // 1 even when the echo falls between samples.
        const double echoSum = sum (out.left, c.echoAt - 3, c.echoAt + 4);

        EXPECT_NEAR (echoSum, 1.0, 1.0e-4) << c.rate << " Hz";
        // A half-sample delay is read by third-order Lagrange interpolation: weights 9/16 either side.
        EXPECT_NEAR (out.left[c.echoAt], c.echoAt == 16537 ? 0.5625 : 1.0, 1.0e-4) << c.rate << " Hz";
        // With no feedback and a fully wet mix, everything outside that window must be silent, the
        // dry impulse included.
        EXPECT_NEAR (peak (out.left, 0, c.echoAt - 3) + peak (out.left, c.echoAt + 4), 0.0, 1.0e-6) << c.rate << " Hz";
        EXPECT_EQ (out.left, out.right);
    }
}

TEST (StereoDelay, FeedbackRepeatsEachEchoScaledByTheFeedbackAndDarker)
{
    const float feedback = 0.5f;
    const size_t d = 1000;

    StereoDelay delay;
    delay.setFeedback (feedback);
    delay.setMix (1.0f);
    delay.prepare (stereoSpec (48000.0));
    delay.setDelayTime ((float) d / 48000.0f);

    // Only the left channel gets the impulse, and 4 * d + 500 samples leave room for four echoes
    // and the smear of the fourth.
    const auto out = wetImpulseResponse (delay, 4 * d + 500, true, false);

    // The first echo is the unfiltered line output; later ones carry the 8 kHz low-pass, whose
    // gain at DC is 1, so each echo's sum is the feedback times the one before.
    EXPECT_FLOAT_EQ (out.left[d], 1.0f);
    for (int k = 1; k <= 4; ++k)
        EXPECT_NEAR (sum (out.left, k * d - 50, k * d + 200), std::pow (feedback, k - 1), 1.0e-3) << "echo " << k;

    // The second echo still sums to 0.5, so a peak under 0.45 shows that the filter has spread it
    // over several samples.
    EXPECT_LT (peak (out.left, 2 * d - 50, 2 * d + 200), 0.9 * feedback) << "repeats are low-passed";
    EXPECT_EQ (peak (out.right), 0.0) << "normal mode keeps a side's echoes on that side";
}

TEST (StereoDelay, PingPongAlternatesTheEchoesOfOneSideBetweenTheSides)
{
    const size_t d = 1000;

    for (const int mode : { 1, 7 }) // any non-zero mode is ping-pong
    {
        StereoDelay delay;
        delay.setFeedback (0.6f);
        delay.setMode (mode);
        delay.setMix (1.0f);
        delay.prepare (stereoSpec (48000.0));
        delay.setDelayTime ((float) d / 48000.0f);

        const auto out = wetImpulseResponse (delay, 5 * d, true, false);

        for (int k = 1; k <= 4; ++k)
        {
            // Echoes of the left-fed impulse land on the left at odd k and on the right at even k,
            // summing to 1, 0.6, 0.36 and 0.216.
            const auto& loud = (k % 2 == 1) ? out.left : out.right;
            const auto& quiet = (k % 2 == 1) ? out.right : out.left;
            EXPECT_NEAR (sum (loud, k * d - 50, k * d + 200), std::pow (0.6, k - 1), 1.0e-3) << "mode " << mode << ", echo " << k;
            EXPECT_EQ (peak (quiet, k * d - 50, k * d + 200), 0.0) << "mode " << mode << ", echo " << k;
        }
    }
}

TEST (StereoDelay, MixChoosesBetweenTheDrySignalAndTheEchoes)
{
    for (const float mix : { 0.0f, 1.0f, 0.25f })
    {
        StereoDelay delay;
        delay.setFeedback (0.0f);
        delay.setMix (mix);
        delay.prepare (stereoSpec (48000.0));
        // 0.01 s at 48 kHz is 480 samples, so the dry impulse stays at sample 0 and its single
        // echo lands at sample 480; with mix 0.25 they read 0.75 and 0.25.
        delay.setDelayTime (0.01f);

        const auto out = wetImpulseResponse (delay, 1000);
        EXPECT_FLOAT_EQ (out.left[0], 1.0f - mix) << "mix " << mix;
        EXPECT_FLOAT_EQ (out.left[480], mix) << "mix " << mix;
        EXPECT_NEAR (peak (out.left, 1, 480) + peak (out.left, 481), 0.0, 1.0e-6) << "mix " << mix;
    }
}
