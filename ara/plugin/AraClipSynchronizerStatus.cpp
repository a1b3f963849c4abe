// What the rest of the program asks of the synchroniser: the clip status and its change
// detection, a clip picked on the clip timeline, a plug-in state load, the timeline view.
#include "ara/plugin/AraClipSynchronizer.h"

#include "ara/plugin/YourDocumentController.h"
#include "core/BinaryXml.h"
#include "core/JsonValues.h"
#include "core/WorkspaceSnapshots.h"
#include "processor/AudioPluginAudioProcessor.h"

namespace qorm
{
// Moves from this synchroniser to the one whose processor holds the clip and publishes there. If a
// condition fails on the way, for instance because this one is not active, nothing is published.
void AraClipSynchronizer::publishClipStatus()
{
    // A clip processor holding the clip gets the owner's presentation first, and it
    // publishes; it has no clip processor of its own, so this runs at most twice.
    auto* synchronizer = this;
    while (synchronizer->controller != nullptr && ! synchronizer->controller->isEditing() && synchronizer->hasDedicatedClipProcessor()
           && synchronizer->isActive() && synchronizer->isClipStillPresent())
    {
        auto* holder = synchronizer->registeredOwnerOf (synchronizer->boundRegion);
        // Cloned, so that the two processors do not share one presentation object that either
        // could change.
        holder->processor.getClipState().setPresentation (cloneJsonValue (synchronizer->processor.getClipState().presentation()));
        synchronizer = holder;
    }
    // Tested again because the loop may have ended at another synchroniser, or stopped while a
    // dedicated processor still holds the clip.
    if (synchronizer->controller != nullptr && ! synchronizer->controller->isEditing() && ! synchronizer->hasDedicatedClipProcessor()
        && synchronizer->clipKey.isNotEmpty() && synchronizer->isClipStillPresent())
        synchronizer->updateClipStatus (synchronizer->current, true);
}

// An empty clip id addresses whichever clip is bound. The return value tells the caller whether
// the notice was taken here.
bool AraClipSynchronizer::showNoticeForClip (const juce::String& clipId, const juce::String& notice)
{
    if (processor.isSecondary() || (clipId.isNotEmpty() && processor.getClipState().clipId() != clipId))
        return false;
    processor.setProcessingNotice (notice);
    // A host may store its project off the message thread: the editor then shows the
    // notice at its next refresh.
    if (juce::MessageManager::existsAndIsCurrentThread())
        refreshEditor();
    return true;
}

// Adds raw text for a search, one entry per line and without parsing. Paths inside the JSON
// entries appear escaped, so a backslash is doubled there.
void AraClipSynchronizer::appendFileReferences (std::string& texts)
{
    for (const auto& text : { processor.getUserRecordingFilePath(), processor.getProcessedRecordingFilePath(),
                              juce::JSON::toString (processor.getClipState().toJsonWithLocalHistory(), true),
                              juce::JSON::toString (processor.getProcessedFileRecovery(), true) })
        texts.append (text.toStdString()).push_back ('\n');
    // Parameters still waiting to be loaded can name files too. The size is passed explicitly, so
    // zero bytes in the block do not cut the text short.
    texts.append (static_cast<const char*> (pendingSavedParams.getData()), pendingSavedParams.getSize());
}

// Detects changes by writing everything that counts as clip content into one JSON text and
// comparing it with the last one. A raised audioRevision changes the text; a region moved from 10
// s to 12 s does not. A new field added here makes its changes notify the host.
void AraClipSynchronizer::updateClipStatus (const Target& target, bool notify)
{
    auto& p = processor;
    auto& clip = p.getClipState();
    // The raw pointer is owned by nothing until the var below takes it over, so no early return
    // may be placed in between.
    auto* status = new juce::DynamicObject();
    // Where the host places the region is no change of the clip's content.
    auto descriptor = p.buildClipDescriptor();
    if (auto* fields = descriptor.getDynamicObject())
        fields->removeProperty ("startSeconds");
    status->setProperty ("clip", descriptor);
    status->setProperty ("presentation", clip.presentation());
    status->setProperty ("processing", p.cloudJob.running.load());
    status->setProperty ("stage", p.cloudJob.stage.load());
    status->setProperty ("jobs", memberValue (clip.toJson(), "jobs"));
    status->setProperty ("audioRevision", (juce::int64) p.audioRevision.load());
    status->setProperty ("processed", p.hasProcessedAudio.load());
    {
        // Read under one lock so that the job id and request key belong to the same job.
        const juce::ScopedLock job (p.jobLock);
        status->setProperty ("job", p.savedJob.jobId);
        status->setProperty ("key", p.savedJob.requestKey);
        status->setProperty ("cancel", p.cloudJob.cancelPending.load());
    }

    const auto text = juce::JSON::toString (juce::var (status), true);
    if (text == lastStatusText)
        return;
    // Remembered before notify is looked at: a call with notify false silently sets the baseline,
    // and the same state is not reported later.
    lastStatusText = text;
    if (! notify || target.region == nullptr)
        return;

    // The record is stored before the host is told, so that a reader reacting to the notification
    // does not meet the old content.
    storeClipRecord();
    controller->notifyClipContentChanged (target.region->getAudioModification());
    handClipJobsToOwner();
}

//==============================================================================
bool AraClipSynchronizer::selectClip (int64_t number, juce::String& error)
{
    // Preset for the exits that give no other reason, such as a host edit or an unknown number;
    // cleared on success.
    error = "This clip is no longer available.";
    if (document == nullptr || controller == nullptr || controller->isEditing())
        return false;

    auto& p = processor;
    // A running job blocks the selection when this processor does the work itself. With a
    // dedicated clip processor the job stays there and the selection may move on. An open activity
    // blocks in both cases.
    if ((p.cloudJob.running.load() && ! hasDedicatedClipProcessor()) || isJsonObject (p.getClipState().currentActivity()))
    {
        error = "Finish processing or close the confirmation before selecting another clip.";
        return false;
    }

    for (auto* region : selectedPlaybackRegions())
    {
        if (controller->regionNumber (region) != number)
            continue;
        // Open edits are closed while the old clip is still selected, before the pin moves.
        p.clipSettingsEditOpen = false;
        p.closeOpenWorkspaceEdit();
        autoPicked = false;
        pinnedClip = number;
        controller->lastSelectedClipNumber = number;
        controller->activeSynchronizer = this;

        juce::String hint;
        if (! resolveTarget (hint).isEmpty())
        {
            // The audio is not loaded here, just marked as pending. While the mark is set,
            // attachSavedResult and applyHistorySnapshot turn requests away.
            p.sourcePending.store (1);
            noteLocalChange();
            error.clear();
            return true;
        }
        // Zero means that no clip is pinned. The reason given by resolveTarget replaces the preset
        // message.
        pinnedClip = 0;
        error = hint;
        return false;
    }
    return false;
}

// Takes the clip with this id from one snapshot to another. A clip held by a processor is changed
// through that processor, which then publishes; one without a holder is changed directly in its
// record.
bool AraClipSynchronizer::applyHistorySnapshot (const juce::String& clipId, const juce::var& from, const juce::var& to,
                                                juce::String& error)
{
    if (controller == nullptr || controller->isEditing() || document == nullptr)
    {
        error = "Wait for the DAW to finish updating clips.";
        return false;
    }
    // Brings the bound clip's record up to date first, since the search and the direct change
    // below work on records.
    publishClipStatus();

    for (auto* region : selectedPlaybackRegions())
    {
        const auto record = controller->clipRecordFor (region);
        if (record == nullptr || record->clipId != clipId)
            continue;

        auto* holder = registeredOwnerOf (region);
        if (holder == nullptr)
        {
            // No processor holds the clip: only its record changes.
            if (! qorm::applyHistorySnapshot (record->savedParams, from, to))
                return false;
            // The record keeps the blend outside its saved parameters, so it is set separately,
            // and just when the two snapshots differ in it. A blend changed elsewhere survives the
            // step otherwise.
            if (! jsonEquals (memberValue (from, "blend"), memberValue (to, "blend")))
                record->blend.store ((float) (double) memberValue (to, "blend"));
            controller->notifyClipContentChanged (region->getAudioModification());
            noteLocalChange();
            return true;
        }

        auto& held = holder->processor;
        // A snapshot applied during a load or a job could be overwritten by its outcome, so the
        // caller has to try again later.
        if (isProcessing (held) || held.sourcePending.load() != 0)
        {
            error = "Wait for this clip to finish loading or processing.";
            return false;
        }
        holder->applyClipSnapshot (from, to);
        holder->publishClipStatus();
        noteLocalChange();
        return true;
    }
    error = "This clip is no longer available.";
    return false;
}

void AraClipSynchronizer::applyClipSnapshot (const juce::var& from, const juce::var& to)
{
    processor.applyClipSnapshot (from, to);
}

void AraClipSynchronizer::resetAfterStateLoad()
{
    if (loading)
        return;   // the state is one of our own clip records
    // Drops the pin, the binding and the render record so that the clip is bound anew for the
    // loaded state.
    pinnedClip = 0;
    // At project open the processor's restored clip is the one its record holds.
    fresh = controller == nullptr || controller->getRevision() == 0;
    // While the key is empty, publishClipStatus does not publish for this synchroniser.
    clipKey.clear();
    placementKey.clear();
    boundWorkspaceClipId.clear();
    processor.sourcePending.store (1);
    processor.sourceReady.store (0);
    dropRenderRecord();
    lastLocalChange = now();
}

void AraClipSynchronizer::rememberTimelineView (const juce::var& view)
{
    // Views reported during a load or by an inactive synchroniser are ignored. The copy keeps
    // later changes by the caller out of the controller's value.
    if (controller != nullptr && ! loading && isActive())
        controller->rememberedTimelineView = cloneJsonValue (view);
}
} // namespace qorm
