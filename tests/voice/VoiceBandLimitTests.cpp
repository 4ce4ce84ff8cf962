// Notes whose pitch leaves the band: oscillators and sub at or above the limit just under half
// the sample rate are silent instead of folding back, the voice stays finite on both render
// paths, and a sample that still comes out non-finite never reaches the output.

#include "engine/voice/BandLimitFade.h"
#include "VoiceTestRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace voicetest;

namespace
{
    /** Renders the rig's active voices through the run-wise path (the synthesiser's) or the
        sample-by-sample reference, in blocks of 480. */
    juce::AudioBuffer<float> renderPath (VoiceRig& rig, int numSamples, bool reference)
    {
        if (! reference)
            return rig.renderBlocks (numSamples, 480);

        juce::ScopedNoDenormals noDenormals;
        juce::AudioBuffer<float> all (2, numSamples);
        all.clear();
        for (int start = 0; start < numSamples; start += 480)
        {
            const int n = std::min (480, numSamples - start);
            for (int v = 0; v < rig.synth.getNumVoices(); ++v)
                if (rig.voice (v).isVoiceActive())
                    rig.voice (v).renderNextBlockReference (all, start, n);
        }
        return all;
    }

    double peakOf (const juce::AudioBuffer<float>& buffer, int from = 0)
    {
        double peak = 0.0;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = from; i < buffer.getNumSamples(); ++i)
                peak = std::max (peak, (double) std::abs (buffer.getSample (c, i)));
        return peak;
    }

    double decibels (double ratio) { return 20.0 * std::log10 (std::max (ratio, 1.0e-30)); }

    /** Both filters as 20 Hz high-passes: the low-passes of the rig would take most of a tone
        near half the sample rate away. */
    void openFilters (VoiceRig& rig)
    {
        for (const char* id : { "filtAType", "filtBType" })
            rig.set (id, 2.0f);
        for (const char* id : { "filtACutoff", "filtBCutoff" })
            rig.set (id, 20.0f);
    }
}

//==============================================================================
TEST (VoiceBandLimit, HeldSubNotesBentFarAboveTheRateStayFiniteOnBothPaths)
{
    // Pitch Bend Range 48 with the wheel at its top: note 127's triangle sub runs at about
    // twice the sample rate, note 115's square sub just above it. Both must stay finite and
    // bounded for a whole second, and fall silent once the fade has run out.
    struct Case { int shape; int note; };
    for (const Case c : { Case { 1, 127 }, Case { 3, 115 }, Case { 2, 127 }, Case { 0, 120 } })
        for (const bool reference : { false, true })
        {
            VoiceRig rig;
            rig.set ("subLevel", 1.0f);
            rig.set ("subShape", (float) c.shape);
            rig.tuning.setPitchBendRange (48.0f);
            rig.pitchWheel (16383);
            rig.noteOn (c.note);
            ASSERT_GE (rig.voice (0).getSubOscillator().getPhaseIncrement(), 1.0);

            const auto buffer = renderPath (rig, 48000, reference);
            const auto where = "shape " + std::to_string (c.shape) + ", note " + std::to_string (c.note)
                               + (reference ? ", reference" : ", runs");
            EXPECT_TRUE (allFiniteAndNormal (buffer)) << where;
            EXPECT_LT (peakOf (buffer), 1.5) << where;
            EXPECT_LT (peakOf (buffer, 480), 1.0e-6) << where;

            const double phase = rig.voice (0).getSubOscillator().getPhase();
            EXPECT_TRUE (phase >= 0.0 && phase < 1.0) << where;
        }
}

TEST (VoiceBandLimit, NotesAtOrAboveTheLimitAreSilentAndJustBelowItKeepTheirPitch)
{
    // Both oscillators sound (B a fifth up); the level of an in-range A4 at the same rate is the
    // reference. After each case's note (or bend) the output stays more than 80 dB below it.
    struct Case
    {
        const char* name;
        double rate;
        std::function<void (VoiceRig&)> setUp;
        int note;
        int wheelAfterStart; // -1: no wheel move
    };

    const Case cases[] {
        { "the highest key of a five-note scale at 48 kHz", 48000.0,
          [] (VoiceRig& rig) { ASSERT_TRUE (rig.tuning.setScale ({ 0.0, 231.0, 474.0, 717.0, 955.0, 1208.0 }, "Five")); },
          108, -1 },
        { "a 48-semitone bend up from an in-range note at 48 kHz", 48000.0,
          [] (VoiceRig& rig) { rig.tuning.setPitchBendRange (48.0f); }, 108, 16383 },
        { "octave stretch 1.25 at 44.1 kHz", 44100.0,
          [] (VoiceRig& rig) { rig.tuning.setOctaveStretch (1.25f); }, 127, -1 },
        { "key 108 with coarse +24 at 22.05 kHz", 22050.0,
          [] (VoiceRig& rig) { rig.set ("oscACoarse", 24.0f); rig.set ("oscBCoarse", 24.0f); }, 108, -1 },
    };

    auto setPatch = [] (VoiceRig& rig)
    {
        rig.set ("oscBLevel", 1.0f);
        rig.set ("oscMix", 0.5f);
        rig.set ("oscBCoarse", 7.0f);
    };

    for (const auto& c : cases)
    {
        VoiceRig inRange (c.rate);
        setPatch (inRange);
        inRange.noteOn (69);
        inRange.renderBlocks (2048);
        const auto heard = inRange.renderBlocks (16384);
        const double reference = rms (heard.getReadPointer (0), heard.getNumSamples());
        ASSERT_GT (reference, 0.1) << c.name;

        VoiceRig rig (c.rate);
        setPatch (rig);
        c.setUp (rig);
        rig.noteOn (c.note);
        if (c.wheelAfterStart >= 0)
        {
            EXPECT_GT (rms (rig.renderBlocks (4096).getReadPointer (0), 4096), 0.1 * reference) << c.name << ": in range first";
            rig.pitchWheel (c.wheelAfterStart);
        }
        EXPECT_GE (rig.voice (0).getOscillatorA().getFrequency(), 0.5 * c.rate) << c.name;

        rig.renderBlocks ((int) (0.01 * c.rate)); // the fade
        const auto after = rig.renderBlocks (16384);
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_LT (decibels (rms (after.getReadPointer (channel), after.getNumSamples()) / reference), -80.0)
                << c.name << ", channel " << channel;
    }

    // Just under the limit (22.35 kHz at 48 kHz): the note sounds, at its own pitch.
    VoiceRig rig;
    openFilters (rig);
    rig.set ("oscACoarse", 10.0f);
    rig.noteOn (127);
    const double expected = rig.tuning.getNoteFrequency (127) * std::exp2 (10.0 / 12.0);
    ASSERT_LT (expected, BandLimitFade::highestIncrement * rig.sampleRate);
    ASSERT_GT (expected, 0.45 * rig.sampleRate);
    rig.renderBlocks (2048);
    const auto buffer = rig.renderBlocks (65536);
    EXPECT_NEAR (peakFrequency (buffer.getReadPointer (0), buffer.getNumSamples(), rig.sampleRate), expected, expected * 1.0e-4);
    EXPECT_GT (rms (buffer.getReadPointer (0), buffer.getNumSamples()), 0.3);
}

TEST (VoiceBandLimit, ABendAcrossTheLimitFadesInsteadOfCutting)
{
    // A sine a little under the limit (22.35 kHz at 48 kHz) bent two semitones over it: the level
    // falls over milliseconds, not from one sample to the next, and rises the same way when the
    // wheel returns.
    VoiceRig rig;
    openFilters (rig);
    rig.set ("oscACoarse", 10.0f);
    rig.tuning.setPitchBendRange (2.0f);
    rig.noteOn (127);
    rig.renderBlocks (4800);
    const double steady = peakOf (rig.renderBlocks (480));
    ASSERT_GT (steady, 0.1);

    const int fade = (int) std::ceil (BandLimitFade::fadeSeconds * rig.sampleRate);
    auto peakBetween = [] (const juce::AudioBuffer<float>& b, int from, int to)
    {
        return (double) std::max (b.getMagnitude (0, from, to - from), b.getMagnitude (1, from, to - from));
    };

    rig.pitchWheel (16383);
    const auto up = rig.renderBlocks (4 * fade);
    EXPECT_GT (peakBetween (up, 0, fade / 10), 0.8 * steady) << "the first half millisecond keeps most of the level";
    EXPECT_GT (peakBetween (up, fade / 2 - 24, fade / 2 + 24), 0.3 * steady) << "half way through the fade";
    EXPECT_LT (peakBetween (up, fade + 48, 4 * fade), 1.0e-4 * steady) << "silent (below -80 dB; the 20 Hz high-passes settle) once the fade has run out";

    rig.pitchWheel (8192);
    const auto down = rig.renderBlocks (4 * fade);
    EXPECT_LT (peakBetween (down, 0, fade / 10), 0.2 * steady);
    EXPECT_GT (peakBetween (down, 2 * fade, 4 * fade), 0.8 * steady);
}

TEST (VoiceBandLimit, ANonFiniteSampleNeverReachesTheOutputAndTheVoiceRecovers)
{
    // A table with one NaN sample per cycle: every cycle the voice meets it, drops that sample
    // and restarts its filters; the output stays finite. With a clean table the same note then
    // plays normally: nothing non-finite stayed behind in the voice.
    auto broken = createBasicShapeWavetable (BasicShape::Sine);
    for (int level = 0; level < Wavetable::numLevels; ++level)
        broken->setSample (level, 0, 700, std::numeric_limits<float>::quiet_NaN());

    for (const bool reference : { false, true })
    {
        VoiceRig rig;
        rig.set ("oscBLevel", 1.0f);
        rig.set ("oscMix", 0.5f);
        rig.set ("oscAWarpType", 3.0f); // FM: B's output feeds A
        rig.set ("oscAWarpAmt", 0.5f);
        rig.set ("filtARes", 0.8f);
        rig.set ("subLevel", 0.5f);
        rig.set ("noiseLevel", 0.2f);
        for (int v = 0; v < 16; ++v)
            rig.voice (v).setOscBTable (broken.get());
        rig.noteOn (57);

        const auto faulty = renderPath (rig, 24000, reference);
        EXPECT_TRUE (allFiniteAndNormal (faulty)) << (reference ? "reference" : "runs");
        EXPECT_GT (rms (faulty.getReadPointer (0), faulty.getNumSamples()), 0.05) << "the note goes on";

        for (int v = 0; v < 16; ++v)
            rig.voice (v).setOscBTable (rig.sine.get());
        const auto clean = renderPath (rig, 24000, reference);
        EXPECT_TRUE (allFiniteAndNormal (clean)) << (reference ? "reference" : "runs");
        EXPECT_GT (rms (clean.getReadPointer (0), clean.getNumSamples()), 0.1);
        EXPECT_TRUE (std::isfinite (rig.voice (0).getGlideCurrent()));
    }
}
