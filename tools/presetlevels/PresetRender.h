#pragma once

#include "tools/kvhost/PluginHost.h"

#include <algorithm>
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

    inline float decibels (double gain) { return juce::Decibels::gainToDecibels ((float) gain, -200.0f); }
}
