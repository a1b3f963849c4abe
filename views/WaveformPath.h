#pragma once

#include "processor/PeakStrip.h"

#include <juce_graphics/juce_graphics.h>

#include <utility>
#include <vector>

namespace qorm
{
// A clip's waveform overview as the timeline view computes it.
struct AsyncWaveform
{
    struct Result
    {
        std::vector<PeakStrip::Pair> points;   // in time order
    };
};

// Left and right colours of a waveform's horizontal gradient: the unprocessed look at
// blend 0, the processed look at blend 1.
std::pair<juce::Colour, juce::Colour> waveformColours (float blend);

// One closed outline of the points between two fractions of their length, at most
// density columns per pixel and never more columns than points.
juce::Path makeWaveformPath (juce::Rectangle<float> bounds, const AsyncWaveform::Result& result,
                             float density, float startFraction, float endFraction);
} // namespace qorm
