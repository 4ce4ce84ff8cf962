#pragma once

#include "presets/FactoryPresets.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <map>

/** The synthesiser's presets: one-line JSON files under
    ~/Library/<pluginName>/Presets, factory presets in Factory/<category>/ and user
    presets flat in User/. It keeps no cache: every operation looks at the disk.
    Message thread only. */
class PresetManager
{
public:
    PresetManager (juce::AudioProcessorValueTreeState& tree, juce::String name);

    /** Ids presets neither write nor apply (case-sensitive). */
    juce::StringArray excludedParameterIds;
    juce::AudioProcessorValueTreeState* parameterTree = nullptr;
    juce::String pluginName;
    /** The last preset loaded or saved; "Default" at first. */
    juce::String currentPresetName { "Default" };
    /** Every preset name, factory then user, sorted ignoring case (refreshPresetList). */
    juce::StringArray presetNames;

    juce::File getPresetsFolder() const;
    bool factoryPresetsExist() const;
    juce::StringArray scanPresetNames() const;
    void refreshPresetList();
    void writeFactoryPresets (const std::vector<FactoryPreset>& presets);
    bool isFactoryPreset (const juce::String& name) const;

    juce::var createPresetJson() const;
    /** Sets the parameters that the object's "parameters" names to their values, each
        a finite number limited to 0..1; other values are skipped. False for no object. */
    bool applyPresetJson (const juce::var& preset);

    bool savePreset (const juce::String& name);
    bool loadPresetByName (const juce::String& name);
    bool loadPresetFromCategory (const juce::String& category, const juce::String& name);
    bool deletePreset (const juce::String& name);

    /** Category → its preset names sorted ignoring case; "User" last-wins. */
    std::map<juce::String, juce::StringArray> getPresetListWithCategories() const;

    /** Steps through presetNames (refreshed when empty) to the next or previous
        preset that loads, passing over repeats of the current name and files that
        fail to load. Returns the preset now current (unchanged when none loads). */
    juce::String selectNextPreset();
    juce::String selectPreviousPreset();

    //==============================================================================
    /** A name or category that stays one file or folder name: no "/", "\" or ":",
        and for a folder not "." or "..". */
    static bool isUsableName (const juce::String& name, bool isFolder);

    /** Replaces the file with the text through a hidden temporary sibling whose name
        does not end in ".json" (so no listing ever sees it), then a rename. The old file
        stays as it was, and the answer is false, unless the whole text reached the disk. */
    static bool replaceFileWithText (const juce::File& target, const juce::String& text);

    /** Reads a preset file: a regular file of at most maxFileBytes whose JSON
        nests no deeper than maxNestingDepth (the parser stops there). Anything else
        gives a void var. */
    static juce::var readPresetFile (const juce::File& file);

    static constexpr juce::int64 maxFileBytes = 1 << 20;
    static constexpr int maxNestingDepth = 32;

private:
    juce::File factoryFolder() const { return getPresetsFolder().getChildFile ("Factory"); }
    juce::File userFolder() const { return getPresetsFolder().getChildFile ("User"); }
    juce::Array<juce::File> categoryFolders() const;
    bool loadFile (const juce::File& file);
    juce::String selectAdjacentPreset (int step);

    JUCE_DECLARE_NON_COPYABLE (PresetManager)
};
