/*
 * Builds the list of held notes that the page shows and turns it into a script that calls the
 * page's updateHeldNotes, while HeldNotePush decides when that script needs sending. collect asks
 * the caller's callbacks about each MIDI note from 0 to 127, and makeScript joins the JSON arrays.
 * update compares each new list with the last one sent, so an unchanged list gives nothing, unless
 * pageLoaded has marked a fresh page as needing it.
 */
#include "editor/HeldNotes.h"

#include <algorithm>
#include <cmath>

namespace HeldNotes
{
std::vector<HeldNote> collect (const std::function<bool (int)>& isHeld, const std::function<double (int)>& frequencyOf,
                               const std::function<std::optional<int> (int)>& mappedDegreeOf)
{
    std::vector<HeldNote> notes;

    for (int n = 0; n < 128; ++n)
    {
        if (! isHeld (n))
            continue;

        const auto hz = frequencyOf (n);
        // A NaN frequency would never equal itself, so an unchanged list would be pushed again on
        // every update; 0 keeps the comparison exact. Without mappedDegreeOf every degree stays
        // empty.
        notes.push_back ({ n, std::isfinite (hz) ? hz : 0.0, mappedDegreeOf ? mappedDegreeOf (n) : std::nullopt });
    }

    return notes;
}

juce::String numbersToJson (const std::vector<HeldNote>& notes)
{
    juce::StringArray parts;

    for (auto& note : notes)
        parts.add (juce::String (note.midiNote));

    return "[" + parts.joinIntoString (",") + "]";
}

juce::String frequenciesToJson (const std::vector<HeldNote>& notes)
{
    juce::StringArray parts;

    for (auto& note : notes)
        parts.add (juce::String (std::isfinite (note.frequencyHz) ? note.frequencyHz : 0.0, 4));

    return "[" + parts.joinIntoString (",") + "]";
}

juce::String degreesToJson (const std::vector<HeldNote>& notes)
{
    juce::StringArray parts;

    for (auto& note : notes)
        parts.add (juce::String (note.mappedDegree.value_or (-1)));

    return "[" + parts.joinIntoString (",") + "]";
}

juce::String makeScript (const std::vector<HeldNote>& notes)
{
    // Degrees are appended only if at least one note has one; e.g. notes 69 and 81 at 440 and 880
    // Hz with no mapping give "([69,81],[440.0000,880.0000]);".
    const bool mapped = std::any_of (notes.begin(), notes.end(), [] (const HeldNote& n) { return n.mappedDegree.has_value(); });

    return "if(window.updateHeldNotes) window.updateHeldNotes(" + numbersToJson (notes) + "," + frequenciesToJson (notes)
           + (mapped ? "," + degreesToJson (notes) : juce::String()) + ");";
}

double equalTemperedFrequency (int midiNote)
{
    // e.g. note 81: 440 x 2^(12/12) = 880 Hz; note 57 gives 220 Hz.
    return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0);
}
}

std::optional<juce::String> HeldNotePush::update (std::vector<HeldNote> current)
{
    // A pending page reload forces the send even when the list is unchanged; otherwise an equal
    // list is skipped.
    if (! pageNeedsList && current == lastSentHeldNotes)
        return std::nullopt;

    pageNeedsList = false;
    lastSentHeldNotes = std::move (current);
    return HeldNotes::makeScript (lastSentHeldNotes);
}

void HeldNotePush::pageLoaded()
{
    // A fresh page knows no held notes: it needs the list unless it is empty.
    pageNeedsList = ! lastSentHeldNotes.empty();
}
