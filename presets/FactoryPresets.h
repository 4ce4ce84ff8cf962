#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <map>
#include <vector>

/** Parameter id → value, ordered by id (character codes, case-sensitive). The
    builders hold plain values in it, a FactoryPreset normalised ones. */
using ParameterValueMap = std::map<juce::String, float>;

/** One preset of the factory bank: its category (also its folder), its name (also
    its file name) and the normalised value of every parameter it carries. */
struct FactoryPreset
{
    /** Normalises the plain values through the tree's parameter ranges. */
    FactoryPreset (const juce::AudioProcessorValueTreeState& tree, juce::String categoryName,
                   juce::String presetName, const ParameterValueMap& plainValues);

    FactoryPreset (FactoryPreset&&) noexcept = default;
    FactoryPreset& operator= (FactoryPreset&&) noexcept = default;
    FactoryPreset (const FactoryPreset&) = delete;
    FactoryPreset& operator= (const FactoryPreset&) = delete;

    juce::String category;
    juce::String name;
    ParameterValueMap parameterValues;
};

/** The 192 factory presets, in category and list order. */
std::vector<FactoryPreset> createFactoryPresets (const juce::AudioProcessorValueTreeState& tree);

/** Each plain value made legal for its parameter and turned into 0..1; ids that
    name no parameter are dropped. */
ParameterValueMap normaliseParameterValues (const juce::AudioProcessorValueTreeState& tree,
                                            const ParameterValueMap& plainValues);

/** The shared plain defaults of the 165 parameters presets carry. */
ParameterValueMap createFactoryDefaults();

/** The four values of one modulation slot, switched on. */
ParameterValueMap makeModSlotValues (int slot, int source, int destination, float amount);

/** The base with every override inserted or replaced. */
ParameterValueMap mergeParameterValues (ParameterValueMap base, const ParameterValueMap& overrides);

ParameterValueMap createPadBase();
ParameterValueMap createLeadBase();
ParameterValueMap createDroneBase();
ParameterValueMap createSequenceBase();
ParameterValueMap createBassBase();
ParameterValueMap createPluckBase();
ParameterValueMap createKeysBase();
ParameterValueMap createFxBase();
ParameterValueMap createPercussionBase();

void addPadPresets (const juce::AudioProcessorValueTreeState&, std::vector<FactoryPreset>&);
void addLeadPresets (const juce::AudioProcessorValueTreeState&, std::vector<FactoryPreset>&);
void addDronePresets (const juce::AudioProcessorValueTreeState&, std::vector<FactoryPreset>&);
void addSequencePresets (const juce::AudioProcessorValueTreeState&, std::vector<FactoryPreset>&);
void addBassPresets (const juce::AudioProcessorValueTreeState&, std::vector<FactoryPreset>&);
void addPluckPresets (const juce::AudioProcessorValueTreeState&, std::vector<FactoryPreset>&);
void addKeysPresets (const juce::AudioProcessorValueTreeState&, std::vector<FactoryPreset>&);
void addFxPresets (const juce::AudioProcessorValueTreeState&, std::vector<FactoryPreset>&);
void addPercussionPresets (const juce::AudioProcessorValueTreeState&, std::vector<FactoryPreset>&);
