#include "account/AccountFiles.h"
#include "editor/ClassicPanels.h"
#include "tests/editor/EditorTestHost.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInAccountService.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using Editor = AudioPluginAudioProcessorEditor;

// A signed-in plug-in editor against the account stand-in.
struct PanelsRig
{
    PanelsRig()
    {
        service.http().on ("GET", "/", [] (const test::RecordedRequest&) { return test::Reply::json (200, "{}"); });
        host.processor->prepareToPlay (44100.0, 512);
        host.signIn (service.account().accessToken);
        host.open();
    }

    Editor& editor() { return *host.editor; }
    AudioPluginAudioProcessor& processor() { return *host.processor; }

    test::StandInAccountService service;
    test::ServiceAddressScope addresses { { service.baseUrl(), "https://qorm.test" } };
    test::EditorHost host;
};

// The pop-up menu open now: it is the modal component while it shows.
juce::Component* openMenu()
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    return modal.getNumModalComponents() > 0 ? modal.getModalComponent (0) : nullptr;
}

// Triggers the menu until it is up. On a display that other tests' windows share, a
// menu that loses the focus closes by itself, with result 0, which both menus ignore.
bool showMenu (const std::function<void()>& trigger)
{
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        trigger();
        if (test::pumpMessagesUntil ([] { return openMenu() != nullptr; }, 1000))
            return true;
    }
    return false;
}

// Ends the open menu as a choice of that item does; the result reaches the menu's
// callback later, on the message loop. Called straight after showMenu, with no
// messages in between that could close it.
void choose (int result)
{
    auto* menu = openMenu();
    ASSERT_NE (menu, nullptr);
    menu->exitModalState (result);
}

juce::var storedSizeId()
{
    const auto preferences = readPreferences();
    return preferences.isObject() ? preferences["sizeID"] : juce::var();
}

//==============================================================================
TEST (PanelCallbacksTopMenu, SizesOneToFourScaleTheWindowAndOtherResultsDoNothing)
{
    const struct { int result, sizeId, width; } cases[] = {
        { 1, 1, 829 }, { 2, 2, 975 }, { 3, 3, 1170 }, { 4, 4, 1365 }, { 5, 2, 975 }, { 99, 2, 975 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.result);
        PanelsRig rig;
        auto& top = rig.editor().getTopPanel();
        ASSERT_TRUE (showMenu ([&top] { top.getMenuButton().triggerClick(); }));
        choose (c.result);
        ASSERT_TRUE (test::pumpMessagesUntil ([] { return openMenu() == nullptr; }, 2000));
        test::pumpMessagesFor (20);

        EXPECT_EQ (rig.editor().getSizeId(), c.sizeId);
        EXPECT_EQ (rig.editor().getWidth(), c.width);
        EXPECT_EQ (storedSizeId(), juce::var (c.sizeId));
        EXPECT_TRUE (rig.editor().isSignedIn());
        // The header is laid out again for the panel's width as it stands.
        EXPECT_EQ (top.getWordMark().getX(), (top.getWidth() - top.getWordMark().getWidth()) / 2);
    }
}

TEST (PanelCallbacksTopMenu, AResultArrivingAfterTheEditorClosedRunsNothing)
{
    enum class Order { chosenThenClosed, closedWhileOpen };
    for (const auto order : { Order::chosenThenClosed, Order::closedWhileOpen })
    {
        PanelsRig rig;
        auto& top = rig.editor().getTopPanel();
        ASSERT_TRUE (showMenu ([&top] { top.getMenuButton().triggerClick(); }));
        if (order == Order::chosenThenClosed)
            choose (4);
        rig.host.close();
        test::pumpMessagesFor (50);

        EXPECT_EQ (openMenu(), nullptr);
        EXPECT_EQ (storedSizeId(), juce::var (2)) << "no size applied to a closed editor";
        EXPECT_TRUE (rig.processor().getAccessToken().isNotEmpty()) << "and no sign-out";
    }
}

//==============================================================================
TEST (PanelCallbacksRecordMenu, AModeChosenWhileTheCaptureIsBusyKeepsTheFlagButRefreshesTheControls)
{
    const struct { const char* name; bool armed; int result; bool overdub, refreshed; } cases[] = {
        { "overdub while idle", false, 2, true, true },
        { "overdub while armed", true, 2, false, true },
        { "record until next clip while armed", true, 1, false, true },
        { "an item the menu does not have", false, 7, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PanelsRig rig;
        auto& group = rig.editor().getRecordControls();
        if (c.armed)
        {
            ASSERT_TRUE (rig.processor().armCapture());
        }
        // Out of step with the processor until the controls are refreshed.
        group.getOverdubSwitch().setToggleState (! c.overdub, juce::dontSendNotification);

        ASSERT_TRUE (showMenu ([&group] { group.getRecordButton().onSecondaryClick(); }));
        choose (c.result);
        ASSERT_TRUE (test::pumpMessagesUntil ([] { return openMenu() == nullptr; }, 2000));
        test::pumpMessagesFor (20);

        EXPECT_EQ (rig.processor().getRecordOverExistingClips(), c.overdub);
        EXPECT_EQ (group.getOverdubSwitch().getToggleState(), c.refreshed ? c.overdub : ! c.overdub);
    }
}
} // namespace
} // namespace qorm
