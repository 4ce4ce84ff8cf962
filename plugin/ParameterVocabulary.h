#pragma once

#include "engine/voice/TempoDivisions.h"

#include <juce_core/juce_core.h>

namespace kvessik
{
/** The 11 modulation source names, a new list on every call. */
juce::StringArray createModSourceNames();

/** The 26 modulation destination names, a new list on every call. */
juce::StringArray createModDestNames();

/** The 18 tempo-sync division names (in the order of tempoDivisionBeats); one list for the
    whole module. */
const juce::StringArray& getSyncDivisionNames();
} // namespace kvessik
