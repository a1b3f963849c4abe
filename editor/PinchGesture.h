#pragma once

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <optional>

namespace qorm
{
// One zoom step of a two-finger pinch: the ratio of the fingers' distance before to
// after (below 1 zooms in), the centre x before the move and how far it moved.
struct PinchStep
{
    double ratio = 1.0;
    float centreX = 0.0f;
    float shift = 0.0f;
};

// The touches of the clip timeline. The view adds and removes touches and sets
// active; each touch drag asks for a step.
struct PinchGesture
{
    std::map<int, juce::Point<float>> touches;
    bool active = false;

    // Stores the touch's new position. Only an active gesture of exactly two known
    // touches gives a step; fingers closer than 12 pixels give ratio 1, since their
    // distance is mostly noise.
    std::optional<PinchStep> moveTouch (int touchIndex, juce::Point<float> position);

    static constexpr float minimumSpan = 12.0f;
};
} // namespace qorm
