// The factory bank and its first-run files.
#include "PresetTestSupport.h"
#include "presets/PresetJson.h"

#include <regex>
#include <set>

namespace
{
// Linear search by exact, case-sensitive name. It returns a pointer into the bank, valid only
// while that vector lives, or nullptr when no preset matches.
const FactoryPreset* findPreset (const std::vector<FactoryPreset>& bank, const juce::String& name)
{
    for (const auto& preset : bank)
        if (preset.name == name)
            return &preset;
    return nullptr;
}

// Converts a plain value to the 0..1 form the bank stores, snapping it to the parameter's legal
// values first, so tests can state presets in plain units and compare them exactly.
float normalised (const juce::AudioProcessorValueTreeState& tree, const juce::String& id, float plain)
{
    const auto& range = tree.getParameter (id)->getNormalisableRange();
    return range.convertTo0to1 (range.snapToLegalValue (plain));
}

// Deletes the directory that holds presetsRoot, with everything beneath it, so the next processor
// starts as on a first run.
void clearPresets() { presetsRoot().getParentDirectory().deleteRecursively(); }
} // namespace

TEST (FactoryBank, HoldsNineCategoriesInOrderWithUniqueNamesAndEveryCarriedId)
{
    ParameterHost host;
    const auto bank = createFactoryPresets (host.tree);
    // 192 is the sum of the category counts below: 26 + 24 + 22 + 22 + 4 × 20 + 18.
    ASSERT_EQ (bank.size(), 192u);

    const std::vector<std::pair<juce::String, int>> categories {
        { "Pads", 26 }, { "Lead", 24 }, { "Drone", 22 }, { "Sequence", 22 }, { "Bass", 20 },
        { "Pluck", 20 }, { "Keys", 20 }, { "FX", 20 }, { "Percussion", 18 } };
    // The bank must list its categories as contiguous blocks in this order; index walks all 192
    // entries once.
    size_t index = 0;
    for (const auto& [category, count] : categories)
        for (int i = 0; i < count; ++i, ++index)
            EXPECT_EQ (bank[index].category, category) << bank[index].name;

    std::set<juce::String> names;
    const auto defaults = createFactoryDefaults();
    ASSERT_EQ (defaults.size(), 165u);
    for (const auto& preset : bank)
    {
        // Names are compared lower-cased, so two presets differing only in letter case count as
        // duplicates.
        EXPECT_TRUE (names.insert (preset.name.toLowerCase()).second) << "duplicate name " << preset.name;
        // Each preset carries exactly 165 values, the size of the defaults map, and each id must
        // be one of the defaults, not excluded, with its value inside 0..1.
        ASSERT_EQ (preset.parameterValues.size(), 165u) << preset.name;
        for (const auto& [id, value] : preset.parameterValues)
        {
            EXPECT_TRUE (defaults.count (id)) << preset.name << " " << id;
            EXPECT_FALSE (excludedIds().contains (id)) << preset.name << " " << id;
            EXPECT_TRUE (value >= 0.0f && value <= 1.0f) << preset.name << " " << id << " " << value;
        }
        // A base value no preset of the category overrides: the Bass base's narrower width.
        if (preset.category == "Bass")
            EXPECT_EQ (preset.parameterValues.at ("stereoWidth"), normalised (host.tree, "stereoWidth", 0.7f)) << preset.name;
    }
}

TEST (FactoryBank, FullySpecifiedPresetsHoldTheirValuesThroughTheParameterRanges)
{
    ParameterHost host;
    const auto bank = createFactoryPresets (host.tree);

    // Each case lists plain values, in the parameters' own units, that the named preset must hold
    // after normalisation. A list mixes values the preset sets itself with values it inherits from
    // its category base and the defaults.
    struct Case { const char* name; const char* category; std::vector<std::pair<const char*, float>> plain; };
    const std::vector<Case> cases {
        { "Refracted Glass", "Pads", { { "oscATable", 5 }, { "oscAUnison", 7 }, { "oscADetune", 0.5f }, { "oscBTable", 21 }, { "oscBLevel", 0.5f }, { "oscBUnison", 5 }, { "filtACutoff", 3200 }, { "reverbMix", 0.55f }, { "reverbSize", 0.85f },
                                    // from the Pads base and the defaults
                                    { "ampAttack", 1.5f }, { "modSlot0Src", 1 }, { "modSlot0Dst", 1 }, { "modSlot0Amt", 0.12f }, { "modSlot0On", 1 }, { "modSlot1Src", 7 }, { "modSlot1Dst", 3 }, { "modSlot1Amt", 0.3f }, { "modSlot2On", 0 }, { "masterVol", 0.75f } } },
        { "Liquid Fire", "Lead", { { "oscATable", 10 }, { "oscAPos", 0.5f }, { "oscBTable", 0 }, { "oscBLevel", 0.5f }, { "filtACutoff", 2800 }, { "filtARes", 0.5f }, { "lfo1Rate", 5 }, { "modSlot0Src", 1 }, { "modSlot0Dst", 3 }, { "modSlot0Amt", 0.25f }, { "modSlot0On", 1 },
                                   { "modSlot1Src", 9 }, { "modSlot1Dst", 10 }, { "modSlot1Amt", 0.3f }, { "modSlot2Src", 1 }, { "modSlot2Dst", 23 }, { "modSlot2Amt", 0.04f }, { "modSlot2On", 1 }, { "oscBCoarse", -12 } } },
        { "Standing Wave", "Drone", { { "oscATable", 20 }, { "oscBTable", 19 }, { "lfo1Rate", 0.05f }, { "modSlot0Amt", 0.25f }, { "reverbMix", 0.6f },
                                      { "modSlot0Src", 1 }, { "modSlot0Dst", 1 }, { "modSlot0On", 1 }, { "ampAttack", 4 } } },
        { "Trance Gate", "Sequence", { { "oscATable", 5 }, { "oscAUnison", 5 }, { "oscADetune", 0.35f }, { "oscBTable", 0 }, { "oscBLevel", 0.55f }, { "oscBCoarse", -12 }, { "filtACutoff", 2800 }, { "lfo1Rate", 8 }, { "lfo1Shape", 3 }, { "lfo1Sync", 1 }, { "lfo1Division", 4 },
                                       { "modSlot0Src", 1 }, { "modSlot0Dst", 22 }, { "modSlot0Amt", 0.6f }, { "modSlot0On", 1 }, { "reverbMix", 0.3f }, { "modSlot1Src", 2 }, { "modSlot1Dst", 1 } } },
        { "Sub Boom", "Percussion", { { "oscATable", 3 }, { "subLevel", 0.95f }, { "subShape", 0 }, { "subOctave", 0 }, { "filtACutoff", 800 }, { "filtAEnvDepth", 0.9f }, { "filtDecay", 0.05f }, { "ampDecay", 0.25f }, { "ampRelease", 0.1f }, { "modSlot0Dst", 23 }, { "modSlot0Amt", 0.12f }, { "distMix", 0.05f },
                                      { "modSlot0Src", 5 }, { "modSlot0On", 1 } } },
        { "Tape Stop", "FX", { { "oscATable", 0 }, { "oscAUnison", 4 }, { "oscBTable", 3 }, { "oscBLevel", 0.4f }, { "ampAttack", 0.05f }, { "ampRelease", 2 }, { "modSlot2Src", 5 }, { "modSlot2Dst", 23 }, { "modSlot2Amt", -0.5f }, { "modSlot2On", 1 }, { "delayMix", 0.3f }, { "reverbMix", 0.4f },
                               { "modSlot0Src", 5 }, { "modSlot0Dst", 3 }, { "modSlot0Amt", 0.7f } } },
    };

    for (const auto& c : cases)
    {
        const auto* preset = findPreset (bank, c.name);
        // ASSERT, since a missing preset would be dereferenced next.
        ASSERT_NE (preset, nullptr) << c.name;
        EXPECT_EQ (preset->category, c.category);
        // Exact equality: the stored float must equal the snap-then-convert result bit for bit,
        // not merely come close to it.
        for (const auto& [id, plain] : c.plain)
            EXPECT_EQ (preset->parameterValues.at (id), normalised (host.tree, id, plain)) << c.name << " " << id;
    }

    // Spot values: a -1 octave is the first choice; table 27 is the top of the range.
    EXPECT_EQ (findPreset (bank, "Sub Boom")->parameterValues.at ("subOctave"), 0.0f);
    // The plain amount of -0.5 given in the case list is stored as exactly 0.25 of the normalised
    // range.
    EXPECT_EQ (findPreset (bank, "Tape Stop")->parameterValues.at ("modSlot2Amt"), 0.25f);
    EXPECT_EQ (findPreset (bank, "Impact Bloom")->parameterValues.at ("oscBTable"), 1.0f);
    // Division 4 is stored as 4/17; FLOAT_EQ allows for rounding in that division.
    EXPECT_FLOAT_EQ (findPreset (bank, "Trance Gate")->parameterValues.at ("lfo1Division"), 4.0f / 17.0f);
}

TEST (FactoryBank, NormalisationSnapsClampsAndDropsUnknownIds)
{
    ParameterHost host;
    // The inputs cover each normalisation path: a choice below its range, a table index at the top
    // and above it, a cutoff under its minimum, a fractional unison count and an id the tree
    // lacks.
    const auto values = normaliseParameterValues (host.tree, { { "subOctave", -1 }, { "oscATable", 27 }, { "oscBTable", 40 },
                                                               { "filtACutoff", 5 }, { "oscAUnison", 3.4f }, { "noSuchId", 0.5f } });
    // Five, because noSuchId is dropped rather than reported.
    EXPECT_EQ (values.size(), 5u);
    // Out-of-range values clamp to the range ends: -1 and 5 go to 0, and both 27 and 40 go to 1.
    EXPECT_EQ (values.at ("subOctave"), 0.0f);
    EXPECT_EQ (values.at ("oscATable"), 1.0f);
    EXPECT_EQ (values.at ("oscBTable"), 1.0f);
    EXPECT_EQ (values.at ("filtACutoff"), 0.0f);
    // 3.4 is snapped to a whole count before conversion, so the result, 2/7, sits on a step and
    // not between steps.
    EXPECT_FLOAT_EQ (values.at ("oscAUnison"), 2.0f / 7.0f);
}

TEST (FactoryBank, FirstInstanceWritesEveryPresetOnceInTheExactOneLineFormat)
{
    // With no preset files present, the next processor acts as the first instance and writes the
    // bank.
    clearPresets();
    {
        KVessikAudioProcessor first;
        // Construction alone writes the files; the processor is destroyed straight away.
        juce::ignoreUnused (first);
    }

    const auto files = allJsonFiles();
    ASSERT_EQ (files.size(), 192);

    std::map<juce::String, int> perCategory;
    for (const auto& file : files)
        ++perCategory[file.getParentDirectory().getFileName()];
    const std::map<juce::String, int> expected { { "Pads", 26 }, { "Lead", 24 }, { "Drone", 22 }, { "Sequence", 22 }, { "Bass", 20 },
                                                 { "Pluck", 20 }, { "Keys", 20 }, { "FX", 20 }, { "Percussion", 18 } };
    EXPECT_EQ (perCategory, expected);

    ParameterHost host;
    const auto bank = createFactoryPresets (host.tree);
    // One member: a quoted alphanumeric id, a colon and a space, then either "0." with one to
    // fifteen digits or exactly "1.0", followed by a comma and space or by the closing brace of
    // the parameters object.
    const std::regex member (R"re("([A-Za-z0-9]+)": (0\.[0-9]{1,15}|1\.0)(, |\}))re");

    for (const auto& preset : bank)
    {
        const auto file = presetsRoot().getChildFile ("Factory").getChildFile (preset.category).getChildFile (preset.name + ".json");
        const auto text = file.loadFileAsString();
        ASSERT_TRUE (text.isNotEmpty()) << file.getFullPathName();
        // Neither a carriage return nor a line feed may appear anywhere, so the whole file is one
        // line.
        EXPECT_FALSE (text.containsAnyOf ("\r\n")) << preset.name;

        // Everything after the parameters object is fixed text except the category.
        const juce::String tail = ", \"version\": \"1.0.0\", \"plugin\": \"K-Vessik\", \"category\": \"" + preset.category + "\", \"factory\": true}";
        ASSERT_TRUE (text.startsWith ("{\"parameters\": {\"")) << preset.name;
        ASSERT_TRUE (text.endsWith (tail)) << preset.name;

        // The members: ids ascending, every value the record's float widened and
        // written with at most 15 decimals.
        const auto body = text.substring (16, text.length() - tail.length()).toStdString();
        // body starts after the 16 characters of the opening {"parameters": { and keeps the
        // parameters object's closing brace, which the last member's pattern consumes.
        std::vector<std::string> ids;
        // consumed tracks how much of body the matches have covered. Each match must start exactly
        // there, so no stray text can sit between members.
        size_t consumed = 0;
        for (auto it = std::sregex_iterator (body.begin(), body.end(), member); it != std::sregex_iterator(); ++it)
        {
            ASSERT_EQ ((size_t) it->position(), consumed) << preset.name << " at " << consumed;
            consumed += (size_t) it->length();
            ids.push_back ((*it)[1]);
            // The written digits must equal formatNumber applied to the stored float widened to
            // double.
            EXPECT_EQ (juce::String ((*it)[2].str()), PresetJson::formatNumber ((double) preset.parameterValues.at ((*it)[1].str())));
        }
        // The matches must reach the end of body, so nothing trails the last member.
        EXPECT_EQ (consumed, body.size()) << preset.name;
        ASSERT_EQ (ids.size(), 165u) << preset.name;
        // Ids are compared as byte strings, so they ascend by character code, with capitals before
        // lower case.
        EXPECT_TRUE (std::is_sorted (ids.begin(), ids.end())) << preset.name;
    }
}

TEST (FactoryBank, LaterInstancesWriteNothingWhileAnyFactoryFileExists)
{
    // Start from an empty presets area and let one instance write the full bank.
    clearPresets();
    { KVessikAudioProcessor first; }

    // The user edited one factory file and removed another: neither comes back.
    const auto category = presetsRoot().getChildFile ("Factory/Bass");
    ASSERT_TRUE (category.getChildFile ("Dark Matter.json").replaceWithText ("{}"));
    ASSERT_TRUE (category.getChildFile ("Tar Pit.json").deleteFile());

    {
        KVessikAudioProcessor second;
        // The second instance still reports Default as its current preset name.
        EXPECT_EQ (second.presetManager.currentPresetName, "Default");
    }
    // The 192 files written minus the deleted Tar Pit: the missing file is not restored.
    EXPECT_EQ (allJsonFiles().size(), 191);
    // The edited file keeps its {} contents, so an existing file is not rewritten either.
    EXPECT_EQ (category.getChildFile ("Dark Matter.json").loadFileAsString(), "{}");
    EXPECT_FALSE (category.getChildFile ("Tar Pit.json").exists());

    // Only loose files directly in Factory do not count: the bank is written again.
    presetsRoot().getChildFile ("Factory").deleteRecursively();
    ASSERT_TRUE (presetsRoot().getChildFile ("Factory").createDirectory());
    ASSERT_TRUE (presetsRoot().getChildFile ("Factory/Loose.json").replaceWithText ("{}"));
    { KVessikAudioProcessor third; }
    // The 192 rewritten presets plus Loose.json make 193.
    EXPECT_EQ (allJsonFiles().size(), 193);
}
