// The page's native functions through the bridge, as the page calls them: exact result
// texts, failure values for short argument lists, and the checks on page input.
#include "NativeFunctionTestSupport.h"
#include "editor/NativeFunctionHelpers.h"

#include <complex>

using nativetest::NativeFunctionFixture;

namespace
{
/** Four decimals by the rule the page's numbers follow: |v| x 10^4 + 0.5, truncated, with a
    minus sign for any negative value. */
juce::String fourDecimals (float value)
{
    // The magnitude is widened to double before scaling, and the half is added before truncating,
    // so 0.99975f becomes 9997.5 + 0.5 = 9998 and prints as "0.9998". The sign is taken from the
    // value itself, so -0.00001 scales to 0 and still prints as "-0.0000".
    const auto scaled = (juce::int64) (std::abs ((double) value) * 10000.0 + 0.5);
    // The integer part is scaled / 10000 and the fraction is scaled % 10000 padded to four digits.
    // For example, scaled 12345 gives "1.2345" and scaled 5 gives "0.0005".
    return (value < 0.0f ? "-" : "") + juce::String (scaled / 10000) + "." + juce::String (scaled % 10000).paddedLeft ('0', 4);
}

/** Samples 0, 8, 16 ... 2040 of a level-0 frame. */
juce::String expectedWaveform (const Wavetable& table, int frame)
{
    // Builds the exact text the page functions send for a frame outline, so a row can compare it
    // with EXPECT_EQ.
    juce::StringArray values;

    // A stride of 8 over the frame gives one value in eight from level 0, which is 256 values for
    // the 2048-sample frame that the header comment implies.
    for (int i = 0; i < Wavetable::frameSize; i += 8)
        values.add (fourDecimals (table.getSample (0, frame, i)));

    // Joined with commas and no spaces, in brackets, which is the form the native functions' array
    // texts use.
    return "[" + values.joinIntoString (",") + "]";
}

// Builds a JSON-like array of count items, optionally led by a different first item. For example,
// repeated ("0.0000", 128, "1.0000") gives "1.0000" followed by 127 copies of "0.0000", which is a
// single cosine's harmonic list.
juce::String repeated (const juce::String& item, int count, const juce::String& first = {})
{
    juce::StringArray items;

    // An empty first counts as absent, so an empty string can never be the leading item.
    if (first.isNotEmpty())
        items.add (first);

    // The loop fills up to count. When count is not above the items already held, such as count 0
    // with a first item, only that first item is left.
    while (items.size() < count)
        items.add (item);

    return "[" + items.joinIntoString (",") + "]";
}

// The exact order in which the bridge must report its registered functions. A function added to
// the bridge needs an entry here at its registration position and at least one row in the main
// test, or the two comparisons in that test fail.
juce::StringArray pageOrder()
{
    return { "getTuningIntervals", "setTuningIntervals", "getTuningName", "setSingleInterval", "setTonicNote",
             "getTonicNote", "getMasterTune", "setMasterTune", "getOctaveStretch", "setOctaveStretch",
             "setTemperamentPreset", "getTemperamentPreset", "loadScalaFile", "loadKBMFile", "saveScalaFile",
             "saveKBMFile", "generateEDO", "generateHarmonicSeries", "generateRank2", "getEmbeddedTuningList",
             "getEmbeddedTuningCategories", "loadEmbeddedTuning", "applyGeneratedScale", "getWavetableFrame",
             "getWavetableInfo", "getWavetableFrameForPosition", "exportTuningHTML", "getUserWavetableList",
             "importUserWavetable", "importUserWavetableData", "selectUserWavetable", "clearUserWavetableOverride",
             "deleteUserWavetable", "getActiveOscInfo", "getActiveOscFrame", "getModSourceNames", "getModDestNames",
             "startWavetableEditor", "stopWavetableEditor", "getEditorFrameWaveform", "getFrameHarmonics",
             "setFrameHarmonics", "applyFrameOperation", "saveEditedWavetable", "getAllEditorFrameWaveforms",
             "getPresetListWithCategories", "getCurrentPreset", "loadPresetFromCategory", "loadPresetByName",
             "selectNextPreset", "selectPreviousPreset", "savePreset", "deletePreset", "isFactoryPreset" };
}

// One scripted call: the function name, its argument list as raw JSON text, and the describe()
// text it must answer with.
struct Row
{
    // params is pasted verbatim into the invoke message, so it must be a JSON array such as
    // "[0,\"Cosine\"]".
    juce::String name, params, expected;
    // When set, only the start of the answer is compared. This is used for long waveform and list
    // texts, where the first few values are enough.
    bool prefixOnly = false;
};
}

// All rows run in order on one fixture, so each row sees the state left by the rows before it. For
// example, "Cosine 2" is imported, played on oscillator B, then deleted, and the tuning changed by
// one row is what the next getter reads. Reordering rows changes the expected texts.
TEST_F (NativeFunctionFixture, EveryFunctionAnswersTheExactTextsInRegistrationOrder)
{
    // Factory entries are reached by index. Entry 12 must stay the table that getWavetableInfo
    // [12] describes, or the waveform rows built from it no longer match.
    const auto& factory = *processor->factoryWavetables;
    const auto& vowels = *factory[12].table;   // "Vowel Morph", 64 frames
    // The pointer is taken before any call, and its frame 1 later builds the expected outline for
    // getActiveOscFrame [0,1] once oscillator A plays "Saw Stack".
    const auto* sawStack = processor->userWavetableLibrary.findTable ("Saw Stack");
    ASSERT_NE (sawStack, nullptr);

    // The bytes of a valid user wavetable file, sent as base64 the way the page uploads audio.
    // This lets importUserWavetableData succeed and fail on its name alone.
    const auto cosineWav = wavetableFolder.getChildFile ("Cosine.wav");
    juce::MemoryBlock wavBytes;
    ASSERT_TRUE (cosineWav.loadFileAsData (wavBytes));
    const auto wavBase64 = juce::Base64::toBase64 (wavBytes.getData(), wavBytes.getSize());
    // Sixteen bytes of plain text make valid base64 but no audio, so the import gets past decoding
    // the base64 and fails only at reading the audio.
    const auto junkBase64 = juce::Base64::toBase64 ("not audio at all", 16);

    // The default tuning as getTuningIntervals prints it: 13 values in cents with six decimals,
    // from 0 through the 1200-cent period.
    const juce::String twelveTet = "[0.000000,100.000000,200.000000,300.000000,400.000000,500.000000,600.000000,"
                                   "700.000000,800.000000,900.000000,1000.000000,1100.000000,1200.000000]";

    // The pending rows are the six functions that open a dialog (Scala, KBM load and save, HTML
    // export, wavetable import). They never complete because the fixture only records dialogs,
    // which is why six dialogs are counted at the end. The generator rows show their rules: EDO 5
    // over 1200 steps by 240, and harmonics 4 to 8 give 1200·log2(5/4) = 386.313714 and then 6/4,
    // 7/4 and 8/4. Rank-2 with 700 and 5 notes gives the multiples k·700 for k from -2 to 2,
    // reduced into the period (2·700 - 1200 = 200, 1200 - 700 = 500).
    const std::vector<Row> rows = {
        // tuning
        { "getTuningIntervals", "[]", twelveTet },
        { "setTuningIntervals", "[]", "bool:false" },
        { "setTuningIntervals", R"(["{}"])", "bool:false" },
        { "setTuningIntervals", R"(["[100,200]"])", "bool:true" },
        { "getTuningIntervals", "[]", "[0.000000,100.000000,200.000000]" },
        { "getTuningName", "[]", "Custom" },
        { "setSingleInterval", "[1]", "bool:false" },
        { "setSingleInterval", "[1,150.25]", "bool:true" },
        { "getTuningIntervals", "[]", "[0.000000,150.250000,200.000000]" },
        { "setTonicNote", "[]", "bool:false" },
        { "setTonicNote", "[14]", "bool:true" },
        { "getTonicNote", "[]", "number:11" },
        { "setTonicNote", "[0]", "bool:true" },
        { "getMasterTune", "[]", "number:440" },
        { "setMasterTune", "[]", "bool:false" },
        { "setMasterTune", "[450]", "bool:true" },
        { "getMasterTune", "[]", "number:450" },
        { "getOctaveStretch", "[]", "number:1" },
        { "setOctaveStretch", "[]", "bool:false" },
        { "setOctaveStretch", "[1.25]", "bool:true" },
        { "getOctaveStretch", "[]", "number:1.25" },
        { "setTemperamentPreset", "[]", "bool:false" },
        { "setTemperamentPreset", "[11]", "bool:false" },
        { "setTemperamentPreset", "[1]", "bool:true" },
        { "getTemperamentPreset", "[]", "number:1" },
        { "loadScalaFile", "[]", "pending" },
        { "loadKBMFile", "[]", "pending" },
        { "saveScalaFile", "[]", "pending" },
        { "saveKBMFile", "[]", "pending" },
        { "generateEDO", "[5]", "void" },
        { "generateEDO", "[5,1200]", "[0.000000,240.000000,480.000000,720.000000,960.000000,1200.000000]" },
        { "generateHarmonicSeries", "[4]", "void" },
        { "generateHarmonicSeries", "[4,8]", "[0.000000,386.313714,701.955001,968.825906,1200.000000]" },
        { "generateRank2", "[700,1200]", "void" },
        { "generateRank2", "[700,1200,5]", "[0.000000,200.000000,500.000000,700.000000,1000.000000,1200.000000]" },
        { "getEmbeddedTuningList", "[]",
          R"([{"id":"historical/young1799","name":"Young 1799","category":"Historical","noteCount":12,"period":1200.0},)"
          R"({"id":"historical/neidhardt","name":"Neidhardt III","category":"Historical","noteCount":12,"period":1200.0},)", true },
        { "getEmbeddedTuningCategories", "[]", R"(["Historical","Just Intonation","Equal Divisions","Non-Octave","World"])" },
        { "loadEmbeddedTuning", "[]", "bool:false" },
        { "loadEmbeddedTuning", R"(["JUST/5limit"])", "bool:false" },
        { "loadEmbeddedTuning", R"(["just/5limit"])", "bool:true" },
        { "getTuningName", "[]", "5-Limit JI" },
        { "getTuningIntervals", "[]", "[0.000000,111.700000,203.900000,315.600000,386.300000,498.000000,582.500000,"
                                      "702.000000,813.700000,884.400000,1017.600000,1088.300000,1200.000000]" },
        { "applyGeneratedScale", "[]", "bool:false" },
        { "applyGeneratedScale", R"(["[0,350,700]"])", "bool:true" },
        { "getTuningName", "[]", "Generated" },
        { "applyGeneratedScale", R"(["[0,350,700]","Neutral"])", "bool:true" },
        { "getTuningName", "[]", "Neutral" },
        // factory wavetables
        { "getWavetableFrame", "[12]", "void" },
        { "getWavetableFrame", "[28,0]", "void" },
        { "getWavetableFrame", "[0,1]", "void" },
        { "getWavetableFrame", "[12,5]", expectedWaveform (vowels, 5) },
        { "getWavetableInfo", "[]", "void" },
        { "getWavetableInfo", "[28]", "void" },
        { "getWavetableInfo", "[12]", R"({"numFrames":64,"shapeName":"Vowel Morph","category":"Formant","numTables":28})" },
        { "getWavetableFrameForPosition", "[12]", "void" },
        { "getWavetableFrameForPosition", "[12,0.5]", expectedWaveform (vowels, 31) },
        { "getWavetableFrameForPosition", "[12,1]", expectedWaveform (vowels, 63) },
        { "getWavetableFrameForPosition", "[12,-1]", expectedWaveform (vowels, 0) },
        { "exportTuningHTML", "[]", "pending" },
        // user wavetables and the oscillators' tables
        { "getUserWavetableList", "[]", R"(["Cosine","Odd \"One\"","Saw Stack"])" },
        { "importUserWavetable", "[1]", "pending" },
        { "importUserWavetableData", R"([0,"x"])", R"({"success":false,"error":"Missing arguments"})" },
        { "importUserWavetableData", R"([0,"!!!","x"])", R"({"success":false,"error":"Invalid base64 data"})" },
        { "importUserWavetableData", "[0," + WebJson::quote (junkBase64) + R"(,"Junk"])", R"({"success":false,"error":"Could not decode audio data"})" },
        { "importUserWavetableData", "[0," + WebJson::quote (wavBase64) + R"(,"a/b"])", R"({"success":false,"error":"The name \"a/b\" cannot be a file name"})" },
        { "importUserWavetableData", "[1," + WebJson::quote (wavBase64) + R"(,"Cosine.wav"])", R"({"success":true,"name":"Cosine 2"})" },
        { "getActiveOscInfo", "[1]", R"({"isUser":true,"name":"Cosine 2","numFrames":1})" },
        { "selectUserWavetable", "[0]", "bool:false" },
        { "selectUserWavetable", R"([0,"Nope"])", "bool:false" },
        { "selectUserWavetable", R"([0,"Saw Stack"])", "bool:true" },
        { "clearUserWavetableOverride", "[]", "bool:false" },
        { "getActiveOscInfo", "[]", "void" },
        { "getActiveOscInfo", "[0]", R"({"isUser":true,"name":"Saw Stack","numFrames":2})" },
        { "getActiveOscFrame", "[0]", "void" },
        { "getActiveOscFrame", "[0,1]", expectedWaveform (*sawStack, 1) },
        { "clearUserWavetableOverride", "[0]", "bool:true" },
        { "getActiveOscInfo", "[0]", R"({"isUser":false,"factoryIndex":0,"name":"Saw","numFrames":1})" },
        { "deleteUserWavetable", "[]", "bool:false" },
        { "deleteUserWavetable", R"(["Nope"])", "bool:false" },
        { "deleteUserWavetable", R"(["Cosine 2"])", "bool:true" },
        { "getActiveOscInfo", "[1]", R"({"isUser":false,"factoryIndex":0,"name":"Saw","numFrames":1})" },
        { "getUserWavetableList", "[]", R"(["Cosine","Odd \"One\"","Saw Stack"])" },
        // modulation vocabularies
        { "getModSourceNames", "[]", R"(["None","LFO1","LFO2","LFO3","LFO4","AmpEnv","FilterEnv","Velocity","NoteNum","ModWheel","Aftertouch"])" },
        { "getModDestNames", "[]", R"(["None","OscA Pos","OscB Pos","FiltA Cut","FiltB Cut","FiltA Res","FiltB Res","Osc Mix",)"
                                   R"("Sub Level","Noise Level","LFO1 Rate","LFO2 Rate","LFO3 Rate","LFO4 Rate","OscA Detune",)"
                                   R"("OscB Detune","OscA Pan","OscB Pan","Reverb Mix","Delay Mix","Chorus Mix","Dist Mix",)"
                                   R"("Master Vol","Pitch","OscA Warp","OscB Warp"])" },
        // wavetable editor: nothing to edit yet
        { "getAllEditorFrameWaveforms", "[]", "[]" },
        { "applyFrameOperation", R"(["fade","[0]"])", "bool:false" },
        { "getEditorFrameWaveform", "[0]", "void" },
        { "getFrameHarmonics", "[0,8]", "void" },
        { "setFrameHarmonics", R"([0,"[1]"])", "void" },
        // ... then an edit of the cosine table on oscillator A
        { "selectUserWavetable", R"([0,"Cosine"])", "bool:true" },
        { "startWavetableEditor", "[0]", R"({"numFrames":1,"harmonics":)" + repeated ("0.0000", 128, "1.0000") + "}" },
        { "getEditorFrameWaveform", "[]", "void" },
        { "getEditorFrameWaveform", "[1]", "void" },
        { "getEditorFrameWaveform", "[0]", "[1.0000,0.9997,0.9988,0.9973,", true },
        { "getFrameHarmonics", "[0]", "void" },
        { "getFrameHarmonics", "[0,4]", "[1.0000,0.0000,0.0000,0.0000]" },
        { "setFrameHarmonics", "[0]", "void" },
        { "setFrameHarmonics", R"([0,"{}"])", "void" },
        { "setFrameHarmonics", R"([0,"[0,1]"])", "[1.0000,0.9988,0.9952,", true },
        { "getFrameHarmonics", "[0,3]", "[0.0000,1.0000,0.0000]" },
        { "getAllEditorFrameWaveforms", "[4]", "[[-1.000,1.000,-1.000,1.000]]" },
        { "applyFrameOperation", R"(["fade"])", "bool:false" },
        { "applyFrameOperation", R"(["explode","[0]"])", "bool:false" },
        { "applyFrameOperation", R"(["fade","[0]",50])", "bool:true" },
        // the undo history: a kept step is put back exactly, and only then is there a redo
        { "applyFrameOperation", R"(["undo","[]"])", "bool:false" },
        { "applyFrameOperation", R"(["keepUndoStep","[5]"])", "bool:false" },
        { "applyFrameOperation", R"(["keepUndoStep","[0]"])", "bool:true" },
        { "applyFrameOperation", R"(["smooth","[0]",0])", "bool:true" },
        { "applyFrameOperation", R"(["redo","[]"])", "bool:false" },
        { "applyFrameOperation", R"(["undo","[]"])", "bool:true" },
        { "getEditorFrameWaveform", "[0]", "[0.0000,0.0078,0.0155,", true },
        { "applyFrameOperation", R"(["redo","[]"])", "bool:true" },
        { "getEditorFrameWaveform", "[0]", "[-0.0542,-0.0540,-0.0536,", true },
        { "applyFrameOperation", R"(["undo","[]"])", "bool:true" },
        { "getEditorFrameWaveform", "[0]", "[0.0000,0.0078,0.0155,", true },
        { "saveEditedWavetable", "[]", R"({"success":false})" },
        { "saveEditedWavetable", R"(["Bad/Name"])", R"({"success":false})" },
        { "saveEditedWavetable", R"(["Edited"])", R"({"success":true,"name":"Edited"})" },
        { "getUserWavetableList", "[]", R"(["Cosine","Edited","Odd \"One\"","Saw Stack"])" },
        { "stopWavetableEditor", "[]", "bool:true" },
        { "getActiveOscInfo", "[0]", R"({"isUser":true,"name":"Cosine","numFrames":1})" },
        { "getAllEditorFrameWaveforms", "[]", "[]" },
        // presets: Broken never loads, Deep is listed twice
        { "getPresetListWithCategories", "[]", R"({"Bass":["Deep","Sub"],"Pads":["Broken","Deep"],"User":["Say \"Hi\"","Warm"]})" },
        { "getCurrentPreset", "[]", "Default" },
        { "loadPresetFromCategory", R"(["Bass"])", "bool:false" },
        { "loadPresetFromCategory", R"(["Bass","Warm"])", "bool:false" },
        { "loadPresetFromCategory", R"(["Bass","Sub"])", "bool:true" },
        { "getCurrentPreset", "[]", "Sub" },
        { "loadPresetByName", "[]", "bool:false" },
        { "loadPresetByName", R"(["Broken"])", "bool:false" },
        { "loadPresetByName", R"(["Warm"])", "bool:true" },
        { "selectNextPreset", "[]", "Deep" },
        { "selectNextPreset", "[]", "Say \"Hi\"" },
        { "selectNextPreset", "[]", "Sub" },
        { "selectPreviousPreset", "[]", "Say \"Hi\"" },
        { "selectPreviousPreset", "[]", "Deep" },
        { "selectPreviousPreset", "[]", "Warm" },
        { "savePreset", "[]", "bool:false" },
        { "savePreset", R"([""])", "bool:false" },
        { "savePreset", R"(["Sub"])", "bool:false" },
        { "savePreset", R"(["a/b"])", "bool:false" },
        { "savePreset", R"(["Fresh"])", "bool:true" },
        { "getCurrentPreset", "[]", "Fresh" },
        { "deletePreset", "[]", "bool:false" },
        { "deletePreset", R"(["Sub"])", "bool:false" },
        { "deletePreset", R"(["Fresh"])", "bool:true" },
        { "isFactoryPreset", "[]", "bool:false" },
        { "isFactoryPreset", R"(["Sub"])", "bool:true" },
        { "isFactoryPreset", R"(["Warm"])", "bool:false" },
    };

    // Every registered function is called, and the page's order of registration holds.
    juce::StringArray called;

    // Collects each function name once, however many rows call it.
    for (auto& row : rows)
        called.addIfNotAlreadyThere (row.name);

    // Both lists are sorted the same case-sensitive way, so the coverage check below ignores
    // order.
    called.sort (false);
    // The registration order is compared before sorting, so a function registered at a different
    // position fails here even if the sets match.
    auto registered = bridge().getNativeFunctionNames();
    EXPECT_EQ (registered, pageOrder());
    // After sorting, equality means every registered function has at least one row, and no row
    // names a function that was not registered.
    registered.sort (false);
    EXPECT_EQ (called, registered);

    // Rows run strictly in sequence, because later expectations depend on what earlier calls
    // changed.
    for (auto& row : rows)
    {
        // Each callText clears the captured scripts, sends an invoke with a fresh promise id, and
        // describes only the completion for that id. A call whose completion is not sent
        // immediately therefore reads as "pending".
        const auto actual = callText (row.name, row.params);

        // On a prefix mismatch the message shows at most 400 characters, because full waveform
        // texts run to thousands.
        if (row.prefixOnly)
            EXPECT_TRUE (actual.startsWith (row.expected)) << row.name << " " << row.params << "\n  gave " << actual.substring (0, 400);
        else
            EXPECT_EQ (actual, row.expected) << row.name << " " << row.params;
    }

    // The six dialogs were opened, each waiting for its own answer.
    EXPECT_EQ (dialogs.size(), 6u);
}

// formatFixed is checked against the same scale, add a half and truncate rule as fourDecimals. For
// example, 0.125 at two decimals is 12.5 + 0.5 = 13, giving "0.13", and -1.23456 at three decimals
// is 1234.56 + 0.5 → 1235, giving "-1.235".
TEST (NativeFunctionFormats, FixedDecimalsFollowTheRoundingRuleTheTextsUse)
{
    // Each case gives a value, a number of decimals and the exact text expected.
    struct Case { double value; int decimals; const char* expected; };
    // NaN and infinity must print as zeros at the requested width rather than as words, so the
    // page always receives a parseable number.
    const Case cases[] = {
        { 1200.0, 6, "1200.000000" },
        { 0.5, 4, "0.5000" },
        { 0.125, 2, "0.13" },              // half-way rounds away from zero
        { -0.00001, 4, "-0.0000" },        // a negative value keeps its sign
        { -1.23456, 3, "-1.235" },
        { 1200.0, 1, "1200.0" },
        { std::numeric_limits<double>::quiet_NaN(), 3, "0.000" },
        { std::numeric_limits<double>::infinity(), 3, "0.000" },
    };

    // The value is streamed on failure so the case that broke can be identified.
    for (auto& c : cases)
        EXPECT_EQ (NativeFunctionHelpers::formatFixed (c.value, c.decimals), c.expected) << c.value;
}

// readDouble and readInt take a var from the page and return a number only for finite numeric vars
// and for text that is a single decimal number. Everything else, including bools, null and
// containers, returns nothing.
TEST (NativeFunctionFormats, NumbersThePageSendsAreReadByOneRule)
{
    using NativeFunctionHelpers::readDouble;
    using NativeFunctionHelpers::readInt;
    // The int limits are the values readInt must clamp to instead of overflowing.
    constexpr auto maxInt = std::numeric_limits<int>::max();
    constexpr auto minInt = std::numeric_limits<int>::min();
    // NaN and infinity as actual double vars must be refused just like their text spellings.
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto infinity = std::numeric_limits<double>::infinity();

    // A one-element array and an object give the container cases in the refused list below.
    juce::Array<juce::var> oneElement { 1 };
    auto* object = new juce::DynamicObject();
    object->setProperty ("a", 1);

    // Numbers, and text that is one whole decimal number (ASCII whitespace around it allowed).
    struct Accepted { juce::var value; double number; };
    // The accepted cases cover the edges. "1e-400" underflows to 0 and is accepted, while "1e400"
    // overflows and is refused. The largest finite double in text reads back exactly, and a 64-bit
    // int of 2^40 keeps its value as a double.
    const Accepted accepted[] = {
        { 7, 7.0 }, { -2.9, -2.9 }, { (juce::int64) 1 << 40, 1099511627776.0 }, { 1.0e300, 1.0e300 },
        { "440", 440.0 }, { " 12\t", 12.0 }, { "+5", 5.0 }, { "-0.25", -0.25 }, { ".5", 0.5 }, { "5.", 5.0 },
        { "-1.5e2", -150.0 }, { "1E3", 1000.0 }, { "007", 7.0 }, { "1e-400", 0.0 }, { "0e99999", 0.0 },
        { "-1e-99999", 0.0 }, { "1.7976931348623157e308", std::numeric_limits<double>::max() },
    };

    // The comparison is against an engaged optional, so a value that is accepted but read as a
    // different number fails as well as one that is refused.
    for (auto& c : accepted)
        EXPECT_EQ (readDouble (c.value), std::optional<double> (c.number)) << c.value.toString();

    // Everything else is no number.
    const juce::var refused[] = {
        "abc", "", "  ", "12abc", "1 2", "1,5", "0x10", "e5", ".", "-", "+-1", "1e", "1e+", "--1", "1e400", "-1e400",
        "1e99999", "1e9999999999999999999", "Infinity", "-Infinity", "NaN", "nan", "inf", juce::String (juce::CharPointer_UTF8 ("\xc2\xa0" "1")),
        juce::String::repeatedString ("1", 129),
        true, false, juce::var(), juce::var::undefined(), juce::var (oneElement), juce::var (object), nan, infinity, -infinity,
    };

    // Every refused value must fail for both readers. The run of 129 ones is refused even though
    // its value fits in a double, so the text's length is limited. A leading no-break space is
    // refused because only ASCII whitespace is trimmed.
    for (auto& value : refused)
    {
        // Messages are cut to 40 characters, because one refused value is 129 characters long.
        EXPECT_FALSE (readDouble (value).has_value()) << value.toString().substring (0, 40);
        EXPECT_FALSE (readInt (value).has_value()) << value.toString().substring (0, 40);
    }

    // An int is the number truncated toward zero, clamped to the int range: a fraction is
    // accepted where an index belongs, as the var's integer conversion takes it.
    EXPECT_EQ (readInt (2.7), 2);
    // The int reader truncates toward zero, so -2.9 gives -2 and not -3.
    EXPECT_EQ (readInt (-2.9), -2);
    // Numeric text goes through the same path as numbers: "2.7" gives 2.
    EXPECT_EQ (readInt ("2.7"), 2);
    // "-0.5" truncates to 0, so a small negative fraction gives index 0 instead of -1.
    EXPECT_EQ (readInt ("-0.5"), 0);
    // Exponent notation is read as the number it denotes before truncation: "1e3" gives 1000.
    EXPECT_EQ (readInt ("1e3"), 1000);
    // A value beyond the int range saturates at INT_MAX.
    EXPECT_EQ (readInt (1.0e20), maxInt);                 // never cast out of range
    // The negative side saturates at INT_MIN.
    EXPECT_EQ (readInt ("-1e20"), minInt);
    // An int64 var beyond the int range is clamped the same way, not narrowed by a cast.
    EXPECT_EQ (readInt ((juce::int64) 1 << 40), maxInt);
    // A double beyond the float range becomes the largest finite float, never infinity.
    EXPECT_EQ (NativeFunctionHelpers::toFloat (1.0e300), std::numeric_limits<float>::max());
}

// The tuning intervals are captured first, so the test can show at the end that neither the
// generators nor the refused setters changed the active scale.
TEST_F (NativeFunctionFixture, OutOfRangeAndNonNumericPageValuesAreClampedOrRefused)
{
    // Generators return a scale without applying it. This snapshot is compared at the end to show
    // that both they and the refused setTuningIntervals left the intervals as they were.
    const auto intervalsBefore = callText ("getTuningIntervals");

    // Each case is a function, its arguments, and either the exact answer or a prefix of it.
    struct Case { const char* name; const char* params; const char* expected; bool prefixOnly; };
    const Case cases[] = {
        // counts of 1e20 are clamped to the generators' ranges
        { "generateEDO", "[1e20,1200]", "[0.000000,16.666667,33.333333,", true },
        { "generateRank2", "[701.955,1200,1e20]", "[0.000000,", true },
        { "generateHarmonicSeries", "[-1e20,1e20]", "[0.000000,", true },
        // NaN arrives as text; it never reaches a conversion
        { "generateEDO", R"(["NaN",1200])", "void", false },
        { "setMasterTune", R"(["NaN"])", "bool:false", false },
        { "setOctaveStretch", R"(["NaN"])", "bool:false", false },
        { "setTonicNote", R"(["NaN"])", "bool:false", false },
        { "setSingleInterval", "[1e20,5]", "bool:false", false },
        { "setSingleInterval", R"([1,"NaN"])", "bool:false", false },
        { "setTuningIntervals", R"(["[100,1e400]"])", "bool:false", false },
        // indices far outside the data give nothing; positions clamp to the ends
        { "getWavetableFrame", "[1e20,0]", "void", false },
        { "getWavetableInfo", "[-1e20]", "void", false },
        { "getActiveOscFrame", "[0,1e300]", "[", true },
    };

    // The cases run on the shared fixture state, and only the refused setters are expected to
    // leave the tuning unchanged.
    for (auto& c : cases)
    {
        // callText turns each completion into its describe() text.
        const auto actual = callText (c.name, c.params);

        // Clamped generator output is compared only by its first values. Its length is checked
        // separately below.
        if (c.prefixOnly)
            EXPECT_TRUE (actual.startsWith (c.expected)) << c.name << " " << c.params << " gave " << actual.substring (0, 200);
        else
            EXPECT_EQ (actual, c.expected) << c.name << " " << c.params;
    }

    // setMasterTune "NaN" was refused, so the default 440 is still in place.
    EXPECT_EQ (callText ("getMasterTune"), "number:440");
    // setOctaveStretch "NaN" was refused, so the default stretch of 1 remains.
    EXPECT_EQ (callText ("getOctaveStretch"), "number:1");
    // Neither the generators nor the refused setTuningIntervals touched the active scale.
    EXPECT_EQ (callText ("getTuningIntervals"), intervalsBefore);

    // 72 steps at most, and 31 values at most for a rank-2 scale
    EXPECT_EQ (juce::JSON::parse (callText ("generateEDO", "[1e20,1200]")).size(), 73);
    // 72 equal steps of 1200 / 72 = 16.666667 cents give 73 values, including 0. A rank-2 scale
    // capped at 31 notes gives 32 values once the period is added, as the five-note row in the
    // main test gives six.
    EXPECT_EQ (juce::JSON::parse (callText ("generateRank2", "[701.955,1200,1e20]")).size(), 32);
}

// Refused indices must leave the preset, its parameter and the intervals exactly as they were.
TEST_F (NativeFunctionFixture, TemperamentPresetOutsideItsRangeIsIgnored)
{
    // Preset 3 is set first, so that an index wrongly read as 0 or clamped to 10 shows up as a
    // change.
    ASSERT_EQ (callText ("setTemperamentPreset", "[3]"), "bool:true");
    ASSERT_EQ ((int) parameter ("tuningPreset"), 3);
    // The intervals of preset 3, which every refused call below must leave untouched.
    const auto intervals = callText ("getTuningIntervals");

    // 11 is one past the accepted range, while -1 and 1e20 are refused rather than clamped.
    // "Infinity" and "NaN" arrive as text, which readInt refuses.
    for (auto* index : { "[11]", "[-1]", "[1e20]", R"(["Infinity"])", R"(["NaN"])" })
    {
        // Each refused index answers false, and the getter, the parameter and the intervals are
        // checked after every attempt.
        EXPECT_EQ (callText ("setTemperamentPreset", index), "bool:false") << index;
        EXPECT_EQ (callText ("getTemperamentPreset"), "number:3") << index;
        EXPECT_EQ ((int) parameter ("tuningPreset"), 3) << index;
        EXPECT_EQ (callText ("getTuningIntervals"), intervals) << index;
    }
}

// A value set through the page must survive processBlock, which reads the parameters. The getter
// and the parameter are both checked after a block has run.
TEST_F (NativeFunctionFixture, MasterTuneAndStretchSetByThePageOutlastTheNextAudioBlock)
{
    // processBlock needs a prepared processor, at the same block size as the buffer below.
    processor->prepareToPlay (48000.0, 256);
    // Two channels of 256 samples, matching the prepared block size.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    // Each case names the setter, its argument, the getter, the expected getter text, and the
    // parameter with its expected value.
    struct Case { const char* setter; const char* params; const char* getter; const char* expected; const char* parameterId; float parameterValue; };
    const Case cases[] = {
        { "setMasterTune", "[450]", "getMasterTune", "number:450", "masterTune", 450.0f },
        { "setMasterTune", "[500]", "getMasterTune", "number:460", "masterTune", 460.0f },   // the parameter's range
        { "setMasterTune", "[400]", "getMasterTune", "number:420", "masterTune", 420.0f },
        { "setOctaveStretch", "[1.1]", "getOctaveStretch", "number:1.1", "octaveStretch", 1.1f },
        { "setOctaveStretch", "[2]", "getOctaveStretch", "number:1.25", "octaveStretch", 1.25f },
    };

    // The cases build on each other, so the last master tune set (420) is the one the note check
    // at the end sees.
    for (auto& c : cases)
    {
        // The setter answers true even when it clamps: 500 is accepted and stored as 460.
        ASSERT_EQ (callText (c.setter, c.params), "bool:true") << c.setter << c.params;
        // Running a block between the set and the reads is what shows the page's value is not
        // overwritten from a stale parameter.
        processor->processBlock (buffer, midi);

        // The parameter is stored as a float, so it is compared within 1e-4.
        EXPECT_NEAR (parameter (c.parameterId), c.parameterValue, 1.0e-4f) << c.setter << c.params;
        // The "number:" prefix from describe() is cut off, and the rest is parsed so it can be
        // compared as a number.
        const auto value = juce::JSON::parse (callText (c.getter).fromFirstOccurrenceOf (":", false, false));
        // The expected text is parsed the same way, so "number:1.1" compares within tolerance
        // instead of as text.
        EXPECT_NEAR ((double) value, (double) juce::JSON::parse (juce::String (c.expected).fromFirstOccurrenceOf (":", false, false)), 1.0e-4)
            << c.setter << c.params << " then a block";
    }

    // The note the engine plays follows: A4 at 420 Hz after the last master tune.
    EXPECT_NEAR (processor->tuningEngine.getNoteFrequency (69), 420.0, 0.01);
}

// Each case starts an edit of oscillator A on "Cosine", then changes A's table in a different way.
// The edit must then be over, its copy dropped, and A must play the expected table. The delete
// case has to come last, because it removes "Cosine", which the next case would need to select.
TEST_F (NativeFunctionFixture, ChangingTheEditedOscillatorsTableEndsTheEditSoLaterEditsAreHeard)
{
    // The bank reports which oscillator is being edited, with -1 meaning none.
    auto& bank = processor->wavetableBank;
    // The table that selecting "Saw Stack" must leave oscillator A playing.
    const auto* sawStack = processor->userWavetableLibrary.findTable ("Saw Stack");

    // plays is the table oscillator A must play once the call has ended the edit.
    struct Case { const char* name; const char* params; const Wavetable* plays; };
    const Case cases[] = {
        { "selectUserWavetable", R"([0,"Saw Stack"])", sawStack },
        { "clearUserWavetableOverride", "[0]", processor->getFactoryWavetable (0) },
        { "deleteUserWavetable", R"(["Cosine"])", processor->getFactoryWavetable (0) },
    };

    // The edit is set up again for every case, because each case ends it.
    for (auto& c : cases)
    {
        // Oscillator A is put back on "Cosine" before each case starts.
        ASSERT_EQ (callText ("selectUserWavetable", R"([0,"Cosine"])"), "bool:true") << c.name;
        // The edit starts on the single-frame "Cosine" table.
        ASSERT_TRUE (callText ("startWavetableEditor", "[0]").startsWith (R"({"numFrames":1,)")) << c.name;
        // Oscillator 0 is now the one being edited.
        ASSERT_EQ (bank.getEditingOscillator(), 0);
        // While the edit runs, oscillator A plays the edit copy rather than its library table.
        ASSERT_EQ (processor->getCurrentWavetable (0), processor->wavetableEditBuffer.getTable());

        // The call changes A's table while the edit is still running.
        EXPECT_EQ (callText (c.name, c.params), "bool:true") << c.name;

        // After the change no oscillator is being edited.
        EXPECT_EQ (bank.getEditingOscillator(), -1) << c.name;
        // The edit copy has been dropped.
        EXPECT_FALSE (processor->wavetableEditBuffer.hasCopy()) << c.name;
        // Deleting "Cosine" leaves A with no user table, so it falls back to factory table 0, the
        // same as clearing the override.
        EXPECT_EQ (processor->getCurrentWavetable (0), c.plays) << c.name;
        // No edit left to apply operations to, so none is reported as done.
        EXPECT_EQ (callText ("applyFrameOperation", R"(["reverse","[0]"])"), "bool:false") << c.name;
    }
}

// Only one edit runs at a time. Changing another oscillator's table leaves it alone, but starting
// an edit on another oscillator ends it.
TEST_F (NativeFunctionFixture, EditingOneOscillatorLeavesTheOtherOscillatorsEditAlone)
{
    // Oscillator B is put on "Cosine" before its edit starts.
    ASSERT_EQ (callText ("selectUserWavetable", R"([1,"Cosine"])"), "bool:true");
    // Oscillator B's edit starts on the single-frame table.
    ASSERT_TRUE (callText ("startWavetableEditor", "[1]").startsWith ("{\"numFrames\":1,"));

    // Choosing a table for oscillator A does not end oscillator B's edit.
    EXPECT_EQ (callText ("selectUserWavetable", R"([0,"Saw Stack"])"), "bool:true");
    // A table change on oscillator A leaves B's edit running.
    EXPECT_EQ (processor->wavetableBank.getEditingOscillator(), 1);
    // B still plays the edit copy.
    EXPECT_EQ (processor->getCurrentWavetable (1), processor->wavetableEditBuffer.getTable());

    // Starting A's edit ends B's: B returns to its user table.
    ASSERT_TRUE (callText ("startWavetableEditor", "[0]").startsWith ("{\"numFrames\":2,"));
    // B's edit has ended, and B plays its library table again.
    EXPECT_EQ (processor->getCurrentWavetable (1), processor->userWavetableLibrary.findTable ("Cosine"));
    // A now plays the edit copy.
    EXPECT_EQ (processor->getCurrentWavetable (0), processor->wavetableEditBuffer.getTable());
}

// A two-frame table is edited so that the count of outlines and the points in each can both be
// checked.
TEST_F (NativeFunctionFixture, FrameOutlinesAreLimitedTo2048PointsAFrame)
{
    // "Saw Stack" gives two frames.
    ASSERT_EQ (callText ("selectUserWavetable", R"([0,"Saw Stack"])"), "bool:true");
    // The edit starts on oscillator A.
    ASSERT_TRUE (callText ("startWavetableEditor", "[0]").startsWith ("{\"numFrames\":2,"));

    // Point counts above 2048, including 1e9, are clamped to 2048 and are not refused.
    for (auto* points : { "[1e9]", "[2049]", "[2048]" })
    {
        // The answer is an array with one outline per frame.
        const auto outlines = juce::JSON::parse (callText ("getAllEditorFrameWaveforms", points));
        // Two outlines, one for each frame of "Saw Stack".
        ASSERT_EQ (outlines.size(), 2) << points;
        // Each outline has 2048 points, never more.
        EXPECT_EQ (outlines[0].size(), 2048) << points;
        EXPECT_EQ (outlines[1].size(), 2048) << points;
    }

    // Without a count, or with null for it, 64 points a frame.
    for (auto* points : { "[]", "[null]" })
        EXPECT_EQ (juce::JSON::parse (callText ("getAllEditorFrameWaveforms", points)).getArray()->getReference (0).size(), 64) << points;
}

/** The magnitude of harmonic k of a level-0 frame, by the defining sum. */
static double harmonicMagnitude (const std::vector<float>& frame, int k)
{
    // Computes the DFT bin directly, with no FFT, so the check does not rely on the code it tests.
    std::complex<double> sum = 0.0;

    // Reducing k·n modulo the frame size keeps the angle within one turn, which avoids precision
    // loss for large products. The bin is unchanged because the exponential has period N.
    for (int n = 0; n < Wavetable::frameSize; ++n)
        sum += (double) frame[(size_t) n] * std::polar (1.0, -juce::MathConstants<double>::twoPi * ((k * n) % Wavetable::frameSize) / Wavetable::frameSize);

    // Returns the magnitude only, so phase changes made by rewriting the frame do not matter.
    return std::abs (sum);
}

// The harmonics the page sends are absolute heights in units of the strongest harmonic read when
// the edit started. Sending the same list repeatedly must not compound, and undo and redo must
// restore samples bit for bit.
TEST_F (NativeFunctionFixture, HarmonicsSentAgainAndAgainDuringAStrokeLeaveTheFrameAsDrawn)
{
    // Oscillator A plays the factory Saw. The page reads frame 0 as the edit starts, then sends
    // its whole list, in units of the strongest harmonic it read, on every animation frame of a
    // drag: harmonic 1 pressed at half its height, the pointer moving a little inside the bar.
    const auto start = callText ("startWavetableEditor", "[0]");
    // The factory Saw's harmonics fall as 1/k, so in units of the strongest (harmonic 1) they read
    // 1, 0.5, 0.3333 and 0.25.
    ASSERT_TRUE (start.startsWith (R"({"numFrames":1,"harmonics":[1.0000,0.5000,0.3333,0.2500,)")) << start.substring (0, 80);
    // The edit copy, whose frame 0 each send rewrites.
    auto& buffer = processor->wavetableEditBuffer;
    // The unedited Saw frame, which the magnitude ratios below are measured against.
    const auto original = buffer.getFrameSamples (0);

    // Each send sets harmonic 1 to the given height and resends harmonics 2 to 8 at the Saw's own
    // 1/k values, so only harmonic 1 changes.
    auto send = [this] (float first)
    {
        // juce::String (first, 4) prints four decimals, so 0.5f is sent as "0.5000".
        const auto list = "[" + juce::String (first, 4) + ",0.5,0.3333,0.25,0.2,0.1667,0.1429,0.125]";
        // The list travels as JSON text inside a string argument, so it is quoted.
        return callText ("setFrameHarmonics", "[0," + WebJson::quote (list) + "]");
    };
    // ASSERT_NEAR inside the lambda returns from the lambda at the first bad sample, so a failing
    // check reports once and not for every sample.
    auto expectFrame = [&buffer] (const std::vector<float>& expected, const juce::String& what)
    {
        // Reads frame 0 of the edit copy as it stands now.
        const auto now = buffer.getFrameSamples (0);
        // Each sample must match to within 1e-6.
        for (size_t i = 0; i < now.size(); ++i)
            ASSERT_NEAR (now[i], expected[i], 1.0e-6f) << what << " sample " << i;
    };

    // The same list three times: the same frame each time (sample 1 of the answer 0.0992).
    const auto once = send (0.5f);
    // The frame after the first write, which repeat writes must reproduce.
    const auto drawn = buffer.getFrameSamples (0);
    // Three writes in all: the first answer is reused, then two more identical sends are made.
    for (int i = 0; i < 3; ++i)
    {
        // On the first pass the answer from the send above is used.
        const auto answer = i == 0 ? once : send (0.5f);
        // The answer is the rewritten frame's outline, so its value 1 shows what the page would
        // redraw.
        EXPECT_NEAR ((double) juce::JSON::parse (answer)[1], 0.0992, 1.0e-4) << "write " << i + 1;
        // Each repeat write leaves the frame exactly as the first one did.
        expectFrame (drawn, "write " + juce::String (i + 1));
    }
    // Harmonic 1 is now half as strong as in the Saw, as the 0.5 sent asks.
    EXPECT_NEAR (harmonicMagnitude (drawn, 1) / harmonicMagnitude (original, 1), 0.5, 1.0e-4);
    // Harmonic 2 was resent at its own value, so it is unchanged.
    EXPECT_NEAR (harmonicMagnitude (drawn, 2) / harmonicMagnitude (original, 2), 1.0, 1.0e-4);

    // A stroke as the page makes it: the frame kept for undo, then ten sends, harmonic 1 ending
    // at a quarter of the strongest harmonic the page read.
    const auto beforeStroke = buffer.getFrameSamples (0);
    // The page keeps the undo step once, before the drag, and not on each send.
    ASSERT_EQ (callText ("applyFrameOperation", R"(["keepUndoStep","[0]"])"), "bool:true");
    // i runs from 9 down to 0, so harmonic 1 goes 0.268, 0.266, … and ends at 0.25.
    for (int i = 9; i >= 0; --i)
        send (0.25f + 0.002f * (float) i);
    // The frame after the last send of the stroke.
    const auto stroked = buffer.getFrameSamples (0);
    // Only the last send counts: harmonic 1 ends at a quarter of the original's strength, not at a
    // compounded product of the ten sends.
    EXPECT_NEAR (harmonicMagnitude (stroked, 1) / harmonicMagnitude (original, 1), 0.25, 1.0e-4);
    // Harmonic 2 is unchanged throughout the stroke.
    EXPECT_NEAR (harmonicMagnitude (stroked, 2) / harmonicMagnitude (original, 2), 1.0, 1.0e-4);

    // Undo and redo put back exactly what they kept; the page reads the frame after each.
    ASSERT_EQ (callText ("applyFrameOperation", R"(["undo","[]"])"), "bool:true");
    // Exact vector equality, not a tolerance, shows undo restores the kept samples as they were.
    EXPECT_EQ (buffer.getFrameSamples (0), beforeStroke);
    // After the undo, harmonics 1 and 2 are both 0.5 of the Saw's, so the strongest is 0.5 and the
    // units rescale: 0.5/0.5 = 1, 0.5/0.5 = 1, 0.3333/0.5 = 0.6666 and 0.25/0.5 = 0.5.
    EXPECT_TRUE (callText ("getFrameHarmonics", "[0,8]").startsWith ("[1.0000,1.0000,0.6666,0.5000,")) << "the read after the undo";
    // Redo reapplies the stroke.
    ASSERT_EQ (callText ("applyFrameOperation", R"(["redo","[]"])"), "bool:true");
    // Redo restores the stroked frame exactly.
    EXPECT_EQ (buffer.getFrameSamples (0), stroked);

    // Values read and sent back unchanged, again and again, keep the frame.
    const auto read = callText ("getFrameHarmonics", "[0,128]");
    // Ten round trips of the same list would show any drift from rounding or rescaling.
    for (int i = 0; i < 10; ++i)
        callText ("setFrameHarmonics", "[0," + WebJson::quote (read) + "]");
    // After the ten round trips the frame still matches the stroke to within 1e-6.
    expectFrame (stroked, "read and sent back");
}

// Any accepted scale change from the page moves the tuningPreset parameter to 10, while a refused
// one leaves it alone. The tonic setter moves the tonic parameter and clamps negatives.
TEST_F (NativeFunctionFixture, TuningChangesFromThePageMarkThePresetCustomAndMoveTheTonicParameter)
{
    // Preset 2 is set first, so a move to 10 is visible.
    ASSERT_EQ (callText ("setTemperamentPreset", "[2]"), "bool:true");
    // The parameter follows the setter.
    ASSERT_EQ ((int) parameter ("tuningPreset"), 2);

    struct Case { const char* name; const char* params; };
    const Case cases[] = {
        { "setTuningIntervals", R"(["[100,200]"])" },
        { "setSingleInterval", "[1,120]" },
        { "loadEmbeddedTuning", R"(["just/5limit"])" },
        { "applyGeneratedScale", R"(["[0,350,700]"])" },
    };

    // Preset 2 is set again before every case, because each accepted change leaves the parameter
    // at 10.
    for (auto& c : cases)
    {
        // Back to preset 2 before the change.
        ASSERT_EQ (callText ("setTemperamentPreset", "[2]"), "bool:true");
        // The change is accepted.
        EXPECT_EQ (callText (c.name, c.params), "bool:true") << c.name;
        // Every accepted change moves the preset parameter to 10.
        EXPECT_EQ ((int) parameter ("tuningPreset"), 10) << c.name;
    }

    // A refused change leaves the preset as it was.
    ASSERT_EQ (callText ("setTemperamentPreset", "[2]"), "bool:true");
    // "{}" is not an interval list, so the call is refused.
    EXPECT_EQ (callText ("setTuningIntervals", R"(["{}"])"), "bool:false");
    // The refused call leaves the preset at 2.
    EXPECT_EQ ((int) parameter ("tuningPreset"), 2);

    // The tonic setter writes the tonic parameter.
    EXPECT_EQ (callText ("setTonicNote", "[7]"), "bool:true");
    // The tonic parameter follows.
    EXPECT_EQ ((int) parameter ("tonic"), 7);
    // A negative tonic is accepted but clamped, answering true.
    EXPECT_EQ (callText ("setTonicNote", "[-3]"), "bool:true");
    // -3 is clamped to 0.
    EXPECT_EQ ((int) parameter ("tonic"), 0);
}

// Argument text nested far deeper than any real scale is refused before parsing, so it cannot
// exhaust the stack in a recursive parser.
TEST_F (NativeFunctionFixture, ArgumentJsonNestedBeyondThePagesDepthIsRefusedUnparsed)
{
    // 100000 levels of nesting.
    const auto deep = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);

    // The nested text is quoted, so it arrives as one string argument that the function itself
    // would parse.
    EXPECT_EQ (callText ("setTuningIntervals", "[" + WebJson::quote (deep) + "]"), "bool:false");
    // The same depth check applies to generated scales.
    EXPECT_EQ (callText ("applyGeneratedScale", "[" + WebJson::quote (deep) + "]"), "bool:false");

    // Nesting after a single-quoted string, which a scan for double quotes alone miscounts.
    const auto hidden = "['\"', " + juce::String::repeatedString ("[", 100000);
    // The text is not valid JSON either way. What matters is that the depth is found before
    // parsing begins.
    EXPECT_EQ (callText ("setTuningIntervals", "[" + WebJson::quote (hidden) + "]"), "bool:false");
    // applyGeneratedScale applies the same check.
    EXPECT_EQ (callText ("applyGeneratedScale", "[" + WebJson::quote (hidden) + "]"), "bool:false");
}

// Text arguments given as numbers, objects, arrays, bools or null must get the function's failure
// value. A number 128 must not be read as the name "128".
TEST_F (NativeFunctionFixture, TextArgumentsOfAnotherTypeGetTheFailureValueAndChangeNothing)
{
    // Loads the fixture's Cosine.wav bytes.
    juce::MemoryBlock wavBytes;
    ASSERT_TRUE (wavetableFolder.getChildFile ("Cosine.wav").loadFileAsData (wavBytes));
    // The bytes are sent as a quoted base64 string, the way the page sends uploads.
    const auto wavBase64 = WebJson::quote (juce::Base64::toBase64 (wavBytes.getData(), wavBytes.getSize()));

    // A table named "128", which a number 128 must not reach.
    ASSERT_EQ (callText ("importUserWavetableData", "[1," + wavBase64 + R"(,"128"])"), R"({"success":true,"name":"128"})");
    // The edit runs on oscillator A's factory Saw, so the operation rows have an edit they could
    // change.
    ASSERT_EQ (callText ("startWavetableEditor", "[0]").substring (0, 14), R"({"numFrames":1)");
    // The library list before the rows, which they must not change.
    const auto listBefore = callText ("getUserWavetableList");
    // Oscillator B plays the user table "128", which a number must not be able to select or
    // delete.
    const auto oscillatorBBefore = callText ("getActiveOscInfo", "[1]");
    // Frame 0 of the edit copy before the rows.
    const auto frameBefore = callText ("getEditorFrameWaveform", "[0]");
    // The count of entries in the folder shows that nothing was saved, imported or deleted.
    const auto filesBefore = wavetableFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories);

    // The import rows with a bad name answer "Import failed", while a non-text audio argument
    // fails earlier as invalid base64.
    const std::vector<Row> rows = {
        // the name of the edit copy's file
        { "saveEditedWavetable", "[{}]", R"({"success":false})" },
        { "saveEditedWavetable", "[128]", R"({"success":false})" },
        { "saveEditedWavetable", R"([["Edited"]])", R"({"success":false})" },
        { "saveEditedWavetable", "[true]", R"({"success":false})" },
        { "saveEditedWavetable", "[null]", R"({"success":false})" },
        // the imported audio and its name
        { "importUserWavetableData", "[0," + wavBase64 + ",{}]", R"({"success":false,"error":"Import failed"})" },
        { "importUserWavetableData", "[0," + wavBase64 + ",128]", R"({"success":false,"error":"Import failed"})" },
        { "importUserWavetableData", "[0," + wavBase64 + ",null]", R"({"success":false,"error":"Import failed"})" },
        { "importUserWavetableData", R"([0,1234,"Number"])", R"({"success":false,"error":"Invalid base64 data"})" },
        { "importUserWavetableData", R"([0,{},"Object"])", R"({"success":false,"error":"Invalid base64 data"})" },
        // names of library tables
        { "selectUserWavetable", "[0,128]", "bool:false" },
        { "selectUserWavetable", "[0,{}]", "bool:false" },
        { "deleteUserWavetable", "[128]", "bool:false" },
        { "deleteUserWavetable", R"([["128"]])", "bool:false" },
        // the edit copy's operations: a name and JSON text
        { "applyFrameOperation", R"(["reverse",[0]])", "bool:false" },
        { "applyFrameOperation", R"([{},"[0]"])", "bool:false" },
        { "applyFrameOperation", R"([["fade"],"[0]",50])", "bool:false" },
        { "setFrameHarmonics", "[0,[0,1]]", "void" },
        { "setFrameHarmonics", "[0,{}]", "void" },
    };

    // Each row must answer exactly its failure value.
    for (const auto& row : rows)
        EXPECT_EQ (callText (row.name, row.params), row.expected) << row.name << " " << row.params;

    // The library is unchanged.
    EXPECT_EQ (callText ("getUserWavetableList"), listBefore);
    // Oscillator B still plays "128".
    EXPECT_EQ (callText ("getActiveOscInfo", "[1]"), oscillatorBBefore);
    // The edit copy's frame is unchanged.
    EXPECT_EQ (callText ("getEditorFrameWaveform", "[0]"), frameBefore);
    // On failure, the message prints the number of entries the folder now holds.
    EXPECT_EQ (wavetableFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), filesBefore)
        << wavetableFolder.findChildFiles (juce::File::findFilesAndDirectories, false).size();
    // The table "128" survived both deleteUserWavetable rows.
    EXPECT_TRUE (wavetableFolder.getChildFile ("128.wav").existsAsFile());

    // The same calls with text still work.
    EXPECT_EQ (callText ("saveEditedWavetable", R"(["Edited"])"), R"({"success":true,"name":"Edited"})");
    // The name as text reaches the table "128".
    EXPECT_EQ (callText ("selectUserWavetable", R"([0,"128"])"), "bool:true");
    // Deleting by its text name works.
    EXPECT_EQ (callText ("deleteUserWavetable", R"(["128"])"), "bool:true");
}

// The same rule for preset names and tuning names: only text reaches a file or a scale. null is
// allowed for the optional scale name.
TEST_F (NativeFunctionFixture, PresetAndTuningNamesOfAnotherTypeGetFalseAndTouchNoFile)
{
    // The fixture's preset root.
    const auto presets = home.getChildFile ("Library/K-Vessik/Presets");
    // A preset named "128" that a number 128 must not load or delete.
    nativetest::writePresetFile (presets.getChildFile ("User/128.json"), 0.6);
    // The recursive file count, which proves no preset file was written or removed.
    const auto filesBefore = presets.findChildFiles (juce::File::findFilesAndDirectories, true).size();
    // The current preset before the rows.
    const auto currentBefore = callText ("getCurrentPreset");
    // The tuning before the rows.
    const auto intervalsBefore = callText ("getTuningIntervals");

    // A bool, a number and an object each answer false. None may become a name by being turned
    // into text.
    const std::vector<Row> rows = {
        // a number must not reach the preset named "128", an object must not become "Object 0x…"
        { "savePreset", "[{}]", "bool:false" },
        { "savePreset", "[128]", "bool:false" },
        { "savePreset", "[null]", "bool:false" },
        { "deletePreset", "[128]", "bool:false" },
        { "deletePreset", R"([["128"]])", "bool:false" },
        { "loadPresetByName", "[128]", "bool:false" },
        { "loadPresetFromCategory", R"(["User",128])", "bool:false" },
        { "loadPresetFromCategory", R"([{},"Warm"])", "bool:false" },
        { "isFactoryPreset", "[true]", "bool:false" },
        { "loadEmbeddedTuning", "[{}]", "bool:false" },
        { "loadEmbeddedTuning", R"([["just/5limit"]])", "bool:false" },
        { "applyGeneratedScale", R"(["[0,600,1200]",{}])", "bool:false" },
        { "applyGeneratedScale", R"(["[0,600,1200]",7])", "bool:false" },
    };

    // Each row must answer false.
    for (const auto& row : rows)
        EXPECT_EQ (callText (row.name, row.params), row.expected) << row.name << " " << row.params;

    // No preset file was written or removed.
    EXPECT_EQ (presets.findChildFiles (juce::File::findFilesAndDirectories, true).size(), filesBefore);
    // The preset "128" survived.
    EXPECT_TRUE (presets.getChildFile ("User/128.json").existsAsFile());
    // The current preset is unchanged.
    EXPECT_EQ (callText ("getCurrentPreset"), currentBefore);
    // The tuning is unchanged.
    EXPECT_EQ (callText ("getTuningIntervals"), intervalsBefore);

    // Text still works, and the generated scale's name may be left out.
    EXPECT_EQ (callText ("loadPresetByName", R"(["128"])"), "bool:true");
    // The generated scale's name can be left out.
    EXPECT_EQ (callText ("applyGeneratedScale", R"(["[0,600,1200]"])"), "bool:true");
    // An explicit null name is accepted like a missing one, while an object or a number is refused
    // above.
    EXPECT_EQ (callText ("applyGeneratedScale", R"(["[0,600,1200]",null])"), "bool:true");
    // Deleting "128" by its text name works.
    EXPECT_EQ (callText ("deletePreset", R"(["128"])"), "bool:true");
}

namespace
{
// Names a table by identity, for the state snapshot. The edit copy is checked first, so a table
// that is both is reported as the copy.
juce::String describeTable (KVessikAudioProcessor& p, const Wavetable* table)
{
    // A null table can never be reported as the edit copy.
    if (table != nullptr && table == p.wavetableEditBuffer.getTable())
        return "the edit copy";

    // The null guard keeps a null table from matching a user name whose lookup also gives null.
    for (auto& name : p.userWavetableLibrary.getNames())
        if (table != nullptr && p.userWavetableLibrary.findTable (name) == table)
            return "user table " + name;

    // Factory tables are matched by pointer against each index.
    for (int i = 0; i < (int) p.factoryWavetables->size(); ++i)
        if (table == p.getFactoryWavetable (i))
            return "factory table " + juce::String (i);

    // Any other pointer, including a null one no factory slot matches, ends up here.
    return "an unknown table";
}

/** FNV-1a over the samples' bytes. */
juce::String fingerprint (const std::vector<float>& samples)
{
    // FNV-1a starts from its 64-bit offset basis, then XORs in each byte and multiplies by the
    // prime.
    juce::uint64 hash = 14695981039346656037ull;

    // Hashing the raw bytes means any change to a sample, even one bit, changes the fingerprint.
    const auto* bytes = reinterpret_cast<const juce::uint8*> (samples.data());

    // Every byte of every float is hashed, in memory order.
    for (size_t i = 0; i < samples.size() * sizeof (float); ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;

    // The cast to int64 keeps the bits, so the hex text shows the full 64-bit hash.
    return juce::String::toHexString ((juce::int64) hash);
}

/** What a page call may change: the tuning, every parameter, the oscillators' tables, the
    edit and its copy, the user wavetable files and the dialogs opened. */
juce::StringArray observableState (NativeFunctionFixture& f)
{
    // The processor whose state is read.
    auto& p = *f.processor;
    // The engine's own values are recorded as well as the parameters, so a change to either shows.
    auto& engine = p.tuningEngine;
    // The snapshot, one line per piece of state.
    juce::StringArray state;

    // Six decimals, so small drifts in tune or stretch still show as differences.
    state.add ("A4 " + juce::String (engine.getMasterTune(), 6) + ", stretch " + juce::String (engine.getOctaveStretch(), 6)
               + ", tonic " + juce::String (engine.getTonic()) + ", preset " + juce::String (engine.getTemperamentPreset())
               + ", scale " + engine.getTuningName());
    // The active intervals are printed the same way getTuningIntervals prints them.
    state.add ("intervals " + NativeFunctionHelpers::numbersToJson (engine.getTuningIntervals(), 6));

    // Every parameter with an ID, printed as its normalized value to seven decimals.
    for (auto* parameter : p.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            state.add (withId->paramID + " " + juce::String (parameter->getValue(), 7));

    // Both oscillators: the table each plays, named by identity, and the user table name assigned
    // to it.
    for (int osc = 0; osc < 2; ++osc)
        state.add ("osc " + juce::String (osc) + " plays " + describeTable (p, p.getCurrentWavetable (osc))
                   + " assigned \"" + p.getUserWavetableName (osc) + "\"");

    // Which oscillator is being edited, with -1 meaning none.
    state.add ("editing " + juce::String (p.wavetableBank.getEditingOscillator()));

    // Frames of the edit copy are fingerprinted only while a copy exists, so starting or ending an
    // edit changes the snapshot.
    if (const auto* copy = p.wavetableEditBuffer.getTable())
        for (int frame = 0; frame < copy->numFrames; ++frame)
            state.add ("copy frame " + juce::String (frame) + " " + fingerprint (p.wavetableEditBuffer.getFrameSamples (frame)));

    // The folder is listed without recursion, which is enough to show any import, save or delete.
    for (auto& file : f.wavetableFolder.findChildFiles (juce::File::findFiles, false))
        state.add ("file " + file.getFileName());

    // A call that opens a dialog raises this count.
    state.add ("dialogs " + juce::String ((int) f.dialogs.size()));
    // Two snapshots are equal only if nothing above changed.
    return state;
}

/** The params with the value at one position replaced. */
juce::String withArgument (const juce::StringArray& params, int position, const juce::String& value)
{
    // Copies the list so the function's accepted arguments stay intact across rows.
    auto copy = params;
    // The value is raw JSON text. For example, params {"1","150"} at position 1 with "\"abc\""
    // gives [1,"abc"].
    copy.set (position, value);
    // Joined into the argument list that callText sends.
    return "[" + copy.joinIntoString (",") + "]";
}
}

TEST_F (NativeFunctionFixture, WhatIsNoNumberWhereANumberBelongsGetsTheFailureValueAndChangesNothing)
{
    // A state that a value read as 0 (or as 1, from true) would change: oscillator A plays a
    // user table, B's edit is running, and the tuning is away from every default.
    ASSERT_EQ (callText ("selectUserWavetable", R"([0,"Cosine"])"), "bool:true");
    // Oscillator B is on a two-frame user table, so a wrong index or a reset would show.
    ASSERT_EQ (callText ("selectUserWavetable", R"([1,"Saw Stack"])"), "bool:true");
    // B's edit is running, so stopping it or starting another edit would show.
    ASSERT_TRUE (callText ("startWavetableEditor", "[1]").startsWith (R"({"numFrames":2,)"));
    // Preset 2, not the default 0, so a value read as 0 would show.
    ASSERT_EQ (callText ("setTemperamentPreset", "[2]"), "bool:true");
    // Tonic 5, so a tonic read as 0, or as 1 from true, would show.
    ASSERT_EQ (callText ("setTonicNote", "[5]"), "bool:true");
    // 445 Hz, away from 440.
    ASSERT_EQ (callText ("setMasterTune", "[445]"), "bool:true");
    // Stretch 1.1, away from 1.
    ASSERT_EQ (callText ("setOctaveStretch", "[1.1]"), "bool:true");

    // Loads the fixture's Cosine.wav bytes.
    juce::MemoryBlock wavBytes;
    ASSERT_TRUE (wavetableFolder.getChildFile ("Cosine.wav").loadFileAsData (wavBytes));
    // The audio argument for the import row, which is valid apart from its number.
    const auto wavBase64 = WebJson::quote (juce::Base64::toBase64 (wavBytes.getData(), wavBytes.getSize()));

    // Each function that takes a number, with arguments it accepts and the positions of its
    // numbers; an optional number may be left out (null), so null is tried only where one is required.
    struct Function { const char* name; juce::StringArray params; std::vector<int> numbers; const char* failure; bool optional = false; };
    // Each function with arguments it accepts, the positions of its numbers, and its failure
    // value. A valid import call would open a dialog, which the dialog count would catch.
    const Function functions[] = {
        { "setSingleInterval", { "1", "150" }, { 0, 1 }, "bool:false" },
        { "setTonicNote", { "3" }, { 0 }, "bool:false" },
        { "setMasterTune", { "450" }, { 0 }, "bool:false" },
        { "setOctaveStretch", { "1.2" }, { 0 }, "bool:false" },
        { "setTemperamentPreset", { "3" }, { 0 }, "bool:false" },
        { "generateEDO", { "12", "1200" }, { 0, 1 }, "void" },
        { "generateHarmonicSeries", { "4", "8" }, { 0, 1 }, "void" },
        { "generateRank2", { "700", "1200", "5" }, { 0, 1, 2 }, "void" },
        { "getWavetableFrame", { "12", "5" }, { 0, 1 }, "void" },
        { "getWavetableInfo", { "12" }, { 0 }, "void" },
        { "getWavetableFrameForPosition", { "12", "0.5" }, { 0, 1 }, "void" },
        { "importUserWavetable", { "1" }, { 0 }, R"({"success":false})", true },
        { "importUserWavetableData", { "0", wavBase64, R"("New")" }, { 0 }, R"({"success":false,"error":"Import failed"})" },
        { "selectUserWavetable", { "0", R"("Saw Stack")" }, { 0 }, "bool:false" },
        { "clearUserWavetableOverride", { "0" }, { 0 }, "bool:false" },
        { "getActiveOscInfo", { "0" }, { 0 }, "void" },
        { "getActiveOscFrame", { "0", "0.5" }, { 0, 1 }, "void" },
        { "startWavetableEditor", { "0" }, { 0 }, R"({"error":"Failed to load table"})", true },
        { "getEditorFrameWaveform", { "0" }, { 0 }, "void" },
        { "getFrameHarmonics", { "0", "8" }, { 0, 1 }, "void" },
        { "setFrameHarmonics", { "0", R"("[1,0.5]")" }, { 0 }, "void" },
        { "applyFrameOperation", { R"("fade")", R"("[0]")", "50" }, { 2 }, "bool:false", true },
        { "getAllEditorFrameWaveforms", { "4" }, { 0 }, "void", true },
    };

    // No-number values both as quoted text and as bare JSON. Among them, "4.5e4294967298" has an
    // exponent beyond 32 bits, and the containers and null are not numbers at all.
    const juce::StringArray noNumbers { R"("abc")", R"("")", R"("  ")", R"("12abc")", R"("1e400")", R"("Infinity")",
                                        R"("NaN")", "1e400", "-1e400", "4.5e4294967298", "true", "false", "[]", "[1]", "{}",
                                        R"({"value":1})", "null" };

    // The rows are generated rather than listed by hand.
    std::vector<Row> rows;

    // Every number position of every function is tried with every no-number value: 32 positions
    // times 17 values, less the 4 nulls skipped for optional numbers, gives 540 rows.
    for (auto& function : functions)
        for (auto position : function.numbers)
            for (auto& value : noNumbers)
                if (! (function.optional && value == "null"))
                    rows.push_back ({ function.name, withArgument (function.params, position, value), function.failure });

    // Numbers inside JSON text: an interval list, a frame's harmonics, a list of frames.
    for (auto* element : { R"(\"abc\")", R"(\"\")", "true", "null", "[200]", "{}" })
    {
        // The element follows a valid 100, so only the bad element can cause the refusal.
        const juce::String list = juce::String ("[100,") + element + "]";
        // A bad element in an interval list.
        rows.push_back ({ "setTuningIntervals", "[\"" + list + "\"]", "bool:false" });
        // The same element in a generated scale that has a name.
        rows.push_back ({ "applyGeneratedScale", "[\"" + list + "\",\"Named\"]", "bool:false" });
        // The same element in a frame's harmonics.
        rows.push_back ({ "setFrameHarmonics", "[0,\"" + list + "\"]", "void" });
        // A bad frame index in the operation's frame list.
        rows.push_back ({ "applyFrameOperation", "[\"reverse\",\"" + juce::String ("[0,") + element + "]\"]", "bool:false" });
    }

    // The state every row must leave unchanged.
    const auto before = observableState (*this);

    // Each row is followed by a full snapshot.
    for (auto& row : rows)
    {
        // The failure value must match exactly.
        EXPECT_EQ (callText (row.name, row.params), row.expected) << row.name << " " << row.params;
        // ASSERT stops at the first row that changes state, so later rows never run from a changed
        // state that would hide their own effect.
        ASSERT_EQ (observableState (*this), before) << row.name << " " << row.params << " changed something";
    }

    // The reproducer's calls, where text or a bool stood for a number and was applied as 0.
    const Row reproducer[] = {
        { "setMasterTune", R"(["abc"])", "bool:false" },        // was 420 Hz
        { "setOctaveStretch", R"(["abc"])", "bool:false" },     // was 0.95
        { "setTonicNote", R"(["xyz"])", "bool:false" },         // was C
        { "setTonicNote", "[true]", "bool:false" },             // was C#
        { "setTemperamentPreset", R"(["Bass"])", "bool:false" },
        { "setSingleInterval", R"(["a","b"])", "bool:false" },  // was a Custom scale
        { "generateEDO", R"(["abc"])", "void" },
        { "clearUserWavetableOverride", R"(["abc"])", "bool:false" },   // cleared oscillator A
    };

    // Each call answers its failure value.
    for (auto& row : reproducer)
        EXPECT_EQ (callText (row.name, row.params), row.expected) << row.name << " " << row.params;

    // Together they left the state unchanged.
    EXPECT_EQ (observableState (*this), before);
}

// Text and number forms must give the same answer and the same observable state, starting from the
// same state. This includes truncating fractional indices and reading exponent and padded forms.
TEST_F (NativeFunctionFixture, NumbersGivenAsNumericTextReadAsThoseNumbers)
{
    // Each call's text form against its number form, on the same starting state: the same
    // answer and the same state after it. An index given with a fraction is truncated.
    struct Pair { const char* name; const char* asText; const char* asNumbers; };
    // Examples include "7.9" and 7.9 as tonic 7, "8.5" harmonics as 8, and -0.5 as oscillator 0. "
    // 452.5 " reads as 452.5 once its spaces are trimmed.
    const Pair pairs[] = {
        { "setMasterTune", R"(["450"])", "[450]" },
        { "setMasterTune", R"([" 452.5 "])", "[452.5]" },
        { "setOctaveStretch", R"(["1.1"])", "[1.1]" },
        { "setTonicNote", R"(["7"])", "[7]" },
        { "setTonicNote", R"(["7.9"])", "[7]" },
        { "setTonicNote", "[7.9]", "[7]" },
        { "setTemperamentPreset", R"(["2"])", "[2]" },
        { "setSingleInterval", R"(["1","150.5"])", "[1,150.5]" },
        { "setSingleInterval", R"(["1e0","1.505e2"])", "[1,150.5]" },
        { "setTuningIntervals", R"(["[\"100\",200]"])", R"(["[100,200]"])" },
        { "generateEDO", R"(["5","1200"])", "[5,1200]" },
        { "generateHarmonicSeries", R"(["4","8.5"])", "[4,8]" },
        { "generateRank2", R"(["701.955","1200","7"])", "[701.955,1200,7]" },
        { "getWavetableFrame", R"(["12","5"])", "[12,5]" },
        { "getWavetableInfo", "[12.9]", "[12]" },
        { "getWavetableFrameForPosition", R"(["12","0.5"])", "[12,0.5]" },
        { "selectUserWavetable", R"(["1","Saw Stack"])", R"([1,"Saw Stack"])" },
        { "selectUserWavetable", R"([-0.5,"Saw Stack"])", R"([0,"Saw Stack"])" },
        { "clearUserWavetableOverride", R"(["0"])", "[0]" },
        { "getActiveOscInfo", R"(["1"])", "[1]" },
        { "getActiveOscFrame", R"(["0","1"])", "[0,1]" },
        { "startWavetableEditor", R"(["1"])", "[1]" },
    };

    // Resets to a fixed state, makes the call, and returns the answer followed by the snapshot.
    auto stateAfter = [this] (const char* name, const char* params)
    {
        // Each call from the same state: oscillator A on the cosine table, nothing edited,
        // the tuning at its defaults.
        callText ("stopWavetableEditor");
        // Oscillator B goes back to its factory table.
        callText ("clearUserWavetableOverride", "[1]");
        // Oscillator A is put back on "Cosine".
        callText ("selectUserWavetable", R"([0,"Cosine"])");
        // The intervals are set before the preset, because setting intervals moves the preset
        // parameter to 10. Preset 0 must come after to win.
        callText ("setTuningIntervals", R"(["[100,200,300,400,500,600,700,800,900,1000,1100,1200]"])");
        // Preset 0, after the intervals so that it wins.
        callText ("setTemperamentPreset", "[0]");
        // Tonic back to 0.
        callText ("setTonicNote", "[0]");
        // Master tune back to 440.
        callText ("setMasterTune", "[440]");
        // Stretch back to 1.
        callText ("setOctaveStretch", "[1]");

        // The call under test.
        const auto answer = callText (name, params);
        // The state after the call.
        auto state = observableState (*this);
        // The answer goes at index 0, so one comparison covers both the answer and the state.
        state.insert (0, answer);
        // Returns the answer followed by the state.
        return state;
    };

    // Each pair runs twice from the same reset state.
    for (auto& pair : pairs)
    {
        // The text form first.
        const auto fromText = stateAfter (pair.name, pair.asText);
        // Then the number form, from the same reset state.
        const auto fromNumbers = stateAfter (pair.name, pair.asNumbers);
        // The text form must be accepted, not answered with the function's failure value.
        EXPECT_NE (fromText[0], "void") << pair.name << " " << pair.asText;
        EXPECT_NE (fromText[0], "bool:false") << pair.name << " " << pair.asText;
        // The same answer and the same state from both forms.
        EXPECT_EQ (fromText, fromNumbers) << pair.name << " " << pair.asText;
    }
}

// A call whose argument list holds one argument nested past the bridge's depth limit is not partly
// used. It gets the same failure value as a call with no arguments and changes nothing.
TEST_F (NativeFunctionFixture, ACallNestedTooDeeplyIsAnsweredWithTheFunctionsFailureValueAndChangesNothing)
{
    // Oscillator A plays "Cosine".
    ASSERT_EQ (callText ("selectUserWavetable", R"([0,"Cosine"])"), "bool:true");
    // Oscillator B's edit is running, so ending it would show in the snapshot.
    ASSERT_TRUE (callText ("startWavetableEditor", "[1]").startsWith (R"({"numFrames":1,)"));
    // A user preset is current, so a load or a delete would show.
    ASSERT_EQ (callText ("loadPresetByName", R"(["Warm"])"), "bool:true");

    // Arguments that work, followed by one nested past the bridge's depth limit.
    const auto deep = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);
    // The invoke is built by hand, so the deep item can follow arguments that would otherwise
    // work.
    auto deepCall = [&] (const juce::String& name, const juce::String& arguments)
    {
        // Only scripts from this call are searched.
        scripts.clear();
        // A fresh promise id, so the completion can be matched to this call.
        const auto id = nextPromiseId++;
        // The comma is added only when there are leading arguments, so a call with none gets the
        // deep item alone.
        bridge().handlePageMessage (R"({"eventId":"__juce__invoke","payload":{"name":)" + WebJson::quote (name)
                                    + R"(,"params":[)" + arguments + (arguments.isEmpty() ? "" : ",") + deep
                                    + R"(],"resultId":)" + juce::String (id) + "}}");
        // Uses the fixture's completion search and describe(), the same as callText.
        return nativetest::describe (takeCompletion (id));
    };

    // A function that needs arguments answers as it does to a call without them.
    struct Call { const char* name; const char* arguments; };
    // Each function with arguments that would work without the deep item.
    const Call needArguments[] = {
        { "setTuningIntervals", R"("[100,200]")" }, { "setSingleInterval", "1,150" }, { "setTonicNote", "3" },
        { "setMasterTune", "450" }, { "setOctaveStretch", "1.2" }, { "setTemperamentPreset", "3" },
        { "generateEDO", "12,1200" }, { "generateHarmonicSeries", "4,8" }, { "generateRank2", "700,1200,5" },
        { "loadEmbeddedTuning", R"("just/5limit")" }, { "applyGeneratedScale", R"("[0,350,700]")" },
        { "getWavetableFrame", "12,5" }, { "getWavetableInfo", "12" }, { "getWavetableFrameForPosition", "12,0.5" },
        { "importUserWavetableData", R"(0,"","x")" }, { "selectUserWavetable", R"(0,"Saw Stack")" },
        { "clearUserWavetableOverride", "0" }, { "deleteUserWavetable", R"("Cosine")" }, { "getActiveOscInfo", "0" },
        { "getActiveOscFrame", "0,0.5" }, { "getEditorFrameWaveform", "0" }, { "getFrameHarmonics", "0,8" },
        { "setFrameHarmonics", R"(0,"[1]")" }, { "applyFrameOperation", R"("reverse","[0]")" },
        { "saveEditedWavetable", R"("Edited")" }, { "loadPresetFromCategory", R"("Bass","Sub")" },
        { "loadPresetByName", R"("Sub")" }, { "savePreset", R"("Fresh")" }, { "deletePreset", R"("Warm")" },
        { "isFactoryPreset", R"("Sub")" },
    };

    // The others: the failure values of their kinds, with no dialog opened and no edit started or ended.
    struct Row { const char* name; const char* arguments; const char* expected; };
    // The functions that take no arguments, or only optional ones. The deep item still makes them
    // fail, each with its own kind of failure value.
    const Row others[] = {
        { "importUserWavetable", "1", R"({"success":false})" },
        { "startWavetableEditor", "0", R"({"error":"Failed to load table"})" },
        { "stopWavetableEditor", "", "bool:false" },
        { "loadKBMFile", "", "bool:false" },
        { "exportTuningHTML", "", "bool:false" },
        { "loadScalaFile", "", "void" },
        { "getTuningIntervals", "", "void" },
        { "getMasterTune", "", "void" },
        { "selectNextPreset", "", "void" },
        { "getPresetListWithCategories", "", "void" },
    };

    // The state every call must leave unchanged.
    const auto before = observableState (*this);
    // The current preset, which the preset rows must not change.
    const auto presetBefore = callText ("getCurrentPreset");
    // The count of preset files, which save and delete must not change.
    const auto presetFiles = home.getChildFile ("Library/K-Vessik/Presets").findChildFiles (juce::File::findFiles, true).size();

    // For each function the no-argument answer comes first, then the deep call.
    for (auto& call : needArguments)
    {
        // The no-argument call is itself made on the shared state and must leave it unchanged.
        const auto withoutArguments = callText (call.name, "[]");
        // The no-argument answer must be a failure value.
        EXPECT_TRUE (withoutArguments == "void" || withoutArguments == "bool:false" || withoutArguments.startsWith ("{\"success\":false"))
            << call.name << " without arguments gave " << withoutArguments;
        // The deep call must answer exactly like the call without arguments.
        EXPECT_EQ (deepCall (call.name, call.arguments), withoutArguments) << call.name;
        // ASSERT stops at the first call that changes anything.
        ASSERT_EQ (observableState (*this), before) << call.name;
    }

    // Each other function answers its own failure value.
    for (auto& row : others)
    {
        // The deep call's answer.
        EXPECT_EQ (deepCall (row.name, row.arguments), row.expected) << row.name;
        // No state changed.
        ASSERT_EQ (observableState (*this), before) << row.name;
    }

    // The current preset is unchanged.
    EXPECT_EQ (callText ("getCurrentPreset"), presetBefore);
    // No preset file was written or removed.
    EXPECT_EQ (home.getChildFile ("Library/K-Vessik/Presets").findChildFiles (juce::File::findFiles, true).size(), presetFiles);

    // The same calls read whole still work.
    EXPECT_EQ (callText ("setMasterTune", "[450]"), "bool:true");
    // Answering true shows that B's edit was still running after all the deep calls.
    EXPECT_EQ (callText ("stopWavetableEditor"), "bool:true");
}
