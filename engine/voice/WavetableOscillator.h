#pragma once

#include "engine/voice/BandLimitFade.h"
#include "engine/wavetables/Wavetable.h"

#include <array>
#include <cstdint>

/** The voice's band-limited wavetable oscillator.

    Reads one of a table's ten levels (crossfading to the next thinner one by the fractional
    octave above sampleRate / 2048), interpolates between the two frames around the position
    and between neighbouring samples, sums up to eight detuned unison copies with equal-power
    pan, and bends or re-times the read phase by the warp type. Never allocates, never owns
    its table.

    From a quarter of the sample rate up even the thinnest level's second harmonic lies above
    half the rate and would fold back, so there only the fundamental is read: harmonic 1 of
    level 9, in the level and phase that level gives it (see readFundamental), so nothing steps
    at the crossing. Below a quarter of the rate the read is the level crossfade alone.

    An oscillator whose frequency is at or above BandLimitFade's limit (just under half the
    sample rate) would fold back to a wrong tone: every render path fades its output to silence
    over a few milliseconds there, while the phases run on, and back when the pitch returns.
*/
class WavetableOscillator
{
public:
    enum WarpType
    {
        warpOff = 0,
        warpSync = 1,
        warpBend = 2,
        warpFm = 3,
        warpWindow = 4
    };

    static constexpr int maxUnison = 8;

    /** Cycles per sample from which only the fundamental is read: a quarter of the sample rate,
        where level 9's second harmonic reaches half the rate. */
    static constexpr double fundamentalOnlyIncrement = 0.25;

    WavetableOscillator() = default;

    void setWavetable (const Wavetable* newTable) noexcept { table = newTable; }
    void setSampleRate (double newSampleRate) noexcept;
    void setFrequency (double newFrequency) noexcept;
    void setPosition (float newPosition) noexcept { position = newPosition; }

    /** A new type takes the running phases as the master phases; the same type changes nothing. */
    void setWarpType (int newWarpType) noexcept;
    void setWarpAmount (float newAmount) noexcept { warpAmount = newAmount; }
    void setFmInput (double newInput) noexcept { fmInput = newInput; }

    /** Count clamped to 1..8; outer copies lie +-50 cents away at detune 1; width spreads the pan. */
    void setUnison (int count, float detune, float width) noexcept;

    /** The same eight start phases every time for this object; other objects get others. */
    void randomisePhases() noexcept;

    /** The band-limit gain jumps to what the current frequency asks (where a note starts). */
    void snapBandLimit() noexcept { bandLimit.snap (phaseIncrement); }

    /** One stereo sample (0, 0 without a table); advances the phases. Reads the unison copies
        as vector lanes where the processor allows it. */
    void renderSample (double& left, double& right) noexcept;

    /** The same sample computed copy by copy in double precision: the reference the lane
        path is held to (it differs by single-precision rounding only), and the path used
        where no wide vectors are available. */
    void renderSampleScalar (double& left, double& right) noexcept;

    /** A sample nobody hears: the phases and the band-limit gain step exactly as renderSample
        would step them, but no table is read; the oscillator sounds as before once rendered again. */
    void skipSample() noexcept;

    /** Whether the band-limit gain rests at 1 for increments of at most largestIncrement in
        magnitude: then, for as long as the increment keeps within it, renderSampleInBand and
        skipSampleInBand give exactly what renderSample and skipSample give, without stepping
        the gain. A caller that bounds a run's pitches decides this once for the run. */
    bool bandLimitRestsFor (double largestIncrement) const noexcept
    {
        return bandLimit.restsFor (largestIncrement);
    }

    /** renderSample where bandLimitRestsFor holds. */
    void renderSampleInBand (double& left, double& right) noexcept;

    /** skipSample where bandLimitRestsFor holds. */
    void skipSampleInBand() noexcept;

    /** n calls of skipSampleInBand at the current increment, bit for bit; outside Sync and Window
        each copy's phase walk takes whole stretches at once, so a block costs a handful of steps. */
    void skipSamplesInBand (int n) noexcept;

    /** The copy-by-copy path without library maths per sample: the level from a table log2,
        Bend's power and Window's half sine as short series. Used for one or two copies, and for
        every count where no wide vectors are available; held to renderSampleScalar like the lanes. */
    void renderSampleCopyByCopy (double& left, double& right) noexcept;

    /** The constant offset the warp adds to the output at the current table, frequency,
        position, type and amount: one copy's read averaged over a cycle (over a master cycle for
        Sync and Window, with Window's half sine), times the copies' gain and pans. 0 with the warp
        Off or Sync and Window at 0.001 or less, for FM (its offset follows the other oscillator,
        not the cycle), without a table, and wherever it would not be finite.

        Each frame read keeps its means at amounts j / warpMeanSteps (where Sync's whole slave
        speeds fall), taken the first time the amount comes near one (a few microseconds each)
        and kept while the frame is read and the type holds; the amount interpolates between
        the two around it and the level and frame blends weigh the frames, so a held or moving
        amount costs a few dozen operations a call. */
    void getWarpOffset (double& left, double& right) noexcept;

    /** Points over the cycle that a frame's warped mean is taken from, and the amount steps
        between the means kept. */
    static constexpr int warpMeanPoints = 256;
    static constexpr int warpMeanSteps = 48;

    /** The read phase after the Bend or FM warp; always in [0, 1) for a phase in [0, 1). */
    double warpPhase (double phase) const noexcept;

    /** One band-limited, interpolated table value at a phase in [0, 1). */
    double readTable (double phase) const noexcept;

    //==============================================================================
    const Wavetable* getWavetable() const noexcept { return table; }
    double getSampleRate() const noexcept { return sampleRate; }
    double getFrequency() const noexcept { return frequency; }
    double getPhaseIncrement() const noexcept { return phaseIncrement; }
    float getPosition() const noexcept { return position; }
    int getWarpType() const noexcept { return warpType; }
    float getWarpAmount() const noexcept { return warpAmount; }
    double getFmInput() const noexcept { return fmInput; }
    int getUnisonCount() const noexcept { return unisonCount; }
    double getUnisonGain() const noexcept { return unisonGain; }
    const std::array<double, maxUnison>& getPhases() const noexcept { return phases; }
    const std::array<double, maxUnison>& getSyncPhases() const noexcept { return syncPhases; }
    const std::array<double, maxUnison>& getDetuneRatios() const noexcept { return detuneRatios; }
    const std::array<double, maxUnison>& getPanLeft() const noexcept { return panLeft; }
    const std::array<double, maxUnison>& getPanRight() const noexcept { return panRight; }

private:
    /** Where the current frequency and position read: two levels, two frames and the blends. */
    struct ReadPoint
    {
        enum { lowFrame0, lowFrame1, highFrame0, highFrame1 }; // level h frame f0, h f1, h2 f0, h2 f1
        const float* frames[4] {};
        double frameBlend = 0.0;
        double levelBlend = 0.0;
        bool fundamentalOnly = false; // from a quarter of the rate: level 9 frames (low pair only), harmonic 1 alone
    };

    /** The two frames around a position (clamped to the table) and the blend between them. */
    static void chooseFrames (const Wavetable& table, float position, int& f0, int& f1, double& blend) noexcept;

    ReadPoint findReadPoint() const noexcept;

    /** The read point, recomputed only when the table, frequency, rate or position moved. */
    const ReadPoint& currentReadPoint() noexcept;

    /** The fast paths' read point: its level blend is recomputed only when the phase increment
        moves, its frame blend only when the position moves, and its frame pointers only when
        the table, the level or the frames around the position change. */
    const ReadPoint& fastReadPoint() noexcept;
    void updateFastReadPoint (bool tableMoved, bool levelMoved, bool frameMoved) noexcept;

    /** With the increment in a fast path's range: whether the table, the phases and the warp
        let the fast paths render this sample; otherwise the reference does. */
    bool fastPathApplies() noexcept;

    /** Below a quarter of the rate: whether the fast paths render this sample reading the level
        crossfade. */
    bool levelCrossfadeApplies() noexcept;

    /** The copy-by-copy fast path reading the level crossfade, or (from a quarter of the rate
        up) the fundamental alone. */
    template <bool fundamentalOnly>
    void renderCopiesReading (double& left, double& right) noexcept;

    /** The fast path after its applicability check: lanes or copy by copy, reading the level
        crossfade or (from a quarter of the rate up) the fundamental alone. */
    template <bool fundamentalOnly>
    void renderLanesOrCopies (double& left, double& right) noexcept;

    /** Where the level crossfade's fast path does not apply: the fundamental from a quarter of
        the rate up (in lanes where allowed, else copy by copy), otherwise the reference. */
    void renderOutsideLevelCrossfade (double& left, double& right, bool lanes) noexcept;

    // The paths before the band-limit gain: the fast one (lanes or copy by copy, falling back to
    // the reference where they do not apply) and the copy-by-copy reference.
    void renderFast (double& left, double& right) noexcept;
    void renderReference (double& left, double& right) noexcept;

    /** Steps the band-limit gain and applies it to a rendered sample. */
    template <typename Render>
    void renderBandLimited (double& left, double& right, Render&& render) noexcept
    {
        const double gain = bandLimit.next (phaseIncrement);
        render (left, right);
        if (gain != 1.0)
        {
            left *= gain;
            right *= gain;
        }
    }

    static inline double read (const ReadPoint& point, double phase) noexcept;

    /** Brings the kept means into the order of the point's frames, keeping those of frames still read. */
    void arrangeFrameMeans (const ReadPoint& point) noexcept;

    /** Takes the means at amount step `step` for the frames read that lack it. */
    void takeFrameMeans (int step, int framesRead) noexcept;

    /** One frame's mean over the warped cycle (see getWarpOffset). */
    static double warpedFrameMean (const float* frame, bool fundamentalOnly, const double* points,
                                   const double* weights) noexcept;

    /** Harmonic 1 alone of the point's level-9 frames. */
    static inline double readFundamental (const ReadPoint& point, double phase) noexcept;

    /** read, or readFundamental where the point asks for the fundamental alone. */
    static inline double readPoint (const ReadPoint& point, double phase) noexcept;

    const Wavetable* table = nullptr;
    double sampleRate = 44100.0;
    double frequency = 440.0;
    double phaseIncrement = 0.0;
    float position = 0.0f;
    std::array<double, maxUnison> phases {};
    std::array<double, maxUnison> detuneRatios { 1.0 };
    std::array<double, maxUnison> panLeft { 1.0 };
    std::array<double, maxUnison> panRight { 1.0 };
    double unisonGain = 1.0;
    int unisonCount = 1;
    int warpType = warpOff;
    float warpAmount = 0.0f;
    double fmInput = 0.0;
    std::array<double, maxUnison> syncPhases {};
    BandLimitFade bandLimit;

    // The read point of the last sample and what it was computed from.
    ReadPoint cachedPoint;
    const Wavetable* cachedTable = nullptr;
    const float* cachedSamples = nullptr;
    int cachedNumFrames = 0;
    double cachedFrequency = -1.0;
    double cachedSampleRate = -1.0;
    float cachedPosition = -1.0f;

    bool phasesMayBeOutside = false; // a negative increment may have left phases below 0

    // The fast paths' read point: its level part, its frame part and what each came from.
    ReadPoint fastPoint;
    const Wavetable* fastTable = nullptr;
    const float* fastSamples = nullptr;
    int fastNumFrames = 0;
    double fastIncrement = -1.0;
    float fastPosition = -1.0f;
    int fastLevels[2] {};  // the level read and the next thinner one
    int fastFrames[2] {};  // the frames around the position

    // getWarpOffset's means, per frame read (in the read point's order) and amount step, and
    // the type they were taken for.
    struct FrameMean
    {
        const float* frame = nullptr;
        bool fundamentalOnly = false;
        std::uint64_t taken = 0; // bit j: means[j] holds the mean at amount j / warpMeanSteps
        std::array<double, warpMeanSteps + 1> means {};
    };
    std::array<FrameMean, 4> frameMeans {};
    int meanWarpType = warpOff;
};
