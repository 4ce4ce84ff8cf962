#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace voicemath
{
    /** Takes n steps of a phase walk p <- p + increment, rounded, less 1 on reaching 1, bit for
        bit, in a handful of steps whatever n is.

        Inside one binade [2^e, 2^(e+1)) of the phase every step adds the same whole number D of
        the binade's spacing u = 2^(e-52): the increment over u rounded to nearest (a tie rounds the
        sum to an even multiple of u, so from an even multiple the step is the even one of
        q = floor(increment / u) and q + 1). Such a stretch is taken at once in integers; the step
        that leaves a binade, and with it every wrap, is taken by `step`, the walker's own single
        step (which may do more at a wrap, such as drawing a held value). Phases outside
        [2^-60, 1) and increments outside (0, 0.5) are stepped one by one.
    */
    template <typename Step>
    void walkPhase (double& phase, double increment, int n, Step&& step) noexcept
    {
        constexpr double smallestPhase = 0x1p-60;
        constexpr std::int64_t top = std::int64_t (1) << 53;

        if (increment == 0.0)
        {
            if (n > 0)
                step(); // one step settles whatever a single step does with nothing added
            return;
        }

        if (! (increment > 0.0 && increment < 0.5))
        {
            for (; n > 0; --n)
                step();
            return;
        }

        while (n > 0)
        {
            if (! (phase >= smallestPhase && phase < 1.0))
            {
                step();
                --n;
                continue;
            }

            // phase = m u with m in [2^52, 2^53), u = 2^(exponent - 1075).
            const auto bits = std::bit_cast<std::uint64_t> (phase);
            const int exponent = (int) (bits >> 52);
            auto m = (std::int64_t) ((bits & 0x000fffffffffffffull) | 0x0010000000000000ull);
            const double toUnits = std::bit_cast<double> ((std::uint64_t) (1075 - exponent + 1023) << 52); // 1 / u, exact
            const double x = increment * toUnits;                                                      // increment / u, exact

            std::int64_t stride = -1; // -1: one plain step (a tie from an odd multiple, or a step out of the binade)
            if (x < 0x1p52)
            {
                const double q = std::floor (x);
                const double fraction = x - q;
                const auto whole = (std::int64_t) q;
                if (fraction < 0.5)
                    stride = whole;
                else if (fraction > 0.5)
                    stride = whole + 1;
                else if ((m & 1) == 0)
                    stride = whole + (whole & 1);
            }

            if (stride == 0)
                return; // the increment is lost in the phase's rounding: it stays where it is

            if (stride > 0)
            {
                const auto taken = std::min<std::int64_t> ((std::int64_t) n, (top - 1 - m) / stride);
                m += taken * stride;
                phase = (double) m / toUnits; // exact: a power of two
                n -= (int) taken;
            }

            if (n > 0)
            {
                step();
                --n;
            }
        }
    }
}
