/*
 * Single-threaded tests of the tuning engine's frequency table, from the default 12-TET at A4
 * through custom cent lists, tonic rotation, the temperament preset table and Scala keyboard
 * mappings written to temporary files. Further tests cover per-note bends, refusal of non-finite
 * or non-positive lists, and the host-parameter and restore path. The helpers compute
 * equal-tempered and cent-offset pitches, build .kbm text in file order, load it and fail with the
 * parser's error message, and check that a whole table is finite and positive.
 */
#include "tuning/TuningEngine.h"
#include "tuning/TuningTestFiles.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <limits>
#include <string>

namespace
{
    constexpr double middleC = 261.6255653005986; // 440 * 2^(-9/12)

    // With the defaults, note 81 gives 880 Hz and note 57 gives 220 Hz.
    double equalTempered (int note, double a4 = 440.0, double stretch = 1.0)
    {
        return a4 * std::exp2 ((note - 69) * stretch / 12.0);
    }

    // For example, 1200 cents above 440 Hz gives 880 Hz, and -240 cents lowers a pitch by one
    // fifth of an octave.
    double centsAbove (double hz, double cents) { return hz * std::exp2 (cents / 1200.0); }

    // Writes the .kbm lines in file order after a `!` comment line, with a trailing newline. The
    // frequency is passed as text so tests can write "0", "440.0" or "261.625565" exactly as the
    // file should hold it.
    juce::String mappingText (int size, int first, int last, int middle, int reference, const juce::String& frequency,
                              int octaveDegree, const juce::StringArray& entries)
    {
        juce::StringArray lines { "! test mapping", juce::String (size), juce::String (first), juce::String (last),
                                  juce::String (middle), juce::String (reference), frequency, juce::String (octaveDegree) };
        lines.addArray (entries);
        return lines.joinIntoString ("\n") + "\n";
    }

    // The temporary file lives only for this call, which is long enough because the engine loads
    // it here.
    void loadMapping (TuningEngine& engine, const juce::String& text)
    {
        TempTextFile kbm (text, "test.kbm");
        juce::String error;
        ASSERT_TRUE (engine.loadKBMFile (kbm.file, &error)) << error;
    }

    // For example, a count of 3 gives the entries "0", "1" and "2", one key per degree.
    juce::StringArray linearEntries (int count)
    {
        juce::StringArray entries;
        for (int i = 0; i < count; ++i)
            entries.add (juce::String (i));
        return entries;
    }

    // Checks all 128 notes and names each failing note, so one call reports every bad entry.
    void expectTableUsable (const TuningEngine& engine)
    {
        for (int n = 0; n < 128; ++n)
        {
            const double hz = engine.getNoteFrequency (n);
            EXPECT_TRUE (std::isfinite (hz) && hz > 0.0) << "note " << n << " gives " << hz;
        }
    }
}

//==============================================================================
TEST (TuningEngineStandardMode, DefaultEngineIsTwelveTetFromA440)
{
    TuningEngine engine;
    EXPECT_EQ (engine.getMode(), standardTuning);
    EXPECT_EQ (engine.getTuningName(), "12-TET Standard");
    EXPECT_DOUBLE_EQ (engine.getNoteFrequency (69), 440.0);
    EXPECT_NEAR (engine.getNoteFrequency (60), middleC, 1e-9);

    for (int n = 0; n < 128; ++n)
        EXPECT_NEAR (engine.getNoteFrequency (n), equalTempered (n), 1e-9 * equalTempered (n));
}

TEST (TuningEngineStandardMode, OctaveStretchWidensEveryDistanceFromA4)
{
    TuningEngine engine;
    engine.setOctaveStretch (1.1f);
    // With stretch 1.1, one octave above A4 (note 81) is 440 * 2^1.1 and one below is 440 *
    // 2^-1.1, while A4 itself stays put.
    EXPECT_NEAR (engine.getNoteFrequency (81), 440.0 * std::exp2 ((double) 1.1f), 1e-9);
    EXPECT_NEAR (engine.getNoteFrequency (57), 440.0 * std::exp2 (-(double) 1.1f), 1e-9);
    EXPECT_DOUBLE_EQ (engine.getNoteFrequency (69), 440.0);
}

TEST (TuningEngineStandardMode, ScalarSettersClampAndKeepThresholds)
{
    TuningEngine engine;

    engine.setMasterTune (442.0);
    EXPECT_DOUBLE_EQ (engine.getMasterTune(), 442.0);
    EXPECT_DOUBLE_EQ (engine.getNoteFrequency (69), 442.0);

    engine.setMasterTune (442.005); // within 0.01: nothing changes
    EXPECT_DOUBLE_EQ (engine.getMasterTune(), 442.0);
    EXPECT_DOUBLE_EQ (engine.getNoteFrequency (69), 442.0);

    // A4 is clamped to 400..480. The NaN afterwards leaves the stored 400.
    engine.setMasterTune (1000.0);
    EXPECT_DOUBLE_EQ (engine.getMasterTune(), 480.0);
    EXPECT_DOUBLE_EQ (engine.getNoteFrequency (69), 480.0);
    engine.setMasterTune (-5.0);
    EXPECT_DOUBLE_EQ (engine.getMasterTune(), 400.0);
    engine.setMasterTune (std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ (engine.getMasterTune(), 400.0);

    // Stretch is clamped to 0.95..1.25.
    engine.setOctaveStretch (0.5f);
    EXPECT_FLOAT_EQ (engine.getOctaveStretch(), 0.95f);
    engine.setOctaveStretch (3.0f);
    EXPECT_FLOAT_EQ (engine.getOctaveStretch(), 1.25f);
    engine.setOctaveStretch (1.2505f); // within 0.001 of the stored value
    EXPECT_FLOAT_EQ (engine.getOctaveStretch(), 1.25f);

    // The bend range is clamped to 1..48 semitones.
    engine.setPitchBendRange (0.0f);
    EXPECT_FLOAT_EQ (engine.getPitchBendRange(), 1.0f);
    engine.setPitchBendRange (100.0f);
    EXPECT_FLOAT_EQ (engine.getPitchBendRange(), 48.0f);

    // The tonic is clamped to 0..11.
    engine.setTonicNote (15);
    EXPECT_EQ (engine.getTonic(), 11);
    engine.setTonicNote (-3);
    EXPECT_EQ (engine.getTonic(), 0);
}

//==============================================================================
TEST (TuningEngineCustomScale, TwelveTetListGivesTheStandardTable)
{
    TuningEngine engine;
    // The default list used as a custom scale switches to the custom mode, yet gives exactly the
    // standard table.
    ASSERT_TRUE (engine.setScale (engine.getTuningIntervals(), "Custom"));
    EXPECT_EQ (engine.getMode(), customTuning);
    EXPECT_EQ (engine.getTuningName(), "Custom");

    for (int n = 0; n < 128; ++n)
        EXPECT_NEAR (engine.getNoteFrequency (n), equalTempered (n), 1e-9 * equalTempered (n));
}

TEST (TuningEngineCustomScale, TonicTransposesTheScaleFromItsKey)
{
    TuningEngine engine;
    engine.setScale ({ 0, 90, 200, 310, 400, 500, 590, 700, 810, 900, 1000, 1110, 1200 }, "Uneven");
    engine.setTonicNote (3);

    // With tonic 3, key 63 is degree 0 and keeps its 12-TET pitch. Key 62 is degree 11 one period
    // down, 1110 - 1200 = -90 cents, and key 75 is degree 0 one period up.
    EXPECT_NEAR (engine.getNoteFrequency (63), equalTempered (63), 1e-9);
    EXPECT_NEAR (engine.getNoteFrequency (64), centsAbove (equalTempered (63), 90), 1e-9);
    EXPECT_NEAR (engine.getNoteFrequency (62), centsAbove (equalTempered (63), 1110 - 1200), 1e-9);
    EXPECT_NEAR (engine.getNoteFrequency (75), 2.0 * equalTempered (63), 1e-9);
}

TEST (TuningEngineCustomScale, FiveDegreeScaleRepeatsEveryFiveKeys)
{
    TuningEngine engine;
    engine.setScale ({ 0, 240, 480, 720, 960, 1200 }, "Five");

    // Key 60 is degree 0, so key 65 starts the next period. Key 59 is degree 4 one period down
    // (960 - 1200 = -240 cents), and key 62 is degree 2.
    const double c = engine.getNoteFrequency (60);
    EXPECT_NEAR (c, middleC, 1e-9);
    EXPECT_NEAR (engine.getNoteFrequency (65), 2.0 * c, 1e-9);
    EXPECT_NEAR (engine.getNoteFrequency (59), centsAbove (c, -240), 1e-9);
    EXPECT_NEAR (engine.getNoteFrequency (62), centsAbove (c, 480), 1e-9);
}

TEST (TuningEngineCustomScale, StretchAndA4ApplyToTheCustomTable)
{
    TuningEngine engine;
    engine.setScale ({ 0, 240, 480, 720, 960, 1200 }, "Five");
    engine.setMasterTune (432.0);
    engine.setOctaveStretch (1.05f);

    const double s = (double) 1.05f;
    // Middle C moves with both A4 and the stretch: 432 * 2^(-9 * 1.05 / 12).
    const double c = 432.0 * std::exp2 (-9.0 * s / 12.0);
    EXPECT_NEAR (engine.getNoteFrequency (60), c, 1e-9);
    EXPECT_NEAR (engine.getNoteFrequency (65), c * std::exp2 (s), 1e-9);
    EXPECT_NEAR (engine.getNoteFrequency (61), c * std::exp2 (240.0 * s / 1200.0), 1e-9);
}

TEST (TuningEngineCustomScale, SetScaleInsertsTheLeadingZero)
{
    TuningEngine engine;
    std::vector<double> list;
    for (int i = 1; i <= 12; ++i)
        list.push_back (100.0 * i);

    // A list without a leading 0 gets one inserted, so twelve entries become thirteen and the
    // degree count is 12.
    ASSERT_TRUE (engine.setScale (list, "Shifted"));
    EXPECT_EQ (engine.getTuningIntervals().size(), 13u);
    EXPECT_EQ (engine.getTuningIntervals().front(), 0.0);
    EXPECT_EQ (engine.getDegreeCount(), 12);
}

TEST (TuningEngineCustomScale, EmptyListPlaysTwelveTetOnEveryKey)
{
    TuningEngine engine;
    // An empty list is accepted and stored as { 0 }, with no degrees. It still counts as the
    // custom mode, but every key plays 12-TET.
    ASSERT_TRUE (engine.setScale ({}, "Nothing"));
    EXPECT_EQ (engine.getTuningIntervals(), std::vector<double> { 0.0 });
    EXPECT_EQ (engine.getDegreeCount(), 0);
    EXPECT_EQ (engine.getMode(), customTuning);

    for (int n = 0; n < 128; ++n)
        EXPECT_NEAR (engine.getNoteFrequency (n), equalTempered (n), 1e-9 * equalTempered (n));
}

TEST (TuningEngineCustomScale, SingleIntervalEditsTheCurrentList)
{
    TuningEngine engine;
    engine.setScale ({ 0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1200 }, "Eleven");
    EXPECT_TRUE (engine.setSingleInterval (3, 333.0));
    EXPECT_EQ (engine.getTuningIntervals()[3], 333.0);
    EXPECT_EQ (engine.getTuningIntervals().size(), 12u);
    EXPECT_EQ (engine.getTuningName(), "Custom") << "an edited scale is no longer the one its name named";
    EXPECT_EQ (engine.getSnapshot().scaleName, "Custom") << "the name a saved project keeps";

    // Index 12 equals the list length of this eleven-degree scale, so it lies past the period and
    // is refused.
    EXPECT_FALSE (engine.setSingleInterval (12, 50.0)); // outside the list: ignored
    EXPECT_EQ (engine.getTuningIntervals().size(), 12u);

    engine.setScale ({}, "Nothing");
    // On the one-entry list { 0 } the edit gives a 13-entry list with entry 1 set to 90.
    EXPECT_TRUE (engine.setSingleInterval (1, 90.0));
    EXPECT_EQ (engine.getTuningIntervals().size(), 13u);
    EXPECT_EQ (engine.getTuningIntervals()[1], 90.0);
    EXPECT_EQ (engine.getTuningName(), "Custom");
}

// A refused edit changes nothing: not the list, its name, the mode, the preset or the table.
TEST (TuningEngineCustomScale, RefusedSingleIntervalChangesNothing)
{
    struct Case
    {
        const char* what;
        std::vector<double> scale; // empty: the default engine
        int index;
        double cents;
    };

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Out-of-range indices, including INT_MAX, a NaN value, a zero period on the one-entry list
    // and an index past the period of a five-degree list.
    const Case cases[] = {
        { "default engine, index past the period", {}, 13, 50.0 },
        { "default engine, negative index", {}, -1, 50.0 },
        { "default engine, largest index", {}, INT_MAX, 50.0 },
        { "default engine, not a number", {}, 3, nan },
        { "single-entry list, index past the twelve-step list", { 0 }, 13, 50.0 },
        { "single-entry list, zero period", { 0 }, 12, 0.0 },
        { "five degrees, index past the period", { 0, 240, 480, 720, 960, 1200 }, 6, 50.0 },
    };

    for (const auto& c : cases)
    {
        TuningEngine engine;
        if (! c.scale.empty())
            ASSERT_TRUE (engine.setScale (c.scale, "Before"));
        engine.setTonicNote (2);

        const auto intervals = engine.getTuningIntervals();
        const auto name = engine.getTuningName();
        const auto scaleName = engine.getScaleName();
        const int mode = engine.getMode(), preset = engine.getTemperamentPreset();
        std::vector<double> table;
        for (int n = 0; n < 128; ++n)
            table.push_back (engine.getNoteFrequency (n));

        // Every refusal returns false, and all that was recorded just before must read back
        // unchanged, the table compared exactly.
        EXPECT_FALSE (engine.setSingleInterval (c.index, c.cents)) << c.what;

        EXPECT_EQ (engine.getTuningIntervals(), intervals) << c.what;
        EXPECT_EQ (engine.getTuningName(), name) << c.what;
        EXPECT_EQ (engine.getScaleName(), scaleName) << c.what;
        EXPECT_EQ (engine.getMode(), mode) << c.what;
        EXPECT_EQ (engine.getTemperamentPreset(), preset) << c.what;
        for (int n = 0; n < 128; ++n)
            EXPECT_EQ (engine.getNoteFrequency (n), table[(size_t) n]) << c.what << ", note " << n;
    }
}

//==============================================================================
struct PresetCase
{
    int index;
    const char* name;
    double degree9Cents;
    double period;
};

// gtest prints a parameter through this overload in failure messages, showing the row index and
// its name.
void PrintTo (const PresetCase& c, std::ostream* os) { *os << c.index << " \"" << c.name << "\""; }

// Keeps only letters and digits, as gtest test names allow. For example, row 2 becomes
// "Row2_ZarlinoJustMajor".
std::string presetCaseName (const ::testing::TestParamInfo<PresetCase>& info)
{
    std::string name = "Row" + std::to_string (info.param.index) + "_";
    for (const char* p = info.param.name; *p != 0; ++p)
        if (std::isalnum ((unsigned char) *p))
            name += *p;
    return name;
}

class TuningEnginePresets : public ::testing::TestWithParam<PresetCase> {};

// With tonic 0, key 60 keeps the 12-TET middle C whatever the preset, and key 69 sounds the row's
// degree 9 above it. For Bohlen-Pierce that is 1316.7 cents.
TEST_P (TuningEnginePresets, TonicKeyKeepsItsPitchAndA4IsDegreeNine)
{
    const auto& c = GetParam();
    TuningEngine engine;
    engine.setTemperamentPreset (c.index);

    EXPECT_EQ (engine.getTemperamentPreset(), c.index);
    EXPECT_EQ (engine.getScaleName(), c.name);
    EXPECT_EQ (engine.getTuningIntervals().size(), 13u);
    EXPECT_EQ (engine.getTuningIntervals().back(), c.period);
    EXPECT_EQ (engine.getMode(), c.index == 0 ? standardTuning : customTuning);
    EXPECT_NEAR (engine.getNoteFrequency (60), middleC, 1e-9);
    EXPECT_NEAR (engine.getNoteFrequency (69), centsAbove (middleC, c.degree9Cents), 1e-9);
}

INSTANTIATE_TEST_SUITE_P (AllRows, TuningEnginePresets, ::testing::Values (
    PresetCase { 0, "Equal 12-TET", 900.0, 1200 },
    PresetCase { 1, "Pythagorean", 905.865, 1200 },
    PresetCase { 2, "Zarlino (Just Major)", 884.36, 1200 },
    PresetCase { 3, "Meantone (1/4 comma)", 889.74, 1200 },
    PresetCase { 4, "Werckmeister III", 888.27, 1200 },
    PresetCase { 5, "Kirnberger III", 889.74, 1200 },
    PresetCase { 6, "Vallotti", 894.13, 1200 },
    PresetCase { 7, "Well Tempered", 894.135, 1200 },
    PresetCase { 8, "Just Intonation", 884.36, 1200 },
    PresetCase { 9, "Bohlen-Pierce", 1316.7, 1902 }),
    presetCaseName);

TEST (TuningEnginePresetRules, EveryRowHoldsItsTwelveDegreesAndPeriod)
{
    struct Row { const char* name; std::vector<double> list; };
    const Row rows[] = {
        { "Equal 12-TET", { 0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200 } },
        { "Pythagorean", { 0, 113.685, 203.91, 294.135, 407.82, 498.045, 611.73, 701.955, 815.64, 905.865, 996.09, 1109.775, 1200 } },
        { "Zarlino (Just Major)", { 0, 111.73, 203.91, 315.64, 386.31, 498.04, 582.51, 701.96, 813.69, 884.36, 1017.6, 1088.27, 1200 } },
        { "Meantone (1/4 comma)", { 0, 76.05, 193.16, 310.26, 386.31, 503.42, 579.47, 696.58, 772.63, 889.74, 1006.84, 1082.89, 1200 } },
        { "Werckmeister III", { 0, 90.225, 192.18, 294.135, 390.225, 498.045, 588.27, 696.09, 792.18, 888.27, 996.09, 1092.18, 1200 } },
        { "Kirnberger III", { 0, 90.18, 193.16, 294.13, 386.31, 498.04, 590.22, 696.58, 792.18, 889.74, 996.09, 1088.27, 1200 } },
        { "Vallotti", { 0, 94.13, 196.09, 298.04, 392.18, 501.96, 592.18, 698.04, 796.09, 894.13, 1000, 1090.22, 1200 } },
        { "Well Tempered", { 0, 94.135, 196.09, 298.045, 392.18, 500, 594.135, 698.045, 796.09, 894.135, 1000, 1092.18, 1200 } },
        { "Just Intonation", { 0, 111.73, 203.91, 315.64, 386.31, 498.04, 582.51, 701.96, 813.69, 884.36, 996.09, 1088.27, 1200 } },
        { "Bohlen-Pierce", { 0, 146.3, 292.6, 438.9, 585.2, 731.5, 877.8, 1024.1, 1170.4, 1316.7, 1463, 1609.3, 1902 } },
    };

    // Rows 0..9 hold fixed lists. Index 10, the custom index, has no list and no name in the
    // static table.
    for (int index = 0; index < 10; ++index)
    {
        const auto& row = rows[index];
        EXPECT_EQ (TuningEngine::getTemperamentPresetName (index), row.name);
        EXPECT_EQ (TuningEngine::getTemperamentPresetIntervals (index), row.list) << row.name;

        TuningEngine engine;
        // The engine starts on a different three-entry scale, so the preset must replace the whole
        // list, not edit it.
        engine.setScale ({ 0, 500, 1200 }, "Before");
        engine.setTemperamentPreset (index);
        EXPECT_EQ (engine.getScaleName(), row.name);
        EXPECT_EQ (engine.getTuningIntervals(), row.list) << row.name;
        EXPECT_EQ (engine.getDegreeCount(), 12) << row.name;
    }

    EXPECT_TRUE (TuningEngine::getTemperamentPresetIntervals (10).empty());
    EXPECT_TRUE (TuningEngine::getTemperamentPresetName (10).isEmpty());
}

TEST (TuningEnginePresetRules, PythagoreanNoteA4IsFourFortyOnePointFourNine)
{
    TuningEngine engine;
    engine.setTemperamentPreset (pythagorean);
    // Degree 9 is 905.865 cents above middle C, which is 5.865 cents above 440 Hz, about 441.49
    // Hz.
    EXPECT_NEAR (engine.getNoteFrequency (69), 441.49, 0.005);
}

TEST (TuningEnginePresetRules, BohlenPierceHasTwelveStepsAndPeriod1902)
{
    TuningEngine engine;
    engine.setTemperamentPreset (bohlenPierce);
    const auto list = engine.getTuningIntervals();
    ASSERT_EQ (list.size(), 13u);
    for (int k = 0; k < 12; ++k)
        EXPECT_NEAR (list[(size_t) k], k * 146.3, 1e-9);
    EXPECT_EQ (list[12], 1902.0);
}

TEST (TuningEnginePresetRules, CustomIndexKeepsScaleNameAndMode)
{
    TuningEngine engine;
    engine.setScale ({ 0, 240, 480, 720, 960, 1200 }, "Five");
    const double before = engine.getNoteFrequency (62);

    // The custom index keeps the stored list, name and table, only recording index 10.
    engine.setTemperamentPreset (customPreset);
    EXPECT_EQ (engine.getTemperamentPreset(), 10);
    EXPECT_EQ (engine.getTuningName(), "Five");
    EXPECT_EQ (engine.getMode(), customTuning);
    EXPECT_DOUBLE_EQ (engine.getNoteFrequency (62), before);
}

TEST (TuningEnginePresetRules, PresetZeroStoresItsListButShowsStandard)
{
    TuningEngine engine;
    engine.setTemperamentPreset (pythagorean);
    // Preset 0 stores the Equal 12-TET list and name while the engine reports the standard mode
    // and its own tuning name.
    engine.setTemperamentPreset (equal12Tet);
    EXPECT_EQ (engine.getMode(), standardTuning);
    EXPECT_EQ (engine.getTuningName(), "12-TET Standard");
    EXPECT_EQ (engine.getScaleName(), "Equal 12-TET");
}

TEST (TuningEnginePresetRules, IndexOutsideTheTableIsIgnored)
{
    TuningEngine engine;
    engine.setTemperamentPreset (pythagorean);
    const double before = engine.getNoteFrequency (69);

    // Negative, past-the-table and extreme indices are all ignored, leaving the Pythagorean preset
    // and its table.
    for (const int index : { -1, 11, 42, INT_MAX, INT_MIN })
    {
        engine.setTemperamentPreset (index);
        EXPECT_EQ (engine.getTemperamentPreset(), pythagorean) << index;
        EXPECT_EQ (engine.getScaleName(), "Pythagorean") << index;
        EXPECT_EQ (engine.getMode(), customTuning) << index;
        EXPECT_DOUBLE_EQ (engine.getNoteFrequency (69), before) << index;
    }
}

//==============================================================================
TEST (TuningEngineMapping, DefaultMappingPutsTheReferenceKeyOnA4)
{
    TuningEngine engine;
    engine.setTemperamentPreset (pythagorean);
    // Reference key 69 with frequency 0, so key 69 plays degree 9 at A4. Key 60 is then 905.865
    // cents lower, about 260.74 Hz.
    loadMapping (engine, mappingText (12, 0, 127, 60, 69, "0", 12, linearEntries (12)));

    EXPECT_NEAR (engine.getNoteFrequency (69), 440.0, 1e-9);
    EXPECT_NEAR (engine.getNoteFrequency (60), 440.0 * std::exp2 (-905.865 / 1200.0), 1e-9);
    EXPECT_NEAR (engine.getNoteFrequency (60), 260.74, 0.005);
    EXPECT_NEAR (engine.getNoteFrequency (72), 2.0 * engine.getNoteFrequency (60), 1e-9);

    engine.setMasterTune (432.0); // frequency 0 in the file: the reference follows A4
    EXPECT_NEAR (engine.getNoteFrequency (69), 432.0, 1e-9);
}

TEST (TuningEngineMapping, UnmappedAndOutsideKeysPlayEqualTempered)
{
    TuningEngine engine;
    engine.setTemperamentPreset (pythagorean);
    // Keys 36..96 with a 440 Hz reference; both "x" and "X" mark an unmapped entry.
    loadMapping (engine, mappingText (12, 36, 96, 60, 69, "440.0", 12,
                                      { "0", "x", "2", "X", "4", "5", "x", "7", "8", "9", "10", "11" }));

    // 61, 63 and 66 are unmapped, and 73 and 49 are key 61 one repetition up and down, so all keep
    // their equal-tempered pitch.
    for (const int key : { 61, 63, 66, 73, 49 })
        EXPECT_NEAR (engine.getNoteFrequency (key), equalTempered (key), 1e-9) << key;

    // Keys below 36 and above 96 lie outside the mapping.
    for (const int key : { 0, 35, 97, 127 })
        EXPECT_NEAR (engine.getNoteFrequency (key), equalTempered (key), 1e-9) << key;

    // Key 64 is degree 4, measured from degree 9 on the reference key: 407.82 - 905.865 cents from
    // 440 Hz.
    EXPECT_NEAR (engine.getNoteFrequency (64), centsAbove (440.0, 407.82 - 905.865), 1e-9);
    EXPECT_NEAR (engine.getNoteFrequency (36), centsAbove (440.0, -2 * 1200 - 905.865), 1e-9);
    EXPECT_NEAR (engine.getNoteFrequency (96), centsAbove (440.0, 3 * 1200 - 905.865), 1e-9);
}

TEST (TuningEngineMapping, UnmappedReferenceKeyUsesDegreeZero)
{
    TuningEngine engine;
    engine.setTemperamentPreset (pythagorean);
    auto entries = linearEntries (12);
    entries.set (9, "x");
    loadMapping (engine, mappingText (12, 0, 127, 60, 69, "440", 12, entries));

    // Degree 0 stands in for the reference: key 60 sounds at the reference frequency.
    EXPECT_NEAR (engine.getNoteFrequency (60), 440.0, 1e-9);
    // Key 67 plays degree 7, 701.955 cents above the 440 Hz degree 0. The unmapped key 69 stays
    // equal-tempered.
    EXPECT_NEAR (engine.getNoteFrequency (67), centsAbove (440.0, 701.955), 1e-9);
    EXPECT_NEAR (engine.getNoteFrequency (69), equalTempered (69), 1e-9);
}

TEST (TuningEngineMapping, EntryAtTheDegreeCountPlaysThePeriod)
{
    TuningEngine engine;
    engine.setTemperamentPreset (pythagorean);
    // Three keys per repetition from middle key 60, which is also the reference at 200 Hz. The
    // entries are 0, 12 (the period) and 40 (above the degree count).
    loadMapping (engine, mappingText (3, 0, 127, 60, 60, "200", 12, { "0", "12", "40" }));

    EXPECT_NEAR (engine.getNoteFrequency (60), 200.0, 1e-9);
    EXPECT_NEAR (engine.getNoteFrequency (61), 400.0, 1e-9);
    EXPECT_NEAR (engine.getNoteFrequency (62), 400.0, 1e-9);
    // each repetition of three keys spans one period
    EXPECT_NEAR (engine.getNoteFrequency (63), 400.0, 1e-9);
    // Key 57 is one repetition below key 60, so it plays degree 0 a period lower, at 100 Hz.
    EXPECT_NEAR (engine.getNoteFrequency (57), 100.0, 1e-9);
}

TEST (TuningEngineMapping, TonicSelectsTheModeOnTheMiddleKey)
{
    TuningEngine engine;
    engine.setScale ({ 0, 200, 500, 700, 900, 1200 }, "Uneven five");
    loadMapping (engine, mappingText (5, 0, 127, 60, 60, "300", 5, linearEntries (5)));
    engine.setTonicNote (7); // 7 mod 5: degree 2 comes onto the middle key

    // The rotated list is 0, 200, 400, 700, 900, 1200, so the middle key sits at 300 Hz and key 65
    // a period above it at 600 Hz.
    EXPECT_NEAR (engine.getNoteFrequency (60), 300.0, 1e-9);
    EXPECT_NEAR (engine.getNoteFrequency (61), centsAbove (300.0, 200), 1e-9);
    EXPECT_NEAR (engine.getNoteFrequency (62), centsAbove (300.0, 400), 1e-9);
    EXPECT_NEAR (engine.getNoteFrequency (63), centsAbove (300.0, 700), 1e-9);
    EXPECT_NEAR (engine.getNoteFrequency (64), centsAbove (300.0, 900), 1e-9);
    EXPECT_NEAR (engine.getNoteFrequency (65), 600.0, 1e-9);
}

// The degree a key plays under a mapping is the degree whose pitch sounds: two keys lie as far
// apart (modulo the period) as their degrees do, whatever the tonic rotates.
TEST (TuningEngineMapping, MappedDegreeIsTheDegreeTheKeySounds)
{
    TuningEngine engine;
    EXPECT_FALSE (engine.getMappedDegree (60).has_value()) << "no mapping: the page's own layout applies";

    // A five-degree scale with a 1902-cent period, so the check below works modulo that period
    // rather than an octave.
    const std::vector<double> scale { 0, 200, 500, 700, 900, 1902 };
    engine.setScale (scale, "Uneven five over a tritave");
    // Six keys per repetition: 0, 2, unmapped, 4, 5 (the period), 1; keys 40..90 only.
    loadMapping (engine, mappingText (6, 40, 90, 60, 60, "300", 5, { "0", "2", "x", "4", "5", "1" }));

    for (int tonic : { 0, 3, 7 })
    {
        engine.setTonicNote (tonic);
        // The degree the tonic rotates onto entry 0.
        const int start = tonic % 5;

        struct Case { int key; int entry; };
        // Keys 54 and 66 are key 60 one repetition down and up, and key 59 is key 65 one
        // repetition down. An entry of 5 (the period) wraps to the start degree.
        for (auto c : { Case { 60, 0 }, Case { 61, 2 }, Case { 63, 4 }, Case { 64, 5 }, Case { 65, 1 }, Case { 54, 0 },
                        Case { 59, 1 }, Case { 66, 0 } })
            EXPECT_EQ (engine.getMappedDegree (c.key).value_or (-9), (start + c.entry) % 5) << "tonic " << tonic << " key " << c.key;

        // Key 62 and its repetitions 56 and 68 hold the unmapped entry. Keys 39 and 91 and the
        // ends 0 and 127 lie outside 40..90. All read -1.
        for (int key : { 62, 56, 68, 39, 91, 0, 127 })
            EXPECT_EQ (engine.getMappedDegree (key).value_or (-9), -1) << "tonic " << tonic << " key " << key;

        const double base = engine.getNoteFrequency (60);
        const int baseDegree = *engine.getMappedDegree (60);

        for (int key = 40; key <= 90; ++key)
        {
            const int d = engine.getMappedDegree (key).value_or (-1);
            if (d < 0)
                continue;
            // Cents from key 60. `std::remainder` by 1902 removes whole periods, so only the
            // distance within a period is compared.
            const double heard = 1200.0 * std::log2 (engine.getNoteFrequency (key) / base);
            const double expected = scale[(size_t) d] - scale[(size_t) baseDegree];
            const double off = std::remainder (heard - expected, 1902.0);
            EXPECT_NEAR (off, 0.0, 1e-6) << "tonic " << tonic << " key " << key << " degree " << d;
        }
    }

    engine.setTemperamentPreset (equal12Tet);
    EXPECT_FALSE (engine.getMappedDegree (60).has_value()) << "the standard mode plays no mapping";
}

TEST (TuningEngineMapping, PresetZeroIgnoresAnActiveMapping)
{
    TuningEngine engine;
    engine.setTemperamentPreset (pythagorean);
    loadMapping (engine, mappingText (7, 0, 127, 60, 62, "123.4", 7, linearEntries (7)));
    engine.setTemperamentPreset (equal12Tet);

    for (int n = 0; n < 128; ++n)
        EXPECT_NEAR (engine.getNoteFrequency (n), equalTempered (n), 1e-9 * equalTempered (n));
}

TEST (TuningEngineMapping, MappingFrequencySurvivesTheTuningParametersOfAudioBlocks)
{
    TuningEngine engine;
    engine.setTemperamentPreset (pythagorean);
    // The reference key 60 is given 261.625565 Hz directly, not zero, so the mapping holds its own
    // frequency.
    loadMapping (engine, mappingText (12, 0, 127, 60, 60, "261.625565", 12, linearEntries (12)));

    EXPECT_NEAR (engine.getNoteFrequency (60), 261.625565, 1e-9);
    EXPECT_NEAR (engine.getNoteFrequency (67), centsAbove (261.625565, 701.955), 1e-9);
    EXPECT_DOUBLE_EQ (engine.getMasterTune(), 440.0); // A4 is not taken over by the mapping

    // What the audio callback applies every block, with the host's masterTune at 440 and then at 442.
    for (const double masterTune : { 440.0, 440.0, 442.0, 442.0 })
    {
        engine.setMasterTune (masterTune);
        engine.setOctaveStretch (1.0f);
        engine.setPitchBendRange (2.0f);
        // Per-block setters, including a new A4, must not move a mapping whose reference frequency
        // is set.
        EXPECT_NEAR (engine.getNoteFrequency (60), 261.625565, 1e-9);
    }

    EXPECT_DOUBLE_EQ (engine.getMasterTune(), 442.0);
    // The export writes the mapping's frequency back unchanged.
    EXPECT_TRUE (engine.exportKBM().contains ("\n261.625565\n"));
}

//==============================================================================
TEST (TuningEngineBends, BendAppliesTheRangeAtFullDeflection)
{
    TuningEngine engine;
    const double table = engine.getNoteFrequency (60);

    struct Case { float bend; float range; double factor; };
    // The factor is 2^(bend * range / 12). A range of 48 at full deflection is four octaves, a
    // factor of 16, and a bend of 7 is clamped to full deflection.
    for (const auto& c : { Case { 1.0f, 2.0f, std::exp2 (2.0 / 12.0) }, Case { -1.0f, 2.0f, std::exp2 (-2.0 / 12.0) },
                           Case { 1.0f, 48.0f, 16.0 }, Case { -1.0f, 48.0f, 1.0 / 16.0 },
                           Case { 0.5f, 2.0f, std::exp2 (1.0 / 12.0) }, Case { 7.0f, 2.0f, std::exp2 (2.0 / 12.0) } })
    {
        engine.setPitchBendRange (c.range);
        engine.setNoteBend (60, c.bend);
        EXPECT_NEAR (engine.getNoteFrequency (60), table * c.factor, 1e-9) << c.bend << " " << c.range;
    }
}

TEST (TuningEngineBends, UntouchedSlotHasNoBendAndNotesAreClamped)
{
    TuningEngine engine;
    engine.setPitchBendRange (48.0f);
    EXPECT_DOUBLE_EQ (engine.getNoteFrequency (61), equalTempered (61));

    // Note numbers are clamped to 0..127 both when setting a bend and when reading a frequency, so
    // the bend set through 300 lands on 127. Note 200 reads 127, and -4 reads 0.
    engine.setNoteBend (300, 1.0f);
    EXPECT_DOUBLE_EQ (engine.getNoteFrequency (200), equalTempered (127) * 16.0);
    EXPECT_DOUBLE_EQ (engine.getNoteFrequency (127), equalTempered (127) * 16.0);
    EXPECT_DOUBLE_EQ (engine.getNoteFrequency (-4), equalTempered (0));
}

//==============================================================================
TEST (TuningEngineOutsideNumbers, NonFiniteOrNonPositivePeriodListsAreRefused)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    TuningEngine engine;
    engine.setScale ({ 0, 240, 480, 720, 960, 1200 }, "Five");
    const auto table = engine.getNoteFrequency (62);

    // Any NaN or infinity is refused, and so is a period of zero or less. {100, 200, 0} gains a
    // leading 0 and ends on a zero period.
    const std::vector<std::vector<double>> refused {
        { 0, 100, nan, 1200 }, { 0, inf, 1200 }, { 0, 100, -inf }, { nan }, { 100, 200, 0 }, { 0, 500, -1200 }
    };

    for (const auto& list : refused)
    {
        EXPECT_FALSE (engine.setScale (list, "Broken"));
        EXPECT_EQ (engine.getTuningName(), "Five");
        EXPECT_EQ (engine.getTuningIntervals().size(), 6u);
        EXPECT_DOUBLE_EQ (engine.getNoteFrequency (62), table);
    }

    // The same rules hold for single edits, where index 5 is this list's period.
    EXPECT_FALSE (engine.setSingleInterval (2, nan));
    EXPECT_FALSE (engine.setSingleInterval (2, inf));
    EXPECT_FALSE (engine.setSingleInterval (5, 0.0)); // the period
    EXPECT_FALSE (engine.setSingleInterval (5, -1200.0));
    EXPECT_EQ (engine.getTuningIntervals(), (std::vector<double> { 0, 240, 480, 720, 960, 1200 }));
    EXPECT_DOUBLE_EQ (engine.getNoteFrequency (62), table);
}

TEST (TuningEngineOutsideNumbers, ExtremeButFiniteScalesNeverGiveUnusableFrequencies)
{
    TuningEngine engine;

    // Huge, negative and near-zero finite cent values must never leave a non-finite or
    // non-positive frequency in the table.
    engine.setScale ({ 0, 1.0e7, 2.0e7 }, "Huge");
    expectTableUsable (engine);
    engine.setScale ({ 0, -1.0e7, 1.0e-9 }, "Tiny");
    expectTableUsable (engine);
    engine.setScale ({ 0, 1.0e300, 1.0e307 }, "Enormous");
    expectTableUsable (engine);

    // Two degrees with a 20000 Hz reference on the middle key.
    loadMapping (engine, mappingText (2, 0, 127, 60, 60, "20000", 2, { "0", "1" }));
    expectTableUsable (engine);

    // Full bends up and down at the widest range, on top of the extreme table.
    engine.setPitchBendRange (48.0f);
    for (int n = 0; n < 128; ++n)
        engine.setNoteBend (n, n % 2 == 0 ? 1.0f : -1.0f);
    expectTableUsable (engine);
}

//==============================================================================
TEST (TuningEngineHostParameters, PresetAndTonicApplyOncePerChangeAndRestoreRecordsThem)
{
    TuningEngine engine;
    std::atomic<float> tuningPreset { 3.0f }, tonic { 0.0f };

    // The first call applies both the preset and the tonic, as the first audio block does.
    engine.applyHostParameters (tuningPreset, tonic); // the first block applies both
    EXPECT_EQ (engine.getScaleName(), "Meantone (1/4 comma)");
    EXPECT_EQ (engine.getTemperamentPreset(), 3);

    // A page edit between blocks stays while the parameters do not change.
    ASSERT_TRUE (engine.setScale ({ 0, 240, 480, 720, 960, 1200 }, "Page"));
    // The parameters have not changed since the last call, so nothing is applied and the page's
    // scale stays.
    engine.applyHostParameters (tuningPreset, tonic);
    EXPECT_EQ (engine.getScaleName(), "Page");

    tuningPreset = 0.0f;
    tonic = 2.9f; // truncated
    // Preset 0 switches back to the standard mode and overwrites the page's scale with the Equal
    // 12-TET list.
    engine.applyHostParameters (tuningPreset, tonic);
    EXPECT_EQ (engine.getMode(), standardTuning);
    EXPECT_EQ (engine.getScaleName(), "Equal 12-TET");
    EXPECT_EQ (engine.getTonic(), 2);

    // A restore records the restored parameters: the next block applies nothing.
    TuningEngine::RestoredState state;
    state.tuningPresetParameter = 10;
    state.tonicParameter = 5;
    state.hasTuning = true;
    state.intervals = { 0, 100, 300, 1200 };
    state.scaleName = "Restored";
    state.tonic = 5;
    tuningPreset = 10.0f;
    tonic = 5.0f;
    // The host parameters are set to the restored values first, matching what the restore records,
    // so the next call sees no change.
    engine.restoreState (state);
    engine.applyHostParameters (tuningPreset, tonic);
    EXPECT_EQ (engine.getScaleName(), "Restored");
    EXPECT_EQ (engine.getTuningIntervals(), (std::vector<double> { 0, 100, 300, 1200 }));
    EXPECT_EQ (engine.getTonic(), 5);
    EXPECT_EQ (engine.getMode(), customTuning);

    // A state without a tuning keeps the engine's; one without a list keeps the scale but takes the tonic.
    TuningEngine::RestoredState bare;
    // `hasTuning` is left unset, so the engine keeps its scale and tonic. The preset parameter 1
    // becomes the recorded value, so the next call applies nothing.
    bare.tuningPresetParameter = 1;
    bare.tonicParameter = 5;
    engine.restoreState (bare);
    tuningPreset = 1.0f;
    engine.applyHostParameters (tuningPreset, tonic);
    EXPECT_EQ (engine.getScaleName(), "Restored");

    TuningEngine::RestoredState tonicOnly = bare;
    // `hasTuning` with no intervals keeps the stored list and name but takes the restored tonic of
    // 7.
    tonicOnly.hasTuning = true;
    tonicOnly.tonic = 7;
    engine.restoreState (tonicOnly);
    EXPECT_EQ (engine.getScaleName(), "Restored");
    EXPECT_EQ (engine.getTonic(), 7);
}
