#pragma once

#include "editor/WindowsWorkspaceGlass.h"
#include "editor/WorkspacePopupMenuStyle.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace qorm
{
class StandaloneAudioSettings;

// The editor's side menu: a scrim over the whole editor with a sheet that slides in
// from the right. It keeps only its navigation; what it shows comes from the workspace
// state document through stateProvider, and every change goes out as a command object
// {"version": 1, ...} through onCommand. While open or closing it is a temporary
// window attached to the editor's native window, so it stays above the page's own view.
class WorkspaceDrawerOverlay : public juce::Component, private juce::Timer
{
public:
    WorkspaceDrawerOverlay();
    ~WorkspaceDrawerOverlay() override;

    void setOpen (bool open, bool immediately);
    // Closes, then hands the destination to onUtility.
    void openUtility (const juce::String& destination);
    void openAudioSettings();
    void showPage (const juce::String& page);

    // {"open", "page", "scroll", "utility"}
    void applyState (const juce::var& drawerState);
    juce::var stateJson() const;

    void refreshFromState();
    void sendAction (const juce::String& action, const juce::String& key = {}, const juce::var& value = {});
    void setPreference (const juce::String& name, const juce::var& value);

    // Keeps the drawer's window exactly over the host; the editor calls it from resized.
    void positionOverHost();
    bool shouldReduceMotion() const;
    bool isSignedIn() const;

    void updateAnimationClock();
    void advanceAnimation (double nowMs);
    void animationFinished();
    void layoutSheet();
    // One vertical blank: advances the slide with the clock's callback flag raised.
    void frameCallback();

    bool isOpen() const noexcept { return open; }
    bool isAnimating() const noexcept { return animating; }   // test seam
    float getProgress() const noexcept { return progress; }   // test seam
    const juce::String& getPage() const noexcept { return page; }   // test seam

    // The drawer's glass backdrop, painted behind its sheet.
    WindowsWorkspaceGlass::Slot& glassSlot() noexcept { return glass; }   // test seam

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    void mouseDown (const juce::MouseEvent&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    juce::Component::SafePointer<juce::Component> host;
    std::function<juce::var()> stateProvider;
    std::function<void (const juce::var&)> onCommand;
    std::function<void()> onClosed;
    std::function<void (const juce::String&)> onUtility;
    std::function<std::unique_ptr<StandaloneAudioSettings>()> createAudioSettings;

    static constexpr double openingMs = 180.0, closingMs = 140.0;
    static constexpr int timerMs = 100;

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
    void timerCallback() override;
    void deliver (const juce::var& command);
    void layoutPage();
    void openTermsOfUse();
    void signInOrOut();
    void addLabel (juce::Label&, const juce::String& text, float height, int weight, juce::Colour colour,
                   juce::Justification justification);
    bool isStandaloneState() const;

    Style style;
    // Page children, in the order showPage hides them.
    Row settingsRow { "Settings", "Pitch guidance, motion and appearance",
                      "M21 4h-7 M10 4H3 M21 12H11 M7 12H3 M21 20h-3 M14 20H3 M14 2v4 M7 10v4 M18 18v4" };
    Row accountRow { "Account settings", "Profile, billing and history",
                     "M20 21v-2a7 7 0 0 0-14 0v2 M12 3a4 4 0 1 0 0 8 4 4 0 0 0 0-8" };
    Row audioRow { "Audio settings", "Microphone and playback devices", "M4 10v4 M8 6v12 M12 3v18 M16 6v12 M20 10v4" };
    Row tourRow { "Quick tour", {}, "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18 M9 9a3 3 0 0 1 6 0c0 2-3 2-3 4 M12 16v1" };
    Row aboutRow { "About QORM", {}, "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18 M12 11v6 M12 7v1" };
    CreditBalance creditBalance;
    Row supportRow { "Help & support", {}, {} };
    Row privacyRow { "Privacy policy", {}, {} };
    Row termsRow { "Terms of use", {}, {} };
    Row deletionRow { "Request account deletion", {}, {} };
    Avatar avatar;
    Divider divider;
    juce::ToggleButton advancedToggle { "Advanced mode" }, reduceMotionToggle { "Reduce motion" };
    juce::ComboBox windowSizeBox;
    juce::ToggleButton automaticUpdatesToggle { "Automatic updates" };
    juce::Label automaticUpdatesLabel, updateNoticeLabel;
    juce::ToggleButton warnOverdubToggle { "Warn before Overdub" };
    juce::Label warnOverdubLabel, warnOverdubDescription;
    juce::Label accountNameLabel, versionLabel;
    juce::Label advancedLabel, advancedDescription, reduceMotionLabel, reduceMotionDescription, windowSizeLabel;
    std::vector<juce::Component*> contentComponents;

    juce::TextButton closeButton { "Close menu" }, backButton { "Back to menu" }, authButton { "Sign in" };
    juce::Label titleLabel, noticeLabel;
    Sheet sheet { *this };
    juce::Viewport viewport;
    juce::Component content;
    std::unique_ptr<StandaloneAudioSettings> audioSettings;
    juce::TooltipWindow tooltipWindow { this, 600 };

    WindowsWorkspaceGlass::Slot glass;
    juce::var state, pendingState;
    juce::String page { "menu" }, utility;
    std::function<void()> deferredAction;
    bool open = false, animating = false, inVBlankCallback = false, finishPosted = false;
    juce::int64 generation = 0;
    float progress = 0.0f, fromProgress = 0.0f, toProgress = 0.0f;
    double animationStartMs = 0.0, lastRefreshMs = 0.0;
    std::unique_ptr<juce::VBlankAttachment> vblank;
};

namespace detail
{
// Tests stand in for a display that delivers no vertical blank: with false the drawer
// makes no frame clock and its timer alone finishes a slide.
void setDrawerFrameClockAvailable (bool available) noexcept;   // test seam
} // namespace detail
} // namespace qorm
