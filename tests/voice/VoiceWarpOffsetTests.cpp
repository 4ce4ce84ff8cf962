// The constant offset a warp puts into an oscillator's output is taken out in the voice, from a
// note's first sample and across a jump of the warp; with the warp Off the output is not touched.

#include "tests/voice/VoiceTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace voicetest;

namespace
{
    const char* warpName (int warp)
    {
        static const char* names[] { "Off", "Sync", "Bend", "FM", "Window" };
        return names[warp];
    }

    /** The frames the chord tests read. */
    enum class Frame
    {
        saw,
        square,
        cosine
    };

    /** A warp, the amount it is played at, the frame it reads and the one it is swapped to,
        chosen where the warp adds a large offset: Sync and Bend at 0.9 on a saw; Window at 0.05
        on a frame that starts at its peak (a cosine), where each master cycle's half sine keeps
        its peaks and loses its troughs (a mean of about -0.12 per copy, against almost none on
        a saw); FM at 0.9 on a saw, whose offset follows the phases of the other oscillator's
        copies rather than its own cycle (and stays small on a saw or a square). */
    struct WarpCase
    {
        int warp;
        float amount;
        Frame frame, swappedTo;
    };
    constexpr WarpCase warpCases[] { { 1, 0.9f, Frame::saw, Frame::square }, { 2, 0.9f, Frame::saw, Frame::square },
                                     { 3, 0.9f, Frame::saw, Frame::square }, { 4, 0.05f, Frame::cosine, Frame::saw } };

    std::unique_ptr<Wavetable> cosineTable()
    {
        return generateWavetable (1, [] (int, float* samples)
        {
            for (int i = 0; i < Wavetable::frameSize; ++i)
                samples[i] = (float) std::cos (2.0 * pi * i / Wavetable::frameSize);
        });
    }

    constexpr int chord[] { 48, 51, 54, 57, 60, 63, 66, 69 };

    /** Both oscillators on one table at eight unison copies, A at level 1 and B at 0.8, mixed
        half and half (the reproducer's patch, which reads a saw), with the warp type and amount given. */
    void setUpChordPatch (VoiceRig& rig, const Wavetable& table, int warp, float amount)
    {
        for (int i = 0; i < 16; ++i)
        {
            rig.voice (i).setOscATable (&table);
            rig.voice (i).setOscBTable (&table);
        }
        for (const char* osc : { "oscA", "oscB" })
        {
            rig.set (juce::String (osc) + "Unison", 8.0f);
            rig.set (juce::String (osc) + "WarpType", (float) warp);
            rig.set (juce::String (osc) + "WarpAmt", amount);
        }
        rig.set ("oscBLevel", 0.8f);
        rig.set ("oscMix", 0.5f);
    }

    /** Renders in blocks of 512 onto the end of `out`; the MIDI goes into the first block. */
    void renderOnto (VoiceRig& rig, std::vector<float> (&out)[2], int numSamples, const juce::MidiBuffer& midi = {})
    {
        for (int start = 0; start < numSamples; start += 512)
        {
            const auto block = rig.render (std::min (512, numSamples - start), start == 0 ? midi : juce::MidiBuffer());
            for (int c = 0; c < 2; ++c)
                out[c].insert (out[c].end(), block.getReadPointer (c), block.getReadPointer (c) + block.getNumSamples());
        }
    }

    juce::MidiBuffer chordOn()
    {
        juce::MidiBuffer midi;
        for (const int note : chord)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
        return midi;
    }

    /** The part of a channel below 15 Hz against its AC level, from sample `from` on: the largest
        mean over windows of rate / 15 samples (a moving average, which passes below 15 Hz and
        takes the chord's lowest note, 131 Hz, down by at least 28 dB), the windows starting at `from` and
        every eighth of a window after it up to `to`; the AC level is the RMS about the mean over
        the last 0.2 s before `to`, where the chord is held. */
    struct LowAndAc
    {
        double low = 0.0, ac = 0.0;
    };

    LowAndAc measureLowAgainstAc (const std::vector<float>& x, int from, int to, double rate)
    {
        const int window = (int) (rate / 15.0);
        LowAndAc result;
        for (int start = from; start + window <= to; start += window / 8)
            result.low = std::max (result.low, std::abs (mean (x.data() + start, window)));
        const int steady = to - (int) (0.2 * rate);
        const double m = mean (x.data() + steady, to - steady);
        double sum = 0.0;
        for (int i = steady; i < to; ++i)
            sum += (x[(std::size_t) i] - m) * (x[(std::size_t) i] - m);
        result.ac = std::sqrt (sum / (to - steady));
        return result;
    }
}

TEST (VoiceWarpOffset, AHeldChordOfWarpedUnisonSawsHasNoOffset)
{
    // Eight notes, eight unison copies each, warp at 0.9 (velocity 0.8, full level): without the
    // filter Bend held a mean of 3.1 against 3.1 RMS, Sync 0.42 against 0.68, FM -0.05 against
    // 0.54, Window 0.025 against 0.39. After the first half second the mean must be lost in the tone.
    const auto saw = createBasicShapeWavetable (BasicShape::Saw);
    constexpr double rate = 44100.0;

    for (const int warp : { 1, 2, 3, 4 })
    {
        VoiceRig rig (rate);
        for (int i = 0; i < 16; ++i)
            rig.voice (i).setOscATable (saw.get());
        rig.set ("oscAUnison", 8.0f);
        rig.set ("oscAWarpType", (float) warp);
        rig.set ("oscAWarpAmt", 0.9f);
        rig.set ("oscBLevel", 0.0f);

        for (const int note : { 48, 52, 55, 59, 62, 64, 67, 71 })
            rig.noteOn (note, 0.8f);
        const auto out = rig.renderBlocks ((int) (2.5 * rate));

        // FM's offset wanders as the detuned copies drift against their modulator (a few tenths
        // of a hertz to a few hertz, which the filter only partly takes): a looser bound there.
        const double bound = warp == 3 ? 0.03 : 0.01;
        const int start = (int) (0.5 * rate), length = (int) (2.0 * rate);
        for (int c = 0; c < 2; ++c)
        {
            const double m = mean (out.getReadPointer (c, start), length);
            const double level = rms (out.getReadPointer (c, start), length);
            EXPECT_GT (level, 0.05) << warpName (warp);
            EXPECT_LT (std::abs (m), bound * level) << warpName (warp) << ", channel " << c << ": mean " << m << ", rms " << level;
        }
        EXPECT_TRUE (allFiniteAndNormal (out)) << warpName (warp);
    }
}

TEST (VoiceWarpOffset, NoWarpOffsetPassesFromTheFirstSampleOrAtAJump)
{
    // A fresh instance's chord (the reproducer's patch: both oscillators at unison 8, each warp
    // as in warpCases): from the first sample of each moment, the part of the output below 15 Hz
    // stays under a quarter of the AC level. Before the offset was known ahead it passed at a
    // fresh voice's first note and at every jump and died away over about 32 ms: below 15 Hz,
    // about 3.7 times the AC level with Bend, 0.48 with Sync and 1.0 with Window. FM's offset
    // is not a mean of its own cycle and stays near 0.1 of the AC level either way.
    enum class Moment
    {
        freshChord,       // fresh voices, the chord at sample 0
        wheelMovesAmount, // the mod wheel takes the amount from 0 to the case's and back while the chord is held
        warpSwitchedOn,   // the chord held with the warp Off, then the warp switched on
        tableSwapped      // the chord held, then both oscillators read the case's other table
    };
    static const char* momentNames[] { "a fresh chord", "the mod wheel moving the amount", "the warp switched on",
                                       "the table swapped" };

    const std::unique_ptr<Wavetable> tables[] { createBasicShapeWavetable (BasicShape::Saw),
                                                createBasicShapeWavetable (BasicShape::Square), cosineTable() };
    constexpr double rate = 48000.0;
    const int held = (int) (0.6 * rate);

    for (const auto moment : { Moment::freshChord, Moment::wheelMovesAmount, Moment::warpSwitchedOn, Moment::tableSwapped })
        for (const auto& c : warpCases)
        {
            SCOPED_TRACE (std::string (warpName (c.warp)) + ", " + momentNames[(int) moment]);

            VoiceRig rig (rate);
            VoiceBlockContext context;
            for (int i = 0; i < 16; ++i)
                rig.voice (i).setBlockContext (&context);
            setUpChordPatch (rig, *tables[(int) c.frame], moment == Moment::warpSwitchedOn ? 0 : c.warp,
                             moment == Moment::wheelMovesAmount ? 0.0f : c.amount);
            if (moment == Moment::wheelMovesAmount)
            {
                // Slots 0 and 1: the mod wheel (source 9) to each oscillator's warp amount (24, 25).
                for (int slot = 0; slot < 2; ++slot)
                {
                    const auto id = "modSlot" + juce::String (slot);
                    rig.set (id + "Src", 9.0f);
                    rig.set (id + "Dst", 24.0f + (float) slot);
                    rig.set (id + "Amt", c.amount);
                    rig.set (id + "On", 1.0f);
                }
            }

            std::vector<float> out[2];
            std::vector<int> from { 0 };
            renderOnto (rig, out, held, chordOn());
            if (moment == Moment::wheelMovesAmount)
            {
                context.modWheel = 1.0f;
                from.push_back ((int) out[0].size());
                renderOnto (rig, out, held);
                context.modWheel = 0.0f;
                from.push_back ((int) out[0].size());
                renderOnto (rig, out, held);
            }
            else if (moment == Moment::warpSwitchedOn)
            {
                rig.set ("oscAWarpType", (float) c.warp);
                rig.set ("oscBWarpType", (float) c.warp);
                from.push_back ((int) out[0].size());
                renderOnto (rig, out, held);
            }
            else if (moment == Moment::tableSwapped)
            {
                for (int i = 0; i < 16; ++i)
                {
                    rig.voice (i).setOscATable (tables[(int) c.swappedTo].get());
                    rig.voice (i).setOscBTable (tables[(int) c.swappedTo].get());
                }
                from.push_back ((int) out[0].size());
                renderOnto (rig, out, held);
            }

            for (const int start : from)
                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto m = measureLowAgainstAc (out[ch], start, start + held, rate);
                    EXPECT_GT (m.ac, 0.05) << "from sample " << start << ", channel " << ch;
                    EXPECT_LT (m.low, 0.25 * m.ac) << "from sample " << start << ", channel " << ch << ": below 15 Hz "
                                                   << m.low << ", AC " << m.ac;
                }
        }
}

TEST (VoiceWarpOffset, WithTheWarpOffAnOffsetPassesUntouchedAndEveryWarpTakesItOut)
{
    // A table that is one constant: with the warp Off the held output stays at its level; with
    // any warp the offset is gone within half a second (time constant 32 ms).
    // 0.5 at every sample of every level: an offset the level builder would never leave, so the
    // oscillator's own output carries it.
    const auto flat = constantTable (1, [] (int, int) { return 0.5; });
    constexpr double rate = 48000.0;

    double offLevel = 0.0;
    for (const int warp : { 0, 1, 2, 3, 4 })
    {
        VoiceRig rig (rate);
        for (int i = 0; i < 16; ++i)
            rig.voice (i).setOscATable (flat.get());
        rig.set ("oscAWarpType", (float) warp);
        rig.set ("oscAWarpAmt", 0.5f);

        rig.noteOn (60);
        const auto out = rig.renderBlocks ((int) rate);
        const int quarter = (int) (0.25 * rate);
        const double early = mean (out.getReadPointer (0, quarter), quarter);
        const double late = mean (out.getReadPointer (0, 3 * quarter), quarter);

        if (warp == 0)
        {
            offLevel = late;
            EXPECT_GT (late, 0.1);
            EXPECT_NEAR (late, early, 1.0e-6 * late);
            const auto range = std::minmax_element (out.getReadPointer (0, 3 * quarter), out.getReadPointer (0, 4 * quarter));
            EXPECT_LT (*range.second - *range.first, 1.0e-6 * late);
        }
        else
        {
            EXPECT_LT (std::abs (late), 1.0e-2 * offLevel) << warpName (warp); // Window leaves its half sines' ripple
        }
    }
}

TEST (VoiceWarpOffset, AWarpKeepsTheBassOfALowNote)
{
    // Bend at 0 reads the table as Off does; the offset filter must not thin a low note: a sine
    // at key 24 (32.7 Hz) keeps its level within 0.15 dB of the unwarped one.
    constexpr double rate = 48000.0;
    double levels[2] {};

    for (const int warp : { 0, 2 })
    {
        VoiceRig rig (rate);
        rig.set ("oscAWarpType", (float) warp);
        rig.set ("oscAWarpAmt", 0.0f);
        rig.noteOn (24);
        const auto out = rig.renderBlocks ((int) (1.5 * rate));
        levels[warp == 0 ? 0 : 1] = rms (out.getReadPointer (0, (int) (0.5 * rate)), (int) rate);
    }

    ASSERT_GT (levels[0], 0.1);
    EXPECT_NEAR (20.0 * std::log10 (levels[1] / levels[0]), 0.0, 0.15);
}

TEST (VoiceWarpOffset, WithTheWarpOffAChordIsTheSameBitForBitAfterWarpedNotes)
{
    // The offset filter and what it was told stay with a voice from note to note; with the warp
    // Off neither may touch the output. The same chord on the same voices (their phases drawn
    // again at each note) before and after a warped chord and after each warp's jump of amount
    // must match in every sample.
    const auto saw = createBasicShapeWavetable (BasicShape::Saw);
    constexpr double rate = 48000.0;
    const int held = (int) (0.3 * rate), released = (int) (0.1 * rate);

    VoiceRig rig (rate);
    setUpChordPatch (rig, *saw, 0, 0.9f);

    auto playChord = [&]
    {
        std::vector<float> out[2];
        renderOnto (rig, out, held, chordOn());
        juce::MidiBuffer off;
        for (const int note : chord)
            off.addEvent (juce::MidiMessage::noteOff (1, note), 0);
        renderOnto (rig, out, released, off);
        out[0].insert (out[0].end(), out[1].begin(), out[1].end()); // left, then right
        return out[0];
    };

    const auto before = playChord();
    ASSERT_EQ (rig.countActiveVoices(), 0);
    ASSERT_GT (rms (before.data(), held), 0.05);

    for (const auto& c : warpCases)
    {
        SCOPED_TRACE (warpName (c.warp));
        for (const char* type : { "oscAWarpType", "oscBWarpType" })
            rig.set (type, (float) c.warp);
        for (const float amount : { 0.3f, c.amount })
        {
            for (const char* id : { "oscAWarpAmt", "oscBWarpAmt" })
                rig.set (id, amount);
            playChord();
        }
        for (const char* type : { "oscAWarpType", "oscBWarpType" })
            rig.set (type, 0.0f);

        const auto after = playChord();
        ASSERT_EQ (after.size(), before.size());
        int differing = 0;
        for (std::size_t i = 0; i < before.size(); ++i)
            differing += std::memcmp (&before[i], &after[i], sizeof (float)) != 0 ? 1 : 0;
        EXPECT_EQ (differing, 0);
    }
}
