// Every factory preset through the real bundle: a short phrase in its natural register is
// audible, stays below 0 dBFS, holds no NaN and, once released, dies away to silence
// or at least keeps falling well below its peak through a long reverb or echo (pads and
// drones may sustain through their long release and reverb). One test per
// category, so the categories render in parallel.
#include "HostTestSupport.h"

#include <cmath>

namespace
{
struct Phrase
{
    std::vector<std::vector<int>> steps; // notes sounding together, one step after another
    double stepSeconds;
    double tailSeconds;
    bool mustFallSilent;
};

Phrase phraseFor (const juce::String& category)
{
    if (category == "Bass")       return { { { 36 }, { 43 }, { 40 }, { 31 } }, 0.3, 1.5, true };
    if (category == "Lead")       return { { { 72 }, { 76 }, { 79 }, { 84 } }, 0.3, 3.0, true };
    if (category == "Pluck")      return { { { 60 }, { 67 }, { 72 }, { 76 } }, 0.25, 4.0, true };
    if (category == "Keys")       return { { { 60, 64, 67 }, { 62, 65, 69 } }, 0.5, 4.0, true };
    if (category == "Sequence")   return { { { 60 }, { 63 }, { 67 }, { 70 }, { 72 }, { 70 }, { 67 }, { 63 } }, 0.125, 4.0, true };
    if (category == "Percussion") return { { { 36 }, { 48 }, { 60 } }, 0.15, 2.0, true };
    if (category == "FX")         return { { { 60 } }, 1.5, 8.0, true };
    if (category == "Drone")      return { { { 36, 43 } }, 1.2, 1.0, false };        // a low fifth, held
    return { { { 48, 55, 60, 64 } }, 1.2, 1.0, false };                                 // Pads: one long chord
}

juce::MidiMessageSequence sequenceFor (const Phrase& phrase)
{
    juce::MidiMessageSequence sequence;
    double time = 0.0;
    for (const auto& step : phrase.steps)
    {
        for (int note : step)
        {
            sequence.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100).withTimeStamp (time));
            sequence.addEvent (juce::MidiMessage::noteOff (1, note).withTimeStamp (time + phrase.stepSeconds * 0.9));
        }
        time += phrase.stepSeconds;
    }
    sequence.updateMatchedPairs();
    return sequence;
}

/** Host parameters by the plug-in's string ids (a VST3 host sees JUCE's id hashes). */
std::map<juce::String, juce::AudioProcessorParameter*> parametersById (juce::AudioPluginInstance& instance, const juce::StringArray& ids)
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

void renderCategory (const juce::String& category)
{
    KV_LOAD_PLUGIN (plugin);
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                            .getChildFile ("Library/K-Vessik/Presets/Factory").getChildFile (category);
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.json");
    files.sort();
    ASSERT_FALSE (files.isEmpty()) << category;

    const auto phrase = phraseFor (category);
    const auto sequence = sequenceFor (phrase);
    PluginHost::RenderOptions options;
    options.sampleRate = 44100.0;
    options.blockSize = 512;
    options.tailSeconds = phrase.tailSeconds;

    for (const auto& file : files)
    {
        const auto name = file.getFileNameWithoutExtension();
        const auto json = juce::JSON::parse (file.loadFileAsString());
        auto* values = json["parameters"].getDynamicObject();
        ASSERT_NE (values, nullptr) << name;

        juce::StringArray ids;
        for (const auto& member : values->getProperties())
            ids.add (member.name.toString());
        const auto parameters = parametersById (*plugin.instance, ids);
        ASSERT_EQ ((int) parameters.size(), ids.size()) << name;
        for (const auto& member : values->getProperties())
            parameters.at (member.name.toString())->setValueNotifyingHost ((float) (double) member.value);

        juce::AudioBuffer<float> audio;
        juce::String error;
        ASSERT_TRUE (PluginHost::render (*plugin.instance, sequence, options, audio, error)) << name << ": " << error;

        const int releaseEnd = (int) (sequence.getEndTime() * options.sampleRate);
        const int lastQuarterSecond = audio.getNumSamples() - (int) (0.25 * options.sampleRate);
        const int earlierQuarterSecond = lastQuarterSecond - (int) (2.0 * options.sampleRate);
        float peak = 0.0f, endPeak = 0.0f, earlierPeak = 0.0f;
        double sumSquares = 0.0;
        bool finite = true;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            const auto* samples = audio.getReadPointer (ch);
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                const float s = samples[i];
                finite = finite && std::isfinite (s);
                peak = std::max (peak, std::abs (s));
                if (i < releaseEnd)
                    sumSquares += (double) s * s;
                if (i >= lastQuarterSecond)
                    endPeak = std::max (endPeak, std::abs (s));
                else if (i >= earlierQuarterSecond && i < earlierQuarterSecond + (int) (0.25 * options.sampleRate))
                    earlierPeak = std::max (earlierPeak, std::abs (s));
            }
        }
        const auto rms = std::sqrt (sumSquares / std::max (1, releaseEnd * audio.getNumChannels()));

        EXPECT_TRUE (finite) << category << "/" << name;
        EXPECT_LT (peak, std::getenv ("KV_RENDER_PEAK_LIMIT") != nullptr ? (float) std::atof (std::getenv ("KV_RENDER_PEAK_LIMIT")) : 1.0f) << category << "/" << name << " peaks at " << juce::Decibels::gainToDecibels (peak) << " dBFS";
        EXPECT_GT (rms, 0.003) << category << "/" << name << " is too quiet: " << juce::Decibels::gainToDecibels ((float) rms) << " dB RMS";
        // Silent (below -60 dBFS), or a tail at least 12 dB under the peak that fell by 3 dB
        // or more over its last two seconds: a reverb or echo dying away, not a stuck note.
        const bool silent = endPeak < 0.001f;
        const bool dyingAway = endPeak < 0.25f * peak && endPeak < 0.7f * earlierPeak;
        if (phrase.mustFallSilent)
            EXPECT_TRUE (silent || dyingAway) << category << "/" << name << " still at " << juce::Decibels::gainToDecibels (endPeak)
                                              << " dBFS " << phrase.tailSeconds << " s after release (peak "
                                              << juce::Decibels::gainToDecibels (peak) << ", 2 s earlier "
                                              << juce::Decibels::gainToDecibels (earlierPeak) << ")";
    }
}
} // namespace

TEST (FactoryPresetRender, PadsAreAudibleAndClean)       { renderCategory ("Pads"); }
TEST (FactoryPresetRender, LeadsAreAudibleAndClean)      { renderCategory ("Lead"); }
TEST (FactoryPresetRender, DronesAreAudibleAndClean)     { renderCategory ("Drone"); }
TEST (FactoryPresetRender, SequencesAreAudibleAndClean)  { renderCategory ("Sequence"); }
TEST (FactoryPresetRender, BassesAreAudibleAndClean)     { renderCategory ("Bass"); }
TEST (FactoryPresetRender, PlucksAreAudibleAndClean)     { renderCategory ("Pluck"); }
TEST (FactoryPresetRender, KeysAreAudibleAndClean)       { renderCategory ("Keys"); }
TEST (FactoryPresetRender, EffectsAreAudibleAndClean)    { renderCategory ("FX"); }
TEST (FactoryPresetRender, PercussionIsAudibleAndClean)  { renderCategory ("Percussion"); }
