/*
 * Supplies the name lists for modulation sources, modulation destinations and tempo-sync
 * divisions. Each call to the two modulation functions builds a new array, while the division list
 * is one static array that every caller gets by reference.
 */
#include "plugin/ParameterVocabulary.h"

namespace kvessik
{
juce::StringArray createModSourceNames()
{
    return { "None", "LFO1", "LFO2", "LFO3", "LFO4", "AmpEnv", "FilterEnv",
             "Velocity", "NoteNum", "ModWheel", "Aftertouch" };
}

juce::StringArray createModDestNames()
{
    return { "None",        "OscA Pos",    "OscB Pos",   "FiltA Cut",  "FiltB Cut",
             "FiltA Res",   "FiltB Res",   "Osc Mix",    "Sub Level",  "Noise Level",
             "LFO1 Rate",   "LFO2 Rate",   "LFO3 Rate",  "LFO4 Rate",  "OscA Detune",
             "OscB Detune", "OscA Pan",    "OscB Pan",   "Reverb Mix", "Delay Mix",
             "Chorus Mix",  "Dist Mix",    "Master Vol", "Pitch",      "OscA Warp",
             "OscB Warp" };
}

// Eighteen names: the lengths 1/1 to 1/32 plain, then with a D suffix, then with a T suffix.
const juce::StringArray& getSyncDivisionNames()
{
    // Function-local static: built once, thread-safely, on first use.
    static const juce::StringArray names {
        "1/1",  "1/2",  "1/4",  "1/8",  "1/16",  "1/32",
        "1/1D", "1/2D", "1/4D", "1/8D", "1/16D", "1/32D",
        "1/1T", "1/2T", "1/4T", "1/8T", "1/16T", "1/32T"
    };
    return names;
}
} // namespace kvessik
