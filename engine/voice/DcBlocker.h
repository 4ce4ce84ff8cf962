#pragma once

#include <cmath>

/** Takes out the constant offset that a warp puts into an oscillator's output.

    Bend, Sync, FM and Window read a table unevenly over a cycle, so a warped cycle's mean is no
    longer 0 (a saw bent at 0.9 holds about 0.05); summed over voices and unison copies it would
    push the output past full scale and thump with every envelope. This is a one-pole high-pass
    per channel,

        y[n] = x[n] - x[n - 1] + pole * y[n - 1],   pole = exp(-2 pi cutoffHz / sampleRate),

    which is 0.26 dB down at 20 Hz and takes a constant down with a time constant of 32 ms.

    An offset that is known ahead (the warp's own mean over a cycle) need not pass and die away:
    setExpectedOffset takes the step from the offset expected before to the new one into the
    last input, as if the input had always carried it, so the output starts at x - offset at a
    note's first sample and stays there across a jump of the offset. That is the high-pass of
    the input less the expected offset; what the expectation misses is taken out as before.
*/
class DcBlocker
{
public:
    static constexpr double cutoffHz = 5.0;

    DcBlocker() noexcept { prepare (44100.0); }

    void prepare (double sampleRate) noexcept
    {
        constexpr double twoPi = 6.283185307179586476925286766559;
        pole = sampleRate > 0.0 && std::isfinite (sampleRate) ? std::exp (-twoPi * cutoffHz / sampleRate) : 0.0;
        if (! (pole >= 0.0 && pole < 1.0))
            pole = 0.0;
        reset();
    }

    /** Back to rest, expecting no offset: the next sample passes unchanged. */
    void reset() noexcept
    {
        lastInputLeft = lastInputRight = lastOutputLeft = lastOutputRight = 0.0;
        expectedLeft = expectedRight = 0.0;
    }

    /** The offset the input carries from the next sample on (finite values only; anything else
        counts as 0). */
    void setExpectedOffset (double left, double right) noexcept
    {
        if (! (std::isfinite (left) && std::isfinite (right)))
            left = right = 0.0;
        lastInputLeft += left - expectedLeft;
        lastInputRight += right - expectedRight;
        expectedLeft = left;
        expectedRight = right;
    }

    void process (double& left, double& right) noexcept
    {
        left = step (left, lastInputLeft, lastOutputLeft);
        right = step (right, lastInputRight, lastOutputRight);
    }

private:
    double step (double x, double& lastInput, double& lastOutput) const noexcept
    {
        double y = x - lastInput + pole * lastOutput;
        if (std::abs (y) < 1.0e-30) // a decay towards 0 ends at 0, not in the denormals
            y = 0.0;
        lastInput = x;
        lastOutput = y;
        return y;
    }

    double pole = 0.0; // set by prepare
    double lastInputLeft = 0.0, lastInputRight = 0.0;
    double lastOutputLeft = 0.0, lastOutputRight = 0.0;
    double expectedLeft = 0.0, expectedRight = 0.0;
};
