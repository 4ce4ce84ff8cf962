#pragma once

// The heaviest voice patch the benchmarks measure: both oscillators at the given unison with
// detune and a moving position (oscillator B a fifth up with Bend), sub and noise on, filter A
// a resonant LP24 swept by its envelope, filter B a key-tracked BP12 in series, and four LFOs
// routed through five matrix slots (filter A cutoff, oscillator A position, pitch, oscillator A
// pan, filter A resonance from the amplitude envelope). Values are plain parameter values.

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

inline std::vector<std::pair<juce::String, float>> fullVoicePatch (int unison)
{
    std::vector<std::pair<juce::String, float>> values;
    auto set = [&values] (const juce::String& id, float value) { values.emplace_back (id, value); };

    for (const auto* osc : { "oscA", "oscB" })
    {
        set (juce::String (osc) + "Unison", (float) unison);
        set (juce::String (osc) + "Detune", 0.3f);
        set (juce::String (osc) + "Level", 0.7f);
        set (juce::String (osc) + "Pos", 0.3f);
    }
    set ("oscBCoarse", 7.0f);
    set ("oscBWarpType", 2.0f);   // Bend
    set ("oscBWarpAmt", 0.3f);
    set ("subLevel", 0.3f);
    set ("noiseLevel", 0.05f);
    set ("filtAType", 1.0f);      // LP24
    set ("filtACutoff", 2000.0f);
    set ("filtARes", 0.4f);
    set ("filtAEnvDepth", 0.5f);
    set ("filtBType", 4.0f);      // BP12
    set ("filtBCutoff", 3000.0f);
    set ("filtBKeyTrack", 0.5f);
    set ("ampSustain", 1.0f);
    set ("filtSustain", 0.6f);
    set ("lfo1Rate", 3.0f);
    set ("lfo2Rate", 0.5f);
    set ("lfo2Shape", 1.0f);
    set ("lfo3Rate", 5.0f);
    set ("lfo4Shape", 4.0f);

    const float slots[][3] { { 1, 3, 0.3f }, { 2, 1, 0.4f }, { 3, 23, 0.005f }, { 4, 16, 0.5f }, { 5, 5, 0.2f } };
    for (int n = 0; n < 5; ++n)
    {
        const auto id = "modSlot" + juce::String (n);
        set (id + "Src", slots[n][0]);
        set (id + "Dst", slots[n][1]);
        set (id + "Amt", slots[n][2]);
        set (id + "On", 1.0f);
    }
    return values;
}

/** The plain held load: both oscillators at level 0.8 on the 32-frame Supersaw table (the caller
    sets the table) at position 0.5 and the given unison, filter A an LP24 at 2 kHz; everything
    else at its default, so the sub, the noise and the four LFOs are there but nobody hears them. */
inline std::vector<std::pair<juce::String, float>> supersawPatch (int unison)
{
    return { { "oscAUnison", (float) unison }, { "oscBUnison", (float) unison }, { "oscAPos", 0.5f },
             { "oscBPos", 0.5f }, { "oscALevel", 0.8f }, { "oscBLevel", 0.8f }, { "filtAType", 1.0f },
             { "filtACutoff", 2000.0f } };
}
