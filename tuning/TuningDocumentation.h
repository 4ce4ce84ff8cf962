#pragma once

#include <juce_core/juce_core.h>

#include <vector>

class TuningEngine;

// A named interval the documentation compares each degree with.
struct ReferenceInterval
{
    double cents = 0.0;
    juce::String ratio;
};

// Renders a tuning as one self-contained HTML page: metadata, an SVG pitch
// circle and an interval table. Lines end with LF; the file writer turns them
// into CR LF.
struct TuningDocumentation
{
    // The page for the engine's current tuning, dated now.
    static juce::String createHtml (const TuningEngine& engine, const juce::String& productName);

    static juce::String createPitchCircleSvg (const std::vector<double>& intervals, double period);

    static juce::String createIntervalRow (int degree, double cents, int degreeCount, double period);

    // Ratio text of the nearest reference interval within 5 cents, else "~<cents>c".
    static juce::String getRatioLabel (double cents);

    // Distance from the equal division of the period: cents - (degree / N) * period; 0 for degree 0.
    static double getEtDeviation (double cents, int degree, int degreeCount, double period);

    static const std::vector<ReferenceInterval>& getReferenceIntervals();

    static juce::String getStyleSheet();

    // The period the page documents for an interval list: its last entry when that
    // is finite and above 0, otherwise 1200.
    static double getDocumentationPeriod (const std::vector<double>& intervals);
};
