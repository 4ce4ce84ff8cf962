/*
 * Test helpers that drive a synthesiser of voices and measure what it plays. VoiceRig builds a
 * juce::Synthesiser with 16 VessikVoice objects that share one tuning engine, one per-note tuning
 * table and one sine wavetable, and can bind them to a fresh parameter tree. Tests set parameters
 * by plain value and send MIDI through one-sample renders before rendering the stretch they
 * analyse. The free functions then measure float buffers: spectrum and peak frequency, amplitude
 * at one frequency, mean, RMS, and a scan for non-finite or subnormal samples.
 */
#pragma once

#include "engine/voice/VessikVoice.h"
#include "engine/wavetables/FactoryWavetables.h"
#include "plugin/PluginProcessor.h"
#include "tests/support/ParameterTreeHost.h"
#include "tuning/TuningEngine.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <memory>
#include <vector>

namespace voicetest
{
    constexpr double pi = 3.1415926535897932384626433832795;

    using TreeOwner = ParameterTreeHost;

    /** 16 voices and one sound in a framework synthesiser, bound to a fresh parameter tree,
        a tuning engine and a per-note tuning table, playing a one-frame sine table. Release
        and attack are short so notes start and end quickly. */
    struct VoiceRig
    {
        explicit VoiceRig (double rate = 48000.0, bool bindTree = true)
            : sampleRate (rate), sine (createBasicShapeWavetable (BasicShape::Sine))
        {
            // The table's entries are atomics: each is cleared with store before any voice is
            // given a pointer to the table.
            for (auto& entry : noteTuning)
                entry.store (0.0);

            for (int i = 0; i < 16; ++i)
            {
                // Synthesiser::addVoice takes ownership of the raw pointer, so the rig never
                // deletes voices itself.
                auto* voice = new VessikVoice();
                if (bindTree)
                    voice->bindParameters (owner.tree);
                voice->setTuningEngine (&tuning);
                voice->setPendingNoteTuning (&noteTuning);
                // Voices hold only a raw pointer to the sine table; synth is declared after sine,
                // so the voices are destroyed before the table.
                voice->setOscATable (sine.get());
                voice->setOscBTable (sine.get());
                synth.addVoice (voice);
            }
            synth.addSound (new VessikSound());
            // The playback rate is set before each voice is prepared with the same rate.
            synth.setCurrentPlaybackSampleRate (sampleRate);
            for (int i = 0; i < synth.getNumVoices(); ++i)
                voice (i).prepare (sampleRate);

            // With bindTree false these writes still reach the tree, but no voice reads them.
            set ("ampAttack", 0.001f);
            set ("ampRelease", 0.001f);
            set ("ampSustain", 1.0f);
            set ("oscALevel", 1.0f);
            set ("oscMix", 0.0f);
            set ("filtAType", 0.0f);
            set ("filtBType", 0.0f);
        }

        // The cast holds only for voices made in the constructor, which are all VessikVoice.
        VessikVoice& voice (int index) { return *static_cast<VessikVoice*> (synth.getVoice (index)); }

        void set (const juce::String& id, float plainValue)
        {
            auto* parameter = owner.tree.getParameter (id);
            jassert (parameter != nullptr);
            // The plain value is mapped through the parameter's own range to 0 ... 1 before it is
            // set.
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
        }

        /** Renders numSamples with the given MIDI into a fresh buffer of `channels` channels. */
        juce::AudioBuffer<float> render (int numSamples, const juce::MidiBuffer& midi = {}, int channels = 2)
        {
            juce::ScopedNoDenormals noDenormals;
            juce::AudioBuffer<float> buffer (channels, numSamples);
            buffer.clear();
            synth.renderNextBlock (buffer, midi, 0, numSamples);
            return buffer;
        }

        /** Renders in blocks of blockSize and appends everything into one buffer. */
        juce::AudioBuffer<float> renderBlocks (int numSamples, int blockSize = 512)
        {
            juce::AudioBuffer<float> all (2, numSamples);
            all.clear();
            for (int start = 0; start < numSamples; start += blockSize)
            {
                // The last block may be short: 1000 samples in blocks of 512 render 512, then 488.
                const int n = std::min (blockSize, numSamples - start);
                auto block = render (n);
                for (int c = 0; c < 2; ++c)
                    all.copyFrom (c, start, block, c, 0, n);
            }
            return all;
        }

        void noteOn (int note, float velocity = 1.0f, int channel = 1)
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (channel, note, velocity), 0);
            // A one-sample render makes the synthesiser handle the event at offset 0; the voices
            // advance one sample and the output is dropped.
            render (1, midi);
        }

        void noteOff (int note, int channel = 1)
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOff (channel, note), 0);
            render (1, midi);
        }

        void pitchWheel (int value, int channel = 1)
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::pitchWheel (channel, value), 0);
            render (1, midi);
        }

        int countActiveVoices()
        {
            int active = 0;
            for (int i = 0; i < synth.getNumVoices(); ++i)
                active += synth.getVoice (i)->isVoiceActive() ? 1 : 0;
            return active;
        }

        double sampleRate;
        TreeOwner owner;
        TuningEngine tuning;
        NoteTuningTable noteTuning;
        std::unique_ptr<Wavetable> sine;
        juce::Synthesiser synth;
    };

    /** Magnitudes of a Hann-windowed FFT of `data` (length a power of two, up to 2^17 used). */
    inline std::vector<float> spectrum (const float* data, int length, int& fftSize)
    {
        int order = 1;
        // Picks the largest order with 2^order <= length, at least 1 and at most 17: a length of
        // 1000 gives order 9, so fftSize is 512 and later samples are ignored.
        while ((2 << order) <= length && order < 17)
            ++order;
        fftSize = 1 << order;
        // JUCE's frequency-only transform works in place and needs twice the FFT size.
        std::vector<float> work ((std::size_t) (2 * fftSize), 0.0f);
        for (int n = 0; n < fftSize; ++n)
            work[(std::size_t) n] = data[n] * (float) (0.5 - 0.5 * std::cos (2.0 * pi * n / (fftSize - 1)));
        juce::dsp::FFT fft (order);
        // Negative-frequency bins are skipped, so only the first half is kept below.
        fft.performFrequencyOnlyForwardTransform (work.data(), true);
        work.resize ((std::size_t) fftSize / 2);
        return work;
    }

    /** Frequency of the strongest FFT bin, refined by a parabola through log magnitudes. */
    inline double peakFrequency (const float* data, int length, double sampleRate)
    {
        int size = 0;
        const auto mag = spectrum (data, length, size);
        // The search skips bin 0 and the last bin, so the peak always has a neighbour on each
        // side.
        int peak = 1;
        for (int k = 2; k < (int) mag.size() - 1; ++k)
            if (mag[(std::size_t) k] > mag[(std::size_t) peak])
                peak = k;
        // The tiny constant keeps log away from zero magnitudes.
        const double a = std::log (mag[(std::size_t) peak - 1] + 1e-30);
        const double b = std::log (mag[(std::size_t) peak] + 1e-30);
        const double c = std::log (mag[(std::size_t) peak + 1] + 1e-30);
        // This is the vertex of the parabola through three log magnitudes, in bins; when a equals
        // c it is 0.
        const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
        // Bins convert to hertz by rate / size: bin 10.5 of 4096 at 48 kHz is about 123 Hz.
        return (peak + offset) * sampleRate / size;
    }

    /** Amplitude of the sine component at exactly `frequency`: a Hann-windowed single-frequency
        transform, scaled so a sine of amplitude a gives a. */
    inline double toneAmplitude (const float* data, int length, double sampleRate, double frequency)
    {
        double re = 0.0, im = 0.0, windowSum = 0.0;
        const double w = 2.0 * pi * frequency / sampleRate;
        for (int n = 0; n < length; ++n)
        {
            const double window = 0.5 - 0.5 * std::cos (2.0 * pi * n / (length - 1));
            re += window * data[n] * std::cos (w * n);
            im -= window * data[n] * std::sin (w * n);
            windowSum += window;
        }
        // A sine of amplitude a sums to about a times windowSum / 2, so scaling by 2 / windowSum
        // returns a.
        return 2.0 * std::sqrt (re * re + im * im) / windowSum;
    }

    inline double mean (const float* data, int length)
    {
        double sum = 0.0;
        for (int i = 0; i < length; ++i)
            sum += data[i];
        // An empty range gives 0 instead of dividing by zero.
        return length > 0 ? sum / length : 0.0;
    }

    /** A table whose every sample of level l, frame f is value (l, f), guard included. */
    inline std::unique_ptr<Wavetable> constantTable (int frames, double (*value) (int level, int frame))
    {
        auto table = std::make_unique<Wavetable> (frames);
        // Every level, frame and stored sample gets the callback's value, including samples past
        // frameSize.
        for (int level = 0; level < Wavetable::numLevels; ++level)
            for (int f = 0; f < frames; ++f)
                for (int s = 0; s < Wavetable::frameStride; ++s)
                    table->setSample (level, f, s, (float) value (level, f));
        return table;
    }

    inline double rms (const float* data, int length)
    {
        double sum = 0.0;
        for (int i = 0; i < length; ++i)
            sum += (double) data[i] * data[i];
        // An empty range gives 0.
        return length > 0 ? std::sqrt (sum / length) : 0.0;
    }

    inline bool allFiniteAndNormal (const juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const float x = buffer.getSample (c, i);
                // NaN, infinities and subnormal values fail; exact zeros pass.
                if (! std::isfinite (x) || (x != 0.0f && std::fpclassify (x) == FP_SUBNORMAL))
                    return false;
            }
        return true;
    }
} // namespace voicetest
