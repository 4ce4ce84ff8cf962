#pragma once

#include "engine/wavetables/FactoryWavetables.h"
#include "engine/wavetables/UserWavetableLibrary.h"
#include "engine/wavetables/WavetableEditBuffer.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

/** The tables the two oscillators can play, and which one each plays.

    Each oscillator plays the factory table of its table parameter unless it has an
    override: a user table chosen by name, or the edit copy while it is being edited.
    The audio thread resolves the current tables once per block (takeTableChange) and
    hands changed ones to the voices.

    Lifetime: a table that leaves the bank (a replaced or dropped edit copy, a removed or
    rescanned library entry) is retired only after no override points to it, stamped with
    the completed-block count, and freed on the message thread once two further blocks have
    completed: the block that may have been running at retirement, and one that started
    after the override changed and wrote the new tables into every voice. The audio thread
    never frees a table. Overrides and the block count are sequentially consistent atomics.

    Oscillator index: 0 is A, every other value is B. */
class WavetableBank : private WavetableRetirement
{
public:
    using FactorySet = std::shared_ptr<const std::vector<FactoryWavetable>>;

    /** The process's shared factory tables and the user folder under HOME. */
    WavetableBank();

    /** Chosen factory tables (at least one) and user folder, for tests. */
    WavetableBank (FactorySet factoryTables, const juce::File& userFolder);

    ~WavetableBank() override;

    /** The raw values of the two table parameters (oscATable, oscBTable); null reads as 0. */
    void bindTableParameters (const std::atomic<float>* oscATableValue, const std::atomic<float>* oscBTableValue) noexcept;

    //==============================================================================
    // Any thread

    /** The override of the oscillator, else the factory table of its parameter (truncated,
        clamped to the list). Never null. */
    const Wavetable* getCurrentWavetable (int oscillator) const noexcept;

    const Wavetable* getFactoryTable (int index) const noexcept;
    int getNumFactoryTables() const noexcept { return (int) factoryWavetables->size(); }
    const std::vector<FactoryWavetableInfo>& getFactoryWavetableInfos() const noexcept { return factoryWavetableInfos; }

    //==============================================================================
    // Audio thread

    /** What the voices must be given: a null pointer for an oscillator whose table did not
        change since the last call. */
    struct TableChange
    {
        const Wavetable* oscA = nullptr;
        const Wavetable* oscB = nullptr;
    };

    /** Resolves both current tables; when either differs from the tables last handed out,
        fills the change, remembers the new pair and returns true. No lock, no allocation. */
    bool takeTableChange (TableChange& change) noexcept;

    /** Marks the end of an audio block. */
    void audioBlockCompleted() noexcept { audioBlockCount.fetch_add (1, std::memory_order_seq_cst); }

    std::uint64_t getAudioBlockCount() const noexcept { return audioBlockCount.load (std::memory_order_seq_cst); }

    //==============================================================================
    // Message thread

    /** When the library has an entry of that name: the oscillator's name and override become
        it. Else nothing changes and the result is false. */
    bool setUserWavetable (int oscillator, const juce::String& name);

    /** Name := empty, override := null (the factory table of the parameter). */
    void clearUserWavetable (int oscillator);

    /** Whether the oscillator has an override (also while it plays the edit copy). */
    bool hasUserWavetable (int oscillator) const noexcept;

    /** The user table name chosen for the oscillator (may be empty). */
    juce::String getUserWavetableName (int oscillator) const;

    /** Ends any edit, copies the oscillator's current table into the edit buffer and points
        the oscillator at the copy. */
    void startWavetableEdit (int oscillator);

    /** Ends the edit of that oscillator (0 or 1 as stored by the start), returning it to its
        user table or its factory table; the copy is retired. */
    void stopWavetableEdit (int oscillator);

    /** The oscillator being edited (0 or 1), or -1. */
    int getEditingOscillator() const noexcept { return editingOscillator; }

    /** Looks each non-edited oscillator's user table up again by name. */
    void refreshUserWavetables();

    /** Frees the retired tables that no voice can read any more (two blocks after their
        retirement). */
    void releaseRetiredWavetables() override;

    /** Retired tables still waiting to be freed. */
    std::size_t getNumRetiredWavetables() const noexcept { return retiredWavetables.size(); }

    /** Frees every retired table at once: only when no audio block can run (the processor's
        destructor, or tests). */
    void releaseAllRetiredWavetables() noexcept { retiredWavetables.clear(); }

    //==============================================================================
    UserWavetableLibrary userWavetableLibrary;
    WavetableEditBuffer wavetableEditBuffer;

private:
    static int slotOf (int oscillator) noexcept { return oscillator == 0 ? 0 : 1; }

    void retireWavetable (std::unique_ptr<Wavetable> table) override;
    void userWavetablesRescanned (std::vector<std::unique_ptr<Wavetable>> droppedTables) override;
    void resolveOverride (int slot);

    struct RetiredWavetable
    {
        std::unique_ptr<Wavetable> table;
        std::uint64_t stamp = 0;
    };

    FactorySet factoryWavetables;
    std::vector<FactoryWavetableInfo> factoryWavetableInfos;

    std::array<const std::atomic<float>*, 2> tableParameters {};

    int editingOscillator = -1;
    std::array<juce::String, 2> userTableNames;
    std::array<std::atomic<Wavetable*>, 2> userTables {};
    std::array<const Wavetable*, 2> lastPushedTables {};  // audio thread after construction
    std::vector<RetiredWavetable> retiredWavetables;
    std::atomic<std::uint64_t> audioBlockCount { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavetableBank)
};
