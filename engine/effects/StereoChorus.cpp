#include "engine/effects/StereoChorus.h"
#include "engine/effects/EffectGuards.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float twoPi = juce::MathConstants<float>::twoPi;
}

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
        voice.baseDelay = setting.delayMs * 0.001f * rateF;

        // Equal-power pan: angle 0 is hard left, pi/2 hard right.
        const float angle = (setting.pan + 1.0f) * 0.5f * juce::MathConstants<float>::halfPi;
        voice.gainLeft = std::cos (angle);
        voice.gainRight = std::sin (angle);
    }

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
    const float swing = depth * span;

    // The voices' settings and positions in locals for the block (the buffers' stores cannot
    // then touch them); the read delays of a run of samples are worked out ahead of the
    // samples that use them.
    struct Lane
    {
        float* bufferLeft;
        float* bufferRight;
        float phase, increment, baseDelay, maxDelay, gainLeft, gainRight;
    };

    Lane lanes[numVoices];
    for (size_t v = 0; v < (size_t) numVoices; ++v)
    {
        auto& voice = voices[v];
        lanes[v] = { voice.bufferLeft.data(), voice.bufferRight.data(), voice.phase, voice.increment,
                     voice.baseDelay, (float) (voice.size - 2), voice.gainLeft, voice.gainRight };
    }

    // Every voice's buffer has the same size and write position (they are prepared and
    // advanced together).
    const int size = voices[0].size;
    int writeIndex = voices[0].writeIndex;

    constexpr size_t runLength = 64;
    float delays[numVoices][runLength];

    for (size_t start = 0; start < numSamples; start += runLength)
    {
        const size_t run = std::min (runLength, numSamples - start);

        for (size_t v = 0; v < (size_t) numVoices; ++v)
        {
            auto& lane = lanes[v];

            for (size_t n = 0; n < run; ++n)
            {
                // Read delay, kept within the buffer; written so that a NaN lands on the lower bound.
                float d = std::sin (lane.phase) * swing + lane.baseDelay;
                if (! (d >= 1.0f))
                    d = 1.0f;
                else if (d > lane.maxDelay)
                    d = lane.maxDelay;
                delays[v][n] = d;

                lane.phase += lane.increment;
                if (lane.phase >= twoPi)
                    lane.phase -= twoPi;
            }
        }

        for (size_t n = 0; n < run; ++n)
        {
            const float l = left[start + n];
            const float r = right != nullptr ? right[start + n] : l; // a mono block feeds channel 0 to both sides

            float outL = dryGain * l;
            float outR = dryGain * r;

            for (size_t v = 0; v < (size_t) numVoices; ++v)
            {
                const auto& lane = lanes[v];
                lane.bufferLeft[(size_t) writeIndex] = l;
                lane.bufferRight[(size_t) writeIndex] = r;

                const float d = delays[v][n];
                const int whole = (int) d;
                const float frac = d - (float) whole;

                int i = writeIndex - whole; // trunc(d) samples back
                if (i < 0)
                    i += size;
                int j = i - 1;              // one sample further back
                if (j < 0)
                    j += size;

                outL += (frac * lane.bufferLeft[(size_t) j] + (1.0f - frac) * lane.bufferLeft[(size_t) i]) * lane.gainLeft * wet;
                outR += (frac * lane.bufferRight[(size_t) j] + (1.0f - frac) * lane.bufferRight[(size_t) i]) * lane.gainRight * wet;
            }

            if (++writeIndex == size)
                writeIndex = 0;

            left[start + n] = outL;
            if (right != nullptr)
                right[start + n] = outR;
        }
    }

    for (size_t v = 0; v < (size_t) numVoices; ++v)
    {
        voices[v].phase = lanes[v].phase;
        voices[v].writeIndex = writeIndex;
    }
}
