/*
 * Filters one sample for the filter's own states. prepare computes g and k at once, while the
 * setters only mark them dirty, so processSample recomputes them before its first sample after a
 * change. It then drives the input, runs the first stage and, for the 24 dB types, feeds the
 * chosen output through the second.
 */
#include "engine/voice/VoiceFilter.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double pi = 3.1415926535897932384626433832795;
}

void VoiceFilter::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    updateCoefficients();
    dirty = false;
}

void VoiceFilter::reset() noexcept
{
    stage1 = {};
    stage2 = {};
}

void VoiceFilter::updateCoefficients() noexcept
{
    // At 32 kHz a 20 kHz cutoff becomes min(20000, 0.49 × 32000) = 15680 Hz, so g = tan(0.49 pi)
    // stays finite.
    g = std::tan (pi * effectiveCutoff (cutoff, sampleRate) / sampleRate);
    k = dampingFor (resonance);
}

double VoiceFilter::processSample (double x) noexcept
{
    updateIfDirty();

    if (drive > 0.0)
        x = std::tanh ((9.0 * drive + 1.0) * x);

    const auto first = processStage (x, stage1, g, k);

    switch (type)
    {
        case lp12:  return first.lp;
        case hp12:  return first.hp;
        case bp12:  return first.bp;
        case notch: return first.lp + first.hp;
        case lp24:  return processStage (first.lp, stage2, g, secondStageDamping).lp;
        case hp24:  return processStage (first.hp, stage2, g, secondStageDamping).hp;
        case bp24:  return processStage (first.bp, stage2, g, secondStageDamping).bp;
        default:
            // An unknown type plays the first stage's low-pass; the second stage keeps running.
            processStage (first.lp, stage2, g, secondStageDamping);
            return first.lp;
    }
}
