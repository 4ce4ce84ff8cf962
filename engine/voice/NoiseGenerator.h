#pragma once

#include <juce_core/juce_core.h>

/** The voice's stereo noise source in six colours. Each channel has its own random stream
    and its own filter states, so left and right are uncorrelated. */
class NoiseGenerator
{
public:
    enum NoiseType
    {
        white = 0,
        pink = 1,
        brown = 2,
        digital = 3,
        vinyl = 4,
        wind = 5
    };

    /** Seeds both channels' generators randomly. */
    NoiseGenerator();

    /** Stores the rate; Digital holds each value for max(1, trunc(sampleRate / 5512)) samples. */
    void prepare (double newSampleRate) noexcept;
    void setType (int newType) noexcept { type = newType; }

    /** Clears every filter, accumulator, held value, counter, pop and the wind sweep. */
    void reset() noexcept;

    /** One stereo sample of the current colour (white for an unknown type). */
    void processSample (double& left, double& right) noexcept;

    /** Gives both streams fixed seeds (for repeatable renders). */
    void setSeeds (juce::int64 leftSeed, juce::int64 rightSeed) noexcept;

    int getType() const noexcept { return type; }
    int getHoldDivider() const noexcept { return holdDivider; }
    double getWindPhase() const noexcept { return windPhase; }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    struct Channel
    {
        double pink[3] {};
        double brown = 0.0;
        double held = 0.0;
        int holdCount = 0;
        double vinylV = 0.0, vinylY = 0.0;
        double pop = 0.0;
        double windLow = 0.0;
        double windBrown = 0.0;
    };

    double processChannel (Channel& channel, juce::Random& random, double windCoefficient) noexcept;

    juce::Random randomLeft, randomRight;
    double sampleRate = 44100.0;
    int type = white;
    int holdDivider = 8;
    Channel left, right;
    double windPhase = 0.0;
};
