/*
 * Checks a warning dialog built from two clip counts and the editor it belongs to: its wording,
 * its layout, how it is dismissed and how its buttons are painted. Apart from the launch test, the
 * tests inspect a dialog that is constructed but never shown. The launch test runs it modally,
 * where a dismissal reaches the handler through the message loop and the handler deletes the
 * dialog. In each test the editor component is declared before the dialog, so it outlives it.
 */
#include "editor/StandaloneOverdubWarningDialog.h"
#include "editor/WorkspaceTheme.h"
#include "tests/editor/WidgetTestSupport.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace qorm
{
namespace
{
using Dialog = StandaloneOverdubWarningDialog;
namespace palette = workspaceTheme::palette;

// Shared by every count. It begins with a space because the openings below end on their last noun.
const juce::String explanation = " at or after the recording cursor.\n\nOverdub replaces any clip audio the recording "
                                 "reaches, including its processed result. Audio outside the recorded range is kept.";

TEST (OverdubDialog, MessageCountsTheClipsWithMatchingVerbAndNouns)
{
    // The verb follows the total and each noun its own count: 1 and 1 give "There are" with two
    // singular nouns. A count of zero is left out of the sentence.
    struct Case { int processed, unprocessed; const char* opening; };
    const Case cases[] = {
        { 1, 0, "There is 1 processed clip" },
        { 1, 1, "There are 1 processed clip and 1 unprocessed clip" },
        { 0, 3, "There are 3 unprocessed clips" },
        { 2, 1, "There are 2 processed clips and 1 unprocessed clip" },
        { 0, 1, "There is 1 unprocessed clip" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Dialog::messageFor (c.processed, c.unprocessed), c.opening + explanation) << c.processed << ", " << c.unprocessed;

    juce::Component editor;
    editor.setSize (600, 400);
    Dialog dialog (2, 1, editor);
    EXPECT_EQ (dialog.getName(), "Record over existing clips?");
    ASSERT_EQ (dialog.getNumButtons(), 2);
    EXPECT_EQ (dialog.getButton (0)->getButtonText(), "Cancel");
    EXPECT_EQ (dialog.getButton (1)->getButtonText(), "Record with Overdub");
    EXPECT_EQ (dialog.getButton (1)->getHeight(), 40);
}

TEST (OverdubDialog, CheckBoxWidthFollowsTheEditorBetween180And360)
{
    struct Case { int editorWidth, boxWidth; };
    // The width is the editor's less 64, kept between 180 and 360. So 300 gives 236, 243 gives 179
    // and is raised to 180, and 424 is the first width to reach 360.
    for (const auto& c : { Case { 100, 180 }, Case { 243, 180 }, Case { 300, 236 }, Case { 424, 360 }, Case { 1200, 360 } })
    {
        juce::Component editor;
        editor.setSize (c.editorWidth, 400);
        Dialog dialog (1, 0, editor);
        auto& box = dialog.getRememberChoice();
        EXPECT_EQ (box.getWidth(), c.boxWidth) << c.editorWidth;
        EXPECT_EQ (box.getHeight(), 34);
        EXPECT_EQ (box.getButtonText(), "Don't warn me again");
        EXPECT_FALSE (dialog.dontWarnAgain());
        EXPECT_EQ (box.getParentComponent(), &dialog);
    }
}

TEST (OverdubDialog, LaunchedItFocusesCancelAndItsHandlerReadsTheCheckBoxThenDeletesIt)
{
    struct Case
    {
        const char* name;
        std::function<void (Dialog&)> dismiss;
        bool tick;
        int result;
    };
    // Escape gives the same result as Cancel, 0, and only recording gives 1. The tick is reported
    // whichever way the dialog ends, so a ticked box can come with a result of 0.
    const Case cases[] = {
        { "Escape", [] (Dialog& d) { d.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)); }, false, 0 },
        { "Escape, ticked", [] (Dialog& d) { d.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)); }, true, 0 },
        { "Cancel", [] (Dialog& d) { d.getButton ("Cancel")->triggerClick(); }, false, 0 },
        { "Record with Overdub", [] (Dialog& d) { d.getButton ("Record with Overdub")->triggerClick(); }, true, 1 },
        { "Record with Overdub, unticked", [] (Dialog& d) { d.getButton ("Record with Overdub")->triggerClick(); }, false, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Component editor;
        editor.setSize (600, 400);
        auto dialog = std::make_unique<Dialog> (2, 1, editor);
        // Optionals tell a handler that never ran from one that got 0 or an unticked box.
        std::optional<int> result;
        std::optional<bool> remembered;
        // The check box has to be read before the reset, because the dialog owns it and is gone
        // afterwards.
        dialog->launch ([&] (int r)
        {
            result = r;
            remembered = dialog->dontWarnAgain();
            dialog.reset();
        });
        ASSERT_TRUE (dialog->isCurrentlyModal());
        ASSERT_NE (dialog->getPeer(), nullptr);
        EXPECT_TRUE (dialog->getButton ("Cancel")->hasKeyboardFocus (false));

        if (c.tick)
        {
            // triggerClick only posts the click, so the message loop has to run before the box
            // reads as ticked.
            dialog->getRememberChoice().triggerClick();
            test::pumpMessagesFor (5);
            ASSERT_TRUE (dialog->dontWarnAgain());
            // Ticking may move the focus, so it is put back on Cancel and the dismissal starts as
            // it does in the unticked cases.
            dialog->getButton ("Cancel")->grabKeyboardFocus();
        }
        c.dismiss (*dialog);
        // The handler runs to its end within one message, so once the result is set the dialog has
        // been deleted too and must not be touched.
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return result.has_value(); }, 2000));
        EXPECT_EQ (*result, c.result);
        EXPECT_EQ (remembered, c.tick);
        EXPECT_EQ (dialog, nullptr);
    }
}

TEST (OverdubDialog, OnlyRecordWithOverdubGetsTheAccentFillAndDarkText)
{
    juce::Component editor;
    editor.setSize (600, 400);
    Dialog dialog (0, 2, editor);

    // Within 23 levels on each channel, which takes in glyph pixels slightly blended with the fill
    // but not the faint edges.
    const auto near = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs ((int) a.getRed() - b.getRed()) < 24 && std::abs ((int) a.getGreen() - b.getGreen()) < 24
            && std::abs ((int) a.getBlue() - b.getBlue()) < 24;
    };
    struct Look { juce::Colour fill; bool accentFill; int darkText, lightText; };
    const auto lookOf = [&] (juce::Button& button)
    {
        const auto image = test::paintedImage (button);
        // Ten pixels in at mid-height lies left of the centred text, so this samples the fill
        // alone.
        Look look { image.getPixelAt (10, image.getHeight() / 2), false, 0, 0 };
        look.accentFill = look.fill == palette::accent;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto pixel = image.getPixelAt (x, y);
                look.darkText += near (pixel, palette::background) ? 1 : 0;
                look.lightText += near (pixel, palette::textPrimary) ? 1 : 0;
            }
        return look;
    };

    const auto record = lookOf (*dialog.getButton ("Record with Overdub"));
    EXPECT_TRUE (record.accentFill);
    // A handful of pixels is enough to show that text was drawn in that colour, without depending
    // on the font's exact shapes.
    EXPECT_GT (record.darkText, 5);
    EXPECT_EQ (record.lightText, 0);

    const auto cancel = lookOf (*dialog.getButton ("Cancel"));
    EXPECT_FALSE (cancel.accentFill);
    EXPECT_FALSE (test::looksViolet (cancel.fill));
    EXPECT_GT (cancel.lightText, 5);
}
} // namespace
} // namespace qorm
