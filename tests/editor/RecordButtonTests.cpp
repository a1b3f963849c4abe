/*
 * Drives a NativeRecordButton by calling its timer callback by hand, by sending it simulated
 * pointer input and by painting it into an image, then checks numbers, callbacks and pixels.
 * Hand-called ticks make hover and pulse advance by exact step counts instead of elapsed time, and
 * repaint counts are compared with tick counts to show when the button is idle. Clicks counts the
 * two mouse callbacks. inkColumns, through isCaptionInk, turns a painted image into column
 * positions, which the layout test compares with the expected dot and caption box.
 */
#include "editor/NativeRecordButton.h"
#include "editor/WorkspaceTheme.h"
#include "tests/editor/WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qorm
{
namespace
{
using test::countRepaints;
using test::paintedImage;

constexpr float twoPi = 6.2831855f;

// Text-coloured (near white) against the red pill and its faint outline.
bool isCaptionInk (juce::Colour c)
{
    // Green separates the two: near-white ink is high in it and the red fill is low. The alpha
    // limit drops transparent and faint pixels outside the body.
    return c.getAlpha() > 200 && c.getGreen() > 150;
}

TEST (RecordButton, HoverSnapsToItsTargetAfterFiftyTwoTicksAndStillButtonsDoNotRepaint)
{
    NativeRecordButton button ("Record");
    button.setBounds (0, 0, 160, 40);
    EXPECT_TRUE (button.isTimerRunning());
    EXPECT_EQ (button.getTimerInterval(), 16);

    test::DesktopPointer pointer (button);
    // Keep this a reference: a copy would stay at the count it had when it was taken.
    auto& repaints = countRepaints (button);
    for (int i = 0; i < 20; ++i)
        button.timerCallback();
    EXPECT_EQ (repaints.count, 0) << "a still button only ticks";

    pointer.move ({ 50, 20 });
    // Each of these ticks moves hover and adds one repaint. The pointer move itself adds none, or
    // the count would already be 2 at tick 1.
    for (int tick = 1; tick <= 51; ++tick)
    {
        button.timerCallback();
        ASSERT_LT (button.getHover(), 1.0f) << tick;
        ASSERT_EQ (repaints.count, tick);
    }
    button.timerCallback();
    EXPECT_EQ (button.getHover(), 1.0f) << "snapped exactly on the 52nd tick";
    EXPECT_EQ (repaints.count, 51) << "the snap itself asks for nothing";

    for (int i = 0; i < 50; ++i)
        button.timerCallback();
    EXPECT_EQ (repaints.count, 51);
}

TEST (RecordButton, ArmedPulseCyclesFreezesWhileRecordingAndKeepsItsPhaseWhenUnarmed)
{
    NativeRecordButton button ("Record");
    button.setBounds (0, 0, 160, 40);
    auto& repaints = countRepaints (button);

    button.setArmed (true);
    EXPECT_EQ (repaints.count, 1);
    button.setArmed (true);
    EXPECT_EQ (repaints.count, 1) << "an unchanged value does nothing";

    // 393 ticks of 0.16 rad are 10 cycles (one every 2 pi / 0.16 = 39.3 ticks) and a bit.
    int wraps = 0;
    // The phase only falls when it wraps, so a value below the previous one marks a finished
    // cycle. For example, 39 ticks reach 6.24, and the 40th passes 2 pi at 6.40 and continues from
    // about 0.12.
    auto previous = button.getPulsePhase();
    for (int tick = 0; tick < 393; ++tick)
    {
        button.timerCallback();
        if (button.getPulsePhase() < previous)
            ++wraps;
        previous = button.getPulsePhase();
        ASSERT_GE (previous, 0.0f);
        ASSERT_LE (previous, twoPi);
        ASSERT_FLOAT_EQ (button.getPulse(), (std::sin (previous) + 1.0f) * 0.5f);
    }
    EXPECT_EQ (wraps, 10);
    // 393 steps add up to 62.88 rad and ten cycles take 62.832, which leaves about 0.048. The
    // tolerance covers the rounding of hundreds of additions.
    EXPECT_NEAR (button.getPulsePhase(), 393 * 0.16 - 10 * juce::MathConstants<double>::twoPi, 1.0e-3);
    EXPECT_EQ (repaints.count, 1 + 393) << "every armed tick repaints";

    // Bring the pulse to its peak, then record: the pulse holds and still tints the fill.
    while (button.getPulse() < 0.95f)
        button.timerCallback();
    // The button stays armed here, so it is recording alone that holds the pulse.
    button.setRecording (true);
    const auto frozen = button.getPulse();
    const auto before = repaints.count;
    for (int i = 0; i < 30; ++i)
        button.timerCallback();
    EXPECT_EQ (button.getPulse(), frozen);
    EXPECT_EQ (repaints.count, before) << "recording and armed: nothing moves";

    // Both buttons record, but only the twin was armed first, so a colour difference at the same
    // pixel comes from the held pulse.
    NativeRecordButton twin ("Record"), plain ("Record");
    twin.setBounds (0, 0, 160, 40);
    plain.setBounds (0, 0, 160, 40);
    twin.setArmed (true);
    // This loop ends because a pulse of 0.95 needs a sine of 0.9, which holds for about 0.9 rad of
    // each cycle; steps of 0.16 cannot jump over that stretch.
    while (twin.getPulse() < 0.95f)
        twin.timerCallback();
    twin.setRecording (true);
    plain.setRecording (true);
    const auto tinted = paintedImage (twin).getPixelAt (140, 20);
    const auto untinted = paintedImage (plain).getPixelAt (140, 20);
    // The pulse is at least 0.95 here, so the mix holds at least 0.25 * 0.95 = 24 percent of the
    // second colour. The sampled pixel lies to the right of the short centred caption, on bare
    // fill.
    const auto expected = workspaceTheme::palette::recordRed.interpolatedWith (juce::Colour (0xffc93c50), 0.25f * twin.getPulse());
    EXPECT_NE (tinted, untinted);
    EXPECT_NEAR (tinted.getRed(), expected.getRed(), 2);
    EXPECT_NEAR (tinted.getGreen(), expected.getGreen(), 2);
    EXPECT_EQ (untinted, workspaceTheme::palette::recordRed);

    // Un-arming clears the pulse but not its phase; arming again continues from there.
    button.setRecording (false);
    const auto phase = button.getPulsePhase();
    button.setArmed (false);
    // The phase still stands near the peak, where the sine formula would give about 0.95 or more,
    // so the zero shows that the pulse is cleared on its own.
    EXPECT_EQ (button.getPulse(), 0.0f);
    EXPECT_EQ (button.getPulsePhase(), phase);
    button.timerCallback();
    EXPECT_EQ (button.getPulsePhase(), phase) << "no pulse while unarmed";
    button.setArmed (true);
    button.timerCallback();
    EXPECT_NEAR (button.getPulsePhase(), std::fmod (phase + 0.16f, twoPi), 1.0e-5);
}

// Counts the two callbacks of one button. The lambdas hold this object's address, so it must stay
// in place, uncopied, for as long as the button may call them.
struct Clicks
{
    explicit Clicks (NativeRecordButton& button)
    {
        button.onClick = [this] { ++primary; };
        button.onSecondaryClick = [this] { ++secondary; };
    }
    int primary = 0, secondary = 0;
};

TEST (RecordButton, RightClickCallsOnlyTheSecondaryActionOnThePressAndReleasesOutsideCallNothing)
{
    NativeRecordButton button ("Record");
    button.setBounds (0, 0, 160, 40);
    Clicks clicks (button);
    test::DesktopPointer pointer (button);

    pointer.move ({ 60, 20 });
    pointer.press ({ 60, 20 }, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (clicks.secondary, 1) << "on the press, not the release";
    pointer.release ({ 60, 20 });
    EXPECT_EQ (clicks.primary, 0) << "a right click's release is not a click";
    EXPECT_EQ (clicks.secondary, 1);

    pointer.pause();
    pointer.click ({ 60, 20 });
    EXPECT_EQ (clicks.primary, 1);

    pointer.pause();
    pointer.press ({ 60, 20 });
    // The button is 160 wide, so x = 300 lies well outside it when the mouse button comes up.
    pointer.drag ({ 300, 20 });
    pointer.release ({ 300, 20 });
    EXPECT_EQ (clicks.primary, 1) << "pressed, left and released outside";

    // A disabled button takes neither click.
    button.setEnabled (false);
    pointer.pause();
    pointer.click ({ 60, 20 });
    pointer.pause();
    pointer.click ({ 60, 20 }, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (clicks.primary, 1);
    EXPECT_EQ (clicks.secondary, 1);
}

TEST (RecordButton, AccessibilityPressIsThePrimaryActionOfAnEnabledButtonAndNoKeyIsTaken)
{
    juce::Component parent;
    NativeRecordButton button ("Record");
    parent.addAndMakeVisible (button);
    Clicks clicks (button);

    const auto handler = button.createAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::button);
    EXPECT_TRUE (handler->getActions().invoke (juce::AccessibilityActionType::press));
    EXPECT_EQ (clicks.primary, 1);

    // A JUCE component counts as enabled only while its parents are, so the button's own flag
    // stays untouched here.
    parent.setEnabled (false);
    handler->getActions().invoke (juce::AccessibilityActionType::press);
    EXPECT_EQ (clicks.primary, 1) << "a disabled parent disables the button";
    parent.setEnabled (true);

    button.onClick = nullptr;
    handler->getActions().invoke (juce::AccessibilityActionType::press);
    EXPECT_EQ (clicks.primary, 1) << "an unset callback is simply not called";

    // Returning false lets the key travel on to the parent component, so space and return stay
    // free for other uses even while the button has focus.
    for (const auto key : { juce::KeyPress (juce::KeyPress::spaceKey), juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress ('r') })
        EXPECT_FALSE (button.keyPressed (key));
    EXPECT_EQ (clicks.secondary, 0);
}

// Columns holding caption or glyph ink, over the whole height.
std::vector<int> inkColumns (const juce::Image& image)
{
    // Columns are added from left to right and at most once each, because the inner loop stops at
    // the first ink pixel. The front and back are therefore the outer edges of the ink.
    std::vector<int> columns;
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            if (isCaptionInk (image.getPixelAt (x, y)))
            {
                columns.push_back (x);
                break;
            }
    return columns;
}

TEST (RecordButton, CaptionBoxAndDotFollowTheVisualHeightProperty)
{
    // Positions are in pixels and captionRight is exclusive: the first box runs from 30 to 170
    // (140 wide), the second from 34 to 162 (128 wide).
    struct Case { const char* name; double visualHeight; int dotLeft; int captionLeft; int captionRight; };
    constexpr int w = 180, h = 40;
    // Without the property: dot at 19, caption (30, W - 40 wide). With a visual height
    // of 20 the body is inset 10: dot at 10 + 12, caption (10 + 24, w - 32 wide).
    const Case cases[] = {
        { "no property", 0.0, 19, 30, w - 10 },
        { "visual height 20", 20.0, 22, 34, 34 + (w - 20) - 32 },
    };

    for (const auto& c : cases)
    {
        NativeRecordButton button ("Record");
        setRecordCaptionIfChanged (button, "Record this take over everything on the timeline");
        button.setBounds (0, 0, w, h);
        // Zero in the table means that the property is left unset, so the first case covers its
        // absence and not a stored zero.
        if (c.visualHeight > 0.0)
            button.getProperties().set (workspaceTheme::buttonVisualHeightProperty, c.visualHeight);

        const auto image = paintedImage (button);
        const auto columns = inkColumns (image);
        // The checks below take the front and back of the list, which is undefined for an empty
        // vector.
        ASSERT_FALSE (columns.empty()) << c.name;

        // The dot: ink from its left edge, across its 8 pixels, none just after it.
        EXPECT_NEAR (columns.front(), c.dotLeft, 1) << c.name;
        const auto dotCentre = juce::Point<int> (c.dotLeft + 4, h / 2);
        EXPECT_TRUE (isCaptionInk (image.getPixelAt (dotCentre.x, dotCentre.y))) << c.name;
        // The dot covers dotLeft to dotLeft + 7, and one more column is left for its soft edge.
        // That makes the gap columns 28 to 29 in the first case and 31 to 33 in the second.
        for (int x = c.dotLeft + 9; x < c.captionLeft; ++x)
            EXPECT_EQ (std::count (columns.begin(), columns.end(), x), 0) << c.name << " column " << x;

        // The long caption is shortened to its box and centred in it.
        const auto first = *std::find_if (columns.begin(), columns.end(), [&] (int x) { return x >= c.captionLeft; });
        const auto last = columns.back();
        EXPECT_GE (first, c.captionLeft) << c.name;
        EXPECT_LT (last, c.captionRight) << c.name;
        // Whole letters rarely fill a box exactly, so up to 16 pixels may stay empty: the ink must
        // span more than 124 of 140 pixels, or 112 of 128. A caption cut far too short fails here.
        EXPECT_GT (last - first, (c.captionRight - c.captionLeft) - 16) << c.name << ": the caption fills its box";
    }
}

TEST (RecordButton, CaptionHelperRepaintsOnlyOnAChange)
{
    NativeRecordButton button ("Record");
    button.setBounds (0, 0, 160, 40);
    auto& repaints = countRepaints (button);

    // The button was constructed with this same text, so the first call must already count as no
    // change.
    setRecordCaptionIfChanged (button, "Record");
    EXPECT_EQ (repaints.count, 0);
    setRecordCaptionIfChanged (button, "Stop");
    EXPECT_EQ (repaints.count, 1);
    EXPECT_EQ (button.getCaption(), "Stop");
    setRecordCaptionIfChanged (button, "Stop");
    EXPECT_EQ (repaints.count, 1);
}
} // namespace
} // namespace qorm
