// What stands in front of the workspace page, the native timeline strip and its fade,
// the drawer kept while the page is away, and the native record request and stop. The
// decisions are pageState's; this file reads the editor and processor and applies them.
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "editor/ClassicPanels.h"

#include "core/JsonValues.h"
#include "editor/EditorHandle.h"
#include "editor/WorkspacePageState.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/PluginWorkspaceComponent.h"
#include "workspace/WorkspaceProcessingRequest.h"

namespace qorm
{
// Gathers what the pageState decisions need into one value, so that decisions made from the same
// copy cannot disagree because something changed between two reads. Without a workspace the three
// page flags keep the defaults of Inputs. A caller that changes the layout or the reveal flags has
// to call this again to see the change.
pageState::Inputs AudioPluginAudioProcessorEditor::pageInputs() const
{
    auto& p = audioProcessor;
    const auto& account = p.getAccountRecord();
    const auto& job = p.getCloudJobFlags();

    pageState::Inputs in;
    in.signedIn = isSignedIn();
    in.hasPage = workspace != nullptr;
    if (workspace != nullptr)
    {
        const auto& page = workspace->pageLifecycle();
        in.pagePresented = page.pagePresented;
        in.pageLoading = page.pageLoading;
        in.pageIncompatible = page.pageIncompatible;
    }
    in.hasLoginPage = loginComponent != nullptr;
    in.loginPresented = loginComponent != nullptr && loginComponent->isPresented();
    // A busy account request counts as a session check only when its action is the checking one; a
    // sign-in under way, for example, leaves this false.
    in.checkingSession = account.requestBusy && account.action == SignInState::checkingAction;
    in.workspaceRevealed = workspaceRevealed;
    in.workspaceRevealedOnce = workspaceRevealedOnce;
    in.workspaceOpening = workspaceOpening;
    in.recording = p.isRecording();
    in.captureArmed = p.isCaptureArmed();
    in.microphoneActive = p.isMicrophonePending();
    in.auditionPlaying = p.isAuditionPlaying();
    in.processing = job.running.load();
    in.cancelRequested = job.cancelPending.load();
    in.jobPhase = job.stage.load();
    in.hasResult = p.hasProcessedAudioLoaded();
    // The processed buffer is asked for its length only when a result is loaded; otherwise the
    // length is 0.
    in.resultSamples = in.hasResult ? p.getProcessedBuffer().getNumSamples() : 0;
    in.hasOriginal = p.getRecordedLength() > 0;
    in.standalone = p.isStandaloneWrapper();
    in.boundToAra = p.isBoundToARA();
    in.audibleClipLength = p.getAudibleClipLength();
    in.reducedMotion = prefersReducedMotion();
    in.view = pageState::presentationText (p.getClipState().presentation(), "view", "home");
    return in;
}

bool AudioPluginAudioProcessorEditor::wantsTimelineStrip() const { return pageState::wantsTimelineStrip (pageInputs()); }

bool AudioPluginAudioProcessorEditor::isTimelineShown() const { return pageState::isTimelineShown (pageInputs()); }

//==============================================================================
void AudioPluginAudioProcessorEditor::updateWorkspaceVisibility()
{
    const auto signedIn = isSignedIn();
    // workspaceSignedIn still holds the answer of the previous call, so this runs on the change
    // from signed out to signed in and not on each refresh. The block after it catches the
    // opposite change in the same way.
    if (signedIn && ! workspaceSignedIn && workspace != nullptr && ! workspace->usesModelDisplay())
        WorkspacePublicCatalog (audioProcessor.getPublicCatalog()).load (false, {}, juce::Time::currentTimeMillis());
    // The next account gets a page presented afresh.
    if (! signedIn && workspaceSignedIn && workspace != nullptr)
        workspace->invalidatePage();
    // Stored after both tests above; set any earlier, neither change of sign-in could be seen.
    workspaceSignedIn = signedIn;

    // Comes before the inputs and the overlay because it may call resized(), and the overlay's
    // area below is taken from the workspace's bounds.
    updateWorkspaceTimelineLayout();

    const auto in = pageInputs();
    const auto overlay = pageState::decideOverlay (in);
    if (overlay.status.has_value())
    {
        const auto& s = *overlay.status;
        connectionOverlay.setStatus (s.opening, s.updateRequired, s.reduceMotion, s.jobRunning, s.cancelAvailable,
                                     s.cancelPending, s.checking);
    }
    if (overlay.actions.has_value())
    {
        const auto& a = *overlay.actions;
        connectionOverlay.setRecoveryActions (a.exportOriginal, a.exportClip, a.playClip, a.playing, overlayCaption);
    }

    // The workspace is used here without a null test, so decideOverlay may set coversPageOnly only
    // when there is a page.
    connectionOverlay.setTargetArea (overlay.coversPageOnly ? workspace->getBounds() : getLocalBounds());
    connectionOverlay.updatePlacement();
    connectionOverlay.setShown (overlay.shown);
    connectionOverlay.updatePlacement();
    connectionOverlay.updateAnimationTimer();
    // overlay.shown is what was decided, while this is what is really on screen. The page's
    // visibility and the stacking order below follow the real state, so a page is not hidden for
    // an overlay that did not appear.
    const auto overlayOnScreen = connectionOverlay.isShowing();

    if (workspace != nullptr)
        workspace->setVisible (pageState::isPageVisible (in, overlayOnScreen));
    if (overlay.shown && overlayOnScreen)
        connectionOverlay.toFront (false);

    // While the page is away an open drawer is closed, and its state is first written under
    // "drawer" in the saved editor state. restorePendingDrawer reads the same key once the page is
    // back.
    if (! in.presented())
    {
        if (drawer.isOpen())
        {
            auto saved = audioProcessor.getSavedEditorState();
            // Copies of a juce::var share one DynamicObject, so the saved state is cloned before
            // it is changed. Anything but an object is replaced by a new one, because
            // getDynamicObject() would return null for it.
            if (! isJsonObject (saved))
                saved = juce::var (new juce::DynamicObject());
            else
                saved = cloneJsonValue (saved);
            saved.getDynamicObject()->setProperty ("drawer", drawer.stateJson());
            audioProcessor.setSavedEditorState (saved);
            drawer.setOpen (false, true);
        }
        // Clearing both flags lets the next pass that finds the page presented schedule a new
        // drawer restore.
        workspaceRevealed = false;
        drawerRestoreScheduled = false;
    }

    // Signed out, the pass ends here: the drawer is closed without being saved again, the sign-in
    // page comes forward, and neither the state is published nor a restore scheduled.
    if (! signedIn)
    {
        statusLabel.setVisible (false);
        workspaceRevealed = false;
        drawerRestoreScheduled = false;
        if (drawer.isOpen())
            drawer.setOpen (false, true);
        if (loginComponent != nullptr)
        {
            loginComponent->setVisible (true);
            loginComponent->toFront (false);
        }
        if (overlay.waitingForLogin && overlayOnScreen)
            connectionOverlay.toFront (false);
        return;
    }

    if (workspace != nullptr)
        workspace->publishWorkspaceState (true);
    // Runs once for each reveal: drawerRestoreScheduled blocks a second message while the first is
    // queued, and workspaceRevealed blocks it afterwards. The restore is posted because it calls
    // this method again. The handle, not a raw pointer, is captured, so a message that arrives
    // after the editor has gone does nothing.
    if (! workspaceRevealed && ! drawerRestoreScheduled && in.presented())
    {
        drawerRestoreScheduled = true;
        juce::MessageManager::callAsync ([handle = EditorHandle::forEditor (this), saved = audioProcessor.getSavedEditorState()]
        {
            if (auto* editor = handle.editor())
                editor->restorePendingDrawer (saved);
        });
    }
}

// Runs from the message queue, so sign-in and page are tested again: either may have changed since
// the restore was scheduled. If the page has gone, the scheduled flag is cleared so that a later
// pass can try again; when signed out, updateWorkspaceVisibility clears it.
void AudioPluginAudioProcessorEditor::restorePendingDrawer (const juce::var& savedState)
{
    if (! isSignedIn())
        return;
    if (workspace == nullptr || ! workspace->isPagePresented())
    {
        drawerRestoreScheduled = false;
        return;
    }
    drawer.applyState (memberValue (savedState, "drawer"));
    workspaceRevealedOnce = workspaceRevealed = true;
    workspaceOpening = drawerRestoreScheduled = false;
    // The flags are set before this second pass, which therefore sees the page as revealed and
    // does not schedule another restore.
    updateWorkspaceVisibility();
}

//==============================================================================
void AudioPluginAudioProcessorEditor::endTimelineTransition()
{
    // A non-null transitionAnimator is what the other methods take as a fade in progress, so it is
    // reset together with the transition and the hold.
    transitionAnimator.reset();
    timelineTransition.finish();
    timelineFade.holding = false;
}

void AudioPluginAudioProcessorEditor::updateWorkspaceTimelineLayout()
{
    if (! laysOutWorkspace())
        return;

    const auto in = pageInputs();
    const auto wanted = pageState::wantsTimelineStrip (in);
    const auto shown = pageState::isTimelineShown (in);

    // A fade still under way is dropped when the strip may no longer show, when reduced motion is
    // on, or when the transition has stopped by itself.
    if (transitionAnimator != nullptr && (! shown || in.reducedMotion || ! timelineTransition.isRunning()))
        endTimelineTransition();

    // The strip's height changes, and resized() runs, only when the wish for the strip flips. The
    // other passes just refresh visibility.
    if (wanted != timelineStripWanted)
    {
        if (transitionAnimator != nullptr)
            endTimelineTransition();
        // Only a disappearing strip fades, and only if it was really on screen after a first
        // reveal. timelineStripHeight still has its old value here, as it is overwritten further
        // down.
        if (! wanted && ! in.reducedMotion && shown && workspaceRevealedOnce && visualizer.isVisible() && timelineStripHeight > 0)
        {
            // The faded area is the full-width band at the bottom edge. In an editor of 900 by 600
            // with a strip of 140 it is x 0, y 460, width 900, height 140.
            const auto h = timelineHeight();
            if (timelineTransition.begin ({ 0, getHeight() - h, getWidth(), std::max (h, 0) }))
            {
                // The fade starts on hold; settleTimelineTransition later releases it or ends it
                // at once.
                timelineFade.holding = true;
                timelineFade.startMs = timerClock();
                transitionAnimator = std::make_unique<juce::VBlankAttachment> (this, [this] { advanceTimelineFade (timerClock()); });
            }
        }
        timelineStripWanted = wanted;
        timelineStripHeight = wanted ? timelineHeight() : 0;
        resized();
    }

    const auto stripVisible = shown && timelineStripHeight > 0;
    auto& p = audioProcessor;
    // Monitoring may not outlive the strip. A request still pending or a prompt still open is
    // ended as well, so monitoring cannot come on after the strip has gone.
    if (! stripVisible && (p.isStandaloneMonitoringActive() || p.isMonitoringRequestPending() || monitoringPrompt != nullptr))
    {
        p.switchOffStandaloneMonitoring();
        monitoringPrompt.reset();
    }

    visualizer.setVisible (stripVisible);
    auto& controls = getRecordControls();
    // An ARA-bound instance shows the strip without record controls. The status label needs more
    // still: capture armed but not yet recording.
    controls.setVisible (stripVisible && ! in.boundToAra);
    statusLabel.setVisible (stripVisible && ! in.boundToAra && in.captureArmed && ! in.recording);

    const auto presentation = p.getClipState().presentation();
    const auto area = pageState::tourRectangle (visualizer.getBounds(), controls.getBounds(), controls.isVisible());
    const auto step = pageState::presentationText (memberValue (presentation, "utilityDraft"), "step");
    const auto utility = stripVisible ? pageState::presentationText (presentation, "utility") : juce::String();
    const auto highlight = pageState::tourHighlightVisible (utility, step, area);
    if (tourHighlight.getBounds() != area)
        tourHighlight.setBounds (area);
    tourHighlight.setVisible (highlight);
    if (highlight)
        tourHighlight.toFront (false);
}

void AudioPluginAudioProcessorEditor::advanceTimelineFade (double nowMs)
{
    if (transitionAnimator == nullptr)
        return;
    const auto& p = audioProcessor;
    // When the reason for the fade has passed, or a take is starting, the layout is worked out
    // again. That may end the fade and reset transitionAnimator, which is why it is tested a
    // second time below.
    if (! timelineTransition.isRunning() || ! isTimelineShown() || prefersReducedMotion() || p.isRecording()
        || p.isCaptureArmed() || p.isMicrophonePending())
        updateWorkspaceTimelineLayout();
    if (transitionAnimator == nullptr)
        return;

    // No alpha means there is nothing to change on this frame, and the transition keeps the value
    // it has.
    const auto step = timelineFade.advance (nowMs);
    if (! step.alpha.has_value())
        return;
    timelineTransition.setAlpha (*step.alpha);
    if (step.finished)
        endTimelineTransition();
}

// Acts only on a fade that is still held, so repeated calls do not restart one that is already
// running.
void AudioPluginAudioProcessorEditor::settleTimelineTransition (bool finishNow)
{
    if (transitionAnimator == nullptr || ! timelineFade.holding)
        return;
    if (finishNow)
        return endTimelineTransition();
    timelineFade.holding = false;
    // The clock starts again on release, so the time spent on hold does not count. A fade begun at
    // 1000 ms and released at 1250 ms is measured from 1250.
    timelineFade.startMs = timerClock();
}

//==============================================================================
juce::String AudioPluginAudioProcessorEditor::makeWorkspaceSnapshot() const
{
    auto& p = audioProcessor;
    const auto& clip = p.getClipState();
    // Both ids below are read from this one serialised copy of the clip.
    const auto clipDocument = clip.toJson();

    pageState::SnapshotInputs in;
    in.clipId = readAsText (memberValue (clipDocument, "clipId"));
    in.resultJobId = readAsText (memberValue (clipDocument, "resultJobId"));
    in.presentation = clip.presentation();
    in.recipe = qorm::makeClipRecipe (p);
    in.boundToAra = p.isBoundToARA();
    in.sourcePath = p.getUserRecordingFilePath();
    in.jobGeneration = (int64_t) p.getCloudJobFlags().jobGeneration.load();
    in.captureGeneration = (int64_t) p.getTakeGeneration();
    in.sourceSamples = p.getRecordedLength();
    in.sourceRate = p.getClipPositionSampleRate();
    in.sourceStart = p.getStandaloneClipSourceStart();
    in.resultAvailable = p.hasProcessedAudioLoaded();
    in.resultSamples = in.resultAvailable ? p.getProcessedBuffer().getNumSamples() : 0;
    in.stage = p.getCloudJobFlags().stage.load();
    in.processing = p.getCloudJobFlags().running.load();
    in.recording = p.isRecording();
    in.armed = p.isCaptureArmed();
    in.microphone = p.isMicrophonePending();
    return pageState::makeWorkspaceSnapshot (in);
}

// Keeps the panel's state the same in the editor, the processor and the clip's presentation. The
// visualizer's selection follows only when updateVisualizer is true, but closing lifts the clip
// duration limit in either case.
void AudioPluginAudioProcessorEditor::setClipPanelOpen (bool open, bool updateVisualizer)
{
    clipPanelOpen = open;
    if (! open)
        visualizer.setClipDurationLimit (std::nullopt);
    if (updateVisualizer)
        visualizer.setClipSelected (open);
    audioProcessor.setClipPanelOpen (open);

    auto& clip = audioProcessor.getClipState();
    auto presentation = clip.presentation();
    // Other keys of an existing presentation are kept; only a value that is not an object is
    // replaced. The clip's id is written beside the flag, so the stored panel state names its
    // clip.
    if (! isJsonObject (presentation))
        presentation = juce::var (new juce::DynamicObject());
    presentation.getDynamicObject()->setProperty ("clipId", clip.clipId());
    presentation.getDynamicObject()->setProperty ("panelOpen", open);
    clip.setPresentation (presentation);
    updateSizeLimits();
}

//==============================================================================
bool AudioPluginAudioProcessorEditor::isLibraryViewOpen() const
{
    const auto& clip = audioProcessor.getClipState();
    return pageState::isLibraryViewOpen (visualizer.isVisible(), clip.presentation(), drawer.isOpen(),
                                         ! clip.currentActivity().isVoid());
}

// Collects the state a record request depends on, lets decideRecordRequest choose, and carries out
// the one action it returns. useCue and the cue position are passed in, and the place to start
// comes back in request.cue.
void AudioPluginAudioProcessorEditor::confirmRecordReplacement (bool useCue)
{
    auto& p = audioProcessor;
    auto& clip = p.getClipState();

    pageState::RecordRequestInputs in;
    in.referenceRecording = p.isReferenceRecordingLocked();
    in.monitoringStartPending = p.isMonitoringRequestPending();
    in.signedIn = isSignedIn();
    in.standalone = p.isStandaloneWrapper();
    in.processing = p.getCloudJobFlags().running.load();
    in.primary = isPrimaryStandalone();
    in.recording = p.isRecording();
    in.microphoneActive = p.isMicrophonePending();
    in.activityRunning = ! clip.currentActivity().isVoid();
    in.hasOriginal = p.getRecordedLength() > 0;
    in.pagePresented = workspace != nullptr && workspace->isPagePresented();
    in.auditionPlaying = p.isAuditionPlaying();
    in.useCue = useCue;
    in.cuePosition = p.getTimelineCuePosition();

    const auto request = pageState::decideRecordRequest (in);
    // Done before the switch, so a pending monitoring start is called off even when the action
    // itself is to ignore the request.
    if (request.cancelMonitoringStart)
        p.switchOffStandaloneMonitoring();

    using Action = pageState::RecordRequest::Action;
    switch (request.action)
    {
        case Action::ignore:
            return;
        // No take starts here: the replacement is stored as pending in the clip and published for
        // the page to confirm. The workspace is not tested, so this action requires that one
        // exists.
        case Action::confirmOnPage:
            clip.setPendingReplacement ({}, {}, false, {}, "record", {});
            workspace->publishWorkspaceState (true);
            return;
        // The caption must be set before the refresh, because updateWorkspaceVisibility hands it
        // to the overlay with the recovery actions.
        case Action::reconnectFirst:
            overlayCaption = pageState::reconnectBeforeReplacing;
            updateWorkspaceVisibility();
            return;
        case Action::startTake:
            // The cue says where; it confirms no overdub, so the overdub warning still asks.
            beginStandaloneRecording (false, false, request.cue);
            return;
    }
}

void AudioPluginAudioProcessorEditor::stopCaptureAndFinishSpool()
{
    auto& p = audioProcessor;
    // Armed goes off with recording: left set, a playing host would start the next take
    // before this one's spool is finished.
    p.holdCaptureOff();
    // Waits only while a block is inside processBlock, so a stopped device cannot hang it.
    p.waitForAudioThread();
    // Has to follow the wait: until then the audio thread may still be inside a block and writing
    // to the spool.
    p.finishCaptureSpool();
    p.clearProcessingNotice();
}

void AudioPluginAudioProcessorEditor::showTakeRunning()
{
    auto& record = getRecordControls().getRecordButton();
    if (! record.isRecording())
        record.setRecording (true);
    record.repaint();
}

void AudioPluginAudioProcessorEditor::updateRecordButton()
{
    auto& p = audioProcessor;
    auto& record = getRecordControls().getRecordButton();
    // "Capture" appears only in a plug-in bound to ARA; standalone and unbound plug-in instances
    // both say "Record".
    setRecordCaptionIfChanged (record, p.isStandaloneWrapper() || ! p.isBoundToARA() ? "Record" : "Capture");

    p.setRecordArmed (false);
    if (record.isArmed())
        record.setArmed (false);

    // Only a capture that ran ends in a take: raised without one, the recording
    // finaliser would write the last take's file again.
    const bool wasCapturing = p.isRecording();
    // Turns recording off, so wasCapturing has to be read before it.
    stopCaptureAndFinishSpool();
    if (wasCapturing)
        p.stopCaptureFromTransport();   // raises captureStopped

    if (record.isRecording())
        record.setRecording (false);

    // A plug-in's original audio is its captured take, so holding audio is enough in every instance.
    getProcessButton().setEnabled (p.getRecordedLength() > 0 && ! p.isRecording() && p.getVoice().isNotEmpty()
                                   && ! p.getCloudJobFlags().running.load());

    if (workspace != nullptr)
        workspace->publishWorkspaceState (true);
}
} // namespace qorm
