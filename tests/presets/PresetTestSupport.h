#pragma once

#include "plugin/PluginProcessor.h"
#include "presets/PresetManager.h"

#include <gtest/gtest.h>

/** A bare processor holding the plug-in's parameter tree: preset tests need the
    172 parameters, not the voices and wavetables of the real instrument. */
struct ParameterHost : juce::AudioProcessor
{
    ParameterHost()
        : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          tree (*this, nullptr, "KVessikParameters", KVessikAudioProcessor::createParameterLayout())
    {
    }

    const juce::String getName() const override { return "ParameterHost"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState tree;
};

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
