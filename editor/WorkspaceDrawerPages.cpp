/*
 * Builds the drawer's controls and fills its pages from the state document. All page controls are
 * children of one scrolled component and start hidden; showPage hides them, then resized leads to
 * layoutPage, which places and shows those of the current page. refreshFromState copies the state
 * into the controls without notifications, so a refresh never sends a command back. User changes
 * go the other way, through setPreference or sendAction. Pages whose contents depend on the state
 * are laid out again during a refresh.
 */
#include "editor/WorkspaceDrawerOverlay.h"

#include "account/AccountProfile.h"
#include "standalone/StandaloneAudioSettings.h"

#include <utility>

namespace qorm
{
namespace
{
namespace palette = workspaceTheme::palette;

// A key read from the state document: its default when it or an object on its path is
// missing, otherwise converted the way juce::var converts.
bool readBool (const juce::var& value, bool fallback)
{
    return value.isVoid() ? fallback : (bool) value;
}

int readInt (const juce::var& value, int fallback)
{
    return value.isVoid() ? fallback : (int) value;
}

// More than one device type puts the type list in the chooser; a device's control
// panel adds its button.
int audioSettingsHeight (const StandaloneAudioSettings& panel)
{
    // One device type without a control panel gives 424; several types and a control panel give
    // 500 + 52 = 552.
    auto& manager = panel.getDeviceManager();
    const auto types = manager.getAvailableDeviceTypes().size();
    auto* device = manager.getCurrentAudioDevice();
    return (types > 1 ? 500 : 424) + (device != nullptr && device->hasControlPanel() ? 52 : 0);
}
} // namespace

WorkspaceDrawerOverlay::WorkspaceDrawerOverlay()
{
    setLookAndFeel (&style);
    tooltipWindow.setLookAndFeel (&style);
    // The scrim and the rounded-off slide need what lies beneath to show through, so neither the
    // window nor the sheet may claim to be opaque.
    setOpaque (false);
    sheet.setOpaque (false);
    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    setTitle ("Your QORM");

    supportRow.fontHeight = privacyRow.fontHeight = termsRow.fontHeight = deletionRow.fontHeight = 12.0f;
    supportRow.fontWeight = privacyRow.fontWeight = termsRow.fontWeight = deletionRow.fontWeight = 400;

    const auto primary = palette::textPrimary, muted = palette::textMuted;
    const auto left = juce::Justification::centredLeft;
    addLabel (automaticUpdatesLabel, "Automatic updates", 12.0f, 400, primary, left);
    addLabel (updateNoticeLabel, {}, 12.0f, 400, muted, juce::Justification::topLeft);
    addLabel (warnOverdubLabel, "Warn before Overdub", 12.0f, 400, primary, left);
    addLabel (warnOverdubDescription, "Before replacing existing clip audio.", 11.0f, 400, muted, left);
    addLabel (accountNameLabel, {}, 14.0f, 700, primary, left);
    addLabel (versionLabel, {}, 12.0f, 400, muted, left);
    addLabel (advancedLabel, "Advanced mode", 12.0f, 400, primary, left);
    addLabel (advancedDescription, "Set pitch manually, without suggestions.", 11.0f, 400, muted, left);
    addLabel (reduceMotionLabel, "Reduce motion", 12.0f, 400, primary, left);
    addLabel (reduceMotionDescription, "Use quieter transitions.", 11.0f, 400, muted, left);
    addLabel (windowSizeLabel, "Window size", 12.0f, 400, primary, left);
    accountNameLabel.setComponentID ("account-name");
    // Must follow addLabel, which switches mouse clicks off for its label.
    accountNameLabel.setInterceptsMouseClicks (true, true);   // for its tooltip

    windowSizeBox.setTitle ("Window size");
    // The item ids are the values of the "size" preference, both sent and read back, so they must
    // keep their meaning when items are added or reordered; 2, or 100%, is the default.
    windowSizeBox.addItem ("85%", 1);
    windowSizeBox.addItem ("100%", 2);
    windowSizeBox.addItem ("120%", 3);
    windowSizeBox.addItem ("140%", 4);
    automaticUpdatesToggle.setDescription ("Applies to the QORM app and plug-ins on this computer. Downloads and pending "
                                           "installations stop when switched off.");

    // showPage hides exactly these. A control that layoutPage places but this list lacks would
    // stay visible on the other pages. The audio panel is made later and is handled separately.
    contentComponents = { &settingsRow, &accountRow, &audioRow, &tourRow, &aboutRow, &creditBalance, &supportRow,
                          &privacyRow, &termsRow, &deletionRow, &avatar, &divider, &advancedToggle, &reduceMotionToggle,
                          &windowSizeBox, &automaticUpdatesToggle, &automaticUpdatesLabel, &updateNoticeLabel,
                          &warnOverdubToggle, &warnOverdubLabel, &warnOverdubDescription, &accountNameLabel,
                          &versionLabel, &advancedLabel, &advancedDescription, &reduceMotionLabel,
                          &reduceMotionDescription, &windowSizeLabel };
    for (auto* child : contentComponents)
        content.addChildComponent (child);

    // Goes through openAudioSettings instead of showPage, because the panel may still have to be
    // created.
    audioRow.onClick = [this] { openAudioSettings(); };
    settingsRow.onClick = [this] { showPage ("settings"); };
    aboutRow.onClick = [this] { showPage ("about"); };
    // Account, tour and support close the drawer first and then hand over their destination;
    // privacy and deletion are sent as commands while it stays open.
    accountRow.onClick = [this] { openUtility ("account"); };
    tourRow.onClick = [this] { openUtility ("tour"); };
    supportRow.onClick = [this] { openUtility ("support"); };
    privacyRow.onClick = [this] { sendAction ("utility", "destination", "privacy"); };
    termsRow.onClick = [this] { openTermsOfUse(); };
    deletionRow.onClick = [this] { sendAction ("utility", "destination", "delete-account"); };
    const std::pair<juce::ToggleButton*, const char*> preferenceToggles[] {
        { &advancedToggle, "advancedMode" }, { &reduceMotionToggle, "reduceMotion" },
        { &automaticUpdatesToggle, "automaticUpdates" }, { &warnOverdubToggle, "warnBeforeOverdub" } };
    // A structured binding cannot be captured by name in C++17, hence toggle = toggle. The button
    // has already flipped when onClick runs, so getToggleState gives the new value.
    for (const auto& [toggle, preference] : preferenceToggles)
        toggle->onClick = [this, toggle = toggle, name = juce::String (preference)]
        { setPreference (name, toggle->getToggleState()); };
    windowSizeBox.onChange = [this] { setPreference ("size", windowSizeBox.getSelectedId()); };

    closeButton.onClick = [this] { setOpen (false, shouldReduceMotion()); };
    backButton.onClick = [this] { showPage ("menu"); };
    authButton.setComponentID ("drawer-auth");
    authButton.onClick = [this] { signInOrOut(); };

    addLabel (titleLabel, "Your QORM", 18.0f, 600, primary, left);
    addLabel (noticeLabel, {}, 11.0f, 400, muted, juce::Justification::centredRight);
    sheet.addAndMakeVisible (titleLabel);
    sheet.addAndMakeVisible (closeButton);
    sheet.addAndMakeVisible (noticeLabel);
    // These two start hidden: showPage shows the back button away from the menu, and
    // refreshFromState shows the sign-in button.
    sheet.addChildComponent (backButton);
    sheet.addChildComponent (authButton);
    sheet.addAndMakeVisible (viewport);

    // The false keeps ownership here: content is a member, and the viewport must not delete it.
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false, true, false);
    viewport.setScrollBarThickness (6);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, palette::outline);
    addAndMakeVisible (sheet);

    // Focus rings are for keyboard navigation only.
    for (auto* button : std::initializer_list<juce::Button*> { &settingsRow, &accountRow, &audioRow, &tourRow, &aboutRow,
                          &creditBalance, &supportRow, &privacyRow, &termsRow, &deletionRow, &advancedToggle,
                          &reduceMotionToggle, &automaticUpdatesToggle, &warnOverdubToggle, &closeButton, &backButton,
                          &authButton })
        button->setMouseClickGrabsKeyboardFocus (false);
}

void WorkspaceDrawerOverlay::addLabel (juce::Label& label, const juce::String& text, float height, int weight,
                                       juce::Colour colour, juce::Justification justification)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (workspaceTheme::weightedUiFont (height, weight));
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (justification);
    // Without the default border the text starts exactly at the label's bounds, in line with the
    // rows.
    label.setBorderSize ({});
    label.setInterceptsMouseClicks (false, false);
}

bool WorkspaceDrawerOverlay::isStandaloneState() const
{
    return state["playbackMode"].toString() == "standalone";
}

void WorkspaceDrawerOverlay::openAudioSettings()
{
    // Whether the panel is on offer depends on the playback mode, so the state is read before the
    // test.
    refreshFromState();
    if (! isStandaloneState() || ! createAudioSettings)
        return;
    // Created on first use and then kept, so later visits show the same panel. If the factory
    // returns null, the drawer stays on its present page.
    if (audioSettings == nullptr)
    {
        audioSettings = createAudioSettings();
        if (audioSettings == nullptr)
            return;
        content.addChildComponent (*audioSettings);
    }
    // The order matters: opening shows the menu page, which would replace the audio page if it
    // were set first. On an open drawer the call has no effect.
    setOpen (true, shouldReduceMotion());
    showPage ("audio");
}

void WorkspaceDrawerOverlay::openTermsOfUse()
{
    const auto standalone = isStandaloneState();
    // The standalone app and the AudioUnitv3 format both go to "appleeula", other formats to
    // "terms".
    const auto destination = standalone || state["format"].toString() == "AudioUnitv3" ? "appleeula" : "terms";
    sendAction ("utility", "destination", destination);
}

void WorkspaceDrawerOverlay::signInOrOut()
{
    // The action is chosen at the click and stored, so a state change during the slide cannot turn
    // a sign-out into a sign-in. It is sent once the drawer has closed.
    const juce::String action = isSignedIn() ? "signOut" : "signIn";
    deferredAction = [this, action] { sendAction (action); };
    setOpen (false, shouldReduceMotion());
}

void WorkspaceDrawerOverlay::showPage (const juce::String& newPage)
{
    // Hiding everything first lets layoutPage just show what it places. A name outside the known
    // pages would give an empty page titled "About QORM"; applyState filters for that.
    for (auto* child : contentComponents)
        child->setVisible (false);
    if (audioSettings != nullptr)
        audioSettings->setVisible (false);

    page = newPage;
    const auto title = page == "menu"       ? "Your QORM"
                     : page == "settings"   ? "Settings"
                     : page == "audio"      ? "Audio settings"
                                            : "About QORM";
    titleLabel.setText (title, juce::dontSendNotification);
    setTitle (title);
    backButton.setVisible (page != "menu");
    viewport.setViewPosition (0, 0);
    // Called directly because the size has not changed, yet the title's position and the page's
    // controls have.
    resized();
    // The control that had the focus may just have been hidden, so the drawer takes it, which
    // keeps Escape working. During setOpen the window is not yet visible here, and setOpen takes
    // the focus itself.
    if (isVisible() && isShowing())
        grabKeyboardFocus();
}

void WorkspaceDrawerOverlay::resized()
{
    // A host narrower than 360 gets a sheet across its full width.
    const auto w = std::min (getWidth(), 360), h = getHeight();
    sheet.setSize (w, h);
    // The sheet hangs from the right edge, so a new width also moves it, even in the middle of a
    // slide.
    layoutSheet();

    // Away from the menu the title starts at 57 to clear the back button, which ends at 46.
    titleLabel.setBounds (page == "menu" ? juce::Rectangle<int> (20, 18, w - 86, 32) : juce::Rectangle<int> (57, 18, w - 123, 32));
    backButton.setBounds (12, 18, 34, 34);
    closeButton.setBounds (w - 54, 18, 34, 34);
    // The viewport leaves 88 above for the title and 62 below for the sign-in button, and keeps a
    // height of at least 1 in a very low window.
    viewport.setBounds (20, 88, w - 40, std::max (h - 150, 1));
    authButton.setBounds (20, h - 55, 104, 44);
    noticeLabel.setBounds (w - 174, h - 48, 154, 30);
    layoutPage();
}

void WorkspaceDrawerOverlay::refreshFromState()
{
    if (stateProvider)
        state = stateProvider();

    if (audioSettings != nullptr)
    {
        // A change of audio device can alter the panel's height, so its page is measured again on
        // each refresh.
        audioSettings->updateStatus();
        if (page == "audio")
            layoutPage();
    }

    // A missing entry counts as connected. The same value disables the links that are sent as
    // commands and adds "Offline" to the credit caption.
    const auto canProcess = readBool (state["connection"]["canProcess"], true);
    for (auto* link : { &privacyRow, &termsRow, &deletionRow })
        link->setEnabled (canProcess);

    const auto preferences = state["preferences"];
    advancedToggle.setToggleState (readBool (preferences["advancedMode"], false), juce::dontSendNotification);
    reduceMotionToggle.setToggleState (readBool (preferences["reduceMotion"], false), juce::dontSendNotification);
    automaticUpdatesToggle.setToggleState (readBool (preferences["automaticUpdates"], true), juce::dontSendNotification);
    warnOverdubToggle.setToggleState (readBool (preferences["warnBeforeOverdub"], true), juce::dontSendNotification);
    updateNoticeLabel.setText (preferences["updateNotice"].toString(), juce::dontSendNotification);
    // Must follow the update notice's text, since layoutPage reserves room for the notice just
    // when it is not empty.
    if (page == "settings")
        layoutPage();

    windowSizeBox.setSelectedId (readInt (preferences["size"], 2), juce::dontSendNotification);

    const auto profile = state["accountProfile"];
    const auto name = accountDisplayName (state["account"]["username"].toString(), profile, "Your account");
    avatar.setProfile (name, profile["photo"].toString());
    accountNameLabel.setText (name, juce::dontSendNotification);
    accountNameLabel.setTooltip (name);

    const auto balance = state["credits"]["balance"];
    // A missing balance stays void and appears as a dash; cast to an integer it would read as 0
    // credits.
    creditBalance.setBalance (balance.isVoid() ? juce::var() : juce::var ((juce::int64) balance), canProcess);

    const auto authText = isSignedIn() ? "Sign out" : "Sign in";
    // Compared first so that the regular refresh does not repaint the button each time.
    if (authButton.getButtonText() != authText)
    {
        authButton.setButtonText (authText);
        authButton.repaint();
    }
    authButton.setVisible (true);

    versionLabel.setText ("QORM " + state["pluginVersion"].toString(), juce::dontSendNotification);
}

void WorkspaceDrawerOverlay::layoutPage()
{
    // Leaves 8 pixels for the scroll bar, which is 6 thick: a sheet of 360 has a viewport of 320
    // and rows 312 wide.
    const auto b = std::max (viewport.getWidth() - 8, 1);
    // Shows what it places but hides nothing; hiding is up to showPage, or to the branches below
    // when a control goes away while its page stays.
    const auto place = [] (juce::Component& child, int x, int y, int w, int h)
    {
        child.setBounds (x, y, w, h);
        child.setVisible (true);
    };

    // This small height remains when the page places nothing, as on the audio page without a
    // panel.
    auto height = 16;
    if (page == "menu")
    {
        place (avatar, 0, 6, 40, 40);
        place (accountNameLabel, 54, 6, b - 54, 40);
        place (creditBalance, 0, 64, b, 76);
        place (divider, 0, 160, b, 1);
        place (accountRow, 0, 173, b, 64);
        // The rows below move down by one row when the audio row is there. With it, settings
        // starts at 301, the about row ends at 461 and the height is 473; without it they are 237,
        // 397 and 409.
        auto y = 237;
        if (isStandaloneState())
        {
            place (audioRow, 0, y, b, 64);
            y += 64;
        }
        place (settingsRow, 0, y, b, 64);
        place (tourRow, 0, y + 64, b, 48);
        place (aboutRow, 0, y + 112, b, 48);
        height = y + 172;
    }
    else if (page == "settings")
    {
        place (advancedLabel, 0, 4, b - 36, 25);
        place (advancedDescription, 0, 29, b - 36, 22);
        place (advancedToggle, b - 24, 16, 24, 24);
        place (reduceMotionLabel, 0, 79, b - 36, 25);
        place (reduceMotionDescription, 0, 104, b - 36, 22);
        place (reduceMotionToggle, b - 24, 91, 24, 24);
        place (windowSizeLabel, 0, 154, b - 118, 52);
        place (windowSizeBox, b - 106, 163, 106, 34);
        // Each section takes 75 from its start to the next one, so y moves from 229 to 304 when
        // the overdub warning is shown.
        auto y = 229;
        if (isStandaloneState())
        {
            place (warnOverdubLabel, 0, 229, b - 36, 25);
            place (warnOverdubDescription, 0, 254, b - 36, 22);
            place (warnOverdubToggle, b - 24, 241, 24, 24);
            y = 304;
        }
        if (readBool (state["nativeUpdatesAvailable"], false))
        {
            place (automaticUpdatesLabel, 0, y, b - 36, 52);
            place (automaticUpdatesToggle, b - 24, y + 14, 24, 24);
            if (updateNoticeLabel.getText().isNotEmpty())
            {
                place (updateNoticeLabel, 0, y + 75, b, 44);
                // The switch and its notice take 75 + 44 = 119. In the standalone app y becomes
                // 423 and the page 435 high; without a notice they are 379 and 391.
                y += 119;
            }
            else
            {
                updateNoticeLabel.setVisible (false);
                y += 75;
            }
        }
        else
        {
            // refreshFromState lays this page out again without the hiding in showPage, so update
            // controls that are no longer offered must be hidden here.
            automaticUpdatesLabel.setVisible (false);
            automaticUpdatesToggle.setVisible (false);
            updateNoticeLabel.setVisible (false);
        }
        height = y + 12;
    }
    else if (page == "audio")
    {
        if (audioSettings != nullptr)
        {
            const auto h = audioSettingsHeight (*audioSettings);
            place (*audioSettings, 0, 4, b, h);
            // The panel starts at 4, so 12 pixels remain below it: a panel of 424 gives 440.
            height = h + 16;
        }
    }
    else if (page == "about")
    {
        place (supportRow, 0, 4, b, 48);
        place (privacyRow, 0, 52, b, 48);
        place (termsRow, 0, 100, b, 48);
        place (deletionRow, 0, 148, b, 48);
        place (versionLabel, 0, 216, b, 28);
        height = 256;
    }
    // Set last, when the page's height is known; the viewport scrolls as far as this size exceeds
    // its own.
    content.setSize (b, height);
}
} // namespace qorm
