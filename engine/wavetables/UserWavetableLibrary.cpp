#include "engine/wavetables/UserWavetableLibrary.h"
#include "engine/wavetables/AudioFileLayout.h"
#include "engine/wavetables/DecodedLength.h"
#include "engine/wavetables/FrameTransform.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <system_error>

namespace
{
    constexpr double storedSampleRate = 44100.0;

    // Readers with more channels than any real recording are refused: the framework's WAV
    // reader moves at most 5760 bytes per step and would never finish a frame wider than that.
    constexpr unsigned maxReaderChannels = 64;

    float finiteOrZero (float v) noexcept { return std::isfinite (v) ? v : 0.0f; }

    bool isRegularFile (const juce::File& file)
    {
        std::error_code ec;
        return std::filesystem::is_regular_file (file.getFullPathName().toStdString(), ec);
    }

    /** A reader from the first of the framework's basic formats (WAV, AIFF, FLAC, Ogg Vorbis
        here) that accepts the source. */
    template <typename Source>
    std::unique_ptr<juce::AudioFormatReader> createReader (Source&& source)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (std::forward<Source> (source)));
    }

    /** A reader for a file from the first of the basic formats whose extensions name it. An
        AIFC file (".aifc", a name the AIFF format does not list) goes to the AIFF format, which
        reads both forms: the reader the same bytes get from memory. */
    std::unique_ptr<juce::AudioFormatReader> createFileReader (const juce::File& file)
    {
        if (! file.hasFileExtension ("aifc"))
            return createReader (file);

        juce::AiffAudioFormat aiff;
        auto stream = file.createInputStream();
        return stream != nullptr ? std::unique_ptr<juce::AudioFormatReader> (aiff.createReaderFor (stream.release(), true))
                                 : nullptr;
    }

    /** The error texts of one way in: from memory or from a file. */
    struct LoadMessages
    {
        juce::String cannotRead; // no reader for the bytes
        juce::String empty;      // nothing to read
        juce::String damaged;    // put before the reason the audio is refused
    };

    /** Up to how many samples a table reads from a reader: 30 seconds and at most 524,288. */
    juce::int64 readLimit (const juce::AudioFormatReader& reader)
    {
        const double rate = reader.sampleRate;
        return (std::isfinite (rate) && rate > 0.0)
                   ? (juce::int64) std::min (rate * 30.0, (double) UserWavetableLibrary::maxSamples)
                   : 0;
    }

    /** Why the audio a compressed stream's header claims is not all there, or "" when it is
        (for the part a table reads). Other formats' sizes were checked before decoding. */
    juce::String findMissingAudio (const juce::AudioFormatReader& reader, juce::InputStream& stream)
    {
        const auto format = reader.getFormatName();
        const bool isFlac = format == juce::FlacAudioFormat().getFormatName();
        const bool isOgg = format == juce::OggVorbisAudioFormat().getFormatName();
        if (! isFlac && ! isOgg)
            return {};

        const auto limit = readLimit (reader);
        const auto count = isFlac ? DecodedLength::countFlac (stream, limit) : DecodedLength::countOggVorbis (stream, limit);
        if (! count)
            return "the stream does not decode";

        // A FLAC stream may leave its length unstated (0); the reader then counts it itself.
        const auto claimed = count->claimed > 0 ? count->claimed : std::max<juce::int64> (reader.lengthInSamples, 0);
        if (count->decoded >= std::min (claimed, limit))
            return {};

        return juce::String ("the ") + (isFlac ? "FLAC" : "Ogg Vorbis") + " stream claims " + juce::String (claimed)
               + " samples but holds " + juce::String (count->decoded);
    }

    /** Where the first sample that is no finite number is, or "" when there is none. */
    juce::String findNonFinite (const juce::AudioBuffer<float>& audio)
    {
        for (int c = 0; c < audio.getNumChannels(); ++c)
        {
            const float* samples = audio.getReadPointer (c);
            for (int i = 0; i < audio.getNumSamples(); ++i)
                if (! std::isfinite (samples[i]))
                    return "the sample at position " + juce::String (i) + " of channel " + juce::String (c + 1)
                           + " is not a finite number";
        }
        return {};
    }

    WavetableLoadResult undecodable (const juce::String& error)
    {
        WavetableLoadResult result;
        result.error = error;
        return result;
    }

    /** The one way from audio bytes to a table, whether they come from memory or a file.
        openStream gives a fresh stream over the same bytes each time it is called.

        A table is made only from audio that is really there and finite: containers whose
        chunks claim more than the bytes hold are refused before decoding, compressed streams
        whose header claims more samples than decode are refused after counting them, and so
        is audio holding a sample that is no finite number. The reasons are the same from
        memory and from a file. */
    template <typename CreateReader>
    WavetableLoadResult loadFromStreams (const std::function<std::unique_ptr<juce::InputStream>()>& openStream,
                                         CreateReader&& createReaderFor, const LoadMessages& messages)
    {
        {
            auto stream = openStream();
            if (stream == nullptr)
                return undecodable (messages.cannotRead);
            if (const auto overclaim = AudioFileLayout::findOverclaim (*stream); overclaim.isNotEmpty())
                return undecodable (messages.damaged + overclaim);
        }

        auto reader = createReaderFor();
        if (reader == nullptr || reader->numChannels > maxReaderChannels)
            return undecodable (messages.cannotRead);

        {
            auto stream = openStream();
            if (stream == nullptr)
                return undecodable (messages.cannotRead);
            if (const auto missing = findMissingAudio (*reader, *stream); missing.isNotEmpty())
                return undecodable (messages.damaged + missing);
        }

        const auto n = std::min (std::max<juce::int64> (reader->lengthInSamples, 0), readLimit (*reader));
        if (n <= 0 || reader->numChannels == 0)
            return undecodable (messages.empty);

        const int channels = reader->numChannels >= 2 ? 2 : 1;
        juce::AudioBuffer<float> audio (channels, (int) n);
        audio.clear();
        reader->read (&audio, 0, (int) n, 0, true, true);

        if (const auto nonFinite = findNonFinite (audio); nonFinite.isNotEmpty())
            return undecodable (messages.damaged + nonFinite);

        return createWavetableFromAudio (audio);
    }
}

//==============================================================================
WavetableLoadResult createWavetableFromAudio (const juce::AudioBuffer<float>& audio)
{
    const int channels = audio.getNumChannels();
    const int n = audio.getNumSamples();
    constexpr int size = Wavetable::frameSize;
    const int numFrames = juce::jlimit (1, UserWavetableLibrary::maxFrames, n / size);
    const int used = std::min (n, numFrames * size);

    // The mono signal: channel 0, or the mean of channels 0 and 1; further channels are ignored.
    std::vector<float> mono ((std::size_t) numFrames * size, 0.0f);
    if (channels >= 1)
    {
        const float* left = audio.getReadPointer (0);
        const float* right = channels >= 2 ? audio.getReadPointer (1) : nullptr;
        for (int i = 0; i < used; ++i)
        {
            const float l = finiteOrZero (left[i]);
            if (right == nullptr)
            {
                mono[(std::size_t) i] = l;
                continue;
            }
            const float r = finiteOrZero (right[i]);
            const float m = (l + r) * 0.5f;
            mono[(std::size_t) i] = std::isfinite (m) ? m : l * 0.5f + r * 0.5f;
        }
    }

    // Per frame: no DC, no component at half the sample rate.
    auto transform = std::make_unique<WavetableDetail::RealTransform>();
    std::vector<float> re (WavetableDetail::RealTransform::bins), im (WavetableDetail::RealTransform::bins);
    float peak = 0.0f;
    for (int f = 0; f < numFrames; ++f)
    {
        float* frame = mono.data() + (std::size_t) f * size;
        transform->forward (frame, re.data(), im.data());
        re[0] = im[0] = 0.0f;
        re[size / 2] = im[size / 2] = 0.0f;
        transform->inverse (re.data(), im.data(), frame);

        for (int i = 0; i < size; ++i)
        {
            frame[i] = finiteOrZero (frame[i]); // overflow of absurdly loud input
            peak = std::max (peak, std::abs (frame[i]));
        }
    }

    // One gain for the whole table, so frames keep their relative loudness.
    if (peak > 0.0f)
    {
        const float gain = 1.0f / peak;
        if (std::isfinite (gain))
            for (auto& v : mono)
                v *= gain;
    }

    WavetableLoadResult result;
    result.table = std::make_unique<Wavetable> (numFrames);
    for (int f = 0; f < numFrames; ++f)
        result.table->writeFrame (f, mono.data() + (std::size_t) f * size);
    result.table->buildLevels();
    result.ok = true;
    return result;
}

WavetableLoadResult loadWavetableFromMemory (const void* data, std::size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return undecodable ("Could not decode audio data");

    // The bytes are read in place, never copied.
    const auto openStream = [data, numBytes]() -> std::unique_ptr<juce::InputStream>
    { return std::make_unique<juce::MemoryInputStream> (data, numBytes, false); };

    return loadFromStreams (openStream, [&] { return createReader (openStream()); },
                            { "Could not decode audio data", "Audio data is empty", "Audio data is damaged: " });
}

WavetableLoadResult loadWavetableFromFile (const juce::File& file)
{
    const juce::String cannotRead = "Could not read audio file: " + file.getFileName();
    if (! isRegularFile (file))
        return undecodable (cannotRead);

    const auto openStream = [&file]() -> std::unique_ptr<juce::InputStream>
    {
        auto stream = std::make_unique<juce::FileInputStream> (file);
        return stream->openedOk() ? std::move (stream) : nullptr;
    };

    // The reader comes from the first format whose extensions name the file.
    return loadFromStreams (openStream, [&] { return createFileReader (file); },
                            { cannotRead, "Audio file is empty", "Audio file is damaged: " + file.getFileName() + ": " });
}

//==============================================================================
UserWavetableLibrary::UserWavetableLibrary()
    : UserWavetableLibrary (juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                .getChildFile (".kestrune")
                                .getChildFile ("wavetables"))
{
}

UserWavetableLibrary::UserWavetableLibrary (const juce::File& folderToUse) : folder (folderToUse)
{
    if (! folder.isDirectory())
        (void) folder.createDirectory();
}

UserWavetableLibrary::~UserWavetableLibrary() = default;

void UserWavetableLibrary::releaseRetired()
{
    if (retirement != nullptr)
        retirement->releaseRetiredWavetables();
}

bool UserWavetableLibrary::isAcceptableName (const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;

    for (auto c : name)
        if (c < 32 || juce::String ("/\\:*?<>|\"").containsChar (c))
            return false;

    return true;
}

juce::String UserWavetableLibrary::fileBaseName (const juce::File& file)
{
    return file.getFileNameWithoutExtension();
}

bool UserWavetableLibrary::hasWavExtension (const juce::File& file)
{
    return file.getFileName().endsWithIgnoreCase (".wav");
}

void UserWavetableLibrary::rescan()
{
    releaseRetired();

    // The old entries are held aside until the choices have been looked up again.
    std::vector<UserWavetable> old;
    old.swap (entries);

    juce::Array<juce::File> files;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (hasWavExtension (f) && isRegularFile (f))
            files.add (f);

    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });

    for (const auto& f : files)
    {
        auto loaded = loadWavetableFromFile (f);
        if (loaded.ok)
            entries.push_back ({ fileBaseName (f), std::move (loaded.table), f });
    }

    std::vector<std::unique_ptr<Wavetable>> dropped;
    for (auto& e : old)
        dropped.push_back (std::move (e.table));

    if (retirement != nullptr)
        retirement->userWavetablesRescanned (std::move (dropped));
}

Wavetable* UserWavetableLibrary::findTable (const juce::String& name) const noexcept
{
    for (const auto& e : entries)
        if (e.name == name)
            return e.table.get();
    return nullptr;
}

juce::StringArray UserWavetableLibrary::getNames() const
{
    juce::StringArray names;
    for (const auto& e : entries)
        names.add (e.name);
    return names;
}

juce::File UserWavetableLibrary::getFileOf (const juce::String& name) const
{
    for (const auto& e : entries)
        if (e.name == name)
            return e.file;
    return {};
}

bool UserWavetableLibrary::removeTable (const juce::String& name)
{
    releaseRetired();

    auto it = std::find_if (entries.begin(), entries.end(), [&] (const UserWavetable& e) { return e.name == name; });
    if (it == entries.end())
        return false;

    (void) it->file.deleteFile(); // a failure is ignored: the file comes back at the next scan
    auto table = std::move (it->table);
    entries.erase (it);

    if (retirement != nullptr)
        retirement->retireWavetable (std::move (table));
    return true;
}

juce::String UserWavetableLibrary::makeUniqueName (const juce::String& name) const
{
    auto taken = [this] (const juce::String& candidate)
    {
        return findTable (candidate) != nullptr || folder.getChildFile (candidate + ".wav").exists();
    };

    if (! taken (name))
        return name;

    for (int n = 2; n <= 999; ++n)
    {
        const auto candidate = name + " " + juce::String (n);
        if (! taken (candidate))
            return candidate;
    }

    return name + " " + juce::String (juce::Time::currentTimeMillis());
}

juce::String UserWavetableLibrary::store (std::unique_ptr<Wavetable> table, const juce::String& baseName,
                                         juce::String* error)
{
    const auto fail = [error] (const juce::String& reason)
    {
        if (error != nullptr)
            *error = reason;

        return juce::String();
    };

    if (! isAcceptableName (baseName))
        return fail ("The name \"" + baseName + "\" cannot be a file name");

    const auto name = makeUniqueName (baseName);
    const auto target = folder.getChildFile (name + ".wav");
    if (! writeWavFile (*table, target))
        return fail ("Could not write the wavetable file " + target.getFileName());

    entries.push_back ({ name, std::move (table), target });
    return name;
}

juce::String UserWavetableLibrary::importFromData (const void* data, std::size_t numBytes, const juce::String& name,
                                                   juce::String* error)
{
    releaseRetired();

    auto loaded = loadWavetableFromMemory (data, numBytes);
    if (! loaded.ok)
    {
        if (error != nullptr)
            *error = loaded.error;
        return {};
    }

    juce::String base = name.isEmpty() ? juce::String ("Imported") : name;
    if (base.containsChar ('.'))
        base = base.upToLastOccurrenceOf (".", false, false);
    if (base.isEmpty())
        base = "Imported";

    return store (std::move (loaded.table), base, error);
}

juce::String UserWavetableLibrary::importFromFile (const juce::File& audioFile, juce::String* error)
{
    releaseRetired();

    auto loaded = loadWavetableFromFile (audioFile);
    if (! loaded.ok)
    {
        if (error != nullptr)
            *error = loaded.error;
        return {};
    }

    return store (std::move (loaded.table), fileBaseName (audioFile), error);
}

bool UserWavetableLibrary::writeWavFile (const Wavetable& table, const juce::File& target)
{
    if (table.numFrames <= 0)
        return false;

    constexpr int size = Wavetable::frameSize;
    const int numSamples = table.numFrames * size;
    juce::AudioBuffer<float> samples (1, numSamples);
    for (int f = 0; f < table.numFrames; ++f)
        table.readFrame (f, samples.getWritePointer (0, f * size));

    // A hidden sibling that no scan lists (its extension is not ".wav"), with a short name of
    // its own: one built from the target's name would pass the file system's 255-byte limit
    // for names that fit as "<name>.wav".
    const auto temp = target.getParentDirectory().getNonexistentChildFile (
        ".saving-" + juce::String::toHexString (juce::Random().nextInt64()), ".tmp", false);

    bool written = false;
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temp, 16384);
        if (! stream->openedOk())
            return false;

        auto* rawStream = stream.get();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (rawStream, storedSampleRate, 1, 32, {}, 0));

        if (writer != nullptr)
        {
            (void) stream.release(); // the writer owns it now
            written = writer->writeFromAudioSampleBuffer (samples, 0, numSamples)
                      && writer->flush();
            rawStream->flush();
            written = written && rawStream->getStatus().wasOk();
        }
    } // closing the writer completes the header

    // The whole file or nothing: the header's 104 bytes and 4 bytes per sample.
    written = written && temp.getSize() == 104 + (juce::int64) numSamples * 4;

    if (written)
    {
        std::error_code ec;
        std::filesystem::rename (temp.getFullPathName().toStdString(), target.getFullPathName().toStdString(), ec);
        written = ! ec;
    }

    if (! written)
        (void) temp.deleteFile();
    return written;
}
