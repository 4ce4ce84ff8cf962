#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

/** The framework's synthesiser with a voice-stealing choice that allocates nothing.

    The framework's own choice rebuilds a list of candidate voices from empty storage on
    every steal, which allocates on the audio thread. This one makes the same choice over a
    fixed array: among the voices that can play the sound, oldest first, and sparing the
    lowest and the highest note still held or sustained:
    1. the oldest voice already playing this note;
    2. the oldest releasing voice;
    3. the oldest voice whose key is up (held by the sustain pedal);
    4. the oldest voice;
    and when only the spared notes remain, the highest one (the bass note survives). */
class PluginSynthesiser : public juce::Synthesiser
{
public:
    static constexpr int maxStealCandidates = 64;

protected:
    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound* soundToPlay,
                                              int midiChannel,
                                              int midiNoteNumber) const override;
};
