/*
 * Runs the timeline transition against a rig with a real window, a page in a native window of its
 * own and an editor that counts its paints. A transition is attached to an editor, begun over an
 * area and ended by finish or by a change to the editor. While running it is a desktop window
 * above the page, or a plain child if the editor has no window. The rig's strip has two colours,
 * which lets the tests recognise the captured picture by its pixels.
 */
#include "editor/WorkspaceTimelineTransition.h"
#include "tests/editor/NativeOverlayRig.h"
#include "tests/editor/WidgetTestSupport.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

#include <functional>

namespace qorm
{
namespace
{
using Transition = WorkspaceTimelineTransition;
using Rect = juce::Rectangle<int>;
using Rig = test::NativeOverlayRig;

// The strip at the bottom of the rig's 560 x 360 editor.
const Rect strip (0, 300, 560, 60);

// The state shared by every way of not running: a hidden child of the editor, off the desktop,
// with full alpha so that the next run does not start faded.
void expectIdleChildOf (Transition& transition, juce::Component& editor)
{
    EXPECT_FALSE (transition.isRunning());
    EXPECT_FALSE (transition.isOnDesktop());
    EXPECT_FALSE (transition.isVisible());
    EXPECT_EQ (transition.getParentComponent(), &editor);
    EXPECT_FLOAT_EQ (transition.getAlpha(), 1.0f);
}

TEST (TimelineTransition, AnEmptyAreaOrNoEditorStartsNothing)
{
    Rig rig;
    Transition unattached;
    EXPECT_FALSE (unattached.begin (strip));
    EXPECT_FALSE (unattached.isRunning());

    Transition transition;
    transition.attachTo (rig.editor);
    // The first three areas are empty or negative in one dimension. The last has a proper size but
    // starts at 400, below the 360-pixel editor, so nothing of it can be captured.
    for (const auto& area : { Rect (0, 360, 560, 0), Rect (0, 300, 0, 60), Rect (0, 300, 560, -4), Rect (0, 400, 560, 60) })
    {
        EXPECT_FALSE (transition.begin (area)) << area.toString();
        expectIdleChildOf (transition, rig.editor);
    }
}

TEST (TimelineTransition, BeginTakesThePictureOnceAndShowsItOverTheAreaAboveThePage)
{
    Rig rig;
    Transition transition;
    transition.attachTo (rig.editor);
    const auto paints = rig.editor.paints;

    ASSERT_TRUE (transition.begin (strip));
    EXPECT_EQ (rig.editor.paints, paints + 1) << "drawn once, into the picture";
    const auto scale = rig.window.getPeer()->getPlatformScaleFactor();
    const auto& picture = transition.getSnapshot();
    // The picture is in physical pixels: a scale of 1.5 would make it 840 x 90.
    EXPECT_EQ (picture.getBounds(), Rect (juce::roundToInt (560 * scale), juce::roundToInt (60 * scale)));
    EXPECT_EQ (picture.getPixelAt (5, 5), Rig::stripLeft);
    EXPECT_EQ (picture.getPixelAt (picture.getWidth() - 5, 5), Rig::stripRight);

    ASSERT_TRUE (transition.isOnDesktop());
    const auto flags = transition.getPeer()->getStyleFlags();
    EXPECT_NE (flags & juce::ComponentPeer::windowIsTemporary, 0);
    // Clicks have to pass through, since the window lies over a page that is still in use.
    EXPECT_NE (flags & juce::ComponentPeer::windowIgnoresMouseClicks, 0);
    EXPECT_TRUE (transition.isVisible());
    // The editor sits at (30, 20), which moves the strip from (0, 300) to (30, 320).
    EXPECT_EQ (transition.getBounds(), Rect (30, 320, 560, 60)) << "over the strip, in the window's coordinates";
    test::pumpMessagesFor (20);
    // The page must have a place in the stacking order first, or the comparison below would prove
    // nothing.
    EXPECT_GE (rig.stackIndex (rig.page), 0);
    EXPECT_GT (rig.stackIndex (transition), rig.stackIndex (rig.page)) << "above the page's own window";

    // Only the address is compared: equal pixel data means that the move did not cause a new
    // capture.
    const auto* pixels = picture.getPixelData().get();
    rig.editor.setTopLeftPosition (40, 25);
    EXPECT_TRUE (transition.isRunning());
    EXPECT_EQ (transition.getBounds(), Rect (40, 325, 560, 60));
    EXPECT_EQ (transition.getSnapshot().getPixelData().get(), pixels) << "a move keeps the same picture";
}

TEST (TimelineTransition, ResizingOrHidingTheEditorEndsItAndAMoveKeepsItOverTheSameArea)
{
    struct Case
    {
        const char* name;
        std::function<void (juce::Component&)> change;
        bool keepsRunning;
        // Read just for the case that keeps running; the others leave it empty.
        Rect bounds;
    };
    const Case cases[] = {
        { "move", [] (juce::Component& e) { e.setTopLeftPosition (10, 10); }, true, { 10, 310, 560, 60 } },
        { "resize", [] (juce::Component& e) { e.setSize (500, 360); }, false, {} },
        { "move and resize", [] (juce::Component& e) { e.setBounds (10, 10, 560, 300); }, false, {} },
        { "hide", [] (juce::Component& e) { e.setVisible (false); }, false, {} },
    };
    for (const auto& c : cases)
    {
        // Each case gets its own rig, because most of the changes leave the editor resized or
        // hidden.
        SCOPED_TRACE (c.name);
        Rig rig;
        Transition transition;
        transition.attachTo (rig.editor);
        ASSERT_TRUE (transition.begin (strip));
        c.change (rig.editor);
        if (c.keepsRunning)
        {
            EXPECT_TRUE (transition.isRunning());
            EXPECT_TRUE (transition.isOnDesktop());
            EXPECT_EQ (transition.getBounds(), c.bounds);
        }
        else
        {
            expectIdleChildOf (transition, rig.editor);
        }
    }
}

TEST (TimelineTransition, FinishReturnsItAsAHiddenChildInFrontAtFullAlpha)
{
    Rig rig;
    Transition transition;
    transition.attachTo (rig.editor);
    // Added after the transition was attached, so they would lie in front of it unless finish
    // moves it to the end of the child list, which is the front.
    juce::Component laterChild, lastChild;
    rig.editor.addAndMakeVisible (laterChild);
    rig.editor.addAndMakeVisible (lastChild);

    ASSERT_TRUE (transition.begin (strip));
    // Stands for a fade stopped halfway; finish has to restore 1.
    transition.setAlpha (0.25f);
    transition.finish();
    expectIdleChildOf (transition, rig.editor);
    EXPECT_EQ (rig.editor.getChildren().getLast(), &transition);
    // A second call must change nothing.
    transition.finish();
    expectIdleChildOf (transition, rig.editor);
}

TEST (TimelineTransition, OffScreenItIsAChildOverTheAreaAndPaintStretchesThePicture)
{
    // Without a window there is no peer to scale by or to stack above, so the picture is 560 x 60
    // and the bounds are the strip itself.
    Rig::Editor editor;   // in no window
    editor.setSize (560, 360);
    editor.setVisible (true);
    Transition transition;
    transition.attachTo (editor);
    ASSERT_TRUE (transition.begin (strip));
    EXPECT_FALSE (transition.isOnDesktop());
    EXPECT_EQ (transition.getParentComponent(), &editor);
    EXPECT_TRUE (transition.isVisible());
    EXPECT_EQ (transition.getBounds(), strip);
    EXPECT_EQ (transition.getSnapshot().getBounds(), Rect (560, 60));

    // Twice the picture's size, so the border between the colours, near 280 in the picture, lands
    // near 560. The probes at 556 and 564 stay 4 pixels off it, clear of any blending.
    transition.setBounds (0, 0, 1120, 120);
    const auto image = test::paintedImage (transition);
    struct Probe { int x, y; juce::Colour colour; };
    for (const auto& p : { Probe { 2, 2, Rig::stripLeft }, Probe { 556, 60, Rig::stripLeft }, Probe { 564, 60, Rig::stripRight },
                           Probe { 1117, 117, Rig::stripRight } })
        EXPECT_EQ (image.getPixelAt (p.x, p.y), p.colour) << p.x << ", " << p.y;
}
} // namespace
} // namespace qorm
