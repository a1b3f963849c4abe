#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qorm
{
// Placeholders of the overlays drawn over the editor, until the overlays and
// transition issue builds them: the members, callbacks and calls the editor shell
// makes of them, and no drawing of their own.

class WorkspaceConnectionOverlay : public juce::Component
{
public:
    WorkspaceConnectionOverlay();
    void attach (juce::Component& editor);
    // The area it covers over the editor (the page, or the whole editor).
    void setTargetArea (juce::Rectangle<int> area);
    juce::Rectangle<int> getTargetArea() const noexcept { return targetArea; }
    void updateSurface();

    struct Status
    {
        bool opening = false, updateNeeded = false, reducedMotion = false, jobRunning = false;
        bool cancelAvailable = false, cancelPending = false, checking = false;
    };
    void setStatus (bool opening, bool updateNeeded, bool reducedMotion, bool jobRunning, bool cancelAvailable,
                    bool cancelPending, bool checking);
    const Status& getStatus() const noexcept { return status; }
    void updatePlacement() { updateSurface(); }
    void updateAnimationTimer() {}

    std::function<void()> onRetry, onCancelJob, onSurfaceShown, onExportOriginal, onExportClip, onPlayClip;

private:
    juce::Rectangle<int> targetArea;
    Status status;
};

class WorkspaceTourHighlight : public juce::Component
{
public:
    WorkspaceTourHighlight();
};

class WorkspaceTimelineTransition : public juce::Component
{
public:
    void attach (juce::Component& editor);
    void finish();
    bool isAttached() const noexcept { return owner != nullptr; }

private:
    juce::Component::SafePointer<juce::Component> owner;
};
} // namespace qorm
