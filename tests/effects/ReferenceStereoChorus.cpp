/*
 * Three-voice chorus. prepare sizes each voice's two ring buffers and sets its base delay, start
 * phase and equal-power pan gains from voiceSettings; updateRates turns the shared rate into
 * per-voice phase increments. process writes each input sample into every voice, reads back a
 * linearly interpolated sample at the sine-modulated delay, and adds the voices, weighted by pan
 * gain and mix over sqrt(3), to the scaled dry signal. Depth and mix are read afresh on each
 * block.
 */
#include "effects/ReferenceStereoChorus.h"
#include "effects/ReferenceEffectGuards.h"
#include <cmath>

namespace effectReference
{
namespace
{
    constexpr float twoPi = juce::MathConstants<float>::twoPi;
}

// Columns are pan, base delay in ms, start phase in radians and rate factor; pan -0.6 gives the
// angle 0.1 pi, so gains of cos and sin of that angle.
const std::array<StereoChorus::VoiceSetting, StereoChorus::numVoices> StereoChorus::voiceSettings { {
    { -0.6f, 5.0f, 0.0f,                 1.0f },
    {  0.0f, 7.0f, twoPi / 3.0f,         0.93f },
    {  0.6f, 9.0f, 2.0f * twoPi / 3.0f,  1.07f },
} };

void StereoChorus::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    const float rateF = (float) sampleRate;

    for (size_t v = 0; v < voices.size(); ++v)
    {
        auto& voice = voices[v];
        const auto& setting = voiceSettings[v];

        // 12 ms of history: the longest base delay (9 ms) plus the 2 ms swing, and room to interpolate.
        voice.size = (int) (0.012f * rateF) + 2;
        voice.bufferLeft.assign ((size_t) voice.size, 0.0f);
        voice.bufferRight.assign ((size_t) voice.size, 0.0f);
        voice.writeIndex = 0;
        voice.phase = setting.startPhase;
        // 5 ms at 44.1 kHz is 220.5 samples, so an unmodulated voice splits each sample over two
        // neighbours.
        voice.baseDelay = setting.delayMs * 0.001f * rateF;

        // Equal-power pan: angle 0 is hard left, pi/2 hard right.
        const float angle = (setting.pan + 1.0f) * 0.5f * juce::MathConstants<float>::halfPi;
        voice.gainLeft = std::cos (angle);
        voice.gainRight = std::sin (angle);
    }

    // The increments depend on the sample rate, so they are redone here.
    updateRates();
}

void StereoChorus::reset() noexcept
{
    for (size_t v = 0; v < voices.size(); ++v)
    {
        auto& voice = voices[v];
        std::fill (voice.bufferLeft.begin(), voice.bufferLeft.end(), 0.0f);
        std::fill (voice.bufferRight.begin(), voice.bufferRight.end(), 0.0f);
        voice.writeIndex = 0;
        voice.phase = voiceSettings[v].startPhase;
    }
}

void StereoChorus::setRate (float newRateHz) noexcept
{
    // The increments are rebuilt only when the guard reports that the new rate was stored.
    if (effectGuards::assignIfFinite (rate, newRateHz))
        updateRates();
}

void StereoChorus::setDepth (float newDepth) noexcept
{
    effectGuards::assignIfFinite (depth, newDepth);
}

void StereoChorus::setMix (float newMix) noexcept
{
    effectGuards::assignIfFinite (mix, newMix, 0.0f, 1.0f);
}

void StereoChorus::updateRates() noexcept
{
    for (size_t v = 0; v < voices.size(); ++v)
        voices[v].increment = (float) (twoPi * rate * voiceSettings[v].rateFactor / (float) sampleRate);
}

void StereoChorus::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto block = context.getOutputBlock();
    const auto numChannels = effectGuards::usableChannels (block, 2);
    const auto numSamples = block.getNumSamples();

    if (numChannels == 0 || numSamples == 0 || voices[0].size == 0)
        return; // nothing to do, or not prepared yet

    juce::ScopedNoDenormals noDenormals;
    effectGuards::makeFiniteAndBounded (block, numChannels);

    float* left = block.getChannelPointer (0);
    float* right = numChannels > 1 ? block.getChannelPointer (1) : nullptr;

    const float span = 0.002f * (float) sampleRate; // 2 ms in samples
    const float dryGain = 1.0f - mix;
    const float wet = mix / std::sqrt (3.0f);
    // At depth 1 the delay swings 2 ms either way, e.g. 88.2 samples at 44.1 kHz.
    const float swing = depth * span;

    for (size_t n = 0; n < numSamples; ++n)
    {
        const float l = left[n];
        const float r = right != nullptr ? right[n] : l; // a mono block feeds channel 0 to both sides

        float outL = dryGain * l;
        float outR = dryGain * r;

        for (auto& voice : voices)
        {
            // The current sample is written before reading, and the delay is held at one sample or
            // more, so it never reaches the same sample's output.
            voice.bufferLeft[(size_t) voice.writeIndex] = l;
            voice.bufferRight[(size_t) voice.writeIndex] = r;

            // Read delay, kept within the buffer; written so that a NaN lands on the lower bound.
            float d = std::sin (voice.phase) * swing + voice.baseDelay;
            // The upper bound of size - 2 leaves room for j, one further back, so both i and j
            // wrap with a single addition.
            const float maxDelay = (float) (voice.size - 2);
            if (! (d >= 1.0f))
                d = 1.0f;
            else if (d > maxDelay)
                d = maxDelay;

            const int whole = (int) d;
            const float frac = d - (float) whole;

            int i = voice.writeIndex - whole; // trunc(d) samples back
            if (i < 0)
                i += voice.size;
            int j = i - 1;                    // one sample further back
            if (j < 0)
                j += voice.size;

            // d = 220.5 gives whole 220 and frac 0.5: half of the sample 220 back plus half of the
            // one 221 back.
            outL += (frac * voice.bufferLeft[(size_t) j] + (1.0f - frac) * voice.bufferLeft[(size_t) i]) * voice.gainLeft * wet;
            outR += (frac * voice.bufferRight[(size_t) j] + (1.0f - frac) * voice.bufferRight[(size_t) i]) * voice.gainRight * wet;

            voice.phase += voice.increment;
            // One subtraction keeps the phase in [0, 2 pi) as long as each increment stays below a
            // full cycle.
            if (voice.phase >= twoPi)
                voice.phase -= twoPi;

            if (++voice.writeIndex == voice.size)
                voice.writeIndex = 0;
        }

        left[n] = outL;
        if (right != nullptr)
            right[n] = outR;
    }
}
}
