/*
 * Turns one finger's move into a zoom and pan step by measuring the pair before and after the new
 * position is stored.
 */
#include "editor/PinchGesture.h"

namespace qorm
{
std::optional<PinchStep> PinchGesture::moveTouch (int touchIndex, juce::Point<float> position)
{
    const auto moved = touches.find (touchIndex);
    if (moved == touches.end())
        return std::nullopt;

    if (! active || touches.size() != 2)
    {
        moved->second = position;
        return std::nullopt;
    }

    // These refer into the map, so the store below changes one of them.
    const auto& a = touches.begin()->second;
    const auto& b = std::next (touches.begin())->second;
    const auto before = a.getDistanceFrom (b);
    const auto centreBefore = (a.x + b.x) * 0.5f;
    moved->second = position;
    const auto after = a.getDistanceFrom (b);
    const auto centreAfter = (a.x + b.x) * 0.5f;

    // Spreading from 100 to 125 pixels gives 0.8.
    const auto ratio = before >= minimumSpan && after >= minimumSpan ? (double) before / (double) after : 1.0;
    return PinchStep { ratio, centreBefore, centreAfter - centreBefore };
}
} // namespace qorm
