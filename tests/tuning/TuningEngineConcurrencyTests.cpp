// The message thread changes the tuning while the audio thread applies its
// parameters and reads note frequencies. This test also runs in a
// ThreadSanitizer build (kv_tests_tuning_tsan, ctest "TuningEngine.ThreadSanitizer").
#include "tuning/TuningEngine.h"
#include "tuning/TuningTestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The audio thread loops like an audio callback, setting parameters and bends and then reading
// every note's frequency, until `done` is set. Meanwhile the test thread makes every
// message-thread change in turn. A read that gives a non-finite or non-positive frequency is
// counted in `unusable` rather than asserted, because a gtest assertion on the audio thread would
// not stop the test thread.
TEST (TuningEngineConcurrency, MessageThreadChangesWhileAudioThreadReads)
{
    TuningEngine engine;

    // A Scala file with a `!` comment line, a description and seven pitches that mix cents values
    // and ratios, with a 2/1 period.
    const TempTextFile scale ("! test\nSeven\n7\n150.0\n320.0\n5/4\n4/3\n3/2\n1000.0\n2/1\n", "seven.scl");
    // Mapping A, in Scala .kbm order: size 5, keys 0..127, middle key 60, reference key 60 at
    // 261.625565 Hz, octave degree 5, then the entries 0, x, 2, 3, 4. The `x` leaves one key in
    // five unmapped.
    const TempTextFile mappingA ("5\n0\n127\n60\n60\n261.625565\n5\n0\nx\n2\n3\n4\n", "a.kbm");
    // Mapping B: size 12, keys 10..120 only, middle key 62, reference key 69, frequency 0 (the
    // reference follows A4), octave degree 12, linear entries. Keys below 10 and above 120 fall
    // outside the mapping.
    const TempTextFile mappingB ("12\n10\n120\n62\n69\n0\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n", "b.kbm");

    // The loop below stops only once both counts are reached, so the race spans at least 300 audio
    // blocks even when the message-thread rounds finish first.
    constexpr int rounds = 300, minimumBlocks = 300;
    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    std::atomic<int> unusable { 0 };

    std::thread audio ([&]
    {
        // The block number picks which values change: A4 moves on every 7th block, stretch on
        // every 5th, bend range on every 3rd, preset on every 10th and tonic on every 8th.
        int block = 0;
        while (! done.load())
        {
            // what the audio callback applies per block, then what voices read
            engine.setMasterTune (block % 7 == 0 ? 442.0 : 440.0);
            engine.setOctaveStretch (block % 5 == 0 ? 1.01f : 1.0f);
            engine.setPitchBendRange (block % 3 == 0 ? 48.0f : 2.0f);
            if (block % 10 == 0)
                engine.setTemperamentPreset ((block / 10) % 11);
            if (block % 8 == 0)
                engine.setTonicNote ((block / 8) % 12);

            for (int n = 0; n < 128; ++n)
            {
                // `(n + block) % 21 - 10` runs over -10..10, giving bends from -1.0 to 1.0. For
                // example, n = 3 in block 0 gives -0.7.
                engine.setNoteBend (n, (float) ((n + block) % 21 - 10) / 10.0f);
                const double hz = engine.getNoteFrequency (n);
                if (! (std::isfinite (hz) && hz > 0.0))
                    ++unusable;
            }

            // Published only after a whole block has been read, so the message thread counts
            // finished blocks.
            blocks = ++block;
        }
    });

    // Keeps racing past `rounds` while the audio thread has finished fewer than `minimumBlocks`
    // blocks.
    for (int i = 0; i < rounds || blocks.load() < minimumBlocks; ++i)
    {
        engine.setTemperamentPreset (i % 11);
        engine.setScale ({ 0, 100.0 + i % 50, 700, 1200.0 + i % 3 }, "Round " + juce::String (i));
        engine.setSingleInterval (1, 90.0 + i % 20);
        engine.setTonicNote (i % 12);
        engine.loadKBMFile (i % 2 == 0 ? mappingA.file : mappingB.file);
        engine.loadScalaFile (scale.file);
        // An empty list stores just { 0 } and plays 12-TET, so the audio thread also reads the
        // zero-degree case.
        engine.setScale ({}, "Empty");
        engine.setMasterTune (430.0 + i % 20);
        engine.setOctaveStretch (i % 2 == 0 ? 1.0f : 1.02f);
        engine.setScale ({ 0, 240, 480, 720, 960, 1200 }, "Five");

        // The getters must never see a half-replaced scale: an export, the name and the list are
        // each non-empty whichever call last won.
        EXPECT_FALSE (engine.exportScala().isEmpty());
        EXPECT_FALSE (engine.exportKBM().isEmpty());
        EXPECT_FALSE (engine.getTuningName().isEmpty());
        EXPECT_GE (engine.getTuningIntervals().size(), 1u);
        EXPECT_GT (engine.computeNoteFrequency (i % 128), 0.0);
        EXPECT_GT (engine.getNoteFrequency (i % 128), 0.0); // the editor's held-note list
    }

    // `done` is raised only after the message-thread loop, and the join comes before `unusable` is
    // read, so every count from the audio thread is in.
    done = true;
    audio.join();

    EXPECT_EQ (unusable.load(), 0);
}

//==============================================================================
// Racing rounds: two threads each make one or two public calls at the same moment;
// afterwards mode, preset, tonic, lists, mapping and table must agree. Each round
// ends with the table compared against a computation from the stored state.
namespace
{
#if defined(__SANITIZE_THREAD__)
    // Fewer rounds when built with ThreadSanitizer, which runs each round far slower.
    constexpr int racingRounds = 150;
#else
    constexpr int racingRounds = 1000;
#endif

    // The stretch scales every distance from note 69: n = 81 with stretch 1 gives 880 Hz, and with
    // stretch 1.1 gives 440 * 2^1.1.
    double equalTempered (int n, double a4, double stretch) { return a4 * std::exp2 ((n - 69) * stretch / 12.0); }

    // Rounds toward negative infinity, unlike integer division. For example, -1 / 12 gives -1
    // rather than 0, so keys below the tonic or the middle key land in the previous period.
    int floorDivide (int a, int b) { return (int) std::floor ((double) a / (double) b); }

    /** The table the stored tuning must give, computed here from the getters alone. */
    std::vector<double> expectedTable (const TuningEngine& engine)
    {
        // Reads each getter once and rebuilds the table from those values. It is called only after
        // both racing threads have joined.
        const double a4 = engine.getMasterTune();
        const double s = (double) engine.getOctaveStretch();
        const int tonic = engine.getTonic();
        const auto list = engine.getTuningIntervals();
        const auto km = engine.getKeyboardMapping();

        std::vector<double> table;
        for (int n = 0; n < 128; ++n)
        {
            const double equal = equalTempered (n, a4, s);
            double hz = equal;

            // The scale applies only in the custom mode, with at least one degree, and, under an
            // active mapping, only inside first..last key. Every other key keeps its
            // equal-tempered pitch.
            if (engine.getMode() == customTuning && list.size() >= 2
                && ! (km.active && (n < km.firstNote || n > km.lastNote)))
            {
                // `count` is the number of degrees. The last entry of the list is the period in
                // cents.
                const int count = (int) list.size() - 1;
                const double period = list.back();

                // Without a mapping, key 60 + tonic is degree 0 and keeps its 12-TET pitch, which
                // is what the first factor gives. For example, with tonic 3, key 62 has r = -1,
                // oct = -1 and index count - 1, so it plays the last degree one period down.
                if (! km.active || km.mapping.empty())
                {
                    const int r = n - (60 + tonic);
                    const int oct = floorDivide (r, count);
                    hz = a4 * std::exp2 ((tonic - 9) * s / 12.0) * std::exp2 ((oct * period + list[(size_t) (r - oct * count)]) * s / 1200.0);
                }
                else
                {
                    // the list re-based on the tonic's degree
                    std::vector<double> rotated { 0.0 };
                    // The tonic reduced modulo the degree count, never negative. A tonic of 7 on
                    // five degrees starts at degree 2.
                    const int start = ((tonic % count) + count) % count;
                    for (int i = 1; i < count; ++i)
                    {
                        const int j = (start + i) % count;
                        // Rebases each degree on the start degree and lifts the wrapped ones by a
                        // period. With { 0, 200, 500, 700, 900, 1200 } and start 2 this gives 0,
                        // 200, 400, 700, 900, 1200.
                        rotated.push_back (list[(size_t) j] - list[(size_t) start] + (j < start ? period : 0.0));
                    }
                    rotated.push_back (period);
                    // Only tonic 0 takes the stored list as it is. A tonic that is a multiple of
                    // `count` still goes through the rotation.
                    if (tonic == 0)
                        rotated = list;

                    // A mapping size of zero or less falls back to the number of entries.
                    const int m = km.mapSize >= 1 ? km.mapSize : (int) km.mapping.size();
                    // Splits a key into its repetition relative to the middle key and the entry it
                    // plays. A negative entry marks an unmapped key, which keeps the
                    // equal-tempered pitch.
                    auto degreeOf = [&] (int key, int& oct)
                    {
                        oct = floorDivide (key - km.middleNote, m);
                        return km.mapping[(size_t) (key - km.middleNote - oct * m)];
                    };

                    int oct = 0, refOct = 0;
                    const int e = degreeOf (n, oct);
                    // An unmapped reference key (negative entry) is clamped to degree 0. An entry
                    // above the degree count is clamped to the period.
                    const int refDegree = std::min (std::max (degreeOf (km.referenceNote, refOct), 0), count);
                    if (e >= 0)
                    {
                        // An entry above the degree count plays the period itself.
                        const double q = oct * period + rotated[(size_t) std::min (e, count)];
                        const double qr = refOct * period + rotated[(size_t) refDegree];
                        // A reference frequency of zero or less takes A4 instead, so the mapping
                        // follows the master tune.
                        hz = (km.referenceFrequency > 0.0 ? km.referenceFrequency : a4) * std::exp2 ((q - qr) * s / 1200.0);
                    }
                }
            }

            // Any non-finite or non-positive result falls back to the equal-tempered pitch.
            table.push_back (std::isfinite (hz) && hz > 0.0 ? hz : equal);
        }
        return table;
    }

    /** Empty when the engine's state agrees with itself, otherwise what disagrees. */
    std::string incoherence (const TuningEngine& engine)
    {
        const auto expected = expectedTable (engine);
        for (int n = 0; n < 128; ++n)
        {
            const double hz = engine.getNoteFrequency (n);
            // The tolerance is relative, one part in 10^9, so low and high notes are held to the
            // same precision.
            if (std::abs (hz - expected[(size_t) n]) > 1e-9 * expected[(size_t) n])
                return "note " + std::to_string (n) + " sounds at " + std::to_string (hz) + " Hz, the stored tuning gives "
                     + std::to_string (expected[(size_t) n]) + " Hz (tonic " + std::to_string (engine.getTonic()) + ")";
        }

        // Only preset 0 selects the standard mode, and it stores its own list: in the
        // standard mode the stored scale is the one that sounds.
        if (engine.getMode() == standardTuning
            && (engine.getScaleName() != "Equal 12-TET"
                || engine.getTuningIntervals() != TuningEngine::getTemperamentPresetIntervals (equal12Tet)))
            return "standard mode sounds while the stored scale is \"" + engine.getScaleName().toStdString() + "\"";

        // The degree count must always be one less than the list length, including a zero count
        // for the list { 0 }.
        if (engine.getDegreeCount() != (int) engine.getTuningIntervals().size() - 1)
            return "degree count " + std::to_string (engine.getDegreeCount()) + " does not match the list";

        // An empty string means the stored state and the table agree.
        return {};
    }

    /** Runs `a` and `b` on two threads released at the same moment. */
    template <typename A, typename B>
    void race (A&& a, B&& b)
    {
        // A two-party barrier: each thread counts itself in, then spins until the other has
        // arrived, so the two calls start together.
        std::atomic<int> ready { 0 };
        auto start = [&ready]
        {
            ready.fetch_add (1);
            while (ready.load() < 2)
                std::this_thread::yield();
        };

        std::thread first ([&] { start(); a(); });
        std::thread second ([&] { start(); b(); });
        // Both threads are joined before returning, so the caller reads a settled engine.
        first.join();
        second.join();
    }

    // Twelve unequal steps inside a 1200-cent period, so any rotation or misplaced degree shows in
    // the table.
    std::vector<double> uneven() { return { 0, 90, 204, 294, 386, 498, 590, 702, 792, 884, 996, 1088, 1200 }; }
}

// Preset 0 from one thread races a page scale plus the custom index from the other. Whichever
// order wins, the standard mode must never sound while a non-standard scale is stored.
TEST (TuningEngineConcurrency, PresetFromTheAudioThreadAgainstAScaleFromThePage)
{
    int incoherent = 0;
    std::string example;

    for (int round = 0; round < racingRounds; ++round)
    {
        TuningEngine engine;
        engine.setTemperamentPreset (pythagorean);

        race ([&] { engine.setTemperamentPreset (equal12Tet); },
              [&] { engine.setScale (uneven(), "User"); engine.setTemperamentPreset (customPreset); });

        if (const auto problem = incoherence (engine); ! problem.empty())
            ++incoherent, example = problem;
    }

    EXPECT_EQ (incoherent, 0) << "for example: " << example;
}

TEST (TuningEngineConcurrency, TwoTonicChangesLeaveRotationAndTableOnTheStoredTonic)
{
    const TempTextFile mapping ("12\n0\n127\n60\n69\n0\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n", "linear.kbm");
    int incoherent = 0;
    std::string example;

    for (int round = 0; round < racingRounds; ++round)
    {
        TuningEngine engine;
        engine.setScale (uneven(), "Uneven");
        ASSERT_TRUE (engine.loadKBMFile (mapping.file));

        // Two tonics in 1..11 that vary by round. For example, round 0 races 1 against 4, and
        // round 1 races 2 against 11.
        const int a = 1 + round % 11, b = 1 + (round * 7 + 3) % 11;
        // Under the linear mapping the tonic rotates the list, so the rotation and the table must
        // both come from whichever tonic is finally stored.
        race ([&] { engine.setTonicNote (a); }, [&] { engine.setTonicNote (b); });

        if (const auto problem = incoherence (engine); ! problem.empty())
            ++incoherent, example = problem;
    }

    EXPECT_EQ (incoherent, 0) << "for example: " << example;
}

TEST (TuningEngineConcurrency, AnyTwoCallsAtOnceEndCoherent)
{
    // Size 7, keys 0..127, middle key 60, reference key 62, frequency 0, octave degree 7, with
    // entry 2 unmapped.
    const TempTextFile mapping ("7\n0\n127\n60\n62\n0\n7\n0\n1\nx\n3\n4\n5\n6\n", "seven.kbm");
    // Five ratio pitches under the description "Loaded", ending on the 2/1 period.
    const TempTextFile scale ("Loaded\n5\n9/8\n5/4\n3/2\n5/3\n2/1\n", "five.scl");

    // the calls the audio thread and the page make
    const std::function<void (TuningEngine&, int)> calls[] = {
        [] (TuningEngine& e, int i) { e.setTemperamentPreset (i % 11); },
        [] (TuningEngine& e, int i) { e.setTonicNote (i % 12); },
        [] (TuningEngine& e, int i) { e.setScale ({ 0, 150.0 + i % 7, 700, 1200.0 + i % 5 }, "Page"); },
        [] (TuningEngine& e, int i) { e.setSingleInterval (i % 4, 80.0 + i % 30); },
        [] (TuningEngine& e, int i) { e.setMasterTune (430.0 + i % 20); },
        [] (TuningEngine& e, int i) { e.setOctaveStretch (i % 2 == 0 ? 1.0f : 1.02f); },
        [&] (TuningEngine& e, int) { e.loadKBMFile (mapping.file); },
        [&] (TuningEngine& e, int) { e.loadScalaFile (scale.file); },
    };
    // Eight calls, so 64 rounds pair every call with every other, itself included.
    const int numCalls = (int) std::size (calls);

    int incoherent = 0;
    std::string example;

    for (int round = 0; round < racingRounds; ++round)
    {
        TuningEngine engine;
        // Each round starts from a different preset (1..9) and tonic (0..4).
        engine.setTemperamentPreset (1 + round % 9);
        engine.setTonicNote (round % 5);

        // `a` walks the calls round by round and `b` advances once every eight rounds. For
        // example, round 9 gives a = 1 and b = 1.
        const int a = round % numCalls, b = (round / numCalls) % numCalls;
        // The threads run the same two calls in opposite orders with different arguments, so
        // either interleaving ends in a different but valid state.
        race ([&] { calls[a] (engine, round); calls[b] (engine, round + 1); },
              [&] { calls[b] (engine, round + 2); calls[a] (engine, round + 3); });

        if (const auto problem = incoherence (engine); ! problem.empty())
            ++incoherent, example = problem;
    }

    EXPECT_EQ (incoherent, 0) << "for example: " << example;
}

// The audio callback applies tuningPreset and tonic when they change; a state restore
// replaces the parameters and then the scale. Whatever the audio thread read, the
// restored scale and tonic must be what remains.
TEST (TuningEngineConcurrency, RestoredScaleSurvivesTheAudioThreadsParameterApplication)
{
    int lost = 0, incoherent = 0;
    std::string example;

    for (int round = 0; round < racingRounds; ++round)
    {
        TuningEngine engine;
        // Atomics, as host parameters are, read by `applyHostParameters` on the racing audio
        // thread.
        std::atomic<float> tuningPreset { (float) (1 + round % 9) }, tonic { 0.0f };
        std::atomic<bool> restored { false };

        race ([&]
              {
                  // audio blocks, until two have run after the restore
                  for (int after = 0; after < 2;)
                  {
                      // `restored` is read before the block runs, so only blocks that started
                      // after the restore finished are counted. Two of them must leave the
                      // restored scale in place.
                      const bool done = restored.load();
                      engine.applyHostParameters (tuningPreset, tonic);
                      after += done ? 1 : 0;
                  }
              },
              [&]
              {
                  // the restored parameter tree: a custom scale, tonic 4
                  tuningPreset = 10.0f;
                  tonic = 4.0f;
                  TuningEngine::RestoredState state;
                  state.tuningPresetParameter = 10;
                  state.tonicParameter = 4;
                  state.hasTuning = true;
                  state.intervals = uneven();
                  state.scaleName = "Restored";
                  state.tonic = 4;
                  engine.restoreState (state);
                  restored = true;
              });

        // A lost restore is counted apart from an incoherent one, so a failure says which rule
        // broke.
        if (engine.getScaleName() != "Restored" || engine.getTonic() != 4 || engine.getMode() != customTuning)
            ++lost, example = "after the restore the scale is \"" + engine.getScaleName().toStdString() + "\"";
        else if (const auto problem = incoherence (engine); ! problem.empty())
            ++incoherent, example = problem;
    }

    EXPECT_EQ (lost, 0) << "for example: " << example;
    EXPECT_EQ (incoherent, 0) << "for example: " << example;
}
