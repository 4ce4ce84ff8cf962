/*
 * Builds the processor's parameter layout. Each create...Parameters function returns one group as
 * a list of owned JUCE parameters made by small helpers, and createParameterLayout moves the
 * groups into one layout in a fixed order. Oscillator and filter groups are made twice from a
 * prefix that starts every id and, through its last character, the display name. LFO and
 * mod-matrix groups loop over numbered slots, and the finished layout holds 172 parameters.
 */
#include "plugin/PluginProcessor.h"
#include "plugin/ParameterVocabulary.h"

using Processor = KVessikAudioProcessor;
using ParameterList = Processor::ParameterList;

namespace
{
// Every id gets version hint 1.
juce::ParameterID pid (const juce::String& id) { return { id, 1 }; }

void addFloat (ParameterList& list, const juce::String& id, const juce::String& name,
               float start, float end, float interval, float skew, float defaultValue)
{
    // interval snaps values to steps. A skew below 1 gives more of the control's travel to low
    // values: JUCE maps a normalised position x to start + (end - start) * x^(1/skew). So for Amp
    // Attack (0.001..10, skew 0.35) the midpoint lands near 0.001 + 9.999 * 0.138 ≈ 1.38.
    list.push_back (std::make_unique<juce::AudioParameterFloat> (
        pid (id), name, juce::NormalisableRange<float> { start, end, interval, skew }, defaultValue));
}

void addInt (ParameterList& list, const juce::String& id, const juce::String& name,
             int minValue, int maxValue, int defaultValue)
{
    // Bounds are inclusive; defaultValue is a plain value within them.
    list.push_back (std::make_unique<juce::AudioParameterInt> (pid (id), name, minValue, maxValue, defaultValue));
}

void addChoice (ParameterList& list, const juce::String& id, const juce::String& name,
                const juce::StringArray& choices, int defaultIndex)
{
    // defaultIndex is a position in choices, counted from 0.
    list.push_back (std::make_unique<juce::AudioParameterChoice> (pid (id), name, choices, defaultIndex));
}

void addBool (ParameterList& list, const juce::String& id, const juce::String& name, bool defaultValue)
{
    list.push_back (std::make_unique<juce::AudioParameterBool> (pid (id), name, defaultValue));
}

// "oscA" -> "Osc A", "filtB" -> "Filter B": the base plus the prefix's last character.
juce::String groupName (const juce::String& base, const juce::String& prefix)
{
    // The prefix must end in the character that tells the two copies apart; the rest of it only
    // shapes the ids.
    return base + prefix.getLastCharacters (1);
}
} // namespace

ParameterList Processor::createOscillatorParameters (const juce::String& prefix)
{
    ParameterList list;
    // For "oscA" this gives ids such as "oscATable" and names such as "Osc A Wavetable".
    const auto base = groupName ("Osc ", prefix);
    // 28 integer values, 0 through 27.
    addInt   (list, prefix + "Table",    base + " Wavetable", 0, 27, 0);
    addFloat (list, prefix + "Pos",      base + " Position", 0.0f, 1.0f, 0.001f, 1.0f, 0.0f);
    // Only the "oscA" prefix defaults to level 0.8; any other prefix defaults to 0.
    addFloat (list, prefix + "Level",    base + " Level", 0.0f, 1.0f, 0.001f, 1.0f, prefix == "oscA" ? 0.8f : 0.0f);
    addFloat (list, prefix + "Pan",      base + " Pan", -1.0f, 1.0f, 0.01f, 1.0f, 0.0f);
    // Integer steps from -24 to 24; Fine adds a 0.1-step value in -100..100.
    addInt   (list, prefix + "Coarse",   base + " Coarse", -24, 24, 0);
    addFloat (list, prefix + "Fine",     base + " Fine", -100.0f, 100.0f, 0.1f, 1.0f, 0.0f);
    addFloat (list, prefix + "Phase",    base + " Phase", 0.0f, 1.0f, 0.001f, 1.0f, 0.0f);
    addInt   (list, prefix + "Unison",   base + " Unison", 1, 8, 1);
    addFloat (list, prefix + "Detune",   base + " Detune", 0.0f, 1.0f, 0.001f, 1.0f, 0.2f);
    addFloat (list, prefix + "Width",    base + " Width", 0.0f, 1.0f, 0.001f, 1.0f, 0.5f);
    // The warp choice defaults to index 0, "Off"; its amount is a separate 0..1 value.
    addChoice (list, prefix + "WarpType", base + " Warp Type", { "Off", "Sync", "Bend", "FM", "Window" }, 0);
    addFloat (list, prefix + "WarpAmt",  base + " Warp Amount", 0.0f, 1.0f, 0.001f, 1.0f, 0.0f);
    return list;
}

ParameterList Processor::createSubNoiseParameters()
{
    ParameterList list;
    addChoice (list, "subShape", "Sub Shape", { "Sine", "Triangle", "Saw", "Square" }, 0);
    addChoice (list, "subOctave", "Sub Octave", { "-1 Oct", "-2 Oct", "-3 Oct", "-4 Oct" }, 0);
    // Both levels default to 0, and every choice in this group defaults to its first entry.
    addFloat  (list, "subLevel", "Sub Level", 0.0f, 1.0f, 0.001f, 1.0f, 0.0f);
    addChoice (list, "noiseType", "Noise Type", { "White", "Pink", "Brown", "Digital", "Vinyl", "Wind" }, 0);
    addFloat  (list, "noiseLevel", "Noise Level", 0.0f, 1.0f, 0.001f, 1.0f, 0.0f);
    addChoice (list, "subRouting", "Sub Routing", { "Post-Filter", "Pre-Filter" }, 0);
    return list;
}

ParameterList Processor::createAmpEnvelopeParameters()
{
    ParameterList list;
    // Time values use skews below 1: 0.35 for attack and decay, and 0.3 for release over its
    // longer 0.001..20 range. Sustain is linear over 0..1.
    addFloat (list, "ampAttack",  "Amp Attack",  0.001f, 10.0f, 0.001f, 0.35f, 0.01f);
    addFloat (list, "ampDecay",   "Amp Decay",   0.001f, 10.0f, 0.001f, 0.35f, 0.3f);
    addFloat (list, "ampSustain", "Amp Sustain", 0.0f,   1.0f,  0.001f, 1.0f,  0.7f);
    addFloat (list, "ampRelease", "Amp Release", 0.001f, 20.0f, 0.001f, 0.3f,  0.5f);
    return list;
}

ParameterList Processor::createFilterEnvelopeParameters()
{
    ParameterList list;
    addFloat (list, "filtAttack",    "Filter Attack",      0.001f, 10.0f, 0.001f, 0.35f, 0.01f);
    addFloat (list, "filtDecay",     "Filter Decay",       0.001f, 10.0f, 0.001f, 0.35f, 0.5f);
    addFloat (list, "filtSustain",   "Filter Sustain",     0.0f,   1.0f,  0.001f, 1.0f,  0.5f);
    addFloat (list, "filtRelease",   "Filter Release",     0.001f, 20.0f, 0.001f, 0.3f,  0.5f);
    // One bipolar depth per filter, in steps of 0.01, defaulting to 0.
    addFloat (list, "filtAEnvDepth", "Filter A Env Depth", -1.0f,  1.0f,  0.01f,  1.0f,  0.0f);
    addFloat (list, "filtBEnvDepth", "Filter B Env Depth", -1.0f,  1.0f,  0.01f,  1.0f,  0.0f);
    return list;
}

ParameterList Processor::createFilterParameters (const juce::String& prefix)
{
    ParameterList list;
    const auto base = groupName ("Filter ", prefix);
    // Default index 1 is "LP24".
    addChoice (list, prefix + "Type", base + " Type", { "LP12", "LP24", "HP12", "HP24", "BP12", "BP24", "Notch" }, 1);
    // With skew 0.25, the midpoint of travel is 20 + 19980 * 0.5^4 ≈ 1269. The default sits at the
    // top of the range, 20000.
    addFloat  (list, prefix + "Cutoff",   base + " Cutoff",    20.0f, 20000.0f, 0.1f,   0.25f, 20000.0f);
    addFloat  (list, prefix + "Res",      base + " Resonance", 0.0f,  1.0f,     0.001f, 1.0f,  0.0f);
    addFloat  (list, prefix + "Drive",    base + " Drive",     0.0f,  1.0f,     0.001f, 1.0f,  0.0f);
    addFloat  (list, prefix + "KeyTrack", base + " KeyTrack",  0.0f,  1.0f,     0.001f, 1.0f,  0.0f);
    return list;
}

ParameterList Processor::createFilterRoutingParameters()
{
    ParameterList list;
    // A single two-way choice, defaulting to "Serial".
    addChoice (list, "filtRouting", "Filter Routing", { "Serial", "Parallel" }, 0);
    return list;
}

ParameterList Processor::createTuningParameters()
{
    ParameterList list;
    // Eleven presets: "12-TET", index 0, is the default, and "Custom" is index 10.
    addChoice (list, "tuningPreset", "Tuning Preset",
               { "12-TET", "Pythagorean", "Zarlino", "Meantone 1/4", "Werckmeister III", "Kirnberger III",
                 "Vallotti", "Well Tempered", "Just Intonation", "Bohlen-Pierce", "Custom" }, 0);
    addChoice (list, "tonic", "Tonic", { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }, 0);
    // Range 420..460 in 0.1 steps, default 440.
    addFloat  (list, "masterTune", "Master Tune", 420.0f, 460.0f, 0.1f, 1.0f, 440.0f);
    // The default of 1.0 lies inside 0.95..1.25.
    addFloat  (list, "octaveStretch", "Octave Stretch", 0.95f, 1.25f, 0.001f, 1.0f, 1.0f);
    addInt    (list, "pitchBendRange", "Pitch Bend Range", 1, 48, 2);
    addChoice (list, "glideMode", "Glide Mode", { "Off", "Legato", "Always" }, 0);
    // Same 0.35 skew as the envelope times, over 0.001..5.
    addFloat  (list, "glideTime", "Glide Time", 0.001f, 5.0f, 0.001f, 0.35f, 0.1f);
    return list;
}

ParameterList Processor::createReverbParameters()
{
    ParameterList list;
    // Each effect group starts with a bypass flag defaulting to false; each group with a mix, this
    // one included, defaults that mix to 0.
    addBool  (list, "reverbBypass",   "Reverb Bypass", false);
    addFloat (list, "reverbSize",     "Reverb Size",      0.0f, 1.0f,   0.001f, 1.0f, 0.5f);
    addFloat (list, "reverbDamp",     "Reverb Damping",   0.0f, 1.0f,   0.001f, 1.0f, 0.5f);
    // With skew 0.5, mid travel is 200 * 0.5^2 = 50; the default is 20.
    addFloat (list, "reverbPredelay", "Reverb Pre-delay", 0.0f, 200.0f, 0.1f,   0.5f, 20.0f);
    addFloat (list, "reverbMix",      "Reverb Mix",       0.0f, 1.0f,   0.001f, 1.0f, 0.0f);
    addFloat (list, "reverbModDepth", "Reverb Mod Depth", 0.0f, 1.0f,   0.001f, 1.0f, 0.3f);
    // Rate 0.1..5 with skew 0.5, default 1.
    addFloat (list, "reverbModRate",  "Reverb Mod Rate",  0.1f, 5.0f,   0.01f,  0.5f, 1.0f);
    return list;
}

ParameterList Processor::createDelayParameters()
{
    ParameterList list;
    addBool   (list, "delayBypass", "Delay Bypass", false);
    // Skew 0.35 over 0.001..2, default 0.375.
    addFloat  (list, "delayTime", "Delay Time", 0.001f, 2.0f, 0.001f, 0.35f, 0.375f);
    // Feedback range ends at 0.95.
    addFloat  (list, "delayFeedback", "Delay Feedback", 0.0f, 0.95f, 0.001f, 1.0f, 0.3f);
    // Sync is a separate flag alongside the time value.
    addBool   (list, "delaySync", "Delay Sync", false);
    addChoice (list, "delayMode", "Delay Mode", { "Normal", "PingPong" }, 0);
    addFloat  (list, "delayMix", "Delay Mix", 0.0f, 1.0f, 0.001f, 1.0f, 0.0f);
    return list;
}

ParameterList Processor::createChorusParameters()
{
    ParameterList list;
    addBool  (list, "chorusBypass", "Chorus Bypass", false);
    // Rate 0.1..10 with skew 0.4, default 1.
    addFloat (list, "chorusRate",  "Chorus Rate",  0.1f, 10.0f, 0.01f,  0.4f, 1.0f);
    addFloat (list, "chorusDepth", "Chorus Depth", 0.0f, 1.0f,  0.001f, 1.0f, 0.5f);
    addFloat (list, "chorusMix",   "Chorus Mix",   0.0f, 1.0f,  0.001f, 1.0f, 0.0f);
    return list;
}

ParameterList Processor::createDistortionParameters()
{
    ParameterList list;
    addBool   (list, "distBypass", "Distortion Bypass", false);
    // Four types; index 0, "SoftClip", is the default.
    addChoice (list, "distType", "Distortion Type", { "SoftClip", "HardClip", "Tube", "Fold" }, 0);
    addFloat  (list, "distDrive", "Distortion Drive", 0.0f, 1.0f, 0.001f, 1.0f, 0.0f);
    addFloat  (list, "distMix",   "Distortion Mix",   0.0f, 1.0f, 0.001f, 1.0f, 0.0f);
    return list;
}

ParameterList Processor::createEqParameters()
{
    ParameterList list;
    addBool  (list, "eqBypass",   "EQ Bypass", false);
    // Each gain spans -12..12 in 0.1 steps, default 0.
    addFloat (list, "eqLowGain",  "EQ Low Gain",  -12.0f, 12.0f,   0.1f, 1.0f,  0.0f);
    addFloat (list, "eqMidGain",  "EQ Mid Gain",  -12.0f, 12.0f,   0.1f, 1.0f,  0.0f);
    // With skew 0.35, mid travel is 200 + 7800 * 0.138 ≈ 1276; the default is 1000.
    addFloat (list, "eqMidFreq",  "EQ Mid Freq",  200.0f, 8000.0f, 0.1f, 0.35f, 1000.0f);
    addFloat (list, "eqHighGain", "EQ High Gain", -12.0f, 12.0f,   0.1f, 1.0f,  0.0f);
    return list;
}

ParameterList Processor::createLfoParameters()
{
    ParameterList list;
    // Four LFOs, with ids "lfo1Rate" through "lfo4FreeRun"; the numbers in ids and names both run
    // from 1 to 4.
    for (int n = 1; n <= 4; ++n)
    {
        const auto id = "lfo" + juce::String (n);
        const auto name = "LFO " + juce::String (n);
        addFloat  (list, id + "Rate", name + " Rate", 0.01f, 20.0f, 0.01f, 0.35f, 1.0f);
        addChoice (list, id + "Shape", name + " Shape", { "Sine", "Triangle", "Saw", "Square", "S&H" }, 0);
        addBool   (list, id + "Sync", name + " Sync", false);
        // Default index 2 is the third entry of the shared division names.
        addChoice (list, id + "Division", name + " Division", kvessik::getSyncDivisionNames(), 2);
        addBool   (list, id + "FreeRun", name + " Free Run", false);
    }
    return list;
}

ParameterList Processor::createModMatrixParameters()
{
    ParameterList list;
    // The name lists are fetched once and shared by all 16 slots.
    const auto sources = kvessik::createModSourceNames();
    const auto destinations = kvessik::createModDestNames();
    // Slot ids count from 0 ("modSlot0Src") while display names count from 1 ("Mod 1 Source").
    // Sixteen slots of four parameters make 64.
    for (int n = 0; n < 16; ++n)
    {
        const auto id = "modSlot" + juce::String (n);
        const auto name = "Mod " + juce::String (n + 1);
        addChoice (list, id + "Src", name + " Source", sources, 0);
        addChoice (list, id + "Dst", name + " Dest", destinations, 0);
        addFloat  (list, id + "Amt", name + " Amount", -1.0f, 1.0f, 0.01f, 1.0f, 0.0f);
        // Each slot defaults to disabled, with amount 0.
        addBool   (list, id + "On",  name + " Enabled", false);
    }
    return list;
}

ParameterList Processor::createMasterParameters()
{
    ParameterList list;
    addFloat  (list, "masterVol",   "Master Volume", 0.0f, 1.0f, 0.001f, 1.0f, 0.8f);
    // Width spans 0..2, default 1.
    addFloat  (list, "stereoWidth", "Stereo Width",  0.0f, 2.0f, 0.001f, 1.0f, 1.0f);
    addFloat  (list, "oscMix",      "Osc Mix",       0.0f, 1.0f, 0.001f, 1.0f, 0.5f);
    // Index 0, "Linear", is the default.
    addChoice (list, "velocityCurve", "Velocity Curve", { "Linear", "Soft", "Hard", "Fixed" }, 0);
    return list;
}

juce::AudioProcessorValueTreeState::ParameterLayout Processor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // Takes each group by value and moves its owned parameters into the layout, leaving the
    // emptied list to be destroyed.
    const auto append = [&layout] (ParameterList list)
    {
        layout.add (std::make_move_iterator (list.begin()), std::make_move_iterator (list.end()));
    };

    // Groups are added in this order, which sets the order of the parameters within the layout.
    append (createOscillatorParameters ("oscA"));
    append (createOscillatorParameters ("oscB"));
    append (createSubNoiseParameters());
    append (createAmpEnvelopeParameters());
    append (createFilterEnvelopeParameters());
    append (createFilterParameters ("filtA"));
    append (createFilterParameters ("filtB"));
    append (createFilterRoutingParameters());
    append (createTuningParameters());
    append (createReverbParameters());
    append (createDelayParameters());
    append (createChorusParameters());
    append (createDistortionParameters());
    append (createEqParameters());
    append (createLfoParameters());
    append (createModMatrixParameters());
    append (createMasterParameters());
    return layout;
}
