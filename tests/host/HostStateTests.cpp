// Saving and restoring the plug-in's state through the VST3 host.
#include "HostStateSupport.h"

#include <vector>

namespace
{
    using hoststate::firstValues;

    juce::File tempFile (const juce::String& suffix)
    {
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
            .getChildFile ("kv-host-state-" + juce::String::toHexString (juce::Random().nextInt64()) + suffix);
    }
}

TEST (HostState, SavedStateRestoresIntoAFreshInstance)
{
    KV_LOAD_PLUGIN (source);
    auto& params = source.instance->getParameters();

    // host index → normalised value: a float, a skewed float, an int, choices, bools.
    const std::vector<std::pair<int, float>> changes {
        { 2, 0.25f },           // oscALevel
        { 41, 0.3f },           // filtACutoff (skew 0.25)
        { 4, 0.75f },           // oscACoarse
        { 51, 1.0f },           // tuningPreset "Custom"
        { 87, 4.0f / 17.0f },   // lfo1Division "1/16"
        { 58, 1.0f },           // reverbBypass
        { 167, 1.0f },          // modSlot15On
        { 166, 0.1f },          // modSlot15Amt
        { 171, 2.0f / 3.0f },   // velocityCurve "Hard"
    };

    for (auto [index, value] : changes)
        params[index]->setValueNotifyingHost (value);

    const auto expected = firstValues (*source.instance, 172);
    const auto file = tempFile (".state");
    juce::String error;
    ASSERT_TRUE (PluginHost::saveState (*source.instance, file, error)) << error;

    KV_LOAD_PLUGIN (target);
    for (auto [index, value] : changes)
        EXPECT_NE (target.instance->getParameters()[index]->getValue(), value) << "fresh instance already at " << index;

    ASSERT_TRUE (PluginHost::restoreState (*target.instance, file, error)) << error;
    file.deleteFile();

    const auto restored = firstValues (*target.instance, 172);
    for (int i = 0; i < 172; ++i)
    {
        // The plug-in keeps plain values snapped to each interval, so a value set
        // between grid points comes back on the nearest one: same text, nearly same position.
        EXPECT_NEAR (restored[(size_t) i], expected[(size_t) i], 1.0e-4f) << "host index " << i;
        EXPECT_EQ (target.instance->getParameters()[i]->getCurrentValueAsText(),
                   source.instance->getParameters()[i]->getCurrentValueAsText()) << "host index " << i;
    }

    EXPECT_EQ (target.instance->getParameters()[51]->getCurrentValueAsText(), "Custom");
    EXPECT_EQ (target.instance->getParameters()[171]->getCurrentValueAsText(), "Hard");
    EXPECT_EQ (target.instance->getParameters()[58]->getCurrentValueAsText(), "On");
}

TEST (HostState, UnusableStateFilesAreRefusedAndChangeNothing)
{
    KV_LOAD_PLUGIN (source);
    source.instance->getParameters()[2]->setValueNotifyingHost (0.1f);
    const auto good = tempFile (".state");
    juce::String error;
    ASSERT_TRUE (PluginHost::saveState (*source.instance, good, error)) << error;

    juce::MemoryBlock goodData;
    ASSERT_TRUE (good.loadFileAsData (goodData));

    const auto empty = tempFile (".empty");
    empty.create();
    const auto text = tempFile (".txt");
    text.replaceWithText ("<VST3PluginState/>");
    const auto truncated = tempFile (".cut");
    truncated.replaceWithData (goodData.getData(), goodData.getSize() / 2);
    const auto otherXml = tempFile (".xml");
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SomethingElse"), block);
        otherXml.replaceWithData (block.getData(), block.getSize());
    }

    KV_LOAD_PLUGIN (target);
    const auto before = firstValues (*target.instance, 172);

    // An XML block of another document reaches the plug-in as a state block of its own, which it
    // refuses, saying why.
    for (const auto& file : { tempFile (".missing"), empty, text, truncated, otherXml })
    {
        error = {};
        EXPECT_FALSE (PluginHost::restoreState (*target.instance, file, error)) << file.getFileName();
        EXPECT_TRUE (error.isNotEmpty());
        EXPECT_EQ (firstValues (*target.instance, 172), before) << file.getFileName();
        file.deleteFile();
    }
    EXPECT_TRUE (error.startsWith ("[PluginState] The saved state was refused, nothing of it was restored: it is another document: "
                                   "its root element is <SomethingElse>, not <KVessikParameters>")) << error;

    EXPECT_TRUE (PluginHost::restoreState (*target.instance, good, error)) << error;
    EXPECT_NEAR (target.instance->getParameters()[2]->getValue(), 0.1f, 1.0e-6f);
    good.deleteFile();
}
