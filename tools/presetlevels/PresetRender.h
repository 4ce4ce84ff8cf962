#pragma once

#include "tools/kvhost/PluginHost.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

/** Factory presets played through a hosted instance, as a musician plays them: the
    preset's file applied to the host parameters, notes held, the output measured. */
namespace PresetRender
{
    /** Host parameters by the plug-in's string ids (a VST3 host sees JUCE's id hashes). */
    inline std::map<juce::String, juce::AudioProcessorParameter*> parametersById (juce::AudioPluginInstance& instance,
                                                                                  const juce::StringArray& ids)
    {
        std::map<juce::String, juce::AudioProcessorParameter*> byHash, byId;
        for (auto* parameter : instance.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
                byHash[hosted->getParameterID()] = parameter;
        for (const auto& id : ids)
        {
            const auto hash = juce::String ((juce::int64) ((juce::uint32) id.hashCode() & 0x7fffffffu));
            if (byHash.count (hash))
                byId[id] = byHash[hash];
        }
        return byId;
    }

    /** The parameter values of a preset file, normalised, by id; empty when the file holds none. */
    inline std::map<juce::String, float> readPresetValues (const juce::File& file)
    {
        std::map<juce::String, float> values;
        const auto json = juce::JSON::parse (file.loadFileAsString());
        if (auto* object = json["parameters"].getDynamicObject())
            for (const auto& member : object->getProperties())
                values[member.name.toString()] = (float) (double) member.value;
        return values;
    }

    /** Sets every value of the preset on the instance; false, with the missing id in `error`,
        when the instance has no parameter for one of them. */
    inline bool applyPreset (juce::AudioPluginInstance& instance, const std::map<juce::String, float>& values,
                             juce::String& error)
    {
        juce::StringArray ids;
        for (const auto& entry : values)
            ids.add (entry.first);
        const auto parameters = parametersById (instance, ids);
        for (const auto& [id, value] : values)
        {
            const auto found = parameters.find (id);
            if (found == parameters.end())
            {
                error = "no host parameter for " + id;
                return false;
            }
            found->second->setValueNotifyingHost (value);
        }
        return true;
    }

    /** Renders a moment of silence, so the output stage's short gain and width ramps arrive at
        the values just set: a render that starts right after a preset change would otherwise
        begin at the previous preset's master volume. */
    inline bool settle (juce::AudioPluginInstance& instance, juce::String& error, double seconds = 0.05)
    {
        PluginHost::RenderOptions options;
        options.tailSeconds = seconds;
        juce::AudioBuffer<float> silence;
        return PluginHost::render (instance, {}, options, silence, error);
    }

    /** The notes struck together at time 0 and released after `holdSeconds`. */
    inline juce::MidiMessageSequence heldNotes (const std::vector<int>& notes, float velocity, double holdSeconds)
    {
        juce::MidiMessageSequence sequence;
        for (int note : notes)
        {
            sequence.addEvent (juce::MidiMessage::noteOn (1, note, velocity).withTimeStamp (0.0));
            sequence.addEvent (juce::MidiMessage::noteOff (1, note).withTimeStamp (holdSeconds));
        }
        sequence.updateMatchedPairs();
        return sequence;
    }

    struct Levels
    {
        float peak = 0.0f;          ///< largest magnitude, both channels, the whole render
        double holdRms = 0.0;       ///< RMS of both channels over the last second of the hold
        bool finite = true;
    };

    inline Levels measure (const juce::AudioBuffer<float>& audio, double sampleRate, double holdSeconds)
    {
        Levels levels;
        const int holdEnd = std::min (audio.getNumSamples(), (int) std::lround (holdSeconds * sampleRate));
        const int rmsStart = std::max (0, holdEnd - (int) std::lround (sampleRate));
        double sumSquares = 0.0;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            const auto* samples = audio.getReadPointer (ch);
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                const float s = samples[i];
                levels.finite = levels.finite && std::isfinite (s);
                levels.peak = std::max (levels.peak, std::abs (s));
                if (i >= rmsStart && i < holdEnd)
                    sumSquares += (double) s * s;
            }
        }
        const int counted = (holdEnd - rmsStart) * audio.getNumChannels();
        levels.holdRms = counted > 0 ? std::sqrt (sumSquares / counted) : 0.0;
        return levels;
    }

    /** A preset whose amplitude envelope holds a level while a key is down. */
    inline bool sustains (const std::map<juce::String, float>& values)
    {
        const auto found = values.find ("ampSustain");
        return found != values.end() && found->second > 0.0f;
    }

    /** How a take starts right after a restore, against the same take played later. */
    struct Onset
    {
        /** 20 log10 of the level from sample 0 over the level later: the first 20 ms, then
            0-10, 10-20, 20-40 and 40-60 ms from the take's start. */
        std::array<double, 5> excessDb {};
        float peakFromZero = 0.0f, peakLater = 0.0f; ///< first 100 ms of each
        bool finite = true;
    };

    /** Restores `state` into a fresh instance and renders `notes` from sample 0 (the render
        prepares the instance after the restore, as a host opening a project and bouncing it
        does). Then, in the same instance, every voice is stopped (a silent render at another
        rate stops them at once) and the notes are rendered again, `laterSeconds` into a
        render at the first rate: they play on the same voices at the same oscillator phases,
        with the instance's values in place for at least one render. */
    inline bool measureOnset (PluginHost& host, const juce::File& bundle, const juce::MemoryBlock& state,
                              const juce::MidiMessageSequence& notes, double sampleRate, double laterSeconds,
                              Onset& onset, juce::String& error)
    {
        constexpr double windows[5][2] = { { 0.0, 0.02 }, { 0.0, 0.01 }, { 0.01, 0.02 }, { 0.02, 0.04 }, { 0.04, 0.06 } };
        std::array<double, 5> levels[2] {};
        float peaks[2] {};

        auto instance = host.load (bundle, sampleRate, 512, error);
        if (instance == nullptr)
            return false;
        instance->setStateInformation (state.getData(), (int) state.getSize());

        for (int pass = 0; pass < 2; ++pass)
        {
            const double start = pass == 0 ? 0.0 : laterSeconds;

            if (pass == 1)
            {
                PluginHost::RenderOptions flush;
                flush.sampleRate = sampleRate == 44100.0 ? 48000.0 : 44100.0;
                flush.tailSeconds = 0.01;
                juce::AudioBuffer<float> silence;
                if (! PluginHost::render (*instance, {}, flush, silence, error))
                    return false;
            }

            auto sequence = notes;
            sequence.addTimeToMessages (start);
            PluginHost::RenderOptions options;
            options.sampleRate = sampleRate;
            options.tailSeconds = 0.1;
            juce::AudioBuffer<float> audio;
            if (! PluginHost::render (*instance, sequence, options, audio, error))
                return false;

            const auto rms = [&] (double from, double to)
            {
                const int first = (int) std::lround ((start + from) * sampleRate);
                const int last = std::min (audio.getNumSamples(), (int) std::lround ((start + to) * sampleRate));
                double sum = 0.0;
                for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                    for (int i = first; i < last; ++i)
                        sum += (double) audio.getSample (ch, i) * audio.getSample (ch, i);
                const int counted = std::max (0, last - first) * audio.getNumChannels();
                return counted > 0 ? std::sqrt (sum / counted) : 0.0;
            };
            for (size_t w = 0; w < 5; ++w)
                levels[pass][w] = rms (windows[w][0], windows[w][1]);

            const int from = (int) std::lround (start * sampleRate);
            const int to = std::min (audio.getNumSamples(), from + (int) std::lround (0.1 * sampleRate));
            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                for (int i = from; i < to; ++i)
                {
                    const float s = audio.getSample (ch, i);
                    onset.finite = onset.finite && std::isfinite (s);
                    peaks[pass] = std::max (peaks[pass], std::abs (s));
                }
        }

        for (size_t w = 0; w < 5; ++w)
            onset.excessDb[w] = levels[0][w] > 0.0 && levels[1][w] > 0.0 ? 20.0 * std::log10 (levels[0][w] / levels[1][w]) : 0.0;
        onset.peakFromZero = peaks[0];
        onset.peakLater = peaks[1];
        return true;
    }

    inline float decibels (double gain) { return juce::Decibels::gainToDecibels ((float) gain, -200.0f); }
}
