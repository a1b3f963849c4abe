#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qorm::editorAttachedWindow
{
// The page is a native view of its own, so whatever must stay above it becomes a
// temporary window attached to the editor's native window while it shows.

// The editor's native window when the editor is on screen, else null.
juce::ComponentPeer* windowOf (juce::Component& editor);

// Shows the component over `area` (editor coordinates) as a window attached to
// `window`, first taking it out of the editor or off another window it was attached
// to; attachedTo remembers the window. True when this call attached it.
bool showOver (juce::Component& component, juce::Component& editor, juce::ComponentPeer& window,
               juce::Rectangle<int> area, void*& attachedTo, int extraStyleFlags = 0);

// Takes the component off the desktop and back into the editor, over `area`.
void returnToEditor (juce::Component& component, juce::Component& editor, juce::Rectangle<int> area,
                     void*& attachedTo, bool visible);
} // namespace qorm::editorAttachedWindow
