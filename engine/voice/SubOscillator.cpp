#include "engine/voice/SubOscillator.h"
#include "engine/voice/VoiceMath.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double twoPi = 6.283185307179586476925286766559;
}

double polyBlep (double t, double dt) noexcept
{
    if (t < dt)
    {
        const double x = t / dt;
        return 2.0 * x - x * x - 1.0;
    }

    if (t > 1.0 - dt)
    {
        const double x = (t - 1.0) / dt;
        return x * x + 2.0 * x + 1.0;
    }

    return 0.0;
}

void SubOscillator::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    fade.prepare (sampleRate);
    updateIncrement();
}

void SubOscillator::setFrequency (double hz) noexcept
{
    frequency = hz;
    updateIncrement();
}

void SubOscillator::setOctave (int shift) noexcept
{
    octave = shift;
    octaveFactor = std::exp2 ((double) octave);
    updateIncrement();
}

void SubOscillator::updateIncrement() noexcept
{
    phaseIncrement = octaveFactor * frequency / sampleRate;
}

void SubOscillator::reset() noexcept
{
    phase = 0.0;
    triangleState = 0.0;
    fade.snap (phaseIncrement);
}

void SubOscillator::wrapPhase() noexcept
{
    phase -= std::floor (phase);
    if (! (phase >= 0.0 && phase < 1.0))
        phase = 0.0;
}

double SubOscillator::getNextSample() noexcept
{
    const double gain = fade.next (phaseIncrement);
    if (gain == 0.0)
    {
        // Silent above the limit: only the phase runs on.
        advancePhase();
        return 0.0;
    }

    return nextShapeSample() * gain;
}

double SubOscillator::nextShapeSample() noexcept
{
    const double p = phase;
    const double dt = bandIncrement();
    double out = 0.0;

    switch (shape)
    {
        case sine:
            out = std::sin (twoPi * p);
            break;

        case saw:
            out = 2.0 * p - 1.0 - polyBlep (p, dt);
            break;

        case square:
        case triangle:
        {
            const double q = polyBlep (p, dt) + (p < 0.5 ? 1.0 : -1.0) - polyBlep (std::fmod (p + 0.5, 1.0), dt);

            if (shape == square)
            {
                out = q;
            }
            else
            {
                // A leaky integration of the band-limited square: a triangle of about +-1.
                triangleState = q * dt + (1.0 - dt) * triangleState;
                out = 4.0 * triangleState;
            }
            break;
        }

        default:
            break;
    }

    advancePhase();
    return out;
}

bool SubOscillator::fadeRestsFor (const double* hz, const bool* active, int n) const noexcept
{
    // The largest increment of the run, computed as updateIncrement computes each one (rounding
    // never makes a larger frequency's increment the smaller one); a NaN makes it NaN.
    double largest = 0.0;
    bool nan = false;
    for (int i = 0; i < n; ++i)
        if (active[i])
        {
            const double a = std::abs (hz[i]);
            largest = std::max (largest, a);
            nan = nan || a != a;
        }
    const double increment = std::abs (octaveFactor * largest / sampleRate);
    return ! nan && fade.restsFor (increment);
}

void SubOscillator::process (const double* hz, const bool* active, double* out, int n) noexcept
{
    // A run whose every increment keeps in band while the band-limit gain rests at 1 leaves the
    // gain at 1 throughout: it is not stepped (the samples are those of getNextSample exactly).
    const bool rests = fadeRestsFor (hz, active, n);

    if (shape != sine)
    {
        for (int i = 0; i < n; ++i)
        {
            out[i] = 0.0;
            if (active[i])
            {
                setFrequency (hz[i]);
                out[i] = rests ? nextShapeSample() : getNextSample();
            }
        }
        return;
    }

    // The sine: the phase walk first, then the sines of all the run's phases at once.
    constexpr int chunk = 64;
    double phases[chunk], gains[chunk];
    n = n < chunk ? n : chunk;
    for (int i = 0; i < n; ++i)
    {
        phases[i] = 0.0;
        gains[i] = 0.0;
        if (active[i])
        {
            setFrequency (hz[i]);
            gains[i] = rests ? 1.0 : fade.next (phaseIncrement);
            phases[i] = twoPi * phase;
            advancePhase();
        }
    }

    voicemath::sin (phases, out, n);

    for (int i = 0; i < n; ++i)
    {
        if (gains[i] == 0.0)
            out[i] = 0.0;
        else if (! (phases[i] >= 0.0 && phases[i] < 2.0 * twoPi))
            out[i] = std::sin (phases[i]) * gains[i];
        else
            out[i] *= gains[i];
    }
}
