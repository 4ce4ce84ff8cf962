// Cost of the texts the tuning code builds and reads: the documentation page,
// the .scl export, the file writer's line-end conversion, the .scl reader and the
// plug-in state's interval text. Each must grow linearly with the scale (a
// 1,000-degree page well under 20 ms; the state's text of 100,000 numbers in a few
// milliseconds); a .scl file of more degrees than a scale may have (2048) is
// refused at its count line.
#include "plugin/PluginState.h"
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
BENCHMARK (documentationPage)->Arg (1000)->Arg (2048)->Unit (benchmark::kMillisecond);

static void scalaExport (benchmark::State& state)
{
    TuningEngine engine;
    engine.setScale (equalDivision ((int) state.range (0)), "Equal division");
    for (auto _ : state)
        benchmark::DoNotOptimize (engine.exportScala());
}
BENCHMARK (scalaExport)->Arg (512)->Arg (2048)->Unit (benchmark::kMillisecond);

static void lineEndConversion (benchmark::State& state)
{
    TuningEngine engine;
    engine.setScale (equalDivision ((int) state.range (0)), "Equal division");
    const auto text = engine.exportScala();
    for (auto _ : state)
        benchmark::DoNotOptimize (ScalaFiles::withCrLfLineEnds (text));
}
BENCHMARK (lineEndConversion)->Arg (2048)->Unit (benchmark::kMillisecond);

namespace
{
    juce::String scaleFileText (int notes)
    {
        std::string text = "! many.scl\n!\nMany\n" + std::to_string (notes) + "\n";
        for (int i = 1; i <= notes; ++i)
            text += std::to_string (i * 1200.0 / notes) + "\n";
        return juce::String (text);
    }
}

static void scalaLoad (benchmark::State& state)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kv-bench", ".scl");
    file.replaceWithText (scaleFileText ((int) state.range (0)));
    for (auto _ : state)
    {
        TuningEngine engine;
        benchmark::DoNotOptimize (engine.loadScalaFile (file));
    }
    file.deleteFile();
    state.SetComplexityN (state.range (0));
}
// 100000 is refused at its count line (more degrees than a scale may have).
BENCHMARK (scalaLoad)->Arg (512)->Arg (2048)->Arg (100000)->Unit (benchmark::kMillisecond);

static void stateIntervalText (benchmark::State& state)
{
    // Written and read back as a saved state does; also far past the degree bound, to show the growth.
    const auto list = equalDivision ((int) state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (PluginState::parseIntervals (PluginState::formatIntervals (list)));
    state.SetComplexityN (state.range (0));
}
BENCHMARK (stateIntervalText)->Arg (2048)->Arg (8192)->Arg (100000)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
