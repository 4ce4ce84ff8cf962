/*
 * Tests the note-expression parts without a host. They cover how tuning events land in the
 * 128-entry offset table, how the extension queues events block by block, the reference-counted
 * controller's replies and text conversions, and how the processor exposes its extension. Events
 * enter a bounded pending queue through pushNoteEvent. applyPendingEvents then moves them to the
 * active list for one block and writes their offsets into pendingNoteTuning, clearing offsets no
 * voice took. discardPendingEvents drops the queue and the offsets, as a bypassed block does.
 */
#include "plugin/NoteExpression.h"
#include "plugin/NoteExpressionController.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace Kestrune::NoteExpression;
using namespace Steinberg;

namespace
{
    // A note-on on channel 0. Fields not set here keep NoteEventRecord's defaults.
    NoteEventRecord noteOn (std::int32_t id, std::int16_t pitch)
    {
        NoteEventRecord r;
        r.kind = noteOnEvent;
        r.noteId = id;
        r.pitch = pitch;
        r.channel = 0;
        return r;
    }

    // The type defaults to tuning, and tests pass 0 when they need a different type.
    NoteEventRecord expression (std::int32_t id, double value, std::uint32_t type = tuningTypeId)
    {
        NoteEventRecord r;
        r.kind = noteExpressionValueEvent;
        r.noteId = id;
        r.typeId = type;
        r.value = value;
        return r;
    }

    // Loads each atomic entry, so the whole table can be compared in a single check.
    std::vector<double> tableValues (const NoteTuningTable& table)
    {
        std::vector<double> values;
        for (const auto& entry : table)
            values.push_back (entry.load());
        return values;
    }

    std::u16string u16 (const char* text)
    {
        // Widens each byte to one UTF-16 unit, which gives the right result only for ASCII text.
        return std::u16string (text, text + std::strlen (text));
    }

    std::string text (const Vst::String128 s)
    {
        std::string out;
        // Narrows each UTF-16 unit by truncation and stops at the first null or after 128 units.
        // That is enough for the ASCII texts compared here.
        for (int i = 0; i < 128 && s[i] != 0; ++i)
            out += (char) s[i];
        return out;
    }

    // Each successful call adds one reference that the caller must release.
    Vst::INoteExpressionController* queryController (VST3Extensions& extensions)
    {
        void* obj = nullptr;
        EXPECT_EQ (extensions.queryIEditController (Vst::INoteExpressionController_iid, &obj), kResultOk);
        return static_cast<Vst::INoteExpressionController*> (obj);
    }
}

TEST (NoteExpressionApply, TuningValuesReachOnlyNotesStartedInTheSameEvents)
{
    struct Case
    {
        const char* name;
        std::vector<NoteEventRecord> events;
        int note;        // the entry to look at
        double expected; // its value afterwards; every other entry stays 0
    };

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A value v becomes an offset of (v - 0.5) × 240 semitones, clamped to ±120. So 0.25 gives
    // -60, 0.6 on the second note-on gives 24, and 1.0 gives 120. A value listed before its
    // note-on still applies.
    const std::vector<Case> cases {
        { "note-on then value", { noteOn (7, 60), expression (7, 0.75) }, 60, 60.0 },
        { "value before its note-on", { expression (7, 0.25), noteOn (7, 60) }, 60, -60.0 },
        { "no note-on for the id", { noteOn (8, 60), expression (7, 0.75) }, 60, 0.0 },
        { "another expression type", { noteOn (7, 60), expression (7, 0.75, 0) }, 60, 0.0 },
        { "the last note-on with the id wins", { noteOn (7, 60), noteOn (7, 64), expression (7, 0.6) }, 64, 24.0 },
        { "exactly 0.5 stores no offset", { noteOn (7, 60), expression (7, 0.5) }, 60, 0.0 },
        { "note id -1 is matched like any other", { noteOn (-1, 61), expression (-1, 1.0) }, 61, 120.0 },
        { "values above 1 are clamped", { noteOn (7, 60), expression (7, 3.0) }, 60, 120.0 },
        { "values below 0 are clamped", { noteOn (7, 60), expression (7, -2.0) }, 60, -120.0 },
        { "NaN is dropped", { noteOn (7, 60), expression (7, nan) }, 60, 0.0 },
        { "infinity is dropped", { noteOn (7, 60), expression (7, std::numeric_limits<double>::infinity()) }, 60, 0.0 },
        { "a pitch outside 0..127 is dropped", { noteOn (7, 128), expression (7, 0.75) }, 127, 0.0 },
    };

    for (const auto& c : cases)
    {
        NoteTuningTable table {};
        for (auto& entry : table)
            entry.store (0.0);

        applyNoteExpressionEvents (c.events, table);
        // Every other entry must stay at zero, so a value that reaches the wrong note fails the
        // check.
        for (int note = 0; note < 128; ++note)
            EXPECT_NEAR (table[(std::size_t) note].load(), note == c.note ? c.expected : 0.0, 1e-12) << c.name << ", note " << note;
    }
}

TEST (NoteExpressionExtension, EventsLiveForOneBlockAndUntakenOffsetsAreCleared)
{
    VST3Extensions extensions;
    extensions.pushNoteEvent (noteOn (7, 60));
    extensions.pushNoteEvent (expression (7, 0.75));
    EXPECT_EQ (extensions.getPendingNoteEvents().size(), 2u);

    // The two queued events become this block's active events, and the matched value writes +60
    // into entry 60.
    extensions.applyPendingEvents();
    EXPECT_EQ (extensions.getActiveNoteEvents().size(), 2u);
    EXPECT_TRUE (extensions.getPendingNoteEvents().empty());
    EXPECT_EQ (extensions.pendingNoteTuning[60].load(), 60.0);

    // No voice took the offset during that block: the next block starts without it.
    extensions.applyPendingEvents();
    EXPECT_TRUE (extensions.getActiveNoteEvents().empty());
    EXPECT_EQ (extensions.pendingNoteTuning[60].load(), 0.0);

    // The same value one block after its note-on changes nothing.
    extensions.pushNoteEvent (noteOn (9, 62));
    extensions.applyPendingEvents();
    extensions.pushNoteEvent (expression (9, 0.75));
    extensions.applyPendingEvents();
    // The note-on belonged to an earlier block, so the later value finds no note-on to match and
    // the table stays all zero.
    EXPECT_EQ (tableValues (extensions.pendingNoteTuning), std::vector<double> (128, 0.0));
}

TEST (NoteExpressionExtension, BypassedBlocksDrainTheQueueAndTheQueueIsBounded)
{
    VST3Extensions extensions;
    // The capacity is noted before anything is pushed, and the checks below compare against it to
    // show that the queue never reallocates.
    const auto capacity = extensions.getPendingNoteEvents().capacity();

    for (int block = 0; block < 10; ++block)
    {
        for (int i = 0; i < 1000; ++i)
            extensions.pushNoteEvent (noteOn (i, 60));
        // Discarding empties the queue, as a bypassed block does.
        extensions.discardPendingEvents();
        EXPECT_TRUE (extensions.getPendingNoteEvents().empty());
    }
    EXPECT_EQ (extensions.getPendingNoteEvents().capacity(), capacity) << "draining kept the queue from growing";

    // Offsets written before a bypassed block do not survive it.
    extensions.pushNoteEvent (noteOn (7, 60));
    extensions.pushNoteEvent (expression (7, 0.75));
    extensions.applyPendingEvents();
    extensions.discardPendingEvents();
    EXPECT_EQ (extensions.pendingNoteTuning[60].load(), 0.0);

    // A host that never lets a block run cannot grow the queue without limit.
    for (std::size_t i = 0; i < VST3Extensions::maxPendingEvents + 500; ++i)
        extensions.pushNoteEvent (noteOn (1, 60));
    EXPECT_EQ (extensions.getPendingNoteEvents().size(), VST3Extensions::maxPendingEvents);
    EXPECT_EQ (extensions.getPendingNoteEvents().capacity(), capacity);
}

TEST (NoteExpressionController, TheSameReferenceCountedControllerEveryTimeAndNothingElse)
{
    auto extensions = std::make_unique<VST3Extensions>();

    // Starts non-null so the test sees the refused query clear it.
    void* obj = reinterpret_cast<void*> (1);
    EXPECT_EQ (extensions->queryIEditController (Vst::IKeyswitchController_iid, &obj), kNoInterface);
    EXPECT_EQ (obj, nullptr);
    // No controller exists until the first successful query.
    EXPECT_EQ (extensions->getController(), nullptr);

    auto* first = queryController (*extensions);
    auto* second = queryController (*extensions);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first, second);
    auto* controller = extensions->getController();
    EXPECT_EQ (controller->getReferenceCount(), 3u); // the extension's and two handed out

    void* viaQuery = nullptr;
    EXPECT_EQ (first->queryInterface (FUnknown_iid, &viaQuery), kResultOk);
    EXPECT_EQ (viaQuery, first);
    EXPECT_EQ (first->queryInterface (Vst::INoteExpressionController_iid, &viaQuery), kResultOk);
    EXPECT_EQ (first->queryInterface (Vst::IKeyswitchController_iid, &viaQuery), kNoInterface);
    EXPECT_EQ (viaQuery, nullptr);
    EXPECT_EQ (first->queryInterface (Vst::INoteExpressionController_iid, nullptr), kInvalidArgument);
    // The two successful queryInterface calls raise 3 to 5. The refused call and the call with a
    // null pointer add nothing.
    EXPECT_EQ (controller->getReferenceCount(), 5u);
    first->release();
    // These two releases give back the references from the two queryInterface calls.
    first->release();

    // The host may keep the controller after the plug-in is gone.
    first->release();
    // Destroying the extension drops its reference, and the controller lives on with second's
    // reference alone.
    extensions.reset();
    EXPECT_EQ (controller->getReferenceCount(), 1u);
    EXPECT_EQ (second->getNoteExpressionCount (0, 0), 1);
    EXPECT_EQ (second->release(), 0u);
}

TEST (NoteExpressionController, DescribesOneBipolarAbsoluteTuningExpression)
{
    VST3Extensions extensions;
    auto* controller = queryController (extensions);

    EXPECT_EQ (controller->getNoteExpressionCount (3, 5), 1);

    Vst::NoteExpressionTypeInfo info;
    // Filled with 0x5a first, so every field and the unused title characters must actually be
    // written.
    std::memset (&info, 0x5a, sizeof (info));
    ASSERT_EQ (controller->getNoteExpressionInfo (0, 0, 0, info), kResultOk);
    // 2 is the tuning type id that these tests pass everywhere.
    EXPECT_EQ (info.typeId, 2u);
    EXPECT_EQ (text (info.title), "Tuning");
    EXPECT_EQ (text (info.shortTitle), "Tun");
    EXPECT_EQ (text (info.units), "semitones");
    EXPECT_EQ (info.title[6], 0); // the rest of the record is zeroed
    EXPECT_EQ (info.title[127], 0);
    EXPECT_EQ (info.unitId, -1);
    EXPECT_EQ (info.valueDesc.defaultValue, 0.5);
    EXPECT_EQ (info.valueDesc.minimum, 0.0);
    EXPECT_EQ (info.valueDesc.maximum, 1.0);
    EXPECT_EQ (info.valueDesc.stepCount, 0);
    // All ones: no parameter is tied to the expression.
    EXPECT_EQ (info.associatedParameterId, 0xFFFFFFFFu);
    // 5 is kIsBipolar | kIsAbsolute, the same flags the host test checks.
    EXPECT_EQ (info.flags, 5);

    Vst::NoteExpressionTypeInfo untouched;
    // A refused index must leave the record byte for byte as it was.
    std::memset (&untouched, 0x33, sizeof (untouched));
    auto copy = untouched;
    EXPECT_EQ (controller->getNoteExpressionInfo (0, 0, 1, untouched), kResultFalse);
    EXPECT_EQ (std::memcmp (&copy, &untouched, sizeof (copy)), 0);

    controller->release();
}

TEST (NoteExpressionController, ValuesBecomeSemitoneTextsWithTwoDecimals)
{
    VST3Extensions extensions;
    auto* controller = queryController (extensions);

    struct Case { double value; const char* expected; };
    // (v - 0.5) × 240, clamped to ±120 and printed with two decimals: 0.501 gives 0.24, and 7.0 is
    // clamped to 120.00.
    const Case cases[] { { 0.75, "60.00" }, { 0.5, "0.00" }, { 0.0, "-120.00" }, { 1.0, "120.00" },
                         { 0.55, "12.00" }, { 0.501, "0.24" }, { 7.0, "120.00" } };
    for (const auto& c : cases)
    {
        Vst::String128 out {};
        ASSERT_EQ (controller->getNoteExpressionStringByValue (0, 0, 2, c.value, out), kResultOk) << c.value;
        EXPECT_EQ (text (out), c.expected) << c.value;
    }

    Vst::String128 out {};
    // Both a type other than tuning and a NaN value are refused.
    EXPECT_EQ (controller->getNoteExpressionStringByValue (0, 0, 0, 0.5, out), kResultFalse);
    EXPECT_EQ (controller->getNoteExpressionStringByValue (0, 0, 2, std::numeric_limits<double>::quiet_NaN(), out), kResultFalse);
    controller->release();
}

TEST (NoteExpressionController, TextsBecomeValuesFromTheirLeadingAsciiNumber)
{
    VST3Extensions extensions;
    auto* controller = queryController (extensions);

    struct Case { std::u16string input; double expected; };
    // A leading ASCII number t gives 0.5 + t / 240, clamped to 0..1. So -24 gives 0.4, +6e1 gives
    // 0.75, and .5 gives 0.5 + 0.5/240. Overflowing exponents clamp, while 1e-999, unreadable
    // text, nan and -inf all give the neutral 0.5.
    const std::vector<Case> cases {
        { u16 ("12"), 0.55 },
        { u16 ("500"), 1.0 },
        { u16 ("abc"), 0.5 },
        { u16 (""), 0.5 },
        { u16 ("  -24 semitones"), 0.4 },
        { u16 ("+6e1"), 0.75 },
        { u16 (".5"), 0.5 + 0.5 / 240.0 },
        { u16 ("1e999"), 1.0 },
        { u16 ("-1e999"), 0.0 },
        { u16 ("1e-999"), 0.5 },
        { u16 ("nan"), 0.5 },
        { u16 ("-inf"), 0.5 },
        // Reading stops at the first character outside ASCII: U+0131 is not read as '1'.
        { u"1\u0131", 0.5 + 1.0 / 240.0 },
        { u"\u0132\u0130", 0.5 },
        // At most 31 characters are read.
        { u16 ("0000000000000000000000000000001"), 0.5 + 1.0 / 240.0 },
        { u16 ("00000000000000000000000000000001"), 0.5 },
    };

    for (const auto& c : cases)
    {
        // In the 32-character text the 1 lies past the limit, so only zeros are read and the
        // result is 0.5.
        double value = -1.0;
        ASSERT_EQ (controller->getNoteExpressionValueByString (0, 0, 2, reinterpret_cast<const Vst::TChar*> (c.input.c_str()), value), kResultOk);
        EXPECT_NEAR (value, c.expected, 1e-12) << std::string (c.input.begin(), c.input.end());
        // No input may produce NaN.
        EXPECT_FALSE (std::isnan (value));
    }

    double value = -1.0;
    EXPECT_EQ (controller->getNoteExpressionValueByString (0, 0, 0, reinterpret_cast<const Vst::TChar*> (u"12"), value), kResultFalse);
    // A refused type leaves the output value untouched.
    EXPECT_EQ (value, -1.0);
    controller->release();
}

TEST (NoteExpressionProcessor, HandsOutItsExtensionAndDrainsEventsWhenBypassed)
{
    KVessikAudioProcessor processor;
    // The processor's noteExpression member serves both as its VST3 client extension and as the
    // target for note events.
    EXPECT_EQ (processor.getVST3ClientExtensions(), &processor.noteExpression);
    EXPECT_EQ (processor.getNoteEventTarget(), &processor.noteExpression);
    // The cast goes through AudioProcessor, so the check looks at the object's dynamic type.
    EXPECT_NE (dynamic_cast<juce::VST3ClientExtensions*> (static_cast<juce::AudioProcessor*> (&processor)), nullptr);

    void* a = nullptr;
    void* b = nullptr;
    EXPECT_EQ (processor.queryIEditController (Vst::INoteExpressionController_iid, &a), kResultOk);
    EXPECT_EQ (processor.queryIEditController (Vst::INoteExpressionController_iid, &b), kResultOk);
    EXPECT_EQ (a, b);
    static_cast<FUnknown*> (a)->release();
    static_cast<FUnknown*> (b)->release();

    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    processor.noteExpression.pushNoteEvent (noteOn (7, 60));
    processor.noteExpression.pushNoteEvent (expression (7, 0.75));
    // A bypassed block leaves the queue empty and no offset at note 60, the same outcome
    // discardPendingEvents gives above.
    processor.processBlockBypassed (buffer, midi);
    EXPECT_TRUE (processor.noteExpression.getPendingNoteEvents().empty());
    EXPECT_EQ (processor.noteExpression.pendingNoteTuning[60].load(), 0.0);
}
