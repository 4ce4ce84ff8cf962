/*
 * Test helpers that build WAV files in memory, write them to disk and inspect the tables an import
 * produces. wavBytes assembles a RIFF/WAVE image from little-endian fields written by put16, put32
 * and putTag, and floatWav interleaves float channels into it. sine and sineTable generate
 * periodic frames, and cleanedFrame gives the reference a test compares an imported frame against.
 * levelZero, allFinite and peakOf read a Wavetable back through readFrame and loadSample.
 */
#pragma once

#include "engine/wavetables/UserWavetableLibrary.h"
#include "engine/wavetables/Wavetable.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace UserWavetableTestSupport
{
    constexpr int frameSize = Wavetable::frameSize;
    constexpr double twoPi = 6.283185307179586476925286766559;

    /** A folder of its own under the test process's HOME, emptied first. */
    inline juce::File freshFolder (const juce::String& name)
    {
        auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("test-" + name);
        folder.deleteRecursively();
        folder.createDirectory();
        return folder;
    }

    /* Least significant byte first, so 0x01020304 is written as 04 03 02 01. */
    inline void put32 (std::vector<std::uint8_t>& out, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back ((std::uint8_t) (v >> (8 * i)));
    }

    inline void put16 (std::vector<std::uint8_t>& out, std::uint16_t v)
    {
        out.push_back ((std::uint8_t) v);
        out.push_back ((std::uint8_t) (v >> 8));
    }

    /* Copies exactly four characters and no terminator, so the tag must have at least four. */
    inline void putTag (std::vector<std::uint8_t>& out, const char* tag)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back ((std::uint8_t) tag[i]);
    }

    /** A canonical RIFF/WAVE file: "fmt " chunk, then a "data" chunk whose size field is
        claimedDataSize (which need not match the bytes that follow). */
    inline std::vector<std::uint8_t> wavBytes (std::uint16_t format, std::uint16_t channels, std::uint32_t rate,
                                               std::uint16_t bits, const std::vector<std::uint8_t>& data,
                                               std::uint32_t claimedDataSize)
    {
        std::vector<std::uint8_t> out;
        putTag (out, "RIFF");
        /* The RIFF size counts everything after this field: "WAVE" (4), the fmt chunk with its
           header (24) and the data chunk header (8), which makes 36 plus the real data bytes, not
           the claimed size. */
        put32 (out, (std::uint32_t) (36 + data.size()));
        putTag (out, "WAVE");
        putTag (out, "fmt ");
        put32 (out, 16);
        put16 (out, format);
        put16 (out, channels);
        put32 (out, rate);
        /* Byte rate is rate × channels × bytes per sample, e.g. 44100 × 2 × 4 = 352800 for stereo
           32-bit. */
        put32 (out, rate * channels * (bits / 8u));
        put16 (out, (std::uint16_t) (channels * (bits / 8u)));
        put16 (out, bits);
        putTag (out, "data");
        /* A claim that differs from data.size() lets tests feed truncated or overlong data chunks. */
        put32 (out, claimedDataSize);
        out.insert (out.end(), data.begin(), data.end());
        return out;
    }

    /** A 32-bit float WAV of the given channels (all of one length), interleaved. */
    inline std::vector<std::uint8_t> floatWav (const std::vector<std::vector<float>>& channels, std::uint32_t rate = 44100)
    {
        /* The length comes from channel 0, so every other channel must be at least that long. */
        const std::size_t n = channels.empty() ? 0 : channels[0].size();
        std::vector<std::uint8_t> data;
        data.reserve (n * channels.size() * 4);
        for (std::size_t i = 0; i < n; ++i)
            for (const auto& c : channels)
            {
                std::uint32_t bitsOf;
                /* Copies the float's bit pattern unchanged, so the sample is written as its raw
                   IEEE bytes. */
                std::memcpy (&bitsOf, &c[i], 4);
                put32 (data, bitsOf);
            }
        /* Format code 3 is IEEE float in the WAVE format. */
        return wavBytes (3, (std::uint16_t) channels.size(), rate, 32, data, (std::uint32_t) data.size());
    }

    inline void writeBytes (const juce::File& file, const std::vector<std::uint8_t>& bytes)
    {
        file.deleteFile();
        /* ASSERT_TRUE returns only from this helper on failure, so the calling test keeps running
           unless it checks for a fatal failure. */
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    }

    inline std::vector<float> sine (int numSamples, double cyclesPerFrame, double amplitude, double phase = 0.0)
    {
        std::vector<float> s ((std::size_t) numSamples);
        for (int i = 0; i < numSamples; ++i)
            s[(std::size_t) i] = (float) (amplitude * std::sin (twoPi * cyclesPerFrame * i / frameSize + phase));
        return s;
    }

    /** What the import makes of one frame before the table's gain: the frame without its
        mean and without its component at half the sample rate, in double precision. */
    inline std::vector<double> cleanedFrame (const float* x)
    {
        double mean = 0.0, nyquist = 0.0;
        for (int i = 0; i < frameSize; ++i)
        {
            mean += x[i];
            /* Correlation with +1, −1, +1, …; for x = 1, −1, 1, −1, … the mean is 0 and nyquist is
               1, so the cleaned frame is all zeros. */
            nyquist += (i % 2 == 0 ? 1.0 : -1.0) * x[i];
        }
        mean /= frameSize;
        nyquist /= frameSize;

        std::vector<double> out ((std::size_t) frameSize);
        for (int i = 0; i < frameSize; ++i)
            out[(std::size_t) i] = x[i] - mean - (i % 2 == 0 ? nyquist : -nyquist);
        return out;
    }

    inline std::vector<float> levelZero (const Wavetable& table, int frame)
    {
        std::vector<float> out ((std::size_t) frameSize);
        table.readFrame (frame, out.data());
        return out;
    }

    inline bool allFinite (const Wavetable& table)
    {
        /* Checks every stored sample, not only those readFrame returns. */
        for (std::size_t i = 0; i < table.samples.size(); ++i)
            if (! std::isfinite (Wavetable::loadSample (table.samples.data() + i)))
                return false;
        return true;
    }

    inline float peakOf (const Wavetable& table)
    {
        /* Starting at zero means a table with no frames reports a peak of 0. */
        float peak = 0.0f;
        for (int f = 0; f < table.numFrames; ++f)
            for (float v : levelZero (table, f))
                peak = std::max (peak, std::abs (v));
        return peak;
    }

    /** A table whose frame f is a sine of harmonic f + 1 at amplitude amplitudes[f]. */
    inline std::unique_ptr<Wavetable> sineTable (const std::vector<double>& amplitudes)
    {
        auto table = std::make_unique<Wavetable> ((int) amplitudes.size());
        for (int f = 0; f < table->numFrames; ++f)
        {
            /* Frame f holds harmonic f + 1, so frame 0 is the fundamental. */
            auto s = sine (frameSize, f + 1, amplitudes[(std::size_t) f]);
            table->writeFrame (f, s.data());
        }
        /* Runs once, after every frame is written. */
        table->buildLevels();
        return table;
    }
}
