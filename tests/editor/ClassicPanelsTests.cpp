#include "editor/ClassicPanels.h"
#include "tests/editor/AraEditorSession.h"
#include "tests/editor/EditorTestHost.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInAccountService.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using Wrapper = juce::AudioProcessor::WrapperType;
using TopPanel = AudioPluginAudioProcessorEditor::TopPanel;

struct PanelsFixture
{
    explicit PanelsFixture (Wrapper wrapper) : host (wrapper)
    {
        // The route is registered before open(), so a request the editor makes to the root path
        // while opening already gets an empty JSON object.
        service.http().on ("GET", "/", [] (const test::RecordedRequest&) { return test::Reply::json (200, "{}"); });
        host.signIn (service.account().accessToken);
        host.open();
    }

    AudioPluginAudioProcessorEditor& editor() { return *host.editor; }
    AudioPluginAudioProcessorEditor::TopPanel& top() { return editor().getTopPanel(); }

    // Declaration order matters here: addresses reads service.baseUrl(), and members are destroyed
    // in reverse, so the host and its editor go before the address override and the service.
    test::StandInAccountService service;
    test::ServiceAddressScope addresses { { service.baseUrl(), "https://qorm.test" } };
    test::EditorHost host;
};

// "text[id]" for each item, sub-menus in brackets, a tick as "*".
juce::String describe (const juce::PopupMenu& menu)
{
    juce::StringArray out;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        auto text = item.text + "[" + juce::String (item.itemID) + "]" + (item.isTicked ? "*" : "");
        if (item.subMenu != nullptr)
            text << " (" << describe (*item.subMenu) << ")";
        out.add (text);
    }
    return out.joinIntoString (", ");
}

//==============================================================================
TEST (ClassicPanelsTop, TheMuteToggleIsAChildOnlyInPluginsAndShowsTheOriginal)
{
    const struct { Wrapper wrapper; bool child; } cases[] = {
        { Wrapper::wrapperType_VST3, true },
        { Wrapper::wrapperType_Standalone, false },
    };
    for (const auto& c : cases)
    {
        PanelsFixture f (c.wrapper);
        auto& top = f.top();
        auto& mute = top.getMuteToggle();
        // The accessor returns the toggle under both wrappers; what differs is whether the panel
        // has taken it as a child.
        EXPECT_EQ (mute.getParentComponent() == &top, c.child) << (int) c.wrapper;
        if (! c.child)
            continue;

        top.setSize (975, 100);
        mute.setVisible (true);
        // setSize() lays out again only when the size really changes, so the layout is run by hand
        // now that the toggle is visible.
        top.resized();
        // Both controls are 25 high and vertically centred: (100 - 25) / 2 = 37.5 gives y = 38
        // here, and (60 - 25) / 2 = 17.5 gives 18 after the resize below.
        EXPECT_EQ (mute.getBounds(), juce::Rectangle<int> (90, 38, 55, 25));
        EXPECT_EQ (top.getMenuButton().getBounds(), juce::Rectangle<int> (35, 38, 30, 25));

        // Hidden, it keeps the bounds it had.
        mute.setVisible (false);
        top.setSize (500, 60);
        EXPECT_EQ (mute.getBounds(), juce::Rectangle<int> (90, 38, 55, 25));
        // The menu button's move to y = 18 shows that the layout did run, so the toggle's
        // unchanged bounds come from being skipped while hidden.
        EXPECT_EQ (top.getMenuButton().getBounds(), juce::Rectangle<int> (35, 18, 30, 25));

        auto& p = *f.host.processor;
        ASSERT_FALSE (p.isOriginalShown());
        mute.setVisible (true);
        mute.triggerClick();
        // triggerClick() posts a message instead of clicking at once, so the toggle and the
        // processor change only while the loop runs.
        test::pumpMessagesFor (50);
        EXPECT_TRUE (mute.getToggleState());
        EXPECT_TRUE (p.isOriginalShown());
        mute.triggerClick();
        test::pumpMessagesFor (50);
        EXPECT_FALSE (p.isOriginalShown());

        // The processor never sets the toggle back.
        p.showOriginal (true);
        // The second click left the toggle off. Building the workspace state with the processor's
        // flag now on must not copy that flag into the toggle.
        f.editor().buildWorkspaceState();
        EXPECT_FALSE (mute.getToggleState());
    }
}

TEST (ClassicPanelsTop, TheMenuTicksTheSizeAndItsResultsNeedALiveEditor)
{
    PanelsFixture f (Wrapper::wrapperType_VST3);
    EXPECT_EQ (describe (f.top().buildDropdownMenu()),
               "Scale Window[0] (85%[1], 100%[2]*, 120%[3], 140%[4]), Log Out[100]");

    // The handle is used again after the editor has closed, which a plain pointer would not allow.
    const auto handle = EditorHandle::forEditor (&f.editor());
    TopPanel::applyMenuResult (handle, 3);
    EXPECT_EQ (f.editor().getSizeId(), 3);
    // Item 3 is 120 %, and 975 x 1.2 = 1170.
    EXPECT_EQ (f.editor().getWidth(), 1170);
    EXPECT_EQ (describe (f.top().buildDropdownMenu()),
               "Scale Window[0] (85%[1], 100%[2], 120%[3]*, 140%[4]), Log Out[100]");

    // 0 is what a JUCE menu returns when dismissed, 5 is one past the last size and 99 is one
    // below Log Out.
    for (auto ignored : { 0, 5, 99 })
        TopPanel::applyMenuResult (handle, ignored);
    EXPECT_EQ (f.editor().getSizeId(), 3);
    EXPECT_TRUE (f.editor().isSignedIn());

    TopPanel::applyMenuResult (handle, TopPanel::logOutItemId);
    EXPECT_FALSE (f.editor().isSignedIn());

    f.host.close();
    // There is no expectation to check: the call has to return without touching the closed editor.
    TopPanel::applyMenuResult (handle, 1);   // nothing left to reach
}

TEST (ClassicPanelsTop, WordMarkAndVersionLabel)
{
    PanelsFixture f (Wrapper::wrapperType_VST3);
    auto& top = f.top();
    top.setSize (975, 100);
    top.resized();
    // The mark is centred in the panel: 273 + 428 / 2 = 487 and 19 + 62 / 2 = 50. Without an image
    // it shrinks to an empty rectangle at that same centre.
    EXPECT_EQ (top.getWordMark().getBounds(), juce::Rectangle<int> (273, 19, 428, 62));
    EXPECT_EQ (top.getVersionLabel().getText(), "v2.0.3");
    EXPECT_EQ (top.getVersionLabel().getBounds(), juce::Rectangle<int> (0, 0, 60, 23));

    top.getWordMark().setImage (juce::Image());
    top.resized();
    EXPECT_EQ (top.getWordMark().getBounds(), juce::Rectangle<int> (487, 50, 0, 0));

    EXPECT_EQ (classicArtwork::muteIcon (false).getBounds(), juce::Rectangle<int> (0, 0, 400, 400));
    EXPECT_EQ (classicArtwork::muteIcon (true).getBounds(), juce::Rectangle<int> (0, 0, 400, 400));
}

TEST (ClassicPanelsBottom, ColumnsAndTheStatusBox)
{
    PanelsFixture f (Wrapper::wrapperType_VST3);
    auto& bottom = f.editor().getBottomPanel();
    auto& buttons = f.editor().getRecordControls();
    juce::Component& middle = bottom.getMiddleGroup();
    juce::Component& sliders = bottom.getSliderGroup();
    ASSERT_EQ (buttons.getParentComponent(), &f.editor()) << "the workspace layout holds the record controls";
    const auto held = buttons.getBounds();
    bottom.setSize (900, 160);
    bottom.resized();
    // At 900 wide the columns run 10 to 200 for the buttons, 200 to 500 for the middle group and,
    // after a gap of 15, 515 to 895 for the sliders.
    EXPECT_EQ (middle.getBounds(), juce::Rectangle<int> (200, 0, 300, 160));
    EXPECT_EQ (sliders.getBounds(), juce::Rectangle<int> (515, 0, 380, 160));
    EXPECT_EQ (buttons.getBounds(), held) << "the editor places them, not the panel";

    // Adding the controls here takes them away from the editor. As a child of the panel they get
    // its left column on the next layout.
    bottom.addAndMakeVisible (buttons);
    bottom.resized();
    EXPECT_EQ (buttons.getBounds(), juce::Rectangle<int> (10, 0, 190, 160));

    auto& main = f.editor().getMainPanel();
    main.setSize (400, 300);
    EXPECT_EQ (main.getTextBox().getText(), "Ready for Processing...");
    EXPECT_EQ (main.getTextBox().getBounds(), juce::Rectangle<int> (0, 0, 400, 300));
    EXPECT_TRUE (main.getTextBox().isMultiLine());
}

//==============================================================================
TEST (ClassicPanelsAra, UnderAraTheMenuOnlyLogsOutAndTheControlsStayQuiet)
{
    test::AraEditorSession session;
    auto& processor = session.processor();
    processor.setAccessToken ("ara-token");
    processor.setAccountSession ("ara-token", "singer");
    auto made = session.openEditor();
    // The pointer is borrowed; made keeps the editor alive for the rest of the test.
    auto* editor = dynamic_cast<AudioPluginAudioProcessorEditor*> (made.get());
    ASSERT_NE (editor, nullptr);

    auto& top = editor->getTopPanel();
    EXPECT_EQ (describe (top.buildDropdownMenu()), "Log Out[100]");
    EXPECT_EQ (top.getMuteToggle().getParentComponent(), nullptr);

    auto& group = editor->getRecordControls();
    EXPECT_EQ (group.getRecordButton().getCaption(), "Capture");
    EXPECT_FALSE (group.getOverdubSwitch().isVisible());
    EXPECT_FALSE (group.getMonitorSwitch().isVisible());
    // The handler is called directly, so it has finished before the next line and no messages need
    // pumping.
    group.getRecordButton().onClick();
    EXPECT_FALSE (group.getRecordButton().isArmed());
}
} // namespace
} // namespace qorm
