// Clip processors: the secondary processor a host clip gets for a cloud job that runs
// in the background, bound to the clip's region; what it takes from the owner, the
// saved jobs it resumes, what it hands back, and its release once idle.
#include "ara/plugin/AraClipSynchronizer.h"

#include "ara/plugin/YourDocumentController.h"
#include "cloud/JobWorkerHost.h"
#include "cloud/UploadThread.h"
#include "core/BinaryXml.h"
#include "core/JsonValues.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "processor/CloudPreparationThread.h"

namespace qorm
{
// Either signal alone makes the clip busy, so a stage other than 0 keeps the answer true even
// after the running flag has dropped. The two are read by separate atomic loads without a lock, so
// the result is a snapshot.
bool AraClipSynchronizer::isProcessing (const AudioPluginAudioProcessor& p)
{
    return p.cloudJob.running.load() || p.cloudJob.stage.load() != 0;
}

// Wider than isProcessing: a pending resume, pending job work or a live recovery thread also holds
// the clip. releaseIdleClipProcessors destroys a processor only when this is false, so work
// missing from this test would lose its processor midway.
bool AraClipSynchronizer::hasWorkLeft (const AudioPluginAudioProcessor& clip)
{
    const auto* recovery = clip.recoveryThread.get();
    return isProcessing (clip) || clip.isResumePending() || clip.isJobWorkPending() || (recovery != nullptr && recovery->isThreadRunning());
}

//==============================================================================
std::unique_ptr<AudioPluginAudioProcessor> AraClipSynchronizer::makeSecondaryProcessor() const
{
    // Built as the owner's kind of instance, so its jobs describe the same host.
    juce::AudioProcessor::setTypeOfNextNewPlugin (processor.wrapperType);
    // The AudioProcessor constructor picks up the wrapper type set just before, so nothing else
    // may be constructed in between. The value is put back to undefined straight after, or the
    // next processor made on this thread would inherit it.
    auto clip = std::make_unique<AudioPluginAudioProcessor> (true);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    clip->setClipProcessorRate (processor.getCurrentSampleRate());
    return clip;
}

void AraClipSynchronizer::bindClipProcessor (AudioPluginAudioProcessor& clip, juce::ARAPlaybackRegion* region)
{
    // Destroyed first on purpose: assigning straight away would build the new synchronizer while
    // the old one still existed on the same processor. The controller is dereferenced next, so
    // callers must have one.
    clip.clipSynchronizer.reset();
    clip.clipSynchronizer = std::make_unique<AraClipSynchronizer> (clip, *controller, region);
}

void AraClipSynchronizer::copyOwnerSettings (AudioPluginAudioProcessor& clip)
{
    auto& owner = processor;
    // Tokens, portraits, the task hook, reachability and the preview identity.
    owner.shareAccountContext (clip, true);

    // Cloned under the owner's lock because a juce::var shares its object by reference. The clip's
    // setters run after the lock is released, so the owner's lock is not held while they work.
    juce::var limits;
    {
        const juce::ScopedLock lock (owner.processorLock);
        limits = cloneJsonValue (owner.processingLimits);
    }
    if (isJsonObject (limits))
        clip.setProcessingLimits (limits);
    else
        clip.clearProcessingLimits();

    const auto recovery = owner.getAudioRecoveryState();
    clip.updateAudioRecoveryState ([&recovery] (AudioRecoveryState& state) { state = recovery; });
}

// Returns null when the document is being edited, the clip is gone or it already has its own
// processor. Otherwise the controller's map owns the new processor, and the returned pointer is
// borrowed until that entry is erased.
AudioPluginAudioProcessor* AraClipSynchronizer::createClipProcessor (bool keepSavedJob)
{
    if (controller == nullptr || controller->isEditing() || ! isClipStillPresent() || hasDedicatedClipProcessor())
        return nullptr;
    publishClipStatus();

    auto& owner = processor;
    juce::MemoryBlock state;
    owner.getStateInformation (state);
    auto tree = readBinaryXml (state);
    if (tree == nullptr)
        return nullptr;
    // The clip processor gets the owner's audio below, not the files.
    tree->setAttribute ("userRecordingFilePath", juce::String());
    tree->setAttribute ("processedRecordingFilePath", juce::String());
    // Packs the blanked paths back into the block, as setStateInformation reads the block and not
    // the tree.
    writeBinaryXml (*tree, state);

    auto made = makeSecondaryProcessor();
    auto& clip = *made;
    clip.setStateInformation (state.getData(), (int) state.getSize());
    if (! keepSavedJob)
    {
        // The owner's state was just restored into the clip, job included if it had one. Unless
        // the caller wants that job kept, it is cleared here along with the follow-up timer.
        clip.followUpTimer.reset();
        clip.clearClipJob();
    }

    juce::AudioBuffer<float> unprocessed, processed;
    {
        const juce::ScopedLock lock (owner.processorLock);
        // Clamped to what the buffer holds: a recorded length of 50000 with 48000 samples
        // allocated copies 48000. Both copies are made under the lock and handed to the clip after
        // it is released.
        const auto length = (int) std::min<juce::int64> (owner.recordBufferLen.load(), owner.recordBuffer.getNumSamples());
        unprocessed.setSize (owner.recordBuffer.getNumChannels(), length);
        for (int c = 0; c < unprocessed.getNumChannels(); ++c)
            unprocessed.copyFrom (c, 0, owner.recordBuffer, c, 0, length);
        if (owner.hasProcessedAudio.load())
            processed.makeCopyOf (owner.processedBuffer);
    }
    clip.setClipAudio (unprocessed, processed);
    clip.processedMuted.store (owner.processedMuted.load());
    // The real paths return only now, since the restored state carried them blank.
    clip.setRecordingFilePaths (owner.getUserRecordingFilePath(), owner.getProcessedRecordingFilePath());
    clip.recordedSeconds.store (owner.recordedSeconds.load());
    clip.restoredDuration.store (owner.restoredDuration.load());
    clip.araSourceOffset.store (owner.araSourceOffset.load());
    clip.sourceReady.store (owner.sourceReady.load());
    clip.sourcePending.store (0);
    copyOwnerSettings (clip);

    auto* region = current.region;
    // Moving the unique_ptr leaves the processor where it is, so the clip reference stays valid
    // while made becomes null.
    controller->clipProcessors[region] = std::move (made);
    bindClipProcessor (clip, region);
    auto& bound = *clip.clipSynchronizer;
    // The new synchronizer starts with this one's target and keys. storeClipRecord compares the
    // host's current range with clipKey and writes nothing when they differ.
    bound.current = current;
    bound.clipKey = clipKey;
    bound.placementKey = placementKey;
    bound.boundRegion = boundRegion;
    bound.boundWorkspaceClipId = clip.getClipState().clipId();
    bound.setHostPositionToClip (current.start);

    pendingSavedParams.reset();
    return &clip;
}

//==============================================================================
void AraClipSynchronizer::resumeClipJobs()
{
    if (processor.isSecondary() || ! isActive())
        return;
    const auto signIn = processor.readSignIn();
    if (signIn.accessToken.isEmpty() || signIn.accessToken != signIn.sessionToken)
        return;
    // Scans again only when the document revision or the signed-in account has changed, so
    // repeated calls cost little.
    if (controller->getRevision() == resumeRevision && signIn.accessToken == resumeAccount)
        return;
    resumeRevision = controller->getRevision();
    resumeAccount = signIn.accessToken;

    for (auto* region : selectedPlaybackRegions())
    {
        if (controller->clipProcessors.count (region) != 0)
            continue;
        // Another owner already running a job for this region keeps it; a second processor would
        // resume the same saved job.
        if (auto* holder = registeredOwnerOf (region); holder != nullptr && holder != this && isProcessing (holder->processor))
            continue;
        const auto record = controller->clipRecordFor (region);
        const auto state = record != nullptr ? readBinaryXml (record->savedParams) : nullptr;
        if (state == nullptr)
            continue;
        auto jobId = state->getStringAttribute ("cloudJobId");
        if (jobId.isEmpty())
            jobId = state->getStringAttribute ("cloudJobKey");
        const auto account = state->getStringAttribute ("cloudJobAccount");
        // A job saved without an account name is accepted under the current sign-in, while one
        // naming a different user is left alone.
        if (jobId.isEmpty() || (account.isNotEmpty() && account != signIn.userName))
            continue;

        auto made = makeSecondaryProcessor();
        auto& clip = *made;
        // Unlike createClipProcessor, the saved state goes in unaltered, with its own file paths
        // and job, and no audio is copied from the owner.
        clip.setStateInformation (record->savedParams.getData(), (int) record->savedParams.getSize());
        copyOwnerSettings (clip);
        controller->clipProcessors[region] = std::move (made);
        bindClipProcessor (clip, region);
    }
}

// Runs on a clip's synchronizer and passes results to the active one; for an owner, or when no
// other synchronizer is active, it does nothing.
void AraClipSynchronizer::handClipJobsToOwner()
{
    if (! processor.isSecondary() || controller == nullptr)
        return;
    auto* active = controller->activeSynchronizer;
    if (active == nullptr || active == this)
        return;

    auto& clip = processor;
    auto& owner = active->processor;
    const auto history = clip.getClipState().toJsonWithLocalHistory();
    owner.recordClipJobs (memberValue (history, "jobs"),
                          clip.getClipState().findLocalResult (readAsText (memberValue (history, "resultJobId"))));
    // When the owner shows a different clip, it also gets this clip's descriptor, so the clip is
    // known there by more than its jobs.
    if (owner.getClipState().clipId() != clip.getClipState().clipId())
        owner.getClipState().rememberLocalClip (clip.buildClipDescriptor());

    if (! isProcessing (clip) && ! handedOver)
    {
        // Set even when no editor view is open, so the account refresh is asked for at most once
        // per clip synchronizer.
        handedOver = true;
        // As after every finished job: the balance changed and a result may be recoverable.
        if (auto* view = owner.getJobEditorView())
        {
            view->doUpdateAccountInfo (false, true);
            view->requestAudioRecovery (false, {});
        }
    }
    active->refreshEditor();
}

//==============================================================================
int releaseIdleClipProcessors (YourDocumentController& controller)
{
    int released = 0;
    // The loop has no increment because erase returns the next entry; every path that keeps a clip
    // must advance by itself.
    for (auto entry = controller.clipProcessors.begin(); entry != controller.clipProcessors.end();)
    {
        auto* region = entry->first;
        auto& clip = *entry->second;
        if (AraClipSynchronizer::hasWorkLeft (clip))
        {
            ++entry;
            continue;
        }

        // Owners following the clip take it over; one that picks up a running job keeps it.
        bool ownerBusy = false;
        // Collected before the calls, so a change to storeCallbacks during synchronizeOwner cannot
        // disturb this loop.
        std::vector<AraClipSynchronizer*> owners;
        for (const auto& callback : controller.storeCallbacks)
            owners.push_back (callback.first);
        for (auto* owner : owners)
        {
            if (owner->processor.isSecondary() || owner->boundRegion != region || ! owner->hasDedicatedClipProcessor())
                continue;
            owner->synchronizeOwner (owner->current);
            ownerBusy = ownerBusy || AraClipSynchronizer::isProcessing (owner->processor);
        }
        if (ownerBusy)
        {
            ++entry;
            continue;
        }

        // Must come before the erase, which destroys the clip and its synchronizer.
        if (auto* own = clip.getClipSynchronizer())
            own->publishClipStatus();
        entry = controller.clipProcessors.erase (entry);
        ++released;
    }
    return released;
}
} // namespace qorm
