#pragma once

// Included by the VST3 client's own translation unit before the framework's headers:
// standard headers only, no JUCE and no VST3 SDK declarations.

#include <cstdint>

namespace Kestrune::NoteExpression
{
/** What a VST3 host's event was. */
enum NoteEventKind : std::uint8_t
{
    noteOnEvent = 0,
    noteOffEvent = 1,
    noteExpressionValueEvent = 2
};

/** The VST3 note-expression type this plug-in applies: tuning. */
constexpr std::uint32_t tuningTypeId = 2;

/** One note-on, note-off or note-expression value from the host's event list. */
struct NoteEventRecord
{
    std::uint8_t kind = noteOnEvent;
    std::int32_t sampleOffset = 0;
    std::int32_t noteId = -1;
    std::int16_t pitch = -1;
    std::int16_t channel = -1;
    std::uint32_t typeId = 0;
    double value = 0.0;
};

/** Receives the host's note events (the processor's VST3 client extensions). */
class NoteEventTarget
{
public:
    virtual ~NoteEventTarget() = default;
    virtual void pushNoteEvent (const NoteEventRecord& record) = 0;
};

/** Implemented by the processor: where the VST3 client forwards the host's note events. */
class NoteEventSink
{
public:
    virtual ~NoteEventSink() = default;

    /** The receiver of the events (null: nothing is forwarded). */
    virtual NoteEventTarget* getNoteEventTarget() noexcept = 0;
};

/** Called by the VST3 client's process call with the host's input event list, after the
    block's parameter changes and before the list becomes MIDI: pushes every note-on, note-off
    and note-expression value, in list order, and skips events that cannot be fetched and all
    other types. A template over the SDK's event types, so that this header needs no VST3 SDK
    declarations: the client instantiates it with Steinberg::Vst::Event. */
template <typename Event, typename EventList>
void forwardNoteEvents (EventList& list, NoteEventTarget& target)
{
    const auto count = list.getEventCount();

    for (decltype (list.getEventCount()) index = 0; index < count; ++index)
    {
        Event event {};
        if (list.getEvent (index, event) != 0) // kResultOk
            continue;

        NoteEventRecord record;
        record.sampleOffset = event.sampleOffset;

        switch (event.type)
        {
            case Event::kNoteOnEvent:
                record.kind = noteOnEvent;
                record.noteId = event.noteOn.noteId;
                record.pitch = event.noteOn.pitch;
                record.channel = event.noteOn.channel;
                break;

            case Event::kNoteOffEvent:
                record.kind = noteOffEvent;
                record.noteId = event.noteOff.noteId;
                record.pitch = event.noteOff.pitch;
                record.channel = event.noteOff.channel;
                break;

            case Event::kNoteExpressionValueEvent:
                record.kind = noteExpressionValueEvent;
                record.noteId = event.noteExpressionValue.noteId;
                record.typeId = event.noteExpressionValue.typeId;
                record.value = event.noteExpressionValue.value;
                break;

            default:
                continue;
        }

        target.pushNoteEvent (record);
    }
}
} // namespace Kestrune::NoteExpression
