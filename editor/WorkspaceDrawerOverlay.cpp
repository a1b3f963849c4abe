#include "editor/WorkspaceDrawerOverlay.h"

#include "core/JsonValues.h"

namespace qorm
{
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
