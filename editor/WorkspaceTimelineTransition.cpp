/*
 * Covers an area of the editor with a still image while what lies beneath it changes. begin() ends
 * any earlier run, paints the target into the snapshot and lets updatePlacement() put this
 * component over the area, in an attached window or inside the editor. A valid snapshot is what
 * counts as running: finish() clears it, and without it placement and painting do nothing. Events
 * from the target move the picture with it, or end the run when it is resized, hidden or deleted.
 */
#include "editor/WorkspaceTimelineTransition.h"

#include "editor/EditorAttachedWindow.h"

namespace qorm
{
namespace
{
// The picture is drawn once; the window only fades it, so it needs no GPU context.
void useSoftwareRenderer (juce::ComponentPeer& peer)
{
    // indexOf() gives -1 when the platform has no such engine, and the peer then keeps its current
    // one.
    const auto engine = peer.getAvailableRenderingEngines().indexOf ("Software Renderer");
    if (engine >= 0)
        peer.setCurrentRenderingEngine (engine);
}

juce::Image pictureOf (juce::Component& component, juce::Rectangle<int> area, float scale)
{
    // An area wholly outside the component gives a null image, which makes begin() return false.
    area = area.getIntersection (component.getLocalBounds());
    if (area.isEmpty())
        return {};
    juce::Image image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt ((float) area.getWidth() * scale)),
                       juce::jmax (1, juce::roundToInt ((float) area.getHeight() * scale)), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    // The scale comes from the rounded image size, so the content fills it exactly: 101 px at 1.5
    // becomes 152, a factor of 152 / 101.
    g.addTransform (juce::AffineTransform::scale ((float) image.getWidth() / (float) area.getWidth(),
                                                  (float) image.getHeight() / (float) area.getHeight()));
    g.setOrigin (-area.getPosition());
    component.paintEntireComponent (g, true);
    return image;
}
} // namespace

WorkspaceTimelineTransition::WorkspaceTimelineTransition()
{
    setInterceptsMouseClicks (false, false);
    setAccessible (false);
    setOpaque (true);
}

WorkspaceTimelineTransition::~WorkspaceTimelineTransition()
{
    // Must run while target is still set. It can make this a hidden child again, and Component's
    // own destructor then takes it out of its parent.
    finish();
    if (target != nullptr)
        target->removeComponentListener (this);
    target = nullptr;
}

void WorkspaceTimelineTransition::attachTo (juce::Component& editor)
{
    if (target != nullptr)
        target->removeComponentListener (this);
    target = &editor;
    editor.addComponentListener (this);
    editor.addChildComponent (this);
}

bool WorkspaceTimelineTransition::begin (juce::Rectangle<int> area)
{
    // An earlier picture goes first, so it cannot be painted into the new one.
    finish();
    if (target == nullptr || area.getWidth() <= 0 || area.getHeight() <= 0)
        return false;

    targetArea = area;
    auto* editorPeer = target->getPeer();
    const auto scale = editorPeer != nullptr ? (float) editorPeer->getPlatformScaleFactor() : 1.0f;
    snapshot = pictureOf (*target, area, scale);
    if (! snapshot.isValid())
        return false;

    setAlpha (1.0f);
    updatePlacement();
    // On screen before the layout underneath changes.
    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
    return true;
}

void WorkspaceTimelineTransition::finish()
{
    setVisible (false);
    removeFromDesktop();
    snapshot = {};
    nativeParent = nullptr;
    setAlpha (1.0f);
    // Off the desktop this has no parent, so it is added back, hidden, for the next begin().
    if (target != nullptr && getParentComponent() != target.getComponent())
        target->addChildComponent (this);
}

void WorkspaceTimelineTransition::updatePlacement()
{
    // Listener callbacks arrive whether or not a picture is up, and this makes them harmless.
    if (target == nullptr || ! snapshot.isValid())
        return;

    if (auto* window = editorAttachedWindow::windowOf (*target))
    {
        const auto flags = juce::ComponentPeer::windowIgnoresMouseClicks | juce::ComponentPeer::windowIgnoresKeyPresses;
        if (editorAttachedWindow::showOver (*this, *target, *window, targetArea, nativeParent, flags))
            if (auto* peer = getPeer())
                useSoftwareRenderer (*peer);
        return;
    }
    editorAttachedWindow::returnToEditor (*this, *target, targetArea, nativeParent, target->isVisible());
}

void WorkspaceTimelineTransition::paint (juce::Graphics& g)
{
    if (snapshot.isValid())
        g.drawImage (snapshot, 0, 0, getWidth(), getHeight(), 0, 0, snapshot.getWidth(), snapshot.getHeight());
}

void WorkspaceTimelineTransition::componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized)
{
    // A resized editor lays the strip out anew, so the picture would no longer match.
    if (wasResized)
        finish();
    else if (wasMoved)
        updatePlacement();
}

void WorkspaceTimelineTransition::componentVisibilityChanged (juce::Component&)
{
    if (target != nullptr && ! target->isShowing())
        finish();
    else
        updatePlacement();
}

void WorkspaceTimelineTransition::componentParentHierarchyChanged (juce::Component&) { updatePlacement(); }

void WorkspaceTimelineTransition::componentBeingDeleted (juce::Component& editor)
{
    editor.removeComponentListener (this);
    // Cleared before finish(), which would otherwise add this to a component that is being
    // destroyed.
    target = nullptr;
    finish();
}
} // namespace qorm
