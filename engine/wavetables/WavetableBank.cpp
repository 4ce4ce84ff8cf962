/*
 * Keeps the two oscillators' table choices and frees tables that leave the bank only when the
 * audio thread can no longer hold them. Message-thread calls change overrides (user table, edit
 * copy or none) through sequentially consistent atomics; the audio thread resolves both
 * oscillators once per block in takeTableChange and counts finished blocks. Tables handed in
 * through the WavetableRetirement interface, from the user library or the edit buffer, are stamped
 * with that count and freed by releaseRetiredWavetables, which most message-thread entry points
 * call first. Each override must be cleared or moved before its table is retired.
 */
#include "engine/wavetables/WavetableBank.h"

#include <algorithm>
#include <cmath>

WavetableBank::WavetableBank()
    : WavetableBank (getSharedFactoryWavetables(),
                     juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                         .getChildFile (".kestrune")
                         .getChildFile ("wavetables"))
{
}

// The library and edit buffer are built before the factory set and get no retirement target until
// the end of the body.
WavetableBank::WavetableBank (FactorySet factoryTables, const juce::File& userFolder)
    : userWavetableLibrary (userFolder),
      factoryWavetables (std::move (factoryTables))
{
    jassert (factoryWavetables != nullptr && ! factoryWavetables->empty());

    for (const auto& f : *factoryWavetables)
        factoryWavetableInfos.push_back ({ f.name, f.category, f.numFrames });

    // The voices start on factory table 0 for both oscillators.
    lastPushedTables = { getFactoryTable (0), getFactoryTable (0) };

    userWavetableLibrary.setRetirement (this);
    wavetableEditBuffer.setRetirement (this);
}

// Detaches both producers first, so clearing the overrides and the retired list triggers no
// further retirement back into this bank.
WavetableBank::~WavetableBank()
{
    // No block runs any more: everything may go now.
    userWavetableLibrary.setRetirement (nullptr);
    wavetableEditBuffer.setRetirement (nullptr);
    for (auto& t : userTables)
        t.store (nullptr);
    retiredWavetables.clear();
}

void WavetableBank::bindTableParameters (const std::atomic<float>* oscATableValue, const std::atomic<float>* oscBTableValue) noexcept
{
    tableParameters = { oscATableValue, oscBTableValue };
}

//==============================================================================
const Wavetable* WavetableBank::getFactoryTable (int index) const noexcept
{
    const int last = (int) factoryWavetables->size() - 1;
    return (*factoryWavetables)[(std::size_t) juce::jlimit (0, last, index)].table.get();
}

const Wavetable* WavetableBank::getCurrentWavetable (int oscillator) const noexcept
{
    const int slot = slotOf (oscillator);
    if (const Wavetable* chosen = userTables[(std::size_t) slot].load (std::memory_order_seq_cst))
        return chosen;

    // Truncated toward zero, then clamped to the list; NaN reads as 0.
    float value = 0.0f;
    if (const auto* parameter = tableParameters[(std::size_t) slot])
        value = parameter->load (std::memory_order_relaxed);

    const float last = (float) (factoryWavetables->size() - 1);
    const int index = std::isnan (value) ? 0 : (int) std::clamp (std::trunc (value), 0.0f, last);
    return getFactoryTable (index);
}

// Compares pointers only, so a table edited in place is not reported again. Example: A moved to a
// new table and B did not, so oscA is the new table, oscB is null and the result is true.
bool WavetableBank::takeTableChange (TableChange& change) noexcept
{
    const Wavetable* a = getCurrentWavetable (0);
    const Wavetable* b = getCurrentWavetable (1);

    if (a == lastPushedTables[0] && b == lastPushedTables[1])
        return false;

    change.oscA = a != lastPushedTables[0] ? a : nullptr;
    change.oscB = b != lastPushedTables[1] ? b : nullptr;
    lastPushedTables = { a, b };
    return true;
}

//==============================================================================
bool WavetableBank::setUserWavetable (int oscillator, const juce::String& name)
{
    releaseRetiredWavetables();

    auto* table = userWavetableLibrary.findTable (name);
    if (table == nullptr)
        return false;

    const int slot = slotOf (oscillator);
    userTableNames[(std::size_t) slot] = name;
    // The name is stored before the override, but only the override is read by the audio thread.
    userTables[(std::size_t) slot].store (table, std::memory_order_seq_cst);
    return true;
}

void WavetableBank::clearUserWavetable (int oscillator)
{
    releaseRetiredWavetables();

    const int slot = slotOf (oscillator);
    userTableNames[(std::size_t) slot] = {};
    userTables[(std::size_t) slot].store (nullptr, std::memory_order_seq_cst);
}

bool WavetableBank::hasUserWavetable (int oscillator) const noexcept
{
    return userTables[(std::size_t) slotOf (oscillator)].load (std::memory_order_seq_cst) != nullptr;
}

juce::String WavetableBank::getUserWavetableName (int oscillator) const
{
    return userTableNames[(std::size_t) slotOf (oscillator)];
}

void WavetableBank::startWavetableEdit (int oscillator)
{
    releaseRetiredWavetables();

    // Stopping first resolves that slot away from the old copy, so the copy below is made from the
    // user or factory table, never from the copy being replaced.
    if (editingOscillator >= 0)
        stopWavetableEdit (editingOscillator);

    // Stored as 0 or 1 so that the stop always finds the oscillator that plays the copy.
    const int slot = slotOf (oscillator);
    wavetableEditBuffer.loadCopyOf (getCurrentWavetable (slot));

    editingOscillator = slot;
    // Only a non-null copy becomes the override; otherwise the oscillator keeps the table
    // resolveOverride left it on.
    if (auto* copy = wavetableEditBuffer.getTable())
        userTables[(std::size_t) slot].store (copy, std::memory_order_seq_cst);
}

void WavetableBank::stopWavetableEdit (int oscillator)
{
    releaseRetiredWavetables();

    const int slot = slotOf (oscillator);
    if (editingOscillator < 0 || slot != editingOscillator)
        return;

    // The oscillator leaves the copy first; only then does the copy retire.
    resolveOverride (slot);
    // The slot is cleared before the copy is retired, so a later refresh may resolve it normally
    // again.
    editingOscillator = -1;

    if (auto copy = wavetableEditBuffer.takeCopy())
        retireWavetable (std::move (copy));
}

void WavetableBank::resolveOverride (int slot)
{
    // An empty name gives null, so the oscillator falls back to the factory table of its
    // parameter.
    const auto& name = userTableNames[(std::size_t) slot];
    userTables[(std::size_t) slot].store (name.isNotEmpty() ? userWavetableLibrary.findTable (name) : nullptr,
                                          std::memory_order_seq_cst);
}

void WavetableBank::refreshUserWavetables()
{
    releaseRetiredWavetables();

    // The edited oscillator is skipped so that it stays on the edit copy.
    for (int slot = 0; slot < 2; ++slot)
        if (slot != editingOscillator)
            resolveOverride (slot);
}

void WavetableBank::userWavetablesRescanned (std::vector<std::unique_ptr<Wavetable>> droppedTables)
{
    // Overrides move to the rescanned entries before the dropped tables are retired, so few of
    // them still need clearing in retireWavetable.
    refreshUserWavetables();
    for (auto& t : droppedTables)
        retireWavetable (std::move (t));
}

//==============================================================================
void WavetableBank::retireWavetable (std::unique_ptr<Wavetable> table)
{
    if (table == nullptr)
        return;

    // No override may keep pointing at a retired table: an oscillator still on it (a
    // library entry removed without clearing its users first) goes back to its factory
    // table before the stamp is taken.
    for (int slot = 0; slot < 2; ++slot)
        if (userTables[(std::size_t) slot].load (std::memory_order_seq_cst) == table.get())
            userTables[(std::size_t) slot].store (nullptr, std::memory_order_seq_cst);

    retiredWavetables.push_back ({ std::move (table), audioBlockCount.load (std::memory_order_seq_cst) });
}

void WavetableBank::releaseRetiredWavetables()
{
    // Example: a table stamped at 5 is freed once the count reaches 7, the block running at
    // retirement (ending at 6) and the next full block both being done.
    const auto completed = audioBlockCount.load (std::memory_order_seq_cst);
    retiredWavetables.erase (std::remove_if (retiredWavetables.begin(), retiredWavetables.end(),
                                             [completed] (const RetiredWavetable& r) { return r.stamp + 2 <= completed; }),
                             retiredWavetables.end());
}
