#include "engine/voice/NoiseGenerator.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double twoPi = 6.283185307179586476925286766559;
}

NoiseGenerator::NoiseGenerator()
{
    randomLeft.setSeedRandomly();
    randomRight.setSeedRandomly();
}

void NoiseGenerator::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    // About 5.5 thousand new values a second: every 8 samples at 44.1 and 48 kHz, 17 at 96 kHz.
    holdDivider = std::max (1, (int) (sampleRate / 5512.0));
}

void NoiseGenerator::reset() noexcept
{
    left = {};
    right = {};
    windPhase = 0.0;
}

void NoiseGenerator::setSeeds (juce::int64 leftSeed, juce::int64 rightSeed) noexcept
{
    randomLeft.setSeed (leftSeed);
    randomRight.setSeed (rightSeed);
}

void NoiseGenerator::processSample (double& outLeft, double& outRight) noexcept
{
    double windCoefficient = 0.0;

    if (type == wind)
    {
        // One sweep of the low-pass every five seconds, from 50 to 550 Hz and back.
        windPhase += 0.2 / sampleRate;
        if (windPhase >= 1.0)
            windPhase -= 1.0;

        const double fc = 50.0 + 500.0 * (std::sin (twoPi * windPhase) + 1.0) * 0.5;
        windCoefficient = fc / (sampleRate / twoPi + fc);
    }

    outLeft = processChannel (left, randomLeft, windCoefficient);
    outRight = processChannel (right, randomRight, windCoefficient);
}

double NoiseGenerator::processChannel (Channel& c, juce::Random& random, double windCoefficient) noexcept
{
    const double w = 2.0 * random.nextDouble() - 1.0;

    switch (type)
    {
        case pink:
            // Three leaky poles approximating a -3 dB/octave slope.
            c.pink[0] = 0.99765 * c.pink[0] + 0.099046 * w;
            c.pink[1] = 0.963 * c.pink[1] + 0.2965164 * w;
            c.pink[2] = 0.57 * c.pink[2] + 1.0526913 * w;
            return (c.pink[0] + c.pink[1] + c.pink[2] + 0.1848 * w) * 0.11;

        case brown:
            // A leaky sum whose step scales with the sample rate, soft-limited.
            c.brown = (0.02 * w * 44100.0 / sampleRate + c.brown) * 0.998;
            return std::tanh (2.0 * c.brown) * 0.35;

        case digital:
            // Eight levels from -1 to +1 in steps of 2/7, each held for holdDivider samples.
            if (++c.holdCount >= holdDivider)
            {
                c.holdCount = 0;
                c.held = std::floor (random.nextDouble() * 8.0) / 7.0 * 2.0 - 1.0;
            }
            return 0.3 * c.held;

        case vinyl:
        {
            // Two-pole smoothing of the white noise, second pole fed back at half strength,
            // plus a crackle about three times a second that decays by 0.95 per sample.
            const double r = 2000.0 / sampleRate;
            c.vinylV += r * (w - c.vinylV - 0.5 * c.vinylY);
            c.vinylY += r * c.vinylV;

            if (random.nextDouble() < 3.0 / sampleRate)
            {
                const double sign = random.nextBool() ? 1.0 : -1.0;
                c.pop = (0.3 + 0.3 * random.nextDouble()) * sign;
            }

            c.pop *= 0.95;
            return std::tanh (1.2 * c.vinylY + c.pop) * 0.35;
        }

        case wind:
            c.windBrown = (0.02 * w * 44100.0 / sampleRate + c.windBrown) * 0.998;
            c.windLow += windCoefficient * (c.windBrown - c.windLow);
            return std::tanh (2.0 * c.windLow) * 0.35;

        default:
            return 0.3 * w;
    }
}
