#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace kvessik
{
constexpr int numSyncDivisions = 18;

/** Length of each sync division in beats (quarter notes). The triplet lengths are
    the four-decimal constants hosts and presets have always seen, not exact thirds. */
inline constexpr std::array<float, numSyncDivisions> tempoDivisionBeats {
    4.0f, 2.0f, 1.0f, 0.5f, 0.25f, 0.125f,                       // straight
    6.0f, 3.0f, 1.5f, 0.75f, 0.375f, 0.1875f,                    // dotted
    2.6667f, 1.3333f, 0.6667f, 0.3333f, 0.1667f, 0.0833f         // triplet
};

/** Rate in Hz of a sync division at the given tempo: bpm / (60 * beats).
    The index is clamped to the table first. */
inline double syncDivisionRateHz (int divisionIndex, double hostBpm) noexcept
{
    const auto index = juce::jlimit (0, numSyncDivisions - 1, divisionIndex);
    return hostBpm / (60.0 * (double) tempoDivisionBeats[(size_t) index]);
}
} // namespace kvessik
