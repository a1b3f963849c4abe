/*
 * Paints mode switches into images and compares single pixels with palette colours, at positions
 * worked out here from the switch's size and label width. Those positions repeat the switch's own
 * layout, so a change to that layout has to be made here too, or the samples land on the wrong
 * part. The click and focus test uses a pointer on the desktop, because focus needs a real window.
 * The last test needs no switch: it checks which texts count as microphone permission notices.
 */
#include "editor/NativeRecordModeSwitch.h"
#include "editor/WorkspaceTheme.h"
#include "tests/editor/WidgetTestSupport.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
namespace palette = workspaceTheme::palette;
using test::paintedImage;

// Where the track starts, by the switch's geometry: label and track centred as one group.
juce::Point<float> trackOrigin (const NativeRecordModeSwitch& s)
{
    // The group is the label, a gap of 6 and a track of 26, which is where the 32 comes from. For
    // a switch of 140 by 24 and a label 40 wide, the label starts at (136 - 72) / 2 + 2 = 34 and
    // the track at 34 + 40 + 6 = 80, with its top at 10 + 2 - 7 = 5.
    const auto tw = juce::GlyphArrangement::getStringWidth (workspaceTheme::uiFont (10.5f), s.getButtonText());
    const auto w4 = (float) std::max (s.getWidth() - 4, 0), h4 = (float) std::max (s.getHeight() - 4, 0);
    const auto labelX = (w4 - (tw + 32.0f)) * 0.5f + 2.0f;
    return { labelX + tw + 6.0f, h4 * 0.5f + 2.0f - 7.0f };
}

void expectColour (juce::Colour actual, juce::Colour expected, const std::string& where)
{
    EXPECT_NEAR (actual.getAlpha(), expected.getAlpha(), 3) << where;
    // The stored premultiplied channels of a faint pixel round a little.
    EXPECT_NEAR (actual.getRed(), expected.getRed(), 4) << where;
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), 4) << where;
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), 4) << where;
}

// The most opaque pixel of the label, left of the track.
int brightestLabelAlpha (const juce::Image& image, float trackX)
{
    // Stopping 6 px short of the track keeps the track's own pixels out of the label's reading.
    // The result is 0 when nothing is drawn there.
    int brightest = 0;
    for (int x = 0; x < (int) trackX - 6; ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            brightest = std::max (brightest, (int) image.getPixelAt (x, y).getAlpha());
    return brightest;
}

TEST (ModeSwitch, KnobJumpsFromTrackStartPlusTwoToPlusFourteenAndDisabledPartsDrawAtReducedAlpha)
{
    for (const auto on : { false, true })
    {
        // Index 0 is the enabled label and 1 the disabled one; they are compared once both have
        // been painted.
        int labelAlpha[2] = {};
        for (const auto enabled : { true, false })
        {
            const auto where = std::string (on ? "on" : "off") + (enabled ? ", enabled" : ", disabled");
            NativeRecordModeSwitch toggle ("Overdub");
            toggle.setBounds (0, 0, 140, 24);
            toggle.setToggleState (on, juce::dontSendNotification);
            toggle.setEnabled (enabled);
            const auto image = paintedImage (toggle);
            const auto a = enabled ? 1.0f : 0.4f;

            const auto track = trackOrigin (toggle);
            // The knob is 10 wide, so its centre is at track + 7 when off and track + 19 when on.
            // The other of the two points shows bare track.
            const auto knobX = track.x + (on ? 14.0f : 2.0f) + 5.0f, freeX = track.x + (on ? 2.0f : 14.0f) + 5.0f;
            const auto knobY = track.y + 7.0f;
            const auto trackColour = (on ? palette::accent : palette::outline).withAlpha (a);
            const auto knobColour = (on ? palette::background : palette::textPrimary).withAlpha (a);
            // The knob is drawn over the track, so when disabled both layers are translucent and
            // add up: 0.4 + 0.4 * 0.6 = 0.64 alpha at the knob, against 0.4 on the bare track.
            expectColour (image.getPixelAt ((int) knobX, (int) knobY), trackColour.overlaidWith (knobColour), where + ": knob");
            expectColour (image.getPixelAt ((int) freeX, (int) knobY), trackColour, where + ": track");
            labelAlpha[enabled ? 0 : 1] = brightestLabelAlpha (image, track.x);
        }
        // Guards the ratio below against a label that was not drawn or barely shows. A ratio is
        // used because the peak alpha of antialiased text depends on the font.
        ASSERT_GT (labelAlpha[0], 100);
        EXPECT_NEAR ((float) labelAlpha[1] / (float) labelAlpha[0], 0.4f, 0.03f) << (on ? "on" : "off") << ": label";
    }
}

TEST (ModeSwitch, ASwitchNarrowerThanItsGroupStillCentresIt)
{
    NativeRecordModeSwitch toggle ("Overdub");
    const auto tw = juce::GlyphArrangement::getStringWidth (workspaceTheme::uiFont (10.5f), "Overdub");
    // 8 px narrower than the group, so centring puts the label about 4 px left of the switch's
    // edge.
    toggle.setBounds (0, 0, (int) tw + 32 - 8, 24);

    const auto track = trackOrigin (toggle);
    ASSERT_LT (track.x - tw - 6.0f, 0.0f) << "the label starts left of the switch";
    const auto image = paintedImage (toggle);
    expectColour (image.getPixelAt ((int) (track.x + 7.0f), (int) (track.y + 7.0f)), palette::textPrimary, "knob");
    expectColour (image.getPixelAt ((int) (track.x + 19.0f), (int) (track.y + 7.0f)), palette::outline, "track");

    // Counts the inked rows of the leftmost column. The track starts well to the right of it, so
    // the ink can only be the label's.
    int labelInk = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        labelInk += image.getPixelAt (0, y).getAlpha() > 0 ? 1 : 0;
    EXPECT_GT (labelInk, 0) << "the label, cut by the switch's left edge";
}

TEST (ModeSwitch, AClickTogglesWithoutTheFocusWashAndTabbingShowsIt)
{
    NativeRecordModeSwitch toggle ("Monitor");
    EXPECT_EQ (toggle.getTitle(), "Overdub") << "the owner retitles the monitor switch";
    EXPECT_EQ (toggle.getTooltip(), "Off: stop at the next clip. On: replace existing audio in the recorded range.");

    toggle.setBounds (0, 0, 200, 24);
    test::DesktopPointer pointer (toggle);
    // Near the left edge and clear of the centred label, so this pixel stays transparent unless
    // the focus wash is painted.
    const auto washPixel = [&] { return paintedImage (toggle).getPixelAt (8, 12); };

    pointer.click ({ 100, 12 });
    EXPECT_TRUE (toggle.getToggleState());
    EXPECT_FALSE (toggle.hasKeyboardFocus (false)) << "a click does not take the focus";
    EXPECT_EQ (washPixel().getAlpha(), 0);

    toggle.grabKeyboardFocus();
    if (! toggle.hasKeyboardFocus (false))
        GTEST_SKIP() << "no window manager gave the window keyboard focus";
    // At alpha 15 the stored premultiplied channels keep only a rough colour.
    const auto wash = washPixel();
    // With alpha 15, one stored level of red stands for 255 / 15 = 17 levels of the real colour,
    // hence only a lower bound for red.
    EXPECT_NEAR (wash.getAlpha(), 15, 1);
    EXPECT_GT (wash.getRed(), 200);
}

TEST (ModeSwitch, MicrophonePermissionNoticesMatchExactly)
{
    // The match is exact: a lower-case first letter, a trailing space or a missing full stop is
    // enough to turn it down.
    const struct { const char* text; bool notice; } cases[] = {
        { "Enable microphone access to record audio.", true },
        { "Open System Settings > Privacy & Security > Microphone to enable microphone access.", true },
        { "Allow QORM microphone access in your system settings, then record again.", true },
        { "enable microphone access to record audio.", false },
        { "Enable microphone access to record audio. ", false },
        { "Allow QORM microphone access in your system settings, then record again", false },
        { "Choose an available microphone in Audio settings, then turn monitoring on again.", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isMicrophonePermissionNotice (c.text), c.notice) << '"' << c.text << '"';
}
} // namespace
} // namespace qorm
