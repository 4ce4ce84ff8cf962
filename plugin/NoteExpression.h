#pragma once

#include "engine/voice/NoteTuningTable.h"
#include "plugin/NoteEventForwarding.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <bitset>
#include <cstdint>
#include <vector>

namespace Kestrune::NoteExpression
{
/** Offset in semitones of a normalised tuning value: (value - 0.5) * 240. */
inline double tuningValueToSemitones (double value) noexcept { return (value - 0.5) * 240.0; }

class Controller;

/** The plug-in's VST3 client extensions: collects the note events the VST3 client forwards
    before its MIDI conversion, turns tuning values into per-note offsets once per block, and
    hands out the note-expression controller that describes the tuning expression to the host.

    pushNoteEvent, applyPendingEvents and discardPendingEvents run on the audio thread, in the
    order of one process call; queryIEditController on the host's message thread.
*/
class VST3Extensions : public juce::VST3ClientExtensions,
                       public NoteEventTarget
{
public:
    /** Room kept in both event vectors, so ordinary blocks do not allocate. */
    static constexpr std::size_t reservedEvents = 2048;
    /** Events beyond this many waiting for one block are dropped: a host that keeps sending
        without ever processing a block cannot grow the queue without limit. */
    static constexpr std::size_t maxPendingEvents = reservedEvents;

    VST3Extensions();
    ~VST3Extensions() override;

    /** Appends one host event for the coming block. */
    void pushNoteEvent (const NoteEventRecord& record) override;

    /** Hands out the tuning note-expression controller (the same one every time). */
    std::int32_t queryIEditController (const Steinberg::TUID interfaceId, void** obj) override;

    /** Once per block, before any voice starts a note: clears the offsets no voice took in the
        previous block, makes the pushed events this block's active events and stores their
        tuning values in pendingNoteTuning. */
    void applyPendingEvents() noexcept;

    /** For a block the host bypasses: drops the pushed events and any untaken offsets. */
    void discardPendingEvents() noexcept;

    const std::vector<NoteEventRecord>& getActiveNoteEvents() const noexcept { return activeNoteEvents; }
    const std::vector<NoteEventRecord>& getPendingNoteEvents() const noexcept { return pendingNoteEvents; }

    /** The controller, once a host has asked for it (null before). */
    Controller* getController() const noexcept { return controller.load(); }

    /** Offsets in semitones per MIDI note, taken by the voice that starts the note. */
    NoteTuningTable pendingNoteTuning;

private:
    void clearUntakenOffsets() noexcept;

    std::atomic<Controller*> controller { nullptr };
    std::vector<NoteEventRecord> pendingNoteEvents;
    std::vector<NoteEventRecord> activeNoteEvents;
    std::bitset<128> offsetsWritten;

    JUCE_DECLARE_NON_COPYABLE (VST3Extensions)
};

/** Stores the block's tuning values as offsets: each value of type 2 whose note id has a
    note-on in the same events (the last such note-on wins) goes to that note's entry, as
    (value - 0.5) * 240 semitones with the value clamped to 0..1. Non-finite values, other
    types and unknown ids are dropped. Returns the entries written. */
std::bitset<128> applyNoteExpressionEvents (const std::vector<NoteEventRecord>& events, NoteTuningTable& table) noexcept;

} // namespace Kestrune::NoteExpression
