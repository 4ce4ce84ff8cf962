/*
 * Hosts one VST3 plug-in through JUCE for a command-line tool. It finds and instantiates the
 * plug-in in a bundle, describes it and its parameters, renders a MIDI sequence offline into a
 * stereo buffer, writes that buffer to a WAV file, and saves or restores the instance's state. A
 * run goes through load, then an optional restoreState, then render and writeWav. Apart from the
 * constructor, scan and load, the methods are static and act on a given instance. restoreState
 * checks and rebuilds a state file's bytes with readSavedState before the plug-in sees them, and
 * applyState captures what the plug-in writes to standard error while restoring.
 */
#include "tools/kvhost/PluginHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <pluginterfaces/base/ipluginbase.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <dlfcn.h>
#include <iostream>
#include <limits>
#include <string_view>
#include <unistd.h>

PluginHost::PluginHost()
{
    // The constructor registers only this format, so getFormat(0) in scan returns it.
    formats.addFormat (new juce::VST3PluginFormat());
}

bool PluginHost::scan (const juce::File& bundle, juce::OwnedArray<juce::PluginDescription>& found, juce::String& error)
{
    // found is cleared first, so every failure below leaves the caller with an empty list.
    found.clear();

    if (! bundle.exists())
    {
        error = "No such file or folder: " + bundle.getFullPathName();
        return false;
    }

    auto* format = formats.getFormat (0);

    // Paths the format does not recognise are refused before any attempt to load them.
    if (! format->fileMightContainThisPluginType (bundle.getFullPathName()))
    {
        error = "Not a VST3 bundle (expected a path ending in .vst3): " + bundle.getFullPathName();
        return false;
    }

    // An empty result means the binary could not be loaded or holds no plug-in class; both cases
    // get the same error.
    format->findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
    {
        error = "Could not load a VST3 plug-in from " + bundle.getFullPathName();
        return false;
    }

    return true;
}

std::unique_ptr<juce::AudioPluginInstance> PluginHost::load (const juce::File& bundle,
                                                             double sampleRate,
                                                             int blockSize,
                                                             juce::String& error,
                                                             juce::PluginDescription* description)
{
    juce::OwnedArray<juce::PluginDescription> found;

    if (! scan (bundle, found, error))
        return {};

    juce::String createError;
    // Only the first description found is instantiated, so a bundle with several classes yields
    // its first.
    auto instance = formats.createPluginInstance (*found.getFirst(), sampleRate, blockSize, createError);

    if (instance == nullptr)
    {
        error = "Could not create the plug-in: " + (createError.isNotEmpty() ? createError : juce::String ("unknown reason"));
        return {};
    }

    // description is written only on success, so a failed load leaves the caller's copy unchanged.
    if (description != nullptr)
        *description = *found.getFirst();

    return instance;
}

//==============================================================================
namespace
{
    /** The shared object inside a bundle: <bundle>/Contents/<arch>-linux/<name>.so */
    juce::File findBundleBinary (const juce::File& bundle)
    {
        // A path that names the shared object itself is used as it is.
        if (bundle.existsAsFile())
            return bundle;

        const auto soName = bundle.getFileNameWithoutExtension() + ".so";

        for (const auto& dir : bundle.getChildFile ("Contents").findChildFiles (juce::File::findDirectories, false, "*-linux"))
        {
            auto candidate = dir.getChildFile (soName);

            if (candidate.existsAsFile())
                return candidate;
        }

        return {};
    }

    /** JUCE builds a class id as two fixed words then the manufacturer and plug-in
        codes; show those two when they are printable. */
    juce::String fourCharCodes (const juce::String& classIdHex)
    {
        juce::MemoryBlock bytes;
        bytes.loadFromHexString (classIdHex);

        // 32 hex characters give 16 bytes. Any other length, including text that is not hex, gives
        // no codes.
        if (bytes.getSize() != 16)
            return {};

        // Bytes 8 to 15. A zero byte or a multi-byte UTF-8 sequence changes the length from 8 and
        // is refused below. For example, bytes spelling "AbcdWxyz" give " (codes Abcd / Wxyz)".
        const auto codes = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()) + 8, 8);

        if (codes.length() != 8 || ! codes.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-"))
            return {};

        return " (codes " + codes.substring (0, 4) + " / " + codes.substring (4) + ")";
    }

    juce::String fromChar8 (const char* text, size_t maxLength)
    {
        // The SDK's fixed-size char fields need not be terminated when full, so strnlen stops at
        // the field's size.
        return juce::String::fromUTF8 (text, (int) ::strnlen (text, maxLength));
    }
}

PluginHost::AudioClassInfo PluginHost::readAudioClassInfo (const juce::File& bundle)
{
    const auto binary = findBundleBinary (bundle);

    if (binary == juce::File())
        return {};

    // RTLD_NOW resolves every symbol at once, so a binary with unresolved symbols fails here
    // rather than in mid-call. RTLD_LOCAL keeps its symbols from resolving references in libraries
    // loaded later.
    void* handle = ::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
        return {};

    using EntryFn = bool (*) (void*);
    using ExitFn = bool (*)();
    using FactoryFn = Steinberg::IPluginFactory* (*)();

    // ModuleEntry and ModuleExit are optional. Without ModuleEntry the factory is used directly;
    // when ModuleEntry exists, it must return true before the factory is touched.
    auto moduleEntry = reinterpret_cast<EntryFn> (::dlsym (handle, "ModuleEntry"));
    auto moduleExit = reinterpret_cast<ExitFn> (::dlsym (handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryFn> (::dlsym (handle, "GetPluginFactory"));

    AudioClassInfo result;

    if (getFactory != nullptr && (moduleEntry == nullptr || moduleEntry (handle)))
    {
        if (auto* factory = getFactory())
        {
            // PClassInfo2, which carries the SDK version, is available only through
            // IPluginFactory2. A factory without it leaves both fields empty.
            Steinberg::IPluginFactory2* factory2 = nullptr;

            if (factory->queryInterface (Steinberg::IPluginFactory2_iid, reinterpret_cast<void**> (&factory2)) == Steinberg::kResultOk
                && factory2 != nullptr)
            {
                for (Steinberg::int32 i = 0; i < factory2->countClasses(); ++i)
                {
                    Steinberg::PClassInfo2 info;

                    // Only the first class whose category is "Audio Module Class" is read; classes
                    // of other categories are skipped.
                    if (factory2->getClassInfo2 (i, &info) == Steinberg::kResultOk
                        && fromChar8 (info.category, sizeof (info.category)) == "Audio Module Class")
                    {
                        result.sdkVersion = fromChar8 (info.sdkVersion, sizeof (info.sdkVersion));
                        // The 16-byte class id as 32 uppercase hex digits with no separators.
                        result.classId = juce::String::toHexString (info.cid, (int) sizeof (info.cid), 0).toUpperCase();
                        break;
                    }
                }

                // Both references, factory2 and factory, are released before ModuleExit runs and
                // the library is closed.
                factory2->release();
            }

            factory->release();
        }

        // ModuleExit is called only after ModuleEntry was called and succeeded, which pairs the
        // two.
        if (moduleEntry != nullptr && moduleExit != nullptr)
            moduleExit();
    }

    ::dlclose (handle);
    // Any failure (no binary, dlopen failing, no factory, no matching class) returns empty fields,
    // which describePlugin shows as "(not visible)".
    return result;
}

//==============================================================================
juce::String PluginHost::describePlugin (juce::AudioPluginInstance& instance,
                                         const juce::PluginDescription& description,
                                         const AudioClassInfo& audioClass)
{
    juce::StringArray lines;
    // Keys are padded to 14 columns so the values line up. An empty key continues the entry above
    // it.
    auto add = [&lines] (const juce::String& key, const juce::String& value) { lines.add (key.paddedRight (' ', 14) + value); };

    add ("Name", description.name);
    add ("Vendor", description.manufacturerName);
    add ("Version", description.version);
    add ("Category", description.category);
    add ("Format", description.pluginFormatName);
    add ("SDK version", audioClass.sdkVersion.isNotEmpty() ? audioClass.sdkVersion : juce::String ("(not visible)"));
    add ("Class id", audioClass.classId.isNotEmpty() ? audioClass.classId + fourCharCodes (audioClass.classId) : juce::String ("(not visible)"));
    // Zero-padded to 8 hex digits: a uniqueId of 0x1a2b prints as 00001a2b.
    add ("Unique id", juce::String::toHexString (description.uniqueId).paddedLeft ('0', 8));
    add ("Legacy uid", juce::String::toHexString (description.deprecatedUid).paddedLeft ('0', 8));
    add ("Identifier", description.createIdentifierString());
    add ("Instrument", description.isInstrument ? "yes" : "no");
    add ("File", description.fileOrIdentifier);

    // Input buses come first, then output buses. Each bus line gives the name, layout, channel
    // count and whether the bus is enabled.
    for (const bool isInput : { true, false })
    {
        const auto numBuses = instance.getBusCount (isInput);
        add (isInput ? "Input buses" : "Output buses", juce::String (numBuses));

        for (int i = 0; i < numBuses; ++i)
            if (auto* bus = instance.getBus (isInput, i))
                add ("", "#" + juce::String (i) + " \"" + bus->getName() + "\" "
                             + bus->getCurrentLayout().getDescription()
                             + " (" + juce::String (bus->getNumberOfChannels()) + " ch, "
                             + (bus->isEnabled() ? "enabled" : "disabled") + ")");
    }

    add ("Tail", juce::String (instance.getTailLengthSeconds()) + " s");
    add ("Latency", juce::String (instance.getLatencySamples()) + " samples");
    add ("Programs", juce::String (instance.getNumPrograms()));

    for (int i = 0; i < instance.getNumPrograms(); ++i)
        add ("", "#" + juce::String (i) + " \"" + instance.getProgramName (i) + "\"");

    add ("MIDI input", instance.acceptsMidi() ? "yes" : "no");
    add ("MIDI output", instance.producesMidi() ? "yes" : "no");
    add ("Has editor", instance.hasEditor() ? "yes" : "no");
    add ("Parameters", juce::String (instance.getParameters().size()));

    return lines.joinIntoString ("\n") + "\n";
}

juce::String PluginHost::describeParameters (juce::AudioPluginInstance& instance)
{
    // The header and every row use the same six tab-separated columns.
    juce::String text ("index\tid\tname\tdefault text\tdefault (normalised)\tsteps\n");

    for (auto* parameter : instance.getParameters())
    {
        const auto defaultValue = parameter->getDefaultValue();
        const auto steps = parameter->getNumSteps();
        // Only hosted parameters carry a host id; the others print an empty id column.
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);

        text << parameter->getParameterIndex() << '\t'
             << (hosted != nullptr ? hosted->getParameterID() : juce::String()) << '\t'
             << parameter->getName (1024) << '\t'
             << parameter->getText (defaultValue, 1024) << '\t'
             << juce::String (defaultValue, 6) << '\t'
             << (steps == juce::AudioProcessor::getDefaultNumParameterSteps() ? juce::String ("continuous") : juce::String (steps))
             << '\n';
    }

    return text;
}

juce::AudioProcessorParameter* PluginHost::findParameter (juce::AudioPluginInstance& instance, const juce::String& idOrName)
{
    // All ids are tried before any name, so an id match wins over another parameter whose name has
    // the same text. Within each pass, the first match wins.
    for (auto* parameter : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID() == idOrName)
                return parameter;

    for (auto* parameter : instance.getParameters())
        if (parameter->getName (1024) == idOrName)
            return parameter;

    return nullptr;
}

//==============================================================================
juce::MidiMessageSequence PluginHost::builtInNoteSequence()
{
    juce::MidiMessageSequence sequence;

    // A note-on at velocity 100 and its note-off, both on MIDI channel 1, with times in seconds.
    auto note = [&sequence] (int noteNumber, double start, double end)
    {
        sequence.addEvent (juce::MidiMessage::noteOn (1, noteNumber, (juce::uint8) 100).withTimeStamp (start));
        sequence.addEvent (juce::MidiMessage::noteOff (1, noteNumber).withTimeStamp (end));
    };

    // Three single notes 0.5 s apart, then all three held together from 1.5 s to 2.5 s, so the
    // sequence ends at 2.5 s.
    note (60, 0.0, 0.45);
    note (64, 0.5, 0.95);
    note (67, 1.0, 1.45);
    note (60, 1.5, 2.5);
    note (64, 1.5, 2.5);
    note (67, 1.5, 2.5);

    // Links each note-on to its note-off within the sequence.
    sequence.updateMatchedPairs();
    return sequence;
}

bool PluginHost::readMidiFile (const juce::File& file, juce::MidiMessageSequence& sequence, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "No such MIDI file: " + file.getFullPathName();
        return false;
    }

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
    {
        error = "Could not open " + file.getFullPathName();
        return false;
    }

    juce::MidiFile midi;

    if (! midi.readFrom (stream, true))
    {
        error = "Not a standard MIDI file: " + file.getFullPathName();
        return false;
    }

    // Timestamps become seconds, the unit that render multiplies by the sample rate.
    midi.convertTimestampTicksToSeconds();

    // The caller's sequence is cleared only after the file has parsed, so every earlier failure
    // leaves it as it was.
    sequence.clear();

    // All tracks merge at offset 0 into one time-ordered sequence.
    for (int t = 0; t < midi.getNumTracks(); ++t)
        if (auto* track = midi.getTrack (t))
            sequence.addSequence (*track, 0.0);

    sequence.updateMatchedPairs();
    return true;
}

juce::int64 PluginHost::renderLengthInSamples (const juce::MidiMessageSequence& sequence,
                                               double tailSeconds, double sampleRate)
{
    // Negative end times and negative tails count as 0. Example: an end of 2.5 s and a tail of 1 s
    // at 48000 Hz give ceil(3.5 × 48000) = 168000 samples.
    const auto end = std::max (0.0, sequence.getEndTime()) + std::max (0.0, tailSeconds);
    const auto samples = std::ceil (end * sampleRate);

    // Beyond what an int64 holds the conversion is undefined: saturate instead.
    if (! (samples < 9.0e18))
        return std::numeric_limits<juce::int64>::max();

    return (juce::int64) samples;
}

bool PluginHost::render (juce::AudioPluginInstance& instance,
                         const juce::MidiMessageSequence& sequence,
                         const RenderOptions& options,
                         juce::AudioBuffer<float>& result,
                         juce::String& error)
{
    if (! std::isfinite (options.sampleRate) || options.sampleRate < 8000.0 || options.sampleRate > 768000.0)
    {
        error = "Sample rate must be between 8000 and 768000 Hz";
        return false;
    }

    if (options.blockSize < 1 || options.blockSize > 65536)
    {
        error = "Block size must be between 1 and 65536 samples";
        return false;
    }

    // A negative tailSeconds selects the plug-in's own tail length. An infinite or NaN tail
    // reported by the plug-in becomes 0.
    auto tail = options.tailSeconds < 0.0 ? instance.getTailLengthSeconds() : options.tailSeconds;

    if (! std::isfinite (tail))
        tail = 0.0;

    const auto totalSamples = renderLengthInSamples (sequence, tail, options.sampleRate);

    // Two limits apply: the maxRenderSeconds cap, and the int range, because the buffer's length
    // is an int.
    if ((double) totalSamples > maxRenderSeconds * options.sampleRate || totalSamples > std::numeric_limits<int>::max())
    {
        error = "Render would last longer than " + juce::String (maxRenderSeconds) + " seconds";
        return false;
    }

    const auto rate = options.sampleRate;
    const auto blockSize = options.blockSize;

    // Resources are released first, so an instance prepared at load time starts fresh. Buses are
    // enabled and non-realtime mode is set before prepareToPlay, so the plug-in prepares with them
    // in place.
    instance.releaseResources();
    instance.enableAllBuses();
    instance.setNonRealtime (true);
    instance.setRateAndBufferSizeDetails (rate, blockSize);
    instance.prepareToPlay (rate, blockSize);

    const auto numOutputs = instance.getTotalNumOutputChannels();
    // At least two channels, and enough for both inputs and outputs, because processBlock uses one
    // buffer for both.
    const auto numChannels = std::max ({ instance.getTotalNumInputChannels(), numOutputs, 2 });

    // The result is always stereo and starts zeroed, so any channel the plug-in does not fill
    // stays silent.
    result.setSize (2, (int) totalSamples);
    result.clear();

    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;
    int nextEvent = 0;

    // Example: 168000 samples in 512-sample blocks make 328 full blocks and a final block of 64.
    for (juce::int64 position = 0; position < totalSamples; position += blockSize)
    {
        const auto numSamples = (int) std::min<juce::int64> (blockSize, totalSamples - position);
        // The last argument avoids reallocating when the final block is shorter than blockSize.
        block.setSize (numChannels, numSamples, false, false, true);
        block.clear();
        midi.clear();

        // nextEvent carries over between blocks, so each event is read only once. Meta events are
        // consumed but not sent.
        for (; nextEvent < sequence.getNumEvents(); ++nextEvent)
        {
            const auto& message = sequence.getEventPointer (nextEvent)->message;
            // Times round to the nearest sample, and negative times count as 0. At 48000 Hz an
            // event at 0.5 s lands on sample 24000, which is offset 448 in the block starting at
            // 23552.
            const auto samplePosition = (juce::int64) std::llround (std::max (0.0, message.getTimeStamp()) * rate);

            // The first event at or past this block's end stops the scan for this block. Events
            // beyond the render length are never sent.
            if (samplePosition >= position + numSamples)
                break;

            if (! message.isMetaEvent())
                midi.addEvent (message, (int) std::max<juce::int64> (0, samplePosition - position));
        }

        instance.processBlock (block, midi);

        // A mono plug-in fills both result channels from its only output: ch 1 reads output min(1,
        // 0) = 0. With no outputs, the result stays silent.
        for (int ch = 0; ch < 2 && numOutputs > 0; ++ch)
            result.copyFrom (ch, (int) position, block, std::min (ch, numOutputs - 1), 0, numSamples);
    }

    // Returns the instance to realtime mode with its resources freed, so it must be prepared again
    // before any further processing.
    instance.releaseResources();
    instance.setNonRealtime (false);
    return true;
}

bool PluginHost::writeWav (const juce::AudioBuffer<float>& audio, double sampleRate,
                           const juce::File& file, juce::String& error)
{
    if (file.isDirectory())
    {
        error = "Output path is a folder: " + file.getFullPathName();
        return false;
    }

    // Write beside the target and move into place, so a failed write leaves no partial file.
    juce::TemporaryFile temp (file);

    {
        // The inner block closes before the move, so the writer (which owns the stream after
        // release) is destroyed and the file closed first.
        auto stream = temp.getFile().createOutputStream();

        if (stream == nullptr || stream->failedToOpen())
        {
            error = "Could not write " + file.getFullPathName();
            return false;
        }

        juce::WavAudioFormat wav;
        // The channel count comes from the buffer, which render always makes 2 channels.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                              (unsigned int) audio.getNumChannels(),
                                                                              32, {}, 0));
        // On this failure the stream is still owned by the unique_ptr and closes as the block
        // exits; the TemporaryFile then deletes its file.
        if (writer == nullptr)
        {
            error = "Could not create a WAV writer for " + file.getFullPathName();
            return false;
        }

        stream.release(); // now owned by the writer

        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        {
            error = "Could not write audio to " + file.getFullPathName();
            return false;
        }
    }

    // The target is replaced only after the whole file has been written and closed.
    if (! temp.overwriteTargetFileWithTemporary())
    {
        error = "Could not replace " + file.getFullPathName();
        return false;
    }

    return true;
}

//==============================================================================
bool PluginHost::saveState (juce::AudioPluginInstance& instance, const juce::File& file, juce::String& error)
{
    juce::MemoryBlock state;
    // The state is written exactly as the plug-in returns it; readSavedState parses this same form
    // when loading.
    instance.getStateInformation (state);

    if (state.isEmpty())
    {
        error = "The plug-in returned an empty state";
        return false;
    }

    // A directory path fails here rather than being replaced.
    if (file.isDirectory() || ! file.replaceWithData (state.getData(), state.getSize()))
    {
        error = "Could not write " + file.getFullPathName();
        return false;
    }

    return true;
}

namespace
{
    /** Why XML text is not one to parse: a "<!" declaration, nesting deeper than maxDepth
        elements, more than maxElements elements or an unclosed tag; empty when it is plain and
        shallow. Checked on the bytes, before any parser sees them: the framework's parser
        recurses once per level and expands entities recursively. */
    juce::String findUnsafeXml (const char* text, size_t length, int maxDepth, int maxElements)
    {
        // depth counts open elements; elements counts every start tag and self-closing tag.
        int depth = 0, elements = 0;

        for (size_t i = 0; i < length; ++i)
        {
            if (text[i] != '<')
                continue;

            if (i + 1 < length && text[i + 1] == '!')
                return "its XML holds a \"<!\" declaration (document type, entity, comment or CDATA), which no saved state has";

            // The end of the tag, passing over quoted attribute values.
            char quote = 0;
            size_t end = i + 1;

            // Quotes are tracked so that a ">" inside an attribute value does not end the tag. A
            // "<" as the last byte leaves end at length and is refused below.
            for (; end < length; ++end)
            {
                const char c = text[end];

                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;
            }

            if (end >= length)
                return "its XML ends inside a tag";

            // A closing tag lowers depth. "<?" processing instructions count neither as elements
            // nor toward depth.
            if (text[i + 1] == '/')
                --depth;
            else if (text[i + 1] != '?')
            {
                if (++elements > maxElements)
                    return "its XML holds more than " + juce::String (maxElements) + " elements";

                // A self-closing tag is checked one level deeper but leaves depth unchanged. With
                // maxDepth 2, "<a><b/></a>" passes: a makes depth 1 and b checks 2.
                const bool selfClosing = text[end - 1] == '/';

                if ((selfClosing ? depth + 1 : ++depth) > maxDepth)
                    return "its XML nests elements more than " + juce::String (maxDepth) + " deep";
            }

            // Scanning resumes after the tag's ">", so text between tags and attribute values are
            // never taken for tags.
            i = end;
        }

        return {};
    }

    /** Whether the XML text of a state block is a plug-in's own document rather than a
        host's VST3 state: after blanks and an optional XML declaration, an element whose
        name is not "VST3PluginState". */
    bool isComponentStateBlock (const char* text, size_t length)
    {
        std::string_view rest (text, length);
        // find_first_not_of returns npos when everything is blank, and the min turns that into
        // removing all of it.
        const auto skipBlanks = [&rest] { rest.remove_prefix (std::min (rest.size(), rest.find_first_not_of (" \t\r\n"))); };

        skipBlanks();
        // A declaration without its closing "?>" does not make a component block.
        if (rest.starts_with ("<?xml"))
        {
            const auto close = rest.find ("?>");
            if (close == std::string_view::npos)
                return false;
            rest.remove_prefix (close + 2);
            skipBlanks();
        }

        // The root must start with a letter. A "<!" or plain text at the start means the data is
        // not a component block, so it goes through the host-state checks instead.
        if (rest.size() < 2 || rest[0] != '<' || ! std::isalpha ((unsigned char) rest[1]))
            return false;

        rest.remove_prefix (1);
        // The name runs up to the first blank, "/" or ">". So "<Preset a=\"1\">" gives "Preset"
        // and counts as a component block, while "<VST3PluginState>" does not.
        const auto name = rest.substr (0, rest.find_first_of (" \t\r\n/>"));
        return name != "VST3PluginState";
    }

    /** Decodes the framework's base-64 form, "<byte count>.<characters>", once the count is
        known to be a plain decimal number no larger than what the characters hold and than a
        state file can be. The framework's own decoder takes any count it is given: a negative
        or huge one makes it allocate (and zero) that many bytes or abort. */
    bool decodeStateData (const juce::String& text, const juce::String& name,
                          juce::MemoryBlock& result, juce::String& why)
    {
        // The base-64 alphabet of the framework's MemoryBlock form, which begins with '.'.
        // Characters outside it are refused before any decoding.
        static constexpr const char* alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

        const auto dot = text.indexOfChar ('.');

        // A dot at index 0 means an empty count, and −1 means there is no dot; both are refused.
        if (dot <= 0)
        {
            why = "its " + name + " data has no byte count";
            return false;
        }

        const auto count = text.substring (0, dot);

        if (! count.containsOnly ("0123456789"))
        {
            why = "its " + name + " data's byte count \"" + count.substring (0, 40) + "\" is not a number of bytes";
            return false;
        }

        // Leading zeros are dropped before the length test, so "0016" counts as 16. More than 12
        // digits are refused before any conversion could overflow.
        const auto digits = count.trimCharactersAtStart ("0");

        if (digits.length() > 12 || digits.getLargeIntValue() > PluginHost::maxStateFileBytes)
        {
            why = "its " + name + " data claims " + digits.substring (0, 40) + " bytes, more than a state file can hold";
            return false;
        }

        const auto claimed = digits.getLargeIntValue();
        juce::int64 characters = 0;

        // Counts the base-64 characters after the dot, skipping whitespace. Any other character
        // refuses the whole block.
        for (auto p = text.getCharPointer() + dot + 1; ! p.isEmpty(); ++p)
        {
            const auto c = *p;

            if (juce::CharacterFunctions::isWhitespace (c))
                continue;

            if (c > 127 || std::strchr (alphabet, (int) c) == nullptr)
            {
                why = "its " + name + " data holds a character that is not base-64";
                return false;
            }

            ++characters;
        }

        // Six bits per character.
        const auto held = characters * 6 / 8;

        // 24 characters hold 24·6/8 = 18 bytes, so a count of 20 is refused while 18 passes.
        if (claimed > held)
        {
            why = "its " + name + " data claims " + juce::String (claimed) + " bytes but holds " + juce::String (held);
            return false;
        }

        result.reset();
        // Blanks are removed before decoding because the count above skipped them. The decoded
        // size must then equal the count exactly.
        return result.fromBase64Encoding (text.removeCharacters (" \t\r\n")) && (juce::int64) result.getSize() == claimed;
    }
}

juce::MemoryBlock PluginHost::readSavedState (const void* data, size_t numBytes, juce::String& error)
{
    static constexpr juce::uint32 xmlBlockMagic = 0x21324356; // "VC2!"
    const auto* bytes = static_cast<const char*> (data);

    // The layout read here is 4 bytes of magic, a 4-byte little-endian length, then XML text. Data
    // of 8 bytes or fewer holds no XML.
    if (data == nullptr || numBytes <= 8 || juce::ByteOrder::littleEndianInt (bytes) != xmlBlockMagic)
    {
        error = "it is not a saved VST3 plug-in state";
        return {};
    }

    // The length field, read as the framework reads it; beyond the data present only the data present counts.
    const auto declared = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);

    // The length is read as signed, so a length with its top bit set comes out negative and is
    // refused along with 0.
    if (declared <= 0)
    {
        error = "its length field (" + juce::String (declared) + ") is not a length";
        return {};
    }

    // A length larger than the data is cut to the bytes present: 5000 declared with 3000 bytes
    // after the header gives 3000.
    const auto length = std::min ((size_t) declared, numBytes - 8);

    // A plug-in's own state block (as a plug-in hands it to its host) goes to the component
    // as it is: the plug-in checks what it is given.
    if (isComponentStateBlock (bytes + 8, length))
    {
        // The whole original data, header included, is base-64 encoded as the IComponent child of
        // a fresh host state, so the plug-in receives its own block unchanged.
        juce::XmlElement wrapped ("VST3PluginState");
        wrapped.createNewChildElement ("IComponent")->addTextElement (juce::MemoryBlock (data, numBytes).toBase64Encoding());
        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (wrapped, result);
        return result;
    }

    // The byte scan runs before parseXML sees the text. The scan's result is stored in error, and
    // it stays empty when the scan passes.
    if (error = findUnsafeXml (bytes + 8, length, maxStateXmlDepth, maxStateXmlElements); error.isNotEmpty())
        return {};

    const auto xml = juce::parseXML (juce::String::fromUTF8 (bytes + 8, (int) length));

    if (xml == nullptr || ! xml->hasTagName ("VST3PluginState") || xml->getChildByName ("IComponent") == nullptr)
    {
        error = "it is not a saved VST3 plug-in state";
        return {};
    }

    // Rebuilt from the decoded data alone, so the plug-in sees nothing the checks did not.
    juce::XmlElement clean ("VST3PluginState");

    // Only these two children are carried over; any other children, attributes and text in the
    // original are dropped.
    for (const auto* name : { "IComponent", "IEditController" })
    {
        if (auto* child = xml->getChildByName (name))
        {
            juce::MemoryBlock decoded;

            // Each child is decoded and then re-encoded, so only bytes that passed decodeStateData
            // reach the plug-in. One failing child fails the whole state.
            if (! decodeStateData (child->getAllSubText(), name, decoded, error))
                return {};

            // The framework's hosting hands empty data to no one: the plug-in would never hear of it.
            if (decoded.isEmpty() && juce::String (name) == "IComponent")
            {
                error = "its IComponent data is empty";
                return {};
            }

            // An empty IEditController is kept as an empty element.
            clean.createNewChildElement (name)->addTextElement (decoded.toBase64Encoding());
        }
    }

    juce::MemoryBlock result;
    // The rebuilt document is converted back to the framework's binary form, which
    // setStateInformation takes.
    juce::AudioProcessor::copyXmlToBinary (clean, result);
    return result;
}

bool PluginHost::restoreState (juce::AudioPluginInstance& instance, const juce::File& file, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "No such state file: " + file.getFullPathName();
        return false;
    }

    const auto size = file.getSize();

    // The size is checked before reading, so an empty or oversized file is never loaded.
    if (size <= 0 || size > maxStateFileBytes)
    {
        error = "Not a plug-in state file (size " + juce::String (size) + " bytes): " + file.getFullPathName();
        return false;
    }

    juce::MemoryBlock data;

    // The size is checked again on the loaded data, since the file may change between the size
    // query and the read.
    if (! file.loadFileAsData (data) || (juce::int64) data.getSize() > maxStateFileBytes)
    {
        error = "Could not read " + file.getFullPathName();
        return false;
    }

    juce::String why;
    const auto state = readSavedState (data.getData(), data.getSize(), why);

    // readSavedState returns an empty block on each failure and sets why.
    if (state.isEmpty())
    {
        error = "Not a usable plug-in state (" + why + "): " + file.getFullPathName();
        return false;
    }

    const auto report = applyState (instance, state.getData(), state.getSize());

    // The plug-in's messages go to standard error, except the refusal line, which becomes the
    // error instead of being printed twice.
    for (const auto& line : report.lines)
        if (line != report.refusal)
            std::cerr << line << std::endl;

    if (report.refusal.isNotEmpty())
    {
        error = report.refusal + " (" + file.getFullPathName() + ")";
        return false;
    }

    return true;
}

PluginHost::RestoreReport PluginHost::applyState (juce::AudioPluginInstance& instance, const void* data, size_t numBytes)
{
    // Standard error goes to a temporary file for the call: a file, not a pipe, so a plug-in
    // that writes much never blocks on a reader that only reads after the call.
    std::cout.flush();
    std::cerr.flush();
    // Everything buffered so far is flushed before the switch, so earlier output is not captured
    // and counted as the plug-in's.
    std::fflush (nullptr);

    FILE* caught = std::tmpfile();
    // The real standard error is kept in a duplicate descriptor so it can be put back. If tmpfile
    // or dup fails, nothing is captured and the plug-in writes to the real stream.
    const int savedStderr = caught != nullptr ? ::dup (STDERR_FILENO) : -1;
    const bool catching = savedStderr >= 0 && ::dup2 (::fileno (caught), STDERR_FILENO) >= 0;

    // Sizes beyond the int range are clamped, because setStateInformation takes an int.
    instance.setStateInformation (data, (int) juce::jmin (numBytes, (size_t) std::numeric_limits<int>::max()));

    // Flushed again while still redirected, so output the plug-in left buffered lands in the file
    // rather than on the restored stream.
    std::cerr.flush();
    std::fflush (stderr);

    if (savedStderr >= 0)
    {
        // Only a successful redirect is undone, and the duplicate is closed either way.
        if (catching)
            ::dup2 (savedStderr, STDERR_FILENO);
        ::close (savedStderr);
    }

    // What was written, up to a bound no plug-in's few lines come near.
    constexpr size_t maxCaughtBytes = 1 << 20;
    std::string text;
    if (caught != nullptr)
    {
        // Without a redirect nothing was captured, so the size is taken as 0 and no text is read.
        const auto written = catching && std::fseek (caught, 0, SEEK_END) == 0 ? std::ftell (caught) : 0L;
        if (written > 0)
        {
            std::rewind (caught);
            // At most maxCaughtBytes are read, and the second resize keeps only what fread
            // returned.
            text.resize (std::min ((size_t) written, maxCaughtBytes));
            text.resize (std::fread (text.data(), 1, text.size(), caught));
        }
        std::fclose (caught);
    }

    RestoreReport report;
    // The captured text is split into lines, and blank lines are dropped.
    report.lines = juce::StringArray::fromLines (juce::String::fromUTF8 (text.data(), (int) text.size()));
    report.lines.removeEmptyStrings();

    // The first line starting with refusalLine becomes the refusal; any later such lines stay
    // ordinary lines.
    for (const auto& line : report.lines)
        if (line.startsWith (refusalLine) && report.refusal.isEmpty())
            report.refusal = line;

    return report;
}
