#include "engine/effects/PlateReverb.h"
#include "engine/effects/EffectGuards.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Reference lengths at 29761 Hz.
    constexpr std::array<int, 4> diffuserLengths { 142, 107, 379, 277 };
    constexpr std::array<float, 4> diffuserGains { 0.75f, 0.75f, 0.625f, 0.625f };
    constexpr int leftAllPass1Length = 672, leftDelay1Length = 4453, leftAllPass2Length = 1800, leftDelay2Length = 3720;
    constexpr int rightAllPass1Length = 908, rightDelay1Length = 4217, rightAllPass2Length = 2656, rightDelay2Length = 3163;
    constexpr float allPass1Gain = 0.7f;
    constexpr float outputGain = 0.4f;

    // Output taps: six per side, in the order of the output sums below.
    constexpr std::array<int, 12> tapLengths { 266, 2974, 1913, 1990, 1990, 187,
                                               353, 3627, 1228, 2111, 2111, 335 };

    void allocate (PlateReverb::AllPass& allPass, int size)
    {
        allPass.size = size;
        allPass.buffer.assign ((size_t) size, 0.0f);
        allPass.index = 0;
    }

    void allocate (PlateReverb::Delay& delay, int size)
    {
        delay.size = size;
        delay.buffer.assign ((size_t) size, 0.0f);
        delay.writeIndex = 0;
    }

    void clear (PlateReverb::AllPass& allPass) noexcept
    {
        std::fill (allPass.buffer.begin(), allPass.buffer.end(), 0.0f);
        allPass.index = 0;
    }

    void clear (PlateReverb::Delay& delay) noexcept
    {
        std::fill (delay.buffer.begin(), delay.buffer.end(), 0.0f);
        delay.writeIndex = 0;
    }

    /** A buffer, its size and its position, held in locals while a block runs. */
    struct Ring
    {
        float* data = nullptr;
        int size = 1;
        int index = 0;

        static Ring of (PlateReverb::AllPass& a) noexcept { return { a.buffer.data(), a.size, a.index }; }
        static Ring of (PlateReverb::Delay& d) noexcept { return { d.buffer.data(), d.size, d.writeIndex }; }

        /** Schroeder all-pass: w = x - g z is stored, g w + z comes out. */
        float allPass (float gain, float x) noexcept
        {
            const float z = data[(size_t) index];
            const float w = x - gain * z;
            data[(size_t) index] = w;
            if (++index == size)
                index = 0;
            return gain * w + z;
        }

        void write (float x) noexcept
        {
            data[(size_t) index] = x;
            if (++index == size)
                index = 0;
        }

        /** The sample that lies `distance` behind the write index (after it has advanced). */
        float tap (int distance) const noexcept
        {
            int i = index - distance;
            if (i < 0)
                i += size;
            return data[(size_t) i];
        }
    };

    /** One tank half in locals while a block runs. */
    struct TankView
    {
        Ring allPass1, delay1, allPass2, delay2;
        float dampingCoefficient, dampingState;
        int delay1Base, delay2Read;

        static TankView of (PlateReverb::TankHalf& h, int delay1Base, int delay2Read) noexcept
        {
            return { Ring::of (h.allPass1), Ring::of (h.delay1), Ring::of (h.allPass2), Ring::of (h.delay2),
                     h.dampingCoefficient, h.dampingState, delay1Base, delay2Read };
        }

        void storeTo (PlateReverb::TankHalf& h) const noexcept
        {
            h.allPass1.index = allPass1.index;
            h.delay1.writeIndex = delay1.index;
            h.allPass2.index = allPass2.index;
            h.delay2.writeIndex = delay2.index;
            h.dampingState = dampingState;
        }

        float run (float input, float modulation, float decay, float decayDiffusion2) noexcept
        {
            // Decay-diffusion all-pass, inverted form: w = u + 0.7 z is stored, z - 0.7 w comes out.
            const float z1 = allPass1.data[(size_t) allPass1.index];
            const float w1 = input + allPass1Gain * z1;
            allPass1.data[(size_t) allPass1.index] = w1;
            if (++allPass1.index == allPass1.size)
                allPass1.index = 0;
            const float a = z1 - allPass1Gain * w1;

            // Modulated delay, read with linear interpolation delay1Base + modulation samples back.
            delay1.write (a);
            float pos = (float) delay1.index - ((float) delay1Base + modulation);
            if (pos < 0.0f)
                pos += (float) delay1.size;
            int i = (int) pos;
            const float f = pos - (float) i;
            if (i >= delay1.size) // pos a hair below 0 can round up to exactly size
                i -= delay1.size;
            const int next = i + 1 == delay1.size ? 0 : i + 1;
            const float v = (1.0f - f) * delay1.data[(size_t) i] + f * delay1.data[(size_t) next];

            // One-pole damping low-pass.
            const float y = (1.0f - dampingCoefficient) * v + dampingCoefficient * dampingState;
            dampingState = y;

            // Decay gain, then the second decay-diffusion all-pass.
            const float b = allPass2.allPass (decayDiffusion2, decay * y);

            delay2.write (b);
            return delay2.tap (delay2Read);
        }
    };
}

PlateReverb::PlateReverb() = default;

int PlateReverb::scaledLength (float rate, int referenceLength) noexcept
{
    const int length = (int) (rate * (float) referenceLength / referenceRate);
    return length < 2 ? 1 : length;
}

void PlateReverb::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = (float) spec.sampleRate;
    preparedChannels = juce::jmin ((size_t) spec.numChannels, (size_t) 2);
    maxBlockSize = juce::jmax ((size_t) 1, (size_t) spec.maximumBlockSize);

    auto lineSpec = spec;
    lineSpec.numChannels = (juce::uint32) juce::jmax ((size_t) 1, preparedChannels);
    lineSpec.maximumBlockSize = (juce::uint32) maxBlockSize;

    preDelayLeft.prepare (maxPreDelaySamples);
    preDelayRight.prepare (maxPreDelaySamples);
    // Set before preparing, so the mixer starts at this mix instead of ramping to it.
    mixer.setWetMixProportion (mix);
    mixer.prepare (lineSpec);

    const auto L = [this] (int n) { return scaledLength (sampleRate, n); };

    for (size_t d = 0; d < diffuser.size(); ++d)
        allocate (diffuser[d], L (diffuserLengths[d]));

    allocate (left.allPass1, L (leftAllPass1Length));
    allocate (left.delay1, L (leftDelay1Length) + modulationRoom);
    allocate (left.allPass2, L (leftAllPass2Length));
    allocate (left.delay2, L (leftDelay2Length) + outputDelayRoom);
    allocate (right.allPass1, L (rightAllPass1Length));
    allocate (right.delay1, L (rightDelay1Length) + modulationRoom);
    allocate (right.allPass2, L (rightAllPass2Length));
    allocate (right.delay2, L (rightDelay2Length) + outputDelayRoom);
    left.dampingState = right.dampingState = 0.0f;

    leftDelay1Base = L (leftDelay1Length);
    rightDelay1Base = L (rightDelay1Length);
    leftDelay2Read = L (leftDelay2Length);
    rightDelay2Read = L (rightDelay2Length);

    for (size_t t = 0; t < taps.size(); ++t)
        taps[t] = L (tapLengths[t]);

    leftOut = rightOut = 0.0f;
    lfoPhase = 0.0f;
    lfoIncrement = modRate / sampleRate;
    prepared = true;
}

void PlateReverb::reset() noexcept
{
    preDelayLeft.reset();
    preDelayRight.reset();
    mixer.reset();

    for (auto& d : diffuser)
        clear (d);

    for (auto* half : { &left, &right })
    {
        clear (half->allPass1);
        clear (half->delay1);
        clear (half->allPass2);
        clear (half->delay2);
        half->dampingState = 0.0f;
    }

    leftOut = rightOut = 0.0f;
    lfoPhase = 0.0f;
}

void PlateReverb::setSize (float size) noexcept
{
    if (! std::isfinite (size))
        return;

    decay = 0.98f * size;
    decayDiffusion2 = decay * decay * 0.5f + 0.15f;
}

void PlateReverb::setDamping (float newDamping) noexcept
{
    if (effectGuards::assignIfFinite (damping, newDamping))
        left.dampingCoefficient = right.dampingCoefficient = damping;
}

void PlateReverb::setPredelay (float milliseconds) noexcept
{
    // The lines hold 19200 samples; longer pre-delays are shortened to that.
    if (std::isfinite (milliseconds))
        preDelaySamples = juce::jlimit (0.0f, (float) maxPreDelaySamples, milliseconds * 0.001f * sampleRate);
}

void PlateReverb::setMix (float newMix) noexcept
{
    if (effectGuards::assignIfFinite (mix, newMix, 0.0f, 1.0f))
        mixer.setWetMixProportion (mix);
}

void PlateReverb::setModDepth (float depth) noexcept
{
    // Limited to 0..1, so the swing stays inside the modulated delays' spare room.
    if (std::isfinite (depth))
        modDepth = maxModulationSamples * juce::jlimit (0.0f, 1.0f, depth);
}

void PlateReverb::setModRate (float hertz) noexcept
{
    if (effectGuards::assignIfFinite (modRate, hertz))
        lfoIncrement = modRate / sampleRate;
}

void PlateReverb::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto block = context.getOutputBlock();
    const auto numChannels = effectGuards::usableChannels (block, preparedChannels);

    if (! prepared || numChannels == 0 || block.getNumSamples() == 0)
        return;

    juce::ScopedNoDenormals noDenormals;
    block = block.getSubsetChannelBlock (0, numChannels);
    effectGuards::makeFiniteAndBounded (block, numChannels);

    // The mixer holds at most maxBlockSize samples per call.
    for (size_t start = 0; start < block.getNumSamples(); start += maxBlockSize)
        processSlice (block.getSubBlock (start, juce::jmin (maxBlockSize, block.getNumSamples() - start)));
}

void PlateReverb::processSlice (juce::dsp::AudioBlock<float> slice) noexcept
{
    mixer.pushDrySamples (slice);

    float* outLeft = slice.getChannelPointer (0);
    float* outRight = slice.getNumChannels() > 1 ? slice.getChannelPointer (1) : nullptr;
    const bool usePreDelay = preDelaySamples > 0.0f;
    const auto preDelay = preDelayLeft.linear (preDelaySamples);
    constexpr float twoPi = juce::MathConstants<float>::twoPi;

    // Every buffer, position and setting in locals for the block: the samples the loop stores
    // cannot then change them, so nothing is read back from memory but the samples.
    Ring diffusers[4];
    for (size_t d = 0; d < diffuser.size(); ++d)
        diffusers[d] = Ring::of (diffuser[d]);

    TankView tanks[2] = { TankView::of (left, leftDelay1Base, leftDelay2Read),
                          TankView::of (right, rightDelay1Base, rightDelay2Read) };
    const float decayGain = decay, diffusion2 = decayDiffusion2, depth = modDepth, increment = lfoIncrement;
    const std::array<int, 12> tap = taps;
    float phase = lfoPhase;
    float previousLeft = leftOut, previousRight = rightOut;

    // In runs: first the pre-delay, the diffusers and the LFO for the run (nothing there
    // depends on the tank), then the tank and the output taps. Each part keeps its own
    // per-sample order, so the result is the same as running them interleaved.
    constexpr size_t runLength = 64;
    float diffused[runLength], sines[runLength], cosines[runLength];

    for (size_t start = 0; start < slice.getNumSamples(); start += runLength)
    {
        const size_t run = std::min (runLength, slice.getNumSamples() - start);

        for (size_t n = 0; n < run; ++n)
        {
            float l = outLeft[start + n];
            float r = outRight != nullptr ? outRight[start + n] : l; // a mono block feeds channel 0 to both sides

            if (usePreDelay)
            {
                preDelayLeft.push (l);
                preDelayRight.push (r);
                l = preDelayLeft.read (preDelay);
                r = preDelayRight.read (preDelay);
                preDelayLeft.advance();
                preDelayRight.advance();
            }

            float x = (l + r) * 0.5f;

            for (size_t d = 0; d < 4; ++d)
                x = diffusers[d].allPass (diffuserGains[d], x);

            diffused[n] = x;
        }

        for (size_t n = 0; n < run; ++n)
        {
            sines[n] = std::sin (twoPi * phase);
            cosines[n] = std::sin (twoPi * (phase + 0.25f));
            phase += increment;
            if (phase >= 1.0f)
                phase -= 1.0f;
        }

        for (size_t n = 0; n < run; ++n)
        {
            const float x = diffused[n];

            // The two halves feed each other: left takes the right's previous output, right
            // takes the left's output of this sample.
            previousLeft = tanks[0].run (x + decayGain * previousRight, sines[n] * depth, decayGain, diffusion2);
            previousRight = tanks[1].run (x + decayGain * previousLeft, cosines[n] * depth, decayGain, diffusion2);

            const auto& lt = tanks[0];
            const auto& rt = tanks[1];
            outLeft[start + n] = outputGain * (lt.delay1.tap (tap[0]) + lt.delay1.tap (tap[1])
                                               - lt.delay2.tap (tap[2]) + lt.delay2.tap (tap[3])
                                               - rt.delay1.tap (tap[4]) - rt.delay2.tap (tap[5]));

            if (outRight != nullptr)
                outRight[start + n] = outputGain * (rt.delay1.tap (tap[6]) + rt.delay1.tap (tap[7])
                                                    - rt.delay2.tap (tap[8]) + rt.delay2.tap (tap[9])
                                                    - lt.delay1.tap (tap[10]) - lt.delay2.tap (tap[11]));
        }
    }

    for (size_t d = 0; d < diffuser.size(); ++d)
        diffuser[d].index = diffusers[d].index;

    tanks[0].storeTo (left);
    tanks[1].storeTo (right);
    lfoPhase = phase;
    leftOut = previousLeft;
    rightOut = previousRight;

    mixer.mixWetSamples (slice);
}
