// Saving and restoring the processor's state in-process: the block, its checks, the
// tuning it carries, and a restore racing the audio thread.
#include "plugin/PluginProcessor.h"
#include "plugin/PluginState.h"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>

namespace
{
juce::MemoryBlock save (KVessikAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

juce::String xmlOf (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

/** The framework's XML block around any text. */
juce::MemoryBlock blockOf (const juce::String& xml)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) PluginState::magicNumber);
    out.writeInt ((int) xml.getNumBytesAsUTF8());
    out << xml;
    out.writeByte (0);
    return out.getMemoryBlock();
}

void restore (KVessikAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

float plain (KVessikAudioProcessor& processor, const char* id)
{
    return processor.parameterTree.getRawParameterValue (id)->load();
}

/** A state whose root holds the given children after the saved parameters. */
juce::String stateWith (KVessikAudioProcessor& processor, const juce::String& children)
{
    auto xml = processor.parameterTree.copyState().createXml();
    auto text = xml->toString (juce::XmlElement::TextFormat().singleLine());
    return text.replace ("</KVessikParameters>", children + "</KVessikParameters>");
}

const std::vector<double> twelveTet { 0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200 };
} // namespace

TEST (PluginState, FreshInstanceSavesTheFrameworkBlockWithTuningAndTableChildren)
{
    KVessikAudioProcessor processor;
    const auto block = save (processor);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());

    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56); EXPECT_EQ (bytes[1], 0x43); EXPECT_EQ (bytes[2], 0x32); EXPECT_EQ (bytes[3], 0x21);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto xml = juce::parseXML (xmlOf (block));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "KVessikParameters");
    int params = 0;
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        params += child != nullptr ? 1 : 0;
    EXPECT_EQ (params, 172);

    auto* tuning = xml->getChildByName ("tuningEngine");
    ASSERT_NE (tuning, nullptr);
    EXPECT_EQ (tuning->getStringAttribute ("intervals"),
               "0.000000,100.000000,200.000000,300.000000,400.000000,500.000000,600.000000,700.000000,"
               "800.000000,900.000000,1000.000000,1100.000000,1200.000000");
    EXPECT_EQ (tuning->getStringAttribute ("scaleName"), "12-TET Standard");
    EXPECT_EQ (tuning->getStringAttribute ("tonic"), "0");
    EXPECT_EQ (tuning->getStringAttribute ("keyboardMapping", "absent"), "");

    auto* tables = xml->getChildByName ("userWavetables");
    ASSERT_NE (tables, nullptr);
    EXPECT_EQ (tables->getStringAttribute ("oscAUserTable", "absent"), "");
    EXPECT_EQ (tables->getStringAttribute ("oscBUserTable", "absent"), "");
    EXPECT_EQ (xml->getNumChildElements(), 174);
}

TEST (PluginState, ScaleTonicAndMappingComeBackAndSavingTwiceKeepsOneChildEach)
{
    KVessikAudioProcessor source;
    ASSERT_TRUE (source.tuningEngine.setScale ({ 0, 231.17, 498.04, 701.96, 933.13, 1200 }, juce::String::fromUTF8 ("Slendro \xc3\xa9 \"x\"")));
    source.tuningEngine.setTonicNote (5);
    const auto kbm = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("map", ".kbm");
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
    EXPECT_EQ (again->getNumChildElements(), 174);
}

TEST (PluginState, TuningChildCasesRestoreWhatIsUsableAndLeaveTheRest)
{
    const std::vector<double> custom { 0, 150, 700, 1200 };
    struct Case
    {
        const char* name;
        juce::String child;                  // "" = no tuningEngine child at all
        std::vector<double> expectedIntervals;
        juce::String expectedName;
        int expectedTonic;
    };
    const std::vector<Case> cases {
        { "no child",            "",                                                                     custom, "Mine", 2 },
        { "tonic only",          R"(<tuningEngine intervals="" tonic="7"/>)",                              custom, "Mine", 7 },
        { "three, unnamed",      R"(<tuningEngine intervals="0,700,1200"/>)",                              { 0, 700, 1200 }, "Custom", 0 },
        { "named with tonic",    R"(<tuningEngine intervals="0.000000,386.313714,1200.000000" scaleName="Just" tonic="4"/>)", { 0, 386.313714, 1200 }, "Just", 4 },
        { "not a number",        R"(<tuningEngine intervals="0,nan,1200" scaleName="Bad" tonic="2"/>)",     custom, "Mine", 2 },
        { "infinite",            R"(<tuningEngine intervals="0,1e999,1200" scaleName="Bad"/>)",             custom, "Mine", 0 },
        { "empty piece",         R"(<tuningEngine intervals="0,,1200" scaleName="Bad" tonic="2"/>)",        custom, "Mine", 2 },
        { "period not above 0",  R"(<tuningEngine intervals="0,100,-50" scaleName="Bad" tonic="2"/>)",      custom, "Mine", 2 },
        { "words",               R"(<tuningEngine intervals="zero,one" scaleName="Bad" tonic="2"/>)",       custom, "Mine", 2 },
        { "tonic out of range",  R"(<tuningEngine intervals="" tonic="99"/>)",                              custom, "Mine", 11 },
    };

    for (const auto& c : cases)
    {
        KVessikAudioProcessor processor;
        ASSERT_TRUE (processor.tuningEngine.setScale (custom, "Mine"));
        processor.tuningEngine.setTonicNote (2);
        const auto intervalsBefore = processor.tuningEngine.getTuningIntervals();

        // The restored tuningPreset (Pythagorean) must not be applied over the state's tuning.
        processor.parameterTree.getParameter ("tuningPreset")->setValueNotifyingHost (0.1f);
        auto text = stateWith (processor, c.child);
        processor.parameterTree.getParameter ("tuningPreset")->setValueNotifyingHost (0.0f);
        restore (processor, blockOf (text));

        processor.prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int i = 0; i < 3; ++i)
            processor.processBlock (buffer, midi);

        EXPECT_EQ (plain (processor, "tuningPreset"), 1.0f) << c.name;
        EXPECT_EQ (processor.tuningEngine.getTonic(), c.expectedTonic) << c.name;
        const auto intervals = processor.tuningEngine.getTuningIntervals();
        if (c.expectedIntervals == custom)
        {
            // Left as it was (the tonic may rotate the stored list): same scale name, same degrees.
            EXPECT_EQ (processor.tuningEngine.getScaleName(), "Mine") << c.name;
            EXPECT_EQ (intervals.size(), intervalsBefore.size()) << c.name;
        }
        else
        {
            ASSERT_EQ (intervals.size(), c.expectedIntervals.size()) << c.name;
            EXPECT_EQ (processor.tuningEngine.getScaleName(), c.expectedName) << c.name;
        }
    }
}

TEST (PluginState, UnusableBlocksChangeNothing)
{
    KVessikAudioProcessor processor;
    processor.parameterTree.getParameter ("oscMix")->setValueNotifyingHost (0.3f);
    ASSERT_TRUE (processor.tuningEngine.setScale ({ 0, 500, 1200 }, "Kept"));
    const auto before = save (processor);

    auto good = before;
    auto truncated = before;
    truncated.setSize (before.getSize() / 2);
    auto badMagic = before;
    static_cast<char*> (badMagic.getData())[0] = 'X';
    auto zeroLength = before;
    juce::ByteOrder::littleEndianInt (zeroLength.getData());
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    auto negativeLength = before;
    std::memset (static_cast<char*> (negativeLength.getData()) + 4, 0xff, 4);

    juce::MemoryBlock garbage (4096);
    juce::Random random (42);
    random.fillBitsRandomly (garbage.getData(), garbage.getSize());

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

    for (const auto& [name, block] : cases)
    {
        restore (processor, block);
        EXPECT_EQ (save (processor), before) << name;
    }

    restore (processor, good);
    EXPECT_EQ (save (processor), before);
}

TEST (PluginState, ParameterValuesAreCheckedAndOnlyKnownPartsAreKept)
{
    KVessikAudioProcessor processor;
    processor.parameterTree.getParameter ("reverbMix")->setValueNotifyingHost (0.4f);

    juce::String children;
    children << R"(<PARAM id="oscMix" value="nan"/><PARAM id="oscMix" value="0.9"/>)"      // first of duplicates
             << R"(<PARAM id="oscBLevel" value="-nan"/><PARAM id="subLevel" value="&#x4E;aN"/>)"
             << R"(<PARAM id="noiseLevel" value="inf"/><PARAM id="delayMix" value="1e999"/>)"
             << R"(<PARAM id="chorusMix" value="abc"/><PARAM id="filtACutoff" value="99999"/>)"
             << R"(<PARAM id="noSuchParameter" value="1"/><Unknown big="yes"/><Unknown/>)"
             << R"(<tuningEngine intervals="" tonic="3" extra="1"/><tuningEngine intervals="0,1200" tonic="9"/>)";

    // A state naming some parameters twice and others not at all, with unknown parts.
    const juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <KVessikParameters junk=\"1\">" + children + "</KVessikParameters>";
    restore (processor, blockOf (text));

    EXPECT_FLOAT_EQ (plain (processor, "oscMix"), 0.5f);        // nan → default
    EXPECT_FLOAT_EQ (plain (processor, "oscBLevel"), 0.0f);
    EXPECT_FLOAT_EQ (plain (processor, "subLevel"), 0.0f);
    EXPECT_FLOAT_EQ (plain (processor, "noiseLevel"), 0.0f);
    EXPECT_FLOAT_EQ (plain (processor, "delayMix"), 0.0f);
    EXPECT_FLOAT_EQ (plain (processor, "chorusMix"), 0.0f);
    EXPECT_FLOAT_EQ (plain (processor, "filtACutoff"), 20000.0f); // clamped into the range
    EXPECT_FLOAT_EQ (plain (processor, "reverbMix"), 0.0f);      // absent → default
    EXPECT_EQ (processor.tuningEngine.getTonic(), 3);

    for (auto* parameter : processor.getParameters())
        EXPECT_TRUE (std::isfinite (parameter->getValue()));

    // The next saved state holds the shape and nothing else.
    const auto xml = juce::parseXML (xmlOf (save (processor)));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumAttributes(), 0);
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
    restore (withMapping, save (plainInstance));
    EXPECT_FALSE (withMapping.tuningEngine.getKeyboardMapping().active);
    EXPECT_DOUBLE_EQ (withMapping.tuningEngine.getNoteFrequency (69), 440.0);
}

TEST (PluginState, RestoreRacingTheAudioThreadKeepsTheRestoredScale)
{
    KVessikAudioProcessor processor;
    processor.prepareToPlay (48000.0, 64);

    // Two saved states: each picked a temperament preset, then loaded its own scale.
    const auto stateFor = [] (float presetValue, std::vector<double> scale, const char* name)
    {
        KVessikAudioProcessor source;
        source.parameterTree.getParameter ("tuningPreset")->setValueNotifyingHost (presetValue);
        EXPECT_TRUE (source.tuningEngine.setScale (scale, name));
        return save (source);
    };
    const std::vector<std::vector<double>> scales { { 0, 233, 498, 702, 933, 1200 }, { 0, 171, 343, 514, 686, 857, 1029, 1200 } };
    const juce::MemoryBlock states[] { stateFor (0.1f, scales[0], "Five"), stateFor (0.8f, scales[1], "Seven") };

    std::atomic<bool> running { true };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        while (running.load())
            processor.processBlock (buffer, midi);
    });

    int wrong = 0;
    for (int i = 0; i < 400; ++i)
    {
        const int which = i % 2;
        restore (processor, states[which]);
        std::this_thread::sleep_for (std::chrono::microseconds (300));
        wrong += processor.tuningEngine.getTuningIntervals() == scales[(size_t) which] ? 0 : 1;
    }
    running = false;
    audio.join();
    EXPECT_EQ (wrong, 0);
}
