// The audio thread allocates nothing once the processor is prepared.
//
// This executable replaces the C allocation functions (operator new and delete reach them
// too), counting the calls made by a thread while it is marked as the audio thread.
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <execinfo.h>
#include <malloc.h>
#include <unistd.h>

extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
    thread_local bool countingThisThread = false;
    std::atomic<long> allocations { 0 };
    std::atomic<long> releases { 0 };

    /** With KV_ALLOCATION_TRACE set, the first few counted calls print their call stack. */
    const bool traceAllocations = std::getenv ("KV_ALLOCATION_TRACE") != nullptr;
    std::atomic<int> tracesLeft { 16 };

    void traceCall() noexcept
    {
        if (! traceAllocations || tracesLeft.fetch_sub (1) <= 0)
            return;
        countingThisThread = false;
        void* frames[32];
        const int n = ::backtrace (frames, 32);
        ::backtrace_symbols_fd (frames, n, STDERR_FILENO);
        ::write (STDERR_FILENO, "----\n", 5);
        countingThisThread = true;
    }

    void countAllocation() noexcept
    {
        if (countingThisThread)
        {
            allocations.fetch_add (1, std::memory_order_relaxed);
            traceCall();
        }
    }

    /** Marks the current thread as the audio thread for its lifetime. */
    struct AudioThreadScope
    {
        AudioThreadScope()
        {
            allocations = 0;
            releases = 0;
            countingThisThread = true;
        }
        ~AudioThreadScope() { countingThisThread = false; }
    };
}

extern "C"
{
    void* malloc (size_t size)
    {
        countAllocation();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        countAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, size_t size)
    {
        countAllocation();
        return __libc_realloc (p, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        countAllocation();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : 12; // ENOMEM
    }

    void free (void* p)
    {
        if (p != nullptr && countingThisThread)
        {
            releases.fetch_add (1, std::memory_order_relaxed);
            traceCall();
        }
        __libc_free (p);
    }
}

namespace
{
    /** A parameter change as the VST3 client applies it: on the audio thread, notifying listeners. */
    void setNormalised (juce::AudioProcessorParameter& parameter, float value)
    {
        if (parameter.getValue() != value)
            parameter.setValueNotifyingHost (value);
    }

    void setPlainNow (KVessikAudioProcessor& processor, const char* id, float plain)
    {
        auto* parameter = processor.parameterTree.getParameter (id);
        setNormalised (*parameter, parameter->convertTo0to1 (plain));
    }
}

TEST (RealtimeSafety, CountingCatchesAnAllocationOnTheMarkedThread)
{
    // The counter itself works: a vector allocation on the marked thread is seen.
    AudioThreadScope scope;
    std::vector<int> v (100);
    v[5] = 1;
    EXPECT_GE (allocations.load(), 1);
}

TEST (RealtimeSafety, PreparedProcessorRendersNotesSweepsAndTuningChangesWithoutAllocating)
{
    KVessikAudioProcessor processor;
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    // Everything on: effects with audible mixes, unison, all LFOs synced.
    for (const auto& [id, value] : std::initializer_list<std::pair<const char*, float>> {
             { "distBypass", 0.0f }, { "distMix", 0.5f }, { "chorusBypass", 0.0f }, { "chorusMix", 0.5f },
             { "delayBypass", 0.0f }, { "delayMix", 0.4f }, { "reverbBypass", 0.0f }, { "reverbMix", 0.5f },
             { "eqBypass", 0.0f }, { "eqLowGain", 3.0f }, { "eqMidGain", -4.0f }, { "eqHighGain", 2.0f },
             { "oscAUnison", 8.0f }, { "oscBUnison", 8.0f }, { "lfo1Sync", 1.0f }, { "lfo2Sync", 1.0f } })
        setPlainNow (processor, id, value);

    auto& parameters = processor.getParameters();
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    juce::Random random (1234);
    long totalAllocations = 0, totalReleases = 0;
    int firstAllocatingBlock = -1;

    for (int block = 0; block < 400; ++block)
    {
        midi.clear();
        // Notes on and off all over the keyboard, more than there are voices (stealing).
        for (int k = 0; k < 6; ++k)
        {
            const int note = random.nextInt (128);
            const int at = random.nextInt (blockSize);
            if (random.nextBool())
                midi.addEvent (juce::MidiMessage::noteOn (1 + random.nextInt (16), note, (juce::uint8) (1 + random.nextInt (127))), at);
            else
                midi.addEvent (juce::MidiMessage::noteOff (1 + random.nextInt (16), note), at);
        }
        midi.addEvent (juce::MidiMessage::pitchWheel (1, random.nextInt (16384)), random.nextInt (blockSize));
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, random.nextInt (128)), random.nextInt (blockSize));
        midi.addEvent (juce::MidiMessage::channelPressureChange (1, random.nextInt (128)), random.nextInt (blockSize));
        if (block % 97 == 96)
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);

        AudioThreadScope scope;

        // Parameter sweeps: a few parameters of the whole list per block, in host fashion.
        for (int k = 0; k < 8; ++k)
        {
            auto* parameter = parameters[(block * 8 + k) % parameters.size()];
            setNormalised (*parameter, (float) ((block * 37 + k * 11) % 101) / 100.0f);
        }

        // Temperament presets and tonics change every few blocks.
        if (block % 5 == 0)
            setPlainNow (processor, "tuningPreset", (float) ((block / 5) % 11));
        if (block % 7 == 0)
            setPlainNow (processor, "tonic", (float) ((block / 7) % 12));

        // Note expression: a note with an id and a tuning value for it, as the VST3 client
        // forwards them before the block (now and then nearly the 64 records kept room for).
        {
            using namespace Kestrune::NoteExpression;
            const int records = block % 50 == 0 ? 60 : 2;
            for (int k = 0; k < records; k += 2)
            {
                NoteEventRecord on;
                on.kind = noteOnEvent;
                on.noteId = block * 100 + k;
                on.pitch = (std::int16_t) (40 + (block + k) % 60);
                on.channel = 0;
                processor.noteExpression.pushNoteEvent (on);

                NoteEventRecord tuning;
                tuning.kind = noteExpressionValueEvent;
                tuning.noteId = on.noteId;
                tuning.typeId = 2;
                tuning.value = (double) ((block + k) % 100) / 100.0;
                processor.noteExpression.pushNoteEvent (tuning);
            }
            midi.addEvent (juce::MidiMessage::noteOn (1, 40 + block % 60, (juce::uint8) 90), 0);
        }

        // Keep the output audible: restore what the sweep may have silenced.
        setPlainNow (processor, "masterVol", 0.8f);

        processor.processBlock (buffer, midi);

        const long a = allocations.load(), r = releases.load();
        if ((a > 0 || r > 0) && firstAllocatingBlock < 0)
            firstAllocatingBlock = block;
        totalAllocations += a;
        totalReleases += r;
    }

    EXPECT_EQ (totalAllocations, 0) << "first allocating block " << firstAllocatingBlock;
    EXPECT_EQ (totalReleases, 0) << "first allocating block " << firstAllocatingBlock;
}
