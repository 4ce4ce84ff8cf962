// A host that lets the module go (instance released, ModuleExit, dlclose) gets its
// memory back: the module is unmapped, so a reload runs new code and static data is freed.
// Loaded by hand here: JUCE's own hosting keeps the modules it opened.
#include "HostTestSupport.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <dlfcn.h>

namespace
{
juce::File bundleBinary()
{
    return builtBundle().getChildFile ("Contents/x86_64-linux/K-Vessik.so");
}

bool isMapped (const juce::File& binary)
{
    const auto maps = juce::File ("/proc/self/maps").loadFileAsString();
    return maps.contains (binary.getFullPathName()) || maps.contains (binary.getFileName());
}

/** One whole life of the module as a host sees it: load, one instance created,
    initialised, terminated and released, then ModuleExit and dlclose. */
void loadUseAndUnload (const juce::File& binary)
{
    void* handle = ::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << ::dlerror();

    using EntryFn = bool (*) (void*);
    using ExitFn = bool (*)();
    using FactoryFn = Steinberg::IPluginFactory* (*)();
    auto moduleEntry = reinterpret_cast<EntryFn> (::dlsym (handle, "ModuleEntry"));
    auto moduleExit = reinterpret_cast<ExitFn> (::dlsym (handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryFn> (::dlsym (handle, "GetPluginFactory"));
    ASSERT_TRUE (moduleEntry != nullptr && moduleExit != nullptr && getFactory != nullptr);
    ASSERT_TRUE (moduleEntry (handle));

    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);

    bool created = false;

    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
    {
        Steinberg::PClassInfo info;

        if (factory->getClassInfo (i, &info) != Steinberg::kResultOk
            || juce::String (info.category) != "Audio Module Class")
            continue;

        Steinberg::Vst::IComponent* component = nullptr;

        if (factory->createInstance (info.cid, Steinberg::Vst::IComponent_iid, reinterpret_cast<void**> (&component))
                == Steinberg::kResultOk
            && component != nullptr)
        {
            created = component->initialize (nullptr) == Steinberg::kResultOk;
            component->terminate();
            component->release();
        }
    }

    factory->release();
    EXPECT_TRUE (created) << "no instance of the plug-in could be created";
    EXPECT_TRUE (moduleExit());
    EXPECT_EQ (::dlclose (handle), 0);
}
}

TEST (ModuleUnload, TheModuleIsUnmappedAfterTheHostLetsItGo)
{
    const auto binary = bundleBinary();
    ASSERT_TRUE (binary.existsAsFile()) << binary.getFullPathName();

    if (isMapped (binary))
        GTEST_SKIP() << "another test of this process loaded the module through JUCE's hosting, which keeps it; "
                        "run this test in a process of its own (ctest does)";

    loadUseAndUnload (binary);

    EXPECT_EQ (::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the dynamic loader still holds the module";
    EXPECT_FALSE (isMapped (binary)) << "the module is still mapped after dlclose";

    // And it loads and unloads again, as a host that rescans its plug-ins does.
    loadUseAndUnload (binary);
    EXPECT_FALSE (isMapped (binary));
}
