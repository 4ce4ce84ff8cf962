// What the plug-in plays, heard through the real bundle in JUCE's VST3 hosting.
#include "HostTestSupport.h"
#include "support/SignalAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace juce
{
// JUCE's own step of the message loop (modal loops are off in this build).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    /** Runs the message loop until the condition holds or the time is up. */
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (2);
        }
        return true;
    }

    juce::File tempWav()
    {
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
            .getChildFile ("kv-host-audio-" + juce::String::toHexString (juce::Random().nextInt64()) + ".wav");
    }

    /** Renders, writes the result as a WAV file and reads that file back. */
    juce::AudioBuffer<float> renderThroughWav (juce::AudioPluginInstance& instance,
                                               const juce::MidiMessageSequence& sequence,
                                               const PluginHost::RenderOptions& options)
    {
        juce::AudioBuffer<float> audio;
        juce::String error;
        if (! PluginHost::render (instance, sequence, options, audio, error))
        {
            ADD_FAILURE() << error.toStdString();
            return {};
        }

        const auto file = tempWav();
        if (! PluginHost::writeWav (audio, options.sampleRate, file, error))
        {
            ADD_FAILURE() << error.toStdString();
            return {};
        }

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        if (reader == nullptr || reader->numChannels != 2 || reader->sampleRate != options.sampleRate)
        {
            ADD_FAILURE() << "the rendered file does not read back as the stereo render";
            return {};
        }

        juce::AudioBuffer<float> readBack (2, (int) reader->lengthInSamples);
        reader->read (&readBack, 0, readBack.getNumSamples(), 0, true, true);
        reader.reset();
        file.deleteFile();
        return readBack;
    }

    juce::MidiMessageSequence singleNote (int note, double seconds)
    {
        juce::MidiMessageSequence sequence;
        sequence.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100).withTimeStamp (0.0));
        sequence.addEvent (juce::MidiMessage::noteOff (1, note).withTimeStamp (seconds));
        sequence.updateMatchedPairs();
        return sequence;
    }
}

TEST (HostAudio, DefaultPatchPlaysNote69At440HzThenFallsSilent)
{
    constexpr double rate = 48000.0;
    KV_LOAD_PLUGIN (plugin);

    PluginHost::RenderOptions options;
    options.sampleRate = rate;
    options.blockSize = 512;
    const auto audio = renderThroughWav (*plugin.instance, singleNote (69, 1.0), options);

    // One second of note, then the plug-in's own 5 s tail.
    ASSERT_EQ (audio.getNumSamples(), (int) (6.0 * rate));

    const auto scan = kvtest::scanSamples (audio);
    EXPECT_EQ (scan.nonFinite, 0);
    EXPECT_EQ (scan.subnormal, 0);
    EXPECT_LT (scan.peak, 1.0f);

    // Pitch: the strongest partial of the held note, over 0.68 s from 0.2 s.
    const double hz = kvtest::peakFrequency (audio, (int) (0.2 * rate), 15, rate);
    EXPECT_NEAR (hz, 440.0, 0.5);

    // Level of the held note: a saw (RMS -4.8 dBFS) at velocity 100 (-2.1 dB), through the
    // oscillator's level, centre pan and A/B mix and the master volume 0.8 (-1.9 dB): about
    // -24 dBFS; well above the noise floor and well below clipping.
    const double heldDb = kvtest::toDecibels (kvtest::rms (audio, (int) (0.2 * rate), (int) (0.6 * rate)));
    EXPECT_GT (heldDb, -30.0);
    EXPECT_LT (heldDb, -12.0);

    // After the release and the effects' tails the output dies away to silence.
    const double endDb = kvtest::toDecibels (kvtest::rms (audio, (int) (5.0 * rate), (int) rate));
    EXPECT_LT (endDb, -100.0);
}

TEST (HostAudio, DelayAndReverbTailsDieAwayWithinThePluginsTail)
{
    constexpr double rate = 48000.0;
    KV_LOAD_PLUGIN (plugin);

    for (const auto& [name, value] : { std::pair { "Reverb Mix", 0.5f }, std::pair { "Delay Mix", 0.3f } })
    {
        auto* parameter = PluginHost::findParameter (*plugin.instance, name);
        ASSERT_NE (parameter, nullptr) << name;
        parameter->setValueNotifyingHost (value);
    }

    PluginHost::RenderOptions options;
    options.sampleRate = rate;
    options.blockSize = 512;
    const auto audio = renderThroughWav (*plugin.instance, singleNote (69, 1.0), options);
    ASSERT_EQ (audio.getNumSamples(), (int) (6.0 * rate));

    const auto scan = kvtest::scanSamples (audio);
    EXPECT_EQ (scan.nonFinite, 0);
    EXPECT_EQ (scan.subnormal, 0);
    EXPECT_NEAR (kvtest::peakFrequency (audio, (int) (0.2 * rate), 15, rate), 440.0, 0.5);

    // The echoes and the plate are heard after the note ends, then fade out.
    const double afterReleaseDb = kvtest::toDecibels (kvtest::rms (audio, (int) (1.3 * rate), (int) (0.5 * rate)));
    EXPECT_GT (afterReleaseDb, -60.0);
    const double endDb = kvtest::toDecibels (kvtest::rms (audio, (int) (5.0 * rate), (int) rate));
    EXPECT_LT (endDb, -90.0);
}

TEST (HostAudio, ReportsALatencyOfThreeSamplesAtEveryRate)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        LoadedPlugin plugin (rate, 512);
        ASSERT_NE (plugin.instance, nullptr) << plugin.error.toStdString();

        // The plug-in sets its latency when the host activates it; JUCE's host learns it from
        // the wrapper's asynchronous restart, so let the message loop run.
        plugin.instance->prepareToPlay (rate, 512);
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        EXPECT_TRUE (pumpUntil ([&] { return plugin.instance->getLatencySamples() == 3; }, 3000))
            << "latency " << plugin.instance->getLatencySamples();

        // Bypassing the distortion changes nothing about it.
        auto* bypass = PluginHost::findParameter (*plugin.instance, "Distortion Bypass");
        ASSERT_NE (bypass, nullptr);
        bypass->setValueNotifyingHost (1.0f);
        plugin.instance->releaseResources();
        plugin.instance->prepareToPlay (rate, 512);
        plugin.instance->processBlock (block, midi);
        pumpUntil ([] { return false; }, 100);
        EXPECT_EQ (plugin.instance->getLatencySamples(), 3);
    }
}

TEST (HostAudio, NonFiniteAndOutOfRangeParameterValuesFromTheHostNeverReachTheOutput)
{
    constexpr double rate = 48000.0;
    KV_LOAD_PLUGIN (plugin);

    // Every effect in, then every parameter of ours set to NaN, infinities or huge values.
    for (const char* name : { "Distortion Mix", "Chorus Mix", "Delay Mix", "Reverb Mix" })
        if (auto* p = PluginHost::findParameter (*plugin.instance, name))
            p->setValueNotifyingHost (0.5f);

    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f };
    auto& parameters = plugin.instance->getParameters();

    PluginHost::RenderOptions options;
    options.sampleRate = rate;
    options.blockSize = 256;
    options.tailSeconds = 0.5;

    juce::MidiMessageSequence chord;
    for (const int note : { 36, 60, 64, 67, 96 })
    {
        chord.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 110).withTimeStamp (0.0));
        chord.addEvent (juce::MidiMessage::noteOff (1, note).withTimeStamp (0.4));
    }

    for (const float value : hostile)
    {
        SCOPED_TRACE (value);
        for (int i = 0; i < std::min (172, parameters.size()); ++i)
            parameters[i]->setValue ((i * 7 + (int) std::isnan (value)) % 3 == 0 ? value : 0.5f);

        juce::AudioBuffer<float> audio;
        juce::String error;
        ASSERT_TRUE (PluginHost::render (*plugin.instance, chord, options, audio, error)) << error;
        const auto scan = kvtest::scanSamples (audio);
        EXPECT_EQ (scan.nonFinite, 0);
        EXPECT_EQ (scan.subnormal, 0);
    }
}

