/*
 * Checks the scale generators against hand-worked cent lists that run from 0 up to and including
 * the period. It also covers the clamping of each argument to its stated range, and the folding
 * and merging done by reduceToPeriod. Non-finite or huge inputs must either be clamped into range
 * or refused with an empty list, and must never drive a long fold loop.
 */
#include "tuning/ScaleGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
// ASSERT_EQ on the sizes returns early, so the index loop never reads past the end of actual.
// `what` names the case in every failure.
void expectCents (const std::vector<double>& actual, const std::vector<double>& expected, double tolerance, const std::string& what)
{
    ASSERT_EQ (actual.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], tolerance) << what << ", value " << i;
}

// Gives n + 1 values i·period/n for i = 0..n. For example, n = 5 over 1200 gives 0, 240, 480, 720,
// 960, 1200.
std::vector<double> evenSteps (int n, double period)
{
    std::vector<double> v;
    for (int i = 0; i <= n; ++i)
        v.push_back (i * period / n);
    return v;
}

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
} // namespace

TEST (ScaleGenerator, WorkedExamplesGiveTheDocumentedLists)
{
    struct Case
    {
        std::string what;
        std::vector<double> actual, expected;
    };

    // Rank-2 lists stack the generator both ways from 0 and fold into the period. Seven fifths
    // span −3..+3: 702, 204, 906 upward and 498, 996, 294 downward. Harmonics 4..4 raises high to
    // 5, giving 5/4 = 386.3137, and the period is then appended.
    const Case cases[] = {
        { "EDO 12 over 1200", ScaleGenerator::generateEDO (12, 1200), evenSteps (12, 1200) },
        { "EDO 5 over 1200", ScaleGenerator::generateEDO (5, 1200), { 0, 240, 480, 720, 960, 1200 } },
        { "EDO 13 over the tritave", ScaleGenerator::generateEDO (13, 1901.955), evenSteps (13, 1901.955) },
        { "harmonics 1..8", ScaleGenerator::generateHarmonicSeries (1, 8), { 0, 386.3137, 701.9550, 968.8259, 1200 } },
        { "harmonics 4..4 becomes 4..5", ScaleGenerator::generateHarmonicSeries (4, 4), { 0, 386.3137, 1200 } },
        { "harmonics 8..16",
          ScaleGenerator::generateHarmonicSeries (8, 16),
          { 0, 203.9100, 386.3137, 551.3179, 701.9550, 840.5277, 968.8259, 1088.2687, 1200 } },
        { "rank-2 fifths, 7 notes",
          ScaleGenerator::generateRank2 (701.955, 1200, 7),
          { 0, 203.91, 294.135, 498.045, 701.955, 905.865, 996.09, 1200 } },
        { "rank-2 tritone folds onto two pitches", ScaleGenerator::generateRank2 (600, 1200, 5), { 0, 600, 1200 } },
        { "rank-2 non-octave period",
          ScaleGenerator::generateRank2 (300, 1900, 3),
          { 0, 300, 1600, 1900 } },
    };

    // A tolerance of 1e-3 cents matches the four decimals of the hand-worked values.
    for (const auto& c : cases)
        expectCents (c.actual, c.expected, 1.0e-3, c.what);
}

TEST (ScaleGenerator, ArgumentsAreClampedBeforeUse)
{
    // EDO: steps 2..72, period 100..2400.
    EXPECT_EQ (ScaleGenerator::generateEDO (1, 1200).size(), 3u);
    // Steps below 2 become 2, giving 0, 600, 1200, i.e. three values. 100 steps become 72, giving
    // 73 values.
    EXPECT_EQ (ScaleGenerator::generateEDO (-5, 1200).size(), 3u);
    EXPECT_EQ (ScaleGenerator::generateEDO (100, 1200).size(), 73u);
    EXPECT_DOUBLE_EQ (ScaleGenerator::generateEDO (12, 5000).back(), 2400.0);
    EXPECT_DOUBLE_EQ (ScaleGenerator::generateEDO (12, 50).back(), 100.0);
    // Infinite periods are clamped to the nearest limit rather than refused; only NaN is refused.
    EXPECT_DOUBLE_EQ (ScaleGenerator::generateEDO (12, infinity).back(), 2400.0);
    EXPECT_DOUBLE_EQ (ScaleGenerator::generateEDO (12, -infinity).back(), 100.0);

    // Harmonics: low 1..32, high low+1..64.
    expectCents (ScaleGenerator::generateHarmonicSeries (0, 2), { 0, 1200 }, 1.0e-9, "low 0 is 1");
    // Low 40 becomes 32 and high 1 is raised to low + 1, so the call must equal the explicit
    // 32..33 series with zero tolerance.
    expectCents (ScaleGenerator::generateHarmonicSeries (40, 1),
                 ScaleGenerator::generateHarmonicSeries (32, 33), 0.0, "low 40 is 32, high 33");
    expectCents (ScaleGenerator::generateHarmonicSeries (1, 100),
                 ScaleGenerator::generateHarmonicSeries (1, 64), 0.0, "high 100 is 64");
    // 33/32 is about 53.27 cents.
    EXPECT_NEAR (ScaleGenerator::generateHarmonicSeries (32, 33)[1], 1200.0 * std::log2 (33.0 / 32.0), 1.0e-9);

    // Rank-2: generator 1..period-1 (the period as given), count 3..31, reduction period 100..2400.
    expectCents (ScaleGenerator::generateRank2 (0, 1200, 3), { 0, 1, 1199, 1200 }, 1.0e-9, "generator 0 uses 1 cent");
    // A generator above the period is limited to period − 1 = 1199, whose downward image folds to
    // 1.
    expectCents (ScaleGenerator::generateRank2 (1500, 1200, 3), { 0, 1, 1199, 1200 }, 1.0e-9, "generator 1500 uses 1199");
    expectCents (ScaleGenerator::generateRank2 (100, 1200, 2), { 0, 100, 1100, 1200 }, 1.0e-9, "count 2 gives 3 values");
    // The count is capped at 31 degrees, and the appended period makes 32 values.
    EXPECT_EQ (ScaleGenerator::generateRank2 (1, 1200, 50).size(), 32u) << "count 50 gives 31 values and the period";
    // 2800 stays below the given period 3000, and the period then becomes 2400. 2800 folds to 400,
    // and −2800 folds to 2000.
    expectCents (ScaleGenerator::generateRank2 (2800, 3000, 3), { 0, 400, 2000, 2400 }, 1.0e-9,
                 "period 3000 limits the generator, then becomes 2400");
    // Period 50 becomes 100; generator 30 gives 30, and −30 folds to 70.
    expectCents (ScaleGenerator::generateRank2 (30, 50, 3), { 0, 30, 70, 100 }, 1.0e-9, "period 50 folds at 100");
}

TEST (ScaleGenerator, ReductionMergesValuesCloserThanATenthOfACent)
{
    // A sorted value within 0.1 cent of the last value kept is merged into it. Here 1200.02 folds
    // to 0.02 and merges with 0.
    expectCents (ScaleGenerator::reduceToPeriod ({ 0, 500, 500.05, 1200.02 }, 1200), { 0, 500, 1200 }, 1.0e-9,
                 "0.05 apart collapse, first kept");
    expectCents (ScaleGenerator::reduceToPeriod ({ 0, 500, 500.15 }, 1200), { 0, 500, 500.15, 1200 }, 1.0e-9,
                 "0.15 apart both stay");
    // 1199.97 is only 0.03 below the appended 1200 yet survives, because the period is appended
    // after merging.
    expectCents (ScaleGenerator::reduceToPeriod ({ 1199.97, 0 }, 1200), { 0, 1199.97, 1200 }, 1.0e-9,
                 "the appended period is not compared");
    // −700 folds up to 500 and 2500 down to 100, while −1200 lands exactly on 0.
    expectCents (ScaleGenerator::reduceToPeriod ({ -1200, -700, 2500 }, 1200), { 0, 100, 500, 1200 }, 1.0e-9,
                 "folding both ways; -1200 lands on 0");
    EXPECT_FALSE (std::signbit (ScaleGenerator::reduceToPeriod ({ -1200 }, 1200)[0])) << "no negative zero";
}

// Outside numbers must not turn the fold into a loop of billions of steps, nor put
// NaN into the sort: they are clamped before use or refused with an empty list.
TEST (ScaleGenerator, HostileNumbersAreClampedOrRefusedWithoutLooping)
{
    // A huge period limits nothing: the generator stays 1e20 and the period folds at 2400.
    const auto huge = ScaleGenerator::generateRank2 (1.0e20, 1.0e20, 7);
    // A period of 1e20 is clamped to 2400, yet the generator 1e20 is kept. Folding it must still
    // give bounded, finite values.
    ASSERT_EQ (huge.back(), 2400.0);
    for (double v : huge)
    {
        EXPECT_TRUE (std::isfinite (v));
        EXPECT_GE (v, 0.0);
        EXPECT_LE (v, 2400.0);
    }
    EXPECT_EQ (huge.front(), 0.0);

    // Even the largest double as generator, with an infinite period clamped to 2400, must yield a
    // full list from 0 to 2400.
    for (double g : { 1.0e20, 1.0e300, std::numeric_limits<double>::max() })
    {
        const auto r = ScaleGenerator::generateRank2 (g, infinity, 31);
        ASSERT_FALSE (r.empty());
        EXPECT_EQ (r.front(), 0.0);
        EXPECT_EQ (r.back(), 2400.0);
        for (double v : r)
            EXPECT_TRUE (std::isfinite (v) && v >= 0.0 && v <= 2400.0) << v;
    }

    // Clamped: an infinite period or a generator of -infinity still has a meaning.
    expectCents (ScaleGenerator::generateRank2 (700, infinity, 3), { 0, 700, 1700, 2400 }, 1.0e-9, "period infinity is 2400");
    expectCents (ScaleGenerator::generateRank2 (-infinity, 1200, 3), { 0, 1, 1199, 1200 }, 1.0e-9, "generator -infinity is 1");
    // Over a finite period an infinite generator is clamped. Only when the period is also infinite
    // is it refused, as in the checks below.
    expectCents (ScaleGenerator::generateRank2 (infinity, 1200, 3), { 0, 1, 1199, 1200 }, 1.0e-9, "generator infinity is 1199");
    // Period −∞ becomes 100, which limits generator 700 to 99; 99 stays, and −99 folds to 1.
    expectCents (ScaleGenerator::generateRank2 (700, -infinity, 3), { 0, 1, 99, 100 }, 1.0e-9, "period -infinity folds at 100");

    // Refused: nothing sensible can be made of NaN or an infinite generator.
    EXPECT_TRUE (ScaleGenerator::generateRank2 (notANumber, 1200, 7).empty());
    EXPECT_TRUE (ScaleGenerator::generateRank2 (700, notANumber, 7).empty());
    EXPECT_TRUE (ScaleGenerator::generateRank2 (infinity, infinity, 7).empty());
    EXPECT_TRUE (ScaleGenerator::generateEDO (12, notANumber).empty());

    // The public reduction refuses a period it cannot fold into and drops values it cannot fold.
    EXPECT_TRUE (ScaleGenerator::reduceToPeriod ({ 0, 100 }, 0).empty());
    // reduceToPeriod clamps nothing: a zero, negative, NaN or infinite period yields an empty
    // list.
    EXPECT_TRUE (ScaleGenerator::reduceToPeriod ({ 0, 100 }, -1200).empty());
    EXPECT_TRUE (ScaleGenerator::reduceToPeriod ({ 0, 100 }, notANumber).empty());
    EXPECT_TRUE (ScaleGenerator::reduceToPeriod ({ 0, 100 }, infinity).empty());
    // The non-finite values are dropped. The exact remainder of 1e20 by 1200 is 400, because 1e20
    // is a multiple of 400 and leaves 1 when divided by 3.
    expectCents (ScaleGenerator::reduceToPeriod ({ notANumber, 0, infinity, 1.0e20, -infinity, 700 }, 1200),
                 { 0, 400, 700, 1200 }, 1.0e-6, "non-finite values dropped, 1e20 folded exactly");
}
