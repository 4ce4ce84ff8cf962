// Automation as a host sends it: dense random MIDI with pitch-wheel storms while every
// parameter of the voices (oscillators, sub and noise, envelopes, filters, LFOs, modulation
// slots, tuning and glide) takes a new random in-range value every block, through the real
// bundle. Seeded, so a failure replays exactly.
#include "HostTestSupport.h"

#include <cmath>
#include <random>
#include <vector>

namespace
{
    /** The effects and the output stage keep their values: this drives the voices. */
    bool drivesTheVoices (const juce::String& name)
    {
        for (const char* prefix : { "Reverb", "Delay", "Chorus", "Distortion", "EQ", "Master Volume", "Stereo Width" })
            if (name.startsWith (prefix))
                return false;
        return true;
    }

    /** Sixteen voices of up to three sources through resonant filters peak in the tens at worst
        (long soaks at every parameter reach about 20 with the effects at rest); a voice that
        diverges climbs past millions within seconds. */
    constexpr double boundedPeak = 100.0;

    struct Outcome
    {
        long nonFinite = 0;
        double peak = 0.0;
        double firstBadSecond = -1.0;
    };

    Outcome automate (juce::AudioPluginInstance& instance, unsigned seed, double seconds)
    {
        constexpr double rate = 48000.0;
        constexpr int block = 256;

        // The plug-in's own 172 parameters come first; the host's MIDI controller stand-ins follow.
        std::vector<juce::AudioProcessorParameter*> driven;
        const auto parameters = instance.getParameters();
        for (int i = 0; i < std::min (172, parameters.size()); ++i)
            if (drivesTheVoices (parameters[i]->getName (64)))
                driven.push_back (parameters[i]);

        std::mt19937 rng (seed);
        auto uniform = [&rng] (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (rng); };
        auto integer = [&rng] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); };

        juce::AudioBuffer<float> buffer (2, block);
        std::vector<int> held;
        Outcome outcome;
        const auto blocks = (int) (seconds * rate / block);
        int stormBlocksLeft = 0;

        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            if (uniform (0, 1) < 0.6)
                for (int k = integer (1, 4); k-- > 0;)
                {
                    const int note = integer (0, 127);
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) integer (1, 127)), integer (0, block - 1));
                    held.push_back (note);
                }
            if (! held.empty() && uniform (0, 1) < 0.55)
            {
                const auto index = (std::size_t) integer (0, (int) held.size() - 1);
                midi.addEvent (juce::MidiMessage::noteOff (1, held[index]), integer (0, block - 1));
                held.erase (held.begin() + (std::ptrdiff_t) index);
            }
            if (stormBlocksLeft == 0 && uniform (0, 1) < 0.02)
                stormBlocksLeft = 90;
            if (stormBlocksLeft > 0)
            {
                --stormBlocksLeft;
                for (int k = 0; k < 8; ++k)
                    midi.addEvent (juce::MidiMessage::pitchWheel (1, integer (0, 3) == 0 ? (integer (0, 1) != 0 ? 16383 : 0)
                                                                                         : integer (0, 16383)),
                                   integer (0, block - 1));
            }
            if (uniform (0, 1) < 0.05)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, integer (0, 127)), integer (0, block - 1));

            for (auto* parameter : driven)
                parameter->setValue ((float) uniform (0, 1));

            buffer.clear();
            instance.processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                {
                    const float s = buffer.getSample (c, i);
                    if (! std::isfinite (s))
                        ++outcome.nonFinite;
                    else
                        outcome.peak = std::max (outcome.peak, (double) std::abs (s));
                }
            if ((outcome.nonFinite > 0 || outcome.peak > boundedPeak) && outcome.firstBadSecond < 0.0)
                outcome.firstBadSecond = b * block / rate;
        }
        return outcome;
    }
}

TEST (HostAutomation, RandomValuesOnEveryVoiceParameterEveryBlockKeepTheOutputFiniteAndBounded)
{
    LoadedPlugin plugin (48000.0, 256);
    ASSERT_NE (plugin.instance, nullptr) << plugin.error.toStdString();
    auto& instance = *plugin.instance;
    instance.enableAllBuses();
    instance.prepareToPlay (48000.0, 256);

    for (const unsigned seed : { 1u, 2u, 3u })
    {
        const auto outcome = automate (instance, seed, 5.0);
        EXPECT_EQ (outcome.nonFinite, 0) << "seed " << seed << ", first at " << outcome.firstBadSecond << " s";
        EXPECT_LT (outcome.peak, boundedPeak) << "seed " << seed << ", first at " << outcome.firstBadSecond << " s";
    }

    instance.releaseResources();
}
