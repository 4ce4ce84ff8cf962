#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <vector>

/** One channel of a fractional delay line, laid out and interpolated as the framework's
    DelayLine does it: a buffer of (maximum delay + 1) samples, at least 4, written backwards,
    every index taken modulo that size; linear or third-order Lagrange interpolation with the
    same arithmetic. The interpolation weights are worked out once per delay setting instead
    of once per sample, and no index needs a division.

    Each sample: push(), then read, then advance().
*/
class DelayRing
{
public:
    /** Allocates; the line starts silent. */
    void prepare (int maximumDelay)
    {
        totalSize = std::max (4, maximumDelay + 1);
        buffer.assign ((size_t) totalSize, 0.0f);
        position = 0;
    }

    void reset() noexcept
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        position = 0;
    }

    int getMaximumDelay() const noexcept { return totalSize - 1; }

    /** y = x[n - k] + f (x[n - k - 1] - x[n - k]), with k = floor(d) and f = d - k. */
    struct Linear
    {
        int whole;
        float fraction;
    };

    /** y = x[n - k] c1 + f (x[n - k - 1] c2 + x[n - k - 2] c3 + x[n - k - 3] c4), with k one
        below floor(d) (from d >= 1 on) and f = d - k, so the point read lies between the
        middle two samples. */
    struct Lagrange
    {
        int whole;
        float fraction, c1, c2, c3, c4;
    };

    /** The delay is limited to 0 .. the maximum. */
    Linear linear (float delay) const noexcept
    {
        const float d = juce::jlimit (0.0f, (float) getMaximumDelay(), delay);
        const int whole = (int) std::floor (d);
        return { whole, d - (float) whole };
    }

    Lagrange lagrange (float delay) const noexcept
    {
        const float d = juce::jlimit (0.0f, (float) getMaximumDelay(), delay);
        int whole = (int) std::floor (d);
        float fraction = d - (float) whole;

        if (whole >= 1)
        {
            fraction++;
            whole--;
        }

        const float d1 = fraction - 1.f, d2 = fraction - 2.f, d3 = fraction - 3.f;
        return { whole, fraction, -d1 * d2 * d3 / 6.f, d2 * d3 * 0.5f, -d1 * d3 * 0.5f, d1 * d2 / 6.f };
    }

    void push (float x) noexcept { buffer[(size_t) position] = x; }

    float read (const Linear& l) const noexcept
    {
        const float value1 = at (position + l.whole);
        const float value2 = at (position + l.whole + 1);
        return value1 + l.fraction * (value2 - value1);
    }

    float read (const Lagrange& l) const noexcept
    {
        const float value1 = at (position + l.whole);
        const float value2 = at (position + l.whole + 1);
        const float value3 = at (position + l.whole + 2);
        const float value4 = at (position + l.whole + 3);
        return value1 * l.c1 + l.fraction * (value2 * l.c2 + value3 * l.c3 + value4 * l.c4);
    }

    void advance() noexcept { position = position == 0 ? totalSize - 1 : position - 1; }

private:
    std::vector<float> buffer;
    int totalSize = 4;
    int position = 0;

    /** Indices reach at most twice the size. */
    float at (int index) const noexcept
    {
        if (index >= totalSize)
            index -= totalSize;
        if (index >= totalSize)
            index -= totalSize;
        return buffer[(size_t) index];
    }
};
