#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <vector>

/** One held note as the page sees it. */
struct HeldNote
{
    int midiNote = 0;          // 0 to 127
    double frequencyHz = 0.0;  // per-note bend included; never NaN or infinite
    /** While a keyboard mapping is active: the scale degree the key plays (-1: none). */
    std::optional<int> mappedDegree;

    bool operator== (const HeldNote& other) const noexcept
    {
        return midiNote == other.midiNote && frequencyHz == other.frequencyHz && mappedDegree == other.mappedDegree;
    }
};

namespace HeldNotes
{
    /** The held notes in ascending order. A frequency that is not finite is taken as 0,
        so it never reaches the page's script and compares equal to itself. */
    std::vector<HeldNote> collect (const std::function<bool (int midiNote)>& isHeld,
                                   const std::function<double (int midiNote)>& frequencyOf,
                                   const std::function<std::optional<int> (int midiNote)>& mappedDegreeOf = {});

    /** "[" + the note numbers joined by "," + "]". */
    juce::String numbersToJson (const std::vector<HeldNote>&);

    /** "[" + the frequencies with exactly 4 decimals joined by "," + "]". */
    juce::String frequenciesToJson (const std::vector<HeldNote>&);

    /** "[" + the mapped degrees joined by "," + "]"; -1 for a note without one. */
    juce::String degreesToJson (const std::vector<HeldNote>&);

    /** The script that hands the list to the page's updateHeldNotes, if the page has it. While a
        keyboard mapping is active, the degrees the keys play under it follow as a third array,
        so the page lights the degrees that sound. */
    juce::String makeScript (const std::vector<HeldNote>&);

    /** 440 * 2^((n - 69) / 12): the equal-tempered frequency of a MIDI note. */
    double equalTemperedFrequency (int midiNote);
}

/** The held-note push: a script only when the list differs from the one last pushed,
    and the whole list again once a (re)loaded page is ready to receive it. */
class HeldNotePush
{
public:
    /** The script to evaluate for this list, or nothing when the page already has it. */
    std::optional<juce::String> update (std::vector<HeldNote> current);

    /** The page was (re)loaded: what it was sent before is gone. */
    void pageLoaded();

    const std::vector<HeldNote>& getLastSent() const noexcept { return lastSentHeldNotes; }

private:
    std::vector<HeldNote> lastSentHeldNotes;
    bool pageNeedsList = false;
};
