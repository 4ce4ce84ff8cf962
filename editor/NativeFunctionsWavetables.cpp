// The wavetables' native functions: the factory tables' waveforms, the user wavetable
// library, the table each oscillator plays, and the wavetable editor's copy.
#include "editor/FileDialogs.h"
#include "editor/NativeFunctionHelpers.h"
#include "editor/NativeFunctionsInternal.h"
#include "editor/WebJson.h"
#include "plugin/PluginProcessor.h"

#include <cmath>

namespace NativeFunctions
{
using namespace NativeFunctionHelpers;

/** The oscillator argument at that position, or the default when it is not given. */
static std::optional<int> readOscillator (const Arguments& args, int index, int fallback = 0)
{
    // When the argument is left out, the oscillator is the fallback, 0 by default. An argument
    // that is given but is not an integer yields nullopt, which callers treat as a failure rather
    // than as the default.
    return isGiven (args, index) ? readInt (args[index]) : std::optional<int> (fallback);
}

//==============================================================================
// Factory wavetables

/** The factory table of a valid index, else null. */
static const Wavetable* factoryTable (KVessikAudioProcessor& processor, std::optional<int> index)
{
    const auto& tables = processor.factoryWavetables;

    // Refused when the index is missing, when the factory list was never created, or when the
    // index lies outside 0 to size-1. isPositiveAndBelow also rejects negative indices.
    if (! index || tables == nullptr || ! juce::isPositiveAndBelow (*index, (int) tables->size()))
        return nullptr;

    return (*tables)[(size_t) *index].table.get();
}

static juce::String frameToJson (const Wavetable& table, int frame)
{
    // A full frame of Wavetable::frameSize samples is read into a scratch vector and then written
    // out as a waveform.
    std::vector<float> samples ((size_t) Wavetable::frameSize);
    table.readFrame (frame, samples.data());
    return waveformToJson (samples.data(), Wavetable::frameSize);
}

/** Frame (n - 1) x p in single precision, truncated toward zero and clamped to the table. */
static int frameForPosition (const Wavetable& table, double position)
{
    const auto p = toFloat (juce::jlimit (-2.0, 2.0, position));
    // For 64 frames at position 0.5, (int)(63 × 0.5) gives frame 31. At -0.5 it gives -31, which
    // the clamp turns into 0. At 2 it gives 126, which clamps to 63.
    const auto f = (int) ((float) (table.numFrames - 1) * p);
    return juce::jlimit (0, table.numFrames - 1, f);
}

void getWavetableFrame (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    // The table is looked up only when two arguments were given. Otherwise table stays null and
    // the call answers void.
    const auto* table = args.size() >= 2 ? factoryTable (processorOf (editor), readInt (args[0])) : nullptr;
    const auto frame = args.size() >= 2 ? readInt (args[1]) : std::nullopt;

    // The frame must lie in 0 to numFrames-1. Nothing is clamped here, unlike
    // getWavetableFrameForPosition.
    if (table == nullptr || ! frame || ! juce::isPositiveAndBelow (*frame, table->numFrames))
        return complete (juce::var());

    complete (frameToJson (*table, *frame));
}

void getWavetableInfo (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    auto& processor = processorOf (editor);
    const auto index = args.size() >= 1 ? readInt (args[0]) : std::nullopt;
    const auto* table = factoryTable (processor, index);

    if (table == nullptr)
        return complete (juce::var());

    const auto& infos = processor.factoryWavetableInfos;
    // index is set here, because factoryTable returned a table. The info list may be shorter than
    // the table list, and then name and category are empty strings.
    const auto hasInfo = *index < (int) infos.size();
    const auto name = hasInfo ? infos[(size_t) *index].name : juce::String();
    const auto category = hasInfo ? infos[(size_t) *index].category : juce::String();

    // numTables counts the factory tables, not their infos.
    complete ("{\"numFrames\":" + juce::String (table->numFrames) + ",\"shapeName\":\"" + name + "\",\"category\":\""
              + category + "\",\"numTables\":" + juce::String ((int) processor.factoryWavetables->size()) + "}");
}

void getWavetableFrameForPosition (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto* table = args.size() >= 2 ? factoryTable (processorOf (editor), readInt (args[0])) : nullptr;
    const auto position = args.size() >= 2 ? readDouble (args[1]) : std::nullopt;

    // A table with no frames is refused, so frameForPosition never clamps into an empty range.
    if (table == nullptr || ! position || table->numFrames < 1)
        return complete (juce::var());

    complete (frameToJson (*table, frameForPosition (*table, *position)));
}

//==============================================================================
// User wavetables and the oscillators' tables

void getUserWavetableList (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    // The library's names are escaped into a JSON array of strings.
    complete (escapedStringsToJson (processorOf (editor).userWavetableLibrary.getNames()));
}

void importUserWavetable (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto oscillator = readOscillator (args, 0);

    // A given oscillator argument that is not an integer is answered with the shared failure
    // value. A missing one means oscillator 0.
    if (! oscillator)
        return complete (failureValue (Failure::unsuccessful));

    // The oscillator index is passed to the dialog launcher along with the completion, and the
    // launcher answers the page.
    FileDialogs::launch (editor, FileDialogs::Kind::importWavetable, std::move (complete), *oscillator);
}

void importUserWavetableData (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    // Fewer than three arguments is reported as missing arguments. With three, a bad type fails
    // later with its own answer.
    if (args.size() < 3)
        return complete (failureValue (Failure::missingArguments));

    auto& processor = processorOf (editor);
    const auto oscillator = readInt (args[0]);
    const auto base64 = readString (args[1]);
    const auto name = readString (args[2]);   // another type is no name: the import fails

    // The decoded bytes go into a growable memory stream, and 256 is only its starting size.
    juce::MemoryOutputStream decoded (256);

    // Base64 that is not text and text that does not decode share one error answer.
    if (! base64 || ! juce::Base64::convertFromBase64 (decoded, *base64))
        return complete (R"({"success":false,"error":"Invalid base64 data"})");

    // A refused import answers with the library's reason (the audio's damage, a name that
    // cannot be a file name, a failed write), so the page can say why.
    juce::String reason;
    // When the oscillator is not an integer or the name is not text, the library is never called
    // and stored stays empty. reason is then empty too, so the answer is "Import failed".
    const auto stored = oscillator && name ? processor.userWavetableLibrary.importFromData (decoded.getData(), decoded.getDataSize(),
                                                                                             *name, &reason)
                                           : juce::String();

    if (stored.isEmpty())
        return complete ("{\"success\":false,\"error\":" + WebJson::quote (reason.isNotEmpty() ? reason : "Import failed") + "}");

    // The name the library returns is the one assigned to the oscillator and answered, not the
    // name passed in.
    assignUserWavetable (processor, *oscillator, stored);
    complete ("{\"success\":true,\"name\":" + WebJson::quote (stored) + "}");
}

void selectUserWavetable (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto oscillator = args.size() >= 2 ? readInt (args[0]) : std::nullopt;
    const auto name = args.size() >= 2 ? readString (args[1]) : std::nullopt;

    if (! oscillator || ! name)
        return complete (false);

    // Answers assignUserWavetable's own result.
    complete (assignUserWavetable (processorOf (editor), *oscillator, *name));
}

void clearUserWavetableOverride (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto oscillator = args.size() >= 1 ? readInt (args[0]) : std::nullopt;

    if (! oscillator)
        return complete (false);

    auto& processor = processorOf (editor);
    // Any edit running on that oscillator is ended before its user table is cleared. An invalid
    // oscillator is passed straight to both calls.
    endEditOf (processor, *oscillator);
    processor.clearUserWavetable (*oscillator);
    complete (true);
}

void deleteUserWavetable (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto name = args.size() >= 1 ? readString (args[0]) : std::nullopt;

    if (! name)
        return complete (false);

    auto& processor = processorOf (editor);

    // Oscillators 0 and 1 are checked, and each one playing the named table has its edit ended and
    // its user table cleared before the library removes the file. The oscillators are cleared even
    // when removal then answers false.
    for (int oscillator = 0; oscillator < 2; ++oscillator)
    {
        if (processor.getUserWavetableName (oscillator) == *name)
        {
            endEditOf (processor, oscillator);
            processor.clearUserWavetable (oscillator);
        }
    }

    complete (processor.userWavetableLibrary.removeTable (*name));
}

void getActiveOscInfo (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto oscillator = args.size() >= 1 ? readInt (args[0]) : std::nullopt;

    if (! oscillator)
        return complete (juce::var());

    auto& processor = processorOf (editor);

    // A user table is reported by its name and frame count, with 0 frames when getCurrentWavetable
    // gives no table.
    if (processor.hasUserWavetable (*oscillator))
    {
        const auto* table = processor.getCurrentWavetable (*oscillator);
        return complete ("{\"isUser\":true,\"name\":" + WebJson::quote (processor.getUserWavetableName (*oscillator))
                         + ",\"numFrames\":" + juce::String (table != nullptr ? table->numFrames : 0) + "}");
    }

    const auto& tables = processor.factoryWavetables;
    // last is the highest factory index, and it stays at 0 even for an empty list.
    const int last = juce::jmax (0, (int) tables->size() - 1);
    int index = 0;

    if (const auto* raw = processor.parameterTree.getRawParameterValue (*oscillator == 0 ? "oscATable" : "oscBTable"))
    {
        const auto value = raw->load();
        // The raw parameter is a float. NaN maps to 0, and any other value is truncated and
        // clamped to 0 to last, so 2.7 gives table 2 and 99 with ten tables gives 9. When the
        // parameter does not exist, the index stays 0.
        index = std::isnan (value) ? 0 : (int) juce::jlimit (0.0f, (float) last, std::trunc (value));
    }

    const auto& infos = processor.factoryWavetableInfos;
    const auto name = index < (int) infos.size() ? infos[(size_t) index].name : juce::String();
    // factoryTable may still return null, for example when the factory list is empty, and
    // numFrames is then reported as 0.
    const auto* table = factoryTable (processor, index);

    complete ("{\"isUser\":false,\"factoryIndex\":" + juce::String (index) + ",\"name\":\"" + name
              + "\",\"numFrames\":" + juce::String (table != nullptr ? table->numFrames : 0) + "}");
}

void getActiveOscFrame (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto oscillator = args.size() >= 2 ? readInt (args[0]) : std::nullopt;
    const auto position = args.size() >= 2 ? readDouble (args[1]) : std::nullopt;

    if (! oscillator || ! position)
        return complete (juce::var());

    // Unlike the factory-table position lookup, this frame comes from whatever the oscillator
    // currently plays, user or factory.
    const auto* table = processorOf (editor).getCurrentWavetable (*oscillator);

    if (table == nullptr || table->numFrames < 1)
        return complete (juce::var());

    complete (frameToJson (*table, frameForPosition (*table, *position)));
}

//==============================================================================
// Wavetable editor

static WavetableEditBuffer& editBufferOf (KVessikAudioProcessorEditor& editor) { return processorOf (editor).wavetableEditBuffer; }

void startWavetableEditor (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto oscillator = readOscillator (args, 0);
    auto& processor = processorOf (editor);

    if (oscillator)
        processor.startWavetableEdit (*oscillator);   // ends a running edit first

    // The edit copy is read whether or not an edit was started. A missing oscillator or a null
    // copy then answers tableNotLoaded.
    const auto* copy = processor.wavetableEditBuffer.getTable();

    if (! oscillator || copy == nullptr)
        return complete (failureValue (Failure::tableNotLoaded));

    // The answer carries the frame count and frame 0's first 128 harmonics, written with four
    // decimal places.
    complete ("{\"numFrames\":" + juce::String (copy->numFrames) + ",\"harmonics\":"
              + numbersToJson (processor.wavetableEditBuffer.getFrameHarmonics (0, 128), 4) + "}");
}

void stopWavetableEditor (KVessikAudioProcessorEditor& editor, const Arguments&, Completion complete)
{
    auto& processor = processorOf (editor);
    // Only the oscillator the bank reports as being edited is stopped. A negative value means no
    // edit is running, and the call still answers true.
    const auto editing = processor.wavetableBank.getEditingOscillator();

    if (editing >= 0)
        processor.stopWavetableEdit (editing);

    complete (true);
}

/** The edit copy's frame as a waveform, or void when there is no such frame. */
static juce::var editedFrameToJson (WavetableEditBuffer& buffer, std::optional<int> frame)
{
    const auto* copy = buffer.getTable();

    // No copy, no frame, or a frame outside 0 to numFrames-1 of the copy gives void.
    if (copy == nullptr || ! frame || ! juce::isPositiveAndBelow (*frame, copy->numFrames))
        return {};

    const auto samples = buffer.getFrameSamples (*frame);
    return waveformToJson (samples.data(), (int) samples.size());
}

void getEditorFrameWaveform (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    complete (editedFrameToJson (editBufferOf (editor), args.size() >= 1 ? readInt (args[0]) : std::nullopt));
}

void getFrameHarmonics (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto frame = args.size() >= 2 ? readInt (args[0]) : std::nullopt;
    const auto count = args.size() >= 2 ? readInt (args[1]) : std::nullopt;

    if (! frame || ! count)
        return complete (juce::var());

    const auto values = editBufferOf (editor).getFrameHarmonics (*frame, *count);
    // An empty harmonics list answers void rather than an empty array.
    complete (values.empty() ? juce::var() : juce::var (numbersToJson (values, 4)));
}

void setFrameHarmonics (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    const auto frame = args.size() >= 2 ? readInt (args[0]) : std::nullopt;
    const auto harmonicsText = args.size() >= 2 ? readString (args[1]) : std::nullopt;

    if (! frame || ! harmonicsText)
        return complete (juce::var());

    // Refused as a whole when the text is not an array or any element is no number.
    const auto values = readNumberArray (*harmonicsText);

    if (! values)
        return complete (juce::var());

    // Harmonics above the highest one a frame has are ignored by the buffer anyway.
    const auto count = juce::jmin (values->size(), (size_t) WavetableEditBuffer::maxHarmonics);
    // The list is cut to maxHarmonics before each number is converted to float.
    std::vector<float> magnitudes;
    magnitudes.reserve (count);

    for (size_t i = 0; i < count; ++i)
        magnitudes.push_back (toFloat ((*values)[i]));

    auto& buffer = editBufferOf (editor);
    buffer.setFrameHarmonics (*frame, magnitudes);
    // The buffer is called even for a frame it does not hold. The answer is the frame's waveform
    // after the change, or void when the copy has no such frame.
    complete (editedFrameToJson (buffer, frame));
}

void applyFrameOperation (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    if (args.size() < 2)
        return complete (false);

    auto& buffer = editBufferOf (editor);
    const auto operationName = readString (args[0]);
    const auto frameList = readString (args[1]);
    // Only these nine names are accepted. Any other name answers false before the frame list is
    // parsed.
    static const juce::StringArray operations { "normalize", "normalizeGlobal", "fade", "reverse", "reverseOrder", "smooth",
                                                "keepUndoStep", "undo", "redo" };

    // Nothing to change, or an operation that does not exist: no success to report.
    if (! operationName || ! frameList || ! buffer.hasCopy() || ! operations.contains (*operationName))
        return complete (false);

    // The frame list: the elements of a JSON array as ints, none when the text holds no array.
    // An element that is no number, or a parameter given that is none, fails the operation.
    const auto& operation = *operationName;
    std::vector<int> frames;
    // When the text does not hold a JSON array, frames stays empty and the operation still runs,
    // with no frames.
    const auto parsed = parseJsonArgument (*frameList);

    if (const auto* array = parsed.getArray())
    {
        for (auto& element : *array)
        {
            const auto index = readInt (element);

            if (! index)
                return complete (false);

            frames.push_back (*index);
        }
    }

    const auto hasParameter = isGiven (args, 2);
    // When the parameter is left out, each operation falls back to its own default below: 10 for
    // fade and 0.5 for smooth.
    const auto parameter = hasParameter ? readDouble (args[2]) : std::nullopt;

    if (hasParameter && ! parameter)
        return complete (false);

    // The edit copy's undo history: the page keeps a step of the frames it is about to change,
    // and undo and redo put back exactly what those frames held. False when nothing was done.
    if (operation == "keepUndoStep")
        return complete (buffer.keepUndoStep (frames));
    if (operation == "undo")
        return complete (buffer.undo());
    if (operation == "redo")
        return complete (buffer.redo());

    if (operation == "normalize")
        buffer.normalize (frames, true);
    else if (operation == "normalizeGlobal")
        buffer.normalize (frames, false);
    else if (operation == "fade")
        buffer.fade (frames, parameter ? toFloat (*parameter) : 10.0f);
    else if (operation == "reverse")
        buffer.reverse (frames);
    else if (operation == "reverseOrder")
        buffer.reverseOrder (frames);
    else if (operation == "smooth")
        buffer.smooth (frames, parameter ? toFloat (*parameter) : 0.5f);

    // The six edit operations answer true once they have run. Only the three undo-history
    // operations report a result of their own.
    complete (true);
}

void saveEditedWavetable (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    // Only a string names a file: an object or a number is refused, not turned into a name.
    const auto name = args.size() >= 1 ? readString (args[0]) : std::nullopt;

    if (! name)
        return complete (failureValue (Failure::unsuccessful));

    auto& processor = processorOf (editor);

    // The save rescans the library; the bank then looks every oscillator's table up again.
    if (! processor.wavetableEditBuffer.save (*name, processor.userWavetableLibrary))
        return complete (failureValue (Failure::unsuccessful));

    // The answer echoes the name as it was given, quoted for JSON.
    complete ("{\"success\":true,\"name\":" + WebJson::quote (*name) + "}");
}

void getAllEditorFrameWaveforms (KVessikAudioProcessorEditor& editor, const Arguments& args, Completion complete)
{
    // Outlines use 64 points when no count is given. A given count is capped at maxOutlinePoints
    // but never raised, so a small or negative count reaches the buffer unchanged.
    auto points = 64;

    if (isGiven (args, 0))
    {
        const auto requested = readInt (args[0]);

        if (! requested)
            return complete (juce::var());

        points = juce::jmin (*requested, WavetableEditBuffer::maxOutlinePoints);
    }

    const auto outlines = editBufferOf (editor).getAllFrameWaveforms (points);
    juce::StringArray frames;

    // Each frame's outline becomes one inner array written with three decimal places, giving an
    // array of arrays with one entry per outline the buffer returns.
    for (auto& outline : outlines)
        frames.add (numbersToJson (outline, 3));

    complete ("[" + frames.joinIntoString (",") + "]");
}
}
