/*
 * Turns each recipe into a preset: its override pairs are gathered into a map, merged over the
 * category base and appended to the bank, where the FactoryPreset constructor normalises them.
 */
#include "presets/FactoryPresetBank.h"

void FactoryPresetBank::addCategory (const juce::AudioProcessorValueTreeState& tree, std::vector<FactoryPreset>& bank,
                                     const char* category, const ParameterValueMap& base,
                                     std::initializer_list<Recipe> recipes)
{
    for (const auto& recipe : recipes)
    {
        ParameterValueMap overrides;
        for (const auto& [id, value] : recipe.overrides)
        {
            // A repeated id trips the assertion in debug builds; otherwise emplace keeps the first
            // value given for it.
            [[maybe_unused]] const bool inserted = overrides.emplace (id, value).second;
            jassert (inserted); // a recipe names each id once
        }
        bank.emplace_back (tree, category, recipe.name, mergeParameterValues (base, overrides));
    }
}
