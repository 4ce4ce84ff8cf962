/*
 * Exercises the synth voice end to end, mostly through a fresh VoiceRig per case: parameters are
 * set by id, notes, wheel moves or MIDI are sent, a first render lets the note settle and a second
 * is measured with spectral peak, tone amplitude or RMS helpers, or voice state is read directly.
 * The cases cover tuning and custom scales, velocity curves, pan and crossfade gains, filter and
 * sub routing, voice freeing and stealing, glide, pitch bend and per-key offsets. One test drives
 * the whole processor to check that tempo, shared LFO phases and controllers reach its voices each
 * block.
 */
#include "VoiceTestRig.h"

#include <gtest/gtest.h>

#include <set>

using namespace voicetest;

namespace
{
    /** Plays one note for a second (after a short settling) and returns its FFT peak on the left. */
    double playedPitch (VoiceRig& rig, int note)
    {
        // The note stays held afterwards, so a caller that plays the same key again sends a
        // note-off and renders first, as the tests below do.
        rig.noteOn (note);
        // Discarded, so the attack does not enter the measured spectrum.
        rig.render (2048);
        auto buffer = rig.render (65536);
        return peakFrequency (buffer.getReadPointer (0), buffer.getNumSamples(), rig.sampleRate);
    }
}

TEST (VessikVoice, SoundsAtTheTuningEnginesPitchWithCoarseSubAndCustomScales)
{
    struct Case
    {
        const char* name;
        int note;
        std::vector<std::pair<const char*, float>> settings;
        bool nineteenEqual;
        double expectedHz; // 0: the tuning engine's frequency of the note
    };

    // Worked case: coarse -12 halves 440 to 220 Hz and +100 cents raises it a semitone, 220 ×
    // 2^(1/12) ≈ 233.08 Hz. With subOctave at 3 the sub sits four octaves down, 440 / 16 = 27.5
    // Hz.
    const std::vector<Case> cases {
        { "note 69", 69, {}, false, 440.0 },
        { "coarse +12", 69, { { "oscACoarse", 12.0f } }, false, 880.0 },
        { "coarse -12 and fine +100 cents", 69, { { "oscACoarse", -12.0f }, { "oscAFine", 100.0f } }, false, 220.0 * std::exp2 (1.0 / 12.0) },
        { "sub one octave down", 69, { { "oscALevel", 0.0f }, { "subLevel", 1.0f } }, false, 220.0 },
        { "sub four octaves down", 69, { { "oscALevel", 0.0f }, { "subLevel", 1.0f }, { "subOctave", 3.0f } }, false, 27.5 },
        { "19 equal steps", 72, {}, true, 0.0 },
        { "19 equal steps, oscillator B alone", 75, { { "oscMix", 1.0f }, { "oscBLevel", 1.0f } }, true, 0.0 },
    };

    for (const auto& c : cases)
    {
        // A new rig per case, so no setting or scale leaks into the next case.
        VoiceRig rig;
        for (const auto& [id, value] : c.settings)
            rig.set (id, value);

        if (c.nineteenEqual)
        {
            std::vector<double> steps;
            // Twenty entries from 0 to 1200 cents: the last step closes the octave, the other
            // nineteen divide it equally.
            for (int i = 0; i <= 19; ++i)
                steps.push_back (i * 1200.0 / 19.0);
            ASSERT_TRUE (rig.tuning.setScale (steps, "19-EDO"));
        }

        // For the 19-step cases the engine's own frequency is the reference, so the test checks
        // that the voice follows the engine, not a hand-computed scale.
        const double expected = c.expectedHz > 0.0 ? c.expectedHz : rig.tuning.getNoteFrequency (c.note);
        if (c.nineteenEqual) // make sure the scale really moved the note
            EXPECT_GT (std::abs (expected - 440.0 * std::exp2 ((c.note - 69) / 12.0)), 1.0) << c.name;

        // Tolerance is 0.1 % of the expected pitch, e.g. 0.44 Hz at 440 Hz.
        EXPECT_NEAR (playedPitch (rig, c.note), expected, expected * 0.001) << c.name;
    }
}

TEST (VessikVoice, VelocityCurvesScaleTheOutputLevel)
{
    // MIDI velocity 32 arrives as 32/127.
    const double v = 32.0 / 127.0;
    struct Case { int curve; double expectedGain; };
    // With v ≈ 0.252: linear gives 0.252, square root 0.502, square 0.0635, and curve 3 ignores
    // velocity and gives 1.
    const Case cases[] { { 0, v }, { 1, std::sqrt (v) }, { 2, v * v }, { 3, 1.0 } };

    double fixedLevel = 0.0;
    std::vector<double> levels;
    for (const auto& c : cases)
    {
        VoiceRig rig;
        rig.set ("velocityCurve", (float) c.curve);
        rig.noteOn (60, (float) v);
        rig.render (2048);
        auto buffer = rig.render (8192);
        // The gain the voice reports must equal the curve exactly, before any level is compared.
        EXPECT_FLOAT_EQ (rig.voice (0).getVelocityGain(), (float) c.expectedGain) << "curve " << c.curve;
        levels.push_back (rms (buffer.getReadPointer (0), buffer.getNumSamples()));
        // Curve 3 is the last case, so every level is stored before the loop below divides by this
        // full-gain reference.
        if (c.curve == 3)
            fixedLevel = levels.back();
    }

    // Guards the ratios below against a near-silent reference.
    ASSERT_GT (fixedLevel, 0.1);
    for (std::size_t i = 0; i < levels.size(); ++i)
        EXPECT_NEAR (levels[i] / fixedLevel, cases[i].expectedGain, 0.002) << "curve " << cases[i].curve;
}

TEST (VessikVoice, PanAndMixGainsFollowEqualPowerAndTheCrossfade)
{
    // A at 440 Hz and B an octave up: their spectral peaks separate the two paths.
    struct Case { float panA, panB, mix; };
    const Case cases[] { { 0.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.3f }, { 0.5f, -1.0f, 0.5f }, { -1.0f, 1.0f, 1.0f } };

    // Calibrated once from the first case and reused for every later case, so all amplitudes are
    // measured on one scale.
    double reference = 0.0;
    for (const auto& c : cases)
    {
        VoiceRig rig;
        rig.set ("oscBLevel", 1.0f);
        rig.set ("oscBCoarse", 12.0f);
        rig.set ("oscAPan", c.panA);
        rig.set ("oscBPan", c.panB);
        rig.set ("oscMix", c.mix);
        rig.set ("velocityCurve", 3.0f);
        rig.noteOn (69);
        rig.render (2048);
        auto buffer = rig.render (32768);

        auto gains = [] (float pan, double& l, double& r)
        {
            // Maps pan -1..1 onto 0..pi/2: pan 0 gives pi/4 and 0.707 on both sides, pan -1 gives
            // left 1 and right 0, pan 0.5 gives left 0.383 and right 0.924.
            const double angle = (pan + 1.0) / 2.0 * pi / 2.0;
            l = std::cos (angle);
            r = std::sin (angle);
        };
        double aL, aR, bL, bR;
        gains (c.panA, aL, aR);
        gains (c.panB, bL, bR);
        // Indexed [channel][oscillator]: A is scaled by 1 - mix and B by mix, e.g. mix 0.3 centred
        // gives A left 0.7 × 0.707 ≈ 0.495 and B left 0.3 × 0.707 ≈ 0.212.
        const double expected[2][2] { { (1.0 - c.mix) * aL, c.mix * bL }, { (1.0 - c.mix) * aR, c.mix * bR } };

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto* data = buffer.getReadPointer (channel);
            const double a = toneAmplitude (data, buffer.getNumSamples(), rig.sampleRate, 440.0);
            const double b = toneAmplitude (data, buffer.getNumSamples(), rig.sampleRate, 880.0);
            // Only the first case's left channel sets the reference; it relies on that case being
            // centred with mix 0, so expected[0][0] is 0.707 and never zero.
            if (reference == 0.0)
            {
                reference = a / expected[0][0]; // the table's amplitude, from centred A alone
                EXPECT_NEAR (reference, 1.0, 0.01) << "centred: cos(pi/4) x level on each side";
            }
            EXPECT_NEAR (a / reference, expected[channel][0], 0.002) << "A, channel " << channel << ", mix " << c.mix;
            EXPECT_NEAR (b / reference, expected[channel][1], 0.002) << "B, channel " << channel << ", mix " << c.mix;
        }
    }
}

TEST (VessikVoice, SerialRoutingChainsTheFiltersAndParallelAveragesThem)
{
    // Filter A closed at 20 Hz, filter B open: in series nothing passes, in parallel half.
    auto level = [] (int routing)
    {
        VoiceRig rig;
        rig.set ("filtAType", 1.0f); // LP24
        rig.set ("filtACutoff", 20.0f);
        rig.set ("filtRouting", (float) routing);
        rig.set ("velocityCurve", 3.0f);
        rig.noteOn (69);
        rig.render (4096);
        auto buffer = rig.render (16384);
        return rms (buffer.getReadPointer (0), buffer.getNumSamples());
    };

    // The default patch, velocity aside, serves as the unfiltered level both routings are compared
    // with.
    VoiceRig open;
    open.set ("velocityCurve", 3.0f);
    open.noteOn (69);
    open.render (4096);
    auto reference = open.render (16384);
    const double openLevel = rms (reference.getReadPointer (0), reference.getNumSamples());

    ASSERT_GT (openLevel, 0.1);
    // Series: everything passes the 20 Hz low-pass, leaving under 0.2 % of the open level.
    EXPECT_LT (level (0) / openLevel, 0.002);
    // Parallel: the closed path contributes nothing and the open one half, so the averaged output
    // is 0.5 of the open level.
    EXPECT_NEAR (level (1) / openLevel, 0.5, 0.01);
}

TEST (VessikVoice, AnEnvelopeEndingMidBlockFreesTheVoiceAndLeavesTheRestOfTheBlockUntouched)
{
    VoiceRig rig;
    rig.set ("ampRelease", 0.002f); // 96 samples at 48 kHz
    rig.noteOn (69);
    rig.render (1024);
    ASSERT_EQ (rig.countActiveVoices(), 1);

    juce::MidiBuffer midi;
    // The note-off lands at the first sample of the block, so the 96-sample release ends well
    // inside it.
    midi.addEvent (juce::MidiMessage::noteOff (1, 69), 0);
    auto buffer = rig.render (1024, midi);

    EXPECT_EQ (rig.countActiveVoices(), 0);
    EXPECT_EQ (rig.voice (0).getCurrentlyPlayingNote(), -1);
    // Samples 10 and 20 fall within the release and must still sound.
    EXPECT_GT (std::abs (buffer.getSample (0, 10)) + std::abs (buffer.getSample (0, 20)), 0.0f);
    // Once the envelope ends, the voice must not write anything more into the block: every later
    // sample stays exactly zero.
    for (int i = 200; i < 1024; ++i)
        ASSERT_EQ (buffer.getSample (0, i), 0.0f) << "sample " << i;

    // The freed voice takes the next note.
    rig.noteOn (72);
    // The freed voice 0 is the one that takes the new note.
    EXPECT_EQ (rig.voice (0).getCurrentlyPlayingNote(), 72);
}

TEST (VessikVoice, ASeventeenthNoteStealsAVoice)
{
    VoiceRig rig;
    // Sixteen notes occupy every voice the rig has.
    for (int i = 0; i < 16; ++i)
        rig.noteOn (40 + i);
    ASSERT_EQ (rig.countActiveVoices(), 16);

    rig.noteOn (80);
    EXPECT_EQ (rig.countActiveVoices(), 16);
    std::set<int> notes;
    for (int i = 0; i < 16; ++i)
        notes.insert (rig.voice (i).getCurrentlyPlayingNote());
    // All sixteen notes differ, so the new note replaced one voice instead of doubling up.
    EXPECT_EQ (notes.size(), 16u);
    EXPECT_EQ (notes.count (80), 1u);
    EXPECT_EQ (notes.count (40), 1u); // the framework keeps the lowest note...
    EXPECT_EQ (notes.count (41), 0u); // ...and steals the oldest of the others

    auto buffer = rig.render (4096);
    // A voice taken over mid-note still renders finite, normal samples.
    EXPECT_TRUE (allFiniteAndNormal (buffer));
}

TEST (VessikVoice, GlideCoversSixtyThreePercentInTheGlideTimeAndOffJumps)
{
    for (const float mode : { 1.0f, 2.0f })
    {
        VoiceRig rig;
        // Played and released first so the voice has 220 Hz as the pitch it glides from.
        rig.noteOn (57); // 220 Hz, without glide
        rig.render (4800);
        rig.noteOff (57);
        rig.render (4800);
        ASSERT_EQ (rig.countActiveVoices(), 0);
        rig.set ("glideMode", mode);
        rig.set ("glideTime", 0.1f);

        rig.noteOn (69); // the same voice glides 220 -> 440 Hz
        ASSERT_EQ (rig.voice (0).getCurrentlyPlayingNote(), 69);
        rig.render (4800 - 1); // 0.1 s after the note start (the note-on block rendered one sample)
        // Fraction of the 220 Hz interval covered; with an exponential glide whose time constant
        // is glideTime, after one glideTime it is 1 - e^-1 ≈ 0.632.
        const double covered = (rig.voice (0).getGlideCurrent() - 220.0) / 220.0;
        EXPECT_NEAR (covered, 1.0 - std::exp (-1.0), 0.001) << "mode " << mode;
        // The oscillator must take the glide's current frequency, not the target.
        EXPECT_NEAR (rig.voice (0).getOscillatorA().getFrequency(), rig.voice (0).getGlideCurrent(), 1.0e-6);

        rig.render (48000);
        // After one more second, ten time constants, the exact equality shows the glide snaps to
        // 440 instead of approaching it forever.
        EXPECT_EQ (rig.voice (0).getGlideCurrent(), 440.0) << "snaps to the target";
    }

    // glideMode left at its default, so the new note starts at 440 Hz with no glide.
    VoiceRig rig; // glide off: the first sample is at the new pitch
    rig.noteOn (57);
    rig.noteOff (57);
    rig.render (4800);
    rig.noteOn (69);
    EXPECT_EQ (rig.voice (0).getGlideCurrent(), 440.0);
    EXPECT_EQ (rig.voice (0).getOscillatorA().getFrequency(), 440.0);
}

TEST (VessikVoice, PitchWheelExtremesBendByTheEnginesRange)
{
    struct Case { int wheel; double semitones; };
    // The centre is 8192, so the top value 16383 lies only 8191 steps up: +2 × 8191/8192 ≈ 1.99976
    // semitones, while 0 reaches the full -2.
    const Case cases[] { { 16383, 2.0 * 8191.0 / 8192.0 }, { 0, -2.0 }, { 8192, 0.0 } };

    for (const auto& c : cases)
    {
        VoiceRig rig;
        rig.noteOn (69);
        rig.pitchWheel (c.wheel);
        rig.render (2048);
        auto buffer = rig.render (65536);
        const double expected = 440.0 * std::exp2 (c.semitones / 12.0);
        EXPECT_NEAR (peakFrequency (buffer.getReadPointer (0), buffer.getNumSamples(), rig.sampleRate), expected, expected * 0.001)
            << "wheel " << c.wheel;
    }
}

TEST (VessikVoice, ANoteStartsWithTheChannelsWheelNotABendLeftOnItsKey)
{
    VoiceRig rig;
    rig.noteOn (69);
    rig.pitchWheel (16383); // bends key 69 up
    rig.noteOff (69);
    rig.render (4800);
    rig.pitchWheel (8192); // back to centre while no voice plays key 69

    // 0.44 Hz is 0.1 % of 440.
    EXPECT_NEAR (playedPitch (rig, 69), 440.0, 0.44);

    // And a note started with the wheel held up starts bent.
    rig.noteOff (69);
    rig.render (4800);
    rig.pitchWheel (0);
    // With the wheel at 0 the new note starts 2 semitones down, 440 × 2^(-2/12) ≈ 392.0 Hz.
    EXPECT_NEAR (playedPitch (rig, 69), 440.0 * std::exp2 (-2.0 / 12.0), 0.44);
}

TEST (VessikVoice, ANoteExpressionOffsetIsTakenOnceAndSurvivesPitchWheelMoves)
{
    VoiceRig rig;
    // Offset in semitones for key 69 only: +12 doubles 440 to 880 Hz.
    rig.noteTuning[69].store (12.0);
    EXPECT_NEAR (playedPitch (rig, 69), 880.0, 0.88);
    // The voice consumes the offset at note start and the key's entry goes back to 0.
    EXPECT_EQ (rig.noteTuning[69].load(), 0.0);

    // 8192 + 4096 is half the upward range, +1 semitone, applied on top of the kept +12 offset:
    // 880 × 2^(1/12) ≈ 932.3 Hz.
    rig.pitchWheel (8192 + 4096); // +1 semitone, the offset stays
    rig.render (2048);
    auto bent = rig.render (65536);
    EXPECT_NEAR (peakFrequency (bent.getReadPointer (0), bent.getNumSamples(), rig.sampleRate), 880.0 * std::exp2 (1.0 / 12.0), 0.94);

    rig.pitchWheel (8192);
    rig.noteOff (69);
    rig.render (4800);
    EXPECT_NEAR (playedPitch (rig, 69), 440.0, 0.44) << "the next note on the key is untuned";

    // +0.5 semitones reaches only the note that takes it.
    rig.noteOff (69);
    rig.render (4800);
    rig.noteTuning[64].store (0.5);
    rig.noteOn (69);
    rig.noteOn (64);
    // Key 69 takes no offset, since only key 64 was set.
    EXPECT_NEAR (rig.voice (0).getNoteFrequency(), 440.0, 1e-9);
    EXPECT_NEAR (rig.voice (1).getNoteFrequency(), rig.tuning.getNoteFrequency (64) * std::exp2 (0.5 / 12.0), 1e-9);
}

TEST (VessikVoice, MonoBufferGetsTheLeftPathAndUnboundVoicesStaySilent)
{
    VoiceRig rig;
    rig.set ("oscAPan", -1.0f);
    rig.noteOn (69);
    // One channel only: with oscillator A panned hard left, the left path is what fills it.
    auto mono = rig.render (4096, {}, 1);
    EXPECT_GT (rms (mono.getReadPointer (0), 4096), 0.1);

    VoiceRig unbound (48000.0, false);
    unbound.noteOn (69);
    auto silent = unbound.render (4096);
    // Exactly zero, not merely quiet: unbound voices add nothing to the buffer.
    EXPECT_EQ (silent.getMagnitude (0, 4096), 0.0f);
}

TEST (VessikVoice, DefaultPatchStaysFiniteAtEverySampleRate)
{
    // The default cutoff of 20 kHz lies above Nyquist at 22.05, 32 and 39 kHz.
    for (const double rate : { 22050.0, 32000.0, 39000.0, 44100.0, 48000.0, 96000.0 })
    {
        // High note, full resonance, noise and the sub together stress the filter where the cutoff
        // is clamped below Nyquist.
        VoiceRig rig (rate);
        rig.set ("filtARes", 1.0f);
        rig.set ("noiseLevel", 1.0f);
        rig.set ("subLevel", 1.0f);
        rig.set ("subShape", 2.0f);
        rig.noteOn (100);
        auto buffer = rig.renderBlocks ((int) rate);
        EXPECT_TRUE (allFiniteAndNormal (buffer)) << rate;
        // Finite alone is not enough: the peak must also stay below 10 and the RMS above 0.05, so
        // the patch neither blows up nor goes silent.
        EXPECT_LT (buffer.getMagnitude (0, 0, buffer.getNumSamples()), 10.0f) << rate;
        EXPECT_GT (rms (buffer.getReadPointer (0), buffer.getNumSamples()), 0.05) << rate;
    }
}

TEST (VessikVoice, SubRoutingPutsTheSubBeforeOrAfterTheFilters)
{
    auto level = [] (int routing)
    {
        VoiceRig rig;
        rig.set ("oscALevel", 0.0f);
        rig.set ("subLevel", 1.0f);
        rig.set ("subRouting", (float) routing);
        rig.set ("filtAType", 1.0f); // LP24 at 20 Hz: closed for the 220 Hz sub
        rig.set ("filtACutoff", 20.0f);
        // Curve 3 fixes the velocity gain at 1, so the sub's full sine gives the RMS of 0.707.
        rig.set ("velocityCurve", 3.0f);
        rig.noteOn (69);
        rig.render (4096);
        auto buffer = rig.render (16384);
        return rms (buffer.getReadPointer (0), buffer.getNumSamples());
    };

    EXPECT_NEAR (level (0), std::sqrt (0.5), 0.01); // post-filter: the whole sine, both sides
    EXPECT_LT (level (1), 0.001);                   // pre-filter: filtered away
}

TEST (VessikVoice, ReadsTempoFreeRunningPhasesAndControllersFromTheBlockContext)
{
    // Declared before the rig, so it is destroyed after it and outlives the voices that point to
    // it.
    VoiceBlockContext context;
    VoiceRig rig;
    for (int i = 0; i < 16; ++i)
        rig.voice (i).setBlockContext (&context);

    context.tempoBpm = 60.0;
    context.freeRunLfoPhases = { 0.25, 0.0, 0.0, 0.0 };
    context.modWheel = 1.0f;
    rig.set ("lfo1FreeRun", 1.0f);
    rig.set ("lfo1Sync", 1.0f);   // "1/4" at 60 BPM: 1 Hz
    rig.set ("lfo2Rate", 2.0f);   // retriggered at note start
    rig.set ("modSlot0Src", 9.0f); // mod wheel -> osc mix: B only
    rig.set ("modSlot0Dst", 7.0f);
    rig.set ("modSlot0Amt", 1.0f);
    rig.set ("modSlot0On", 1.0f);
    rig.set ("oscBLevel", 1.0f);
    rig.set ("oscBCoarse", 12.0f);

    rig.noteOn (69);
    auto& voice = rig.voice (0);
    // The note-on rendered one sample: LFO 1 at 1 Hz advanced 1/48000 from the shared 0.25, LFO 2
    // at 2 Hz advanced 2/48000 from 0.
    EXPECT_NEAR (voice.getLfo (0).getPhase(), 0.25 + 1.0 / 48000.0, 1e-12); // took the shared phase
    EXPECT_NEAR (voice.getLfo (1).getPhase(), 2.0 / 48000.0, 1e-12);        // started from 0

    rig.render (2048);
    auto buffer = rig.render (32768);
    EXPECT_NEAR (peakFrequency (buffer.getReadPointer (0), buffer.getNumSamples(), rig.sampleRate), 880.0, 0.9);
    // The full mod wheel moves the mix entirely to B, so A's 440 Hz is gone.
    EXPECT_LT (toneAmplitude (buffer.getReadPointer (0), buffer.getNumSamples(), rig.sampleRate, 440.0), 0.001);
}

TEST (VessikVoice, TheProcessorHandsItsTempoFreeRunningPhasesAndControllersToItsVoicesEachBlock)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    KVessikAudioProcessor processor;
    processor.prepareToPlay (rate, blockSize);

    auto set = [&processor] (const char* id, float plainValue)
    {
        auto* parameter = processor.parameterTree.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        // The host call takes a 0..1 value, hence the conversion from the plain value.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    };
    for (const auto* osc : { "oscA", "oscB" })
    {
        set ((juce::String (osc) + "Table").toRawUTF8(), 3.0f); // Sine
        set ((juce::String (osc) + "Level").toRawUTF8(), 1.0f);
    }
    set ("oscMix", 0.0f);
    set ("oscBCoarse", 7.0f);
    set ("filtAType", 0.0f);
    set ("filtBType", 0.0f);
    set ("lfo1FreeRun", 1.0f);
    set ("lfo1Sync", 1.0f);        // "1/4"
    set ("modSlot0Src", 9.0f);     // mod wheel -> osc mix: B only
    set ("modSlot0Dst", 7.0f);
    set ("modSlot0Amt", 1.0f);
    set ("modSlot0On", 1.0f);
    set ("modSlot1Src", 10.0f);    // aftertouch -> pitch: one octave up
    set ("modSlot1Dst", 23.0f);
    set ("modSlot1Amt", 1.0f);
    set ("modSlot1On", 1.0f);

    processor.hostBpm = 60.0;      // no play head: the tempo stays
    processor.freeRunLfoPhases = { 0.25, 0.0, 0.0, 0.0 };

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // All three events sit at sample 0 of the first block: full mod wheel, full channel pressure,
    // then the note.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 127), 0);
    midi.addEvent (juce::MidiMessage::channelPressureChange (1, 127), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, 1.0f), 0);
    processor.processBlock (buffer, midi);

    VessikVoice* playing = nullptr;
    for (int i = 0; i < processor.synth.getNumVoices(); ++i)
        if (processor.synth.getVoice (i)->isVoiceActive())
            playing = static_cast<VessikVoice*> (processor.synth.getVoice (i));
    ASSERT_NE (playing, nullptr);
    EXPECT_NEAR (playing->getLfo (0).getPhaseIncrement(), 1.0 / rate, 1e-12);           // 1 Hz at 60 BPM
    // One 512-sample block on from the shared phase of 0.25.
    EXPECT_NEAR (playing->getLfo (0).getPhase(), 0.25 + blockSize / rate, 1e-12);        // from the shared phase

    constexpr int length = 32768;
    juce::AudioBuffer<float> all (1, length);
    // Starts at -4 blocks so four blocks are rendered and discarded before the 32768 measured
    // samples.
    for (int start = -4 * blockSize; start < length; start += blockSize)
    {
        juce::MidiBuffer none;
        processor.processBlock (buffer, none);
        if (start >= 0)
            all.copyFrom (0, start, buffer, 0, 0, blockSize);
    }
    // B at +7 semitones (440 × 2^(7/12) ≈ 659.3 Hz) raised an octave by aftertouch ≈ 1318.5 Hz.
    const double expected = 2.0 * 440.0 * std::exp2 (7.0 / 12.0);
    EXPECT_NEAR (peakFrequency (all.getReadPointer (0), length, rate), expected, 1.0);
    // Checks A's pitch with and without the aftertouch octave: the mix left neither.
    for (const double oscillatorA : { 440.0, 880.0 })
        EXPECT_LT (toneAmplitude (all.getReadPointer (0), length, rate, oscillatorA), 0.001) << oscillatorA;
}

TEST (VessikVoice, NoiseAndSubRunOnlyAboveALevelOf0001)
{
    struct Case { const char* id; float level; bool audible; };
    const Case cases[] { { "noiseLevel", 0.001f, false }, { "noiseLevel", 0.002f, true },
                         { "subLevel", 0.001f, false }, { "subLevel", 0.002f, true } };

    for (const auto& c : cases)
    {
        VoiceRig rig;
        rig.set ("oscALevel", 0.0f);
        rig.owner.tree.getRawParameterValue (c.id)->store (c.level); // exactly this level
        rig.noteOn (69);
        auto buffer = rig.render (4096);
        // A level of 0.001 must give exact silence, 0.002 any output at all.
        EXPECT_EQ (buffer.getMagnitude (0, 0, 4096) > 0.0f, c.audible) << c.id << " at " << c.level;
    }
}
