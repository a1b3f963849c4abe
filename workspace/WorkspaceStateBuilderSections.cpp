// The account, connection, Clone, notice, preference, preview, catalogue, limit and
// standalone session keys. Each writer fills one run of consecutive keys.
#include "workspace/WorkspaceStateBuilder.h"

#include "catalog/CloneReferenceLookup.h"
#include "core/JsonValues.h"
#include "core/ReferenceVoice.h"
#include "editor/NativeRecordModeSwitch.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "updates/UpdateHost.h"

namespace qorm
{
namespace
{
// Fills runs of keys in the workspace state document from what the processor and the editor hold
// at that moment. Each writer receives the document object, reads getters, and sets its keys,
// building nested objects where a key holds a group. Processor documents that need extra
// properties are deep-copied first, so the additions stay in the published document. The writers
// pass nothing to one another except through the shared processor and editor. Two of them also
// act: the notice writer clears microphone permission notices, and the standalone writer polls the
// backing track import before reading its state.
juce::var newObject() { return juce::var (new juce::DynamicObject()); }

// A deep copy of the document when it is an object, else an empty object.
juce::var objectCopy (const juce::var& document)
{
    // The copy lets a writer set properties on the result without changing the source document.
    // Void, an array or plain text gives an empty object, so getDynamicObject() can be used
    // directly on the result.
    return isJsonObject (document) ? cloneJsonValue (document) : newObject();
}

// A negative number of seconds means no limit and becomes void, while 0 stays a real limit of 0.
juce::var limitOrVoid (int seconds) { return seconds >= 0 ? juce::var (seconds) : juce::var(); }

// An unparsable or empty text counts as no time.
std::optional<juce::int64> isoTimeMs (const juce::String& text)
{
    if (text.trim().isEmpty())
        return std::nullopt;
    const auto ms = juce::Time::fromISO8601 (text).toMilliseconds();
    // JUCE gives time 0 for text it can't parse, so 0 is treated as a failure. A real time at or
    // before the start of 1970 is therefore dropped as well.
    return ms > 0 ? std::optional<juce::int64> (ms) : std::nullopt;
}

// Two deadlines apply and the earlier one wins: the document's own expiresAt and the policy's end.
// Both are inclusive: with expiresAt at 5000 ms, a now of 4999 is still valid and 5000 is expired.
// A missing or unreadable expiresAt leaves only the policy to decide.
bool vocalPreviewExpired (const juce::var& document, double policyValidUntilMs, juce::int64 nowMs)
{
    const auto expiresAt = isoTimeMs (readAsText (memberValue (document, "expiresAt")));
    if (expiresAt.has_value() && *expiresAt <= nowMs)
        return true;
    return (double) nowMs >= policyValidUntilMs;
}
} // namespace

void WorkspaceStateBuilder::writeVocalPreview (juce::DynamicObject& d) const
{
    auto preview = objectCopy (processor.getVocalPreviewDocument());
    auto& p = *preview.getDynamicObject();
    const auto start = processor.getCaptureStartPosition();
    const auto play = processor.getPlayState();

    p.setProperty ("followingDaw", processor.isVocalPreviewFollowingHost());
    p.setProperty ("original", processor.isVocalPreviewOriginal());
    // The host may report a position that has neither samples nor seconds, so having a start
    // position is not enough. Either one of the two times will do.
    p.setProperty ("canFollowDaw", start.has_value() && (start->getTimeInSamples().hasValue() || start->getTimeInSeconds().hasValue()));
    // Playback has two sources: the browserPlaying flag carried in the copied document, or the
    // processor's play state, which counts only when its id is that of the vocal preview and not
    // of some other audition.
    p.setProperty ("playing", (bool) p.getProperty ("browserPlaying")
                                  || (readAsText (memberValue (play, "id")) == "vocal-preview" && (bool) play["playing"]));
    // Expiry only turns ready off. Before the deadline, the value that came with the copied
    // document stands, so an unready preview is not made ready here.
    if (vocalPreviewExpired (preview, processor.getVocalPreviewPolicyValidUntil(), editor.currentTimeMs()))
        p.setProperty ("ready", false);
    d.setProperty ("vocalPreview", preview);
}

void WorkspaceStateBuilder::writeClone (juce::DynamicObject& d) const
{
    const auto& access = processor.getCloneAccess();
    auto& store = processor.getCloneReferences();
    auto& clip = processor.getClipState();
    // The entry is what the current clip refers to; the stored record is what the local store
    // finds for it. An entry can exist without a stored record, and the two feed different keys
    // below.
    const auto entry = lookupCloneReference (store, clip.clone(), clip.clipId());
    const auto stored = isJsonObject (entry) ? store.find (entry) : juce::var();
    const auto upload = processor.getCloneReferenceUpload();

    auto clone = newObject();
    auto& c = *clone.getDynamicObject();
    c.setProperty ("entitled", access.entitled && editor.isSignedIn());
    c.setProperty ("accessLoading", access.accessLoading);
    c.setProperty ("busy", access.busy);
    c.setProperty ("message", access.message);
    c.setProperty ("selection", isJsonObject (stored) ? cloneJsonValue (stored["selection"]) : juce::var());
    // No stored record gives "none". A record whose file is available gives "ready", and one whose
    // file is not gives "missing".
    c.setProperty ("localStatus", ! isJsonObject (stored) ? "none" : isReferenceFileAvailable (stored) ? "ready" : "missing");
    c.setProperty ("uploadGeneration", (juce::int64) upload.generation);
    // The clip's own reference takes precedence; the upload's reference shows only while the clip
    // has none.
    c.setProperty ("reference", isJsonObject (entry) ? entry : cloneJsonValue (upload.reference));
    c.setProperty ("creditsPerSecond", access.creditsPerSecond);
    c.setProperty ("rateRevision", access.rateRevision);
    c.setProperty ("transposeSupported", access.transposeSupported);
    c.setProperty ("transposeLimit", access.transposeLimit);
    c.setProperty ("referenceMaxSeconds", access.referenceMaxSeconds);
    c.setProperty ("consentVersion", currentCloneConsentVersion);
    c.setProperty ("stacks", cloneJsonValue (access.stacks));
    d.setProperty ("clone", clone);
}

void WorkspaceStateBuilder::writeProcessingAccess (juce::DynamicObject& d) const
{
    d.setProperty ("processingAccess", cloneJsonValue (processor.getProcessingAccess().document));
}

void WorkspaceStateBuilder::writeAccountSession (juce::DynamicObject& d) const
{
    d.setProperty ("accountLiveSession", (juce::int64) processor.getSignInGeneration());

    const auto reach = processor.getServiceReachability();
    auto connection = newObject();
    auto& c = *connection.getDynamicObject();
    // Any state other than 1 or 2 reads as "checking". The separate checking flag follows pending
    // requests instead, so status can be "online" while checking is true.
    c.setProperty ("status", reach.state == 1 ? "online" : reach.state == 2 ? "offline" : "checking");
    c.setProperty ("checking", reach.pending > 0);
    c.setProperty ("canProcess", reach.state == 1);
    d.setProperty ("connection", connection);
}

void WorkspaceStateBuilder::writeAccount (juce::DynamicObject& d) const
{
    auto& p = processor;
    // One busy part is enough to keep the whole account in preparation.
    const auto preparing = p.getAccountRecord().refreshPending || p.getCloneAccess().accessLoading
                        || p.getPrivateVoices().privateVoicesBusy || p.getAccountProfile().busy
                        || p.getPersonalModels().loading;

    auto account = newObject();
    auto& a = *account.getDynamicObject();
    // The signed-in flag alone is not enough: with an empty access token the account still shows
    // as signed out.
    a.setProperty ("signedIn", editor.isSignedIn() && editor.getAccessToken().isNotEmpty());
    a.setProperty ("preparing", preparing);
    a.setProperty ("username", editor.getUserName());
    a.setProperty ("id", editor.getEditorAccountId());
    d.setProperty ("account", account);
}

void WorkspaceStateBuilder::writeAccountTransactions (juce::DynamicObject& d) const
{
    d.setProperty ("accountTransactions", processor.getAccountTransactions().pageView());
}

void WorkspaceStateBuilder::writeAccountDocuments (juce::DynamicObject& d) const
{
    d.setProperty ("audioRecovery", processor.getAudioRecoveryState().pageView (editor.getAccessToken()));
    d.setProperty ("accountProfile", processor.getAccountProfile().pageView());
}

void WorkspaceStateBuilder::writeAccountConnections (juce::DynamicObject& d) const
{
    d.setProperty ("accountConnections", editor.accountConnectionsState());
}

void WorkspaceStateBuilder::writeFavourites (juce::DynamicObject& d) const
{
    d.setProperty ("modelFavoritesRevision", processor.getFavoritesRevision());
    d.setProperty ("modelFavoritesSavedRequest", processor.getFavoritesSavedRequest());
}

void WorkspaceStateBuilder::writePrivateVoicesAndCatalog (juce::DynamicObject& d) const
{
    d.setProperty ("privateVoices", processor.getPrivateVoices().pageView());

    const auto models = processor.getPersonalModels();
    juce::var catalog;
    // The catalogue stays void when there is neither an owner nor a load under way, which a reader
    // can tell apart from an owner with an empty model list. A first load with no owner yet still
    // gives an object, with loading set.
    if (models.owner.isNotEmpty() || models.loading)
    {
        catalog = newObject();
        auto& c = *catalog.getDynamicObject();
        c.setProperty ("models", cloneJsonValue (models.models));
        c.setProperty ("loading", models.loading);
        c.setProperty ("error", models.error);
    }
    d.setProperty ("catalog", catalog);
}

void WorkspaceStateBuilder::writeNotices (juce::DynamicObject& d) const
{
    const auto standaloneNotAra = isStandaloneNotAra();
    // Outside the standalone app the permission counts as granted without asking the editor.
    const auto granted = ! standaloneNotAra || editor.isMicrophonePermissionGranted();
    if (granted)
    {
        // This must run before the keys below are set, since billingNotice and
        // microphonePermissionRequired both read the editor's notice again. Notices of other kinds
        // are left alone.
        if (isMicrophonePermissionNotice (editor.getWorkspaceNotice()))
            editor.clearWorkspaceNotice();
        // The saved state is shared with the processor, so the notice is cleared in place.
        const auto saved = processor.getSavedEditorState();
        if (auto* object = saved.getDynamicObject(); object != nullptr && isMicrophonePermissionNotice (saved["notice"].toString()))
            object->setProperty ("notice", juce::String());
    }

    d.setProperty ("billingNotice", editor.getWorkspaceNotice());
    d.setProperty ("audioImportWarningRevision", editor.getNoticeExpiryRevision());
    // The key is true only in the standalone app. In a plugin host granted is true, yet this
    // publishes false.
    d.setProperty ("microphonePermissionGranted", standaloneNotAra && granted);
    d.setProperty ("microphonePermissionRequired", isMicrophonePermissionNotice (editor.getWorkspaceNotice()));
}

void WorkspaceStateBuilder::writeJobAudition (juce::DynamicObject& d) const
{
    d.setProperty ("jobAudition", objectCopy (processor.getPlayState()));
}

void WorkspaceStateBuilder::writeLimits (juce::DynamicObject& d, bool recording) const
{
    d.setProperty ("processingPolicy", processor.getProcessingLimits());
    const auto limit = processor.getMaxRecordingSeconds();
    d.setProperty ("maxRecordingSeconds", limitOrVoid (limit));
    // During a take the limit is the take's own. With a general limit of 600 and a take limit of
    // 300, recordingMaxSeconds is 300 while maxRecordingSeconds stays 600; when no take is
    // recording both are 600.
    d.setProperty ("recordingMaxSeconds", limitOrVoid (recording ? processor.getTakeLimitSeconds() : limit));
}

void WorkspaceStateBuilder::writeLibraryPreviewRouting (juce::DynamicObject& d) const
{
    d.setProperty ("libraryPreviewThroughDaw", ! isStandaloneNotAra() && processor.isLibraryPreviewThroughDaw());
}

void WorkspaceStateBuilder::writeMasterVolume (juce::DynamicObject& d) const
{
    d.setProperty ("masterVolume", (double) processor.getMasterVolume());
}

void WorkspaceStateBuilder::writeStandaloneSession (juce::DynamicObject& d, const WorkspaceActivity& activity) const
{
    // For any other processor these keys are left out altogether, not set to void.
    if (! isPrimaryStandaloneProcessor (processor))
        return;

    d.setProperty ("timelineExport", processor.getTimelineExportState());
    // Polling comes first so that the state read on the next line reflects what the poll brought
    // in.
    processor.pollBackingTrackImport();
    d.setProperty ("backingTrack", processor.getBackingTrackState());
    d.setProperty ("sourceTuning", processor.getTuningState());

    auto lane = processor.getVocalLaneSettings().toJson();
    if (auto* l = lane.getDynamicObject())
    {
        l->setProperty ("trackControls", true);
        // The lane is locked during a take, and also while a microphone start or a replacement is
        // pending.
        l->setProperty ("locked", activity.recording || activity.microphonePending || activity.replacementPending);
    }
    d.setProperty ("vocalLane", lane);
    d.setProperty ("sessionTempo", processor.getSessionTempo());
    // The sessionDocument key is absent until a session is installed.
    if (const auto& session = processor.getStandaloneSession(); session.isInstalled())
        d.setProperty ("sessionDocument", session.getDocument());
}

void WorkspaceStateBuilder::writeCredits (juce::DynamicObject& d) const
{
    auto credits = newObject();
    credits.getDynamicObject()->setProperty ("balance", (juce::int64) processor.getCreditBalance());
    d.setProperty ("credits", credits);
}

void WorkspaceStateBuilder::writePreferencesAndDrawer (juce::DynamicObject& d) const
{
    // One snapshot supplies both the preferences and the drawer, so the two agree within a
    // document. The automatic updates setting is the exception and comes from the update host.
    const auto prefs = editor.getPreferences();
    auto preferences = newObject();
    auto& p = *preferences.getDynamicObject();
    p.setProperty ("advancedMode", prefs.advancedMode);
    p.setProperty ("reduceMotion", prefs.reduceMotion);
    p.setProperty ("warnBeforeOverdub", prefs.warnBeforeOverdub);
    p.setProperty ("automaticUpdates", updates::automaticDownloadsEnabled());
    p.setProperty ("updateNotice", prefs.updateNotice);
    p.setProperty ("size", prefs.sizeId);
    d.setProperty ("preferences", preferences);

    auto drawer = newObject();
    drawer.getDynamicObject()->setProperty ("supported", true);
    drawer.getDynamicObject()->setProperty ("open", prefs.drawerOpen);
    d.setProperty ("nativeDrawer", drawer);
}
} // namespace qorm
