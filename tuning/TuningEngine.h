#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

/** 0 = standard 12-TET (scale, tonic and mapping ignored), 1 = custom scale. */
enum TuningMode : int
{
    standardTuning = 0,
    customTuning = 1
};

/** Index of a built-in temperament; shared with the "tuningPreset" parameter. */
enum TemperamentPreset : int
{
    equal12Tet = 0,
    pythagorean,
    zarlinoJustMajor,
    meantoneQuarterComma,
    werckmeister3,
    kirnberger3,
    vallotti,
    wellTempered,
    justIntonation,
    bohlenPierce,
    customPreset = 10
};

/**
    The tuning state of the synthesiser: a scale of intervals in cents, the tonic,
    A4, an octave stretch and an optional Scala keyboard mapping, turned into a
    128-note frequency table, plus a pitch-wheel bend per note.

    Threads: the audio thread applies the tuning parameters and reads note
    frequencies; the message thread changes scales, loads and writes files.
    Every change is one transition under `lock`: the state (mode, preset, tonic,
    lists, mapping, A4, stretch) changes and the table is rebuilt from it before
    the lock is released, so whatever two threads do at once, the state and the
    table agree afterwards. The audio thread's per-block calls with unchanged
    values return before taking the lock; the scalars, the table and the bends
    are relaxed atomics that readers take without it.
*/
class TuningEngine
{
public:
    /** A Scala keyboard mapping (.kbm). */
    struct KeyboardMapping
    {
        int mapSize = 12;             // keys per repetition; below 1: the entry count
        int firstNote = 0;            // lowest mapped key
        int lastNote = 127;           // highest mapped key
        int middleNote = 60;          // key of mapping entry 0
        int referenceNote = 69;       // key that sounds at the reference frequency
        double referenceFrequency = 0.0; // Hz of referenceNote; 0 = follow A4
        int octaveDegree = 12;        // formal octave degree; stored and written only
        std::vector<int> mapping;     // scale degree per key of one repetition, -1 = unmapped
        bool active = false;          // takes part in the frequency computation

        /** Keys per repetition as the computation uses them (M). */
        int getRepetitionSize() const noexcept;
    };

    /** The tuning as a whole, read in one transition. */
    struct Snapshot
    {
        int mode = standardTuning;
        int temperamentPreset = 0;
        int tonic = 0;
        double a4Frequency = 440.0;
        float octaveStretch = 1.0f;
        juce::String shownName;        // what getTuningName gives
        juce::String scaleName;        // the stored name, whatever the mode
        std::vector<double> intervals; // 0 first, the period last
        /** The active keyboard mapping as the plug-in state keeps it (see getStateMappingText);
            empty when no mapping is active. Filled by getSnapshotForState only. */
        juce::String stateMappingText;
    };

    /** What a saved plug-in state carries for the tuning, for restoreState. */
    struct RestoredState
    {
        int tuningPresetParameter = 0; // the restored tuningPreset and tonic parameters, truncated
        int tonicParameter = 0;
        bool hasTuning = false;        // the state holds a tuning at all
        std::vector<double> intervals; // empty: the state holds no interval list
        juce::String scaleName;
        int tonic = 0;
        /** The list is the standard 12-TET list saved in the standard mode: restored in that mode. */
        bool standardMode = false;
        /** When set, the mapping replaces the current one (an inactive mapping removes it);
            when empty, the current mapping stays. */
        std::optional<KeyboardMapping> keyboardMapping;
    };

    static constexpr int numNotes = 128;
    static constexpr int maxKeyboardMapSize = 2048;

    /** The most degrees a scale may have. Without a mapping the keyboard reaches at most
        128 degrees of a scale, with the largest mapping at most 2048; published scales
        stay far below (a few hundred at most). At this bound the interval text of a saved
        state stays within the state's own bound (PluginState::maxXmlBytes) even with every
        number in its widest notation, so every scale the engine holds can be restored. */
    static constexpr int maxDegreeCount = 2048;

    /** The longest scale name kept (characters); a longer one (a scale file's description
        line can run to megabytes) is cut to it. Far longer than any name shown, and short
        enough that a saved state holding it stays within the state's bound. */
    static constexpr int maxScaleNameLength = 1024;

    /** The lowest and highest reference frequency a keyboard mapping may give (Hz): the
        audible range, taken down to 5 Hz so that mappings putting their reference on key 0
        at its standard pitch (8.18 Hz at A4 440, 7.43 Hz at 400) still load. */
    static constexpr double minReferenceFrequency = 5.0;
    static constexpr double maxReferenceFrequency = 20000.0;

    TuningEngine();

    //==============================================================================
    /** Rebuilds all 128 entries of the frequency table. */
    void updateFrequencyTable();

    /** Frequency of one note from the custom scale (takes the lock). Always finite and above 0. */
    double computeNoteFrequency (int midiNote) const;

    /** Table entry of the note (clamped to 0..127) with its bend applied. Lock-free. */
    double getNoteFrequency (int midiNote) const noexcept;

    /** Stores the pitch-wheel position (-1..1) of one note. Lock-free. */
    void setNoteBend (int midiNote, float bend) noexcept;

    //==============================================================================
    /** Replaces the scale (0 is put in front when missing) and its name (cut to
        maxScaleNameLength characters), switches to the custom mode and rebuilds. A list with a non-finite entry, or a period a scale file
        could not hold (below 0.0000005 cents), is refused: false, and the current
        tuning stays. */
    bool setScale (const std::vector<double>& newIntervals, const juce::String& name);

    /** Edits one entry (index N is the period), switches to the custom mode and
        rebuilds. An index outside the list, a non-finite value or a period a scale
        file could not hold is refused: false, and nothing changes. */
    bool setSingleInterval (int index, double cents);

    /** Loads temperament preset 0..9; 10 keeps the current scale; other indexes are ignored. */
    void setTemperamentPreset (int index);

    /** Tonic pitch class, clamped to 0..11; re-rotates and rebuilds when it changes. */
    void setTonicNote (int tonic);

    /** A4 in Hz, clamped to 400..480; rebuilds when it moves by more than 0.01 Hz. */
    void setMasterTune (double hz);

    /** Octave stretch factor, clamped to 0.95..1.25; rebuilds when it moves by more than 0.001. */
    void setOctaveStretch (float factor);

    /** Bend range in semitones, clamped to 1..48. */
    void setPitchBendRange (float semitones);

    //==============================================================================
    /** The audio callback's application of the tuningPreset and tonic host parameters:
        each is applied when its truncated value differs from the value last applied
        here or recorded by restoreState (the first call applies both). Takes no lock
        and allocates nothing when neither changed. The parameters are read here, after
        the count of restores, so that a restore running at the same time wins: a value
        read before it is not applied after it. */
    void applyHostParameters (const std::atomic<float>& tuningPreset, const std::atomic<float>& tonicParameter);

    /** The plug-in state's snapshot, as one transition: first applies the tuningPreset and
        tonic values the state being saved holds (when they differ from the values last
        applied, as the next audio block would), so that the saved list is the one those
        values play; then reads what getSnapshot reads and the mapping's state text.
        Message thread. */
    Snapshot getSnapshotForState (int tuningPresetParameter, int tonicParameter);

    /** Whether setScale would take the list (a leading 0 is added when missing): every entry
        finite, at most maxDegreeCount degrees, a period a scale file can hold. */
    static bool isAcceptableScale (const std::vector<double>& list);

    /** A plug-in state restore, as one transition: records the restored tuningPreset and
        tonic parameters as applied; when the state has a tuning, sets its scale (when it
        has a list; a list setScale would refuse leaves the scale) and its tonic. */
    void restoreState (const RestoredState& state);

    //==============================================================================
    /** "12-TET Standard" in the standard mode, otherwise the scale's name. */
    juce::String getTuningName() const;

    /** A copy of the interval list (0 first, the period last). */
    std::vector<double> getTuningIntervals() const;

    /** The stored scale name, whatever the mode. */
    juce::String getScaleName() const;

    /** Number of scale degrees N (entry count less one). */
    int getDegreeCount() const;

    /** A copy of the keyboard mapping. */
    KeyboardMapping getKeyboardMapping() const;

    /** While a keyboard mapping shapes the table: the degree of the interval list (0 = its first
        entry) that key `midiNote` plays, or -1 for a key that plays no degree (unmapped, or outside
        the mapping's keys). Without an active mapping (or in the standard mode): nothing. */
    std::optional<int> getMappedDegree (int midiNote) const;

    /** Mode, preset, tonic, A4, stretch, names and list, all from one moment. */
    Snapshot getSnapshot() const;

    double getMasterTune() const noexcept          { return a4Frequency.load (std::memory_order_relaxed); }
    float getOctaveStretch() const noexcept        { return octaveStretch.load (std::memory_order_relaxed); }
    float getPitchBendRange() const noexcept       { return pitchBendRange.load (std::memory_order_relaxed); }
    int getTemperamentPreset() const noexcept      { return temperamentPreset.load (std::memory_order_relaxed); }
    int getMode() const noexcept                   { return mode.load (std::memory_order_relaxed); }
    int getTonic() const noexcept                  { return tonic.load (std::memory_order_relaxed); }

    //==============================================================================
    /** The scale as .scl text (lines end with LF). */
    juce::String exportScala() const;

    /** The keyboard mapping as .kbm text (lines end with LF). */
    juce::String exportKBM() const;

    /** An active mapping as .kbm text that reads back exactly: the reference frequency in the
        shortest notation that gives the same number, and 0 when the mapping follows A4.
        Empty for an inactive mapping. */
    static juce::String getStateMappingText (const KeyboardMapping& mapping, const juce::String& scaleName);

    /** Reads a .scl file and applies it. On failure the engine is unchanged and,
        when errorMessage is given, it receives the reason. */
    bool loadScalaFile (const juce::File& file, juce::String* errorMessage = nullptr);

    /** Reads a .kbm file and makes it the active mapping. On failure the engine is
        unchanged and, when errorMessage is given, it receives the reason. */
    bool loadKBMFile (const juce::File& file, juce::String* errorMessage = nullptr);

    /** One .scl pitch line in cents; -1 when the line is not a usable pitch.
        May return a non-finite value for a number out of range (the loader refuses it). */
    static double parseScalaPitch (const juce::String& line);

    /** The twelve degrees and period of a preset 0..9 (empty for any other index). */
    static std::vector<double> getTemperamentPresetIntervals (int index);

    /** The scale name a preset 0..9 gives (empty for any other index). */
    static juce::String getTemperamentPresetName (int index);

private:
    static constexpr int notApplied = std::numeric_limits<int>::min();

    // Each of these runs with `lock` held.
    double computeLocked (int midiNote) const;
    void rebuildLocked();
    /** What getSnapshot reads, with the lock already held. */
    Snapshot snapshotLocked() const;
    void rotateLocked (int tonic);
    void setScaleLocked (std::vector<double>&& list, const juce::String& name);
    void setPresetLocked (int index);
    bool setTonicLocked (int tonic);
    /** Applies host tuningPreset and tonic values that differ from those last applied;
        true when the table must be rebuilt. */
    bool applyHostValuesLocked (int tuningPresetParameter, int tonicParameter);

    static bool isAcceptableList (const std::vector<double>& list);

    enum class ReferenceNotation { sixDecimals, exact };
    static juce::String mappingText (const KeyboardMapping& km, const juce::String& name, double reference,
                                     int octaveDegree, ReferenceNotation notation);
    static std::vector<double> withLeadingZero (const std::vector<double>& list);

    /** Room every interval list keeps, so a preset (13 entries) fits without allocating. */
    static constexpr size_t presetListCapacity = 13;

    //==============================================================================
    std::atomic<double> a4Frequency { 440.0 };
    std::atomic<float> pitchBendRange { 2.0f };
    std::atomic<float> octaveStretch { 1.0f };
    std::atomic<int> temperamentPreset { 0 };
    std::atomic<int> mode { standardTuning };
    std::atomic<int> tonic { 0 };
    std::atomic<int> appliedPresetParameter { notApplied };
    std::atomic<int> appliedTonicParameter { notApplied };
    std::atomic<unsigned int> restoreCount { 0 };
    int degreeCount = 12;
    juce::String scaleName { "12-TET Standard" };
    /** A name replaced by a preset on the audio thread, kept so that thread never frees it;
        released by the next scale change made on another thread. */
    juce::String retiredScaleName;
    std::vector<double> intervals;
    std::vector<double> rotatedIntervals;
    mutable std::mutex lock;
    std::array<std::atomic<double>, numNotes> frequencyTable;
    std::array<std::atomic<float>, numNotes> noteBends;
    KeyboardMapping keyboardMapping;

    JUCE_DECLARE_NON_COPYABLE (TuningEngine)
};
