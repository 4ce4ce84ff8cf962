// The constant offset a warp puts into an oscillator's output is taken out in the voice; with the
// warp Off the output is not touched.

#include "tests/voice/VoiceTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace voicetest;

namespace
{
    const char* warpName (int warp)
    {
        static const char* names[] { "Off", "Sync", "Bend", "FM", "Window" };
        return names[warp];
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
