// The processor's audio callback: held-note flags and controllers, host tempo and the
// free-running LFO clock, tuning parameters into the engine, and the output stage.
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
    void setPlain (KVessikAudioProcessor& processor, const juce::String& id, float plainValue)
    {
        auto* parameter = processor.parameterTree.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    /** As a host does it: the rate and block size first, then prepare. */
    void prepare (KVessikAudioProcessor& processor, double sampleRate, int blockSize)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    /** Lets both output smoothers reach their parameters' values (prepare snaps them to their
        previous targets, and the first block ramps from there). */
    void settleOutputStage (KVessikAudioProcessor& processor)
    {
        juce::AudioBuffer<float> scratch (2, 1 << 15);
        processor.applyOutputStage (scratch);
    }

    void runBlock (KVessikAudioProcessor& processor, int numSamples, juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        processor.processBlock (buffer, midi);
    }

    struct FixedTempoPlayHead final : juce::AudioPlayHead
    {
        std::optional<double> bpm;

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            if (bpm)
                info.setBpm (*bpm);
            return info;
        }
    };

    /** A stereo buffer holding left = l and right = r in every sample. */
    juce::AudioBuffer<float> constantStereo (float l, float r, int numSamples)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), l, numSamples);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (1), r, numSamples);
        return buffer;
    }
}

//==============================================================================
TEST (HeldNotes, NoteMessagesAndAllNotesOffControllersSetAndClearFlags)
{
    KVessikAudioProcessor processor;
    prepare (processor, 48000.0, 256);

    juce::MidiBuffer on;
    on.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    on.addEvent (juce::MidiMessage::noteOn (5, 64, (juce::uint8) 1), 10);
    on.addEvent (juce::MidiMessage::noteOn (16, 127, (juce::uint8) 127), 20);
    on.addEvent (juce::MidiMessage::noteOn (1, 0, (juce::uint8) 90), 30);
    runBlock (processor, 256, on);

    for (const int n : { 0, 60, 64, 127 })
        EXPECT_TRUE (processor.isNoteHeld (n)) << n;
    EXPECT_FALSE (processor.isNoteHeld (61));

    // Note-off, and note-on with velocity 0, clear a flag; the pitch wheel changes none.
    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    off.addEvent (juce::MidiMessage::noteOn (5, 64, (juce::uint8) 0), 1);
    off.addEvent (juce::MidiMessage::pitchWheel (1, 0), 2);
    runBlock (processor, 256, off);

    EXPECT_FALSE (processor.isNoteHeld (60));
    EXPECT_FALSE (processor.isNoteHeld (64));
    EXPECT_TRUE (processor.isNoteHeld (0));
    EXPECT_TRUE (processor.isNoteHeld (127));

    // Flags show the end of the block: on then off within one block leaves the note off,
    // off then on leaves it on, whatever the sample positions.
    juce::MidiBuffer both;
    both.addEvent (juce::MidiMessage::noteOn (1, 70, (juce::uint8) 100), 5);
    both.addEvent (juce::MidiMessage::noteOff (1, 70), 6);
    both.addEvent (juce::MidiMessage::noteOff (1, 71), 5);
    both.addEvent (juce::MidiMessage::noteOn (1, 71, (juce::uint8) 100), 6);
    runBlock (processor, 256, both);
    EXPECT_FALSE (processor.isNoteHeld (70));
    EXPECT_TRUE (processor.isNoteHeld (71));

    // All-notes-off (123) and all-sound-off (120), on any channel, clear every flag.
    for (const int controller : { 123, 120 })
    {
        juce::MidiBuffer again;
        for (int n = 0; n < 128; n += 9)
            again.addEvent (juce::MidiMessage::noteOn (1, n, (juce::uint8) 100), 0);
        runBlock (processor, 64, again);
        EXPECT_TRUE (processor.isNoteHeld (9));

        juce::MidiBuffer clear;
        clear.addEvent (juce::MidiMessage::controllerEvent (14, controller, 0), 3);
        runBlock (processor, 64, clear);

        for (int n = 0; n < 128; ++n)
            ASSERT_FALSE (processor.isNoteHeld (n)) << "controller " << controller << " note " << n;
    }
}

TEST (Controllers, ModWheelAndChannelPressureAreScaledToUnitRange)
{
    KVessikAudioProcessor processor;
    prepare (processor, 44100.0, 128);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (3, 1, 127), 0);
    midi.addEvent (juce::MidiMessage::channelPressureChange (9, 64), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (3, 2, 5), 0); // another controller: ignored
    runBlock (processor, 128, midi);
    EXPECT_FLOAT_EQ (processor.modWheelValue, 1.0f);
    EXPECT_FLOAT_EQ (processor.aftertouchValue, 64.0f / 127.0f);

    juce::MidiBuffer later;
    later.addEvent (juce::MidiMessage::controllerEvent (1, 1, 0), 0);
    runBlock (processor, 128, later);
    EXPECT_FLOAT_EQ (processor.modWheelValue, 0.0f);
    EXPECT_FLOAT_EQ (processor.aftertouchValue, 64.0f / 127.0f); // kept until the next message
}

//==============================================================================
TEST (HostTempo, StaysAt120UntilTheHostReportsATempoAndKeepsTheLastOne)
{
    KVessikAudioProcessor processor;
    prepare (processor, 48000.0, 512);

    runBlock (processor, 512);
    EXPECT_DOUBLE_EQ (processor.hostBpm, 120.0);

    FixedTempoPlayHead playHead;
    processor.setPlayHead (&playHead);
    runBlock (processor, 512);
    EXPECT_DOUBLE_EQ (processor.hostBpm, 120.0); // a position without a tempo

    playHead.bpm = 93.5;
    runBlock (processor, 512);
    EXPECT_DOUBLE_EQ (processor.hostBpm, 93.5);

    playHead.bpm.reset();
    runBlock (processor, 512);
    EXPECT_DOUBLE_EQ (processor.hostBpm, 93.5);

    processor.setPlayHead (nullptr);
    runBlock (processor, 512);
    EXPECT_DOUBLE_EQ (processor.hostBpm, 93.5);
}

TEST (FreeRunLfo, PhasesStepBySyncedOrFreeRateAndWrapIntoUnitRange)
{
    KVessikAudioProcessor processor;
    setPlain (processor, "lfo1Sync", 1.0f);
    setPlain (processor, "lfo1Division", 2.0f); // 1/4: one beat, 2 Hz at 120 BPM
    setPlain (processor, "lfo2Sync", 0.0f);
    setPlain (processor, "lfo2Rate", 3.0f);
    setPlain (processor, "lfo3Sync", 1.0f);
    setPlain (processor, "lfo3Division", 0.0f); // 1/1: four beats, 0.5 Hz at 120 BPM
    prepare (processor, 48000.0, 512);

    runBlock (processor, 512);
    EXPECT_NEAR (processor.freeRunLfoPhases[0], 2.0 * 512.0 / 48000.0, 1.0e-12);
    EXPECT_NEAR (processor.freeRunLfoPhases[1], 3.0 * 512.0 / 48000.0, 1.0e-6);
    EXPECT_NEAR (processor.freeRunLfoPhases[2], 0.5 * 512.0 / 48000.0, 1.0e-12);

    // 100 blocks of 512 at 2 Hz: 2.1333... cycles, the phase keeps the fraction.
    for (int i = 1; i < 100; ++i)
        runBlock (processor, 512);
    EXPECT_NEAR (processor.freeRunLfoPhases[0], std::fmod (2.0 * 51200.0 / 48000.0, 1.0), 1.0e-9);
    for (const double phase : processor.freeRunLfoPhases)
    {
        EXPECT_GE (phase, 0.0);
        EXPECT_LT (phase, 1.0);
    }

    // Every prepare restarts the clock.
    prepare (processor, 48000.0, 512);
    for (const double phase : processor.freeRunLfoPhases)
        EXPECT_EQ (phase, 0.0);

    // A host tempo of 0 stops synced LFOs without an error; the free one runs on.
    FixedTempoPlayHead playHead;
    playHead.bpm = 0.0;
    processor.setPlayHead (&playHead);
    runBlock (processor, 512);
    EXPECT_EQ (processor.freeRunLfoPhases[0], 0.0);
    EXPECT_NEAR (processor.freeRunLfoPhases[1], 3.0 * 512.0 / 48000.0, 1.0e-6);
    processor.setPlayHead (nullptr);
}

//==============================================================================
TEST (TuningParameters, PresetAndTonicAreAppliedOncePerChangeNotEveryBlock)
{
    KVessikAudioProcessor processor;
    auto& engine = processor.tuningEngine;
    prepare (processor, 48000.0, 256);

    setPlain (processor, "tuningPreset", 1.0f); // Pythagorean
    runBlock (processor, 256);
    EXPECT_EQ (engine.getTemperamentPreset(), 1);
    EXPECT_EQ (engine.getTuningName(), TuningEngine::getTemperamentPresetName (1));
    EXPECT_EQ (processor.lastTuningPresetSeen.load(), 1);

    // A scale set by other means (the page) survives further blocks while the parameter stays.
    const std::vector<double> custom { 0.0, 250.0, 700.0, 1200.0 };
    ASSERT_TRUE (engine.setScale (custom, "Three steps"));
    for (int i = 0; i < 5; ++i)
        runBlock (processor, 256);
    EXPECT_EQ (engine.getTuningName(), "Three steps");
    EXPECT_EQ (engine.getTuningIntervals(), custom);

    // A tonic change is applied to that scale, once; the scale stays.
    setPlain (processor, "tonic", 7.0f);
    runBlock (processor, 256);
    EXPECT_EQ (engine.getTonic(), 7);
    EXPECT_EQ (engine.getTuningIntervals(), custom);

    engine.setTonicNote (2); // changed by other means: not undone while the parameter stays
    runBlock (processor, 256);
    EXPECT_EQ (engine.getTonic(), 2);

    // A new preset value replaces the scale, once.
    setPlain (processor, "tuningPreset", 4.0f);
    runBlock (processor, 256);
    EXPECT_EQ (engine.getTemperamentPreset(), 4);
    EXPECT_EQ (engine.getTuningName(), TuningEngine::getTemperamentPresetName (4));
}

TEST (TuningParameters, MasterTuneStretchAndBendRangeAreCopiedEveryBlock)
{
    KVessikAudioProcessor processor;
    auto& engine = processor.tuningEngine;
    prepare (processor, 48000.0, 256);

    setPlain (processor, "masterTune", 432.0f);
    setPlain (processor, "octaveStretch", 1.02f);
    setPlain (processor, "pitchBendRange", 12.0f);
    runBlock (processor, 256);
    EXPECT_NEAR (engine.getMasterTune(), 432.0, 1.0e-3);
    EXPECT_NEAR (engine.getOctaveStretch(), 1.02f, 1.0e-4f);
    EXPECT_FLOAT_EQ (engine.getPitchBendRange(), 12.0f);
    EXPECT_NEAR (engine.getNoteFrequency (69), 432.0, 1.0e-3);

    // A value set in the engine by other means lasts until the next block.
    engine.setMasterTune (450.0);
    runBlock (processor, 256);
    EXPECT_NEAR (engine.getMasterTune(), 432.0, 1.0e-3);
}

//==============================================================================
TEST (OutputStage, WidthAndGainFollowTheMidSideFormula)
{
    struct Case
    {
        float width, gain, left, right, expectedLeft, expectedRight;
    };

    // mid = (L + R) / 2, side = (L - R) / 2; out = (mid +- side * w) * g
    const Case cases[] = {
        { 1.0f, 1.0f, 0.6f, -0.2f, 0.6f, -0.2f },       // unchanged image
        { 0.0f, 1.0f, 0.6f, -0.2f, 0.2f, 0.2f },        // mono: (L + R) / 2 on both sides
        { 0.0f, 0.5f, 0.6f, -0.2f, 0.1f, 0.1f },
        { 2.0f, 1.0f, 0.6f, -0.2f, 1.0f, -0.6f },       // side doubled
        { 1.0f, 0.8f, 0.5f, 0.25f, 0.4f, 0.2f },        // default gain
        { 0.5f, 0.25f, 1.0f, 0.0f, 0.1875f, 0.0625f },
        { 1.5f, 0.0f, 0.7f, -0.7f, 0.0f, 0.0f },        // silent at zero volume
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::formatted ("width %g gain %g", c.width, c.gain).toStdString());
        KVessikAudioProcessor processor;
        setPlain (processor, "stereoWidth", c.width);
        setPlain (processor, "masterVol", c.gain);
        prepare (processor, 48000.0, 64);
        settleOutputStage (processor);

        auto buffer = constantStereo (c.left, c.right, 64);
        processor.applyOutputStage (buffer);

        for (int i = 0; i < 64; ++i)
        {
            ASSERT_NEAR (buffer.getSample (0, i), c.expectedLeft, 1.0e-6f) << i;
            ASSERT_NEAR (buffer.getSample (1, i), c.expectedRight, 1.0e-6f) << i;
        }
    }
}

TEST (OutputStage, VolumeRampsLinearlyOverTwentyMillisecondsAcrossBlocks)
{
    for (const auto [rate, expectedLength] : { std::pair { 48000.0, 960 }, std::pair { 44100.0, 882 } })
    {
        SCOPED_TRACE (rate);
        KVessikAudioProcessor processor;
        prepare (processor, rate, 512);
        EXPECT_EQ (processor.getOutputRampLengthInSamples(), expectedLength);

        setPlain (processor, "masterVol", 0.4f);
        const float target = processor.parameterTree.getRawParameterValue ("masterVol")->load();

        // Side 0, mid 1: the output is the gain itself. Blocks of 500 split the ramp.
        std::vector<float> gains;
        for (int block = 0; block < 3; ++block)
        {
            auto buffer = constantStereo (1.0f, 1.0f, 500);
            processor.applyOutputStage (buffer);
            for (int i = 0; i < 500; ++i)
            {
                ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i));
                gains.push_back (buffer.getSample (0, i));
            }
        }

        const float step = (target - 0.8f) / (float) expectedLength;
        // Equal steps (single-precision accumulation drifts by a few ulps per step).
        EXPECT_NEAR (gains[0], 0.8f + step, 1.0e-6f);
        for (size_t i = 1; i < (size_t) expectedLength - 1; ++i)
            ASSERT_NEAR (gains[i] - gains[i - 1], step, 1.0e-6f) << i;

        // Reached after exactly the ramp length, then held.
        EXPECT_GT (std::abs (gains[(size_t) expectedLength - 2] - target), 1.0e-4f);
        for (size_t i = (size_t) expectedLength - 1; i < gains.size(); ++i)
            ASSERT_FLOAT_EQ (gains[i], target) << i;
    }
}

TEST (OutputStage, WidthRampsToo)
{
    KVessikAudioProcessor processor;
    setPlain (processor, "masterVol", 1.0f);
    prepare (processor, 48000.0, 1024);
    settleOutputStage (processor);

    setPlain (processor, "stereoWidth", 0.0f);
    auto buffer = constantStereo (1.0f, -1.0f, 1024); // pure side: left = w
    processor.applyOutputStage (buffer);

    EXPECT_NEAR (buffer.getSample (0, 0), 1.0f - 1.0f / 960.0f, 1.0e-5f);
    EXPECT_NEAR (buffer.getSample (0, 479), 0.5f, 1.0e-5f);
    EXPECT_GT (buffer.getSample (0, 958), 0.0f);
    EXPECT_EQ (buffer.getSample (0, 959), 0.0f);
    EXPECT_EQ (buffer.getSample (1, 1023), 0.0f);
}

TEST (OutputStage, MonoBufferGetsGainOnlyAndExtraChannelsAreLeftAlone)
{
    KVessikAudioProcessor processor;
    setPlain (processor, "stereoWidth", 0.0f);
    setPlain (processor, "masterVol", 0.5f);
    prepare (processor, 48000.0, 32);
    settleOutputStage (processor);

    juce::AudioBuffer<float> mono (1, 32);
    juce::FloatVectorOperations::fill (mono.getWritePointer (0), 0.6f, 32);
    processor.applyOutputStage (mono);
    for (int i = 0; i < 32; ++i)
        ASSERT_FLOAT_EQ (mono.getSample (0, i), 0.3f);

    juce::AudioBuffer<float> four (4, 32);
    for (int ch = 0; ch < 4; ++ch)
        juce::FloatVectorOperations::fill (four.getWritePointer (ch), 0.1f * (float) (ch + 1), 32);
    processor.applyOutputStage (four);
    EXPECT_FLOAT_EQ (four.getSample (0, 5), 0.075f); // mid 0.15 x 0.5
    EXPECT_FLOAT_EQ (four.getSample (1, 5), 0.075f);
    EXPECT_FLOAT_EQ (four.getSample (2, 5), 0.3f);
    EXPECT_FLOAT_EQ (four.getSample (3, 5), 0.4f);
}
