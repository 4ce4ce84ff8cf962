// Offline rendering through the VST3 host into a WAV file.
#include "HostTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>

namespace
{
    // Each call makes a fresh file name from a random 64-bit hex suffix in the home directory, so
    // repeated or parallel runs do not write over one another's WAV.
    juce::File tempWav()
    {
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
            .getChildFile ("kv-host-render-" + juce::String::toHexString (juce::Random().nextInt64()) + ".wav");
    }
}

TEST (HostRender, BuiltInSequenceRendersAFiniteStereoFloatWavOfTheExpectedLength)
{
    constexpr double rate = 44100.0;
    constexpr int block = 100; // does not divide the length: the last block is partial
    KV_LOAD_PLUGIN (plugin);

    // The phrase's last event is at 2.5 s, and the expected lengths in this file and the MIDI
    // round trip are built on that.
    const auto sequence = PluginHost::builtInNoteSequence();
    EXPECT_DOUBLE_EQ (sequence.getEndTime(), 2.5);

    PluginHost::RenderOptions options;
    options.sampleRate = rate;
    options.blockSize = block;

    juce::AudioBuffer<float> audio;
    juce::String error;
    ASSERT_TRUE (PluginHost::render (*plugin.instance, sequence, options, audio, error)) << error;

    // Last event at 2.5 s plus the plug-in's 5 s tail.
    constexpr int expectedSamples = 330750;
    // 7.5 s × 44100 = 330750 samples, which is 3307 whole blocks of 100 plus a final block of 50;
    // the count must be exact, not rounded up to whole blocks.
    EXPECT_EQ (audio.getNumSamples(), expectedSamples);

    const auto file = tempWav();
    ASSERT_TRUE (PluginHost::writeWav (audio, rate, file, error)) << error;

    juce::WavAudioFormat wav;
    // The reader takes the raw stream, and the true argument deletes it if the WAV header cannot
    // be opened, so the stream is not leaked either way.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_DOUBLE_EQ (reader->sampleRate, rate);
    EXPECT_EQ (reader->lengthInSamples, expectedSamples);

    juce::AudioBuffer<float> readBack (2, (int) reader->lengthInSamples);
    ASSERT_TRUE (reader->read (&readBack, 0, readBack.getNumSamples(), 0, true, true));
    // The reader and its input stream are released before the file is deleted, so the file is no
    // longer open when it is removed.
    reader.reset();
    file.deleteFile();

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < readBack.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (readBack.getSample (ch, i))) << "channel " << ch << " sample " << i;

    // The phrase is heard (pitch and level are checked in the audio tests).
    EXPECT_GT (readBack.getMagnitude (0, readBack.getNumSamples()), 0.01f);
}

TEST (HostRender, ExplicitTailAndEmptySequenceGiveExactLengths)
{
    KV_LOAD_PLUGIN (plugin);
    PluginHost::RenderOptions options;
    options.sampleRate = 48000.0;
    options.blockSize = 256;
    options.tailSeconds = 0.01;

    juce::AudioBuffer<float> audio;
    juce::String error;
    // With an empty sequence only the tail is rendered: 0.01 s × 48000 = 480 samples.
    ASSERT_TRUE (PluginHost::render (*plugin.instance, {}, options, audio, error)) << error;
    EXPECT_EQ (audio.getNumSamples(), 480);

    // An explicit zero tail replaces the 5 s tail seen in the first test, so only the phrase is
    // rendered: 2.5 s × 48000 = 120000 samples.
    options.tailSeconds = 0.0;
    ASSERT_TRUE (PluginHost::render (*plugin.instance, PluginHost::builtInNoteSequence(), options, audio, error)) << error;
    EXPECT_EQ (audio.getNumSamples(), 120000);
}

TEST (HostRender, RefusesBadSettingsAndOverlongRenders)
{
    KV_LOAD_PLUGIN (plugin);
    juce::AudioBuffer<float> audio;
    juce::String error;

    PluginHost::RenderOptions badRate;
    badRate.sampleRate = 0.0;
    EXPECT_FALSE (PluginHost::render (*plugin.instance, {}, badRate, audio, error));

    PluginHost::RenderOptions badBlock;
    badBlock.blockSize = 0;
    EXPECT_FALSE (PluginHost::render (*plugin.instance, {}, badBlock, audio, error));

    // An event past maxRenderSeconds is refused before any rendering, and the error string says
    // why.
    juce::MidiMessageSequence farAway;
    farAway.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100).withTimeStamp (PluginHost::maxRenderSeconds + 1.0));
    EXPECT_FALSE (PluginHost::render (*plugin.instance, farAway, {}, audio, error));
    EXPECT_TRUE (error.isNotEmpty());

    // A tail too long for a 64-bit sample count is refused, not rendered as nothing.
    for (const auto tail : { 1.0e15, 1.0e300 })
    {
        // At 48 kHz, 1e15 s is 4.8e19 samples, which is already past the int64 limit of about
        // 9.22e18; 1e300 also checks a value far beyond any integer range.
        PluginHost::RenderOptions hugeTail;
        hugeTail.tailSeconds = tail;
        error = {};
        EXPECT_FALSE (PluginHost::render (*plugin.instance, {}, hugeTail, audio, error)) << tail;
        EXPECT_TRUE (error.isNotEmpty()) << tail;
    }

    // The length calculation saturates at the int64 maximum instead of wrapping to a small or
    // negative count, and render refuses that saturated length.
    EXPECT_EQ (PluginHost::renderLengthInSamples ({}, 1.0e300, 48000.0), std::numeric_limits<juce::int64>::max());
}

TEST (HostRender, MidiFileRoundTripsIntoTheSameSequence)
{
    // A MIDI file written from the built-in phrase reads back with the same timing.
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (960);
    juce::MidiMessageSequence track;
    // 960 ticks per quarter at 500000 µs per quarter gives 2 quarters and 1920 ticks per second,
    // so the 2.5 s end becomes tick 4800.
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000)); // 120 bpm: 1920 ticks per second
    for (auto* e : PluginHost::builtInNoteSequence())
        track.addEvent (juce::MidiMessage (e->message).withTimeStamp (e->message.getTimeStamp() * 1920.0));
    midi.addTrack (track);

    const auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                          .getChildFile ("kv-host-" + juce::String::toHexString (juce::Random().nextInt64()) + ".mid");
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (midi.writeTo (out));
    }

    juce::MidiMessageSequence read;
    juce::String error;
    // Reading converts ticks back to seconds through the tempo event: 4800 / 1920 = 2.5 s.
    ASSERT_TRUE (PluginHost::readMidiFile (file, read, error)) << error;
    EXPECT_NEAR (read.getEndTime(), 2.5, 1.0e-6);

    int noteOns = 0;
    for (auto* e : read)
        noteOns += e->message.isNoteOn() ? 1 : 0;
    EXPECT_EQ (noteOns, 6);

    // The text begins with the MIDI header tag, but the rest is not a valid file, so parsing must
    // fail rather than return a partial sequence.
    file.replaceWithText ("MThd but not really a MIDI file");
    EXPECT_FALSE (PluginHost::readMidiFile (file, read, error));
    file.deleteFile();
    // A file that no longer exists is refused as well.
    EXPECT_FALSE (PluginHost::readMidiFile (file, read, error));
}
