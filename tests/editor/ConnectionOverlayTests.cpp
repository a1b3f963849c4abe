/*
 * Checks the overlay that covers a workspace editor while its page can't be used, starting from
 * static geometry and ending with a live editor. setStatus and setRecoveryActions decide what the
 * overlay paints and which of its five buttons show, and these tests read the result from button
 * bounds and painted pixels. setTargetArea and setShown say where and whether it is wanted, then
 * updatePlacement moves it between being a child of the editor and a window of its own. Button
 * clicks and the shown callback arrive through the message loop, so tests pump messages before
 * counting them.
 */
#include "editor/WorkspaceConnectionOverlay.h"
#include "tests/editor/EditorTestHost.h"
#include "tests/editor/NativeOverlayRig.h"
#include "tests/editor/WidgetTestSupport.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace qorm
{
namespace
{
using Overlay = WorkspaceConnectionOverlay;
using Rect = juce::Rectangle<int>;

// The five buttons in the order the overlay makes them: retry, cancel, original, clip, play.
std::array<juce::TextButton*, 5> buttonsOf (Overlay& overlay)
{
    // Value-initialised, so a slot stays null if the overlay has fewer than five buttons. Callers
    // index the array by position, so the order in which the overlay adds its buttons is part of
    // what these tests rely on.
    std::array<juce::TextButton*, 5> buttons {};
    size_t n = 0;
    for (auto* child : overlay.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && n < buttons.size())
            buttons[n++] = button;
    // EXPECT rather than ASSERT because this function returns a value, and a failing gtest ASSERT
    // needs a void function to return from.
    EXPECT_EQ (n, buttons.size());
    return buttons;
}

// The test tables fill this by position, so the order of the members matters: a new flag in the
// middle would shift the meaning of existing rows. Flags left off the end of a row stay false.
struct Inputs
{
    bool opening = false, update = false, job = false, cancelEnabled = false, cancelPending = false, signInOpening = false;
    bool original = false, clip = false, play = false;
};

// Sends one row to the overlay through both setters. Reduced motion and playing are fixed at false
// and the caption is empty, so a row varies just what affects the buttons. Both calls matter to
// the layout: retry sits at y 370 with nothing saved and at 319 once a clip adds a row below it.
void apply (Overlay& overlay, const Inputs& in)
{
    overlay.setStatus (in.opening, in.update, false, in.job, in.cancelEnabled, in.cancelPending, in.signInOpening);
    overlay.setRecoveryActions (in.original, in.clip, in.play, false, {});
}

TEST (ConnectionOverlayCard, HeightFollowsTheButtonRowsAndTheCardStaysOnScreen)
{
    // recovery counts the buttons for saved audio, from 0 to 3, and topRow says whether the row
    // for retry and cancel is there. One and two recovery buttons give the same height because two
    // share a row; the third adds 52.
    struct Case { int width, height, recovery; bool topRow; Rect card; };
    // The card is centred: with 600 x 600 and a height of 166, x is (600 - 440) / 2 = 80 and y is
    // (600 - 166) / 2 = 217. A width of 100 leaves 24 on each side, hence 52. When the card is
    // taller than the overlay, y stops at 8 instead of going negative, so the top of the card
    // stays in view.
    const Case cases[] = {
        { 600, 600, 0, false, { 80, 217, 440, 166 } },
        { 600, 600, 0, true, { 80, 178, 440, 244 } },
        { 600, 600, 1, false, { 80, 165, 440, 270 } },
        { 600, 600, 2, false, { 80, 165, 440, 270 } },
        { 600, 600, 1, true, { 80, 127, 440, 346 } },
        { 600, 600, 2, true, { 80, 127, 440, 346 } },
        { 600, 600, 3, false, { 80, 139, 440, 322 } },
        { 600, 600, 3, true, { 80, 101, 440, 398 } },
        { 100, 600, 0, true, { 24, 178, 52, 244 } },    // narrower than the widest card
        { 20, 30, 0, false, { 9, 8, 1, 166 } },         // tiny: one pixel wide, at y 8
        { 0, 0, 3, true, { 0, 8, 1, 398 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Overlay::cardBounds (c.width, c.height, c.recovery, c.topRow), c.card)
            << c.width << " x " << c.height << ", " << c.recovery << " recovery buttons, top row " << c.topRow;
}

TEST (ConnectionOverlayCard, ButtonsShowAndSitByTheStatusAndTheSavedAudio)
{
    struct Case
    {
        const char* name;
        Inputs in;
        // One rectangle for each button, in the order of buttonsOf, relative to the overlay.
        std::array<Rect, 5> bounds;   // empty: hidden
        const char* cancelText = "Cancel job";
    };
    // A default rectangle has no width or height, so isEmpty is true and the loop below reads it
    // as a hidden button.
    const Rect none;
    // Rows are placed up from the bottom of the card. With a job running and all three saved, the
    // card spans y 101 to 499: play at 447 ends at 491, 8 above the edge, and the row above starts
    // 52 higher at 395 (44 plus a gap of 8). Two buttons in a row take 216 + 8 + 216 = 440, while
    // one alone gets the full 440.
    const Case cases[] = {
        { "unavailable, nothing saved", {}, { Rect (80, 370, 440, 44), none, none, none, none } },
        { "update required", { false, true }, { none, none, none, none, none } },
        { "update required while a job runs", { false, true, true, true },
          { none, Rect (80, 370, 440, 44), none, none, none } },
        { "update required with a saved clip", { false, true, false, false, false, false, false, true },
          { none, none, none, Rect (80, 383, 440, 44), none } },
        { "unavailable with the original and the clip", { false, false, false, false, false, false, true, true },
          { Rect (80, 319, 440, 44), none, Rect (80, 421, 216, 44), Rect (304, 421, 216, 44), none } },
        { "unavailable with only playback", { false, false, false, false, false, false, false, false, true },
          { Rect (80, 319, 440, 44), none, none, none, Rect (80, 421, 440, 44) } },
        { "a job runs, all three saved", { false, false, true, true, false, false, true, true, true },
          { Rect (80, 293, 216, 44), Rect (304, 293, 216, 44), Rect (80, 395, 216, 44), Rect (304, 395, 216, 44),
            Rect (80, 447, 440, 44) } },
        { "update required, all three saved", { false, true, false, false, false, false, true, true, true },
          { none, none, Rect (80, 357, 216, 44), Rect (304, 357, 216, 44), Rect (80, 409, 440, 44) } },
        { "cancellation pending", { false, false, true, false, true },
          { Rect (80, 370, 216, 44), Rect (304, 370, 216, 44), none, none, none }, "Cancellation pending" },
        { "a job runs that cannot be cancelled", { false, false, true }, { Rect (80, 370, 440, 44), none, none, none, none } },
        { "opening, with audio saved", { true, false, true, true, false, false, true, true, true },
          { none, none, none, none, none } },
        { "sign-in opening, with audio saved", { false, false, true, true, false, true, true, true, true },
          { none, none, none, none, none } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh overlay for each row, so no button state carries over from the row before.
        Overlay overlay;
        overlay.setSize (600, 600);
        apply (overlay, c.in);
        const auto buttons = buttonsOf (overlay);
        for (size_t i = 0; i < buttons.size(); ++i)
        {
            const auto& expected = c.bounds[i];
            // isVisible reads the button's own flag, so it works although the overlay itself is on
            // no screen here. Hidden buttons have their bounds left unchecked, since they may keep
            // those of an earlier layout.
            EXPECT_EQ (buttons[i]->isVisible(), ! expected.isEmpty()) << buttons[i]->getButtonText();
            if (! expected.isEmpty())
            {
                EXPECT_EQ (buttons[i]->getBounds(), expected) << buttons[i]->getButtonText();
            }
        }
        // Visible and enabled are separate for cancel: while a cancellation is pending the button
        // stays in place with other text but can't be pressed. A job that can't be cancelled, with
        // nothing pending, hides it.
        if (buttons[1]->isVisible())
        {
            EXPECT_EQ (buttons[1]->getButtonText(), c.cancelText);
            EXPECT_EQ (buttons[1]->isEnabled(), c.in.cancelEnabled);
        }
    }
}

TEST (ConnectionOverlayCard, RetryIsDisabledWhileOpeningOrWhenAnUpdateIsRequiredAndPlayReadsPause)
{
    Overlay overlay;
    overlay.setSize (600, 600);
    // Fetched once and used through all the status changes below: the overlay updates the same
    // button objects instead of making new ones.
    auto buttons = buttonsOf (overlay);
    // The statuses go to one overlay in turn, so this also checks that retry comes back after
    // being disabled. The last argument is the sign-in screen, which hides retry but leaves it
    // enabled.
    overlay.setStatus (false, false, false, false, false, false, true);
    EXPECT_TRUE (buttons[0]->isEnabled()) << "hidden behind the sign-in screen, not disabled";
    overlay.setStatus (true, false, false, false, false, false, false);
    EXPECT_FALSE (buttons[0]->isEnabled());
    overlay.setStatus (false, true, false, false, false, false, false);
    EXPECT_FALSE (buttons[0]->isEnabled());
    overlay.setStatus (false, false, false, false, false, false, false);
    EXPECT_TRUE (buttons[0]->isEnabled());

    // The fourth argument says whether the clip is playing, and it changes the text of the same
    // button. Going from true to false checks that the text changes back as well.
    overlay.setRecoveryActions (false, false, true, true, {});
    EXPECT_EQ (buttons[4]->getButtonText(), "Pause clip");
    overlay.setRecoveryActions (false, false, true, false, {});
    EXPECT_EQ (buttons[4]->getButtonText(), "Play clip");
}

TEST (ConnectionOverlayCard, TheOpeningScreenGivesWayToTheCardWhenAnUpdateIsRequired)
{
    const juce::Colour warning (0xffe2b781);
    // card is the expected outcome: a required update wins over opening, and without an update
    // either opening or sign-in opening brings the opening screen.
    struct Case { bool opening, update, signInOpening, card; };
    const Case cases[] = {
        { true, false, false, false },
        { false, false, true, false },
        { true, true, false, true },
        { false, false, false, true },
        { false, true, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "opening " << c.opening << ", update " << c.update << ", sign-in " << c.signInOpening);
        Overlay overlay;
        overlay.setSize (600, 600);
        // Reduced motion is on, so the bars have a fixed height and the sampled pixel doesn't
        // depend on when the image is painted.
        overlay.setStatus (c.opening, c.update, true, false, false, false, c.signInOpening);
        const auto image = test::paintedImage (overlay);

        // The middle bar of the opening screen, and the warning sign's stroke on the card.
        const auto bar = image.getPixelAt (300, juce::jmax ((600 - 242) / 2, 8) + 30);
        // The probe must use the same card height as the overlay. Without an update or opening,
        // retry makes a top row, so the card starts at y 178 and the sign is sampled at y 198;
        // with an update it starts at 217 and the sample is at 237.
        const auto card = Overlay::cardBounds (600, 600, 0, ! c.update && ! c.opening);
        const auto sign = image.getPixelAt (card.getCentreX(), card.getY() + 20);
        // Both pixels are checked in each case, so painting the two screens on top of each other
        // fails as well as painting the wrong one. The bar pixel is at y 179 + 30 = 209.
        EXPECT_EQ (test::looksViolet (bar), ! c.card);
        // The warning colour has a red of 226, so 215 to 237 passes. The margin allows for the
        // blending of the stroke's edges.
        EXPECT_EQ (sign.getRed() > 200 && std::abs ((int) sign.getRed() - (int) warning.getRed()) < 12, c.card);
    }
}

TEST (ConnectionOverlayCard, ALongCaptionIsCutAndAnEmptyOneBringsTheStandardMessageBack)
{
    Overlay overlay;
    overlay.setSize (600, 600);
    overlay.setStatus (false, false, false, false, false, false, false);
    // 31 times 10 digits plus 4 letters makes 314 characters. The limit of 300 therefore drops the
    // last run of digits and the tail.
    const auto longCaption = juce::String::repeatedString ("0123456789", 31) + "tail";
    overlay.setRecoveryActions (false, true, false, false, longCaption);
    EXPECT_EQ (overlay.getCaption(), longCaption.substring (0, 300));
    const auto withCaption = test::paintedImage (overlay);

    overlay.setRecoveryActions (false, true, false, false, {});
    EXPECT_TRUE (overlay.getCaption().isEmpty());
    // The getter returns the stored caption, which is empty, not the standard message. Comparing
    // the paintings shows that the text on the card changed too.
    EXPECT_FALSE (test::sameImages (withCaption, test::paintedImage (overlay)));

    struct Case { const char* caption; bool update, job; const char* message; };
    // The order of precedence is a caption first, then a required update, then a running job. The
    // third and fourth rows set several of these at once to pin that order.
    const Case cases[] = {
        { "", false, false, "Your audio is safe. QORM will retry automatically." },
        { "", false, true, "Your job keeps its place. QORM will reconnect automatically." },
        { "", true, true, "This workspace needs a newer QORM version. Your audio is safe." },
        { "Reconnect the workspace before replacing this clip.", true, true,
          "Reconnect the workspace before replacing this clip." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Overlay::cardMessage (c.caption, c.update, c.job), c.message) << c.caption << c.update << c.job;
}

//==============================================================================
TEST (ConnectionOverlayAnimation, TimerRunsFastOnlyWhileTheOpeningBarsMove)
{
    struct Case { bool shown, opening, update, reduceMotion, signInOpening; int interval; };
    // 0 means no timer, 33 is for moving bars and 100 is for a shown overlay with nothing moving.
    // Reduced motion and a required update each bring the opening state down to the slow rate.
    const Case cases[] = {
        { false, true, false, false, false, 0 },
        { true, true, false, false, false, 33 },
        { true, false, false, false, true, 33 },
        { true, true, false, true, false, 100 },
        { true, true, true, false, false, 100 },
        { true, false, false, false, false, 100 },
    };
    for (const auto& c : cases)
    {
        Overlay overlay;
        overlay.setShown (c.shown);
        overlay.setStatus (c.opening, c.update, c.reduceMotion, false, false, false, c.signInOpening);
        EXPECT_EQ (overlay.getAnimationInterval(), c.interval)
            << "shown " << c.shown << ", opening " << c.opening << ", update " << c.update << ", reduce " << c.reduceMotion;
    }

    // The table sets the status after setShown, so this covers the other direction: a timer
    // already running fast must stop when the overlay is hidden.
    Overlay overlay;
    overlay.setShown (true);
    overlay.setStatus (true, false, false, false, false, false, false);
    overlay.setShown (false);
    overlay.updateAnimationTimer();
    EXPECT_EQ (overlay.getAnimationInterval(), 0) << "hidden, it does not tick at all";
}

TEST (ConnectionOverlayAnimation, WithReduceMotionTheBarsStandStillAtEightTenths)
{
    for (float phase : { 0.0f, 1.7f, 40.0f })
        for (int i = 0; i < 9; ++i)
        {
            // The nine bars form a symmetric peak: bars 0 and 8 are 20 high and bar 4 is 4 * 13 +
            // 20 = 72. At eight tenths that gives 16 and 57.6, whatever the phase.
            const auto nominal = (float) ((4 - std::abs (4 - i)) * 13 + 20);
            EXPECT_FLOAT_EQ (Overlay::barBounds (i, phase, true, 600, 600).getHeight(), nominal * 0.8f) << i;
        }

    // The middle bar's height as painted, from the violet in its centre column.
    const auto paintedBarHeight = [] (Overlay& overlay)
    {
        const auto image = test::paintedImage (overlay);
        int rows = 0;
        // x 300 is the centre of a 600 wide overlay, which is where the middle bar stands. A row
        // counts when its blue is above 0x40, which tells the bar from the dark background.
        for (int y = 150; y < 270; ++y)   // around the bars' middle, above the title
            rows += image.getPixelAt (300, y).getBlue() > 0x40 ? 1 : 0;
        return rows;
    };

    Overlay still;
    still.setSize (600, 600);
    still.setShown (true);
    still.setStatus (true, false, true, false, false, false, false);
    const auto before = test::paintedImage (still);
    // The timer still runs with reduced motion, at the slow interval, so messages are pumped to
    // let ticks arrive. They must leave both the phase and the picture unchanged.
    test::pumpMessagesFor (250);
    EXPECT_FLOAT_EQ (still.getPhase(), 0.0f);
    EXPECT_TRUE (test::sameImages (before, test::paintedImage (still)));
    // 57.6 with a tolerance of 1.5 accepts 57, 58 or 59 rows, because the rounded ends and
    // fractional edges don't fall on whole pixels.
    EXPECT_NEAR (paintedBarHeight (still), 72 * 0.8, 1.5);

    Overlay moving;
    moving.setSize (600, 600);
    moving.setShown (true);
    moving.setStatus (true, false, false, false, false, false, false);
    const auto first = test::paintedImage (moving);
    // Waits for the phase itself instead of a fixed time, so a slow machine passes too. ASSERT,
    // because the comparisons below mean nothing if the bars never moved.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return moving.getPhase() > 0.2f; }, 3000));
    EXPECT_FALSE (test::sameImages (first, test::paintedImage (moving)));
    // No messages are pumped between painting and reading the phase, so the timer can't move the
    // bars on and both heights belong to the same moment.
    EXPECT_NEAR (paintedBarHeight (moving), Overlay::barBounds (4, moving.getPhase(), false, 600, 600).getHeight(), 1.5);
}

//==============================================================================
TEST (ConnectionOverlayWindow, ShownItIsAWindowAttachedToTheEditorAboveThePageAndHiddenAChildAgain)
{
    // The rig is declared before the overlay and so is destroyed after it; the overlay never
    // outlives the editor it is attached to here.
    test::NativeOverlayRig rig;
    Overlay overlay;
    int shownCalls = 0;
    overlay.onShownAsWindow = [&] { ++shownCalls; };
    overlay.attachTo (rig.editor);
    EXPECT_EQ (overlay.getParentComponent(), &rig.editor);
    EXPECT_FALSE (overlay.isVisible());

    // The target area is in the editor's coordinates. The editor sits at 30, 20 in the rig's
    // window, so an area at 0, 0 ends up at 30, 20 once the overlay is a window of its own.
    overlay.setTargetArea ({ 0, 0, 560, 300 });
    overlay.setShown (true);
    overlay.updatePlacement();
    ASSERT_TRUE (overlay.isOnDesktop());
    EXPECT_NE (overlay.getPeer()->getStyleFlags() & juce::ComponentPeer::windowIsTemporary, 0);
    EXPECT_EQ (overlay.getBounds(), Rect (30, 20, 560, 300)) << "over the page, in the window's coordinates";
    test::pumpMessagesFor (20);
    EXPECT_GT (rig.stackIndex (overlay), rig.stackIndex (rig.page));
    // An index of -1 means not found in the window. Without this check the comparison above would
    // also pass if the page were missing.
    EXPECT_GE (rig.stackIndex (rig.page), 0);
    EXPECT_EQ (shownCalls, 1);

    rig.editor.setTopLeftPosition (40, 30);
    overlay.updatePlacement();
    test::pumpMessagesFor (20);
    EXPECT_EQ (overlay.getBounds(), Rect (40, 30, 560, 300)) << "follows the editor";
    // Moving the overlay keeps the attachment, so a callback that prepares the window isn't
    // repeated on each change of position.
    EXPECT_EQ (shownCalls, 1) << "told once per attachment";

    overlay.setShown (false);
    overlay.updatePlacement();
    EXPECT_FALSE (overlay.isOnDesktop());
    EXPECT_EQ (overlay.getParentComponent(), &rig.editor);
    EXPECT_FALSE (overlay.isVisible());
    // As a child again its bounds are relative to the editor, so the offset of 40, 30 is gone.
    EXPECT_EQ (overlay.getBounds(), Rect (0, 0, 560, 300));
}

TEST (ConnectionOverlayWindow, HiddenOrGoneBeforeThePostedCallRunsItIsNotToldItWasShown)
{
    test::NativeOverlayRig rig;
    int shownCalls = 0;
    {
        Overlay overlay;
        overlay.onShownAsWindow = [&] { ++shownCalls; };
        overlay.attachTo (rig.editor);
        overlay.setTargetArea (rig.editor.getLocalBounds());
        overlay.setShown (true);
        // The callback is posted, not called directly. No messages are pumped before the overlay
        // is hidden again, so the call is still waiting when its reason has gone, and it must then
        // do nothing.
        overlay.updatePlacement();
        overlay.setShown (false);
        overlay.updatePlacement();
        // Pumped while the overlay is still alive, so this part tests hiding alone. The second
        // half tests destruction.
        test::pumpMessagesFor (20);
    }
    EXPECT_EQ (shownCalls, 0);

    auto overlay = std::make_unique<Overlay>();
    overlay->onShownAsWindow = [&] { ++shownCalls; };
    overlay->attachTo (rig.editor);
    overlay->setShown (true);
    overlay->updatePlacement();
    // The posted call is still in the queue when the overlay is deleted. Running it must neither
    // reach the deleted object nor count as shown.
    overlay.reset();
    test::pumpMessagesFor (20);
    EXPECT_EQ (shownCalls, 0);
}

TEST (ConnectionOverlayWindow, MovingTheEditorIntoAnotherWindowOrAttachingAnotherEditorReattachesIt)
{
    test::NativeOverlayRig rig;
    juce::Component other;
    other.setBounds (300, 200, 700, 500);
    other.addToDesktop (0);
    other.setVisible (true);

    Overlay overlay;
    int shownCalls = 0;
    overlay.onShownAsWindow = [&] { ++shownCalls; };
    overlay.attachTo (rig.editor);
    overlay.setTargetArea ({ 0, 0, 560, 300 });
    overlay.setShown (true);
    overlay.updatePlacement();
    test::pumpMessagesFor (20);
    ASSERT_GE (rig.stackIndex (overlay), 0);

    // JUCE takes the editor out of its old parent when it is added to another. The test doesn't
    // call updatePlacement here: the overlay has to notice the change of window itself.
    other.addAndMakeVisible (rig.editor);
    rig.editor.setTopLeftPosition (50, 60);
    test::pumpMessagesFor (20);
    EXPECT_TRUE (overlay.isOnDesktop());
    EXPECT_EQ (rig.stackIndex (overlay), -1);
    EXPECT_GE (test::NativeOverlayRig::stackIndex (other, overlay), 0);
    EXPECT_EQ (overlay.getBounds(), Rect (50, 60, 560, 300));
    // Once for the first window and once for this one, since each attachment is told separately.
    EXPECT_EQ (shownCalls, 2);

    // Attached to another editor while shown, it leaves the first editor's window at once.
    rig.window.addAndMakeVisible (rig.editor);
    juce::Component secondEditor;
    other.addAndMakeVisible (secondEditor);
    secondEditor.setBounds (5, 5, 400, 300);
    test::pumpMessagesFor (20);
    ASSERT_GE (rig.stackIndex (overlay), 0);
    overlay.attachTo (secondEditor);
    test::pumpMessagesFor (20);
    EXPECT_EQ (rig.stackIndex (overlay), -1);
    EXPECT_GE (test::NativeOverlayRig::stackIndex (other, overlay), 0);
    // The target area survives the change of editor: the overlay keeps its 560 x 300 although this
    // editor is 400 wide, and just the origin changes to 5, 5.
    EXPECT_EQ (overlay.getBounds(), Rect (5, 5, 560, 300));
    rig.editor.setTopLeftPosition (0, 0);
    EXPECT_EQ (overlay.getBounds(), Rect (5, 5, 560, 300)) << "the first editor no longer moves it";
    // secondEditor is declared after the overlay and so is destroyed first. Hiding the overlay
    // here takes it off the desktop before its editor goes.
    overlay.setShown (false);
    overlay.updatePlacement();
}

TEST (ConnectionOverlayWindow, TheEditorGoingAwayTakesItOffTheDesktopForGood)
{
    test::NativeOverlayRig rig;
    // An editor of its own instead of the rig's, because the test has to destroy it while the
    // overlay lives on.
    auto editor = std::make_unique<juce::Component>();
    rig.window.addAndMakeVisible (*editor);
    editor->setBounds (0, 0, 300, 200);

    Overlay overlay;
    overlay.attachTo (*editor);
    overlay.setTargetArea (editor->getLocalBounds());
    overlay.setShown (true);
    overlay.updatePlacement();
    overlay.setStatus (true, false, false, false, false, false, false);
    ASSERT_TRUE (overlay.isOnDesktop());
    // Makes sure the timer runs before the editor goes, so the 0 expected afterwards is a real
    // change.
    ASSERT_GT (overlay.getAnimationInterval(), 0);

    // The overlay must react during the destruction itself: nothing is pumped and updatePlacement
    // isn't called before the checks. It also drops its shown state, so it needs a new setShown to
    // be wanted again.
    editor.reset();
    EXPECT_FALSE (overlay.isOnDesktop());
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_FALSE (overlay.isShown());
    EXPECT_EQ (overlay.getAnimationInterval(), 0);
    overlay.setShown (true);
    overlay.updatePlacement();
    EXPECT_FALSE (overlay.isOnDesktop()) << "nothing to attach to any more";
}

//==============================================================================
TEST (ConnectionOverlayButtons, EachCallsItsOwnCallbackAndOnlyRetryIsAVioletPill)
{
    Overlay overlay;
    overlay.setSize (600, 600);
    // A running job that can be cancelled and all three saved items make all five buttons visible
    // and enabled. JUCE ignores a triggered click on a disabled button.
    overlay.setStatus (false, false, false, true, true, false, false);
    overlay.setRecoveryActions (true, true, true, false, {});
    const auto buttons = buttonsOf (overlay);

    for (auto* button : buttons)
        button->triggerClick();
    test::pumpMessagesFor (10);   // unset callbacks: nothing happens

    std::array<int, 5> calls {};
    overlay.onRetry = [&] { ++calls[0]; };
    overlay.onCancelJob = [&] { ++calls[1]; };
    overlay.onExportOriginal = [&] { ++calls[2]; };
    overlay.onExportClip = [&] { ++calls[3]; };
    overlay.onPlayClip = [&] { ++calls[4]; };
    for (size_t i = 0; i < buttons.size(); ++i)
    {
        // triggerClick posts the click instead of making it at once, so the callback runs during
        // the pumping that follows.
        buttons[i]->triggerClick();
        test::pumpMessagesFor (10);
        std::array<int, 5> expected {};
        // The counts add up from click to click: after the second button they must be 1, 1, 0, 0,
        // 0. Comparing the whole array also catches a button that calls another's callback or
        // calls its own twice.
        for (size_t k = 0; k <= i; ++k)
            expected[k] = 1;
        EXPECT_EQ (calls, expected) << buttons[i]->getButtonText();
    }

    for (size_t i = 0; i < buttons.size(); ++i)
    {
        const auto image = test::paintedImage (*buttons[i]);
        // Sampled 12 pixels from the left at half height, inside the filled shape and away from
        // the centred text.
        EXPECT_EQ (test::looksViolet (image.getPixelAt (12, image.getHeight() / 2)), i == 0) << buttons[i]->getButtonText();
    }
}

//==============================================================================
TEST (ConnectionOverlayInEditor, CoversTheShownEditorUntilThePageIsPresented)
{
    test::EditorHost host;
    host.signIn();
    auto& editor = host.open();
    const auto& overlay = editor.getConnectionOverlay();
    // isShown tells whether the overlay is wanted, apart from whether it has a window. Here it is
    // wanted, but with the editor on no screen there is no window to attach to.
    EXPECT_TRUE (overlay.isShown());
    EXPECT_EQ (overlay.getParentComponent(), &editor) << "a child while the editor is on no screen";

    editor.addToDesktop (0);
    editor.setVisible (true);
    test::pumpMessagesFor (20);
    EXPECT_TRUE (overlay.isOnDesktop());
    EXPECT_EQ (overlay.getTargetArea(), editor.getLocalBounds());
    editor.setSize (editor.getWidth() + 40, editor.getHeight());
    EXPECT_EQ (overlay.getTargetArea(), editor.getLocalBounds()) << "the editor's layout moves it";
    // The editor is now a desktop window itself, so its own origin is 0, 0 and the overlay's
    // window bounds equal the editor's local bounds.
    EXPECT_EQ (overlay.getBounds(), editor.getLocalBounds());

    // Presenting the page withdraws the overlay completely: it is no longer wanted, its window is
    // gone and it waits as an invisible child of the editor.
    host.presentPage (true);
    EXPECT_FALSE (overlay.isShown());
    EXPECT_FALSE (overlay.isOnDesktop());
    EXPECT_EQ (overlay.getParentComponent(), &editor);
    EXPECT_FALSE (overlay.isVisible());
}
} // namespace
} // namespace qorm
