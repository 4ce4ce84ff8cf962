/*
 * Tests WavetableEditBuffer, which edits a copy of a Wavetable. Each test loads a source table
 * with loadCopyOf, runs operations on the copy through the buffer, and reads the result back as
 * level 0 samples or as harmonic magnitudes. The tests check that each operation rebuilds the
 * higher levels and guard samples, and that the source table is never changed. They also cover
 * range and count clamping, outlines, saving into a UserWavetableLibrary, and undo and redo.
 * Finally they check how the buffer keeps one harmonic scale per frame across repeated
 * setFrameHarmonics calls. The local helpers measure harmonics with a direct double-precision DFT,
 * so the results do not depend on the transform the buffer uses.
 */
#include "engine/wavetables/WavetableEditBuffer.h"
#include "UserWavetableTestSupport.h"

#include <gtest/gtest.h>

#include <complex>
#include <functional>

using namespace UserWavetableTestSupport;

namespace
{
    /** Bin k of a frame by the defining sum, in double precision. */
    std::complex<double> bin (const std::vector<float>& x, int k)
    {
        std::complex<double> sum = 0.0;
        // Taking (k * n) modulo frameSize keeps every angle inside one turn, so rounding does not
        // grow with k. With a 2048-sample frame, k = 1024 and n = 3 give 3072 % 2048 = 1024, which
        // is an angle of exactly -pi.
        for (int n = 0; n < frameSize; ++n)
            sum += (double) x[(std::size_t) n] * std::polar (1.0, -twoPi * (double) ((k * n) % frameSize) / frameSize);
        return sum;
    }

    /** A frame of cosines: harmonic k at amplitude amplitudes[k] (index 0 unused) and phase k / 7. */
    std::vector<float> harmonicFrame (const std::vector<double>& amplitudes)
    {
        std::vector<float> x ((std::size_t) frameSize);
        for (int n = 0; n < frameSize; ++n)
        {
            double v = 0.0;
            // The loop starts at 1, so entry 0 (DC) never adds anything. A vector of 1025 entries
            // reaches harmonic 1024, the highest a 2048-sample frame holds. The k / 7 phase gives
            // each harmonic a different, non-zero phase, so the phase checks can tell when a phase
            // has been lost.
            for (std::size_t k = 1; k < amplitudes.size(); ++k)
                if (amplitudes[k] != 0.0)
                    v += amplitudes[k] * std::cos (twoPi * (double) ((k * (std::size_t) n) % frameSize) / frameSize + (double) k / 7.0);
            x[(std::size_t) n] = (float) v;
        }
        return x;
    }

    // The source for each test. Every frame is written to level 0 before buildLevels, so the
    // higher levels and guard samples are derived from these samples.
    std::unique_ptr<Wavetable> tableOf (const std::vector<std::vector<float>>& frames)
    {
        auto t = std::make_unique<Wavetable> ((int) frames.size());
        for (int f = 0; f < t->numFrames; ++f)
            t->writeFrame (f, frames[(std::size_t) f].data());
        t->buildLevels();
        return t;
    }

    std::vector<float> constantFrame (float v) { return std::vector<float> ((std::size_t) frameSize, v); }

    /** Every level of the copy is what a fresh build from its level 0 gives (up to the
        rounding of one more transform), and every guard sample is in place. */
    void expectLevelsRebuilt (const Wavetable& table, const char* name)
    {
        // Copies level 0 of each frame into a new table of the same size and rebuilds it there.
        // Every level above 0, guard samples included (frameStride covers them), must then match
        // within 1e-5. If an operation forgot to rebuild levels, the stale higher levels would
        // fail here.
        Wavetable fresh (table.numFrames);
        std::vector<float> frame ((std::size_t) frameSize);
        for (int f = 0; f < table.numFrames; ++f)
        {
            table.readFrame (f, frame.data());
            fresh.writeFrame (f, frame.data());
        }
        fresh.buildLevels();
        for (int level = 1; level < Wavetable::numLevels; ++level)
            for (int f = 0; f < table.numFrames; ++f)
                for (int i = 0; i < Wavetable::frameStride; ++i)
                    ASSERT_NEAR (table.getSample (level, f, i), fresh.getSample (level, f, i), 1.0e-5f)
                        << name << " level " << level << " frame " << f << " sample " << i;
        // The sample at index frameSize is the wrap-around guard. On every level, level 0
        // included, it must equal sample 0 of the same frame exactly.
        for (int level = 0; level < Wavetable::numLevels; ++level)
            for (int f = 0; f < table.numFrames; ++f)
                ASSERT_EQ (table.getSample (level, f, frameSize), table.getSample (level, f, 0)) << name;
    }

    // One row of the operations test. frames builds the source table, operation edits the buffer's
    // copy, and check receives the copy's level 0 as it was just before the operation.
    struct EditCase
    {
        const char* name;
        std::vector<std::vector<float>> frames;
        std::function<void (WavetableEditBuffer&)> operation;
        std::function<void (const std::vector<std::vector<float>>& before, const WavetableEditBuffer&)> check;
    };

    // Eight frames with different harmonics (1 to 8) and amplitudes (0.1 to 0.8), so any frame
    // moved to another slot is detectable.
    std::vector<std::vector<float>> eightFrames()
    {
        std::vector<std::vector<float>> frames;
        for (int f = 0; f < 8; ++f)
            frames.push_back (sine (frameSize, 1 + f, 0.1 * (f + 1)));
        return frames;
    }

    /** Level 0 as the level builder leaves a frame written with these samples. */
    std::vector<float> cleaned (const std::vector<float>& raw)
    {
        // A one-frame table is built and its level 0 read back. Expected values for edited frames
        // go through the same rebuild the buffer applies, so they can be compared with EXPECT_EQ
        // rather than a tolerance.
        Wavetable t (1);
        t.writeFrame (0, raw.data());
        t.buildLevels();
        return levelZero (t, 0);
    }

    /** Frame f now holds what frame from[f] held (rebuilt), or is untouched when from[f] is f. */
    void expectFramesMoved (const std::vector<std::vector<float>>& before, const WavetableEditBuffer& buffer,
                            const std::vector<int>& from)
    {
        for (std::size_t f = 0; f < from.size(); ++f)
        {
            const auto& source = before[(std::size_t) from[f]];
            // A frame left in place must be bit-identical to its earlier samples. A frame that
            // received another frame's samples must equal those samples after one rebuild.
            EXPECT_EQ (buffer.getFrameSamples ((int) f), from[f] == (int) f ? source : cleaned (source)) << "frame " << f;
        }
    }

    // length is the fade length in samples. The "fade 10" row, which uses fade's default amount,
    // expects 204, which is 10% of 2048 (204.8) truncated. The "fade 60" row expects 1024, half
    // the frame, because the amount is limited to 50%. A length of 0 means the frame must be left
    // exactly as it was.
    void expectFadedOver (const std::vector<std::vector<float>>& before, const WavetableEditBuffer& buffer, int length)
    {
        if (length == 0)
        {
            EXPECT_EQ (buffer.getFrameSamples (0), before[0]); // untouched
            return;
        }

        auto faded = before[0];
        for (int i = 0; i < frameSize; ++i)
        {
            // fromEdge is the distance to the nearer end, so both ends ramp linearly from gain 0.
            // With length 1024, samples 1023 and 1024 both get 1023/1024, so the two ramps meet in
            // the middle without a step.
            const int fromEdge = std::min (i, frameSize - 1 - i);
            if (fromEdge < length)
                faded[(std::size_t) i] *= (float) fromEdge / (float) length;
        }
        EXPECT_EQ (buffer.getFrameSamples (0), cleaned (faded));

        // Both ends start from silence; the middle keeps its level when the fades meet there.
        const auto after = buffer.getFrameSamples (0);
        // The end samples have gain 0 before the rebuild; 1e-3 allows for what the level build
        // changes.
        EXPECT_NEAR (after[0], 0.0f, 1.0e-3f);
        EXPECT_NEAR (after[2047], 0.0f, 1.0e-3f);
    }
}

TEST (WavetableEditBuffer, OperationsOnTheCopy)
{
    // The reverseOrder rows show that the listed indices are taken in ascending order and paired
    // outermost first. For { 7, 2, 5 }, frames 2 and 7 swap and 5, the middle one, stays. For { 7,
    // 99, 5, 2 }, the pair (2, 99) is skipped and only 5 and 7 swap. A single index has no
    // partner, so nothing moves. In the reverse row, only frame 1 is reversed in time; -1 and 8
    // are out of range for eight frames.
    const std::vector<EditCase> cases = {
        { "fade 10", { sine (frameSize, 3, 0.5) }, [] (auto& b) { b.fade ({ 0 }); },
          [] (auto& before, auto& b) { expectFadedOver (before, b, 204); } },
        { "fade 60 acts as 50", { sine (frameSize, 3, 0.5) }, [] (auto& b) { b.fade ({ 0 }, 60.0f); },
          [] (auto& before, auto& b) { expectFadedOver (before, b, 1024); } },
        { "fade 0", { sine (frameSize, 3, 0.5) }, [] (auto& b) { b.fade ({ 0 }, 0.0f); },
          [] (auto& before, auto& b) { expectFadedOver (before, b, 0); } },
        { "fade negative", { sine (frameSize, 3, 0.5) }, [] (auto& b) { b.fade ({ 0 }, -20.0f); },
          [] (auto& before, auto& b) { expectFadedOver (before, b, 0); } },
        { "reverseOrder 7 2 5", eightFrames(), [] (auto& b) { b.reverseOrder ({ 7, 2, 5 }); },
          [] (auto& before, auto& b) { expectFramesMoved (before, b, { 0, 1, 7, 3, 4, 5, 6, 2 }); } },
        { "reverseOrder out of range pair skipped", eightFrames(), [] (auto& b) { b.reverseOrder ({ 7, 99, 5, 2 }); },
          [] (auto& before, auto& b) { expectFramesMoved (before, b, { 0, 1, 2, 3, 4, 7, 6, 5 }); } },
        { "reverseOrder single index", eightFrames(), [] (auto& b) { b.reverseOrder ({ 3 }); },
          [] (auto& before, auto& b) { expectFramesMoved (before, b, { 0, 1, 2, 3, 4, 5, 6, 7 }); } },
        { "reverse", eightFrames(), [] (auto& b) { b.reverse ({ 1, -1, 8 }); },
          [] (auto& before, auto& b)
          {
              auto reversed = before[1];
              std::reverse (reversed.begin(), reversed.end());
              EXPECT_EQ (b.getFrameSamples (1), cleaned (reversed));
              EXPECT_EQ (b.getFrameSamples (0), before[0]);
          } },
        { "normalizeGlobal", { sine (frameSize, 1, 0.5), sine (frameSize, 2, 0.25), sine (frameSize, 3, 0.9) },
          [] (auto& b) { b.normalize ({ 0, 1 }, false); },
          [] (auto& before, auto& b)
          {
              // Peaks 0.5 and 0.25 become 1 and 0.5: one gain for the listed frames.
              const float expectedPeaks[] = { 1.0f, 0.5f };
              // The expected peaks follow from one gain of 2 (1 / 0.5), taken from the largest
              // peak among frames 0 and 1 only. If unlisted frame 2 (peak 0.9) had counted, the
              // gain would have been 1 / 0.9.
              for (int f = 0; f < 2; ++f)
              {
                  float peak = 0.0f;
                  for (float v : b.getFrameSamples (f))
                      peak = std::max (peak, std::abs (v));
                  EXPECT_NEAR (peak, expectedPeaks[f], 1.0e-5f) << f;
              }
              EXPECT_EQ (b.getFrameSamples (2), before[2]); // not listed
          } },
        { "normalize per frame", { sine (frameSize, 1, 0.5), sine (frameSize, 2, 0.25), constantFrame (0.0f) },
          [] (auto& b) { b.normalize ({ 0, 1, 2 }, true); },
          [] (auto& before, auto& b)
          {
              for (int f = 0; f < 2; ++f)
              {
                  float peak = 0.0f;
                  for (float v : b.getFrameSamples (f))
                      peak = std::max (peak, std::abs (v));
                  EXPECT_NEAR (peak, 1.0f, 1.0e-6f) << f;
              }
              // The silent frame has peak 0 and must come back unchanged, so per-frame normalising
              // cannot divide by zero there.
              EXPECT_EQ (b.getFrameSamples (2), before[2]);
          } },
        { "smooth 0.5", { harmonicFrame ([] { std::vector<double> a (1025, 0.0); for (int k : { 1, 300, 511, 512, 768, 1024 }) a[(std::size_t) k] = 0.1; return a; }()) },
          [] (auto& b) { b.smooth ({ 0 }, 0.5f); },
          [] (auto& before, auto& b)
          {
              const auto after = b.getFrameSamples (0);
              // Amount 0.5 leaves harmonics up to 512 (half of 1024) untouched and scales each
              // harmonic above that by 512 / k. Harmonic 768 keeps 512 / 768, about 0.667, and
              // harmonic 1024 keeps 0.5. Each gain is measured as the ratio of the bin magnitudes
              // after and before.
              for (auto [k, gain] : std::vector<std::pair<int, double>> { { 1, 1.0 }, { 300, 1.0 }, { 511, 1.0 }, { 512, 1.0 }, { 768, 512.0 / 768.0 }, { 1024, 0.5 } })
                  EXPECT_NEAR (std::abs (bin (after, k)) / std::abs (bin (before[0], k)), gain, 1.0e-4) << "harmonic " << k;
          } },
        { "harmonics written back unchanged", { harmonicFrame ([] { std::vector<double> a (301, 0.0); for (int k = 1; k <= 300; ++k) a[(std::size_t) k] = 0.5 / k; a[200] = 0.8; return a; }()) },
          [] (auto& b) { b.setFrameHarmonics (0, b.getFrameHarmonics (0, 128)); },
          [] (auto& before, auto& b)
          {
              // Scaled by strongest / strongest-of-the-first-128 (0.8 / 0.5); harmonics above 128 removed.
              const auto after = b.getFrameSamples (0);
              for (int k : { 1, 2, 64, 128 })
              {
                  EXPECT_NEAR (std::abs (bin (after, k)) / std::abs (bin (before[0], k)), 1.6, 1.0e-3) << k;
                  // A ratio of bins with argument near 0 means each kept harmonic keeps its own
                  // phase, not just its magnitude.
                  EXPECT_NEAR (std::arg (bin (after, k) / bin (before[0], k)), 0.0, 1.0e-3) << k;
              }
              // The read covered only 128 harmonics, so writing it back removes harmonics 129 and
              // up, including the strong harmonic 200.
              for (int k : { 129, 200, 300 })
                  EXPECT_LT (std::abs (bin (after, k)), 1.0e-3) << k;
          } },
        { "one harmonic value leaves a single sine", { harmonicFrame ({ 0.0, 0.3, 0.0, 0.7 }) },
          [] (auto& b) { b.setFrameHarmonics (0, { 1.0f }); },
          [] (auto& before, auto& b)
          {
              // A list of one value keeps only harmonic 1. Its magnitude becomes the strongest
              // harmonic's (harmonic 3, amplitude 0.7), its phase stays harmonic 1's, and harmonic
              // 3 disappears. The 0.05 tolerance is in DFT bin units.
              const auto after = b.getFrameSamples (0);
              const auto h1 = bin (after, 1);
              EXPECT_NEAR (std::abs (h1), std::abs (bin (before[0], 3)), 0.05); // the strongest magnitude
              EXPECT_NEAR (std::arg (h1), std::arg (bin (before[0], 1)), 1.0e-3); // harmonic 1's phase
              EXPECT_LT (std::abs (bin (after, 3)), 1.0e-2);
          } },
        { "an empty harmonic comes back in cosine phase", { constantFrame (0.0f) },
          [] (auto& b) { b.setFrameHarmonics (0, { 0.0f, 1024.0f }); },
          [] (auto&, auto& b)
          {
              // A silent frame has no strongest harmonic, so values are taken as bin magnitudes. A
              // cosine of amplitude A has a bin magnitude of A x 2048 / 2, so 1024 gives amplitude
              // 1. Harmonic 2 has no phase to keep, so it comes back as a plain cosine.
              const auto after = b.getFrameSamples (0);
              for (int n = 0; n < frameSize; n += 64)
                  EXPECT_NEAR (after[(std::size_t) n], std::cos (twoPi * 2.0 * n / frameSize), 1.0e-5) << n;
          } },
        { "non-finite harmonic values count as 0", { harmonicFrame ({ 0.0, 0.5, 0.5 }) },
          [] (auto& b) { b.setFrameHarmonics (0, { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.5f }); },
          [] (auto&, auto& b)
          {
              // NaN and infinity must not reach the samples. Treating them as 0 removes harmonics
              // 1 and 2, while the finite 0.5 keeps harmonic 3.
              for (float v : b.getFrameSamples (0))
                  ASSERT_TRUE (std::isfinite (v));
              EXPECT_LT (std::abs (bin (b.getFrameSamples (0), 1)), 1.0e-3);
              EXPECT_GT (std::abs (bin (b.getFrameSamples (0), 3)), 1.0);
          } },
    };

    for (const auto& c : cases)
    {
        // Each case gets a fresh source and buffer. The pointer check shows the buffer edits its
        // own table rather than the source it was given.
        auto source = tableOf (c.frames);
        WavetableEditBuffer buffer;
        buffer.loadCopyOf (source.get());
        ASSERT_TRUE (buffer.hasCopy());
        ASSERT_NE (buffer.getTable(), source.get());

        std::vector<std::vector<float>> before, sourceBefore;
        for (int f = 0; f < source->numFrames; ++f)
        {
            before.push_back (buffer.getFrameSamples (f));
            sourceBefore.push_back (levelZero (*source, f));
        }

        // The trace is set after the ASSERTs that could return early. It labels every later
        // failure with the case name.
        SCOPED_TRACE (c.name);
        c.operation (buffer);
        c.check (before, buffer);
        // Every operation must leave all levels and guards consistent with the new level 0,
        // whatever the check above verified.
        expectLevelsRebuilt (*buffer.getTable(), c.name);

        // The source table is never edited in place.
        for (int f = 0; f < source->numFrames; ++f)
            ASSERT_EQ (levelZero (*source, f), sourceBefore[(std::size_t) f]) << c.name;
    }
}

TEST (WavetableEditBuffer, HarmonicCountsAndFrameIndices)
{
    auto source = tableOf ({ harmonicFrame ({ 0.0, 0.2, 0.4 }), constantFrame (0.0f) });
    WavetableEditBuffer buffer;
    // With no copy loaded, both reads return empty vectors rather than failing.
    EXPECT_TRUE (buffer.getFrameHarmonics (0, 8).empty()); // no copy yet
    EXPECT_TRUE (buffer.getAllFrameWaveforms (8).empty());
    buffer.loadCopyOf (source.get());

    // The count is limited to 1024 harmonics; zero or negative counts give an empty list.
    const std::pair<int, std::size_t> counts[] = { { 2000, 1024 }, { 1024, 1024 }, { 5, 5 }, { 0, 0 }, { -3, 0 } };
    for (auto [count, size] : counts)
        EXPECT_EQ (buffer.getFrameHarmonics (0, count).size(), size) << count;

    const auto h = buffer.getFrameHarmonics (0, 4);
    // Values are relative to the strongest harmonic. Amplitudes 0.2 and 0.4 read as 0.5 and 1.0,
    // and the absent harmonic 3 reads as 0.
    EXPECT_NEAR (h[0], 0.5f, 1.0e-4f);
    EXPECT_NEAR (h[1], 1.0f, 1.0e-6f);
    EXPECT_NEAR (h[2], 0.0f, 1.0e-4f);

    EXPECT_EQ (buffer.getFrameHarmonics (1, 4), std::vector<float> (4, 0.0f)); // silent frame: no division by 0
    // Index 2 is one past the two frames; every out-of-range index gives an empty result.
    for (int f : { -1, 2, 1000 })
    {
        EXPECT_TRUE (buffer.getFrameHarmonics (f, 4).empty()) << f;
        EXPECT_TRUE (buffer.getFrameSamples (f).empty()) << f;
    }
}

TEST (WavetableEditBuffer, OutlinesHaveBoundedPointCounts)
{
    std::vector<float> frame ((std::size_t) frameSize);
    for (int i = 0; i < frameSize; ++i)
        frame[(std::size_t) i] = (float) std::sin (twoPi * i / frameSize) * 0.5f;
    // The two extremes sit in the last two samples, so each outline test below shows whether the
    // last chunk reaches the end of the frame.
    frame[2046] = -5.0f; // only the last two samples hold these extremes
    frame[2047] = 5.0f;
    auto source = tableOf ({ frame, constantFrame (0.25f) });
    WavetableEditBuffer buffer;
    buffer.loadCopyOf (source.get());

    const auto copy = buffer.getFrameSamples (0);
    // Any count below 2 is treated as 2. The outline is then the minimum of the first half and the
    // maximum of the second half, and that maximum must include the 5.0 at sample 2047.
    for (int points : { 1, 2, 0, -7 })
    {
        const auto outlines = buffer.getAllFrameWaveforms (points);
        ASSERT_EQ (outlines.size(), 2u);
        ASSERT_EQ (outlines[0].size(), 2u) << points;
        EXPECT_EQ (outlines[0][0], *std::min_element (copy.begin(), copy.begin() + 1024));
        EXPECT_EQ (outlines[0][1], *std::max_element (copy.begin() + 1024, copy.end()));
        EXPECT_GT (outlines[0][1], 4.0f);
    }

    // The chunk size is 2048 / 3 = 682, truncated, and three chunks cover 0 to 2045. The third
    // value is a minimum over 1364 to 2045, so it excludes the -5.0 at 2046 and stays above -4.
    const auto three = buffer.getAllFrameWaveforms (3); // step 682: samples 2046 and 2047 not covered
    ASSERT_EQ (three[0].size(), 3u);
    EXPECT_EQ (three[0][0], *std::min_element (copy.begin(), copy.begin() + 682));
    EXPECT_EQ (three[0][1], *std::max_element (copy.begin() + 682, copy.begin() + 1364));
    EXPECT_EQ (three[0][2], *std::min_element (copy.begin() + 1364, copy.begin() + 2046));
    EXPECT_GT (three[0][2], -4.0f);

    // Far more points than samples: clamped to one value per sample.
    for (int points : { 2048, 5000, std::numeric_limits<int>::max() })
    {
        const auto outlines = buffer.getAllFrameWaveforms (points);
        ASSERT_EQ (outlines[0].size(), 2048u) << points;
        EXPECT_EQ (outlines[0], copy);
        EXPECT_EQ (outlines[1], buffer.getFrameSamples (1));
    }
}

TEST (WavetableEditBuffer, SavingWritesAUserTableAndTheLastSaveWins)
{
    // freshFolder gives an empty folder for this test, so the later child-file count sees only
    // what save wrote.
    UserWavetableLibrary library (freshFolder ("editsave"));
    WavetableEditBuffer buffer;
    // Saving with nothing loaded fails.
    EXPECT_FALSE (buffer.save ("Mine", library)); // no copy

    auto source = tableOf ({ sine (frameSize, 1, 1.0), sine (frameSize, 2, 0.5) });
    buffer.loadCopyOf (source.get());
    ASSERT_TRUE (buffer.save ("Mine", library));
    ASSERT_NE (library.findTable ("Mine"), nullptr);

    buffer.reverseOrder ({ 0, 1 });
    // Saving again under the same name replaces the table; the library still lists one name.
    ASSERT_TRUE (buffer.save ("Mine", library));
    EXPECT_EQ (library.getNames().joinIntoString ("|"), "Mine");

    const auto* saved = library.findTable ("Mine");
    ASSERT_NE (saved, nullptr);
    ASSERT_EQ (saved->numFrames, 2);
    for (int f = 0; f < 2; ++f)
    {
        const auto expected = buffer.getFrameSamples (f);
        // The saved table is read back from the library and compared with the buffer's level 0,
        // with 2e-6 allowed per sample.
        const auto actual = levelZero (*saved, f);
        for (int i = 0; i < frameSize; ++i)
            ASSERT_NEAR (actual[(std::size_t) i], expected[(std::size_t) i], 2.0e-6f) << f;
    }

    // Names that are empty, dot names, or names holding path separators or characters reserved in
    // file names are all refused.
    for (const char* bad : { "", ".", "..", "a/b", "a\\b", "c:d", "q?", "star*", "pipe|", "<", ">", "\"" })
        EXPECT_FALSE (buffer.save (bad, library)) << bad;
    // Only the one file from the accepted saves exists, so refused names wrote nothing.
    EXPECT_EQ (library.getFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // The copy stays in the buffer after a save.
    EXPECT_TRUE (buffer.hasCopy());
}

namespace
{
    // Level 0 of every frame of the buffer's copy, for whole-table equality checks.
    std::vector<std::vector<float>> framesOf (const WavetableEditBuffer& b)
    {
        std::vector<std::vector<float>> frames;
        for (int f = 0; f < b.getTable()->numFrames; ++f)
            frames.push_back (b.getFrameSamples (f));
        return frames;
    }
}

TEST (WavetableEditBuffer, UndoAndRedoPutBackExactlyTheSamplesThatWerePlayed)
{
    // Frame 0 is strongest at harmonic 200, so a write of the first 32 magnitudes both rescales
    // and removes harmonics: nothing a page could put back from magnitudes alone.
    std::vector<double> rich (201, 0.0);
    rich[1] = 0.3; rich[2] = 0.2; rich[40] = 0.25; rich[200] = 0.5;
    const auto source = tableOf ({ harmonicFrame (rich), sine (frameSize, 3, 0.5), sine (frameSize, 5, 0.8) });

    WavetableEditBuffer b;
    b.loadCopyOf (source.get());
    const auto original = framesOf (b);

    ASSERT_TRUE (b.keepUndoStep ({ 0 }));
    b.setFrameHarmonics (0, b.getFrameHarmonics (0, 32));
    // The list holds a duplicate and the out-of-range 99, yet keepUndoStep accepts it because
    // valid frames are listed. Frames 0 and 2 are the ones that reverseOrder changes next.
    ASSERT_TRUE (b.keepUndoStep ({ 2, 0, 2, 99 }));
    b.reverseOrder ({ 0, 2 });
    ASSERT_TRUE (b.keepUndoStep ({ 1 }));
    b.fade ({ 1 });
    const auto edited = framesOf (b);
    ASSERT_NE (edited[0], original[2]);
    ASSERT_NE (edited[1], original[1]);

    // Three steps give exactly three undos. Undo restores samples exactly (EXPECT_EQ), and the
    // rebuilt levels match too.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (b.undo());
    EXPECT_FALSE (b.undo());
    EXPECT_EQ (framesOf (b), original);
    expectLevelsRebuilt (*b.getTable(), "after undo");

    // Redo replays each step to the exact edited samples, not to a recomputation from magnitudes.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (b.redo());
    EXPECT_FALSE (b.redo());
    EXPECT_EQ (framesOf (b), edited);
    expectLevelsRebuilt (*b.getTable(), "after redo");

    // A new step after an undo drops what could have been redone.
    ASSERT_TRUE (b.undo());
    // Keeping a new step after an undo clears the redo history.
    ASSERT_TRUE (b.keepUndoStep ({ 1 }));
    EXPECT_EQ (b.getRedoDepth(), 0);
    EXPECT_FALSE (b.redo());
}

TEST (WavetableEditBuffer, UndoHistoryIsCappedAndBelongsToOneEdit)
{
    const auto source = tableOf ({ sine (frameSize, 1, 0.5), sine (frameSize, 2, 0.5) });
    WavetableEditBuffer b;
    // Without a copy, no step can be kept and there is nothing to undo.
    EXPECT_FALSE (b.keepUndoStep ({ 0 }));   // no copy
    EXPECT_FALSE (b.undo());

    b.loadCopyOf (source.get());
    // With two frames, -1 and 2 are both out of range, so no step is kept.
    EXPECT_FALSE (b.keepUndoStep ({ -1, 2 })); // no such frame

    std::vector<std::vector<float>> states { b.getFrameSamples (0) };
    // 51 steps are kept; the fade length varies with i, so every state differs. The history holds
    // maxUndoSteps steps; 50 undos succeed below, so the oldest step (state 0) has been dropped.
    for (int i = 1; i <= 51; ++i)
    {
        ASSERT_TRUE (b.keepUndoStep ({ 0 }));
        b.normalize ({ 0 }, true);
        b.fade ({ 0 }, (float) i);
        states.push_back (b.getFrameSamples (0));
    }
    EXPECT_EQ (b.getUndoDepth(), WavetableEditBuffer::maxUndoSteps);
    for (int i = 50; i >= 1; --i)
    {
        ASSERT_TRUE (b.undo());
        ASSERT_EQ (b.getFrameSamples (0), states[(std::size_t) i]) << "undo to state " << i;
    }
    EXPECT_FALSE (b.undo());   // the first edit is out of reach

    // A new edit, or the end of this one, starts without history.
    b.loadCopyOf (source.get());
    EXPECT_EQ (b.getUndoDepth() + b.getRedoDepth(), 0);
    ASSERT_TRUE (b.keepUndoStep ({ 1 }));
    // takeCopy also discards the undo history kept for this copy.
    b.takeCopy();
    EXPECT_EQ (b.getUndoDepth(), 0);
    EXPECT_FALSE (b.undo());
}

namespace
{
    /** The harmonic list of a page stroke's pointer events: bar 1 pressed a little above its
        final height and moved down to it, one send per event, every other bar as read. */
    std::vector<std::vector<float>> strokeOver (std::vector<float> values, float finalHeight, int events = 10)
    {
        // Over ten events, harmonic 1's value falls from finalHeight + 0.018 to finalHeight in
        // steps of 0.002. Only the last send holds exactly finalHeight.
        std::vector<std::vector<float>> sends;
        for (int i = 0; i < events; ++i)
        {
            values[0] = finalHeight + 0.002f * (float) (events - 1 - i);
            sends.push_back (values);
        }
        return sends;
    }

    float largestMagnitude (const std::vector<float>& frame)
    {
        // The largest bin magnitude over harmonics 1 to 1024, in DFT bin units, the same units as
        // the magnitudes that expectMagnitudes checks.
        double strongest = 0.0;
        for (int k = 1; k <= 1024; ++k)
            strongest = std::max (strongest, std::abs (bin (frame, k)));
        return (float) strongest;
    }

    /** Harmonics 1 to n of the frame have magnitudes values x scale; those above n are gone. */
    void expectMagnitudes (const std::vector<float>& frame, const std::vector<float>& values, float scale, const char* name)
    {
        // Each listed harmonic must have the value times scale as its magnitude, within 2e-4 of
        // the scale. Harmonics above the list, and harmonics 200 and 1024, must be almost gone.
        for (std::size_t k = 1; k <= values.size(); ++k)
            EXPECT_NEAR (std::abs (bin (frame, (int) k)), values[k - 1] * scale, 2.0e-4 * scale) << name << " harmonic " << k;
        for (int k : { (int) values.size() + 1, 200, 1024 })
            EXPECT_LT (std::abs (bin (frame, k)), 1.0e-3 * scale) << name << " harmonic " << k;
    }

    void expectSameFrame (const std::vector<float>& a, const std::vector<float>& b, const char* name)
    {
        ASSERT_EQ (a.size(), b.size()) << name;
        // Frames compared with a 1e-6 tolerance per sample, since repeated writes may round
        // differently.
        for (std::size_t i = 0; i < a.size(); ++i)
            ASSERT_NEAR (a[i], b[i], 1.0e-6f) << name << " sample " << i;
    }

    // Amplitudes 0.6 / k for every harmonic up to 1024, so harmonic 1 is the strongest.
    std::vector<double> sawAmplitudes()
    {
        std::vector<double> a (1025, 0.0);
        for (int k = 1; k <= 1024; ++k)
            a[(std::size_t) k] = 0.6 / k;
        return a;
    }
}

TEST (WavetableEditBuffer, HarmonicsWrittenAgainAndAgainLeaveTheFrameAsDrawn)
{
    std::vector<double> strongAt200 (201, 0.0);
    strongAt200[1] = 0.3; strongAt200[2] = 0.2; strongAt200[40] = 0.25; strongAt200[200] = 0.5;

    struct Case
    {
        const char* name;
        std::vector<float> frame;
        int binsRead;   // 0: written without being read
    };
    const Case cases[] = {
        { "saw, 128 harmonics read", harmonicFrame (sawAmplitudes()), 128 },
        { "saw, 8 harmonics read", harmonicFrame (sawAmplitudes()), 8 },
        // A value of 1 is the strongest harmonic of the whole frame (harmonic 200), not of the 32 shown.
        { "strongest harmonic above those read", harmonicFrame (strongAt200), 32 },
        { "silent frame", constantFrame (0.0f), 8 },
        // The first write's strongest harmonic holds for the writes after it.
        { "never read", harmonicFrame (sawAmplitudes()), 0 },
    };

    for (const auto& c : cases)
    {
        const auto source = tableOf ({ c.frame });
        // A frame without harmonics takes values as magnitudes.
        const float strongest = largestMagnitude (c.frame) > 0.0f ? largestMagnitude (c.frame) : 1.0f;

        auto read = [&] (WavetableEditBuffer& b)
        {
            if (c.binsRead > 0)
                return b.getFrameHarmonics (0, c.binsRead);
            // The never-read case writes 1 / k for harmonics 1 to 8 with no read first.
            std::vector<float> values (8);
            for (std::size_t k = 1; k <= values.size(); ++k)
                values[k - 1] = 1.0f / (float) k;
            return values;
        };

        // The same list written twice leaves the frame as after the first write.
        WavetableEditBuffer once;
        once.loadCopyOf (source.get());
        auto drawn = read (once);
        // Harmonic 1 is drawn to 0.5 and, when the list is long enough, harmonic 3 to 0.1.
        drawn[0] = 0.5f;
        if (drawn.size() > 2)
            drawn[2] = 0.1f;
        once.setFrameHarmonics (0, drawn);
        const auto afterOne = once.getFrameSamples (0);
        expectMagnitudes (afterOne, drawn, strongest, c.name);
        // The second write of the same list must not rescale from the already-changed frame. The
        // scale taken at the first write still holds.
        once.setFrameHarmonics (0, drawn);
        expectSameFrame (once.getFrameSamples (0), afterOne, c.name);

        // Ten sends of a stroke end where one send of its last list does.
        WavetableEditBuffer stroked;
        stroked.loadCopyOf (source.get());
        auto values = read (stroked);
        if (values.size() > 2)
            values[2] = 0.1f;
        // Each intermediate send changes the frame, but the scale stays fixed, so the last send
        // decides the result.
        for (const auto& send : strokeOver (values, 0.5f))
            stroked.setFrameHarmonics (0, send);
        expectSameFrame (stroked.getFrameSamples (0), afterOne, c.name);
    }
}

TEST (WavetableEditBuffer, AFrameChangedOtherwiseIsWrittenInUnitsOfItsStrongestHarmonicThen)
{
    const auto source = tableOf ({ harmonicFrame (sawAmplitudes()), harmonicFrame (sawAmplitudes()) });
    WavetableEditBuffer b;
    b.loadCopyOf (source.get());
    const float strongest = largestMagnitude (b.getFrameSamples (0));

    auto drawn = b.getFrameHarmonics (0, 16);
    drawn[0] = 0.5f;
    b.setFrameHarmonics (0, drawn);

    // An operation changes the frame: the scale read before it no longer applies.
    b.normalize ({ 0 }, true);
    const float normalized = largestMagnitude (b.getFrameSamples (0));
    // This check requires normalising to change the strongest harmonic by more than 5%, so the
    // test can tell the old scale from the new.
    ASSERT_GT (std::abs (normalized - strongest), 0.05f * strongest);
    // The write after normalize uses the frame's strongest harmonic as it is now, not the one from
    // before normalize.
    b.setFrameHarmonics (0, drawn);
    expectMagnitudes (b.getFrameSamples (0), drawn, normalized, "after normalize");

    // A read takes the frame as it is now: what it gives, written back, changes nothing.
    const auto before = b.getFrameSamples (0);
    const auto reread = b.getFrameHarmonics (0, 16);
    // Writing the re-read list twice must change nothing, so a read takes a fresh scale that later
    // writes keep.
    b.setFrameHarmonics (0, reread);
    b.setFrameHarmonics (0, reread);
    expectSameFrame (b.getFrameSamples (0), before, "read and written back");

    // Each frame keeps its own scale: reading and writing frame 1 leaves frame 0's alone.
    b.setFrameHarmonics (1, b.getFrameHarmonics (1, 4));
    // A read and write on frame 1 must not replace frame 0's kept scale.
    b.setFrameHarmonics (0, reread);
    expectSameFrame (b.getFrameSamples (0), before, "after frame 1");

    // A new copy starts with no scale kept: its first write takes the strongest harmonic then.
    b.loadCopyOf (source.get());
    b.setFrameHarmonics (0, drawn);
    expectMagnitudes (b.getFrameSamples (0), drawn, strongest, "new copy");
}

TEST (WavetableEditBuffer, UndoAndRedoOfAStrokeBringBackTheMagnitudesTheyKept)
{
    const auto source = tableOf ({ harmonicFrame (sawAmplitudes()) });
    WavetableEditBuffer b;
    b.loadCopyOf (source.get());
    const auto original = b.getFrameSamples (0);
    const float strongest = largestMagnitude (original);

    // The page's first stroke: read, keep the frame, send every pointer event's list.
    const auto firstRead = b.getFrameHarmonics (0, 32);
    ASSERT_TRUE (b.keepUndoStep ({ 0 }));
    for (const auto& send : strokeOver (firstRead, 0.5f))
        b.setFrameHarmonics (0, send);
    auto drawn = firstRead;
    drawn[0] = 0.5f;
    const auto afterFirst = b.getFrameSamples (0);
    expectMagnitudes (afterFirst, drawn, strongest, "first stroke");

    // A second stroke without a read in between: still in units of the first read.
    ASSERT_TRUE (b.keepUndoStep ({ 0 }));
    auto second = drawn;
    second[1] = 0.1f;
    for (const auto& send : strokeOver (second, 0.25f))
        b.setFrameHarmonics (0, send);
    second[0] = 0.25f;
    const auto afterSecond = b.getFrameSamples (0);
    expectMagnitudes (afterSecond, second, strongest, "second stroke");

    // Undo restores the exact samples of each step.
    ASSERT_TRUE (b.undo());
    EXPECT_EQ (b.getFrameSamples (0), afterFirst);
    ASSERT_TRUE (b.undo());
    EXPECT_EQ (b.getFrameSamples (0), original);
    // The page reads the frame again after an undo: it reads what it first read.
    EXPECT_EQ (b.getFrameHarmonics (0, 32), firstRead);

    ASSERT_TRUE (b.redo());
    EXPECT_EQ (b.getFrameSamples (0), afterFirst);
    ASSERT_TRUE (b.redo());
    EXPECT_EQ (b.getFrameSamples (0), afterSecond);

    // After the redo the page reads again; a stroke from there draws in the new read's units.
    const auto reread = b.getFrameHarmonics (0, 32);
    for (const auto& send : strokeOver (reread, reread[0]))
        b.setFrameHarmonics (0, send);
    expectSameFrame (b.getFrameSamples (0), afterSecond, "stroke back to the values read");
}
