// Every factory preset through the real bundle. A short phrase in its natural register is
// audible, keeps 1 dB of headroom, holds no NaN and, once released, dies away to silence
// or at least keeps falling well below its peak through a long reverb or echo (pads and
// drones may sustain through their long release and reverb). Held as a four-note chord
// and as a loud single note, every preset keeps 1 dB of headroom, and one that sustains
// stays well audible. One test per category, so the categories render in parallel.
#include "HostTestSupport.h"
#include "tools/presetlevels/PresetRender.h"

#include <cmath>

namespace
{
const auto headroomLimit = juce::Decibels::decibelsToGain (-1.0f); // peak at most -1 dBFS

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
    // A low fifth, held for 3 s: drones rise over a 4 s attack, and over its first second alone
    // their level depends by up to 10 dB on where the unison voices start their cycles.
    if (category == "Drone")      return { { { 36, 43 } }, 3.0, 1.0, false };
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
        const auto values = PresetRender::readPresetValues (file);
        ASSERT_FALSE (values.empty()) << name;
        juce::String error;
        ASSERT_TRUE (PresetRender::applyPreset (*plugin.instance, values, error)) << name << ": " << error;
        ASSERT_TRUE (PresetRender::settle (*plugin.instance, error)) << name << ": " << error;

        juce::AudioBuffer<float> audio;
        ASSERT_TRUE (PluginHost::render (*plugin.instance, sequence, options, audio, error)) << name << ": " << error;

        const int releaseEnd = (int) (sequence.getEndTime() * options.sampleRate);
        const int lastQuarterSecond = audio.getNumSamples() - (int) (0.25 * options.sampleRate);
        // The tail's level is compared over windows of a second (shorter only where the render
        // leaves no room), two seconds apart: over a quarter second, the level of a noisy echo
        // wanders by 3 dB or more from one render to the next.
        const int twoSeconds = (int) (2.0 * options.sampleRate);
        const int levelWindow = std::min ((int) options.sampleRate, audio.getNumSamples() - twoSeconds);
        const int lastWindow = audio.getNumSamples() - levelWindow;
        const int earlierWindow = lastWindow - twoSeconds;
        float peak = 0.0f, endPeak = 0.0f;
        double sumSquares = 0.0, endSquares = 0.0, earlierSquares = 0.0;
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
                if (i >= lastWindow)
                    endSquares += (double) s * s;
                else if (i >= earlierWindow && i < earlierWindow + levelWindow)
                    earlierSquares += (double) s * s;
            }
        }
        const auto rms = std::sqrt (sumSquares / std::max (1, releaseEnd * audio.getNumChannels()));

        EXPECT_TRUE (finite) << category << "/" << name;
        EXPECT_LE (peak, std::getenv ("KV_RENDER_PEAK_LIMIT") != nullptr ? (float) std::atof (std::getenv ("KV_RENDER_PEAK_LIMIT")) : headroomLimit) << category << "/" << name << " peaks at " << juce::Decibels::gainToDecibels (peak) << " dBFS";
        EXPECT_GT (rms, 0.003) << category << "/" << name << " is too quiet: " << juce::Decibels::gainToDecibels ((float) rms) << " dB RMS";
        // Silent (below -60 dBFS over the last quarter second), or a tail at least 12 dB under the
        // peak whose level (RMS: the peaks of a noisy echo wander) fell by 3 dB or more over its
        // last two seconds: a reverb or echo dying away, not a stuck note.
        const bool silent = endPeak < 0.001f;
        const bool dyingAway = endPeak < 0.25f * peak && endSquares < 0.5 * earlierSquares;
        if (phrase.mustFallSilent)
            EXPECT_TRUE (silent || dyingAway) << category << "/" << name << " still at " << juce::Decibels::gainToDecibels (endPeak)
                                              << " dBFS " << phrase.tailSeconds << " s after release (peak "
                                              << juce::Decibels::gainToDecibels (peak) << ", 2 s earlier "
                                              << PresetRender::decibels (std::sqrt (earlierSquares / std::max (1.0e-30, endSquares)))
                                              << " dB louder)";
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

namespace
{
const auto sustainFloor = juce::Decibels::decibelsToGain (-40.0);      // held RMS at least -40 dBFS

/** Held takes of every preset of a category, each at its own sample rate. */
class FactoryPresetLevel : public ::testing::TestWithParam<const char*>
{
protected:
    struct Take
    {
        const char* label;
        std::vector<int> notes;
        float velocity;
        double sampleRate;
    };

    // A C major chord around middle C, as a keyboard player strikes it, at 48 kHz; and a
    // single note struck as hard as a key goes, at 44.1 kHz.
    static constexpr double holdSeconds = 4.0;
    inline static const std::vector<Take> takes { { "chord C3 E3 G3 C4", { 48, 52, 55, 60 }, 0.8f, 48000.0 },
                                                  { "C3 at full velocity", { 48 }, 1.0f, 44100.0 } };
};

TEST_P (FactoryPresetLevel, HeldChordAndLoudNoteKeepHeadroomAndSustainAudibly)
{
    const juce::String category = GetParam();
    KV_LOAD_PLUGIN (plugin);
    auto files = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                     .getChildFile ("Library/K-Vessik/Presets/Factory").getChildFile (category)
                     .findChildFiles (juce::File::findFiles, false, "*.json");
    files.sort();
    ASSERT_FALSE (files.isEmpty()) << category;

    for (const auto& file : files)
    {
        const auto name = category + "/" + file.getFileNameWithoutExtension();
        const auto values = PresetRender::readPresetValues (file);
        juce::String error;
        ASSERT_TRUE (PresetRender::applyPreset (*plugin.instance, values, error)) << name << ": " << error;
        ASSERT_TRUE (PresetRender::settle (*plugin.instance, error)) << name << ": " << error;

        for (const auto& take : takes)
        {
            PluginHost::RenderOptions options;
            options.sampleRate = take.sampleRate;
            options.tailSeconds = 0.5; // the release's first half second
            juce::AudioBuffer<float> audio;
            ASSERT_TRUE (PluginHost::render (*plugin.instance, PresetRender::heldNotes (take.notes, take.velocity, holdSeconds),
                                             options, audio, error)) << name << ": " << error;

            const auto levels = PresetRender::measure (audio, take.sampleRate, holdSeconds);
            EXPECT_TRUE (levels.finite) << name << ", " << take.label;
            EXPECT_LE (levels.peak, headroomLimit) << name << ", " << take.label << " at " << take.sampleRate << " Hz peaks at "
                                                   << juce::String (PresetRender::decibels (levels.peak), 2) << " dBFS";
            if (take.notes.size() > 1 && PresetRender::sustains (values))
                EXPECT_GE (levels.holdRms, sustainFloor) << name << " sustains at only " << juce::String (PresetRender::decibels (levels.holdRms), 2)
                                                         << " dBFS RMS over the last second of the held chord";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Factory, FactoryPresetLevel,
                          ::testing::Values ("Pads", "Lead", "Drone", "Sequence", "Bass", "Pluck", "Keys", "FX", "Percussion"),
                          [] (const auto& info) { return std::string (info.param); });
} // namespace
