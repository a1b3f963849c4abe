/*
 * Tests the clip widgets without a service or a whole editor: the blend selector, the play,
 * comparison and export buttons, the voice portraits and the pinch arithmetic. The selector is
 * driven by a simulated pointer while a recorder collects its callbacks. Drawing is checked by
 * painting a widget into an image and sampling pixels chosen from its geometry, so a change of
 * size or inset also moves the sample points. The pinch tests fill the gesture's touches directly
 * and feed it single moves.
 */
#include "editor/NativeClipButtons.h"
#include "editor/NativeClipPlaybackSelector.h"
#include "editor/PinchGesture.h"
#include "editor/VoicePortrait.h"
#include "editor/WorkspaceTheme.h"
#include "tests/editor/WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qorm
{
namespace
{
namespace palette = workspaceTheme::palette;
using test::countRepaints;
using test::looksViolet;
using test::paintedImage;
using test::sameImages;

TEST (ClipControls, SelectorStartsFullyTransformedAndReadsPercentages)
{
    NativeClipPlaybackSelector selector;
    auto& slider = selector.getSlider();
    EXPECT_EQ (slider.getValue(), 1.0);
    EXPECT_EQ (slider.getTextFromValue (slider.getValue()), "100% transformed");
    EXPECT_EQ (selector.getTitle(), "Clip blend");
    EXPECT_EQ (slider.getTitle(), "Original to transformed blend");

    // The text is the value times 100 with trailing zeros dropped: 0.456 gives 45.6 and 0.5 gives
    // 50, while 0.333333 keeps four decimals as 33.3333.
    const struct { double value; const char* text; } cases[] = {
        { 1.0, "100% transformed" }, { 0.456, "45.6% transformed" }, { 0.125, "12.5% transformed" },
        { 0.333333, "33.3333% transformed" }, { 0.5, "50% transformed" }, { 0.004, "0.4% transformed" }, { 0.0, "0% transformed" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (clipBlendValueText (c.value), c.text) << c.value;
        EXPECT_EQ (slider.getTextFromValue (c.value), c.text) << c.value;
    }
}

// Collects what the selector reports, in order. The callbacks capture this, so a recorder must
// stay in place, neither moved nor copied, while the selector is being driven.
struct SelectorEvents
{
    explicit SelectorEvents (NativeClipPlaybackSelector& selector)
    {
        selector.onBlendChange = [this] (float v) { blends.push_back (v); };
        selector.onDragStateChange = [this] (bool d) { drags.push_back (d); };
    }
    std::vector<float> blends;
    std::vector<bool> drags;
};

TEST (ClipControls, DoubleClickReturnsAnEnabledSelectorToFullyTransformed)
{
    for (const auto enabled : { true, false })
    {
        NativeClipPlaybackSelector selector;
        selector.setBounds (0, 0, 300, 30);
        // Set silently and before the recorder is attached, so the lists start empty and what they
        // hold later comes from the pointer.
        selector.getSlider().setValue (0.3, juce::dontSendNotification);
        selector.setEnabled (enabled);
        SelectorEvents events (selector);
        test::DesktopPointer pointer (selector);

        // With bounds 300 wide the slider covers x from 56 to 218, so this point lies on its
        // track.
        const juce::Point<float> onTrack { 100, 15 };
        pointer.click (onTrack);
        pointer.click (onTrack);

        if (enabled)
        {
            EXPECT_EQ (selector.getSlider().getValue(), 1.0);
            ASSERT_FALSE (events.blends.empty());
            // The first of the two clicks may move the value by itself, so only the last reported
            // blend is compared.
            EXPECT_EQ (events.blends.back(), 1.0f);
        }
        else
        {
            EXPECT_EQ (selector.getSlider().getValue(), 0.3);
            EXPECT_TRUE (events.blends.empty());
            EXPECT_TRUE (events.drags.empty());
        }
    }
}

TEST (ClipControls, DragEndIsReportedEvenAfterDisablingButADisabledSliderReportsNothing)
{
    NativeClipPlaybackSelector selector;
    selector.setBounds (0, 0, 300, 30);
    SelectorEvents events (selector);
    test::DesktopPointer pointer (selector);

    pointer.move ({ 100, 15 });
    pointer.press ({ 100, 15 });
    pointer.drag ({ 120, 15 });
    // A press and a move within one drag report a single start.
    EXPECT_EQ (events.drags, std::vector<bool> { true });
    EXPECT_FALSE (events.blends.empty());
    // Disabling in the middle of a drag must not swallow its end, or a listener that saw true
    // would wait for a false that never comes.
    selector.setEnabled (false);
    pointer.release ({ 120, 15 });
    EXPECT_EQ (events.drags, (std::vector<bool> { true, false })) << "the drag still closes";

    pointer.pause();
    // Cleared so that the checks below see only what the disabled selector reports.
    events.drags.clear();
    events.blends.clear();
    pointer.press ({ 150, 15 });
    pointer.drag ({ 170, 15 });
    pointer.release ({ 170, 15 });
    EXPECT_TRUE (events.drags.empty());
    EXPECT_TRUE (events.blends.empty());

    // Unset callbacks are simply not called.
    selector.setEnabled (true);
    // Calling an empty std::function throws, so the click below gets through only if the selector
    // checks its callbacks first.
    selector.onBlendChange = nullptr;
    selector.onDragStateChange = nullptr;
    pointer.pause();
    pointer.click ({ 150, 15 });
}

TEST (ClipControls, SliderLeavesRoomForBothLabels)
{
    // The labels take 56 on the left and 82 on the right, 138 together. The slider gets the rest,
    // never less than zero: 139 leaves 1, 300 leaves 162, and 20 leaves 0 with x still at 56.
    const struct { int width; int sliderWidth; } cases[] = { { 120, 0 }, { 138, 0 }, { 139, 1 }, { 300, 162 }, { 20, 0 } };
    for (const auto& c : cases)
    {
        NativeClipPlaybackSelector selector;
        selector.setBounds (0, 0, c.width, 30);
        EXPECT_EQ (selector.getSlider().getBounds(), juce::Rectangle<int> (56, 0, c.sliderWidth, 30)) << c.width;
    }
}

// The colour of the ring's path at an angle (0 at 12 o'clock, clockwise) of a 36 x 36
// export button: its body is inset 1, so the ring's radius is 0.38 x 34.
juce::Colour ringPixel (const juce::Image& image, float degrees)
{
    // The radius is 12.92. At 45 degrees the offset is about 9.14 each way, so the pixel is (27,
    // 8), up and to the right of the centre at (18, 18). Minus the cosine is used because y grows
    // downwards.
    const auto r = 0.38f * 34.0f, a = juce::degreesToRadians (degrees);
    return image.getPixelAt ((int) std::floor (18.0f + r * std::sin (a)), (int) std::floor (18.0f - r * std::cos (a)));
}

TEST (ClipControls, ExportRingGrowsClockwiseFromASliverToAClosedRing)
{
    // A new button is painted for each progress value, so no state carries over between the images
    // compared.
    const auto ring = [] (int progress)
    {
        NativeClipExportButton button ("Export processed audio");
        button.setBounds (0, 0, 36, 36);
        button.setExportState (true, progress);
        return paintedImage (button);
    };

    EXPECT_TRUE (sameImages (ring (0), ring (2))) << "0 % shows the 2 % sliver";
    EXPECT_TRUE (sameImages (ring (150), ring (100))) << "past 100 % the ring is closed";
    EXPECT_FALSE (sameImages (ring (50), ring (100)));
    EXPECT_FALSE (sameImages (ring (2), ring (50)));

    const auto sliver = ring (0);
    // The sliver spans 2 % of 360, or 7.2 degrees, so 4 degrees falls inside it and 90 well
    // outside.
    EXPECT_TRUE (looksViolet (ringPixel (sliver, 4))) << "it starts at 12 o'clock";
    EXPECT_FALSE (looksViolet (ringPixel (sliver, 90)));

    const auto quarter = ring (25);
    // A quarter covers 0 to 90 degrees. Drawn the other way round it would cover 315 and miss 45.
    EXPECT_TRUE (looksViolet (ringPixel (quarter, 45))) << "and runs clockwise";
    EXPECT_FALSE (looksViolet (ringPixel (quarter, 315)));

    const auto closed = ring (150);
    // One sample in the middle of each quadrant.
    for (const auto degrees : { 45.0f, 135.0f, 225.0f, 315.0f })
        EXPECT_TRUE (looksViolet (ringPixel (closed, degrees))) << degrees;

    // The stop mark inside the ring, the export glyph otherwise.
    EXPECT_TRUE (looksViolet (sliver.getPixelAt (18, 18)));
    NativeClipExportButton idle;
    idle.setBounds (0, 0, 36, 36);
    EXPECT_FALSE (looksViolet (paintedImage (idle).getPixelAt (18, 18)));
}

TEST (ClipControls, ButtonStateSettersChangeTextsAndRepaintOnlyOnAChange)
{
    NativeClipPlayButton play ("Play clip");
    play.setBounds (0, 0, 36, 36);
    auto& playRepaints = countRepaints (play);
    // A new button is already not playing, yet this first call still has to fill in the tooltip
    // and repaint. Later calls with an unchanged state do nothing.
    play.setPlaying (false);
    EXPECT_EQ (play.getTooltip(), "Play the selected audio") << "the first call sets the tooltip";
    EXPECT_EQ (play.getButtonText(), "Play clip");
    const auto afterFirst = playRepaints.count;
    // At least one, since changing the texts may cause repaints of its own; the exact number is
    // only used as a baseline for the next call.
    EXPECT_GE (afterFirst, 1);
    play.setPlaying (false);
    EXPECT_EQ (playRepaints.count, afterFirst);
    play.setPlaying (true);
    EXPECT_TRUE (play.isPlaying());
    EXPECT_EQ (play.getButtonText(), "Pause clip");
    EXPECT_EQ (play.getTooltip(), "Pause clip playback");

    NativeClipComparisonButton compare ("Transformed audio");
    int clicks = 0;
    compare.onClick = [&] { ++clicks; };
    compare.setShowsOriginal (true);
    EXPECT_TRUE (compare.getToggleState());
    EXPECT_EQ (compare.getButtonText(), "Original audio");
    EXPECT_EQ (compare.getTooltip(), "Original audio. Click to hear the transformed clip.");
    compare.setShowsOriginal (false);
    EXPECT_EQ (compare.getButtonText(), "Transformed audio");
    EXPECT_EQ (compare.getTooltip(), "Transformed audio. Click to hear the original clip.");
    // Setting the state from code must not look like a click, or the handler would act on a change
    // it did not ask for.
    EXPECT_EQ (clicks, 0) << "set without notification";

    NativeClipExportButton exportButton;
    exportButton.setBounds (0, 0, 36, 36);
    auto& exportRepaints = countRepaints (exportButton);
    exportButton.setExportState (false, 0);
    // A new export button is already in the state (false, 0), so unlike setPlaying() this first
    // call has nothing to change.
    EXPECT_EQ (exportRepaints.count, 0);
    exportButton.setExportState (true, 0);
    exportButton.setExportState (true, 40);
    exportButton.setExportState (true, 40);
    // One repaint for becoming active and one for 0 to 40; the repeated 40 adds none.
    EXPECT_EQ (exportRepaints.count, 2);
    EXPECT_EQ (exportButton.getProgress(), 40);
}

TEST (ClipControls, ButtonsDrawTheirStates)
{
    // The comparison button is tinted while the transformed audio plays and plain
    // (the surface) while the original plays.
    NativeClipComparisonButton compare;
    compare.setBounds (0, 0, 36, 36);
    // This point is on the centre line near the bottom edge, on the button's body and clear of the
    // glyph in the middle.
    const auto transformedBody = paintedImage (compare).getPixelAt (18, 31);
    compare.setShowsOriginal (true);
    const auto originalBody = paintedImage (compare).getPixelAt (18, 31);
    EXPECT_TRUE (looksViolet (transformedBody));
    // The tint is translucent, whereas the plain body must equal the surface colour exactly.
    EXPECT_LT (transformedBody.getAlpha(), 40);
    EXPECT_EQ (originalBody, palette::surface);

    compare.getProperties().set (workspaceTheme::workspaceGlassProperty, true);
    // The button still shows the original from above, so the glass style is sampled in that state
    // first and then in the transformed one.
    const auto glassOriginal = paintedImage (compare).getPixelAt (18, 31);
    compare.setShowsOriginal (false);
    const auto glassTransformed = paintedImage (compare).getPixelAt (18, 31);
    // Blue minus green measures how violet the body is. The two states are compared with each
    // other, so the test does not depend on an exact glass colour.
    EXPECT_GT ((int) glassTransformed.getBlue() - (int) glassTransformed.getGreen(),
               (int) glassOriginal.getBlue() - (int) glassOriginal.getGreen()) << "glass: selected while transformed";

    // Play shows a triangle through the centre, pause two bars beside it.
    NativeClipPlayButton play;
    play.setBounds (0, 0, 36, 36);
    // Paints anew on each call, so it sees the current state. A high green value tells the light
    // glyph from a violet body.
    const auto glyphAt = [&] (int x, int y) { return paintedImage (play).getPixelAt (x, y).getGreen() > 200; };
    EXPECT_TRUE (glyphAt (18, 18));
    play.setPlaying (true);
    // The centre falls in the gap between the bars, which are hit at x = 14 and x = 21.
    EXPECT_FALSE (glyphAt (18, 18));
    EXPECT_TRUE (glyphAt (14, 18));
    EXPECT_TRUE (glyphAt (21, 18));
}

TEST (ClipControls, BuiltInPortraitsExistForExactlyTheTwoNames)
{
    for (const auto* name : { "Clone", "Choir Builder" })
    {
        const auto image = builtInPortraitImage (name);
        ASSERT_TRUE (image.isValid()) << name;
        EXPECT_EQ (image.getWidth(), 128) << name;
        EXPECT_EQ (image.getHeight(), 128) << name;
        // Equal pixel data pointers mean that both calls share one image instead of drawing it
        // twice.
        EXPECT_EQ (image.getPixelData(), builtInPortraitImage (name).getPixelData()) << name << " is made once";
    }
    // The match is exact: case, a trailing space and a partial name all count as different and
    // give an invalid image.
    for (const auto* name : { "clone", "CLONE", "Clone ", "choir builder", "Choir builder", "Choir", "" })
        EXPECT_FALSE (builtInPortraitImage (name).isValid()) << '"' << name << '"';

    // The choir artwork, 210 units drawn into 128 pixels: its dark square, a violet
    // singer on the left and a teal one on the right (each 25 units lower than drawn).
    const auto choir = builtInPortraitImage ("Choir Builder");
    // Maps artwork units to pixels: (34, 92) becomes (20, 71), because 34 x 128 / 210 = 20.7 and
    // (92 + 25) x 128 / 210 = 71.3.
    const auto at = [&] (float x, float y) { return choir.getPixelAt ((int) (x * 128.0f / 210.0f), (int) ((y + 25.0f) * 128.0f / 210.0f)); };
    EXPECT_EQ (choir.getPixelAt (0, 0), juce::Colour (0xff22212e));
    const auto violet = at (34, 92), teal = at (176, 92);
    // The tolerance of 6 allows for small differences in blending.
    EXPECT_NEAR (violet.getRed(), 0xc0, 6);
    EXPECT_NEAR (violet.getBlue(), 0xf1, 6);
    EXPECT_NEAR (teal.getRed(), 0x73, 6);
    EXPECT_NEAR (teal.getGreen(), 0xca, 6);

    const auto clone = builtInPortraitImage ("Clone");
    EXPECT_TRUE (looksViolet (clone.getPixelAt (56, 100))) << "the figure in the front";
}

TEST (ClipControls, PortraitFillsItsDiscOrShowsTheInitial)
{
    const juce::Rectangle<int> portraitArea (0, 0, 42, 42), nameArea (48, 0, 120, 42);
    const auto draw = [&] (const juce::Image& portrait)
    {
        // A software image keeps its pixels in memory, where getPixelAt() can read them directly.
        juce::Image image (juce::Image::ARGB, 180, 42, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        drawVoicePortrait (g, "Nova", portrait, portraitArea, nameArea);
        return image;
    };

    // A wide portrait, blue at the sides and red in its middle half: filling the disc
    // keeps its aspect and crops the sides.
    juce::Image wide (juce::Image::ARGB, 200, 100, true, juce::SoftwareImageType());
    wide.clear (wide.getBounds(), juce::Colours::blue);
    wide.clear ({ 50, 0, 100, 100 }, juce::Colours::red);
    const auto withImage = draw (wide);
    EXPECT_EQ (withImage.getPixelAt (0, 0).getAlpha(), 0) << "clipped to the disc";
    // Scaled by 42 / 100 the portrait is 84 wide and loses 21 on each side, so the red from 50 to
    // 150 lands on 0 to 42 and fills the disc. Squeezed to 42 wide instead, red would run from
    // 10.5 to 31.5 and this pixel would be blue.
    EXPECT_EQ (withImage.getPixelAt (4, 21), juce::Colours::red);
    EXPECT_EQ (withImage.getPixelAt (37, 21), juce::Colours::red);
    EXPECT_EQ (withImage.getPixelAt (21, 21), juce::Colours::red);

    const auto initial = draw ({});
    // Near the disc's left edge, away from the letter. Its alpha of 0x33 is 20 % of 255.
    const auto disc = initial.getPixelAt (6, 21);
    EXPECT_NEAR (disc.getAlpha(), 0x33, 2);
    EXPECT_TRUE (looksViolet (disc));
    bool letter = false, name = false;
    for (int y = 0; y < 42; ++y)
        for (int x = 0; x < 180; ++x)
        {
            // The disc's own alpha is about 51, so a value above 200 can only come from text.
            const auto bright = initial.getPixelAt (x, y).getAlpha() > 200;
            letter = letter || (bright && portraitArea.contains (x, y));
            name = name || (bright && nameArea.contains (x, y));
        }
    EXPECT_TRUE (letter);
    EXPECT_TRUE (name);
}

TEST (ClipControls, PinchStepsComeFromTwoActiveTouches)
{
    // The ratio is the old distance over the new one, centre is the midpoint's x before the move,
    // and shift is how far that midpoint travels. From 40 to 80 apart the ratio is 0.5 and the
    // midpoint goes from 20 to 40; on the diagonal the distances are 50 and 100. In the first row
    // the touches are too close, so the ratio stays 1 but the shift is still reported.
    const struct
    {
        const char* name;
        juce::Point<float> a, b, bMovesTo;
        double ratio;
        float centre, shift;
    } cases[] = {
        { "10 to 30 apart: too close to measure", { 0, 0 }, { 10, 0 }, { 30, 0 }, 1.0, 5.0f, 10.0f },
        { "40 to 80 apart", { 0, 0 }, { 40, 0 }, { 80, 0 }, 0.5, 20.0f, 20.0f },
        { "80 to 40 apart", { 100, 0 }, { 180, 0 }, { 140, 0 }, 2.0, 140.0f, -20.0f },
        { "diagonal", { 0, 0 }, { 30, 40 }, { 60, 80 }, 0.5, 15.0f, 15.0f },
    };
    for (const auto& c : cases)
    {
        PinchGesture pinch;
        // Touches are keyed by identifiers that need not start at zero or follow each other.
        pinch.touches = { { 3, c.a }, { 7, c.b } };
        pinch.active = true;
        const auto step = pinch.moveTouch (7, c.bMovesTo);
        ASSERT_TRUE (step.has_value()) << c.name;
        EXPECT_DOUBLE_EQ (step->ratio, c.ratio) << c.name;
        EXPECT_FLOAT_EQ (step->centreX, c.centre) << c.name;
        EXPECT_FLOAT_EQ (step->shift, c.shift) << c.name;
        EXPECT_EQ (pinch.touches.at (7), c.bMovesTo) << c.name;
    }

    PinchGesture pinch;
    pinch.touches = { { 1, { 0, 0 } }, { 2, { 40, 0 } } };
    EXPECT_FALSE (pinch.moveTouch (2, { 50, 0 }).has_value()) << "not active";
    EXPECT_EQ (pinch.touches.at (2), juce::Point<float> (50, 0)) << "still follows the touch";
    pinch.active = true;
    EXPECT_FALSE (pinch.moveTouch (9, { 10, 10 }).has_value()) << "unknown touch";
    // Looked up with count() because operator[] would insert the very entry whose absence is
    // checked.
    EXPECT_EQ (pinch.touches.count (9), 0u);
    pinch.touches[4] = { 90, 0 };
    // A step needs exactly two touches; a third suspends the pinch even though touch 2 is known
    // and active is set.
    EXPECT_FALSE (pinch.moveTouch (2, { 60, 0 }).has_value()) << "three fingers";
}
} // namespace
} // namespace qorm
