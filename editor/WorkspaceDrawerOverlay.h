#pragma once

#include "editor/WindowsWorkspaceGlass.h"
#include "editor/WorkspacePopupMenuStyle.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace qorm
{
// The side drawer over the editor. Placeholder until the side drawer issue builds
// it: the state, callbacks and calls the editor shell makes of it, and no drawing of
// its own. Its widgets below are complete.
class WorkspaceDrawerOverlay : public juce::Component
{
public:
    WorkspaceDrawerOverlay();

    // {open, page, scroll, utility}
    juce::var stateJson() const;
    void applyState (const juce::var& state);
    void setOpen (bool open, bool withoutAnimation);
    bool isOpen() const noexcept { return open; }
    const juce::String& getPage() const noexcept { return page; }
    void followEditor (juce::Component& editor);

    // The drawer's glass backdrop, painted behind its sheet.
    WindowsWorkspaceGlass::Slot& glassSlot() noexcept { return glass; }

    std::function<juce::var()> stateProvider;
    std::function<void (const juce::var&)> commandHandler;
    std::function<void()> onClosed;
    std::function<void (const juce::String&)> utilityHandler;
    std::function<std::unique_ptr<juce::Component>()> audioSettingsFactory;

    // The look of the drawer and all its children, its tooltips included.
    class Style : public WorkspacePopupMenuStyle
    {
    public:
        Style();

        void drawLabel (juce::Graphics&, juce::Label&) override;
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&,
                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                           int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
        juce::Font getComboBoxFont (juce::ComboBox&) override;
        juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                               juce::Rectangle<int> parentArea) override;
        void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

        static juce::TextLayout layoutTooltipText (const juce::String& text, float maxWidth);
    };

    // A navigation row: optional stroke icon, title, optional subtitle, arrow.
    class Row : public juce::Button
    {
    public:
        Row (const juce::String& title, const juce::String& subtitle, const juce::String& iconPathData);
        ~Row() override;

        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        float fontHeight = 13.0f;
        int fontWeight = 500;
        juce::String subtitle;
        std::unique_ptr<juce::Drawable> icon;
    };

    // The credit balance card; it shows, it takes no clicks or focus.
    class CreditBalance : public juce::Button
    {
    public:
        CreditBalance();
        ~CreditBalance() override;

        void setBalance (const juce::var& balance, bool online);
        void updateText();
        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

        // The balance with its thousands grouped: "1,234,567", "-1,234", "—" for none.
        static juce::String formatBalance (const juce::var& balance);

        juce::String balanceText { juce::CharPointer_UTF8 ("\xe2\x80\x94") }, labelText { "credits remaining" };
    };

    // The circular account picture, or the account's initials without one.
    class Avatar : public juce::Component
    {
    public:
        Avatar();
        ~Avatar() override;

        void setProfile (const juce::String& name, const juce::String& photo);
        void paint (juce::Graphics&) override;

        juce::String initials { "Q" }, photo;
        juce::Image picture;
    };

    class Divider : public juce::Component
    {
    public:
        void paint (juce::Graphics&) override;
    };

    // The sliding panel, over the drawer's glass backdrop where there is one.
    class Sheet : public juce::Component
    {
    public:
        explicit Sheet (WorkspaceDrawerOverlay& owner);
        void paint (juce::Graphics&) override;

        WorkspaceDrawerOverlay* drawer;
    };

private:
    bool open = false;
    juce::String page { "menu" }, utility;
    double scroll = 0.0;
    WindowsWorkspaceGlass::Slot glass;
};
} // namespace qorm
