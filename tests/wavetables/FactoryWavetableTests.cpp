/*
 * Checks the generated factory wavetable set. It covers the list of names, categories and frame
 * counts, one generated set shared by concurrent callers, level-zero frames normalised to a peak
 * of exactly 1, and built levels that are finite with a guard sample. It also checks chosen
 * recipes against sums of std::sin or against DFT bins. Helpers in the anonymous namespace cut
 * single frames out of renderFactoryLevelZero, read built levels back through getSample and
 * measure spectra by the defining DFT sum, so each check is independent of the generator's own
 * arithmetic.
 */
#include "engine/wavetables/FactoryWavetables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    constexpr int frameSize = Wavetable::frameSize;

    // Generated once for the whole test process.
    const std::vector<FactoryWavetable>& factory() { return *getSharedFactoryWavetables(); }

    // Renders the whole table's level zero on every call and copies out one frame, so frame must
    // be below the table's frame count.
    std::vector<float> rawFrame (int table, int frame)
    {
        const auto frames = renderFactoryLevelZero (table);
        return { frames.begin() + (std::ptrdiff_t) frame * frameSize, frames.begin() + (std::ptrdiff_t) (frame + 1) * frameSize };
    }

    // Reads samples 0 to frameSize - 1 only, leaving out the guard sample at index frameSize.
    std::vector<float> builtLevel (const Wavetable& table, int level, int frame)
    {
        std::vector<float> out (frameSize);
        for (int s = 0; s < frameSize; ++s)
            out[(std::size_t) s] = table.getSample (level, frame, s);
        return out;
    }

    // Walks a's length, so b must be at least as long; each difference is taken in float and then
    // widened.
    double maxDifference (const std::vector<float>& a, const std::vector<float>& b)
    {
        double worst = 0.0;
        for (std::size_t i = 0; i < a.size(); ++i)
            worst = std::max (worst, (double) std::abs (a[i] - b[i]));
        return worst;
    }

    /** A frame summed term by term with std::sin exactly as the recipes read, in double precision
        and rounded to float once (a float sum of the Supersaw's 7000 terms alone drifts by up to
        2.5e-5), then peak-normalised. */
    std::vector<float> literalFrame (const std::function<void (std::function<void (double ratio, double amplitude)>)>& partials)
    {
        std::vector<double> sum (frameSize, 0.0);
        partials ([&] (double ratio, double amplitude)
        {
            // A partial of ratio r completes r cycles over 2048 samples, so integer ratios are
            // harmonics and fractional ones, as in Supersaw, are not.
            for (int i = 0; i < frameSize; ++i)
                sum[(std::size_t) i] += amplitude * std::sin (ratio * twoPi * i / 2048.0);
        });
        // Rounds to float before finding the peak, so dividing the peak sample by itself gives
        // exactly 1.0f, matching the generator's peak of 1.
        std::vector<float> frame (sum.begin(), sum.end());
        float peak = 0.0f;
        for (const float v : frame)
            peak = std::max (peak, std::abs (v));
        for (auto& v : frame)
            v /= peak;
        return frame;
    }

    /** Bin k of a frame by the defining sum. */
    std::complex<double> bin (const std::vector<float>& x, int k)
    {
        std::complex<double> sum = 0.0;
        // Reducing k * n modulo frameSize keeps each angle within one turn, so std::polar never
        // sees large arguments where rounding grows; k * n stays within int for k up to 1024.
        for (int n = 0; n < frameSize; ++n)
            sum += (double) x[(std::size_t) n] * std::polar (1.0, -twoPi * (double) ((k * n) % frameSize) / frameSize);
        return sum;
    }

    /** Checks that bins 1 to 1024 hold sines (no cosine part) of amplitudes proportional to expected(k). */
    void expectSinePhaseSpectrum (const std::vector<float>& frame, const std::function<double (int)>& expected, int lastBin)
    {
        // A sine of amplitude a shows as -i * 1024 * a in its bin.
        std::vector<double> measured (1025), wanted (1025);
        double dot = 0.0, norm = 0.0;
        // lastBin must not exceed 1024, the last index of measured and wanted.
        for (int k = 1; k <= lastBin; ++k)
        {
            const auto b = bin (frame, k);
            // The real part of a bin is the cosine part, so near zero means the harmonic is in
            // sine phase.
            EXPECT_LT (std::abs (b.real()) / 1024.0, 2e-6) << "cosine part in bin " << k;
            measured[(std::size_t) k] = -b.imag() / 1024.0;
            wanted[(std::size_t) k] = expected (k);
            dot += measured[(std::size_t) k] * wanted[(std::size_t) k];
            norm += wanted[(std::size_t) k] * wanted[(std::size_t) k];
        }
        // dot / norm is the least-squares gain fitting measured to wanted, so only the shape of
        // the spectrum is checked; if measured were exactly 0.5 times wanted, scale would be 0.5.
        const double scale = dot / norm;
        for (int k = 1; k <= lastBin; ++k)
            EXPECT_NEAR (measured[(std::size_t) k], scale * wanted[(std::size_t) k], 2e-6) << "bin " << k;
    }
}

TEST (FactoryWavetables, ListHasTheTwentyEightNamesCategoriesAndFrameCounts)
{
    struct Entry { const char* name; const char* category; int frames; };
    const std::vector<Entry> expected {
        { "Saw", "Analog", 1 }, { "Square", "Analog", 1 }, { "Triangle", "Analog", 1 }, { "Sine", "Analog", 1 },
        { "PWM Sweep", "Analog", 32 }, { "Supersaw", "Analog", 32 }, { "Sync Sweep", "Analog", 32 },
        { "FM E.Piano", "Digital", 16 }, { "FM Bell", "Digital", 32 }, { "FM Metallic", "Digital", 16 },
        { "Wavefold", "Digital", 32 }, { "Bitcrush", "Digital", 16 },
        { "Vowel Morph", "Formant", 64 }, { "Choir Pad", "Formant", 32 }, { "Vocal Lead", "Formant", 32 },
        { "Formant Filter", "Formant", 32 },
        { "Harmonic Series", "Spectral", 32 }, { "Spectral Tilt", "Spectral", 16 }, { "Odd Harmonics", "Spectral", 32 },
        { "Harmonic Stretch", "Spectral", 16 }, { "Comb Sweep", "Spectral", 32 }, { "Vessik Spectrum", "Spectral", 32 },
        { "Breath", "Organic", 32 }, { "Plucked String", "Organic", 32 }, { "Church Bell", "Organic", 32 },
        { "Organ Sweep", "Organic", 16 }, { "Wind", "Organic", 16 }, { "Filtered Noise", "Organic", 32 },
    };

    const auto list = getFactoryWavetableList();
    ASSERT_EQ (list.size(), expected.size());
    ASSERT_EQ (factory().size(), expected.size());

    int frames = 0;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE ("index " + std::to_string (i));
        EXPECT_EQ (list[i].name, juce::String (expected[i].name));
        EXPECT_EQ (list[i].category, juce::String (expected[i].category));
        EXPECT_EQ (list[i].numFrames, expected[i].frames);

        const auto& generated = factory()[i];
        EXPECT_EQ (generated.name, list[i].name);
        EXPECT_EQ (generated.category, list[i].category);
        EXPECT_EQ (generated.numFrames, list[i].numFrames);
        ASSERT_NE (generated.table, nullptr);
        EXPECT_EQ (generated.table->numFrames, expected[i].frames);
        frames += generated.table->numFrames;
        bytes += generated.table->samples.size() * sizeof (float);
    }
    // The category totals are 100 Analog, 112 Digital and 160 each for Formant, Spectral and
    // Organic, giving 692.
    EXPECT_EQ (frames, 692);
    // Sums samples.size() * sizeof (float) over every table, so this pins the storage per frame
    // (all levels and strides) as well as the frame count.
    EXPECT_EQ (bytes, 56716320u);
}

TEST (FactoryWavetables, OneSetIsSharedByEveryCallerEvenWhenTheyArriveTogether)
{
    // Run alone (one process per test under CTest), the four threads race for the first generation.
    std::vector<std::shared_ptr<const std::vector<FactoryWavetable>>> seen (4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back ([&seen, t] { seen[t] = getSharedFactoryWavetables(); });
    for (auto& thread : threads)
        thread.join();

    const auto later = getSharedFactoryWavetables();
    for (const auto& s : seen)
        EXPECT_EQ (s.get(), later.get());
    // Beyond the vector itself, the tables inside are the same objects, not regenerated copies.
    EXPECT_EQ (later->front().table.get(), seen.front()->front().table.get());
}

TEST (FactoryWavetables, EveryBuiltLevelIsFiniteWithItsGuardSample)
{
    for (const auto& entry : factory())
    {
        const Wavetable& table = *entry.table;
        for (int level = 0; level < Wavetable::numLevels; ++level)
            for (int f = 0; f < table.numFrames; ++f)
            {
                const float* data = table.frameData (level, f);
                // Checks the whole stride, guard and any padding included, not only the frameSize
                // audible samples.
                for (int s = 0; s < Wavetable::frameStride; ++s)
                    ASSERT_TRUE (std::isfinite (data[s])) << entry.name << " level " << level << " frame " << f;
                // The guard at index frameSize must repeat sample 0, so a read one past the last
                // sample lands on the frame's start at every level.
                ASSERT_EQ (data[frameSize], data[0]) << entry.name << " level " << level << " frame " << f;
            }
    }
}

TEST (FactoryWavetables, EveryFramePeaksAtOneBeforeItsLevelsAreBuilt)
{
    for (int index = 0; index < numFactoryWavetables; ++index)
    {
        const auto frames = renderFactoryLevelZero (index);
        const int count = (int) frames.size() / frameSize;
        ASSERT_EQ (count, getFactoryWavetableList()[(std::size_t) index].numFrames);
        for (int f = 0; f < count; ++f)
        {
            float peak = 0.0f;
            for (int s = 0; s < frameSize; ++s)
                peak = std::max (peak, std::abs (frames[(std::size_t) (f * frameSize + s)]));
            // Exact equality: a peak of 0.99999 would fail.
            EXPECT_EQ (peak, 1.0f) << "table " << index << " frame " << f;
        }
    }
}

TEST (FactoryWavetables, SineIsOnePureSineAtEveryLevel)
{
    // Index 3 is "Sine" in the list above; every seventh sample at every level must stay within
    // 1e-6 of one sine cycle.
    const Wavetable& sine = *factory()[3].table;
    for (int level = 0; level < Wavetable::numLevels; ++level)
        for (int j = 0; j < frameSize; j += 7)
            ASSERT_NEAR (sine.getSample (level, 0, j), std::sin (twoPi * j / 2048.0), 1e-6) << "level " << level;
}

TEST (FactoryWavetables, SupersawStartsAsThePlainSaw)
{
    const auto saw = builtLevel (*factory()[0].table, 0, 0);
    // Index 5 is Supersaw; its first frame must match the plain Saw at index 0 within 1e-5.
    const auto supersaw = builtLevel (*factory()[5].table, 0, 0);
    EXPECT_LT (maxDifference (saw, supersaw), 1e-5);
}

// The generator's sine evaluation (sine table, recurrences) against std::sin term by term.
TEST (FactoryWavetables, RecipesMatchTheirLiteralSineSums)
{
    struct Case
    {
        const char* what;
        int table;
        int frame;
        std::function<void (std::function<void (double, double)>)> partials;
    };

    const std::vector<Case> cases {
        { "Supersaw last frame", 5, 31, [] (auto add)
          {
              for (const double q : supersawDetunes)
              {
                  // q is scaled to cents of a 50-cent spread, then to a frequency ratio, as 1200
                  // cents make an octave.
                  const double d = std::pow (2.0, 1.0 * 50.0 * q / 1200.0);
                  // Keeps m * d at or below 1024: d = 1.01 gives floor (1013.86) = 1013 partials,
                  // and any d below 1 is clamped to 1, giving 1024.
                  for (int m = 1; m <= (int) std::floor (1024.0 / std::max (1.0, d)); ++m)
                      add (m * d, 1.0 / (7.0 * m));
              }
          } },
        { "PWM Sweep frame 31", 4, 31, [] (auto add)
          {
              // For k = 1 the amplitude is (2 / pi) * sin (0.05 pi), about 0.0996.
              for (int k = 1; k <= 1024; ++k)
                  add (k, (2.0 / (k * M_PI)) * std::sin (k * M_PI * 0.05));
          } },
        { "Harmonic Stretch frame 0", 19, 0, [] (auto add)
          {
              for (int b = 1; b <= 32; ++b)
                  add (b, 1.0 / b);
          } },
        { "Harmonic Stretch frame 15", 19, 15, [] (auto add)
          {
              // Ratios grow as b to the power 2.5: b = 2 gives 5.657 and b = 15 gives about 871.4,
              // still below 1024.
              for (int b = 1; b <= 15; ++b)
                  add (std::pow (b, 2.5), 1.0 / b);
          } },
        { "Organ Sweep frame 0", 25, 0, [] (auto add) { add (2, 1.0); } },
        { "Organ Sweep frame 15", 25, 15, [] (auto add)
          {
              for (const int h : { 1, 3, 2, 4, 6, 8, 10, 12, 16 })
                  add (h, 1.0);
          } },
        { "Spectral Tilt frame 0", 17, 0, [] (auto add)
          {
              for (int k = 1; k <= 64; ++k)
                  add (k, 1.0);
          } },
        { "Church Bell last frame", 24, 31, [] (auto add)
          {
              // Partial m is scaled by (1/32) to the power 1 + 0.4m, so m = 0 is cut to 1/32 and m
              // = 7 to (1/32) to the power 3.8.
              for (int m = 0; m < 8; ++m)
                  add (churchBellPartials[(std::size_t) m].first,
                       churchBellPartials[(std::size_t) m].second * std::pow (1.0 / 32.0, 1.0 + 0.4 * m));
          } },
    };

    // Both sides are peak-normalised, so only the shape is compared, not the overall gain.
    for (const auto& c : cases)
        EXPECT_LT (maxDifference (rawFrame (c.table, c.frame), literalFrame (c.partials)), 2e-6) << c.what;
}

TEST (FactoryWavetables, BitcrushLastFrameHasFiveLevels)
{
    // Index 11 is Bitcrush; its last frame, 15, may hold only the five values below.
    const auto frame = rawFrame (11, 15);
    std::set<float> values (frame.begin(), frame.end());
    EXPECT_EQ (values, (std::set<float> { -1.0f, -0.5f, 0.0f, 0.5f, 1.0f }));

    for (const float v : rawFrame (11, 0)) // 256 levels: steps of 1/128
        ASSERT_EQ (v * 128.0f, std::round (v * 128.0f));
}

TEST (FactoryWavetables, FilteredNoiseEndsWithTwelveHarmonicsInSinePhase)
{
    // Index 27 is Filtered Noise; bins 13 to 40 of its last frame must be empty, and bins 1 to 12
    // must fall as 1/k.
    const auto frame = rawFrame (27, 31);
    expectSinePhaseSpectrum (frame, [] (int k) { return k <= 12 ? 1.0 / k : 0.0; }, 40);

    // Frame 0: 256 harmonics with random phases and nothing above.
    const auto first = rawFrame (27, 0);
    double cosineParts = 0.0;
    for (int k = 1; k <= 256; ++k)
        cosineParts += std::abs (bin (first, k).real());
    // The cosine parts summed over 256 bins must reach at least 1 in amplitude units, showing that
    // the phases are not all sine.
    EXPECT_GT (cosineParts / 1024.0, 1.0);
    for (int k : { 257, 300, 700, 1024 })
        EXPECT_LT (std::abs (bin (first, k)) / 1024.0, 2e-6) << k;
}

TEST (FactoryWavetables, BreathStartsInSinePhaseAtFormantGainOverK)
{
    const auto frame = rawFrame (22, 0);
    // Harmonic k is weighted by formantGain at k * 261.63 with the first vowel's formants, then
    // divided by k.
    expectSinePhaseSpectrum (frame, [] (int k) { return formantGain (k * 261.63, vowelFormants[0]) / k; }, 60);
}

TEST (FactoryWavetables, VowelMorphEndsOnTheVowelItStartsWith)
{
    // Index 12 is Vowel Morph; its first and last frames must match bit for bit.
    const auto frames = renderFactoryLevelZero (12);
    const std::vector<float> first (frames.begin(), frames.begin() + frameSize);
    const std::vector<float> last (frames.end() - frameSize, frames.end());
    EXPECT_EQ (first, last);
}

TEST (FactoryWavetables, SeededDrawUsesTwoTwisterOutputsPerValue)
{
    // MT19937 seeded with 42 starts 1608637542, 3421126067.
    SeededPhaseGenerator generator (42u);
    // The second output times 2097152 plus the first output's upper bits (floor of it over 2048)
    // gives a 53-bit integer, divided by 9007199254740992 to form the unit value.
    const double expected = (3421126067.0 * 2097152.0 + std::floor (1608637542.0 / 2048.0)) / 9007199254740992.0;
    EXPECT_EQ (generator.nextUnit(), expected);
}

TEST (FactoryWavetables, BasicShapeOutsideTheListIsSilent)
{
    // Casts 7 to BasicShape, a value outside the list; the result must still be one frame, all
    // zeros.
    const auto table = createBasicShapeWavetable ((BasicShape) 7);
    ASSERT_EQ (table->numFrames, 1);
    for (const float v : table->samples)
        ASSERT_EQ (v, 0.0f);
}

TEST (FactoryWavetables, FormantHelpersSumAndBlendInOrder)
{
    const FormantSet& a = vowelFormants[0];
    // The expected gain is a constant 1 plus four terms, each a formant gain times exp (-0.5 ((f -
    // centre) / bandwidth) squared).
    EXPECT_DOUBLE_EQ (formantGain (650.0, a),
                      1.0 + 0.501 * std::exp (-0.5 * std::pow ((650.0 - 1080.0) / 90.0, 2.0))
                          + 0.447 * std::exp (-0.5 * std::pow ((650.0 - 2650.0) / 120.0, 2.0))
                          + 0.398 * std::exp (-0.5 * std::pow ((650.0 - 2900.0) / 130.0, 2.0))
                          + 0.079 * std::exp (-0.5 * std::pow ((650.0 - 3250.0) / 140.0, 2.0)));

    // Linear blend at t = 0.25: centre 1 becomes 1080 + 620 * 0.25 = 1235.
    const FormantSet mid = interpolateFormants (vowelFormants[0], vowelFormants[1], 0.25);
    EXPECT_DOUBLE_EQ (mid.centres[1], 1080.0 + (1700.0 - 1080.0) * 0.25);
    EXPECT_DOUBLE_EQ (mid.gains[2], 0.447 + (0.251 - 0.447) * 0.25);
    EXPECT_DOUBLE_EQ (mid.bandwidths[0], 80.0 + (70.0 - 80.0) * 0.25);
}
