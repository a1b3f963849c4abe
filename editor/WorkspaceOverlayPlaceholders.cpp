#include "editor/WorkspaceOverlayPlaceholders.h"

#include "core/JsonValues.h"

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

WorkspaceDrawerOverlay::WorkspaceDrawerOverlay()
{
    setInterceptsMouseClicks (false, false);
}

juce::var WorkspaceDrawerOverlay::stateJson() const
{
    auto state = std::make_unique<juce::DynamicObject>();
    state->setProperty ("open", open);
    state->setProperty ("page", page);
    state->setProperty ("scroll", scroll);
    state->setProperty ("utility", utility);
    return juce::var (state.release());
}

void WorkspaceDrawerOverlay::applyState (const juce::var& state)
{
    if (! isJsonObject (state))
        return;
    setOpen (state["open"].isBool() && (bool) state["open"], true);
    const auto p = readAsText (state["page"]);
    if (p == "menu" || p == "settings" || p == "audio" || p == "about")
        page = p;
    scroll = std::max (0.0, readAsDouble (state["scroll"], 0.0));
    utility = readAsText (state["utility"]);
}

void WorkspaceDrawerOverlay::setOpen (bool shouldBeOpen, bool)
{
    if (open == shouldBeOpen)
        return;
    open = shouldBeOpen;
    if (open)
        page = "menu";
    setVisible (open);
    if (! open && onClosed)
        onClosed();
}

void WorkspaceDrawerOverlay::followEditor (juce::Component& editor)
{
    editor.addChildComponent (*this);
    setBounds (editor.getLocalBounds());
}
} // namespace qorm
