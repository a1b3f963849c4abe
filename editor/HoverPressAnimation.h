#pragma once

#include "cloud/gui/JobStageWidgets.h"

#include <cmath>

namespace qorm
{
// The hover and press highlights of the self-drawn buttons: the mouse handlers set
// the targets, and every timer tick eases the values an eighth of the way there.
struct HoverPressAnimation
{
    float hoverTarget = 0.0f, pressTarget = 0.0f, hover = 0.0f, press = 0.0f;

    // One tick; true when a value moved and the widget should repaint. A disabled
    // widget whose highlights have faded is left alone, and values that come within
    // 0.001 of their targets snap to them without another repaint, so a still widget
    // costs nothing.
    bool step (bool enabled) noexcept
    {
        if (! enabled && hover <= 0.01f && press <= 0.01f)
            return false;

        hover += (hoverTarget - hover) * 0.125f;
        press += (pressTarget - press) * 0.125f;

        if (std::abs (hoverTarget - hover) <= 0.001f && std::abs (pressTarget - press) <= 0.001f)
        {
            hover = hoverTarget;
            press = pressTarget;
            return false;
        }
        return true;
    }
};

// The job-stage enable of a self-drawn widget: one being disabled also drops its
// highlights to rest, so a widget disabled mid-hover does not light up again when it
// comes back.
inline void setEnabledAndRepaint (juce::Component& widget, HoverPressAnimation& highlight, bool enabled)
{
    const auto disabling = widget.isEnabled() && ! enabled;
    setEnabledAndRepaint (widget, enabled);
    if (disabling)
        highlight = {};
}
} // namespace qorm
