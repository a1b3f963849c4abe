/*
 * Connects the hosted page, the connection overlay, the drawer and the visualizer to the editor
 * and the processor, and holds the short handlers behind those connections. A user action arrives
 * through a std::function member, is checked where needed against sign-in, a running activity or
 * the clip's state, and then changes the processor. Many handlers end in publishState or
 * updateWorkspaceAccess, so that the page and the native panels follow the change. State is read
 * when a callback runs, not when it is wired.
 */
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "editor/ClassicPanels.h"

#include "catalog/CloneReferenceLookup.h"
#include "core/JsonValues.h"
#include "core/ReferenceVoice.h"
#include "editor/EditorHandle.h"
#include "editor/ReferenceAudition.h"
#include "editor/ReferenceInput.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "standalone/StandaloneAudioSettings.h"
#include "workspace/PluginWorkspaceComponent.h"

namespace qorm
{
//==============================================================================
// The page's members. The page component may outlive this editor (the processor
// keeps it), so deactivate empties them all before the editor is gone; only the
// page's status callback can arrive late, from a posted message, and so holds a handle.
void AudioPluginAudioProcessorEditor::wireWorkspaceCallbacks()
{
    // The page must exist before this is called: workspace is dereferenced here without the null
    // test that the later handlers make.
    auto& page = *workspace;
    page.resourceReader = [this] (const juce::String& path) { return prepareWorkspaceResource (path); };
    connectReferenceAudition (page, audioProcessor);
    page.findSavedReference = [this] (const juce::String& id) { return findSavedReference (id); };
    page.markSavedReferenceUnavailable = [this] { markSavedReferenceUnavailable(); };
    page.requestReferenceInput = [this] (std::function<bool()> stillCurrent,
                                         std::function<void (juce::Result, juce::AudioDeviceManager*)> ready)
    {
        // Both functions are taken by value and moved on, so the request owns them and can call
        // them after this lambda has returned.
        provideReferenceInput (std::move (stillCurrent), std::move (ready));
    };
    page.setReferenceRecording = [this] (bool recording) { audioProcessor.setReferenceRecordingLock (recording); };
    page.playLibraryPreview = [this] (juce::AudioBuffer<float> demo, double sampleRate, const juce::String& demoId,
                                      double startSeconds, bool play)
    {
        return audioProcessor.playLibraryPreview (demo, sampleRate, demoId, startSeconds, play);
    };
    page.stopLibraryPreview = [this] (const juce::String& demoId) { audioProcessor.stopLibraryPreview (demoId); };
    page.seekLibraryPreview = [this] (const juce::String& demoId, double seconds)
    {
        audioProcessor.seekLibraryPreview (demoId, seconds);
    };
    page.viewportSettled = [this] (bool quickFade) { settleTimelineTransition (quickFade); };
    page.viewportBounds = [this] { return workspaceBounds(); };
    page.pageStateChanged = [handle = EditorHandle::forEditor (this)]
    {
        if (auto* editor = handle.editor())
            editor->updateWorkspaceAccess();
    };
}

// The overlay, the drawer and the visualizer die with the editor: they capture it plainly,
// except the overlay's posted surface call, which may be delivered after it.
void AudioPluginAudioProcessorEditor::wireEditorCallbacks()
{
    // The loads report their own notices; the error texts are not shown again here.
    visualizer.onOpenAudioFile = [this] (const juce::File& file)
    {
        juce::String error;
        loadAudioFile (file, false, error);
    };
    visualizer.onOpenBackingTrack = [this] (const juce::File& file)
    {
        // Importing a backing track needs a signed-in user; a file opened while signed out is
        // dropped here without a notice.
        if (! isSignedIn())
            return;
        audioProcessor.importBackingTrack (file, file.getFileName());   // reports its own notice
        publishState();
    };

    connectionOverlay.onRetry = [this]
    {
        if (workspace != nullptr)
            workspace->loadPage();
    };
    connectionOverlay.onCancelJob = [this] { cancelJobFromOverlay(); };
    connectionOverlay.onExportOriginal = [this] { exportWorkspaceOriginal(); };
    connectionOverlay.onExportClip = [this] { exportWorkspaceResult(); };
    connectionOverlay.onPlayClip = [this] { toggleClipPlayback(); };
    connectionOverlay.onShownAsWindow = [handle = EditorHandle::forEditor (this)]
    {
        if (auto* editor = handle.editor())
            editor->updateWorkspaceAccess();
    };

    // Asked at the time of a drop, so the answer follows the drawer as it is then, not as it was
    // when the callbacks were wired.
    visualizer.isDropBlocked = [this] { return drawer.isVisible(); };
    // Signed out too: the drawer shows its own copy of the state.
    drawer.stateProvider = [this] { return buildWorkspaceState(); };
    // Drawer commands take the same route as the overlay's cancel, through handleWorkspaceCommand,
    // so a command has one place where it is interpreted.
    drawer.onCommand = [this] (const juce::var& command) { handleWorkspaceCommand (command); };
    drawer.onClosed = [this] { publishState(); };
    drawer.onUtility = [this] (const juce::String& destination)
    {
        if (workspace != nullptr)
            workspace->requestUtility (destination);
    };
    drawer.createAudioSettings = [this]
    {
        // The settings component gets a question to ask, not an answer: a recording or a job may
        // start while it is open, and a value read here would then be out of date.
        return createStandaloneAudioSettings (audioProcessor, [this] { return mayChangeAudioDevice(); });
    };

    visualizer.onCompareToggled = [this] (bool showOriginal) { compareToggled (showOriginal); };
    visualizer.onBlendChanged = [this] (float blend) { blendChanged (blend); };
    // The page hears of a blend change at the end of the gesture; blendChanged itself refreshes
    // just the visualizer, so a drag does not publish the whole state at each step.
    visualizer.onBlendGestureEnded = [this] { publishState(); };
    visualizer.onExport = [this]
    {
        if (isPrimaryStandalone())
            showStandaloneExportMenu();
        else
            exportWorkspaceResult();
    };
    visualizer.onPlaybackChanged = [this] { publishState(); };
    visualizer.onTimelineChanged = [this] { openClipPanelFromTimeline(); };
    visualizer.onDragResult = [this] (const juce::File& result) { dragClipResult (result); };
}

//==============================================================================
void AudioPluginAudioProcessorEditor::publishState()
{
    if (workspace != nullptr)
        workspace->publishWorkspaceState (true);
}

bool AudioPluginAudioProcessorEditor::nothingRuns() const
{
    // An activity is a JSON object while there is one; void or any other kind of value counts as
    // idle.
    return ! isJsonObject (audioProcessor.getClipState().currentActivity());
}

juce::Rectangle<int> AudioPluginAudioProcessorEditor::workspaceBounds() const
{
    // Worked out afresh from the editor's size and the timeline's visibility and height, so a
    // caller must ask again after one of these changes instead of keeping the rectangle.
    return editorShell::workspaceViewportBounds (getWidth(), getHeight(), isTimelineShown(), timelineHeight());
}

// A negative revision means that the caller holds no catalogue yet: a load is requested before the
// snapshot is taken. With revision 0 or above, the snapshot is taken against the known revision
// and no load is asked for here.
juce::var AudioPluginAudioProcessorEditor::provideCatalog (juce::int64 knownRevision)
{
    WorkspacePublicCatalog catalog (audioProcessor.getPublicCatalog());
    if (knownRevision < 0)
        catalog.load (false, {}, juce::Time::currentTimeMillis());
    return catalog.snapshot (knownRevision);
}

juce::var AudioPluginAudioProcessorEditor::currentCloneReferenceEntry() const
{
    const auto& clip = audioProcessor.getClipState();
    const auto clipId = clip.clipId();
    // The clip's id goes in with its clone selection, so the entry is looked up for the clip that
    // is current at this moment.
    return lookupCloneReference (audioProcessor.getCloneReferences(), clip.clone(), clipId);
}

juce::var AudioPluginAudioProcessorEditor::findSavedReference (const juce::String& referenceId) const
{
    const auto entry = currentCloneReferenceEntry();
    // Exact: a reference id that differs only in case names another upload.
    if (referenceId.isEmpty() || referenceVoiceKey (entry) != referenceId)
        return {};
    return audioProcessor.getCloneReferences().find (entry);
}

void AudioPluginAudioProcessorEditor::markSavedReferenceUnavailable()
{
    markCloneReferenceUnavailable (audioProcessor.getCloneReferences(), currentCloneReferenceEntry());
    publishState();
}

void AudioPluginAudioProcessorEditor::compareToggled (bool showOriginal)
{
    // The edit closes when the scope ends, so the parameter change, the refresh and the
    // publication all happen inside it.
    const ScopedWorkspaceEdit edit (&audioProcessor, true, "Change clip settings");
    audioProcessor.showOriginal (showOriginal);
    visualizer.refresh (false);
    publishState();
}

void AudioPluginAudioProcessorEditor::blendChanged (float blend)
{
    // Without a playable result there is nothing to blend, and during an activity the value stays
    // put; in both cases the call changes nothing.
    if (! audioProcessor.hasPlayableResult() || ! nothingRuns())
        return;
    // A drag keeps an outer edit of the same name open, so the whole drag is one step.
    const ScopedWorkspaceEdit edit (&audioProcessor, true, "Change clip blend");
    audioProcessor.setBlendParameter (blend);
    visualizer.refresh (false);
}

// Opens the clip panel after a timeline change, except while something runs or while the history
// view is presented, which the panel must not replace. The panel is opened before the selection is
// published.
void AudioPluginAudioProcessorEditor::openClipPanelFromTimeline()
{
    if (! nothingRuns())
        return;
    const auto presentation = audioProcessor.getClipState().presentation();
    if (isJsonObject (presentation) && readAsText (presentation["view"]) == "history")
        return;
    // A presented page that shows animates the panel open and selects the clip itself.
    const auto pageShows = workspace != nullptr && workspace->isPagePresented() && workspace->isShowing();
    // The second argument is true just when the page cannot animate the opening: no page, a page
    // not presented, or one that is presented but not showing.
    setClipPanelOpen (true, ! pageShows);
    if (workspace != nullptr)
        workspace->publishClipSelection (true, false, {});
}

void AudioPluginAudioProcessorEditor::cancelJobFromOverlay()
{
    // The page's own cancel command, so that its action decides what is cancelled.
    handleWorkspaceCommand (juce::JSON::parse (R"({"version":1,"action":"cancel"})"));
    // The overlay's own state is refreshed at once, without waiting for the cancelled job to
    // report.
    updateWorkspaceAccess();
}

void AudioPluginAudioProcessorEditor::toggleClipPlayback()
{
    if (! isSignedIn())
        return;
    const TimelineProcessor& timeline = audioProcessor;
    audioProcessor.setTimelinePlaying (! timeline.isTimelinePlaying(), false);
    updateWorkspaceAccess();
}

// Brings the process button up once a voice has been applied. It is made visible when there is a
// source (recorded audio, an ARA binding or the standalone wrapper), a voice, a finished capture,
// and neither a recording nor a cloud job. Enabling is a separate test, canProcess, so a button
// can be visible and still not be enabled here.
void AudioPluginAudioProcessorEditor::voiceApplied()
{
    auto& p = audioProcessor;
    auto& processButton = getProcessButton();
    const auto hasSource = p.getRecordedLength() > 0 || p.isBoundToARA() || p.isStandaloneWrapper();
    if (hasSource && p.getVoice().isNotEmpty() && ! p.isRecording() && ! p.getCloudJobFlags().running.load()
        && p.getCaptureEndPosition().has_value() && ! processButton.isVisible())
        processButton.setVisible (true);
    // Never disabled here: a refused choice leaves the voice chosen before processable.
    if (canProcess())
        processButton.setButtonEnabled (true);
}

// The device must stay as it is while something uses or is about to use it: a recording, a cloud
// job, an armed capture, monitoring, or a microphone request not yet answered. One of these is
// enough to refuse.
bool AudioPluginAudioProcessorEditor::mayChangeAudioDevice() const
{
    const auto& p = audioProcessor;
    return ! p.isRecording() && ! p.getCloudJobFlags().running.load() && ! p.isCaptureArmed()
        && ! p.isStandaloneMonitoringActive() && ! p.isMicrophonePending();
}

//==============================================================================
void AudioPluginAudioProcessorEditor::provideReferenceInput (std::function<bool()> stillCurrent,
                                                            std::function<void (juce::Result, juce::AudioDeviceManager*)> ready)
{
    // Whether the editor is busy is settled now, at the time of the request, while stillCurrent is
    // handed on so that it can be asked later.
    provideStandaloneReferenceInput (audioProcessor, isBusyForAudioFile(), std::move (stillCurrent), std::move (ready));
}
} // namespace qorm
