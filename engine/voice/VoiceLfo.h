#pragma once

#include <juce_core/juce_core.h>

/** An LFO's rate in Hz. With sync on (above 0.5) one cycle lasts one tempo division:
    1 / (beats * 60 / bpm), the quotient rounded to single precision, division clamped to
    0..17; otherwise the free rate. A tempo of 0 gives 0 (the LFO holds); a result that is
    not a finite number of 0 or more also gives 0. */
float getLfoRate (double bpm, float rate, float sync, float division) noexcept;

/** The voice's low-frequency oscillator: sine, triangle, saw, square and sample-and-hold. */
class VoiceLfo
{
public:
    enum LfoShape
    {
        sine = 0,
        triangle = 1,
        saw = 2,
        square = 3,
        sampleAndHold = 4
    };

    /** Seeds the sample-and-hold stream randomly. */
    VoiceLfo();

    /** Stores the rate; phase, increment and held value to 0. */
    void prepare (double newSampleRate) noexcept;
    void setShape (int newShape) noexcept { shape = newShape; }

    /** phaseIncrement = Hz / sampleRate. */
    void setRate (float hz) noexcept { phaseIncrement = (double) hz / sampleRate; }

    /** Takes a phase from outside (the free-running clock); folded into [0, 1). */
    void setPhase (double newPhase) noexcept;

    /** Phase 0 and a new held value. */
    void retrigger() noexcept;

    /** The value at the current phase, then the phase advances; S&H draws a new value on wrap. */
    float getNextSample() noexcept;

    /** The next n values of up to four LFOs at once (their phase walks interleaved), exactly
        as n calls of getNextSample would step each phase and draw the held values, the sine
        from a polynomial (within float rounding of getNextSample's). An LFO whose outs[l] is
        null is left untouched: nothing reads it, and its owner steps it on with skip. */
    static void process (VoiceLfo* lfos, int count, float* const* outs, int n) noexcept;

    /** n steps of the phase, and of the held value at each wrap, bit for bit as n calls of
        getNextSample would take them, without computing a value: a stretch of steps inside one
        binade of the phase costs one step, so a block costs a handful whatever its length. */
    void skip (int n) noexcept;

    /** The same n steps taken one at a time: what skip is held to. */
    void skipSampleBySample (int n) noexcept;

    void setSeed (juce::int64 seed) noexcept { random.setSeed (seed); }

    double getPhase() const noexcept { return phase; }
    double getPhaseIncrement() const noexcept { return phaseIncrement; }
    int getShape() const noexcept { return shape; }
    float getHeldValue() const noexcept { return heldValue; }

private:
    /** One step of the phase; a sample-and-hold LFO draws its next value as the phase wraps. */
    void advance() noexcept;

    double sampleRate = 44100.0;
    double phase = 0.0;
    double phaseIncrement = 0.0;
    int shape = sine;
    float heldValue = 0.0f;
    juce::Random random;
};
