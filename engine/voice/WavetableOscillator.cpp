#include "engine/voice/WavetableOscillator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
    constexpr double pi = 3.1415926535897932384626433832795;

    /** Brings a phase of 1 or more back into [0, 1) by its integer part (one subtraction of 1
        for increments below 1); a non-finite phase restarts at 0. */
    inline double wrapAdvancedPhase (double phase) noexcept
    {
        if (phase >= 1.0 || phase != phase)
        {
            phase -= std::floor (phase);
            if (! (phase < 1.0))
                phase = 0.0;
        }
        return phase;
    }

    /** Any phase into [0, 1): x - floor(x), with the rounding of tiny negatives to 1 taken back to 0. */
    inline double reduceToUnit (double x) noexcept
    {
        x -= std::floor (x);
        return x >= 0.0 && x < 1.0 ? x : 0.0;
    }
}

void WavetableOscillator::setSampleRate (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    phaseIncrement = frequency / sampleRate;
}

void WavetableOscillator::setFrequency (double newFrequency) noexcept
{
    frequency = newFrequency;
    phaseIncrement = frequency / sampleRate;
}

void WavetableOscillator::setWarpType (int newWarpType) noexcept
{
    if (newWarpType == warpType)
        return;

    warpType = newWarpType;
    syncPhases = phases;
}

void WavetableOscillator::setUnison (int count, float detune, float width) noexcept
{
    unisonCount = count >= 1 ? std::min (count, maxUnison) : 1;

    if (unisonCount == 1)
    {
        // A single copy is not panned here; the voice's own pan stage places it.
        detuneRatios[0] = 1.0;
        panLeft[0] = panRight[0] = 1.0;
        unisonGain = 1.0;
        return;
    }

    const double n = (double) unisonCount;
    unisonGain = 1.0 / std::sqrt (n);
    const double half = (n - 1.0) / 2.0;

    for (int i = 0; i < unisonCount; ++i)
    {
        const double x = ((double) i - half) / half; // -1 ... +1
        detuneRatios[(std::size_t) i] = std::pow (2.0, x * (double) detune * 50.0 / 1200.0);
        const double angle = std::clamp (((double) width * x + 1.0) / 2.0, 0.0, 1.0) * (pi / 2.0);
        panLeft[(std::size_t) i] = std::cos (angle);
        panRight[(std::size_t) i] = std::sin (angle);
    }
}

void WavetableOscillator::randomisePhases() noexcept
{
    std::uint32_t s = (std::uint32_t) (reinterpret_cast<std::uintptr_t> (this) & 0xffffffffu) ^ 0x12345678u;
    for (int i = 0; i < maxUnison; ++i)
    {
        s = s * 1664525u + 1013904223u;
        phases[(std::size_t) i] = syncPhases[(std::size_t) i] = (double) s / 4294967296.0;
    }
}

double WavetableOscillator::warpPhase (double p) const noexcept
{
    const double a = (double) warpAmount;

    switch (warpType)
    {
        case warpBend:
            return std::pow (p, 3.0 * a + 1.0);

        case warpFm:
        {
            // Phase modulation by the other oscillator; a non-finite input counts as 0.
            double x = p + a * fmInput;
            if (! std::isfinite (x))
                x = p;
            return reduceToUnit (x);
        }

        default:
            return p;
    }
}

WavetableOscillator::ReadPoint WavetableOscillator::findReadPoint() const noexcept
{
    ReadPoint point;

    // Level: the octave above base = sampleRate / 2048, where harmonic 1024 reaches Nyquist.
    const double base = sampleRate / 2048.0;
    double level = std::log2 (std::max (frequency, base) / base);
    if (! (level > 0.0))
        level = 0.0;
    level = std::min (level, 9.0);
    const int h = (int) level;
    const int h2 = std::min (h + 1, 9);
    point.levelBlend = level - (double) h;

    // Frame: position across the frames, clamped to the last one.
    const int lastFrame = table->numFrames - 1;
    double frame = (double) position * (double) lastFrame;
    if (! (frame > 0.0))
        frame = 0.0;
    frame = std::min (frame, (double) lastFrame);
    const int f0 = (int) frame;
    const int f1 = std::min (f0 + 1, lastFrame);
    point.frameBlend = frame - (double) f0;

    point.lowFrame0 = table->frameData (h, f0);
    point.lowFrame1 = table->frameData (h, f1);
    point.highFrame0 = table->frameData (h2, f0);
    point.highFrame1 = table->frameData (h2, f1);
    return point;
}

#if defined (__GNUC__)
__attribute__ ((always_inline))
#endif
inline double WavetableOscillator::read (const ReadPoint& point, double x) noexcept
{
    if (! (x >= 0.0 && x < 1.0))
        x = reduceToUnit (x);

    const double scaled = x * (double) Wavetable::frameSize;
    const int s = (int) scaled; // 0 ... 2047; s + 1 may be the guard sample
    const double t = scaled - (double) s;

    const auto value = [s, t] (const float* frame)
    {
        const double v0 = (double) Wavetable::loadSample (frame + s);
        const double v1 = (double) Wavetable::loadSample (frame + s + 1);
        return v0 + t * (v1 - v0);
    };

    const double low0 = value (point.lowFrame0);
    const double low1 = value (point.lowFrame1);
    const double high0 = value (point.highFrame0);
    const double high1 = value (point.highFrame1);

    const double a = low0 + point.frameBlend * (low1 - low0);
    const double b = high0 + point.frameBlend * (high1 - high0);
    return a + point.levelBlend * (b - a);
}

double WavetableOscillator::readTable (double phase) const noexcept
{
    if (table == nullptr || table->numFrames <= 0)
        return 0.0;

    return read (findReadPoint(), phase);
}

void WavetableOscillator::renderSample (double& left, double& right) noexcept
{
    left = right = 0.0;
    if (table == nullptr || table->numFrames <= 0)
        return;

    // The level and frames depend only on the base frequency and position: once per sample.
    const ReadPoint point = findReadPoint();
    const bool syncMode = (warpType == warpSync || warpType == warpWindow) && warpAmount > 0.001f;

    if (syncMode)
    {
        const double m = 3.0 * (double) warpAmount + 1.0; // slave speed relative to the master
        const bool window = warpType == warpWindow;

        for (int i = 0; i < unisonCount; ++i)
        {
            const auto u = (std::size_t) i;
            const double inc = detuneRatios[u] * phaseIncrement;

            double v = read (point, phases[u]) * unisonGain;
            if (window)
                v *= std::sin (pi * syncPhases[u]);

            syncPhases[u] += inc;
            left += v * panLeft[u];
            right += v * panRight[u];

            phases[u] = wrapAdvancedPhase (phases[u] + inc * m);

            if (syncPhases[u] >= 1.0 || syncPhases[u] != syncPhases[u])
            {
                // The slave restarts from the master's overshoot, scaled to its own speed.
                syncPhases[u] = wrapAdvancedPhase (syncPhases[u]);
                phases[u] = wrapAdvancedPhase (syncPhases[u] * m);
            }
        }
        return;
    }

    const bool unwarped = warpType != warpBend && warpType != warpFm;

    for (int i = 0; i < unisonCount; ++i)
    {
        const auto u = (std::size_t) i;
        const double v = read (point, unwarped ? phases[u] : warpPhase (phases[u])) * unisonGain;
        left += v * panLeft[u];
        right += v * panRight[u];
        phases[u] = wrapAdvancedPhase (phases[u] + detuneRatios[u] * phaseIncrement);
    }
}
