/*
 * Wraps the instrument's parameter layout in a minimal stereo-output AudioProcessor, so tests can
 * create, read and set the parameters without building the instrument itself. Apart from the
 * constructor, each override returns a fixed answer or does nothing: no audio, no editor, and a
 * single unnamed program.
 */
#pragma once

#include "plugin/PluginProcessor.h"

/** The smallest processor that can own the instrument's parameter tree: for tests and
    benchmarks that need the 172 parameters but not the rest of the instrument. */
class ParameterTreeHost : public juce::AudioProcessor
{
public:
    /* The base class is initialised first because the tree is built from *this. With a null undo
       manager, parameter changes are not recorded for undo. */
    ParameterTreeHost()
        : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          tree (*this, nullptr, "KVessikParameters", KVessikAudioProcessor::createParameterLayout())
    {
    }

    const juce::String getName() const override { return "ParameterTreeHost"; }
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
    /* State is neither written nor read, so a save-and-load round trip through this host keeps
       nothing. */
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState tree;
};
