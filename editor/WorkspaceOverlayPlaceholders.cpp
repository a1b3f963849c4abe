/*
 * Keeps the placement, status and attachment of the editor's overlays without painting anything.
 * The connection overlay becomes a hidden child of the editor, whereas the timeline transition
 * only remembers its editor until finish clears it.
 */
#include "editor/WorkspaceOverlayPlaceholders.h"

namespace qorm
{
WorkspaceConnectionOverlay::WorkspaceConnectionOverlay()
{
    setInterceptsMouseClicks (false, false);
}

void WorkspaceConnectionOverlay::attach (juce::Component& editor)
{
    editor.addChildComponent (*this);
}

void WorkspaceConnectionOverlay::setTargetArea (juce::Rectangle<int> area)
{
    targetArea = area;
    updateSurface();
}

void WorkspaceConnectionOverlay::updateSurface()
{
    setBounds (targetArea);
}

void WorkspaceConnectionOverlay::setStatus (bool opening, bool updateNeeded, bool reducedMotion, bool jobRunning,
                                            bool cancelAvailable, bool cancelPending, bool checking)
{
    // The braces fill Status in declaration order. All seven values are bool, so the compiler
    // would not notice two being swapped.
    status = { opening, updateNeeded, reducedMotion, jobRunning, cancelAvailable, cancelPending, checking };
}

WorkspaceTourHighlight::WorkspaceTourHighlight()
{
    setInterceptsMouseClicks (false, false);
}

void WorkspaceTimelineTransition::attach (juce::Component& editor)
{
    owner = &editor;
}

void WorkspaceTimelineTransition::finish()
{
    setVisible (false);
    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);
    owner = nullptr;
}
} // namespace qorm
