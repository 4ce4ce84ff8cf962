#pragma once

#include "engine/wavetables/UserWavetableLibrary.h"
#include "engine/wavetables/Wavetable.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <deque>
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
    static constexpr int maxUndoSteps = 50;

    WavetableEditBuffer();
    ~WavetableEditBuffer();

    void setRetirement (WavetableRetirement* receiver) noexcept { retirement = receiver; }

    /** Replaces the copy by a copy of the source's level-0 frames with rebuilt levels; a copy
        it replaces is retired. Nothing happens for a missing or empty source. */
    void loadCopyOf (const Wavetable* source);

    /** Takes the copy out of the buffer (the caller retires it); its undo history goes too. */
    std::unique_ptr<Wavetable> takeCopy() noexcept
    {
        undoSteps.clear();
        redoSteps.clear();
        harmonicScales.clear();
        return std::move (table);
    }

    Wavetable* getTable() const noexcept { return table.get(); }
    bool hasCopy() const noexcept { return table != nullptr; }

    std::vector<float> getFrameSamples (int frame) const;

    /** Magnitudes of harmonics 1 to min(count, 1024), divided by the largest of them.
        Reading a frame also fixes what its next writes mean (see setFrameHarmonics). */
    std::vector<float> getFrameHarmonics (int frame, int count);

    /** Rebuilds the frame from magnitudes of harmonics 1 to n (at most 1024), keeping each
        harmonic's phase (cosine phase for an empty one); harmonics above n and DC are removed.
        Non-finite values count as 0.

        A value of 1 is the magnitude of the frame's strongest harmonic when its harmonics were
        last read, and stays so through any number of writes, so the page can send the whole
        list again and again during a stroke and the frame stays as drawn. When the frame was
        never read, or has been changed since by anything but these writes (an operation, an
        undo, a new copy), the strongest harmonic just before this write takes that place. */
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

    /** Keeps the listed frames' level-0 samples as one undo step, taken before the caller
        changes them (duplicates and indices out of range are dropped). Empties the redo
        history; beyond maxUndoSteps the oldest step is forgotten. False when no listed
        frame exists. */
    bool keepUndoStep (const std::vector<int>& frames);

    /** Puts the frames of the latest undo step back exactly as they were kept (and rebuilds
        their levels); what they held before goes onto the redo history. False when there is
        nothing to undo. */
    bool undo();

    /** The mirror of undo. */
    bool redo();

    int getUndoDepth() const noexcept { return (int) undoSteps.size(); }
    int getRedoDepth() const noexcept { return (int) redoSteps.size(); }

private:
    /** Frames and their level-0 samples, frameSize values per frame, in list order. */
    struct EditStep
    {
        std::vector<int> frames;
        std::vector<float> samples;
    };

    EditStep captureFrames (const std::vector<int>& frames) const;
    void restoreFrames (const EditStep& step);
    static bool moveStep (std::deque<EditStep>& from, std::deque<EditStep>& to, WavetableEditBuffer& buffer);

    /** The magnitude that a harmonic value of 1 stands for in a frame, and the frame's level 0
        it belongs to (a fingerprint of its samples): while the frame holds those samples, the
        scale holds; any other change to the frame shows as another fingerprint. */
    struct HarmonicScale
    {
        float strongest = 0.0f;   // 0: none kept
        std::uint64_t fingerprint = 0;
    };

    void keepHarmonicScale (int frame, float strongest);

    bool isFrame (int frame) const noexcept { return table != nullptr && frame >= 0 && frame < table->numFrames; }
    void releaseRetired();

    std::unique_ptr<Wavetable> table;
    std::vector<HarmonicScale> harmonicScales;   // one per frame of the copy
    std::deque<EditStep> undoSteps, redoSteps;
    WavetableRetirement* retirement = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavetableEditBuffer)
};
