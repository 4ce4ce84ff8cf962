#pragma once

#include "engine/voice/BandLimitFade.h"

/** The band-limited step correction for an edge at phase 0: t is the phase in cycles and
    dt the increment. Two samples around the edge get a polynomial residual; all others 0. */
double polyBlep (double t, double dt) noexcept;

/** The voice's mono sub oscillator, one to four octaves below the note: sine, triangle, saw
    and square, the last three band-limited with polyBlep.

    The phase stays in [0, 1) whatever the increment. At or above BandLimitFade's limit (just
    under half the sample rate) no shape has a band-limited tone left to play: the output fades
    to silence over a few milliseconds and returns the same way when the pitch comes back. */
class SubOscillator
{
public:
    enum SubShape
    {
        sine = 0,
        triangle = 1,
        saw = 2,
        square = 3
    };

    SubOscillator() = default;

    void prepare (double newSampleRate) noexcept;

    /** phaseIncrement = 2^octave * Hz / sampleRate. */
    void setFrequency (double hz) noexcept;
    void setOctave (int shift) noexcept;
    void setShape (int newShape) noexcept { shape = newShape; }

    /** Phase and triangle state to 0; the band-limit gain jumps to what the increment asks. */
    void reset() noexcept;

    /** One sample of the current shape (0 for an unknown shape) times the band-limit gain;
        advances the phase. */
    double getNextSample() noexcept;

    /** A run of at most 64 samples: where active[i], the frequency becomes hz[i] and out[i] is
        getNextSample's sample (phases step identically; the sines are computed together by a
        polynomial within double rounding of std::sin);
        elsewhere the oscillator stands still and out[i] is 0. */
    void process (const double* hz, const bool* active, double* out, int n) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    double getPhase() const noexcept { return phase; }
    double getPhaseIncrement() const noexcept { return phaseIncrement; }
    double getFrequency() const noexcept { return frequency; }
    int getShape() const noexcept { return shape; }
    int getOctave() const noexcept { return octave; }

private:
    void updateIncrement() noexcept;

    /** One sample of the shape before the band-limit gain; advances the phase. */
    double nextShapeSample() noexcept;

    /** Whether the band-limit gain rests at 1 and every active frequency of a run keeps the
        increment in band, so that the run leaves the gain at 1. */
    bool fadeRestsFor (const double* hz, const bool* active, int n) const noexcept;

    /** phase += increment, back into [0, 1) by its integer part (a single subtraction of 1
        for increments below 1); a phase that is not a finite number restarts at 0. */
    void advancePhase() noexcept
    {
        phase += phaseIncrement;
        if (phase >= 1.0)
        {
            phase -= 1.0;
            if (phase >= 1.0)
                wrapPhase();
        }
        else if (! (phase >= 0.0))
        {
            wrapPhase();
        }
    }

    void wrapPhase() noexcept;

    /** The increment the polyBLEP edges and the triangle's integrator are computed with: the
        real one in band, held at the limit above it (where the output is faded out) so that
        both stay bounded. */
    double bandIncrement() const noexcept
    {
        return phaseIncrement >= 0.0 ? (phaseIncrement < BandLimitFade::highestIncrement ? phaseIncrement
                                                                                        : BandLimitFade::highestIncrement)
                                     : 0.0; // negative or NaN
    }

    double sampleRate = 44100.0;
    double phase = 0.0;
    double phaseIncrement = 0.0;
    double frequency = 220.0;
    int shape = sine;
    int octave = -1;
    double octaveFactor = 0.5;
    double triangleState = 0.0;
    BandLimitFade fade;
};
