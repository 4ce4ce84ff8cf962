/*
 * A plate reverb: the input is summed to mono, diffused by four all-passes in series and fed into
 * two cross-coupled tank halves. Each half runs an all-pass, a modulated delay, a one-pole damping
 * low-pass, the decay gain, a second all-pass and a fixed delay. prepare scales every length from
 * its reference rate and clears all state; process cleans the block, sets the pre-delay and cuts
 * it into slices. processSlice advances the diffusers, an LFO and both halves once per sample and
 * builds each side's output as a signed sum of six taps from both halves' delays.
 */
#include "effects/ReferencePlateReverb.h"
#include "effects/ReferenceEffectGuards.h"
#include <cmath>

namespace effectReference
{
namespace
{
    // Reference lengths at 29761 Hz.
    constexpr std::array<int, 4> diffuserLengths { 142, 107, 379, 277 };
    // First two diffusers use 0.75, the last two 0.625; the first output of the chain is their
    // product times the input.
    constexpr std::array<float, 4> diffuserGains { 0.75f, 0.75f, 0.625f, 0.625f };
    constexpr int leftAllPass1Length = 672, leftDelay1Length = 4453, leftAllPass2Length = 1800, leftDelay2Length = 3720;
    constexpr int rightAllPass1Length = 908, rightDelay1Length = 4217, rightAllPass2Length = 2656, rightDelay2Length = 3163;
    // Gain of each half's first all-pass, used in its inverted form in runTankHalf.
    constexpr float allPass1Gain = 0.7f;
    constexpr float outputGain = 0.4f;

    // Output taps: six per side, in the order of the output sums below.
    constexpr std::array<int, 12> tapLengths { 266, 2974, 1913, 1990, 1990, 187,
                                               353, 3627, 1228, 2111, 2111, 335 };

    // Lengths come from scaledLength, which returns at least 1, so the index wrap in runAllPass
    // always has a nonzero size.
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

    // Keeps the size and allocation; only the contents and position are reset.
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

    /** Schroeder all-pass: w = x - g z is stored, g w + z comes out. */
    inline float runAllPass (PlateReverb::AllPass& ap, float gain, float x) noexcept
    {
        // The slot about to be overwritten was written size calls ago, so the all-pass's delay
        // equals its size.
        const float z = ap.buffer[(size_t) ap.index];
        const float w = x - gain * z;
        ap.buffer[(size_t) ap.index] = w;
        if (++ap.index == ap.size)
            ap.index = 0;
        return gain * w + z;
    }

    inline void write (PlateReverb::Delay& delay, float x) noexcept
    {
        delay.buffer[(size_t) delay.writeIndex] = x;
        if (++delay.writeIndex == delay.size)
            delay.writeIndex = 0;
    }

    /** The sample that lies `distance` behind the write index (after it has advanced). */
    inline float tap (const PlateReverb::Delay& delay, int distance) noexcept
    {
        // Distance 1 is the newest sample and distance d the one written d - 1 calls earlier, so a
        // distance of 394 first returns an input 393 samples after it went in; distances up to the
        // size stay in range.
        int i = delay.writeIndex - distance;
        if (i < 0)
            i += delay.size;
        return delay.buffer[(size_t) i];
    }
}

PlateReverb::PlateReverb() = default;

// E.g. 142 at 44.1 kHz: 44100 * 142 / 29761 is about 210.4, giving 210; at 100 Hz it is about
// 0.48, giving 0 and so 1.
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

    // Both pre-delay lines run only on channel 0, one per side.
    preDelayLeft.prepare (lineSpec);
    preDelayRight.prepare (lineSpec);
    // Set before preparing, so the mixer starts at this mix instead of ramping to it.
    mixer.setWetMixProportion (mix);
    mixer.prepare (lineSpec);

    // Shorthand for the scaled length at this rate.
    const auto L = [this] (int n) { return scaledLength (sampleRate, n); };

    for (size_t d = 0; d < diffuser.size(); ++d)
        allocate (diffuser[d], L (diffuserLengths[d]));

    allocate (left.allPass1, L (leftAllPass1Length));
    // The modulated read sits delay1Base plus the LFO swing behind the write index, so delay1 gets
    // modulationRoom spare samples beyond its base length.
    allocate (left.delay1, L (leftDelay1Length) + modulationRoom);
    allocate (left.allPass2, L (leftAllPass2Length));
    allocate (left.delay2, L (leftDelay2Length) + outputDelayRoom);
    allocate (right.allPass1, L (rightAllPass1Length));
    allocate (right.delay1, L (rightDelay1Length) + modulationRoom);
    allocate (right.allPass2, L (rightAllPass2Length));
    allocate (right.delay2, L (rightDelay2Length) + outputDelayRoom);
    left.dampingState = right.dampingState = 0.0f;

    // The read distances come from the same scaling as the buffers, so each read stays inside its
    // buffer's spare room.
    leftDelay1Base = L (leftDelay1Length);
    rightDelay1Base = L (rightDelay1Length);
    leftDelay2Read = L (leftDelay2Length);
    rightDelay2Read = L (rightDelay2Length);

    for (size_t t = 0; t < taps.size(); ++t)
        taps[t] = L (tapLengths[t]);

    leftOut = rightOut = 0.0f;
    lfoPhase = 0.0f;
    // Cycles per sample, e.g. 2 Hz at 96 kHz advances the phase by 1/48000 each sample.
    lfoIncrement = modRate / sampleRate;
    // process does nothing until this is set.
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

    // Size 1 gives decay 0.98 and second-all-pass gain 0.98 * 0.98 * 0.5 + 0.15, about 0.630; size
    // 0 gives 0 and 0.15, so nothing recirculates.
    decay = 0.98f * size;
    decayDiffusion2 = decay * decay * 0.5f + 0.15f;
}

void PlateReverb::setDamping (float newDamping) noexcept
{
    // Both halves share one coefficient; 0 leaves the tank unfiltered.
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

    // Before prepare the buffers are empty, so nothing may run.
    if (! prepared || numChannels == 0 || block.getNumSamples() == 0)
        return;

    juce::ScopedNoDenormals noDenormals;
    block = block.getSubsetChannelBlock (0, numChannels);
    effectGuards::makeFiniteAndBounded (block, numChannels);

    // Set once per block: a pre-delay change takes effect from the next process call.
    preDelayLeft.setDelay (preDelaySamples);
    preDelayRight.setDelay (preDelaySamples);

    // The mixer holds at most maxBlockSize samples per call.
    for (size_t start = 0; start < block.getNumSamples(); start += maxBlockSize)
        processSlice (block.getSubBlock (start, juce::jmin (maxBlockSize, block.getNumSamples() - start)));
}

void PlateReverb::processSlice (juce::dsp::AudioBlock<float> slice) noexcept
{
    // The dry slice must be stored before the loop overwrites it with the wet signal.
    mixer.pushDrySamples (slice);

    float* outLeft = slice.getChannelPointer (0);
    float* outRight = slice.getNumChannels() > 1 ? slice.getChannelPointer (1) : nullptr;
    // At 0 the pre-delay lines are skipped and receive no samples.
    const bool usePreDelay = preDelaySamples > 0.0f;
    constexpr float twoPi = juce::MathConstants<float>::twoPi;

    for (size_t n = 0; n < slice.getNumSamples(); ++n)
    {
        float l = outLeft[n];
        float r = outRight != nullptr ? outRight[n] : l; // a mono block feeds channel 0 to both sides

        if (usePreDelay)
        {
            preDelayLeft.pushSample (0, l);
            preDelayRight.pushSample (0, r);
            l = preDelayLeft.popSample (0);
            r = preDelayRight.popSample (0);
        }

        // A left-only impulse enters the tank at half its level.
        float x = (l + r) * 0.5f;

        for (size_t d = 0; d < diffuser.size(); ++d)
            x = runAllPass (diffuser[d], diffuserGains[d], x);

        const float sine = std::sin (twoPi * lfoPhase);
        // A quarter cycle ahead, so the two halves are modulated 90 degrees apart; at phase 0 the
        // sine is 0, leaving the left half's first pass unmodulated.
        const float cosine = std::sin (twoPi * (lfoPhase + 0.25f));
        lfoPhase += lfoIncrement;
        if (lfoPhase >= 1.0f)
            lfoPhase -= 1.0f;

        // The two halves feed each other: left takes the right's previous output, right takes
        // the left's output of this sample.
        leftOut = runTankHalf (left, leftDelay1Base, leftDelay2Read, x + decay * rightOut, sine * modDepth);
        rightOut = runTankHalf (right, rightDelay1Base, rightDelay2Read, x + decay * leftOut, cosine * modDepth);

        // The left sum's first arrival comes through taps[0] of left.delay1; outputGain scales the
        // whole sum by 0.4.
        outLeft[n] = outputGain * (tap (left.delay1, taps[0]) + tap (left.delay1, taps[1])
                                   - tap (left.delay2, taps[2]) + tap (left.delay2, taps[3])
                                   - tap (right.delay1, taps[4]) - tap (right.delay2, taps[5]));

        // A mono block writes only the left sum to channel 0.
        if (outRight != nullptr)
            outRight[n] = outputGain * (tap (right.delay1, taps[6]) + tap (right.delay1, taps[7])
                                        - tap (right.delay2, taps[8]) + tap (right.delay2, taps[9])
                                        - tap (left.delay1, taps[10]) - tap (left.delay2, taps[11]));
    }

    mixer.mixWetSamples (slice);
}

// The second delay's tap at delay2Read is both this half's output and, through the caller, the
// other half's feedback.
float PlateReverb::runTankHalf (TankHalf& half, int delay1Base, int delay2Read, float input, float modulation) noexcept
{
    // Decay-diffusion all-pass, inverted form: w = u + 0.7 z is stored, z - 0.7 w comes out.
    auto& ap1 = half.allPass1;
    const float z1 = ap1.buffer[(size_t) ap1.index];
    const float w1 = input + allPass1Gain * z1;
    ap1.buffer[(size_t) ap1.index] = w1;
    if (++ap1.index == ap1.size)
        ap1.index = 0;
    // With an empty slot an input u comes out as -0.7 u at once, the -0.7 factor of the reverb's
    // first output.
    const float a = z1 - allPass1Gain * w1;

    // Modulated delay, read with linear interpolation delay1Base + modulation samples back.
    auto& d1 = half.delay1;
    write (d1, a);
    // Written first, so the distance counts from the advanced index; e.g. size 6678, base 6598,
    // writeIndex 10 and no modulation give pos = 10 - 6598 + 6678 = 90.
    float pos = (float) d1.writeIndex - ((float) delay1Base + modulation);
    if (pos < 0.0f)
        pos += (float) d1.size;
    int i = (int) pos;
    const float f = pos - (float) i;
    if (i >= d1.size) // pos a hair below 0 can round up to exactly size
        i -= d1.size;
    // The interpolation partner wraps to slot 0 after the last slot.
    const int next = i + 1 == d1.size ? 0 : i + 1;
    const float v = (1.0f - f) * d1.buffer[(size_t) i] + f * d1.buffer[(size_t) next];

    // One-pole damping low-pass.
    const float y = (1.0f - half.dampingCoefficient) * v + half.dampingCoefficient * half.dampingState;
    // A coefficient near 1 keeps mostly the previous output, removing more of the high
    // frequencies.
    half.dampingState = y;

    // Decay gain, then the second decay-diffusion all-pass.
    const float b = runAllPass (half.allPass2, decayDiffusion2, decay * y);

    write (half.delay2, b);
    return tap (half.delay2, delay2Read);
}
}
