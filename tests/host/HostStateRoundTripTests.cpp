// The plug-in state through the real bundle: a whole project state (parameters, a Scala
// scale with its tonic and keyboard mapping, a user wavetable) comes back exactly, and
// damaged component states change nothing.
#include "HostStateSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <cmath>

namespace
{
using namespace hoststate;

/** A user wavetable of four frames in the user folder, as the library stores them. */
void writeUserWavetable (const juce::String& name)
{
    // createDirectory also succeeds when the folder already exists, so a second run can write into
    // it again.
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".kestrune/wavetables");
    ASSERT_TRUE (folder.createDirectory());
    // Four frames of 2048 samples each sit back to back in one channel, 8192 samples in all.
    juce::AudioBuffer<float> frames (1, 4 * 2048);
    for (int i = 0; i < frames.getNumSamples(); ++i)
        frames.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * (i % 2048) / 2048.0 * (1 + i / 2048)));
    juce::WavAudioFormat wav;
    auto file = folder.getChildFile (name + ".wav");
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
    ASSERT_NE (stream, nullptr);
    // This writes 32-bit mono at 44.1 kHz, with no metadata.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 1, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    // On success the writer owns the stream, so the unique_ptr gives it up to avoid deleting it
    // twice; the writer flushes and closes the file when it is destroyed at the end of the
    // function.
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (frames, 0, frames.getNumSamples()));
}

// Six cent values from 0 to 1200 give a five-step octave.
const char* const slendroScale = "0.000000,231.174094,474.585323,701.955001,933.129094,1200.000000";
// The mapping text is in Scala keyboard-mapping order; each x line leaves that key unmapped.
const char* const whiteKeyMapping = "! white keys\n7\n0\n127\n60\n60\n261.625565\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n";
} // namespace

TEST (HostStateRoundTrip, ParametersScaleTonicMappingAndUserTableComeBackExactly)
{
    writeUserWavetable ("Glass Frames");

    KV_LOAD_PLUGIN (source);
    auto& params = source.instance->getParameters();
    // These are host parameter indices with normalised values; setting them through the host
    // notification path puts them in the saved state.
    for (auto [index, value] : std::vector<std::pair<int, float>> { { 2, 0.25f }, { 41, 0.3f }, { 4, 0.75f }, { 51, 0.1f },
                                                                     { 87, 4.0f / 17.0f }, { 58, 1.0f }, { 166, 0.1f }, { 171, 2.0f / 3.0f } })
        params[index]->setValueNotifyingHost (value);

    // The page's Scala and mapping loads and its table choice reach the state as these
    // attributes; here they arrive through a recalled state.
    auto component = componentState (*source.instance);
    // The scale, tonic, mapping and user table are attributes in the state XML, not parameters, so
    // they are set by editing the saved XML and recalling it.
    auto xml = juce::parseXML (xmlText (component));
    ASSERT_NE (xml, nullptr);
    auto* tuning = xml->getChildByName ("tuningEngine");
    ASSERT_NE (tuning, nullptr);
    tuning->setAttribute ("intervals", slendroScale);
    // The accented name checks that non-ASCII text survives both the save and the recall.
    tuning->setAttribute ("scaleName", juce::String::fromUTF8 ("Slendro (\xc3\xa9t\xc3\xa9)"));
    tuning->setAttribute ("tonic", 4);
    tuning->setAttribute ("keyboardMapping", whiteKeyMapping);
    auto* tables = xml->getChildByName ("userWavetables");
    ASSERT_NE (tables, nullptr);
    tables->setAttribute ("oscAUserTable", "Glass Frames");
    setComponentState (*source.instance, withXml (component, xml->toString (juce::XmlElement::TextFormat().singleLine())));

    const auto saved = componentState (*source.instance);
    const auto savedXml = juce::parseXML (xmlText (saved));
    ASSERT_NE (savedXml, nullptr);
    auto* savedTuning = savedXml->getChildByName ("tuningEngine");
    ASSERT_NE (savedTuning, nullptr);
    EXPECT_EQ (savedTuning->getStringAttribute ("scaleName"), juce::String::fromUTF8 ("Slendro (\xc3\xa9t\xc3\xa9)"));
    EXPECT_EQ (savedTuning->getStringAttribute ("tonic"), "4");
    // Only the first and last intervals are compared, so the exact formatting of the middle values
    // does not matter.
    EXPECT_EQ (savedTuning->getStringAttribute ("intervals").upToFirstOccurrenceOf (",", false, false), "0.000000");
    EXPECT_EQ (savedTuning->getStringAttribute ("intervals").fromLastOccurrenceOf (",", false, false), "1200.000000");
    EXPECT_TRUE (savedTuning->getStringAttribute ("keyboardMapping").contains ("261.625565"));
    EXPECT_EQ (savedXml->getChildByName ("userWavetables")->getStringAttribute ("oscAUserTable"), "Glass Frames");
    // The unset oscillator B table is saved as an empty attribute.
    EXPECT_EQ (savedXml->getChildByName ("userWavetables")->getStringAttribute ("oscBUserTable"), "");

    KV_LOAD_PLUGIN (target);
    setComponentState (*target.instance, saved);
    // A fresh instance given the state must save exactly the same XML text.
    EXPECT_EQ (xmlText (componentState (*target.instance)), xmlText (saved));
    // All 172 host parameters are compared by their displayed text.
    for (int i = 0; i < 172; ++i)
        EXPECT_EQ (target.instance->getParameters()[i]->getCurrentValueAsText(),
                   source.instance->getParameters()[i]->getCurrentValueAsText()) << "host index " << i;

    // A state saved without a user table returns the oscillator to its factory table.
    KV_LOAD_PLUGIN (plain);
    setComponentState (*target.instance, componentState (*plain.instance));
    const auto cleared = juce::parseXML (xmlText (componentState (*target.instance)));
    // The default of "absent" makes the check tell a missing attribute from an empty one; only an
    // empty attribute that is still present passes.
    EXPECT_EQ (cleared->getChildByName ("userWavetables")->getStringAttribute ("oscAUserTable", "absent"), "");
    EXPECT_EQ (cleared->getChildByName ("tuningEngine")->getStringAttribute ("keyboardMapping", "absent"), "");
}

TEST (HostStateRoundTrip, DamagedComponentStatesChangeNothingAndNothingNonFiniteIsKept)
{
    KV_LOAD_PLUGIN (plugin);
    plugin.instance->getParameters()[2]->setValueNotifyingHost (0.3f);
    const auto before = componentState (*plugin.instance);
    const auto beforeXml = xmlText (before);
    ASSERT_TRUE (beforeXml.startsWith ("<?xml"));

    // The wrapper's trailer: ... 8 zero bytes, private data, its size (8 bytes), "JUCEPrivateData".
    const auto withPrivateSize = [&before] (juce::uint64 size)
    {
        auto copy = before;
        // The block ends with the 15-character marker, and the 8-byte size field sits just before
        // it; the new size is written in native byte order.
        const auto offset = copy.getSize() - 15 - 8;
        std::memcpy (static_cast<char*> (copy.getData()) + offset, &size, 8);
        return copy;
    };
    const auto replaceXml = [&before, &beforeXml] (const juce::String& from, const juce::String& to)
    {
        return withXml (before, beforeXml.replace (from, to));
    };

    // The fixed seed 7 makes the 3000 random bytes the same on every run.
    juce::MemoryBlock garbage (3000);
    juce::Random (7).fillBitsRandomly (garbage.getData(), garbage.getSize());
    auto truncated = before;
    truncated.setSize (before.getSize() / 3);

    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases {
        { "private size 2^30", withPrivateSize (1ull << 30) },
        { "private size 2^62", withPrivateSize (1ull << 62) },
        { "private size past the start", withPrivateSize (before.getSize()) },
        { "private size one too many", withPrivateSize (before.getSize() - 15 - 16 + 1) },
        { "garbage", garbage },
        { "truncated", truncated },
        { "entity loop", replaceXml ("<KVessikParameters>", "<!DOCTYPE K [<!ENTITY a \"&a;\">]><KVessikParameters>") },
        { "deep nesting", replaceXml ("<KVessikParameters>", "<KVessikParameters>" + juce::String::repeatedString ("<a>", 30000) + juce::String::repeatedString ("</a>", 30000)) },
    };

    // Every damaged state must leave the saved XML exactly as it was before.
    for (const auto& [name, state] : cases)
    {
        setComponentState (*plugin.instance, state);
        EXPECT_EQ (xmlText (componentState (*plugin.instance)), beforeXml) << name;
    }

    // Values that are not finite numbers take the parameter's default and are saved as numbers;
    // an empty interval list leaves the scale; unknown and repeated elements are not kept.
    auto text = beforeXml.replace ("value=\"0.300000011920929\"", "value=\"-nan\"")
                         .replace ("<PARAM id=\"oscBLevel\"", "<PARAM id=\"oscBLevel\" value=\"&#x4E;aN\"/><PARAM id=\"oscBLevel\"")
                         .replace ("<tuningEngine intervals=\"0.000000", "<Unknown/><tuningEngine intervals=\"\" old=\"0.000000");
    setComponentState (*plugin.instance, withXml (before, text));
    const auto after = xmlText (componentState (*plugin.instance));
    EXPECT_FALSE (after.containsIgnoreCase ("nan"));
    EXPECT_FALSE (after.contains ("Unknown"));
    // The 100-cent steps show that the equal-tempered scale was kept in place of the empty list.
    EXPECT_TRUE (after.contains ("intervals=\"0.000000,100.000000,"));
    EXPECT_NEAR (plugin.instance->getParameters()[2]->getValue(), 0.8f, 1.0e-6f); // oscALevel's default

    // The instance still plays: finite audio after all of it.
    PluginHost::RenderOptions options;
    // A short 0.2 s tail keeps this render brief.
    options.tailSeconds = 0.2;
    juce::AudioBuffer<float> audio;
    juce::String error;
    ASSERT_TRUE (PluginHost::render (*plugin.instance, PluginHost::builtInNoteSequence(), options, audio, error)) << error;
    float peak = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            // Every sample must be finite, and the peak must show the instance still makes sound.
            ASSERT_TRUE (std::isfinite (audio.getSample (ch, i)));
            peak = std::max (peak, std::abs (audio.getSample (ch, i)));
        }
    EXPECT_GT (peak, 0.001f);
}
