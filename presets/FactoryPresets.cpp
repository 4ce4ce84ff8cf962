/*
 * Builds the factory presets from maps of parameter id to plain value. A full default map comes
 * first, then each category base merges its own values and mod-slot routings over it.
 * FactoryPreset records turn the merged plain values into the tree's normalised 0..1 values. Maps
 * are combined with mergeParameterValues, where the later map wins for each id.
 * createFactoryPresets fills one vector by calling each category's add function in turn.
 */
#include "presets/FactoryPresets.h"

// The map is normalised once, here, against the given tree, so a stored preset holds only
// normalised values for ids the tree knows.
FactoryPreset::FactoryPreset (const juce::AudioProcessorValueTreeState& tree, juce::String categoryName,
                              juce::String presetName, const ParameterValueMap& plainValues)
    : category (std::move (categoryName)),
      name (std::move (presetName)),
      parameterValues (normaliseParameterValues (tree, plainValues))
{
}

// Ids the tree has no parameter for are dropped without notice. The result therefore holds at most
// as many entries as the input and never an id outside the tree.
ParameterValueMap normaliseParameterValues (const juce::AudioProcessorValueTreeState& tree,
                                            const ParameterValueMap& plainValues)
{
    ParameterValueMap normalised;
    for (const auto& [id, plain] : plainValues)
    {
        auto* parameter = tree.getParameter (id);
        if (parameter == nullptr)
            continue;
        // Legal first (on the interval, a whole choice, inside the range), then
        // the 0..1 proportion under the range's skew.
        const auto& range = parameter->getNormalisableRange();
        // Snapping first keeps an out-of-range or off-step value legal, for example a cutoff of
        // 25000 on a range ending at 20000 becomes 20000 and then 1.0. The final jlimit keeps the
        // stored value inside 0..1 whatever the conversion returns.
        normalised[id] = juce::jlimit (0.0f, 1.0f, range.convertTo0to1 (range.snapToLegalValue (plain)));
    }
    return normalised;
}

// The base is taken by value and returned, so callers can move a map in and get it back extended.
// Ids only in the base stay unchanged. Example: base {a: 1, b: 2} with overrides {b: 5, c: 3}
// gives {a: 1, b: 5, c: 3}.
ParameterValueMap mergeParameterValues (ParameterValueMap base, const ParameterValueMap& overrides)
{
    for (const auto& [id, value] : overrides)
        base[id] = value;
    return base;
}

// Builds the four ids of one modulation slot, such as "modSlot3Src" for slot 3. Source and
// destination numbers are stored as floats, and "On" is set to 1 so the slot is active.
ParameterValueMap makeModSlotValues (int slot, int source, int destination, float amount)
{
    const auto prefix = "modSlot" + juce::String (slot);
    return { { prefix + "Src", (float) source },
             { prefix + "Dst", (float) destination },
             { prefix + "Amt", amount },
             { prefix + "On", 1.0f } };
}

// Names a plain default for every id these presets touch. Category bases then only list what
// differs from these defaults.
ParameterValueMap createFactoryDefaults()
{
    ParameterValueMap values;
    for (const juce::String osc : { "oscA", "oscB" })
    {
        values[osc + "Table"] = 0.0f;
        values[osc + "Pos"] = 0.0f;
        // Only oscillator A is audible by default; oscillator B starts at level 0 until a base
        // raises it.
        values[osc + "Level"] = osc == "oscA" ? 0.8f : 0.0f;
        values[osc + "Pan"] = 0.0f;
        values[osc + "Coarse"] = 0.0f;
        values[osc + "Fine"] = 0.0f;
        values[osc + "Phase"] = 0.0f;
        values[osc + "Unison"] = 1.0f;
        values[osc + "Detune"] = 0.2f;
        values[osc + "Width"] = 0.5f;
        values[osc + "WarpType"] = 0.0f;
        values[osc + "WarpAmt"] = 0.0f;
    }

    const ParameterValueMap fixed {
        { "subShape", 0.0f }, { "subOctave", 0.0f }, { "subLevel", 0.0f },
        { "noiseType", 0.0f }, { "noiseLevel", 0.0f }, { "subRouting", 0.0f },
        { "ampAttack", 0.01f }, { "ampDecay", 0.3f }, { "ampSustain", 0.7f }, { "ampRelease", 0.5f },
        { "filtAttack", 0.01f }, { "filtDecay", 0.5f }, { "filtSustain", 0.5f }, { "filtRelease", 0.5f },
        { "filtAEnvDepth", 0.0f }, { "filtBEnvDepth", 0.0f },
        { "filtAType", 1.0f }, { "filtACutoff", 20000.0f }, { "filtARes", 0.0f }, { "filtADrive", 0.0f }, { "filtAKeyTrack", 0.0f },
        { "filtBType", 1.0f }, { "filtBCutoff", 20000.0f }, { "filtBRes", 0.0f }, { "filtBDrive", 0.0f }, { "filtBKeyTrack", 0.0f },
        { "filtRouting", 0.0f },
        { "reverbBypass", 0.0f }, { "reverbSize", 0.5f }, { "reverbDamp", 0.5f }, { "reverbPredelay", 20.0f },
        { "reverbMix", 0.0f }, { "reverbModDepth", 0.3f }, { "reverbModRate", 1.0f },
        { "delayBypass", 0.0f }, { "delayTime", 0.375f }, { "delayFeedback", 0.3f }, { "delaySync", 0.0f },
        { "delayMode", 0.0f }, { "delayMix", 0.0f },
        { "chorusBypass", 0.0f }, { "chorusRate", 1.0f }, { "chorusDepth", 0.5f }, { "chorusMix", 0.0f },
        { "distBypass", 0.0f }, { "distType", 0.0f }, { "distDrive", 0.0f }, { "distMix", 0.0f },
        { "eqBypass", 0.0f }, { "eqLowGain", 0.0f }, { "eqMidGain", 0.0f }, { "eqMidFreq", 1000.0f }, { "eqHighGain", 0.0f },
        { "masterVol", 0.75f }, { "stereoWidth", 1.0f }, { "oscMix", 0.5f }, { "velocityCurve", 0.0f },
    };
    // The fixed ids share no key with the oscillator ids, so this merge only adds entries.
    values = mergeParameterValues (std::move (values), fixed);

    // LFOs are numbered 1 to 4, while the mod slots below are numbered from 0.
    for (int n = 1; n <= 4; ++n)
    {
        const auto lfo = "lfo" + juce::String (n);
        values[lfo + "Rate"] = 1.0f;
        values[lfo + "Shape"] = 0.0f;
        values[lfo + "Sync"] = 0.0f;
        values[lfo + "Division"] = 2.0f;
        values[lfo + "FreeRun"] = 0.0f;
    }

    // All 16 slots start empty and off. A routing later overwrites all four values of its slot
    // through makeModSlotValues.
    for (int slot = 0; slot < 16; ++slot)
    {
        const auto prefix = "modSlot" + juce::String (slot);
        values[prefix + "Src"] = 0.0f;
        values[prefix + "Dst"] = 0.0f;
        values[prefix + "Amt"] = 0.0f;
        values[prefix + "On"] = 0.0f;
    }
    return values;
}

namespace
{
// One mod-slot assignment: the slot index, then the source and destination numbers, then the
// amount.
struct Routing { int slot, source, destination; float amount; };

// The merge order sets precedence: the defaults, then the category's own values, then the
// routings. A routing therefore overrides any value given for its slot in `values`.
ParameterValueMap makeBase (const ParameterValueMap& values, std::initializer_list<Routing> routings)
{
    auto base = mergeParameterValues (createFactoryDefaults(), values);
    for (const auto& r : routings)
        base = mergeParameterValues (std::move (base), makeModSlotValues (r.slot, r.source, r.destination, r.amount));
    return base;
}
} // namespace

// Read against FactoryPresetBank's enums, table 5 is Supersaw and table 4 is PwmSweep. Routing {0,
// 1, 1, 0.12} sets modSlot0Src = 1 (SrcLfo1), modSlot0Dst = 1 (DstOscAPos), modSlot0Amt = 0.12 and
// modSlot0On = 1.
ParameterValueMap createPadBase()
{
    return makeBase ({ { "oscATable", 5 }, { "oscAPos", 0.3f }, { "oscAUnison", 5 }, { "oscADetune", 0.35f }, { "oscAWidth", 0.8f },
                       { "oscBLevel", 0.55f }, { "oscBTable", 4 }, { "oscBCoarse", -12 }, { "oscBUnison", 3 }, { "oscBDetune", 0.25f },
                       { "oscBWidth", 0.6f }, { "filtAType", 1 }, { "filtACutoff", 2200 }, { "filtARes", 0.15f }, { "filtAKeyTrack", 0.35f },
                       { "ampAttack", 1.5f }, { "ampDecay", 1 }, { "ampSustain", 0.9f }, { "ampRelease", 3.5f }, { "filtAttack", 2.5f },
                       { "filtDecay", 1.2f }, { "filtSustain", 0.8f }, { "filtRelease", 3 }, { "filtAEnvDepth", 0.3f }, { "lfo1Rate", 0.3f },
                       { "lfo1Shape", 0 }, { "lfo1FreeRun", 1 }, { "reverbMix", 0.5f }, { "reverbSize", 0.8f }, { "reverbDamp", 0.4f },
                       { "delayMix", 0.15f }, { "delayTime", 0.55f }, { "delayFeedback", 0.35f }, { "chorusMix", 0.22f },
                       { "chorusDepth", 0.6f }, { "stereoWidth", 1.3f } },
                     { { 0, 1, 1, 0.12f }, { 1, 7, 3, 0.3f } });
}

// By the enums, the routings are velocity (7) to filter A cutoff (3) at 0.4, mod wheel (9) to LFO
// 1 rate (10) at 0.3, and LFO 1 (1) to pitch (23) at 0.04.
ParameterValueMap createLeadBase()
{
    return makeBase ({ { "oscATable", 0 }, { "oscAPos", 0 }, { "oscAUnison", 3 }, { "oscADetune", 0.25f }, { "oscAWidth", 0.55f },
                       { "oscBLevel", 0.5f }, { "oscBTable", 1 }, { "oscBCoarse", -12 }, { "oscBUnison", 1 }, { "filtAType", 1 },
                       { "filtACutoff", 2500 }, { "filtARes", 0.35f }, { "filtADrive", 0.2f }, { "filtAKeyTrack", 0.5f },
                       { "ampAttack", 0.005f }, { "ampDecay", 0.4f }, { "ampSustain", 0.85f }, { "ampRelease", 0.3f },
                       { "filtAttack", 0.005f }, { "filtDecay", 0.4f }, { "filtSustain", 0.5f }, { "filtRelease", 0.3f },
                       { "filtAEnvDepth", 0.6f }, { "reverbMix", 0.2f }, { "reverbSize", 0.5f }, { "delayMix", 0.18f },
                       { "delayTime", 0.375f }, { "delayFeedback", 0.3f }, { "chorusMix", 0.12f }, { "stereoWidth", 1.1f } },
                     { { 0, 7, 3, 0.4f }, { 1, 9, 10, 0.3f }, { 2, 1, 23, 0.04f } });
}

// By the enums, LFO 1 moves oscillator A position and filter A cutoff, and LFO 2 moves oscillator
// B position (2 to 2).
ParameterValueMap createDroneBase()
{
    return makeBase ({ { "oscATable", 16 }, { "oscAPos", 0.4f }, { "oscAUnison", 7 }, { "oscADetune", 0.5f }, { "oscAWidth", 1 },
                       { "oscBLevel", 0.65f }, { "oscBTable", 21 }, { "oscBCoarse", 7 }, { "oscBUnison", 5 }, { "oscBDetune", 0.4f },
                       { "oscBWidth", 0.85f }, { "subLevel", 0.15f }, { "subShape", 0 }, { "noiseType", 1 }, { "noiseLevel", 0.05f },
                       { "filtAType", 1 }, { "filtACutoff", 3000 }, { "filtARes", 0.1f }, { "ampAttack", 4 }, { "ampDecay", 2 },
                       { "ampSustain", 1 }, { "ampRelease", 6 }, { "filtAttack", 5 }, { "filtRelease", 5 }, { "filtAEnvDepth", 0.15f },
                       { "lfo1Rate", 0.08f }, { "lfo1FreeRun", 1 }, { "lfo2Rate", 0.15f }, { "lfo2Shape", 1 }, { "lfo2FreeRun", 1 },
                       { "reverbMix", 0.6f }, { "reverbSize", 0.95f }, { "reverbPredelay", 40 }, { "delayMix", 0.2f },
                       { "delayTime", 0.75f }, { "delayFeedback", 0.4f }, { "stereoWidth", 1.5f } },
                     { { 0, 1, 1, 0.18f }, { 1, 2, 2, 0.18f }, { 2, 1, 3, 0.1f } });
}

// LFO 1 drives filter A cutoff at 0.6, LFO 2 moves oscillator A position, and velocity (7) sets
// filter A resonance (5).
ParameterValueMap createSequenceBase()
{
    return makeBase ({ { "oscATable", 1 }, { "oscAPos", 0.3f }, { "oscAUnison", 2 }, { "oscADetune", 0.15f }, { "oscBLevel", 0.4f },
                       { "oscBTable", 0 }, { "oscBCoarse", 0 }, { "filtAType", 1 }, { "filtACutoff", 1800 }, { "filtARes", 0.35f },
                       { "ampAttack", 0.002f }, { "ampDecay", 0.25f }, { "ampSustain", 0.5f }, { "ampRelease", 0.2f },
                       { "filtAttack", 0.002f }, { "filtDecay", 0.25f }, { "filtSustain", 0.2f }, { "filtAEnvDepth", 0.5f },
                       { "lfo1Rate", 4 }, { "lfo1Shape", 3 }, { "lfo1Sync", 1 }, { "lfo1Division", 4 }, { "lfo2Rate", 2 },
                       { "lfo2Shape", 0 }, { "lfo2Sync", 1 }, { "lfo2Division", 3 }, { "delaySync", 1 }, { "delayTime", 0.25f },
                       { "delayFeedback", 0.45f }, { "delayMix", 0.3f }, { "reverbMix", 0.25f }, { "reverbSize", 0.55f },
                       { "chorusMix", 0.15f }, { "stereoWidth", 1.25f } },
                     { { 0, 1, 3, 0.6f }, { 1, 2, 1, 0.25f }, { 2, 7, 5, 0.2f } });
}

// Both routings come from velocity: filter A cutoff at 0.5 and filter A resonance at 0.2.
ParameterValueMap createBassBase()
{
    return makeBase ({ { "oscATable", 0 }, { "oscAPos", 0 }, { "oscAUnison", 2 }, { "oscADetune", 0.15f }, { "oscAWidth", 0.3f },
                       { "oscBLevel", 0.4f }, { "oscBTable", 1 }, { "oscBCoarse", -12 }, { "oscBUnison", 1 }, { "subLevel", 0.55f },
                       { "subShape", 0 }, { "subOctave", 0 }, { "filtAType", 1 }, { "filtACutoff", 800 }, { "filtARes", 0.3f },
                       { "filtADrive", 0.25f }, { "filtAKeyTrack", 0.4f }, { "ampAttack", 0.003f }, { "ampDecay", 0.5f },
                       { "ampSustain", 0.75f }, { "ampRelease", 0.2f }, { "filtAttack", 0.003f }, { "filtDecay", 0.35f },
                       { "filtSustain", 0.3f }, { "filtRelease", 0.2f }, { "filtAEnvDepth", 0.55f }, { "reverbMix", 0.05f },
                       { "delayMix", 0 }, { "stereoWidth", 0.7f }, { "masterVol", 0.7f } },
                     { { 0, 7, 3, 0.5f }, { 1, 7, 5, 0.2f } });
}

// Table 23 is PluckedString by the Table enum. Velocity drives filter A cutoff and, at 0.15, the
// oscillator mix (destination 7).
ParameterValueMap createPluckBase()
{
    return makeBase ({ { "oscATable", 23 }, { "oscAPos", 0.3f }, { "oscAUnison", 2 }, { "oscADetune", 0.15f }, { "oscAWidth", 0.5f },
                       { "oscBLevel", 0.35f }, { "oscBTable", 2 }, { "oscBCoarse", 12 }, { "filtAType", 1 }, { "filtACutoff", 3500 },
                       { "filtARes", 0.15f }, { "filtAKeyTrack", 0.5f }, { "ampAttack", 0.002f }, { "ampDecay", 0.8f },
                       { "ampSustain", 0 }, { "ampRelease", 0.8f }, { "filtAttack", 0.002f }, { "filtDecay", 0.5f },
                       { "filtSustain", 0 }, { "filtRelease", 0.4f }, { "filtAEnvDepth", 0.5f }, { "reverbMix", 0.35f },
                       { "reverbSize", 0.7f }, { "delayMix", 0.2f }, { "delayTime", 0.25f }, { "delayFeedback", 0.35f },
                       { "chorusMix", 0.15f }, { "stereoWidth", 1.1f } },
                     { { 0, 7, 3, 0.6f }, { 1, 7, 7, 0.15f } });
}

// Table 7 is FmEPiano and table 3 is Sine. The routings match the pluck base: velocity to filter A
// cutoff and to the oscillator mix.
ParameterValueMap createKeysBase()
{
    return makeBase ({ { "oscATable", 7 }, { "oscAPos", 0.3f }, { "oscAUnison", 1 }, { "oscAWidth", 0.4f }, { "oscBLevel", 0.3f },
                       { "oscBTable", 3 }, { "oscBCoarse", 0 }, { "filtAType", 1 }, { "filtACutoff", 4500 }, { "filtARes", 0.1f },
                       { "filtAKeyTrack", 0.4f }, { "ampAttack", 0.003f }, { "ampDecay", 2.5f }, { "ampSustain", 0.3f },
                       { "ampRelease", 0.6f }, { "filtAttack", 0.003f }, { "filtDecay", 1.5f }, { "filtSustain", 0.3f },
                       { "filtRelease", 0.5f }, { "filtAEnvDepth", 0.4f }, { "reverbMix", 0.3f }, { "reverbSize", 0.6f },
                       { "delayMix", 0.1f }, { "delayTime", 0.3f }, { "chorusMix", 0.2f }, { "stereoWidth", 1.15f } },
                     { { 0, 7, 3, 0.55f }, { 1, 7, 7, 0.15f } });
}

// The amp envelope (source 5) drives filter A cutoff and oscillator A position. LFO 1 adds pitch
// at 0.1.
ParameterValueMap createFxBase()
{
    return makeBase ({ { "oscATable", 20 }, { "oscAPos", 0.5f }, { "oscAUnison", 5 }, { "oscADetune", 0.5f }, { "oscAWidth", 1 },
                       { "oscBLevel", 0.5f }, { "oscBTable", 27 }, { "noiseType", 2 }, { "noiseLevel", 0.3f }, { "filtAType", 1 },
                       { "filtACutoff", 2000 }, { "filtARes", 0.3f }, { "ampAttack", 0.5f }, { "ampDecay", 1 },
                       { "ampSustain", 0.6f }, { "ampRelease", 1.5f }, { "filtAttack", 0.5f }, { "filtAEnvDepth", 0.5f },
                       { "reverbMix", 0.6f }, { "reverbSize", 0.95f }, { "delayMix", 0.35f }, { "delayFeedback", 0.55f },
                       { "chorusMix", 0.35f }, { "distMix", 0.1f }, { "distDrive", 0.3f }, { "stereoWidth", 1.6f } },
                     { { 0, 5, 3, 0.7f }, { 1, 5, 1, 0.5f }, { 2, 1, 23, 0.1f } });
}

// The amp envelope drives pitch at 0.08, and velocity drives filter A cutoff at 0.5.
ParameterValueMap createPercussionBase()
{
    return makeBase ({ { "oscATable", 3 }, { "oscAPos", 0 }, { "oscBLevel", 0 }, { "subLevel", 0.8f }, { "subShape", 0 },
                       { "subOctave", 0 }, { "noiseType", 0 }, { "noiseLevel", 0.3f }, { "filtAType", 1 }, { "filtACutoff", 2500 },
                       { "filtARes", 0.2f }, { "ampAttack", 0.002f }, { "ampDecay", 0.25f }, { "ampSustain", 0 },
                       { "ampRelease", 0.1f }, { "filtAttack", 0.002f }, { "filtDecay", 0.2f }, { "filtSustain", 0 },
                       { "filtAEnvDepth", 0.7f }, { "reverbMix", 0.15f }, { "reverbSize", 0.4f }, { "stereoWidth", 0.9f } },
                     { { 0, 5, 23, 0.08f }, { 1, 7, 3, 0.5f } });
}

std::vector<FactoryPreset> createFactoryPresets (const juce::AudioProcessorValueTreeState& tree)
{
    std::vector<FactoryPreset> bank;
    // The reserve only sizes the storage up front; a bank of any length still works, since past 96
    // records the vector reallocates.
    bank.reserve (96);
    addPadPresets (tree, bank);
    addLeadPresets (tree, bank);
    addDronePresets (tree, bank);
    addSequencePresets (tree, bank);
    addBassPresets (tree, bank);
    addPluckPresets (tree, bank);
    addKeysPresets (tree, bank);
    addFxPresets (tree, bank);
    addPercussionPresets (tree, bank);
    return bank;
}
