// The program list as a VST3 host reads it from the component's unit information
// (JUCE's own hosting shows no list for a single program, so ask the interface).
#include "HostTestSupport.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

namespace
{
struct ComponentFinder : juce::ExtensionsVisitor
{
    void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
    Steinberg::Vst::IComponent* component = nullptr;
};

juce::String fromString128 (const Steinberg::Vst::String128 text)
{
    juce::String result;

    for (int i = 0; i < 128 && text[i] != 0; ++i)
        result += (juce::juce_wchar) text[i];

    return result;
}
}

TEST (HostProgramList, TheOneProgramHasAName)
{
    KV_LOAD_PLUGIN (plugin);
    ComponentFinder finder;
    plugin.instance->getExtensions (finder);
    ASSERT_NE (finder.component, nullptr);

    Steinberg::Vst::IUnitInfo* units = nullptr;
    ASSERT_EQ (finder.component->queryInterface (Steinberg::Vst::IUnitInfo_iid, reinterpret_cast<void**> (&units)),
               Steinberg::kResultOk);
    ASSERT_NE (units, nullptr);

    ASSERT_EQ (units->getProgramListCount(), 1);
    Steinberg::Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), Steinberg::kResultOk);
    ASSERT_EQ (list.programCount, 1);

    Steinberg::Vst::String128 name {};
    ASSERT_EQ (units->getProgramName (list.id, 0, name), Steinberg::kResultOk);
    EXPECT_EQ (fromString128 (name), "Default");

    units->release();
}
