#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

/** A table of single-cycle frames, each held as ten band-limited levels.

    Producers write level 0 of a frame (samples 0 to 2047) and then rebuild the
    levels from it; level l keeps harmonics 1 to 1024 >> l, no DC, and only level 0
    keeps the Nyquist bin. Every frame and level carries one guard sample (a copy
    of sample 0) so that a linear-interpolating reader never wraps.

    Layout is level-major: value s of frame f at level l lives at
    samples[(l * numFrames + f) * frameStride + s].

    The edit copy of a table may be rewritten while voices play it, so every sample
    is read and written as a relaxed atomic float (plain loads and stores on common
    processors; a reader never sees a torn value).
*/
struct Wavetable
{
    static constexpr int frameSize = 2048;
    static constexpr int frameStride = 2049;
    static constexpr int numLevels = 10;
    static constexpr int valuesPerFrame = frameStride * numLevels; // 20490, over all levels

    /** Highest harmonic kept by a level: 1024 >> level. */
    static constexpr int highestHarmonic (int level) noexcept { return (frameSize / 2) >> level; }

    /** A table of the given number of frames with every sample at 0. */
    explicit Wavetable (int numFramesToCreate);

    int numFrames = 0;
    std::vector<float> samples;

    std::size_t indexOf (int level, int frame, int sample) const noexcept
    {
        return ((std::size_t) level * (std::size_t) numFrames + (std::size_t) frame) * (std::size_t) frameStride
               + (std::size_t) sample;
    }

    /** Start of frame f at level l (frameStride values). */
    const float* frameData (int level, int frame) const noexcept { return samples.data() + indexOf (level, frame, 0); }

    static float loadSample (const float* p) noexcept
    {
        return std::atomic_ref<float> (*const_cast<float*> (p)).load (std::memory_order_relaxed);
    }

    static void storeSample (float* p, float value) noexcept
    {
        std::atomic_ref<float> (*p).store (value, std::memory_order_relaxed);
    }

    float getSample (int level, int frame, int sample) const noexcept { return loadSample (samples.data() + indexOf (level, frame, sample)); }
    void setSample (int level, int frame, int sample, float value) noexcept { storeSample (samples.data() + indexOf (level, frame, sample), value); }

    /** Copies samples 0 to 2047 of a frame's level 0 into dest. */
    void readFrame (int frame, float* dest) const noexcept;

    /** Writes samples 0 to 2047 of a frame's level 0; the levels are not rebuilt. */
    void writeFrame (int frame, const float* source) noexcept;

    /** Rebuilds all ten levels of every frame from level 0, then every guard sample. */
    void buildLevels();

    /** Rebuilds the ten levels and guard samples of one frame; other frames are untouched.
        An index outside 0 to numFrames - 1 changes nothing. */
    void rebuildFrameLevels (int frame);

    /** Sample 2048 := sample 0, for every level and frame. */
    void copyGuardSamples() noexcept;
};

//==============================================================================
// Frame tools. Each works on one frame's 2048 level-0 samples in a plain buffer.

/** Adds a * sin(n * 2 pi * i / 2048): each term in double, rounded to float, added in float. */
void addHarmonic (float* frame, int harmonic, double amplitude) noexcept;

/** Adds a * sin(r * 2 pi * i / 2048) for a real ratio r (a wrap discontinuity is left to the level builder). */
void addPartial (float* frame, double ratio, double amplitude) noexcept;

/** Divides every sample by the frame's peak absolute value when that peak is above 0. */
void normalizeFrame (float* frame) noexcept;

/** A frame recipe: fills a zeroed frame (frame index, 2048 samples). */
using FrameRecipe = std::function<void (int frameIndex, float* samples)>;

/** The common construction loop: for every frame, zero it, run the recipe, peak-normalise it
    (unless told not to); then build the levels. */
std::unique_ptr<Wavetable> generateWavetable (int numFrames, const FrameRecipe& recipe, bool normalise = true);

//==============================================================================
namespace WavetableDetail
{
    /** sin(2 pi m / 2048) for m = 0 to 2047, exactly odd-symmetric (entries 0 and 1024 are 0). */
    const double* sineTable() noexcept;

    /** Adds a * sin(k t + phase), t = 2 pi i / 2048, for whole-number k, term by term in float. */
    void addHarmonicWithPhase (float* frame, int harmonic, double amplitude, double phase) noexcept;

    /** Adds the partials m * ratio at amplitudes[m - 1] for m = 1 to count, in that order. */
    void addPartialSeries (float* frame, double ratio, const double* amplitudes, int count) noexcept;
}
