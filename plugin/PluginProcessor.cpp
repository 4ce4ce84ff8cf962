/*
 * Builds the processor with one stereo output and its parameter tree, and writes the factory
 * preset bank when none exists. It implements the host callbacks: preparation passes the sample
 * rate to the synthesiser and both output smoothers, and the block callback only clears the
 * buffer. State is saved as the parameter tree's XML, and restored only from a document whose root
 * tag matches the tree's type.
 */
#include "plugin/PluginProcessor.h"
#include "editor/PluginEditor.h"

KVessikAudioProcessor::KVessikAudioProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterTree (*this, nullptr, "KVessikParameters", createParameterLayout())
{
    presetManager.excludedParameterIds = { "tuningPreset", "tonic", "masterTune", "octaveStretch",
                                           "pitchBendRange", "glideMode", "glideTime" };

    // First run (or every factory file removed): write the factory bank out once.
    if (! presetManager.factoryPresetsExist())
        presetManager.writeFactoryPresets (createFactoryPresets (parameterTree));
}

KVessikAudioProcessor::~KVessikAudioProcessor() = default;

void KVessikAudioProcessor::prepareToPlay (double sampleRate, int /*samplesPerBlock*/)
{
    synth.setCurrentPlaybackSampleRate (sampleRate);
    // 20 ms linear ramps for the output stage.
    masterGainSmoother.reset (sampleRate, 0.02);
    // Both ramps take 0.02 s, so at 48 kHz each is 960 samples long.
    stereoWidthSmoother.reset (sampleRate, 0.02);
}

void KVessikAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& /*midi*/)
{
    juce::ScopedNoDenormals noDenormals;
    // Every channel is cleared, so each block is silence whatever MIDI arrives.
    buffer.clear();
}

juce::AudioProcessorEditor* KVessikAudioProcessor::createEditor()
{
    return new KVessikAudioProcessorEditor (*this);
}

void KVessikAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = parameterTree.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void KVessikAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Data that does not decode, or whose root tag differs from the tree's type, leaves the
    // current state unchanged.
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        if (xml->hasTagName (parameterTree.state.getType()))
            parameterTree.replaceState (juce::ValueTree::fromXml (*xml));
}

// The plug-in entry point the VST3 client calls once per instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KVessikAudioProcessor();
}
