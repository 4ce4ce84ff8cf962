/*
 * Checks the built-in tuning library against a hand-written expectation table: identity, order,
 * category grouping, lookup by id and the equal-division helper. Each library entry carries an id,
 * display name, category, period in cents and a per-degree cents list starting at 0. The last test
 * loads entries into a TuningEngine and checks that a note the right number of degrees away from
 * MIDI note 60 sounds at the expected cents above C4. Whole periods are added or removed when a
 * note falls outside degree 0 to degree count minus one.
 */
#include "tuning/TuningLibrary.h"
#include "tuning/TuningEngine.h"

#include "tuning/LibraryTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace
{
// Builds count values k × step for k from 0 to count − 1, so the first value is always 0; for
// example, (5, 240) gives 0, 240, 480, 720, 960, and a count of 0 or less gives an empty vector.
std::vector<double> multiples (int count, double step)
{
    std::vector<double> v;
    for (int k = 0; k < count; ++k)
        v.push_back (k * step);
    return v;
}

// One expected library entry; degrees must equal cents.size(), and period and cents are in cents.
struct Expected
{
    const char* id;
    const char* name;
    const char* category;
    size_t degrees;
    double period;
    std::vector<double> cents;
};

// The table is listed in the exact order getAll() is expected to return, since the first test
// pairs entries by index; the Bohlen-Pierce step 146.30423076923077 is its period 1901.955 divided
// by 13 degrees.
const std::vector<Expected>& expectedLibrary()
{
    static const std::vector<Expected> table {
        { "historical/young1799", "Young 1799", "Historical", 12, 1200,
          { 0, 93.9, 195.8, 297.8, 391.7, 499.6, 591.7, 697.6, 795.8, 893.7, 999.6, 1091.7 } },
        { "historical/neidhardt", "Neidhardt III", "Historical", 12, 1200,
          { 0, 94.1, 196.1, 296.1, 392.2, 498, 592.2, 698, 796.1, 894.1, 996.1, 1092.2 } },
        { "historical/kellner", "Kellner Bach", "Historical", 12, 1200,
          { 0, 90.2, 194.5, 294.1, 386.3, 498, 588.3, 696.1, 792.2, 890.2, 996.1, 1088.3 } },
        { "historical/lehman", "Bach/Lehman", "Historical", 12, 1200,
          { 0, 98, 196.1, 298, 392.2, 502, 596.1, 698, 796.1, 894.1, 1000, 1094.1 } },
        { "historical/valotti", "Valotti", "Historical", 12, 1200,
          { 0, 94.1, 196.1, 298, 392.2, 502, 592.2, 698, 796.1, 894.1, 1000, 1090.2 } },
        { "just/ptolemy", "Ptolemy Intense Diatonic", "Just Intonation", 12, 1200,
          { 0, 111.7, 203.9, 315.6, 386.3, 498, 609.8, 702, 813.7, 884.4, 1017.6, 1088.3 } },
        { "just/5limit", "5-Limit JI", "Just Intonation", 12, 1200,
          { 0, 111.7, 203.9, 315.6, 386.3, 498, 582.5, 702, 813.7, 884.4, 1017.6, 1088.3 } },
        { "just/7limit", "7-Limit JI", "Just Intonation", 12, 1200,
          { 0, 111.7, 203.9, 315.6, 386.3, 498, 582.5, 702, 813.7, 884.4, 968.8, 1088.3 } },
        { "just/partch43", "Partch 43-Tone", "Just Intonation", 41, 1200,
          { 0, 21.5, 53.3, 84.5, 111.7, 150.6, 182.4, 203.9, 231.2, 266.9, 294.1, 315.6, 347.4, 386.3,
            417.5, 435.1, 470.8, 498, 519.5, 551.3, 582.5, 617.5, 648.7, 680.5, 702, 729.2, 764.9, 782.5,
            813.7, 852.6, 884.4, 905.9, 933.1, 968.8, 996.1, 1017.6, 1049.4, 1088.3, 1115.5, 1146.7, 1178.5 } },
        { "edo/17", "17-EDO", "Equal Divisions", 17, 1200, multiples (17, 1200.0 / 17) },
        { "edo/19", "19-EDO", "Equal Divisions", 19, 1200, multiples (19, 1200.0 / 19) },
        { "edo/22", "22-EDO", "Equal Divisions", 22, 1200, multiples (22, 1200.0 / 22) },
        { "edo/31", "31-EDO", "Equal Divisions", 31, 1200, multiples (31, 1200.0 / 31) },
        { "edo/41", "41-EDO", "Equal Divisions", 41, 1200, multiples (41, 1200.0 / 41) },
        { "edo/53", "53-EDO", "Equal Divisions", 53, 1200, multiples (53, 1200.0 / 53) },
        { "nonoctave/bohlenpierceET", "Bohlen-Pierce (Equal)", "Non-Octave", 13, 1901.955,
          multiples (13, 146.30423076923077) },
        { "nonoctave/alpha", "Carlos Alpha", "Non-Octave", 16, 1248, multiples (16, 78) },
        { "nonoctave/beta", "Carlos Beta", "Non-Octave", 19, 1212.2, multiples (19, 63.8) },
        { "nonoctave/gamma", "Carlos Gamma", "Non-Octave", 21, 737.1, multiples (21, 35.1) },
        { "world/arabic24", "Arabic 24-TET", "World", 24, 1200, multiples (24, 50) },
        { "world/turkish", "Turkish Makam", "World", 17, 1200,
          { 0, 90.2, 180.5, 203.9, 294.1, 384.4, 407.8, 498, 588.3, 678.5, 701.9, 792.2, 882.4, 905.9,
            996.1, 1086.3, 1109.8 } },
        { "world/shruti22", "Indian 22-Shruti", "World", 22, 1200,
          { 0, 90.2, 111.7, 182.4, 203.9, 294.1, 315.6, 386.3, 407.8, 498, 519.6, 590.2, 609.8, 701.9,
            792.2, 813.7, 884.4, 905.9, 996.1, 1017.6, 1088.3, 1109.8 } },
        { "world/slendro", "Gamelan Slendro", "World", 5, 1200, { 0, 240, 480, 720, 960 } },
        { "world/pelog", "Gamelan Pelog", "World", 7, 1200, { 0, 120, 270, 540, 670, 780, 950 } },
    };
    return table;
}
} // namespace

TEST (TuningLibrary, EveryEntryMatchesTheListing)
{
    const auto& all = TuningLibrary::getAll();
    const auto& expected = expectedLibrary();
    // ASSERT rather than EXPECT so the index loop below never reads past the shorter list.
    ASSERT_EQ (all.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& e = expected[i];
        const auto& t = all[i];
        SCOPED_TRACE (e.id);
        EXPECT_EQ (t.id, juce::String (e.id));
        EXPECT_EQ (t.name, juce::String (e.name));
        EXPECT_EQ (t.category, juce::String (e.category));
        // Periods are compared exactly, while degree cents get a 1e-9 tolerance so the EDO steps
        // computed here by multiples() need not match bit for bit.
        EXPECT_EQ (t.period, e.period);
        ASSERT_EQ (t.cents.size(), e.degrees);
        ASSERT_EQ (e.cents.size(), e.degrees); // the expectation table itself
        for (size_t k = 0; k < e.degrees; ++k)
            EXPECT_NEAR (t.cents[k], e.cents[k], 1.0e-9) << "degree " << k;
        EXPECT_EQ (t.cents.front(), 0.0);
    }
}

TEST (TuningLibrary, CategoriesAreTheFiveInOrderAndCoverEveryEntry)
{
    const auto categories = TuningLibrary::getCategories();
    ASSERT_EQ (categories, (std::vector<juce::String> { "Historical", "Just Intonation", "Equal Divisions", "Non-Octave", "World" }));

    // Entries are grouped: categories appear in the listed order, never interleaved.
    size_t categoryIndex = 0;
    for (const auto& t : TuningLibrary::getAll())
    {
        // categoryIndex only moves forward, so an entry whose category was already passed, or one
        // not in the list, drives it to categories.size() and fails the assertion.
        while (categoryIndex < categories.size() && categories[categoryIndex] != t.category)
            ++categoryIndex;
        ASSERT_LT (categoryIndex, categories.size()) << t.id;
    }
}

TEST (TuningLibrary, IsBuiltOnceWithUniqueIds)
{
    const auto* first = &TuningLibrary::getAll();
    TuningLibrary::ensureBuilt();
    const auto& second = TuningLibrary::getAll();
    // Same address after ensureBuilt() means the shared list was neither rebuilt nor moved.
    EXPECT_EQ (first, &second);
    EXPECT_EQ (second.size(), 24u);

    std::set<juce::String> ids;
    for (const auto& t : second)
        ids.insert (t.id);
    // The set drops duplicates, so equal sizes mean all 24 ids are distinct.
    EXPECT_EQ (ids.size(), second.size());
}

TEST (TuningLibrary, FindByIdMatchesTheWholeIdExactly)
{
    const auto* partch = TuningLibrary::findById ("just/partch43");
    ASSERT_NE (partch, nullptr);
    EXPECT_EQ (partch->name, "Partch 43-Tone");
    EXPECT_EQ (partch->cents.size(), 41u);

    // Case changes, leading or trailing spaces, prefixes and the empty id must all miss: only an
    // exact, full id finds an entry.
    for (const char* wrong : { "Just/5limit", "just/5Limit", "just/5limit ", " just/5limit", "just/5", "just", "" })
        EXPECT_EQ (TuningLibrary::findById (wrong), nullptr) << '"' << wrong << '"';

    ASSERT_NE (TuningLibrary::findById ("just/5limit"), nullptr);
    EXPECT_EQ (TuningLibrary::findById ("just/5limit")->name, "5-Limit JI");
}

TEST (TuningLibrary, MakeEqualDivisionsGivesNStepsFromZero)
{
    const auto v = TuningLibrary::makeEqualDivisions (53);
    ASSERT_EQ (v.size(), 53u);
    EXPECT_EQ (v.front(), 0.0);
    // Step 1 is 1200/53 ≈ 22.64 cents, and the last value is step 52, one step short of the
    // octave.
    EXPECT_NEAR (v[1], 1200.0 / 53, 1.0e-12);
    EXPECT_NEAR (v.back(), 52 * 1200.0 / 53, 1.0e-9);
    EXPECT_TRUE (TuningLibrary::makeEqualDivisions (0).empty());
    EXPECT_TRUE (TuningLibrary::makeEqualDivisions (-3).empty());
}

// Applying library entries to the engine: the list is the entry's cents plus its period.
TEST (TuningLibrary, EntriesAppliedToTheEngineSoundAtTheirDegrees)
{
    // C4 at about 261.63 Hz, nine 12-TET semitones below A 440; the test expects degree 0 at note
    // 60 to sound here.
    const double c4 = 440.0 * std::pow (2.0, -9.0 / 12.0);

    struct Case
    {
        const char* id;
        int note;
        double centsAboveC4;
    };
    // Each case's cents come from note distance from 60 in degrees: for 5-limit, note 64 is degree
    // 4 (386.3) and note 59 is degree 11 minus one period. For Slendro's 5 degrees, note 65 is one
    // period up and note 59 is degree 4 minus 1200 = −240. Note 73 is 13 Bohlen-Pierce degrees up,
    // one period of 1901.955.
    const Case cases[] = {
        { "just/5limit", 60, 0.0 },          { "just/5limit", 64, 386.3 },        { "just/5limit", 72, 1200.0 },
        { "just/5limit", 59, 1088.3 - 1200 }, { "nonoctave/bohlenpierceET", 61, 146.30423076923077 },
        { "nonoctave/bohlenpierceET", 73, 1901.955 }, { "nonoctave/bohlenpierceET", 47, -1901.955 },
        { "world/slendro", 65, 1200.0 },     { "world/slendro", 59, -240.0 },     { "world/pelog", 63, 540.0 },
        { "nonoctave/gamma", 81, 737.1 },    { "edo/53", 61, 1200.0 / 53 },
    };

    for (const auto& c : cases)
    {
        // A fresh engine per case keeps one entry's tuning from affecting the next case.
        TuningEngine engine;
        applyLibraryEntry (engine, c.id);
        const double expected = c4 * std::pow (2.0, c.centsAboveC4 / 1200.0);
        // Tolerance is relative, 1e-9 of the expected frequency, so high and low notes are held to
        // the same precision.
        EXPECT_NEAR (engine.getNoteFrequency (c.note), expected, expected * 1.0e-9) << c.id << " note " << c.note;
        EXPECT_EQ (engine.getTuningName(), TuningLibrary::findById (c.id)->name);
    }

    TuningEngine engine;
    applyLibraryEntry (engine, "nonoctave/gamma");
    const auto gamma = engine.getTuningIntervals();
    // Gamma has 21 degrees plus the appended period, giving 22 values; index 20 is degree 20, 20 ×
    // 35.1 = 702 cents, and the last value is the 737.1 period.
    ASSERT_EQ (gamma.size(), 22u);
    EXPECT_EQ (gamma[20], 702.0);
    EXPECT_EQ (gamma.back(), 737.1);
    EXPECT_EQ (engine.getTuningName(), "Carlos Gamma");

    // Applying to the same engine replaces the earlier Gamma list: 53 degrees plus the 1200-cent
    // period gives 54 values.
    applyLibraryEntry (engine, "edo/53");
    EXPECT_EQ (engine.getTuningIntervals().size(), 54u);
    EXPECT_EQ (engine.getTuningIntervals().back(), 1200.0);
}
