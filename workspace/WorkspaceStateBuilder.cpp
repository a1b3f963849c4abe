// The document's frame: preparation, the keys in the page's order, the capability
// flags and the native controls.
#include "workspace/WorkspaceStateBuilder.h"

#include "core/JsonValues.h"
#include "core/ProductVersion.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "processor/PageCapabilities.h"

namespace qorm
{
namespace
{
juce::var newObject() { return juce::var (new juce::DynamicObject()); }
} // namespace

// Works from the activity alone and changes nothing, so the same activity gives the same controls.
// A pending replacement locks recording and the visualizer but leaves the process button to its
// own conditions.
WorkspaceNativeControls decideNativeControls (const WorkspaceActivity& a)
{
    WorkspaceNativeControls c;

    // While a job runs the button cancels it, at stages 1 to 8 except while the
    // result is made ready for playback (3) and while a cancel is under way (7).
    if (a.processing)
        c.processEnabled = a.stage == 1 || a.stage == 2 || a.stage == 4 || a.stage == 5 || a.stage == 6 || a.stage == 8;
    else
        c.processEnabled = a.reachable && ! a.recording && ! a.armed && ! a.microphonePending && a.sourceAvailable
                        && a.sourceLength > 0 && a.voiceChosen;

    // A running take does not disable the button, because it is then the one that stops the take.
    // During a job, recording stays possible only with the clip timeline.
    c.recordEnabled = ! a.referenceRecording && ! a.replacementPending && (! a.processing || a.usesClipTimeline)
                   && ! a.microphonePending;
    c.visualizerEnabled = ! a.replacementPending;

    // The order decides the caption: a pending microphone wins over a take that is running or
    // armed, and the button is disabled at the same time.
    if (a.microphonePending)
        c.recordCaption = "Starting...";
    else if (a.recording || a.armed)
        c.recordCaption = "Stop";
    else
        c.recordCaption = a.boundToAra ? "Capture" : "Record";

    // Armed gives way to recording. With both flags set only the recording indicator shows, and
    // the status text asking for DAW playback is gone.
    c.recordArmed = a.armed && ! a.recording;
    c.recordingIndicator = a.recording;
    c.statusText = a.armed && ! a.recording ? "Start DAW playback" : "";
    return c;
}

WorkspaceStateBuilder::WorkspaceStateBuilder (AudioPluginAudioProcessor& p, WorkspaceStateEditor& e)
    : processor (p), editor (e)
{
}

// Signed out, build is not called at all, so neither the preparation nor the update of the native
// controls happens through this path.
juce::var WorkspaceStateBuilder::buildForPage()
{
    return editor.isSignedIn() ? build() : juce::var();
}

// The access token stands for the account, so prepare treats a changed token like a changed
// account. Signed out, the key is empty.
juce::String WorkspaceStateBuilder::accountKey() const
{
    return editor.isSignedIn() ? editor.getAccessToken() : juce::String();
}

// A standalone program that is bound to ARA does not count, which is why several flags in build
// differ from a plain standalone test.
bool WorkspaceStateBuilder::isStandaloneNotAra() const
{
    return processor.isStandaloneWrapper() && ! processor.isBoundToARA();
}

// Runs at the start of each build, so its steps must bear being repeated with an unchanged key.
// The per-account resets come before the tests for documents already requested, so those tests see
// the flags as the resets leave them.
void WorkspaceStateBuilder::prepare()
{
    editor.expireFileTooLongNotice();

    const auto key = accountKey();
    prepareVocalPreview (key);
    editor.resetAccountTransactionsForAccount (key);
    editor.resetJobHistoryForUser (key);
    editor.refreshProcessingAccess (false);
    editor.resetCloneAccessForAccount (key);
    editor.resetAccountProfileForAccount (key);
    editor.resetPrivateVoicesForAccount (key);

    // Each account's documents are read once, when it is first seen online.
    if (key.isNotEmpty() && processor.isServiceReachable())
    {
        // Each request has its own flag, so one already made does not hold back the other. Nothing
        // is asked for while the service is unreachable; a later build tries again.
        if (! editor.hasRequestedPrivateVoices())
            editor.requestPrivateVoices();
        if (! editor.hasRequestedAccountProfile())
            editor.requestAccountProfile();
    }

    // Done before build reads anything about the result, so the document describes the result as
    // it is after the sync.
    processor.syncActiveClipResult();

    // The steps above may have signed the editor out, so the key is read again.
    if (accountKey() != processor.getPersonalModels().owner)
        editor.refreshWorkspaceCatalog();
}

// A preview made for another clip or account is dropped, and so is a policy answer
// still on its way for the previous account.
void WorkspaceStateBuilder::prepareVocalPreview (const juce::String& key)
{
    // An empty clip id means that there is no preview tied to a clip, and nothing is cancelled for
    // it.
    const auto previewClip = readAsText (memberValue (processor.getVocalPreviewDocument(), "clipId"));
    if (previewClip.isNotEmpty() && previewClip != processor.getClipState().clipId())
    {
        processor.cancelVocalPreview();
        editor.requestVocalPreviewPolicy();
    }
    // Storing the key makes the next build find it equal, so the cancel happens once per change.
    // After a sign-out the key is empty and no policy is requested.
    if (processor.getVocalPreviewAccount() != key)
    {
        processor.cancelVocalPreview();
        processor.setVocalPreviewAccount (key);
        if (key.isNotEmpty())
            editor.requestVocalPreviewPolicy();
    }
}

// Takes one copy that serves both the document's activity keys and the native controls, so a job
// changing stage during a build cannot make the two disagree. The pending replacement is not read
// here; build fills it in.
WorkspaceActivity WorkspaceStateBuilder::readActivity() const
{
    WorkspaceActivity a;
    a.recording = processor.isCapturing();
    a.armed = processor.isCaptureArmed() || processor.isCapturePending();
    a.microphonePending = processor.isMicrophonePending();
    a.referenceRecording = processor.isReferenceRecordingLocked();
    a.processing = processor.getCloudJobFlags().running.load();
    a.stage = processor.getCloudJobFlags().stage.load();
    a.reachable = processor.isServiceReachable();
    a.sourceAvailable = processor.isSourceAvailable();
    a.sourceLength = processor.getRecordedLength();
    a.voiceChosen = processor.getVoice().isNotEmpty();
    a.usesClipTimeline = processor.usesClipTimeline();
    a.boundToAra = processor.isBoundToARA();
    return a;
}

juce::var WorkspaceStateBuilder::editorLayout() const
{
    auto layout = newObject();
    auto& l = *layout.getDynamicObject();
    l.setProperty ("height", editor.getEditorHeight());
    l.setProperty ("width", editor.getEditorWidth());
    l.setProperty ("timelineHeight", editor.timelineHeight());
    return layout;
}

// In a plug-in, an unrecognised host gives an empty string rather than a placeholder name. The
// lookup is never reached in the standalone program.
juce::String WorkspaceStateBuilder::dawName() const
{
    if (processor.isStandaloneWrapper())
        return "Standalone";
    // The host is the process's, so it is looked up once.
    static const juce::PluginHostType host;
    return host.type == juce::PluginHostType::UnknownHost ? juce::String() : juce::String (host.getHostDescription());
}

juce::var WorkspaceStateBuilder::build()
{
    // Has to come first: it can sync the result, refresh the catalogue and even end the sign-in,
    // and everything below reads what it leaves behind.
    prepare();
    // Read once and used twice, for the flag that locks the controls and for the document's
    // replacement key, so both tell the same story.
    const auto replacement = processor.getClipState().currentActivity();
    auto activity = readActivity();
    activity.replacementPending = ! replacement.isVoid();
    const auto standaloneNotAra = isStandaloneNotAra();
    const auto standalone = processor.isStandaloneWrapper();
    const auto bound = activity.boundToAra;
    const auto descriptor = processor.buildClipDescriptor();
    // A loaded result with an empty buffer does not count as a result.
    const auto hasResult = processor.hasProcessedAudioLoaded() && processor.getProcessedBuffer().getNumSamples() > 0;

    auto document = newObject();
    // Refers to the object that document owns, so the write helpers add their keys straight into
    // what is returned.
    auto& d = *document.getDynamicObject();

    // The object keeps keys in the order they are set. A helper called between two of these lines
    // puts its keys at that place, and moving the call moves them in the JSON text.
    d.setProperty ("version", 1);
    d.setProperty ("editorLayout", editorLayout());
    d.setProperty ("nativeVocalPreview", true);
    d.setProperty ("nativeVocalPreviewRecipes", 2);
    d.setProperty ("nativeVocalPreviewPlayback", true);
    d.setProperty ("nativeVocalPreviewDaw", ! standalone);
    writeVocalPreview (d);
    d.setProperty ("nativeProcessingQuality", 1);
    d.setProperty ("nativeClone", true);
    d.setProperty ("nativeCloneVersion", 5);
    d.setProperty ("nativeCloneLocalReference", true);
    d.setProperty ("nativeOctaveBalance", true);
    d.setProperty ("nativeVocalPlacement", true);
    writeClone (d);
    d.setProperty ("nativeModelReference", true);
    d.setProperty ("nativeChoir", true);
    d.setProperty ("nativeChoirParts", true);
    d.setProperty ("nativeChoirOctaveLimit", 2);
    d.setProperty ("nativeChoirPanLayout", 2);
    d.setProperty ("nativeChoirOutsideIn", true);
    d.setProperty ("nativeChoirArc", true);
    d.setProperty ("nativeStackArc", true);
    d.setProperty ("nativeChoirDoublingPrice", 2);
    d.setProperty ("nativeGroupTakePrice", 2);
    d.setProperty ("nativeDoublesStereoWidth", true);
    d.setProperty ("nativeDoublesMaxTakes", 8);
    d.setProperty ("nativeSourceCleanup", true);
    d.setProperty ("nativeCleanOnly", true);
    d.setProperty ("nativeVocalEnhance", true);
    d.setProperty ("nativeProcessingAccess", true);
    writeProcessingAccess (d);
    d.setProperty ("nativeVocalStack", true);
    d.setProperty ("nativeChoirMaker", true);
    d.setProperty ("nativeGroup", true);
    d.setProperty ("nativeTourSpotlight", true);
    d.setProperty ("nativeAccountLive", true);
    writeAccountSession (d);
    d.setProperty ("mode", "production");
    // ARA is tested first, so a standalone program bound to ARA reports "ara". Unbound, it reports
    // "standalone", and an unbound plug-in reports "daw".
    d.setProperty ("playbackMode", bound ? "ara" : standalone ? "standalone" : "daw");
    d.setProperty ("nativeStandaloneTransport", isPrimaryStandaloneProcessor (processor));
    d.setProperty ("nativeTimelineVisible", editor.isVisualizerShown());
    d.setProperty ("format", juce::AudioProcessor::getWrapperTypeDescription (processor.wrapperType));
    d.setProperty ("daw", dawName());
    // A system name with "Mac OSX" in it is rewritten to "macOS"; other names pass unchanged.
    d.setProperty ("os", juce::SystemStats::getOperatingSystemName().replace ("Mac OSX", "macOS"));
    writeAccount (d);
    d.setProperty ("nativeAccountTransactions", true);
    writeAccountTransactions (d);
    d.setProperty ("nativeSupport", true);
    d.setProperty ("nativeAccountProfile", true);
    d.setProperty ("nativeReleasePreviews", true);
    d.setProperty ("nativeAccountRefresh", true);
    d.setProperty ("nativeAudioRecovery", true);
    writeAccountDocuments (d);
    d.setProperty ("nativeAccountConnections", true);
    writeAccountConnections (d);
    writeFavourites (d);
    d.setProperty ("nativePrivateVoices", true);
    writePrivateVoicesAndCatalog (d);
    d.setProperty ("pluginVersion", productVersion);
    d.setProperty ("nativeFooterAnnouncements", hasNativeFooterAnnouncements());
    writeNotices (d);
    d.setProperty ("nativeMicrophoneSettings", false);
    // More than a read: it can clear an outdated microphone notice in the clip's stored
    // presentation as well as in the document.
    d.setProperty ("workspace", workspaceSection (descriptor, activity));
    d.setProperty ("nativeJobHistory", true);
    d.setProperty ("nativeHistoryClipSetup", true);
    d.setProperty ("jobHistory", jobHistorySection());
    d.setProperty ("nativeJobExport", true);
    // Downloads and dragging need a plug-in, audition needs a standalone program without ARA. A
    // standalone program bound to ARA therefore has none of the three.
    d.setProperty ("nativeHistoryDownloads", ! standalone);
    d.setProperty ("nativeJobDrag", ! standalone);
    d.setProperty ("nativeJobAudition", standaloneNotAra);
    writeJobAudition (d);
    d.setProperty ("nativeClipPlayback", standaloneNotAra);
    d.setProperty ("nativeMicrophoneCapture", standaloneNotAra);
    writeLimits (d, activity.recording);
    d.setProperty ("nativeMasterVolume", true);
    d.setProperty ("nativeLibraryPreviewRouting", ! standaloneNotAra);
    writeLibraryPreviewRouting (d);
    d.setProperty ("nativeClipBlend", true);
    d.setProperty ("nativeResultPortraitCache", true);
    writeMasterVolume (d);
    writeStandaloneSession (d, activity);
    writeCredits (d);
    d.setProperty ("clip", clipSection (activity, hasResult));
    d.setProperty ("recording", activity.recording);
    d.setProperty ("transportPlaying", processor.isHostPlaying());
    d.setProperty ("microphonePending", activity.microphonePending);
    d.setProperty ("referenceRecording", activity.referenceRecording);
    d.setProperty ("nativeReferenceRecording", standaloneNotAra);
    d.setProperty ("armed", activity.armed);
    d.setProperty ("processing", activity.processing);
    d.setProperty ("stage", activity.stage);
    d.setProperty ("processingNotice", processor.getProcessingNotice());
    // Two separate questions. An available source with 0 samples gives false for both keys,
    // meaning there is nothing yet; 96000 samples still synchronising give false here and true for
    // sourceSyncing.
    d.setProperty ("sourceAvailable", activity.sourceLength > 0 && activity.sourceAvailable);
    d.setProperty ("sourceSyncing", ! activity.sourceAvailable);
    d.setProperty ("araAutomaticSource", bound);
    d.setProperty ("multiClipCapture", activity.usesClipTimeline);
    d.setProperty ("nativeUndo", true);
    d.setProperty ("nativeTimelineDelete", activity.usesClipTimeline);

    // There may be no history at all; the revision is then 0 and both directions are off. Peeking
    // with false looks at undo, with true at redo.
    const auto history = processor.getUndoHistory();
    d.setProperty ("undoRevision", history != nullptr ? history->getChangeCounter() : (juce::int64) 0);
    d.setProperty ("canUndo", history != nullptr && history->peek (false).has_value());
    d.setProperty ("canRedo", history != nullptr && history->peek (true).has_value());

    d.setProperty ("nativeUpdatesAvailable", true);
    writePreferencesAndDrawer (d);
    // Void when nothing waits for an answer.
    d.setProperty ("replacement", replacement);
    d.setProperty ("canImportAudio", editor.canImportAudio());
    d.setProperty ("nativeAudioImportPreservesSetup", standaloneNotAra);

    // Without a result there is nothing for a portrait to belong to, so one left from an earlier
    // result is dropped.
    if (! hasResult)
        editor.clearResultPortrait();
    // Relies on the pending replacement having been filled in above; otherwise recording would
    // stay enabled while the page waits for an answer.
    editor.applyNativeControls (decideNativeControls (activity));
    return document;
}
} // namespace qorm
