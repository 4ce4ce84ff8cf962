// Saving and restoring the processor's state in-process: the block, its checks, the
// tuning it carries, and a restore racing the audio thread.
#include "plugin/PluginProcessor.h"
#include "plugin/PluginState.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>

namespace
{
// getStateInformation fills a new block, so each call gives a separate copy of the state.
juce::MemoryBlock save (KVessikAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

juce::String xmlOf (const juce::MemoryBlock& block)
{
    // Skips the 8-byte header (a 4-byte magic number, then a 4-byte length) and drops the closing
    // zero byte. A 100-byte block therefore gives 91 bytes of text.
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

/** The framework's XML block around any text. */
juce::MemoryBlock blockOf (const juce::String& xml)
{
    // The length is written as the UTF-8 byte count rather than the character count, so text with
    // non-ASCII names still gets a length field that matches its bytes.
    juce::MemoryOutputStream out;
    out.writeInt ((int) PluginState::magicNumber);
    out.writeInt ((int) xml.getNumBytesAsUTF8());
    out << xml;
    // The closing zero byte matches the layout that xmlOf counts out with its −9.
    out.writeByte (0);
    return out.getMemoryBlock();
}

void restore (KVessikAudioProcessor& processor, const juce::MemoryBlock& block)
{
    // Hands over the whole block, header included, the same way a host would.
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

float plain (KVessikAudioProcessor& processor, const char* id)
{
    // Reads the atomic raw value, which is in the parameter's plain units, not its 0 to 1
    // position.
    return processor.parameterTree.getRawParameterValue (id)->load();
}

/** A state whose root holds the given children after the saved parameters. */
juce::String stateWith (KVessikAudioProcessor& processor, const juce::String& children)
{
    // Starts from the parameters as they are now and places the given children just before the
    // root's closing tag. The result is one line of text, so the search for the closing tag finds
    // it.
    auto xml = processor.parameterTree.copyState().createXml();
    auto text = xml->toString (juce::XmlElement::TextFormat().singleLine());
    return text.replace ("</KVessikParameters>", children + "</KVessikParameters>");
}

/** One audio block, so the host's tuningPreset and tonic are applied as a running instance has them. */
void runBlock (KVessikAudioProcessor& processor)
{
    // Prepares each time it is called, so it can be used on a fresh instance that no host has
    // prepared.
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

void setParameter (KVessikAudioProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.parameterTree.getParameter (id);
    // Unlike the other helpers, this one does not check for a null parameter, so callers must pass
    // ids that exist.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

/** The framework's XML block around any bytes (which need not be valid UTF-8). */
juce::MemoryBlock blockOfBytes (const std::string& bytes)
{
    // Writes the bytes exactly as given, so invalid UTF-8 reaches the restore without being
    // changed on the way.
    juce::MemoryOutputStream out;
    out.writeInt ((int) PluginState::magicNumber);
    out.writeInt ((int) bytes.size());
    out.write (bytes.data(), bytes.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

const std::vector<double> twelveTet { 0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200 };
} // namespace

TEST (PluginState, FreshInstanceSavesTheFrameworkBlockWithTuningAndTableChildren)
{
    // A fresh instance that has never been prepared can already save a complete state.
    KVessikAudioProcessor processor;
    const auto block = save (processor);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());

    ASSERT_GT (block.getSize(), 9u);
    // The first four bytes must match the framework's magic number, checked one byte at a time.
    EXPECT_EQ (bytes[0], 0x56); EXPECT_EQ (bytes[1], 0x43); EXPECT_EQ (bytes[2], 0x32); EXPECT_EQ (bytes[3], 0x21);
    // The length field is read as little-endian and must cover everything except the 8-byte header
    // and the closing zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto xml = juce::parseXML (xmlOf (block));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "KVessikParameters");
    int params = 0;
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        params += child != nullptr ? 1 : 0;
    // Each parameter has exactly one PARAM child; there are 172 of them.
    EXPECT_EQ (params, 172);

    auto* tuning = xml->getChildByName ("tuningEngine");
    ASSERT_NE (tuning, nullptr);
    EXPECT_EQ (tuning->getStringAttribute ("intervals"),
               "0.000000,100.000000,200.000000,300.000000,400.000000,500.000000,600.000000,700.000000,"
               "800.000000,900.000000,1000.000000,1100.000000,1200.000000");
    EXPECT_EQ (tuning->getStringAttribute ("scaleName"), "12-TET Standard");
    EXPECT_EQ (tuning->getStringAttribute ("tonic"), "0");
    // The "absent" fallback would be returned if the attribute were missing, so an empty result
    // shows the attribute is written, with no text, when no mapping is loaded.
    EXPECT_EQ (tuning->getStringAttribute ("keyboardMapping", "absent"), "");

    auto* tables = xml->getChildByName ("userWavetables");
    ASSERT_NE (tables, nullptr);
    EXPECT_EQ (tables->getStringAttribute ("oscAUserTable", "absent"), "");
    EXPECT_EQ (tables->getStringAttribute ("oscBUserTable", "absent"), "");
    // 174 children: the 172 PARAM elements plus the tuning child and the wavetable child.
    EXPECT_EQ (xml->getNumChildElements(), 174);
}

TEST (PluginState, ScaleTonicAndMappingComeBackAndSavingTwiceKeepsOneChildEach)
{
    // A running instance (its tuningPreset and tonic applied) whose scale the page then set.
    KVessikAudioProcessor source;
    // A block runs first, so the host's preset and tonic are already applied before the page-style
    // scale below replaces them.
    runBlock (source);
    // The name holds a non-ASCII letter and a double quote, so it has to survive both the UTF-8
    // encoding and the attribute escaping.
    ASSERT_TRUE (source.tuningEngine.setScale ({ 0, 231.17, 498.04, 701.96, 933.13, 1200 }, juce::String::fromUTF8 ("Slendro \xc3\xa9 \"x\"")));
    source.tuningEngine.setTonicNote (5);
    const auto kbm = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("map", ".kbm");
    // The engine only loads mappings from files, so the text goes to a temporary file, which is
    // deleted once it has been loaded.
    ASSERT_TRUE (kbm.replaceWithText ("! test\n5\n60\n72\n60\n69\n440.0\n5\n0\n1\nx\n2\n3\n"));
    ASSERT_TRUE (source.tuningEngine.loadKBMFile (kbm));
    kbm.deleteFile();
    source.parameterTree.getParameter ("oscMix")->setValueNotifyingHost (0.125f);
    const auto saved = save (source);

    KVessikAudioProcessor target;
    restore (target, saved);
    EXPECT_EQ (target.tuningEngine.getTuningIntervals(), source.tuningEngine.getTuningIntervals());
    EXPECT_EQ (target.tuningEngine.getTuningName(), source.tuningEngine.getTuningName());
    EXPECT_EQ (target.tuningEngine.getTonic(), 5);
    EXPECT_EQ (target.tuningEngine.exportKBM(), source.tuningEngine.exportKBM());
    EXPECT_TRUE (target.tuningEngine.getKeyboardMapping().active);
    for (int note = 0; note < 128; ++note)
        EXPECT_DOUBLE_EQ (target.tuningEngine.getNoteFrequency (note), source.tuningEngine.getNoteFrequency (note)) << note;
    EXPECT_FLOAT_EQ (target.parameterTree.getParameter ("oscMix")->getValue(), 0.125f);

    // The restored children are reused: one of each, however often the state is saved.
    save (target);
    const auto again = juce::parseXML (xmlOf (save (target)));
    int tuningChildren = 0, tableChildren = 0;
    for (auto* child : again->getChildIterator())
    {
        tuningChildren += child->hasTagName ("tuningEngine") ? 1 : 0;
        tableChildren += child->hasTagName ("userWavetables") ? 1 : 0;
    }
    EXPECT_EQ (tuningChildren, 1);
    EXPECT_EQ (tableChildren, 1);
    // Still 174 children after the restore and the repeated saves.
    EXPECT_EQ (again->getNumChildElements(), 174);
}

/** Collects what the framework logger is given while it is installed. */
// A well-formed state always restores its parameters; a tuning child that cannot be used
// leaves the whole tuning (scale, name, tonic, mapping) as it was and says why.
TEST (PluginState, TuningChildRestoresWhatIsUsableAndOtherwiseLeavesTheTuningWithAReason)
{
    // The scale each iteration puts in place before the restore. Wherever a case expects this
    // list, the tuning must have been left alone.
    const std::vector<double> custom { 0, 150, 700, 1200 };
    // Makes count + 1 numbers running from 0 to 1200 in equal steps. For example, 2048 degrees
    // gives 2049 numbers.
    const auto degrees2100 = [] (int count)
    {
        juce::String text ("0.000000");
        for (int i = 1; i <= count; ++i)
            text << "," << juce::String (1200.0 * i / count, 6);
        return text;
    };
    const auto mappingAt = [] (const char* hz)
    {
        // &#10; is a line feed once the attribute is read, so the mapping text has one value per
        // line. The frequency under test lands on the sixth line.
        return juce::String ("12&#10;0&#10;127&#10;60&#10;69&#10;") + hz + "&#10;12&#10;";
    };

    // The expected tonic is checked in every case. The intervals and the name are checked
    // according to whether the case expects the tuning to be kept or replaced.
    struct Case
    {
        const char* name;
        juce::String child;                  // "" = no tuningEngine child at all
        const char* reason;                  // nullptr: the tuning is used; otherwise a piece of the logged reason
        std::vector<double> expectedIntervals;
        juce::String expectedName;
        int expectedTonic;
    };
    // "tonic out of range" expects 11 rather than 99 mod 12 = 3, so an out-of-range tonic is
    // clamped, not wrapped. An empty intervals attribute leaves the scale as it is and still
    // applies the tonic.
    const std::vector<Case> cases {
        { "no child",            "",                                                                     nullptr, custom, "Mine", 2 },
        { "tonic only",          R"(<tuningEngine intervals="" tonic="7"/>)",                              nullptr, custom, "Mine", 7 },
        { "three, unnamed",      R"(<tuningEngine intervals="0,700,1200"/>)",                              nullptr, { 0, 700, 1200 }, "Custom", 0 },
        { "named with tonic",    R"(<tuningEngine intervals="0.000000,386.313714,1200.000000" scaleName="Just" tonic="4"/>)", nullptr, { 0, 386.313714, 1200 }, "Just", 4 },
        { "tonic out of range",  R"(<tuningEngine intervals="" tonic="99"/>)",                              nullptr, custom, "Mine", 11 },
        { "2048 degrees",        "<tuningEngine intervals=\"" + degrees2100 (2048) + "\" scaleName=\"Big\" tonic=\"3\"/>", nullptr, {}, "Big", 3 },
        { "2100 degrees",        "<tuningEngine intervals=\"" + degrees2100 (2100) + "\" scaleName=\"Big\" tonic=\"3\"/>", "2100 degrees", custom, "Mine", 2 },
        { "not a number",        R"(<tuningEngine intervals="0,nan,1200" scaleName="Bad" tonic="5"/>)",     "entry 2", custom, "Mine", 2 },
        { "infinite",            R"(<tuningEngine intervals="0,1e999,1200" scaleName="Bad"/>)",             "entry 2", custom, "Mine", 2 },
        { "empty piece",         R"(<tuningEngine intervals="0,,1200" scaleName="Bad" tonic="5"/>)",        "entry 2", custom, "Mine", 2 },
        { "period not above 0",  R"(<tuningEngine intervals="0,100,-50" scaleName="Bad" tonic="5"/>)",      "period", custom, "Mine", 2 },
        { "words",               R"(<tuningEngine intervals="zero,one" scaleName="Bad" tonic="5"/>)",       "entry 1", custom, "Mine", 2 },
        { "tonic not a number",  R"(<tuningEngine intervals="0,700,1200" tonic="seven"/>)",                 "tonic", custom, "Mine", 2 },
        { "mapping unreadable",  R"(<tuningEngine intervals="0,700,1200" keyboardMapping="12&#10;0&#10;127"/>)", "keyboard mapping", custom, "Mine", 2 },
        { "mapping off the keys", R"(<tuningEngine intervals="0,700,1200" keyboardMapping="12&#10;0&#10;127&#10;60&#10;300&#10;440&#10;12"/>)", "keyboard mapping", custom, "Mine", 2 },
        { "mapping at 3 Hz",     "<tuningEngine intervals=\"0,700,1200\" keyboardMapping=\"" + mappingAt ("3") + "\"/>",     "reference frequency", custom, "Mine", 2 },
        { "mapping at 30 kHz",   "<tuningEngine intervals=\"0,700,1200\" keyboardMapping=\"" + mappingAt ("30000") + "\"/>", "reference frequency", custom, "Mine", 2 },
    };

    // A user wavetable the states choose for oscillator A: chosen whatever becomes of the tuning.
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".kestrune/wavetables");
    // createDirectory also succeeds when the folder is already there, so a folder left over from
    // an earlier run does not fail the test.
    ASSERT_TRUE (folder.createDirectory());
    {
        juce::AudioBuffer<float> frame (1, 2048);
        for (int i = 0; i < 2048; ++i)
            frame.setSample (0, i, (float) std::sin (juce::MathConstants<double>::twoPi * i / 2048.0));
        // The writer takes ownership of the released stream. The file is one 2048-sample cycle of
        // a sine.
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
            folder.getChildFile ("Pad.wav").createOutputStream().release(), 48000.0, 1, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (frame, 0, 2048));
    }

    for (const auto& c : cases)
    {
        KVessikAudioProcessor processor;
        // The library already lists "Pad" when the processor is built, so the file has to exist
        // before the processor is made.
        ASSERT_TRUE (processor.userWavetableLibrary.getNames().contains ("Pad"));
        runBlock (processor);
        // The tuning every case starts from: scale "Mine" with tonic 2. A refused child must leave
        // exactly this.
        ASSERT_TRUE (processor.tuningEngine.setScale (custom, "Mine"));
        processor.tuningEngine.setTonicNote (2);
        const auto intervalsBefore = processor.tuningEngine.getTuningIntervals();

        // The state's parameters are restored in every case, and its tuningPreset (Pythagorean)
        // is not applied over the tuning, whether the state's or the one left.
        setParameter (processor, "tuningPreset", 1.0f);
        setParameter (processor, "oscMix", 0.25f);
        // The state captures preset 1 and an oscMix of 0.25. Both are then changed back, so only
        // the restore can bring those values back.
        auto text = stateWith (processor, c.child + R"(<userWavetables oscAUserTable="Pad" oscBUserTable=""/>)");
        setParameter (processor, "tuningPreset", 0.0f);
        setParameter (processor, "oscMix", 0.5f);

        // The capture covers only this iteration's restore and the blocks after it.
        LogCapture log;
        restore (processor, blockOf (text));

        // Three blocks after the restore: if the restored preset were treated as a change, these
        // blocks would apply it over the tuning, and the checks below would fail.
        for (int i = 0; i < 3; ++i)
            runBlock (processor);

        EXPECT_EQ (plain (processor, "tuningPreset"), 1.0f) << c.name;
        EXPECT_EQ (plain (processor, "oscMix"), 0.25f) << c.name;
        // The wavetable choice is restored even when the tuning child is refused.
        EXPECT_EQ (processor.getUserWavetableName (0), "Pad") << c.name;
        EXPECT_EQ (processor.tuningEngine.getTonic(), c.expectedTonic) << c.name;
        if (c.reason == nullptr)
            EXPECT_TRUE (log.lines.isEmpty()) << c.name << ": " << log.lines.joinIntoString ("\n");
        else
            EXPECT_TRUE (log.lines.size() == 1 && log.lines[0].contains ("tuning was not restored") && log.lines[0].contains (c.reason))
                << c.name << ": " << log.lines.joinIntoString ("\n");

        const auto intervals = processor.tuningEngine.getTuningIntervals();
        if (c.expectedIntervals == custom)
        {
            // Left as it was: same scale name, same degrees.
            EXPECT_EQ (processor.tuningEngine.getScaleName(), "Mine") << c.name;
            EXPECT_EQ (intervals, intervalsBefore) << c.name;
        }
        else
        {
            // The 2048-degree case leaves its list out of the comparison and checks only the name.
            if (! c.expectedIntervals.empty())
                EXPECT_EQ (intervals, c.expectedIntervals) << c.name;
            EXPECT_EQ (processor.tuningEngine.getScaleName(), c.expectedName) << c.name;
        }
    }

    // Removes the wavetable folder created above.
    folder.deleteRecursively();
}

TEST (PluginState, UnusableBlocksChangeNothing)
{
    KVessikAudioProcessor processor;
    processor.parameterTree.getParameter ("oscMix")->setValueNotifyingHost (0.3f);
    ASSERT_TRUE (processor.tuningEngine.setScale ({ 0, 500, 1200 }, "Kept"));
    // The reference state. Every refused block must leave a save byte-for-byte equal to it.
    const auto before = save (processor);

    auto good = before;
    auto truncated = before;
    // Halving the block leaves a length field that promises more bytes than the block holds.
    truncated.setSize (before.getSize() / 2);
    auto badMagic = before;
    // Only the first byte of the magic number changes.
    static_cast<char*> (badMagic.getData())[0] = 'X';
    auto zeroLength = before;
    juce::ByteOrder::littleEndianInt (zeroLength.getData());
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    auto negativeLength = before;
    // Four 0xff bytes make the signed length −1, which is the value the reason below reports.
    std::memset (static_cast<char*> (negativeLength.getData()) + 4, 0xff, 4);

    juce::MemoryBlock garbage (4096);
    // A fixed seed gives the same garbage on every run.
    juce::Random random (42);
    random.fillBitsRandomly (garbage.getData(), garbage.getSize());

    // deep (2) gives three levels of nesting, counting the root, and deep (30000) gives 30001.
    const auto deep = [] (int levels)
    {
        return juce::String ("<KVessikParameters>") + juce::String::repeatedString ("<a>", levels)
               + juce::String::repeatedString ("</a>", levels) + "</KVessikParameters>";
    };

    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases {
        { "empty", juce::MemoryBlock() },
        { "eight bytes", juce::MemoryBlock (before.getData(), 8) },
        { "truncated", truncated },
        { "bad magic", badMagic },
        { "zero length", zeroLength },
        { "negative length", negativeLength },
        { "garbage", garbage },
        { "not xml", blockOf ("this is not xml") },
        { "other root", blockOf ("<SomethingElse><PARAM id=\"oscMix\" value=\"0.9\"/></SomethingElse>") },
        { "entity loop", blockOf ("<?xml version=\"1.0\"?><!DOCTYPE K [<!ENTITY a \"&a;\">]><KVessikParameters><PARAM id=\"oscMix\" value=\"&a;\"/></KVessikParameters>") },
        { "doctype", blockOf ("<!DOCTYPE KVessikParameters><KVessikParameters/>") },
        { "comment", blockOf ("<KVessikParameters><!-- x --><PARAM id=\"oscMix\" value=\"0.9\"/></KVessikParameters>") },
        { "nested 30000", blockOf (deep (30000)) },
        { "nested 3", blockOf (deep (2)) },
        { "too many elements", blockOf ("<KVessikParameters>" + juce::String::repeatedString ("<x/>", PluginState::maxElements) + "</KVessikParameters>") },
        { "too large", blockOf ("<KVessikParameters a=\"" + juce::String::repeatedString ("x", PluginState::maxXmlBytes) + "\"/>") },
        { "unclosed tag", blockOf ("<KVessikParameters><PARAM id=\"oscMix\" value=\"0.9\"") },
    };

    // Documents the framework's reader would read only partly, or past a fault, without an
    // error: each would otherwise set oscMix to 0.9.
    const auto withParam = [] (const juce::String& param, const juce::String& after = {})
    {
        // A declaration and a blank come before the root, as in a framework-written state. Each
        // document's own fault comes after a PARAM that sets oscMix to 0.9.
        return blockOf ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <KVessikParameters>" + param + after + "</KVessikParameters>");
    };
    // If any of these documents were restored, oscMix would no longer match the 0.3 in `before`,
    // and the comparison would catch it.
    const std::vector<std::pair<const char*, juce::MemoryBlock>> partlyRead {
        { "bare ampersand",                   withParam (R"(<PARAM id="oscMix" value="0.9"/><PARAM id="subLevel" value="0&3"/>)") },
        { "bare ampersand, ';' later",        withParam (R"(<PARAM id="oscMix" value="0.9"/><PARAM id="subLevel" value="0&3"/>)", R"(<tuningEngine scaleName="a;b"/>)") },
        { "ampersand at the end",             withParam (R"(<PARAM id="oscMix" value="0.9"/><PARAM id="subLevel" value="&)") },
        { "unknown entity",                   withParam (R"(<PARAM id="oscMix" value="0.9"/><PARAM id="subLevel" value="&nbsp;"/>)") },
        { "named entity in capitals",         withParam (R"(<PARAM id="oscMix" value="0.9"/><PARAM id="subLevel" value="&AMP;"/>)") },
        { "reference without digits",         withParam (R"(<PARAM id="oscMix" value="0.9&#;"/>)") },
        { "reference to 0",                   withParam (R"(<PARAM id="oscMix" value="0.9&#0;"/>)") },
        { "reference to a surrogate",         withParam (R"(<PARAM id="oscMix" value="0.9&#xD800;"/>)") },
        { "reference past any writer's codes", withParam (R"(<PARAM id="oscMix" value="0.9&#4194304;"/>)") },
        { "hexadecimal reference past U+10FFFF", withParam (R"(<PARAM id="oscMix" value="0.9&#x110000;"/>)") },
        { "reference of 13 digits",           withParam (R"(<PARAM id="oscMix" value="0.9&#0000000000065;"/>)") },
        { "reference in text",                withParam (R"(<PARAM id="oscMix" value="0.9"/>a&b)") },
        { "'<' in a value",                   withParam (R"(<PARAM id="oscMix" value="0.9"/><PARAM id="subLevel" value="<"/>)") },
        { "unquoted value",                   withParam (R"(<PARAM id="oscMix" value=0.9/>)") },
        { "no blank between attributes",      withParam (R"(<PARAM id="oscMix"value="0.9"/>)") },
        { "attribute without a value",        withParam (R"(<PARAM id="oscMix" value="0.9" on/>)") },
        { "end tag of another name",          withParam (R"(<PARAM id="oscMix" value="0.9"></PRAM>)") },
        { "blank after '<'",                  withParam (R"(< PARAM id="oscMix" value="0.9"/>)") },
        { "processing instruction inside",    withParam (R"(<PARAM id="oscMix" value="0.9"/><?pi x?>)") },
        { "text after the root",              blockOf (R"(<KVessikParameters><PARAM id="oscMix" value="0.9"/></KVessikParameters>x)") },
        { "second root",                      blockOf (R"(<KVessikParameters><PARAM id="oscMix" value="0.9"/></KVessikParameters><KVessikParameters/>)") },
        { "unended declaration",              blockOf (R"(<?xml version="1.0" <KVessikParameters><PARAM id="oscMix" value="0.9"/></KVessikParameters>)") },
    };
    // Each refusal writes one line with its reason.
    const auto restoreRefused = [&processor, &before] (const char* name, const juce::MemoryBlock& block)
    {
        // Comparing a whole save to `before` catches any change, to a parameter or to the tuning.
        // Exactly one log line is allowed.
        LogCapture log;
        restore (processor, block);
        EXPECT_EQ (save (processor), before) << name;
        ASSERT_EQ (log.lines.size(), 1) << name << "\n" << log.lines.joinIntoString ("\n");
        EXPECT_TRUE (log.lines[0].startsWith (PluginState::refusalLine)) << name << ": " << log.lines[0];
        // The line must run more than 10 characters past the fixed opening, so a reason really
        // follows it.
        EXPECT_GT (log.lines[0].length(), (int) std::strlen (PluginState::refusalLine) + 10) << name << ": " << log.lines[0];
    };

    for (const auto& [name, block] : partlyRead)
        restoreRefused (name, block);

    for (const auto& [name, block] : cases)
        restoreRefused (name, block);

    // Each index points into `cases`: 0 is empty, 3 bad magic, 4 zero length, 5 negative length, 7
    // not xml, 8 other root and 15 too large. The 15 in "byte 0 of 15" is the length of "this is
    // not xml".
    const std::vector<std::pair<int, const char*>> reasons {
        { 0, "it is 0 bytes long, too short for a state block" },
        { 3, "it does not start with the state block's magic number" },
        { 4, "its XML length field holds 0" },
        { 5, "its XML length field holds -1" },
        { 7, "its XML text is not one whole document in the plain form a state is written in (at byte 0 of 15)" },
        { 8, "it is another document: its root element is <SomethingElse>, not <KVessikParameters>" },
        { 15, "its XML text is 1048601 bytes, more than the 1048576 a state may have" },
    };
    for (const auto& [index, reason] : reasons)
    {
        LogCapture log;
        restore (processor, cases[(size_t) index].second);
        // The whole log must be exactly the opening plus this reason, with no other line.
        EXPECT_EQ (log.lines.joinIntoString ("\n"), PluginState::refusalLine + juce::String (reason)) << cases[(size_t) index].first;
    }

    // After all the refusals, the unchanged copy still restores to the same state, so a plain
    // round trip is untouched.
    restore (processor, good);
    EXPECT_EQ (save (processor), before);
}

// The plain XML forms a state may come in, all read whole: the framework's own indented
// form, single quotes, blanks around '=' and in end tags, every kind of reference.
TEST (PluginState, EveryPlainXmlFormIsReadWhole)
{
    KVessikAudioProcessor source;
    setParameter (source, "oscMix", 0.9f);
    auto xml = juce::parseXML (xmlOf (save (source)));
    ASSERT_NE (xml, nullptr);

    // The name holds markup characters, both kinds of quote, a two-byte UTF-8 letter and a
    // four-byte one. The attribute on the next line writes them as named, decimal and hexadecimal
    // references.
    const auto name = juce::String::fromUTF8 ("A&B <\"c\"> 'd' \xc3\xa9 \xf0\x9f\x8e\xb5");
    const auto nameAttribute = R"(scaleName="A&amp;B &lt;&quot;c&quot;&gt; &apos;d&apos; &#233; &#x1F3B5;")";
    const auto singleLine = xml->toString (juce::XmlElement::TextFormat().singleLine());
    // Each form moves oscMix to 0.9 only if the document is read to its end. A fresh target holds
    // the default, so reaching 0.9 shows the whole document was read.
    const std::vector<std::pair<const char*, juce::String>> forms {
        { "indented, as the framework writes by default", xml->toString() },
        { "references of every kind", singleLine.replace (R"(scaleName="12-TET Standard")", nameAttribute) },
        { "single quotes, blanks around '='", singleLine.replace (R"(<PARAM id="oscMix" value="0.9")", "<PARAM id = 'oscMix'\n value\t= '0.9'") },
        { "blanks in end tags, no declaration", "<KVessikParameters >" + singleLine.fromFirstOccurrenceOf ("<KVessikParameters>", false, false)
                                                    .replace ("</KVessikParameters>", "</KVessikParameters\n>") + "\n" },
        { "text between elements", singleLine.replace ("<tuningEngine", "some text &amp; more<tuningEngine") },
    };

    for (const auto& [what, text] : forms)
    {
        KVessikAudioProcessor target;
        restore (target, blockOf (text));
        EXPECT_FLOAT_EQ (plain (target, "oscMix"), 0.9f) << what;
    }

    KVessikAudioProcessor target;
    // The second degree changes from 100 to 150, so the restored list differs from the one the
    // fresh target already holds.
    restore (target, blockOf (singleLine.replace (R"(scaleName="12-TET Standard")", nameAttribute)
                                        .replace (R"(intervals="0.000000,100.000000,)", R"(intervals="0.000000,150.000000,)")));
    EXPECT_EQ (target.tuningEngine.getScaleName(), name);
}

TEST (PluginState, ParameterValuesAreCheckedAndOnlyKnownPartsAreKept)
{
    KVessikAudioProcessor processor;
    processor.parameterTree.getParameter ("reverbMix")->setValueNotifyingHost (0.4f);

    juce::String children;
    // Duplicates are resolved in favour of the first: the nan for oscMix wins over the 0.9 that
    // follows. The subLevel value only reads as not-a-number once its character reference is
    // resolved.
    children << R"(<PARAM id="oscMix" value="nan"/><PARAM id="oscMix" value="0.9"/>)"      // first of duplicates
             << R"(<PARAM id="oscBLevel" value="-nan"/><PARAM id="subLevel" value="&#x4E;aN"/>)"
             << R"(<PARAM id="noiseLevel" value="inf"/><PARAM id="delayMix" value="1e999"/>)"
             << R"(<PARAM id="chorusMix" value="abc"/><PARAM id="filtACutoff" value="99999"/>)"
             << R"(<PARAM id="noSuchParameter" value="1"/><Unknown big="yes"/><Unknown/>)"
             << R"(<tuningEngine intervals="" tonic="3" extra="1"/><tuningEngine intervals="0,1200" tonic="9"/>)";

    // A state naming some parameters twice and others not at all, with unknown parts.
    const juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <KVessikParameters junk=\"1\">" + children + "</KVessikParameters>";
    restore (processor, blockOf (text));

    // Every value that is not a finite number falls back to its parameter's default, which the
    // expectations below show.
    EXPECT_FLOAT_EQ (plain (processor, "oscMix"), 0.5f);        // nan → default
    EXPECT_FLOAT_EQ (plain (processor, "oscBLevel"), 0.0f);
    EXPECT_FLOAT_EQ (plain (processor, "subLevel"), 0.0f);
    EXPECT_FLOAT_EQ (plain (processor, "noiseLevel"), 0.0f);
    EXPECT_FLOAT_EQ (plain (processor, "delayMix"), 0.0f);
    EXPECT_FLOAT_EQ (plain (processor, "chorusMix"), 0.0f);
    EXPECT_FLOAT_EQ (plain (processor, "filtACutoff"), 20000.0f); // clamped into the range
    // reverbMix is missing from the state, so it returns to its default instead of keeping the 0.4
    // set above.
    EXPECT_FLOAT_EQ (plain (processor, "reverbMix"), 0.0f);      // absent → default
    // Only the first tuning child is used: its empty intervals keep the scale and its tonic 3
    // applies. The second child's tonic 9 is ignored.
    EXPECT_EQ (processor.tuningEngine.getTonic(), 3);

    for (auto* parameter : processor.getParameters())
        EXPECT_TRUE (std::isfinite (parameter->getValue()));

    // The next saved state holds the shape and nothing else.
    const auto xml = juce::parseXML (xmlOf (save (processor)));
    ASSERT_NE (xml, nullptr);
    // The root's junk attribute is not carried over into the next save.
    EXPECT_EQ (xml->getNumAttributes(), 0);
    // Duplicates, the unknown id and the unknown elements all disappear, leaving the usual 172
    // PARAM elements plus the two known children.
    EXPECT_EQ (xml->getNumChildElements(), 174);
    juce::StringArray ids;
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
    {
        ids.addIfNotAlreadyThere (child->getStringAttribute ("id"));
        const auto value = child->getStringAttribute ("value");
        EXPECT_FALSE (value.containsIgnoreCase ("nan") || value.containsIgnoreCase ("inf")) << value;
    }
    EXPECT_EQ (ids.size(), 172);
    EXPECT_FALSE (xmlOf (save (processor)).contains ("Unknown"));
    EXPECT_FALSE (xmlOf (save (processor)).contains ("extra"));
}

TEST (PluginState, MappingAttributeRestoresReplacesOrLeavesTheMapping)
{
    KVessikAudioProcessor withMapping;
    const auto kbm = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("map", ".kbm");
    // A seven-key mapping, written to a temporary file because the engine loads mappings from
    // files.
    ASSERT_TRUE (kbm.replaceWithText ("7\n0\n127\n60\n69\n440\n12\n0\n2\n4\n5\n7\n9\n11\n"));
    ASSERT_TRUE (withMapping.tuningEngine.loadKBMFile (kbm));
    kbm.deleteFile();
    const auto mapped = withMapping.tuningEngine.exportKBM();

    // No attribute (an older state): the mapping stays.
    restore (withMapping, blockOf (stateWith (withMapping, R"(<tuningEngine intervals="" tonic="0"/>)")));
    EXPECT_TRUE (withMapping.tuningEngine.getKeyboardMapping().active);

    // Unreadable mapping text: the mapping stays.
    restore (withMapping, blockOf (stateWith (withMapping, R"(<tuningEngine intervals="" tonic="0" keyboardMapping="not a mapping"/>)")));
    EXPECT_EQ (withMapping.tuningEngine.exportKBM(), mapped);

    // Saved without a mapping: the mapping goes.
    KVessikAudioProcessor plainInstance;
    // A plain instance saves an empty keyboardMapping attribute. Restoring that turns the mapping
    // off and puts A4 back at 440 Hz.
    restore (withMapping, save (plainInstance));
    EXPECT_FALSE (withMapping.tuningEngine.getKeyboardMapping().active);
    EXPECT_DOUBLE_EQ (withMapping.tuningEngine.getNoteFrequency (69), 440.0);
}

TEST (PluginState, RestoreRacingTheAudioThreadKeepsTheRestoredScale)
{
    KVessikAudioProcessor processor;
    // One prepare only. The audio thread below then calls processBlock in a loop, the way a host
    // would.
    processor.prepareToPlay (48000.0, 64);

    // Two saved states: each picked a temperament preset, then loaded its own scale.
    const auto stateFor = [] (float presetValue, std::vector<double> scale, const char* name)
    {
        KVessikAudioProcessor source;
        // A normalised value, so the two states hold different presets. Each restore therefore
        // changes the tuningPreset parameter while blocks are running.
        source.parameterTree.getParameter ("tuningPreset")->setValueNotifyingHost (presetValue);
        runBlock (source);
        EXPECT_TRUE (source.tuningEngine.setScale (scale, name));
        return save (source);
    };
    const std::vector<std::vector<double>> scales { { 0, 233, 498, 702, 933, 1200 }, { 0, 171, 343, 514, 686, 857, 1029, 1200 } };
    // The two states alternate, so every restore changes both the scale and the preset.
    const juce::MemoryBlock states[] { stateFor (0.1f, scales[0], "Five"), stateFor (0.8f, scales[1], "Seven") };

    std::atomic<bool> running { true };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        // Runs blocks with no pause until the main thread clears the flag, so restores land in the
        // middle of audio processing.
        while (running.load())
            processor.processBlock (buffer, midi);
    });

    int wrong = 0;
    for (int i = 0; i < 400; ++i)
    {
        const int which = i % 2;
        restore (processor, states[which]);
        // Gives the audio thread time for several 64-sample blocks, in which it could apply the
        // restored preset over the restored scale.
        std::this_thread::sleep_for (std::chrono::microseconds (300));
        // Any block that replaced the restored scale with the preset's list would be counted here.
        wrong += processor.tuningEngine.getTuningIntervals() == scales[(size_t) which] ? 0 : 1;
    }
    running = false;
    audio.join();
    EXPECT_EQ (wrong, 0);
}

// A saved project with one damaged byte: a "," of the interval list turned into 0xAC, which
// is not UTF-8. The whole block is refused; nothing of it reaches the framework's text handling.
TEST (PluginState, DamagedIntervalByteIsRefusedAndChangesNothing)
{
    juce::MemoryBlock damaged;
    // KV_SOURCE_DIR gives the source tree's root, so the file is found wherever the test runs.
    ASSERT_TRUE (juce::File (KV_SOURCE_DIR "/tests/plugin/data/damaged-interval-byte.plugin-bytes").loadFileAsData (damaged));

    KVessikAudioProcessor processor;
    runBlock (processor);
    ASSERT_TRUE (processor.tuningEngine.setScale ({ 0, 500, 1200 }, "Kept"));
    const auto before = save (processor);

    restore (processor, damaged);
    EXPECT_EQ (save (processor), before);

    // The same damage anywhere in the text, and the other ways a text is not UTF-8.
    const auto good = xmlOf (before).toStdString();
    // `intervals="` is 11 characters and `0.000000` is 8, so `at` falls on the comma after the
    // first degree. Each damage below then replaces that comma.
    const auto at = good.find ("intervals=\"0.000000,") + 19;
    for (const auto& [name, bytes] : std::vector<std::pair<const char*, std::string>> {
             { "0xAC for a comma", good.substr (0, at) + "\xac" + good.substr (at + 1) },
             { "lone lead byte at the end of a value", good.substr (0, at) + "\xe2\x82" + good.substr (at + 1) },
             { "overlong slash", good.substr (0, at) + "\xc0\xaf" + good.substr (at + 1) },
             { "surrogate", good.substr (0, at) + "\xed\xa0\x80" + good.substr (at + 1) },
             { "above U+10FFFF", good.substr (0, at) + "\xf4\x90\x80\x80" + good.substr (at + 1) },
             { "in a parameter id", std::string (good).replace (good.find ("oscMix"), 1, "\xff") } })
    {
        // The bytes go in exactly as given, so no conversion can repair them first.
        restore (processor, blockOfBytes (bytes));
        EXPECT_EQ (save (processor), before) << name;
    }

    // Valid UTF-8 anywhere, a name included, is read as it is.
    auto named = good;
    // 16 is the length of `scaleName="Kept"`. The replacement name uses two-byte and four-byte
    // UTF-8 characters.
    named.replace (named.find ("scaleName=\"Kept\""), 16, "scaleName=\"K\xc3\xa9pt \xf0\x9f\x8e\xb5\"");
    restore (processor, blockOfBytes (named));
    EXPECT_EQ (processor.tuningEngine.getScaleName(), juce::String::fromUTF8 ("K\xc3\xa9pt \xf0\x9f\x8e\xb5"));
}

TEST (PluginState, IntervalTextIsReadPieceByPieceWithinItsBounds)
{
    // Makes `entries` numbers (1.5, 2.5 and so on) joined by the separator, which lets the count
    // be pushed past the limit.
    const auto listOf = [] (int entries, const char* separator = ",")
    {
        juce::String text;
        for (int i = 0; i < entries; ++i)
            text << (i > 0 ? separator : "") << juce::String (i + 1) << ".5";
        return text;
    };

    struct Case { const char* name; juce::String text; std::optional<std::vector<double>> expected; };
    // parseIntervals gives std::nullopt for text it refuses and an empty list for empty text.
    // Negative degrees are accepted, but a last entry (the period) that is not above 0 is refused.
    const std::vector<Case> cases {
        { "saved form",             "0.000000,100.000000,1200.000000", std::vector<double> { 0, 100, 1200 } },
        { "blanks, sign, exponent", " 0 ,\t+1e2 , 1.2E3 ",             std::vector<double> { 0, 100, 1200 } },
        { "negative degree",        "0,-50,1200",                       std::vector<double> { 0, -50, 1200 } },
        { "empty",                  "",                                 std::vector<double> {} },
        { "empty piece",            "0,,1200",                          std::nullopt },
        { "trailing comma",         "0,1200,",                          std::nullopt },
        { "only a comma",           ",",                                std::nullopt },
        { "other separator",        "0;100;1200",                       std::nullopt },
        { "hexadecimal",            "0,0x10,1200",                      std::nullopt },
        { "text after a number",    "0,100 cents,1200",                 std::nullopt },
        { "not finite",             "0,inf,1200",                       std::nullopt },
        { "overflow",               "0,1e400,1200",                     std::nullopt },
        { "period zero",            "0,100,0",                          std::nullopt },
        { "non-ASCII digit",        juce::String::fromUTF8 ("0,\xd9\xa1,1200"), std::nullopt },
        { "piece of 401 digits",    "0," + juce::String::repeatedString ("1", 401) + ",1200", std::nullopt },
        { "one entry too many",     listOf (TuningEngine::maxDegreeCount + 2), std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PluginState::parseIntervals (c.text), c.expected) << c.name;

    // maxDegreeCount + 1 entries is the largest list accepted; one more entry is refused, as in
    // the last case above.
    const auto largest = PluginState::parseIntervals (listOf (TuningEngine::maxDegreeCount + 1));
    ASSERT_TRUE (largest.has_value());
    EXPECT_EQ (largest->size(), (size_t) TuningEngine::maxDegreeCount + 1);
}

// Whatever mapping is accepted comes back from a saved state exactly: every one of the 128
// frequencies and the mapping's own text, in the standard mode as with a preset or a scale.
TEST (PluginState, AcceptedMappingsRoundTripExactly)
{
    // The mapping texts cover a partial map with unmapped keys, key 0 as the reference, a
    // frequency at the top of the range, a reference frequency of 0 with map size 0, and a middle
    // note different from the reference note.
    const std::vector<std::pair<const char*, juce::String>> mappings {
        { "white keys, C at 261.625565280", "7\n0\n127\n60\n60\n261.625565280\n12\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n" },
        { "key 0 at 8.1757989156437",       "12\n0\n127\n0\n0\n8.1757989156437\n12\n" },
        { "top of the range on key 127",    "5\n10\n127\n127\n127\n20000\n5\n0\n1\n2\n3\n4\n" },
        { "follows A4, map size 0",         "0\n0\n127\n61\n61\n0\n0\n" },
        { "repro file's keys, in range",    "12\n0\n127\n127\n0\n440\n12\n" },
    };

    struct Tuning { const char* name; float preset; float tonic; std::vector<double> scale; };
    // Preset and tonic are plain values. The third entry also replaces the preset's list with its
    // own scale.
    const std::vector<Tuning> tunings {
        { "standard mode",          0.0f, 0.0f, {} },
        { "Pythagorean, tonic 3",   1.0f, 3.0f, {} },
        { "custom scale, tonic 5", 10.0f, 5.0f, { 0, 231.174094, 474.585323, 701.955001, 933.129094, 1200 } },
    };

    for (const auto& [mappingName, text] : mappings)
    {
        for (const auto& tuning : tunings)
        {
            const auto label = juce::String (mappingName) + " / " + tuning.name;
            KVessikAudioProcessor source;
            setParameter (source, "tuningPreset", tuning.preset);
            setParameter (source, "tonic", tuning.tonic);
            // A master tune other than 440 Hz, so any frequency that depends on it is checked as
            // well.
            setParameter (source, "masterTune", 442.0f);
            runBlock (source);
            if (! tuning.scale.empty())
                ASSERT_TRUE (source.tuningEngine.setScale (tuning.scale, "Pelog"));

            const auto kbm = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("map", ".kbm");
            ASSERT_TRUE (kbm.replaceWithText (text));
            juce::String error;
            // Every mapping here must be accepted, so a failure prints the engine's error.
            ASSERT_TRUE (source.tuningEngine.loadKBMFile (kbm, &error)) << label << ": " << error;
            kbm.deleteFile();

            KVessikAudioProcessor target;
            restore (target, save (source));
            // Both instances run a block, so the host parameters are applied to each before their
            // frequencies are compared.
            runBlock (target);
            runBlock (source);

            EXPECT_EQ (target.tuningEngine.getMode(), source.tuningEngine.getMode()) << label;
            EXPECT_EQ (target.tuningEngine.exportKBM(), source.tuningEngine.exportKBM()) << label;
            int differing = 0;
            for (int note = 0; note < 128; ++note)
                differing += target.tuningEngine.getNoteFrequency (note) == source.tuningEngine.getNoteFrequency (note) ? 0 : 1;
            EXPECT_EQ (differing, 0) << label;

            // A mapping that follows A4 still does after the restore.
            if (source.tuningEngine.getKeyboardMapping().referenceFrequency == 0.0)
                EXPECT_EQ (target.tuningEngine.getKeyboardMapping().referenceFrequency, 0.0) << label;
        }
    }
}

// A tuning preset and tonic set by the host and saved before any audio block: the state holds
// the list they play, and a restore plays it (key 61 of Pythagorean at 279.38 Hz, not 277.18).
TEST (PluginState, TuningSetBeforeAnyBlockIsTheOneSaved)
{
    for (const float tonic : { 0.0f, 4.0f })
    {
        KVessikAudioProcessor source;
        setParameter (source, "tuningPreset", 1.0f); // Pythagorean
        setParameter (source, "tonic", tonic);
        // Saved before any block, so the preset and tonic have not yet been applied in the engine
        // when the state is written.
        const auto saved = save (source);

        const auto xml = juce::parseXML (xmlOf (saved));
        ASSERT_NE (xml, nullptr);
        auto* tuning = xml->getChildByName ("tuningEngine");
        ASSERT_NE (tuning, nullptr);
        // The saved list is the preset's, not the default 12-TET list the engine held before any
        // block.
        EXPECT_TRUE (tuning->getStringAttribute ("intervals").startsWith ("0.000000,113.685000,203.910000,")) << tonic;
        EXPECT_EQ (tuning->getStringAttribute ("scaleName"), "Pythagorean");
        EXPECT_EQ (tuning->getIntAttribute ("tonic"), (int) tonic);

        KVessikAudioProcessor target;
        restore (target, saved);
        runBlock (target);
        // Both sides have now run a block, so the source plays what the host asked for, and the
        // target must match it exactly.
        runBlock (source);
        if (tonic == 0.0f)
            EXPECT_NEAR (target.tuningEngine.getNoteFrequency (61), 279.38, 0.005);
        for (int note = 0; note < 128; ++note)
            EXPECT_EQ (target.tuningEngine.getNoteFrequency (note), source.tuningEngine.getNoteFrequency (note)) << note;
    }
}

// Whatever scale the engine holds, its saved state restores: the most degrees, every number in
// its widest notation, and a name as long as a scale file's description line can be.
TEST (PluginState, LargestScaleAndLongestNameStillRestore)
{
    KVessikAudioProcessor source;
    runBlock (source);
    // maxDegreeCount + 1 degrees, each inner one at the most negative double, so every number is
    // written in its longest form.
    std::vector<double> widest ((size_t) TuningEngine::maxDegreeCount + 1, -std::numeric_limits<double>::max());
    widest.front() = 0.0;
    widest.back() = std::numeric_limits<double>::max();
    // 400000 repetitions of a quote and a four-byte character: each quote needs escaping when
    // saved, and the name is longer than the engine keeps.
    const auto longName = juce::String::repeatedString (juce::String::fromUTF8 ("\"\xf0\x9f\x8e\xb5"), 400000);
    ASSERT_TRUE (source.tuningEngine.setScale (widest, longName));

    KVessikAudioProcessor target;
    restore (target, save (source));
    EXPECT_EQ (target.tuningEngine.getTuningIntervals(), source.tuningEngine.getTuningIntervals());
    EXPECT_EQ (target.tuningEngine.getScaleName(), source.tuningEngine.getScaleName());
    // setScale shortens the name to at most maxScaleNameLength; the restored name matches that
    // shortened one.
    EXPECT_LE (source.tuningEngine.getScaleName().length(), TuningEngine::maxScaleNameLength);
    // The shortened name keeps its beginning as it was given.
    EXPECT_TRUE (source.tuningEngine.getScaleName().startsWith (longName.substring (0, 100)));
}
