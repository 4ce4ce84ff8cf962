#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

/** The voice's modulation router: 16 slots, each sending one of 11 sources, scaled by an
    amount, to one of 26 destinations. Slot settings are read once per block from the
    "modSlot<N>Src/Dst/Amt/On" parameters; the sums are recomputed every sample. */
class ModMatrix
{
public:
    static constexpr int numSlots = 16;
    static constexpr int numSources = 11;
    static constexpr int numDestinations = 26;
    /** The longest run of samples processRun takes. */
    static constexpr int maxRun = 32;

    enum Source
    {
        sourceNone = 0,
        sourceLfo1 = 1, sourceLfo2, sourceLfo3, sourceLfo4,
        sourceAmpEnv = 5,
        sourceFilterEnv = 6,
        sourceVelocity = 7,
        sourceNoteNumber = 8,
        sourceModWheel = 9,
        sourceAftertouch = 10
    };

    enum Destination
    {
        destNone = 0,
        destOscAPos = 1, destOscBPos = 2,
        destFiltACutoff = 3, destFiltBCutoff = 4,
        destFiltARes = 5, destFiltBRes = 6,
        destOscMix = 7,
        destSubLevel = 8,
        destNoiseLevel = 9,
        destOscAPan = 16, destOscBPan = 17,
        destPitch = 23,
        destOscAWarp = 24, destOscBWarp = 25
    };

    struct Slot
    {
        int source = 0;
        int destination = 0;
        float amount = 0.0f;
        bool enabled = false;
    };

    ModMatrix() = default;

    /** Looks up the 64 slot parameters by id; a missing one leaves its slot unread. */
    void bindParameters (juce::AudioProcessorValueTreeState& tree);

    /** Caches every bound slot's settings for the coming block. */
    void readSlots() noexcept;

    void setSource (int index, float value) noexcept
    {
        if (index >= 0 && index < numSources)
            sources[(std::size_t) index] = value;
    }

    /** Sets every destination's sum from the enabled slots with a source and destination in range. */
    void process() noexcept;

    float getDestination (int index) const noexcept
    {
        return index >= 0 && index < numDestinations ? destinations[(std::size_t) index] : 0.0f;
    }

    const Slot& getSlot (int index) const noexcept { return slots[(std::size_t) index]; }

    //==============================================================================
    /** A run of samples at once: fill the sources' arrays (getRunSource), call processRun, read
        each destination's sums (getRunDestination). The sums are the ones process() gives
        sample by sample, in the same slot order and single precision. */
    float* getRunSource (int index) noexcept { return runSources[(std::size_t) index].data(); }

    /** Sets, for the first n <= maxRun samples, every driven destination's sums. */
    void processRun (int n) noexcept;

    /** n sums; all 0 for a destination no slot drives. */
    const float* getRunDestination (int index) const noexcept { return runDestinations[(std::size_t) index].data(); }

    /** Whether an enabled slot sends to this destination (as of the last readSlots). */
    bool isDriven (int destination) const noexcept { return driven[(std::size_t) destination]; }

    /** Whether an enabled slot with a destination in range reads this source (as of the last readSlots). */
    bool isSourceUsed (int source) const noexcept { return sourceUsed[(std::size_t) source]; }

private:
    struct SlotParameters
    {
        std::atomic<float>* source = nullptr;
        std::atomic<float>* destination = nullptr;
        std::atomic<float>* amount = nullptr;
        std::atomic<float>* enabled = nullptr;
    };

    std::array<SlotParameters, numSlots> slotParameters {};
    std::array<Slot, numSlots> slots {};
    std::array<float, numSources> sources {};
    std::array<float, numDestinations> destinations {};

    std::array<bool, numDestinations> driven {};
    std::array<bool, numSources> sourceUsed {};
    std::array<int, numSlots> activeSlots {};               // the slots that are on, in slot order
    std::array<int, numDestinations> drivenDestinations {}; // the destinations they drive
    int numActiveSlots = 0, numDrivenDestinations = 0;
    std::array<std::array<float, maxRun>, numSources> runSources {};
    std::array<std::array<float, maxRun>, numDestinations> runDestinations {};

    static bool isActive (const Slot& slot) noexcept
    {
        return slot.enabled && slot.source > 0 && slot.source < numSources
               && slot.destination > 0 && slot.destination < numDestinations;
    }
};
