/*
 * Implements the VST3 client extensions and the tuning note-expression controller. On the audio
 * thread, pushNoteEvent queues each forwarded host event. Once per block, applyPendingEvents first
 * zeroes the per-note offsets left untaken from the previous block, then turns the queue into the
 * active list and writes tuning offsets into pendingNoteTuning through applyNoteExpressionEvents,
 * remembering which notes it wrote. On the host side, queryIEditController creates one Controller
 * lazily and shares it, and the Controller converts between its normalised value and semitone
 * text.
 */
#include "plugin/NoteExpression.h"
#include "plugin/NoteExpressionController.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace Kestrune::NoteExpression
{
using namespace Steinberg;

//==============================================================================
VST3Extensions::VST3Extensions()
{
    // Both vectors get this capacity. pushNoteEvent never grows the pending one past
    // maxPendingEvents, which equals it, and applyPendingEvents only swaps and clears them, so
    // neither reallocates on the audio thread.
    pendingNoteEvents.reserve (reservedEvents);
    activeNoteEvents.reserve (reservedEvents);
    // Every note starts with an offset of 0 semitones.
    for (auto& entry : pendingNoteTuning)
        entry.store (0.0);
}

VST3Extensions::~VST3Extensions()
{
    // Gives up the extension's own reference, the one the controller was created with; a host
    // still holding references keeps the controller alive until its last release.
    if (auto* c = controller.exchange (nullptr))
        c->release();
}

void VST3Extensions::pushNoteEvent (const NoteEventRecord& record)
{
    // Once the limit is reached, further events before the next block are dropped without notice.
    if (pendingNoteEvents.size() < maxPendingEvents)
        pendingNoteEvents.push_back (record);
}

std::int32_t VST3Extensions::queryIEditController (const TUID interfaceId, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;

    // Only the note-expression controller interface is served here; any other id yields
    // kNoInterface with the out-pointer cleared.
    if (! FUnknownPrivate::iidEqual (interfaceId, Vst::INoteExpressionController_iid))
    {
        *obj = nullptr;
        return kNoInterface;
    }

    auto* c = controller.load();
    // Created on first request. If two threads race, compare_exchange_strong lets one pointer win.
    // The loser releases its own object (count 1 to 0, so it is deleted) and uses the winner's,
    // which the failed exchange has loaded into c.
    if (c == nullptr)
    {
        auto* created = new Controller();
        if (controller.compare_exchange_strong (c, created))
            c = created;
        else
            created->release(); // another thread made one first: use that
    }

    // This is the reference handed to the caller; the extension keeps the creation reference until
    // it is destroyed.
    c->addRef();
    *obj = static_cast<Vst::INoteExpressionController*> (c);
    return kResultOk;
}

void VST3Extensions::clearUntakenOffsets() noexcept
{
    // In the usual case no offset was written in the last block, so the scan of 128 entries is
    // skipped.
    if (offsetsWritten.none())
        return;

    // Only the entries written by the last applyNoteExpressionEvents are reset to 0.
    for (std::size_t note = 0; note < offsetsWritten.size(); ++note)
        if (offsetsWritten[note])
            pendingNoteTuning[note].store (0.0);

    offsetsWritten.reset();
}

void VST3Extensions::applyPendingEvents() noexcept
{
    // An offset lives for the block it arrived in: a note that did not start then never takes it.
    clearUntakenOffsets();

    activeNoteEvents.clear();
    std::swap (activeNoteEvents, pendingNoteEvents); // keeps both capacities: no allocation
    pendingNoteEvents.clear();

    // With no events, offsetsWritten keeps the empty set that clearUntakenOffsets just left.
    if (! activeNoteEvents.empty())
        offsetsWritten = applyNoteExpressionEvents (activeNoteEvents, pendingNoteTuning);
}

void VST3Extensions::discardPendingEvents() noexcept
{
    // Same cleanup as a processed block, so an offset from before the bypass cannot reach a note
    // started after it.
    clearUntakenOffsets();
    activeNoteEvents.clear();
    pendingNoteEvents.clear();
}

//==============================================================================
std::bitset<128> applyNoteExpressionEvents (const std::vector<NoteEventRecord>& events, NoteTuningTable& table) noexcept
{
    std::bitset<128> written;

    for (const auto& value : events)
    {
        // Only finite tuning-type values are used; note-ons serve only as the id-to-pitch lookup
        // below.
        if (value.kind != noteExpressionValueEvent || value.typeId != tuningTypeId || ! std::isfinite (value.value))
            continue;

        // The pitch of the last note-on with this id in the block, wherever it lies.
        int pitch = -1;
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->kind == noteOnEvent && it->noteId == value.noteId)
            {
                pitch = it->pitch;
                break;
            }

        // A value is dropped when no note-on in the list has its id, or when the pitch lies
        // outside 0..127.
        if (pitch < 0 || pitch > 127)
            continue;

        // Example: value 0.55 for note id 7, with a note-on of id 7 at pitch 60 in the list,
        // stores (0.55 - 0.5) * 240 = 12 semitones at entry 60. Several values for one pitch: the
        // last in list order wins.
        table[(std::size_t) pitch].store (tuningValueToSemitones (std::clamp (value.value, 0.0, 1.0)));
        written.set ((std::size_t) pitch);
    }

    return written;
}

//==============================================================================
tresult PLUGIN_API Controller::queryInterface (const TUID interfaceId, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;

    // Answers for FUnknown and INoteExpressionController only, adding the reference the caller
    // must release.
    if (FUnknownPrivate::iidEqual (interfaceId, FUnknown_iid)
        || FUnknownPrivate::iidEqual (interfaceId, Vst::INoteExpressionController_iid))
    {
        addRef();
        *obj = static_cast<Vst::INoteExpressionController*> (this);
        return kResultOk;
    }

    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API Controller::addRef()
{
    // Returns the new count.
    return ++refCount;
}

uint32 PLUGIN_API Controller::release()
{
    const auto remaining = --refCount;
    // The release that brings the count to 0 deletes the object. The count is kept in a local
    // first, so the return does not read a member after deletion.
    if (remaining == 0)
        delete this;
    return remaining;
}

int32 PLUGIN_API Controller::getNoteExpressionCount (int32, int16)
{
    // One expression for every bus and channel.
    return 1;
}

namespace
{
    void copyText (Vst::String128 destination, const char* text)
    {
        std::size_t i = 0;
        // Copies at most 127 characters and always terminates, so the 128-element String128 cannot
        // overflow; each byte widens to one TChar, which suits the ASCII texts passed here.
        for (; text[i] != 0 && i < 127; ++i)
            destination[i] = (Vst::TChar) text[i];
        destination[i] = 0;
    }
}

tresult PLUGIN_API Controller::getNoteExpressionInfo (int32, int16, int32 index, Vst::NoteExpressionTypeInfo& info)
{
    // Only index 0 exists.
    if (index != 0)
        return kResultFalse;

    // The whole struct is zeroed first, so fields not set below, and the text arrays beyond their
    // terminators, hold zero.
    std::memset (&info, 0, sizeof (info));
    info.typeId = tuningTypeId;
    copyText (info.title, "Tuning");
    copyText (info.shortTitle, "Tun");
    copyText (info.units, "semitones");
    info.unitId = -1;
    // 0.5, the centre of 0..1, is 0 semitones by tuningValueToSemitones.
    info.valueDesc.defaultValue = 0.5;
    info.valueDesc.minimum = 0.0;
    info.valueDesc.maximum = 1.0;
    info.valueDesc.stepCount = 0;
    info.associatedParameterId = 0xFFFFFFFFu;
    info.flags = Vst::NoteExpressionTypeInfo::kIsBipolar | Vst::NoteExpressionTypeInfo::kIsAbsolute;
    return kResultOk;
}

tresult PLUGIN_API Controller::getNoteExpressionStringByValue (int32, int16, Vst::NoteExpressionTypeID id,
                                                               Vst::NoteExpressionValue value, Vst::String128 string)
{
    if (id != tuningTypeId || string == nullptr || ! std::isfinite (value))
        return kResultFalse;

    // Two decimals, always with a point whatever the host's locale.
    char text[32] {};
    // to_chars gets 31 of the 32 bytes, leaving one for the terminator. Clamped values give at
    // most 120.00 or -120.00; for example 0.55 gives 12.00.
    const auto result = std::to_chars (text, text + 31, tuningValueToSemitones (std::clamp (value, 0.0, 1.0)),
                                       std::chars_format::fixed, 2);
    *result.ptr = 0;
    copyText (string, text);
    return kResultOk;
}

double Controller::parseTuningText (const Vst::TChar* text) noexcept
{
    char ascii[32] {};
    std::size_t length = 0;
    // Reading stops at 31 characters, at the terminator, or at the first character of 0x80 or
    // above, so the narrowing cast only meets ASCII.
    if (text != nullptr)
        for (; length < 31 && text[length] != 0 && (std::uint16_t) text[length] < 0x80; ++length)
            ascii[length] = (char) text[length];

    // Leading spaces, an optional sign, then a decimal number with optional point and exponent.
    const char* p = ascii;
    const char* end = ascii + length;
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;

    double sign = 1.0;
    // The sign is taken here because from_chars does not accept a leading '+'.
    if (p < end && (*p == '+' || *p == '-'))
        sign = *p++ == '-' ? -1.0 : 1.0;

    if (p == end || ! ((*p >= '0' && *p <= '9') || *p == '.'))
        return 0.5; // nothing readable: no change (also keeps "nan" and "inf" out)

    double number = 0.0;
    const auto parsed = std::from_chars (p, end, number, std::chars_format::general);
    // On out-of-range, from_chars leaves number unchanged, so it is set from the exponent.
    // "1e-400" reads as 0 and gives 0.5; "1e400" reads as HUGE_VAL and gives 1.0, or 0.0 with a
    // minus sign.
    if (parsed.ec == std::errc::result_out_of_range)
    {
        // Too large one way or too small the other: find which from the exponent's sign.
        const char* e = std::find_if (p, parsed.ptr, [] (char c) { return c == 'e' || c == 'E'; });
        number = (e != parsed.ptr && e + 1 < parsed.ptr && e[1] == '-') ? 0.0 : HUGE_VAL;
    }
    else if (parsed.ec != std::errc())
    {
        // Any other parse error, such as a lone ".", reads as 0 semitones.
        number = 0.0;
    }

    // Inverts tuningValueToSemitones: "12" gives 12 / 240 + 0.5 = 0.55, "-120" gives 0, and "500"
    // clamps to 1. An infinite result goes to 1 or 0 by its sign.
    const double normalised = sign * number / 240.0 + 0.5;
    return std::isfinite (normalised) ? std::clamp (normalised, 0.0, 1.0) : (normalised > 0.0 ? 1.0 : 0.0);
}

tresult PLUGIN_API Controller::getNoteExpressionValueByString (int32, int16, Vst::NoteExpressionTypeID id,
                                                               const Vst::TChar* string, Vst::NoteExpressionValue& value)
{
    if (id != tuningTypeId)
        return kResultFalse;

    // Unreadable text still succeeds, with 0.5.
    value = parseTuningText (string);
    return kResultOk;
}
} // namespace Kestrune::NoteExpression
