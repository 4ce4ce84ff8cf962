// Which table each oscillator plays, through the processor: the hand-over to the 16 voices
// at block start, user tables and the edit copy heard in the output, and tables leaving
// the bank while blocks render.
#include "engine/voice/VessikVoice.h"
#include "plugin/PluginProcessor.h"
#include "UserWavetableTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace UserWavetableTestSupport;

namespace
{
    // Converts the plain value through the parameter's own range before notifying; ASSERT_NE in a
    // void helper only ends the helper, not the test.
    void setPlain (KVessikAudioProcessor& processor, const juce::String& id, float plainValue)
    {
        auto* parameter = processor.parameterTree.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    /** A processor over an empty user wavetable folder, prepared at 48 kHz, 256 samples. */
    struct FreshProcessor
    {
        FreshProcessor()
        {
            // Deletes the real user folder in the home directory before construction, so the
            // processor starts with an empty user library.
            juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".kestrune/wavetables").deleteRecursively();
            processor = std::make_unique<KVessikAudioProcessor>();
        }

        std::unique_ptr<KVessikAudioProcessor> processor;
    };

    void prepare (KVessikAudioProcessor& processor)
    {
        // Sets the rate and block size before prepareToPlay, as a host would.
        processor.setRateAndBufferSizeDetails (48000.0, 256);
        processor.prepareToPlay (48000.0, 256);
    }

    /** One block; returns the RMS of its left channel. */
    double runBlock (KVessikAudioProcessor& processor, juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> buffer (2, 256);
        processor.processBlock (buffer, midi);
        double sum = 0.0;
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float v = buffer.getSample (0, i);
            EXPECT_TRUE (std::isfinite (v));
            sum += (double) v * v;
        }
        // RMS of the left channel over all 256 samples.
        return std::sqrt (sum / buffer.getNumSamples());
    }

    juce::MidiBuffer noteOn (int note)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        return midi;
    }

    /** How many of the 16 voices play these tables on oscillators A and B. */
    int voicesPlaying (KVessikAudioProcessor& processor, const Wavetable* a, const Wavetable* b)
    {
        int count = 0;
        // Counts a voice only when both oscillators match; voices that are not VessikVoice fail
        // the dynamic_cast and are skipped.
        for (int i = 0; i < processor.synth.getNumVoices(); ++i)
            if (auto* voice = dynamic_cast<VessikVoice*> (processor.synth.getVoice (i)))
                if (voice->getOscillatorA().getWavetable() == a && voice->getOscillatorB().getWavetable() == b)
                    ++count;
        return count;
    }

    bool importSilence (KVessikAudioProcessor& processor, const juce::String& name)
    {
        const auto bytes = floatWav ({ std::vector<float> (frameSize, 0.0f) });
        // A single all-zero frame as a float WAV; success here means the library stored it under
        // exactly the requested name.
        return processor.userWavetableLibrary.importFromData (bytes.data(), bytes.size(), name) == name;
    }
}

TEST (ProcessorTableSelection, ChangedTablesReachEveryVoiceAtBlockStart)
{
    FreshProcessor fresh;
    auto& processor = *fresh.processor;
    prepare (processor);
    // Before any change, both oscillators of all 16 voices play factory table 0, the saw.
    const auto* saw = processor.getFactoryWavetable (0);
    EXPECT_EQ (voicesPlaying (processor, saw, saw), 16);

    // Set before the first block: that block moves oscillator A of all 16 voices, not B.
    setPlain (processor, "oscATable", 8.0f);
    EXPECT_EQ (voicesPlaying (processor, saw, saw), 16); // nothing before the block
    runBlock (processor);
    EXPECT_EQ (voicesPlaying (processor, processor.getFactoryWavetable (8), saw), 16);

    setPlain (processor, "oscBTable", 27.0f);
    // The processor's current table changes at once; only the voices wait for the next block.
    EXPECT_EQ (processor.getCurrentWavetable (1), processor.getFactoryWavetable (27));
    EXPECT_EQ (processor.wavetableBank.getFactoryWavetableInfos()[27].name, "Filtered Noise");
    runBlock (processor);
    EXPECT_EQ (voicesPlaying (processor, processor.getFactoryWavetable (8), processor.getFactoryWavetable (27)), 16);

    // A user table chosen by name, and back.
    ASSERT_TRUE (importSilence (processor, "Quiet"));
    // An unknown name is refused and leaves the selection unchanged.
    EXPECT_FALSE (processor.setUserWavetable (0, "Missing"));
    ASSERT_TRUE (processor.setUserWavetable (0, "Quiet"));
    runBlock (processor);
    EXPECT_EQ (voicesPlaying (processor, processor.userWavetableLibrary.findTable ("Quiet"), processor.getFactoryWavetable (27)), 16);
    // Clearing returns oscillator A to its factory selection, table 8, not to the saw.
    processor.clearUserWavetable (0);
    runBlock (processor);
    EXPECT_EQ (voicesPlaying (processor, processor.getFactoryWavetable (8), processor.getFactoryWavetable (27)), 16);
}

TEST (ProcessorTableSelection, RemovedUserTableIsLeftAtTheNextBlockAndFreedTwoBlocksLater)
{
    FreshProcessor fresh;
    auto& processor = *fresh.processor;
    prepare (processor);
    ASSERT_TRUE (importSilence (processor, "Quiet"));
    ASSERT_TRUE (processor.setUserWavetable (0, "Quiet"));

    // Oscillator A alone is heard (B, sub and noise are at level 0): a silent table, silence.
    EXPECT_LT (runBlock (processor, noteOn (60)), 1.0e-6);
    EXPECT_LT (runBlock (processor), 1.0e-6);

    // As the page does it: clear the oscillators that use the name, then remove the entry.
    processor.clearUserWavetable (0);
    // The table is removed only after no oscillator selects it, and it waits in the bank's retired
    // list instead of being freed.
    ASSERT_TRUE (processor.userWavetableLibrary.removeTable ("Quiet"));
    EXPECT_EQ (processor.wavetableBank.getNumRetiredWavetables(), 1u);

    // The next block moves the sounding note to the factory saw.
    EXPECT_GT (runBlock (processor), 1.0e-3);
    processor.wavetableBank.releaseRetiredWavetables();
    EXPECT_EQ (processor.wavetableBank.getNumRetiredWavetables(), 1u); // one block completed since
    EXPECT_GT (runBlock (processor), 1.0e-3);
    processor.wavetableBank.releaseRetiredWavetables();
    // After a second completed block the retired table is released.
    EXPECT_EQ (processor.wavetableBank.getNumRetiredWavetables(), 0u);
}

TEST (ProcessorTableSelection, EditCopyChangesAreHeardAtOnceAndStopReturnsToTheFactoryTable)
{
    FreshProcessor fresh;
    auto& processor = *fresh.processor;
    prepare (processor);

    // The edit copy is taken from oscillator A's current table, the saw, and counts as a user
    // table for that oscillator.
    processor.startWavetableEdit (0);
    ASSERT_TRUE (processor.wavetableEditBuffer.hasCopy());
    EXPECT_TRUE (processor.hasUserWavetable (0));
    const double playing = runBlock (processor, noteOn (57));
    EXPECT_GT (playing, 1.0e-3); // the copy of the saw sounds like the saw

    // Every harmonic of the copy's only frame set to 0: silence from the next samples on.
    processor.wavetableEditBuffer.setFrameHarmonics (0, { 0.0f });
    runBlock (processor);
    // Checked on the second block after the change, which must be a thousand times quieter than
    // the saw.
    EXPECT_LT (runBlock (processor), playing * 1.0e-3);

    // Stopping the edit drops the user table, and oscillator A goes back to factory table 0.
    processor.stopWavetableEdit (0);
    EXPECT_FALSE (processor.hasUserWavetable (0));
    EXPECT_GT (runBlock (processor), 1.0e-3);
    EXPECT_EQ (voicesPlaying (processor, processor.getFactoryWavetable (0), processor.getFactoryWavetable (0)), 16);
}

TEST (ProcessorTableSelection, BlocksRenderWhileTablesChangeHands)
{
    FreshProcessor fresh;
    auto& processor = *fresh.processor;
    prepare (processor);
    // Raises oscillator B's level so its table changes are also heard in the output.
    setPlain (processor, "oscBLevel", 0.8f);
    // Two WAV byte blobs made once: a three-frame "Pad" and a one-frame "Lead".
    const auto pad = floatWav ({ sine (3 * frameSize, 2, 0.5) });
    const auto lead = floatWav ({ sine (frameSize, 5, 0.9) });

    std::atomic<bool> running { true };
    std::atomic<std::uint64_t> blocks { 0 };
    std::atomic<bool> allFinite { true };
    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        int note = 48;
        while (running.load())
        {
            juce::MidiBuffer midi;
            // Each block starts a note and stops the one 12 below it, cycling notes 48 to 72.
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 90), 0);
            midi.addEvent (juce::MidiMessage::noteOff (1, note - 12), 64);
            note = note >= 72 ? 48 : note + 1;
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        allFinite = false;
            blocks.fetch_add (1);
        }
    });

    std::mt19937 random (99);
    auto& library = processor.userWavetableLibrary;
    for (int step = 0; step < 300; ++step)
    {
        // osc ranges over -1, 0 and 1, so -1 is also passed to every oscillator call.
        const int osc = (int) (random() % 3) - 1;
        const auto names = library.getNames();
        // "none" is used when the library is empty, so name-based calls still run.
        const juce::String someName = names.isEmpty() ? juce::String ("none") : names[(int) (random() % (unsigned) names.size())];

        switch (random() % 11)
        {
            case 0: processor.startWavetableEdit (osc); break;
            case 1: processor.stopWavetableEdit (osc); break;
            case 2: processor.wavetableEditBuffer.setFrameHarmonics ((int) (random() % 3), { 0.2f, 1.0f, 0.4f }); break;
            case 3: processor.wavetableEditBuffer.smooth ({ 0, 1, 2 }, 0.3f); break;
            case 4: library.importFromData (pad.data(), pad.size(), "Pad"); break;
            case 5: library.importFromData (lead.data(), lead.size(), "Lead"); break;
            case 6: processor.setUserWavetable (osc, someName); break;
            case 7: processor.clearUserWavetable (osc); break;
            case 8: library.removeTable (someName); break;
            case 9: library.rescan(); break;
            case 10: processor.wavetableEditBuffer.save ("Saved", library); break;
        }
        // Factory indices 0 to 27 cover all 28 factory tables.
        setPlain (processor, random() % 2 ? "oscATable" : "oscBTable", (float) (random() % 28));

        if (step % 10 == 0)
        {
            // Every tenth step waits for three more blocks, so the changes overlap real rendering
            // instead of all landing before the audio thread runs.
            const auto target = blocks.load() + 3;
            while (blocks.load() < target)
                std::this_thread::yield();
        }
    }

    running = false;
    audioThread.join();
    EXPECT_TRUE (allFinite.load());
    // The 30 waits of three blocks each make at least 90 blocks, well above 30.
    EXPECT_GT (blocks.load(), 30u);
}

TEST (ProcessorTableSelection, ConstructionLoadsTheUserFolder)
{
    // Uses the same folder FreshProcessor clears.
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".kestrune/wavetables");
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());
    // The file has an upper-case .WAV extension; the library lists it by its bare name, "Stored".
    writeBytes (folder.getChildFile ("Stored.WAV"), floatWav ({ sine (2 * frameSize, 3, 0.5) }));

    KVessikAudioProcessor processor;
    EXPECT_EQ (processor.userWavetableLibrary.getNames().joinIntoString ("|"), "Stored");
    ASSERT_TRUE (processor.setUserWavetable (1, "Stored"));
    EXPECT_EQ (processor.getUserWavetableName (1), "Stored");
    // The stored WAV had two frames' worth of samples, so the table selected for oscillator index
    // 1 has two frames.
    EXPECT_EQ (processor.getCurrentWavetable (1)->numFrames, 2);
}
