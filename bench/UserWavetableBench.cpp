// User wavetables: decoding a full-size import, the editor's per-drag harmonic write and
// outline read on a 256-frame copy, and the per-block hand-over when nothing changed.
#include "engine/wavetables/WavetableBank.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
    /** A mono float WAV of n samples: a sine whose loudness grows per frame. */
    juce::MemoryBlock sixtySecondWav (int n = 60 * 44100)
    {
        juce::AudioBuffer<float> audio (1, n);
        for (int i = 0; i < n; ++i)
            audio.setSample (0, i, (float) ((1 + i / 2048) * 1.0e-3 * std::sin (0.0123 * i)));

        juce::MemoryBlock block;
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::MemoryOutputStream (block, false), 44100.0, 1, 32, {}, 0));
            writer->writeFromAudioSampleBuffer (audio, 0, n);
        }
        return block;
    }

    std::unique_ptr<Wavetable> fullTable()
    {
        const auto wav = sixtySecondWav();
        return std::move (loadWavetableFromMemory (wav.getData(), wav.getSize()).table);
    }
}

static void BM_ImportSixtySeconds (benchmark::State& state)
{
    const auto wav = sixtySecondWav();
    for (auto _ : state)
    {
        auto result = loadWavetableFromMemory (wav.getData(), wav.getSize());
        benchmark::DoNotOptimize (result.table.get());
    }
    state.counters["frames"] = 256;
}
BENCHMARK (BM_ImportSixtySeconds)->Unit (benchmark::kMillisecond);

static void BM_SetFrameHarmonics (benchmark::State& state)
{
    auto source = fullTable();
    WavetableEditBuffer buffer;
    buffer.loadCopyOf (source.get());
    auto magnitudes = buffer.getFrameHarmonics (100, 128);
    for (auto _ : state)
    {
        magnitudes[3] = magnitudes[3] > 0.5f ? 0.1f : 0.9f;
        buffer.setFrameHarmonics (100, magnitudes);
    }
}
BENCHMARK (BM_SetFrameHarmonics)->Unit (benchmark::kMicrosecond);

static void BM_AllFrameOutlines64 (benchmark::State& state)
{
    auto source = fullTable();
    WavetableEditBuffer buffer;
    buffer.loadCopyOf (source.get());
    for (auto _ : state)
        benchmark::DoNotOptimize (buffer.getAllFrameWaveforms (64));
}
BENCHMARK (BM_AllFrameOutlines64)->Unit (benchmark::kMicrosecond);

static void BM_BlockHandOverWithoutChange (benchmark::State& state)
{
    WavetableBank bank;
    std::atomic<float> a { 3.0f }, b { 7.0f };
    bank.bindTableParameters (&a, &b);
    WavetableBank::TableChange change;
    bank.takeTableChange (change);
    for (auto _ : state)
        benchmark::DoNotOptimize (bank.takeTableChange (change));
}
BENCHMARK (BM_BlockHandOverWithoutChange);

BENCHMARK_MAIN();
