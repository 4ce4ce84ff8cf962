// User wavetables: decoding a full-size import (WAV, FLAC, Ogg Vorbis) and counting what a
// compressed one holds, the editor's per-drag harmonic write and outline read on a 256-frame
// copy, and the per-block hand-over when nothing changed.
#include "engine/wavetables/DecodedLength.h"
#include "engine/wavetables/WavetableBank.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
    /** Mono audio of n samples written by a format's writer: a sine whose loudness grows per
        frame. */
    juce::MemoryBlock sixtySeconds (juce::AudioFormat& format, int bits, int n = 60 * 44100)
    {
        juce::AudioBuffer<float> audio (1, n);
        for (int i = 0; i < n; ++i)
            audio.setSample (0, i, (float) ((1 + i / 2048) * 1.0e-3 * std::sin (0.0123 * i)));

        juce::MemoryBlock block;
        {
            std::unique_ptr<juce::AudioFormatWriter> writer (
                format.createWriterFor (new juce::MemoryOutputStream (block, false), 44100.0, 1, bits, {}, 0));
            writer->writeFromAudioSampleBuffer (audio, 0, n);
        }
        return block;
    }

    juce::MemoryBlock sixtySecondWav()
    {
        juce::WavAudioFormat wav;
        return sixtySeconds (wav, 32);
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

// Compressed imports also decode the samples a table reads once more, to count them.
// Argument: 0 = FLAC, 1 = Ogg Vorbis.
static void BM_ImportSixtySecondsCompressed (benchmark::State& state)
{
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const auto bytes = state.range (0) == 0 ? sixtySeconds (flac, 24) : sixtySeconds (ogg, 16);
    for (auto _ : state)
    {
        auto result = loadWavetableFromMemory (bytes.getData(), bytes.getSize());
        benchmark::DoNotOptimize (result.table.get());
    }
}
BENCHMARK (BM_ImportSixtySecondsCompressed)->ArgName ("ogg")->DenseRange (0, 1)->Unit (benchmark::kMillisecond);

// The count alone: the part of the imports above that checks the audio is there.
static void BM_CountDecodedSamples (benchmark::State& state)
{
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const auto bytes = state.range (0) == 0 ? sixtySeconds (flac, 24) : sixtySeconds (ogg, 16);
    for (auto _ : state)
    {
        juce::MemoryInputStream in (bytes.getData(), bytes.getSize(), false);
        auto count = state.range (0) == 0 ? DecodedLength::countFlac (in, UserWavetableLibrary::maxSamples)
                                          : DecodedLength::countOggVorbis (in, UserWavetableLibrary::maxSamples);
        benchmark::DoNotOptimize (count);
    }
}
BENCHMARK (BM_CountDecodedSamples)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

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
