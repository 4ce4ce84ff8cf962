// The preset browser's native functions, and the modulation matrix's fixed name lists.
#include "editor/NativeFunctionHelpers.h"
#include "editor/NativeFunctionsInternal.h"
#include "editor/WebJson.h"
#include "plugin/ParameterVocabulary.h"
#include "plugin/PluginProcessor.h"

namespace NativeFunctions
{
using namespace NativeFunctionHelpers;

//==============================================================================
// Presets

static PresetManager& presetsOf (KVessikAudioProcessorEditor& editor) { return processorOf (editor).presetManager; }

// Answers one JSON object whose keys are the category names and whose values are arrays of that
// category's preset names. Category keys go through WebJson::quote and names through
// escapedStringsToJson, so a quote inside either stays valid JSON. A manager with no categories
// answers "{}".
void getPresetListWithCategories (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    juce::StringArray entries;

    for (auto& [category, names] : presetsOf (editor).getPresetListWithCategories())
        entries.add (WebJson::quote (category) + ":" + escapedStringsToJson (names));

    complete ("{" + entries.joinIntoString (",") + "}");
}

void getCurrentPreset (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    complete (presetsOf (editor).currentPresetName);
}

void loadPresetFromCategory (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    // Both arguments are read only when at least two were given. A missing or non-text argument
    // leaves its optional empty, and the call then answers false without asking the manager.
    const auto category = args.size() >= 2 ? readString (args[0]) : std::nullopt;
    const auto name = args.size() >= 2 ? readString (args[1]) : std::nullopt;

    if (! category || ! name)
        return complete (false);

    // Answers the manager's own result unchanged, so a category or name the manager does not know
    // is reported by it, not here.
    complete (presetsOf (editor).loadPresetFromCategory (*category, *name));
}

void loadPresetByName (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto name = args.size() >= 1 ? readString (args[0]) : std::nullopt;

    if (! name)
        return complete (false);

    complete (presetsOf (editor).loadPresetByName (*name));
}

// The manager steps past repeats of the current name and files that do not load, and
// answers the preset actually loaded.
void selectNextPreset (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    complete (presetsOf (editor).selectNextPreset());
}

void selectPreviousPreset (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    // Answers the manager's result as it is, the same way selectNextPreset does.
    complete (presetsOf (editor).selectPreviousPreset());
}

void savePreset (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    // The rule is the same as in loadPresetByName: no argument, or one that readString refuses,
    // answers false before the manager is called.
    const auto name = args.size() >= 1 ? readString (args[0]) : std::nullopt;

    if (! name)
        return complete (false);

    complete (presetsOf (editor).savePreset (*name));
}

void deletePreset (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto name = args.size() >= 1 ? readString (args[0]) : std::nullopt;

    if (! name)
        return complete (false);

    complete (presetsOf (editor).deletePreset (*name));
}

// A missing or non-text name also answers false, so the page cannot tell "not a factory preset"
// apart from a bad argument.
void isFactoryPreset (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto name = args.size() >= 1 ? readString (args[0]) : std::nullopt;

    if (! name)
        return complete (false);

    complete (presetsOf (editor).isFactoryPreset (*name));
}

//==============================================================================
// Modulation vocabularies

void getModSourceNames (KVessikAudioProcessorEditor&, const Arguments&, Completion complete)
{
    // The list comes from the plugin's parameter vocabulary and the editor is unused. It is
    // answered as a JSON array of quoted strings; getModDestNames answers the destinations the
    // same way.
    complete (quotedStringsToJson (kvessik::createModSourceNames()));
}

void getModDestNames (KVessikAudioProcessorEditor&, const Arguments&, Completion complete)
{
    complete (quotedStringsToJson (kvessik::createModDestNames()));
}
}
