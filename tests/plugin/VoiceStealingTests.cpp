// The synthesiser's choice of a voice to steal when all 16 are busy.
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
    std::map<int, int> soundingNotes (KVessikAudioProcessor& processor)
    {
        std::map<int, int> notes;
        for (int i = 0; i < processor.synth.getNumVoices(); ++i)
            if (auto* voice = processor.synth.getVoice (i); voice->isVoiceActive())
                ++notes[voice->getCurrentlyPlayingNote()];
        return notes;
    }

    void play (KVessikAudioProcessor& processor, juce::MidiBuffer midi)
    {
        juce::AudioBuffer<float> buffer (2, 64);
        processor.processBlock (buffer, midi);
    }

    void noteOn (KVessikAudioProcessor& processor, int note)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        play (processor, midi);
    }
}

TEST (VoiceStealing, SparesTheLowestAndHighestHeldNotesAndTakesTheOldestOther)
{
    KVessikAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 64);
    processor.prepareToPlay (48000.0, 64);
    ASSERT_EQ (processor.synth.getNumVoices(), KVessikAudioProcessor::numVoices);

    noteOn (processor, 60);             // oldest, but the lowest held note
    for (int note = 61; note <= 74; ++note)
        noteOn (processor, note);       // 61 is the oldest unprotected one
    noteOn (processor, 90);             // the highest held note
    ASSERT_EQ (soundingNotes (processor).size(), 16u);

    noteOn (processor, 80);
    auto notes = soundingNotes (processor);
    EXPECT_EQ (notes.size(), 16u);
    EXPECT_EQ (notes.count (61), 0u);
    for (const int kept : { 60, 62, 74, 80, 90 })
        EXPECT_EQ (notes.count (kept), 1u) << kept;

    // A note already sounding takes its own voice again instead of a second one.
    noteOn (processor, 66);
    notes = soundingNotes (processor);
    EXPECT_EQ (notes[66], 1);
    EXPECT_EQ (notes.count (62), 1u);

    // A released voice goes before a held one.
    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::noteOff (1, 70), 0);
    play (processor, off);
    noteOn (processor, 81);
    notes = soundingNotes (processor);
    EXPECT_EQ (notes.count (70), 0u);
    EXPECT_EQ (notes.count (62), 1u);
}
