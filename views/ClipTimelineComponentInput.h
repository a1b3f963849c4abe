/*
 * Turns mouse, touch, wheel and key input into edits, cue moves and view changes of the timeline.
 * A press stores the grabbed entry, its edit mode and the view position; each drag step computes a
 * fresh preview from that stored state, and only the release hands the preview to the processor or
 * its clip timeline. Touches pass through the pinch functions first, and those can take over a
 * drag that has begun. A cancelled drag stays dead until the next press, so the rest of the same
 * gesture changes nothing.
 */
#pragma once

// Pointer, wheel, keys and tool buttons of ClipTimelineComponent; included by its header.

namespace qorm
{
namespace detail
{
// Clips and the backing block can be trimmed from within this far of either edge.
inline float timelineEdgeZone (float blockWidth) { return std::min (blockWidth * 0.25f, 7.0f); }

// The hover texts name the keys as on the desktop the program is made for.
constexpr const char* editableClipHint
    = ". Drag to move; drag either edge to trim. Option-drag disables snapping. Option-arrows nudge; [ or ] trims at the playhead.";
constexpr const char* backingBlockHint = ". Drag to move; drag either edge to trim. Option-drag disables snapping. Option-arrows nudge.";

constexpr double longestTimelineStart = 86400.0;   // a day, the longest a timeline runs
// Width in pixels of the band at each side of the content area where dragging a clip or the
// backing block also scrolls the view.
constexpr float autoScrollMargin = 8.0f;
constexpr int autoScrollPeriodMs = 30;
} // namespace detail

// The zone is a quarter of the block and at most 7 pixels, so at least half of every block stays
// free for moving. A 20 pixel block has 5 pixel zones and 10 pixels to move by; a 100 pixel block
// has 7 pixel zones. A point exactly on a zone's inner border counts as a move.
template <typename Processor>
int ClipTimelineComponent<Processor>::edgeMode (juce::Rectangle<float> block, float x) const
{
    const auto zone = detail::timelineEdgeZone (block.getWidth());
    if (x < block.getX() + zone)
        return clipEditTrimStart;
    if (x > block.getRight() - zone)
        return clipEditTrimEnd;
    return clipEditMove;
}

// Gives the on-screen part of the backing block, cut to the lane right of the header column. An
// empty result means there is nothing to hit, so callers need no test of their own for a missing
// track or a block scrolled out of view.
template <typename Processor>
std::optional<juce::Rectangle<float>> ClipTimelineComponent<Processor>::backingBlockArea() const
{
    const auto track = processor.getBackingTrack();
    if (! standalone || ! hasBackingLane || track == nullptr)
        return std::nullopt;
    const auto g = geometry();
    const auto lane = g.backingLane();
    const auto content = juce::Rectangle<float> ((float) ClipTimelineGeometry::headerColumn, (float) lane.getY(),
                                                 (float) std::max (lane.getWidth() - ClipTimelineGeometry::headerColumn, 0),
                                                 (float) lane.getHeight());
    const auto block = g.backingBlock (track->start, track->resolvedDuration()).getIntersection (content);
    if (block.isEmpty())
        return std::nullopt;
    return block;
}

// Presents the backing track as a timeline entry, so that edgeMode, placementOf and
// computeClipEdit serve it as they do a clip.
template <typename Processor>
ClipTimelineEntry ClipTimelineComponent<Processor>::backingEntry (const BackingTrackData& track) const
{
    ClipTimelineEntry entry;
    entry.key = -1;
    entry.start = track.start;
    entry.sourceStart = track.sourceStart;
    entry.duration = track.resolvedDuration();
    // Length of the whole source in seconds, for example 441000 samples at 44100 Hz give 10 s.
    // Without audio or a usable rate, the end of the part in use stands in for it, which also
    // avoids a division by zero.
    const auto total = track.audio != nullptr && track.sampleRate > 0.0 ? track.audio->getNumSamples() / track.sampleRate
                                                                        : track.sourceStart + entry.duration;
    entry.sourceSpan = total;
    entry.sourceExtent = total;
    entry.trimmed = track.trimmed;
    entry.editable = true;
    return entry;
}

// Decides what the gesture will be. In standalone mode the backing block is tested first, then
// empty space for the cue, and clips last; a press that matches none of them can still pan.
template <typename Processor>
void ClipTimelineComponent<Processor>::mouseDown (const juce::MouseEvent& e)
{
    if (e.source.isTouch() && pinchPress (e.source.getIndex(), e.position))
        return;
    stopAutoScroll();
    // State is cleared before the button test below, so a right click also ends whatever an
    // earlier press left behind.
    clipDrag = {};
    backingDrag = {};
    cuePress = false;
    dragInvalidated = false;
    pressedClipId = 0;
    grabKeyboardFocus();
    // dragStep measures scrolling against these two values, and cancelDrag goes back to the first.
    dragStartViewStart = view.start;
    dragStartVerticalScroll = verticalScroll;

    if (e.mods.isRightButtonDown() || ! e.mods.isLeftButtonDown())
        return;
    const auto at = e.position;

    if (standalone)
    {
        const auto block = backingBlockArea();
        backingSelected = block.has_value() && block->contains (at);
        if (backingSelected)
        {
            const auto track = processor.getBackingTrack();
            // A block that cannot be edited is still selected, but no drag is armed for it.
            if (track != nullptr && canEditBacking())
            {
                backingDrag.entry = backingEntry (*track);
                // The id is kept with the drag because mouseUp names the track by it when
                // committing.
                backingDrag.key = track->id;
                backingDrag.mode = edgeMode (*block, at.x);
                backingDrag.preview = placementOf (backingDrag.entry);
                backingDrag.active = true;
            }
            repaint();
            return;
        }

        // Empty space between the header and the bottom 11 pixels sets the cue, and dragging on
        // from there keeps moving the cue instead of panning.
        if (at.y >= (float) headerHeight && at.y < (float) (getHeight() - 11) && clipAt (at) == 0)
        {
            cuePress = true;
            setCueAt (at.x, false);
            return;
        }
    }

    if (! contentArea().toFloat().contains (at))
        return;
    // Remembered outside standalone mode too, since mouseUp needs it to recognise a click that
    // selects the clip.
    pressedClipId = clipAt (at);
    if (! standalone || pressedClipId == 0)
        return;
    for (size_t i = 0; i < snapshot.entries.size(); ++i)
    {
        // The index is needed as well as the key, because clipBounds works by index. A clip that
        // is not editable leaves clipDrag inactive, and dragStep then ignores the movement.
        const auto& entry = snapshot.entries[i];
        if (entry.key != pressedClipId || ! entry.editable)
            continue;
        clipDrag.entry = entry;
        clipDrag.mode = edgeMode (clipBounds (i), at.x);
        clipDrag.preview = placementOf (entry);
        clipDrag.active = true;
        return;
    }
}

template <typename Processor>
void ClipTimelineComponent<Processor>::mouseDrag (const juce::MouseEvent& e)
{
    if (e.source.isTouch() && pinchDrag (e.source.getIndex(), e.position))
        return;
    // Set by cancelDrag while the button may still be down; without this test the next movement
    // would start panning from the old press.
    if (dragInvalidated)
        return;
    if (cuePress)
    {
        setCueAt (e.position.x, false);
        return;
    }
    // The values are copied out of the event so that dragStep can keep them in lastDragStep after
    // the event is gone.
    dragStep ({ e.position, e.mouseDownPosition, e.mods });
}

// Recomputes the whole drag from the press point each time, so steps can be skipped or repeated
// without error building up.
template <typename Processor>
void ClipTimelineComponent<Processor>::dragStep (const PointerStep& pointer)
{
    // Movement that rounds to less than 4 pixels counts as a shaky click. The moved flag stays
    // false until then, so such a press commits no edit.
    if (juce::roundToInt (pointer.position.getDistanceFrom (pointer.down)) < 4)
        return;

    const auto content = contentArea();
    // Seconds per pixel: a 60 s span over 600 pixels gives 0.1. Dragging 30 pixels is then 3 s,
    // and if the view has scrolled 2 s since the press, delta becomes 5 s. The lower bound of 1
    // prevents division by zero.
    const auto perPixel = view.span / std::max (content.getWidth(), 1);
    const auto pixels = (double) juce::roundToInt (pointer.position.x - pointer.down.x);
    // The view may have scrolled since the press; the clip keeps up with it.
    const auto delta = pixels * perPixel + view.start - dragStartViewStart;
    // Snapping reaches 7 pixels at any zoom, which is 0.7 s at 0.1 s per pixel; zero turns it off.
    const auto tolerance = pointer.mods.isAltDown() ? 0.0 : 7.0 * perPixel;
    // NaN stands for having no playhead to snap to.
    const auto cursor = playheadValid ? playheadTime : std::numeric_limits<double>::quiet_NaN();
    const auto rate = processor.getSampleRate();

    if (backingDrag.active)
    {
        backingDrag.moved = true;
        auto preview = computeClipEdit (backingDrag.entry, snapshot.entries, backingDrag.mode, delta, tolerance, cursor, rate, true);
        preview.start = std::min (preview.start, detail::longestTimelineStart);
        backingDrag.preview = preview;
        // Leaves a fifth of the visible span free after the block. With a 60 s span, a preview
        // ending at 100 s puts the content end at 112 s or later; it is never pulled in here.
        view.contentEnd = std::max (view.contentEnd, preview.start + preview.duration + 0.2 * view.span);
    }
    else if (! clipDrag.active)
    {
        // Panning; a press on a clip that cannot be edited here does nothing instead.
        if (standalone && pressedClipId != 0)
            return;
        // Going back to the start first lets the full offset be applied once; otherwise every
        // event would add it again. Dragging 50 pixels left at 0.1 s per pixel moves the view 5 s
        // later.
        view.start = dragStartViewStart;
        view.scrollBy (-(pointer.position.x - pointer.down.x) * perPixel);
        const auto rowsHeight = (double) std::max (rowCount * rowHeight - content.getHeight(), 0);
        verticalScroll = juce::jlimit (0.0, rowsHeight, dragStartVerticalScroll - (pointer.position.y - pointer.down.y));
        viewChanged();
        return;
    }
    else
    {
        clipDrag.moved = true;
        clipDrag.preview = computeClipEdit (clipDrag.entry, snapshot.entries, clipDrag.mode, delta, tolerance, cursor, rate, false);
        view.contentEnd = std::max (view.contentEnd, clipDrag.preview.start + clipDrag.preview.duration + 0.2 * view.span);
    }

    const auto nearLeft = pointer.position.x < (float) content.getX() + detail::autoScrollMargin;
    const auto nearRight = pointer.position.x > (float) content.getRight() - detail::autoScrollMargin;
    if (nearLeft || nearRight)
    {
        // Moves the view 8 pixels per step. The preview above was computed before this, so the
        // clip catches up on the next step through the view.start term in delta.
        view.scrollBy ((nearLeft ? -8.0 : 8.0) * perPixel);
        lastDragStep = pointer;
        // Starting a running timer again would reset its countdown, and a quick run of drag events
        // could keep it from ever firing.
        if (! autoScroll.isTimerRunning())
            autoScroll.startTimer (detail::autoScrollPeriodMs);
    }
    else
    {
        stopAutoScroll();
    }

    view.overview = false;
    // Pauses following of the playhead without switching it off; toggleFollow resumes it.
    view.suspended = true;
    updateControls();
    updateGridTicks();
    repaint();
}

template <typename Processor>
void ClipTimelineComponent<Processor>::stopAutoScroll()
{
    autoScroll.stopTimer();
    lastDragStep.reset();
}

// Commits a moved drag or treats the gesture as a click: on the backing block it sets the cue, on
// a clip it selects the clip.
template <typename Processor>
void ClipTimelineComponent<Processor>::mouseUp (const juce::MouseEvent& e)
{
    if (e.source.isTouch() && pinchRelease (e.source.getIndex()))
        return;
    stopAutoScroll();
    // Runs whether or not the edit was accepted, so that after a refusal the preview does not
    // linger as if it were the result.
    const auto committed = [this]
    {
        if (onTimelineEdited)
            onTimelineEdited();
        lastPollTime = 0.0;
        refresh (true);
        saveViewState();
    };

    if (backingDrag.active)
    {
        // Takes the drag out and clears the member first, so that callbacks and the refresh no
        // longer see an active drag.
        const auto drag = std::exchange (backingDrag, {});
        if (drag.moved)
        {
            juce::String error;
            if (! processor.moveOrTrimBackingTrack (drag.key, placementOf (drag.entry), drag.preview, error) && error.isNotEmpty())
                showStatus (error);
            committed();
        }
        else if (! e.mouseWasDraggedSinceMouseDown())
        {
            setCueAt (e.position.x, false);
        }
    }
    else if (clipDrag.active && clipDrag.moved)
    {
        const auto drag = std::exchange (clipDrag, {});
        juce::String error;
        auto* timeline = standalone ? processor.getCapturedClipTimeline() : nullptr;
        // The placement from the time of the press goes along with the new one. The processor is
        // told to apply the edit only once the timeline has accepted it.
        if (timeline != nullptr && timeline->moveOrTrimClip (drag.entry.key, placementOf (drag.entry), drag.preview, error))
        {
            juce::String ignored;
            processor.applyClipTimelineEdit (drag.entry.key, ignored);
        }
        else if (error.isNotEmpty())
        {
            showStatus (error);
        }
        // Outside the success branch on purpose of the flow: a refused edit needs the refresh too.
        committed();
    }
    else if (! e.mouseWasDraggedSinceMouseDown() && pressedClipId != 0 && clipAt (e.position) == pressedClipId)
    {
        clipDrag = {};
        selectClip (pressedClipId, true, false);
    }

    clipDrag = {};
    backingDrag = {};
    pressedClipId = 0;
    cuePress = false;
    repaint();
}

// Starts playback at the clicked time, except on an empty backing lane, where the owner's callback
// is called instead.
template <typename Processor>
void ClipTimelineComponent<Processor>::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! standalone || ! e.mods.isLeftButtonDown() || e.mods.isRightButtonDown() || e.mouseWasDraggedSinceMouseDown())
        return;
    const auto content = contentArea();
    const juce::Rectangle<float> area ((float) content.getX(), (float) headerHeight, (float) content.getWidth(),
                                       (float) (content.getBottom() - headerHeight));
    if (! area.contains (e.position))
        return;

    const auto lane = geometry().backingLane();
    const auto inBackingLane = hasBackingLane && e.position.x >= (float) ClipTimelineGeometry::headerColumn
                            && lane.toFloat().contains (e.position);
    if (onBackingLaneDoubleClick && processor.getBackingTrack() == nullptr && inBackingLane)
    {
        // While an import is running the double click is swallowed; it neither calls back nor
        // starts playback.
        if (! processor.isImportingBackingTrack())
            onBackingLaneDoubleClick();
        return;
    }
    setCueAt (e.position.x, true);
}

// Maps x to a time and either plays from there or, in standalone mode only, seeks. If the
// processor refuses the time, the view and listeners are left alone.
template <typename Processor>
void ClipTimelineComponent<Processor>::setCueAt (float x, bool play)
{
    const auto t = xToTime (x);
    auto ok = false;
    if (play)
    {
        ok = processor.setPlayPosition (t);
        if (ok)
            processor.setTimelinePlaying (true, false);
    }
    else if (standalone && std::isfinite (t))
    {
        // Moves the playhead as well when stopped; while playing only the cue.
        ok = processor.seekTimeline (t);
    }
    if (! ok)
        return;
    view.suspended = true;
    updateControls();
    frameStep();
    if (onTimelineEdited)
        onTimelineEdited();
    repaint();
}

// Sets text and cursor from the same hit tests that mouseDown uses, so the cursor shows which edit
// a press would begin.
template <typename Processor>
void ClipTimelineComponent<Processor>::mouseMove (const juce::MouseEvent& e)
{
    if (standalone)
        if (const auto block = backingBlockArea(); block.has_value() && block->contains (e.position))
        {
            const auto track = processor.getBackingTrack();
            const auto text = track->name + detail::backingBlockHint;
            setDescription (text);
            setTooltip (text);
            const auto mode = edgeMode (*block, e.position.x);
            setMouseCursor (! canEditBacking()          ? juce::MouseCursor::NormalCursor
                            : mode != clipEditMove ? juce::MouseCursor::LeftRightResizeCursor
                                                   : juce::MouseCursor::DraggingHandCursor);
            return;
        }

    if (const auto id = clipAt (e.position); id != 0)
        for (size_t i = 0; i < snapshot.entries.size(); ++i)
        {
            const auto& entry = snapshot.entries[i];
            if (entry.key != id)
                continue;
            const auto text = entry.name + ", " + entry.laneLabel + ", " + juce::String (entry.duration, 2) + " s, "
                            + entryStatusText (entry) + (entry.editable ? detail::editableClipHint : ". Click to edit.");
            setDescription (text);
            setTooltip (text);
            setMouseCursor (! entry.editable ? juce::MouseCursor::PointingHandCursor
                            : edgeMode (clipBounds (i), e.position.x) != clipEditMove ? juce::MouseCursor::LeftRightResizeCursor
                                                                                     : juce::MouseCursor::DraggingHandCursor);
            return;
        }

    setDescription (getTitle() + ". Scroll to browse, Command-scroll to zoom.");
    setTooltip ({});
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

// Command zooms, Option scrolls the rows when the vertical bar is visible, and everything else
// scrolls in time.
template <typename Processor>
void ClipTimelineComponent<Processor>::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Scrolling or zooming now would change the scale and origin that the running drag is measured
    // with.
    if (clipDrag.active || backingDrag.active)
        return;
    const auto nowMs = steadySeconds() * 1000.0;
    // Momentum after a zoom gesture would scroll the view the user just zoomed.
    if (wheel.isInertial && nowMs - lastZoomGestureTime < 250.0)
        return;

    if (e.mods.isCommandDown())
    {
        const auto content = contentArea();
        // A factor below 1 zooms in: a deltaY of 0.1 gives about 0.74. Being exponential, equal
        // turns up and down cancel out. The second argument is the pointer's place as a fraction
        // of the content width.
        view.zoomAround (std::exp (-3.0 * wheel.deltaY), (e.position.x - (float) content.getX()) / std::max (content.getWidth(), 1));
        lastZoomGestureTime = nowMs;
    }
    else if (e.mods.isAltDown() && verticalBar.isVisible())
    {
        const auto rowsHeight = (double) std::max (rowCount * rowHeight - contentArea().getHeight(), 0);
        verticalScroll = juce::jlimit (0.0, rowsHeight, verticalScroll - 80.0 * wheel.deltaY);
        view.suspended = true;
    }
    else
    {
        // The stronger axis wins, so sideways and vertical wheels both work. A value of 0.1 on a
        // 60 s span moves the view 2.1 s earlier.
        const auto d = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? wheel.deltaX : wheel.deltaY;
        view.scrollBy (-d * view.span * 0.35);
    }
    viewChanged();
}

template <typename Processor>
void ClipTimelineComponent<Processor>::mouseMagnify (const juce::MouseEvent& e, float scale)
{
    // Written as a negation so that NaN is rejected along with zero and negative scales.
    if (! (scale > 0.0f))
        return;
    const auto content = contentArea();
    // The gesture scale is the inverse of the zoom factor: spreading to 2 gives 0.5.
    view.zoomAround (1.0 / scale, (e.position.x - (float) content.getX()) / std::max (content.getWidth(), 1));
    lastZoomGestureTime = steadySeconds() * 1000.0;
    viewChanged();
}

// JUCE reports each finger of a touch screen as a source of its own. A second finger
// turns the first one's drag into a pinch, which zooms around the fingers' centre and
// follows its sideways move until every finger is lifted.
template <typename Processor>
bool ClipTimelineComponent<Processor>::pinchPress (int touch, juce::Point<float> at)
{
    pinch.touches[touch] = at;
    // Once on, the pinch stays on even when one finger lifts; only pinchRelease ends it. A lone
    // first finger returns false and goes on as an ordinary press.
    pinch.active = pinch.active || pinch.touches.size() > 1;
    if (pinch.active)
        cancelDrag();
    return pinch.active;
}

// Returns true for as long as the pinch lasts, even when there is no step to apply, so mouseDrag
// never handles these touches as a drag.
template <typename Processor>
bool ClipTimelineComponent<Processor>::pinchDrag (int touch, juce::Point<float> at)
{
    if (const auto step = pinch.moveTouch (touch, at))
    {
        const auto content = contentArea();
        const auto width = (double) std::max (content.getWidth(), 1);
        view.zoomAround (step->ratio, ((double) step->centreX - content.getX()) / width);
        // Uses the span after the zoom above, so the content keeps pace with the fingers. At 60 s
        // over 600 pixels, a shift of 30 pixels right moves the view 3 s earlier.
        view.scrollBy (-(double) step->shift * view.span / width);
        lastZoomGestureTime = steadySeconds() * 1000.0;
        viewChanged();
    }
    return pinch.active;
}

// Reports the state from before the finger was removed. Otherwise the last finger to lift would
// reach mouseUp as a normal release.
template <typename Processor>
bool ClipTimelineComponent<Processor>::pinchRelease (int touch)
{
    const auto wasPinching = pinch.active;
    pinch.touches.erase (touch);
    if (pinch.touches.empty())
        pinch.active = false;
    return wasPinching;
}

// Drops the gesture without committing anything. Only a clip or backing drag gets its view start
// back; a pan keeps the place it has reached.
template <typename Processor>
void ClipTimelineComponent<Processor>::cancelDrag()
{
    if (clipDrag.active || backingDrag.active)
    {
        view.start = dragStartViewStart;
        stopAutoScroll();
    }
    clipDrag = {};
    backingDrag = {};
    cuePress = false;
    dragInvalidated = true;
    pressedClipId = 0;
    // The bar is moved silently, since the view already holds this range.
    horizontalBar.setCurrentRange (view.start, view.span, juce::dontSendNotification);
    gridTicks.clear();
    repaint();
}

template <typename Processor>
void ClipTimelineComponent<Processor>::focusLost (FocusChangeType)
{
    cancelDrag();
}

// Zooms around the middle of the view; 0.5 halves the visible span and 2 doubles it.
template <typename Processor>
void ClipTimelineComponent<Processor>::zoomBy (double factor)
{
    view.zoomAround (factor, 0.5);
    viewChanged();
}

// In standalone mode the processor holds the setting and the view copies it. Elsewhere a suspended
// follow counts as off, so the first toggle resumes it and the next one switches it off.
template <typename Processor>
void ClipTimelineComponent<Processor>::toggleFollow()
{
    if (standalone)
    {
        const auto follows = ! processor.isCueFollowingPlayback();
        processor.setCueFollowsPlayback (follows);
        view.follow = follows;
        view.suspended = false;
        if (follows)
            followIfOn();
        viewChanged();
        if (onTimelineEdited)
            onTimelineEdited();
        return;
    }
    if (! view.follow || view.suspended)
    {
        view.follow = true;
        view.suspended = false;
        followIfOn();
    }
    else
    {
        view.follow = false;
    }
    viewChanged();
}

// Edits the current clip if it is editable. The delta passed in matters only for moves, as trims
// work out their own from the playhead.
template <typename Processor>
void ClipTimelineComponent<Processor>::editByKey (int mode, double delta)
{
    const auto target = std::find_if (snapshot.entries.begin(), snapshot.entries.end(),
                                      [] (const ClipTimelineEntry& e) { return e.isCurrent && e.editable; });
    if (target == snapshot.entries.end())
        return;
    const auto entry = *target;
    if (mode != clipEditMove)
    {
        const auto at = playheadValid ? playheadTime : entry.start;
        // For a clip at 10 s lasting 5 s with the playhead at 12 s, trimming the start gives 2 and
        // trimming the end gives -3.
        delta = mode == clipEditTrimStart ? at - entry.start : at - entry.start - entry.duration;
    }
    // Zero tolerance and a NaN cursor keep a small nudge from being pulled to a neighbour or the
    // playhead.
    const auto placement = computeClipEdit (entry, snapshot.entries, mode, delta, 0.0,
                                            std::numeric_limits<double>::quiet_NaN(), processor.getSampleRate(), false);
    juce::String error;
    if (auto* timeline = processor.getCapturedClipTimeline();
        timeline != nullptr && ! timeline->moveOrTrimClip (entry.key, placementOf (entry), placement, error) && error.isNotEmpty())
        showStatus (error);
    lastPollTime = 0.0;
    refresh (true);
}

// The order of the tests sets their priority: a running drag, then the processor's keys, then the
// selected backing block, then clips, then the view.
template <typename Processor>
bool ClipTimelineComponent<Processor>::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const auto code = key.getKeyCode();
    const auto character = key.getTextCharacter();
    // Compares the key code too, because modifiers can change or remove the text character.
    const auto is = [&] (juce::juce_wchar c) { return character == c || code == (int) c; };
    const auto dragging = clipDrag.active || backingDrag.active;
    const auto left = key.isKeyCode (juce::KeyPress::leftKey), right = key.isKeyCode (juce::KeyPress::rightKey);
    const auto plainDelete = (key.isKeyCode (juce::KeyPress::deleteKey) || key.isKeyCode (juce::KeyPress::backspaceKey))
                          && ! mods.isShiftDown() && ! mods.isCommandDown() && ! mods.isAltDown();

    // Must come before handleUndoKey, so that Command-Z in mid-drag drops the drag rather than
    // undoing an earlier edit.
    if (dragging && mods.isCommandDown() && ! mods.isAltDown() && (is ('z') || is ('Z')))
    {
        cancelDrag();
        return true;
    }
    if (processor.handleTransportKey (key))
    {
        lastPollTime = 0.0;
        refresh (true);
        if (onTimelineEdited)
            onTimelineEdited();
        return true;
    }
    if (processor.handleUndoKey (key))
    {
        lastPollTime = 0.0;
        refresh (true);
        return true;
    }
    if (dragging && key.isKeyCode (juce::KeyPress::escapeKey))
    {
        cancelDrag();
        return true;
    }

    if (standalone)
    {
        if (key.isKeyCode (juce::KeyPress::downKey) && processor.getBackingTrack() != nullptr)
        {
            backingSelected = true;
            repaint();
            return true;
        }
        if (key.isKeyCode (juce::KeyPress::upKey) && backingSelected)
        {
            backingSelected = false;
            repaint();
            return true;
        }
        // Comes before the clip keys, which use the same Option-arrows; with the block selected
        // these nudge it by 0.01 s, or 0.1 s with Shift.
        if (backingSelected)
        {
            if (mods.isAltDown() && ! mods.isCommandDown() && (left || right))
            {
                nudgeBacking ((left ? -1.0 : 1.0) * (mods.isShiftDown() ? 0.1 : 0.01));
                return true;
            }
            // Swallowed so that it does not reach the clip selection further down.
            if (key.isKeyCode (juce::KeyPress::returnKey))
                return true;
            if (plainDelete)
            {
                requestRemoveBacking();
                return true;
            }
        }

        const auto noModifiers = ! mods.isShiftDown() && ! mods.isCommandDown() && ! mods.isAltDown();
        if (mods.isAltDown() && ! mods.isCommandDown() && (left || right))
        {
            editByKey (clipEditMove, (left ? -1.0 : 1.0) * (mods.isShiftDown() ? 0.1 : 0.01));
            return true;
        }
        if (noModifiers && (is ('[') || is (']')))
        {
            editByKey (is ('[') ? clipEditTrimStart : clipEditTrimEnd, 0.0);
            return true;
        }
    }

    if (is ('+') || is ('='))
    {
        zoomBy (0.5);
        return true;
    }
    if (is ('-'))
    {
        zoomBy (2.0);
        return true;
    }
    if (key.isKeyCode (juce::KeyPress::homeKey))
    {
        fitToContent (false);
        return true;
    }
    if (is ('f') || is ('F'))
    {
        fitToContent (true);
        return true;
    }
    // Has to precede the plain arrow test below, which does not look at modifiers.
    if ((left || right) && mods.isShiftDown())
    {
        view.scrollBy ((left ? -0.25 : 0.25) * view.span);
        viewChanged();
        return true;
    }
    if (left || right)
    {
        if (snapshot.entries.empty())
            return true;
        // With no current clip, left starts from 1 and right from -1, so either key lands on the
        // first entry. The clamp stops at both ends instead of wrapping.
        auto index = currentEntryIndex();
        if (index < 0)
            index = left ? 1 : -1;
        index = juce::jlimit (0, (int) snapshot.entries.size() - 1, index + (left ? -1 : 1));
        selectClip (snapshot.entries[(size_t) index].key, true, false);
        return true;
    }
    if (const auto index = currentEntryIndex(); key.isKeyCode (juce::KeyPress::returnKey) && index >= 0)
    {
        selectClip (snapshot.entries[(size_t) index].key, true, false);
        return true;
    }
    if (plainDelete && clipTimeline)
        return requestRemoveClipById ({});
    return false;
}
} // namespace qorm
