/*
 * Picks the voice to steal for a new note without allocating. One pass sorts the voices that can
 * play the sound into a fixed array, oldest first, and records the lowest and highest notes not in
 * release. Four passes over that order then take the first voice that matches, and the two spared
 * voices come last.
 */
#include "plugin/PluginSynthesiser.h"

juce::SynthesiserVoice* PluginSynthesiser::findVoiceToSteal (juce::SynthesiserSound* soundToPlay,
                                                             int midiChannel,
                                                             int midiNoteNumber) const
{
    // Past 64 voices the array cannot hold every candidate, so the framework's own choice is used,
    // with its allocation.
    if (getNumVoices() > maxStealCandidates)
        return juce::Synthesiser::findVoiceToSteal (soundToPlay, midiChannel, midiNoteNumber);

    std::array<juce::SynthesiserVoice*, maxStealCandidates> candidates {};
    int count = 0;
    juce::SynthesiserVoice* lowest = nullptr;  // spared: lowest note not in release
    juce::SynthesiserVoice* highest = nullptr; // spared: highest note not in release

    for (int i = 0; i < getNumVoices(); ++i)
    {
        auto* voice = getVoice (i);

        if (voice == nullptr || ! voice->canPlaySound (soundToPlay))
            continue;

        // Insert keeping the oldest first.
        int at = count++;
        // Insertion by start time: a voice is moved ahead only of voices it strictly started
        // before, so voices with the same start time keep their loop order.
        while (at > 0 && voice->wasStartedBefore (*candidates[(size_t) at - 1]))
        {
            candidates[(size_t) at] = candidates[(size_t) at - 1];
            --at;
        }
        candidates[(size_t) at] = voice;

        if (! voice->isPlayingButReleased())
        {
            const int note = voice->getCurrentlyPlayingNote();
            // The comparisons are strict, so when two voices hold the same note, the first one
            // found is the one spared.
            if (lowest == nullptr || note < lowest->getCurrentlyPlayingNote())
                lowest = voice;
            if (highest == nullptr || note > highest->getCurrentlyPlayingNote())
                highest = voice;
        }
    }

    // With a single held note there is nothing to spare it from.
    if (highest == lowest)
        highest = nullptr;

    const auto spared = [&] (const juce::SynthesiserVoice* v) { return v == lowest || v == highest; };

    // Spared voices are not skipped here, so a note played again reuses its own voice even when it
    // is the lowest or highest.
    for (int i = 0; i < count; ++i)
        if (candidates[(size_t) i]->getCurrentlyPlayingNote() == midiNoteNumber)
            return candidates[(size_t) i];

    for (int i = 0; i < count; ++i)
        if (! spared (candidates[(size_t) i]) && candidates[(size_t) i]->isPlayingButReleased())
            return candidates[(size_t) i];

    for (int i = 0; i < count; ++i)
        if (! spared (candidates[(size_t) i]) && ! candidates[(size_t) i]->isKeyDown())
            return candidates[(size_t) i];

    // Example: held notes 48 (the oldest), 60, 64 and 72, all keys down, and new note 67. No voice
    // matches an earlier pass, and 48 is the spared lowest, so the voice playing 60 is taken.
    for (int i = 0; i < count; ++i)
        if (! spared (candidates[(size_t) i]))
            return candidates[(size_t) i];

    if (highest != nullptr)
        return highest;
    if (lowest != nullptr)
        return lowest;
    return count > 0 ? candidates[0] : nullptr;
}
