/*
 * Builds pitch lists in cents for an equal division of a period, a run of harmonics, and a chain
 * of one generator stacked alternately up and down. Arguments are clamped first; the harmonic and
 * chained lists then pass through reduceToPeriod, which folds, sorts, drops near duplicates and
 * appends the period.
 */
#include "tuning/ScaleGenerator.h"

#include <algorithm>
#include <cmath>

std::vector<double> ScaleGenerator::generateEDO (int steps, double period)
{
    if (std::isnan (period))
        return {};

    const int n = std::clamp (steps, 2, 72);
    const double p = std::max (std::min (period, 2400.0), 100.0);
    const double step = p / n;

    std::vector<double> result;
    result.reserve ((size_t) n + 1);
    for (int i = 0; i <= n; ++i)
        result.push_back (i * step);
    return result;
}

std::vector<double> ScaleGenerator::generateHarmonicSeries (int lowestHarmonic, int highestHarmonic)
{
    const int low = std::clamp (lowestHarmonic, 1, 32);
    // high stays above low, so at least one harmonic follows the base. 4 to 8 give 0, 386.3,
    // 702.0, 968.8 and 1200, which folds to 0 and merges with it.
    const int high = std::max (std::min (highestHarmonic, 64), low + 1);

    std::vector<double> values;
    values.reserve ((size_t) (high - low) + 1);
    values.push_back (0.0);
    for (int i = low + 1; i <= high; ++i)
        values.push_back (1200.0 * std::log2 ((double) i / (double) low));

    return reduceToPeriod (std::move (values), 1200.0);
}

std::vector<double> ScaleGenerator::generateRank2 (double generator, double period, int count)
{
    if (std::isnan (generator) || std::isnan (period))
        return {};

    // The generator is limited by the period as given, before the period's own clamp.
    const double g = std::max (std::min (generator, period - 1.0), 1.0);
    // g stays infinite only when generator and period are both +infinity; a -infinity on either
    // side ends at 1.
    if (! std::isfinite (g))
        return {};

    const double p = std::max (std::min (period, 2400.0), 100.0);
    const int length = std::max (std::min (count, 31), 3);

    std::vector<double> values;
    values.reserve ((size_t) length);
    values.push_back (0.0);
    for (int e = 1; e < length; ++e)
    {
        // e = 1, 2, 3, 4 give +g, -g, +2g, -2g. With g 700, period 1200 and count 5, the values 0,
        // 700, -700, 1400, -1400 fold to 0, 200, 500, 700, 1000.
        const int k = (e + 1) / 2;
        values.push_back ((e % 2 == 1 ? k : -k) * g);
    }

    return reduceToPeriod (std::move (values), p);
}

std::vector<double> ScaleGenerator::reduceToPeriod (std::vector<double> values, double period)
{
    if (! std::isfinite (period) || period <= 0.0)
        return {};

    std::vector<double> folded;
    folded.reserve (values.size() + 1);
    for (double v : values)
    {
        if (! std::isfinite (v))
            continue;

        // One exact remainder instead of adding or subtracting the period repeatedly,
        // so a huge value costs no more than a small one.
        v = std::fmod (v, period);
        if (v < 0.0)
            v += period;
        // A tiny negative remainder such as -1e-20 plus 1200 rounds to exactly 1200, which this
        // step brings back to 0.
        if (v >= period)
            v -= period;
        folded.push_back (v + 0.0); // + 0.0 turns -0 into 0
    }

    std::sort (folded.begin(), folded.end());

    std::vector<double> result;
    result.reserve (folded.size() + 1);
    // Each value is compared with the last one kept, not the last one seen: 0, 0.05, 0.12 keep 0
    // and 0.12.
    for (double v : folded)
        if (result.empty() || std::abs (v - result.back()) >= 0.1)
            result.push_back (v);

    result.push_back (period);
    return result;
}
