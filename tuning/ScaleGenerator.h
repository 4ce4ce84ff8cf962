#pragma once

#include <vector>

// Interval lists for the scale generator: 0 first, the period last, cents between.
// Every argument is clamped before use. A NaN argument (or a generator that stays
// infinite) cannot be clamped to anything meaningful: such calls return an empty list.
struct ScaleGenerator
{
    // steps clamped to 2..72, period to 100..2400; steps + 1 values, no reduction.
    static std::vector<double> generateEDO (int steps, double period);

    // low clamped to 1..32, high to low+1..64; harmonics measured from `low`,
    // reduced to the octave.
    static std::vector<double> generateHarmonicSeries (int lowestHarmonic, int highestHarmonic);

    // 0, +g, -g, +2g, -2g, ... (count clamped to 3..31 values) reduced to the period.
    static std::vector<double> generateRank2 (double generator, double period, int count);

    // Folds every value into [0, period), sorts, merges neighbours closer than
    // 0.1 cent and appends the period. Values that cannot be folded (not finite)
    // are dropped; a period that is not finite or not above 0 gives an empty list.
    static std::vector<double> reduceToPeriod (std::vector<double> values, double period);
};
