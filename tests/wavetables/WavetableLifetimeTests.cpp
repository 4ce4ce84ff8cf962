// Tables are made, replaced and dropped on the message thread while the audio thread plays
// them. These tests run both threads at once; the sanitizer builds of this file
// (AddressSanitizer, ThreadSanitizer) are what turn a table freed too early, or an
// unsynchronised pointer hand-over, into a failure.
#include "engine/wavetables/WavetableBank.h"
#include "UserWavetableTestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <random>
#include <thread>

using namespace UserWavetableTestSupport;

namespace
{
    WavetableBank::FactorySet twoFactoryTables()
    {
        auto set = std::make_shared<std::vector<FactoryWavetable>>();
        for (int i = 0; i < 2; ++i)
        {
            FactoryWavetable f;
            f.table = sineTable ({ 0.5 + 0.25 * i });
            f.name = "Factory " + juce::String (i);
            f.numFrames = 1;
            set->push_back (std::move (f));
        }
        return set;
    }

    struct AnySound : public juce::SynthesiserSound
    {
        bool appliesToNote (int) override { return true; }
        bool appliesToChannel (int) override { return true; }
    };

    /** A voice that reads its two tables across every frame and level, playing or not, the
        way an oscillator reads them. */
    struct TableReadingVoice : public juce::SynthesiserVoice
    {
        bool canPlaySound (juce::SynthesiserSound*) override { return true; }
        void startNote (int, float, juce::SynthesiserSound*, int) override {}
        void stopNote (float, bool) override { clearCurrentNote(); }
        void pitchWheelMoved (int) override {}
        void controllerMoved (int, int) override {}

        void renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples) override
        {
            float sum = 0.0f;
            for (const Wavetable* table : { tableA, tableB })
            {
                const std::size_t count = table->samples.size();
                for (int i = 0; i < numSamples; ++i)
                {
                    position = (position + 4099) % count;
                    sum += Wavetable::loadSample (table->samples.data() + position);
                }
                sum += Wavetable::loadSample (table->samples.data() + count - 1); // the last guard sample
            }
            output.addSample (0, startSample, sum * 1.0e-6f);
        }

        const Wavetable* tableA = nullptr;
        const Wavetable* tableB = nullptr;
        std::size_t position = 0;
    };

    /** The audio side as the processor's callback does it: hand changed tables to the voices
        (each fetched under the synthesiser's lock), render, mark the block complete. */
    struct AudioSide
    {
        explicit AudioSide (WavetableBank& b) : bank (b)
        {
            for (int i = 0; i < 4; ++i)
            {
                auto* voice = new TableReadingVoice();
                voice->tableA = voice->tableB = bank.getFactoryTable (0);
                synth.addVoice (voice);
            }
            synth.addSound (new AnySound());
            synth.setCurrentPlaybackSampleRate (44100.0);
        }

        void renderBlock()
        {
            WavetableBank::TableChange change;
            if (bank.takeTableChange (change))
                for (int i = 0; i < synth.getNumVoices(); ++i)
                    if (auto* voice = dynamic_cast<TableReadingVoice*> (synth.getVoice (i)))
                    {
                        if (change.oscA != nullptr)
                            voice->tableA = change.oscA;
                        if (change.oscB != nullptr)
                            voice->tableB = change.oscB;
                    }

            buffer.clear();
            synth.renderNextBlock (buffer, midi, 0, buffer.getNumSamples());
            bank.audioBlockCompleted();
        }

        WavetableBank& bank;
        juce::Synthesiser synth;
        juce::AudioBuffer<float> buffer { 2, 64 };
        juce::MidiBuffer midi;
    };
}

TEST (WavetableLifetime, TablesChangeHandsWhileBlocksRender)
{
    std::atomic<float> tableA { 0.0f }, tableB { 1.0f };
    WavetableBank bank (twoFactoryTables(), freshFolder ("lifetime"));
    bank.bindTableParameters (&tableA, &tableB);

    const auto bytesA = floatWav ({ sine (3 * frameSize, 2, 0.5) });
    const auto bytesB = floatWav ({ sine (frameSize, 5, 0.9) });

    AudioSide audio (bank);
    std::atomic<bool> running { true };
    std::atomic<std::uint64_t> blocks { 0 };
    std::thread audioThread ([&]
    {
        while (running.load())
        {
            audio.renderBlock();
            blocks.fetch_add (1);
        }
    });

    std::mt19937 random (1234);
    std::size_t mostWaiting = 0;
    for (int step = 0; step < 400; ++step)
    {
        const int osc = (int) (random() % 3) - 1; // -1, 0 or 1: -1 means B
        const auto names = bank.userWavetableLibrary.getNames();
        const juce::String someName = names.isEmpty() ? juce::String ("none") : names[(int) (random() % (unsigned) names.size())];

        switch (random() % 12)
        {
            case 0: bank.startWavetableEdit (osc); break;
            case 1: bank.stopWavetableEdit (osc); break;
            case 2: bank.wavetableEditBuffer.setFrameHarmonics (0, { 1.0f, 0.5f, 0.25f }); break;
            case 3: bank.wavetableEditBuffer.fade ({ 0, 1, 2 }, 30.0f); bank.wavetableEditBuffer.reverse ({ 0 }); break;
            case 4: bank.userWavetableLibrary.importFromData (bytesA.data(), bytesA.size(), "Pad"); break;
            case 5: bank.userWavetableLibrary.importFromData (bytesB.data(), bytesB.size(), "Lead"); break;
            case 6: bank.setUserWavetable (osc, someName); break;
            case 7: bank.clearUserWavetable (osc); break;
            case 8:
                // As the page does it: clear the oscillators that use the name, then remove.
                for (int o = 0; o < 2; ++o)
                    if (bank.getUserWavetableName (o) == someName)
                        bank.clearUserWavetable (o);
                bank.userWavetableLibrary.removeTable (someName);
                break;
            case 9: bank.userWavetableLibrary.removeTable (someName); break; // users not cleared first
            case 10: bank.userWavetableLibrary.rescan(); break;
            case 11: bank.wavetableEditBuffer.save (random() % 2 ? "Pad" : "Saved", bank.userWavetableLibrary); break;
        }

        tableA = (float) (random() % 2);
        mostWaiting = std::max (mostWaiting, bank.getNumRetiredWavetables());

        // Let the audio thread run now and then, so retired tables become due.
        if (step % 16 == 0)
        {
            const auto target = blocks.load() + 3;
            while (blocks.load() < target)
                std::this_thread::yield();
        }
    }

    running = false;
    audioThread.join();

    EXPECT_GT (blocks.load(), 0u);
    EXPECT_GT (mostWaiting, 0u); // tables really were retired while blocks ran

    // Two more blocks and every retired table is due.
    bank.stopWavetableEdit (bank.getEditingOscillator());
    audio.renderBlock();
    audio.renderBlock();
    bank.releaseRetiredWavetables();
    EXPECT_EQ (bank.getNumRetiredWavetables(), 0u);
}
