// What every output effect owes the audio thread: no allocation once prepared, no NaN,
// infinity or subnormal out whatever comes in, and no harm from blocks of unexpected size
// or channel count.
#include "engine/effects/Distortion.h"
#include "engine/effects/PlateReverb.h"
#include "engine/effects/StereoChorus.h"
#include "engine/effects/StereoDelay.h"
#include "engine/effects/ThreeBandEq.h"
#include "effects/AllocationCounter.h"
#include "effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

using namespace effectTests;

namespace
{
    /** One effect behind a uniform face, so every check runs over all five. */
    struct EffectUnderTest
    {
        // Filled by bind; both forward to one shared effect instance.
        std::function<void (const juce::dsp::ProcessSpec&)> prepare;
        std::function<void (juce::dsp::AudioBlock<float>)> process;
        /** A busy, audible setting; `variation` in 0..1 moves every value a little. */
        std::function<void (float variation)> setTypical;
        /** Every setter receives the same value. */
        std::function<void (float)> setAll;
        /** A setting whose tail fades below the smallest normal float within a few seconds. */
        std::function<void()> setShortTail = [] {};
    };

    // Each lambda holds its own copy of the shared_ptr, so the effect lives as long as any copy of
    // the EffectUnderTest does, and every field acts on the same instance.
    template <typename Effect>
    void bind (EffectUnderTest& e, std::shared_ptr<Effect> effect)
    {
        e.prepare = [effect] (const juce::dsp::ProcessSpec& spec) { effect->prepare (spec); };
        e.process = [effect] (juce::dsp::AudioBlock<float> block) { effect->process (juce::dsp::ProcessContextReplacing<float> (block)); };
    }

    EffectUnderTest makeDistortion()
    {
        EffectUnderTest e;
        auto d = std::make_shared<Distortion>();
        bind (e, d);
        // Tube at drive 0.4 and mix 0.9 when v is 0, moving to drive 0.9 and mix 0.6 when v is 1.
        e.setTypical = [d] (float v) { d->setType (Distortion::tube); d->setDrive (0.4f + 0.5f * v); d->setMix (0.9f - 0.3f * v); };
        // The type is left as it is; only drive and mix get the shared value.
        e.setAll = [d] (float x) { d->setDrive (x); d->setMix (x); };
        return e;
    }

    EffectUnderTest makeChorus()
    {
        EffectUnderTest e;
        auto c = std::make_shared<StereoChorus>();
        bind (e, c);
        e.setTypical = [c] (float v) { c->setRate (0.5f + 4.0f * v); c->setDepth (0.7f + 0.3f * v); c->setMix (0.8f - 0.2f * v); };
        e.setAll = [c] (float x) { c->setRate (x); c->setDepth (x); c->setMix (x); };
        return e;
    }

    EffectUnderTest makeDelay()
    {
        EffectUnderTest e;
        auto d = std::make_shared<StereoDelay>();
        bind (e, d);
        // Delay times of 20 to 30 ms at feedback 0.9 in mode 1, so the repeats keep sounding for a
        // long time.
        e.setTypical = [d] (float v) { d->setDelayTime (0.02f + 0.01f * v); d->setFeedback (0.9f); d->setMode (1); d->setMix (0.7f + 0.2f * v); };
        e.setAll = [d] (float x) { d->setDelayTime (x); d->setFeedback (x); d->setMix (x); };
        // Lower feedback makes the repeats die away, so the subnormal test sees the tail reach
        // silence within its eight seconds.
        e.setShortTail = [d] { d->setFeedback (0.3f); };
        return e;
    }

    EffectUnderTest makeReverb()
    {
        EffectUnderTest e;
        auto r = std::make_shared<PlateReverb>();
        bind (e, r);
        e.setTypical = [r] (float v)
        {
            r->setSize (0.95f); r->setDamping (0.3f + 0.2f * v); r->setPredelay (5.0f + 10.0f * v);
            r->setMix (0.5f + 0.3f * v); r->setModDepth (1.0f); r->setModRate (5.0f - 4.0f * v);
        };
        e.setAll = [r] (float x) { r->setSize (x); r->setDamping (x); r->setPredelay (x); r->setMix (x); r->setModDepth (x); r->setModRate (x); };
        // A small size shortens the reverb tail for the same reason.
        e.setShortTail = [r] { r->setSize (0.1f); };
        return e;
    }

    EffectUnderTest makeEq()
    {
        EffectUnderTest e;
        auto q = std::make_shared<ThreeBandEq>();
        bind (e, q);
        e.setTypical = [q] (float v) { q->setLowGain (12.0f - 3.0f * v); q->setMidGain (-12.0f + 6.0f * v); q->setMidFreq (300.0f + 7000.0f * v); q->setHighGain (9.0f); };
        e.setAll = [q] (float x) { q->setLowGain (x); q->setMidGain (x); q->setMidFreq (x); q->setHighGain (x); };
        return e;
    }

    // Each test builds fresh instances through make, so no state carries from one test to the
    // next.
    const struct { const char* name; EffectUnderTest (*make)(); } effects[] = {
        { "distortion", makeDistortion },
        { "chorus", makeChorus },
        { "delay", makeDelay },
        { "reverb", makeReverb },
        { "equaliser", makeEq },
    };

    /** Processes channel buffers in blocks of the given size. */
    void run (EffectUnderTest& effect, std::vector<std::vector<float>>& channels, size_t blockSize)
    {
        // Every channel is taken to be as long as the first; the pointer array limits the count to
        // eight channels.
        const size_t length = channels[0].size();
        std::array<float*, 8> pointers {};

        for (size_t start = 0; start < length; start += blockSize)
        {
            for (size_t c = 0; c < channels.size(); ++c)
                pointers[c] = channels[c].data() + start;
            // std::min trims the final block: 4096 samples in blocks of 512 are eight full blocks,
            // while 8192 * 3 in blocks of 8192 are three.
            effect.process (juce::dsp::AudioBlock<float> (pointers.data(), channels.size(), std::min (blockSize, length - start)));
        }
    }

    // Deterministic, so two calls with the same arguments give identical buffers; this lets later
    // tests compare outputs for exact equality.
    std::vector<std::vector<float>> music (size_t numChannels, size_t length, double rate = 48000.0)
    {
        // Each channel gets its own slow sine, at 0.01 * (c + 1) radians per sample, plus a shared
        // 2345 Hz tone, so the peak stays within 0.6.
        std::vector<std::vector<float>> channels (numChannels, std::vector<float> (length));
        for (size_t c = 0; c < numChannels; ++c)
            for (size_t i = 0; i < length; ++i)
                channels[c][i] = 0.4f * (float) std::sin (0.01 * (double) (i * (c + 1)))
                                 + 0.2f * (float) std::sin (juce::MathConstants<double>::twoPi * 2345.0 * (double) i / rate);
        return channels;
    }
}

TEST (EffectSafety, ProcessingAndSettingAllocateNothingOncePrepared)
{
    for (const auto& entry : effects)
    {
        auto effect = entry.make();
        effect.setTypical (0.0f);
        // Setters run before prepare here, while allocations are not yet counted; only what
        // follows prepare is checked.
        effect.prepare (stereoSpec (48000.0, 256));
        auto channels = music (2, 256);

        // The buffer comes from music before counting starts, so only work done inside the effects
        // and setters can be counted.
        ScopedAllocationCount allocations;
        for (int block = 0; block < 200; ++block)
        {
            // Setters are called inside the counted region too, with variations cycling 0, 0.1 up
            // to 0.9 every ten blocks, so parameter changes must not allocate either.
            effect.setTypical ((float) (block % 10) / 10.0f);
            // The same 256-sample buffer is processed 200 times in place, each pass taking the
            // previous output as input: about 1.07 s of audio at 48 kHz.
            run (effect, channels, 256);
        }
        EXPECT_EQ (allocations.count(), 0u) << entry.name;
    }
}

TEST (EffectSafety, HostileSamplesNeverComeOutAsNaNInfinityOrSubnormals)
{
    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
                              -1.0e30f, 3.0e20f, 1.0e-40f, -1.0e-45f };

    for (const auto& entry : effects)
    {
        auto effect = entry.make();
        effect.setTypical (0.5f);
        effect.prepare (stereoSpec (48000.0, 512));

        // Hostile samples inside music, then three seconds of silence, then music again.
        auto channels = music (2, 48000 * 5);
        // Channel 0 gets the values in order at 1000, 1037 up to 1259; channel 1 gets them in
        // reverse at 1200, 1253 up to 1571, all within the first second.
        for (size_t i = 0; i < std::size (hostile); ++i)
        {
            channels[0][1000 + 37 * i] = hostile[i];
            channels[1][1200 + 53 * i] = hostile[std::size (hostile) - 1 - i];
        }
        // Seconds one to four are zeroed, so any tail the hostile samples leave must decay without
        // turning subnormal.
        for (auto& c : channels)
            std::fill (c.begin() + 48000, c.begin() + 48000 * 4, 0.0f);

        run (effect, channels, 512);

        for (size_t c = 0; c < 2; ++c)
        {
            // Every sample of the five seconds must be finite and normal, including the decay in
            // the silence.
            EXPECT_EQ (firstUnhealthySample (channels[c]), -1) << entry.name << ", channel " << c;
            // Still making sound afterwards: the state was not poisoned.
            EXPECT_GT (rms (channels[c], 48000 * 4 + 4800), 0.01) << entry.name << ", channel " << c;
        }
    }
}

TEST (EffectSafety, ATailDecayingIntoSilenceLeavesNoSubnormals)
{
    for (const auto& entry : effects)
    {
        auto effect = entry.make();
        effect.setTypical (0.2f);
        // Applied after setTypical so it overrides it; for the effects with the default no-op, the
        // typical setting is used.
        effect.setShortTail();
        effect.prepare (stereoSpec (44100.0, 512));

        std::vector<std::vector<float>> channels (2, std::vector<float> (44100 * 8, 0.0f));
        // One unit impulse at sample 0 on both channels, then eight seconds of zeros at 44.1 kHz
        // for the tail to decay in.
        channels[0][0] = channels[1][0] = 1.0f;
        run (effect, channels, 512);

        EXPECT_EQ (firstUnhealthySample (channels[0]), -1) << entry.name;
        EXPECT_EQ (firstUnhealthySample (channels[1]), -1) << entry.name;
    }
}

TEST (EffectSafety, SetterValuesThatAreNotNumbersAreIgnored)
{
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() })
    {
        for (const auto& entry : effects)
        {
            auto reference = entry.make();
            auto poked = entry.make();
            // Both instances get identical settings and preparation, so any later difference can
            // only come from the bad values.
            for (auto* e : { &reference, &poked })
            {
                e->setTypical (0.3f);
                e->prepare (stereoSpec (48000.0, 512));
            }
            // Set after prepare: if each setter rejects a non-number, poked keeps exactly the
            // reference state.
            poked.setAll (bad);

            auto expected = music (2, 48000);
            auto actual = expected;
            run (reference, expected, 512);
            run (poked, actual, 512);

            // Vector equality is exact, sample for sample, and music gives both runs the same
            // input.
            EXPECT_EQ (actual, expected) << entry.name << " with " << bad;
        }
    }
}

TEST (EffectSafety, BlocksLongerThanPreparedAreProcessedAsIfSplit)
{
    for (const auto& entry : effects)
    {
        auto split = entry.make();
        auto whole = entry.make();
        for (auto* e : { &split, &whole })
        {
            e->setTypical (0.4f);
            // Both are prepared for 64-sample blocks; whole then gets blocks of 8192, 128 times
            // the prepared size.
            e->prepare (stereoSpec (48000.0, 64));
        }

        auto expected = music (2, 8192 * 3);
        auto actual = expected;
        // 24576 samples, cut into 64-sample blocks for split and into three 8192-sample blocks for
        // whole.
        run (split, expected, 64);
        run (whole, actual, 8192);

        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < expected[c].size(); ++i)
                ASSERT_NEAR (actual[c][i], expected[c][i], 1.0e-5f) << entry.name << ", channel " << c << ", sample " << i;
    }
}

TEST (EffectSafety, EmptyMonoAndWideBlocksAreHandled)
{
    for (const auto& entry : effects)
    {
        auto stereo = entry.make();
        auto wide = entry.make();
        auto mono = entry.make();
        for (auto* e : { &stereo, &wide, &mono })
        {
            e->setTypical (0.6f);
            e->prepare (stereoSpec (44100.0, 512));
        }

        // Empty blocks change nothing.
        float* none[] = { nullptr, nullptr };
        // If this zero-length block changed the stereo instance's state, its output below would no
        // longer match the wide instance's first two channels.
        stereo.process (juce::dsp::AudioBlock<float> (none, 2, 0));

        // Channels beyond the two prepared ones are left alone; the first two are processed as stereo.
        auto expected = music (2, 4096);
        // Channels 0 and 1 of music(4) equal music(2), since each sample depends only on its
        // channel index and position.
        auto actual = music (4, 4096);
        const auto untouched = actual;
        run (stereo, expected, 512);
        run (wide, actual, 512);
        // Exact equality: the extra channels must not change how the first two are processed.
        EXPECT_EQ (actual[0], expected[0]) << entry.name;
        EXPECT_EQ (actual[1], expected[1]) << entry.name;
        EXPECT_EQ (actual[2], untouched[2]) << entry.name;
        EXPECT_EQ (actual[3], untouched[3]) << entry.name;

        // A single channel is processed and stays healthy.
        auto single = music (1, 4096);
        const auto before = single;
        run (mono, single, 512);
        EXPECT_EQ (firstUnhealthySample (single[0]), -1) << entry.name;
        // The output must differ from the input, so the mono block was not passed through
        // untouched.
        EXPECT_NE (single[0], before[0]) << entry.name;
    }
}

TEST (EffectSafety, ProcessingBeforePrepareLeavesTheSignalAlone)
{
    for (const auto& entry : effects)
    {
        auto effect = entry.make();
        auto channels = music (2, 1024);
        const auto input = channels;
        // No prepare call at all; the signal must come back bit for bit unchanged.
        run (effect, channels, 512);
        EXPECT_EQ (channels, input) << entry.name;
    }
}

TEST (EffectSafety, AMixTurnedUpAfterPrepareFadesInFromDry)
{
    // The mixers ramp over 50 ms towards a new mix; after preparation they start dry, so
    // switching an effect in does not begin with a burst of fully wet signal.
    StereoDelay delay;
    PlateReverb reverb;
    delay.prepare (stereoSpec (48000.0));
    reverb.prepare (stereoSpec (48000.0));
    // Both mixes are set after prepare, so each mixer starts its ramp from dry.
    delay.setMix (0.5f);
    reverb.setMix (0.5f);

    auto throughDelay = StereoSignal::impulse (4800);
    auto throughReverb = throughDelay;
    throughDelay.processWith (delay);
    throughReverb.processWith (reverb);

    // Sample 0 of an impulse is still almost pure dry, at about 1.0, because the ramp has only
    // just begun.
    EXPECT_NEAR (throughDelay.left[0], 1.0f, 1.0e-3f);
    EXPECT_NEAR (throughReverb.left[0], 1.0f, 1.0e-3f);
}

TEST (EffectSafety, AMixSetBeforePrepareOrResetStartsThereWithoutARamp)
{
    // The processor hands each effect its mix before preparing it; a mix ramp in progress when
    // the effect is prepared again (at another rate) or reset ends there too. Either way the
    // next sample is mixed at the new value: 0.3 dry and 0.7 wet.
    enum class Start { prepared, preparedAgainMidRamp, resetMidRamp };
    constexpr float mix = 0.7f;

    // Generic, so the same steps drive StereoDelay, PlateReverb and Distortion.
    const auto start = [] (auto& effect, Start how)
    {
        if (how == Start::prepared)
        {
            effect.setMix (mix);
            effect.prepare (stereoSpec (48000.0));
            return;
        }

        effect.setMix (0.2f);
        // For the prepare-again case the first prepare is at 44.1 kHz, so the second one changes
        // the rate.
        effect.prepare (stereoSpec (how == Start::preparedAgainMidRamp ? 44100.0 : 48000.0));
        auto before = StereoSignal::sine (1024, 440.0, 48000.0);
        before.processWith (effect);
        effect.setMix (mix); // a 50 ms ramp begins ...
        // 100 samples at 48 kHz are about 2 ms into the 50 ms ramp, leaving the mix between 0.2
        // and 0.7.
        auto part = StereoSignal::sine (100, 440.0, 48000.0);
        part.processWith (effect); // ... and is under way

        if (how == Start::preparedAgainMidRamp)
            effect.prepare (stereoSpec (48000.0));
        else
            effect.reset();
    };

    for (const auto how : { Start::prepared, Start::preparedAgainMidRamp, Start::resetMidRamp })
    {
        SCOPED_TRACE ((int) how);

        // Delay and reverb: nothing of an impulse is wet at its first sample, so it is the dry gain.
        StereoDelay delay;
        PlateReverb reverb;
        start (delay, how);
        start (reverb, how);
        auto throughDelay = StereoSignal::impulse (256);
        auto throughReverb = throughDelay;
        throughDelay.processWith (delay);
        throughReverb.processWith (reverb);
        // With mix 0.7 the dry gain is 0.3, and an impulse has no wet part yet at sample 0.
        EXPECT_FLOAT_EQ (throughDelay.left[0], 1.0f - mix);
        // The reverb is checked on the right channel, the delay on the left.
        EXPECT_FLOAT_EQ (throughReverb.right[0], 1.0f - mix);

        // Distortion, hard clip at drive 1: a constant 0.05 is 0.05 dry and 0.5 wet once the
        // filters have settled.
        Distortion distortion;
        distortion.setType (Distortion::hardClip);
        distortion.setDrive (1.0f);
        // Type and drive are set before start, so the first prepare already sees them.
        start (distortion, how);
        StereoSignal constant (256);
        std::fill (constant.left.begin(), constant.left.end(), 0.05f);
        constant.right = constant.left;
        constant.processWith (distortion);
        // Samples before 128 are skipped while the oversampling filters settle; after that the
        // expected value is 0.3 * 0.05 + 0.7 * 0.5 = 0.365, since drive 1 turns 0.05 into 0.5,
        // which the hard clip passes.
        for (size_t i = 128; i < 256; ++i)
            ASSERT_NEAR (constant.left[i], (1.0f - mix) * 0.05f + mix * 0.5f, 1.0e-4f) << i;
    }
}
