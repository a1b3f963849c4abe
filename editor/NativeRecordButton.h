#pragma once

#include "editor/HoverPressAnimation.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qorm
{
// The editor's record button: a red pill with a record dot (or a stop mark while
// armed or recording) and its caption. It knows nothing of recording; its owner
// sets armed and recording and decides what the two clicks do. Message thread only.
class NativeRecordButton : public juce::Component,
                           public juce::Timer
{
public:
    explicit NativeRecordButton (const juce::String& caption);
    ~NativeRecordButton() override;

    std::function<void()> onClick;           // left click, accessibility press
    std::function<void()> onSecondaryClick;  // right button, on the press

    void useWorkspaceLook();

    // Waiting for the host's playback to start a capture, shown with a pulse. Un-arming
    // clears the pulse but keeps its phase, so arming again continues from there.
    void setArmed (bool shouldBeArmed);
    bool isArmed() const noexcept { return armed; }
    void setRecording (bool isRecording);
    bool isRecording() const noexcept { return recording; }

    const juce::String& getCaption() const noexcept { return caption; }   // test seam
    float getHover() const noexcept { return highlight.hover; }   // test seam
    float getPress() const noexcept { return highlight.press; }   // test seam
    float getPulse() const noexcept { return pulse; }   // test seam
    float getPulsePhase() const noexcept { return pulsePhase; }   // test seam

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    // Every key goes on to the editor, which owns the Space shortcut.
    bool keyPressed (const juce::KeyPress&) override { return false; }
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void timerCallback() override;

    static constexpr int timerIntervalMs = 16;

private:
    friend void setRecordCaptionIfChanged (NativeRecordButton&, const juce::String&);
    friend void setEnabledAndRepaint (NativeRecordButton&, bool);

    bool rightClickInProgress = false;
    juce::String caption;
    bool armed = false, recording = false;
    HoverPressAnimation highlight;
    float pulse = 0.0f, pulsePhase = 0.0f;
    bool workspaceLook = false;

    JUCE_DECLARE_NON_COPYABLE (NativeRecordButton)
};

// Stores the caption and repaints the whole button only when it differs.
void setRecordCaptionIfChanged (NativeRecordButton& button, const juce::String& caption);

// Enables or disables the button only on a change; disabling also clears its hover
// and press values. setShownAndRepaint is the state document's name for it.
void setEnabledAndRepaint (NativeRecordButton& button, bool enabled);
inline void setShownAndRepaint (NativeRecordButton& button, bool shown) { setEnabledAndRepaint (button, shown); }
} // namespace qorm
