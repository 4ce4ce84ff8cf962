#pragma once

#include "engine/wavetables/UserWavetableLibrary.h"
#include "engine/wavetables/Wavetable.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/** The edit copy of a table and the operations of the wavetable editor.

    Every operation changes level 0 of the frames it touches and rebuilds those frames'
    levels, so the copy stays playable while voices read it (samples are relaxed atomic
    floats). Frame lists are taken in the caller's order; indices out of range are skipped.
    Spectra are unscaled 2048-point transforms of level 0; harmonic k is bin k (1 to 1024).
    With no copy, every operation does nothing and returns an empty result or false.
    Message thread only. */
class WavetableEditBuffer
{
public:
    static constexpr int maxHarmonics = Wavetable::frameSize / 2;  // 1024
    static constexpr int maxOutlinePoints = Wavetable::frameSize;  // 2048

    WavetableEditBuffer();
    ~WavetableEditBuffer();

    void setRetirement (WavetableRetirement* receiver) noexcept { retirement = receiver; }

    /** Replaces the copy by a copy of the source's level-0 frames with rebuilt levels; a copy
        it replaces is retired. Nothing happens for a missing or empty source. */
    void loadCopyOf (const Wavetable* source);

    /** Takes the copy out of the buffer (the caller retires it). */
    std::unique_ptr<Wavetable> takeCopy() noexcept { return std::move (table); }

    Wavetable* getTable() const noexcept { return table.get(); }
    bool hasCopy() const noexcept { return table != nullptr; }

    std::vector<float> getFrameSamples (int frame) const;

    /** Magnitudes of harmonics 1 to min(count, 1024), divided by the largest of them. */
    std::vector<float> getFrameHarmonics (int frame, int count) const;

    /** Rebuilds the frame from magnitudes of harmonics 1 to n (at most 1024), relative to the
        frame's strongest harmonic, keeping each harmonic's phase (cosine phase for an empty
        one); harmonics above n and DC are removed. Non-finite values count as 0. */
    void setFrameHarmonics (int frame, const std::vector<float>& magnitudes);

    /** For every frame, P values (P = 2 below 3 points, at most 2048): value j is the minimum
        (j even) or maximum (j odd) of samples j * step to (j + 1) * step - 1, step = 2048 / P. */
    std::vector<std::vector<float>> getAllFrameWaveforms (int points) const;

    /** Peak-normalises each listed frame (perFrame) or all listed frames by their common peak. */
    void normalize (const std::vector<int>& frames, bool perFrame);

    /** Linear fade-in and fade-out over min(percent, 50) % of the frame each. */
    void fade (const std::vector<int>& frames, float percent = 10.0f);

    /** Reverses the samples of each listed frame. */
    void reverse (const std::vector<int>& frames);

    /** Puts the listed frames in reverse order at their positions. */
    void reverseOrder (const std::vector<int>& frames);

    /** Rolls harmonics from kc = amount * 1024 upward off as kc / k. */
    void smooth (const std::vector<int>& frames, float amount = 0.5f);

    /** Writes the copy as the user table file "<name>.wav" (replacing one of that name; the
        earlier file survives a failed write), then rescans the library. */
    bool save (const juce::String& name, UserWavetableLibrary& library);

private:
    bool isFrame (int frame) const noexcept { return table != nullptr && frame >= 0 && frame < table->numFrames; }
    void releaseRetired();

    std::unique_ptr<Wavetable> table;
    WavetableRetirement* retirement = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavetableEditBuffer)
};
