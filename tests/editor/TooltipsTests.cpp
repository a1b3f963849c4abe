/*
 * Checks where a tooltip goes, how large it is and how it is painted. Placement is tested as a
 * pure function of text measurements, pointer, parent area and displays, so many screen layouts
 * can be tried without owning such screens. The later tests go through the look-and-feel object
 * with the real tooltip font, then read single pixels of a drawn box.
 */
#include "editor/CustomPluginLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qorm
{
namespace
{
using LookAndFeel = CustomPluginLookAndFeel;
using R = juce::Rectangle<int>;

// A short text: the standard layout is 54 x 21, the tooltip font's box 100 x 30.
constexpr LookAndFeel::TooltipText shortText { 40.0f, 15.0f, 20.0f, 12.0f };

// Changes the final box alone: a font width of 200 gives 200 + 24 = 224, while the standard layout
// that decides the position stays 54 x 21.
LookAndFeel::TooltipText withFontWidth (float width)
{
    auto text = shortText;
    text.fontWidth = width;
    return text;
}

// The box goes 24 right and 6 below the pointer in the upper left half, so (100, 100) gives (124,
// 106). In the right half the left edge is 1500 - 54 - 12 = 1434, and in the lower half the top is
// 1000 - 21 - 6 = 973. The box itself is at least 100 x 30.
TEST (TooltipsPlacement, BesideThePointerThenKeptOnThePointersScreen)
{
    // The left display has negative coordinates, as a screen placed left of the main one does.
    const R main { 0, 0, 1920, 1080 }, right { 1920, 0, 1920, 1080 }, left { -1280, 0, 1280, 1024 };
    const struct
    {
        const char* name;
        LookAndFeel::TooltipText text;
        juce::Point<int> pointer;
        // Its centre decides the halves. With a parent 3000 wide, a pointer at 1000 is in the left
        // half and the box starts at 1024; being 1024 wide, it is then pulled back to 1920 - 1024
        // = 896.
        R parent;
        // The flag marks the main display, used when several exist and none contains the pointer.
        // Their order varies between cases, so taking the first one would fail.
        std::vector<LookAndFeel::DisplayArea> displays;
        R expected;
    } cases[] = {
        { "upper left: below right of the pointer", shortText, { 100, 100 }, main, { { main, true } }, { 124, 106, 100, 30 } },
        { "right half: left by the standard width plus 12", shortText, { 1500, 100 }, main, { { main, true } }, { 1434, 106, 100, 30 } },
        { "the wider final box keeps that left edge", withFontWidth (200.0f), { 1500, 100 }, main, { { main, true } }, { 1434, 106, 224, 30 } },
        { "lower half: above by the standard height plus 6", shortText, { 100, 1000 }, main, { { main, true } }, { 124, 973, 100, 30 } },
        { "a taller font gives a taller box", { 40.0f, 15.0f, 20.0f, 25.0f }, { 100, 100 }, main, { { main, true } }, { 124, 106, 100, 35 } },
        { "first kept inside the parent area", shortText, { 10, 10 }, { 50, 50, 1000, 800 }, { { main, true } }, { 50, 50, 100, 30 } },
        // The parent area reaches past the screen under the pointer.
        { "past the screen's right edge ends there", withFontWidth (1000.0f), { 1000, 100 }, { 0, 0, 3000, 1080 },
          { { right, false }, { main, true } }, { 896, 106, 1024, 30 } },
        { "left of the pointer's screen starts at its edge", shortText, { 1950, 100 }, { 0, 0, 3840, 1080 },
          { { main, true }, { right, false } }, { 1920, 106, 100, 30 } },
        { "below the screen's bottom ends there", shortText, { 100, 1075 }, { 0, 0, 1920, 2400 }, { { main, true } },
          { 124, 1050, 100, 30 } },
        { "a pointer on no display keeps the main one", shortText, { 5000, 100 }, { 0, 0, 6000, 1080 },
          { { left, false }, { main, true } }, { 1820, 106, 100, 30 } },
        { "one display is the screen wherever the pointer is", shortText, { 1950, 100 }, { 0, 0, 3840, 1080 },
          { { main, true } }, { 1820, 106, 100, 30 } },
        { "no displays: the parent area is the screen", shortText, { 880, 680 }, { 100, 100, 800, 600 }, {},
          { 800, 653, 100, 30 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (LookAndFeel::placeTooltip (c.text, c.pointer, c.parent, c.displays), c.expected) << c.name;
}

TEST (TooltipsPlacement, TheSizeComesFromTheTooltipFont)
{
    LookAndFeel lookAndFeel;
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    // Up and left of the centre, so the plain offset of (24, 6) applies.
    const auto pointer = screen.getCentre() - juce::Point<int> (200, 200);

    const auto one = lookAndFeel.getTooltipBounds ("A", pointer, screen);
    // One letter is far narrower than the minimum, which therefore sets the size.
    EXPECT_EQ (one.getWidth(), 100);
    EXPECT_EQ (one.getHeight(), 30);
    EXPECT_EQ (one.getPosition(), pointer + juce::Point<int> (24, 6));

    const juce::String text ("Listen to your microphone through headphones while you record.");
    const auto font = LookAndFeel::makeTooltipFont();
    EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);
    const auto wide = lookAndFeel.getTooltipBounds (text, pointer, screen);
    // Rounded up before the padding of 24 is added, so the last glyph is not cut off.
    EXPECT_EQ (wide.getWidth(), (int) std::ceil (juce::GlyphArrangement::getStringWidth (font, text)) + 24);
    EXPECT_GT (wide.getWidth(), 200);
    EXPECT_EQ (wide.getHeight(), 30) << "one line, however long";
}

TEST (TooltipsDrawing, ARoundedDarkBoxWithItsOutlineAndCornersLeftClear)
{
    LookAndFeel lookAndFeel;
    // Starts transparent, so the corners show whether anything was painted outside the rounded
    // box.
    juce::Image image (juce::Image::ARGB, 120, 30, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        lookAndFeel.drawTooltip (g, "A", 120, 30);
    }
    const juce::Colour background (LookAndFeel::tooltipBackground), outline (LookAndFeel::tooltipOutline);
    const struct { int x, y; juce::Colour colour; const char* what; } probes[] = {
        { 10, 15, background, "inside, left of the text" },
        { 100, 20, background, "inside, right of the text" },
        { 2, 15, outline, "left edge" },
        { 60, 2, outline, "top edge" },
        { 117, 15, outline, "right edge" },
        { 60, 27, outline, "bottom edge" },
        { 0, 0, juce::Colours::transparentBlack, "outside the outline" },
        { 3, 3, juce::Colours::transparentBlack, "top left, outside the radius" },
        { 116, 3, juce::Colours::transparentBlack, "top right, outside the radius" },
        { 3, 26, juce::Colours::transparentBlack, "bottom left, outside the radius" },
        { 116, 26, juce::Colours::transparentBlack, "bottom right, outside the radius" },
    };
    // The probes mirror each other: 2 and 117 are equally far from the two sides of 120 pixels, as
    // 2 and 27 are in the height of 30. Exact equality means the outline covers those pixels
    // fully.
    for (const auto& p : probes)
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getARGB(), p.colour.getARGB()) << p.what;

    // The text is drawn in the near-white text colour, centred.
    int bright = 0;
    // Searches 20 x 20 pixels around the centre at (60, 15). A brightness above 0.6 tells text
    // from the dark box, and a handful of pixels is enough, whatever the glyph's exact shape.
    for (int y = 5; y < 25; ++y)
        for (int x = 50; x < 70; ++x)
            bright += image.getPixelAt (x, y).getBrightness() > 0.6f ? 1 : 0;
    EXPECT_GT (bright, 5);
    EXPECT_EQ (lookAndFeel.findColour (juce::TooltipWindow::textColourId).getARGB(), LookAndFeel::tooltipText);
}
} // namespace
} // namespace qorm
