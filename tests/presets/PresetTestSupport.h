#pragma once

#include "plugin/PluginProcessor.h"
#include "presets/PresetManager.h"
#include "tests/support/ParameterTreeHost.h"

#include <gtest/gtest.h>

/** Preset tests need the 172 parameters, not the voices and wavetables of the real instrument. */
using ParameterHost = ParameterTreeHost;

inline const juce::StringArray& excludedIds()
{
    static const juce::StringArray ids { "tuningPreset", "tonic", "masterTune", "octaveStretch",
                                         "pitchBendRange", "glideMode", "glideTime" };
    return ids;
}

inline juce::File presetsRoot()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Library/K-Vessik/Presets");
}

/** Every "*.json" file below the presets root, recursively, hidden ones included. */
inline juce::Array<juce::File> allJsonFiles()
{
    return presetsRoot().findChildFiles (juce::File::findFiles, true, "*.json");
}
