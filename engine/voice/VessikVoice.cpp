#include "engine/voice/VessikVoice.h"
#include "engine/voice/VoiceMath.h"

#include "tuning/TuningEngine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace
{
    std::atomic<bool> perBlockDecisionsAllowed { true };

    constexpr double pi = 3.1415926535897932384626433832795;
    constexpr double halfPi = 1.5707963267948966192313216916398;

    /** A raw parameter value, 0 when unbound or not a finite number. */
    inline float read (const std::atomic<float>* value, float fallback = 0.0f) noexcept
    {
        if (value == nullptr)
            return fallback;
        const float v = value->load (std::memory_order_relaxed);
        return std::isfinite (v) ? v : fallback;
    }

    /** A choice value truncated toward zero; values outside int's reach give -1. */
    inline int readIndex (const std::atomic<float>* value) noexcept
    {
        const float v = read (value);
        return v > -1.0e6f && v < 1.0e6f ? (int) v : -1;
    }

    /** Clamp that also takes NaN to the lower limit. */
    inline double limit (double x, double lo, double hi) noexcept
    {
        return x > lo ? (x < hi ? x : hi) : lo;
    }

    /** The equal-power pan angle of a pan of -1..1: (pan + 1) / 2 * pi/2. */
    inline double panAngle (double pan) noexcept
    {
        return (pan + 1.0) * 0.5 * halfPi;
    }

    /** Hands a warped oscillator's offset, at the run's first sample, to its filter ahead of
        the run, so that it never passes: not at a note's first sample, nor where the amount,
        type, table or position jumps. Within a run the filter follows what moves. */
    inline void expectWarpOffset (WavetableOscillator& osc, DcBlocker& blocker) noexcept
    {
        double left, right;
        osc.getWarpOffset (left, right);
        blocker.setExpectedOffset (left, right);
    }

    /** Equal-power pan gains: cos and sin of the pan angle. The centre gives cos(pi/4) to both
        sides (the sine of the rounded angle falls one unit in the last place short of it), so a
        centred source reaches both channels with the same bits. */
    inline void panGains (double pan, double& left, double& right) noexcept
    {
        const double angle = panAngle (pan);
        left = std::cos (angle);
        right = pan == 0.0 ? left : std::sin (angle);
    }
}

//==============================================================================
void VessikVoice::setPerBlockDecisions (bool allowed) noexcept
{
    perBlockDecisionsAllowed.store (allowed, std::memory_order_relaxed);
}

void VessikVoice::Glide::updateCoefficient() noexcept
{
    coefficient = time > 0.0 && sampleRate > 0.0 ? std::exp (-1.0 / (time * sampleRate)) : 0.0;
}

double VessikVoice::coarseFineRatio (float coarse, float fine) noexcept
{
    return std::exp2 (((double) fine / 100.0 + std::trunc ((double) coarse)) / 12.0);
}

juce::ADSR::Parameters VessikVoice::readEnvelope (const EnvelopeParameters& p) noexcept
{
    return { std::max (0.0f, read (p.attack)), std::max (0.0f, read (p.decay)),
             juce::jlimit (0.0f, 1.0f, read (p.sustain)), std::max (0.0f, read (p.release)) };
}

float VessikVoice::applyVelocityCurve (int curve, float v) noexcept
{
    switch (curve)
    {
        case velocitySoft:  return std::sqrt (v);
        case velocityHard:  return v * v;
        case velocityFixed: return 1.0f;
        default:            return v;
    }
}

float VessikVoice::wheelToBend (int wheelValue) noexcept
{
    return juce::jlimit (-1.0f, 1.0f, (float) (wheelValue - 8192) / 8192.0f);
}

VoiceFilter& VessikVoice::getFilter (int index) noexcept
{
    switch (index)
    {
        case 0:  return filterAL;
        case 1:  return filterAR;
        case 2:  return filterBL;
        default: return filterBR;
    }
}

//==============================================================================
void VessikVoice::bindParameters (juce::AudioProcessorValueTreeState& tree)
{
    parameterTree = &tree;
    modMatrix.bindParameters (tree);

    auto get = [&tree] (const juce::String& id) { return tree.getRawParameterValue (id); };

    glideModeValue = get ("glideMode");
    glideTimeValue = get ("glideTime");

    auto bindOscillator = [&] (OscillatorParameters& p, const juce::String& prefix)
    {
        p.coarse = get (prefix + "Coarse");
        p.fine = get (prefix + "Fine");
        p.unison = get (prefix + "Unison");
        p.detune = get (prefix + "Detune");
        p.width = get (prefix + "Width");
        p.position = get (prefix + "Pos");
        p.level = get (prefix + "Level");
        p.pan = get (prefix + "Pan");
        p.warpType = get (prefix + "WarpType");
        p.warpAmount = get (prefix + "WarpAmt");
    };
    bindOscillator (oscAParams, "oscA");
    bindOscillator (oscBParams, "oscB");
    oscMixValue = get ("oscMix");

    subShapeValue = get ("subShape");
    subOctaveValue = get ("subOctave");
    subLevelValue = get ("subLevel");
    subRoutingValue = get ("subRouting");
    noiseTypeValue = get ("noiseType");
    noiseLevelValue = get ("noiseLevel");

    auto bindFilter = [&] (FilterParameters& p, const juce::String& prefix)
    {
        p.type = get (prefix + "Type");
        p.cutoff = get (prefix + "Cutoff");
        p.resonance = get (prefix + "Res");
        p.drive = get (prefix + "Drive");
        p.keyTrack = get (prefix + "KeyTrack");
    };
    bindFilter (filtAParams, "filtA");
    bindFilter (filtBParams, "filtB");
    filtRoutingValue = get ("filtRouting");
    filtAEnvDepthValue = get ("filtAEnvDepth");
    filtBEnvDepthValue = get ("filtBEnvDepth");

    ampParams = { get ("ampAttack"), get ("ampDecay"), get ("ampSustain"), get ("ampRelease") };
    filtEnvParams = { get ("filtAttack"), get ("filtDecay"), get ("filtSustain"), get ("filtRelease") };

    for (int n = 0; n < 4; ++n)
    {
        const auto id = "lfo" + juce::String (n + 1);
        lfoParams[(std::size_t) n] = { get (id + "Rate"), get (id + "Shape"), get (id + "Sync"),
                                       get (id + "Division"), get (id + "FreeRun") };
    }

    velocityCurveValue = get ("velocityCurve");
}

void VessikVoice::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    oscillatorA.setSampleRate (sampleRate);
    oscillatorB.setSampleRate (sampleRate);
    dcBlockerA.prepare (sampleRate);
    dcBlockerB.prepare (sampleRate);
    sub.prepare (sampleRate);
    noise.prepare (sampleRate);

    glide.sampleRate = sampleRate;
    glide.updateCoefficient();

    ampEnvelope.setSampleRate (sampleRate);
    filterEnvelope.setSampleRate (sampleRate);

    for (auto* filter : { &filterAL, &filterAR, &filterBL, &filterBR })
        filter->prepare (sampleRate);

    for (auto& l : lfo)
        l.prepare (sampleRate);
}

bool VessikVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    return dynamic_cast<VessikSound*> (sound) != nullptr;
}

//==============================================================================
void VessikVoice::startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int currentPitchWheelPosition)
{
    note = midiNoteNumber;

    velocityGain = velocityCurveValue != nullptr ? applyVelocityCurve (readIndex (velocityCurveValue), velocity)
                                                 : velocity;

    double frequency;
    if (tuningEngine != nullptr)
    {
        // The key starts with the channel's current wheel position, not a bend left on
        // this key by an earlier note.
        tuningEngine->setNoteBend (std::clamp (note, 0, 127), wheelToBend (currentPitchWheelPosition));
        frequency = tuningEngine->getNoteFrequency (note);
    }
    else
    {
        frequency = 440.0 * std::exp2 ((note - 69) / 12.0);
    }

    // A pending note-expression offset applies once, to the note that takes it.
    noteTuningRatio = 1.0;
    if (pendingNoteTuning != nullptr && note >= 0 && note <= 127)
    {
        const double offset = (*pendingNoteTuning)[(std::size_t) note].exchange (0.0);
        if (offset != 0.0 && std::isfinite (offset))
            noteTuningRatio = std::exp2 (offset / 12.0);
    }
    noteFrequency = frequency * noteTuningRatio;

    if (parameterTree == nullptr)
        return;

    // Glide: Off jumps; Legato and Always start from the pitch this voice last sounded.
    glide.mode = readIndex (glideModeValue);
    glide.time = read (glideTimeValue);
    glide.updateCoefficient();
    glide.target = noteFrequency;
    if (glide.mode == 0 || ! std::isfinite (glide.current))
        glide.current = glide.target;

    auto startOscillator = [this] (WavetableOscillator& osc, const OscillatorParameters& p)
    {
        osc.setFrequency (coarseFineRatio (read (p.coarse), read (p.fine)) * noteFrequency);
        osc.setUnison (readIndex (p.unison), read (p.detune), read (p.width));
        if (glide.mode == 0)
            osc.randomisePhases();
        osc.snapBandLimit(); // a note above the limit is silent from its first sample
    };
    startOscillator (oscillatorA, oscAParams);
    startOscillator (oscillatorB, oscBParams);

    sub.setShape (readIndex (subShapeValue));
    sub.setOctave (-(std::clamp (readIndex (subOctaveValue), 0, 3) + 1));
    sub.setFrequency (noteFrequency);
    sub.reset();

    noise.setType (readIndex (noiseTypeValue));
    noise.reset();

    for (auto* filter : { &filterAL, &filterAR, &filterBL, &filterBR })
        filter->reset();
    previousA = previousB = 0.0;

    for (std::size_t n = 0; n < lfo.size(); ++n)
        if (lfoParams[n].freeRun == nullptr || read (lfoParams[n].freeRun) <= 0.5f)
            lfo[n].retrigger();

    // The framework's envelope starts its attack from its current level: no click on re-use.
    ampEnvelope.setParameters (readEnvelope (ampParams));
    ampEnvelope.noteOn();
    filterEnvelope.setParameters (readEnvelope (filtEnvParams));
    filterEnvelope.noteOn();
}

void VessikVoice::stopNote (float, bool allowTailOff)
{
    if (allowTailOff)
    {
        ampEnvelope.noteOff();
        filterEnvelope.noteOff();
    }
    else
    {
        ampEnvelope.reset();
        filterEnvelope.reset();
        clearCurrentNote();
    }
}

void VessikVoice::pitchWheelMoved (int newPitchWheelValue)
{
    if (tuningEngine == nullptr || note < 0)
        return;

    tuningEngine->setNoteBend (std::min (note, 127), wheelToBend (newPitchWheelValue));

    // The note's own note-expression offset stays with it.
    noteFrequency = glide.target = tuningEngine->getNoteFrequency (note) * noteTuningRatio;
    if (glide.mode == 0)
        glide.current = glide.target;
}

//==============================================================================
void VessikVoice::beginBlock (BlockSettings& b) noexcept
{
    // Once per block: everything that changes only at block rate.
    b.ratioA = coarseFineRatio (read (oscAParams.coarse), read (oscAParams.fine));
    b.ratioB = coarseFineRatio (read (oscBParams.coarse), read (oscBParams.fine));
    b.posA = read (oscAParams.position);
    b.posB = read (oscBParams.position);
    b.levelA = read (oscAParams.level);
    b.levelB = read (oscBParams.level);
    b.panA = read (oscAParams.pan);
    b.panB = read (oscBParams.pan);
    b.warpAmtA = read (oscAParams.warpAmount);
    b.warpAmtB = read (oscBParams.warpAmount);
    oscillatorA.setWarpType (readIndex (oscAParams.warpType));
    oscillatorB.setWarpType (readIndex (oscBParams.warpType));

    b.oscMix = read (oscMixValue);
    b.subLevel = read (subLevelValue);
    b.subRouting = readIndex (subRoutingValue);
    b.noiseLevel = read (noiseLevelValue);
    b.filterRouting = readIndex (filtRoutingValue);
    b.envDepthA = read (filtAEnvDepthValue);
    b.envDepthB = read (filtBEnvDepthValue);

    const double bpm = blockContext != nullptr ? blockContext->tempoBpm : 120.0;
    for (std::size_t n = 0; n < lfo.size(); ++n)
    {
        const auto& p = lfoParams[n];
        lfo[n].setShape (readIndex (p.shape));
        lfo[n].setRate (getLfoRate (bpm, read (p.rate), read (p.sync), read (p.division)));
        if (blockContext != nullptr && read (p.freeRun) > 0.5f)
            lfo[n].setPhase (blockContext->freeRunLfoPhases[n]);
    }

    modMatrix.readSlots();

    // An oscillator nobody hears: level 0, or the mix held wholly at the other one.
    const bool mixMoves = modMatrix.isDriven (ModMatrix::destOscMix);
    b.heardA = b.levelA != 0.0 && (mixMoves || b.oscMix < 1.0);
    b.heardB = b.levelB != 0.0 && (mixMoves || b.oscMix > 0.0);

    // A warped oscillator's offset filter runs while the oscillator is heard; it starts from rest
    // where it starts to run (and is told the warp's offset before the first sample), so that
    // neither a warp switched on nor a level turned up steps.
    auto updateDcBlocking = [] (const WavetableOscillator& osc, bool heard, DcBlocker& blocker, bool& blocking)
    {
        const bool runs = heard && osc.getWarpType() != WavetableOscillator::warpOff;
        if (runs && ! blocking)
            blocker.reset();
        blocking = runs;
    };
    updateDcBlocking (oscillatorA, b.heardA, dcBlockerA, blockDcA);
    updateDcBlocking (oscillatorB, b.heardB, dcBlockerB, blockDcB);

    b.modWheel = blockContext != nullptr ? blockContext->modWheel : 0.0f;
    b.aftertouch = blockContext != nullptr ? blockContext->aftertouch : 0.0f;

    const int typeA = readIndex (filtAParams.type), typeB = readIndex (filtBParams.type);
    const double driveA = limit (read (filtAParams.drive), 0.0, 1.0), driveB = limit (read (filtBParams.drive), 0.0, 1.0);
    filterAL.setType (typeA); filterAR.setType (typeA);
    filterBL.setType (typeB); filterBR.setType (typeB);
    filterAL.setDrive (driveA); filterAR.setDrive (driveA);
    filterBL.setDrive (driveB); filterBR.setDrive (driveB);

    const double keyTrackAmountA = read (filtAParams.keyTrack), keyTrackAmountB = read (filtBParams.keyTrack);
    const double keyTrackA = keyTrackAmountA > 0.001 ? std::exp2 ((note - 60) * keyTrackAmountA / 12.0) : 1.0;
    const double keyTrackB = keyTrackAmountB > 0.001 ? std::exp2 ((note - 60) * keyTrackAmountB / 12.0) : 1.0;
    b.cutoffA = read (filtAParams.cutoff) * keyTrackA;
    b.cutoffB = read (filtBParams.cutoff) * keyTrackB;
    b.resA = read (filtAParams.resonance);
    b.resB = read (filtBParams.resonance);

    // Pan gains of the unmodulated pans; recomputed per sample only while a slot moves a pan.
    panGains (limit (b.panA, -1.0, 1.0), b.panALeft, b.panARight);
    panGains (limit (b.panB, -1.0, 1.0), b.panBLeft, b.panBRight);

    b.noteSource = note / 127.0;
}

void VessikVoice::renderNextBlockReference (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    if (parameterTree == nullptr || ! ampEnvelope.isActive() || numSamples <= 0)
        return;

    BlockSettings b;
    beginBlock (b);
    const double ratioA = b.ratioA, ratioB = b.ratioB;
    const float posA = b.posA, posB = b.posB;
    const double levelA = b.levelA, levelB = b.levelB, panA = b.panA, panB = b.panB;
    const float warpAmtA = b.warpAmtA, warpAmtB = b.warpAmtB;
    const double oscMix = b.oscMix, subLevel = b.subLevel, noiseLevel = b.noiseLevel;
    const int subRouting = b.subRouting, filterRouting = b.filterRouting;
    const double envDepthA = b.envDepthA, envDepthB = b.envDepthB;
    const float modWheel = b.modWheel, aftertouch = b.aftertouch;
    const double cutoffA = b.cutoffA, cutoffB = b.cutoffB, resA = b.resA, resB = b.resB;
    const double panALeft = b.panALeft, panARight = b.panARight, panBLeft = b.panBLeft, panBRight = b.panBRight;
    const double noteSource = b.noteSource;

    float* left = outputBuffer.getWritePointer (0);
    float* right = outputBuffer.getNumChannels() > 1 ? outputBuffer.getWritePointer (1) : nullptr;

    for (int i = 0; i < numSamples; ++i)
    {
        const float e = ampEnvelope.getNextSample();
        const float f = filterEnvelope.getNextSample();

        if (! ampEnvelope.isActive())
        {
            clearCurrentNote();
            break;
        }

        // Glide: an exponential approach with time constant glideTime, snapping within 0.001 %.
        if (glide.mode == 0 || std::abs (glide.current - glide.target) < glide.target * 0.00001)
            glide.current = glide.target;
        else
            glide.current = (1.0 - glide.coefficient) * glide.target + glide.coefficient * glide.current;

        // Sources, then the matrix.
        modMatrix.setSource (ModMatrix::sourceLfo1, lfo[0].getNextSample());
        modMatrix.setSource (ModMatrix::sourceLfo2, lfo[1].getNextSample());
        modMatrix.setSource (ModMatrix::sourceLfo3, lfo[2].getNextSample());
        modMatrix.setSource (ModMatrix::sourceLfo4, lfo[3].getNextSample());
        modMatrix.setSource (ModMatrix::sourceAmpEnv, e);
        modMatrix.setSource (ModMatrix::sourceFilterEnv, f);
        modMatrix.setSource (ModMatrix::sourceVelocity, velocityGain);
        modMatrix.setSource (ModMatrix::sourceNoteNumber, (float) noteSource);
        modMatrix.setSource (ModMatrix::sourceModWheel, modWheel);
        modMatrix.setSource (ModMatrix::sourceAftertouch, aftertouch);
        modMatrix.process();

        // Pitch modulation: one octave per unit.
        const float pitchMod = modMatrix.getDestination (ModMatrix::destPitch);
        const double pm = std::abs (pitchMod) > 0.0001f ? std::exp2 ((double) pitchMod) : 1.0;
        oscillatorA.setFrequency (glide.current * ratioA * pm);
        oscillatorB.setFrequency (glide.current * ratioB * pm);

        oscillatorA.setPosition ((float) limit (posA + modMatrix.getDestination (ModMatrix::destOscAPos), 0.0, 1.0));
        oscillatorA.setWarpAmount ((float) limit (warpAmtA + modMatrix.getDestination (ModMatrix::destOscAWarp), 0.0, 1.0));
        oscillatorA.setFmInput (previousB);
        oscillatorB.setPosition ((float) limit (posB + modMatrix.getDestination (ModMatrix::destOscBPos), 0.0, 1.0));
        oscillatorB.setWarpAmount ((float) limit (warpAmtB + modMatrix.getDestination (ModMatrix::destOscBWarp), 0.0, 1.0));
        oscillatorB.setFmInput (previousA);

        if (i % RunValues::size == 0) // where the run-wise path's runs start
        {
            if (blockDcA)
                expectWarpOffset (oscillatorA, dcBlockerA);
            if (blockDcB)
                expectWarpOffset (oscillatorB, dcBlockerB);
        }

        double aL, aR, bL, bR;
        oscillatorA.renderSample (aL, aR);
        oscillatorB.renderSample (bL, bR);
        if (blockDcA)
            dcBlockerA.process (aL, aR);
        if (blockDcB)
            dcBlockerB.process (bL, bR);
        previousA = (aL + aR) * 0.5;
        previousB = (bL + bR) * 0.5;

        // Level and equal-power pan.
        double gainAL = panALeft, gainAR = panARight, gainBL = panBLeft, gainBR = panBRight;
        if (const float d = modMatrix.getDestination (ModMatrix::destOscAPan); d != 0.0f)
            panGains (limit (panA + d, -1.0, 1.0), gainAL, gainAR);
        if (const float d = modMatrix.getDestination (ModMatrix::destOscBPan); d != 0.0f)
            panGains (limit (panB + d, -1.0, 1.0), gainBL, gainBR);

        const double m = limit (oscMix + modMatrix.getDestination (ModMatrix::destOscMix), 0.0, 1.0);
        double L = (1.0 - m) * gainAL * levelA * aL + m * gainBL * levelB * bL;
        double R = (1.0 - m) * gainAR * levelA * aR + m * gainBR * levelB * bR;

        // Noise and sub run only above a level of 0.001 (compared in the parameters' single
        // precision, so a level set to 0.001 stays off); a negative sum silences them.
        const double n = std::min (noiseLevel + modMatrix.getDestination (ModMatrix::destNoiseLevel), 1.0);
        if ((float) n > 0.001f)
        {
            double noiseL, noiseR;
            noise.processSample (noiseL, noiseR);
            L += n * noiseL;
            R += n * noiseR;
        }

        double subValue = 0.0;
        const double s = std::min (subLevel + modMatrix.getDestination (ModMatrix::destSubLevel), 1.0);
        if ((float) s > 0.001f)
        {
            sub.setFrequency (glide.current * pm);
            subValue = s * sub.getNextSample();
        }

        if (subRouting == 1 && subValue != 0.0)
        {
            L += subValue;
            R += subValue;
        }

        // Cutoffs: envelope depth +-1 sweeps +-4 octaves, a cutoff slot 4 octaves per unit.
        double cA = cutoffA, cB = cutoffB;
        if (const double envA = envDepthA * f; envA != 0.0)
            cA *= std::exp2 (envA * 4.0);
        if (const double envB = envDepthB * f; envB != 0.0)
            cB *= std::exp2 (envB * 4.0);
        if (const float d = modMatrix.getDestination (ModMatrix::destFiltACutoff); std::abs (d) > 0.001f)
            cA *= std::exp2 (4.0 * d);
        if (const float d = modMatrix.getDestination (ModMatrix::destFiltBCutoff); std::abs (d) > 0.001f)
            cB *= std::exp2 (4.0 * d);
        cA = VoiceFilter::effectiveCutoff (cA, sampleRate);
        cB = VoiceFilter::effectiveCutoff (cB, sampleRate);
        filterAL.setCutoff (cA); filterAR.setCutoff (cA);
        filterBL.setCutoff (cB); filterBR.setCutoff (cB);

        const double rA = limit (resA + modMatrix.getDestination (ModMatrix::destFiltARes), 0.0, 1.0);
        const double rB = limit (resB + modMatrix.getDestination (ModMatrix::destFiltBRes), 0.0, 1.0);
        filterAL.setResonance (rA); filterAR.setResonance (rA);
        filterBL.setResonance (rB); filterBR.setResonance (rB);
        filterAL.updateIfDirty(); filterAR.shareCoefficientsWith (filterAL);
        filterBL.updateIfDirty(); filterBR.shareCoefficientsWith (filterBL);

        double outL, outR;
        if (filterRouting == 0)
        {
            outL = filterBL.processSample (filterAL.processSample (L));
            outR = filterBR.processSample (filterAR.processSample (R));
        }
        else
        {
            outL = (filterAL.processSample (L) + filterBL.processSample (L)) * 0.5;
            outR = (filterAR.processSample (R) + filterBR.processSample (R)) * 0.5;
        }

        if (subRouting == 0 && subValue != 0.0)
        {
            outL += subValue;
            outR += subValue;
        }

        if (! (std::isfinite (outL) && std::isfinite (outR))) [[unlikely]]
        {
            recoverFromFault();
            continue;
        }

        const double gain = (double) velocityGain * e;
        left[startSample + i] += (float) (gain * outL);
        if (right != nullptr)
            right[startSample + i] += (float) (gain * outR);
    }
}

void VessikVoice::recoverFromFault() noexcept
{
    for (auto* filter : { &filterAL, &filterAR, &filterBL, &filterBR })
        filter->reset();
    sub.reset();
    noise.reset();
    dcBlockerA.reset();
    dcBlockerB.reset();
    previousA = previousB = 0.0;
    if (! std::isfinite (glide.current))
        glide.current = glide.target;
}


//==============================================================================
void VessikVoice::computeFilterRun (int n, bool cutoffMoves, bool resonanceMoves, double envDepth, double cutoff,
                                    double resonance, int cutoffDestination, int resonanceDestination,
                                    RunValues::Doubles& cutoffs, RunValues::Doubles& dampings,
                                    RunValues::Filter& c) noexcept
{
    if (! cutoffMoves && ! resonanceMoves)
        return;

    // cutoff * 2^(4 env) * 2^(4 slot) as one power of two; each term only past its threshold.
    auto& x = c.exponent;
    if (cutoffMoves)
    {
        const float* d = modMatrix.getRunDestination (cutoffDestination);
        for (int i = 0; i < n; ++i)
        {
            double e = 0.0;
            if (const double env = envDepth * run.filterEnv[(std::size_t) i]; env != 0.0)
                e = env * 4.0;
            if (std::abs (d[i]) > 0.001f)
                e += 4.0 * d[i];
            x[(std::size_t) i] = e;
        }
    }

    if (resonanceMoves)
    {
        const float* d = modMatrix.getRunDestination (resonanceDestination);
        for (int i = 0; i < n; ++i)
            dampings[(std::size_t) i] = VoiceFilter::dampingFor (limit (resonance + d[i], 0.0, 1.0));
    }

    // A run that holds the previous run's last exponent and damping throughout (an envelope
    // at its sustain, a held value) takes that sample's terms again.
    bool unchanged = c.cacheValid;
    for (int i = 0; i < n && unchanged; ++i)
        unchanged = (! cutoffMoves || x[(std::size_t) i] == c.cachedExponent)
                    && (! resonanceMoves || dampings[(std::size_t) i] == c.cachedDamping);

    const auto last = (std::size_t) n - 1;
    if (unchanged)
    {
        for (auto* values : { &c.g, &cutoffs, &c.firstDampingPlusG, &c.firstScale, &c.secondDampingPlusG, &c.secondScale })
        {
            const double value = (*values)[c.cachedIndex];
            std::fill_n (values->begin(), n, value);
        }
        c.cachedIndex = last;
        return;
    }

    if (cutoffMoves)
    {
        auto& hzArgument = run.scratch;
        voicemath::exp2 (x.data(), run.scratch2.data(), n);
        for (int i = 0; i < n; ++i)
        {
            const double hz = VoiceFilter::effectiveCutoff (cutoff * run.scratch2[(std::size_t) i], sampleRate);
            cutoffs[(std::size_t) i] = hz;
            hzArgument[(std::size_t) i] = pi * hz / sampleRate;
        }
        voicemath::tan (hzArgument.data(), c.g.data(), n);
    }

    voicemath::filterTerms (c.g.data(), dampings.data(), VoiceFilter::secondStageDamping, c.firstDampingPlusG.data(),
                            c.firstScale.data(), c.secondDampingPlusG.data(), c.secondScale.data(), n);

    c.cacheValid = true;
    c.cachedIndex = last;
    c.cachedExponent = cutoffMoves ? x[last] : 0.0;
    c.cachedDamping = dampings[last];
}

bool VessikVoice::filterSharedRun (int n, int filterRouting, bool postFilterSub, const float* ampSource) noexcept
{
    // One stage after the other over the run, on the left channel's states; both channels then
    // take the states it leaves, as filtering both would leave them.
    VoiceFilterPair pairA (filterAL, filterAR), pairB (filterBL, filterBR);
    pairA.beginShared();
    pairB.beginShared();
    auto coefficients = [] (const RunValues::Filter& f) -> VoiceFilter::RunCoefficients
    {
        return { f.g.data(), f.firstDampingPlusG.data(), f.firstScale.data(), f.secondDampingPlusG.data(), f.secondScale.data() };
    };
    double* out = run.scratch.data();
    pairA.processShared (run.mixL.data(), out, n, coefficients (run.filterA));
    if (filterRouting == 0)
    {
        pairB.processShared (out, out, n, coefficients (run.filterB));
    }
    else
    {
        double* parallel = run.scratch2.data();
        pairB.processShared (run.mixL.data(), parallel, n, coefficients (run.filterB));
        for (int i = 0; i < n; ++i)
            out[i] = (out[i] + parallel[i]) * 0.5;
    }
    pairA.endShared();
    pairB.endShared();

    for (int i = 0; i < n; ++i)
    {
        const auto k = (std::size_t) i;
        double y = out[i];
        if (postFilterSub)
            if (const double subValue = run.postFilterSub[k]; subValue != 0.0)
                y += subValue;
        run.voiceL[k] = run.voiceR[k] = (float) ((double) velocityGain * ampSource[i] * y);
    }

    // As in the run filtered per channel: a non-finite sample sends the run the careful way.
    if (! voicemath::allFinite (run.voiceL.data(), n)) [[unlikely]]
    {
        pairA.discard();
        pairB.discard();
        return false;
    }
    return true;
}

void VessikVoice::renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    if (parameterTree == nullptr || ! ampEnvelope.isActive() || numSamples <= 0)
        return;

    BlockSettings b;
    beginBlock (b);

    float* left = outputBuffer.getWritePointer (0);
    float* right = outputBuffer.getNumChannels() > 1 ? outputBuffer.getWritePointer (1) : nullptr;

    const bool pitchMoves = modMatrix.isDriven (ModMatrix::destPitch);
    const bool panAMoves = modMatrix.isDriven (ModMatrix::destOscAPan);
    const bool panBMoves = modMatrix.isDriven (ModMatrix::destOscBPan);
    const bool cutoffAMoves = b.envDepthA != 0.0 || modMatrix.isDriven (ModMatrix::destFiltACutoff);
    const bool cutoffBMoves = b.envDepthB != 0.0 || modMatrix.isDriven (ModMatrix::destFiltBCutoff);
    const bool resAMoves = modMatrix.isDriven (ModMatrix::destFiltARes);
    const bool resBMoves = modMatrix.isDriven (ModMatrix::destFiltBRes);
    constexpr int runLength = RunValues::size;

    // What stays put for the whole block, computed as the per-sample code would.
    if (! pitchMoves)
        run.pitch.fill (1.0);

    auto setConstantFilter = [&] (VoiceFilter& l, VoiceFilter& r, double cutoff, double resonance, bool cutoffMoves,
                                  bool resonanceMoves, RunValues::Doubles& dampings, RunValues::Filter& c)
    {
        if (cutoffMoves && resonanceMoves)
            return;
        l.setCutoff (VoiceFilter::effectiveCutoff (cutoff, sampleRate));
        l.setResonance (limit (resonance, 0.0, 1.0));
        l.updateIfDirty();
        r.setCutoff (l.getCutoff());
        r.setResonance (l.getResonance());
        r.shareCoefficientsWith (l);
        const auto k = l.getK();
        if (! resonanceMoves)
            dampings.fill (k);
        if (! cutoffMoves)
            c.g.fill (l.getG());
        if (! cutoffMoves && ! resonanceMoves)
        {
            const auto coefficients = VoiceFilter::Coefficients::make (l.getG(), k);
            c.firstDampingPlusG.fill (coefficients.firstDampingPlusG);
            c.firstScale.fill (coefficients.firstScale);
            c.secondDampingPlusG.fill (coefficients.secondDampingPlusG);
            c.secondScale.fill (coefficients.secondScale);
        }
    };
    // Run-to-run caches hold within a block only: its cutoffs, resonances and pans may differ.
    run.filterA.cacheValid = run.filterB.cacheValid = false;
    run.panCacheA.valid = run.panCacheB.valid = false;
    setConstantFilter (filterAL, filterAR, b.cutoffA, b.resA, cutoffAMoves, resAMoves, run.dampingA, run.filterA);
    setConstantFilter (filterBL, filterBR, b.cutoffB, b.resB, cutoffBMoves, resBMoves, run.dampingB, run.filterB);

    float* ampSource = modMatrix.getRunSource (ModMatrix::sourceAmpEnv);
    float* filterSource = modMatrix.getRunSource (ModMatrix::sourceFilterEnv);
    const float constants[] { velocityGain, (float) b.noteSource, b.modWheel, b.aftertouch };
    for (int s = 0; s < 4; ++s)
        std::fill_n (modMatrix.getRunSource (ModMatrix::sourceVelocity + s), runLength, constants[s]);

    const float* dPosA = modMatrix.getRunDestination (ModMatrix::destOscAPos);
    const float* dPosB = modMatrix.getRunDestination (ModMatrix::destOscBPos);
    const float* dWarpA = modMatrix.getRunDestination (ModMatrix::destOscAWarp);
    const float* dWarpB = modMatrix.getRunDestination (ModMatrix::destOscBWarp);
    const float* dPanA = modMatrix.getRunDestination (ModMatrix::destOscAPan);
    const float* dPanB = modMatrix.getRunDestination (ModMatrix::destOscBPan);
    const float* dMix = modMatrix.getRunDestination (ModMatrix::destOscMix);
    const float* dNoise = modMatrix.getRunDestination (ModMatrix::destNoiseLevel);
    const float* dSub = modMatrix.getRunDestination (ModMatrix::destSubLevel);
    const float* dPitch = modMatrix.getRunDestination (ModMatrix::destPitch);

    // An oscillator nobody hears (level 0, or the mix held wholly at the other one) is not read
    // unless the other one's FM warp reads it: its phases and band-limit gain step on alone, so
    // that it sounds as before once heard again. The block's last two samples are rendered in
    // full, so that the next block starts from the FM inputs it would have had (with one FM
    // warp, the last sample of each oscillator is then exact); two FM warps render both.
    const bool heardA = b.heardA, heardB = b.heardB;
    const bool fmA = oscillatorA.getWarpType() == WavetableOscillator::warpFm;
    const bool fmB = oscillatorB.getWarpType() == WavetableOscillator::warpFm;
    const bool renderA = heardA || (heardB && fmB) || (fmA && fmB);
    const bool renderB = heardB || (heardA && fmA) || (fmA && fmB);
    const int renderAllFrom = numSamples - 2;

    // Decisions that hold for the whole block: an LFO that nothing reads steps on once, at the
    // block's end; a sub or noise whose level is at or below 0.001 and unmodulated is not run
    // at all (as the per-sample test would find at every sample). Taken sample by sample
    // instead where the per-block decisions are switched off.
    const bool perBlock = perBlockDecisionsAllowed.load (std::memory_order_relaxed);
    bool lfoRead[4];
    for (int l = 0; l < 4; ++l)
        lfoRead[l] = modMatrix.isSourceUsed (ModMatrix::sourceLfo1 + l);
    const bool subSilent = perBlock && ! modMatrix.isDriven (ModMatrix::destSubLevel)
                           && ! ((float) std::min (b.subLevel, 1.0) > 0.001f);
    const bool noiseSilent = perBlock && ! modMatrix.isDriven (ModMatrix::destNoiseLevel)
                             && ! ((float) std::min (b.noiseLevel, 1.0) > 0.001f);
    const bool postFilterSub = ! subSilent && b.subRouting == 0;

    double lastCutoffA = filterAL.getCutoff(), lastCutoffB = filterBL.getCutoff();
    double lastResA = filterAL.getResonance(), lastResB = filterBL.getResonance();

    int done = 0;
    while (done < numSamples)
    {
        int n = std::min (runLength, numSamples - done);

        // 1. The envelopes, up to the sample where the amplitude envelope ends the note.
        bool ends = false;
        for (int i = 0; i < n; ++i)
        {
            ampSource[i] = ampEnvelope.getNextSample();
            filterSource[i] = run.filterEnv[(std::size_t) i] = filterEnvelope.getNextSample();
            if (! ampEnvelope.isActive())
            {
                n = i;
                ends = true;
                break;
            }
        }

        if (n > 0)
        {
            // Glide: an exponential approach with time constant glideTime, snapping within 0.001 %.
            for (int i = 0; i < n; ++i)
            {
                if (glide.mode == 0 || std::abs (glide.current - glide.target) < glide.target * 0.00001)
                    glide.current = glide.target;
                else
                    glide.current = (1.0 - glide.coefficient) * glide.target + glide.coefficient * glide.current;
                run.glide[(std::size_t) i] = glide.current;
            }

            // LFOs (one that nothing reads is stepped on at the block's end), then the matrix.
            float* lfoOut[4];
            for (int l = 0; l < 4; ++l)
            {
                lfoOut[l] = lfoRead[l] ? modMatrix.getRunSource (ModMatrix::sourceLfo1 + l) : nullptr;
                if (! lfoRead[l] && ! perBlock)
                    lfo[(std::size_t) l].skipSampleBySample (n);
            }
            VoiceLfo::process (lfo.data(), 4, lfoOut, n);
            modMatrix.processRun (n);

            // 2. Per-sample values that do not depend on the audio.
            // Pitch keeps libm's exp2: the oscillator phases follow it bit for bit.
            if (pitchMoves)
                for (int i = 0; i < n; ++i)
                    run.pitch[(std::size_t) i] = std::abs (dPitch[i]) > 0.0001f ? std::exp2 ((double) dPitch[i]) : 1.0;

            // A run that holds the previous run's last pan offset throughout takes its gains again.
            auto panRun = [&] (const float* d, double pan, double constantLeft, double constantRight,
                               RunValues::Doubles& gainLeft, RunValues::Doubles& gainRight, bool moves,
                               RunValues::PanCache& cache)
            {
                bool unchanged = ! moves || cache.valid;
                for (int i = 0; i < n && unchanged && moves; ++i)
                    unchanged = d[i] == cache.offset;
                if (unchanged)
                {
                    std::fill_n (gainLeft.begin(), n, moves ? cache.left : constantLeft);
                    std::fill_n (gainRight.begin(), n, moves ? cache.right : constantRight);
                    return;
                }
                for (int i = 0; i < n; ++i)
                    run.scratch[(std::size_t) i] = panAngle (limit (pan + d[i], -1.0, 1.0));
                voicemath::sinCos (run.scratch.data(), gainRight.data(), gainLeft.data(), n);
                for (int i = 0; i < n; ++i)
                    if (d[i] == 0.0f)
                    {
                        gainLeft[(std::size_t) i] = constantLeft;
                        gainRight[(std::size_t) i] = constantRight;
                    }
                cache = { true, d[n - 1], gainLeft[(std::size_t) n - 1], gainRight[(std::size_t) n - 1] };
            };
            panRun (dPanA, b.panA, b.panALeft, b.panARight, run.gainAL, run.gainAR, panAMoves, run.panCacheA);
            panRun (dPanB, b.panB, b.panBLeft, b.panBRight, run.gainBL, run.gainBR, panBMoves, run.panCacheB);

            // Level, pan and mix as one weight per oscillator and side.
            for (int i = 0; i < n; ++i)
            {
                const double m = limit (b.oscMix + dMix[i], 0.0, 1.0);
                const auto k = (std::size_t) i;
                run.gainAL[k] = (1.0 - m) * run.gainAL[k] * b.levelA;
                run.gainAR[k] = (1.0 - m) * run.gainAR[k] * b.levelA;
                run.gainBL[k] = m * run.gainBL[k] * b.levelB;
                run.gainBR[k] = m * run.gainBR[k] * b.levelB;
            }

            computeFilterRun (n, cutoffAMoves, resAMoves, b.envDepthA, b.cutoffA, b.resA, ModMatrix::destFiltACutoff,
                              ModMatrix::destFiltARes, run.cutoffA, run.dampingA, run.filterA);
            computeFilterRun (n, cutoffBMoves, resBMoves, b.envDepthB, b.cutoffB, b.resB, ModMatrix::destFiltBCutoff,
                              ModMatrix::destFiltBRes, run.cutoffB, run.dampingB, run.filterB);
            if (cutoffAMoves)
                lastCutoffA = run.cutoffA[(std::size_t) n - 1];
            if (cutoffBMoves)
                lastCutoffB = run.cutoffB[(std::size_t) n - 1];
            if (resAMoves)
                lastResA = limit (b.resA + modMatrix.getRunDestination (ModMatrix::destFiltARes)[n - 1], 0.0, 1.0);
            if (resBMoves)
                lastResB = limit (b.resB + modMatrix.getRunDestination (ModMatrix::destFiltBRes)[n - 1], 0.0, 1.0);

            // The sub depends on pitch and level only: its run goes ahead of the audio.
            if (! subSilent)
            {
                for (int i = 0; i < n; ++i)
                {
                    const auto k = (std::size_t) i;
                    run.subAmount[k] = std::min (b.subLevel + dSub[i], 1.0);
                    run.subActive[k] = (float) run.subAmount[k] > 0.001f;
                    run.scratch[k] = run.glide[k] * run.pitch[k];
                }
                sub.process (run.scratch.data(), run.subActive.data(), run.subOut.data(), n);
            }

            // The band-limit gain of an oscillator that rests at 1 and whose every increment in
            // the run keeps in band stays at 1: such a run is rendered without stepping it. The
            // bound mirrors the increments' own arithmetic, ((glide ratio) pitch) / rate, on the
            // run's largest glide and pitch factor; as rounding never shrinks a larger operand's
            // product below a smaller one's, it bounds every sample's increment.
            bool restsA = false, restsB = false;
            if (perBlock)
            {
                // Largest magnitude; a NaN anywhere makes it NaN (and so out of band).
                auto largest = [n] (const RunValues::Doubles& values)
                {
                    double top = 0.0;
                    bool nan = false;
                    for (int i = 0; i < n; ++i)
                    {
                        const double a = std::abs (values[(std::size_t) i]);
                        top = std::max (top, a);
                        nan = nan || a != a;
                    }
                    return nan ? std::numeric_limits<double>::quiet_NaN() : top;
                };
                const double glideBound = glide.mode == 0 ? std::abs (glide.target) : largest (run.glide);
                const double pitchBound = pitchMoves ? largest (run.pitch) : 1.0;
                auto bound = [&] (const WavetableOscillator& osc, double ratio)
                {
                    return std::abs (glideBound * std::abs (ratio) * pitchBound / osc.getSampleRate());
                };
                restsA = oscillatorA.bandLimitRestsFor (bound (oscillatorA, b.ratioA));
                restsB = oscillatorB.bandLimitRestsFor (bound (oscillatorB, b.ratioB));
            }

            // An unheard oscillator at rest in band, at one pitch for the whole run and without
            // Sync or Window (whose stepping follows the warp amount sample by sample), takes the
            // run's steps at once, ahead of the samples: nothing reads its phases until it renders,
            // which it does only in the block's last two samples. The per-sample setters still run.
            const int skippedAhead = std::clamp (renderAllFrom - done, 0, n);
            bool aheadA = false, aheadB = false;
            if (perBlock && skippedAhead > 0 && (! renderA || ! renderB))
            {
                // Without glide every sample's glide value is the target.
                bool onePitch = ! pitchMoves;
                if (glide.mode != 0)
                    for (int i = 1; i < n && onePitch; ++i)
                        onePitch = run.glide[(std::size_t) i] == run.glide[0];
                auto skipAhead = [&] (WavetableOscillator& osc, bool rendered, bool rests, double ratio)
                {
                    const int warp = osc.getWarpType();
                    if (rendered || ! rests || ! onePitch || warp == WavetableOscillator::warpSync
                        || warp == WavetableOscillator::warpWindow)
                        return false;
                    osc.setFrequency (run.glide[0] * ratio * run.pitch[0]);
                    osc.skipSamplesInBand (skippedAhead);
                    return true;
                };
                aheadA = skipAhead (oscillatorA, renderA, restsA, b.ratioA);
                aheadB = skipAhead (oscillatorB, renderB, restsB, b.ratioB);
            }

            // A warped oscillator's filter is told the offset of the run's first sample before the
            // run (with that sample's pitch, amount and position), outside the per-sample loop.
            if (blockDcA || blockDcB)
            {
                const bool renderAllAtStart = done >= renderAllFrom;
                const double pm = run.pitch[0];
                if (blockDcA && (renderA || renderAllAtStart))
                {
                    oscillatorA.setFrequency (run.glide[0] * b.ratioA * pm);
                    oscillatorA.setWarpAmount ((float) limit (b.warpAmtA + dWarpA[0], 0.0, 1.0));
                    oscillatorA.setPosition ((float) limit (b.posA + dPosA[0], 0.0, 1.0));
                    expectWarpOffset (oscillatorA, dcBlockerA);
                }
                if (blockDcB && (renderB || renderAllAtStart))
                {
                    oscillatorB.setFrequency (run.glide[0] * b.ratioB * pm);
                    oscillatorB.setWarpAmount ((float) limit (b.warpAmtB + dWarpB[0], 0.0, 1.0));
                    oscillatorB.setPosition ((float) limit (b.posB + dPosB[0], 0.0, 1.0));
                    expectWarpOffset (oscillatorB, dcBlockerB);
                }
            }

            // 3. Sample by sample: oscillators (each feeding the other's FM), noise and sub into the mix.
            for (int i = 0; i < n; ++i)
            {
                const auto k = (std::size_t) i;
                const double pm = run.pitch[k];
                const bool renderAll = done + i >= renderAllFrom;
                oscillatorA.setFrequency (run.glide[k] * b.ratioA * pm);
                oscillatorB.setFrequency (run.glide[k] * b.ratioB * pm);

                oscillatorA.setWarpAmount ((float) limit (b.warpAmtA + dWarpA[i], 0.0, 1.0));
                oscillatorB.setWarpAmount ((float) limit (b.warpAmtB + dWarpB[i], 0.0, 1.0));

                double aL = 0.0, aR = 0.0, bL = 0.0, bR = 0.0;
                const double inputA = previousB, inputB = previousA;
                if (renderA || renderAll)
                {
                    oscillatorA.setPosition ((float) limit (b.posA + dPosA[i], 0.0, 1.0));
                    oscillatorA.setFmInput (inputA);
                    if (restsA)
                        oscillatorA.renderSampleInBand (aL, aR);
                    else
                        oscillatorA.renderSample (aL, aR);
                    if (blockDcA)
                        dcBlockerA.process (aL, aR);
                    previousA = (aL + aR) * 0.5;
                }
                else if (aheadA && i < skippedAhead)
                {
                    // stepped ahead of the run
                }
                else if (restsA)
                {
                    oscillatorA.skipSampleInBand();
                }
                else
                {
                    oscillatorA.skipSample();
                }

                if (renderB || renderAll)
                {
                    oscillatorB.setPosition ((float) limit (b.posB + dPosB[i], 0.0, 1.0));
                    oscillatorB.setFmInput (inputB);
                    if (restsB)
                        oscillatorB.renderSampleInBand (bL, bR);
                    else
                        oscillatorB.renderSample (bL, bR);
                    if (blockDcB)
                        dcBlockerB.process (bL, bR);
                    previousB = (bL + bR) * 0.5;
                }
                else if (aheadB && i < skippedAhead)
                {
                    // stepped ahead of the run
                }
                else if (restsB)
                {
                    oscillatorB.skipSampleInBand();
                }
                else
                {
                    oscillatorB.skipSample();
                }

                double L = run.gainAL[k] * aL + run.gainBL[k] * bL;
                double R = run.gainAR[k] * aR + run.gainBR[k] * bR;

                // Noise and sub only above 0.001, compared in single precision.
                if (! noiseSilent)
                {
                    const double noiseAmount = std::min (b.noiseLevel + dNoise[i], 1.0);
                    if ((float) noiseAmount > 0.001f)
                    {
                        double noiseL, noiseR;
                        noise.processSample (noiseL, noiseR);
                        L += noiseAmount * noiseL;
                        R += noiseAmount * noiseR;
                    }
                }

                if (! subSilent)
                {
                    const double subValue = run.subActive[k] ? run.subAmount[k] * run.subOut[k] : 0.0;
                    run.postFilterSub[k] = 0.0;
                    if (subValue != 0.0)
                    {
                        if (b.subRouting == 1)
                        {
                            L += subValue;
                            R += subValue;
                        }
                        else if (b.subRouting == 0)
                        {
                            run.postFilterSub[k] = subValue;
                        }
                    }
                }

                run.mixL[k] = L;
                run.mixR[k] = R;
            }

            // 4. The filters over the run (their recurrences no longer wait for the oscillators), the
            // sub after them, the envelope. A sample that comes out non-finite must not reach the
            // output: the run's samples, rounded to single precision as they will be added, are kept
            // aside and tested once, as a whole, before they are added; only a run that fails the
            // test is filtered again, from the states it started with, testing and recovering
            // sample by sample.
            auto filterRun = [&] (auto checked) -> bool
            {
                constexpr bool sampleBySample = decltype (checked)::value;
                VoiceFilterPair pairA (filterAL, filterAR), pairB (filterBL, filterBR);
                for (int i = 0; i < n; ++i)
                {
                    const auto k = (std::size_t) i;
                    const double L = run.mixL[k], R = run.mixR[k];
                    const VoiceFilter::Coefficients ca { run.filterA.g[k], run.filterA.firstDampingPlusG[k], run.filterA.firstScale[k],
                                                         run.filterA.secondDampingPlusG[k], run.filterA.secondScale[k] };
                    const VoiceFilter::Coefficients cb { run.filterB.g[k], run.filterB.firstDampingPlusG[k], run.filterB.firstScale[k],
                                                         run.filterB.secondDampingPlusG[k], run.filterB.secondScale[k] };
                    double outL = L, outR = R;
                    pairA.process (outL, outR, ca);
                    if (b.filterRouting == 0)
                    {
                        pairB.process (outL, outR, cb);
                    }
                    else
                    {
                        double parallelL = L, parallelR = R;
                        pairB.process (parallelL, parallelR, cb);
                        outL = (outL + parallelL) * 0.5;
                        outR = (outR + parallelR) * 0.5;
                    }

                    if (postFilterSub)
                    {
                        if (const double subValue = run.postFilterSub[k]; subValue != 0.0)
                        {
                            outL += subValue;
                            outR += subValue;
                        }
                    }

                    const double gain = (double) velocityGain * ampSource[i];
                    if constexpr (sampleBySample)
                    {
                        if (! (std::isfinite (outL) && std::isfinite (outR))) [[unlikely]]
                        {
                            pairA.reset();
                            pairB.reset();
                            recoverFromFault();
                            continue;
                        }

                        left[startSample + done + i] += (float) (gain * outL);
                        if (right != nullptr)
                            right[startSample + done + i] += (float) (gain * outR);
                    }
                    else
                    {
                        run.voiceL[k] = (float) (gain * outL);
                        run.voiceR[k] = (float) (gain * outR);
                    }
                }

                if constexpr (! sampleBySample)
                {
                    // The gain is finite, so a non-finite sample gives a non-finite product (a
                    // product that only overflows the float range sends the run to the careful
                    // path too, which then writes it as before).
                    if (! voicemath::allFinite (run.voiceL.data(), n) || ! voicemath::allFinite (run.voiceR.data(), n)) [[unlikely]]
                    {
                        pairA.discard();
                        pairB.discard();
                        return false;
                    }
                }
                return true;
            };

            // A run whose two channels carry the same samples, bit for bit, into filters whose
            // channels match (a centred voice at unison 1) is filtered once and copied.
            const bool sharedRun = perBlock && std::memcmp (run.mixL.data(), run.mixR.data(), (std::size_t) n * sizeof (double)) == 0
                                   && VoiceFilterPair::channelsMatch (filterAL, filterAR)
                                   && VoiceFilterPair::channelsMatch (filterBL, filterBR);
            if (! perBlock || ! (sharedRun ? filterSharedRun (n, b.filterRouting, postFilterSub, ampSource)
                                           : filterRun (std::false_type {})))
                filterRun (std::true_type {});
            else
            {
                for (int i = 0; i < n; ++i)
                    left[startSample + done + i] += run.voiceL[(std::size_t) i];
                if (right != nullptr)
                    for (int i = 0; i < n; ++i)
                        right[startSample + done + i] += run.voiceR[(std::size_t) i];
            }

            done += n;
        }

        if (ends)
        {
            clearCurrentNote();
            break;
        }
    }

    // The LFOs nothing read take the block's steps at once.
    if (perBlock)
        for (int l = 0; l < 4; ++l)
            if (! lfoRead[l])
                lfo[(std::size_t) l].skip (done);

    // The filters keep the last sample's cutoff, resonance and coefficients, as the per-sample code leaves them.
    auto settle = [] (VoiceFilter& l, VoiceFilter& r, double cutoff, double resonance)
    {
        for (auto* f : { &l, &r })
        {
            f->setCutoff (cutoff);
            f->setResonance (resonance);
        }
        l.updateIfDirty();
        r.shareCoefficientsWith (l);
    };
    if (cutoffAMoves || resAMoves)
        settle (filterAL, filterAR, lastCutoffA, lastResA);
    if (cutoffBMoves || resBMoves)
        settle (filterBL, filterBR, lastCutoffB, lastResB);
}
