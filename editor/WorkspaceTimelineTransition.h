#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qorm
{
// A frozen picture of the native timeline strip, kept on screen while the page takes
// the strip's place and then faded out by the editor (through the alpha). The page is
// a native view of its own, so while the picture shows it lives in a temporary window
// attached to the editor's native window; otherwise it is a hidden child of the
// editor. Message thread only.
class WorkspaceTimelineTransition : public juce::Component, private juce::ComponentListener
{
public:
    WorkspaceTimelineTransition();
    ~WorkspaceTimelineTransition() override;

    // Once, from the editor's constructor.
    void attachTo (juce::Component& editor);

    // Takes the picture of the editor's area and shows it over that area. False, with
    // nothing shown, when the area is empty, the editor is gone or nothing was drawn.
    bool begin (juce::Rectangle<int> area);
    // Takes the picture away and returns to the editor as a hidden child, at alpha 1.
    void finish();
    void updatePlacement();

    bool isRunning() const noexcept { return snapshot.isValid(); }
    const juce::Image& getSnapshot() const noexcept { return snapshot; }   // test seam

    void paint (juce::Graphics&) override;

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentParentHierarchyChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;

    juce::Component::SafePointer<juce::Component> target;
    juce::Rectangle<int> targetArea;
    juce::Image snapshot;
    void* nativeParent = nullptr;
};
} // namespace qorm
