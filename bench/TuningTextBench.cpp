// Cost of the texts the tuning code builds for files: the documentation page,
// the .scl export and the file writer's line-end conversion. Each must grow
// linearly with the scale (a 1,000-degree page well under 20 ms, an
// 80,000-degree export well under 50 ms).
#include "tuning/ScalaFiles.h"
#include "tuning/TuningDocumentation.h"
#include "tuning/TuningEngine.h"

#include <benchmark/benchmark.h>

namespace
{
    std::vector<double> equalDivision (int degrees)
    {
        std::vector<double> list;
        list.reserve ((size_t) degrees + 1);
        for (int i = 0; i <= degrees; ++i)
            list.push_back (i * 1200.0 / degrees);
        return list;
    }
}

static void documentationPage (benchmark::State& state)
{
    TuningEngine engine;
    engine.setScale (equalDivision ((int) state.range (0)), "Equal division");
    for (auto _ : state)
        benchmark::DoNotOptimize (TuningDocumentation::createHtml (engine, "K-Vessik"));
    state.SetComplexityN (state.range (0));
}
BENCHMARK (documentationPage)->Arg (1000)->Arg (4000)->Unit (benchmark::kMillisecond);

static void scalaExport (benchmark::State& state)
{
    TuningEngine engine;
    engine.setScale (equalDivision ((int) state.range (0)), "Equal division");
    for (auto _ : state)
        benchmark::DoNotOptimize (engine.exportScala());
}
BENCHMARK (scalaExport)->Arg (80000)->Arg (320000)->Unit (benchmark::kMillisecond);

static void lineEndConversion (benchmark::State& state)
{
    TuningEngine engine;
    engine.setScale (equalDivision ((int) state.range (0)), "Equal division");
    const auto text = engine.exportScala();
    for (auto _ : state)
        benchmark::DoNotOptimize (ScalaFiles::withCrLfLineEnds (text));
}
BENCHMARK (lineEndConversion)->Arg (80000)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
