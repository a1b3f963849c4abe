/*
 * Moves a component between being a child of the editor and being a temporary desktop window
 * attached to the editor's native window. The caller keeps attachedTo from one call to the next,
 * since comparing it with the current native handle is how a change of window is noticed.
 */
#include "editor/EditorAttachedWindow.h"

namespace qorm::editorAttachedWindow
{
juce::ComponentPeer* windowOf (juce::Component& editor)
{
    return editor.isShowing() ? editor.getPeer() : nullptr;
}

bool showOver (juce::Component& component, juce::Component& editor, juce::ComponentPeer& window,
               juce::Rectangle<int> area, void*& attachedTo, int extraStyleFlags)
{
    auto* handle = window.getNativeHandle();
    // The editor can come to sit in another native window; the component then leaves the desktop
    // so that it is attached anew below.
    if (component.isOnDesktop() && attachedTo != handle)
    {
        component.setVisible (false);
        component.removeFromDesktop();
    }

    const auto attaching = ! component.isOnDesktop();
    if (attaching)
    {
        if (auto* parent = component.getParentComponent())
            parent->removeChildComponent (&component);
        component.addToDesktop (juce::ComponentPeer::windowIsTemporary | extraStyleFlags, handle);
        attachedTo = handle;
    }

    // A window attached to another is placed within it, not on the screen.
    component.setBounds (window.getComponent().getLocalArea (&editor, area));
    component.setVisible (true);
    // Raised only when newly attached, so repeated calls just move it, and without taking the
    // keyboard focus.
    if (attaching)
        component.toFront (false);
    return attaching;
}

void returnToEditor (juce::Component& component, juce::Component& editor, juce::Rectangle<int> area,
                     void*& attachedTo, bool visible)
{
    if (component.isOnDesktop())
    {
        component.setVisible (false);
        component.removeFromDesktop();
    }
    attachedTo = nullptr;
    if (component.getParentComponent() != &editor)
        editor.addChildComponent (component);
    component.setBounds (area);
    component.setVisible (visible);
}
} // namespace qorm::editorAttachedWindow
