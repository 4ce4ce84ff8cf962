#pragma once

#include "presets/FactoryPresets.h"

#include <initializer_list>
#include <utility>

/** Shared vocabulary of the category files: factory table indices, modulation
    sources and destinations, and the recipe of one preset (its name and its
    overrides over the category base, as plain values). */
namespace FactoryPresetBank
{
    enum Table
    {
        Saw, Square, Triangle, Sine, PwmSweep, Supersaw, SyncSweep, FmEPiano, FmBell, FmMetallic,
        Wavefold, Bitcrush, VowelMorph, ChoirPad, VocalLead, FormantFilter, HarmonicSeries,
        SpectralTilt, OddHarmonics, HarmonicStretch, CombSweep, VessikSpectrum, Breath,
        PluckedString, ChurchBell, OrganSweep, Wind, FilteredNoise
    };

    enum Source { SrcLfo1 = 1, SrcLfo2, SrcLfo3, SrcLfo4, SrcAmpEnv, SrcFilterEnv, SrcVelocity, SrcNoteNum, SrcModWheel, SrcAftertouch };

    enum Destination
    {
        DstOscAPos = 1, DstOscBPos, DstFiltACut, DstFiltBCut, DstFiltARes, DstFiltBRes, DstOscMix, DstSubLevel,
        DstNoiseLevel, DstLfo1Rate, DstLfo2Rate, DstLfo3Rate, DstLfo4Rate, DstOscADetune, DstOscBDetune,
        DstOscAPan, DstOscBPan, DstReverbMix, DstDelayMix, DstChorusMix, DstDistMix, DstMasterVol, DstPitch,
        DstOscAWarp, DstOscBWarp
    };

    struct Recipe
    {
        const char* name;
        std::initializer_list<std::pair<const char*, float>> overrides;
    };

    /** Appends one record per recipe: the base merged with the recipe's overrides. */
    void addCategory (const juce::AudioProcessorValueTreeState& tree, std::vector<FactoryPreset>& bank,
                      const char* category, const ParameterValueMap& base, std::initializer_list<Recipe> recipes);
}
