// The note-expression path through the real bundle, driven by a raw VST3 host.

#include "RawVst3Host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace Steinberg;

namespace
{
    struct LoadedPlugin : public ::testing::Test
    {
        void SetUp() override
        {
            std::string error;
            ASSERT_TRUE (plugin.load (KV_VST3_BUNDLE, error)) << error;
        }

        Vst::INoteExpressionController* controller()
        {
            void* obj = nullptr;
            EXPECT_EQ (plugin.queryController (Vst::INoteExpressionController::iid, &obj), kResultOk);
            return static_cast<Vst::INoteExpressionController*> (obj);
        }

        rawhost::Plugin plugin;
    };
}

TEST_F (LoadedPlugin, TheEditControllerHandsOutOneTuningExpressionController)
{
    auto* first = controller();
    auto* second = controller();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first, second);

    EXPECT_EQ (first->getNoteExpressionCount (0, 0), 1);

    Vst::NoteExpressionTypeInfo info {};
    ASSERT_EQ (first->getNoteExpressionInfo (0, 0, 0, info), kResultOk);
    EXPECT_EQ (info.typeId, (Vst::NoteExpressionTypeID) Vst::kTuningTypeID);
    EXPECT_EQ (rawhost::fromString128 (info.title), "Tuning");
    EXPECT_EQ (rawhost::fromString128 (info.shortTitle), "Tun");
    EXPECT_EQ (rawhost::fromString128 (info.units), "semitones");
    EXPECT_EQ (info.valueDesc.defaultValue, 0.5);
    EXPECT_EQ (info.flags, Vst::NoteExpressionTypeInfo::kIsBipolar | Vst::NoteExpressionTypeInfo::kIsAbsolute);
    EXPECT_EQ (first->getNoteExpressionInfo (0, 0, 1, info), kResultFalse);

    Vst::String128 text {};
    ASSERT_EQ (first->getNoteExpressionStringByValue (0, 0, Vst::kTuningTypeID, 0.75, text), kResultOk);
    EXPECT_EQ (rawhost::fromString128 (text), "60.00");
    ASSERT_EQ (first->getNoteExpressionStringByValue (0, 0, Vst::kTuningTypeID, 0.0, text), kResultOk);
    EXPECT_EQ (rawhost::fromString128 (text), "-120.00");

    struct Case { const char* text; double value; };
    for (const auto& c : { Case { "12", 0.55 }, Case { "500", 1.0 }, Case { "abc", 0.5 } })
    {
        const auto input = rawhost::toU16 (c.text);
        double value = -1.0;
        ASSERT_EQ (first->getNoteExpressionValueByString (0, 0, Vst::kTuningTypeID,
                                                          reinterpret_cast<const Vst::TChar*> (input.c_str()), value), kResultOk);
        EXPECT_NEAR (value, c.value, 1e-12) << c.text;
    }

    // Other interfaces are not ours to answer with this object.
    void* other = reinterpret_cast<void*> (1);
    EXPECT_EQ (first->queryInterface (Vst::IEditController::iid, &other), kNoInterface);
    EXPECT_EQ (other, nullptr);

    first->release();
    second->release();
}

TEST_F (LoadedPlugin, TheControllerOutlivesThePluginInstanceWhileTheHostHoldsIt)
{
    auto* held = controller();
    ASSERT_NE (held, nullptr);

    plugin.destroyInstance(); // the processor and its extension are gone

    Vst::NoteExpressionTypeInfo info {};
    EXPECT_EQ (held->getNoteExpressionInfo (0, 0, 0, info), kResultOk);
    EXPECT_EQ (rawhost::fromString128 (info.title), "Tuning");
    EXPECT_EQ (held->release(), 0u); // the host's was the last reference
}

int main (int argc, char** argv)
{
    // Like every test process: a fresh HOME, since the plug-in writes under it.
    std::string pattern = (std::filesystem::temp_directory_path() / "kvessik-test-home-XXXXXX").string();
    const char* home = ::mkdtemp (pattern.data());
    if (home == nullptr)
        return 2;
    ::setenv ("HOME", home, 1);

    ::testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();

    std::error_code ignored;
    std::filesystem::remove_all (home, ignored);
    return result;
}
