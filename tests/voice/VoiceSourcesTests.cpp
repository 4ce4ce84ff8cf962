#include "engine/voice/BandLimitFade.h"
#include "engine/voice/ModMatrix.h"
#include "engine/voice/NoiseGenerator.h"
#include "engine/voice/SubOscillator.h"
#include "engine/voice/VoiceLfo.h"
#include "VoiceTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

//==============================================================================
TEST (SubOscillator, ShapesEdgesAndOctaveShifts)
{
    // Saw at phase 0: 2*0 - 1 - polyBlep(0, dt) = 0, the smoothed edge.
    SubOscillator saw;
    saw.prepare (48000.0);
    saw.setShape (SubOscillator::saw);
    saw.setFrequency (440.0);
    EXPECT_DOUBLE_EQ (saw.getNextSample(), 0.0);

    // Square with increment 0: exactly +1 below half a cycle, -1 above.
    SubOscillator square;
    square.prepare (48000.0);
    square.setShape (SubOscillator::square);
    square.setFrequency (0.0);
    EXPECT_EQ (square.getNextSample(), 1.0);

    // Octave -4 (choice 3): the increment is frequency / (16 sampleRate).
    SubOscillator sub;
    sub.prepare (48000.0);
    sub.setFrequency (880.0);
    sub.setOctave (-4);
    EXPECT_DOUBLE_EQ (sub.getPhaseIncrement(), 880.0 / (16.0 * 48000.0));
    sub.prepare (96000.0);
    EXPECT_DOUBLE_EQ (sub.getPhaseIncrement(), 880.0 / (16.0 * 96000.0));

    // Every shape settles near +-1 (the triangle's integrator starts from 0, so its first
    // cycles carry a decaying offset); an unknown shape is silent.
    for (int shape : { 0, 1, 2, 3, 7 })
    {
        SubOscillator osc;
        osc.prepare (48000.0);
        osc.setShape (shape);
        osc.setFrequency (220.0);
        double peak = 0.0;
        for (int i = 0; i < 48000; ++i)
        {
            const double x = osc.getNextSample();
            if (i >= 24000)
                peak = std::max (peak, std::abs (x));
        }
        if (shape == 7)
            EXPECT_EQ (peak, 0.0);
        else
            EXPECT_NEAR (peak, 1.0, 0.12) << "shape " << shape;
    }
}

TEST (SubOscillator, EveryShapeStaysBoundedAboveTheBandLimitAndPlaysAgainAtANormalPitch)
{
    // Increments from 0.6 up to 4 cycles per sample and back (whole cycles per sample
    // included), then a normal pitch, sample by sample and in runs: the phase stays in [0, 1),
    // the output finite and bounded, silent once the fade has run out, a full-level tone again
    // after the pitch returns.
    constexpr double rate = 48000.0;
    constexpr int fadeSamples = (int) (BandLimitFade::fadeSeconds * rate) + 1;

    std::vector<double> increments;
    for (int i = 0; i <= 4800; ++i)
        increments.push_back (0.6 * std::pow (4.0 / 0.6, i / 4800.0));
    for (const double held : { 4.0, 1.0, 2.0, 3.0 })
        increments.insert (increments.end(), 1000, held);
    for (int i = 4800; i >= 0; --i)
        increments.push_back (0.6 * std::pow (4.0 / 0.6, i / 4800.0));
    const int aboveLimit = (int) increments.size();
    increments.insert (increments.end(), 48000, 110.0 / rate);

    for (const int shape : { SubOscillator::sine, SubOscillator::triangle, SubOscillator::saw, SubOscillator::square })
        for (const bool inRuns : { false, true })
        {
            SubOscillator osc;
            osc.prepare (rate);
            osc.setShape (shape);
            osc.setOctave (-1);
            osc.setFrequency (440.0);
            osc.reset();

            std::vector<double> out (increments.size());
            for (std::size_t start = 0; start < increments.size(); start += 64)
            {
                const int n = (int) std::min<std::size_t> (64, increments.size() - start);
                double hz[64];
                bool active[64];
                for (int i = 0; i < n; ++i)
                {
                    hz[i] = 2.0 * increments[start + (std::size_t) i] * rate; // octave -1 halves it
                    active[i] = true;
                }

                if (inRuns)
                {
                    osc.process (hz, active, out.data() + start, n);
                }
                else
                {
                    for (int i = 0; i < n; ++i)
                    {
                        osc.setFrequency (hz[i]);
                        out[start + (std::size_t) i] = osc.getNextSample();
                        ASSERT_TRUE (osc.getPhase() >= 0.0 && osc.getPhase() < 1.0)
                            << "shape " << shape << " at increment " << increments[start + (std::size_t) i];
                    }
                }
                ASSERT_TRUE (osc.getPhase() >= 0.0 && osc.getPhase() < 1.0) << "shape " << shape;
            }

            double peakAbove = 0.0, peakAfter = 0.0;
            for (std::size_t i = 0; i < out.size(); ++i)
            {
                ASSERT_TRUE (std::isfinite (out[i]) && std::abs (out[i]) <= 1.5)
                    << "shape " << shape << (inRuns ? " in runs" : "") << ": " << out[i] << " at sample " << i;
                if ((int) i >= fadeSamples && (int) i < aboveLimit)
                    peakAbove = std::max (peakAbove, std::abs (out[i]));
                if ((int) i >= aboveLimit + 24000)
                    peakAfter = std::max (peakAfter, std::abs (out[i]));
            }
            EXPECT_EQ (peakAbove, 0.0) << "shape " << shape << (inRuns ? " in runs" : "");
            EXPECT_NEAR (peakAfter, 1.0, 0.12) << "shape " << shape << (inRuns ? " in runs" : "");
        }
}

//==============================================================================
TEST (SubOscillator, RunsGiveTheSamplesOfSingleStepsAcrossTheBandLimit)
{
    // A run decides once whether its band-limit gain can rest; runs that stay far below the
    // limit, cross it within the run going up and coming down, sit above it, or pause, must give
    // what single steps give: the very samples for the polyBLEP shapes and the triangle's
    // integrator, the sine within double rounding (it is a polynomial in runs), the same phase.
    constexpr double rate = 48000.0;
    std::vector<double> hz;
    std::vector<bool> active;
    auto add = [&] (double fromIncrement, double toIncrement, int samples, bool on = true)
    {
        for (int i = 0; i < samples; ++i)
        {
            hz.push_back (2.0 * rate * (fromIncrement + (toIncrement - fromIncrement) * i / samples)); // octave -1 halves it
            active.push_back (on && i % 29 != 7);
        }
    };
    add (0.002, 0.002, 700);      // far below
    add (0.3, 0.7, 90);           // up across the limit, within runs
    add (0.7, 0.7, 400);          // above
    add (0.7, 0.2, 90);           // down across it
    add (0.2, 0.2, 300);          // the fade back in
    add (0.01, 0.01, 100, false); // not running
    add (0.01, 0.48, 900);        // close below, at rest

    for (const int shape : { SubOscillator::sine, SubOscillator::triangle, SubOscillator::saw, SubOscillator::square })
    {
        SubOscillator runs, steps;
        for (auto* osc : { &runs, &steps })
        {
            osc->prepare (rate);
            osc->setShape (shape);
            osc->setOctave (-1);
            osc->setFrequency (440.0);
            osc->reset();
        }

        for (std::size_t start = 0; start < hz.size(); start += 32)
        {
            const int n = (int) std::min<std::size_t> (32, hz.size() - start);
            bool on[32];
            double out[32];
            for (int i = 0; i < n; ++i)
                on[i] = active[start + (std::size_t) i];
            runs.process (hz.data() + start, on, out, n);

            for (int i = 0; i < n; ++i)
            {
                double expected = 0.0;
                if (on[i])
                {
                    steps.setFrequency (hz[start + (std::size_t) i]);
                    expected = steps.getNextSample();
                }
                const auto where = "shape " + std::to_string (shape) + ", sample " + std::to_string (start + (std::size_t) i);
                if (shape == SubOscillator::sine)
                    ASSERT_NEAR (out[i], expected, 1.0e-15) << where;
                else
                    ASSERT_EQ (out[i], expected) << where;
            }
            ASSERT_EQ (runs.getPhase(), steps.getPhase()) << "shape " << shape;
        }
    }
}

TEST (NoiseGenerator, EveryColourStaysWithinItsBounds)
{
    struct Case { int type; double bound; };
    const Case cases[] { { 0, 0.3 }, { 1, 1.0 }, { 2, 0.35 }, { 3, 0.3 }, { 4, 0.35 }, { 5, 0.35 }, { 9, 0.3 } };

    for (const auto& c : cases)
    {
        NoiseGenerator noise;
        noise.setSeeds (1, 2);
        noise.prepare (48000.0);
        noise.setType (c.type);
        double peak = 0.0, sumSquares = 0.0;
        for (int i = 0; i < 5 * 48000; ++i)
        {
            double l, r;
            noise.processSample (l, r);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
            peak = std::max ({ peak, std::abs (l), std::abs (r) });
            sumSquares += l * l;
        }
        EXPECT_LE (peak, c.bound) << "type " << c.type;
        EXPECT_GT (std::sqrt (sumSquares / (5 * 48000)), 0.001) << "type " << c.type << " is audible";
    }
}

TEST (NoiseGenerator, DigitalHoldsEightLevelsForTheDividedRate)
{
    struct Case { double rate; int divider; };
    for (const auto& c : { Case { 44100.0, 8 }, Case { 48000.0, 8 }, Case { 96000.0, 17 }, Case { 11000.0, 1 }, Case { 8000.0, 1 } })
    {
        NoiseGenerator noise;
        noise.prepare (c.rate);
        EXPECT_EQ (noise.getHoldDivider(), c.divider) << c.rate;
    }

    NoiseGenerator noise;
    noise.setSeeds (3, 4);
    noise.prepare (44100.0);
    noise.setType (NoiseGenerator::digital);
    noise.reset();

    std::set<double> levels;
    double l = 0.0, r = 0.0;
    for (int i = 1; i <= 7; ++i)
    {
        noise.processSample (l, r);
        EXPECT_EQ (l, 0.0) << "the first hold ends on the 8th call, call " << i;
    }

    double held = 0.0;
    for (int i = 0; i < 8000; ++i)
    {
        noise.processSample (l, r);
        if (i % 8 == 0)
            held = l;
        else
            ASSERT_EQ (l, held) << "call " << i;
        levels.insert (std::round (l / 0.3 * 7.0));
    }

    EXPECT_EQ (levels, (std::set<double> { -7, -5, -3, -1, 1, 3, 5, 7 })) << "only -1, -5/7, ..., 1 times 0.3";
}

TEST (NoiseGenerator, ChannelsAreIndependentAndResetRestartsTheFilters)
{
    NoiseGenerator noise;
    noise.prepare (48000.0);
    noise.setType (NoiseGenerator::white);
    double same = 0;
    for (int i = 0; i < 1000; ++i)
    {
        double l, r;
        noise.processSample (l, r);
        same += l == r ? 1 : 0;
    }
    EXPECT_LT (same, 5);

    noise.setType (NoiseGenerator::wind);
    for (int i = 0; i < 1000; ++i)
    {
        double l, r;
        noise.processSample (l, r);
    }
    EXPECT_GT (noise.getWindPhase(), 0.0);
    noise.reset();
    EXPECT_EQ (noise.getWindPhase(), 0.0);
}

//==============================================================================
TEST (VoiceLfo, ShapesAtTheirPhases)
{
    struct Case { int shape; double phase; float expected; };
    const Case cases[] {
        { VoiceLfo::triangle, 0.0, 1.0f }, { VoiceLfo::triangle, 0.25, 0.0f }, { VoiceLfo::triangle, 0.5, -1.0f }, { VoiceLfo::triangle, 0.75, 0.0f },
        { VoiceLfo::sine, 0.25, 1.0f }, { VoiceLfo::sine, 0.75, -1.0f },
        { VoiceLfo::saw, 0.0, -1.0f }, { VoiceLfo::saw, 0.75, 0.5f },
        { VoiceLfo::square, 0.49, 1.0f }, { VoiceLfo::square, 0.5, -1.0f },
        { 9, 0.3, 0.0f },
    };

    for (const auto& c : cases)
    {
        VoiceLfo lfo;
        lfo.prepare (48000.0);
        lfo.setShape (c.shape);
        lfo.setRate (1.0f);
        EXPECT_DOUBLE_EQ (lfo.getPhaseIncrement(), 1.0 / 48000.0);
        lfo.setPhase (c.phase);
        EXPECT_NEAR (lfo.getNextSample(), c.expected, 1e-6) << "shape " << c.shape << " at " << c.phase;
    }
}

TEST (VoiceLfo, SampleAndHoldChangesOnlyWhenThePhaseWraps)
{
    VoiceLfo lfo;
    lfo.setSeed (7);
    lfo.prepare (1000.0);
    lfo.setShape (VoiceLfo::sampleAndHold);
    lfo.setRate (10.0f); // 100 samples per cycle
    lfo.retrigger();

    std::set<float> values;
    float current = lfo.getNextSample();
    int changes = 0;
    for (int i = 1; i < 1000; ++i)
    {
        const float v = lfo.getNextSample();
        ASSERT_GE (v, -1.0f);
        ASSERT_LT (v, 1.0f);
        if (v != current)
        {
            ++changes;
            EXPECT_EQ (i % 100, 0) << "a change at sample " << i;
        }
        current = v;
        values.insert (v);
    }
    EXPECT_GE (changes, 8);
}

TEST (VoiceLfo, SkipTakesTheSampleBySampleWalkBitForBitWithItsDrawsInOrder)
{
    // skip(n) takes whole stretches of the phase walk at once: it must land on the very phase,
    // and have drawn the very held values, that n single steps reach, whatever the increment's
    // rounding (ties included), the start phase or the length; afterwards both LFOs go on alike.
    struct Case { double rate; float hz; double phase; int steps; };
    std::vector<Case> cases {
        { 44100.0, 1.0f, 0.0, 512 },            // right after a retrigger
        { 48000.0, 20.0f, 0.999, 512 },          // a wrap in the first steps
        { 48000.0, 0.01f, 0.5, 100000 },         // the slowest rate, a long unread stretch
        { 96000.0, 13.7f, 0x1p-52, 7 },          // the smallest phase a wrap leaves
        { 44100.0, 3.0f, 1.0e-30, 64 },          // a phase too small to take in stretches
        { 65536.0, 0.5f, 0.25, 300000 },         // an increment of 2^-17: steps without rounding
        { 48000.0, 0.0f, 0.4, 512 },             // a held LFO
        { 8000.0, 5000.0f, 0.1, 513 },           // increments of half a cycle or more, one by one
        { 1.0e13, 1.0e-4f, 0.75, 4096 },         // an increment lost in the phase's rounding
        { 48000.0, 40.0f, 0.3, 0 },
    };
    std::mt19937 random (12345);
    std::uniform_real_distribution<float> hz (0.01f, 60.0f);
    std::uniform_real_distribution<double> phase (0.0, 1.0);
    const double rates[] { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
    for (int i = 0; i < 3000; ++i)
        cases.push_back ({ rates[random() % 6], hz (random), random() % 4 == 0 ? 0.0 : phase (random), (int) (random() % 20000) });

    for (const auto& c : cases)
    {
        VoiceLfo stretches, steps;
        for (auto* lfo : { &stretches, &steps })
        {
            lfo->setSeed (99);
            lfo->prepare (c.rate);
            lfo->setShape (VoiceLfo::sampleAndHold);
            lfo->setRate (c.hz);
            lfo->setPhase (c.phase);
        }
        stretches.skip (c.steps);
        steps.skipSampleBySample (c.steps);

        const auto where = std::to_string (c.hz) + " Hz at " + std::to_string (c.rate) + " Hz from phase "
                           + std::to_string (c.phase) + ", " + std::to_string (c.steps) + " steps";
        ASSERT_EQ (stretches.getPhase(), steps.getPhase()) << where;
        ASSERT_EQ (stretches.getHeldValue(), steps.getHeldValue()) << where;
        for (int i = 0; i < 3000; ++i)
            ASSERT_EQ (stretches.getNextSample(), steps.getNextSample()) << where << ", then sample " << i;
    }
}

TEST (VoiceLfo, RatesFollowTempoDivisionsWhenSynced)
{
    struct Case { double bpm; float rate, sync, division; float expected; };
    const Case cases[] {
        { 120.0, 5.0f, 1.0f, 2.0f, 2.0f },           // "1/4" at 120 BPM
        { 120.0, 5.0f, 0.0f, 2.0f, 5.0f },           // free rate
        { 120.0, 5.0f, 0.5f, 2.0f, 5.0f },           // exactly 0.5 is off
        { 120.0, 5.0f, 1.0f, 0.0f, 0.5f },           // "1/1": four beats
        { 120.0, 5.0f, 1.0f, -3.0f, 0.5f },          // below 0 uses index 0
        { 120.0, 5.0f, 1.0f, 40.0f, 1.0f / (float) (0.0833 * 60.0 / 120.0) }, // above 17 uses 17
        { 0.0, 5.0f, 1.0f, 2.0f, 0.0f },             // no tempo: the LFO holds
        { -120.0, 5.0f, 1.0f, 2.0f, 0.0f },          // nonsense tempo: holds too
        { 120.0, std::nanf (""), 0.0f, 2.0f, 0.0f }, // a NaN rate holds
    };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (getLfoRate (c.bpm, c.rate, c.sync, c.division), c.expected)
            << c.bpm << " bpm, rate " << c.rate << ", sync " << c.sync << ", division " << c.division;

    VoiceLfo held;
    held.prepare (48000.0);
    held.setRate (getLfoRate (0.0, 1.0f, 1.0f, 2.0f));
    held.setPhase (0.3);
    held.getNextSample();
    EXPECT_DOUBLE_EQ (held.getPhase(), 0.3);
}

//==============================================================================
namespace
{
    struct MatrixRig
    {
        MatrixRig() { matrix.bindParameters (owner.tree); }

        void slot (int n, float source, float destination, float amount, float on)
        {
            const auto id = "modSlot" + juce::String (n);
            set (id + "Src", source);
            set (id + "Dst", destination);
            set (id + "Amt", amount);
            set (id + "On", on);
        }

        void set (const juce::String& id, float value)
        {
            // Raw values directly, so out-of-range indices can reach the matrix.
            owner.tree.getRawParameterValue (id)->store (value);
        }

        voicetest::TreeOwner owner;
        ModMatrix matrix;
    };
}

TEST (ModMatrix, SlotsSumTheirScaledSourcesIntoDestinations)
{
    MatrixRig rig;
    rig.slot (0, ModMatrix::sourceLfo1, ModMatrix::destOscAPos, 0.5f, 1.0f);
    rig.slot (1, ModMatrix::sourceLfo1, ModMatrix::destOscAPos, 0.5f, 1.0f);  // two halves make the whole
    rig.slot (2, ModMatrix::sourceVelocity, ModMatrix::destPitch, -1.0f, 1.0f); // amount -1 inverts
    rig.slot (3, ModMatrix::sourceNoteNumber, ModMatrix::destOscMix, 1.0f, 0.5f); // exactly 0.5 is off
    rig.slot (4, ModMatrix::sourceNone, ModMatrix::destOscBPos, 1.0f, 1.0f);   // no source
    rig.slot (5, ModMatrix::sourceLfo2, ModMatrix::destNone, 1.0f, 1.0f);      // no destination
    rig.slot (6, 11.0f, ModMatrix::destOscBPos, 1.0f, 1.0f);                   // source out of range
    rig.slot (7, ModMatrix::sourceLfo2, 26.0f, 1.0f, 1.0f);                    // destination out of range
    rig.slot (8, -3.0f, ModMatrix::destOscBPos, 1.0f, 1.0f);                   // negative source
    rig.slot (9, ModMatrix::sourceLfo2, -2.0f, 1.0f, 1.0f);                    // negative destination
    rig.slot (10, ModMatrix::sourceAftertouch, ModMatrix::destFiltACutoff, 0.25f, 1.0f);
    rig.matrix.readSlots();

    rig.matrix.setSource (ModMatrix::sourceLfo1, 0.8f);
    rig.matrix.setSource (ModMatrix::sourceLfo2, 1.0f);
    rig.matrix.setSource (ModMatrix::sourceVelocity, 0.6f);
    rig.matrix.setSource (ModMatrix::sourceNoteNumber, 127.0f / 127.0f);
    rig.matrix.setSource (ModMatrix::sourceAftertouch, 1.0f);
    rig.matrix.setSource (-1, 5.0f); // ignored
    rig.matrix.setSource (11, 5.0f); // ignored
    rig.matrix.process();

    EXPECT_FLOAT_EQ (rig.matrix.getDestination (ModMatrix::destOscAPos), 0.8f);
    EXPECT_FLOAT_EQ (rig.matrix.getDestination (ModMatrix::destPitch), -0.6f);
    EXPECT_FLOAT_EQ (rig.matrix.getDestination (ModMatrix::destFiltACutoff), 0.25f);
    for (int d : { 0, 2, 7, 9, 12, 25 })
        EXPECT_EQ (rig.matrix.getDestination (d), 0.0f) << "destination " << d;
    EXPECT_EQ (rig.matrix.getDestination (26), 0.0f);
    EXPECT_EQ (rig.matrix.getDestination (-1), 0.0f);

    // The run form visits only the slots that are on, in slot order: the same sums at every sample.
    const float values[ModMatrix::numSources] { 0.0f, 0.8f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.6f, 1.0f, 0.0f, 1.0f };
    for (int source = 0; source < ModMatrix::numSources; ++source)
        std::fill_n (rig.matrix.getRunSource (source), ModMatrix::maxRun, values[source]);
    rig.matrix.processRun (ModMatrix::maxRun);
    for (int d = 0; d < ModMatrix::numDestinations; ++d)
        for (int i = 0; i < ModMatrix::maxRun; ++i)
            ASSERT_EQ (rig.matrix.getRunDestination (d)[i], rig.matrix.getDestination (d)) << "destination " << d;
}

TEST (ModMatrix, SlotChangesTakeEffectFromTheNextBlock)
{
    MatrixRig rig;
    rig.slot (0, ModMatrix::sourceLfo1, ModMatrix::destOscAPos, 1.0f, 1.0f);
    rig.matrix.readSlots();
    rig.matrix.setSource (ModMatrix::sourceLfo1, 0.5f);

    rig.set ("modSlot0Dst", (float) ModMatrix::destOscBPos); // mid-block
    rig.matrix.process();
    EXPECT_EQ (rig.matrix.getDestination (ModMatrix::destOscAPos), 0.5f);

    rig.matrix.readSlots(); // the next block
    rig.matrix.process();
    EXPECT_EQ (rig.matrix.getDestination (ModMatrix::destOscAPos), 0.0f);
    EXPECT_EQ (rig.matrix.getDestination (ModMatrix::destOscBPos), 0.5f);
}
