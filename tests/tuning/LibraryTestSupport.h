#pragma once

#include "tuning/TuningEngine.h"
#include "tuning/TuningLibrary.h"

#include <gtest/gtest.h>

// What the page does to apply an entry: its cents plus the period, under its name.
inline void applyLibraryEntry (TuningEngine& engine, const char* id)
{
    const auto* entry = TuningLibrary::findById (id);
    ASSERT_NE (entry, nullptr) << id;
    auto list = entry->cents;
    list.push_back (entry->period);
    engine.setScale (list, entry->name);
}
