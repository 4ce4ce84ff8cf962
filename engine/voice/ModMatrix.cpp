/*
 * Routes modulation sources to destinations in two forms that give the same sums. bindParameters
 * looks up the slot parameters once. readSlots then runs once per block: it caches each slot's
 * settings and builds the lists of active slots and driven destinations. process sums single
 * samples from sources, while processRun sums runs from runSources using those lists, so readSlots
 * must run before processRun for the lists to be current.
 */
#include "engine/voice/ModMatrix.h"

#include <algorithm>
#include <cmath>

namespace
{
    /** A choice value as an index; NaN and values out of int's range become -1 (no slot). */
    int truncatedIndex (float value) noexcept
    {
        // Truncates towards zero, so 2.7 gives 2 and -0.5 gives 0; isActive rejects indices out of
        // range.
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
        // A slot with any unbound parameter keeps its previous settings, which by default are
        // disabled.
        if (p.source == nullptr || p.destination == nullptr || p.amount == nullptr || p.enabled == nullptr)
            continue;

        auto& slot = slots[(std::size_t) n];
        slot.source = truncatedIndex (p.source->load (std::memory_order_relaxed));
        slot.destination = truncatedIndex (p.destination->load (std::memory_order_relaxed));
        const float amount = p.amount->load (std::memory_order_relaxed);
        slot.amount = std::isfinite (amount) ? amount : 0.0f;
        slot.enabled = p.enabled->load (std::memory_order_relaxed) > 0.5f;
    }

    // The flags from before are kept so that destinations that have just stopped being driven can
    // be zeroed below.
    const auto wasDriven = driven;
    driven.fill (false);
    sourceUsed.fill (false);
    numActiveSlots = 0;
    for (int n = 0; n < numSlots; ++n)
        if (const auto& slot = slots[(std::size_t) n]; isActive (slot))
        {
            driven[(std::size_t) slot.destination] = true;
            sourceUsed[(std::size_t) slot.source] = true;
            // Slots are listed in slot order, so processRun adds terms in the same order as
            // process and its float sums match bit for bit.
            activeSlots[(std::size_t) numActiveSlots++] = n;
        }

    numDrivenDestinations = 0;
    for (int d = 0; d < numDestinations; ++d)
        if (driven[(std::size_t) d])
            drivenDestinations[(std::size_t) numDrivenDestinations++] = d;

    // A destination that stops being driven reads zeros from now on.
    for (std::size_t d = 0; d < driven.size(); ++d)
        if (wasDriven[d] && ! driven[d])
            runDestinations[d].fill (0.0f);
}

void ModMatrix::process() noexcept
{
    destinations.fill (0.0f);

    for (const auto& slot : slots)
        if (isActive (slot))
            destinations[(std::size_t) slot.destination] += sources[(std::size_t) slot.source] * slot.amount;
}

void ModMatrix::processRun (int n) noexcept
{
    // Clamped so the writes stay inside the maxRun-long arrays.
    n = n < maxRun ? n : maxRun;

    // Only the destinations a slot drives and the slots that are on (in slot order), as listed by
    // readSlots: a matrix with nothing routed costs nothing per run.
    for (int i = 0; i < numDrivenDestinations; ++i)
    {
        auto& destination = runDestinations[(std::size_t) drivenDestinations[(std::size_t) i]];
        // Undriven destinations are not cleared here; readSlots zeroed them when they lost their
        // last slot, and nothing writes them since.
        std::fill (destination.begin(), destination.begin() + n, 0.0f);
    }

    for (int s = 0; s < numActiveSlots; ++s)
    {
        const auto& slot = slots[(std::size_t) activeSlots[(std::size_t) s]];
        float* out = runDestinations[(std::size_t) slot.destination].data();
        const float* in = runSources[(std::size_t) slot.source].data();
        const float amount = slot.amount;
        for (int i = 0; i < n; ++i)
            out[i] += in[i] * amount;
    }
}
