/*
 * Shows clips on a scrollable, zoomable timeline, keeps the view in step with the processor and
 * passes selections and edits back to it. Display frames, with a timer as fallback, drive refresh:
 * between polls it advances just the playhead, blend and cue state, while a poll takes a new
 * snapshot and derives rows, content range, controls, thumbnails and grid ticks from it before
 * repainting. Rows and entries are matched by index, so they have to change together. The view
 * position is shared with the processor under a revision number, which separates this view's own
 * writes from changes made elsewhere. Painting gets a scene pointing at the stored state and takes
 * waveform outlines from a cache.
 */
#pragma once

#include "core/BeatGridTicks.h"
#include "core/TimelineViewState.h"
#include "editor/PinchGesture.h"
#include "editor/WorkspaceTheme.h"
#include "standalone/WorkspacePrompt.h"
#include "timeline/BackingTrackData.h"
#include "timeline/ClipTimelineSnapshot.h"
#include "timeline/TimelineWaveformCache.h"
#include "views/ClipPresentation.h"
#include "views/ClipTimelineGeometry.h"
#include "views/ClipTimelineModel.h"
#include "views/ClipTimelinePainting.h"
#include "views/PlayheadSmoother.h"
#include "views/ThumbnailFill.h"
#include "views/WaveformPath.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qorm
{
// Tests read and drive the view's private state through this.
template <typename Processor> struct ClipTimelineInspector;

// The timeline of clips in the editor's clip area. It holds no clip data of its own:
// it polls the processor's snapshot, keeps the last one, and sends edits back.
template <typename Processor>
class ClipTimelineComponent : public juce::Component,
                              public juce::SettableTooltipClient,
                              public juce::Timer,
                              public juce::ScrollBar::Listener,
                              public juce::ChangeListener
{
public:
    class ToolButton : public juce::Button
    {
    public:
        ToolButton (const juce::String& name, int toolNumber) : juce::Button (name), tool (toolNumber)
        {
            setTitle (name);
        }

        const int tool;
        // updateFollowButton sets this while following is switched on but suspended by manual
        // navigation.
        bool showsPause = false;

    private:
        void paintButton (juce::Graphics& g, bool over, bool down) override
        {
            paintToolButtonFace (g, *this, tool, showsPause, over, down);
        }
    };

    class RemoveButton : public juce::Button
    {
    public:
        // A click on the button leaves keyboard focus where it was, so the timeline's shortcuts
        // keep working.
        RemoveButton() : juce::Button ({}) { setMouseClickGrabsKeyboardFocus (false); }

        // Draw the mark in a 20 by 18 corner instead of the whole bounds.
        bool anchorTopRight = false;

    private:
        void paintButton (juce::Graphics& g, bool over, bool down) override
        {
            paintRemoveButtonFace (g, *this, anchorTopRight, over, down);
        }
    };

    // The touch layout is not built: the program never turns it on, so the flag is
    // accepted and ignored.
    ClipTimelineComponent (Processor& processorToUse, bool showBackingLane, bool /*touchLayout*/, double defaultSpanSeconds)
        : processor (processorToUse),
          hasBackingLane (showBackingLane),
          defaultSpan (std::isfinite (defaultSpanSeconds) && defaultSpanSeconds >= 0.125 ? defaultSpanSeconds : 16.0)
    {
        // Both flags are read before anything is built, because they choose the mix controls, the
        // title, the row layout and the source of the grid ticks.
        standalone = isPrimaryStandaloneProcessor (processor);
        clipTimeline = processor.usesClipTimeline();

        waveformCache = processor.getAraClipWaveformState();
        setLookAndFeel (&lookAndFeel);

        for (auto* button : tools())
        {
            addAndMakeVisible (*button);
            // The tools stay out of the focus order so that key presses go to the timeline itself.
            button->setWantsKeyboardFocus (false);
            button->setMouseClickGrabsKeyboardFocus (false);
            button->setColour (juce::TextButton::textColourOffId, workspaceTheme::palette::textPrimary);
            button->setColour (juce::TextButton::buttonColourId, workspaceTheme::palette::surface);
            button->setColour (juce::TextButton::buttonOnColourId, workspaceTheme::palette::accent.withAlpha (0.18f));
            button->setColour (juce::TextButton::textColourOnId, workspaceTheme::palette::accent);
        }
        fitAllButton.setComponentID ("timeline-fit-all");
        fitSelectedButton.setComponentID ("timeline-fit-selected");
        zoomInButton.setComponentID ("timeline-zoom-in");
        zoomOutButton.setComponentID ("timeline-zoom-out");
        followButton.setComponentID ("timeline-follow");
        fitAllButton.setTooltip ("Show all clips (Home)");
        fitSelectedButton.setTooltip ("Fit the selected clip (F)");
        zoomInButton.setTooltip ("Zoom in (+), or pinch / Command-scroll");
        zoomOutButton.setTooltip ("Zoom out (-)");
        fitAllButton.onClick = [this] { fitToContent (false); };
        fitSelectedButton.onClick = [this] { fitToContent (true); };
        // The factor scales the visible span, so a value below 1 zooms in.
        zoomInButton.onClick = [this] { zoomBy (0.5); };
        zoomOutButton.onClick = [this] { zoomBy (2.0); };
        followButton.onClick = [this] { toggleFollow(); };
        if (standalone)
            setUpMixControls();

        setTitle (standalone ? "Clip timeline" : clipTimeline ? "Recorded takes timeline" : "ARA clip timeline");
        setDescription ("Scroll to browse clips. Use plus and minus to zoom, Home to fit all, and arrow keys to select clips.");
        setWantsKeyboardFocus (true);

        for (auto* bar : { &horizontalBar, &verticalBar })
        {
            bar->addListener (this);
            bar->setColour (juce::ScrollBar::thumbColourId, workspaceTheme::palette::accent.withAlpha ((juce::uint8) 0x80));
        }
        addAndMakeVisible (horizontalBar);
        // Added hidden; updateControls shows it once the rows no longer fit the height.
        addChildComponent (verticalBar);

        loadViewState();
        // Remembering the revision just loaded keeps the first refresh from loading the same state
        // again.
        viewRevision = processor.getTimelineViewRevision();

        // The time stamp tells timerCallback that frames are arriving, so it stays idle meanwhile.
        frameAttachment = std::make_unique<juce::VBlankAttachment> (this, [this]
        {
            lastFrameTime = steadySeconds();
            refresh (false);
        });
        startTimer (16);
        lastPollTime = 0.0;
        // Forcing skips the visibility test, as the component is not on screen yet. The zero poll
        // time set above lets this call go on to a full poll.
        refresh (true);
    }

    ~ClipTimelineComponent() override
    {
        pendingPrompt.reset();
        stopAutoScroll();
        // A slider drag cut off by the window closing still ends its undo step.
        if (mixEditOpen && processor.isClipSettingsEditOpen())
            processor.setClipSettingsEditOpen (false);
        // The callbacks are cleared so that no late slider change can run one while the view is
        // being taken apart.
        for (auto* slider : mixSliders())
        {
            slider->onValueChange = nullptr;
            slider->onDragStart = nullptr;
            slider->onDragEnd = nullptr;
        }
        stopTimer();
        frameAttachment.reset();
        saveViewState();
        for (auto* bar : { &horizontalBar, &verticalBar })
            bar->removeListener (this);
        // Dropping the thumbnails also stores them in the shared waveform cache, where a later
        // view can pick them up.
        releaseThumbnails();
        // The look and feel is a member of this view, so the component has to let go of it before
        // it is destroyed.
        setLookAndFeel (nullptr);
    }

    // onClipChosen runs as soon as the processor accepts an announced selection.
    // onSelectionSettled waits until a snapshot shows that clip as current, which can be several
    // polls later.
    std::function<void()> onSelectionSettled, onClipChosen, onTimelineEdited, onBackingLaneDoubleClick;
    bool reduceMotion = false;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void mouseMagnify (const juce::MouseEvent&, float scaleFactor) override;
    bool keyPressed (const juce::KeyPress&) override;
    void focusLost (FocusChangeType) override;

    // Asks to remove the current take, or the current take with that clip id; false
    // when there is none.
    bool requestRemoveClipById (const juce::String& clipId);
    // Asks to remove the backing track (confirmed first in getQORM).
    void requestRemoveBacking();

    void paint (juce::Graphics& g) override
    {
        PaintSource source { *this };
        painter.paint (g, paintScene(), source);
    }

    void resized() override
    {
        layoutToolButtons();
        if (standalone)
            layoutMixControls();
        horizontalBar.setBounds (0, getHeight() - 10, getWidth() - 10, 10);
        verticalBar.setBounds (getWidth() - 10, 36, 10, std::max (getHeight() - 46, 0));
        // The height decides whether the vertical bar is needed and how far the rows can scroll,
        // so the controls follow every resize.
        updateControls();
        repaint();
    }

    void timerCallback() override
    {
        // Frames stop arriving while the window is hidden or the display sleeps.
        if (steadySeconds() - lastFrameTime > 0.1)
            refresh (false);
    }

    void scrollBarMoved (juce::ScrollBar* bar, double newRangeStart) override
    {
        if (bar == &horizontalBar)
        {
            // scrollBy takes a difference: a bar dragged to 12 while the view starts at 10 scrolls
            // by 2.
            view.scrollBy (newRangeStart - view.start);
        }
        else
        {
            verticalScroll = newRangeStart;
            // Scrolling the rows by hand also suspends following, so the playhead does not pull
            // the view away.
            view.suspended = true;
        }
        updateControls();
        updateGridTicks();
        saveViewState();
        repaint();
    }

    // The backing lane in the view's own coordinates; the clip card splits its drop
    // lanes there.
    juce::Rectangle<int> backingLaneArea() const { return geometry().backingLane(); }

    void changeListenerCallback (juce::ChangeBroadcaster* source) override
    {
        for (auto& [key, thumbnail] : thumbnails)
            if (thumbnail.get() == source && thumbnail->isFullyLoaded())
            {
                // A finished overview goes to the shared cache at once, so it survives this view.
                // Its fill has done its work and is let go.
                storeThumbnail (key, *thumbnail);
                fills.erase (key);
            }
        // The new revision makes cached outlines count as stale, so the next paint rebuilds them
        // from the data that just arrived.
        ++visualRevision;
        repaint();
    }

private:
    friend struct ClipTimelineInspector<Processor>;

    static constexpr int headerHeight = ClipTimelineGeometry::headerHeight;
    static constexpr int rowHeight = ClipTimelineGeometry::rowHeight;

    // This is the order from left to right. The gaps in layoutToolButtons are matched to it by
    // index, so a new button needs a gap there too.
    std::vector<ToolButton*> tools() { return { &fitAllButton, &fitSelectedButton, &zoomOutButton, &zoomInButton, &followButton }; }

    double steadySeconds() const { return steadyClock != nullptr ? steadyClock() : juce::Time::getMillisecondCounterHiRes() * 0.001; }

    // Runs on every frame, but does a full poll just at intervals; other calls end in frameStep.
    // Setting lastPollTime to 0 beforehand asks for a poll on the next call.
    void refresh (bool force)
    {
        if (! force && ! isShowing())
            return;

        const auto nowMs = steadySeconds() * 1000.0;
        tickProgressAnimation (nowMs);

        // saveViewState keeps the revision of its own writes, so a difference here means the view
        // was changed elsewhere and has to be read again.
        if (processor.getTimelineViewRevision() != viewRevision)
        {
            loadViewState();
            viewRevision = processor.getTimelineViewRevision();
            lastPollTime = 0.0;
        }

        // While recording, the model is polled at about frame rate so the growing take keeps up;
        // otherwise ten times a second is enough.
        const auto period = processor.isRecording() ? 16.0 : 100.0;
        if (nowMs - lastPollTime < period)
        {
            frameStep();
            return;
        }
        lastPollTime = nowMs;

        if (auto cache = processor.getAraClipWaveformState(); cache != waveformCache)
        {
            // Released before the swap, so the overviews are stored in the cache they belong to
            // and not in the new one.
            releaseThumbnails();
            waveformCache = std::move (cache);
        }

        auto next = processor.getClipTimelineSnapshot();
        // The last good snapshot stays on screen when the processor has none to give.
        if (! next.available)
        {
            frameStep();
            return;
        }

        // The old range is kept to find out at the end whether this poll moved the view; it is
        // saved just in that case.
        const auto keptStart = view.start, keptSpan = view.span;
        const auto keptPlaced = view.initialised;
        // Every poll repaints outside the touch layout; the comparison spares the rows.
        const auto entriesChanged = ! sameTimelineEntries (next.entries, snapshot.entries);
        // Has to run before the move below empties next.
        checkDragStillValid (next);
        snapshot = std::move (next);
        // Rows are looked up by entry index, so they are laid out again before anything below asks
        // for a clip's bounds.
        if (entriesChanged)
            layoutRows();
        feedPlayhead();

        if (standalone)
        {
            // Comes before the content range, which includes the backing track's end.
            adoptBackingTrack();
            pollMixControls();
        }
        adoptRecordingEntry();
        updateContentRange();
        // Leaves one screen of room past the playhead or the cue, whichever is later. With the
        // playhead at 30 s, the cue at 10 s and a span of 16 s, the content reaches at least to 46
        // s.
        if (standalone)
            view.contentEnd = std::max (view.contentEnd, std::max (playheadValid ? playheadTime : 0.0, cueSeconds()) + view.span);
        // Following would slide the content under the pointer during a drag, so it waits until the
        // drag ends.
        if (! clipDrag.active && ! backingDrag.active)
            followIfOn();

        updateControls();
        updateThumbnails();
        updateGridTicks();
        if (view.start != keptStart || view.span != keptSpan || view.initialised != keptPlaced)
            saveViewState();

        if (statusMessage.isNotEmpty() && nowMs > statusExpiry)
            statusMessage.clear();
        announcePendingSelection (nowMs);

        // Outside the touch layout every model poll repaints, so nothing is compared.
        repaint();
    }

    // Clips that wait on the service without a progress figure pulse at 30 ticks a
    // second (1 with reduced motion); only their top strip is redrawn.
    void tickProgressAnimation (double nowMs)
    {
        const auto tick = std::floor (nowMs * 0.001 * (reduceMotion ? 1.0 : 30.0));
        // Refresh can come more often than the animation steps. At 30 steps a second, 1000 ms and
        // 1020 ms both give step 30 and the second call does nothing.
        if (tick == lastAnimationTick)
            return;
        lastAnimationTick = tick;
        const auto content = contentArea().toFloat();
        for (size_t i = 0; i < snapshot.entries.size(); ++i)
        {
            const auto& entry = snapshot.entries[i];
            // A progress of zero or more is a measured figure, and such a clip does not pulse.
            if (entry.jobStage == 0 || entry.progress >= 0.0)
                continue;
            const auto strip = clipBounds (i).withHeight (18.0f).getIntersection (content);
            if (! strip.isEmpty())
                repaint (strip.getSmallestIntegerContainer());
        }
    }

    // A clip the model changed under a drag ends the drag without an edit, so no edit
    // goes out with stale values; the rest of the gesture is ignored until release.
    void checkDragStillValid (const ClipTimelineSnapshot& next)
    {
        // Just over half a sample, so rounding to whole samples does not pass for a change: about
        // 10.6 microseconds at 48000 Hz. The floor on the rate avoids a division by zero.
        const auto tolerance = 0.51 / std::max (processor.getSampleRate(), 1.0);
        const auto samePlacement = [tolerance] (const ClipPlacement& a, const ClipPlacement& b)
        {
            return a.trimmed == b.trimmed && std::abs (a.start - b.start) <= tolerance
                && std::abs (a.sourceStart - b.sourceStart) <= tolerance && std::abs (a.duration - b.duration) <= tolerance;
        };

        if (clipDrag.active)
        {
            const auto& was = clipDrag.entry;
            const auto found = std::find_if (next.entries.begin(), next.entries.end(),
                                             [&was] (const ClipTimelineEntry& e) { return e.key == was.key; });
            // The drag also ends when its clip is gone or has stopped being editable. Changes to
            // other clips leave it running.
            if (found == next.entries.end() || ! found->editable || ! samePlacement (placementOf (*found), placementOf (was)))
                invalidateDrag();
        }
        if (backingDrag.active)
        {
            const auto backing = processor.getBackingTrack();
            // The id is compared too, because a different track could happen to have the same
            // placement.
            if (backing == nullptr || backing->id != backingDrag.key || ! canEditBacking()
                || ! samePlacement (backing->placement(), placementOf (backingDrag.entry)))
                invalidateDrag();
        }
    }

    static ClipPlacement placementOf (const ClipTimelineEntry& entry)
    {
        return { entry.start, entry.sourceStart, entry.duration, entry.trimmed };
    }

    void invalidateDrag()
    {
        stopAutoScroll();
        // With the drag reset its preview is gone, and clipBounds returns the model's placement
        // again.
        clipDrag = {};
        backingDrag = {};
        dragInvalidated = true;
    }

    // Whether the backing track may be moved, trimmed or removed now; the processor
    // applies the same conditions to the edit itself.
    bool canEditBacking() const
    {
        return ! processor.isRecording() && ! processor.isTakeStartPending() && ! processor.isCapturePending()
               && ! processor.isCaptureArmed() && ! processor.isImportingBackingTrack() && ! activityRunning();
    }
    bool recordingBusy() const { return processor.isRecording() || processor.isCaptureArmed() || processor.isCapturePending(); }
    bool activityRunning() const { return processor.getClipState().currentActivity().isObject(); }

    void frameStep()
    {
        if (const auto current = currentEntryIndex(); current >= 0)
        {
            auto& entry = snapshot.entries[(size_t) current];
            // The blend can change between polls, so it is written straight into the kept snapshot
            // and only that clip is redrawn.
            if (const auto blend = processor.getPlaybackBlend(); blend != entry.blend)
            {
                entry.blend = blend;
                repaint (clipBounds ((size_t) current).getSmallestIntegerContainer());
            }
        }
        // Both values are compared with what updateFollowButton last showed, so the button and the
        // dashed cue react without waiting for a poll.
        if (standalone
            && (followButton.getToggleState() != processor.isCueFollowingPlayback() || cueApartFromPlayhead != isCueApart()))
        {
            updateControls();
            repaint();
        }

        // The old position is needed below to erase the playhead from where it was drawn.
        const auto oldPlayhead = playheadTime;
        const auto oldValid = playheadValid;
        snapshot.transport = processor.getTimelineTransport();
        feedPlayhead();
        // When following moves the view, everything shifts and needs a full redraw. Otherwise two
        // narrow strips are enough.
        if (followIfOn())
        {
            updateControls();
            updateGridTicks();
            saveViewState();
            repaint();
        }
        else if (playheadValid != oldValid || (playheadValid && playheadTime != oldPlayhead))
        {
            if (oldValid)
                repaintPlayheadStrip (oldPlayhead);
            if (playheadValid)
                repaintPlayheadStrip (playheadTime);
        }
    }

    void repaintPlayheadStrip (double seconds)
    {
        const auto content = contentArea();
        const auto x = timeToX (seconds);
        if (x < (float) content.getX() - 4.0f || x > (float) content.getRight() + 4.0f)
            return;
        // The strip has 4 pixels on either side of the playhead's column: at x = 100.7 it covers
        // columns 96 to 104.
        repaint ((int) std::floor (x) - 4, content.getY(), 9, content.getHeight());
    }

    void feedPlayhead()
    {
        const auto now = steadySeconds();
        // The transport is fed in before the estimate is read, and both use the same moment.
        playhead.update (snapshot.transport, now);
        const auto estimate = playhead.estimate (now);
        playheadTime = estimate.seconds;
        playheadValid = estimate.valid;
    }

    // Returns true when the view was moved, so the caller knows that ticks, scroll bars and the
    // saved state have to follow.
    bool followIfOn()
    {
        if (! playheadValid || ! view.follow || view.suspended || ! snapshot.transport.isPlaying)
            return false;
        return followPlayhead (view, playheadTime);
    }

    // The dashed cue sits apart from the playhead while one is pending or the cue does
    // not follow playback.
    bool isCueApart() const { return processor.isCuePending() || ! processor.isCueFollowingPlayback(); }

    double cueSeconds() const
    {
        // The cue is kept in samples: 96000 at 48000 Hz is 2 s. The floor of 1 on the rate
        // prevents a division by zero.
        return (double) processor.getTimelineCuePosition() / std::max (processor.getSampleRate(), 1.0);
    }

    void layoutRows()
    {
        // getQORM's takes share one lane; a plug-in's may overlap, and overlapping takes
        // get rows of their own.
        if (standalone)
        {
            rows.assign (snapshot.entries.size(), 0);
            rowCount = 1;
            return;
        }
        rows = assignLanes (snapshot.entries);
        rowCount = 1;
        // The count is the highest row index plus one, and stays at 1 when there are no clips.
        for (auto row : rows)
            rowCount = std::max (rowCount, row + 1);
    }

    void adoptBackingTrack()
    {
        backingTrack = processor.getBackingTrack();
        const auto key = backingTrack != nullptr ? backingTrack->id : juce::String();
        // No track gives an empty key, so removing the track counts as a change just as replacing
        // it does.
        if (key != backingKey)
        {
            backingKey = key;
            backingSelected = false;
            painter.dropBackingPath();
            // The view is refitted just when it has not been placed yet or still shows the fit of
            // all content, so a range the user chose is kept.
            if (! view.initialised || view.overview)
                fitToContent (false);
        }
    }

    void adoptRecordingEntry()
    {
        const ClipTimelineEntry* recordingEntry = nullptr;
        for (const auto& entry : snapshot.entries)
            if (entry.isRecording)
                recordingEntry = &entry;

        // Acts on the poll where a recording first appears. Later polls leave the view alone, so
        // the user can navigate during the take.
        if (recordingEntry != nullptr && ! recordingShown)
        {
            if (standalone)
                backingSelected = false;
            view.overview = false;
            if (! view.initialised)
            {
                // The take starts 8 % in from the left edge: at 10 s with a span of 16 s the view
                // starts at 8.72 s. It does not go below 0.
                view.start = std::max (recordingEntry->start - 0.08 * view.span, 0.0);
                view.initialised = true;
            }
            // A new recording takes up following again if it was switched on but suspended.
            if (view.follow)
                view.suspended = false;
        }
        recordingShown = recordingEntry != nullptr;
    }

    // The extent of what the timeline shows: the clips and, in getQORM, the backing
    // track from 0 to its end (or to where the backing drag puts it).
    std::pair<double, double> contentExtent (bool selectedOnly) const
    {
        // Starting from the infinities means that an empty timeline leaves first infinite, which
        // fitToContent takes as nothing to fit.
        auto first = std::numeric_limits<double>::infinity();
        auto last = -std::numeric_limits<double>::infinity();
        const auto backingCounts = standalone && backingTrack != nullptr && (! selectedOnly || backingSelected);
        if (backingCounts)
        {
            first = selectedOnly ? backingTrack->start : 0.0;
            last = backingDrag.active ? backingDrag.preview.start + backingDrag.preview.duration : backingTrack->endSeconds();
        }
        // With the backing block selected, the current clip is left out of the selected range.
        if (! (selectedOnly && backingSelected))
            for (const auto& entry : snapshot.entries)
            {
                if (selectedOnly && ! entry.isCurrent)
                    continue;
                first = std::min (first, entry.start);
                last = std::max (last, entry.start + entry.duration);
            }
        return { first, last };
    }

    void updateContentRange()
    {
        const auto [first, last] = contentExtent (false);
        applyContentRange (view, first, last);
    }

    // Fits all content, or only the selected clip or backing block.
    void fitToContent (bool selectedOnly)
    {
        const auto [first, last] = contentExtent (selectedOnly);
        // Nothing to fit leaves the view and its follow state as they were.
        if (! std::isfinite (first))
            return;
        if (std::isfinite (last) && last >= first)
        {
            view.fitTo (first, last);
            view.clampToContent();
        }
        // Fitting counts as manual navigation, so a playing transport does not scroll the fitted
        // range away at once.
        view.suspended = true;
        view.overview = ! selectedOnly;
        viewChanged();
    }

    void viewChanged()
    {
        // The controls come first, because geometry reads the vertical bar's visibility and the
        // grid ticks depend on the content area.
        updateControls();
        updateGridTicks();
        saveViewState();
        repaint();
    }

    //==========================================================================
    // Selection: the processor's clip timeline or the ARA synchroniser makes the clip
    // current; the view announces it once the model shows it.
    void selectClip (int64_t id, bool announce, bool delayAnnouncement)
    {
        backingSelected = false;
        juce::String error;
        if (! processor.applyClipTimelineEdit (id, error))
        {
            // A refused selection shows the processor's reason. Nothing is announced, but the
            // backing block has already lost its selection.
            showStatus (error);
            return;
        }
        const auto nowMs = steadySeconds() * 1000.0;
        // An id of 0 means that no announcement is waiting, so a silent selection also cancels an
        // earlier one.
        pendingAnnounceId = announce ? id : 0;
        // The optional 400 ms let the announcement wait; a further selection within that time
        // replaces it.
        announceTime = delayAnnouncement ? nowMs + 400.0 : 0.0;
        if (announce && onClipChosen)
            onClipChosen();
        // The forced poll fetches the new current clip right away, and an announcement without
        // delay can go out inside this call.
        lastPollTime = 0.0;
        refresh (true);
    }

    void announcePendingSelection (double nowMs)
    {
        // Bound to ARA, the host's newly selected clip may not be bound yet.
        if (pendingAnnounceId == 0 || nowMs < announceTime || ! processor.isSourceAvailable())
            return;
        // The id is cleared before the callback runs, so a refresh started from there can't
        // announce the same clip twice.
        const auto id = std::exchange (pendingAnnounceId, 0);
        const auto found = std::find_if (snapshot.entries.begin(), snapshot.entries.end(),
                                         [id] (const ClipTimelineEntry& e) { return e.key == id && e.isCurrent; });
        // If that clip is not current in this snapshot, the announcement is dropped and not tried
        // again.
        if (found == snapshot.entries.end())
            return;

        const auto rowTop = (double) rows[(size_t) std::distance (snapshot.entries.begin(), found)] * rowHeight;
        // The view scrolls just when the row is not fully visible, and then puts it at the top.
        // updateControls afterwards limits the value to the valid range.
        if (verticalScroll > rowTop || rowTop + rowHeight > verticalScroll + contentArea().getHeight())
            verticalScroll = rowTop;
        updateControls();
        setDescription ("Selected " + found->name + ", " + entryStatusText (*found) + ".");
        if (onSelectionSettled)
            onSelectionSettled();
    }

    void showStatus (const juce::String& error)
    {
        // The message is shown on a single line for four seconds. A poll clears it, so it can stay
        // slightly longer.
        statusMessage = error.replaceCharacter ('\n', ' ');
        statusExpiry = steadySeconds() * 1000.0 + 4000.0;
        repaint();
    }

    void updateGridTicks()
    {
        // Allows one label for every 60 pixels, and at least one: 800 pixels give 13.
        const auto labels = std::max (contentArea().getWidth() / 60, 1);
        if (clipTimeline)
            gridTicks = computeBeatGridTicks (processor.getTimelineTransport(), view.start, view.start + view.span, labels);
        else if (auto* synchronizer = processor.getClipSynchronizer())
            gridTicks = synchronizer->gridTicks (view.start, view.start + view.span, labels);
        else
            gridTicks.clear();
    }

    //==========================================================================
    // Geometry.
    ClipTimelineGeometry geometry() const
    {
        // Built afresh for every call, so hit tests and painting use the current scroll, zoom and
        // size without a copy that could go stale.
        ClipTimelineGeometry g;
        g.width = getWidth();
        g.height = getHeight();
        g.standalone = standalone;
        g.hasBackingLane = hasBackingLane;
        g.verticalBarVisible = verticalBar.isVisible();
        g.start = view.start;
        g.span = view.span;
        g.rowCount = rowCount;
        g.verticalScroll = verticalScroll;
        return g;
    }

    juce::Rectangle<int> contentArea() const { return geometry().contentArea(); }
    float timeToX (double seconds) const { return geometry().timeToX (seconds); }
    double xToTime (float x) const { return geometry().xToTime (x); }

    juce::Rectangle<float> clipBounds (size_t index) const
    {
        const auto& entry = snapshot.entries[index];
        // During a drag the clip takes its place from the preview, so hit tests, repaints and the
        // pulse strip follow what is on screen.
        const auto dragged = clipDrag.active && clipDrag.entry.key == entry.key;
        return geometry().clipRectangle (dragged ? clipDrag.preview.start : entry.start,
                                         dragged ? clipDrag.preview.duration : entry.duration,
                                         index < rows.size() ? rows[index] : 0);
    }

    // The first clip in model order under the point, or 0.
    int64_t clipAt (juce::Point<float> point) const
    {
        // Clips can reach beyond the content area when scrolled, and the parts hidden there must
        // not take clicks.
        if (! contentArea().toFloat().contains (point))
            return 0;
        for (size_t i = 0; i < snapshot.entries.size(); ++i)
            if (clipBounds (i).contains (point))
                return snapshot.entries[i].key;
        return 0;
    }

    // The dragged clip counts as current; while the backing block is selected none does.
    int currentEntryIndex() const
    {
        if (backingSelected)
            return -1;
        for (size_t i = 0; i < snapshot.entries.size(); ++i)
        {
            const auto& entry = snapshot.entries[i];
            if (entry.isCurrent || (clipDrag.active && clipDrag.entry.key == entry.key))
                return (int) i;
        }
        return -1;
    }

    void layoutToolButtons()
    {
        const auto height = std::min (getHeight(), headerHeight) - 2;
        const int gaps[] = { 4, 8, 2, 8, 0 };
        // With enough width the buttons start at 0, 26, 56, 80 and 110. In a narrower view, widths
        // and gaps shrink to what is left, down to zero.
        auto x = 0;
        auto index = 0;
        for (auto* button : tools())
        {
            const auto width = std::max (std::min (22, getWidth() - x), 0);
            button->setBounds (x, 1, width, std::max (height, 0));
            x += width + std::max (std::min (gaps[index++], getWidth() - x - width), 0);
        }
    }

    void updateControls()
    {
        // Without notification, because scrollBarMoved calls this method and would otherwise be
        // entered again.
        horizontalBar.setRangeLimits (view.contentStart, std::max (view.contentEnd, view.contentStart), juce::dontSendNotification);
        horizontalBar.setCurrentRange (view.start, view.span, juce::dontSendNotification);

        // Visibility is settled before contentArea is asked for its height, because the geometry
        // takes it into account.
        verticalBar.setVisible (rowCount * rowHeight > getHeight() - 48);
        const auto height = contentArea().getHeight();
        // Removed rows or a taller window can leave the old scroll position past the end, so it is
        // limited again here.
        verticalScroll = juce::jlimit (0.0, (double) std::max (rowCount * rowHeight - height, 0), verticalScroll);
        verticalBar.setRangeLimits (0.0, (double) std::max (height, rowCount * rowHeight), juce::dontSendNotification);
        verticalBar.setCurrentRange (verticalScroll, (double) height, juce::dontSendNotification);

        updateFollowButton();
        fitSelectedButton.setEnabled (backingSelected || currentEntryIndex() >= 0);
        fitAllButton.setEnabled (! snapshot.entries.empty() || (standalone && backingTrack != nullptr));
        updateRemoveButtons();
    }

    void updateFollowButton()
    {
        juce::String text, tooltip;
        bool on = false;
        followButton.showsPause = false;
        // The standalone button switches whether the cue follows playback. In a plug-in it shows
        // three states of view following: off, suspended and on.
        if (standalone)
        {
            on = processor.isCueFollowingPlayback();
            // frameStep compares against this remembered value to notice when the cue joins or
            // leaves the playhead.
            cueApartFromPlayhead = isCueApart();
            text = "Playback cue follows playhead";
            tooltip = ! on ? "Playback restarts from the dashed selected cue. Turn on to follow the playhead."
                    : processor.isCuePending() ? "Next playback starts at the dashed cue, then follows the playhead."
                                               : "Playback resumes from the playhead. Turn off to restart from the dashed selected cue.";
        }
        else if (! view.follow)
        {
            text = "Follow";
            tooltip = "Follow DAW playback";
        }
        else if (view.suspended)
        {
            text = "Resume follow";
            tooltip = "Resume following after manual navigation";
            followButton.showsPause = true;
        }
        else
        {
            text = "Following";
            tooltip = "Turn off playback following";
            on = true;
        }
        followButton.setButtonText (text);
        followButton.setTitle (text);
        followButton.setTooltip (tooltip);
        followButton.setToggleState (on, juce::dontSendNotification);
    }

    //==========================================================================
    // Waveform thumbnails: restored from the shared cache, else filled from the clip's
    // audio on the thumbnail cache's thread, a few more each poll.
    static constexpr int thumbnailsKeptOutOfView = 64;
    // Limits how many source readers are opened in one poll, so many new clips do not stall the
    // message thread together.
    static constexpr int generationsPerPoll = 2;
    static constexpr int maxPathColumns = 4096;

    std::unique_ptr<juce::AudioThumbnail> makeThumbnail()
    {
        // One thumbnail point stands for 512 source samples.
        return std::make_unique<juce::AudioThumbnail> (512, processor.getFormatManager(), thumbnailCache);
    }

    void storeThumbnail (const juce::String& key, juce::AudioThumbnail& thumbnail)
    {
        const auto samples = thumbnail.getNumSamplesFinished();
        // An overview without any finished samples is not stored, as it would restore as an empty
        // one.
        if (samples <= 0 || waveformCache == nullptr)
            return;
        juce::MemoryOutputStream stream (256);
        thumbnail.saveTo (stream);
        waveformCache->store (key, juce::MemoryBlock (stream.getData(), stream.getDataSize()), samples);
    }

    void dropThumbnail (std::map<juce::String, std::unique_ptr<juce::AudioThumbnail>>::iterator found, bool store = true)
    {
        // The fill writes into the thumbnail, so it goes before the thumbnail is saved or
        // destroyed.
        fills.erase (found->first);
        if (store)
            storeThumbnail (found->first, *found->second);
        generating.erase (found->first);
        found->second->removeChangeListener (this);
        // The iterator is invalid from here on, so callers that loop have to step past it before
        // the call.
        thumbnails.erase (found);
        ++droppedThumbnails;
    }

    void releaseThumbnails()
    {
        while (! thumbnails.empty())
            dropThumbnail (thumbnails.begin());
        fills.clear();
        generating.clear();
        clipPaths.clear();
    }

    void updateThumbnails()
    {
        // Keys share long path prefixes, so membership goes by hash rather than by
        // ordered comparison; only the few visible keys are kept in order.
        struct KeyUse
        {
            bool original = false, visible = false;
        };
        // Several clips can use the same waveform key. Their uses are merged, so one clip with a
        // source or in view is enough for the key.
        std::unordered_map<juce::String, KeyUse> keys (snapshot.entries.size() * 2);
        std::set<juce::String> visibleKeys;
        std::set<int64_t> visibleIds;
        for (const auto& entry : snapshot.entries)
        {
            if (entry.waveformKey.isEmpty())
                continue;
            auto& use = keys[entry.waveformKey];
            use.original = use.original || entry.hasSource;
            // A clip counts as visible when it overlaps the view; one that merely touches its edge
            // does not.
            if (entry.start < view.start + view.span && view.start < entry.start + entry.duration)
            {
                use.visible = true;
                visibleKeys.insert (entry.waveformKey);
                visibleIds.insert (entry.key);
            }
        }

        // Outlines are kept for visible clips alone and are rebuilt when a clip scrolls back in.
        for (auto it = clipPaths.begin(); it != clipPaths.end();)
            it = visibleIds.count (it->first) != 0 ? std::next (it) : clipPaths.erase (it);

        for (auto it = thumbnails.begin(); it != thumbnails.end();)
        {
            const auto found = keys.find (it->first);
            // An overview still being made when its audio went holds only part of a clip
            // that can no longer be read: it is not stored, or it would come straight back.
            const auto sourceLost = found != keys.end() && ! found->second.original && generating.count (it->first) != 0;
            // Besides a lost source, a thumbnail goes when no clip uses its key any more, or when
            // more than 64 are held and this one is out of view. Visible ones are kept even above
            // that number.
            const auto drop = found == keys.end() || sourceLost
                           || (thumbnails.size() > (size_t) thumbnailsKeptOutOfView && ! found->second.visible);
            if (drop)
                dropThumbnail (it++, ! sourceLost);
            else
                ++it;
        }

        for (const auto& key : visibleKeys)
        {
            if (thumbnails.count (key) != 0 || waveformCache == nullptr)
                continue;
            // The shared cache is tried before any audio is read. An entry that is missing or
            // can't be loaded leaves the key to the generation below.
            const auto bytes = waveformCache->lookup (key);
            if (bytes.isEmpty())
                continue;
            auto thumbnail = makeThumbnail();
            juce::MemoryInputStream stream (bytes, false);
            if (! thumbnail->loadFrom (stream))
                continue;
            thumbnail->addChangeListener (this);
            thumbnails[key] = std::move (thumbnail);
            ++restoredCount;
            ++visualRevision;
        }

        std::vector<std::pair<juce::String, int64_t>> candidates;
        for (const auto& entry : snapshot.entries)
        {
            const auto& key = entry.waveformKey;
            if (! entry.hasSource || key.isEmpty() || ! keys[key].visible || generating.count (key) != 0)
                continue;
            // A restored overview that is incomplete remains a candidate, so its missing part
            // still gets filled.
            if (const auto found = thumbnails.find (key); found != thumbnails.end() && found->second->isFullyLoaded())
                continue;
            // Clips that share a key need one overview, read through the first of them that has a
            // source.
            if (std::none_of (candidates.begin(), candidates.end(), [&] (const auto& c) { return c.first == key; }))
                candidates.emplace_back (key, entry.key);
        }
        if (candidates.empty())
            return;

        // Goes on with a key that sorts after the last one tried and otherwise starts over. A key
        // whose reader fails is thus not tried first again while one that sorts after it waits.
        auto next = std::find_if (candidates.begin(), candidates.end(), [this] (const auto& c) { return lastGeneratedKey < c.first; });
        if (next == candidates.end())
            next = candidates.begin();
        const auto starts = std::min ((size_t) generationsPerPoll, candidates.size());
        for (size_t n = 0; n < starts; ++n)
        {
            const auto [key, id] = *next;
            if (++next == candidates.end())
                next = candidates.begin();
            // Set before the reader is opened, so a failed attempt also moves the turn on.
            lastGeneratedKey = key;

            std::unique_ptr<juce::AudioFormatReader> reader (processor.createAraSourceReader (id));
            if (reader == nullptr || reader->numChannels == 0 || reader->lengthInSamples <= 0 || ! (reader->sampleRate > 0.0))
                continue;

            // A partly loaded thumbnail is filled further in place, so what it already shows stays
            // visible.
            auto found = thumbnails.find (key);
            if (found == thumbnails.end())
            {
                found = thumbnails.emplace (key, makeThumbnail()).first;
                found->second->addChangeListener (this);
            }
            // An old fill is destroyed before the new one is made. Plain assignment would build
            // the new one first, with two of them on the same thumbnail.
            fills.erase (key);
            // The fill takes over the reader and runs on the thumbnail cache's thread.
            fills[key] = std::make_unique<ThumbnailFill> (thumbnailCache.getTimeSliceThread(), *found->second, std::move (reader));
            generating.insert (key);
            ++generatedCount;
            ++visualRevision;
        }
    }

    // The outline painting fills for one clip, rebuilt only when its area, source range
    // or the thumbnails changed.
    const juce::Path& clipWaveformPath (int64_t id, juce::AudioThumbnail& thumbnail, juce::Rectangle<float> area,
                                        double sourceStart, double sourceEnd)
    {
        // A new clip id gets an empty entry here, whose built flag is still false. References into
        // a std::map stay valid when other entries are added.
        auto& cached = clipPaths[id];
        // Scrolling, zooming or trimming changes the area or source range, and new thumbnail data
        // changes the revision; each of them forces a rebuild.
        if (cached.built && cached.area == area && cached.sourceStart == sourceStart && cached.sourceEnd == sourceEnd
            && cached.revision == visualRevision)
            return cached.path;

        cached.built = true;
        cached.area = area;
        cached.sourceStart = sourceStart;
        cached.sourceEnd = sourceEnd;
        cached.revision = visualRevision;
        ++pathBuildCount;

        const auto columns = juce::jlimit (1, maxPathColumns, (int) std::ceil (area.getWidth()));
        // One column for each pixel up to the limit: 2 s of source over 400 pixels give 0.005 s
        // per column.
        const auto step = (sourceEnd - sourceStart) / columns;
        AsyncWaveform::Result result;
        result.points.resize ((size_t) columns);
        for (int i = 0; i < columns; ++i)
        {
            float low = 0.0f, high = 0.0f;
            // The outline is taken from the first channel, so other channels do not show in it.
            thumbnail.getApproximateMinMax (sourceStart + i * step, sourceStart + (i + 1) * step, 0, low, high);
            // Both values are distances from the centre line: a high of 0.5 and a low of -0.3 give
            // 0.5 and 0.3. A column wholly above zero gets 0 below the line.
            result.points[(size_t) i] = { std::max (high, 0.0f), std::max (-low, 0.0f) };
        }
        cached.path = makeWaveformPath (area, result, 1.0f, 0.0f, 1.0f);
        return cached.path;
    }

    //==========================================================================
    // Painting: everything one paint reads, handed to the painter; clip outlines come
    // from the path cache above, never computed for the paint alone.
    struct PaintSource : ClipPaintSource
    {
        explicit PaintSource (ClipTimelineComponent& v) : view (v) {}

        const juce::Path* clipWaveform (const ClipTimelineEntry& entry, juce::Rectangle<float> area, double from,
                                        double to) override
        {
            const auto found = view.thumbnails.find (entry.waveformKey);
            // Returns null until the thumbnail holds some finished samples; a partly filled one
            // already gives an outline.
            if (found == view.thumbnails.end() || found->second->getNumSamplesFinished() <= 0)
                return nullptr;
            return &view.clipWaveformPath (entry.key, *found->second, area, from, to);
        }

        // Both only grow: a thumbnail that changed or went changes the sum.
        std::optional<int64_t> waveformRevision() const override { return view.visualRevision + view.droppedThumbnails; }

        ClipTimelineComponent& view;
    };

    // Collects the state for one paint. The scene points at members instead of copying them, so it
    // must be used before the next refresh changes them.
    ClipTimelineScene paintScene() const
    {
        ClipTimelineScene scene;
        scene.geometry = geometry();
        scene.valid = snapshot.available;
        scene.entries = &snapshot.entries;
        scene.rows = &rows;
        scene.usesClipTimeline = clipTimeline;
        scene.hasMusicalGrid = snapshot.transport.hasMusicalTime;
        scene.gridTicks = &gridTicks;
        const auto moved = [] (const ClipDrag& drag) -> std::optional<DragReadout> {
            // A press that has not moved the clip gives no readout, so a plain click leaves the
            // status text alone.
            if (! drag.active || ! drag.moved)
                return std::nullopt;
            return DragReadout { drag.mode, drag.preview };
        };
        scene.statusText = timelineStatusText (moved (backingDrag), moved (clipDrag), statusMessage, snapshot.entries.size());
        scene.keyboardFocus = hasKeyboardFocus (false);
        scene.reduceMotion = reduceMotion;
        scene.now = steadySeconds();
        scene.clipDragActive = clipDrag.active;
        // The key and preview are copied even without a drag, so they mean something just while
        // clipDragActive is true.
        scene.draggedKey = clipDrag.entry.key;
        scene.clipPreview = clipDrag.preview;
        if (standalone)
        {
            scene.vocalVolume = processor.getVocalLaneSettings().volume;
            scene.backingVolume = processor.getBackingTrackVolume();
            scene.backing = backingTrack;
            scene.importingBacking = processor.isImportingBackingTrack();
            scene.backingSelected = backingSelected;
            scene.backingEditable = canEditBacking();
            // The preview applies just to the track on which the drag began, not to one that has
            // replaced it since.
            if (backingDrag.active && backingTrack != nullptr && backingDrag.key == backingTrack->id)
                scene.backingPreview = backingDrag.preview;
            scene.cueShown = isCueApart();
            scene.cueSeconds = cueSeconds();
        }
        scene.playheadValid = playheadValid;
        scene.playheadSeconds = playheadTime;
        // Recording counts as running even if the timeline does not report that it is playing.
        scene.transportRunning = processor.isTimelinePlaying() || processor.isRecording();
        scene.sampleRate = processor.getSampleRate();
        scene.liveStrip = &processor.getPeakStrip();
        return scene;
    }

    void saveViewState()
    {
        // A view that has not been placed is not written, so it can't overwrite a stored one.
        // Keeping the returned revision stops refresh from reading this write back.
        if (view.initialised)
            viewRevision = processor.setTimelineView (view.toJson());
    }

    void loadViewState()
    {
        // The defaults are set first and the stored state is read over them.
        view = {};
        view.span = defaultSpan;
        view.contentEnd = defaultSpan;
        view.extendsContent = standalone;
        view.fromJson (processor.getTimelineView());
    }

    //==========================================================================
    // Pointer, wheel, keys and tools (ClipTimelineComponentInput.h).
    struct PointerStep
    {
        // Holds just what a drag needs from a mouse event, so that the auto-scroll timer can
        // repeat the step when no event arrives.
        juce::Point<float> position, down;
        juce::ModifierKeys mods;
    };
    void dragStep (const PointerStep&);
    void cancelDrag();
    // The touches of a two-finger zoom, by JUCE's touch index; each is true when the
    // pinch took the event (a second finger, or the fingers of a running pinch).
    bool pinchPress (int touch, juce::Point<float> at);
    bool pinchDrag (int touch, juce::Point<float> at);
    bool pinchRelease (int touch);
    void setCueAt (float x, bool play);
    void zoomBy (double factor);
    void toggleFollow();
    void editByKey (int mode, double delta);
    void stopAutoScroll();
    int edgeMode (juce::Rectangle<float> block, float x) const;
    std::optional<juce::Rectangle<float>> backingBlockArea() const;
    ClipTimelineEntry backingEntry (const BackingTrackData&) const;

    //==========================================================================
    // Removal, the backing track's edits and the mix (ClipTimelineComponentControls.h).
    class MixSlider;
    std::vector<juce::Slider*> mixSliders();
    void setUpMixControls();
    void layoutMixControls();
    void pollMixControls();
    bool mixControlsEnabled() const;
    enum class MixControl { vocalVolume, backingVolume, reverb, delay };
    void mixValueChanged (MixControl);
    void updateRemoveButtons();
    void requestRemoveTake (int64_t id);
    void promptTakeRemoval (int64_t id, const juce::String& clipId, const juce::String& name);
    void removeTakeNow (int64_t id, const juce::String& clipId);
    void removeBackingNow (const juce::String& key);
    void confirmRemoval (const juce::String& title, const juce::String& message, std::function<void()> action);
    void nudgeBacking (double delta);

    // Not owned. The destructor still calls the processor, so it has to outlive this view.
    Processor& processor;
    bool hasBackingLane;
    double defaultSpan;
    bool standalone = false;
    bool clipTimeline = false;

    TimelineViewState view;
    std::shared_ptr<TimelineWaveformCache> waveformCache;
    // Declared before the buttons and scroll bars, so it is destroyed after them.
    workspaceTheme::LookAndFeel lookAndFeel;
    ClipTimelineSnapshot snapshot;

    ToolButton fitAllButton { "Fit all", 0 }, fitSelectedButton { "Fit selected", 1 }, zoomOutButton { "Zoom out", 2 },
        zoomInButton { "Zoom in", 3 }, followButton { "Follow", 4 };
    juce::ScrollBar horizontalBar { false }, verticalBar { true };

    // Row numbers by entry index, matching snapshot.entries; clipBounds uses row 0 where an index
    // is missing.
    std::vector<int> rows;
    std::vector<BeatGridTick> gridTicks;
    // In pixels from the top of the first row, limited by updateControls.
    double verticalScroll = 0.0;
    // In milliseconds of the steady clock; 0 asks refresh for a poll.
    double lastPollTime = 0.0;
    int rowCount = 1;
    int64_t viewRevision = 0;

    PlayheadSmoother playhead;
    double playheadTime = 0.0;
    bool playheadValid = false;

    // The clip or backing track being moved or trimmed.
    struct ClipDrag
    {
        // The clip as it was when the drag began. Each poll compares the model with it to notice a
        // change made elsewhere.
        ClipTimelineEntry entry;
        ClipPlacement preview;
        int32_t mode = 0;   // 0 move, 1 trim the start, 2 trim the end
        // Separates a real drag from a press that stayed in place.
        bool moved = false;
        bool active = false;
    };
    ClipDrag clipDrag;
    struct BackingDrag : ClipDrag
    {
        // The id of the dragged track, compared on polls and when painting in case the track is
        // replaced.
        juce::String key;
    };
    BackingDrag backingDrag;
    bool dragInvalidated = false;
    bool cuePress = false;
    int64_t pressedClipId = 0;
    double dragStartViewStart = 0.0, dragStartVerticalScroll = 0.0;
    double lastZoomGestureTime = -1.0e9;   // steady milliseconds
    PinchGesture pinch;
    // The drag repeats itself every 30 ms while the pointer rests near an edge, so the
    // view keeps scrolling.
    std::optional<PointerStep> lastDragStep;
    juce::TimedCallback autoScroll { [this] { if (lastDragStep.has_value()) dragStep (*lastDragStep); } };

    // Shared ownership keeps the track data alive for this view even after the processor has
    // switched to another track.
    std::shared_ptr<const BackingTrackData> backingTrack;
    juce::String backingKey;
    // Takes precedence over the current clip: while it is set, currentEntryIndex reports none.
    bool backingSelected = false;
    bool cueApartFromPlayhead = false;
    // Starts below any step the clock can give, so the first call is not skipped.
    double lastAnimationTick = -1.0;

    juce::String statusMessage;
    double statusExpiry = 0.0, announceTime = 0.0;   // steady milliseconds
    int64_t pendingAnnounceId = 0;

    std::unique_ptr<juce::VBlankAttachment> frameAttachment;
    double lastFrameTime = 0.0;
    // Remembers whether the last poll saw a recording, so that its beginning is handled once.
    bool recordingShown = false;

    struct CachedPath
    {
        bool built = false;
        juce::Rectangle<float> area;
        double sourceStart = 0.0, sourceEnd = 0.0;
        // Compared with visualRevision, which starts at 1, so a new entry can't match by accident.
        int64_t revision = 0;
        juce::Path path;
    };

    // Declared before the thumbnails, which use it until they go.
    juce::AudioThumbnailCache thumbnailCache { 32 };
    std::map<juce::String, std::unique_ptr<juce::AudioThumbnail>> thumbnails;
    // Declared after the thumbnails they fill, so they go first.
    std::map<juce::String, std::unique_ptr<ThumbnailFill>> fills;
    // Keys for which a fill was started. A key stays after its fill has finished and leaves when
    // its thumbnail is dropped, so the same audio is not read twice.
    std::set<juce::String> generating;
    juce::String lastGeneratedKey;
    int generatedCount = 0, restoredCount = 0;
    int64_t visualRevision = 1;
    // Added to visualRevision in waveformRevision, so the painter also learns of a thumbnail that
    // went without new data arriving.
    int64_t droppedThumbnails = 0;
    std::map<int64_t, CachedPath> clipPaths;
    int64_t pathBuildCount = 0;
    ClipTimelinePainter painter;

    std::unique_ptr<juce::Slider> vocalVolumeSlider, backingVolumeSlider, reverbKnob, delayKnob;
    RemoveButton backingRemoveButton;
    bool mixEditOpen = false;
    std::map<int64_t, std::unique_ptr<RemoveButton>> removeButtons;
    std::unique_ptr<workspacePrompts::Prompt> pendingPrompt;

    // Seconds of a steady clock; tests replace it to step time without sleeping.
    std::function<double()> steadyClock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClipTimelineComponent)
};
} // namespace qorm

#include "views/ClipTimelineComponentInput.h"
#include "views/ClipTimelineComponentControls.h"
