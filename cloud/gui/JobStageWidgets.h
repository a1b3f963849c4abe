#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qorm
{
// The job stage shows on buttons that timers and posted updates touch often; these
// leave a control alone unless something visible changes.

// Sets the caption and repaints the whole button only when the text differs.
void setCaptionIfChanged (juce::Button& button, const juce::String& text);   // test seam

// Enables or disables the control unless its effective state (its own and its
// parents') already matches; a control being disabled loses its press and hover
// highlight, so it never stays lit.
void setEnabledAndRepaint (juce::Component& component, bool enabled);
// The name the state document's steps use for it.
inline void setShownAndRepaint (juce::Component& component, bool shown) { setEnabledAndRepaint (component, shown); }   // test seam

namespace detail
{
// The caption rule for any widget, whoever keeps its text: store and repaint only
// on a change.
template <typename Store>
void storeCaptionIfChanged (juce::Component& widget, const juce::String& current, const juce::String& text, Store&& store)
{
    if (current == text)
        return;

    store (text);
    widget.repaint();
}
} // namespace detail
} // namespace qorm
