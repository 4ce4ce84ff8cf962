#include "engine/voice/VoiceLfo.h"
#include "engine/voice/PhaseWalk.h"
#include "engine/voice/TempoDivisions.h"
#include "engine/voice/VoiceMath.h"

#include <cmath>

namespace
{
    constexpr double twoPi = 6.283185307179586476925286766559;
}

float getLfoRate (double bpm, float rate, float sync, float division) noexcept
{
    float hz = rate;

    if (sync > 0.5f)
    {
        // NaN counts as division 0.
        const int index = division >= 17.0f ? 17 : (division > 0.0f ? (int) division : 0);
        const auto seconds = (float) ((double) kvessik::tempoDivisionBeats[(std::size_t) index] * 60.0 / bpm);
        hz = 1.0f / seconds;
    }

    return std::isfinite (hz) && hz > 0.0f ? hz : 0.0f;
}

VoiceLfo::VoiceLfo()
{
    random.setSeedRandomly();
}

void VoiceLfo::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    phase = 0.0;
    phaseIncrement = 0.0;
    heldValue = 0.0f;
}

void VoiceLfo::setPhase (double newPhase) noexcept
{
    newPhase -= std::floor (newPhase);
    phase = newPhase >= 0.0 && newPhase < 1.0 ? newPhase : 0.0;
}

void VoiceLfo::retrigger() noexcept
{
    phase = 0.0;
    heldValue = 2.0f * random.nextFloat() - 1.0f;
}

float VoiceLfo::getNextSample() noexcept
{
    const double p = phase;
    float value = 0.0f;

    switch (shape)
    {
        case sine:          value = (float) std::sin (twoPi * p); break;
        case triangle:      value = (float) (4.0 * std::abs (p - 0.5) - 1.0); break; // +1, -1 at mid-cycle, +1
        case saw:           value = (float) (2.0 * p - 1.0); break;
        case square:        value = p < 0.5 ? 1.0f : -1.0f; break;
        case sampleAndHold: value = heldValue; break;
        default:            break;
    }

    advance();
    return value;
}

void VoiceLfo::advance() noexcept
{
    phase += phaseIncrement;
    if (phase >= 1.0)
    {
        phase -= 1.0;
        if (phase >= 1.0) // an increment of a whole cycle or more
            phase -= std::floor (phase);
        if (shape == sampleAndHold)
            heldValue = 2.0f * random.nextFloat() - 1.0f;
    }
}

void VoiceLfo::skip (int n) noexcept
{
    // Whole stretches of the walk at once; the steps out of a binade, and so every wrap with its
    // sample-and-hold draw, one by one and in order.
    voicemath::walkPhase (phase, phaseIncrement, n, [this] { advance(); });
}

void VoiceLfo::skipSampleBySample (int n) noexcept
{
    for (int i = 0; i < n; ++i)
        advance();
}

void VoiceLfo::process (VoiceLfo* lfos, int count, float* const* outs, int n) noexcept
{
    constexpr int maxLfos = 4, chunk = 64;
    double phases[maxLfos][chunk];
    VoiceLfo* read[maxLfos] {};
    float* out[maxLfos] {};
    count = count < maxLfos ? count : maxLfos;

    // The LFOs' walks are independent (each draws from its own generator): one that nobody
    // reads is left where it is for its owner to step on with skip, and the walks of the others
    // run side by side.
    int numRead = 0;
    for (int l = 0; l < count; ++l)
    {
        if (outs[l] == nullptr)
            continue;
        read[numRead] = lfos + l;
        out[numRead] = outs[l];
        ++numRead;
    }

    while (n > 0 && numRead > 0)
    {
        const int length = n < chunk ? n : chunk;

        // The phase walks and held values, step by step as getNextSample takes them.
        for (int i = 0; i < length; ++i)
            for (int l = 0; l < numRead; ++l)
            {
                auto& lfo = *read[l];
                phases[l][i] = lfo.phase;
                if (lfo.shape == sampleAndHold)
                    out[l][i] = lfo.heldValue;
                lfo.advance();
            }

        for (int l = 0; l < numRead; ++l)
        {
            float* o = out[l];
            const double* p = phases[l];

            switch (read[l]->shape)
            {
                case sine:
                    voicemath::sinTwoPi (p, o, length);
                    break;
                case triangle:
                    for (int i = 0; i < length; ++i)
                        o[i] = (float) (4.0 * std::abs (p[i] - 0.5) - 1.0);
                    break;
                case saw:
                    for (int i = 0; i < length; ++i)
                        o[i] = (float) (2.0 * p[i] - 1.0);
                    break;
                case square:
                    for (int i = 0; i < length; ++i)
                        o[i] = p[i] < 0.5 ? 1.0f : -1.0f;
                    break;
                case sampleAndHold:
                    break;
                default:
                    for (int i = 0; i < length; ++i)
                        o[i] = 0.0f;
                    break;
            }
            out[l] = o + length;
        }

        n -= length;
    }
}
