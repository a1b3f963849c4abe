/*
 * Draws the clip card and keeps its buttons, timeline, status texts and animation in step with the
 * processor, which holds the actual state. A 100 ms timer polls the processor and updateControls()
 * derives from it what is shown and enabled; a display-synced clock is added while something
 * moves. User actions go to the processor or out through callbacks that the owner sets. paint()
 * draws the background and header beneath the child components, and paintOverChildren() adds the
 * footer, hint, portrait and drop zones above them.
 */
#include "views/AudioVisualizerComponent.h"

#include "ara/plugin/AraClipSynchronizer.h"
#include "editor/VoicePortrait.h"
#include "editor/WorkspaceTheme.h"
#include "platform/ReducedMotion.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "views/ClipPresentation.h"
#include "views/ClipTimelineComponent.h"

#include <cmath>

namespace qorm
{
// views/ClipTimelineComponent.cpp builds the view's members once.
extern template class ClipTimelineComponent<AudioPluginAudioProcessor>;

namespace
{
constexpr int inset = 3;
constexpr int timelineTop = 32;
constexpr float cornerRadius = 18.0f;
constexpr juce::uint32 textColour = 0xfff2f3f6, secondaryText = 0xffa9aab2;
constexpr int minimumResultDragPixels = 4;   // a shaky click is no drag

juce::String seconds1 (double seconds) { return juce::String (seconds, 1); }

double secondsOf (int64_t samples, double rate) { return rate > 0.0 ? (double) samples / rate : 0.0; }

// The text after the last dot of the file name itself: a dot in a folder name is no
// extension.
juce::String extensionOf (const juce::String& path)
{
    // "a/clip.wav" gives ".wav", dot included, while "take.1/clip" gives nothing because its last
    // dot comes before the separator. A name with neither has -1 for both and gives nothing as
    // well.
    const auto dot = path.lastIndexOfChar ('.');
    const auto separator = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    return dot > separator ? path.substring (dot) : juce::String();
}
} // namespace

AudioVisualizerComponent::AudioVisualizerComponent (AudioPluginAudioProcessor& p) : processor (p)
{
    playButton.setPlaying (false);
    compareButton.setClickingTogglesState (true);
    compareButton.setShowsOriginal (false);
    exportButton.setTooltip ("Save processed audio as a WAV file");

    setOpaque (true);
    setTitle ("Audio visualizer");
    systemReduceMotion = readSystemMotion();

    addAndMakeVisible (blendSelector);
    addAndMakeVisible (playButton);
    addAndMakeVisible (compareButton);
    addAndMakeVisible (exportButton);

    exportButton.onClick = [this]
    {
        // While an export runs the button is its stop control.
        if (exportRunning())
        {
            processor.cancelTimelineExport();
            updateControls();
            return;
        }
        if (onExport)
            onExport();
    };
    // Either kind of playback counts as playing, so one click stops whichever is running.
    playButton.onClick = [this] { togglePlayback (! (processor.isAuditionPlaying() || processor.isTimelinePlaying())); };
    blendSelector.onBlendChange = [this] (float value)
    {
        if (onBlendChanged)
            onBlendChanged (value);
    };
    // A drag on the selector becomes one gesture with one workspace edit; the values in between
    // arrive through onBlendChange above.
    blendSelector.onDragStateChange = [this] (bool started)
    {
        if (started)
            beginBlendGesture();
        else
            endBlendGesture (true);
    };
    compareButton.onClick = [this]
    {
        // Run first because it settles whether the button may still be visible. The new state is
        // then the opposite of what the processor shows, not the button's own toggle state.
        updateControls();
        if (compareButton.isVisible() && onCompareToggled)
            onCompareToggled (! processor.isOriginalShown());
    };

    startTimer (100);
}

AudioVisualizerComponent::~AudioVisualizerComponent()
{
    // Closes an edit left open by an unfinished drag while the processor and the callbacks can
    // still be reached. The callbacks are cleared only after the clock and the timeline view are
    // gone.
    endBlendGesture (true);
    stopTimer();
    frameClock.reset();
    timelineView.reset();
    onTimelineChanged = nullptr;
    onCompareToggled = nullptr;
    onBlendChanged = nullptr;
    onBlendGestureEnded = onExport = onPlaybackChanged = nullptr;
    onOpenAudioFile = onOpenBackingTrack = onDragResult = nullptr;
    isDropBlocked = nullptr;
}

//==============================================================================
double AudioVisualizerComponent::nowMilliseconds() const
{
    // The glow, the level meter and the timer's intervals all take their time from here, so a
    // supplied counter drives them together.
    return millisecondCounter != nullptr ? millisecondCounter() : juce::Time::getMillisecondCounterHiRes();
}

bool AudioVisualizerComponent::readSystemMotion() const
{
    return systemMotionReader != nullptr ? systemMotionReader() : systemPrefersReducedMotion();
}

bool AudioVisualizerComponent::primary() const noexcept { return isPrimaryStandaloneProcessor (processor); }

bool AudioVisualizerComponent::standaloneUnbound() const noexcept
{
    return processor.isStandaloneWrapper() && ! processor.isBoundToARA();
}

bool AudioVisualizerComponent::recordingBusy() const noexcept
{
    return processor.isRecording() || processor.isRecordArmed() || processor.isTakeStartPending()
           || processor.isCapturePending();
}

bool AudioVisualizerComponent::activityRunning() const { return processor.getClipState().currentActivity().isObject(); }

// Blending needs both sides, a non-empty result and a recorded source that is available, with no
// recording or cloud job under way. updateControls() uses this one answer for the blend selector,
// the compare button and the export button.
bool AudioVisualizerComponent::canBlend() const
{
    return processor.hasProcessedAudioLoaded() && processor.getProcessedBuffer().getNumSamples() > 0
           && processor.getRecordedLength() > 0 && ! processor.isRecording()
           && ! processor.getCloudJobFlags().running.load() && ! processor.isRecordArmed()
           && ! processor.isCapturePending() && processor.isSourceAvailable();
}

bool AudioVisualizerComponent::exportRunning (float* progress) const
{
    const auto state = processor.getTimelineExportState();
    const auto running = state.isObject() && (bool) state.getProperty ("busy", false);
    // Written in both cases, so a caller's variable holds 0 when no export runs.
    if (progress != nullptr)
        *progress = running ? (float) (double) state.getProperty ("progress", 0.0) : 0.0f;
    return running;
}

//==============================================================================
void AudioVisualizerComponent::enableRoundedLayout()
{
    // Until this is set, updateAraTimeline() keeps the timeline view away, so the flag has to come
    // before the call.
    roundedLayout = true;
    updateAraTimeline();
    updateControls();
    repaint();
}

void AudioVisualizerComponent::setClipSelected (bool selected)
{
    if (selected == clipSelected)
        return;
    clipSelected = selected;
    setTitle (selected ? "Selected audio clip" : "Audio visualizer");
    repaint();
}

juce::String AudioVisualizerComponent::modeLabel() const
{
    // A blend of 0 is "Original audio", 1 is "Processed audio" and 0.4 is "Blended audio"; with
    // the original switched on, the blend no longer matters.
    const auto blend = processor.getPlaybackBlend();
    if (! processor.hasProcessedAudioLoaded() || processor.isOriginalShown() || blend <= 0.0f)
        return "Original audio";
    return blend >= 1.0f ? "Processed audio" : "Blended audio";
}

bool AudioVisualizerComponent::exceedsProcessingLimit() const
{
    const auto seconds = secondsOf (processor.getRecordedLength(), processor.getCurrentSampleRate());
    // A limit given through setClipDurationLimit() replaces the processor's only while the clip it
    // was set for is the current one.
    auto limit = processor.getRecordingLimitSeconds();
    if (hasDurationLimit && durationLimitClipId == processor.getClipState().clipId())
        limit = durationLimitSeconds;
    if (! (seconds > 0.0))
        return false;
    // A negative limit means none, and 0 rejects any clip that has a length. The extra millisecond
    // absorbs rounding: with a limit of 30, a clip of 30.0005 s passes and one of 30.01 s does
    // not.
    return ! std::isfinite (seconds) || limit == 0 || (limit > 0 && seconds > limit + 0.001);
}

// An empty string means there is nothing to drag out now. The hint, the mouse cursor and
// mouseDrag() all ask here, so what the card offers and what it does agree.
juce::String AudioVisualizerComponent::draggableResultPath() const
{
    const auto* parent = getParentComponent();
    if (! isEnabled() || (parent != nullptr && ! parent->isEnabled()))
        return {};
    const auto& result = processor.getProcessedBuffer();
    if (! processor.hasProcessedAudioLoaded() || result.getNumChannels() == 0 || result.getNumSamples() == 0)
        return {};
    if (recordingBusy() || ! processor.isSourceAvailable() || activityRunning())
        return {};
    const auto path = processor.getProcessedRecordingFilePath();
    if (path.isEmpty() || juce::File (path).isDirectory())
        return {};
    return path;
}

// The first case that fits wins: export progress, then silence while the card is busy, then
// dragging out, exporting, choosing a voice and importing. It reads the export button's state, so
// updateControls() has to run before it for the text to be current.
juce::String AudioVisualizerComponent::hintText() const
{
    float progress = 0.0f;
    // Comes before the busy checks, so progress shows even on a disabled card; 0.426 reads as 43%.
    if (exportRunning (&progress))
        return "Exporting audio... " + juce::String (juce::roundToInt (progress * 100.0f)) + "%";

    const auto* parent = getParentComponent();
    if (! isEnabled() || (parent != nullptr && ! parent->isEnabled()) || fileDragActive || recordingBusy()
        || processor.getCloudJobFlags().running.load() || activityRunning())
        return {};

    const auto bound = processor.isBoundToARA();
    const auto hasResult = processor.hasProcessedAudioLoaded();
    if (bound && hasResult)
        return {};
    if ((! processor.isStandaloneWrapper() || bound) && draggableResultPath().isNotEmpty())
        return "Drag transformed audio to your DAW";
    if (standaloneUnbound() && exportButton.isVisible() && exportButton.isEnabled())
        return primary() ? "Export your timeline or selected clip as a WAV" : "Play your clip or export the blend as a WAV";
    if (processor.getRecordedLength() > 0)
        return hasResult ? "Click your clip to choose another voice or instrument" : "Click your clip to choose a voice or instrument";
    if (canImportAudio())
        return "Drag and drop audio or record with your mic";
    return {};
}

juce::String AudioVisualizerComponent::describeClip() const
{
    auto text = modeLabel();
    if (exceedsProcessingLimit())
        text << ". Captured clip exceeds the selected processing limit.";
    // Each line-break character becomes a space, which keeps the description on one line.
    if (const auto hint = hintText(); hint.isNotEmpty())
        text << ". " << hint.replaceCharacters ("\r\n", "  ");
    return text;
}

void AudioVisualizerComponent::updateLimitWarning()
{
    const auto warning = exceedsProcessingLimit();
    if (warning == limitWarning)
        return;
    limitWarning = warning;
    // During a recording or a job the description holds the status set by advanceAnimation(),
    // which must not be overwritten here.
    if (! processor.isRecording() && ! processor.getCloudJobFlags().running.load())
        setDescription (describeClip());
    repaint();
}

//==============================================================================
void AudioVisualizerComponent::setVoicePortrait (const juce::String& name, const juce::Image& image)
{
    // paintOverChildren() reaches this through updatePortrait(), so repainting without a change
    // would make every paint ask for another.
    if (name == voiceName && image == portrait)
        return;
    voiceName = name;
    portrait = image;
    repaint();
}

void AudioVisualizerComponent::setClipDurationLimit (std::optional<int> seconds)
{
    // Ties the limit to the clip that is current at the time of the call; an empty optional clears
    // both the limit and the clip.
    const auto clipId = seconds.has_value() ? processor.getClipState().clipId() : juce::String();
    if (seconds.has_value() == hasDurationLimit && (! seconds.has_value() || *seconds == durationLimitSeconds)
        && clipId == durationLimitClipId)
        return;
    hasDurationLimit = seconds.has_value();
    durationLimitSeconds = seconds.value_or (0);
    durationLimitClipId = clipId;
    updateLimitWarning();
}

bool AudioVisualizerComponent::requestRemoveClip (const juce::String& clipId)
{
    return timelineView != nullptr && timelineView->requestRemoveClipById (clipId);
}

bool AudioVisualizerComponent::requestRemoveBacking()
{
    // True says that the request was passed to the timeline view, not that the backing track is
    // gone.
    if (timelineView == nullptr || ! primary())
        return false;
    timelineView->requestRemoveBacking();
    return true;
}

bool AudioVisualizerComponent::canImportAudio() const
{
    // A running cloud job blocks importing except in the primary processor. The test for
    // onOpenAudioFile is what lets filesDropped() call it without a check of its own.
    return standaloneUnbound() && (! processor.getCloudJobFlags().running.load() || primary())
           && ! processor.isRecording() && ! processor.isRecordArmed() && ! processor.isCapturePending()
           && ! processor.isTakeStartPending() && onOpenAudioFile != nullptr;
}

//==============================================================================
void AudioVisualizerComponent::beginBlendGesture()
{
    // The flag keeps a second start from opening another workspace edit inside the first.
    if (! processor.hasPlayableResult() || blendEditOpen)
        return;
    // The edit opens before the gesture and closes after it, so the whole blend change lies within
    // one edit.
    processor.beginWorkspaceEdit ("Change clip blend");
    blendEditOpen = true;
    processor.beginBlendGesture();
}

// Can be called with no gesture open: the processor is told regardless, and only the workspace
// edit depends on the flag. With closeEdit false the edit stays open and blendEditOpen stays set,
// so a later call with true still closes it.
void AudioVisualizerComponent::endBlendGesture (bool closeEdit)
{
    processor.endBlendGesture();
    if (closeEdit && blendEditOpen)
    {
        blendEditOpen = false;
        processor.endWorkspaceEdit();
    }
    if (closeEdit && onBlendGestureEnded)
        onBlendGestureEnded();
}

void AudioVisualizerComponent::togglePlayback (bool play)
{
    // The processor is asked first and the controls are then read back from it, so the button
    // shows what really happened rather than what was requested.
    processor.setTimelinePlaying (play, false);
    updateControls();
    synchroniseFrameClock();
    if (onPlaybackChanged)
        onPlaybackChanged();
    repaint();
}

// Runs on each timer tick and on resizing, so it creates the view once and otherwise only adjusts
// it. The view is dropped when the instance stops being interactive; other methods must therefore
// expect a null timelineView.
void AudioVisualizerComponent::updateAraTimeline()
{
    if (! roundedLayout || ! processor.isInteractiveInstance())
    {
        timelineView.reset();
        return;
    }
    if (timelineView == nullptr)
    {
        timelineView = std::make_unique<TimelineView> (processor, true, false, 16.0);
        addAndMakeVisible (*timelineView);
        timelineView->setBounds (timelineBounds());
        timelineView->onSelectionSettled = [this]
        {
            refresh (true);
            if (onTimelineChanged)
                onTimelineChanged();
        };
        timelineView->onClipChosen = [this]
        {
            // Choosing a clip ends the processor's gesture but leaves the workspace edit open for
            // the end of the drag to close.
            endBlendGesture (false);
            if (onPlaybackChanged)
                onPlaybackChanged();
        };
        timelineView->onTimelineEdited = [this]
        {
            updateControls();
            if (onPlaybackChanged)
                onPlaybackChanged();
        };
    }
    // Compared first, since an unconditional repaint here would redraw the timeline ten times a
    // second.
    if (const auto reduce = reducedMotion(); timelineView->reduceMotion != reduce)
    {
        timelineView->reduceMotion = reduce;
        timelineView->repaint();
    }
    timelineView->setVisible (true);
}

// Between the header row and the hint row; nothing below 84 px.
juce::Rectangle<int> AudioVisualizerComponent::timelineBounds() const
{
    // A card of 400 by 200 gives x 3, y 32, width 394 and height 116. The view then ends at 148,
    // which is 8 px above the buttons at height - 44.
    return { inset, timelineTop, juce::jmax (0, getWidth() - 2 * inset), juce::jmax (0, getHeight() - 84) };
}

// Beside a visible play or compare button it ends 6 px to their left; otherwise it takes their
// corner. It reads their visibility, so call it after that has been set.
void AudioVisualizerComponent::placeExportButton()
{
    const auto w = getWidth(), h = getHeight();
    exportButton.setBounds (playButton.isVisible() || compareButton.isVisible() ? juce::Rectangle<int> (w - 92, h - 44, 36, 36)
                                                                                : juce::Rectangle<int> (w - 50, h - 44, 36, 36));
}

// Safe to repeat at any time: everything is derived anew from the processor, and the costlier
// updates are made only on a change. The visibility set here also steers hintText(), hintBand()
// and the header's layout.
void AudioVisualizerComponent::updateControls()
{
    const auto blendable = canBlend();
    const auto unbound = standaloneUnbound();
    const auto isPrimary = primary();

    blendSelector.setVisible (blendable);
    blendSelector.setEnabled (blendable);
    blendSelector.getSlider().setTooltip (blendable ? "Blend original and transformed audio. Double-click for fully transformed."
                                                    : "Animation preview only. Blending needs transformed audio.");
    // Silent on purpose: a notification would send the processor's own value back through
    // onBlendChange as if the user had moved the slider.
    blendSelector.getSlider().setValue (processor.getPlaybackBlend(), juce::dontSendNotification);

    compareButton.setVisible (blendable && ! unbound);
    compareButton.setShowsOriginal (processor.isOriginalShown());

    const auto timelinePlaying = processor.isTimelinePlaying();
    // The primary processor is asked about the whole timeline, the others about their clip, with
    // true passed when the blend is entirely original.
    const auto playable = isPrimary ? processor.canPlayTimeline (true) : processor.canPlayClip (processor.getPlaybackBlend() <= 0.0f);
    playButton.setVisible (isPrimary || playable);
    // Stays enabled while the timeline plays, even if nothing could be started now, so that
    // playback can be stopped.
    playButton.setEnabled (playable || timelinePlaying);
    const auto playing = processor.isAuditionPlaying() || timelinePlaying;
    playButton.setPlaying (playing);
    if (isPrimary)
    {
        playButton.setButtonText (playing ? "Pause timeline" : "Play timeline");
        playButton.setTitle (playButton.getButtonText());
        playButton.setTooltip (playing ? "Pause timeline playback (Space)" : "Play all clips from the timeline cursor (Space)");
    }

    float progress = 0.0f;
    const auto running = exportRunning (&progress);
    const auto timelineExportable = isPrimary && processor.getTimelineLengthSamples() >= 1 && processor.canPlayTimeline (false);
    exportButton.setVisible (unbound && (timelineExportable || blendable || running) && onExport != nullptr);
    // A running export keeps the button enabled even when nothing new could be exported, because
    // the same button cancels it.
    exportButton.setEnabled (timelineExportable || blendable || running);
    const auto percent = running ? juce::roundToInt (progress * 100.0f) : 0;
    // The button gets a new state only when the whole percentage or the running flag changes, not
    // on every poll.
    if (running != exportRunningShown || percent != exportPercentShown)
    {
        exportRunningShown = running;
        exportPercentShown = percent;
        exportButton.setExportState (running, percent);
    }
    const juce::String exportText = running ? "Cancel export" : isPrimary ? "Export audio" : "Export processed audio";
    exportButton.setTitle (exportText);
    exportButton.setTooltip (running      ? "Cancel export"
                             : isPrimary ? "Export the timeline or selected clip as WAV"
                                         : "Save processed audio as a WAV file");
    // Has to follow the visibility changes above, which decide the button's place.
    placeExportButton();

    // The description is renewed along with the cursor, because the hint inside it depends on the
    // same draggable result.
    const auto wantCursor = ! unbound && draggableResultPath().isNotEmpty();
    if (wantCursor != dragCursor)
    {
        dragCursor = wantCursor;
        setMouseCursor (wantCursor ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
        setDescription (describeClip());
        repaint();
    }
}

//==============================================================================
void AudioVisualizerComponent::setReduceMotion (bool reduce)
{
    userReduceMotion = reduce;
    advanceAnimation();
    synchroniseFrameClock();
    repaint();
}

void AudioVisualizerComponent::refresh (bool)
{
    updateControls();
    advanceAnimation();
    synchroniseFrameClock();
    repaint();
}

void AudioVisualizerComponent::resetWaveform()
{
    glow = StatusGlow {};
    recordingLevel.store (0.0f);
    repaint();
}

// Moves the glow and the level on by one step and records the status last seen. Returns whether
// the animated area needs drawing again; a change of status repaints the whole card from here. The
// timer and the frame clock both call it, so steps come at uneven intervals and the current time
// is passed in.
bool AudioVisualizerComponent::advanceAnimation()
{
    const auto recording = processor.isRecording();
    const auto showing = isShowing();
    if (recording && showing)
    {
        // Converting through a 64-bit integer lets the counter wrap: 4294967396 ms becomes 100. A
        // direct conversion of a double beyond the 32-bit range is undefined.
        const auto now = (juce::uint32) (juce::int64) nowMilliseconds();
        recordingLevel.store (processor.getInputLevelMeter().read (true, now));
    }

    const auto& job = processor.getCloudJobFlags();
    const auto processing = job.running.load();
    const auto stage = job.stage.load();
    const auto hasResult = processor.hasProcessedAudioLoaded() && ! processor.isOriginalShown();
    const auto level = recordingLevel.load();

    // The glow only fades; the level, the stage and the result change what is drawn.
    auto changed = glow.advance (nowMilliseconds() * 0.001, processing, showing, reducedMotion());
    changed = changed || level != shownLevel || hasResult != shownResult;
    shownLevel = level;
    shownResult = hasResult;

    // lastStatusSeen makes the first call set a description even when all the remembered values
    // happen to match.
    if (! lastStatusSeen || recording != lastRecording || processing != lastProcessing || stage != lastStage)
    {
        lastStatusSeen = true;
        lastRecording = recording;
        lastProcessing = processing;
        lastStage = stage;
        // Recording takes precedence over processing, and the clip is described when neither is
        // under way.
        setDescription (recording ? juce::String ("Recording audio") : processing ? processingStageTitle (stage) : describeClip());
        repaint();
    }
    // A recording asks for drawing even at a steady level, as its footer counts the time.
    return changed || recording;
}

// Creates or removes the display clock to suit the moment; call it after anything that changes
// visibility, motion settings, recording or the glow. A recording needs the clock even under
// reduced motion, while the glow alone does not.
void AudioVisualizerComponent::synchroniseFrameClock()
{
    const auto needed = isShowing() && getPeer() != nullptr
                        && ((! reducedMotion() && glowMoving()) || processor.isRecording());
    if (! needed)
        frameClock.reset();
    else if (frameClock == nullptr)
        frameClock = std::make_unique<juce::VBlankAttachment> (this, [this] { frameStep(); });
}

// Leaves out synchroniseFrameClock() on purpose: that could delete the clock whose callback is
// running. Once motion has ended, the timer's next tick removes it.
void AudioVisualizerComponent::frameStep()
{
    if ((isShowing() && ! reducedMotion() && glowMoving()) || processor.isRecording())
    {
        advanceAnimation();
        repaintAnimatedArea();
    }
}

// Between frames only the header's texts fade with the glow, and a recording counts its
// seconds in the footer; the timeline repaints what it changes itself.
juce::RectangleList<int> AudioVisualizerComponent::animatedArea() const
{
    juce::RectangleList<int> area (juce::Rectangle<int> (0, 0, getWidth(), timelineTop));
    if (processor.isRecording())
        area.add (footerBand());
    return area;
}

void AudioVisualizerComponent::repaintAnimatedArea()
{
    for (const auto& r : animatedArea())
        repaint (r);
}

// At a height of 200 the band runs from 156 to 192. On a low card it shrinks with the height, so
// at 40 it is 24 px high and starts at 8. hintBand() uses the same vertical place.
juce::Rectangle<int> AudioVisualizerComponent::footerBand() const
{
    const auto hh = juce::jmax (0, getHeight() - 16);
    const auto bandHeight = juce::jmin (36, hh);
    return { 20, hh - bandHeight + 8, juce::jmax (0, getWidth() - 40), bandHeight };
}

void AudioVisualizerComponent::timerCallback()
{
    // The view comes before the controls and the animation, so a tick that creates or drops it
    // already works with the new one.
    updateAraTimeline();
    updateControls();
    updateLimitWarning();

    const auto now = nowMilliseconds() * 0.001;
    // The system's motion setting is polled every two seconds or so rather than at each tick.
    if (now - lastSystemCheck > 2.0)
    {
        lastSystemCheck = now;
        if (const auto system = readSystemMotion(); system != systemReduceMotion)
        {
            systemReduceMotion = system;
            repaint();
        }
    }

    const auto keep = advanceAnimation();
    synchroniseFrameClock();
    // Without a frame clock, as when the window has no peer, the timer draws the animated area at
    // its own slower pace.
    if (keep && isShowing() && frameClock == nullptr)
        repaintAnimatedArea();

    // Redraws the whole card about once a second during a recording or a job, including parts
    // outside the animated area. The two flags tested below were brought up to date by
    // advanceAnimation() above.
    if (const auto second = (int) std::floor (now); second != lastWholeSecond)
    {
        lastWholeSecond = second;
        if (isShowing() && (lastRecording || lastProcessing))
            repaint();
    }
}

void AudioVisualizerComponent::visibilityChanged()
{
    // Hiding the card removes the frame clock through the call below, and showing it brings the
    // clock back if something moves.
    advanceAnimation();
    synchroniseFrameClock();
}

//==============================================================================
void AudioVisualizerComponent::resized()
{
    const auto w = getWidth(), h = getHeight();
    // May create the view, so its bounds are set afterwards.
    updateAraTimeline();
    if (timelineView != nullptr)
        timelineView->setBounds (timelineBounds());
    blendSelector.setBounds (w - 264, 6, 244, 24);
    playButton.setBounds (w - 50, h - 44, 36, 36);
    // Compare and play share one corner, and the export button is then placed relative to it.
    compareButton.setBounds (playButton.getBounds());
    placeExportButton();
    repaint();
}

bool AudioVisualizerComponent::hitTest (int x, int y)
{
    // The same outline as in paintBackground(), so clicks in the cut-off corners go to whatever
    // lies behind the card. The half pixel tests the centre of the pixel.
    juce::Path card;
    card.addRoundedRectangle (1.0f, 1.0f, (float) getWidth() - 2.0f, (float) getHeight() - 2.0f, cornerRadius);
    return card.contains ((float) x + 0.5f, (float) y + 0.5f, 1.0f);
}

void AudioVisualizerComponent::paintBackground (juce::Graphics& g) const
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // The component is declared opaque, so the corners outside the rounded card have to be filled
    // as well.
    g.fillAll (juce::Colour (0xff111317));
    const juce::Colour end (0xff23232d);
    g.setGradientFill (juce::ColourGradient (end.brighter (0.04f), 0.0f, 0.0f, end, w, h, false));
    g.fillRoundedRectangle (1.0f, 1.0f, w - 2.0f, h - 2.0f, cornerRadius);
}

void AudioVisualizerComponent::paint (juce::Graphics& g)
{
    paintBackground (g);
    const auto w = getWidth();
    g.setFont (workspaceTheme::uiFont (12.0f));
    g.setColour (juce::Colour (textColour));
    if (processor.isRecording())
    {
        g.drawText ("Recording", juce::Rectangle<int> (20, 3, juce::jmax (0, w - 40), 24), juce::Justification::centredLeft, true);
    }
    else if (processor.getRecordedLength() > 0)
    {
        paintClipHeader (g);
    }
    else
    {
        const juce::String title = primary() ? "Audio timeline" : processor.usesClipTimeline() ? "Recorded takes" : "ARA clips";
        // The title ends at width - 280, clear of the blend selector that begins at width - 264.
        g.drawText (title, juce::Rectangle<int> (20, 3, juce::jmax (0, w - 300), 24), juce::Justification::centredLeft, true);
    }
}

void AudioVisualizerComponent::paintClipHeader (juce::Graphics& g) const
{
    const auto w = getWidth(), h = getHeight();
    // The header's texts fade out as the glow rises: a glow of 0.25 leaves 0.75, an alpha of 191.
    const auto rest = 1.0f - glow.glow;
    const auto alpha = (juce::uint32) (rest <= 0.0f ? 0 : rest >= 1.0f ? 255 : juce::roundToInt (rest * 255.0f));
    const auto rowHeight = juce::jmin (20, juce::jmax (0, h - 16));
    const auto selectorShown = blendSelector.isVisible();

    if (alpha > 0)
    {
        g.setFont (workspaceTheme::uiFont (13.0f));
        // The alpha goes into the top byte of the ARGB value, so 191 gives 0xbfd9dbe7.
        g.setColour (juce::Colour ((alpha << 24) | 0xd9dbe7));
        // With the selector shown the label ends at width - 326 and the length at width - 274,
        // which leaves 52 px for the length and a 10 px gap before the selector.
        g.drawText (modeLabel(), juce::Rectangle<int> (20, 8, juce::jmax (0, w - 40 - (selectorShown ? 306 : 90)), rowHeight),
                    juce::Justification::centredLeft, true);
    }
    // Cards up to 220 px wide leave out the length.
    if (w - 40 <= 180)
        return;

    // The length shown follows what is heard: the audible clip in the unbound standalone,
    // otherwise the result as soon as some of it is blended in, and the recording failing that.
    int64_t samples = 0;
    if (standaloneUnbound())
        samples = processor.getAudibleClipLength();
    else if (processor.hasProcessedAudioLoaded() && processor.getPlaybackBlend() > 0.0f)
        samples = processor.getProcessedBuffer().getNumSamples();
    else
        samples = processor.getRecordedLength();

    g.setFont (workspaceTheme::uiFont (12.0f));
    g.setColour (juce::Colour ((alpha << 24) | (exceedsProcessingLimit() ? 0xff7c8fu : 0xa8adbfu)));
    g.drawText (seconds1 (secondsOf (samples, processor.getCurrentSampleRate())) + " s",
                juce::Rectangle<int> (20, 8, selectorShown ? juce::jmax (0, w - 40 - 254) : w - 40, rowHeight),
                juce::Justification::centredRight, true);
}

juce::Rectangle<int> AudioVisualizerComponent::hintBand() const
{
    const auto w = getWidth();
    const auto hh = juce::jmax (0, getHeight() - 16);
    const auto d = exportButton.isVisible()                                ? exportButton.getX()
                   : playButton.isVisible() || compareButton.isVisible() ? playButton.getX()
                                                                           : w - 20;
    const auto m = juce::jmin (w / 2, 420);
    const auto e = (w - m) / 2;
    // Centred, up to 420 px wide, and cut off 12 px before the first button. At width 600 with
    // just the play button, at 550, the band runs from 150 to 450.
    const auto b = w / 2 < 1 ? e : juce::jmin (d - 12, e + m);
    // Keeps the width from going negative: at width 120 with the export button at 28, the right
    // edge falls to 16, left of the centred start at 30, and the band becomes empty.
    const auto f = juce::jmin (b, e);
    const auto bandHeight = juce::jmin (36, hh);
    return { f, hh - bandHeight + 8, b - f, bandHeight };
}

void AudioVisualizerComponent::paintOverChildren (juce::Graphics& g)
{
    const auto w = getWidth();

    if (processor.isRecording())
    {
        const auto& strip = processor.getPeakStrip();
        const auto recorded = secondsOf (strip.getPublishedCount(), strip.getSampleRate());
        auto footer = seconds1 (recorded) + " s recorded";
        // A negative limit means none, and nothing about it is shown. Elapsed time is rounded up,
        // so 12.3 s into a 60 s limit reads 47 s remaining, and the count stops at 0.
        if (const auto limit = processor.getTakeLimitSeconds(); limit >= 0)
            footer << "   |   " << juce::jmax (0, limit - (int) std::ceil (processor.getRecordedSeconds())) << " s remaining";
        g.setFont (workspaceTheme::uiFont (11.0f));
        g.setColour (juce::Colour (secondaryText));
        g.drawText (footer, footerBand(), juce::Justification::centredLeft, true);
        // A recording has the footer to itself; the drop zones below likewise replace the portrait
        // and the hint.
        return;
    }
    if (fileDragActive && canImportAudio())
    {
        paintDropZones (g);
        return;
    }

    const auto band = hintBand();
    const auto hint = hintText();
    // Called before the name is tested, so this same pass draws the current portrait.
    updatePortrait();
    if (processor.hasProcessedAudioLoaded() && ! processor.getCloudJobFlags().running.load() && voiceName.isNotEmpty())
    {
        const auto play = playButton.getBounds();
        // The name may reach as far as the hint, or the leftmost button when there is no hint.
        // With 36 px buttons it starts at 58, so a limit of 150 leaves 84 px for it.
        const auto right = hint.isNotEmpty() ? band.getX() : (exportButton.isVisible() ? exportButton.getX()
                                                              : playButton.isVisible() || compareButton.isVisible() ? play.getX()
                                                                                                                    : w - 20);
        const auto nameWidth = juce::jmax (0, juce::jmin (240, right - (play.getWidth() + 22) - 8));
        drawVoicePortrait (g, voiceName, portrait, { 14, play.getY(), play.getWidth(), play.getHeight() },
                           { play.getWidth() + 22, play.getY(), nameWidth, play.getHeight() });
    }
    if (hint.isNotEmpty())
    {
        g.setFont (workspaceTheme::uiFont (11.0f));
        g.setColour (juce::Colour (secondaryText));
        g.drawFittedText (hint, band, juce::Justification::centred, 2, 1.0f);
    }
}

// Painting asks for the portrait so that it follows the result without a callback.
void AudioVisualizerComponent::updatePortrait()
{
    // Without a result, or while a job runs, the name and image stay as they were.
    if (! processor.hasProcessedAudioLoaded() || processor.getCloudJobFlags().running.load())
        return;
    const auto name = operationDisplayName (processor.getClipState(), processor.getVoice());
    // The cache is asked first and the built-in picture is the fallback.
    auto image = processor.getPortraitCache().findByKey (name);
    if (! image.isValid())
        image = builtInPortraitImage (name);
    setVoicePortrait (name, image);
}

void AudioVisualizerComponent::paintDropZones (juce::Graphics& g) const
{
    constexpr int c = 1;
    const auto e = juce::jmax (0, getWidth() - 2);
    const auto f = juce::jmax (0, getHeight() - 2);
    const auto bottom = f + 1;
    const auto laneTop = backingLaneTop();
    // The split follows the timeline's backing lane but leaves the upper zone at least 24 px. In a
    // card 200 high, a lane top of 120 gives zones from 1 to 120 and from 120 to 199; a lane top
    // of 0 moves the split to 25.
    const auto split = laneTop < c + 24 ? c + 24 : juce::jmin (bottom - 22, laneTop);

    for (int lane = 0; lane < 2; ++lane)
    {
        const auto top = lane == 0 ? c : split;
        const auto height = (lane == 0 ? split : bottom) - top;
        const auto hovered = lane == (backingLaneHover ? 1 : 0);
        const juce::Rectangle<float> area ((float) c + 2.5f, (float) top + 2.5f, (float) juce::jmax (0, e - 5),
                                           (float) juce::jmax (0, height - 5));
        const auto radius = juce::jmin (area.getHeight() / 2.0f, 16.0f);

        // Nearly opaque, so the zones cover the timeline beneath them.
        g.setColour (juce::Colour (0xff23232d).interpolatedWith (juce::Colour (0xffc0a3f1), hovered ? 0.12f : 0.02f).withAlpha ((juce::uint8) 0xfa));
        g.fillRoundedRectangle (area, radius);

        juce::Path outline, dashed;
        outline.addRoundedRectangle (area, radius);
        const float dashes[] = { 3.0f, 3.0f };
        juce::PathStrokeType (1.0f).createDashedStroke (dashed, outline, dashes, 2);
        g.setColour (juce::Colour (hovered ? 0xffbca3e0 : 0xff383a41));
        g.fillPath (dashed);

        const auto tall = height >= 48;
        const auto centre = top + height / 2;
        g.setFont (workspaceTheme::weightedUiFont (13.0f, 600));
        g.setColour (juce::Colour (textColour));
        g.drawText (lane == 0 ? "Drop vocals to process" : "Drop backing track",
                    juce::Rectangle<int> (c, centre - 11 - (tall ? 8 : 0), e, 22), juce::Justification::centred, true);
        if (tall)
        {
            g.setFont (workspaceTheme::weightedUiFont (11.0f, 400));
            g.setColour (juce::Colour (secondaryText));
            g.drawText (lane == 0 ? juce::String ("Add a vocal clip to the upper lane")
                                  : juce::String (juce::CharPointer_UTF8 ("Stereo \xc2\xb7 Up to 10 minutes \xc2\xb7 Local BPM and key detection")),
                        juce::Rectangle<int> (c, centre + 3, e, 18), juce::Justification::centred, true);
        }
    }
}

//==============================================================================
bool AudioVisualizerComponent::keyPressed (const juce::KeyPress& key)
{
    // Transport keys come first; when one is taken, the controls and the clock are brought up to
    // date at once instead of at the next tick.
    if (processor.handleTransportKey (key))
    {
        updateControls();
        synchroniseFrameClock();
        if (onPlaybackChanged)
            onPlaybackChanged();
        repaint();
        return true;
    }
    const auto code = key.getKeyCode();
    const auto character = key.getTextCharacter();
    // Returning false leaves the key unhandled, so JUCE offers it to the parent component.
    if (primary() && (code == juce::KeyPress::spaceKey || character == 'R' || character == 'r'))
        return false;
    // Asked before the modifier test below, which would otherwise turn away shortcuts that use
    // Ctrl or Shift.
    if (processor.handleUndoKey (key))
        return true;
    if (! processor.isStandaloneWrapper() && code == juce::KeyPress::spaceKey)
        return false;
    const auto mods = key.getModifiers();
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;
    if ((code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) && timelineView != nullptr)
        return timelineView->keyPressed (key);
    return false;
}

//==============================================================================
void AudioVisualizerComponent::mouseDown (const juce::MouseEvent&)
{
    // Allows one result drag per press; mouseDrag() sets the flag and keeps it until the next
    // press.
    resultDragStarted = false;
}

// The card's own area (its frame, header and hint rows) hands the result out where
// the hint offers it; the timeline inside keeps its own drags.
void AudioVisualizerComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (resultDragStarted || ! e.mods.isLeftButtonDown() || e.getDistanceFromDragStart() < minimumResultDragPixels
        || standaloneUnbound() || onDragResult == nullptr)
        return;
    const auto path = draggableResultPath();
    if (path.isEmpty())
        return;
    // Set before the callback, so a drag event that arrives while it runs cannot start a second
    // drag.
    resultDragStarted = true;
    onDragResult (juce::File (path));
}

//==============================================================================
int AudioVisualizerComponent::backingLaneTop() const
{
    // The lane's position is relative to the view, so the view's own offset is added to get card
    // coordinates. Without a view the answer is 0.
    return timelineView != nullptr ? timelineView->getY() + timelineView->backingLaneArea().getY() : 0;
}

bool AudioVisualizerComponent::canAcceptFileDrop() const
{
    return canImportAudio() && ! activityRunning() && (isDropBlocked == nullptr || ! isDropBlocked());
}

bool AudioVisualizerComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    // One file at a time, judged by its extension alone; the file is not opened here.
    if (! canAcceptFileDrop() || files.size() != 1)
        return false;
    const auto extension = extensionOf (files[0]);
    return extension.isNotEmpty() && processor.getFormatManager().findFormatForFileExtension (extension) != nullptr;
}

void AudioVisualizerComponent::fileDragEnter (const juce::StringArray& files, int, int y)
{
    // Moves come through here too, so the zones disappear if importing becomes impossible in the
    // middle of a drag.
    fileDragActive = isInterestedInFileDrag (files);
    backingLaneHover = primary() && y >= backingLaneTop();
    repaint();
}

void AudioVisualizerComponent::fileDragMove (const juce::StringArray& files, int x, int y) { fileDragEnter (files, x, y); }

void AudioVisualizerComponent::fileDragExit (const juce::StringArray&)
{
    fileDragActive = false;
    repaint();
}

void AudioVisualizerComponent::filesDropped (const juce::StringArray& files, int, int y)
{
    // Cleared before any test, so the zones go away even when the drop is refused.
    fileDragActive = false;
    repaint();
    // Asked again because a recording or a job may have begun since the drag entered. It also
    // ensures that onOpenAudioFile is set for the call below.
    if (! isInterestedInFileDrag (files))
        return;
    const juce::File file (files[0]);
    // Uses the same boundary as the hover highlight. Without a backing-track callback the file is
    // opened as ordinary audio.
    if (primary() && y >= backingLaneTop() && onOpenBackingTrack != nullptr)
        onOpenBackingTrack (file);
    else
        onOpenAudioFile (file);
}
} // namespace qorm
