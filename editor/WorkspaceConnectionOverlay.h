#pragma once

#include "editor/WorkspaceTheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qorm
{
// Covers the workspace area while the page is not usable: an animated opening screen,
// or a card saying why, with up to five buttons. The page is a native view of its own,
// so while shown the overlay is a temporary window attached to the editor's native
// window; hidden, it is a hidden child of the editor again. Message thread only.
class WorkspaceConnectionOverlay : public juce::Component,
                                   private juce::Timer,
                                   private juce::ComponentListener
{
public:
    WorkspaceConnectionOverlay();
    ~WorkspaceConnectionOverlay() override;

    // Follows the editor's moves, visibility and window from now on.
    void attachTo (juce::Component& editor);

    void setStatus (bool opening, bool updateRequired, bool reduceMotion, bool jobRunning, bool cancelEnabled,
                    bool cancelPending, bool signInOpening);
    void setRecoveryActions (bool originalAvailable, bool clipAvailable, bool playAvailable, bool playing,
                             const juce::String& caption);
    // Whether the editor wants it on screen; applied by the next updatePlacement.
    void setShown (bool shouldBeShown) noexcept { shown = shouldBeShown; }
    bool isShown() const noexcept { return shown; }   // test seam
    // The area of the editor it covers (the page, or the whole editor).
    void setTargetArea (juce::Rectangle<int> area);
    juce::Rectangle<int> getTargetArea() const noexcept { return targetArea; }   // test seam

    void updatePlacement();
    void updateAnimationTimer();
    // The timer's period in ms, 0 while it is stopped.
    int getAnimationInterval() const noexcept { return isTimerRunning() ? getTimerInterval() : 0; }   // test seam

    struct Status
    {
        bool opening = true, updateRequired = false, reduceMotion = false, jobRunning = false, signInOpening = false;
    };
    const Status& getStatus() const noexcept { return status; }   // test seam
    const juce::String& getCaption() const noexcept { return caption; }   // test seam
    float getPhase() const noexcept { return phase; }   // test seam

    void paint (juce::Graphics&) override;
    void resized() override;

    // The card's rectangle in an overlay of the given size.
    static juce::Rectangle<int> cardBounds (int width, int height, int recoveryButtons, bool topRow);
    // The opening screen's bar i (0..8) at the animation phase, in an overlay of that size.
    static juce::Rectangle<float> barBounds (int index, float phase, bool reduceMotion, int width, int height);
    static float barLevel (int index, float phase, bool reduceMotion);
    // The card's message: the caption, or the standard text for the state.
    static juce::String cardMessage (const juce::String& caption, bool updateRequired, bool jobRunning);

    static constexpr int maxCaptionLength = 300;
    static constexpr int animationMs = 33, placementMs = 100;

    std::function<void()> onRetry, onCancelJob, onShownAsWindow, onExportOriginal, onExportClip, onPlayClip;

    // The theme's buttons, with the retry button as a violet pill.
    class RecoveryLookAndFeel : public workspaceTheme::LookAndFeel
    {
    public:
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&,
                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    };

    static constexpr const char* retryButtonId = "workspace-retry";

private:
    void timerCallback() override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentParentHierarchyChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;

    bool showsOpeningScreen() const noexcept { return status.opening || status.signInOpening; }
    bool animates() const noexcept;
    int visibleRecoveryButtons() const;
    bool hasTopRow() const { return retryButton.isVisible() || cancelButton.isVisible(); }
    void paintOpeningScreen (juce::Graphics&);
    void paintCard (juce::Graphics&);

    RecoveryLookAndFeel recoveryLook;
    juce::TextButton retryButton { "Retry workspace" }, cancelButton { "Cancel job" },
        exportOriginalButton { "Export original" }, exportClipButton { "Export clip" }, playButton { "Play clip" };
    juce::String caption;
    Status status;
    float phase = 0.0f;
    juce::Component::SafePointer<juce::Component> target;
    juce::Rectangle<int> targetArea;
    bool shown = false;
    void* nativeParent = nullptr;
};
} // namespace qorm
