#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

KVessikAudioProcessorEditor::KVessikAudioProcessorEditor (KVessikAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    setSize (1200, 800);
}

KVessikAudioProcessorEditor::~KVessikAudioProcessorEditor() = default;

void KVessikAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff15161a));
}
