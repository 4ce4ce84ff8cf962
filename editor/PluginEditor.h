#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class KVessikAudioProcessor;

/** The plug-in's editor window. */
class KVessikAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit KVessikAudioProcessorEditor (KVessikAudioProcessor&);
    ~KVessikAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;

private:
    KVessikAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KVessikAudioProcessorEditor)
};
