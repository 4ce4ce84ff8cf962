// What a careless or hostile host can hand the processor: odd block sizes, sample rates and
// channel counts, values that are not numbers, every key at once. Nothing may crash, and the
// output never holds NaN, infinities or subnormal values.
#include "plugin/PluginProcessor.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
    void setPlain (KVessikAudioProcessor& processor, const juce::String& id, float plainValue)
    {
        auto* parameter = processor.parameterTree.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    /** Every effect in with an audible mix, and a few voices' worth of unison. */
    void allEffectsOn (KVessikAudioProcessor& processor)
    {
        for (const auto& [id, value] : std::initializer_list<std::pair<const char*, float>> {
                 { "distMix", 0.5f }, { "distDrive", 0.8f }, { "chorusMix", 0.5f }, { "delayMix", 0.4f },
                 { "delayFeedback", 0.9f }, { "reverbMix", 0.5f }, { "eqLowGain", 6.0f }, { "eqHighGain", -6.0f },
                 { "oscAUnison", 4.0f } })
            setPlain (processor, id, value);
    }

    void prepare (KVessikAudioProcessor& processor, double rate, int blockSize)
    {
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
    }

    juce::MidiBuffer notesOn (std::initializer_list<int> notes, int velocity = 100)
    {
        juce::MidiBuffer midi;
        for (const int n : notes)
            midi.addEvent (juce::MidiMessage::noteOn (1, n, (juce::uint8) velocity), 0);
        return midi;
    }

    /** Renders `blocks` blocks of `numSamples` into one buffer of `channels` channels each. */
    juce::AudioBuffer<float> render (KVessikAudioProcessor& processor, int blocks, int numSamples,
                                     juce::MidiBuffer firstBlockMidi = {}, int channels = 2)
    {
        juce::AudioBuffer<float> all (channels, std::max (1, blocks * numSamples));
        all.clear();
        juce::AudioBuffer<float> block (channels, numSamples);

        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                midi = firstBlockMidi;
            block.setSize (channels, numSamples, false, false, true);
            processor.processBlock (block, midi);
            for (int ch = 0; ch < channels; ++ch)
                if (numSamples > 0)
                    all.copyFrom (ch, b * numSamples, block, ch, 0, numSamples);
        }
        return all;
    }

    void expectCleanOutput (const juce::AudioBuffer<float>& audio)
    {
        const auto scan = kvtest::scanSamples (audio);
        EXPECT_EQ (scan.nonFinite, 0);
        EXPECT_EQ (scan.subnormal, 0);
    }
}

TEST (HostileInput, BlocksOfZeroOneAndMoreThanThePreparedSize)
{
    KVessikAudioProcessor processor;
    allEffectsOn (processor);
    prepare (processor, 48000.0, 512);

    render (processor, 3, 0, notesOn ({ 60, 64 }));
    EXPECT_TRUE (processor.isNoteHeld (60)); // events of an empty block still count

    const auto single = render (processor, 2000, 1);
    expectCleanOutput (single);
    EXPECT_GT (single.getMagnitude (0, single.getNumSamples()), 1.0e-3f);

    // Larger than the size the host announced in prepare.
    const auto large = render (processor, 4, 8192, notesOn ({ 48, 67 }));
    expectCleanOutput (large);
    EXPECT_GT (large.getMagnitude (0, large.getNumSamples()), 1.0e-3f);

    // And back to ordinary blocks.
    expectCleanOutput (render (processor, 20, 512));
}

TEST (HostileInput, SampleRatesFrom22050To192000)
{
    for (const double rate : { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        KVessikAudioProcessor processor;
        allEffectsOn (processor);
        prepare (processor, rate, 512);

        // Low to high notes: the highest partials sit near every rate's Nyquist limit.
        const auto audio = render (processor, (int) (0.5 * rate) / 512, 512, notesOn ({ 24, 69, 108, 127 }));
        expectCleanOutput (audio);
        EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples()), 1.0e-3f);
        EXPECT_EQ (processor.getLatencySamples(), 3);
    }
}

TEST (HostileInput, BuffersWithMoreOrFewerChannelsThanTheBus)
{
    KVessikAudioProcessor processor;
    allEffectsOn (processor);
    prepare (processor, 48000.0, 256);

    // Extra channels: the plug-in renders into the first two and leaves the rest cleared.
    const auto wide = render (processor, 40, 256, notesOn ({ 57, 60, 64 }), 6);
    expectCleanOutput (wide);
    EXPECT_GT (wide.getMagnitude (0, 0, wide.getNumSamples()), 1.0e-3f);
    EXPECT_GT (wide.getMagnitude (1, 0, wide.getNumSamples()), 1.0e-3f);
    for (int ch = 2; ch < 6; ++ch)
        EXPECT_EQ (wide.getMagnitude (ch, 0, wide.getNumSamples()), 0.0f) << ch;

    // One channel, and none at all.
    const auto mono = render (processor, 40, 256, notesOn ({ 62 }), 1);
    expectCleanOutput (mono);
    EXPECT_GT (mono.getMagnitude (0, 0, mono.getNumSamples()), 1.0e-3f);
    render (processor, 4, 256, notesOn ({ 63 }), 0);
    EXPECT_TRUE (processor.isNoteHeld (63));
}

TEST (HostileInput, BlocksBeforeAnyPrepare)
{
    KVessikAudioProcessor processor;
    allEffectsOn (processor);
    expectCleanOutput (render (processor, 8, 512, notesOn ({ 60, 72 })));
}

TEST (HostileInput, ValuesThatAreNotNumbersOrFarOutOfRangeInEveryParameter)
{
    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f,
                              std::numeric_limits<float>::denorm_min() };

    for (const float value : hostile)
    {
        SCOPED_TRACE (value);
        KVessikAudioProcessor processor;
        allEffectsOn (processor);
        prepare (processor, 48000.0, 512);
        render (processor, 4, 512, notesOn ({ 50, 62, 74 }));

        // Host values through the parameters' own setters (the range keeps them in bounds
        // except NaN), then the raw values themselves, as if nothing had checked them.
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (value);
        expectCleanOutput (render (processor, 20, 512, notesOn ({ 51, 63, 75 })));

        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                processor.parameterTree.getRawParameterValue (ranged->getParameterID())->store (value);
        expectCleanOutput (render (processor, 20, 512, notesOn ({ 52, 64, 76 })));
    }
}

TEST (HostileInput, AllOneHundredTwentyEightNotesAtOnce)
{
    KVessikAudioProcessor processor;
    allEffectsOn (processor);
    prepare (processor, 48000.0, 512);

    juce::MidiBuffer every;
    for (int n = 0; n < 128; ++n)
        every.addEvent (juce::MidiMessage::noteOn (1 + (n % 16), n, (juce::uint8) 127), n % 512);
    const auto audio = render (processor, 100, 512, every);
    expectCleanOutput (audio);

    for (int n = 0; n < 128; ++n)
        ASSERT_TRUE (processor.isNoteHeld (n)) << n;

    int active = 0;
    for (int i = 0; i < processor.synth.getNumVoices(); ++i)
        active += processor.synth.getVoice (i)->isVoiceActive() ? 1 : 0;
    EXPECT_EQ (active, KVessikAudioProcessor::numVoices);
}
