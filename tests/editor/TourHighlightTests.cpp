/*
 * Paints the tour highlight by itself into a transparent image and probes single pixels, then lays
 * it over a button in a desktop window to show that hit testing and the accessibility tree both
 * pass it by.
 */
#include "editor/WorkspaceTheme.h"
#include "editor/WorkspaceTourHighlight.h"
#include "tests/editor/WidgetTestSupport.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
TEST (TourHighlight, PaintsOnlyATwoPixelAccentFrame)
{
    WorkspaceTourHighlight highlight;
    highlight.setSize (200, 80);
    const auto image = test::paintedImage (highlight);
    const auto accent = workspaceTheme::palette::accent;

    struct Probe { int x, y; bool frame; };
    // At 200 by 80 the last column is 199 and the last row 79, so 198 and 78 lie on the second
    // pixel in from their edges, while 4 is already past a two-pixel frame.
    const Probe probes[] = {
        { 1, 40, true }, { 198, 40, true }, { 100, 1, true }, { 100, 78, true },   // the middle of each side
        { 4, 40, false }, { 100, 4, false }, { 100, 40, false },                 // inside: nothing filled
        { 0, 0, false }, { 199, 79, false },                                     // rounded corners
    };
    for (const auto& p : probes)
    {
        const auto pixel = image.getPixelAt (p.x, p.y);
        if (p.frame)
        {
            EXPECT_GT (pixel.getAlpha(), 0xf0) << p.x << ", " << p.y;
            for (auto [got, want] : { std::pair (pixel.getRed(), accent.getRed()), std::pair (pixel.getGreen(), accent.getGreen()),
                                      std::pair (pixel.getBlue(), accent.getBlue()) })
                EXPECT_NEAR (got, want, 3) << p.x << ", " << p.y;
        }
        else
            EXPECT_EQ (pixel.getAlpha(), 0) << p.x << ", " << p.y;
    }
}

TEST (TourHighlight, LetsClicksThroughAndStaysOutOfTheAccessibilityTree)
{
    juce::Component controls;
    controls.setBounds (100, 100, 300, 120);
    juce::TextButton button ("Play");
    controls.addAndMakeVisible (button);
    button.setBounds (0, 0, 300, 120);
    WorkspaceTourHighlight highlight;
    controls.addAndMakeVisible (highlight);
    // The highlight was added after the button and covers it completely, so it would be the
    // component found at both points below if it took clicks.
    highlight.setBounds (controls.getLocalBounds());
    controls.addToDesktop (0);
    controls.setVisible (true);
    test::pumpMessagesFor (10);

    for (const auto& at : { juce::Point<int> (1, 60), juce::Point<int> (150, 60) })
        EXPECT_EQ (controls.getComponentAt (at), &button) << "on the frame and inside it";

    EXPECT_FALSE (highlight.isAccessible());
    EXPECT_EQ (highlight.getAccessibilityHandler(), nullptr);
    auto* handler = controls.getAccessibilityHandler();
    // The loop below dereferences the handler, so a null one has to end the test here.
    ASSERT_NE (handler, nullptr);
    for (auto* child : handler->getChildren())
        EXPECT_NE (&child->getComponent(), &highlight);
    controls.removeFromDesktop();
}
} // namespace
} // namespace qorm
