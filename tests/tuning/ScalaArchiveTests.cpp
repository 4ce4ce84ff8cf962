// Every .scl and .kbm file of the Scala test data: published scales and a tuning
// library's edge cases. Each must load, or be refused with a reason; an accepted
// file must give a usable table and survive being written and read again.
//
// The edge cases (MIT licence, beside them) live in the repository. The published-scale
// sample carries no licence, so it stays outside; its tests run where it is present
// and report themselves skipped elsewhere.
#include "tuning/ScalaFiles.h"
#include "tuning/TuningEngine.h"
#include "tuning/TuningTestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace
{
    // Both roots come from compile definitions. The .kbm search below walks scalaData recursively,
    // so it also picks up mappings under edge-cases.
    const juce::File scalaData { juce::String (KV_TEST_DATA_DIR) + "/scala" };
    const juce::File archiveSample { juce::String (KV_SCALA_ARCHIVE_SAMPLE_DIR) };

    // This expands to a bare if statement ending in GTEST_SKIP, which returns from the test. It
    // must therefore be the first statement of a test body, and nothing after it runs when
    // archiveSample is not a directory.
    #define KV_SKIP_WITHOUT_ARCHIVE_SAMPLE()                                                             \
        if (! archiveSample.isDirectory())                                                               \
            GTEST_SKIP() << "the published-scale sample is not here (" << archiveSample.getFullPathName() \
                         << "): it has no licence to live in the repository, so only checkouts beside "   \
                            "the shared test data run this test"

    // Collects files at any depth whose extension matches without regard to case, so ".SCL" counts
    // as ".scl". The result is sorted by path so that failures and refusals are reported in a
    // stable order.
    juce::Array<juce::File> filesUnder (const juce::File& folder, const juce::String& extension)
    {
        juce::Array<juce::File> found;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
            if (entry.getFile().getFileExtension().equalsIgnoreCase (extension))
                found.add (entry.getFile());
        found.sort();
        return found;
    }

    // ASSERT_TRUE returns only from this helper, so the first bad note ends the check of this
    // table and the caller carries on with the next step.
    void expectUsableTable (const TuningEngine& engine, const juce::File& file)
    {
        for (int n = 0; n < 128; ++n)
        {
            const double hz = engine.getNoteFrequency (n);
            ASSERT_TRUE (std::isfinite (hz) && hz > 0.0) << file.getFullPathName() << " note " << n << ": " << hz;
        }
    }

    /** Loads every scale in the folder; returns how many were accepted and collects the refusals. */
    int checkScales (const juce::File& folder, std::map<juce::String, juce::String>& refusals,
                     bool expectEveryDegree)
    {
        int accepted = 0;

        for (const auto& file : filesUnder (folder, ".scl"))
        {
            // A fresh engine for each file means a refusal is judged from the default state. A
            // refused load must give a non-empty reason and leave the mode at standardTuning.
            TuningEngine engine;
            juce::String error;

            if (! engine.loadScalaFile (file, &error))
            {
                EXPECT_TRUE (error.isNotEmpty()) << file.getFullPathName();
                EXPECT_EQ (engine.getMode(), standardTuning) << file.getFullPathName();
                // The key is the path relative to the scanned folder, so printRefusals lists
                // refusals in path order.
                refusals[file.getRelativePathFrom (folder)] = error;
                continue;
            }

            ++accepted;
            // The last entry is the period and so must be positive. Every entry must be finite and
            // not negative, and a usable scale has at least two entries.
            const auto list = engine.getTuningIntervals();
            EXPECT_GE (list.size(), 2u);
            EXPECT_GT (list.back(), 0.0) << file.getFullPathName();
            for (const double cents : list)
                EXPECT_TRUE (std::isfinite (cents) && cents >= 0.0) << file.getFullPathName();

            // This runs only for the published sample: the engine must keep as many degrees as the
            // file's own note count says. The edge cases pass false.
            if (expectEveryDegree)
                EXPECT_EQ (engine.getDegreeCount(), ScalaFiles::parseScale (file.loadFileAsString()).noteCount)
                    << file.getFullPathName();

            expectUsableTable (engine, file);
            // The whole table is checked a second time after setTonicNote(5), so a scale that only
            // breaks once the tonic moves is still caught.
            engine.setTonicNote (5);
            expectUsableTable (engine, file);

            // export -> load gives the same cents, to the six decimals written
            TempTextFile copy (juce::String(), "copy.scl");
            // The text goes through ScalaFiles::writeTextFile, so the file writer's own output is
            // what gets read back.
            EXPECT_TRUE (ScalaFiles::writeTextFile (copy.file, engine.exportScala()));
            TuningEngine reader;
            juce::String readError;
            if (! reader.loadScalaFile (copy.file, &readError))
            {
                // A copy that cannot be read counts as one failure. The loop then moves to the
                // next file instead of comparing against an empty reader.
                ADD_FAILURE() << file.getFullPathName() << " does not read back: " << readError;
                continue;
            }
            EXPECT_EQ (reader.getTuningName(), engine.getTuningName()) << file.getFullPathName();

            const auto readBack = reader.getTuningIntervals();
            EXPECT_EQ (readBack.size(), list.size()) << file.getFullPathName();
            // Six written decimals round by at most 5e-7. The relative term allows double error on
            // large values. For example, 701.9550004 is written as 701.955000 and differs by 4e-7,
            // which is within tolerance.
            for (size_t i = 0; i < std::min (list.size(), readBack.size()); ++i)
                EXPECT_NEAR (readBack[i], list[i], 5.0e-7 + std::abs (list[i]) * 1.0e-15)
                    << file.getFullPathName() << " degree " << i;
        }

        return accepted;
    }

    // Prints in map order, i.e. sorted by relative path, under the summary line the test has just
    // printed.
    void printRefusals (const std::map<juce::String, juce::String>& refusals)
    {
        for (const auto& [path, reason] : refusals)
            std::cout << "  refused " << path << ": " << reason << "\n";
    }
}

TEST (ScalaArchive, PublishedScalesLoadOrAreRefusedWithAReason)
{
    KV_SKIP_WITHOUT_ARCHIVE_SAMPLE();
    const auto folder = archiveSample;
    // The sample must hold exactly 600 scales, so a changed sample fails here before the
    // acceptance count below means anything.
    ASSERT_EQ (filesUnder (folder, ".scl").size(), 600);

    std::map<juce::String, juce::String> refusals;
    const int accepted = checkScales (folder, refusals, true); // published scales: no degree is lost

    std::cout << "archive-sample: " << accepted << " of 600 scales accepted\n";
    printRefusals (refusals);
    // Up to 10 of the 600 may be refused. The refusals are printed either way so their reasons can
    // be read.
    EXPECT_GE (accepted, 590);
}

TEST (ScalaArchive, EdgeCaseScalesLoadOrAreRefusedWithAReason)
{
    std::map<juce::String, juce::String> refusals;
    // A different file count fails the test at once. The edge cases only need to load or be
    // refused with a reason, so no acceptance count is asserted.
    ASSERT_EQ (filesUnder (scalaData.getChildFile ("edge-cases"), ".scl").size(), 20);
    const int accepted = checkScales (scalaData.getChildFile ("edge-cases"), refusals, false);

    std::cout << "edge-cases: " << accepted << " scales accepted\n";
    printRefusals (refusals);
}

TEST (ScalaArchive, EveryMappingLoadsOrIsRefusedWithAReason)
{
    std::map<juce::String, juce::String> refusals;
    int accepted = 0;
    ASSERT_EQ (filesUnder (scalaData, ".kbm").size(), 38);

    for (const auto& file : filesUnder (scalaData, ".kbm"))
    {
        // Each mapping is loaded over two different temperament presets. Only the pythagorean pass
        // adds to accepted, so the printed figure counts files, not loads.
        for (const int preset : { (int) pythagorean, (int) bohlenPierce })
        {
            TuningEngine engine;
            engine.setTemperamentPreset (preset);
            juce::String error;

            if (! engine.loadKBMFile (file, &error))
            {
                EXPECT_TRUE (error.isNotEmpty()) << file.getFullPathName();
                EXPECT_FALSE (engine.getKeyboardMapping().active);
                // Both presets write the same key, so a file refused twice still appears once.
                refusals[file.getRelativePathFrom (scalaData)] = error;
                continue;
            }

            accepted += preset == pythagorean ? 1 : 0;
            const auto km = engine.getKeyboardMapping();
            EXPECT_TRUE (km.active);
            // A mapSize below 1 still yields 12 entries. For example, empty-extra.kbm has mapSize
            // 0 and a 12-entry mapping.
            EXPECT_EQ ((int) km.mapping.size(), km.mapSize >= 1 ? km.mapSize : 12) << file.getFullPathName();
            EXPECT_TRUE (std::isfinite (km.referenceFrequency) && km.referenceFrequency >= 0.0);
            expectUsableTable (engine, file);

            // Round trip through exportKBM: the mapping and the middle, reference, first and last
            // notes must all survive. ASSERT_TRUE stops the whole test if a copy fails to load.
            TempTextFile copy (engine.exportKBM(), "copy.kbm");
            TuningEngine reader;
            ASSERT_TRUE (reader.loadKBMFile (copy.file)) << file.getFullPathName();
            const auto back = reader.getKeyboardMapping();
            EXPECT_EQ (back.mapping, km.mapping) << file.getFullPathName();
            EXPECT_EQ (back.middleNote, km.middleNote);
            EXPECT_EQ (back.referenceNote, km.referenceNote);
            EXPECT_EQ (back.firstNote, km.firstNote);
            EXPECT_EQ (back.lastNote, km.lastNote);
        }
    }

    std::cout << "mappings: " << accepted << " accepted\n";
    printRefusals (refusals);
}

TEST (ScalaArchive, CommentAfterACentsValueKeepsTheDegree)
{
    // A published scale whose degree line reads "1055.14 ! F=/".
    KV_SKIP_WITHOUT_ARCHIVE_SAMPLE();
    // Every published scale is searched for the exact trimmed line, so the test depends on no
    // particular file name.
    const auto found = filesUnder (archiveSample, ".scl");
    int checked = 0;

    for (const auto& file : found)
    {
        const auto lines = ScalaFiles::splitTrimmedLines (file.loadFileAsString());
        if (! lines.contains ("1055.14 ! F=/"))
            continue;

        TuningEngine engine;
        ASSERT_TRUE (engine.loadScalaFile (file));
        const auto list = engine.getTuningIntervals();
        // std::find compares exactly, so the number before the '!' must parse to the same double
        // as the literal 1055.14.
        EXPECT_NE (std::find (list.begin(), list.end(), 1055.14), list.end()) << file.getFullPathName();
        ++checked;
    }

    // At least one sample file must contain that line; otherwise the loop checked nothing.
    EXPECT_GE (checked, 1);
}

TEST (ScalaArchive, StrictReadersRefusalsFollowOurRules)
{
    // Lines that cannot be read are skipped; reading stops at the note count.
    const auto bad = scalaData.getChildFile ("edge-cases/bad");
    struct Case { const char* file; size_t degrees; };

    // Each damaged file still loads. The degree count is 16, or 17 for extraline.scl, and the last
    // entry, the period, is 1200·log2(3) ≈ 1901.955 cents, the 3/1 tritave.
    for (const auto& c : { Case { "badnote.scl", 16 }, Case { "blanknote.scl", 16 }, Case { "missingnote.scl", 16 },
                           Case { "extraline.scl", 17 } })
    {
        TuningEngine engine;
        ASSERT_TRUE (engine.loadScalaFile (bad.getChildFile (c.file))) << c.file;
        EXPECT_EQ (engine.getDegreeCount(), (int) c.degrees) << c.file;
        EXPECT_NEAR (engine.getTuningIntervals().back(), 1200.0 * std::log2 (3.0), 1e-6) << c.file;
    }

    // A mapping entry that is no degree is refused, not played as degree 0.
    TuningEngine engine;
    juce::String garbageError;
    // The refusal must quote the bad entry and its text, and must leave no mapping active.
    EXPECT_FALSE (engine.loadKBMFile (bad.getChildFile ("garbage-key.kbm"), &garbageError));
    EXPECT_TRUE (garbageError.contains ("entry 5 (\"garbage\") is not a degree")) << garbageError;
    EXPECT_FALSE (engine.getKeyboardMapping().active);
    // The same engine is reused after the refusal, so each successful load here also shows the
    // refusal left nothing behind.
    ASSERT_TRUE (engine.loadKBMFile (bad.getChildFile ("missing-note.kbm")));
    // The expected 12 entries omit degree 7 and repeat degree 11.
    EXPECT_EQ (engine.getKeyboardMapping().mapping, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 11 }));
    ASSERT_TRUE (engine.loadKBMFile (bad.getChildFile ("empty-extra.kbm")));
    EXPECT_EQ (engine.getKeyboardMapping().mapSize, 0);
    EXPECT_EQ (engine.getKeyboardMapping().mapping.size(), 12u);

    juce::String error;
    // The error must report how many entries the file actually has, here 6.
    EXPECT_FALSE (engine.loadKBMFile (bad.getChildFile ("empty-bad.kbm"), &error));
    EXPECT_TRUE (error.contains ("this file has 6")) << error;
}

TEST (ScalaArchive, WhiteKeyMappingFromMiddleCAt261Hz)
{
    // Scale degrees on the white keys only, key 60 at 261.625565280 Hz.
    const auto edge = scalaData.getChildFile ("edge-cases");
    TuningEngine engine;
    // The scale is loaded before the mapping, and the mapping's reference pins key 60 to
    // 261.625565280 Hz.
    ASSERT_TRUE (engine.loadScalaFile (edge.getChildFile ("12-intune.scl")));
    ASSERT_TRUE (engine.loadKBMFile (edge.getChildFile ("mapping-whitekeys-c261.kbm")));

    for (int block = 0; block < 3; ++block)
    {
        // Mapped keys ignore masterTune: 60, 62 (the next degree, 100 cents up) and 72 (one
        // mapping repeat up, exactly 2/1) stay fixed. Unmapped key 61 follows it: 440·2^(-8/12) ≈
        // 277.18 Hz, then ≈ 280.33 Hz at 445.
        engine.setMasterTune (block == 2 ? 445.0 : 440.0); // the host's masterTune, applied every block
        EXPECT_NEAR (engine.getNoteFrequency (60), 261.625565280, 1e-9);
        EXPECT_NEAR (engine.getNoteFrequency (62), 261.625565280 * std::exp2 (100.0 / 1200.0), 1e-9);
        EXPECT_NEAR (engine.getNoteFrequency (72), 2 * 261.625565280, 1e-9);
        EXPECT_NEAR (engine.getNoteFrequency (61), engine.getMasterTune() * std::exp2 (-8.0 / 12.0), 1e-9); // unmapped
    }
}
