// The message thread changes the tuning while the audio thread applies its
// parameters and reads note frequencies. This test also runs in a
// ThreadSanitizer build (kv_tests_tuning_tsan, ctest "TuningEngine.ThreadSanitizer").
#include "tuning/TuningEngine.h"
#include "tuning/TuningTestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

TEST (TuningEngineConcurrency, MessageThreadChangesWhileAudioThreadReads)
{
    TuningEngine engine;

    const TempTextFile scale ("! test\nSeven\n7\n150.0\n320.0\n5/4\n4/3\n3/2\n1000.0\n2/1\n", "seven.scl");
    const TempTextFile mappingA ("5\n0\n127\n60\n60\n261.625565\n5\n0\nx\n2\n3\n4\n", "a.kbm");
    const TempTextFile mappingB ("12\n10\n120\n62\n69\n0\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n", "b.kbm");

    constexpr int rounds = 300, minimumBlocks = 300;
    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    std::atomic<int> unusable { 0 };

    std::thread audio ([&]
    {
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
                engine.setNoteBend (n, (float) ((n + block) % 21 - 10) / 10.0f);
                const double hz = engine.getNoteFrequency (n);
                if (! (std::isfinite (hz) && hz > 0.0))
                    ++unusable;
            }

            blocks = ++block;
        }
    });

    for (int i = 0; i < rounds || blocks.load() < minimumBlocks; ++i)
    {
        engine.setTemperamentPreset (i % 11);
        engine.setScale ({ 0, 100.0 + i % 50, 700, 1200.0 + i % 3 }, "Round " + juce::String (i));
        engine.setSingleInterval (1, 90.0 + i % 20);
        engine.setTonicNote (i % 12);
        engine.loadKBMFile (i % 2 == 0 ? mappingA.file : mappingB.file);
        engine.loadScalaFile (scale.file);
        engine.setScale ({}, "Empty");
        engine.setMasterTune (430.0 + i % 20);
        engine.setOctaveStretch (i % 2 == 0 ? 1.0f : 1.02f);
        engine.setScale ({ 0, 240, 480, 720, 960, 1200 }, "Five");

        EXPECT_FALSE (engine.exportScala().isEmpty());
        EXPECT_FALSE (engine.exportKBM().isEmpty());
        EXPECT_FALSE (engine.getTuningName().isEmpty());
        EXPECT_GE (engine.getTuningIntervals().size(), 1u);
        EXPECT_GT (engine.computeNoteFrequency (i % 128), 0.0);
        EXPECT_GT (engine.getNoteFrequency (i % 128), 0.0); // the editor's held-note list
    }

    done = true;
    audio.join();

    EXPECT_EQ (unusable.load(), 0);
}
