// The processor's effect chain: order, bypass and mix rules, and the latency it reports.
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // Every helper below uses this rate and block size, so each effect sees the same timing in
    // every test.
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    // The plain value is converted through the parameter's own range, so callers give numbers in
    // the parameter's units. A failed ASSERT here only leaves this helper; the calling test
    // carries on.
    void setPlain (KVessikAudioProcessor& processor, const juce::String& id, float plainValue)
    {
        auto* parameter = processor.parameterTree.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    // Sets the rate and block size before prepareToPlay, in the order a host uses.
    std::unique_ptr<KVessikAudioProcessor> preparedProcessor()
    {
        auto processor = std::make_unique<KVessikAudioProcessor>();
        processor->setRateAndBufferSizeDetails (rate, blockSize);
        processor->prepareToPlay (rate, blockSize);
        return processor;
    }

    /** Two detuned sines, different on each side, at a level the distortion bends. */
    juce::AudioBuffer<float> testSignal (int block)
    {
        // The time comes from the block index, so consecutive blocks continue both sines without a
        // jump. Left is 220 Hz at 0.6 and right is 331 Hz at 0.5, so a change to either side
        // shows.
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            const double t = (double) (block * blockSize + i) / rate;
            buffer.setSample (0, i, (float) (0.6 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)));
            buffer.setSample (1, i, (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 331.0 * t)));
        }
        return buffer;
    }

    /** Largest difference between the chain's output and its input over a few blocks. */
    float chainChange (KVessikAudioProcessor& processor, int blocks = 40)
    {
        // Only processEffectChain runs here, with no synth, so any difference comes from the
        // effects. The result is exactly 0 only when every sample passes through bit for bit. The
        // default 40 blocks make 40 × 512 = 20480 samples, about 0.43 s at 48 kHz, which gives
        // delay and reverb time to be heard.
        float largest = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            const auto input = testSignal (b);
            auto output = input;
            processor.processEffectChain (output);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    largest = std::max (largest, std::abs (output.getSample (ch, i) - input.getSample (ch, i)));
        }
        return largest;
    }

    // Pairs each effect's bypass id with the parameter that decides whether it acts at all.
    struct EffectIds
    {
        const char* bypass;
        const char* mix; // the equaliser has gains instead
    };

    // The equaliser has no mix, so its null mix makes setLevel fall back to a gain in dB.
    constexpr EffectIds effects[] = {
        { "distBypass", "distMix" },
        { "chorusBypass", "chorusMix" },
        { "delayBypass", "delayMix" },
        { "reverbBypass", "reverbMix" },
        { "eqBypass", nullptr },
    };

    // For the equaliser only the low band is set; the other bands keep their values.
    void setLevel (KVessikAudioProcessor& processor, const EffectIds& effect, float mixOrGainDb)
    {
        if (effect.mix != nullptr)
            setPlain (processor, effect.mix, mixOrGainDb);
        else
            setPlain (processor, "eqLowGain", mixOrGainDb);
    }
}

// Each effect is checked alone, at four settings: bypassed, on and audible, on at the threshold,
// and on just above it.
TEST (EffectChain, EveryEffectChangesTheSignalOnlyWhenOnAndAboveItsThreshold)
{
    for (const auto& effect : effects)
    {
        SCOPED_TRACE (effect.bypass);
        const bool isEq = effect.mix == nullptr;
        // For the equaliser these numbers are gains in dB; for the other effects they are mixes
        // from 0 to 1.
        const float audible = isEq ? 6.0f : 0.5f;
        const float atThreshold = isEq ? 0.0f : 0.001f; // the gains' grid is 0.1 dB
        const float justAbove = isEq ? 0.1f : 0.002f;

        // Everything else bypassed, so only this effect can act.
        auto processor = preparedProcessor();
        for (const auto& other : effects)
            setPlain (*processor, other.bypass, 1.0f);
        // Full drive makes even a tiny distortion mix bend the signal, so the "just above" case
        // can show a change.
        setPlain (*processor, "distDrive", 1.0f);

        setLevel (*processor, effect, audible);
        // The level is audible, so an exact 0 shows that the bypass alone keeps the signal whole.
        EXPECT_EQ (chainChange (*processor), 0.0f) << "bypassed";

        setPlain (*processor, effect.bypass, 0.0f);
        EXPECT_GT (chainChange (*processor), 1.0e-3f) << "on";

        // A new processor, so no delay or reverb tail left from the audible run can show up in the
        // threshold checks.
        auto quiet = preparedProcessor();
        for (const auto& other : effects)
            setPlain (*quiet, other.bypass, 1.0f);
        setPlain (*quiet, "distDrive", 1.0f);
        setPlain (*quiet, effect.bypass, 0.0f);
        setLevel (*quiet, effect, atThreshold);
        // A mix of 0.001, or a 0 dB gain, must leave every sample exactly as it was, even with the
        // effect on.
        EXPECT_EQ (chainChange (*quiet), 0.0f) << "at the threshold";

        // One step above the threshold (0.002 mix, or 0.1 dB) must make some difference, however
        // small.
        setLevel (*quiet, effect, justAbove);
        EXPECT_GT (chainChange (*quiet), 0.0f) << "just above the threshold";
    }
}

// Shows that the threshold only skips the processing: the effect still takes its new values. A
// bypassed effect takes none.
TEST (EffectChain, AnEffectAtItsThresholdTakesItsValuesAndABypassedOneKeepsItsOld)
{
    auto processor = preparedProcessor();

    // Distortion on, mix at the threshold: takes type, drive and mix, leaves the signal.
    setPlain (*processor, "distType", 3.0f);
    setPlain (*processor, "distDrive", 0.7f);
    setPlain (*processor, "distMix", 0.001f);
    // Two blocks are enough, because the distortion adds no tail.
    EXPECT_EQ (chainChange (*processor, 2), 0.0f);
    EXPECT_EQ (processor->distortion.getType(), 3);
    EXPECT_NEAR (processor->distortion.getDrive(), 0.7f, 1.0e-6f);
    EXPECT_NEAR (processor->distortion.getMix(), 0.001f, 1.0e-6f);

    // Equaliser gains within 0.1 dB: the filters do not run, though the values are taken.
    // (The parameters' grid is 0.1 dB; the raw values are set directly to reach between.)
    const auto setRaw = [&] (const char* id, float v) { processor->parameterTree.getRawParameterValue (id)->store (v); };
    // Storing raw values gets around the parameters' 0.1 dB grid, so gains between 0 and 0.1 dB
    // can be reached.
    setRaw ("eqLowGain", 0.05f);
    setRaw ("eqMidGain", -0.08f);
    setRaw ("eqHighGain", 0.0f);
    // The values are taken, yet the output stays bit-identical, so the filters did not run.
    EXPECT_EQ (chainChange (*processor, 2), 0.0f);
    EXPECT_FLOAT_EQ (processor->equaliser.getLowGain(), 0.05f);
    EXPECT_FLOAT_EQ (processor->equaliser.getMidGain(), -0.08f);
    // Any one band at 0.11 dB, just past the threshold, is enough to make the filters run. Each
    // band is put back afterwards, so the next band is tested alone.
    for (const char* band : { "eqLowGain", "eqMidGain", "eqHighGain" })
    {
        const float before = processor->parameterTree.getRawParameterValue (band)->load();
        setRaw (band, 0.11f);
        EXPECT_GT (chainChange (*processor, 2), 0.0f) << band;
        setRaw (band, before);
    }

    // Bypassed: new values are not taken.
    setPlain (*processor, "chorusBypass", 1.0f);
    // Both values are set while their effects are bypassed, so a block must not hand them over.
    setPlain (*processor, "chorusRate", 7.5f);
    setPlain (*processor, "delayBypass", 1.0f);
    setPlain (*processor, "delayTime", 1.5f);
    chainChange (*processor, 1);
    EXPECT_NE (processor->chorus.getRate(), 7.5f);
    // The delay keeps its previous time of 0.375 s, that is 18000 samples at 48 kHz.
    EXPECT_NEAR (processor->delay.getDelaySamples(), 0.375f * (float) rate, 1.0f);

    // Once the bypass is off, the next block takes the waiting value: 1.5 s, or 72000 samples.
    setPlain (*processor, "delayBypass", 0.0f);
    chainChange (*processor, 1);
    EXPECT_NEAR (processor->delay.getDelaySamples(), 1.5f * (float) rate, 1.0f);
}

// The reported latency is checked across five rates, with the distortion both on and bypassed.
TEST (EffectChain, ReportsTheOversamplersLatencyWhateverTheDistortionSettings)
{
    for (const double sampleRate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (sampleRate);
        for (const float bypass : { 0.0f, 1.0f })
        {
            KVessikAudioProcessor processor;
            setPlain (processor, "distBypass", bypass);
            processor.setRateAndBufferSizeDetails (sampleRate, 256);
            processor.prepareToPlay (sampleRate, 256);
            // Three samples at every rate and in both bypass states, so turning the distortion on
            // or off never changes what the host compensates for.
            EXPECT_EQ (processor.getLatencySamples(), 3);
            // The reported number is taken from the distortion's oversampler, even while the
            // distortion is bypassed.
            EXPECT_EQ (processor.getLatencySamples(), (int) processor.distortion.getLatencyInSamples());
        }
    }
}

TEST (EffectChain, PreparationHandsTheEffectsTheirValuesAsABlockWould)
{
    // Values set before the first prepare (a restored project): the effects hold them once
    // prepared, so their mixes start there; a bypassed effect keeps its own, as in a block.
    KVessikAudioProcessor processor;
    // Everything is set before the first prepare, so only prepareToPlay can pass these values to
    // the effects.
    setPlain (processor, "distType", 2.0f);
    setPlain (processor, "distDrive", 0.6f);
    setPlain (processor, "distMix", 0.4f);
    setPlain (processor, "delayMix", 0.7f);
    setPlain (processor, "delayFeedback", 0.8f);
    setPlain (processor, "reverbMix", 0.8f);
    setPlain (processor, "reverbSize", 0.9f);
    setPlain (processor, "eqMidGain", -6.0f);
    setPlain (processor, "chorusBypass", 1.0f);
    setPlain (processor, "chorusMix", 0.9f);
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    EXPECT_EQ (processor.distortion.getType(), 2);
    EXPECT_NEAR (processor.distortion.getDrive(), 0.6f, 1.0e-6f);
    EXPECT_NEAR (processor.distortion.getMix(), 0.4f, 1.0e-6f);
    EXPECT_NEAR (processor.delay.getMix(), 0.7f, 1.0e-6f);
    EXPECT_NEAR (processor.delay.getFeedback(), 0.8f, 1.0e-6f);
    EXPECT_NEAR (processor.reverb.getMix(), 0.8f, 1.0e-6f);
    // The reverb's decay is derived from its size: 0.98 × 0.9 = 0.882.
    EXPECT_NEAR (processor.reverb.getDecay(), 0.98f * 0.9f, 1.0e-6f);
    EXPECT_NEAR (processor.equaliser.getMidGain(), -6.0f, 1.0e-5f);
    // The chorus is bypassed, so it keeps its own mix of 0 instead of the 0.9 in its parameter,
    // just as a block would leave it.
    EXPECT_EQ (processor.chorus.getMix(), 0.0f);
}
