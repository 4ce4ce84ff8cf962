#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// One tuning compiled into the plug-in. `cents` holds the degrees from 0 upwards
// without the period; the degree count is cents.size().
struct EmbeddedTuning
{
    juce::String id;       // "category/key", e.g. "just/5limit"
    juce::String name;     // display name, also the scale name when applied
    juce::String category; // one of TuningLibrary::getCategories()
    std::vector<double> cents;
    double period = 1200.0;
};

// The fixed collection of embedded tunings. Built once on first use, never
// changed afterwards; read on the message thread.
struct TuningLibrary
{
    static void ensureBuilt();
    static const std::vector<EmbeddedTuning>& getAll();

    // Exact, case-sensitive match of the whole id; nullptr when there is none.
    static const EmbeddedTuning* findById (const juce::String& id);

    static std::vector<juce::String> getCategories();

    // N values (1200 / N) * i for i = 0 .. N-1; empty for N below 1.
    static std::vector<double> makeEqualDivisions (int n);

    static std::vector<EmbeddedTuning> entries;
};
