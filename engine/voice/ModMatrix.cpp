#include "engine/voice/ModMatrix.h"

#include <cmath>

namespace
{
    /** A choice value as an index; NaN and values out of int's range become -1 (no slot). */
    int truncatedIndex (float value) noexcept
    {
        return value > -1.0f && value < 1.0e6f ? (int) value : -1;
    }
}

void ModMatrix::bindParameters (juce::AudioProcessorValueTreeState& tree)
{
    for (int n = 0; n < numSlots; ++n)
    {
        const auto id = "modSlot" + juce::String (n);
        auto& p = slotParameters[(std::size_t) n];
        p.source = tree.getRawParameterValue (id + "Src");
        p.destination = tree.getRawParameterValue (id + "Dst");
        p.amount = tree.getRawParameterValue (id + "Amt");
        p.enabled = tree.getRawParameterValue (id + "On");
    }
}

void ModMatrix::readSlots() noexcept
{
    for (int n = 0; n < numSlots; ++n)
    {
        const auto& p = slotParameters[(std::size_t) n];
        if (p.source == nullptr || p.destination == nullptr || p.amount == nullptr || p.enabled == nullptr)
            continue;

        auto& slot = slots[(std::size_t) n];
        slot.source = truncatedIndex (p.source->load (std::memory_order_relaxed));
        slot.destination = truncatedIndex (p.destination->load (std::memory_order_relaxed));
        const float amount = p.amount->load (std::memory_order_relaxed);
        slot.amount = std::isfinite (amount) ? amount : 0.0f;
        slot.enabled = p.enabled->load (std::memory_order_relaxed) > 0.5f;
    }
}

void ModMatrix::process() noexcept
{
    destinations.fill (0.0f);

    for (const auto& slot : slots)
        if (slot.enabled
            && slot.source > 0 && slot.source < numSources
            && slot.destination > 0 && slot.destination < numDestinations)
            destinations[(std::size_t) slot.destination] += sources[(std::size_t) slot.source] * slot.amount;
}
