#pragma once

#include "editor/WorkspaceTheme.h"

namespace qorm::workspacePrompts
{
// The look of prompts: a dark panel with the theme's buttons and fonts.
class Style : public workspaceTheme::LookAndFeel
{
public:
    Style();

    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea, juce::TextLayout&) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    int getAlertWindowButtonHeight() override;
};

// A modal question shown over a component, with the options' buttons. The first
// button answers 1 and the last 0 (a middle one of three, 2). Escape answers the
// last; Return and the initial focus go to the default button: the last when the
// safe default is set, else the first. The owner enters the modal state and deletes
// the prompt.
class Prompt : public juce::AlertWindow
{
public:
    Prompt (const juce::MessageBoxOptions& options, juce::Component* parent, bool compact, bool safeDefault);
    ~Prompt() override;

    void focusDefaultButton();
    juce::Button* getDefaultButton() const;
    bool keyPressed (const juce::KeyPress& key) override;

    // What the button at index answers, of count buttons.
    static int resultOfButton (int index, int count) noexcept;

    // A compact prompt keeps JUCE's own minimum (350 px).
    static constexpr int minimumWidth = 440;

private:
    int defaultIndex() const;

    Style style;
    juce::Component widthHolder;   // holds the minimum width open in JUCE's layout
    const bool safeDefault;
};
} // namespace qorm::workspacePrompts
