// Identity, buses and fixed answers of a fresh instance, through the VST3 host.
#include "HostTestSupport.h"

// Only the description the host reads from the bundle is checked here. Category is matched with
// contains because a VST3 category string can join several subcategories.
TEST (HostIdentity, BundleReportsNameVendorVersionAndCategory)
{
    KV_LOAD_PLUGIN (plugin);
    const auto& d = plugin.description;

    EXPECT_EQ (d.name, "K-Vessik");
    EXPECT_EQ (d.manufacturerName, "Kestrune Audio");
    EXPECT_EQ (d.version, "1.18.1");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_TRUE (d.category.contains ("Instrument")) << d.category;
    EXPECT_TRUE (d.category.contains ("Synth")) << d.category;
    EXPECT_TRUE (d.isInstrument);
    EXPECT_EQ (plugin.instance->getName(), "K-Vessik");
}

TEST (HostIdentity, FactoryReportsSdkVersionAndClassIdFromTheCodes)
{
    // readAudioClassInfo reads the factory's audio class entry straight from the built bundle; no
    // LoadedPlugin instance is needed.
    const auto audioClass = PluginHost::readAudioClassInfo (builtBundle());
    EXPECT_EQ (audioClass.sdkVersion, "VST 3.7.12");

    // JUCE's component class id: two fixed words, then manufacturer "Ktrn" and plug-in "Kvsk".
    EXPECT_EQ (audioClass.classId, "ABCDEF019182FAEB"
                                   + juce::String::toHexString ("Ktrn", 4, 0).toUpperCase()
                                   + juce::String::toHexString ("Kvsk", 4, 0).toUpperCase());
}

// An instrument: no input bus at all, and exactly one enabled stereo output bus named "Output".
TEST (HostIdentity, FreshInstanceHasOneStereoOutputAndNoInput)
{
    KV_LOAD_PLUGIN (plugin);
    auto& p = *plugin.instance;

    EXPECT_EQ (p.getBusCount (true), 0);
    EXPECT_EQ (p.getTotalNumInputChannels(), 0);
    ASSERT_EQ (p.getBusCount (false), 1);

    auto* out = p.getBus (false, 0);
    ASSERT_NE (out, nullptr);
    EXPECT_EQ (out->getName(), "Output");
    EXPECT_EQ (out->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (out->isEnabled());
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

TEST (HostIdentity, FreshInstanceFixedAnswers)
{
    KV_LOAD_PLUGIN (plugin);
    auto& p = *plugin.instance;

    // Five seconds is the tail the audio tests rely on: a one-second note renders to six seconds
    // in total.
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 5.0);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());

    // The processor declares one unnamed program; JUCE's VST3 wrapper publishes a
    // program list only for more than one, so a host sees none.
    EXPECT_EQ (p.getNumPrograms(), 0);
    // With no programs published, asking for program 0 still answers, with an empty name.
    EXPECT_EQ (p.getProgramName (0), juce::String());
}

TEST (HostIdentity, BadBundlePathsFailWithAReason)
{
    // The random hex suffix keeps separate runs from sharing or deleting each other's directory.
    const auto temp = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                          .getChildFile ("kv-host-test-" + juce::String::toHexString (juce::Random().nextInt64()));
    ASSERT_TRUE (temp.createDirectory());

    const auto emptyBundle = temp.getChildFile ("Empty.vst3");
    emptyBundle.getChildFile ("Contents/x86_64-linux").createDirectory();
    const auto garbageBundle = temp.getChildFile ("Garbage.vst3");
    garbageBundle.replaceWithText ("not a shared object");
    const auto notVst3 = temp.getChildFile ("plain.txt");
    notVst3.replaceWithText ("text");
    const auto fakeBinary = temp.getChildFile ("Fake.vst3/Contents/x86_64-linux/Fake.so");
    fakeBinary.create();
    // The literal is split in two because "\x7fE" would be read as one hex escape, since E is a
    // hex digit.
    fakeBinary.replaceWithText ("\x7f" "ELF garbage");

    // Five cases: a missing path, a bundle folder with no binary, a plain file named like a
    // bundle, a non-bundle file, and a bundle whose binary is not loadable.
    for (const auto& path : { temp.getChildFile ("Missing.vst3"), emptyBundle, garbageBundle, notVst3,
                              temp.getChildFile ("Fake.vst3") })
    {
        PluginHost host;
        juce::String error;
        // Each case must fail in both ways: load returns null with a non-empty reason, and reading
        // the class info yields an empty class id.
        EXPECT_EQ (host.load (path, 48000.0, 512, error), nullptr) << path.getFullPathName();
        EXPECT_TRUE (error.isNotEmpty()) << path.getFullPathName();
        EXPECT_EQ (PluginHost::readAudioClassInfo (path).classId, juce::String());
    }

    temp.deleteRecursively();
}
