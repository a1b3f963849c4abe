#pragma once

#include "editor/HoverPressAnimation.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qorm
{
// The classic panels' push button: a rounded gradient body whose hover and press
// states fade in and out on an 8 ms timer ("Process" is violet, "Show Voice Library"
// grey). The editor knows it as AudioPluginAudioProcessorEditor::ModernButtonAnimated.
class ModernButtonAnimated : public juce::Component,
                             public juce::Timer
{
public:
    enum Style { violet = 0, grey = 1 };

    ModernButtonAnimated (const juce::String& text, int style);
    ~ModernButtonAnimated() override;

    std::function<void()> onClick;

    const juce::String& getText() const noexcept { return text; }
    const HoverPressAnimation& getAnimation() const noexcept { return highlight; }   // test seam
    // The editor's name for setEnabledAndRepaint on this button.
    void setButtonEnabled (bool enabled);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    static constexpr int timerIntervalMs = 8;

private:
    friend void setCaptionIfChanged (ModernButtonAnimated&, const juce::String&);
    friend void setEnabledAndRepaint (ModernButtonAnimated&, bool);

    juce::String text;
    int style;
    HoverPressAnimation highlight;

    JUCE_DECLARE_NON_COPYABLE (ModernButtonAnimated)
};

// The two job-stage helpers for this button: the caption changes and repaints only
// when it differs; disabling also drops all four animation values to rest, so a
// button disabled mid-hover does not light up again when it comes back.
void setCaptionIfChanged (ModernButtonAnimated& button, const juce::String& text);
void setEnabledAndRepaint (ModernButtonAnimated& button, bool enabled);
} // namespace qorm
