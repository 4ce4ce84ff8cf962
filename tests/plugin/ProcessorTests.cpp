/*
 * Checks a freshly built KVessikAudioProcessor from the outside: its parameter list, its fixed
 * host-facing answers and starting member values, how its synthesiser, voices, sound and factory
 * wavetables are wired together, and that voices sound at the tuning engine's pitch. Each test
 * builds its own processor, so no state carries from one test to the next. Only the last test
 * renders audio, and it sets the rate and block size and calls prepareToPlay before processBlock.
 */
#include "plugin/PluginProcessor.h"
#include "plugin/ParameterVocabulary.h"
#include "engine/voice/VessikVoice.h"

#include <gtest/gtest.h>
#include <set>

TEST (ParameterLayout, LayoutHoldsOneHundredSeventyTwoUniqueIds)
{
    KVessikAudioProcessor processor;
    const auto& params = processor.getParameters();
    // ASSERT stops here, since the set check below is meaningless if the list length itself is
    // wrong.
    ASSERT_EQ (params.size(), KVessikAudioProcessor::numParameters);

    std::set<juce::String> ids;
    for (auto* p : params)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            ids.insert (ranged->getParameterID());
    // Both counts equal numParameters only if every parameter is a RangedAudioParameter and no two
    // share an id; a duplicate or an unranged parameter shrinks the set.
    EXPECT_EQ ((int) ids.size(), KVessikAudioProcessor::numParameters);
}

TEST (ParameterLayout, EveryParameterHasVersionHintOneAndFrameworkDefaultAttributes)
{
    KVessikAudioProcessor processor;

    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        // ASSERT ends the test at the first parameter that is not ranged, since every check below
        // dereferences it.
        ASSERT_NE (ranged, nullptr);
        // Labels any failure below with the offending parameter's id.
        SCOPED_TRACE (ranged->getParameterID().toStdString());

        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_FALSE (ranged->getNormalisableRange().symmetricSkew);
        EXPECT_EQ (ranged->getLabel(), juce::String());
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_FALSE (ranged->isOrientationInverted());
    }
}

TEST (ParameterLayout, SyncDivisionListIsOneSharedObject)
{
    // Equal addresses show that every call returns a reference to one object, not a fresh list.
    EXPECT_EQ (&kvessik::getSyncDivisionNames(), &kvessik::getSyncDivisionNames());
    EXPECT_EQ (kvessik::getSyncDivisionNames().size(), kvessik::numSyncDivisions);
    EXPECT_DOUBLE_EQ (kvessik::syncDivisionRateHz (2, 120.0), 2.0);
    // An out-of-range index such as 99 yields the same rate as index 17 rather than failing.
    EXPECT_DOUBLE_EQ (kvessik::syncDivisionRateHz (99, 120.0), kvessik::syncDivisionRateHz (17, 120.0));
}

TEST (AudioProcessor, FreshInstanceFixedAnswersAndInitialMembers)
{
    KVessikAudioProcessor processor;

    // What a JUCE host's VST3 view hides: one program, number 0, named "Default".
    EXPECT_EQ (processor.getName(), "K-Vessik");
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 5.0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
    // Stays 0 until a rate is set; the audio test below sets one before preparing.
    EXPECT_EQ (processor.getSampleRate(), 0.0);

    EXPECT_EQ (processor.getBusCount (true), 0);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (processor.getBus (false, 0)->isEnabledByDefault());

    EXPECT_EQ (processor.parameterTree.state.getType().toString(), "KVessikParameters");
    EXPECT_EQ (processor.parameterTree.undoManager, nullptr);
    EXPECT_TRUE (processor.synth.isNoteStealingEnabled());

    EXPECT_FLOAT_EQ (processor.masterGainSmoother.getCurrentValue(), 0.8f);
    EXPECT_FLOAT_EQ (processor.masterGainSmoother.getTargetValue(), 0.8f);
    EXPECT_FALSE (processor.masterGainSmoother.isSmoothing());
    EXPECT_FLOAT_EQ (processor.stereoWidthSmoother.getCurrentValue(), 1.0f);
    EXPECT_FLOAT_EQ (processor.stereoWidthSmoother.getTargetValue(), 1.0f);
    EXPECT_FALSE (processor.stereoWidthSmoother.isSmoothing());

    // All 128 MIDI notes start released.
    for (int note = 0; note < 128; ++note)
        EXPECT_FALSE (processor.isNoteHeld (note)) << note;
    EXPECT_EQ (processor.modWheelValue, 0.0f);
    EXPECT_EQ (processor.aftertouchValue, 0.0f);
    EXPECT_EQ (processor.hostBpm, 120.0);
    for (auto phase : processor.freeRunLfoPhases)
        EXPECT_EQ (phase, 0.0);
}

TEST (ProcessorAssembly, SixteenBoundVoicesOnFactoryTableZeroAndOneSoundForEveryNote)
{
    KVessikAudioProcessor processor;
    ASSERT_EQ (processor.synth.getNumVoices(), KVessikAudioProcessor::numVoices);
    ASSERT_EQ (processor.synth.getNumSounds(), 1);

    // Factory table 0 is the one both oscillators of every voice start on; its info entry is named
    // Saw.
    const auto* saw = processor.getFactoryWavetable (0);
    ASSERT_NE (saw, nullptr);
    EXPECT_EQ (processor.factoryWavetableInfos.size(), (size_t) numFactoryWavetables);
    EXPECT_EQ (processor.factoryWavetableInfos.front().name, "Saw");

    auto* sound = processor.synth.getSound (0).get();
    for (int i = 0; i < processor.synth.getNumVoices(); ++i)
    {
        auto* voice = dynamic_cast<VessikVoice*> (processor.synth.getVoice (i));
        ASSERT_NE (voice, nullptr) << i;
        EXPECT_EQ (voice->getOscillatorA().getWavetable(), saw) << i;
        EXPECT_EQ (voice->getOscillatorB().getWavetable(), saw) << i;
        EXPECT_TRUE (voice->canPlaySound (sound));
    }
    // Channels 1 and 16 and notes 0 and 127 are the ends of the MIDI ranges, so the single sound
    // covers every channel and note.
    for (const int channel : { 1, 16 })
        for (const int note : { 0, 127 })
        {
            EXPECT_TRUE (sound->appliesToChannel (channel));
            EXPECT_TRUE (sound->appliesToNote (note));
        }

    // Effect handles and the callback's parameter handles all resolved.
    for (auto* handle : processor.effectParameterValues)
        EXPECT_NE (handle, nullptr);
    // Both start at -1, so the first processed block counts the tuning preset and tonic parameters
    // as changed; the tuning test sets them to 0 so that its hand-set scale survives that block.
    EXPECT_EQ (processor.lastTuningPresetSeen.load(), -1);
    EXPECT_EQ (processor.lastTonicSeen.load(), -1);
}

TEST (ProcessorAssembly, EveryVoicePlaysAtTheTuningEnginesPitchOnceBound)
{
    KVessikAudioProcessor processor;
    // Both calls are needed before processBlock: the first records the rate and block size, the
    // second readies the processor for them.
    processor.setRateAndBufferSizeDetails (48000.0, 256);
    processor.prepareToPlay (48000.0, 256);

    // A scale set in the engine reaches every voice's note frequency.
    ASSERT_TRUE (processor.tuningEngine.setScale ({ 0.0, 150.0, 1200.0 }, "Two steps"));
    processor.lastTuningPresetSeen = 0; // the parameter's preset counts as applied: keep the scale
    processor.lastTonicSeen = 0;

    juce::MidiBuffer midi;
    // Sixteen notes, 60 to 75, one per voice, so every voice is busy after the block and each can
    // be checked.
    for (int n = 60; n < 76; ++n)
        midi.addEvent (juce::MidiMessage::noteOn (1, n, (juce::uint8) 100), 0);
    juce::AudioBuffer<float> buffer (2, 256);
    processor.processBlock (buffer, midi);

    for (int i = 0; i < processor.synth.getNumVoices(); ++i)
    {
        auto* voice = dynamic_cast<VessikVoice*> (processor.synth.getVoice (i));
        ASSERT_TRUE (voice->isVoiceActive()) << i;
        // Each voice's frequency must match the engine's frequency for that voice's own note to
        // within 1e-9, so the voice takes its pitch from the engine.
        EXPECT_NEAR (voice->getNoteFrequency(), processor.tuningEngine.getNoteFrequency (voice->getNote()), 1.0e-9) << i;
    }
    // A nonzero peak over the block shows the voices actually rendered into the buffer.
    EXPECT_GT (buffer.getMagnitude (0, 256), 0.0f);
}
