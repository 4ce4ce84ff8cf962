#include "UserWavetableTestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace UserWavetableTestSupport;

namespace
{
    juce::String importBytes (UserWavetableLibrary& library, const std::vector<std::uint8_t>& bytes, const juce::String& name)
    {
        return library.importFromData (bytes.data(), bytes.size(), name);
    }

    std::vector<std::uint8_t> oneFrameWav() { return floatWav ({ sine (frameSize, 1, 0.5) }); }

    juce::MemoryBlock fileBytes (const juce::File& f)
    {
        juce::MemoryBlock block;
        f.loadFileAsData (block);
        return block;
    }

    /** A RIFF (or RF64) chunk: id, little-endian size field, body, pad byte for an odd body. */
    std::vector<std::uint8_t> chunk (const char* id, const std::vector<std::uint8_t>& body,
                                     std::uint32_t claimedSize, bool pad = true)
    {
        std::vector<std::uint8_t> out;
        putTag (out, id);
        put32 (out, claimedSize);
        out.insert (out.end(), body.begin(), body.end());
        if (pad && (body.size() & 1) != 0)
            out.push_back (0);
        return out;
    }

    std::vector<std::uint8_t> chunk (const char* id, const std::vector<std::uint8_t>& body)
    {
        return chunk (id, body, (std::uint32_t) body.size());
    }

    std::vector<std::uint8_t> join (std::initializer_list<std::vector<std::uint8_t>> parts)
    {
        std::vector<std::uint8_t> out;
        for (const auto& p : parts)
            out.insert (out.end(), p.begin(), p.end());
        return out;
    }

    /** "RIFF", the size of what follows (or claimedSize), "WAVE", then the chunks. */
    std::vector<std::uint8_t> riffWave (const std::vector<std::uint8_t>& chunks, std::uint32_t claimedSize = 0)
    {
        std::vector<std::uint8_t> out;
        putTag (out, "RIFF");
        put32 (out, claimedSize != 0 ? claimedSize : (std::uint32_t) (4 + chunks.size()));
        putTag (out, "WAVE");
        out.insert (out.end(), chunks.begin(), chunks.end());
        return out;
    }

    /** A mono 32-bit float "fmt " chunk at 44.1 kHz. */
    std::vector<std::uint8_t> floatFormatChunk()
    {
        std::vector<std::uint8_t> body;
        put16 (body, 3);
        put16 (body, 1);
        put32 (body, 44100);
        put32 (body, 44100 * 4);
        put16 (body, 4);
        put16 (body, 32);
        return chunk ("fmt ", body);
    }

    /** 4096 float samples (16 KB): two frames of a sine. */
    std::vector<std::uint8_t> sineSamples()
    {
        std::vector<std::uint8_t> out;
        for (float v : sine (2 * frameSize, 3, 0.5))
        {
            std::uint32_t bitsOf;
            std::memcpy (&bitsOf, &v, 4);
            put32 (out, bitsOf);
        }
        return out;
    }

    std::vector<std::uint8_t> bytesOf (const juce::MemoryBlock& block)
    {
        const auto* p = static_cast<const std::uint8_t*> (block.getData());
        return { p, p + block.getSize() };
    }

    /** Two frames (or numSamples) of a sine written by one of the framework's writers (AIFF,
        FLAC, Ogg Vorbis). */
    std::vector<std::uint8_t> writtenBy (juce::AudioFormat& format, int bits, int numSamples = 2 * frameSize)
    {
        juce::MemoryBlock block;
        {
            auto* stream = new juce::MemoryOutputStream (block, false);
            std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream, 44100.0, 1, bits, {}, 0));
            if (writer == nullptr)
            {
                delete stream;
                return {};
            }
            const auto samples = sine (numSamples, 3, 0.5);
            const float* channels[] = { samples.data() };
            writer->writeFromFloatArrays (channels, 1, (int) samples.size());
        }
        return bytesOf (block);
    }

    std::vector<std::uint8_t> fixture (const char* name)
    {
        juce::MemoryBlock block;
        juce::File (KV_WAVETABLE_TEST_DATA).getChildFile (name).loadFileAsData (block);
        return bytesOf (block);
    }

    void putBig32 (std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out[at + (std::size_t) i] = (std::uint8_t) (v >> (24 - 8 * i));
    }

    /** Where a four-character tag first occurs, from `from` on. */
    std::size_t findTag (const std::vector<std::uint8_t>& bytes, const char* tag, std::size_t from = 0)
    {
        for (std::size_t i = from; i + 4 <= bytes.size(); ++i)
            if (std::memcmp (bytes.data() + i, tag, 4) == 0)
                return i;
        return std::string::npos;
    }

    void expectFrameNear (const Wavetable& table, int frame, const std::vector<double>& expected, double tolerance)
    {
        const auto actual = levelZero (table, frame);
        for (int i = 0; i < frameSize; ++i)
            ASSERT_NEAR (actual[(std::size_t) i], expected[(std::size_t) i], tolerance) << "frame " << frame << " sample " << i;
    }

    /** The same bytes loaded from memory and from a file of that name in the folder. */
    struct LoadedBothWays
    {
        juce::File file;
        WavetableLoadResult fromMemory, fromFile;
    };

    LoadedBothWays loadBothWays (const juce::File& folder, const juce::String& fileName, const std::vector<std::uint8_t>& bytes)
    {
        const auto file = folder.getChildFile (fileName);
        writeBytes (file, bytes);
        auto fromMemory = loadWavetableFromMemory (bytes.data(), bytes.size());
        auto fromFile = loadWavetableFromFile (file);
        return { file, std::move (fromMemory), std::move (fromFile) };
    }

    /** Both ways give the full-scale frames (two unless said) an accepted fixture holds. */
    void expectTwoFullFramesBothWays (const LoadedBothWays& loaded, const char* name, int frames = 2)
    {
        for (const auto* result : { &loaded.fromMemory, &loaded.fromFile })
        {
            ASSERT_TRUE (result->ok) << name << ": " << result->error;
            EXPECT_EQ (result->table->numFrames, frames) << name;
            EXPECT_NEAR (peakOf (*result->table), 1.0f, 1.0e-5f) << name;
        }
    }
}

TEST (UserWavetableLibrary, DefaultFolderIsCreatedUnderHome)
{
    const auto expected = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".kestrune/wavetables");
    expected.deleteRecursively();

    UserWavetableLibrary library;
    EXPECT_EQ (library.getFolder(), expected);
    EXPECT_TRUE (expected.isDirectory());
}

TEST (UserWavetableLibrary, ImportNamesFollowTheNamingRules)
{
    struct Case
    {
        const char* given;
        const char* stored; // "" when the import is refused
    };
    const Case cases[] = {
        { "Pad", "Pad" },
        { "Pad", "Pad 2" },           // an existing entry Pad
        { "Pad.wav", "Pad 3" },       // the extension is cut first
        { "Lead.b.wav", "Lead.b" },   // only the text after the last '.'
        { ".wav", "Imported" },       // nothing left before the '.'
        { "", "Imported 2" },
        { "a/b.wav", "" },            // a path is refused
        { "a\\b.wav", "" },
        { "x:y", "" },
        { "..", "" },                 // cut before the last '.': "." is refused
        { "tab\there", "" },          // control character
    };

    const auto folder = freshFolder ("naming");
    UserWavetableLibrary library (folder);
    const auto bytes = oneFrameWav();

    for (const auto& c : cases)
    {
        const int filesBefore = folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories);
        const auto stored = importBytes (library, bytes, juce::String (juce::CharPointer_UTF8 (c.given)));
        EXPECT_EQ (stored, juce::String (c.stored)) << "given '" << c.given << "'";

        if (juce::String (c.stored).isEmpty())
            EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), filesBefore) << c.given;
        else
            EXPECT_TRUE (folder.getChildFile (stored + ".wav").existsAsFile()) << c.given;
    }

    EXPECT_EQ (library.getNames().joinIntoString ("|"), "Pad|Pad 2|Pad 3|Lead.b|Imported|Imported 2");

    // A file import keeps the file's base name (a second '.' stays) and makes it unique.
    const auto source = freshFolder ("naming-src").getChildFile ("Pad.wav");
    writeBytes (source, bytes);
    EXPECT_EQ (library.importFromFile (source), "Pad 4");
    const auto dotted = source.getSiblingFile ("Lead.b.wav");
    writeBytes (dotted, bytes);
    EXPECT_EQ (library.importFromFile (dotted), "Lead.b 2");
}

TEST (UserWavetableLibrary, UniqueNameCountsFilesAndFallsBackToTheTime)
{
    const auto folder = freshFolder ("unique");
    UserWavetableLibrary library (folder);

    // A file in the folder takes a name as much as an entry does.
    folder.getChildFile ("Pad.wav").create();
    EXPECT_EQ (library.makeUniqueName ("Pad"), "Pad 2");
    EXPECT_EQ (library.makeUniqueName ("pad"), "pad"); // names are case-sensitive here

    for (int n = 2; n <= 999; ++n)
        folder.getChildFile ("Pad " + juce::String (n) + ".wav").create();

    const auto before = juce::Time::currentTimeMillis();
    const auto name = library.makeUniqueName ("Pad");
    ASSERT_TRUE (name.startsWith ("Pad "));
    EXPECT_GE (name.fromFirstOccurrenceOf (" ", false, false).getLargeIntValue(), before);
}

TEST (UserWavetableLibrary, ImportMixesTheFirstTwoChannels)
{
    const auto left = sine (frameSize, 1, 0.8);
    const auto right = sine (frameSize, 3, 0.4);
    const auto loud = sine (frameSize, 7, 1.0e6);

    std::vector<float> mean ((std::size_t) frameSize);
    for (int i = 0; i < frameSize; ++i)
        mean[(std::size_t) i] = (left[(std::size_t) i] + right[(std::size_t) i]) * 0.5f;
    auto expected = cleanedFrame (mean.data());
    double peak = 0.0;
    for (double v : expected)
        peak = std::max (peak, std::abs (v));
    for (double& v : expected)
        v /= peak;

    for (const auto& channels : { std::vector<std::vector<float>> { left, right },
                                  std::vector<std::vector<float>> { left, right, loud, loud } })
    {
        const auto bytes = floatWav (channels);
        auto loaded = loadWavetableFromMemory (bytes.data(), bytes.size());
        ASSERT_TRUE (loaded.ok) << loaded.error;
        ASSERT_EQ (loaded.table->numFrames, 1);
        expectFrameNear (*loaded.table, 0, expected, 2.0e-5);
    }

    // One channel is taken as it is.
    const auto bytes = floatWav ({ right });
    auto loaded = loadWavetableFromMemory (bytes.data(), bytes.size());
    ASSERT_TRUE (loaded.ok);
    auto expectedMono = cleanedFrame (right.data());
    for (double& v : expectedMono)
        v /= 0.4;
    expectFrameNear (*loaded.table, 0, expectedMono, 2.0e-5);
}

TEST (UserWavetableLibrary, FrameCountsAndWhichSamplesAreUsed)
{
    // Sample i carries its frame's number in its loudness, so a frame shows where it came from.
    auto signal = [] (int n)
    {
        std::vector<float> s ((std::size_t) n);
        for (int i = 0; i < n; ++i)
            s[(std::size_t) i] = (float) ((1 + i / frameSize) * std::sin (twoPi * 3.0 * i / frameSize) + 0.01 * (((i % 13) * 7919) % 13));
        return s;
    };

    struct Case
    {
        int numSamples;
        int expectedFrames;
    };
    const Case cases[] = { { 1000, 1 }, { 5000, 2 }, { 60 * 44100, 256 } };

    const auto folder = freshFolder ("framecounts");
    for (const auto& c : cases)
    {
        const auto input = signal (c.numSamples);
        const auto file = folder.getChildFile ("in" + juce::String (c.numSamples) + ".wav");
        writeBytes (file, floatWav ({ input }));

        auto loaded = loadWavetableFromFile (file);
        ASSERT_TRUE (loaded.ok) << loaded.error;
        ASSERT_EQ (loaded.table->numFrames, c.expectedFrames) << c.numSamples;

        // The frames are consecutive 2048-sample spans from the start (zeros after the end),
        // cleaned, then scaled by one gain for the whole table.
        std::vector<float> padded ((std::size_t) c.expectedFrames * frameSize, 0.0f);
        std::copy_n (input.begin(), std::min<std::size_t> (padded.size(), input.size()), padded.begin());
        std::vector<std::vector<double>> expected;
        double peak = 0.0;
        for (int f = 0; f < c.expectedFrames; ++f)
        {
            expected.push_back (cleanedFrame (padded.data() + (std::size_t) f * frameSize));
            for (double v : expected.back())
                peak = std::max (peak, std::abs (v));
        }

        for (int f : std::set<int> { 0, c.expectedFrames - 1 })
        {
            for (double& v : expected[(std::size_t) f])
                v /= peak;
            SCOPED_TRACE (c.numSamples);
            expectFrameNear (*loaded.table, f, expected[(std::size_t) f], 5.0e-5);
        }
        EXPECT_NEAR (peakOf (*loaded.table), 1.0f, 1.0e-6f);
    }
}

TEST (UserWavetableLibrary, SilentAndConstantAudioGiveTablesOfZeros)
{
    for (float value : { 0.0f, 0.7f, -0.25f })
    {
        const auto bytes = floatWav ({ std::vector<float> (3 * frameSize, value) });
        auto loaded = loadWavetableFromMemory (bytes.data(), bytes.size());
        ASSERT_TRUE (loaded.ok) << value;
        EXPECT_EQ (loaded.table->numFrames, 3);
        EXPECT_TRUE (allFinite (*loaded.table));
        EXPECT_LT (peakOf (*loaded.table), 1.0e-6f) << value; // no gain blows rounding up
    }
}

TEST (UserWavetableLibrary, OneGainForTheWholeTableKeepsRelativeLoudness)
{
    std::vector<float> audio;
    for (double amplitude : { 0.1, 0.4, 0.2 })
    {
        const auto s = sine (frameSize, 2, amplitude);
        audio.insert (audio.end(), s.begin(), s.end());
    }
    const auto bytes = floatWav ({ audio });
    auto loaded = loadWavetableFromMemory (bytes.data(), bytes.size());
    ASSERT_TRUE (loaded.ok);

    std::vector<float> peaks;
    for (int f = 0; f < 3; ++f)
    {
        float p = 0.0f;
        for (float v : levelZero (*loaded.table, f))
            p = std::max (p, std::abs (v));
        peaks.push_back (p);
    }
    EXPECT_NEAR (peaks[1], 1.0f, 1.0e-6f);
    EXPECT_NEAR (peaks[0], 0.25f, 1.0e-5f);
    EXPECT_NEAR (peaks[2], 0.5f, 1.0e-5f);
}

TEST (UserWavetableLibrary, WrittenFileHasTheExactLayoutAndLoadsBackTheSameFrames)
{
    auto table = sineTable ({ 0.9, 0.3, 0.6 });
    const auto folder = freshFolder ("layout");
    const auto file = folder.getChildFile ("Three.wav");
    ASSERT_TRUE (UserWavetableLibrary::writeWavFile (*table, file));

    const auto block = fileBytes (file);
    const auto* b = static_cast<const std::uint8_t*> (block.getData());
    const std::uint32_t dataSize = 3 * 8192;
    ASSERT_EQ (block.getSize(), 104u + dataSize);

    auto u32 = [b] (int at) { return (std::uint32_t) b[at] | ((std::uint32_t) b[at + 1] << 8) | ((std::uint32_t) b[at + 2] << 16) | ((std::uint32_t) b[at + 3] << 24); };
    auto u16 = [b] (int at) { return (std::uint32_t) b[at] | ((std::uint32_t) b[at + 1] << 8); };
    auto tag = [b] (int at) { return std::string (reinterpret_cast<const char*> (b + at), 4); };

    EXPECT_EQ (tag (0), "RIFF");
    EXPECT_EQ (u32 (4), 96 + dataSize);
    EXPECT_EQ (tag (8), "WAVE");
    EXPECT_EQ (tag (12), "JUNK");
    EXPECT_EQ (u32 (16), 52u);
    for (int i = 20; i < 72; ++i)
        EXPECT_EQ (b[i], 0) << i;
    EXPECT_EQ (tag (72), "fmt ");
    EXPECT_EQ (u32 (76), 16u);
    EXPECT_EQ (u16 (80), 3u);
    EXPECT_EQ (u16 (82), 1u);
    EXPECT_EQ (u32 (84), 44100u);
    EXPECT_EQ (u32 (88), 176400u);
    EXPECT_EQ (u16 (92), 4u);
    EXPECT_EQ (u16 (94), 32u);
    EXPECT_EQ (tag (96), "data");
    EXPECT_EQ (u32 (100), dataSize);

    for (int f = 0; f < 3; ++f)
    {
        const auto frame = levelZero (*table, f);
        EXPECT_EQ (std::memcmp (b + 104 + f * 8192, frame.data(), 8192), 0) << f;
    }

    // The stored frames are already clean and peak-normalised: they load back unchanged.
    auto reloaded = loadWavetableFromFile (file);
    ASSERT_TRUE (reloaded.ok);
    ASSERT_EQ (reloaded.table->numFrames, 3);
    for (int f = 0; f < 3; ++f)
    {
        std::vector<double> expected;
        for (float v : levelZero (*table, f))
            expected.push_back (v / 0.9);
        expectFrameNear (*reloaded.table, f, expected, 2.0e-6);
    }

    // Only the sample files remain in the folder (no temporary file left over).
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST (UserWavetableLibrary, ImportedTableSurvivesARescan)
{
    const auto folder = freshFolder ("reload");
    UserWavetableLibrary library (folder);

    std::vector<float> audio = sine (frameSize, 1, 0.3);
    const auto second = sine (frameSize, 5, 0.6);
    audio.insert (audio.end(), second.begin(), second.end());
    const auto bytes = floatWav ({ audio });
    ASSERT_EQ (importBytes (library, bytes, "Twin"), "Twin");

    std::vector<std::vector<float>> before;
    for (int f = 0; f < 2; ++f)
        before.push_back (levelZero (*library.findTable ("Twin"), f));

    library.rescan();
    auto* reloaded = library.findTable ("Twin");
    ASSERT_NE (reloaded, nullptr);
    ASSERT_EQ (reloaded->numFrames, 2);
    for (int f = 0; f < 2; ++f)
    {
        const auto after = levelZero (*reloaded, f);
        for (int i = 0; i < frameSize; ++i)
            ASSERT_NEAR (after[(std::size_t) i], before[(std::size_t) f][(std::size_t) i], 2.0e-6f);
    }
}

TEST (UserWavetableLibrary, ScanListsWavFilesInAnyCaseAndRemoveDeletesTheRealFile)
{
    const auto folder = freshFolder ("scan");
    const auto bytes = oneFrameWav();
    writeBytes (folder.getChildFile ("Pad.WAV"), bytes);
    writeBytes (folder.getChildFile ("lead.wav"), bytes);
    writeBytes (folder.getChildFile ("Bass.Wav"), bytes);
    writeBytes (folder.getChildFile ("Notes.txt"), bytes);
    writeBytes (folder.getChildFile ("Broken.wav"), { 'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o' });
    folder.getChildFile ("Folder.wav").createDirectory();
    writeBytes (folder.getChildFile ("Folder.wav").getChildFile ("Inner.wav"), bytes);
    ASSERT_EQ (::mkfifo (folder.getChildFile ("Pipe.wav").getFullPathName().toRawUTF8(), 0600), 0); // would block a read

    UserWavetableLibrary library (folder);
    library.rescan();
    EXPECT_EQ (library.getNames().joinIntoString ("|"), "Bass|lead|Pad"); // by path, ignoring case

    EXPECT_EQ (library.findTable ("pad"), nullptr); // names compare exactly
    EXPECT_NE (library.findTable ("Pad"), nullptr);

    EXPECT_TRUE (library.removeTable ("Pad"));
    EXPECT_FALSE (folder.getChildFile ("Pad.WAV").exists());
    EXPECT_FALSE (library.removeTable ("Pad"));
    EXPECT_EQ (library.getNames().joinIntoString ("|"), "Bass|lead");

    EXPECT_TRUE (library.removeTable ("Bass"));
    EXPECT_FALSE (folder.getChildFile ("Bass.Wav").exists());
    EXPECT_TRUE (folder.getChildFile ("Broken.wav").exists()); // unreadable files stay
}

TEST (UserWavetableLibrary, HostileFilesGiveAClearFailureOrACleanTable)
{
    const auto folder = freshFolder ("hostile");

    // A 300-byte file whose header claims four gigabytes of stereo float data at
    // two billion samples per second: it claims more than it holds.
    std::vector<std::uint8_t> payload (300 - 44);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = (std::uint8_t) (i * 37);
    const auto hugeHeader = wavBytes (3, 2, 2000000000u, 32, payload, 0xFFFFFFF0u);
    ASSERT_EQ (hugeHeader.size(), 300u);

    // A header claiming 60000 channels: one sample frame is wider than the framework
    // reader's work buffer.
    const auto manyChannels = wavBytes (1, 60000, 44100, 16, payload, (std::uint32_t) payload.size());

    // Float samples with NaN and infinities between ordinary values.
    auto withNonFinite = sine (2 * frameSize, 2, 0.5);
    for (int i = 0; i < 2 * frameSize; i += 97)
        withNonFinite[(std::size_t) i] = (i % 3 == 0) ? std::numeric_limits<float>::quiet_NaN()
                                                      : (i % 3 == 1 ? std::numeric_limits<float>::infinity()
                                                                    : -std::numeric_limits<float>::infinity());
    const auto nonFinite = floatWav ({ withNonFinite });

    // Every sample at the largest float: sums overflow.
    const auto hugeValues = floatWav ({ std::vector<float> (frameSize, std::numeric_limits<float>::max()),
                                        std::vector<float> (frameSize, std::numeric_limits<float>::max()) });

    // A proper file cut off in the middle of its data.
    auto truncated = floatWav ({ sine (4 * frameSize, 1, 0.5) });
    truncated.resize (44 + 5000 * 4 + 2);

    const std::vector<std::uint8_t> notAudio = { '<', 'h', 't', 'm', 'l', '>', ' ', 'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o' };
    const auto headerOnly = wavBytes (3, 1, 44100, 32, {}, 0);

    struct Case
    {
        const char* name;
        const std::vector<std::uint8_t>* bytes;
        int framesOrZero;        // 0: the load fails
        const char* memoryError; // the failure text of the memory loader
    };
    const Case cases[] = {
        { "huge-header", &hugeHeader, 0, "Audio data is damaged: " },
        { "many-channels", &manyChannels, 0, "Could not decode audio data" },
        { "non-finite", &nonFinite, 0, "Audio data is damaged: " }, // no table from samples that are no numbers
        { "huge-values", &hugeValues, 1, "" },
        { "truncated", &truncated, 0, "Audio data is damaged: " }, // its data chunk claims more than is left
        { "not-audio", &notAudio, 0, "Could not decode audio data" },
        { "header-only", &headerOnly, 0, "Audio data is empty" },
    };

    for (const auto& c : cases)
    {
        auto fromMemory = loadWavetableFromMemory (c.bytes->data(), c.bytes->size());
        const auto file = folder.getChildFile (juce::String (c.name) + ".wav");
        writeBytes (file, *c.bytes);
        auto fromFile = loadWavetableFromFile (file);

        for (auto* loaded : { &fromMemory, &fromFile })
        {
            EXPECT_EQ (loaded->ok, c.framesOrZero > 0) << c.name;
            EXPECT_EQ (loaded->ok, loaded->table != nullptr) << c.name;
            if (loaded->ok)
            {
                EXPECT_EQ (loaded->table->numFrames, c.framesOrZero) << c.name;
                EXPECT_TRUE (allFinite (*loaded->table)) << c.name;
                EXPECT_TRUE (loaded->error.isEmpty()) << c.name;
            }
        }

        if (c.framesOrZero == 0 && juce::String (c.memoryError).contains ("damaged"))
        {
            EXPECT_TRUE (fromMemory.error.startsWith (c.memoryError)) << c.name << ": " << fromMemory.error;
            EXPECT_TRUE (fromFile.error.startsWith ("Audio file is damaged: " + file.getFileName() + ": ")) << c.name << ": " << fromFile.error;
        }
        else if (c.framesOrZero == 0)
        {
            EXPECT_EQ (fromMemory.error, juce::String (c.memoryError)) << c.name;
            const juce::String fileError = juce::String (c.memoryError) == "Audio data is empty"
                                               ? juce::String ("Audio file is empty")
                                               : "Could not read audio file: " + file.getFileName();
            EXPECT_EQ (fromFile.error, fileError) << c.name;
        }
    }

    // The import operations refuse the same files and write nothing.
    UserWavetableLibrary library (freshFolder ("hostile-lib"));
    EXPECT_EQ (library.importFromData (notAudio.data(), notAudio.size(), "x"), "");
    EXPECT_EQ (library.importFromFile (folder.getChildFile ("not-audio.wav")), "");
    EXPECT_EQ (library.importFromFile (folder.getChildFile ("missing.wav")), "");
    EXPECT_EQ (library.importFromFile (folder), ""); // a folder is not an audio file
    EXPECT_EQ (library.getFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_TRUE (library.getNames().isEmpty());
}

TEST (UserWavetableLibrary, AFailedSaveKeepsTheEarlierFileAndReportsFailure)
{
    const auto folder = freshFolder ("failedsave");
    UserWavetableLibrary library (folder);
    ASSERT_EQ (importBytes (library, oneFrameWav(), "Pad"), "Pad");
    const auto target = folder.getChildFile ("Pad.wav");
    const auto original = fileBytes (target);

    // Files may grow to 20000 bytes only: a four-frame table (32872 bytes) cannot be written.
    auto bigger = sineTable ({ 0.1, 0.2, 0.3, 0.4 });
    auto* oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit previous {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    limited.rlim_cur = 20000;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limited), 0);

    const bool saved = UserWavetableLibrary::writeWavFile (*bigger, target);
    const auto importedName = library.importFromData (floatWav ({ sine (4 * frameSize, 1, 0.5) }).data(),
                                                      floatWav ({ sine (4 * frameSize, 1, 0.5) }).size(), "Big");

    ::setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, oldHandler);

    EXPECT_FALSE (saved);
    EXPECT_TRUE (fileBytes (target) == original);
    EXPECT_EQ (importedName, "");
    EXPECT_EQ (library.getNames().joinIntoString ("|"), "Pad");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1); // no temporary left

    // A folder that cannot hold files: the import fails and keeps nothing.
    const auto notAFolder = freshFolder ("failedsave-file").getChildFile ("plain");
    notAFolder.create();
    UserWavetableLibrary broken (notAFolder);
    EXPECT_EQ (broken.importFromData (oneFrameWav().data(), oneFrameWav().size(), "Pad"), "");
    EXPECT_TRUE (broken.getNames().isEmpty());
}

TEST (UserWavetableLibrary, FilesThatClaimMoreThanTheyHoldAreRefusedBeforeDecoding)
{
    const auto folder = freshFolder ("overclaim");
    const auto samples = sineSamples();
    const auto format = floatFormatChunk();
    const auto data = chunk ("data", samples);

    std::vector<std::uint8_t> listBody;
    putTag (listBody, "adtl");
    const auto label = chunk ("labl", { 1, 0, 0, 0, 'a', 0 }, 0x7FFFFFF0u);
    listBody.insert (listBody.end(), label.begin(), label.end());

    // RF64: sizes in a "ds64" chunk (RIFF size, data size, sample count, table length).
    auto rf64 = [&] (std::uint64_t dataSize)
    {
        std::vector<std::uint8_t> ds64;
        const auto riffSize = (std::uint64_t) (4 + 36 + format.size() + 8 + samples.size());
        for (auto v : { riffSize, dataSize, dataSize / 4 })
            for (int i = 0; i < 8; ++i)
                ds64.push_back ((std::uint8_t) (v >> (8 * i)));
        put32 (ds64, 0);
        auto out = join ({ chunk ("ds64", ds64), format, chunk ("data", samples, 0xFFFFFFFFu) });
        auto file = riffWave (out, 0xFFFFFFFFu);
        std::memcpy (file.data(), "RF64", 4);
        return file;
    };

    juce::AiffAudioFormat aiffFormat;
    const auto aiff = writtenBy (aiffFormat, 24);
    auto aiffHugeInst = aiff;
    {
        // An "INST" chunk that claims 2 GB, before the sound data.
        std::vector<std::uint8_t> inst { 'I', 'N', 'S', 'T', 0x7F, 0xFF, 0xFF, 0xF0, 60, 0, 0, 127, 0, 127, 0, 0 };
        aiffHugeInst.insert (aiffHugeInst.begin() + 12, inst.begin(), inst.end());
        putBig32 (aiffHugeInst, 4, (std::uint32_t) aiffHugeInst.size() - 8);
    }
    auto aiffBadOffset = aiff;
    putBig32 (aiffBadOffset, findTag (aiff, "SSND") + 8, 0x40000000u);

    juce::FlacAudioFormat flacFormat;
    const auto flac = writtenBy (flacFormat, 16);
    auto flacHugeBlock = flac;
    if (flacHugeBlock.size() > 8)
    {
        // The STREAMINFO block's 24-bit length made the largest there is.
        flacHugeBlock[5] = flacHugeBlock[6] = flacHugeBlock[7] = 0xFF;
    }

    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* refusal; // part of the reason; nullptr: the file loads
    };
    const std::vector<Case> cases {
        // Found in the field: 16 KB files of 32-bit float samples.
        { "bext-claims-2gb", fixture ("wav-bext-chunk-claims-2gb.wav"), "the \"bext\" chunk claims 2147483632 bytes but only 16392 follow it" },
        { "data-claims-4gb", fixture ("wav-data-claims-4gb.wav"), "the \"data\" chunk claims 4294967295 bytes but only 16384 follow it" },
        { "riff-claims-more", riffWave (join ({ format, data }), 1u << 20), "the RIFF header claims 1048584 bytes" },
        { "list-entry-claims-more", riffWave (join ({ format, chunk ("LIST", listBody), data })), "the \"labl\" chunk claims 2147483632 bytes" },
        { "rf64-data-claims-more", rf64 (1ull << 40), "the \"data\" chunk claims 1099511627776 bytes" },
        { "aiff-inst-claims-2gb", aiffHugeInst, "the \"INST\" chunk claims 2147483632 bytes" },
        { "aiff-offset-past-chunk", aiffBadOffset, "sample offset 1073741824" },
        { "flac-block-claims-more", flacHugeBlock, "a FLAC metadata block claims 16777215 bytes" },
        // What real files hold still loads.
        { "wav-with-metadata", riffWave (join ({ format, chunk ("bext", std::vector<std::uint8_t> (602, 0)), chunk ("LIST", { 'I', 'N', 'F', 'O' }), data })), nullptr },
        // A size that counts the pad byte of an odd last chunk the writer never wrote.
        { "odd-last-chunk-unpadded", riffWave (join ({ format, data, chunk ("note", { 'x' }, 1, false) }),
                                               (std::uint32_t) (4 + format.size() + data.size() + 9 + 1)), nullptr },
        { "rf64", rf64 (samples.size()), nullptr },
        { "aiff", aiff, nullptr },
        { "flac", flac, nullptr },
    };

    for (const auto& c : cases)
    {
        ASSERT_FALSE (c.bytes.empty()) << c.name;
        // Files are opened by the reader their extension names.
        const auto name = juce::String (c.name);
        const auto loaded = loadBothWays (folder, name + (name.startsWith ("aiff") ? ".aiff" : name.startsWith ("flac") ? ".flac" : ".wav"), c.bytes);
        const auto& [file, fromMemory, fromFile] = loaded;

        if (c.refusal == nullptr)
        {
            expectTwoFullFramesBothWays (loaded, c.name);
            continue;
        }

        EXPECT_FALSE (fromMemory.ok) << c.name;
        EXPECT_FALSE (fromFile.ok) << c.name;
        EXPECT_TRUE (fromMemory.error.startsWith ("Audio data is damaged: ")) << c.name << ": " << fromMemory.error;
        EXPECT_TRUE (fromMemory.error.contains (c.refusal)) << c.name << ": " << fromMemory.error;
        EXPECT_TRUE (fromFile.error.startsWith ("Audio file is damaged: " + file.getFileName() + ": ")) << c.name << ": " << fromFile.error;
        EXPECT_TRUE (fromFile.error.contains (c.refusal)) << c.name << ": " << fromFile.error;
    }

    // The imports refuse them too and store nothing.
    UserWavetableLibrary library (freshFolder ("overclaim-lib"));
    EXPECT_EQ (importBytes (library, cases[0].bytes, "Bext"), "");
    EXPECT_EQ (library.importFromFile (folder.getChildFile ("data-claims-4gb.wav")), "");
    EXPECT_TRUE (library.getNames().isEmpty());
    EXPECT_EQ (library.getFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (UserWavetableLibrary, NamesUpToTheFileSystemLimitSaveAndImportAndNoTemporaryIsListed)
{
    const auto folder = freshFolder ("longnames");
    UserWavetableLibrary library (folder);
    const auto bytes = oneFrameWav();

    // "<name>.wav" fits in a 255-byte file name for names up to 251 bytes, multi-byte ones included.
    juce::StringArray names;
    for (int length : { 243, 244, 248, 251 })
        names.add (juce::String::repeatedString ("w", length));
    names.add (juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 125) + "x"); // 251 bytes

    for (const auto& name : names)
    {
        ASSERT_LE (name.getNumBytesAsUTF8(), 251u);
        EXPECT_EQ (importBytes (library, bytes, name + ".wav"), name) << name.getNumBytesAsUTF8() << " bytes";
        EXPECT_TRUE (UserWavetableLibrary::writeWavFile (*sineTable ({ 0.5 }), folder.getChildFile (name + ".wav")))
            << name.getNumBytesAsUTF8() << " bytes";
    }

    // A temporary left behind by an interrupted save (a whole WAV inside), under the names
    // saves use now and used before, is never taken for a table.
    writeBytes (folder.getChildFile (".saving-0123456789abcdef.tmp"), bytes);
    writeBytes (folder.getChildFile (".Pad-saving.tmp"), bytes);
    writeBytes (folder.getChildFile (".Pad-saving(2).tmp"), bytes);

    library.rescan();
    EXPECT_EQ (library.getNames().size(), names.size()) << library.getNames().joinIntoString ("|");
    for (const auto& name : names)
        EXPECT_NE (library.findTable (name), nullptr) << name.getNumBytesAsUTF8() << " bytes";

    // The saves above left no temporary of their own.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*.tmp"), 3);
}

//==============================================================================
namespace
{
    void putBig16 (std::vector<std::uint8_t>& out, std::uint16_t v)
    {
        out.push_back ((std::uint8_t) (v >> 8));
        out.push_back ((std::uint8_t) v);
    }

    void appendBig32 (std::vector<std::uint8_t>& out, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back ((std::uint8_t) (v >> (24 - 8 * i)));
    }

    /** A mono 16-bit AIFF (or AIFC) file of two frames of a sine. Its COMM chunk claims
        claimedFrames and, for AIFC, carries the compression type "NONE" unless commBytes
        leaves no room for it. */
    std::vector<std::uint8_t> aiffBytes (bool aifc, std::uint32_t commBytes, std::uint32_t claimedFrames)
    {
        const auto samples = sine (2 * frameSize, 3, 0.5);
        std::vector<std::uint8_t> comm;
        putBig16 (comm, 1);
        appendBig32 (comm, claimedFrames);
        putBig16 (comm, 16);
        for (std::uint8_t b : { 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0 }) // 44100 as an 80-bit float
            comm.push_back (b);
        if (aifc)
        {
            putTag (comm, "NONE");
            comm.push_back (0); // an empty compression name and its pad byte
            comm.push_back (0);
        }
        comm.resize (commBytes, 0);

        std::vector<std::uint8_t> body;
        putTag (body, aifc ? "AIFC" : "AIFF");
        if (aifc)
        {
            putTag (body, "FVER");
            appendBig32 (body, 4);
            appendBig32 (body, 0xA2805140u);
        }
        putTag (body, "COMM");
        appendBig32 (body, commBytes);
        body.insert (body.end(), comm.begin(), comm.end());
        if ((commBytes & 1) != 0)
            body.push_back (0); // the pad byte of an odd-sized chunk
        putTag (body, "SSND");
        appendBig32 (body, (std::uint32_t) (8 + samples.size() * 2));
        appendBig32 (body, 0);
        appendBig32 (body, 0);
        for (float v : samples)
            putBig16 (body, (std::uint16_t) (std::int16_t) std::lround (v * 32767.0f));

        std::vector<std::uint8_t> out;
        putTag (out, "FORM");
        appendBig32 (out, (std::uint32_t) body.size());
        out.insert (out.end(), body.begin(), body.end());
        return out;
    }

    /** The FLAC STREAMINFO's 36-bit sample count, written in place. */
    void setFlacTotalSamples (std::vector<std::uint8_t>& flac, std::uint64_t total)
    {
        flac[21] = (std::uint8_t) ((flac[21] & 0xF0) | ((total >> 32) & 0x0F));
        putBig32 (flac, 22, (std::uint32_t) total);
    }

    /** The Ogg page checksum: CRC-32 with the polynomial 0x04C11DB7, not reflected, from 0. */
    std::uint32_t oggChecksum (const std::uint8_t* data, std::size_t size)
    {
        std::uint32_t crc = 0;
        for (std::size_t i = 0; i < size; ++i)
        {
            crc ^= (std::uint32_t) data[i] << 24;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
        return crc;
    }

    /** Where the last Ogg page starts (npos when there is none). */
    std::size_t lastOggPage (const std::vector<std::uint8_t>& ogg)
    {
        std::size_t last = std::string::npos;
        for (auto at = findTag (ogg, "OggS"); at != std::string::npos; at = findTag (ogg, "OggS", at + 4))
            last = at;
        return last;
    }

    /** The granule position (samples up to the end of the page) of the last Ogg page set
        to a new value, with the page's checksum made right again. */
    std::vector<std::uint8_t> withLastGranule (std::vector<std::uint8_t> ogg, std::uint64_t granule)
    {
        const auto last = lastOggPage (ogg);
        if (last == std::string::npos || last + 27 > ogg.size())
            return {};

        for (int i = 0; i < 8; ++i)
            ogg[last + 6 + (std::size_t) i] = (std::uint8_t) (granule >> (8 * i));

        const std::size_t segments = ogg[last + 26];
        std::size_t size = 27 + segments;
        for (std::size_t s = 0; s < segments; ++s)
            size += ogg[last + 27 + s];
        if (last + size > ogg.size())
            return {};

        for (int i = 0; i < 4; ++i)
            ogg[last + 22 + (std::size_t) i] = 0;
        const auto crc = oggChecksum (ogg.data() + last, size);
        for (int i = 0; i < 4; ++i)
            ogg[last + 22 + (std::size_t) i] = (std::uint8_t) (crc >> (8 * i));
        return ogg;
    }

    /** The granule position of the last Ogg page. */
    std::uint64_t lastGranule (const std::vector<std::uint8_t>& ogg)
    {
        const auto last = lastOggPage (ogg);
        std::uint64_t granule = 0;
        for (int i = 7; i >= 0; --i)
            granule = (granule << 8) | ogg[last + 6 + (std::size_t) i];
        return granule;
    }
}

TEST (UserWavetableLibrary, AudioThatIsNotReallyThereOrNotFiniteIsRefusedAlikeFromFileAndMemory)
{
    const auto folder = freshFolder ("claims");

    juce::FlacAudioFormat flacFormat;
    const auto flac = writtenBy (flacFormat, 16);
    ASSERT_GT (flac.size(), 42u);
    auto flacClaims2pow36 = flac;
    setFlacTotalSamples (flacClaims2pow36, (1ull << 36) - 1);
    // The smallest and largest block size given as 0, with and without the audio frames.
    auto flacBlockSizeZero = flac;
    auto lacksAndBlockSizeZero = fixture ("flac-claims-samples-it-lacks.flac");
    for (std::size_t i = 8; i < 12; ++i)
        flacBlockSizeZero[i] = lacksAndBlockSizeZero[i] = 0;
    auto flacCutShort = flac;
    flacCutShort.resize (flac.size() / 2); // the metadata whole, the audio frames cut off

    juce::OggVorbisAudioFormat oggFormat;
    const auto ogg = writtenBy (oggFormat, 16);
    ASSERT_FALSE (ogg.empty());
    // Long enough for more than one page of audio: the decoder takes the stream's start from
    // the first page's granule position and its end from the last page's.
    const auto longOgg = writtenBy (oggFormat, 16, 128 * frameSize);
    ASSERT_EQ (lastGranule (longOgg), (std::uint64_t) (128 * frameSize));
    const auto oggGranulePastItsAudio = withLastGranule (longOgg, lastGranule (longOgg) + 100000);
    ASSERT_FALSE (oggGranulePastItsAudio.empty());

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    const auto allNaN = floatWav ({ std::vector<float> (2 * frameSize, nan) });
    auto oneInfinity = sine (2 * frameSize, 2, 0.5);
    oneInfinity[3000] = -inf;

    struct Case
    {
        const char* name;
        const char* extension;
        std::vector<std::uint8_t> bytes;
        const char* refusal; // part of the reason, the same from a file and from memory; nullptr: loads
        int frames = 2;      // what it loads as
    };
    // An AIFC COMM chunk of 24 bytes (an empty compression name and its pad) whose name's count
    // byte claims 14 characters.
    auto aifcNameLongerThanItsChunk = aiffBytes (true, 24, 2 * frameSize);
    ASSERT_EQ (aifcNameLongerThanItsChunk[54 - 4], 'N');
    aifcNameLongerThanItsChunk[54] = 14;
    const std::vector<Case> cases {
        // Found in the field: 42 bytes, a STREAMINFO claiming 8192 samples and no audio frame.
        { "flac-claims-samples-it-lacks", ".flac", fixture ("flac-claims-samples-it-lacks.flac"),
          "the FLAC stream claims 8192 samples but holds 0" },
        { "flac-claims-2pow36-minus-1", ".flac", flacClaims2pow36, "the FLAC stream claims 68719476735 samples but holds 4096" },
        { "flac-block-size-zero-without-frames", ".flac", lacksAndBlockSizeZero, "the FLAC stream claims 8192 samples but holds 0" },
        { "flac-cut-short", ".flac", flacCutShort, "the FLAC stream claims 4096 samples but holds" },
        { "ogg-granule-past-audio", ".ogg", oggGranulePastItsAudio, "the Ogg Vorbis stream claims 362144 samples but holds " },
        { "wav-all-nan", ".wav", allNaN, "the sample at position 0 of channel 1 is not a finite number" },
        { "wav-one-infinity", ".wav", floatWav ({ sine (2 * frameSize, 2, 0.5), oneInfinity }),
          "the sample at position 3000 of channel 2 is not a finite number" },
        { "aifc-comm-without-compression-type", ".aiff", aiffBytes (true, 18, 2 * frameSize),
          "the \"COMM\" chunk is 18 bytes, too short for an AIFC file's 23" },
        { "aifc-comm-without-compression-name", ".aifc", aiffBytes (true, 22, 2 * frameSize),
          "the \"COMM\" chunk is 22 bytes, too short for an AIFC file's 23" },
        { "aifc-compression-name-past-comm", ".aifc", aifcNameLongerThanItsChunk,
          "the \"COMM\" chunk is 24 bytes, too short for an AIFC file's 37" },
        { "aiff-comm-too-short", ".aiff", aiffBytes (false, 16, 2 * frameSize), "the \"COMM\" chunk is 16 bytes, too short for an AIFF file's 18" },
        { "aiff-claims-2pow32-minus-1-frames", ".aiff", aiffBytes (false, 18, 0xFFFFFFFFu),
          "the \"COMM\" chunk claims 4294967295 sample frames but the \"SSND\" chunk holds 4096" },
        // What real files hold still loads.
        { "flac", ".flac", flac, nullptr },
        { "flac-without-a-sample-count", ".flac", [&] { auto f = flac; setFlacTotalSamples (f, 0); return f; }(), nullptr },
        { "flac-block-size-zero-with-its-frames", ".flac", flacBlockSizeZero, nullptr }, // the audio is there
        { "ogg", ".ogg", ogg, nullptr },
        { "aiff", ".aiff", aiffBytes (false, 18, 2 * frameSize), nullptr },
        { "aifc", ".aiff", aiffBytes (true, 24, 2 * frameSize), nullptr },
        { "aifc-named-aifc", ".aifc", aiffBytes (true, 24, 2 * frameSize), nullptr },
        { "aifc-name-pad-left-to-the-chunk", ".aifc", aiffBytes (true, 23, 2 * frameSize), nullptr },
        // Found in the field: imported from memory, refused from a file named .aifc.
        { "aifc-valid", ".aifc", fixture ("aifc-valid.aifc"), nullptr, 4 },
    };

    for (const auto& c : cases)
    {
        ASSERT_FALSE (c.bytes.empty()) << c.name;
        const auto loaded = loadBothWays (folder, juce::String (c.name) + c.extension, c.bytes);
        const auto& [file, fromMemory, fromFile] = loaded;

        if (c.refusal == nullptr)
        {
            expectTwoFullFramesBothWays (loaded, c.name, c.frames);
            continue;
        }

        EXPECT_FALSE (fromMemory.ok) << c.name;
        EXPECT_EQ (fromMemory.table, nullptr) << c.name;
        EXPECT_FALSE (fromFile.ok) << c.name;
        EXPECT_EQ (fromFile.table, nullptr) << c.name;
        EXPECT_TRUE (fromMemory.error.startsWith ("Audio data is damaged: ")) << c.name << ": " << fromMemory.error;
        EXPECT_TRUE (fromFile.error.startsWith ("Audio file is damaged: " + file.getFileName() + ": ")) << c.name << ": " << fromFile.error;
        EXPECT_TRUE (fromMemory.error.contains (c.refusal)) << c.name << ": " << fromMemory.error;
        // One reason whichever way the audio arrives.
        EXPECT_EQ (fromFile.error.fromFirstOccurrenceOf (file.getFileName() + ": ", false, false),
                   fromMemory.error.fromFirstOccurrenceOf ("damaged: ", false, false)) << c.name;
    }

    // The imports refuse them and store nothing.
    UserWavetableLibrary library (freshFolder ("claims-lib"));
    EXPECT_EQ (importBytes (library, cases[0].bytes, "Lacks"), "");
    EXPECT_EQ (library.importFromFile (folder.getChildFile ("wav-all-nan.wav")), "");
    EXPECT_TRUE (library.getNames().isEmpty());
    EXPECT_EQ (library.getFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}
