#pragma once

/** The band-limited step correction for an edge at phase 0: t is the phase in cycles and
    dt the increment. Two samples around the edge get a polynomial residual; all others 0. */
double polyBlep (double t, double dt) noexcept;

/** The voice's mono sub oscillator, one to four octaves below the note: sine, triangle, saw
    and square, the last three band-limited with polyBlep. */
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
    void reset() noexcept;

    /** One sample of the current shape (0 for an unknown shape); advances the phase. */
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

    void advancePhase() noexcept
    {
        phase += phaseIncrement;
        if (phase >= 1.0)
            phase -= 1.0;
    }

    double sampleRate = 44100.0;
    double phase = 0.0;
    double phaseIncrement = 0.0;
    double frequency = 220.0;
    int shape = sine;
    int octave = -1;
    double octaveFactor = 0.5;
    double triangleState = 0.0;
};
