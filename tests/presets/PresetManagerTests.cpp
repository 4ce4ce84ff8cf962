// The preset manager against a real folder tree under the test's HOME.
#include "PresetTestSupport.h"

#include "presets/PresetJson.h"
#include "support/FileSizeLimit.h"

#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Records every logged message. Tests can then check that a refused save logs one line and that
// successful operations log nothing.
struct CapturingLogger : juce::Logger
{
    juce::StringArray lines;
    void logMessage (const juce::String& message) override { lines.add (message); }
};

// Raw bytes of the file, used to show that a failed save leaves the old file byte for byte as it
// was.
juce::MemoryBlock contentOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

class PresetManagerTest : public ::testing::Test
{
protected:
    // Removing the presets root's parent means each test starts with no Factory or User folders.
    // The manager skips the same excluded ids that the checks below use.
    void SetUp() override
    {
        presetsRoot().getParentDirectory().deleteRecursively();
        manager.excludedParameterIds = excludedIds();
        juce::Logger::setCurrentLogger (&logger);
    }

    // The logger is a fixture member and dies with the fixture, so it is uninstalled before that
    // happens.
    void TearDown() override { juce::Logger::setCurrentLogger (nullptr); }

    // Creating the category folder is a side effect. factory("Empty", "x") on its own therefore
    // leaves an empty category.
    juce::File factory (const juce::String& category, const juce::String& name)
    {
        auto folder = presetsRoot().getChildFile ("Factory").getChildFile (category);
        folder.createDirectory();
        return folder.getChildFile (name + ".json");
    }

    juce::File user (const juce::String& name)
    {
        auto folder = presetsRoot().getChildFile ("User");
        folder.createDirectory();
        return folder.getChildFile (name + ".json");
    }

    void writeFactory (const juce::String& category, const juce::String& name, const juce::String& json)
    {
        ASSERT_TRUE (factory (category, name).replaceWithText (json));
    }

    void writeUser (const juce::String& name, const juce::String& json)
    {
        ASSERT_TRUE (user (name).replaceWithText (json));
    }

    // These are the normalised values the host sees, which is the scale the JSON values are
    // applied on.
    float value (const juce::String& id) { return host.tree.getParameter (id)->getValue(); }
    void set (const juce::String& id, float v) { host.tree.getParameter (id)->setValueNotifyingHost (v); }

    // One value per host parameter, in host order, so two snapshots compare element by element.
    std::vector<float> allValues()
    {
        std::vector<float> values;
        for (auto* p : host.getParameters())
            values.push_back (p->getValue());
        return values;
    }

    ParameterHost host;
    // Declared after host, so it is constructed once host.tree exists.
    PresetManager manager { host.tree, "K-Vessik" };
    CapturingLogger logger;
};
} // namespace

TEST_F (PresetManagerTest, SaveLoadListAndDeleteAUserPreset)
{
    // With the folders removed in SetUp, a fresh manager reports "Default" and lists nothing.
    EXPECT_EQ (manager.currentPresetName, "Default");
    EXPECT_TRUE (manager.presetNames.isEmpty());

    set ("oscMix", 0.25f);
    set ("tuningPreset", 0.3f);
    // The name holds double quotes and non-ASCII bytes. Saving must still succeed and make it both
    // the current name and the only listed name.
    ASSERT_TRUE (manager.savePreset (juce::String::fromUTF8 ("Caf\xc3\xa9 \"One\"")));
    EXPECT_EQ (manager.currentPresetName, juce::String::fromUTF8 ("Caf\xc3\xa9 \"One\""));
    EXPECT_EQ (manager.presetNames, juce::StringArray (juce::String::fromUTF8 ("Caf\xc3\xa9 \"One\"")));

    // The file: one line, the 165 carried parameters in host order, no category.
    const auto text = user (juce::String::fromUTF8 ("Caf\xc3\xa9 \"One\"")).loadFileAsString();
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    // Parameters appear in host order, each float widened to double, so 0.8f is written as
    // 0.800000011920929.
    EXPECT_TRUE (text.startsWith ("{\"parameters\": {\"oscATable\": 0.0, \"oscAPos\": 0.0, \"oscALevel\": 0.800000011920929, "));
    EXPECT_TRUE (text.contains ("\"oscMix\": 0.25, "));
    EXPECT_TRUE (text.endsWith ("\"velocityCurve\": 0.0}, \"version\": \"1.0.0\", \"plugin\": \"K-Vessik\"}"));
    const auto parsed = juce::JSON::parse (text);
    // The 172 parameters minus the 7 excluded ids leave 165.
    EXPECT_EQ (parsed["parameters"].getDynamicObject()->getProperties().size(), 165);
    for (const auto& id : excludedIds())
        EXPECT_FALSE (parsed["parameters"].hasProperty (id)) << id;

    set ("oscMix", 0.9f);
    // Loading reapplies the saved 0.25 over the 0.9 set just before.
    ASSERT_TRUE (manager.loadPresetByName (juce::String::fromUTF8 ("Caf\xc3\xa9 \"One\"")));
    EXPECT_FLOAT_EQ (value ("oscMix"), 0.25f);

    // Saving again under the same user name overwrites it.
    set ("oscMix", 0.75f);
    ASSERT_TRUE (manager.savePreset (juce::String::fromUTF8 ("Caf\xc3\xa9 \"One\"")));
    ASSERT_TRUE (manager.savePreset ("Two"));
    set ("oscMix", 0.1f);
    ASSERT_TRUE (manager.loadPresetByName (juce::String::fromUTF8 ("Caf\xc3\xa9 \"One\"")));
    EXPECT_FLOAT_EQ (value ("oscMix"), 0.75f);

    // There are no factory files, so only the "User" category exists.
    const auto categories = manager.getPresetListWithCategories();
    ASSERT_EQ (categories.size(), 1u);
    EXPECT_EQ (categories.at ("User"), juce::StringArray (juce::String::fromUTF8 ("Caf\xc3\xa9 \"One\""), "Two"));

    // Deleting another preset leaves the current name; deleting the current resets it.
    EXPECT_TRUE (manager.deletePreset ("Two"));
    EXPECT_EQ (manager.currentPresetName, juce::String::fromUTF8 ("Caf\xc3\xa9 \"One\""));
    EXPECT_TRUE (manager.deletePreset (juce::String::fromUTF8 ("Caf\xc3\xa9 \"One\"")));
    EXPECT_EQ (manager.currentPresetName, "Default");
    EXPECT_TRUE (manager.presetNames.isEmpty());
    // Deleting a preset that is already gone answers false.
    EXPECT_FALSE (manager.deletePreset ("Two"));
    EXPECT_TRUE (manager.getPresetListWithCategories().empty());
    // No step in this test logs anything.
    EXPECT_TRUE (logger.lines.isEmpty());
}

TEST_F (PresetManagerTest, FactoryPresetsCannotBeOverwrittenOrDeletedAndWinOverUserFiles)
{
    writeFactory ("Bass", "Deep", R"({"parameters": {"oscMix": 0.2}})");
    writeUser ("Deep", R"({"parameters": {"oscMix": 0.9}})");
    writeUser ("Mine", R"({"parameters": {"oscMix": 0.6}})");

    EXPECT_TRUE (manager.isFactoryPreset ("Deep"));
    EXPECT_FALSE (manager.isFactoryPreset ("Mine"));

    // A factory "Deep" exists, so saving under that name is refused and logged, and the user file
    // of that name keeps its text.
    EXPECT_FALSE (manager.savePreset ("Deep"));
    EXPECT_EQ (logger.lines, juce::StringArray ("[PresetManager] Cannot overwrite factory preset: Deep"));
    EXPECT_EQ (user ("Deep").loadFileAsString(), R"({"parameters": {"oscMix": 0.9}})");

    // Factory presets cannot be deleted, and this refusal adds no log line.
    EXPECT_FALSE (manager.deletePreset ("Deep"));
    EXPECT_TRUE (factory ("Bass", "Deep").existsAsFile());
    EXPECT_EQ (logger.lines.size(), 1);

    // By name, the factory file wins over the user file: oscMix becomes 0.2, not 0.9.
    ASSERT_TRUE (manager.loadPresetByName ("Deep"));
    EXPECT_FLOAT_EQ (value ("oscMix"), 0.2f);
    ASSERT_TRUE (manager.loadPresetFromCategory ("Bass", "Deep"));
    // loadPresetFromCategory looks only in factory categories. "User" is not one of them, and
    // "Mine" is not under "Bass".
    EXPECT_FALSE (manager.loadPresetFromCategory ("User", "Mine"));
    EXPECT_FALSE (manager.loadPresetFromCategory ("Bass", "Mine"));
    ASSERT_TRUE (manager.loadPresetByName ("Mine"));
    EXPECT_FLOAT_EQ (value ("oscMix"), 0.6f);
    EXPECT_EQ (manager.currentPresetName, "Mine");

    // The user "Deep" is not listed again beside the factory one.
    EXPECT_EQ (manager.scanPresetNames(), juce::StringArray ("Deep", "Mine"));
}

TEST_F (PresetManagerTest, UnusableNamesAndCategoriesAreRefusedWithoutTouchingTheDisk)
{
    writeUser ("Keep", R"({"parameters": {"oscMix": 0.3}})");
    writeFactory ("Bass", "Deep", "{}");
    // The count of JSON files proves below that no refused call created or removed a file.
    const auto before = allJsonFiles().size();

    // Each name is empty, or holds a slash, a backslash, a colon or a parent reference. Every
    // operation must refuse it.
    for (const juce::String name : { "", "a/b", "..\\Keep", "c:d", "../User/Keep", "/tmp/x" })
    {
        EXPECT_FALSE (manager.savePreset (name)) << name;
        EXPECT_FALSE (manager.loadPresetByName (name)) << name;
        EXPECT_FALSE (manager.deletePreset (name)) << name;
        EXPECT_FALSE (manager.isFactoryPreset (name)) << name;
        EXPECT_FALSE (manager.loadPresetFromCategory ("Bass", name)) << name;
    }
    for (const juce::String category : { "", ".", "..", "a/b", "a\\b", "a:b" })
        EXPECT_FALSE (manager.loadPresetFromCategory (category, "Deep")) << category;
    // Joined as a path, ".." and "User/Keep" would reach the user file from inside Factory, so
    // this must be refused too.
    EXPECT_FALSE (manager.loadPresetFromCategory ("..", "User/Keep"));

    EXPECT_EQ (allJsonFiles().size(), before);
    EXPECT_TRUE (user ("Keep").existsAsFile());
    EXPECT_EQ (manager.currentPresetName, "Default");
    EXPECT_TRUE (logger.lines.isEmpty());
}

TEST_F (PresetManagerTest, AppliedValuesAreCheckedAndOnlyNamedParametersChange)
{
    set ("oscMix", 0.4f);
    set ("chorusMix", 0.5f);
    set ("oscAPos", 0.5f);
    set ("delayMix", 0.5f);
    set ("glideTime", 0.2f);
    set ("tuningPreset", 0.1f);
    // A snapshot before any load. Every later comparison is against it.
    const auto before = allValues();

    // "{}" and objects without usable "parameters" load and change nothing.
    for (const juce::String json : { "{}", R"({"parameters": 3})", R"({"parameters": [0.5]})", R"({"version": "9"})" })
    {
        writeUser ("Empty", json);
        // These loads succeed and set the current name even though nothing is applied.
        EXPECT_TRUE (manager.loadPresetByName ("Empty")) << json;
        EXPECT_EQ (manager.currentPresetName, "Empty");
        EXPECT_EQ (allValues(), before) << json;
    }

    // id → (file text, expected value): clamped, converted, or skipped when not finite.
    struct Case { const char* id; const char* json; float expected; };
    const std::vector<Case> cases {
        { "oscMix", "0.125", 0.125f },
        { "oscBLevel", "1.5", 1.0f },
        { "oscAPos", "-3", 0.0f },
        { "subLevel", "true", value ("subLevel") },      // no number: skipped
        { "noiseLevel", "\"0.5abc\"", value ("noiseLevel") },
        { "oscADetune", "1e999", before[8] },          // infinite: skipped
        { "oscAWidth", "-1e999", before[9] },
        { "reverbMix", "\"nan\"", value ("reverbMix") },
        { "delayMix", "\"inf\"", value ("delayMix") },
        { "chorusMix", "[1]", value ("chorusMix") },
        { "glideTime", "0.9", value ("glideTime") },                  // excluded ids are ignored
        { "tuningPreset", "1.0", value ("tuningPreset") },
    };
    // The text starts with an unknown id and an upper-case spelling of oscMix, then appends each
    // case in order.
    juce::String json = "{\"parameters\": {\"noSuchParameter\": 0.5, \"OSCMIX\": 1.0";
    for (const auto& c : cases)
        json << ", \"" << c.id << "\": " << c.json;
    json << "}}";
    writeUser ("Mixed", json);

    ASSERT_TRUE (manager.loadPresetByName ("Mixed"));
    for (const auto& c : cases)
    {
        // 1.5 is clamped to 1.0 and -3 to 0.0. Skipped entries keep the value they had before the
        // load.
        EXPECT_FLOAT_EQ (value (c.id), c.expected) << c.id;
        EXPECT_TRUE (std::isfinite (value (c.id))) << c.id;
    }

    // Everything the file does not name keeps its value.
    const auto after = allValues();
    // Only oscMix, oscBLevel and oscAPos hold finite numbers for included ids. Every other entry
    // is skipped, unknown or excluded.
    int changed = 0;
    for (size_t i = 0; i < after.size(); ++i)
        changed += after[i] != before[i] ? 1 : 0;
    EXPECT_EQ (changed, 3); // oscMix, oscBLevel, oscAPos
}

TEST_F (PresetManagerTest, ListingsAreSortedIgnoreTemporaryFilesAndEmptyCategories)
{
    writeFactory ("Pads", "beta", "{}");
    writeFactory ("Pads", "Alpha", "{}");
    writeFactory ("Lead", "Alpha", "{}");
    writeFactory ("Lead", "gamma", "{}");
    // This only creates the folder, so "Empty" has no preset files.
    factory ("Empty", "x");                                // a category without files
    writeUser ("Zed", "{}");
    writeUser ("alpha", "{}");
    writeUser ("beta", "{}");                              // same as a factory name

    // What a crashed write leaves behind is hidden and is not "*.json".
    ASSERT_TRUE (presetsRoot().getChildFile ("Factory/Empty/.Lost.json.tmp1a2b").replaceWithText ("{}"));
    ASSERT_TRUE (presetsRoot().getChildFile ("User/.Zed.json.tmp99").replaceWithText ("{}"));
    // A directory named like a preset file is not listed.
    ASSERT_TRUE (presetsRoot().getChildFile ("User/Folder.json").createDirectory());

    // Factory and user names are merged and sorted ignoring case. "Alpha" appears twice because it
    // is in two factory categories, while the user "beta" matching a factory name appears once.
    EXPECT_EQ (manager.scanPresetNames(), juce::StringArray ("Alpha", "Alpha", "alpha", "beta", "gamma", "Zed"));

    const auto categories = manager.getPresetListWithCategories();
    std::vector<juce::String> keys;
    for (const auto& [key, names] : categories)
        keys.push_back (key);
    // Categories come out sorted, and "Empty" is absent because it holds no preset files.
    EXPECT_EQ (keys, (std::vector<juce::String> { "Lead", "Pads", "User" }));
    EXPECT_EQ (categories.at ("Lead"), juce::StringArray ("Alpha", "gamma"));
    EXPECT_EQ (categories.at ("Pads"), juce::StringArray ("Alpha", "beta"));
    EXPECT_EQ (categories.at ("User"), juce::StringArray ("alpha", "beta", "Zed"));

    // A category holding only a temporary file does not count as factory presets.
    presetsRoot().getChildFile ("Factory/Lead").deleteRecursively();
    presetsRoot().getChildFile ("Factory/Pads").deleteRecursively();
    // The hidden temporary file in Factory/Empty does not count as a factory preset.
    EXPECT_FALSE (manager.factoryPresetsExist());

    // Saving leaves no temporary file behind.
    ASSERT_TRUE (manager.savePreset ("Fresh"));
    // After a successful save no hidden ".Fresh" file remains beside the preset.
    EXPECT_EQ (presetsRoot().getChildFile ("User").findChildFiles (juce::File::findFiles, false, ".Fresh*").size(), 0);
}

// The folders are written in the order b, A, a. The load must take A's value of 0.4, since A comes
// first in name order.
TEST_F (PresetManagerTest, TheFirstCategoryInNameOrderWinsForADuplicatedName)
{
    writeFactory ("b", "Same", R"({"parameters": {"oscMix": 0.2}})");
    writeFactory ("A", "Same", R"({"parameters": {"oscMix": 0.4}})");
    writeFactory ("a", "Same", R"({"parameters": {"oscMix": 0.6}})");
    ASSERT_TRUE (manager.loadPresetByName ("Same"));
    EXPECT_FLOAT_EQ (value ("oscMix"), 0.4f);
}

TEST_F (PresetManagerTest, HostilePresetFilesFailToLoadWithoutHarm)
{
    set ("oscMix", 0.4f);
    const auto before = allValues();

    // 200000 nested arrays, far past the nesting limit.
    writeUser ("Deep", juce::String::repeatedString ("[", 200000) + juce::String::repeatedString ("]", 200000));
    writeUser ("DeepObject", juce::String::repeatedString ("{\"a\":", 5000) + "1" + juce::String::repeatedString ("}", 5000));
    writeUser ("Garbage", juce::String::fromUTF8 ("\xff\xfe\x00garbage{{{"));
    writeUser ("Truncated", R"({"parameters": {"oscMix": 0.)");
    // The parameters are valid, but the text runs past 1100000 bytes. The load must still fail and
    // apply nothing.
    writeUser ("Huge", "{\"parameters\": {\"oscMix\": 0.9}, \"pad\": \"" + juce::String::repeatedString ("x", 1100000) + "\"}");
    // Nesting hidden from a scan that knows only double-quoted strings.
    const auto brackets = juce::String::repeatedString ("[", 100000);
    writeUser ("SingleQuoted", "{\"parameters\":{\"masterVol\":'\"'},\"x\":" + brackets);
    // After '-' a double quote appears, so a double-quote-only scan would treat the brackets that
    // follow as string text.
    writeUser ("DashQuote", "{\"parameters\":{\"oscMix\":0.9},\"x\":[-\", " + brackets);
    std::string names ("{\"parameters\": {\"oscMix\": 0.9"); // appending to a juce::String copies it each time
    // Adds distinct keys until the text reaches a million bytes, well beyond the member limit.
    for (int i = 0; names.size() < 1000000; ++i)
        names += ", \"k" + std::to_string (i) + "\": 0";
    writeUser ("ManyNames", juce::String (names + "}}"));
    // A FIFO at the preset's path. Opening one for reading waits for a writer, so the load must
    // fail without blocking.
    ASSERT_EQ (::mkfifo (user ("Pipe").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (user ("Folder").createDirectory());

    for (const juce::String name : { "Deep", "DeepObject", "SingleQuoted", "DashQuote", "ManyNames", "Garbage", "Truncated", "Huge", "Pipe", "Folder" })
    {
        EXPECT_FALSE (manager.loadPresetByName (name)) << name;
        EXPECT_EQ (allValues(), before) << name;
    }
    EXPECT_EQ (manager.currentPresetName, "Default");

    // Nesting the format allows still parses: extra keys may hold structures.
    writeUser ("Nested", R"({"parameters": {"oscMix": 0.5}, "meta": {"a": [{"b": [1, 2]}]}})");
    // Extra nested keys within the limit do not stop the "parameters" values from applying.
    EXPECT_TRUE (manager.loadPresetByName ("Nested"));
    EXPECT_FLOAT_EQ (value ("oscMix"), 0.5f);
}

TEST_F (PresetManagerTest, OnlyFiniteJsonNumbersAreApplied)
{
    // Value text → the parameter's value after the load, starting from 0.5 (kept when skipped).
    struct Case { const char* json; float expected; };
    // Only a finite JSON number is applied, and it is clamped to 0..1. Strings, booleans, null,
    // arrays, objects and infinity keep 0.5. Integers at 2^63 and beyond clamp to 1 or 0 by their
    // sign instead of wrapping.
    const Case cases[] = {
        { "0.25", 0.25f },
        { "1", 1.0f },
        { "0", 0.0f },
        { "-0.0", 0.0f },
        { "2", 1.0f },
        { "9223372036854775807", 1.0f },
        { "9223372036854775808", 1.0f },        // 2^63 and beyond: the number written, not wrapped
        { "18446744073709551616", 1.0f },
        { "-18446744073709551615", 0.0f },
        { "1e999", 0.5f },
        { "true", 0.5f },
        { "false", 0.5f },
        { "\"0.75\"", 0.5f },
        { "'0.75'", 0.5f },
        { "\"\"", 0.5f },
        { "[0.75]", 0.5f },
        { "[]", 0.5f },
        { "{\"v\": 0.75}", 0.5f },
        { "null", 0.5f },
    };

    for (const auto& c : cases)
    {
        // Resetting to 0.5 each time makes a skipped value show as 0.5.
        set ("oscMix", 0.5f);
        writeUser ("Values", juce::String ("{\"parameters\": {\"oscMix\": ") + c.json + "}}");
        ASSERT_TRUE (manager.loadPresetByName ("Values")) << c.json;
        EXPECT_FLOAT_EQ (value ("oscMix"), c.expected) << c.json;
    }
}

TEST_F (PresetManagerTest, StepsOverPresetsWhoseNestingHidesInSingleQuotedStrings)
{
    writeUser ("Alpha", R"({"parameters": {"oscMix": 0.1}})");
    writeUser ("Hidden", "{\"parameters\":{\"masterVol\":'\"'},\"x\":" + juce::String::repeatedString ("[", 100000));
    writeUser ("Zulu", R"({"parameters": {"oscMix": 0.3}})");
    // Refreshing is needed for the list to include the files written after the manager was built.
    manager.refreshPresetList();

    manager.currentPresetName = "Alpha";
    // Stepping from Alpha passes over Hidden, which fails to load, and reaches Zulu.
    EXPECT_EQ (manager.selectNextPreset(), "Zulu");
    EXPECT_EQ (manager.selectPreviousPreset(), "Alpha");
    EXPECT_FALSE (manager.loadPresetByName ("Hidden"));
    EXPECT_FLOAT_EQ (value ("oscMix"), 0.1f);
}

TEST_F (PresetManagerTest, AWriteThatDoesNotReachTheDiskWholeKeepsTheOldFile)
{
    set ("oscMix", 0.25f);
    ASSERT_TRUE (manager.savePreset ("Mine"));
    const auto file = user ("Mine");
    const auto old = contentOf (file);

    set ("oscMix", 0.75f);
    // The size of the text the next save will write, computed from the current parameters.
    const auto newSize = (rlim_t) PresetJson::toText (manager.createPresetJson()).getNumBytesAsUTF8();
    // Above 3000 bytes, so limits of 1, 100 and 2000 all cut the write before its end.
    ASSERT_GT (newSize, 3000u);

    // Cut short anywhere before its last byte, a save answers false and the old file stays
    // whole, with no temporary file left beside it.
    for (const rlim_t limit : { (rlim_t) 1, (rlim_t) 100, (rlim_t) 2000, newSize - 1 })
    {
        // Under each size limit the save must answer false.
        EXPECT_EQ (answerUnderFileSizeLimit (limit, [&] { return manager.savePreset ("Mine"); }), std::optional<bool> (false)) << limit;
        EXPECT_EQ (contentOf (file), old) << limit;
        // Only the preset file remains in the folder, with no temporary file beside it.
        EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFiles, false).size(), 1) << limit;
    }

    // Factory files are written the same way.
    writeFactory ("Pads", "Warm", R"({"parameters": {"oscMix": 0.5}})");
    const auto factoryFile = factory ("Pads", "Warm");
    // Always answers true. The checks that follow read the file to see whether the write took
    // effect.
    const auto writeWarm = [&]
    {
        std::vector<FactoryPreset> bank;
        bank.emplace_back (host.tree, "Pads", "Warm", ParameterValueMap { { "oscMix", 0.75f }, { "masterVol", -6.0f } });
        manager.writeFactoryPresets (bank);
        return true;
    };
    ASSERT_EQ (answerUnderFileSizeLimit (20, writeWarm), std::optional<bool> (true));
    EXPECT_EQ (factoryFile.loadFileAsString(), R"({"parameters": {"oscMix": 0.5}})");
    EXPECT_EQ (factoryFile.getParentDirectory().findChildFiles (juce::File::findFiles, false).size(), 1);

    // With room for the whole text the same child saves, and the file loads.
    EXPECT_EQ (answerUnderFileSizeLimit (newSize, [&] { return manager.savePreset ("Mine"); }), std::optional<bool> (true));
    EXPECT_EQ ((rlim_t) file.getSize(), newSize);
    ASSERT_EQ (answerUnderFileSizeLimit (RLIM_INFINITY, writeWarm), std::optional<bool> (true));
    EXPECT_TRUE (factoryFile.loadFileAsString().contains ("\"oscMix\": 0.75"));

    set ("oscMix", 0.0f);
    ASSERT_TRUE (manager.loadPresetByName ("Mine"));
    EXPECT_FLOAT_EQ (value ("oscMix"), 0.75f);
}

TEST_F (PresetManagerTest, StepsToTheNextLoadablePresetInNameOrder)
{
    writeFactory ("Keys", "Alpha", R"({"parameters": {"oscMix": 0.1}})");
    writeFactory ("Keys", "Beta", R"({"parameters": {"oscMix": 0.2}})");
    writeFactory ("Pads", "Gamma", R"({"parameters": {"oscMix": 0.3}})");

    struct Step { const char* current; int direction; const char* expected; };
    // Stepping wraps around: next from the last name gives the first, and previous from the first
    // gives the last. From "Default", which is not listed, next gives the first and previous gives
    // the last.
    const std::vector<Step> steps {
        { "Beta", 1, "Gamma" }, { "Beta", -1, "Alpha" }, { "Gamma", 1, "Alpha" }, { "Alpha", -1, "Gamma" },
        { "Default", 1, "Alpha" }, { "Default", -1, "Gamma" },
    };
    for (const auto& s : steps)
    {
        manager.currentPresetName = s.current;
        const auto chosen = s.direction > 0 ? manager.selectNextPreset() : manager.selectPreviousPreset();
        EXPECT_EQ (chosen, s.expected) << s.current << " " << s.direction;
        EXPECT_EQ (manager.currentPresetName, s.expected);
    }
    // Stepping loads the preset it selects. The last step chose Gamma, so oscMix is 0.3.
    EXPECT_FLOAT_EQ (value ("oscMix"), 0.3f);

    // A name listed twice (two categories) and a file that fails to load are passed over.
    writeFactory ("Pads", "Beta", R"({"parameters": {"oscMix": 0.25}})");
    writeFactory ("Pads", "Broken", "not json");
    manager.refreshPresetList();
    // The list now holds "Beta" twice and the unloadable "Broken".
    EXPECT_EQ (manager.presetNames, juce::StringArray ("Alpha", "Beta", "Beta", "Broken", "Gamma"));

    manager.currentPresetName = "Alpha";
    // From Alpha, next reaches Beta once and then Gamma, passing over the second Beta and Broken.
    // Previous does the same in reverse.
    EXPECT_EQ (manager.selectNextPreset(), "Beta");
    EXPECT_EQ (manager.selectNextPreset(), "Gamma");
    EXPECT_EQ (manager.selectNextPreset(), "Alpha");
    EXPECT_EQ (manager.selectPreviousPreset(), "Gamma");
    EXPECT_EQ (manager.selectPreviousPreset(), "Beta");
    EXPECT_EQ (manager.selectPreviousPreset(), "Alpha");

    // Nothing loadable but the current preset: it stays.
    presetsRoot().getChildFile ("Factory").deleteRecursively();
    writeUser ("Only", "{}");
    writeUser ("Bad", "[");
    manager.refreshPresetList();
    manager.currentPresetName = "Only";
    // "Bad" cannot be loaded, so stepping either way comes back to "Only".
    EXPECT_EQ (manager.selectNextPreset(), "Only");
    EXPECT_EQ (manager.selectPreviousPreset(), "Only");
}

TEST_F (PresetManagerTest, EmptyFoldersStepNowhere)
{
    // With no preset files there is nothing to step to, and the name stays "Default".
    EXPECT_EQ (manager.selectNextPreset(), "Default");
    EXPECT_EQ (manager.selectPreviousPreset(), "Default");
    EXPECT_FALSE (manager.factoryPresetsExist());
    EXPECT_FALSE (manager.loadPresetByName ("Anything"));
}
