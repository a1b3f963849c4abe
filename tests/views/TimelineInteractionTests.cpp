/*
 * Drives a real ClipTimelineComponent with synthetic mouse and key events and checks what reaches
 * a fake processor. A Rig joins the processor, the view and an inspector that reads the view's
 * inner state and moves its clock; a Gesture plays one press, its drags and its release. The view
 * learns of a changed model when it is polled, so tests poll after they write to the processor, or
 * leave the poll out to check what happens when the view is behind. Button clicks and prompts
 * arrive through the message loop, so those tests pump it before they look. Results are read from
 * the processor's recorded edits, seeks, removals and undo steps.
 */
#include "tests/support/gui/ClipTimelineInspector.h"
#include "tests/support/gui/FakeTimelineProcessor.h"
#include "tests/support/gui/SyntheticMouse.h"
#include "tests/support/MessageLoop.h"
#include "tests/views/ImageProbes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qorm
{
using test::FakeTimelineProcessor;
using test::makeTimelineEntry;
using Mode = FakeTimelineProcessor::Mode;

namespace
{
using View = ClipTimelineComponent<FakeTimelineProcessor>;
using Inspector = ClipTimelineInspector<FakeTimelineProcessor>;

const auto leftButton = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
const auto altLeft = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);

juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> at, juce::Point<float> down, juce::ModifierKeys mods,
                             int clicks = 1, bool dragged = false)
{
    return test::syntheticMouseEvent (target, at, down, mods, clicks, dragged);
}

// One press, drags and release on a component, as the mouse would deliver them.
struct Gesture
{
    // Making a Gesture already presses the button, so whatever the press should find has to be set
    // up before. The press point stays fixed and goes with each later event as its mouse-down
    // position.
    Gesture (juce::Component& c, juce::Point<float> at, juce::ModifierKeys m = leftButton, int clicks = 1)
        : target (c), down (at), mods (m), clickCount (clicks)
    {
        target.mouseDown (mouseEvent (target, at, down, mods, clickCount));
    }
    void dragTo (juce::Point<float> at)
    {
        // Once the pointer has been more than 2 pixels from the press, the gesture counts as a
        // drag for good, even if it comes back. A release without such a move is a click.
        moved = moved || at.getDistanceFrom (down) > 2.0f;
        target.mouseDrag (mouseEvent (target, at, down, mods, clickCount, moved));
    }
    void release (juce::Point<float> at)
    {
        target.mouseUp (mouseEvent (target, at, down, mods, clickCount, moved));
    }
    // Drags in steps, as a real pointer would report its way there.
    void dragThrough (juce::Point<float> to, int steps = 4)
    {
        // Each call starts from the press point, not from where the last drag ended. With 4 steps,
        // a way of 200 pixels is reported at 50, 100, 150 and 200.
        const auto from = down;
        for (int i = 1; i <= steps; ++i)
            dragTo (from + (to - from) * ((float) i / (float) steps));
    }

    // A reference: the component has to live until the last event is sent. Nothing is sent on
    // destruction, so a gesture can be left without a release.
    juce::Component& target;
    juce::Point<float> down;
    // Read anew for each event, so a test can change the modifiers between the press and the
    // release.
    juce::ModifierKeys mods;
    int clickCount;
    bool moved = false;
};

// A view over the fake, 800 by 200. In getQORM the content starts at x = 144 and shows
// 6.56 s over 656 pixels: 100 pixels a second, 1 pixel 10 ms.
struct Rig
{
    explicit Rig (Mode mode, std::vector<ClipTimelineEntry> entries = {}, double span = 6.56)
        : processor (mode)
    {
        // Entries and the stored view are in place before the view is built, so that it opens at 0
        // s with the given span, without overview and with following off. A fixed span is what
        // makes the pixel sums in the tests hold.
        processor.snapshot.entries = std::move (entries);
        processor.storeViewFromOutside (juce::JSON::parse (R"({"start": 0, "span": )" + juce::String (span)
                                                           + R"(, "overview": false, "follow": false})"));
        view = std::make_unique<View> (processor, true, false, 16.0);
        view->setSize (800, 200);
        inspector = std::make_unique<Inspector> (*view);
        // The first poll brings the entries into the view; without it a test could press before
        // any clip is laid out.
        inspector->poll();
    }

    // Asked afresh on each call, so points follow a scroll or zoom. A point taken before the view
    // scrolled stands for another time afterwards.
    ClipTimelineGeometry geometry() const { return inspector->geometry(); }
    // A point on the clips' lane (or first row) at a time.
    juce::Point<float> at (double seconds) const
    {
        // Clip 0 gives the height alone, so the time may lie where no clip is. With the view at 0
        // s, 1.5 s is x = 144 + 150 = 294. Tests without clips take their points from onBacking
        // instead.
        const auto clip = inspector->clipBounds (0);
        return { geometry().timeToX (seconds), clip.getCentreY() };
    }
    juce::Point<float> onBacking (double seconds) const
    {
        return { geometry().timeToX (seconds), (float) geometry().backingLane().getCentreY() };
    }
    const ClipTimelineEntry* entry (int64_t key) const
    {
        // The pointer leads into the processor's own vector, so look an entry up again after a
        // removal. Null means that no entry has the key, which is how the tests see that a clip is
        // gone.
        for (const auto& e : processor.snapshot.entries)
            if (e.key == key)
                return &e;
        return nullptr;
    }
    void setBacking (double start, double seconds)
    {
        auto track = std::make_shared<BackingTrackData>();
        track->id = "backing-1";
        track->name = "Groove";
        track->sampleRate = 48000.0;
        // One channel of silence as long as the block should be: 4 seconds are 192000 samples. An
        // AudioBuffer does not start out zeroed, hence the clear.
        track->audio = std::make_shared<juce::AudioBuffer<float>> (1, (int) (seconds * 48000.0));
        track->audio->clear();
        track->start = start;
        // The track is put straight into the processor, past the view's editing path, so it counts
        // as no edit; the poll then makes the view show it.
        processor.backingTrack = track;
        inspector->poll();
    }
    // True means that the view took the key, which does not have to mean that something changed.
    bool key (const juce::KeyPress& k) { return view->keyPressed (k); }

    // The order matters: members are destroyed from the last to the first, so the inspector goes
    // before the view it looks into, and the view before the processor it was given.
    FakeTimelineProcessor processor;
    std::unique_ptr<View> view;
    std::unique_ptr<Inspector> inspector;
};

ClipTimelineEntry current (ClipTimelineEntry e)
{
    e.isCurrent = true;
    return e;
}

//==============================================================================
TEST (TimelineInteractionPointer, APressAndReleaseOnAClipSelectsItAndCallsOnClipChosen)
{
    // The press at 2.5 s is the middle of clip 2, well away from its trimming edges. Selection
    // behaves alike in the three modes, and the release at the same point keeps the gesture a
    // click.
    for (const auto mode : { Mode::standalone, Mode::clipTimeline, Mode::ara })
    {
        Rig rig (mode, { makeTimelineEntry (1, 0.5, 1.0), makeTimelineEntry (2, 2.0, 1.0) });
        int chosen = 0;
        rig.view->onClipChosen = [&chosen] { ++chosen; };
        Gesture click (*rig.view, rig.at (2.5));
        click.release (rig.at (2.5));
        EXPECT_TRUE (rig.entry (2)->isCurrent) << (int) mode;
        EXPECT_FALSE (rig.entry (1)->isCurrent) << (int) mode;
        EXPECT_EQ (chosen, 1) << (int) mode;
        EXPECT_TRUE (rig.processor.clipTimeline.edits.empty()) << "a click moves nothing";
    }
}

// The drag covers 150 pixels, from the middle of the locked clip to 3 s. An unchanged view start
// shows that the locked clip does not let the drag through as a pan, and the clip is not selected
// either, since selection needs a click.
TEST (TimelineInteractionPointer, InGetQormADragFromAClipThatCannotBeEditedNeitherPansNorMoves)
{
    auto locked = makeTimelineEntry (1, 1.0, 1.0);
    locked.editable = false;
    Rig rig (Mode::standalone, { locked });
    const auto startBefore = rig.inspector->state().start;
    Gesture drag (*rig.view, rig.at (1.5));
    drag.dragThrough (rig.at (3.0));
    drag.release (rig.at (3.0));
    EXPECT_EQ (rig.inspector->state().start, startBefore);
    EXPECT_TRUE (rig.processor.clipTimeline.edits.empty());
    EXPECT_EQ (rig.entry (1)->start, 1.0);
    EXPECT_FALSE (rig.entry (1)->isCurrent) << "a drag is no click";
}

TEST (TimelineInteractionPointer, APlainDragSnapsToAnotherClipsEndWithinSevenPixelsAndOptionDragDoesNot)
{
    // Clip 2 (3 s to 4 s) is dragged left so that its start lands a few pixels after
    // clip 1's end at 1 s; a pixel is 10 ms.
    const struct { const char* what; float pixelsAfterEnd; bool alt; double expectedStart; } cases[] = {
        { "5 px away snaps", 5.0f, false, 1.0 },
        { "6 px away snaps", 6.0f, false, 1.0 },
        { "9 px away stays", 9.0f, false, 1.09 },
        { "Option: 5 px away stays", 5.0f, true, 1.05 },
    };
    for (const auto& c : cases)
    {
        Rig rig (Mode::standalone, { makeTimelineEntry (1, 0.0, 1.0), makeTimelineEntry (2, 3.0, 1.0) });
        const auto from = rig.at (3.5);
        // Moving left by 200 pixels would put the start at exactly 1 s. With 5 added the way is
        // 195 pixels, or 1.95 s, so the unsnapped start is 1.05 s, and 9 pixels give 1.09 s.
        const auto to = from.translated (-200.0f + c.pixelsAfterEnd, 0.0f);
        Gesture drag (*rig.view, from, c.alt ? altLeft : leftButton);
        drag.dragThrough (to);
        drag.release (to);
        // The four drag steps lead to one edit, sent on release. The checked duration shows that
        // the clip was moved, not trimmed.
        ASSERT_EQ (rig.processor.clipTimeline.edits.size(), 1u) << c.what;
        EXPECT_NEAR (rig.entry (2)->start, c.expectedStart, 1e-9) << c.what;
        EXPECT_NEAR (rig.entry (2)->duration, 1.0, 1e-9) << c.what;
        EXPECT_TRUE (rig.entry (2)->isCurrent) << c.what << ": the moved clip becomes current";
    }
}

TEST (TimelineInteractionPointer, AClipDroppedOnAnotherLandsInTheNearestGapOrStaysWhenRefused)
{
    const struct { const char* what; const char* refusal; double expectedStart; } cases[] = {
        { "accepted: after clip 2", "", 3.0 },
        { "refused", "Move the clip into an empty part of the timeline.", 5.0 },
    };
    for (const auto& c : cases)
    {
        Rig rig (Mode::standalone, { makeTimelineEntry (1, 0.0, 1.0), makeTimelineEntry (2, 2.0, 1.0),
                                     makeTimelineEntry (3, 5.0, 1.0) });
        // An empty text lets the fake accept the edit; any other text is the reason it refuses
        // with, which the view has to show unchanged.
        rig.processor.clipTimeline.editError = c.refusal;
        int edited = 0;
        rig.view->onTimelineEdited = [&edited] { ++edited; };
        // Clip 3 dropped to start at 2.2 s, over clip 2: the gap after clip 2 is nearer
        // than the one before it.
        Gesture drag (*rig.view, rig.at (5.5));
        // The pointer goes back 2.8 s, so the clip would start at 2.2 s. Starting at 3 s is 0.8 s
        // away, while the gap from 1 s to 2 s is 1.2 s away, so the clip lands at 3 s.
        drag.dragThrough (rig.at (2.7));
        drag.release (rig.at (2.7));
        EXPECT_NEAR (rig.entry (3)->start, c.expectedStart, 1e-9) << c.what;
        EXPECT_EQ (rig.inspector->statusMessage(), juce::String (c.refusal)) << c.what;
        if (*c.refusal != 0)
        {
            EXPECT_EQ (rig.inspector->statusLine(), juce::String (c.refusal)) << c.what;
        }
        // The callback comes once for a refused drop too, so a listener must not take it as proof
        // that the clip moved.
        EXPECT_EQ (edited, 1) << c.what;
        EXPECT_FALSE (rig.inspector->dragActive()) << c.what;
    }
}

// Compares pixels before and during a drag. Empty lane at 3.5 s serves as the reference: during
// the drag that place has to differ from it, and the clip's old place at 1.5 s has to look like
// it.
TEST (TimelineInteractionPointer, AMovedDragPaintsTheClipAtItsPreviewNotItsModelPlace)
{
    Rig rig (Mode::standalone, { makeTimelineEntry (1, 1.0, 1.0) });
    const auto background = rig.view->createComponentSnapshot (rig.view->getLocalBounds());
    const auto y = (int) rig.at (0.0).y;
    const auto probe = [&] (const juce::Image& image, double seconds) {
        return image.getPixelAt ((int) rig.geometry().timeToX (seconds), y);
    };
    ASSERT_GT (test::channelDistance (probe (background, 1.5), probe (background, 3.5)), 8) << "the clip shows at 1.5 s";
    const auto emptyLane = probe (background, 3.5);

    Gesture drag (*rig.view, rig.at (1.5));
    drag.dragThrough (rig.at (3.5));
    rig.inspector->poll();   // a poll during the drag keeps the preview
    ASSERT_TRUE (rig.inspector->dragActive());
    // The pointer moved by 2 s, so the preview starts at 1 + 2 = 3 s while the entry still starts
    // at 1 s.
    EXPECT_NEAR (rig.inspector->clipPreview().start, 3.0, 1e-9);
    EXPECT_TRUE (rig.inspector->statusLine().startsWith ("Start: ")) << rig.inspector->statusLine();

    const auto during = rig.view->createComponentSnapshot (rig.view->getLocalBounds());
    EXPECT_GT (test::channelDistance (probe (during, 3.5), emptyLane), 8) << "the preview shows at 3.5 s";
    EXPECT_COLOUR_NEAR (probe (during, 1.5), emptyLane, 8);
    EXPECT_EQ (rig.entry (1)->start, 1.0) << "the model moves only on release";
    drag.release (rig.at (3.5));
    EXPECT_EQ (rig.entry (1)->start, 3.0);
}

// Holding a drag 4 pixels from the right edge scrolls on a timer, without further mouse events.
// Escape has to undo both the preview and the scrolling, and the events that still follow from the
// held button must have no effect.
TEST (TimelineInteractionPointer, DraggingNearTheRightEdgeKeepsScrollingAndEscapeGoesBackToThePress)
{
    Rig rig (Mode::standalone, { makeTimelineEntry (1, 1.0, 1.0) });
    const auto content = rig.geometry().contentArea();
    const auto startAtPress = rig.inspector->state().start;
    Gesture drag (*rig.view, rig.at (1.5));
    drag.dragThrough ({ (float) content.getRight() - 4.0f, rig.at (0.0).y });
    ASSERT_TRUE (rig.inspector->autoScrolling());

    const auto afterDrag = rig.inspector->state().start;
    // About six timer steps fit into 200 ms. The check below asks for three, or 0.24 s, so that a
    // slow message loop does not fail the test.
    test::pumpMessagesFor (200);
    const auto afterWaiting = rig.inspector->state().start;
    // 8 pixels (80 ms) every 30 ms while the pointer rests there.
    EXPECT_GE (afterWaiting - afterDrag, 3 * 0.08 - 1e-9);
    // The pointer rests while the view moves under it, so the clip's time has to grow with the
    // scrolling; the 0.1 s is slack. A preview taken from the pointer's way alone would fall
    // behind.
    EXPECT_GT (rig.inspector->clipPreview().start, 1.0 + (afterWaiting - startAtPress) - 0.1)
        << "the clip follows the scrolled view";

    // Back inside, the scrolling stops.
    drag.dragTo (rig.at (afterWaiting + 3.0));
    // The point lies 3 s after the start of the scrolled view, so 300 pixels into the content and
    // far from both edges. The wait afterwards shows that no timer step is still to come.
    EXPECT_FALSE (rig.inspector->autoScrolling());
    const auto settled = rig.inspector->state().start;
    test::pumpMessagesFor (100);
    EXPECT_EQ (rig.inspector->state().start, settled);

    EXPECT_TRUE (rig.key (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (rig.inspector->state().start, startAtPress);
    EXPECT_FALSE (rig.inspector->dragActive());
    // The button is still down after Escape, so real drags and a release would go on arriving.
    // They must not start the drag again.
    drag.dragTo (rig.at (4.0));
    drag.release (rig.at (4.0));
    EXPECT_TRUE (rig.processor.clipTimeline.edits.empty()) << "a cancelled drag sends nothing";
    EXPECT_EQ (rig.entry (1)->start, 1.0);
}

// The clip changes in the processor between two halves of one drag. The poll is where the view can
// notice it. The rest of the gesture then has to come to nothing, since an edit based on the old
// start of 1 s would overwrite the new 1.2 s.
TEST (TimelineInteractionPointer, AModelChangeUnderTheDragSendsNoEdit)
{
    Rig rig (Mode::standalone, { makeTimelineEntry (1, 1.0, 1.0) });
    Gesture drag (*rig.view, rig.at (1.5));
    drag.dragThrough (rig.at (2.5));
    rig.processor.snapshot.entries[0].start = 1.2;   // moved by undo, say
    rig.inspector->poll();
    drag.dragThrough (rig.at (3.5));
    drag.release (rig.at (3.5));
    EXPECT_TRUE (rig.processor.clipTimeline.edits.empty());
    EXPECT_EQ (rig.entry (1)->start, 1.2);
}

TEST (TimelineInteractionPointer, OnlyGetQormSetsTheCueOnEmptyTimelineAndDragsClips)
{
    for (const auto mode : { Mode::standalone, Mode::clipTimeline })
    {
        const auto standalone = mode == Mode::standalone;
        // The span of 20 s makes a pixel about 30 ms wide, which is why the seek below is allowed
        // to be off by one pixel's worth of time.
        Rig rig (mode, { makeTimelineEntry (1, 1.0, 1.0) }, 20.0);
        const auto empty = rig.at (4.0);
        Gesture press (*rig.view, empty);
        press.release (empty);
        ASSERT_EQ (rig.processor.seeks.size(), standalone ? 1u : 0u);
        if (standalone)
        {
            EXPECT_NEAR (rig.processor.seeks[0], 4.0, rig.inspector->state().span / 656.0);
        }

        // The view starts a little after 0 so that a pan towards earlier times can show as a
        // smaller start. Dragging to the right pulls earlier times into view.
        rig.inspector->state().start = 0.5;
        const auto startBefore = rig.inspector->state().start;
        Gesture drag (*rig.view, rig.at (1.5));
        drag.dragThrough (rig.at (1.5).translated (60.0f, 0.0f));
        drag.release (rig.at (1.5).translated (60.0f, 0.0f));
        EXPECT_EQ (rig.processor.clipTimeline.edits.size(), standalone ? 1u : 0u) << (int) mode;
        // In a plug-in the drag pans the view instead.
        EXPECT_EQ (rig.inspector->state().start < startBefore, ! standalone) << (int) mode;
    }
}

TEST (TimelineInteractionPointer, ADoubleClickPlaysFromThere)
{
    Rig rig (Mode::standalone, { makeTimelineEntry (1, 1.0, 1.0) });
    const auto at = rig.at (3.0);
    // The double-click is sent alone, without the presses before it. The tolerance of 0.01 s is
    // one pixel at this scale.
    rig.view->mouseDoubleClick (mouseEvent (*rig.view, at, at, leftButton, 2));
    ASSERT_EQ (rig.processor.playPositions.size(), 1u);
    EXPECT_NEAR (rig.processor.playPositions[0], 3.0, 0.01);
    EXPECT_TRUE (rig.processor.playing);
}

// Moves the pointer over each kind of target without a button and reads the tooltip and cursor
// that the view then gives. Clip 1 runs from 0.5 s to 2.5 s, so 0.52 s is 2 pixels inside its left
// edge, where trimming takes over from moving.
TEST (TimelineInteractionPointer, HoverTextsNameTheClipAndTheKeysAsOptionAndCommand)
{
    auto locked = makeTimelineEntry (2, 3.0, 1.25);
    locked.editable = false;
    auto editable = makeTimelineEntry (1, 0.5, 2.0);
    editable.laneLabel = "Lead";
    Rig rig (Mode::standalone, { editable, locked });
    rig.setBacking (1.0, 4.0);
    const struct { const char* what; juce::Point<float> at; juce::String tooltip; juce::MouseCursor::StandardCursorType cursor; } cases[] = {
        { "editable clip", rig.at (1.5),
          "Take 1, Lead, 2.00 s, " + entryStatusText (editable)
              + ". Drag to move; drag either edge to trim. Option-drag disables snapping. Option-arrows nudge; [ or ] trims at the playhead.",
          juce::MouseCursor::DraggingHandCursor },
        { "editable clip's edge", rig.at (0.52), {}, juce::MouseCursor::LeftRightResizeCursor },
        { "locked clip", rig.at (3.5), "Take 2, , 1.25 s, " + entryStatusText (locked) + ". Click to edit.",
          juce::MouseCursor::PointingHandCursor },
        { "backing block", rig.onBacking (3.0),
          "Groove. Drag to move; drag either edge to trim. Option-drag disables snapping. Option-arrows nudge.",
          juce::MouseCursor::DraggingHandCursor },
        { "empty timeline", rig.at (6.0), "", juce::MouseCursor::NormalCursor },
    };
    for (const auto& c : cases)
    {
        rig.view->mouseMove (mouseEvent (*rig.view, c.at, c.at, {}));
        // The edge case leaves its tooltip empty in the table, and just its cursor is checked. For
        // the empty timeline an empty tooltip is the expected result, so that case is let through
        // by name.
        if (c.tooltip.isNotEmpty() || juce::String (c.what) == "empty timeline")
        {
            EXPECT_EQ (rig.view->getTooltip(), c.tooltip) << c.what;
        }
        EXPECT_TRUE (rig.view->getMouseCursor() == juce::MouseCursor (c.cursor)) << c.what;
    }
    EXPECT_EQ (rig.view->getDescription(), "Clip timeline. Scroll to browse, Command-scroll to zoom.");
}

// The same button has two meanings. In getQORM it switches the processor's cueFollows and reports
// an edit; in a plug-in it changes the view's own follow state, which has a third condition,
// suspended, between on and off.
TEST (TimelineInteractionPointer, FollowTurnsTheCueFollowingInGetQormAndResumesFollowingInAPlugIn)
{
    Rig standalone (Mode::standalone, { makeTimelineEntry (1, 0.5, 1.0) });
    int edited = 0;
    standalone.view->onTimelineEdited = [&edited] { ++edited; };
    auto* follow = dynamic_cast<juce::Button*> (standalone.view->findChildWithID ("timeline-follow"));
    ASSERT_NE (follow, nullptr);
    ASSERT_TRUE (standalone.processor.cueFollows);
    // triggerClick posts the click as a message, so nothing has happened until the loop has run.
    follow->triggerClick();
    test::pumpMessagesFor (10);
    EXPECT_FALSE (standalone.processor.cueFollows);
    EXPECT_FALSE (follow->getToggleState());
    EXPECT_EQ (edited, 1);

    Rig plugIn (Mode::clipTimeline, { makeTimelineEntry (1, 0.5, 1.0) });
    auto* pluginFollow = dynamic_cast<juce::Button*> (plugIn.view->findChildWithID ("timeline-follow"));
    ASSERT_NE (pluginFollow, nullptr);
    const struct { bool follow, suspended; const char* text; } steps[] = {
        { true, false, "Following" },    // off, as the stored view was, turns on
        { false, false, "Follow" },      // on turns off
    };
    for (const auto& step : steps)
    {
        pluginFollow->triggerClick();
        test::pumpMessagesFor (10);
        EXPECT_EQ (plugIn.inspector->state().follow, step.follow) << step.text;
        EXPECT_EQ (plugIn.inspector->state().suspended, step.suspended) << step.text;
        EXPECT_EQ (pluginFollow->getButtonText(), step.text);
    }
    // A manual scroll suspends following; the button then resumes it.
    pluginFollow->triggerClick();
    test::pumpMessagesFor (10);
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.2f;
    // The wheel leaves follow on but suspends it. The next click has to lift the suspension, where
    // a plain toggle would have turned following off.
    plugIn.view->mouseWheelMove (mouseEvent (*plugIn.view, {}, {}, {}), wheel);
    EXPECT_EQ (pluginFollow->getButtonText(), "Resume follow");
    pluginFollow->triggerClick();
    test::pumpMessagesFor (10);
    EXPECT_FALSE (plugIn.inspector->state().suspended);
    EXPECT_EQ (pluginFollow->getButtonText(), "Following");
}

//==============================================================================
TEST (TimelineInteractionKeys, CloseBracketTrimsTheEndAtThePlayheadDownToTheShortestClip)
{
    // The end goes to the playhead, but the clip keeps at least 0.02 s. For a clip from 1 s, a
    // playhead at 1.005 s would leave 0.005 s and one at 0.5 s a negative length; both give 0.02
    // s. The start stays in each case.
    const struct { const char* what; double playhead; double expectedDuration; } cases[] = {
        { "inside the clip", 2.0, 1.0 },
        { "before the start plus the minimum", 1.005, 0.02 },
        { "before the clip", 0.5, 0.02 },
    };
    for (const auto& c : cases)
    {
        Rig rig (Mode::standalone, { current (makeTimelineEntry (1, 1.0, 2.0)) });
        auto& transport = rig.processor.transport;
        transport.hasPosition = transport.transportKnown = true;
        transport.sampleRate = 48000.0;
        transport.timeInSamples = std::llround (c.playhead * 48000.0);
        // The position is published at the view's present time, so no elapsed time can be added to
        // it. The frame of zero seconds then lets the view take the playhead up before the key
        // comes.
        transport.publishedAtSeconds = rig.inspector->now;
        rig.inspector->frame (0.0);

        EXPECT_TRUE (rig.key (juce::KeyPress (']', {}, ']'))) << c.what;
        EXPECT_NEAR (rig.entry (1)->duration, c.expectedDuration, 1e-9) << c.what;
        EXPECT_EQ (rig.entry (1)->start, 1.0) << c.what;
        EXPECT_TRUE (rig.entry (1)->trimmed) << c.what;
    }
}

// The clip fills 0 s to 30 s, so a view from 5 s to 15 s lies well inside it. Zooming has to keep
// the time under the pointer in place, and the wheel's momentum after the modifier is let go must
// not turn into a scroll.
TEST (TimelineInteractionKeys, CommandWheelZoomsAroundThePointerAndMomentumAfterAZoomIsIgnored)
{
    Rig rig (Mode::standalone, { makeTimelineEntry (1, 0.0, 30.0) }, 10.0);
    rig.inspector->state().start = 5.0;
    const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    const auto pointer = juce::Point<float> (rig.geometry().timeToX (8.0), 80.0f);
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.25f;
    rig.view->mouseWheelMove (mouseEvent (*rig.view, pointer, pointer, ctrl), wheel);
    // The factor is exp (-3 * 0.25), about 0.472, so the span becomes about 4.72 s. The pointer at
    // 8 s was 0.3 of the way across and stays there, so the view starts at about 8 - 0.3 * 4.72 =
    // 6.58 s.
    EXPECT_NEAR (rig.inspector->state().span, 10.0 * std::exp (-0.75), 1e-9);
    EXPECT_NEAR (rig.geometry().xToTime (pointer.x), 8.0, 1e-6) << "the time under the pointer stays";

    // A copy, not a reference, because the state goes on changing and the later checks need the
    // values right after the zoom.
    const auto zoomed = rig.inspector->state();
    auto momentum = wheel;
    momentum.isInertial = true;
    rig.view->mouseWheelMove (mouseEvent (*rig.view, pointer, pointer, {}), momentum);
    EXPECT_EQ (rig.inspector->state().start, zoomed.start) << "momentum right after the zoom";

    // Moves the view's own clock past the time in which momentum is ignored, without waiting. The
    // same event then scrolls by 0.25 * 0.35 of the span, about 0.41 s.
    rig.inspector->now += 0.3;
    rig.view->mouseWheelMove (mouseEvent (*rig.view, pointer, pointer, {}), momentum);
    EXPECT_NEAR (rig.inspector->state().start, zoomed.start - 0.25 * zoomed.span * 0.35, 1e-9) << "later, it scrolls";
}

// Arrow keys choose a clip without wrapping round at the ends. Key 0 belongs to no entry, so those
// two cases start without a current clip and both arrows choose the first.
TEST (TimelineInteractionKeys, ArrowsSelectTheNeighbourFromTheFirstAndStopAtTheLast)
{
    const struct { const char* what; int currentKey; int keyCode; int64_t expected; } cases[] = {
        { "left without a current clip: the first", 0, juce::KeyPress::leftKey, 1 },
        { "right without a current clip: the first", 0, juce::KeyPress::rightKey, 1 },
        { "right from the first", 1, juce::KeyPress::rightKey, 2 },
        { "right on the last stays", 3, juce::KeyPress::rightKey, 3 },
        { "left on the first stays", 1, juce::KeyPress::leftKey, 1 },
    };
    for (const auto& c : cases)
    {
        std::vector<ClipTimelineEntry> entries { makeTimelineEntry (1, 0.0, 1.0), makeTimelineEntry (2, 2.0, 1.0),
                                                 makeTimelineEntry (3, 4.0, 1.0) };
        for (auto& e : entries)
            e.isCurrent = e.key == c.currentKey;
        Rig rig (Mode::clipTimeline, entries);
        int chosen = 0;
        rig.view->onClipChosen = [&chosen] { ++chosen; };
        EXPECT_TRUE (rig.key (juce::KeyPress (c.keyCode))) << c.what;
        EXPECT_TRUE (rig.entry (c.expected)->isCurrent) << c.what;
        // The callback comes once even when the selection stays where it was, so it tells of a
        // choice, not of a change.
        EXPECT_EQ (chosen, 1) << c.what << ": announced again";
    }
}

// A nudge is 0.01 s, and 0.1 s with Shift: from 2 s these give 1.99 s and 2.1 s. Without Option
// the arrows change the selection instead.
TEST (TimelineInteractionKeys, OptionArrowsNudgeTheCurrentClip)
{
    const struct { const char* what; int keyCode; int mods; double expectedStart; } cases[] = {
        { "left", juce::KeyPress::leftKey, juce::ModifierKeys::altModifier, 1.99 },
        { "right with shift", juce::KeyPress::rightKey, juce::ModifierKeys::altModifier | juce::ModifierKeys::shiftModifier, 2.1 },
    };
    for (const auto& c : cases)
    {
        Rig rig (Mode::standalone, { current (makeTimelineEntry (1, 2.0, 1.0)) });
        EXPECT_TRUE (rig.key (juce::KeyPress (c.keyCode, juce::ModifierKeys (c.mods), 0))) << c.what;
        EXPECT_NEAR (rig.entry (1)->start, c.expectedStart, 1e-9) << c.what;
    }
}

//==============================================================================
TEST (TimelineInteractionRemoval, EachTakeButtonSaysWhyItIsDisabled)
{
    // The cases also fix which reason wins when several hold. Recording or a waiting capture comes
    // first, then an activity, then the take's own job stage: the recording case sets all but the
    // waiting capture and still names the recording.
    const struct { const char* what; bool recording, capturePending, activity; int stage;
                   const char* tooltip; } cases[] = {
        { "idle", false, false, false, 0, "Remove Take 2 from timeline" },
        { "processing", false, false, false, 6, "Wait for this take's processing to finish before removing it." },
        { "reviewing", false, false, true, 6, "Finish reviewing this change first." },
        { "recording", true, false, true, 6, "Stop recording before removing a take." },
        { "capture waiting", false, true, false, 0, "Stop recording before removing a take." },
    };
    for (const auto& c : cases)
    {
        auto take = makeTimelineEntry (2, 3.0, 1.0);
        take.jobStage = c.stage;
        // In a plug-in, so that an enabled button removes at once.
        Rig rig (Mode::clipTimeline, { makeTimelineEntry (1, 0.5, 1.0), take });
        rig.processor.recording = c.recording;
        rig.processor.capturePending = c.capturePending;
        if (c.activity)
            rig.processor.clipState.activity = juce::JSON::parse (R"({"kind": "job"})");
        rig.inspector->poll();
        auto* button = rig.inspector->removeButton (2);
        ASSERT_NE (button, nullptr) << c.what;
        EXPECT_EQ (button->getTooltip(), juce::String (c.tooltip)) << c.what;
        EXPECT_EQ (button->isEnabled(), juce::String (c.tooltip).startsWith ("Remove ")) << c.what;
        // The title keeps naming the action while the tooltip gives the reason, so a disabled
        // button can still be told apart by its title.
        EXPECT_EQ (button->getTitle(), "Remove Take 2 from timeline") << c.what;
        auto* other = rig.inspector->removeButton (1);
        ASSERT_NE (other, nullptr);
        // Take 1 has no job of its own, so take 2's stage leaves its button enabled. Recording, a
        // waiting capture and an activity lock both buttons.
        EXPECT_EQ (other->isEnabled(), ! c.recording && ! c.capturePending && ! c.activity) << c.what;

        // A disabled button's click (or Delete) removes nothing.
        button->triggerClick();
        test::pumpMessagesFor (20);
        // Take 2 has to be there exactly when something blocked its removal; in the idle case the
        // same click removes it.
        EXPECT_EQ (rig.entry (2) != nullptr, c.stage != 0 || c.recording || c.capturePending || c.activity) << c.what;
    }
}

// At 100 pixels a second, 0.21 s is 21 pixels, one too few for a button. What counts is the part
// of the clip in view, so a long clip loses its button as it scrolls out.
TEST (TimelineInteractionRemoval, AClipUnder22VisiblePixelsHasNoButtonUntilScrolledIntoView)
{
    Rig rig (Mode::standalone, { makeTimelineEntry (1, 0.0, 1.0), makeTimelineEntry (2, 2.0, 0.21) });
    EXPECT_EQ (rig.inspector->removeButton (2), nullptr) << "21 pixels wide";
    ASSERT_NE (rig.inspector->removeButton (1), nullptr);
    // Clip 1 ends at x = 244. The button is 20 wide and starts 21 before that, which leaves one
    // pixel between it and the clip's right edge.
    EXPECT_EQ (rig.inspector->removeButton (1)->getBounds(),
               juce::Rectangle<int> (144 + 100 - 21, rig.geometry().contentArea().getY(), 20, 18));

    rig.inspector->state().start = 0.8;   // 20 pixels of clip 1 left in view
    // Writing the state does not lay the buttons out. A wheel event without any movement does, and
    // leaves the start where it was; further down a poll does the same.
    rig.view->mouseWheelMove (mouseEvent (*rig.view, {}, {}, {}), {});
    EXPECT_EQ (rig.inspector->removeButton (1), nullptr);
    rig.inspector->state().start = 0.0;
    rig.inspector->poll();
    EXPECT_NE (rig.inspector->removeButton (1), nullptr) << "back in view";
}

// The prompt's description holds its title and message.
juce::String promptText (Inspector& inspector)
{
    // The prompt opens through the message loop, so this waits up to a second for it. If none
    // comes the text is empty, and the comparison in the calling test fails instead of a null
    // pointer being used.
    test::pumpMessagesUntil ([&] { return inspector.prompt() != nullptr; }, 1000);
    return inspector.prompt() != nullptr ? inspector.prompt()->getDescription() : juce::String();
}

// Follows the whole life of the question: two quick Deletes, the text, both ways of saying no, and
// then the yes. The 200-character name is cut to 160, so 150 a's and 10 b's are left.
TEST (TimelineInteractionRemoval, GetQormAsksOnceWithCancelAsTheDefaultAndALongNameCut)
{
    auto take = current (makeTimelineEntry (1, 0.5, 1.0));
    take.name = juce::String::repeatedString ("a", 150) + juce::String::repeatedString ("b", 50);
    Rig rig (Mode::standalone, { take });
    // The view is put on the desktop and shown before the key, as the tests that expect a prompt
    // do, so that the question has a visible window to belong to.
    rig.view->addToDesktop (0);
    rig.view->setVisible (true);

    EXPECT_TRUE (rig.key (juce::KeyPress (juce::KeyPress::deleteKey)));
    // Comes before any message has run, so the first question is still on its way. The key is
    // taken all the same, but must not queue a second question.
    EXPECT_TRUE (rig.key (juce::KeyPress (juce::KeyPress::deleteKey)));
    const auto text = promptText (*rig.inspector);
    EXPECT_EQ (text, "Delete clip?. Remove \"" + juce::String::repeatedString ("a", 150) + juce::String::repeatedString ("b", 10)
                         + "\" from this session?");
    // Leaves time for a second prompt to appear, if one was queued. The count below goes through
    // the desktop's components by ID, since the inspector hands out a single prompt.
    test::pumpMessagesFor (30);
    auto* prompt = rig.inspector->prompt();
    ASSERT_NE (prompt, nullptr);
    EXPECT_EQ (prompt->getComponentID(), "clip-delete-confirmation");
    int shown = 0;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        shown += juce::Desktop::getInstance().getComponent (i)->getComponentID() == "clip-delete-confirmation" ? 1 : 0;
    EXPECT_EQ (shown, 1) << "the second Delete is dropped";

    for (const auto answer : { juce::KeyPress::returnKey, juce::KeyPress::escapeKey })
    {
        // The first answer finds the prompt from above still open. That answer closes it, so the
        // next round has to ask again.
        if (rig.inspector->prompt() == nullptr)
        {
            rig.key (juce::KeyPress (juce::KeyPress::deleteKey));
            promptText (*rig.inspector);
        }
        ASSERT_NE (rig.inspector->prompt(), nullptr);
        EXPECT_TRUE (rig.inspector->prompt()->keyPressed (juce::KeyPress (answer)));
        test::pumpMessagesUntil ([&] { return rig.inspector->prompt() == nullptr; }, 1000);
        EXPECT_EQ (rig.inspector->prompt(), nullptr);
        EXPECT_NE (rig.entry (1), nullptr) << "Return and Escape both cancel";
    }

    rig.key (juce::KeyPress (juce::KeyPress::deleteKey));
    promptText (*rig.inspector);
    ASSERT_NE (rig.inspector->prompt(), nullptr);
    rig.inspector->prompt()->getButton (0)->triggerClick();   // "Delete"
    // The removal follows the click through the message loop, so the wait is for the entry to go.
    // The processor's list then shows that it was asked once, for key 1.
    test::pumpMessagesUntil ([&] { return rig.entry (1) == nullptr; }, 1000);
    EXPECT_EQ (rig.processor.clipTimeline.removed, std::vector<int64_t> { 1 });
    EXPECT_EQ (rig.inspector->removeButtonCount(), 0u);
}

// The counterpart of the question in getQORM: the click goes straight to the processor, no prompt
// opens, and the other take keeps its button.
TEST (TimelineInteractionRemoval, APlugInRemovesATakeAtOnce)
{
    Rig rig (Mode::clipTimeline, { makeTimelineEntry (1, 0.5, 1.0), makeTimelineEntry (2, 3.0, 1.0) });
    auto* button = rig.inspector->removeButton (2);
    ASSERT_NE (button, nullptr);
    button->triggerClick();
    test::pumpMessagesUntil ([&] { return rig.entry (2) == nullptr; }, 1000);
    EXPECT_EQ (rig.processor.clipTimeline.removed, std::vector<int64_t> { 2 });
    EXPECT_EQ (rig.inspector->prompt(), nullptr);
    EXPECT_EQ (rig.inspector->removeButton (2), nullptr);
    EXPECT_NE (rig.inspector->removeButton (1), nullptr);
}

// The question stays open while the model changes beneath it. An answer counts for the very clip
// that was asked about: a missing entry, or the same key with another clipId, ends it without a
// removal and without a message.
TEST (TimelineInteractionRemoval, ConfirmingAfterTheTakeChangedOrWentRemovesNothing)
{
    const struct { const char* what; std::function<void (FakeTimelineProcessor&)> change; } cases[] = {
        { "removed by undo", [] (FakeTimelineProcessor& p) { p.snapshot.entries.clear(); } },
        { "another clip under the serial", [] (FakeTimelineProcessor& p) { p.snapshot.entries[0].clipId = "clip-other"; } },
    };
    for (const auto& c : cases)
    {
        Rig rig (Mode::standalone, { current (makeTimelineEntry (1, 0.5, 1.0)) });
        rig.view->addToDesktop (0);
        rig.view->setVisible (true);
        rig.key (juce::KeyPress (juce::KeyPress::deleteKey));
        promptText (*rig.inspector);
        ASSERT_NE (rig.inspector->prompt(), nullptr) << c.what;
        // The model changes without a poll, so the check cannot rely on the view having seen it;
        // it has to be made when the answer comes.
        c.change (rig.processor);
        rig.inspector->prompt()->getButton (0)->triggerClick();
        test::pumpMessagesUntil ([&] { return rig.inspector->prompt() == nullptr; }, 1000);
        // A removal might still follow once the prompt has closed, so the loop runs a little
        // longer before the list is checked.
        test::pumpMessagesFor (20);
        EXPECT_TRUE (rig.processor.clipTimeline.removed.empty()) << c.what;
        EXPECT_TRUE (rig.inspector->statusMessage().isEmpty()) << c.what;
    }
}

// Backspace removes like Delete. The refusal leaves the clip in place and its text on the status
// line.
TEST (TimelineInteractionRemoval, ARefusedRemovalShowsTheTimelinesReasonForFourSeconds)
{
    Rig rig (Mode::clipTimeline, { current (makeTimelineEntry (1, 0.5, 1.0)) });
    rig.processor.clipTimeline.removeError = "Stop recording before removing a take.";
    EXPECT_TRUE (rig.key (juce::KeyPress (juce::KeyPress::backspaceKey)));
    test::pumpMessagesUntil ([&] { return rig.inspector->statusMessage().isNotEmpty(); }, 1000);
    EXPECT_EQ (rig.inspector->statusLine(), "Stop recording before removing a take.");
    // The polls move the view's clock, so no real time is spent: the message is still there after
    // 3.9 s and gone at 4.1 s.
    rig.inspector->poll (3.9);
    EXPECT_TRUE (rig.inspector->statusMessage().isNotEmpty());
    rig.inspector->poll (0.2);
    EXPECT_TRUE (rig.inspector->statusMessage().isEmpty());
    EXPECT_NE (rig.entry (1), nullptr);
}

//==============================================================================
TEST (TimelineInteractionBacking, OptionArrowsNudgeTheTrackAndRefuseWhenItMovedUnderThem)
{
    // The nudges are the clips' own, 0.01 s and 0.1 s with Shift, and apply to the track once the
    // Down key has selected it. In the last case the start of 2.5 s is the one set from outside,
    // which the refused nudge must leave alone.
    const struct { const char* what; int keyCode; bool shift; bool movedUnder; double expectedStart; const char* error; } cases[] = {
        { "left", juce::KeyPress::leftKey, false, false, 1.99, "" },
        { "right with shift", juce::KeyPress::rightKey, true, false, 2.1, "" },
        { "moved under it", juce::KeyPress::rightKey, false, true, 2.5,
          "The backing track position changed. Try dragging again." },
    };
    for (const auto& c : cases)
    {
        Rig rig (Mode::standalone);
        rig.setBacking (2.0, 4.0);
        EXPECT_TRUE (rig.key (juce::KeyPress (juce::KeyPress::downKey))) << c.what;
        EXPECT_TRUE (rig.inspector->backingSelected()) << c.what;
        if (c.movedUnder)
        {
            // The track is replaced by a changed copy, not changed in place, since an object
            // shared with the view would show it the new start as well. No poll follows, so the
            // view still goes by 2 s when the key comes.
            auto moved = std::make_shared<BackingTrackData> (*rig.processor.backingTrack);
            moved->start = 2.5;
            rig.processor.backingTrack = moved;
        }
        int edited = 0;
        rig.view->onTimelineEdited = [&edited] { ++edited; };
        const auto mods = juce::ModifierKeys (juce::ModifierKeys::altModifier | (c.shift ? juce::ModifierKeys::shiftModifier : 0));
        EXPECT_TRUE (rig.key (juce::KeyPress (c.keyCode, mods, 0))) << c.what;
        EXPECT_NEAR (rig.processor.backingTrack->start, c.expectedStart, 1e-9) << c.what;
        EXPECT_EQ (rig.inspector->statusMessage(), juce::String (c.error)) << c.what;
        EXPECT_EQ (rig.processor.backingEdits.size(), c.movedUnder ? 0u : 1u) << c.what;
        // The refusal is announced too, so that a listener can refresh what it shows.
        EXPECT_EQ (edited, 1) << c.what;
    }
}

// The 50 pixels are half a second. From the middle the block moves from 1 s to 1.5 s and keeps its
// 4 s. From 2 pixels inside the left edge the start moves alike but the end stays at 5 s, so 3.5 s
// are left.
TEST (TimelineInteractionBacking, ADragOnTheBlockMovesOrTrimsTheTrack)
{
    const struct { const char* what; double pressAt; double expectedStart, expectedDuration; } cases[] = {
        { "middle: move", 3.0, 1.5, 4.0 },
        { "left edge: trim the start", 1.02, 1.5, 3.5 },
    };
    for (const auto& c : cases)
    {
        Rig rig (Mode::standalone);
        rig.setBacking (1.0, 4.0);
        Gesture drag (*rig.view, rig.onBacking (c.pressAt));
        // The press alone selects the track and opens the drag; no movement is needed for it.
        EXPECT_TRUE (rig.inspector->backingSelected()) << c.what;
        EXPECT_TRUE (rig.inspector->backingDragActive()) << c.what;
        drag.dragThrough (rig.onBacking (c.pressAt).translated (50.0f, 0.0f));
        drag.release (rig.onBacking (c.pressAt).translated (50.0f, 0.0f));
        ASSERT_EQ (rig.processor.backingEdits.size(), 1u) << c.what;
        EXPECT_NEAR (rig.processor.backingTrack->start, c.expectedStart, 1e-9) << c.what;
        EXPECT_NEAR (rig.processor.backingTrack->resolvedDuration(), c.expectedDuration, 1e-9) << c.what;
    }
}

// Recording has to block the removal at two moments: when it is asked for and when it is
// confirmed. The last part removes the track with nothing in the way and checks the undo step.
TEST (TimelineInteractionBacking, WhileRecordingTheTrackStaysAndNothingAsks)
{
    Rig rig (Mode::standalone);
    rig.view->addToDesktop (0);
    rig.view->setVisible (true);
    rig.setBacking (1.0, 4.0);
    auto& button = rig.inspector->backingRemoveButton();
    EXPECT_TRUE (button.isVisible());
    EXPECT_TRUE (button.isEnabled());
    EXPECT_EQ (button.getTooltip(), "Remove backing track");

    rig.processor.recording = true;
    rig.inspector->poll();
    EXPECT_FALSE (button.isEnabled());
    rig.key (juce::KeyPress (juce::KeyPress::downKey));
    // The key is taken although nothing may be removed, and no question opens.
    EXPECT_TRUE (rig.key (juce::KeyPress (juce::KeyPress::deleteKey)));
    test::pumpMessagesFor (30);
    EXPECT_EQ (rig.inspector->prompt(), nullptr);

    // Asked before the take starts, confirmed after: nothing goes, the view refreshes.
    rig.processor.recording = false;
    rig.inspector->poll();
    button.triggerClick();
    const auto text = promptText (*rig.inspector);
    EXPECT_EQ (text, "Delete backing track?. Remove \"Groove\" from this session?");
    ASSERT_NE (rig.inspector->prompt(), nullptr);
    // Recording begins while the question is open, and no poll tells the view. The confirmation
    // therefore has to ask the processor itself whether the track may go.
    rig.processor.recording = true;
    int edited = 0;
    rig.view->onTimelineEdited = [&edited] { ++edited; };
    rig.inspector->prompt()->getButton (0)->triggerClick();
    // Nothing is removed, so the wait is for the callback, the one sign that the answer has been
    // dealt with.
    test::pumpMessagesUntil ([&] { return edited > 0; }, 1000);
    EXPECT_EQ (edited, 1);
    EXPECT_NE (rig.processor.backingTrack, nullptr);

    rig.processor.recording = false;
    rig.inspector->poll();
    button.triggerClick();
    promptText (*rig.inspector);
    ASSERT_NE (rig.inspector->prompt(), nullptr);
    rig.inspector->prompt()->getButton (0)->triggerClick();
    test::pumpMessagesUntil ([&] { return rig.processor.backingTrack == nullptr; }, 1000);
    EXPECT_EQ (rig.processor.backingTrack, nullptr);
    EXPECT_GT (rig.processor.hostDisplayUpdates, 0);
    // The false asks for the step that undo would take next, so the removal can be taken back.
    const auto step = rig.processor.undoHistory->peek (false);
    ASSERT_TRUE (step.has_value());
    EXPECT_EQ (step->label, "Remove backing track");
    rig.inspector->poll();
    EXPECT_FALSE (button.isVisible());
}

//==============================================================================
TEST (TimelineInteractionMix, AKnobDragIsOneClipSettingsStepAndADoubleClickTheLanesOwn)
{
    // Many small value changes in one drag have to become one undo step. The press opens a clip
    // settings edit on the processor and the release closes it; in between the lane changes at
    // once, but nobody is told of an edit.
    Rig rig (Mode::standalone, { makeTimelineEntry (1, 0.5, 1.0) });
    int edited = 0;
    rig.view->onTimelineEdited = [&edited] { ++edited; };
    auto& knob = rig.inspector->reverbKnob();
    ASSERT_EQ (knob.getValue(), 0.0);
    EXPECT_EQ (knob.getProperties()["compactRotaryLabel"].toString(), "Reverb");
    EXPECT_EQ (knob.getTextFromValue (0.404), "40%");

    const auto centre = knob.getLocalBounds().getCentre().toFloat();
    {
        Gesture drag (knob, centre);
        // Eight steps of 8 pixels raise the value by 0.05 each, up to 64 / 160 = 0.4. Several
        // steps are needed for the check that the lane changed more than once.
        drag.dragThrough (centre.translated (64.0f, 0.0f), 8);   // 160 pixels for the whole range
        EXPECT_TRUE (rig.processor.isClipSettingsEditOpen());
        EXPECT_EQ (edited, 0) << "nothing is announced mid-drag";
        drag.release (centre.translated (64.0f, 0.0f));
    }
    EXPECT_NEAR (rig.processor.vocalLane.reverb, 0.4, 1e-6);
    EXPECT_GT (rig.processor.laneChanges, 1);
    EXPECT_FALSE (rig.processor.isClipSettingsEditOpen());
    EXPECT_EQ (edited, 1);
    auto& history = *rig.processor.undoHistory;
    auto step = history.peek (false);
    ASSERT_TRUE (step.has_value());
    EXPECT_EQ (step->label, "Change clip settings");
    EXPECT_EQ ((float) step->before["reverb"], 0.0f);
    EXPECT_NEAR ((double) step->after["reverb"], 0.4, 1e-6);
    // Marks the step as undone. If nothing is left to undo after that, the drag made a single
    // step; the second call, with true, marks it as redone and restores the history for the
    // double-click.
    ASSERT_TRUE (history.markApplied (false, step->sequence));
    EXPECT_FALSE (history.peek (false).has_value()) << "the whole drag is one step";
    ASSERT_TRUE (history.markApplied (true, step->sequence));

    // A double-click as the mouse delivers it: press, release, press, release, double-click.
    edited = 0;
    for (int clicks : { 1, 2 })
    {
        Gesture click (knob, centre, leftButton, clicks);
        click.release (centre);
    }
    knob.mouseDoubleClick (mouseEvent (knob, centre, centre, leftButton, 2));
    EXPECT_EQ (rig.processor.vocalLane.reverb, 0.0f);
    // The presses before the double-click may announce something as well, so the count has no
    // upper bound here.
    EXPECT_GE (edited, 1) << "called at once";
    step = history.peek (false);
    ASSERT_TRUE (step.has_value());
    // The reset is a step of another kind than the drag: it goes through the vocal lane's own
    // change, not through a clip settings edit.
    EXPECT_EQ (step->label, "Change vocal lane");
}

// Option at the press resets the knob and must not open a clip settings edit. Option pressed later
// must not be taken for such a reset, or the edit opened at the press would stay open.
TEST (TimelineInteractionMix, OptionClickResetsAsTheLanesOwnStepAndOptionMidDragStillEndsTheDrag)
{
    Rig rig (Mode::standalone);
    rig.processor.vocalLane.delay = 0.5f;
    // The poll brings the knob to 0.5, so that the reset to 0 is a real change and leaves a step.
    rig.inspector->poll();
    auto* knob = &rig.inspector->delayKnob();
    ASSERT_EQ (knob->getTitle(), "Vocal delay send");
    const auto centre = knob->getLocalBounds().getCentre().toFloat();
    {
        Gesture click (*knob, centre, altLeft);
        click.release (centre);
    }
    EXPECT_EQ (rig.processor.vocalLane.delay, 0.0f);
    EXPECT_FALSE (rig.processor.isClipSettingsEditOpen());
    auto step = rig.processor.undoHistory->peek (false);
    ASSERT_TRUE (step.has_value());
    EXPECT_EQ (step->label, "Change vocal lane");

    // A new press without Option opens an edit; 16 pixels then raise the value by 0.1.
    Gesture drag (*knob, centre);
    drag.dragThrough (centre.translated (16.0f, 0.0f));
    drag.mods = altLeft;   // Option pressed before the release
    drag.release (centre.translated (16.0f, 0.0f));
    EXPECT_FALSE (rig.processor.isClipSettingsEditOpen());
    step = rig.processor.undoHistory->peek (false);
    ASSERT_TRUE (step.has_value());
    EXPECT_EQ (step->label, "Change clip settings");
}

// Values go both ways between the sliders and the processor. A poll takes the processor's value
// over without sending it back, which would otherwise count as a change of the lane; a pending
// take start also locks the slider.
TEST (TimelineInteractionMix, SlidersFollowTheProcessorAndLockWhileBusy)
{
    Rig rig (Mode::standalone, { makeTimelineEntry (1, 0.5, 1.0) });
    rig.processor.vocalLane.volume = 0.25f;
    rig.processor.takeStartPending = true;
    rig.inspector->poll();
    EXPECT_NEAR (rig.inspector->vocalVolumeSlider().getValue(), 0.25, 1e-6);
    EXPECT_FALSE (rig.inspector->vocalVolumeSlider().isEnabled());
    EXPECT_EQ (rig.processor.laneChanges, 0) << "following the processor sends nothing back";

    rig.processor.takeStartPending = false;
    rig.inspector->poll();
    // The synchronous notification stands for a user's move and reaches the processor before the
    // next line. The reverb is checked too, because a change of one control must not disturb the
    // rest of the lane.
    rig.inspector->vocalVolumeSlider().setValue (0.5, juce::sendNotificationSync);
    EXPECT_NEAR (rig.processor.vocalLane.volume, 0.5, 1e-6);
    EXPECT_EQ (rig.processor.vocalLane.reverb, 0.0f) << "only the volume changes";
}

// No release comes, so the view itself has to close the open edit when it is destroyed. Otherwise
// the processor would keep waiting for the end of a drag that has no knob any more.
TEST (TimelineInteractionMix, AViewClosedMidDragClosesTheStep)
{
    Rig rig (Mode::standalone);
    auto& knob = rig.inspector->reverbKnob();
    const auto centre = knob.getLocalBounds().getCentre().toFloat();
    Gesture drag (knob, centre);
    drag.dragThrough (centre.translated (32.0f, 0.0f));
    ASSERT_TRUE (rig.processor.isClipSettingsEditOpen());
    // The inspector looks into the view and so goes first. From here on the knob and the gesture's
    // target are gone and must not be used, while the processor lives on in the rig and can still
    // be asked.
    rig.inspector.reset();
    rig.view.reset();
    EXPECT_FALSE (rig.processor.isClipSettingsEditOpen());
    const auto step = rig.processor.undoHistory->peek (false);
    ASSERT_TRUE (step.has_value());
    EXPECT_EQ (step->label, "Change clip settings");
}
} // namespace
} // namespace qorm
