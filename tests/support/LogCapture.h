#pragma once
// The lines written through the framework's logger while a test looks.
#include <juce_core/juce_core.h>

/** Becomes the current logger for its lifetime and keeps every line logged. */
struct LogCapture : juce::Logger
{
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::StringArray lines;
};
