// Binding the owner to a clip: a new clip read from the host and loaded from its
// record, the clip left behind, and a clip a clip processor holds.
#include "ara/plugin/AraClipSynchronizer.h"

#include "ara/plugin/YourDocumentController.h"
#include "core/JsonValues.h"
#include "processor/AudioPluginAudioProcessor.h"

#include <cmath>

namespace qorm
{
namespace
{
constexpr double retryReadMs = 1000.0;
constexpr float audioTolerance = 1.0f / 32768.0f;

const juce::String waitingNotice ("Waiting for original audio from your DAW");
const juce::String notStartedNotice ("Processing did not start. Your clip setup is ready to try again.");

// The target must not be empty, since its region and source are dereferenced unchecked. Sample
// access must be on, and neither the source nor the modification may be one the host keeps only
// for its undo history.
bool isReadable (const AraClipSynchronizer::Target& target)
{
    const auto* modification = target.region->getAudioModification();
    return target.source->isSampleAccessEnabled() && ! target.source->isDeactivatedForUndoHistory()
           && ! modification->isDeactivatedForUndoHistory();
}
} // namespace

bool AraClipSynchronizer::sameAudio (const juce::AudioBuffer<float>& stored, int storedLength, const juce::AudioBuffer<float>& host)
{
    // The last test keeps the loop below inside the stored buffer when the claimed length exceeds
    // what is allocated.
    if (stored.getNumChannels() != host.getNumChannels() || storedLength != host.getNumSamples() || storedLength > stored.getNumSamples())
        return false;
    for (int c = 0; c < host.getNumChannels(); ++c)
    {
        const auto* a = stored.getReadPointer (c);
        const auto* b = host.getReadPointer (c);
        // The negated comparison also rejects NaN, which a plain "greater than" test would let
        // through. With a tolerance of about 0.0000305, 0.50000 matches 0.50002 but not 0.50004.
        for (int i = 0; i < storedLength; ++i)
            if (! (std::abs (a[i] - b[i]) <= audioTolerance))
                return false;
    }
    return true;
}

std::shared_ptr<AraArchivedClip> AraClipSynchronizer::recordToLoad (juce::ARAPlaybackRegion* region) const
{
    auto record = controller->clipRecordFor (region);
    // Right after a state load the processor already holds that clip's restored state.
    if (fresh && record != nullptr && record->clipId == processor.getClipState().clipId())
        return nullptr;
    return record;
}

void AraClipSynchronizer::dropOwnerCloudJob()
{
    auto& p = processor;
    // The follow-up timer goes before the job it would follow is cleared.
    p.followUpTimer.reset();
    {
        const juce::ScopedLock lock (p.processorLock);
        const juce::ScopedLock job (p.jobLock);
        p.savedJob = {};
        p.cloudJobClipId.clear();
        p.cloudJobAccount.clear();
        p.cloudJobStartedAt = 0;
    }
    p.cloudJob.running.store (false);
    p.cloudJob.stage.store (0);
}

//==============================================================================
void AraClipSynchronizer::followNewClip (const Target& target, const juce::String& hint, bool rebound, double time)
{
    auto& p = processor;
    // With no recorded samples, no clip audio was restored, so the flag is dropped and
    // recordToLoad may hand out the clip's record.
    if (fresh && p.recordBufferLen.load() <= 0)
        fresh = false;

    std::shared_ptr<AraArchivedClip> record;
    if (! target.isEmpty())
    {
        // The other synchroniser publishes first, so the record is looked up only after anything
        // that writes.
        if (auto* owner = registeredOwnerOf (target.region); owner != nullptr && owner != this)
            owner->publishClipStatus();
        record = recordToLoad (target.region);
    }

    // A running job keeps the processor's clip, unless the processor only mirrors a
    // clip processor's job or has a restored job it has not bound a clip for yet.
    bool busy = isJsonObject (p.getClipState().currentActivity());
    if (p.cloudJob.running.load()
        && ! (hasDedicatedClipProcessor() || (clipKey.isEmpty() && (record != nullptr || fresh) && p.jobThread == nullptr)))
        busy = true;
    if (busy)
        return;

    // The owner was mirroring a clip processor, which carries the job on, so only the owner's copy
    // is dropped. Were pendingSavedParams left filled, synchronizeOwner would take the next
    // unregistered clip for one whose processor had gone.
    if (hasDedicatedClipProcessor())
    {
        publishClipStatus();
        dropOwnerCloudJob();
        pendingSavedParams.reset();
    }

    if (target.isEmpty())
    {
        releaseClip();
        // Comparing first keeps repeated calls with the same hint from refreshing the editor each
        // time.
        if (p.getProcessingNotice() != hint)
        {
            p.setProcessingNotice (hint);
            refreshEditor();
        }
        return;
    }

    // Until the host makes the new clip readable, the previously bound clip stays in place; only
    // the notice changes.
    if (! isReadable (target))
    {
        if (p.getProcessingNotice() != waitingNotice)
        {
            p.setProcessingNotice (waitingNotice);
            refreshEditor();
        }
        return;
    }
    // After a failed read at 5000 ms, calls return here until the clock reaches 6000 ms, so the
    // host is not asked for audio on every tick.
    if (time < waitRetryAt)
        return;

    juce::AudioBuffer<float> captured;
    if (! captureUnprocessedAudio (target, captured, 0.0))
    {
        waitRetryAt = time + retryReadMs;
        p.setProcessingNotice (waitingNotice);
        return;
    }
    bindNewClip (target, std::move (captured), rebound);
}

void AraClipSynchronizer::releaseClip()
{
    auto& p = processor;
    if (p.recordBufferLen.load() <= 0)
        return;

    const juce::ScopedLock lock (p.processorLock);
    // Storing comes first, while the binding and the processor still describe the old clip;
    // everything after this wipes what the record is written from.
    storeClipRecord();
    p.syncActiveClipResult();
    p.prepareForNewClip (false, false);
    p.setCapturedAudio ({});
    p.recordedSeconds.store (0.0);
    p.restoredDuration.store (0.0);
    p.clearRecordBuffer();
    p.replaceClipPositions (std::nullopt, std::nullopt);
    clipKey.clear();
    placementKey.clear();
    boundWorkspaceClipId.clear();
    boundRegion = nullptr;
}

void AraClipSynchronizer::resetPresentationForNewClip()
{
    auto& clip = processor.getClipState();
    clip.setModelReference (juce::var());
    auto presentation = clip.presentation();
    // An existing presentation object is edited in place, so properties not named below carry over
    // to the new clip.
    if (! isJsonObject (presentation))
        presentation = new juce::DynamicObject();
    auto* object = presentation.getDynamicObject();
    object->setProperty ("clipId", clip.clipId());
    object->setProperty ("panelOpen", false);
    for (const auto* key : { "pendingVoice", "wizard", "resumeWizard", "resumeAccountWizard" })
        object->setProperty (key, juce::var());
    clip.setPresentation (presentation);
}

// Stores the old clip, then tries three sources in turn: the new clip's record, the audio the
// processor already holds if it matches the host's, and finally a blank clip filled from the
// capture. The target must be readable and captured must hold its audio. A running job whose clip
// cannot be kept ends the binding early.
void AraClipSynchronizer::bindNewClip (const Target& target, juce::AudioBuffer<float> captured, bool rebound)
{
    auto& p = processor;
    auto* region = target.region;
    storeClipRecord();
    // Every entry of this synchroniser goes, so an owner found below is another one.
    // synchronizeOwner registers the new region later.
    for (auto entry = controller->clipRegistry.begin(); entry != controller->clipRegistry.end();)
        entry = entry->second == this ? controller->clipRegistry.erase (entry) : std::next (entry);

    auto record = recordToLoad (region);
    const auto wasDedicated = dedicated;
    const auto* owner = registeredOwnerOf (region);
    // The flag is raised only while a clip held by another synchroniser is being loaded; each way
    // out of this method puts the old value back.
    dedicated = owner != nullptr && owner != this;
    const bool restored = record != nullptr && loadClipState (record, target, captured);
    // Remembering the state just loaded lets synchronizeOwner see no difference and skip loading
    // it a second time.
    if (restored && dedicated)
        pendingSavedParams = record->savedParams;

    const bool jobRuns = p.cloudJob.running.load();
    const bool fromRecord = restored && jobRuns;
    bool keepAudio = restored;
    if (! restored)
    {
        if (record != nullptr)
            controller->dropClipRecord (region, record);
        // Matching audio counts only when no clip was bound or the same one is being rebound. On a
        // switch to another clip, identical audio is not enough, so a copy of a clip does not
        // inherit the first one's state.
        keepAudio = (clipKey.isEmpty() || rebound) && sameAudio (p.recordBuffer, (int) p.recordBufferLen.load(), captured);
    }
    if (jobRuns && ! keepAudio)
    {
        dedicated = wasDedicated;   // the running job keeps the processor's clip
        return;
    }

    {
        const juce::ScopedLock lock (p.processorLock);
        if (! keepAudio)
        {
            p.syncActiveClipResult();
            p.prepareForNewClip (false, false);
            if (boundWorkspaceClipId.isNotEmpty() && region != current.region)
                resetPresentationForNewClip();
            // Each parameter is set to the value it already has: nothing changes, but the host is
            // notified of it.
            for (const auto* id : { "transpose", "timing" })
                if (auto* parameter = p.getParameterState().getParameter (id))
                    parameter->setValueNotifyingHost (parameter->getValue());
        }
        // With a job running on a restored record, the record's audio stays and the fresh capture
        // is discarded. Otherwise captured is moved from here and must not be read again.
        if (! fromRecord)
            p.setCapturedAudio (std::move (captured));
        if (! keepAudio)
        {
            p.clearRecordBuffer();
            p.publishVisualizerBuffer();
        }
        // Samples divided by rate: 96000 samples at 48000 Hz give 2.0 seconds.
        const auto seconds = (double) p.recordBufferLen.load() / p.getCurrentSampleRate();
        p.recordedSeconds.store (seconds);
        p.restoredDuration.store (seconds);
        p.setProcessingNotice ({});
        // Maps the record's start from modification time to the host timeline. With sourceStart 3
        // s and a region that starts at 10 s on the timeline and 2 s in the modification, the
        // position is 3 + 10 - 2 = 11 s.
        setHostPositionToClip (fromRecord ? record->sourceStart + region->getStartInPlaybackTime() - region->getStartInAudioModificationTime()
                                          : target.start);
        clipKey = target.clipKey;
        placementKey = target.placementKey;
        current = target;
    }

    if (fromRecord)
    {
        // The running job was made from the record's range.
        current.sourceOffset = record->sourceStart;
        current.duration = record->unprocessed.getNumSamples() / record->rate;
        // The key is rebuilt from the record's range, so it can differ from the target's key when
        // the clip was trimmed after the job began.
        clipKey = current.clipKey = makeClipKey (*region, current.sourceOffset, current.duration);
    }

    boundWorkspaceClipId = p.getClipState().clipId();
    p.araSourceOffset.store (current.sourceOffset);
    fresh = false;
    boundRegion = region;
    if (isActive())
        controller->lastSelectedClipNumber = controller->regionNumber (region);
    p.sourcePending.store (0);
    p.sourceReady.store (1);
    if (! keepAudio)
        p.setUserRecordingFilePath (p.writeRecordingFile (false));
    p.syncActiveClipResult();
    // The render of the previous clip must go before the new clip's result is published below.
    dropRenderRecord();

    // True means another synchroniser holds the clip or a load must be retried, so nothing is
    // published from here. Otherwise current is published rather than target, because it may carry
    // the record's range.
    if (! synchronizeOwner (target))
    {
        publishProcessedRender (current, false);
        // A clip new to its record is stored and announced at once.
        updateClipStatus (target, ! restored);
    }
    refreshEditor();
    revealClipInWorkspace();
    dedicated = wasDedicated;
}

//==============================================================================
bool AraClipSynchronizer::synchronizeOwner (const Target& target)
{
    auto& p = processor;
    // Three cases follow: another synchroniser holds the clip and is mirrored; nobody holds it but
    // a mirrored state is left to adopt; or the clip is free or already ours and is simply
    // registered.
    auto* owner = registeredOwnerOf (target.region);
    if (owner != nullptr && owner != this)
    {
        // A clip processor works on this clip: the owner mirrors it until it is idle.
        owner->publishClipStatus();
        const auto record = controller->clipRecordFor (target.region);
        if (record == nullptr)
            return true;
        auto& clip = owner->processor;
        const bool busy = clip.cloudJob.running.load() || clip.cloudJob.stage.load() != 0;

        // pendingSavedParams is the state last taken from the record, so the copying below runs
        // only when the record has changed. Being non-empty also marks that this owner has been
        // mirroring.
        if (pendingSavedParams != record->savedParams)
        {
            // During a job, later changes bring over only the job list and saved job. The first
            // pass, with nothing taken yet, does the full load even while busy.
            if (busy && ! pendingSavedParams.isEmpty())
            {
                const auto jobs = memberValue (clip.getClipState().toJson(), "jobs");
                if (const auto* list = jobs.getArray())
                    for (const auto& job : *list)
                        p.getClipState().recordJob (job);
                const juce::ScopedLock clipJob (clip.jobLock);
                const juce::ScopedLock ownJob (p.jobLock);
                // Read before the assignment overwrites it: a resume already pending here must
                // survive the copy.
                const auto resumePending = p.savedJob.resumePending;
                p.savedJob = clip.savedJob;
                // Copying a juce::var that holds an object shares that object, so the settings are
                // cloned to keep the two processors apart.
                p.savedJob.settings = cloneJsonValue (clip.savedJob.settings);
                p.savedJob.resumePending = resumePending || clip.savedJob.jobId.isNotEmpty() || clip.savedJob.requestKey.isNotEmpty();
                p.cloudJobClipId = clip.cloudJobClipId;
                p.cloudJobAccount = clip.cloudJobAccount;
                p.cloudJobStartedAt = clip.cloudJobStartedAt;
            }
            else
            {
                juce::AudioBuffer<float> captured;
                // Returning before pendingSavedParams is updated makes the next call try the load
                // again.
                if (! captureUnprocessedAudio (target, captured, 0.0))
                    return true;
                auto loaded = record;
                const auto wasDedicated = dedicated;
                dedicated = true;
                const bool ok = loadClipState (loaded, target, captured);
                dedicated = wasDedicated;
                if (! ok)
                    return true;
                if (! busy)
                    adoptTarget (target);
            }
            pendingSavedParams = record->savedParams;
            boundWorkspaceClipId = p.getClipState().clipId();
            lastStatusText.clear();
            dropRenderRecord();
            refreshEditor();
        }

        const auto notice = clip.getProcessingNotice();
        const auto stage = clip.cloudJob.stage.load();
        // Compared before the stores below, which would otherwise hide the change. The running
        // flag mirrors busy, so a clip processor with a non-zero stage counts as running even when
        // its own flag is off.
        const bool changed = p.cloudJob.running.load() != busy || p.cloudJob.stage.load() != stage || p.getProcessingNotice() != notice;
        p.setProcessingNotice (notice);
        p.cloudJob.running.store (busy);
        p.cloudJob.stage.store (stage);
        p.cloudJob.startTimeSeconds.store (clip.cloudJob.startTimeSeconds.load());
        p.cloudJob.cancelPending.store (clip.cloudJob.cancelPending.load());
        if (changed)
            refreshEditor();

        const auto running = [] (const juce::Thread* thread) { return thread != nullptr && thread->isThreadRunning(); };
        // The owner takes the clip over only when the job, both threads and the current activity
        // have ended and this synchroniser is the active one. Resetting the pending state ends the
        // mirroring.
        if (! busy && ! running (clip.getJobThread()) && ! running (clip.getPreparationThread()) && isActive()
            && ! isJsonObject (clip.getClipState().currentActivity()))
        {
            controller->clipRegistry[target.region] = this;
            pendingSavedParams.reset();
            return false;
        }
        return true;
    }

    const bool adoptsRecord = owner == nullptr && ! pendingSavedParams.isEmpty();
    controller->clipRegistry[target.region] = this;
    if (adoptsRecord)
    {
        // The clip processor that held this clip is gone: take its last saved state.
        const bool wasProcessing = p.cloudJob.running.load();
        auto record = controller->clipRecordFor (target.region);
        juce::AudioBuffer<float> captured;
        const auto wasDedicated = dedicated;
        dedicated = true;
        const bool ok = record != nullptr && captureUnprocessedAudio (target, captured, 0.0) && loadClipState (record, target, captured);
        dedicated = wasDedicated;
        if (! ok)
        {
            // The mirrored job state has no processor behind it any more, so it is cleared. The
            // emptied clipKey leaves no clip bound by key, and true asks the caller to try again.
            p.cloudJob.running.store (false);
            p.cloudJob.stage.store (0);
            clipKey.clear();
            pendingSavedParams.reset();
            return true;
        }
        boundWorkspaceClipId = p.getClipState().clipId();
        dropRenderRecord();
        lastStatusText.clear();
        const bool holdsSavedJob = p.isResumePending();
        if (! holdsSavedJob)
            adoptTarget (target);
        // A job was mirrored as running, yet the adopted state has neither a job to resume nor a
        // result, so the user is told to start again.
        if (wasProcessing && ! holdsSavedJob && ! p.hasProcessedAudioLoaded())
            p.setProcessingNotice (notStartedNotice);
        refreshEditor();
    }

    pendingSavedParams.reset();
    // An existing timer is kept, so repeated calls do not restart the follow-up.
    if (p.isResumePending() && p.followUpTimer == nullptr)
        p.startFollowUpTimer();
    return false;
}
} // namespace qorm
