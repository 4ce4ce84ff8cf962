// Cost of the scale generators and the documentation page, including the
// outside numbers the generators must fold without looping.
#include "tuning/ScaleGenerator.h"
#include "tuning/TuningDocumentation.h"
#include "tuning/TuningEngine.h"

#include <benchmark/benchmark.h>

#include <limits>

static void rank2Fifths (benchmark::State& state)
{
    // A 701.955-cent fifth in a 1200-cent octave with 31 notes: an ordinary case to compare the
    // extreme inputs below with.
    for (auto _ : state)
        benchmark::DoNotOptimize (ScaleGenerator::generateRank2 (701.955, 1200.0, 31));
}
BENCHMARK (rank2Fifths);

static void rank2HugeGeneratorAndPeriod (benchmark::State& state)
{
    // Generator equal to period, both at 1e20, far beyond any octave.
    for (auto _ : state)
        benchmark::DoNotOptimize (ScaleGenerator::generateRank2 (1.0e20, 1.0e20, 7));
}
BENCHMARK (rank2HugeGeneratorAndPeriod);

static void rank2NotANumber (benchmark::State& state)
{
    // A NaN generator with an ordinary period and count.
    for (auto _ : state)
        benchmark::DoNotOptimize (ScaleGenerator::generateRank2 (std::numeric_limits<double>::quiet_NaN(), 1200.0, 31));
}
BENCHMARK (rank2NotANumber);

static void rank2LargestGenerator (benchmark::State& state)
{
    // The largest finite double against an infinite period.
    for (auto _ : state)
        benchmark::DoNotOptimize (ScaleGenerator::generateRank2 (std::numeric_limits<double>::max(),
                                                                 std::numeric_limits<double>::infinity(), 31));
}
BENCHMARK (rank2LargestGenerator);

static void harmonicSeriesWidest (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (ScaleGenerator::generateHarmonicSeries (1, 64));
}
BENCHMARK (harmonicSeriesWidest);

static void edo72 (benchmark::State& state)
{
    // 72 steps of about 16.67 cents.
    for (auto _ : state)
        benchmark::DoNotOptimize (ScaleGenerator::generateEDO (72, 1200.0));
}
BENCHMARK (edo72);

static void documentationPage53Edo (benchmark::State& state)
{
    TuningEngine engine;
    std::vector<double> list;
    // 54 entries from 0 to 1200 cents in steps of about 22.64. The scale is set once outside the
    // loop, so only createHtml is timed.
    for (int i = 0; i <= 53; ++i)
        list.push_back (i * 1200.0 / 53);
    engine.setScale (list, "53-EDO");
    for (auto _ : state)
        benchmark::DoNotOptimize (TuningDocumentation::createHtml (engine, "K-Vessik"));
}
BENCHMARK (documentationPage53Edo);

BENCHMARK_MAIN();
