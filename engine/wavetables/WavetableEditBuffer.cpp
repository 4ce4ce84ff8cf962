/*
 * Holds the editable copy of a wavetable that an oscillator plays while it is being edited, and
 * applies edits to it on the message thread. Each edit reads a frame's 2048 level-0 samples,
 * changes them either directly or through their spectrum (FrameSpectrum), writes them back and
 * rebuilds that frame's levels. The voices keep reading the same table throughout, with each
 * sample loaded as a relaxed atomic. Replaced copies go to the retirement target rather than being
 * freed here, and most entry points first let it free what has aged out. Undo and redo keep whole
 * level-0 frames taken before an edit through keepUndoStep.
 */
#include "engine/wavetables/WavetableEditBuffer.h"
#include "engine/wavetables/FrameTransform.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace
{
    constexpr int size = Wavetable::frameSize;
    constexpr int bins = WavetableDetail::RealTransform::bins; // 0 to 1024

    /** One frame's level 0 and its spectrum, with a transform of its own. */
    struct FrameSpectrum
    {
        // The transform lives on the heap, so each FrameSpectrum made inside an edit call
        // allocates one.
        FrameSpectrum() : transform (std::make_unique<WavetableDetail::RealTransform>()) {}

        void analyse (const Wavetable& table, int frame)
        {
            table.readFrame (frame, samples.data());
            transform->forward (samples.data(), re.data(), im.data());
        }

        /** Inverse transform into the frame's level 0 (non-finite results become 0), then
            rebuilds the frame's levels. */
        void writeBack (Wavetable& table, int frame)
        {
            transform->inverse (re.data(), im.data(), samples.data());
            for (auto& v : samples)
                if (! std::isfinite (v))
                    v = 0.0f;
            table.writeFrame (frame, samples.data());
            table.rebuildFrameLevels (frame);
        }

        // Example: re 3 and im 4 give magnitude 5.
        float magnitude (int k) const noexcept { return std::sqrt (re[(std::size_t) k] * re[(std::size_t) k] + im[(std::size_t) k] * im[(std::size_t) k]); }

        /** The largest magnitude of harmonics 1 to 1024, or 1 when the frame has none. */
        float strongestHarmonic() const noexcept
        {
            float strongest = 0.0f;
            for (int k = 1; k < bins; ++k)
                strongest = std::max (strongest, magnitude (k));
            // Returning 1 for a silent frame keeps the scale usable as a multiplier: harmonics
            // written to such a frame take the values as absolute magnitudes.
            return strongest > 0.0f ? strongest : 1.0f;
        }

        std::unique_ptr<WavetableDetail::RealTransform> transform;
        std::array<float, size> samples {};
        std::array<float, bins> re {}, im {};
    };

    /** FNV-1a over the bit patterns of a frame's samples: equal exactly when the samples are
        (but for a chance of 2^-64). */
    std::uint64_t fingerprintOf (const float* samples) noexcept
    {
        std::uint64_t hash = 14695981039346656037ull;
        for (int i = 0; i < size; ++i)
            hash = (hash ^ std::bit_cast<std::uint32_t> (samples[i])) * 1099511628211ull;
        return hash;
    }
}

WavetableEditBuffer::WavetableEditBuffer() = default;
WavetableEditBuffer::~WavetableEditBuffer() = default;

void WavetableEditBuffer::releaseRetired()
{
    if (retirement != nullptr)
        retirement->releaseRetiredWavetables();
}

void WavetableEditBuffer::loadCopyOf (const Wavetable* source)
{
    releaseRetired();
    if (source == nullptr || source->numFrames <= 0)
        return;

    // The copy takes only level 0 from the source and builds its own levels, so it matches the
    // source as a producer would have built it.
    auto copy = std::make_unique<Wavetable> (source->numFrames);
    std::array<float, size> frame {};
    for (int f = 0; f < source->numFrames; ++f)
    {
        source->readFrame (f, frame.data());
        copy->writeFrame (f, frame.data());
    }
    copy->buildLevels();

    auto previous = std::move (table);
    table = std::move (copy);
    // Every frame starts with no kept scale (strongest 0), and the history of the previous table
    // no longer applies.
    harmonicScales.assign ((std::size_t) table->numFrames, {});
    undoSteps.clear();
    redoSteps.clear();
    // The previous copy may still be played by a voice, so it is retired instead of being freed on
    // return.
    if (previous != nullptr && retirement != nullptr)
        retirement->retireWavetable (std::move (previous));
}

std::vector<float> WavetableEditBuffer::getFrameSamples (int frame) const
{
    if (! isFrame (frame))
        return {};

    std::vector<float> samples ((std::size_t) size);
    table->readFrame (frame, samples.data());
    return samples;
}

void WavetableEditBuffer::keepHarmonicScale (int frame, float strongest)
{
    std::array<float, size> samples {};
    table->readFrame (frame, samples.data());
    harmonicScales[(std::size_t) frame] = { strongest, fingerprintOf (samples.data()) };
}

std::vector<float> WavetableEditBuffer::getFrameHarmonics (int frame, int count)
{
    if (! isFrame (frame))
        return {};

    // Example: with values 0.5, 0.25 and 0.1 for harmonics 1 to 3, the list is 1, 0.5, 0.2. It is
    // scaled by its own largest entry, while the kept scale is the frame's strongest harmonic over
    // all bins.
    const int n = std::min (count, maxHarmonics);
    if (n <= 0)
        return {};

    FrameSpectrum spectrum;
    spectrum.analyse (*table, frame);
    keepHarmonicScale (frame, spectrum.strongestHarmonic());

    std::vector<float> magnitudes ((std::size_t) n);
    float largest = 0.0f;
    for (int k = 1; k <= n; ++k)
    {
        magnitudes[(std::size_t) k - 1] = spectrum.magnitude (k);
        largest = std::max (largest, magnitudes[(std::size_t) k - 1]);
    }

    if (largest > 0.0f)
        for (auto& m : magnitudes)
            m /= largest;

    return magnitudes;
}

void WavetableEditBuffer::setFrameHarmonics (int frame, const std::vector<float>& magnitudes)
{
    releaseRetired();
    if (! isFrame (frame) || magnitudes.empty())
        return;

    const int used = std::min ((int) magnitudes.size(), maxHarmonics);

    FrameSpectrum spectrum;
    spectrum.analyse (*table, frame);

    // A value of 1 means the frame's strongest harmonic as it was read, while the frame holds
    // what the last read or write left; after any other change, its strongest harmonic now.
    // Scaling by the strongest harmonic of each write instead would shrink a frame written
    // again and again with the same values (the page sends its list on every animation frame).
    const auto& kept = harmonicScales[(std::size_t) frame];
    // The fingerprint ties the kept scale to the exact samples left by the last read or write, so
    // an edit made some other way switches back to the current strongest harmonic.
    const float reference = kept.strongest > 0.0f && kept.fingerprint == fingerprintOf (spectrum.samples.data())
                                ? kept.strongest
                                : spectrum.strongestHarmonic();

    for (int k = 1; k <= used; ++k)
    {
        const float v = std::isfinite (magnitudes[(std::size_t) k - 1]) ? magnitudes[(std::size_t) k - 1] : 0.0f;
        auto& re = spectrum.re[(std::size_t) k];
        auto& im = spectrum.im[(std::size_t) k];
        // Each harmonic keeps its current phase; a bin at exactly zero starts in cosine phase.
        // Example: a reference of 0.8 and a value of 0.5 give magnitude 0.4.
        const float phase = (re == 0.0f && im == 0.0f) ? 0.0f : std::atan2 (im, re);
        re = std::cos (phase) * reference * v;
        im = std::sin (phase) * reference * v;
    }

    // Harmonics past the given list, up to maxHarmonics, are silenced, and DC is removed so that
    // level 0 matches the levels, which carry no DC.
    for (int k = used + 1; k <= maxHarmonics; ++k)
        spectrum.re[(std::size_t) k] = spectrum.im[(std::size_t) k] = 0.0f;
    spectrum.re[0] = spectrum.im[0] = 0.0f;

    // The real inverse transform takes the upper half as the mirror of bins 1 to 1023.
    spectrum.writeBack (*table, frame);
    // The written frame is fingerprinted with the same reference, so sending the same list again
    // gives the same frame.
    keepHarmonicScale (frame, reference);
}

std::vector<std::vector<float>> WavetableEditBuffer::getAllFrameWaveforms (int points) const
{
    if (table == nullptr)
        return {};

    // Example: 100 points give step 20 and cover samples 0 to 1999; anything under 3 gives 2
    // points of 1024 samples.
    const int p = points < 3 ? 2 : std::min (points, maxOutlinePoints);
    const int step = size / p;

    std::vector<std::vector<float>> outlines ((std::size_t) table->numFrames);
    std::array<float, size> frame {};
    for (int f = 0; f < table->numFrames; ++f)
    {
        table->readFrame (f, frame.data());
        auto& outline = outlines[(std::size_t) f];
        outline.resize ((std::size_t) p);
        for (int j = 0; j < p; ++j)
        {
            const auto first = frame.begin() + j * step;
            const auto last = first + step;
            // Alternating the minimum and the maximum of each slice keeps the peaks of both signs
            // in a short outline.
            outline[(std::size_t) j] = (j % 2 == 0) ? *std::min_element (first, last) : *std::max_element (first, last);
        }
    }
    return outlines;
}

void WavetableEditBuffer::normalize (const std::vector<int>& frames, bool perFrame)
{
    releaseRetired();
    if (table == nullptr)
        return;

    std::array<float, size> frame {};
    auto peakOf = [&frame]
    {
        float peak = 0.0f;
        for (auto v : frame)
            peak = std::max (peak, std::abs (v));
        return peak;
    };

    auto scaleFrame = [&] (int f, float gain)
    {
        table->readFrame (f, frame.data());
        for (auto& v : frame)
            v *= gain;
        table->writeFrame (f, frame.data());
        table->rebuildFrameLevels (f);
    };

    // Per frame, each selected frame reaches peak 1 on its own; silent frames stay as they are.
    if (perFrame)
    {
        for (int f : frames)
            if (isFrame (f))
            {
                table->readFrame (f, frame.data());
                const float peak = peakOf();
                scaleFrame (f, peak > 0.0f ? 1.0f / peak : 1.0f);
            }
        return;
    }

    // Shared mode uses one gain for all selected frames, keeping their relative levels. Example:
    // peaks of 0.5 and 0.25 give a gain of 2, leaving the frames at peaks 1 and 0.5.
    float peak = 0.0f;
    for (int f : frames)
        if (isFrame (f))
        {
            table->readFrame (f, frame.data());
            peak = std::max (peak, peakOf());
        }

    if (peak <= 0.0f)
        return;

    const float gain = 1.0f / peak;
    for (int f : frames)
        if (isFrame (f))
            scaleFrame (f, gain);
}

void WavetableEditBuffer::fade (const std::vector<int>& frames, float percent)
{
    releaseRetired();
    // The negated comparison also rejects NaN along with negative values.
    if (table == nullptr || ! (percent >= 0.0f))
        return;

    // Capping at 50 percent keeps the two ramps from overlapping. Example: 10 percent gives 204
    // samples. Sample 0 and sample 2047 become 0, and the gain rises by 1/204 per sample towards
    // the middle.
    const int length = (int) (std::min (percent, 50.0f) * (float) size / 100.0f);
    if (length <= 0)
        return;

    std::array<float, size> frame {};
    for (int f : frames)
    {
        if (! isFrame (f))
            continue;

        table->readFrame (f, frame.data());
        for (int i = 0; i < length; ++i)
        {
            const float g = (float) i / (float) length;
            frame[(std::size_t) i] *= g;
            frame[(std::size_t) (size - 1 - i)] *= g;
        }
        table->writeFrame (f, frame.data());
        table->rebuildFrameLevels (f);
    }
}

void WavetableEditBuffer::reverse (const std::vector<int>& frames)
{
    releaseRetired();
    std::array<float, size> frame {};
    for (int f : frames)
    {
        if (! isFrame (f))
            continue;

        table->readFrame (f, frame.data());
        std::reverse (frame.begin(), frame.end());
        table->writeFrame (f, frame.data());
        table->rebuildFrameLevels (f);
    }
}

void WavetableEditBuffer::reverseOrder (const std::vector<int>& frames)
{
    releaseRetired();
    if (table == nullptr || frames.size() < 2)
        return;

    // Sorting pairs the lowest selected frame with the highest, moving inwards. Example: frames 7,
    // 2 and 5 swap 2 with 7, and 5 stays where it is.
    auto sorted = frames;
    std::sort (sorted.begin(), sorted.end());

    std::array<float, size> a {}, b {};
    const std::size_t m = sorted.size();
    for (std::size_t i = 0; i < m / 2; ++i)
    {
        const int low = sorted[i], high = sorted[m - 1 - i];
        if (! isFrame (low) || ! isFrame (high))
            continue;

        table->readFrame (low, a.data());
        table->readFrame (high, b.data());
        table->writeFrame (low, b.data());
        table->writeFrame (high, a.data());
        table->rebuildFrameLevels (low);
        table->rebuildFrameLevels (high);
    }
}

void WavetableEditBuffer::smooth (const std::vector<int>& frames, float amount)
{
    releaseRetired();
    if (table == nullptr || std::isnan (amount))
        return;

    // Example: an amount of 0.5 with 1024 harmonics gives kc 512, so harmonic 1024 is halved.
    // Amounts under 2/maxHarmonics give kc 1, and harmonic k is scaled by 1/k.
    int kc = (int) (juce::jlimit (0.0f, 1.0f, amount) * (float) maxHarmonics);
    if (kc < 2)
        kc = 1;

    FrameSpectrum spectrum;
    for (int f : frames)
    {
        if (! isFrame (f))
            continue;

        spectrum.analyse (*table, f);
        for (int k = kc; k <= maxHarmonics; ++k)
        {
            const float g = (float) kc / (float) k;
            spectrum.re[(std::size_t) k] *= g;
            spectrum.im[(std::size_t) k] *= g;
        }
        spectrum.writeBack (*table, f);
    }
}

bool WavetableEditBuffer::save (const juce::String& name, UserWavetableLibrary& library)
{
    releaseRetired();
    if (table == nullptr || ! UserWavetableLibrary::isAcceptableName (name))
        return false;

    if (! UserWavetableLibrary::writeWavFile (*table, library.getFolder().getChildFile (name + ".wav")))
        return false;

    // The rescan lets the library list the new file; replaced entries may come back to the bank
    // for retirement.
    library.rescan();
    return true;
}

//==============================================================================
// Undo history. Steps keep whole level-0 frames, so an undo or redo puts back exactly the
// level-0 samples that were played before, whatever the change was (harmonics above those
// shown, phases and frame operations included); the other levels are rebuilt from them.

WavetableEditBuffer::EditStep WavetableEditBuffer::captureFrames (const std::vector<int>& frames) const
{
    EditStep step;
    for (int f : frames)
        if (isFrame (f) && std::find (step.frames.begin(), step.frames.end(), f) == step.frames.end())
            step.frames.push_back (f);

    step.samples.resize (step.frames.size() * (std::size_t) size);
    for (std::size_t i = 0; i < step.frames.size(); ++i)
        table->readFrame (step.frames[i], step.samples.data() + i * (std::size_t) size);
    return step;
}

void WavetableEditBuffer::restoreFrames (const EditStep& step)
{
    for (std::size_t i = 0; i < step.frames.size(); ++i)
    {
        if (! isFrame (step.frames[i]))
            continue;
        // The rebuild passes level 0 through the transform once more; writing the kept samples
        // back afterwards gives level 0 exactly as it was played (and its guard sample).
        const int f = step.frames[i];
        const float* kept = step.samples.data() + i * (std::size_t) size;
        table->writeFrame (f, kept);
        table->rebuildFrameLevels (f);
        table->writeFrame (f, kept);
        // writeFrame covers samples 0 to 2047 only, so the guard sample of level 0 is set to match
        // sample 0 separately.
        table->setSample (0, f, size, kept[0]);
    }
}

// Called before an edit with the frames that edit will change. A new step makes the redo history
// invalid, so it is cleared; the oldest step goes once maxUndoSteps is exceeded.
bool WavetableEditBuffer::keepUndoStep (const std::vector<int>& frames)
{
    releaseRetired();
    if (table == nullptr)
        return false;

    auto step = captureFrames (frames);
    if (step.frames.empty())
        return false;

    undoSteps.push_back (std::move (step));
    while ((int) undoSteps.size() > maxUndoSteps)
        undoSteps.pop_front();
    redoSteps.clear();
    return true;
}

bool WavetableEditBuffer::moveStep (std::deque<EditStep>& from, std::deque<EditStep>& to, WavetableEditBuffer& buffer)
{
    buffer.releaseRetired();
    if (buffer.table == nullptr || from.empty())
        return false;

    auto step = std::move (from.back());
    from.pop_back();
    // The frames' present state goes onto the other stack before the old samples are put back, so
    // a redo can undo the undo, and the other way round.
    to.push_back (buffer.captureFrames (step.frames));
    while ((int) to.size() > maxUndoSteps)
        to.pop_front();
    buffer.restoreFrames (step);
    return true;
}

bool WavetableEditBuffer::undo() { return moveStep (undoSteps, redoSteps, *this); }
bool WavetableEditBuffer::redo() { return moveStep (redoSteps, undoSteps, *this); }
