/*
 * Builds the plug-in's fixed table of embedded tunings and answers lookups on it. The table is
 * filled exactly once, by buildEntries under std::call_once, on the first call to ensureBuilt,
 * getAll or findById, and is only read after that. Each entry keeps its degrees from 0 upwards
 * with the period stored apart. Equal-step scales are generated by the local steps helper or by
 * makeEqualDivisions instead of being written out.
 */
#include "tuning/TuningLibrary.h"

#include <mutex>

// Stays empty until ensureBuilt runs; after that only buildEntries has written to it.
std::vector<EmbeddedTuning> TuningLibrary::entries;

namespace
{
// std::call_once runs buildEntries a single time even when several threads ask at once; any other
// caller waits until it has finished.
std::once_flag libraryBuilt;

// Gives count values i * step for i from 0. For example, steps (5, 240) gives 0, 240, 480, 720,
// 960; a count of 0 gives an empty list.
std::vector<double> steps (int count, double step)
{
    std::vector<double> cents;
    cents.reserve ((size_t) count);
    for (int i = 0; i < count; ++i)
        cents.push_back (i * step);
    return cents;
}

// Copies the three C strings into juce::String fields, moves the cents list in and appends the
// entry to the table.
void add (const char* id, const char* name, const char* category, std::vector<double> cents, double period)
{
    EmbeddedTuning t;
    t.id = id;
    t.name = name;
    t.category = category;
    t.cents = std::move (cents);
    t.period = period;
    TuningLibrary::entries.push_back (std::move (t));
}

void buildEntries()
{
    auto& e = TuningLibrary::entries;
    e.clear();
    // There are 24 add calls below, so the vector never reallocates while the table is being
    // filled.
    e.reserve (24);

    // These are the same texts that getCategories returns, so an entry's category always names one
    // of those groups.
    const char* historical = "Historical";
    const char* just = "Just Intonation";
    const char* edo = "Equal Divisions";
    const char* nonOctave = "Non-Octave";
    const char* world = "World";

    add ("historical/young1799", "Young 1799", historical,
         { 0, 93.9, 195.8, 297.8, 391.7, 499.6, 591.7, 697.6, 795.8, 893.7, 999.6, 1091.7 }, 1200);
    add ("historical/neidhardt", "Neidhardt III", historical,
         { 0, 94.1, 196.1, 296.1, 392.2, 498, 592.2, 698, 796.1, 894.1, 996.1, 1092.2 }, 1200);
    add ("historical/kellner", "Kellner Bach", historical,
         { 0, 90.2, 194.5, 294.1, 386.3, 498, 588.3, 696.1, 792.2, 890.2, 996.1, 1088.3 }, 1200);
    add ("historical/lehman", "Bach/Lehman", historical,
         { 0, 98, 196.1, 298, 392.2, 502, 596.1, 698, 796.1, 894.1, 1000, 1094.1 }, 1200);
    add ("historical/valotti", "Valotti", historical,
         { 0, 94.1, 196.1, 298, 392.2, 502, 592.2, 698, 796.1, 894.1, 1000, 1090.2 }, 1200);

    add ("just/ptolemy", "Ptolemy Intense Diatonic", just,
         { 0, 111.7, 203.9, 315.6, 386.3, 498, 609.8, 702, 813.7, 884.4, 1017.6, 1088.3 }, 1200);
    add ("just/5limit", "5-Limit JI", just,
         { 0, 111.7, 203.9, 315.6, 386.3, 498, 582.5, 702, 813.7, 884.4, 1017.6, 1088.3 }, 1200);
    add ("just/7limit", "7-Limit JI", just,
         { 0, 111.7, 203.9, 315.6, 386.3, 498, 582.5, 702, 813.7, 884.4, 968.8, 1088.3 }, 1200);
    // Named after Partch's 43-tone gamut; the table keeps 41 of its degrees.
    add ("just/partch43", "Partch 43-Tone", just,
         { 0, 21.5, 53.3, 84.5, 111.7, 150.6, 182.4, 203.9, 231.2, 266.9, 294.1, 315.6, 347.4, 386.3,
           417.5, 435.1, 470.8, 498, 519.5, 551.3, 582.5, 617.5, 648.7, 680.5, 702, 729.2, 764.9,
           782.5, 813.7, 852.6, 884.4, 905.9, 933.1, 968.8, 996.1, 1017.6, 1049.4, 1088.3, 1115.5,
           1146.7, 1178.5 },
         1200);

    add ("edo/17", "17-EDO", edo, steps (17, 1200.0 / 17), 1200);
    add ("edo/19", "19-EDO", edo, steps (19, 1200.0 / 19), 1200);
    add ("edo/22", "22-EDO", edo, steps (22, 1200.0 / 22), 1200);
    add ("edo/31", "31-EDO", edo, steps (31, 1200.0 / 31), 1200);
    add ("edo/41", "41-EDO", edo, steps (41, 1200.0 / 41), 1200);
    // makeEqualDivisions (53) gives the same values as steps (53, 1200.0 / 53).
    add ("edo/53", "53-EDO", edo, TuningLibrary::makeEqualDivisions (53), 1200);

    // 13 equal steps of the tritave 3/1 (1901.955 cents).
    add ("nonoctave/bohlenpierceET", "Bohlen-Pierce (Equal)", nonOctave, steps (13, 146.30423076923077), 1901.955);
    // In each Carlos scale the period is one step past the last degree: 1170 + 78 = 1248, 1148.4 +
    // 63.8 = 1212.2, and 702 + 35.1 = 737.1.
    add ("nonoctave/alpha", "Carlos Alpha", nonOctave,
         { 0, 78, 156, 234, 312, 390, 468, 546, 624, 702, 780, 858, 936, 1014, 1092, 1170 }, 1248);
    add ("nonoctave/beta", "Carlos Beta", nonOctave,
         { 0, 63.8, 127.6, 191.4, 255.2, 319, 382.8, 446.6, 510.4, 574.2, 638, 701.8, 765.6, 829.4,
           893.2, 957, 1020.8, 1084.6, 1148.4 },
         1212.2);
    add ("nonoctave/gamma", "Carlos Gamma", nonOctave,
         { 0, 35.1, 70.2, 105.3, 140.4, 175.5, 210.6, 245.7, 280.8, 315.9, 351, 386.1, 421.2, 456.3,
           491.4, 526.5, 561.6, 596.7, 631.8, 666.9, 702 },
         737.1);

    add ("world/arabic24", "Arabic 24-TET", world, steps (24, 50.0), 1200);
    add ("world/turkish", "Turkish Makam", world,
         { 0, 90.2, 180.5, 203.9, 294.1, 384.4, 407.8, 498, 588.3, 678.5, 701.9, 792.2, 882.4, 905.9,
           996.1, 1086.3, 1109.8 },
         1200);
    add ("world/shruti22", "Indian 22-Shruti", world,
         { 0, 90.2, 111.7, 182.4, 203.9, 294.1, 315.6, 386.3, 407.8, 498, 519.6, 590.2, 609.8, 701.9,
           792.2, 813.7, 884.4, 905.9, 996.1, 1017.6, 1088.3, 1109.8 },
         1200);
    add ("world/slendro", "Gamelan Slendro", world, { 0, 240, 480, 720, 960 }, 1200);
    add ("world/pelog", "Gamelan Pelog", world, { 0, 120, 270, 540, 670, 780, 950 }, 1200);
}
} // namespace

void TuningLibrary::ensureBuilt()
{
    std::call_once (libraryBuilt, buildEntries);
}

const std::vector<EmbeddedTuning>& TuningLibrary::getAll()
{
    ensureBuilt();
    return entries;
}

const EmbeddedTuning* TuningLibrary::findById (const juce::String& id)
{
    ensureBuilt();
    // Linear search. The returned pointer points into entries, which never changes once built, so
    // it stays valid.
    for (const auto& t : entries)
        if (t.id == id) // juce::String == compares the whole text, case-sensitively
            return &t;
    return nullptr;
}

std::vector<juce::String> TuningLibrary::getCategories()
{
    // A fresh list is returned on each call. It is not derived from entries but follows the order
    // that buildEntries uses.
    return { "Historical", "Just Intonation", "Equal Divisions", "Non-Octave", "World" };
}

std::vector<double> TuningLibrary::makeEqualDivisions (int n)
{
    std::vector<double> cents;
    // For n = 17 the step is about 70.588 cents, and the last value is 16 steps, about 1129.4
    // cents, because the period 1200 is left out.
    if (n < 1)
        return cents;
    const double step = 1200.0 / n;
    cents.reserve ((size_t) n);
    for (int i = 0; i < n; ++i)
        cents.push_back (step * i);
    return cents;
}
