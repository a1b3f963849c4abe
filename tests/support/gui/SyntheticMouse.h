#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qorm::test
{
// A mouse event on target as the desktop would deliver it, built without a real
// pointer: at and down in the target's coordinates.
inline juce::MouseEvent syntheticMouseEvent (juce::Component& target, juce::Point<float> at, juce::Point<float> down,
                                             juce::ModifierKeys mods, int clicks = 1, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), at, mods, juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &target, &target, now, down, now,
             clicks, dragged };
}
} // namespace qorm::test
