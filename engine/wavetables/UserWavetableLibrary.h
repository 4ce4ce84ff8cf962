#pragma once

#include "engine/wavetables/Wavetable.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <vector>

/** Where the tables that leave a library or an edit copy go.

    A table handed to the audio thread may still be read by voices after it leaves its
    owner, so owners never free such a table themselves: they pass it here, and the
    receiver frees it once no voice can read it any more. Without a receiver, the owner
    frees dropped tables at once (nothing plays them then). */
class WavetableRetirement
{
public:
    virtual ~WavetableRetirement() = default;

    /** Takes a table that nothing reaches through the owner any more. */
    virtual void retireWavetable (std::unique_ptr<Wavetable> table) = 0;

    /** Frees the retired tables that no voice can read any more. */
    virtual void releaseRetiredWavetables() = 0;

    /** After a rescan: looks the per-oscillator choices up again in the new entries, then
        retires the tables of the old entries. */
    virtual void userWavetablesRescanned (std::vector<std::unique_ptr<Wavetable>> droppedTables) = 0;
};

/** The outcome of decoding audio into a table. */
struct WavetableLoadResult
{
    std::unique_ptr<Wavetable> table;
    juce::String error;
    bool ok = false;
};

/** One loaded user table. */
struct UserWavetable
{
    juce::String name;               // the file name without ".wav"
    std::unique_ptr<Wavetable> table;
    juce::File file;                 // the file it came from or was written to
};

/** The user wavetable folder (~/.kestrune/wavetables) and its loaded tables, by name.

    Tables are stored as mono 44.1 kHz 32-bit float WAV files holding level 0 of every
    frame. Names compare exactly (case-sensitive); with two entries of one name the
    name-based operations use the first. Message thread only. */
class UserWavetableLibrary
{
public:
    /** At most this many frames are taken from any audio. */
    static constexpr int maxFrames = 256;
    static constexpr int maxSamples = maxFrames * Wavetable::frameSize; // 524,288

    /** Sets the folder and creates it (with its parents) when absent; a failure shows
        later, when an import cannot write. */
    UserWavetableLibrary();
    explicit UserWavetableLibrary (const juce::File& folderToUse);

    ~UserWavetableLibrary();

    void setRetirement (WavetableRetirement* receiver) noexcept { retirement = receiver; }

    const juce::File& getFolder() const noexcept { return folder; }

    /** Replaces the entries by the tables loaded from the folder: every regular file whose
        extension is ".wav" in any case, sorted by path ignoring case; unreadable files are
        skipped. */
    void rescan();

    /** The table of the first entry with exactly this name, or nullptr. */
    Wavetable* findTable (const juce::String& name) const noexcept;

    juce::StringArray getNames() const;

    /** The file of the first entry with this name (a default File when there is none). */
    juce::File getFileOf (const juce::String& name) const;

    /** Deletes the first entry of this name and its file (a failed deletion is ignored);
        false when there is no such entry. */
    bool removeTable (const juce::String& name);

    /** The name itself when no entry and no file "<name>.wav" of the folder uses it; else
        "<name> 2" to "<name> 999", else the name and the time in milliseconds. */
    juce::String makeUniqueName (const juce::String& name) const;

    /** Decodes the bytes and stores them as a new table; the base name is the given one
        (or "Imported") cut before its last '.'. Returns the stored name, or "" on failure,
        with the reason in *error when one is given. */
    juce::String importFromData (const void* data, std::size_t numBytes, const juce::String& name,
                                 juce::String* error = nullptr);

    /** Decodes the file and stores it under the file's base name made unique. Returns the
        stored name, or "" on failure, with the reason in *error when one is given. */
    juce::String importFromFile (const juce::File& audioFile, juce::String* error = nullptr);

    /** Writes level 0 of every frame as a user wavetable file. The samples go to a temporary
        file in the target's folder that replaces the target only when it was written whole,
        so a failure leaves an earlier file of that name as it was. */
    static bool writeWavFile (const Wavetable& table, const juce::File& target);

    /** Whether a name may become a file name: not empty, not "." or "..", no
        / \ : * ? < > | " and no control character. */
    static bool isAcceptableName (const juce::String& name);

    /** The name by the framework's rule: text up to the last '.' when that '.' is not the
        name's first character ("a.b.wav" gives "a.b", ".wav" stays ".wav"). */
    static juce::String fileBaseName (const juce::File& file);

    /** Whether the file's name ends in ".wav", compared ignoring case. */
    static bool hasWavExtension (const juce::File& file);

    const std::vector<UserWavetable>& getEntries() const noexcept { return entries; }

private:
    juce::String store (std::unique_ptr<Wavetable> table, const juce::String& baseName, juce::String* error);
    void releaseRetired();

    juce::File folder;
    std::vector<UserWavetable> entries;
    WavetableRetirement* retirement = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserWavetableLibrary)
};

//==============================================================================
/** Decodes audio bytes (any of the framework's basic formats) into a table. Reads at most
    30 seconds, 524,288 samples and the first two channels, whatever the header claims. Only
    audio that is really there and finite makes a table: bytes whose container or a chunk of
    it claims more than they hold, a FLAC or Ogg Vorbis stream that decodes to fewer samples
    than its header claims (of those a table reads), and audio holding a sample that is no
    finite number are refused ("Audio data is damaged: " and the reason). */
WavetableLoadResult loadWavetableFromMemory (const void* data, std::size_t numBytes);

/** The same for an audio file (regular files only), refused for the same reasons as the
    same bytes in memory: "Audio file is damaged: ", the file name, ": " and the reason. */
WavetableLoadResult loadWavetableFromFile (const juce::File& file);

/** Cuts audio into 2048-sample frames (the first two channels mixed), removes DC and the
    Nyquist bin per frame, scales the whole table so its loudest sample is 1, and builds the
    levels. Non-finite input samples count as 0. */
WavetableLoadResult createWavetableFromAudio (const juce::AudioBuffer<float>& audio);
