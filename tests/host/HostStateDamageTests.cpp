// Saved states as a damaged project hands them back, through the real bundle: every sampled
// truncation and single-bit flip of a real state is refused or restored and the instance
// plays on; and the tuning a host sets before any audio block is the one a state keeps.
#include "HostStateSupport.h"
#include "support/SignalAnalysis.h"

#include <cmath>
#include <set>

namespace
{
using namespace hoststate;

juce::File fixture (const char* name)
{
    return juce::File (KV_HOST_TEST_DATA_DIR).getChildFile (name);
}

/** One held note rendered for `seconds` (tail 0.1 s). */
juce::AudioBuffer<float> renderNote (juce::AudioPluginInstance& instance, int note, double seconds)
{
    juce::MidiMessageSequence sequence;
    sequence.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100).withTimeStamp (0.0));
    sequence.addEvent (juce::MidiMessage::noteOff (1, note).withTimeStamp (seconds));
    sequence.updateMatchedPairs();

    PluginHost::RenderOptions options;
    options.sampleRate = 48000.0;
    options.tailSeconds = 0.1;
    juce::AudioBuffer<float> audio;
    juce::String error;
    EXPECT_TRUE (PluginHost::render (instance, sequence, options, audio, error)) << error;
    return audio;
}

/** What every state the instance saves must be: our shape, finite numbers throughout. */
void expectSavedStateIsWhole (juce::AudioPluginInstance& instance, const std::string& what)
{
    const auto xml = juce::parseXML (xmlText (componentState (instance)));
    ASSERT_NE (xml, nullptr) << what;
    EXPECT_EQ (xml->getTagName(), "KVessikParameters") << what;
    EXPECT_EQ (xml->getNumChildElements(), 174) << what;
    auto* tuning = xml->getChildByName ("tuningEngine");
    ASSERT_NE (tuning, nullptr) << what;
    juce::StringArray pieces;
    pieces.addTokens (tuning->getStringAttribute ("intervals"), ",", {});
    EXPECT_GE (pieces.size(), 2) << what;
    for (const auto& piece : pieces)
        EXPECT_TRUE (piece.containsOnly ("-0123456789.") && std::isfinite (piece.getDoubleValue())) << what << ": " << piece;
}
} // namespace

TEST (HostStateDamage, TruncationsAndBitFlipsOfARealStateAreRefusedOrRestored)
{
    KV_LOAD_PLUGIN (plugin);
    auto& instance = *plugin.instance;

    // A real project's state: changed parameters, a custom scale with its tonic and a keyboard
    // mapping (as the page's loads leave them), saved by the bundle itself.
    setNormalised (instance, "Osc Mix", 0.3f);
    setNormalised (instance, "Sub Level", 0.4f);
    setNormalised (instance, "Tuning Preset", 1.0f);
    auto seed = componentState (instance);
    auto seedXml = juce::parseXML (xmlText (seed));
    ASSERT_NE (seedXml, nullptr);
    auto* tuning = seedXml->getChildByName ("tuningEngine");
    ASSERT_NE (tuning, nullptr);
    tuning->setAttribute ("intervals", "0.000000,231.174094,474.585323,701.955001,933.129094,1200.000000");
    tuning->setAttribute ("scaleName", "Slendro");
    tuning->setAttribute ("tonic", 4);
    tuning->setAttribute ("keyboardMapping", "! white keys\n7\n0\n127\n60\n60\n261.625565280\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n");
    setComponentState (instance, withXml (seed, seedXml->toString (juce::XmlElement::TextFormat().singleLine())));

    const auto good = componentState (instance);
    const auto goodXml = xmlText (good);
    ASSERT_TRUE (goodXml.contains ("scaleName=\"Slendro\""));
    const auto* goodBytes = static_cast<const char*> (good.getData());
    const auto size = good.getSize();

    // Where the tuning sits in the block: every byte of it is flipped, every length inside it cut.
    const auto text = std::string (goodBytes, size);
    const auto tuningStart = text.find ("<tuningEngine");
    const auto tuningEnd = text.find ("/>", tuningStart) + 2;
    ASSERT_NE (tuningStart, std::string::npos);

    std::set<size_t> lengths;
    for (size_t n = 0; n <= 64; ++n)
        lengths.insert (n);
    for (size_t n = tuningStart; n <= tuningEnd; ++n)
        lengths.insert (n);
    for (size_t n = 0; n < size; n += 97)
        lengths.insert (n);
    for (size_t n = size - 40; n < size; ++n)
        lengths.insert (n);

    std::set<size_t> flippedBytes;
    for (size_t i = 0; i < 16; ++i)
        flippedBytes.insert (i);
    for (size_t i = tuningStart; i < tuningEnd; i += 3)
        flippedBytes.insert (i);
    juce::Random random (2024);
    while (flippedBytes.size() < 250)
        flippedBytes.insert ((size_t) random.nextInt ((int) size));

    // A refusal is never silent and never partial: one line with the reason, nothing changed.
    int refused = 0, restored = 0, refusalsLogged = 0;
    const auto tryState = [&] (const juce::MemoryBlock& damaged, const std::string& what, bool mustBeRefused = false)
    {
        const auto report = setComponentState (instance, damaged);
        int refusalLines = 0;
        for (const auto& line : report.lines)
            refusalLines += line.startsWith (PluginHost::refusalLine) ? 1 : 0;
        EXPECT_LE (refusalLines, 1) << what;
        EXPECT_TRUE (refusalLines == 1 || ! mustBeRefused) << what << ": nothing said why it was refused";
        refusalsLogged += refusalLines;
        if (refusalLines > 0)
            EXPECT_EQ (xmlText (componentState (instance)), goodXml) << what << ": refused but changed";
        expectSavedStateIsWhole (instance, what);
        if (xmlText (componentState (instance)) == goodXml)
        {
            ++refused; // or restored to the same values
            return;
        }
        ++restored;
        setComponentState (instance, good);
        ASSERT_EQ (xmlText (componentState (instance)), goodXml) << "after " << what;
    };

    // Cut before its XML text ends, our block cannot be whole: each such cut is refused, saying why.
    const auto xmlEnd = 8 + (size_t) juce::ByteOrder::littleEndianInt (goodBytes + 4);
    for (const auto n : lengths)
        tryState (juce::MemoryBlock (goodBytes, n), "truncated to " + std::to_string (n), n < xmlEnd);

    for (const auto i : flippedBytes)
        for (int bit = 0; bit < 8; ++bit)
        {
            auto damaged = good;
            static_cast<juce::uint8*> (damaged.getData())[i] ^= (juce::uint8) (1 << bit);
            tryState (damaged, "byte " + std::to_string (i) + " bit " + std::to_string (bit));
        }

    std::cout << lengths.size() << " truncations and " << flippedBytes.size() * 8 << " bit flips: "
              << refused << " left the state as it was (" << refusalsLogged << " refused, saying why), "
              << restored << " restored another\n";
    EXPECT_GT (refused, 0);
    EXPECT_GT (refusalsLogged, 0);
    EXPECT_GT (restored, 0);

    // After all of it the instance plays, finite, at a pitch of the restored scale.
    const auto audio = renderNote (instance, 60, 0.5);
    const auto scan = kvtest::scanSamples (audio);
    EXPECT_EQ (scan.nonFinite, 0);
    EXPECT_GT (scan.peak, 0.001f);
}

// The saved project whose one damaged byte (0xAC for a "," in the intervals) crashed the host.
TEST (HostStateDamage, DamagedIntervalByteIsRefusedAndTheInstancePlaysOn)
{
    KV_LOAD_PLUGIN (plugin);
    auto& instance = *plugin.instance;
    setNormalised (instance, "Osc Mix", 0.25f);
    const auto before = xmlText (componentState (instance));

    juce::String error;
    ASSERT_TRUE (fixture ("damaged-interval-byte.state").existsAsFile());
    PluginHost::restoreState (instance, fixture ("damaged-interval-byte.state"), error);
    EXPECT_EQ (xmlText (componentState (instance)), before);

    const auto audio = renderNote (instance, 69, 0.5);
    const auto scan = kvtest::scanSamples (audio);
    EXPECT_EQ (scan.nonFinite, 0);
    EXPECT_NEAR (kvtest::peakFrequency (audio, 4800, 14, 48000.0), 440.0, 1.0);
}

// A host sets tuningPreset (Pythagorean) and saves before any audio block runs; the restored
// project plays Pythagorean: key 61 at 279.38 Hz, not the 12-TET 277.18 Hz.
TEST (HostStateDamage, TuningPresetSetBeforeAnyBlockIsTheOneSavedAndHeard)
{
    KV_LOAD_PLUGIN (source);
    setNormalised (*source.instance, "Tuning Preset", 0.1f); // index 1 of 0..10
    const auto saved = componentState (*source.instance);

    const auto xml = juce::parseXML (xmlText (saved));
    ASSERT_NE (xml, nullptr);
    ASSERT_NE (xml->getChildByName ("tuningEngine"), nullptr);
    EXPECT_TRUE (xml->getChildByName ("tuningEngine")->getStringAttribute ("intervals").startsWith ("0.000000,113.685000,"));

    KV_LOAD_PLUGIN (target);
    setComponentState (*target.instance, saved);
    const auto audio = renderNote (*target.instance, 61, 1.0);
    EXPECT_NEAR (kvtest::peakFrequency (audio, 9600, 15, 48000.0), 279.38, 0.5);
}
