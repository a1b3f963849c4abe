/*
 * Tests the animated button and the dropdown menu look by driving them directly. Scripted pointer
 * events set the hover and press targets, and direct calls to timerCallback advance the values
 * without waiting for real time. Results are read from the animation values, a repaint counter and
 * the pixels of painted images. liftAnimation is the common start for the tests that need a button
 * in mid-animation; it leaves the pointer pressed, so its callers release it themselves.
 */
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "tests/editor/WidgetTestSupport.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using Button = AudioPluginAudioProcessorEditor::ModernButtonAnimated;
using Menu = AudioPluginAudioProcessorEditor::ModernDropdownMenu;
using test::countRepaints;
using test::looksViolet;
using test::paintedImage;
using test::sameImages;

// Hover and press moving: the pointer over a pressed button, a few ticks on.
void liftAnimation (Button& button, test::DesktopPointer& pointer)
{
    pointer.move ({ 40, 20 });
    pointer.press ({ 40, 20 });
    for (int i = 0; i < 6; ++i)
        button.timerCallback();
    // A failed ASSERT returns from this helper alone, not from the test that called it.
    ASSERT_GT (button.getAnimation().hover, 0.2f);
    ASSERT_GT (button.getAnimation().press, 0.2f);
}

TEST (AnimatedButton, ClicksOnlyWhenReleasedInsideAnEnabledButton)
{
    Button button ("Process", Button::violet);
    button.setBounds (0, 0, 140, 40);
    int clicks = 0;
    button.onClick = [&] { ++clicks; };
    test::DesktopPointer pointer (button);

    pointer.click ({ 40, 20 });
    EXPECT_EQ (clicks, 1);

    pointer.pause();
    pointer.press ({ 40, 20 });
    // The press begins inside, but x 400 is far past the 140-pixel width, so the release must not
    // count as a click.
    pointer.drag ({ 400, 20 });
    pointer.release ({ 400, 20 });
    EXPECT_EQ (clicks, 1) << "released outside";

    button.setEnabled (false);
    pointer.pause();
    pointer.click ({ 40, 20 });
    EXPECT_EQ (clicks, 1) << "disabled";

    button.setEnabled (true);
    // With no handler set, the click below has nothing to count; it only has to come through
    // without calling an empty function.
    button.onClick = nullptr;
    pointer.pause();
    pointer.click ({ 40, 20 });
}

TEST (AnimatedButton, TimerRepaintsOnlyWhileAValueMoves)
{
    Button button ("Show Voice Library", Button::grey);
    button.setBounds (0, 0, 140, 40);
    EXPECT_TRUE (button.isTimerRunning());
    EXPECT_EQ (button.getTimerInterval(), 8);
    test::DesktopPointer pointer (button);
    auto& repaints = countRepaints (button);

    for (int i = 0; i < 20; ++i)
        button.timerCallback();
    EXPECT_EQ (repaints.count, 0);

    pointer.move ({ 40, 20 });
    int ticks = 0;
    // The exact comparison needs the value to land on 1 and not merely come close. The limit of
    // 100 turns a stuck animation into a failed count instead of an endless loop.
    while (button.getAnimation().hover != 1.0f && ticks < 100)
    {
        button.timerCallback();
        ++ticks;
    }
    // At the 8 ms interval, 52 ticks make about 416 ms for a full hover. With 51 repaints counted,
    // at least one tick passes without asking for one.
    EXPECT_EQ (ticks, 52);
    EXPECT_EQ (repaints.count, 51);

    // Disabled and at rest: nothing to do.
    pointer.move ({ 400, 20 });
    for (int i = 0; i < 60; ++i)
        button.timerCallback();
    button.setEnabled (false);
    // Reset after setEnabled, so a repaint caused by the disabling itself is not charged to the
    // idle ticks.
    repaints.count = 0;
    for (int i = 0; i < 20; ++i)
        button.timerCallback();
    EXPECT_EQ (repaints.count, 0);
    EXPECT_EQ (button.getAnimation().hover, 0.0f);
}

TEST (AnimatedButton, AButtonNarrowerThanTwiceItsInsetPaintsOnlyItsText)
{
    Button button ("Process", Button::violet);
    // Twice 5.6 is 11.2, more than the width of 10, so no room is left for a body.
    button.setBounds (0, 0, 10, 40);  // inset 5.6 a side
    const auto image = paintedImage (button);

    // Counts the pixels with any alpha. Without it, a button that painted nothing at all would
    // also pass the violet check.
    int ink = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            EXPECT_FALSE (looksViolet (c)) << x << ", " << y;
            ink += c.getAlpha() > 0 ? 1 : 0;
        }
    EXPECT_GT (ink, 0) << "the text is still drawn";

    button.setSize (140, 40);
    EXPECT_TRUE (looksViolet (paintedImage (button).getPixelAt (70, 32))) << "a normal button has its body";
}

TEST (AnimatedButton, ADisabledButtonShowsItsDimmedRestColoursWhateverItsAnimation)
{
    for (const auto style : { Button::violet, Button::grey })
    {
        // Same caption, style and size, so a difference between their images can come only from
        // the state of the animation or from enablement.
        Button resting ("Process", style), lifted ("Process", style);
        for (auto* b : { &resting, &lifted })
            b->setBounds (0, 0, 140, 40);
        const auto enabledRest = paintedImage (resting);

        {
            test::DesktopPointer pointer (lifted);
            liftAnimation (lifted, pointer);
            EXPECT_FALSE (sameImages (paintedImage (lifted), enabledRest)) << style;
            lifted.setEnabled (false);  // the plain way: the values stay up
            pointer.release ({ 40, 20 });
        }
        // Confirms that the animation is still up; otherwise the image comparison below would
        // compare two buttons at rest and prove nothing.
        EXPECT_GT (lifted.getAnimation().hover, 0.0f);
        resting.setEnabled (false);

        const auto disabled = paintedImage (resting);
        EXPECT_TRUE (sameImages (paintedImage (lifted), disabled)) << style;
        // Disabled must also differ from enabled, or the match above could come from a button that
        // ignores its enablement.
        EXPECT_FALSE (sameImages (disabled, enabledRest)) << style;

        // The rest top colour, half-way to translucent grey and then at 0.7 of that alpha.
        const auto body = disabled.getPixelAt (70, 32);
        // 112 is 0.7 of 160, the alpha after the half-way mix; the tolerance of 3 leaves room for
        // rounding.
        EXPECT_NEAR (body.getAlpha(), 112, 3) << style;
    }
}

TEST (AnimatedButton, ItsHelpersZeroTheAnimationOnlyWhenDisablingAndRepaintOnlyOnAChange)
{
    Button button ("Process", Button::violet);
    button.setBounds (0, 0, 140, 40);
    test::DesktopPointer pointer (button);
    liftAnimation (button, pointer);
    // A copy, so it keeps the values from before the helper calls.
    const auto lifted = button.getAnimation();
    auto& repaints = countRepaints (button);

    setEnabledAndRepaint (button, true);
    EXPECT_EQ (repaints.count, 0) << "already enabled";
    EXPECT_EQ (button.getAnimation().hover, lifted.hover);

    setEnabledAndRepaint (button, false);
    EXPECT_FALSE (button.isEnabled());
    // A lower bound, because disabling may bring repaints of its own besides the helper's.
    EXPECT_GE (repaints.count, 1);
    const auto& rest = button.getAnimation();
    EXPECT_EQ (rest.hoverTarget, 0.0f);
    EXPECT_EQ (rest.pressTarget, 0.0f);
    EXPECT_EQ (rest.hover, 0.0f);
    EXPECT_EQ (rest.press, 0.0f);

    // Enabling leaves the values as they are: here those a plain disable kept.
    button.setEnabled (true);
    // The pointer is let go and taken away, so that the second lift starts from a fresh move and
    // press.
    pointer.release ({ 40, 20 });
    pointer.move ({ 400, 20 });
    pointer.pause();
    liftAnimation (button, pointer);
    button.setEnabled (false);
    const auto kept = button.getAnimation().hover;
    setEnabledAndRepaint (button, true);
    EXPECT_TRUE (button.isEnabled());
    EXPECT_EQ (button.getAnimation().hover, kept);
    pointer.release ({ 40, 20 });

    // Clears the repaints left by the pointer and the ticks, so the caption calls are counted from
    // zero.
    repaints.count = 0;
    setCaptionIfChanged (button, "Process");
    EXPECT_EQ (repaints.count, 0);
    setCaptionIfChanged (button, "Cancel");
    EXPECT_EQ (repaints.count, 1);
    EXPECT_EQ (button.getText(), "Cancel");
}

// A menu item drawn by the dropdown look, with the top panel's kind of colours.
juce::Image menuItem (Menu& menu, bool ticked, const juce::String& shortcut = {})
{
    // Cleared to transparent, so whatever has alpha afterwards was drawn by the menu.
    juce::Image image (juce::Image::ARGB, 200, 28, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    // The flags are, in order: separator, active, highlighted, ticked and submenu. The two null
    // pointers stand for no icon and no text colour of its own.
    menu.drawPopupMenuItem (g, { 0, 0, 200, 28 }, false, true, false, ticked, false, "Export timeline", shortcut, nullptr, nullptr);
    return image;
}

// Scans column by column from the given x and returns the first with a pixel above alpha 60, which
// skips faint smoothed edges. Returns -1 when there is none.
int firstInkColumn (const juce::Image& image, int from)
{
    for (int x = from; x < image.getWidth(); ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt (x, y).getAlpha() > 60)
                return x;
    return -1;
}

TEST (AnimatedButton, MenuDrawsTicksInTheirColumnAndSizesItsItems)
{
    Menu menu;
    menu.setColour (juce::PopupMenu::textColourId, juce::Colours::white);
    menu.setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff1f2126));

    const auto ticked = menuItem (menu, true), plain = menuItem (menu, false);
    // The tick column: x 5 to 28 of the item.
    EXPECT_EQ (firstInkColumn (plain, 0), firstInkColumn (plain, 28)) << "nothing in the column of an unticked item";
    const auto tickStart = firstInkColumn (ticked, 0);
    EXPECT_GE (tickStart, 5);
    EXPECT_LT (tickStart, 28);
    EXPECT_EQ (firstInkColumn (ticked, 28), firstInkColumn (plain, 28)) << "the text keeps its indent";
    // This also rules out -1, which both scans of an item without text would return, making the
    // equality above pass.
    EXPECT_GE (firstInkColumn (plain, 0), 28);

    // A shortcut takes room on the right, at reduced alpha.
    const auto withShortcut = menuItem (menu, false, "Ctrl+E");
    // x only grows, so the last column with ink is the rightmost. Alpha is taken past column 150
    // alone, because the label on the left would otherwise set the maximum.
    int rightmost = 0, shortcutAlpha = 0;
    for (int x = 0; x < 200; ++x)
        for (int y = 0; y < 28; ++y)
            if (const auto a = withShortcut.getPixelAt (x, y).getAlpha(); a > 0)
            {
                rightmost = x;
                if (x > 150)
                    shortcutAlpha = std::max (shortcutAlpha, (int) a);
            }
    EXPECT_GT (rightmost, 180);
    EXPECT_LT (rightmost, 192) << "inside the 8-pixel right margin";
    // 0xb2 is 178, about 0.7 of 255, with 2 to spare for rounding.
    EXPECT_LE (shortcutAlpha, 0xb2 + 2);
    // It ends in the arms of its E, not in an ellipsis: ink over the cap height.
    int top = 28, bottom = -1;
    // Reads the last two columns together, since the very last may hold just a faint edge of the
    // letter.
    for (int y = 0; y < 28; ++y)
        if (withShortcut.getPixelAt (rightmost, y).getAlpha() > 0 || withShortcut.getPixelAt (rightmost - 1, y).getAlpha() > 0)
        {
            top = std::min (top, y);
            bottom = std::max (bottom, y);
        }
    EXPECT_GE (bottom - top, 5) << "the shortcut is shown whole";

    int width = 0, height = 0;
    menu.getIdealPopupMenuItemSize ("Export timeline", false, -1, width, height);
    int baseWidth = 0, baseHeight = 0;
    // The qualified call bypasses the override, giving the base class's size for the same text as
    // the reference.
    menu.juce::LookAndFeel_V4::getIdealPopupMenuItemSize ("Export timeline", false, -1, baseWidth, baseHeight);
    EXPECT_EQ (width, baseWidth + 1);
    EXPECT_EQ (height, 28);
    // The second argument marks a separator, which gets a height of 5 instead of 28.
    menu.getIdealPopupMenuItemSize ({}, true, -1, width, height);
    EXPECT_EQ (height, 5);

    // The card: background inside, its shadow past the lower right, nothing at the corner.
    juce::Image card (juce::Image::ARGB, 120, 80, true, juce::SoftwareImageType());
    {
        juce::Graphics g (card);
        menu.drawPopupMenuBackground (g, 120, 80);
    }
    EXPECT_EQ (card.getPixelAt (60, 40), juce::Colour (0xff1f2126));
    EXPECT_EQ (card.getPixelAt (0, 0).getAlpha(), 0);
    // Row 79 is the last of the 80, outside the card's body; 0x33 is 51, a fifth of full alpha.
    EXPECT_NEAR (card.getPixelAt (60, 79).getAlpha(), 0x33, 2);
}
} // namespace
} // namespace qorm
