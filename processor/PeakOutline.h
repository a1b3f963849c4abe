#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace qorm::detail
{
struct PeakColumn
{
    float x = 0.0f, top = 0.0f, bottom = 0.0f;
};

// One closed outline through the columns' tops left to right and their bottoms back,
// mirrored around the centre line of bounds. Quiet passages are lifted (power 0.7).
// Shared by clip waveforms and the live recording strip so both look alike.
juce::Path makePeakOutline (juce::Rectangle<float> bounds, const std::vector<PeakColumn>& columns);
} // namespace qorm::detail
