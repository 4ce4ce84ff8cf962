// The voice renders in runs (envelopes, LFOs and matrix first, then pitch, cutoff, filter
// coefficients, pans and mix for the run, then the audio sample by sample). These tests hold
// that path to the one-sample-at-a-time reference kept in the class.

#include "engine/voice/VessikVoice.h"
#include "engine/voice/VoiceMath.h"
#include "engine/wavetables/FactoryWavetables.h"
#include "tests/support/ParameterTreeHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace
{
    /** Both paths may differ by rounding only: polynomials instead of libm (relative error about
        1e-16) and a multiplication by a precomputed reciprocal in the filters. */
    constexpr double tolerance = 1.0e-5;

    // One test case: the parameter values set before the first note, the samples at which events
    // happen, and flags that say how the checks treat the patch. Positional aggregate
    // initialisation in patches() fills the fields in declared order, so the trailing ones keep
    // their defaults unless an entry reaches them. render applies each event before the first
    // block whose start is at or after the event's sample: with noteOffAt 3001 and blocks of 512,
    // the release comes before the block at 3072.
    struct Patch
    {
        // Becomes the start of every failure message, together with the rate and block size.
        const char* name;
        // Parameter ids and values that render stores into a fresh tree before the voice binds to
        // it; ids that are not in the tree fail an expectation.
        std::vector<std::pair<const char*, float>> values;
        int noteOffAt = -1;    // sample at which the note is released (between blocks), -1 never
        int secondNoteAt = -1; // sample at which a second note starts on the same voice
        // When true, render hands the voice the shared block context with its fixed tempo,
        // free-running LFO phases, mod wheel and aftertouch. Otherwise the voice gets no context
        // at all.
        bool blockContext = false;
        std::vector<std::pair<const char*, float>> changes {}; // set between blocks at changeAt
        // Same rule as the note events: the changes are stored before the first block starting at
        // or after this sample; -1 means never.
        int changeAt = -1;
        // MIDI note numbers for the first and the second startNote call.
        int firstNote = 57, secondNote = 64;
        bool faultyTableB = false; // oscillator B reads a sine with a NaN sample once a cycle
        // False where the run-wise path's recovery from a non-finite sample differs from the
        // reference's: it restarts sub, noise and the FM inputs after the run's audio is made,
        // where the reference restarts them at the faulty sample.
        bool matchesReference = true;
        // Centred at unison 1 without noise (from the second note on, where there is one): the
        // same samples on both channels and the same states in both channels' filters.
        bool endsAlikeOnBothChannels = false;
    };

    // One modulation slot: the source and destination are numbers from the enums in patches(), and
    // the amount is stored unchanged.
    struct Slot { int source, destination; float amount; };

    // Appends four parameters per slot to a copy of values: source, destination, amount, and On
    // set to 1. Slots are numbered from 0 in the order they are listed, so a patch that names the
    // same source and destination twice still gets separate slots.
    std::vector<std::pair<const char*, float>> withSlots (std::vector<std::pair<const char*, float>> values,
                                                           std::initializer_list<Slot> slots)
    {
        static std::vector<juce::String> ids; // keeps the ids' text alive
        // Restarts at 0 on every call, so each patch's slots begin at modSlot0; the shared id
        // store keeps growing across calls.
        int n = 0;
        for (const auto& s : slots)
        {
            // The four ids of this slot are pushed in the order Src, Dst, Amt, On, which is the
            // order the indexes below rely on.
            for (const char* field : { "Src", "Dst", "Amt", "On" })
                ids.push_back ("modSlot" + juce::String (n) + field);
            // The index of this slot's first id in the shared store, which already holds the ids
            // of earlier calls and earlier slots.
            const auto base = ids.size() - 4;
            values.emplace_back (ids[base].toRawUTF8(), (float) s.source);
            values.emplace_back (ids[base + 1].toRawUTF8(), (float) s.destination);
            values.emplace_back (ids[base + 2].toRawUTF8(), s.amount);
            // Every slot built here starts switched on; patches that need a slot that starts off
            // write its parameters by hand.
            values.emplace_back (ids[base + 3].toRawUTF8(), 1.0f);
            ++n;
        }
        return values;
    }

    // Builds the list once, on the first call, and returns the same static list to every test
    // after that.
    const std::vector<Patch>& patches()
    {
        // Numbers stored in a slot's Src parameter. Counting starts at 1, and each source is one
        // more than the one before it.
        enum { lfo1 = 1, lfo2, lfo3, lfo4, ampEnv, filterEnv, velocity, noteNumber, modWheel, aftertouch };
        // Numbers stored in a slot's Dst parameter. Explicit values mark where the numbering
        // jumps.
        enum { pos = 1, posB, cutoffA, cutoffB, resA, resB, mix, subLevel, noiseLevel, panA = 16, panB = 17, pitch = 23, warpA, warpB };

        // Each entry lists, in order: name, values, noteOffAt, secondNoteAt, blockContext,
        // changes, changeAt, firstNote, secondNote, faultyTableB, matchesReference and
        // endsAlikeOnBothChannels. An entry can stop early, and the rest keep their defaults.
        static const std::vector<Patch> list {
            { "plain sine, fixed filters", { { "oscALevel", 1.0f }, { "filtAType", 0.0f }, { "filtBType", 0.0f } } },

            { "the benchmark's patch",
              withSlots ({ { "oscAUnison", 8 }, { "oscBUnison", 8 }, { "oscADetune", 0.3f }, { "oscBDetune", 0.3f },
                           { "oscALevel", 0.7f }, { "oscBLevel", 0.7f }, { "oscAPos", 0.3f }, { "oscBPos", 0.3f },
                           { "oscBCoarse", 7 }, { "oscBWarpType", 2 }, { "oscBWarpAmt", 0.3f }, { "subLevel", 0.3f },
                           { "noiseLevel", 0.05f }, { "filtAType", 1 }, { "filtACutoff", 2000 }, { "filtARes", 0.4f },
                           { "filtAEnvDepth", 0.5f }, { "filtBType", 4 }, { "filtBCutoff", 3000 }, { "filtBKeyTrack", 0.5f },
                           { "ampSustain", 1 }, { "filtSustain", 0.6f }, { "lfo1Rate", 3 }, { "lfo2Rate", 0.5f },
                           { "lfo2Shape", 1 }, { "lfo3Rate", 5 }, { "lfo4Shape", 4 }, { "lfo4Rate", 40 } },
                         { { lfo1, cutoffA, 0.3f }, { lfo2, pos, 0.4f }, { lfo3, pitch, 0.005f }, { lfo4, panA, 0.5f }, { ampEnv, resA, 0.2f } }) },

            { "HP24 and notch in parallel, resonance and cutoff from LFOs, drive, pre-filter saw sub",
              withSlots ({ { "oscALevel", 0.8f }, { "oscBLevel", 0.5f }, { "oscMix", 0.4f }, { "oscBCoarse", -5 },
                           { "filtAType", 3 }, { "filtACutoff", 400 }, { "filtADrive", 0.5f }, { "filtBType", 6 },
                           { "filtBCutoff", 5000 }, { "filtRouting", 1 }, { "filtBEnvDepth", -0.7f },
                           { "subLevel", 0.4f }, { "subShape", 2 }, { "subRouting", 1 }, { "subOctave", 2 },
                           { "lfo1Rate", 7 }, { "lfo1Shape", 0 }, { "lfo2Rate", 13 }, { "lfo2Shape", 2 } },
                         { { lfo1, resA, 0.8f }, { lfo2, cutoffB, -0.6f }, { lfo1, cutoffA, 0.4f }, { lfo2, resB, 0.5f } }) },

            { "BP24 into HP12, square LFO on the mix, triangle on noise and sub, pink noise, square sub",
              withSlots ({ { "oscALevel", 1.0f }, { "oscBLevel", 1.0f }, { "oscBCoarse", 12 }, { "filtAType", 5 },
                           { "filtACutoff", 1500 }, { "filtARes", 0.9f }, { "filtBType", 2 }, { "filtBCutoff", 200 },
                           { "noiseType", 1 }, { "noiseLevel", 0.0f }, { "subLevel", 0.0f }, { "subShape", 3 },
                           { "lfo1Rate", 9 }, { "lfo1Shape", 3 }, { "lfo2Rate", 11 }, { "lfo2Shape", 1 } },
                         { { lfo1, mix, 0.5f }, { lfo2, noiseLevel, 0.3f }, { lfo2, subLevel, -0.4f } }) },

            { "every source: envelopes, velocity, note, wheel and aftertouch, with brown noise and triangle sub",
              withSlots ({ { "oscALevel", 0.9f }, { "oscBLevel", 0.6f }, { "oscMix", 0.5f }, { "oscAPan", -0.4f },
                           { "oscBPan", 0.7f }, { "filtAType", 0 }, { "filtACutoff", 800 }, { "filtBType", 1 },
                           { "filtBCutoff", 6000 }, { "noiseType", 2 }, { "noiseLevel", 0.2f }, { "subLevel", 0.3f },
                           { "subShape", 1 }, { "ampAttack", 0.02f }, { "ampDecay", 0.03f }, { "ampSustain", 0.5f },
                           { "filtAttack", 0.01f }, { "filtDecay", 0.05f }, { "filtSustain", 0.2f }, { "velocityCurve", 1 } },
                         { { ampEnv, panA, 0.8f }, { filterEnv, cutoffA, 0.9f }, { velocity, cutoffB, -0.5f },
                           { noteNumber, resB, 0.6f }, { modWheel, mix, 0.4f }, { aftertouch, noiseLevel, 0.5f },
                           { filterEnv, panB, -1.0f }, { ampEnv, pitch, 0.02f } }),
              -1, -1, true },

            { "sample-and-hold, saw and sine LFOs on pitch, positions, warps and pans; FM and Sync; digital noise",
              withSlots ({ { "oscAUnison", 3 }, { "oscBUnison", 2 }, { "oscALevel", 0.8f }, { "oscBLevel", 0.8f },
                           { "oscMix", 0.5f }, { "oscAWarpType", 3 }, { "oscAWarpAmt", 0.4f }, { "oscBWarpType", 1 },
                           { "oscBWarpAmt", 0.5f }, { "noiseType", 3 }, { "noiseLevel", 0.1f }, { "velocityCurve", 2 },
                           { "lfo1Rate", 25 }, { "lfo1Shape", 4 }, { "lfo2Rate", 6 }, { "lfo2Shape", 2 },
                           { "lfo3Rate", 17 }, { "lfo3Shape", 0 }, { "lfo4Rate", 3 }, { "lfo4Shape", 3 } },
                         { { lfo1, pitch, 0.3f }, { lfo2, pos, 0.7f }, { lfo3, posB, -0.5f }, { lfo3, warpA, 0.6f },
                           { lfo2, warpB, 0.5f }, { lfo1, panA, 1.0f }, { lfo4, panB, -0.3f }, { lfo3, pitch, -0.01f } }) },

            { "tempo-synced and free-running LFOs, Window and Bend warps, vinyl noise, release mid-block",
              withSlots ({ { "oscALevel", 0.7f }, { "oscBLevel", 0.7f }, { "oscMix", 0.3f }, { "oscAWarpType", 4 },
                           { "oscAWarpAmt", 0.8f }, { "oscBWarpType", 2 }, { "oscBWarpAmt", 0.9f }, { "noiseType", 4 },
                           { "noiseLevel", 0.15f }, { "filtAType", 1 }, { "filtACutoff", 3000 }, { "filtAEnvDepth", 1.0f },
                           { "filtBType", 0 }, { "ampRelease", 0.013f }, { "filtRelease", 0.01f },
                           { "lfo1Sync", 1 }, { "lfo1Division", 9 }, { "lfo2FreeRun", 1 }, { "lfo2Rate", 4 },
                           { "lfo2Shape", 1 }, { "lfo3Sync", 1 }, { "lfo3Division", 2 }, { "lfo3FreeRun", 1 }, { "lfo3Shape", 4 } },
                         { { lfo1, cutoffA, -0.5f }, { lfo2, warpA, -0.4f }, { lfo3, pitch, 0.1f }, { lfo2, cutoffB, 0.7f } }),
              3001, -1, true },

            { "cutoff pushed past both ends, full resonance, wind noise, short note ending mid-block",
              withSlots ({ { "oscALevel", 1.0f }, { "filtAType", 0 }, { "filtACutoff", 20 }, { "filtARes", 1.0f },
                           { "filtBType", 3 }, { "filtBCutoff", 20000 }, { "filtBRes", 0.7f }, { "noiseType", 5 },
                           { "noiseLevel", 0.3f }, { "ampAttack", 0.001f }, { "ampDecay", 0.001f }, { "ampSustain", 0.8f },
                           { "ampRelease", 0.004f }, { "lfo1Rate", 30 }, { "lfo2Rate", 2 }, { "lfo2Shape", 2 } },
                         { { lfo1, cutoffA, 1.0f }, { lfo1, cutoffA, 1.0f }, { lfo1, cutoffB, -1.0f },
                           { lfo2, cutoffB, 1.0f }, { lfo2, resA, -1.0f } }),
              1000 },

            { "glide Always into a second note, sine sub and pitch LFO",
              withSlots ({ { "glideMode", 2 }, { "glideTime", 0.02f }, { "oscALevel", 0.8f }, { "oscBLevel", 0.4f },
                           { "oscMix", 0.5f }, { "oscBCoarse", 3 }, { "oscBFine", 37 }, { "subLevel", 0.5f },
                           { "filtAType", 1 }, { "filtACutoff", 4000 }, { "lfo1Rate", 5 }, { "velocityCurve", 3 } },
                         { { lfo1, pitch, 0.05f }, { lfo1, subLevel, 0.2f } }),
              -1, 2500 },

            { "held modulation while the cutoffs, resonance and pans move between blocks",
              withSlots ({ { "oscALevel", 0.8f }, { "oscBLevel", 0.8f }, { "oscMix", 0.5f }, { "filtAType", 1 },
                           { "filtACutoff", 900 }, { "filtARes", 0.3f }, { "filtBType", 0 }, { "filtBCutoff", 5000 },
                           { "filtAEnvDepth", 0.4f }, { "filtSustain", 0.5f }, { "filtDecay", 0.005f }, { "filtAttack", 0.001f },
                           { "lfo1Shape", 4 }, { "lfo1Rate", 0.0f } },
                         { { velocity, cutoffB, 0.3f }, { velocity, resB, 0.4f }, { velocity, panA, -0.3f },
                           { lfo1, panB, 0.5f }, { lfo1, resA, 0.2f } }),
              -1, -1, false,
              { { "filtACutoff", 2500 }, { "filtBCutoff", 700 }, { "filtARes", 0.6f }, { "filtBRes", 0.2f },
                { "oscAPan", 0.5f }, { "oscBPan", -0.6f }, { "filtAEnvDepth", -0.3f } },
              2100 },

            { "pitch swept eight octaves up across the band limit and back: every oscillator and a triangle sub fade out and in",
              withSlots ({ { "oscALevel", 0.8f }, { "oscBLevel", 0.8f }, { "oscMix", 0.5f }, { "oscACoarse", 12 },
                           { "oscBCoarse", 24 }, { "oscBUnison", 4 }, { "subLevel", 1.0f }, { "subShape", 1 },
                           { "filtAType", 0 }, { "filtBType", 0 }, { "lfo1Rate", 11 }, { "lfo1Shape", 1 } },
                         { { lfo1, pitch, 1.0f }, { lfo1, pitch, 1.0f }, { lfo1, pitch, 1.0f }, { lfo1, pitch, 1.0f },
                           { lfo1, pitch, 1.0f }, { lfo1, pitch, 1.0f }, { lfo1, pitch, 1.0f }, { lfo1, pitch, 1.0f } }) },

            // Work skipped where nothing is heard: an oscillator, LFOs.
            { "oscillator B at level 0 with unison and Sync steps on unheard, then is turned up",
              withSlots ({ { "oscALevel", 0.8f }, { "oscBLevel", 0.0f }, { "oscMix", 0.5f }, { "oscBUnison", 4 },
                           { "oscBDetune", 0.4f }, { "oscBWarpType", 1 }, { "oscBWarpAmt", 0.4f }, { "oscBCoarse", 5 },
                           { "lfo1Rate", 6 } },
                         { { lfo1, pitch, 0.02f }, { lfo1, warpB, 0.3f } }),
              -1, -1, false, { { "oscBLevel", 0.8f } }, 2100 },

            { "oscillator B at level 0 read by A's FM warp",
              withSlots ({ { "oscALevel", 0.9f }, { "oscBLevel", 0.0f }, { "oscMix", 0.3f }, { "oscAWarpType", 3 },
                           { "oscAWarpAmt", 0.6f }, { "oscBCoarse", 5 }, { "oscBUnison", 2 }, { "lfo1Rate", 4 } },
                         { { lfo1, pitch, 0.03f }, { lfo1, warpA, 0.2f } }) },

            { "A's FM warp turned on while B is unheard: B's last output carries into the next block",
              withSlots ({ { "oscALevel", 0.9f }, { "oscBLevel", 0.0f }, { "oscAWarpAmt", 0.8f }, { "oscBCoarse", 7 },
                           { "oscBUnison", 3 }, { "lfo1Rate", 5 } },
                         { { lfo1, pitch, 0.01f } }),
              -1, -1, false, { { "oscAWarpType", 3 } }, 2100 },

            { "both oscillators unheard under FM (sub and noise sound), then both turned up",
              withSlots ({ { "oscALevel", 0.0f }, { "oscBLevel", 0.0f }, { "oscMix", 0.5f }, { "oscBWarpType", 3 },
                           { "oscBWarpAmt", 0.5f }, { "oscAUnison", 3 }, { "subLevel", 0.5f }, { "noiseLevel", 0.1f },
                           { "lfo1Rate", 3 } },
                         { { lfo1, pitch, 0.05f } }),
              -1, -1, false, { { "oscALevel", 0.8f }, { "oscBLevel", 0.6f } }, 2100 },

            { "the mix held wholly at B, then moved: A steps on unheard",
              withSlots ({ { "oscALevel", 0.8f }, { "oscBLevel", 0.7f }, { "oscMix", 1.0f }, { "oscAUnison", 5 },
                           { "oscADetune", 0.5f }, { "oscAWarpType", 2 }, { "oscAWarpAmt", 0.4f }, { "oscBCoarse", -12 } },
                         {}),
              -1, -1, false, { { "oscMix", 0.4f } }, 2100 },

            { "sample-and-hold and saw LFOs that nothing reads until a slot turns on",
              [] {
                  // Slot 0 comes from withSlots and is on. Slots 5 and 6 are written by hand with
                  // On at 0, because withSlots always switches its slots on. The changes at 2100
                  // turn both on.
                  auto values = withSlots ({ { "oscALevel", 0.8f }, { "lfo1Rate", 40 }, { "lfo1Shape", 4 },
                                             { "lfo2Rate", 7 }, { "lfo2Shape", 2 }, { "lfo3Rate", 5 } },
                                           { { lfo3, pitch, 0.01f } });
                  // These ids are string literals, which last for the whole program, so they need
                  // no place in withSlots' store.
                  for (const auto& [id, value] : std::initializer_list<std::pair<const char*, float>> {
                           { "modSlot5Src", 1 }, { "modSlot5Dst", pos }, { "modSlot5Amt", 0.6f }, { "modSlot5On", 0 },
                           { "modSlot6Src", 2 }, { "modSlot6Dst", cutoffA }, { "modSlot6Amt", 0.3f }, { "modSlot6On", 0 } })
                      values.emplace_back (id, value);
                  return values;
              }(),
              -1, -1, false, { { "modSlot5On", 1 }, { "modSlot6On", 1 } }, 2100 },

            // Decisions taken once per block or run where they hold for all of it.
            { "glides up across the band limit and down again, crossing it within a block",
              { { "glideMode", 2 }, { "glideTime", 0.004f }, { "oscALevel", 0.8f }, { "oscBLevel", 0.6f },
                { "oscMix", 0.5f }, { "oscACoarse", 24 }, { "oscBCoarse", 12 }, { "oscBUnison", 3 },
                { "filtAType", 0 }, { "filtBType", 0 } },
              -1, 1800, false, {}, -1, 127, 57 },

            { "a NaN in B's table: the sample that meets it is dropped mid-block and the filters restart",
              { { "oscALevel", 0.8f }, { "oscBLevel", 0.8f }, { "oscMix", 0.5f }, { "oscBUnison", 2 },
                { "filtAType", 1 }, { "filtACutoff", 3000 }, { "filtARes", 0.7f }, { "filtBType", 0 } },
              -1, -1, false, {}, -1, 57, 64, true },

            { "a NaN in B's table, read by A's FM warp, with sub and noise: all restart after the faulty sample",
              { { "oscALevel", 0.8f }, { "oscBLevel", 0.8f }, { "oscMix", 0.5f }, { "oscAWarpType", 3 },
                { "oscAWarpAmt", 0.5f }, { "filtAType", 1 }, { "filtACutoff", 3000 }, { "filtARes", 0.7f },
                { "filtBType", 0 }, { "subLevel", 0.4f }, { "subShape", 1 }, { "noiseLevel", 0.1f } },
              -1, -1, false, {}, -1, 57, 64, true, false },

            { "four LFOs unread for many blocks (two wrapping sample-and-holds, a slow sine, a synced saw), then read",
              [] {
                  // Only plain parameters go here; all four slots are added below, switched off.
                  std::vector<std::pair<const char*, float>> values {
                      { "oscALevel", 0.8f }, { "oscBLevel", 0.5f }, { "oscMix", 0.4f },
                      { "lfo1Rate", 40 }, { "lfo1Shape", 4 }, { "lfo2Rate", 0.37f }, { "lfo2Shape", 0 },
                      { "lfo3Rate", 17 }, { "lfo3Shape", 4 }, { "lfo4Sync", 1 }, { "lfo4Division", 5 }, { "lfo4Shape", 2 } };
                  // Source, destination and amount of slots 0 to 3, held as floats to match the
                  // stored values.
                  const float slots[][3] { { lfo1, pos, 0.5f }, { lfo2, cutoffA, -0.4f }, { lfo3, panB, 0.6f }, { lfo4, pitch, 0.02f } };
                  // Static literal ids, so the raw pointers kept in the pairs stay valid after the
                  // lambda returns.
                  static const char* const ids[][4] {
                      { "modSlot0Src", "modSlot0Dst", "modSlot0Amt", "modSlot0On" }, { "modSlot1Src", "modSlot1Dst", "modSlot1Amt", "modSlot1On" },
                      { "modSlot2Src", "modSlot2Dst", "modSlot2Amt", "modSlot2On" }, { "modSlot3Src", "modSlot3Dst", "modSlot3Amt", "modSlot3On" } };
                  // For f below 3 this takes the slot's source, destination or amount. For f equal
                  // to 3 it writes On as 0, so no slot reads its LFO until the changes at 3000
                  // switch all four on.
                  for (int n = 0; n < 4; ++n)
                      for (int f = 0; f < 4; ++f)
                          values.emplace_back (ids[n][f], f < 3 ? slots[n][f] : 0.0f);
                  return values;
              }(),
              -1, -1, false, { { "modSlot0On", 1 }, { "modSlot1On", 1 }, { "modSlot2On", 1 }, { "modSlot3On", 1 } }, 3000 },

            { "a triangle sub before the filters and pink noise at level 0, brought up mid-note",
              { { "oscALevel", 0.5f }, { "subLevel", 0.0f }, { "subShape", 1 }, { "subRouting", 1 }, { "noiseType", 1 },
                { "noiseLevel", 0.0f }, { "filtAType", 1 }, { "filtACutoff", 2000 } },
              -1, -1, false, { { "subLevel", 0.7f }, { "noiseLevel", 0.2f } }, 2100 },

            { "a sine sub after the filters at level 0, brought up mid-note",
              { { "oscALevel", 0.5f }, { "subLevel", 0.0f }, { "subShape", 0 }, { "subOctave", 1 }, { "subRouting", 0 },
                { "filtAType", 1 }, { "filtACutoff", 2000 } },
              -1, -1, false, { { "subLevel", 0.6f } }, 2100 },

            // A centred voice at unison 1: both channels carry the same samples and are filtered once.
            { "centred at unison 1: LP12 into HP24, A's cutoff from an LFO",
              withSlots ({ { "oscALevel", 0.8f }, { "oscBLevel", 0.6f }, { "oscMix", 0.4f }, { "oscBCoarse", 7 },
                           { "filtAType", 0 }, { "filtACutoff", 1200 }, { "filtARes", 0.5f }, { "filtBType", 3 },
                           { "filtBCutoff", 150 }, { "lfo1Rate", 9 } },
                         { { lfo1, cutoffA, 0.4f } }),
              -1, -1, false, {}, -1, 57, 64, false, true, true },

            { "centred at unison 1: LP24 and BP12 in parallel with drive, B's cutoff from the filter envelope",
              { { "oscALevel", 0.8f }, { "oscBLevel", 0.7f }, { "oscMix", 0.5f }, { "oscBCoarse", -5 }, { "filtAType", 1 },
                { "filtACutoff", 2000 }, { "filtADrive", 0.5f }, { "filtBType", 4 }, { "filtBCutoff", 700 },
                { "filtBRes", 0.8f }, { "filtBEnvDepth", 0.6f }, { "filtRouting", 1 }, { "filtDecay", 0.02f } },
              -1, -1, false, {}, -1, 57, 64, false, true, true },

            { "centred at unison 1: HP12 into BP24, A's resonance from an LFO, a sub before the filters",
              withSlots ({ { "oscALevel", 0.9f }, { "filtAType", 2 }, { "filtACutoff", 300 }, { "filtBType", 5 },
                           { "filtBCutoff", 2500 }, { "filtBRes", 0.6f }, { "subLevel", 0.4f }, { "subShape", 1 },
                           { "subRouting", 1 }, { "lfo1Rate", 4 } },
                         { { lfo1, resA, 0.7f } }),
              -1, -1, false, {}, -1, 57, 64, false, true, true },

            { "centred at unison 1: notch and an unknown type in parallel, a sub after the filters, released",
              { { "oscALevel", 0.8f }, { "oscBLevel", 0.8f }, { "oscMix", 0.5f }, { "oscBWarpType", 2 }, { "oscBWarpAmt", 0.4f },
                { "filtAType", 6 }, { "filtACutoff", 900 }, { "filtBType", 7 }, { "filtBCutoff", 5000 }, { "filtRouting", 1 },
                { "subLevel", 0.5f }, { "subRouting", 0 }, { "ampRelease", 0.02f } },
              2000, -1, false, {}, -1, 57, 64, false, true, true },

            { "centred at unison 1 with white noise: the channels differ",
              { { "oscALevel", 0.8f }, { "filtAType", 1 }, { "filtACutoff", 3000 }, { "noiseLevel", 0.1f } } },

            { "unison 1, A panned: the channels differ",
              { { "oscALevel", 0.8f }, { "oscBLevel", 0.8f }, { "oscMix", 0.5f }, { "oscAPan", 0.3f }, { "filtAType", 1 },
                { "filtACutoff", 3000 } } },

            { "centred, A at unison 2: the channels differ",
              { { "oscALevel", 0.8f }, { "oscBLevel", 0.8f }, { "oscMix", 0.5f }, { "oscAUnison", 2 }, { "filtAType", 3 },
                { "filtACutoff", 400 } } },

            { "A's pan swept through the centre by an LFO",
              withSlots ({ { "oscALevel", 0.8f }, { "filtAType", 1 }, { "filtACutoff", 2000 }, { "lfo1Rate", 20 }, { "lfo1Shape", 3 } },
                         { { lfo1, panA, 0.5f } }) },

            { "centred at unison 1, then A panned mid-note",
              { { "oscALevel", 0.8f }, { "oscBLevel", 0.5f }, { "oscMix", 0.3f }, { "filtAType", 1 }, { "filtACutoff", 2000 },
                { "filtBType", 2 }, { "filtBCutoff", 100 } },
              -1, -1, false, { { "oscAPan", 0.4f } }, 2100 },

            { "panned, centred mid-note (the filters' channels still differ), then a second note at unison 1",
              { { "oscALevel", 0.8f }, { "oscAPan", -0.5f }, { "filtAType", 5 }, { "filtACutoff", 1500 }, { "filtARes", 0.5f } },
              -1, 2500, false, { { "oscAPan", 0.0f } }, 1500, 57, 64, false, true, true },

            { "centred at unison 1, a NaN in B's table: the run that meets it is filtered again per channel",
              { { "oscALevel", 0.8f }, { "oscBLevel", 0.8f }, { "oscMix", 0.5f }, { "filtAType", 1 }, { "filtACutoff", 3000 },
                { "filtARes", 0.7f }, { "filtBType", 0 } },
              -1, -1, false, {}, -1, 57, 64, true, true, true },

            { "legato glide, levels at the 0.001 threshold",
              withSlots ({ { "glideMode", 1 }, { "glideTime", 0.01f }, { "oscALevel", 0.8f }, { "noiseLevel", 0.001f },
                           { "subLevel", 0.0005f }, { "lfo1Rate", 1 } },
                         { { lfo1, subLevel, 0.001f }, { lfo1, noiseLevel, 0.0009f } }),
              -1, 1800 },
        };
        // The caller receives a reference to the static list, never a copy.
        return list;
    }

    // What one render leaves behind: every output sample of both channels, and the voice's states
    // after the last block.
    struct Output
    {
        // Only the samples inside each block are kept, appended block after block, so each vector
        // holds exactly the requested length.
        std::vector<float> left, right;
        // Indexed by LFO number, 0 to 3, as read from getLfo.
        std::array<double, 4> lfoPhases {};
        std::array<float, 4> heldValues {};
        // One phase per unison voice, up to the oscillator's maximum count.
        std::array<double, WavetableOscillator::maxUnison> phasesA {}, phasesB {};
        double glide = 0.0, subPhase = 0.0;
        // Filter f's stages sit at indexes 2f and 2f + 1.
        std::array<VoiceFilter::Stage, 8> filterStates {}; // stage 1 and 2 of filters AL, AR, BL, BR
    };

    /** Renders a patch on one voice built in the same storage each time (so that the oscillators,
        whose start phases follow their address, start alike), with fixed random seeds. */
    Output render (const Patch& patch, double rate, int blockSize, bool reference, int length)
    {
        // Static storage: every render builds its voice at the same address with placement new and
        // destroys it at the end. The storage itself is never released.
        alignas (VessikVoice) static unsigned char storage[sizeof (VessikVoice)];
        // Built once and shared by all renders. Oscillators A and B read fixed entries of this
        // list.
        static const auto tables = getSharedFactoryWavetables();
        // A single context object that every render refills with the same values before use.
        static VoiceBlockContext context;
        // A sine table in which one sample is set to a quiet NaN on every level. It is built once,
        // at the first render.
        static const auto faulty = []
        {
            auto table = createBasicShapeWavetable (BasicShape::Sine);
            for (int level = 0; level < Wavetable::numLevels; ++level)
                table->setSample (level, 0, 700, std::numeric_limits<float>::quiet_NaN());
            return table;
        }();

        // A fresh host for each render, so a parameter changed by an earlier patch or by a
        // between-block change never carries over.
        ParameterTreeHost host;
        for (const auto& [id, value] : patch.values)
        {
            auto* raw = host.tree.getRawParameterValue (id);
            // Catches ids that the tree does not know. The render still goes on without that
            // value.
            EXPECT_NE (raw, nullptr) << id;
            if (raw != nullptr)
                raw->store (value);
        }

        // Fixed values, so that both paths see the same tempo, free-running phases and controllers
        // in patches that use the context.
        context.tempoBpm = 137.0;
        context.freeRunLfoPhases = { 0.1, 0.62, 0.93, 0.4 };
        context.modWheel = 0.7f;
        context.aftertouch = 0.35f;

        // Constructed in the static storage, so the address, and with it the oscillators' start
        // phases, is the same on every render.
        auto* voice = new (storage) VessikVoice();
        // Binds the voice to the tree that already holds the patch values.
        voice->bindParameters (host.tree);
        if (patch.blockContext)
            voice->setBlockContext (&context);
        voice->setOscATable ((*tables)[5].table.get());
        // Patches with faultyTableB give oscillator B the table with the NaN; all others give it a
        // factory table.
        voice->setOscBTable (patch.faultyTableB ? faulty.get() : (*tables)[2].table.get());
        // Prepared at the test's rate before the seeds are fixed.
        voice->prepare (rate);
        // The seeds are fixed, 100 to 103 for the LFOs and 7 and 8 for noise, so both renders draw
        // the same random values.
        for (int n = 0; n < 4; ++n)
            voice->getLfo (n).setSeed (100 + n);
        voice->getNoiseGenerator().setSeeds (7, 8);

        VessikSound sound;
        // The first note at velocity 0.8, with the pitch wheel at 8192, the centre of JUCE's
        // 14-bit wheel range.
        voice->startNote (patch.firstNote, 0.8f, &sound, 8192);

        // The voice renders from sample 3 of a buffer that is blockSize + 3 samples long. Any
        // write before or after its block lands in a sample that is checked to stay zero.
        constexpr int offset = 3;
        juce::AudioBuffer<float> buffer (2, blockSize + offset);
        Output out;
        // The last block is shorter when length is not a multiple of the block size. At 44100 Hz
        // the length is 3969, so blocks of 512 give seven full blocks and a last one of 385.
        for (int start = 0; start < length; start += blockSize)
        {
            // Fires only on the block whose start is the first one at or past noteOffAt: start -
            // blockSize < noteOffAt rules out every later block. With blocks of 7 and 3001, this
            // happens at start 3003.
            if (patch.noteOffAt >= 0 && start >= patch.noteOffAt && start - blockSize < patch.noteOffAt)
                voice->stopNote (0.0f, true);
            if (patch.secondNoteAt >= 0 && start >= patch.secondNoteAt && start - blockSize < patch.secondNoteAt)
                voice->startNote (patch.secondNote, 0.6f, &sound, 8192);
            if (patch.changeAt >= 0 && start >= patch.changeAt && start - blockSize < patch.changeAt)
                for (const auto& [id, value] : patch.changes)
                    host.tree.getRawParameterValue (id)->store (value);

            // The number of samples in this block: blockSize, or whatever is left for the last
            // one.
            const int n = std::min (blockSize, length - start);
            // Clears the whole buffer, offset included, so the check below reads zero wherever the
            // voice did not write.
            buffer.clear();
            // The reference path renders one sample at a time. The other path is the run-wise one
            // that the tests hold to it.
            if (reference)
                voice->renderNextBlockReference (buffer, offset, n);
            else
                voice->renderNextBlock (buffer, offset, n);

            // Every sample of both channels outside [offset, offset + n) must still be exactly 0.
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < blockSize + offset; ++i)
                    if (i < offset || i >= offset + n)
                        EXPECT_EQ (buffer.getSample (c, i), 0.0f) << "wrote outside its block";
            // Keeps just this block's samples: n samples from the offset onward, for each channel.
            out.left.insert (out.left.end(), buffer.getReadPointer (0, offset), buffer.getReadPointer (0, offset) + n);
            out.right.insert (out.right.end(), buffer.getReadPointer (1, offset), buffer.getReadPointer (1, offset) + n);
        }

        // The states are read after the last block, so they reflect the whole render, release and
        // second note included.
        for (int n = 0; n < 4; ++n)
        {
            out.lfoPhases[(std::size_t) n] = voice->getLfo (n).getPhase();
            out.heldValues[(std::size_t) n] = voice->getLfo (n).getHeldValue();
        }
        out.phasesA = voice->getOscillatorA().getPhases();
        out.phasesB = voice->getOscillatorB().getPhases();
        out.glide = voice->getGlideCurrent();
        out.subPhase = voice->getSubOscillator().getPhase();
        // Fills the stage array in the order the Output field documents: filter f's two stages at
        // 2f and 2f + 1.
        for (int f = 0; f < 4; ++f)
        {
            out.filterStates[(std::size_t) f * 2] = voice->getFilter (f).getStage1();
            out.filterStates[(std::size_t) f * 2 + 1] = voice->getFilter (f).getStage2();
        }
        // The voice was built with placement new, so it is destroyed explicitly; the storage is
        // used again by the next render.
        voice->~VessikVoice();
        return out;
    }

    /** The LFO phases and held values, oscillator phases, glide and sub phase two renders end on. */
    void expectSameStatesLeftBehind (const Output& expected, const Output& actual, const std::string& where)
    {
        // Plain equality on doubles and floats: the states have to match exactly, with no
        // tolerance at all. Filter states are left out here, since the two paths may differ there
        // by rounding.
        EXPECT_EQ (expected.lfoPhases, actual.lfoPhases) << where;
        EXPECT_EQ (expected.heldValues, actual.heldValues) << where;
        EXPECT_EQ (expected.phasesA, actual.phasesA) << where;
        EXPECT_EQ (expected.phasesB, actual.phasesB) << where;
        EXPECT_EQ (expected.glide, actual.glide) << where;
        EXPECT_EQ (expected.subPhase, actual.subPhase) << where;
    }

    /** Runs every patch at every block size and rate through both paths; returns the largest difference. */
    double compareAll (bool vectorPath)
    {
        // Sets a global switch in voicemath for every render below. The switch is set back to true
        // at the end.
        voicemath::setVectorPathAllowed (vectorPath);
        double largest = 0.0;

        for (const auto& patch : patches())
            for (const double rate : { 44100.0, 96000.0 })
                for (const int blockSize : { 1, 7, 64, 512 })
                {
                    // Patches whose recovery from a NaN differs from the reference by design are
                    // left out of this comparison, but not out of the per-block test.
                    if (! patch.matchesReference)
                        continue;
                    // 0.09 seconds of audio: 3969 samples at 44100 Hz and 8640 at 96000 Hz.
                    const int length = (int) (rate * 0.09);
                    // Both renders use the same storage, seeds and context, so any difference
                    // comes from the rendering path alone.
                    const auto expected = render (patch, rate, blockSize, true, length);
                    const auto actual = render (patch, rate, blockSize, false, length);
                    const auto where = std::string (patch.name) + ", " + std::to_string ((int) rate) + " Hz, blocks of "
                                       + std::to_string (blockSize) + (vectorPath ? ", AVX2" : ", portable");

                    double worst = 0.0;
                    int worstAt = 0;
                    bool sounded = false;
                    // Both outputs have the same number of samples, since each render appends
                    // exactly length samples.
                    for (std::size_t i = 0; i < expected.left.size(); ++i)
                    {
                        for (const auto* side : { &expected.left, &expected.right })
                            sounded = sounded || (*side)[i] != 0.0f;
                        // The larger of the two channels' absolute differences, taken in double so
                        // the subtraction adds no float rounding of its own.
                        const double d = std::max (std::abs ((double) expected.left[i] - actual.left[i]),
                                                   std::abs ((double) expected.right[i] - actual.right[i]));
                        // Written as a negation so that a NaN difference also counts as the worst.
                        // EXPECT_LE then fails, because NaN compares false with the tolerance.
                        if (! (d <= worst))
                        {
                            worst = d;
                            worstAt = (int) i;
                        }
                    }
                    EXPECT_TRUE (sounded) << where;
                    // A tolerance of 1e-5 covers the polynomial and reciprocal rounding described
                    // at the top.
                    EXPECT_LE (worst, tolerance) << where << ": worst at sample " << worstAt;
                    // The largest worst difference over every case becomes the return value,
                    // printed by the calling test.
                    largest = std::max (largest, worst);

                    // Phases and held values step identically.
                    expectSameStatesLeftBehind (expected, actual, where);

                    // A note that ends stops at the same sample on both paths.
                    auto lastSound = [] (const Output& o)
                    {
                        // The index of the last sample that is nonzero on either channel, or -1
                        // when the render is silent.
                        int last = -1;
                        for (std::size_t i = 0; i < o.left.size(); ++i)
                            if (o.left[i] != 0.0f || o.right[i] != 0.0f)
                                last = (int) i;
                        return last;
                    };
                    // The two paths must go silent on the same sample. This matters for patches
                    // whose release or short envelope ends within the render.
                    EXPECT_EQ (lastSound (expected), lastSound (actual)) << where;
                }

        // Sets the switch back to its default, so that later tests start on the vector path.
        voicemath::setVectorPathAllowed (true);
        return largest;
    }
}

// Failures come from the expectations inside compareAll. The printed figure only reports how close
// the paths came.
TEST (VoiceRuns, MatchTheSampleBySampleReferenceForEveryPatchBlockSizeAndRate)
{
    const double largest = compareAll (true);
    std::cout << "largest difference (vector path where available): " << largest << std::endl;
}

// The same comparison with the vector path switched off.
TEST (VoiceRuns, MatchTheReferenceOnThePortablePath)
{
    const double largest = compareAll (false);
    std::cout << "largest difference (portable path): " << largest << std::endl;
}

// Both renders here use the run-wise path and differ only in the static per-block switch.
TEST (VoiceRuns, PerBlockDecisionsGiveExactlyWhatThePerSampleOnesGive)
{
    // Every decision the run-wise path takes once per block or run (an unread LFO stepped at the
    // block's end, a silent sub or noise left alone, the band-limit gain left at rest, the output
    // tested for non-finite samples once per run, a run with the same samples on both channels
    // filtered once) against the same path deciding sample by sample: the same bits out, the
    // same states left behind, the filters' included.
    auto bits = [] (const std::vector<float>& v)
    {
        std::vector<std::uint32_t> out (v.size());
        if (! v.empty())
            std::memcpy (out.data(), v.data(), v.size() * sizeof (float));
        return out;
    };
    // Copies count * 2 doubles' worth of bytes from the stages, taking each stage as two doubles,
    // so the filter states compare bit for bit.
    auto stateBits = [] (const VoiceFilter::Stage* states, int count)
    {
        std::vector<std::uint64_t> out ((std::size_t) count * 2);
        std::memcpy (out.data(), states, out.size() * sizeof (double));
        return out;
    };

    // Unlike compareAll, this skips no patch: the NaN patches with matchesReference false are
    // included, because both renders take the run-wise path.
    for (const auto& patch : patches())
        for (const double rate : { 44100.0, 96000.0 })
            for (const int blockSize : { 1, 7, 64, 512 })
            {
                const int length = (int) (rate * 0.09);
                // The per-sample render goes first. The switch stays true after the last case.
                VessikVoice::setPerBlockDecisions (false);
                const auto perSample = render (patch, rate, blockSize, false, length);
                VessikVoice::setPerBlockDecisions (true);
                const auto perBlock = render (patch, rate, blockSize, false, length);
                const auto where = std::string (patch.name) + ", " + std::to_string ((int) rate) + " Hz, blocks of "
                                   + std::to_string (blockSize);

                // Exact equality of the bits, with no tolerance.
                EXPECT_TRUE (bits (perSample.left) == bits (perBlock.left)) << where;
                EXPECT_TRUE (bits (perSample.right) == bits (perBlock.right)) << where;
                expectSameStatesLeftBehind (perSample, perBlock, where);
                // All eight stages: both channels of filters A and B.
                EXPECT_TRUE (stateBits (perSample.filterStates.data(), 8) == stateBits (perBlock.filterStates.data(), 8)) << where;

                if (patch.endsAlikeOnBothChannels)
                {
                    // Left and right carry the same samples (from the second note on, where there
                    // is one), and each filter's two channels end with the same states.
                    const int secondNoteStart = (patch.secondNoteAt + blockSize - 1) / blockSize * blockSize;
                    const auto from = (std::ptrdiff_t) std::max (0, secondNoteStart);
                    // From that sample on, left and right must hold identical bits.
                    EXPECT_TRUE (std::equal (perBlock.left.begin() + from, perBlock.left.end(), perBlock.right.begin() + from,
                                             [] (float l, float r) { return std::bit_cast<std::uint32_t> (l) == std::bit_cast<std::uint32_t> (r); }))
                        << where;
                    // Stages 0 and 1 belong to AL, 2 and 3 to AR, 4 and 5 to BL, and 6 and 7 to
                    // BR. Filter A's left states are compared with its right ones, and the same
                    // for B.
                    const auto* states = perBlock.filterStates.data();
                    EXPECT_TRUE (stateBits (states, 2) == stateBits (states + 2, 2)) << where << ": filter A";
                    EXPECT_TRUE (stateBits (states + 4, 2) == stateBits (states + 6, 2)) << where << ": filter B";
                }

                // Every output sample must be finite, including in the patches whose table holds a
                // NaN.
                bool finite = true;
                for (std::size_t i = 0; i < perBlock.left.size(); ++i)
                    finite = finite && std::isfinite (perBlock.left[i]) && std::isfinite (perBlock.right[i]);
                EXPECT_TRUE (finite) << where;
            }
}

TEST (VoiceRuns, PolynomialsAgreeWithLibmAcrossTheirRanges)
{
    // Runs every check on the vector path first, then on the portable one. The switch is set back
    // to true at the end.
    for (const bool vectorPath : { true, false })
    {
        voicemath::setVectorPathAllowed (vectorPath);
        // An odd count, so the grids below include both of their end points.
        constexpr int n = 4001;
        std::vector<double> x (n), out (n), out2 (n);
        std::vector<float> single (n);

        // exp2 over +-80 (pitch and cutoff exponents), and a few beyond the polynomial's range.
        for (int i = 0; i < n; ++i)
            x[(std::size_t) i] = -80.0 + 160.0 * i / (n - 1) + 1.0e-7 * i;
        // Both lie far outside the range: 2^1500 overflows a double to infinity and 2^-1500
        // underflows to 0, below the smallest subnormal, 2^-1074. The results must equal libm's
        // exactly.
        x[5] = 1500.0;
        x[6] = -1500.0;
        voicemath::exp2 (x.data(), out.data(), n);
        for (int i = 0; i < n; ++i)
            if (i == 5 || i == 6)
                EXPECT_EQ (out[(std::size_t) i], std::exp2 (x[(std::size_t) i]));
            else
                EXPECT_NEAR (out[(std::size_t) i] / std::exp2 (x[(std::size_t) i]), 1.0, 1.0e-14) << x[(std::size_t) i];

        // sin and cos over [-8, 8]; tan over [0, 0.49 pi].
        for (int i = 0; i < n; ++i)
            x[(std::size_t) i] = -8.0 + 16.0 * i / (n - 1);
        // Both outputs come from one call. Absolute tolerance is used, because the values stay
        // within [-1, 1].
        voicemath::sinCos (x.data(), out.data(), out2.data(), n);
        for (int i = 0; i < n; ++i)
        {
            EXPECT_NEAR (out[(std::size_t) i], std::sin (x[(std::size_t) i]), 1.0e-15) << x[(std::size_t) i];
            EXPECT_NEAR (out2[(std::size_t) i], std::cos (x[(std::size_t) i]), 1.0e-15) << x[(std::size_t) i];
        }

        // The sine alone, over a longer range, from -8 to 16.
        for (int i = 0; i < n; ++i)
            x[(std::size_t) i] = -8.0 + 24.0 * i / (n - 1);
        voicemath::sin (x.data(), out.data(), n);
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR (out[(std::size_t) i], std::sin (x[(std::size_t) i]), 1.0e-15) << x[(std::size_t) i];

        // From 0 up to 0.49 pi, short of the pole at pi / 2.
        for (int i = 0; i < n; ++i)
            x[(std::size_t) i] = 0.49 * 3.141592653589793 * i / (n - 1);
        voicemath::tan (x.data(), out.data(), n);
        // Starts at 1, because tan(0) is 0 and the ratio would be undefined there. That point is
        // checked exactly just after.
        for (int i = 1; i < n; ++i)
            EXPECT_NEAR (out[(std::size_t) i] / std::tan (x[(std::size_t) i]), 1.0, 1.0e-14) << x[(std::size_t) i];
        EXPECT_EQ (out[0], 0.0);

        // The LFO's sine, phases over one cycle including the quadrant edges.
        for (int i = 0; i < n; ++i)
            x[(std::size_t) i] = (double) i / (n - 1) * 0.999999;
        x[1] = 0.25; x[2] = 0.5; x[3] = 0.75;
        voicemath::sinTwoPi (x.data(), single.data(), n);
        int differentFloats = 0;
        for (int i = 0; i < n; ++i)
        {
            // The expected value is libm's double sine of 2 pi x, rounded to float.
            const auto expected = (float) std::sin (6.283185307179586476925286766559 * x[(std::size_t) i]);
            // An absolute limit of 1e-7, about one float step near 1.
            EXPECT_NEAR (single[(std::size_t) i], expected, 1.0e-7f);
            differentFloats += single[(std::size_t) i] != expected ? 1 : 0;
        }
        // At most 2 of the 4001 results may differ in any bit from libm's rounded value.
        EXPECT_LE (differentFloats, 2) << "the single-precision sine should almost always be libm's, rounded";
    }
    // Leaves the vector path allowed, as the other tests expect.
    voicemath::setVectorPathAllowed (true);
}
