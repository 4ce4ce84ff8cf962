#pragma once

#include <cmath>

/** Takes out the constant offset that a warp puts into an oscillator's output.

    Bend, Sync, FM and Window read a table unevenly over a cycle, so a warped cycle's mean is no
    longer 0 (a saw bent at 0.9 holds about 0.05); summed over voices and unison copies it would
    push the output past full scale and thump with every envelope. This is a one-pole high-pass
    per channel,

        y[n] = x[n] - x[n - 1] + pole * y[n - 1],   pole = exp(-2 pi cutoffHz / sampleRate),

    which is 0.26 dB down at 20 Hz and takes a constant down with a time constant of 32 ms.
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

    /** Back to rest: the next sample passes unchanged and the offset is taken out from there. */
    void reset() noexcept
    {
        lastInputLeft = lastInputRight = lastOutputLeft = lastOutputRight = 0.0;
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
};
