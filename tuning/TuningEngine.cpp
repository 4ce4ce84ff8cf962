/*
 * Maps each MIDI note to a frequency, either by the standard A4-based formula or through a scale
 * of cents whose list starts at 0 and ends with its period, optionally placed on keys by a
 * keyboard mapping. The scale, a copy rotated to the tonic, the mapping and the name live behind
 * one mutex; every change ends in rebuildLocked, which writes a table of atomics that
 * getNoteFrequency reads without locking, together with per-note bends. Setters check their input
 * before taking the lock. Preset changes from host parameters avoid allocation because the audio
 * thread applies them, and restoreCount keeps a restore from being overwritten by parameter values
 * read before it. The engine also writes and reads scale and keyboard-mapping text for files and
 * saved state.
 */
#include "tuning/TuningEngine.h"
#include "tuning/ScalaFiles.h"
#include "tuning/TextBuilder.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
    // Each atomic is read on its own; the values that must agree with each other are written while
    // the lock is held.
    constexpr auto relaxed = std::memory_order_relaxed;
    // Lies outside [-1, 1], which getNoteFrequency treats as no bend, returning the table value
    // untouched; setNoteBend always clamps into that range.
    constexpr float noBend = 2.0f;

    // Twelve degrees in cents starting at 0, plus the period in cents; callers append the period
    // to make the 13-entry list a scale uses.
    struct PresetRow
    {
        const char* name;
        double degrees[12];
        double period;
    };

    // Row i is preset i: setPresetLocked and getTemperamentPresetIntervals index this array
    // directly.
    constexpr PresetRow presetRows[] = {
        { "Equal 12-TET", { 0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100 }, 1200 },
        { "Pythagorean", { 0, 113.685, 203.91, 294.135, 407.82, 498.045, 611.73, 701.955, 815.64, 905.865, 996.09, 1109.775 }, 1200 },
        { "Zarlino (Just Major)", { 0, 111.73, 203.91, 315.64, 386.31, 498.04, 582.51, 701.96, 813.69, 884.36, 1017.6, 1088.27 }, 1200 },
        { "Meantone (1/4 comma)", { 0, 76.05, 193.16, 310.26, 386.31, 503.42, 579.47, 696.58, 772.63, 889.74, 1006.84, 1082.89 }, 1200 },
        { "Werckmeister III", { 0, 90.225, 192.18, 294.135, 390.225, 498.045, 588.27, 696.09, 792.18, 888.27, 996.09, 1092.18 }, 1200 },
        { "Kirnberger III", { 0, 90.18, 193.16, 294.13, 386.31, 498.04, 590.22, 696.58, 792.18, 889.74, 996.09, 1088.27 }, 1200 },
        { "Vallotti", { 0, 94.13, 196.09, 298.04, 392.18, 501.96, 592.18, 698.04, 796.09, 894.13, 1000, 1090.22 }, 1200 },
        { "Well Tempered", { 0, 94.135, 196.09, 298.045, 392.18, 500, 594.135, 698.045, 796.09, 894.135, 1000, 1092.18 }, 1200 },
        { "Just Intonation", { 0, 111.73, 203.91, 315.64, 386.31, 498.04, 582.51, 701.96, 813.69, 884.36, 996.09, 1088.27 }, 1200 },
        { "Bohlen-Pierce", { 0, 146.3, 292.6, 438.9, 585.2, 731.5, 877.8, 1024.1, 1170.4, 1316.7, 1463, 1609.3 }, 1902 },
    };

    constexpr int numPresetRows = (int) std::size (presetRows);

    /** The preset names as strings made once: handing one out only shares it. */
    const std::array<juce::String, numPresetRows>& presetNames()
    {
        // Function-local static, built once on the first call with thread-safe initialisation.
        static const std::array<juce::String, numPresetRows> names = []
        {
            std::array<juce::String, numPresetRows> list;
            for (int i = 0; i < numPresetRows; ++i)
                list[(size_t) i] = presetRows[i].name;
            return list;
        }();
        return names;
    }

    // Thirteen entries, 0 to 1200 in steps of 100, with the period last.
    std::vector<double> twelveTet()
    {
        std::vector<double> list;
        for (int i = 0; i <= 12; ++i)
            list.push_back (100.0 * i);
        return list;
    }

    // floor(a / b) for b > 0
    int floorDiv (int a, int b) noexcept
    {
        // Corrects C++ truncation toward zero for negative a with a remainder: floorDiv(-1, 12)
        // gives q = 0, remainder -1, so it returns -1; floorDiv(-12, 12) divides exactly and stays
        // -1.
        const int q = a / b;
        return (a % b != 0 && a < 0) ? q - 1 : q;
    }

    bool isUsableFrequency (double hz) noexcept
    {
        // Rejects NaN, infinities, zero and negatives, for instance from exp2 overflowing or a bad
        // reference frequency.
        return std::isfinite (hz) && hz > 0.0;
    }
}

//==============================================================================
int TuningEngine::KeyboardMapping::getRepetitionSize() const noexcept
{
    // A mapSize below 1 falls back to the number of entries: mapSize 0 with 7 entries repeats
    // every 7 keys.
    return mapSize >= 1 ? mapSize : (int) mapping.size();
}

TuningEngine::TuningEngine()
{
    // Every note starts unbent and the table at 0 until rebuildLocked fills it below.
    for (auto& bend : noteBends)
        bend.store (noBend, relaxed);
    for (auto& entry : frequencyTable)
        entry.store (0.0, relaxed);

    std::lock_guard<std::mutex> guard (lock);

    intervals = twelveTet();
    // Reserving here lets setPresetLocked assign 12 degrees and push the period without
    // reallocating.
    intervals.reserve (presetListCapacity);
    degreeCount = 12;
    rotatedIntervals = intervals;
    rotatedIntervals.reserve (presetListCapacity);
    presetNames(); // made here, never on the audio thread

    // Identity mapping: key offsets 0 to 11 from the middle note play degrees 0 to 11.
    const int n = degreeCount >= 1 ? degreeCount : 12;
    keyboardMapping = KeyboardMapping {};
    keyboardMapping.mapSize = n;
    keyboardMapping.octaveDegree = degreeCount;
    keyboardMapping.mapping.resize ((size_t) n);
    for (int i = 0; i < n; ++i)
        keyboardMapping.mapping[(size_t) i] = i;

    rebuildLocked();
}

//==============================================================================
void TuningEngine::updateFrequencyTable()
{
    std::lock_guard<std::mutex> guard (lock);
    rebuildLocked();
}

// Caller must hold the lock. In standard mode the scale and mapping are ignored. Example: n = 81,
// A = 440, s = 1 gives 440 * 2^(12/12) = 880 Hz; a stretch above 1 widens every octave away from
// note 69.
void TuningEngine::rebuildLocked()
{
    const bool standard = mode.load (relaxed) == standardTuning;
    const double a = a4Frequency.load (relaxed);
    const double s = (double) octaveStretch.load (relaxed);

    for (int n = 0; n < numNotes; ++n)
    {
        // E(n) = A * 2^((n - 69) * s / 12)
        const double hz = standard ? a * std::exp2 ((n - 69) * s / 12.0) : computeLocked (n);
        frequencyTable[(size_t) n].store (hz, relaxed);
    }
}

double TuningEngine::computeNoteFrequency (int n) const
{
    std::lock_guard<std::mutex> guard (lock);
    return computeLocked (n);
}

// Caller must hold the lock. Any case that cannot be tuned, or gives an unusable frequency, falls
// back to the stretched equal-tempered pitch.
double TuningEngine::computeLocked (int n) const
{
    const double a = a4Frequency.load (relaxed);
    const double s = (double) octaveStretch.load (relaxed);
    const double equal = a * std::exp2 ((n - 69) * s / 12.0);

    // Fewer than two entries means no period, so there is nothing to lay out.
    if (intervals.size() < 2)
        return equal;

    const auto& km = keyboardMapping;

    // An active mapping only covers firstNote to lastNote.
    if (km.active && (n < km.firstNote || n > km.lastNote))
        return equal;

    double hz = 0.0;

    // Without a mapping the unrotated list is used; the tonic moves the key the scale starts on
    // instead. Example, 12-TET, A = 440, s = 1, t = 2, n = 57: r = -5, oct = -1, deg = 7, so 440 *
    // 2^(-7/12) * 2^((-1200 + 700)/1200) = 440 * 2^-1 = 220 Hz.
    if (! km.active || km.mapping.empty())
    {
        // Key 60 + tonic keeps its 12-TET pitch; the scale is laid out up and down from it.
        const int t = tonic.load (relaxed);
        const int degrees = (int) intervals.size() - 1;
        const int r = n - (60 + t);
        const int oct = floorDiv (r, degrees);
        const int deg = r - oct * degrees;
        const double period = intervals.back();
        hz = a * std::exp2 ((t - 9) * s / 12.0) * std::exp2 ((oct * period + intervals[(size_t) deg]) * s / 1200.0);
    }
    else
    {
        const auto& list = rotatedIntervals;
        const double period = list.back();
        const int degrees = (int) list.size() - 1;
        // At least 1 so floorDiv never divides by zero.
        const int m = std::max (1, km.getRepetitionSize());

        // Splits a key's offset from middleNote into repetitions and an index: with m = 12 and
        // middle 60, key 47 gives k = -13, octave -2, index 11. An index past the entries, or a
        // negative entry, yields -1.
        auto degreeOfKey = [&] (int key, int& octave)
        {
            const int k = key - km.middleNote;
            octave = floorDiv (k, m);
            const int idx = k - m * octave;
            return idx < (int) km.mapping.size() ? km.mapping[(size_t) idx] : -1;
        };

        int oct = 0;
        const int e = degreeOfKey (n, oct);

        if (e < 0)
            return equal; // unmapped keys play equal-tempered

        // Each repetition of m keys advances one period; an entry above the degree count is
        // clamped to the period.
        const double q = oct * period + list[(size_t) std::min (e, degrees)];

        int refOct = 0;
        // The reference key's own scale pitch, so it can be made to sound at the reference
        // frequency; an unmapped reference key is clamped to degree 0.
        int refDegree = degreeOfKey (km.referenceNote, refOct);
        refDegree = std::min (std::max (refDegree, 0), degrees);
        const double qr = refOct * period + list[(size_t) refDegree];

        // The reference key sounds at the mapping's own frequency, or at A4 when it has none.
        const double reference = km.referenceFrequency > 0.0 ? km.referenceFrequency : a;
        // Example: the reference key is the middle note mapped to 0, so qr = 0; the key one
        // repetition up mapped to 0 has q = period and sounds at reference * 2^(period * s /
        // 1200).
        hz = reference * std::exp2 ((q - qr) * s / 1200.0);
    }

    return isUsableFrequency (hz) ? hz : equal;
}

double TuningEngine::getNoteFrequency (int midiNote) const noexcept
{
    // Lock-free read for the audio thread; out-of-range notes are clamped to the ends of the
    // table.
    const auto i = (size_t) juce::jlimit (0, numNotes - 1, midiNote);
    const double base = frequencyTable[i].load (relaxed);
    const float b = noteBends[i].load (relaxed);

    // A bend in range scales the bend range in semitones: b = 0.5 with a range of 2 gives 1
    // semitone, base * 2^(1/12).
    if (b >= -1.0f && b <= 1.0f)
    {
        const float semitones = b * pitchBendRange.load (relaxed);
        const double bent = base * std::exp2 (semitones / 12.0);

        if (isUsableFrequency (bent))
            return bent;
    }

    return base;
}

void TuningEngine::setNoteBend (int midiNote, float bend) noexcept
{
    noteBends[(size_t) juce::jlimit (0, numNotes - 1, midiNote)].store (juce::jlimit (-1.0f, 1.0f, bend), relaxed);
}

//==============================================================================
std::vector<double> TuningEngine::withLeadingZero (const std::vector<double>& newIntervals)
{
    // Capacity at least presetListCapacity, so a list stored from here can later take a preset
    // without reallocating.
    std::vector<double> list;
    list.reserve (std::max (newIntervals.size() + 1, presetListCapacity));

    // Prepends 0 unless the first entry is exactly 0; an empty input becomes just {0}.
    if (newIntervals.empty() || newIntervals.front() != 0.0)
        list.push_back (0.0);

    list.insert (list.end(), newIntervals.begin(), newIntervals.end());
    return list;
}

bool TuningEngine::isAcceptableScale (const std::vector<double>& list)
{
    return isAcceptableList (withLeadingZero (list));
}

bool TuningEngine::isAcceptableList (const std::vector<double>& list)
{
    // Counts the leading 0, so maxDegreeCount degrees plus it.
    if (list.size() > (size_t) maxDegreeCount + 1)
        return false;

    if (! std::all_of (list.begin(), list.end(), [] (double v) { return std::isfinite (v); }))
        return false;

    // A period a scale file cannot hold would make the exported file unreadable.
    return list.size() < 2 || ScalaFiles::isWritablePeriod (list.back());
}

bool TuningEngine::setScale (const std::vector<double>& newIntervals, const juce::String& name)
{
    // The list is built and checked before the lock is taken, so a rejected scale leaves the
    // engine untouched.
    auto list = withLeadingZero (newIntervals);

    if (! isAcceptableList (list))
        return false;

    std::lock_guard<std::mutex> guard (lock);
    setScaleLocked (std::move (list), name);
    mode.store (customTuning, relaxed);
    rebuildLocked();
    return true;
}

// Caller must hold the lock. Replaces the list, releases any parked name, truncates the name to
// maxScaleNameLength and rebuilds the rotated copy for the current tonic.
void TuningEngine::setScaleLocked (std::vector<double>&& list, const juce::String& name)
{
    // Not used on the audio thread: the lists it frees and the parked name go here.
    intervals = std::move (list);
    degreeCount = (int) intervals.size() - 1;
    retiredScaleName = {};
    scaleName = name.length() > maxScaleNameLength ? name.substring (0, maxScaleNameLength) : name;
    rotateLocked (tonic.load (relaxed));
}

// Re-measures the scale from degree t so that degree becomes 0. Example, 12-TET with t = 2: start
// 2, j = 3 gives 100, j = 0 gives 0 - 200 + 1200 = 1000, j = 1 gives 1100, then 1200.
void TuningEngine::rotateLocked (int t)
{
    if (intervals.size() < 2 || t == 0)
    {
        rotatedIntervals = intervals;
        return;
    }

    const int n = (int) intervals.size() - 1;
    const double period = intervals.back();
    // Wraps any tonic into the degree count: with 5 degrees, t = 7 starts at degree 2, and a
    // negative t still lands in 0 to n - 1.
    const int start = ((t % n) + n) % n;

    rotatedIntervals.clear();
    rotatedIntervals.reserve (intervals.size());
    rotatedIntervals.push_back (0.0);

    for (int i = 1; i < n; ++i)
    {
        const int j = (start + i) % n;
        double v = intervals[(size_t) j] - intervals[(size_t) start];
        if (j < start)
            v += period; // wrapped past the period
        rotatedIntervals.push_back (v);
    }

    rotatedIntervals.push_back (period);
}

// Example: with an empty list, index 12 replaces it with 12-TET and then sets the period to the
// given cents.
bool TuningEngine::setSingleInterval (int index, double cents)
{
    if (! std::isfinite (cents))
        return false;

    std::lock_guard<std::mutex> guard (lock);

    // A list of fewer than two entries is edited as 12-TET named "Custom".
    const bool replace = intervals.size() < 2;
    // 13 being the size of the 12-TET list that will replace it.
    const int entries = replace ? 13 : (int) intervals.size();

    if (index < 0 || index >= entries)
        return false;

    if (index == entries - 1 && ! ScalaFiles::isWritablePeriod (cents))
        return false; // the period must stay one a scale file can hold

    if (replace)
    {
        intervals = twelveTet();
        intervals.reserve (presetListCapacity);
    }

    // An edited scale is no longer the one its name named (a library tuning, a file, a preset):
    // like a whole list set from the page, it is "Custom", also in a saved project.
    retiredScaleName = {};
    scaleName = "Custom";

    intervals[(size_t) index] = cents;
    degreeCount = (int) intervals.size() - 1;
    rotateLocked (tonic.load (relaxed));
    mode.store (customTuning, relaxed);
    rebuildLocked();
    return true;
}

// Choosing the custom index only records it, so the table stays as it is and no rebuild is needed.
void TuningEngine::setTemperamentPreset (int index)
{
    if (index < 0 || index > customPreset)
        return;

    std::lock_guard<std::mutex> guard (lock);
    setPresetLocked (index);

    if (index != customPreset)
        rebuildLocked();
}

// Caller must hold the lock. Out-of-range indices are ignored without recording anything.
void TuningEngine::setPresetLocked (int index)
{
    if (index < 0 || index > customPreset)
        return;

    temperamentPreset.store (index, relaxed);

    if (index == customPreset)
        return; // keeps the current scale, its name and the mode

    // The same result as setScale (the row's list, its name), without allocating or
    // freeing: the audio thread applies presets when their parameter changes.
    const auto& row = presetRows[index];
    // Twelve degrees, then the period below, giving the 13 entries capacity was reserved for.
    intervals.assign (std::begin (row.degrees), std::end (row.degrees)); // fits: capacity kept >= 13
    intervals.push_back (row.period);
    degreeCount = (int) intervals.size() - 1;

    // A custom name is parked rather than released here; a name already parked means the
    // current one is a preset name, which the shared list keeps alive.
    if (retiredScaleName.isEmpty())
        retiredScaleName = std::move (scaleName);
    // Copies a string made once in presetNames, so no new text is allocated here.
    scaleName = presetNames()[(size_t) index];
    rotateLocked (tonic.load (relaxed));

    // Preset 0 keeps its 12-TET list stored while the table follows the standard formula.
    mode.store (index == equal12Tet ? standardTuning : customTuning, relaxed);
}

void TuningEngine::setTonicNote (int t)
{
    // The tonic is always 0 to 11, whatever the scale's degree count.
    t = juce::jlimit (0, 11, t);

    // Fast path without the lock; setTonicLocked checks again under it in case another thread
    // changed the tonic meanwhile.
    if (t == tonic.load (relaxed))
        return;

    std::lock_guard<std::mutex> guard (lock);

    if (setTonicLocked (t))
        rebuildLocked();
}

bool TuningEngine::setTonicLocked (int t)
{
    t = juce::jlimit (0, 11, t);

    if (t == tonic.load (relaxed))
        return false;

    tonic.store (t, relaxed);
    rotateLocked (t);
    return true;
}

void TuningEngine::setMasterTune (double hz)
{
    // NaN is dropped, while infinities clamp to 400 or 480 Hz.
    if (std::isnan (hz))
        return;

    const double y = juce::jlimit (400.0, 480.0, hz);

    if (std::abs (y - a4Frequency.load (relaxed)) <= 0.01)
        return; // the audio thread's every-block call with an unchanged value

    std::lock_guard<std::mutex> guard (lock);

    // Checked again under the lock so two callers with the same value rebuild only once.
    if (std::abs (y - a4Frequency.load (relaxed)) > 0.01)
    {
        a4Frequency.store (y, relaxed);
        rebuildLocked();
    }
}

void TuningEngine::setOctaveStretch (float factor)
{
    // NaN is dropped; other values clamp to 0.95 to 1.25, and changes of 0.001 or less are
    // ignored.
    if (std::isnan (factor))
        return;

    const float y = juce::jlimit (0.95f, 1.25f, factor);

    if (std::abs (y - octaveStretch.load (relaxed)) <= 0.001f)
        return;

    std::lock_guard<std::mutex> guard (lock);

    if (std::abs (y - octaveStretch.load (relaxed)) > 0.001f)
    {
        octaveStretch.store (y, relaxed);
        rebuildLocked();
    }
}

void TuningEngine::setPitchBendRange (float semitones)
{
    if (std::isnan (semitones))
        return;

    // Read by getNoteFrequency on every call, so no rebuild is needed.
    pitchBendRange.store (juce::jlimit (1.0f, 48.0f, semitones), relaxed);
}

//==============================================================================
namespace
{
    // trunc of a parameter value, kept within int range
    int truncatedParameter (float value) noexcept
    {
        if (! std::isfinite (value))
            return 0;

        // The cast truncates toward zero: 2.9 becomes 2 and -0.5 becomes 0.
        return (int) juce::jlimit (-1.0e6f, 1.0e6f, value);
    }
}

void TuningEngine::applyHostParameters (const std::atomic<float>& tuningPresetParameter,
                                        const std::atomic<float>& tonicParameter)
{
    // Read before the parameters: a restore that replaced them since is seen below.
    const auto restoresBefore = restoreCount.load (std::memory_order_acquire);
    const int p = truncatedParameter (tuningPresetParameter.load (relaxed));
    const int t = truncatedParameter (tonicParameter.load (relaxed));

    // Unchanged values return without the lock, which keeps the per-block call cheap.
    if (p == appliedPresetParameter.load (relaxed) && t == appliedTonicParameter.load (relaxed))
        return;

    std::lock_guard<std::mutex> guard (lock);

    if (restoreCount.load (relaxed) != restoresBefore)
        return; // a restore recorded newer values; these may be from before it

    if (applyHostValuesLocked (p, t))
        rebuildLocked();
}

// Caller must hold the lock. Reports a change only when a real preset replaced the list or the
// tonic actually moved. An out-of-range p is still recorded as applied, so it is not retried every
// block.
bool TuningEngine::applyHostValuesLocked (int p, int t)
{
    bool changed = false;

    if (p != appliedPresetParameter.load (relaxed))
    {
        appliedPresetParameter.store (p, relaxed);
        setPresetLocked (p);
        changed = p >= 0 && p < customPreset;
    }

    if (t != appliedTonicParameter.load (relaxed))
    {
        appliedTonicParameter.store (t, relaxed);
        changed = setTonicLocked (t) || changed;
    }

    return changed;
}

TuningEngine::Snapshot TuningEngine::getSnapshotForState (int tuningPresetParameter, int tonicParameter)
{
    Snapshot snapshot;
    KeyboardMapping km;

    {
        std::lock_guard<std::mutex> guard (lock);

        // What the next audio block would apply, applied now: the state must not save a
        // list that its own tuningPreset and tonic would replace when it is restored.
        if (applyHostValuesLocked (tuningPresetParameter, tonicParameter))
            rebuildLocked();

        snapshot = snapshotLocked();
        km = keyboardMapping;
    }

    // Built from copies after unlocking, so text formatting happens outside the lock.
    snapshot.stateMappingText = getStateMappingText (km, snapshot.scaleName);
    return snapshot;
}

void TuningEngine::restoreState (const RestoredState& state)
{
    // The restored list is prepared and validated before the lock.
    std::vector<double> list;
    bool hasScale = false;

    if (state.hasTuning && ! state.intervals.empty())
    {
        list = withLeadingZero (state.intervals);
        hasScale = isAcceptableList (list);
    }

    std::lock_guard<std::mutex> guard (lock);

    // Bumped first: an applyHostParameters that read its parameters before this restore sees a
    // different count and drops them.
    restoreCount.fetch_add (1, std::memory_order_release);
    // Recording the restored parameters as applied stops the next block from reapplying a preset
    // over the restored list.
    appliedPresetParameter.store (state.tuningPresetParameter, relaxed);
    appliedTonicParameter.store (state.tonicParameter, relaxed);

    // Without a tuning only the parameter bookkeeping is restored.
    if (! state.hasTuning)
        return;

    if (state.keyboardMapping)
        keyboardMapping = *state.keyboardMapping;

    if (hasScale && state.standardMode)
    {
        // Saved in the standard mode, which only preset 0 gives: restored as that preset left it.
        setScaleLocked (std::move (list), presetNames()[equal12Tet]);
        temperamentPreset.store (equal12Tet, relaxed);
        mode.store (standardTuning, relaxed);
    }
    else if (hasScale)
    {
        setScaleLocked (std::move (list), state.scaleName);
        mode.store (customTuning, relaxed);
    }

    // Its result is ignored: the scale or mapping may have changed even when the tonic did not, so
    // the table is rebuilt regardless.
    setTonicLocked (state.tonic);
    rebuildLocked();
}

//==============================================================================
juce::String TuningEngine::getTuningName() const
{
    std::lock_guard<std::mutex> guard (lock);
    return mode.load (relaxed) == standardTuning ? juce::String ("12-TET Standard") : scaleName;
}

std::vector<double> TuningEngine::getTuningIntervals() const
{
    std::lock_guard<std::mutex> guard (lock);
    return intervals;
}

juce::String TuningEngine::getScaleName() const
{
    std::lock_guard<std::mutex> guard (lock);
    return scaleName;
}

int TuningEngine::getDegreeCount() const
{
    std::lock_guard<std::mutex> guard (lock);
    return degreeCount;
}

TuningEngine::KeyboardMapping TuningEngine::getKeyboardMapping() const
{
    std::lock_guard<std::mutex> guard (lock);
    return keyboardMapping;
}

std::optional<int> TuningEngine::getMappedDegree (int midiNote) const
{
    std::lock_guard<std::mutex> guard (lock);
    const auto& km = keyboardMapping;

    // nullopt means no mapping is in effect at all, as opposed to -1 for a key the mapping leaves
    // out.
    if (mode.load (relaxed) == standardTuning || intervals.size() < 2 || ! km.active || km.mapping.empty())
        return std::nullopt;

    if (midiNote < km.firstNote || midiNote > km.lastNote)
        return -1;

    // As computeLocked: the key's entry names a degree of the list rotated to the tonic.
    const int degrees = (int) intervals.size() - 1;
    const int m = std::max (1, km.getRepetitionSize());
    const int k = midiNote - km.middleNote;
    const int idx = k - m * floorDiv (k, m);
    const int e = idx < (int) km.mapping.size() ? km.mapping[(size_t) idx] : -1;

    if (e < 0)
        return -1;

    // Rotated degree e is degree (tonic + e) of the list; the period is degree 0 again.
    const int t = tonic.load (relaxed);
    const int start = ((t % degrees) + degrees) % degrees;
    // Example: tonic 2, 12 degrees, entry 11 gives (2 + 11) % 12 = 1; entry 12, the period, gives
    // 14 % 12 = 2, the tonic's degree.
    return (start + std::min (e, degrees)) % degrees;
}

TuningEngine::Snapshot TuningEngine::getSnapshot() const
{
    std::lock_guard<std::mutex> guard (lock);
    return snapshotLocked();
}

TuningEngine::Snapshot TuningEngine::snapshotLocked() const
{
    Snapshot snapshot;
    snapshot.mode = mode.load (relaxed);
    snapshot.temperamentPreset = temperamentPreset.load (relaxed);
    snapshot.tonic = tonic.load (relaxed);
    snapshot.a4Frequency = a4Frequency.load (relaxed);
    snapshot.octaveStretch = octaveStretch.load (relaxed);
    snapshot.scaleName = scaleName;
    snapshot.shownName = snapshot.mode == standardTuning ? juce::String ("12-TET Standard") : scaleName;
    snapshot.intervals = intervals;
    return snapshot;
}

std::vector<double> TuningEngine::getTemperamentPresetIntervals (int index)
{
    // Out-of-range indices yield an empty list.
    if (index < 0 || index >= numPresetRows)
        return {};

    const auto& row = presetRows[index];
    std::vector<double> list (std::begin (row.degrees), std::end (row.degrees));
    list.push_back (row.period);
    return list;
}

juce::String TuningEngine::getTemperamentPresetName (int index)
{
    if (index < 0 || index >= numPresetRows)
        return {};

    return presetNames()[(size_t) index];
}

//==============================================================================
juce::String TuningEngine::exportScala() const
{
    juce::String name;
    std::vector<double> list;
    int count = 0;

    {
        // Copies under the lock, then formats without holding it.
        std::lock_guard<std::mutex> guard (lock);
        name = scaleName;
        list = intervals;
        count = degreeCount;
    }

    TextBuilder text;
    text.reserve (64 + 2 * (size_t) name.getNumBytesAsUTF8() + 16 * list.size());
    // Header: a name line, a blank comment line, the description and the degree count.
    text << "! " << ScalaFiles::toSingleLine (name) << ".scl\n"
         << "!\n"
         << ScalaFiles::toDescriptionLine (name) << "\n"
         << count << "\n";

    // Starts at index 1: the leading 0 is implied and not written; each pitch has six decimals.
    for (size_t i = 1; i < list.size(); ++i)
        text.fixed (list[i], 6) << "\n";

    return text.toString();
}

juce::String TuningEngine::exportKBM() const
{
    KeyboardMapping km;
    juce::String name;
    int listDegrees = 0;

    {
        std::lock_guard<std::mutex> guard (lock);
        km = keyboardMapping;
        name = scaleName;
        listDegrees = (int) intervals.size() - 1;
    }

    // A mapping without a reference frequency is written with the current A4.
    const double reference = km.referenceFrequency > 0.0 ? km.referenceFrequency : a4Frequency.load (relaxed);
    // An inactive mapping is written with the list's degree count as its octave degree.
    return mappingText (km, name, reference, km.active ? km.octaveDegree : listDegrees, ReferenceNotation::sixDecimals);
}

juce::String TuningEngine::getStateMappingText (const KeyboardMapping& km, const juce::String& name)
{
    // An inactive mapping saves no mapping text.
    if (! km.active)
        return {};

    // 0 keeps "follow A4": the restored mapping then follows the masterTune parameter as before.
    return mappingText (km, name, km.referenceFrequency > 0.0 ? km.referenceFrequency : 0.0,
                        km.octaveDegree, ReferenceNotation::exact);
}

// Fields in order: size, first note, last note, middle note, reference note, reference frequency,
// octave degree, then one line per entry.
juce::String TuningEngine::mappingText (const KeyboardMapping& km, const juce::String& name, double reference,
                                        int octaveDegree, ReferenceNotation notation)
{
    TextBuilder text;
    text.reserve (256 + 12 * km.mapping.size());
    text << "! Keyboard mapping for " << ScalaFiles::toSingleLine (name) << "\n"
         << "! Generated by scala-tuning-engine module\n"
         << (km.active ? km.mapSize : (int) km.mapping.size()) << "\n"
         << km.firstNote << "\n"
         << km.lastNote << "\n"
         << km.middleNote << "\n"
         << km.referenceNote << "\n";

    // Saved state goes through shortest, files through six fixed decimals.
    if (notation == ReferenceNotation::exact)
        text.shortest (reference) << "\n";
    else
        text.fixed (reference, 6) << "\n";

    text << octaveDegree << "\n";

    for (const int entry : km.mapping)
    {
        // Negative entries are written as "x", the unmapped marker.
        if (entry < 0)
            text << "x\n";
        else
            text << entry << "\n";
    }

    return text.toString();
}

bool TuningEngine::loadScalaFile (const juce::File& file, juce::String* errorMessage)
{
    // Every failure returns false with the engine unchanged, filling errorMessage only when it is
    // non-null.
    auto fail = [errorMessage] (const juce::String& reason)
    {
        if (errorMessage != nullptr)
            *errorMessage = reason;
        return false;
    };

    juce::String text, error;
    if (! ScalaFiles::readTextFile (file, text, error))
        return fail (error);

    auto scale = ScalaFiles::parseScale (text);
    if (scale.error.isNotEmpty())
        return fail (scale.error);

    // The file's description names the scale; when it is empty the name comes from the file path.
    const auto name = scale.description.isNotEmpty() ? scale.description
                                                     : ScalaFiles::nameFromPath (file.getFullPathName());

    auto list = withLeadingZero (scale.intervals);
    if (! isAcceptableList (list))
        return fail ("The scale holds a pitch that is not a finite number, or a period a scale file cannot hold.");

    std::lock_guard<std::mutex> guard (lock);
    setScaleLocked (std::move (list), name);
    mode.store (customTuning, relaxed);
    // A loaded file is recorded under the custom preset.
    temperamentPreset.store (customPreset, relaxed);
    rebuildLocked();
    return true;
}

bool TuningEngine::loadKBMFile (const juce::File& file, juce::String* errorMessage)
{
    auto fail = [errorMessage] (const juce::String& reason)
    {
        if (errorMessage != nullptr)
            *errorMessage = reason;
        return false;
    };

    juce::String text, error;
    if (! ScalaFiles::readTextFile (file, text, error))
        return fail (error);

    auto read = ScalaFiles::parseKeyboardMapping (text);
    if (read.error.isNotEmpty())
        return fail (read.error);

    std::lock_guard<std::mutex> guard (lock);
    keyboardMapping = std::move (read.mapping);
    // An octave degree of 0 or less in the file falls back to the current scale's degree count.
    keyboardMapping.octaveDegree = read.octaveDegreeRead >= 1 ? read.octaveDegreeRead
                                                              : (int) intervals.size() - 1;
    // A loaded mapping is always switched on.
    keyboardMapping.active = true;
    rebuildLocked();
    return true;
}

namespace
{
    // A value ends at the end of the line, a blank or a comment; anything else
    // running on from it ("2^(1/12)", "3x") means the line is not a number or a ratio.
    bool endsAValue (std::string_view text, size_t position) noexcept
    {
        return position >= text.size() || text[position] == ' ' || text[position] == '\t' || text[position] == '!';
    }
}

// Returns cents, or -1 for a line that cannot be read. Examples: "3/2" gives 1200 * log2(1.5),
// about 701.955; "2" gives 1200; "100.0" gives 100; "5/0" and "3x" give -1.
double TuningEngine::parseScalaPitch (const juce::String& line)
{
    const auto trimmed = line.trim();
    if (trimmed.isEmpty())
        return -1.0;

    // The pitch is the value at the start of the line; what follows it is a comment,
    // so a "/" or "." there does not change how the value is read.
    const auto utf8 = trimmed.toStdString();
    const std::string_view text (utf8);

    size_t end = 0;
    bool hasPoint = false;
    const double first = ScalaFiles::readNumber (text, end, hasPoint);

    // An end of 0 means readNumber consumed nothing.
    if (end == 0)
    {
        // No number: a line with "/" is a ratio without a numerator; one with "."
        // is cents as written, and no number reads as 0.
        if (text.find ('/') != std::string_view::npos)
            return -1.0;

        return text.find ('.') != std::string_view::npos ? 0.0 : -1.0;
    }

    size_t next = end;
    // Blanks between the numerator and "/" are skipped, so "3 /2" reads as a ratio.
    while (next < text.size() && (text[next] == ' ' || text[next] == '\t'))
        ++next;

    if (next < text.size() && text[next] == '/')
    {
        const auto rest = text.substr (next + 1);
        size_t denominatorEnd = 0;
        bool denominatorPoint = false;
        const double denominator = ScalaFiles::readNumber (rest, denominatorEnd, denominatorPoint);

        if (denominatorEnd == 0 || ! endsAValue (rest, denominatorEnd))
            return -1.0;

        // A ratio needs both parts positive: "0/1" gives -1.
        if (first > 0.0 && denominator > 0.0)
            return 1200.0 * std::log2 (first / denominator);

        return -1.0;
    }

    if (! endsAValue (text, end))
        return -1.0;

    // A number without a point is a ratio on its own, so "2" is 1200 cents and "0" gives -1.
    if (hasPoint)
        return first; // cents as written

    return first > 0.0 ? 1200.0 * std::log2 (first) : -1.0;
}
