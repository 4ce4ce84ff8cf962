/*
 * Tests two editor helpers: the static page-resource lookup, which maps request paths to embedded
 * web files with their MIME types, and HeldNotePush, which turns the held-note list into a script
 * string only when that list changes. The resource test compares each served body byte for byte
 * with the matching file under KV_SOURCE_DIR and checks that near-miss paths are refused. The push
 * tests drive a FakeNotes table through HeldNotes::collect and check the exact script text, its
 * four-decimal frequency format, and which updates return nothing.
 */
#include "editor/HeldNotes.h"
#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace
{
// Wraps the served bytes in a MemoryBlock so they can be compared with the file contents using
// MemoryBlock equality.
juce::MemoryBlock bytesOf (const std::vector<std::byte>& data) { return { data.data(), data.size() }; }

juce::MemoryBlock fileBytes (const juce::String& relativePath)
{
    juce::MemoryBlock block;
    // The block starts empty, so a file that cannot be read yields an empty block; the loop checks
    // for a nonzero size so that case cannot pass as a match.
    juce::File (KV_SOURCE_DIR).getChildFile (relativePath).loadFileAsData (block);
    return block;
}
}

TEST (PageResources, ServesExactlyTheTableWithItsMimeTypes)
{
    struct Case { const char* path; const char* file; const char* mime; };
    const Case served[] = {
        { "/", "web/index.html", "text/html" },
        { "/index.html", "web/index.html", "text/html" },
        { "/js/juce/index.js", "node_modules/juce-framework-frontend-mirror/index.js", "application/javascript" },
        { "/js/juce/check_native_interop.js", "node_modules/juce-framework-frontend-mirror/check_native_interop.js", "application/javascript" },
        { "/js/wavetable-editor.js", "web/js/wavetable-editor.js", "application/javascript" },
        { "/css/wavetable-editor.css", "web/css/wavetable-editor.css", "text/css" },
        { "/js/main.js", "web/js/main.js", "application/javascript" },
        { "/js/shell.js", "web/js/shell.js", "application/javascript" },
        { "/js/controls.js", "web/js/controls.js", "application/javascript" },
        { "/js/synth-tab.js", "web/js/synth-tab.js", "application/javascript" },
        { "/js/mod-tab.js", "web/js/mod-tab.js", "application/javascript" },
        { "/js/effects-tab.js", "web/js/effects-tab.js", "application/javascript" },
        { "/js/presets.js", "web/js/presets.js", "application/javascript" },
        { "/js/wavetables.js", "web/js/wavetables.js", "application/javascript" },
        { "/js/notice.js", "web/js/notice.js", "application/javascript" },
        { "/js/tuning-tab.js", "web/js/tuning-tab.js", "application/javascript" },
        { "/js/tuning-views.js", "web/js/tuning-views.js", "application/javascript" },
        { "/css/page.css", "web/css/page.css", "text/css" },
        { "/css/presets.css", "web/css/presets.css", "text/css" },
        { "/css/wavetables.css", "web/css/wavetables.css", "text/css" },
        { "/css/tuning.css", "web/css/tuning.css", "text/css" },
    };

    for (auto& c : served)
    {
        const auto resource = KVessikAudioProcessorEditor::getPageResource (c.path);
        ASSERT_TRUE (resource.has_value()) << c.path;
        EXPECT_EQ (resource->mimeType, c.mime) << c.path;
        const auto expected = fileBytes (c.file);
        EXPECT_GT (expected.getSize(), 0u) << c.file;
        EXPECT_TRUE (bytesOf (resource->data) == expected) << c.path << " is not served byte for byte";
    }

    // Only exact table paths are served: case changes, query strings, fragments, trailing slashes
    // or spaces, relative or doubled slashes, dot segments and unlisted files all return nothing.
    for (auto* path : { "", "/INDEX.html", "/Index.html", "/index.html?x=1", "/?x=1", "/index.htm", "/index.html/",
                        "/js/juce/", "/js/juce/index.js#x", "js/juce/index.js", "/js/juce/../juce/index.js",
                        "//index.html", "/index.html ", "/favicon.ico" })
        EXPECT_FALSE (KVessikAudioProcessorEditor::getPageResource (path).has_value()) << '"' << path << '"';
}

//==============================================================================
namespace
{
/** Fake held-note flags and frequencies: the push as the editor's timer drives it. */
struct FakeNotes
{
    std::array<std::uint8_t, 128> flags {};
    std::array<double, 128> hz {};

    // Gives every key its equal-tempered frequency, so tests only need to set flags; key 69, for
    // example, is written as 440.0000.
    FakeNotes()
    {
        for (int n = 0; n < 128; ++n)
            hz[(size_t) n] = HeldNotes::equalTemperedFrequency (n);
    }

    // Any nonzero flag counts as held, so the 127 set on key 64 below is treated the same as 1.
    std::vector<HeldNote> held() const
    {
        return HeldNotes::collect ([this] (int n) { return flags[(size_t) n] != 0; },
                                   [this] (int n) { return hz[(size_t) n]; });
    }
};

// Every pushed script starts with this guard, so it does nothing on a page that has not yet
// defined updateHeldNotes.
const juce::String prefix ("if(window.updateHeldNotes) window.updateHeldNotes(");
}

TEST (HeldNotePush, PushesOnlyChangedListsWithTheExactScriptText)
{
    FakeNotes notes;
    HeldNotePush push;

    // An empty list at the start returns nothing, so the push begins with an empty list as what
    // was last sent.
    EXPECT_FALSE (push.update (notes.held()).has_value()) << "nothing held at the start: nothing pushed";

    notes.flags[69] = 1;
    EXPECT_EQ (push.update (notes.held()).value_or ("none"), prefix + "[69],[440.0000]);");
    EXPECT_FALSE (push.update (notes.held()).has_value()) << "an unchanged list is not pushed twice";

    notes.flags[60] = 1;
    notes.flags[64] = 127;
    // The more precise value still prints as 329.6276, showing frequencies are written with four
    // decimals.
    notes.hz[64] = 329.627556912869929;
    EXPECT_EQ (push.update (notes.held()).value_or ("none"), prefix + "[60,64,69],[261.6256,329.6276,440.0000]);");

    notes.hz[60] = 262.5;   // a pitch-wheel move changes a frequency, not the notes
    // The keys are unchanged but a new script is returned, so a change of frequency alone counts
    // as a change.
    EXPECT_EQ (push.update (notes.held()).value_or ("none"), prefix + "[60,64,69],[262.5000,329.6276,440.0000]);");

    notes.flags = {};
    // Releasing every key sends two empty arrays, so the page can clear what it shows.
    EXPECT_EQ (push.update (notes.held()).value_or ("none"), prefix + "[],[]);");
    EXPECT_FALSE (push.update (notes.held()).has_value()) << "the release is pushed once";
}

TEST (HeldNotePush, NonFiniteFrequenciesAreWrittenAsZeroAndNotPushedAgain)
{
    FakeNotes notes;
    HeldNotePush push;
    notes.flags[10] = 1;
    notes.flags[20] = 1;
    notes.hz[10] = std::numeric_limits<double>::quiet_NaN();
    notes.hz[20] = std::numeric_limits<double>::infinity();

    const auto script = push.update (notes.held());
    EXPECT_EQ (script.value_or ("none"), prefix + "[10,20],[0.0000,0.0000]);");
    // The second call returns nothing, so a NaN, which never equals itself, does not count as a
    // change on every tick.
    EXPECT_FALSE (push.update (notes.held()).has_value()) << "a NaN must not make every tick a change";
}

TEST (HeldNotePush, AnActiveKeyboardMappingAddsTheDegreesTheKeysPlay)
{
    FakeNotes notes;
    HeldNotePush push;
    // This third callback gives each key's degree; an empty optional means no degree for that key,
    // and with none set the script keeps only two arrays.
    std::array<std::optional<int>, 128> degree {};
    const auto held = [&] {
        return HeldNotes::collect ([&] (int n) { return notes.flags[(size_t) n] != 0; },
                                   [&] (int n) { return notes.hz[(size_t) n]; },
                                   [&] (int n) { return degree[(size_t) n]; });
    };

    notes.flags[60] = 1;
    notes.flags[67] = 1;
    EXPECT_EQ (push.update (held()).value_or ("none"), prefix + "[60,67],[261.6256,391.9954]);")
        << "without a mapping the text stays the two arrays";

    // A mapping that leaves the frequencies as they were still changes what the keys play.
    degree[60] = 3;
    degree[67] = -1;
    // Degrees are added as a third array in key order, with negative degrees written as they are.
    EXPECT_EQ (push.update (held()).value_or ("none"), prefix + "[60,67],[261.6256,391.9954],[3,-1]);");
    EXPECT_FALSE (push.update (held()).has_value());
}

TEST (HeldNotePush, AReloadedPageGetsTheHeldNotesAgain)
{
    FakeNotes notes;
    HeldNotePush push;
    notes.flags[72] = 1;

    ASSERT_TRUE (push.update (notes.held()).has_value());   // lands in a page that is not ready yet
    // After pageLoaded the next update sends the current list again, even though it has not
    // changed since the last push.
    push.pageLoaded();
    EXPECT_EQ (push.update (notes.held()).value_or ("none"), prefix + "[72],[523.2511]);");
    EXPECT_FALSE (push.update (notes.held()).has_value());

    notes.flags = {};
    ASSERT_TRUE (push.update (notes.held()).has_value());
    push.pageLoaded();
    // After a reload with nothing held no script is sent, the same as at the start.
    EXPECT_FALSE (push.update (notes.held()).has_value()) << "a fresh page with nothing held needs nothing";
}
