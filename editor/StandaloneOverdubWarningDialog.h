#pragma once

#include "editor/WorkspaceTheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qorm
{
// Asks before getQORM records with overdub over clips at or after the recording cursor.
// It only asks: its owner starts the recording from the result, reads the check box
// ("Don't warn me again") and then deletes it. Message thread only.
class StandaloneOverdubWarningDialog : public juce::AlertWindow
{
public:
    static constexpr int cancelResult = 0, recordResult = 1;

    StandaloneOverdubWarningDialog (int processedClips, int unprocessedClips, juce::Component& editor);
    ~StandaloneOverdubWarningDialog() override;

    // Shows the dialog without a modal loop, with the focus on "Cancel". onResult gets
    // cancelResult (also for Escape) or recordResult; the dialog stays alive for it.
    void launch (std::function<void (int result)> onResult);

    bool dontWarnAgain() const noexcept { return rememberChoice.getToggleState(); }
    juce::ToggleButton& getRememberChoice() noexcept { return rememberChoice; }   // test seam

    static juce::String messageFor (int processedClips, int unprocessedClips);

    class Style : public workspaceTheme::LookAndFeel
    {
    public:
        void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                           juce::TextLayout&) override;
        int getAlertWindowButtonHeight() override { return 40; }
        juce::Font getAlertWindowTitleFont() override;
        juce::Font getAlertWindowMessageFont() override;
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&,
                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    };

    class RememberChoice : public juce::ToggleButton
    {
    public:
        explicit RememberChoice (bool drawFocusRing);
        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    private:
        bool drawFocusRing;
    };

private:
    Style style;
    RememberChoice rememberChoice { true };
};
} // namespace qorm
