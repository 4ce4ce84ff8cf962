// Every effect against its reference (the code as it was before its fast path), fed the same
// signal with the same setter calls: over parameter sets including the extremes, parameters that
// move every block, block sizes from 1 to beyond the prepared size, mono and stereo, 44.1 and
// 96 kHz, every output sample must agree within 1e-5 absolute.
#include "engine/effects/Distortion.h"
#include "engine/effects/PlateReverb.h"
#include "engine/effects/StereoChorus.h"
#include "engine/effects/StereoDelay.h"
#include "engine/effects/ThreeBandEq.h"
#include "effects/ReferenceDistortion.h"
#include "effects/ReferencePlateReverb.h"
#include "effects/ReferenceStereoChorus.h"
#include "effects/ReferenceStereoDelay.h"
#include "effects/ReferenceThreeBandEq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
    /** Full scale is 1; the effects' outputs stay within a few units even at the extremes. */
    constexpr float tolerance = 1.0e-5f;

    // The block size and channel count given to prepare, then the ones actually passed to process,
    // which may differ from them.
    struct Layout
    {
        int preparedBlock, block, preparedChannels, channels;
    };

    // Seven layouts, each run at both sample rates, for every case.
    const Layout layouts[] = {
        { 512, 512, 2, 2 },
        { 512, 1, 2, 2 },
        { 512, 37, 2, 2 },
        { 512, 2048, 2, 2 },  // longer than prepared: split inside
        { 2048, 2048, 2, 2 },
        { 512, 100, 2, 1 },   // a mono block into a stereo effect
        { 256, 256, 1, 1 },   // prepared mono
    };

    const double sampleRates[] = { 44100.0, 96000.0 };

    /** Detuned saws and noise, loud enough to drive every curve, a few hostile samples, then
        a stretch of silence for the tails. */
    std::vector<float> makeSignal (size_t length, int channel)
    {
        std::vector<float> s (length, 0.0f);
        // A fixed seed per channel, so the fast and the reference run of a case get identical
        // noise.
        juce::Random random (1234 + channel);
        // The last quarter stays zero, leaving room for tails to decay.
        const size_t sounding = length * 3 / 4;

        for (size_t i = 0; i < sounding; ++i)
        {
            const double t = (double) i;
            // fmod of a steadily growing phase gives a 0-to-1 ramp, scaled to -1..1; channel 1
            // runs 0.0002 cycles per sample faster than channel 0.
            const double saw1 = 2.0 * std::fmod (t * (0.0031 + 0.0002 * channel), 1.0) - 1.0;
            const double saw2 = 2.0 * std::fmod (t * 0.00517, 1.0) - 1.0;
            // The swell moves between 0 and 1, so the peak stays below 0.45 + 0.35 + 0.1 = 0.9.
            const double swell = 0.5 + 0.5 * std::sin (t * 0.0007);
            s[i] = (float) (swell * (0.45 * saw1 + 0.35 * saw2) + 0.2 * (random.nextDouble() - 0.5));
        }

        // The hostile samples sit at eighths of the sounding part: 0.15 s at 44.1 kHz is 6615
        // samples, 4961 of them sounding, so q = 620 and they fall at 620, 1240, 1860, 2480 and
        // 3100.
        const size_t q = sounding / 8;
        s[q] = std::numeric_limits<float>::quiet_NaN();
        s[2 * q] = std::numeric_limits<float>::infinity();
        s[3 * q] = -3.0e6f;
        s[4 * q] = 1.0e-40f;
        s[5 * q] = 40.0f;
        return s;
    }

    struct RunResult
    {
        std::vector<float> left, right;
    };

    template <typename Effect, typename Setter>
    RunResult run (double sampleRate, const Layout& layout, size_t length, Setter&& set)
    {
        Effect effect;
        // Parameters are set once before prepare, so the effect starts at them, and then again
        // before every block.
        set (effect, 0);
        effect.prepare ({ sampleRate, (juce::uint32) layout.preparedBlock, (juce::uint32) layout.preparedChannels });

        // Both channels are always filled; when a layout processes one channel, the right one
        // stays untouched and is never compared.
        RunResult r { makeSignal (length, 0), makeSignal (length, 1) };
        int blockIndex = 0;

        for (size_t start = 0; start < length; start += (size_t) layout.block, ++blockIndex)
        {
            set (effect, blockIndex);
            const size_t n = std::min ((size_t) layout.block, length - start);
            float* channels[] = { r.left.data() + start, r.right.data() + start };
            // The channel count comes from the layout, so a mono block uses only the first
            // pointer.
            juce::dsp::AudioBlock<float> block (channels, (size_t) layout.channels, n);
            effect.process (juce::dsp::ProcessContextReplacing<float> (block));
        }

        return r;
    }

    /** Runs the fast and the reference effect over every layout and rate; returns the largest
        difference seen and fails the test at the first sample beyond the tolerance. */
    template <typename Fast, typename Reference, typename Setter>
    float expectSameAsReference (const std::string& name, double seconds, Setter&& set)
    {
        float largest = 0.0f;

        for (const double rate : sampleRates)
        {
            for (const auto& layout : layouts)
            {
                // 0.15 s gives 6615 samples at 44.1 kHz and 14400 at 96 kHz.
                const auto length = (size_t) (seconds * rate);
                const auto fast = run<Fast> (rate, layout, length, set);
                const auto reference = run<Reference> (rate, layout, length, set);

                for (size_t i = 0; i < length; ++i)
                {
                    for (int ch = 0; ch < layout.channels; ++ch)
                    {
                        const float a = ch == 0 ? fast.left[i] : fast.right[i];
                        const float b = ch == 0 ? reference.left[i] : reference.right[i];
                        const float difference = std::abs (a - b);

                        // Written as a negated comparison so a NaN difference fails too, since
                        // every comparison with NaN is false.
                        if (! (difference <= tolerance))
                        {
                            ADD_FAILURE() << name << ": " << rate << " Hz, prepared " << layout.preparedBlock << " x "
                                          << layout.preparedChannels << ", blocks of " << layout.block << " x "
                                          << layout.channels << ", channel " << ch << ", sample " << i
                                          << ": " << a << " vs reference " << b;
                            // Stops at the first failing sample rather than reporting every later
                            // one.
                            return difference;
                        }

                        largest = std::max (largest, difference);
                    }
                }
            }
        }

        // The largest difference of each case, for the test report (--gtest_output=xml).
        char text[32];
        std::snprintf (text, sizeof text, "%.3g", (double) largest);
        ::testing::Test::RecordProperty (name, text);
        return largest;
    }

    /** A value that moves every block: from a to b and back over 16 blocks. */
    float sweep (int blockIndex, float a, float b)
    {
        // Period of 32 blocks: t rises as step / 16 up to 1 at block 16, then falls back, so block
        // 8 gives the midpoint and block 24 the midpoint again.
        const int step = blockIndex % 32;
        const float t = (float) (step < 16 ? step : 32 - step) / 16.0f;
        return a + (b - a) * t;
    }
}

TEST (EffectFastPaths, DistortionMatchesItsReference)
{
    struct Case { const char* name; int type; float drive, mix; bool moving; };
    const Case cases[] = {
        { "soft clip", Distortion::softClip, 0.5f, 0.5f, false },
        { "soft clip, full drive, wet", Distortion::softClip, 1.0f, 1.0f, false },
        { "soft clip, no drive", Distortion::softClip, 0.0f, 0.7f, false },
        { "hard clip", Distortion::hardClip, 0.8f, 1.0f, false },
        { "tube", Distortion::tube, 0.6f, 0.8f, false },
        { "tube, full drive", Distortion::tube, 1.0f, 1.0f, false },
        { "fold", Distortion::fold, 0.3f, 1.0f, false },
        { "fold, full drive", Distortion::fold, 1.0f, 0.5f, false },
        { "unknown type", 7, 1.0f, 1.0f, false },
        { "dry", Distortion::softClip, 1.0f, 0.0f, false },
        { "moving drive, mix and type", -1, 0.0f, 0.0f, true },
    };

    for (const auto& c : cases)
    {
        const auto set = [&c] (auto& fx, int block)
        {
            if (c.moving)
            {
                // The type moves through 0 to 3, changing every five blocks; drive and mix sweep
                // out of phase with each other.
                fx.setType ((block / 5) % 4);
                fx.setDrive (sweep (block, 0.0f, 1.0f));
                fx.setMix (sweep (block + 7, 0.0f, 1.0f));
            }
            else
            {
                fx.setType (c.type);
                fx.setDrive (c.drive);
                fx.setMix (c.mix);
            }
        };

        expectSameAsReference<Distortion, effectReference::Distortion> (c.name, 0.15, set);
    }
}

TEST (EffectFastPaths, ChorusMatchesItsReference)
{
    struct Case { const char* name; float rate, depth, mix; bool moving; };
    const Case cases[] = {
        { "typical", 1.0f, 0.5f, 0.4f, false },
        { "slowest, deepest, wet", 0.1f, 1.0f, 1.0f, false },
        { "fastest", 10.0f, 1.0f, 0.5f, false },
        { "no depth", 3.0f, 0.0f, 0.6f, false },
        { "out-of-range depth", 2.0f, 8.0f, 0.5f, false },
        { "moving rate, depth and mix", 0.0f, 0.0f, 0.0f, true },
    };

    for (const auto& c : cases)
    {
        const auto set = [&c] (auto& fx, int block)
        {
            // Each parameter starts its sweep at another block offset, so they do not move in
            // step.
            fx.setRate (c.moving ? sweep (block, 0.1f, 10.0f) : c.rate);
            fx.setDepth (c.moving ? sweep (block + 3, 0.0f, 1.0f) : c.depth);
            fx.setMix (c.moving ? sweep (block + 9, 0.0f, 1.0f) : c.mix);
        };

        expectSameAsReference<StereoChorus, effectReference::StereoChorus> (c.name, 0.15, set);
    }
}

TEST (EffectFastPaths, DelayMatchesItsReference)
{
    struct Case { const char* name; float seconds, feedback; int mode; float mix; bool moving; };
    const Case cases[] = {
        { "typical ping-pong", 0.011f, 0.4f, StereoDelay::pingPong, 0.3f, false },
        { "shortest, most feedback", 0.001f, 0.95f, StereoDelay::normal, 1.0f, false },
        { "zero time", 0.0f, 0.5f, StereoDelay::normal, 0.5f, false },
        { "long", 0.09f, 0.8f, StereoDelay::pingPong, 0.7f, false },
        { "moving time and feedback", 0.0f, 0.0f, 0, 0.0f, true },
    };

    for (const auto& c : cases)
    {
        const auto set = [&c] (auto& fx, int block)
        {
            fx.setDelayTime (c.moving ? sweep (block, 0.001f, 0.02f) : c.seconds);
            fx.setFeedback (c.moving ? sweep (block + 5, 0.0f, 0.95f) : c.feedback);
            // The mode alternates between 0 and 1 every seven blocks.
            fx.setMode (c.moving ? (block / 7) % 2 : c.mode);
            fx.setMix (c.moving ? sweep (block + 11, 0.0f, 1.0f) : c.mix);
        };

        expectSameAsReference<StereoDelay, effectReference::StereoDelay> (c.name, 0.15, set);
    }

    // At the longest times the line is read up to its last samples (at 96 kHz, 2 s is the
    // whole line).
    for (const float seconds : { 2.0f, 1.99999f })
    {
        const auto set = [seconds] (auto& fx, int)
        {
            fx.setDelayTime (seconds);
            fx.setFeedback (0.9f);
            fx.setMode (StereoDelay::pingPong);
            fx.setMix (1.0f);
        };

        // The case name carries the value as std::to_string prints it, such as "longest 2.000000".
        expectSameAsReference<StereoDelay, effectReference::StereoDelay> ("longest " + std::to_string (seconds), 2.03, set);
    }
}

TEST (EffectFastPaths, PlateReverbMatchesItsReference)
{
    struct Case { const char* name; float size, damping, predelayMs, mix, modDepth, modRate; bool moving; };
    const Case cases[] = {
        { "typical", 0.7f, 0.5f, 20.0f, 0.5f, 0.3f, 1.0f, false },
        { "largest, undamped, fully modulated", 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 5.0f, false },
        { "smallest, fully damped", 0.0f, 1.0f, 200.0f, 1.0f, 0.0f, 0.1f, false },
        { "slow deep modulation", 0.9f, 0.3f, 5.0f, 0.8f, 1.0f, 0.1f, false },
        { "moving everything", 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, true },
    };

    for (const auto& c : cases)
    {
        const auto set = [&c] (auto& fx, int block)
        {
            fx.setSize (c.moving ? sweep (block, 0.2f, 1.0f) : c.size);
            fx.setDamping (c.moving ? sweep (block + 2, 0.0f, 1.0f) : c.damping);
            fx.setPredelay (c.moving ? sweep (block + 4, 0.0f, 30.0f) : c.predelayMs);
            fx.setMix (c.moving ? sweep (block + 6, 0.0f, 1.0f) : c.mix);
            fx.setModDepth (c.moving ? sweep (block + 8, 0.0f, 1.0f) : c.modDepth);
            fx.setModRate (c.moving ? sweep (block + 10, 0.1f, 5.0f) : c.modRate);
        };

        expectSameAsReference<PlateReverb, effectReference::PlateReverb> (c.name, 0.3, set);
    }
}

TEST (EffectFastPaths, EqualiserMatchesItsReference)
{
    struct Case { const char* name; float low, mid, frequency, high; bool moving; };
    const Case cases[] = {
        { "typical", 3.0f, -2.0f, 1000.0f, 2.0f, false },
        { "all boosted", 12.0f, 12.0f, 8000.0f, 12.0f, false },
        { "all cut", -12.0f, -12.0f, 200.0f, -12.0f, false },
        { "flat", 0.0f, 0.0f, 1000.0f, 0.0f, false },
        { "mid below two hertz", 0.0f, 6.0f, 0.5f, 0.0f, false },
        { "moving gains and frequency", 0.0f, 0.0f, 0.0f, 0.0f, true },
    };

    for (const auto& c : cases)
    {
        const auto set = [&c] (auto& fx, int block)
        {
            fx.setLowGain (c.moving ? sweep (block, -12.0f, 12.0f) : c.low);
            fx.setMidGain (c.moving ? sweep (block + 3, 12.0f, -12.0f) : c.mid);
            fx.setMidFreq (c.moving ? sweep (block + 6, 200.0f, 8000.0f) : c.frequency);
            fx.setHighGain (c.moving ? sweep (block + 9, -12.0f, 12.0f) : c.high);
        };

        expectSameAsReference<ThreeBandEq, effectReference::ThreeBandEq> (c.name, 0.15, set);
    }
}

TEST (EffectFastPaths, TheDistortionCurvesOfTheAudioPathFollowTheLibraryFunctions)
{
    // Every type over driven values from -2e5 to 2e5, densely around the curves' bends: within
    // 1e-6 of tanh, y / (y + 1) and sin(pi y) as the reference computes them.
    std::vector<float> inputs;
    // The step 1/4096 is a power of two, so every value from -3 to 3 is exact: 24577 inputs
    // including both ends.
    for (float x = -3.0f; x <= 3.0f; x += 1.0f / 4096.0f)
        inputs.push_back (x);
    // Beyond 3, values grow by 1 % each step up to 2e4; with drive 1 multiplying by 10, this
    // reaches the 2e5 the comment above names.
    for (float x = 3.0f; x < 2.0e4f; x *= 1.01f)
    {
        inputs.push_back (x);
        inputs.push_back (-x);
        // Besides each value and its negation: the float just below its rounded integer, towards
        // zero, and the half-integer above that integer.
        inputs.push_back (std::nextafter (std::round (x), 0.0f));
        inputs.push_back (std::round (x) + 0.5f);
    }
    // Signed zeros, tiny values, and values around 8388608 (2^23), where the spacing of floats
    // reaches 1.
    for (const float x : { 0.0f, -0.0f, 1.0e-30f, -1.0e-30f, 1.0e4f, -1.0e4f, 8388607.5f, 8388608.0f, -8388609.0f })
        inputs.push_back (x);
    // Zeros pad the list to a multiple of four, since shapeFour works on four samples at once.
    while (inputs.size() % 4 != 0)
        inputs.push_back (0.0f);

    // 9 is not a known type, so its case checks that shapeFour agrees with shape on an unknown
    // type too.
    for (const int type : { (int) Distortion::softClip, (int) Distortion::hardClip, (int) Distortion::tube, (int) Distortion::fold, 9 })
    {
        for (const float drive : { 0.0f, 0.37f, 1.0f })
        {
            float worst = 0.0f;

            for (size_t i = 0; i < inputs.size(); i += 4)
            {
                float four[4] = { inputs[i], inputs[i + 1], inputs[i + 2], inputs[i + 3] };
                // Shapes the four values in place, then each is compared with shape on the same
                // input.
                Distortion::shapeFour (type, drive, four);

                for (size_t k = 0; k < 4; ++k)
                {
                    const float expected = Distortion::shape (type, drive, inputs[i + k]);
                    // sin(pi y) of a huge y is the rounding of pi in double: 0 in truth.
                    const float bound = type == Distortion::fold && std::abs (inputs[i + k]) > 1.0e5f ? 1.0e-4f : 1.0e-6f;
                    ASSERT_NEAR (four[k], expected, bound) << "type " << type << ", drive " << drive << ", x " << inputs[i + k];
                    worst = std::max (worst, std::abs (four[k] - expected));
                }
            }

            char text[32];
            std::snprintf (text, sizeof text, "%.3g", (double) worst);
            // One property per type and drive records the worst difference found for the report.
            RecordProperty ("curve " + std::to_string (type) + " drive " + std::to_string (drive), text);
        }
    }
}
