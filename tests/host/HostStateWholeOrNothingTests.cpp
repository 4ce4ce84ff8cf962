// Damaged and unusual states through the real bundle: each one restores its parameters as
// saved or is refused whole, never partly, and the next save is whole. And a project that
// renders right after it is restored starts at its own volume and width.
#include "HostStateSupport.h"
#include "support/SignalAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace
{
using namespace hoststate;

/** Every value the host sees: our 172 and the wrapper's Bypass. */
std::vector<float> hostValues (juce::AudioPluginInstance& instance)
{
    return firstValues (instance, 173);
}

/** Our block of a component state with the wrapper's trailer replaced: 8 zero bytes, the
    private data, its size, the identifier. */
juce::MemoryBlock withPrivateData (const juce::MemoryBlock& component, const juce::MemoryBlock& privateData)
{
    const auto n = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (component.getData()) + 4);
    juce::MemoryOutputStream out;
    out.write (component.getData(), 8 + n + 1);
    out.writeInt64 (0);
    out << privateData;
    out.writeInt64 ((juce::int64) privateData.getSize());
    out << "JUCEPrivateData";
    return out.getMemoryBlock();
}

juce::MemoryBlock bytes (std::initializer_list<const char*> pieces, std::initializer_list<int> tail = {})
{
    juce::MemoryOutputStream out;
    for (auto* piece : pieces)
        out.write (piece, std::strlen (piece) + 1); // each with its zero byte
    for (auto b : tail)
        out.writeByte ((char) b);
    return out.getMemoryBlock();
}

/** The private data the wrapper writes: the tree "JUCEPrivateData" with its Bypass flag. */
juce::MemoryBlock privateTree (bool bypass)
{
    juce::ValueTree tree ("JUCEPrivateData");
    tree.setProperty ("Bypass", bypass, nullptr);
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

/** Whether a saved state holds what every save must: every parameter with a finite value, and
    the tuning and table children. */
void expectWhole (const juce::MemoryBlock& component, const std::string& what)
{
    const auto xml = juce::parseXML (xmlText (component));
    ASSERT_NE (xml, nullptr) << what;
    EXPECT_EQ (xml->getTagName(), "KVessikParameters") << what;
    EXPECT_EQ (xml->getNumChildElements(), 174) << what;
    int params = 0;
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
    {
        ++params;
        const auto value = param->getStringAttribute ("value");
        EXPECT_TRUE (param->hasAttribute ("value") && value.containsOnly ("-0123456789.e") && std::isfinite (value.getDoubleValue()))
            << what << ": " << param->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    }
    EXPECT_EQ (params, 172) << what;
    EXPECT_NE (xml->getChildByName ("tuningEngine"), nullptr) << what;
    EXPECT_NE (xml->getChildByName ("userWavetables"), nullptr) << what;
}

juce::String tuningOf (const juce::MemoryBlock& component)
{
    const auto xml = juce::parseXML (xmlText (component));
    auto* tuning = xml != nullptr ? xml->getChildByName ("tuningEngine") : nullptr;
    return tuning != nullptr ? tuning->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) : juce::String();
}
} // namespace

TEST (HostStateWholeOrNothing, EveryStateRestoresItsParametersAsSavedOrIsRefusedWhole)
{
    // The project: Master Volume 0.3, Osc A Unison 4, Osc Mix 0.3 ...
    KV_LOAD_PLUGIN (source);
    setNormalised (*source.instance, "Master Volume", 0.3f);
    setNormalised (*source.instance, "Osc A Unison", 3.0f / 7.0f);
    setNormalised (*source.instance, "Osc Mix", 0.3f);
    setNormalised (*source.instance, "Tuning Preset", 1.0f); // Custom
    {
        // ... a scale of its own with a keyboard mapping, whose line ends the saved text holds as "&#10;".
        const auto first = componentState (*source.instance);
        const auto xml = xmlText (first);
        const auto tuning = xml.fromFirstOccurrenceOf ("<tuningEngine ", false, false).upToFirstOccurrenceOf ("/>", false, false);
        setComponentState (*source.instance, withXml (first, xml.replace (tuning,
            "intervals=\"0.000000,231.174094,474.585323,701.955001,933.129094,1200.000000\" scaleName=\"Slendro\" tonic=\"4\" "
            "keyboardMapping=\"! white keys&#10;7&#10;0&#10;127&#10;60&#10;60&#10;261.625565280&#10;7&#10;0&#10;x&#10;1&#10;x&#10;2&#10;3&#10;x&#10;4&#10;x&#10;5&#10;x&#10;\"")));
    }
    const auto good = componentState (*source.instance);
    const auto goodXml = xmlText (good);
    const auto saved = hostValues (*source.instance);
    ASSERT_TRUE (goodXml.contains ("scaleName=\"Slendro\"") && goodXml.contains ("&#10;261.62")) << goodXml.fromFirstOccurrenceOf ("<tuningEngine", true, false);

    // What the instance holds before each case: other values and a tuning of its own.
    KV_LOAD_PLUGIN (target);
    auto& instance = *target.instance;
    setNormalised (instance, "Master Volume", 0.6f);
    setNormalised (instance, "Tuning Preset", 0.4f);
    const auto baseline = componentState (instance);
    const auto baselineValues = hostValues (instance);
    ASSERT_NE (tuningOf (baseline), tuningOf (good));

    const auto xmlWith = [&] (const juce::String& from, const juce::String& to)
    {
        EXPECT_TRUE (goodXml.contains (from)) << from;
        return withXml (good, goodXml.replace (from, to));
    };
    const auto tuningFrom = goodXml.fromFirstOccurrenceOf ("<tuningEngine ", false, false).upToFirstOccurrenceOf ("/>", false, false);
    const auto withTuning = [&] (const juce::String& attributes) { return xmlWith (tuningFrom, attributes); };

    const auto degrees2100 = equalDivisionIntervals (2100);

    const auto oscMixParam = goodXml.fromFirstOccurrenceOf ("<PARAM id=\"oscMix\"", true, false).upToFirstOccurrenceOf ("/>", true, false);
    const auto ampDecay = goodXml.fromFirstOccurrenceOf ("<PARAM id=\"ampDecay\" value=\"", true, false).upToFirstOccurrenceOf ("\"/>", false, false);

    juce::MemoryBlock leftOver = privateTree (false);
    leftOver.append ("", 1);

    enum Outcome { restored, tuningKept, refused };
    struct Case
    {
        const char* name;
        juce::MemoryBlock component;
        Outcome outcome;
        const char* atDefault = nullptr; // a parameter the state lacks
        bool bypassed = false;
    };
    const std::vector<Case> cases {
        { "as saved",                         good, restored },
        { "a scale of 2,100 degrees",         withTuning ("intervals=\"" + degrees2100 + "\" scaleName=\"Big\" tonic=\"0\" keyboardMapping=\"\""), tuningKept },
        { "an interval that is not a number", withTuning (R"(intervals="0.000000,1x0.000000,1200.000000" scaleName="Bad" tonic="0" keyboardMapping="")"), tuningKept },
        { "a mapping's reference at 3 Hz",    withTuning (R"(intervals="0,700,1200" scaleName="M" tonic="0" keyboardMapping="12&#10;0&#10;127&#10;60&#10;69&#10;3&#10;12&#10;")"), tuningKept },
        { "a mapping's reference at 30 kHz",  withTuning (R"(intervals="0,700,1200" scaleName="M" tonic="0" keyboardMapping="12&#10;0&#10;127&#10;60&#10;69&#10;30000&#10;12&#10;")"), tuningKept },
        { "one PARAM missing",                xmlWith (oscMixParam, ""), restored, "Osc Mix" },
        { "a bare '&' in a PARAM value",      xmlWith (ampDecay, ampDecay.replace (".", "&")), refused },
        { "private data: bypass on",          withPrivateData (good, privateTree (true)), restored, nullptr, true },
        { "private data: 2^31-1 properties",  withPrivateData (good, bytes ({ "JUCEPrivateData" }, { 4, 0xff, 0xff, 0xff, 0x7f, 'B', 0, 1, 1, 3, 0 })), refused },
        { "private data: 2^31-1 children",    withPrivateData (good, bytes ({ "JUCEPrivateData" }, { 0, 4, 0xff, 0xff, 0xff, 0x7f })), refused },
        { "private data: a value longer than its bytes", withPrivateData (good, bytes ({ "JUCEPrivateData" }, { 1, 1, 'B', 0, 1, 9, 8, 0 })), refused },
        { "private data: a byte left over",   withPrivateData (good, leftOver), refused },
        { "private data: a negative count",   withPrivateData (good, bytes ({ "JUCEPrivateData" }, { 0x81, 1, 0 })), refused },
    };

    for (const auto& c : cases)
    {
        setComponentState (instance, baseline);
        ASSERT_EQ (hostValues (instance), baselineValues) << c.name;

        // A refusal is never silent: one line says why; a state that is used says nothing of the kind.
        const auto report = setComponentState (instance, c.component);
        int refusals = 0;
        for (const auto& line : report.lines)
            refusals += line.startsWith (PluginHost::refusalLine) ? 1 : 0;
        EXPECT_EQ (refusals, c.outcome == refused ? 1 : 0) << c.name << "\n" << report.lines.joinIntoString ("\n");
        if (c.outcome == refused)
            EXPECT_TRUE (report.refusal.contains (": its ") || report.refusal.contains (": the ")) << c.name << ": " << report.refusal;
        EXPECT_EQ (report.lines.joinIntoString ("\n").contains ("The saved tuning was not restored"), c.outcome == tuningKept) << c.name;

        const auto after = componentState (instance);
        expectWhole (after, c.name);

        auto expected = c.outcome == refused ? baselineValues : saved;
        if (c.atDefault != nullptr)
        {
            auto* parameter = PluginHost::findParameter (instance, c.atDefault);
            expected[(size_t) parameter->getParameterIndex()] = parameter->getDefaultValue();
        }
        if (c.bypassed)
            expected[172] = 1.0f;

        const auto values = hostValues (instance);
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR (values[i], expected[i], 1.0e-6f) << c.name << ": host parameter " << i << " "
                                                          << instance.getParameters()[(int) i]->getName (64);

        EXPECT_EQ (tuningOf (after), c.outcome == restored ? tuningOf (good) : tuningOf (baseline)) << c.name;
        if (c.outcome == refused)
            EXPECT_EQ (xmlText (after), xmlText (baseline)) << c.name;
    }
}

// A host that renders right after restoring a project (an offline or batch render): the first
// note, at sample 0, sounds as the same note a tenth of a second later, window by window over
// its first 60 ms: every value that ramps (the output stage's volume and width, each effect's
// mix) starts where the project left it. Effects and values that do not ramp are in the table
// too, so a ramp added to them later is held to the same rule. (The chorus runs at its slowest
// rate: its LFOs move on between the two notes, which at faster rates changes the sound itself.)
TEST (HostStateWholeOrNothing, NoteAtSampleZeroAfterARestoreIsAsLoudAsTheSameNoteLater)
{
    struct Setting { const char* name; float normalised; };
    struct Project
    {
        const char* name;
        std::vector<Setting> settings;
        /** Another project that the instance renders first, at 44.1 kHz, before this one is
            restored and rendered at 48 kHz. */
        std::vector<Setting> playedBefore {};
    };

    // Delay Time 0.15 is about 10 ms, so the echoes fall inside the windows.
    const std::vector<Project> projects {
        { "Master Volume 0.1, Stereo Width 0", { { "Master Volume", 0.1f }, { "Stereo Width", 0.0f } } },
        { "Reverb Mix 0.8",                    { { "Reverb Mix", 0.8f } } },
        { "Reverb, Delay, Chorus Mix 0.5, Distortion Mix 0.3",
          { { "Reverb Mix", 0.5f }, { "Delay Mix", 0.5f }, { "Chorus Mix", 0.5f }, { "Chorus Rate", 0.0f }, { "Distortion Mix", 0.3f } } },
        { "Distortion Mix 1, Drive 0.8",       { { "Distortion Mix", 1.0f }, { "Distortion Drive", 0.8f } } },
        { "Delay Mix 0.7 at about 10 ms",      { { "Delay Mix", 0.7f }, { "Delay Time", 0.15f }, { "Delay Feedback", 0.5f } } },
        // At depth 0 the chorus's voices sit at fixed delays: its LFO, which runs on between the
        // two notes, would otherwise put them through other delays, and the comparison would
        // depend on how the oscillators' start phases meet those.
        { "Chorus Mix 1, Depth 0",             { { "Chorus Mix", 1.0f }, { "Chorus Depth", 0.0f }, { "Chorus Rate", 0.0f } } },
        { "EQ Low -12 dB, Mid +12 dB, High -12 dB", { { "EQ Low Gain", 0.0f }, { "EQ Mid Gain", 1.0f }, { "EQ High Gain", 0.0f } } },
        { "Reverb Mix 0.8 after Reverb Mix 0.1 played at another rate",
          { { "Reverb Mix", 0.8f } }, { { "Reverb Mix", 0.1f }, { "Delay Mix", 0.6f } } },
    };

    constexpr double rate = 48000.0;
    const std::pair<double, double> windows[] = { { 0.0, 0.01 }, { 0.01, 0.02 }, { 0.02, 0.04 }, { 0.04, 0.06 } };

    // Each project: the default one with its own settings.
    KV_LOAD_PLUGIN (source);
    const auto defaults = componentState (*source.instance);
    const auto stateOf = [&] (const std::vector<Setting>& settings)
    {
        setComponentState (*source.instance, defaults);
        for (const auto& s : settings)
            setNormalised (*source.instance, s.name, s.normalised);
        return componentState (*source.instance);
    };

    // A note held for 0.1 s, or none.
    const auto render = [] (juce::AudioPluginInstance& instance, double noteStart, double sampleRate, bool withNote = true)
    {
        juce::MidiMessageSequence sequence;
        if (withNote)
        {
            sequence.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100).withTimeStamp (noteStart));
            sequence.addEvent (juce::MidiMessage::noteOff (1, 57).withTimeStamp (noteStart + 0.1));
        }
        PluginHost::RenderOptions options;
        options.sampleRate = sampleRate;
        options.tailSeconds = 0.02;
        juce::AudioBuffer<float> audio;
        juce::String error;
        EXPECT_TRUE (PluginHost::render (instance, sequence, options, audio, error)) << error;
        return audio;
    };

    /** The note's level in each window, counted from its start. */
    const auto levels = [&] (const juce::AudioBuffer<float>& audio, double noteStart)
    {
        std::vector<double> result;
        for (const auto& [from, to] : windows)
        {
            const int start = (int) std::lround ((noteStart + from) * rate);
            result.push_back (kvtest::rms (audio, start, (int) std::lround ((to - from) * rate)));
        }
        return result;
    };

    for (const auto& project : projects)
    {
        SCOPED_TRACE (project.name);
        const auto state = stateOf (project.settings);

        LoadedPlugin player;
        ASSERT_NE (player.instance, nullptr);
        if (! project.playedBefore.empty())
        {
            setComponentState (*player.instance, stateOf (project.playedBefore));
            render (*player.instance, 0.0, 44100.0);
        }

        // Restored, then prepared by the render: the note at 0. The same note later, in the same
        // instance once every ramp is over, on the same voice at the same oscillator phases: a
        // render at another rate in between stops every voice at once.
        setComponentState (*player.instance, state);
        const auto first = levels (render (*player.instance, 0.0, rate), 0.0);
        render (*player.instance, 0.0, 44100.0, false);
        const auto later = levels (render (*player.instance, 0.1, rate), 0.1);

        for (size_t w = 0; w < first.size(); ++w)
        {
            ASSERT_GT (later[w], 1.0e-4) << "window " << w;
            EXPECT_NEAR (kvtest::toDecibels (first[w] / later[w]), 0.0, 1.0)
                << "window " << windows[w].first * 1000.0 << "-" << windows[w].second * 1000.0 << " ms: first "
                << first[w] << ", later " << later[w];
        }
    }

    // Width 0 with a stereo source: both channels carry the same signal from the first sample on.
    const auto wideSource = stateOf ({ { "Stereo Width", 0.0f }, { "Osc A Unison", 3.0f / 7.0f } }); // spread across the stereo field
    KV_LOAD_PLUGIN (player);
    setComponentState (*player.instance, wideSource);
    const auto wide = render (*player.instance, 0.0, rate);
    EXPECT_GT (kvtest::rms (wide, 0, 2400), 1.0e-4);
    float side = 0.0f;
    for (int i = 0; i < 2400; ++i)
        side = std::max (side, std::abs (wide.getSample (0, i) - wide.getSample (1, i)));
    EXPECT_EQ (side, 0.0f);
}

// Every document the plug-in's own writer produces is read back as saved. The framework's
// writer keeps printable ASCII but for & < > " as it is and writes every other character as
// its decimal code, taking the code from the text's bytes as it reads them: so a name from a
// file whose name is not valid UTF-8 is saved with codes of lone surrogates or past U+10FFFF.
// Each text is held by the plug-in as a user table name for both oscillators (a table by that
// name is in the library) and as its scale name; saved, restored in another instance and saved
// again, it is the same.
TEST (HostStateWholeOrNothing, EveryTextTheWriterEscapesIsRestoredAsSavedAndSavedAgainTheSame)
{
    std::string controls ("c");
    for (char c = 1; c < 32; ++c)
        controls += c;

    struct Text { const char* what; std::string bytes; };
    const std::vector<Text> texts {
        { "the characters written as named references", "A&B <\"c\"> 'd'" },
        { "control characters, tab, CR and LF", controls },
        { "other ASCII written as codes", "`^\x7f" },
        { "non-ASCII in the BMP", "\xc3\xa9\xc3\xbc \xe4\xb8\xad" },
        { "astral U+1F600", "\xf0\x9f\x98\x80 smile" },
        { "a lone surrogate from invalid UTF-8", "\xed\xa0\xb0Pad" },
        { "U+FFFE and U+FFFF", "\xef\xbf\xbe\xef\xbf\xbf" },
        { "codes past U+10FFFF from invalid UTF-8", "\xf4\x90\x80\x80 \xff\xbf\xbf\xbf" },
    };

    // A table file for each name, in place before the instances scan the folder.
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".kestrune/wavetables");
    ASSERT_TRUE (folder.createDirectory());
    juce::MemoryBlock wav;
    {
        juce::AudioBuffer<float> frame (1, 2048);
        for (int i = 0; i < 2048; ++i)
            frame.setSample (0, i, (float) std::sin (juce::MathConstants<double>::twoPi * i / 2048.0));
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::MemoryOutputStream (wav, false), 44100.0, 1, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (frame, 0, 2048));
    }
    struct RemovedAtTheEnd
    {
        std::vector<std::filesystem::path> files;
        ~RemovedAtTheEnd() { for (const auto& f : files) std::filesystem::remove (f); }
    } tableFiles;
    auto& written = tableFiles.files;
    for (const auto& text : texts)
    {
        written.emplace_back (folder.getFullPathName().toStdString() + "/" + text.bytes + ".wav");
        std::ofstream (written.back(), std::ios::binary).write (static_cast<const char*> (wav.getData()), (std::streamsize) wav.getSize());
        ASSERT_TRUE (std::filesystem::is_regular_file (written.back())) << text.what;
    }

    KV_LOAD_PLUGIN (source);
    KV_LOAD_PLUGIN (target);
    setNormalised (*source.instance, "Master Volume", 0.3f);
    const auto fresh = componentState (*source.instance);

    for (const auto& text : texts)
    {
        // The state as the framework's writer writes it with the text in every text field.
        const auto name = juce::String (juce::CharPointer_UTF8 (text.bytes.c_str()));
        auto xml = juce::parseXML (xmlText (fresh));
        ASSERT_NE (xml, nullptr);
        auto* tuning = xml->getChildByName ("tuningEngine");
        auto* tables = xml->getChildByName ("userWavetables");
        ASSERT_TRUE (tuning != nullptr && tables != nullptr);
        tuning->setAttribute ("intervals", "0.000000,700.000000,1200.000000");
        tuning->setAttribute ("scaleName", name);
        tuning->setAttribute ("keyboardMapping", "! map\n2\n0\n127\n60\n69\n440\n2\n0\n1\n"); // its save names the scale
        tables->setAttribute ("oscAUserTable", name);
        tables->setAttribute ("oscBUserTable", name);
        const auto written1 = xml->toString (juce::XmlElement::TextFormat().singleLine());

        const auto report = setComponentState (*source.instance, withXml (fresh, written1));
        EXPECT_TRUE (report.lines.isEmpty()) << text.what << ": " << report.lines.joinIntoString ("\n");

        // Restored as saved: the same bytes in every field.
        const auto saved = componentState (*source.instance);
        const auto savedXml = juce::parseXML (xmlText (saved));
        ASSERT_NE (savedXml, nullptr) << text.what;
        EXPECT_EQ (savedXml->getChildByName ("tuningEngine")->getStringAttribute ("scaleName").toStdString(), text.bytes) << text.what;
        EXPECT_TRUE (savedXml->getChildByName ("tuningEngine")->getStringAttribute ("keyboardMapping").startsWith ("! Keyboard mapping for ")) << text.what;
        for (auto* id : { "oscAUserTable", "oscBUserTable" })
            EXPECT_EQ (savedXml->getChildByName ("userWavetables")->getStringAttribute (id).toStdString(), text.bytes) << text.what << " " << id;

        // Its own save, restored elsewhere and saved again, is the same state.
        const auto again = setComponentState (*target.instance, saved);
        EXPECT_TRUE (again.lines.isEmpty()) << text.what << ": " << again.lines.joinIntoString ("\n");
        EXPECT_EQ (hostValues (*target.instance), hostValues (*source.instance)) << text.what;
        EXPECT_EQ (xmlText (componentState (*target.instance)), xmlText (saved)) << text.what;
        EXPECT_TRUE (componentState (*target.instance) == saved) << text.what;
    }

    // The plug-in's own save of the lone surrogate, as found: Master Volume 0.3 and the name.
    juce::MemoryBlock found;
    ASSERT_TRUE (juce::File (KV_HOST_TEST_DATA_DIR "/state-user-table-name-lone-surrogate.state").loadFileAsData (found));
    ASSERT_TRUE (xmlText (found).contains ("oscAUserTable=\"&#55344;Pad\""));
    KV_LOAD_PLUGIN (fromFile);
    const auto report = setComponentState (*fromFile.instance, found);
    EXPECT_TRUE (report.refusal.isEmpty()) << report.refusal;
    EXPECT_NEAR (PluginHost::findParameter (*fromFile.instance, "Master Volume")->getValue(), 0.3f, 1.0e-6f);
    EXPECT_TRUE (xmlText (componentState (*fromFile.instance)).contains ("oscAUserTable=\"&#55344;Pad\""));

}
