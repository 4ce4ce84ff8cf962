#include "engine/effects/Distortion.h"
#include "engine/effects/EffectGuards.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
    float softClipCurve (float y) noexcept { return std::tanh (y); }
    float hardClipCurve (float y) noexcept { return juce::jlimit (-1.0f, 1.0f, y); }

    // Asymmetric: the positive half creeps towards 1, the negative half saturates at -1/1.5.
    float tubeCurve (float y) noexcept { return y >= 0.0f ? y / (y + 1.0f) : std::tanh (1.5f * y) / 1.5f; }

    // sin(pi y), in double precision: beyond +-0.5 the curve folds back.
    float foldCurve (float y) noexcept { return (float) std::sin (juce::MathConstants<double>::pi * (double) y); }

    //==============================================================================
    // Four float lanes (SSE on x86-64, plain code elsewhere: the compiler's vector extension).
    typedef float Lanes __attribute__ ((vector_size (16)));
    typedef std::int32_t IntLanes __attribute__ ((vector_size (16)));

    inline Lanes splat (float x) noexcept { return Lanes { x, x, x, x }; }
    inline IntLanes bits (Lanes x) noexcept { IntLanes i; std::memcpy (&i, &x, sizeof i); return i; }
    inline Lanes fromBits (IntLanes i) noexcept { Lanes x; std::memcpy (&x, &i, sizeof x); return x; }
    inline Lanes select (IntLanes mask, Lanes a, Lanes b) noexcept { return fromBits ((bits (a) & mask) | (bits (b) & ~mask)); }
    inline Lanes minLanes (Lanes a, Lanes b) noexcept { return select (a < b, a, b); }
    inline Lanes maxLanes (Lanes a, Lanes b) noexcept { return select (a > b, a, b); }
    inline Lanes absLanes (Lanes x) noexcept { return fromBits (bits (x) & 0x7fffffff); }
    inline IntLanes signBits (Lanes x) noexcept { return bits (x) & (std::int32_t) 0x80000000; }

    /** tanh(y) = (1 - t) / (1 + t) with t = e^(-2|y|) = 2^-n 2^-f, the sign of y restored.
        2^-f = sqrt(1/2) e^(u ln 2), u = 1/2 - f, as a Taylor series to u^7 (truncation 5e-9);
        the whole is within about 3e-7 of tanh. |y| is limited to 20, where tanh is 1 in float. */
    inline Lanes tanhLanes (Lanes y) noexcept
    {
        const Lanes a = minLanes (absLanes (y), splat (20.0f));
        const Lanes z = a * splat (2.0f * 1.44269504088896341f); // 2|y| log2(e), 0 .. 57.7
        const IntLanes n = __builtin_convertvector (z, IntLanes); // z >= 0: truncation is floor
        const Lanes f = z - __builtin_convertvector (n, Lanes);
        const Lanes w = (splat (0.5f) - f) * splat (0.693147180559945309f);

        Lanes e = splat (1.0f / 5040.0f);
        e = e * w + splat (1.0f / 720.0f);
        e = e * w + splat (1.0f / 120.0f);
        e = e * w + splat (1.0f / 24.0f);
        e = e * w + splat (1.0f / 6.0f);
        e = e * w + splat (0.5f);
        e = e * w + splat (1.0f);
        e = e * w + splat (1.0f);

        const Lanes scale = fromBits ((IntLanes { 127, 127, 127, 127 } - n) << 23); // 2^-n, n <= 57
        const Lanes t = e * splat (0.707106781186547524f) * scale;
        const Lanes magnitude = (splat (1.0f) - t) / (splat (1.0f) + t);
        return fromBits (bits (magnitude) | signBits (y));
    }

    /** sin(pi y): y = k + r with k = trunc(y), sin(pi y) = (-1)^k sin(pi r), r folded into
        [-1/2, 1/2] (1 - r is exact there) and sin(pi r) as its Taylor series to r^13
        (truncation 7e-10). From 2^23 up every float is an integer: 0. */
    inline Lanes foldLanes (Lanes y) noexcept
    {
        constexpr float big = 8388608.0f; // 2^23
        const Lanes limited = maxLanes (minLanes (y, splat (big)), splat (-big));
        const IntLanes k = __builtin_convertvector (limited, IntLanes);
        Lanes r = limited - __builtin_convertvector (k, Lanes); // exact, -1 < r < 1

        r = select (r > splat (0.5f), splat (1.0f) - r, r);
        r = select (r < splat (-0.5f), splat (-1.0f) - r, r);

        constexpr double pi = 3.14159265358979323846;
        const Lanes r2 = r * r;
        Lanes p = splat ((float) (-pi * pi * pi * pi * pi * pi * pi * pi * pi * pi * pi * pi * pi / 6227020800.0));
        p = p * r2 + splat ((float) (pi * pi * pi * pi * pi * pi * pi * pi * pi * pi * pi / 39916800.0));
        p = p * r2 + splat ((float) (-pi * pi * pi * pi * pi * pi * pi * pi * pi / 362880.0));
        p = p * r2 + splat ((float) (pi * pi * pi * pi * pi * pi * pi / 5040.0));
        p = p * r2 + splat ((float) (-pi * pi * pi * pi * pi / 120.0));
        p = p * r2 + splat ((float) (pi * pi * pi / 6.0));
        p = p * r2 + splat ((float) -pi);
        // The series is -(...): written with alternating signs from the top, so flip once here.
        const Lanes s = -(p * r);

        const IntLanes odd = (k & 1) << 31;
        const IntLanes integer = absLanes (y) >= splat (big);
        return select (integer, splat (0.0f), fromBits (bits (s) ^ odd));
    }

    struct SoftClipLanes { Lanes operator() (Lanes y) const noexcept { return tanhLanes (y); } };
    struct HardClipLanes { Lanes operator() (Lanes y) const noexcept { return minLanes (maxLanes (y, splat (-1.0f)), splat (1.0f)); } };
    struct TubeLanes
    {
        Lanes operator() (Lanes y) const noexcept
        {
            // Limited to the largest float, so an infinite y gives 1 rather than inf / inf.
            const Lanes limited = minLanes (y, splat (std::numeric_limits<float>::max()));
            const Lanes positive = limited / (limited + splat (1.0f));
            const Lanes negative = tanhLanes (splat (1.5f) * y) / splat (1.5f);
            return select (y >= splat (0.0f), positive, negative);
        }
    };
    struct FoldLanes { Lanes operator() (Lanes y) const noexcept { return foldLanes (y); } };

    inline Lanes load (const float* p) noexcept { Lanes x; std::memcpy (&x, p, sizeof x); return x; }
    inline void store (float* p, Lanes x) noexcept { std::memcpy (p, &x, sizeof x); }
}

Distortion::Distortion()
    : latency (juce::dsp::Oversampling<float> (2, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false)
                   .getLatencyInSamples())
{
    designStages();
    updateDryDelay();
}

void Distortion::designStages()
{
    // The framework's first 2x stage at maximum quality: transition width 0.05 and 90 dB of
    // stop band going up, 0.06 and 75 dB coming down. Its coefficients in its order: the
    // direct path's all-passes, then the delayed path's (the path's leading delay dropped);
    // the first n - n / 2 are the direct path.
    const auto stagesOf = [] (float transitionWidth, float stopBandDb, Stage* stages)
    {
        auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionWidth, stopBandDb);
        juce::Array<float> coefficients;

        for (int i = 0; i < structure.directPath.size(); ++i)
            coefficients.add (structure.directPath.getObjectPointer (i)->coefficients[0]);
        for (int i = 1; i < structure.delayedPath.size(); ++i)
            coefficients.add (structure.delayedPath.getObjectPointer (i)->coefficients[0]);

        const int numStages = coefficients.size();
        const int direct = numStages - numStages / 2;
        const int delayed = numStages / 2;
        jassert (direct <= maxStages && delayed <= maxStages);

        // A path with fewer stages gets stages of coefficient 1, which pass their input through
        // exactly: out = 1 x + 0 = x, and the state stays x - out = 0.
        for (int k = 0; k < maxStages; ++k)
        {
            const float d = k < direct ? coefficients[k] : 1.0f;
            const float e = k < delayed ? coefficients[direct + k] : 1.0f;
            const float values[4] = { d, d, e, e };
            std::copy (values, values + 4, stages[k].coefficient);
        }
    };

    stagesOf (0.05f, -90.0f, upStages);
    stagesOf (0.06f, -75.0f, downStages);
}

void Distortion::updateDryDelay() noexcept
{
    // A first-order Thiran all-pass of the latency: a fraction below 0.618 borrows a whole
    // sample, alpha = (1 - fraction) / (1 + fraction).
    const float delay = juce::jlimit (0.0f, (float) maxDryLatency, getLatencyInSamples());
    dryWhole = (int) std::floor (delay);
    dryFraction = delay - (float) dryWhole;

    if (dryFraction < 0.618f && dryWhole >= 1)
    {
        dryFraction++;
        dryWhole--;
    }

    dryAlpha = (1.0f - dryFraction) / (1.0f + dryFraction);
}

void Distortion::prepare (const juce::dsp::ProcessSpec& spec)
{
    preparedChannels = juce::jmin ((size_t) spec.numChannels, (size_t) 2);
    maxBlockSize = juce::jmax ((size_t) 1, (size_t) spec.maximumBlockSize);
    sampleRate = spec.sampleRate;

    // Set before resetting, so the mix starts at this value instead of ramping to it.
    setMix (mix);
    reset();
}

void Distortion::reset() noexcept
{
    std::fill (&upState[0][0], &upState[0][0] + maxStages * 4, 0.0f);
    std::fill (&downState[0][0], &downState[0][0] + maxStages * 4, 0.0f);
    std::fill (downDelay, downDelay + 4, 0.0f);

    std::fill (&dryRing[0][0], &dryRing[0][0] + 2 * dryHistory, 0.0f);
    dryOutput[0] = dryOutput[1] = 0.0f;
    dryWrite = 0;

    wetGain.reset (sampleRate, 0.05);
    dryGain.reset (sampleRate, 0.05);
}

void Distortion::setDrive (float newDrive) noexcept
{
    effectGuards::assignIfFinite (drive, newDrive);
}

void Distortion::setMix (float newMix) noexcept
{
    if (effectGuards::assignIfFinite (mix, newMix, 0.0f, 1.0f))
    {
        // A linear rule: dry 1 - mix, wet mix, each ramped.
        wetGain.setTargetValue (mix);
        dryGain.setTargetValue (1.0f - mix);
    }
}

float Distortion::getLatencyInSamples() const noexcept
{
    return latency;
}

float Distortion::shape (int curve, float driveAmount, float x) noexcept
{
    const float y = (9.0f * driveAmount + 1.0f) * x;

    switch (curve)
    {
        case softClip: return softClipCurve (y);
        case hardClip: return hardClipCurve (y);
        case tube:     return tubeCurve (y);
        case fold:     return foldCurve (y);
        default:       return x;
    }
}

void Distortion::shapeFour (int curve, float driveAmount, float* fourSamples) noexcept
{
    const Lanes y = splat (9.0f * driveAmount + 1.0f) * load (fourSamples);

    switch (curve)
    {
        case softClip: store (fourSamples, SoftClipLanes{} (y)); break;
        case hardClip: store (fourSamples, HardClipLanes{} (y)); break;
        case tube:     store (fourSamples, TubeLanes{} (y)); break;
        case fold:     store (fourSamples, FoldLanes{} (y)); break;
        default:       break;
    }
}

void Distortion::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto block = context.getOutputBlock();
    const auto numChannels = effectGuards::usableChannels (block, preparedChannels);

    if (numChannels == 0 || block.getNumSamples() == 0)
        return;

    juce::ScopedNoDenormals noDenormals;
    block = block.getSubsetChannelBlock (0, numChannels);
    effectGuards::makeFiniteAndBounded (block, numChannels);

    float* left = block.getChannelPointer (0);
    // A mono block runs its channel through both sides' filters (the right side's output is
    // not used), so a later stereo block finds both sides in the same state.
    float* right = numChannels > 1 ? block.getChannelPointer (1) : nullptr;

    // The filter states are snapped to zero every maxBlockSize samples at most.
    for (size_t start = 0; start < block.getNumSamples(); start += maxBlockSize)
        processSlice (left + start, right != nullptr ? right + start : nullptr,
                      juce::jmin (maxBlockSize, block.getNumSamples() - start));
}

void Distortion::processSlice (float* left, float* right, size_t numSamples) noexcept
{
    switch (type)
    {
        case softClip: processSliceWith (left, right, numSamples, SoftClipLanes{}); break;
        case hardClip: processSliceWith (left, right, numSamples, HardClipLanes{}); break;
        case tube:     processSliceWith (left, right, numSamples, TubeLanes{}); break;
        case fold:     processSliceWith (left, right, numSamples, FoldLanes{}); break;
        default:       processSliceWith (left, right, numSamples, [] (Lanes y) { return y; }); break;
    }
}

template <typename Curve>
void Distortion::processSliceWith (float* left, float* right, size_t numSamples, Curve&& curve) noexcept
{
    // The unknown types leave the sample as it is, without the drive's gain.
    const bool known = type == softClip || type == hardClip || type == tube || type == fold;
    const Lanes gain = splat (known ? 9.0f * drive + 1.0f : 1.0f);

    Lanes up[maxStages], down[maxStages], upCoefficient[maxStages], downCoefficient[maxStages];

    for (int k = 0; k < maxStages; ++k)
    {
        up[k] = load (upState[k]);
        down[k] = load (downState[k]);
        upCoefficient[k] = load (upStages[k].coefficient);
        downCoefficient[k] = load (downStages[k].coefficient);
    }

    Lanes delayed = load (downDelay);
    float dryStateLeft = dryOutput[0], dryStateRight = dryOutput[1];
    int write = dryWrite;
    const bool ramping = wetGain.isSmoothing() || dryGain.isSmoothing();
    const float steadyWet = wetGain.getTargetValue(), steadyDry = dryGain.getTargetValue();
    const bool exactDelay = dryFraction == 0.0f;

    for (size_t i = 0; i < numSamples; ++i)
    {
        const float inLeft = left[i];
        const float inRight = right != nullptr ? right[i] : inLeft;

        // Dry: y = x[n - whole - 1] + alpha (x[n - whole] - y[n - 1]).
        dryRing[0][write] = inLeft;
        dryRing[1][write] = inRight;
        const int near = (write - dryWhole) & (dryHistory - 1);
        const int far = (near - 1) & (dryHistory - 1);
        const float dryLeft = exactDelay ? dryRing[0][near] : dryRing[0][far] + dryAlpha * (dryRing[0][near] - dryStateLeft);
        const float dryRight = exactDelay ? dryRing[1][near] : dryRing[1][far] + dryAlpha * (dryRing[1][near] - dryStateRight);
        dryStateLeft = dryLeft;
        dryStateRight = dryRight;
        write = (write + 1) & (dryHistory - 1);

        // Up: both paths' all-pass cascades, out = a x + s, s = x - a out. The direct path
        // gives the even sample, the delayed path the odd one.
        Lanes x { inLeft, inRight, inLeft, inRight };

        for (int k = 0; k < maxStages; ++k)
        {
            const Lanes out = upCoefficient[k] * x + up[k];
            up[k] = x - upCoefficient[k] * out;
            x = out;
        }

        // The curve on the four oversampled values, then down: the even samples through the
        // direct path, the odd ones through the delayed path; out = (previous delayed + direct) / 2.
        x = curve (gain * x);

        for (int k = 0; k < maxStages; ++k)
        {
            const Lanes out = downCoefficient[k] * x + down[k];
            down[k] = x - downCoefficient[k] * out;
            x = out;
        }

        const Lanes wet = (delayed + x) * splat (0.5f);
        delayed = Lanes { x[2], x[3], 0.0f, 0.0f };

        // The mix: wet and dry each times its (ramped) gain, then summed.
        const float w = ramping ? wetGain.getNextValue() : steadyWet;
        const float d = ramping ? dryGain.getNextValue() : steadyDry;
        left[i] = wet[0] * w + dryLeft * d;
        if (right != nullptr)
            right[i] = wet[1] * w + dryRight * d;
    }

    for (int k = 0; k < maxStages; ++k)
    {
        store (upState[k], up[k]);
        store (downState[k], down[k]);

        for (int lane = 0; lane < 4; ++lane)
        {
            upState[k][lane] = effectGuards::snapToZero (upState[k][lane]);
            downState[k][lane] = effectGuards::snapToZero (downState[k][lane]);
        }
    }

    store (downDelay, delayed);
    dryOutput[0] = dryStateLeft;
    dryOutput[1] = dryStateRight;
    dryWrite = write;
}
