// What the editor, the views and the workspace page call instead of reaching the
// captured clip timeline, the export job or the ARA clip synchroniser themselves.
#include "processor/AudioPluginAudioProcessor.h"

#include "ara/plugin/AraClipSynchronizer.h"
#include "ara/plugin/YourDocumentController.h"

namespace qorm
{
namespace
{
// Stored in a job's stage only on the captured clip's cancel path; the ARA path passes false and
// leaves the stage as it was.
constexpr int cancellingStage = 7;

// A transport position at a sample, the rest at its defaults.
juce::AudioPlayHead::PositionInfo positionAtSample (int64_t sample, double rate)
{
    juce::AudioPlayHead::PositionInfo position;
    position.setTimeInSamples (sample);
    // Derived from the same sample and rate so both times agree: sample 96000 at 48000 Hz gives
    // 2.0 seconds.
    position.setTimeInSeconds ((double) sample / rate);
    position.setTimeSignature (juce::AudioPlayHead::TimeSignature {});
    return position;
}

// A running job is told to cancel, its long poll ended and its thread woken to look at once.
void requestCloudCancel (AudioPluginAudioProcessor& own, CloudJobFlags& job, bool setStage)
{
    // The stage is written before the cancel request, so a thread woken by that request already
    // finds the new stage.
    if (setStage)
        job.stage.store (cancellingStage);
    own.requestCloudJobCancel();
}
} // namespace

void AudioPluginAudioProcessor::syncCapturedClipTimeline()
{
    // The timeline is created on demand, and the call may leave the pointer null, so it is tested
    // again afterwards.
    ensureCapturedClipTimeline();
    if (capturedClipTimeline != nullptr)
        capturedClipTimeline->syncFromProcessor();
}

ClipTimelineSnapshot AudioPluginAudioProcessor::getClipTimelineSnapshot()
{
    // A captured timeline takes precedence over the ARA synchroniser, and with neither the
    // snapshot is empty. Nothing is synced here, so a caller that needs the newest state runs
    // syncCapturedClipTimeline() first.
    ensureCapturedClipTimeline();
    if (capturedClipTimeline != nullptr)
        return capturedClipTimeline->describe();
    if (clipSynchronizer != nullptr)
        return clipSynchronizer->describe();
    return {};
}

bool AudioPluginAudioProcessor::canAddTimelineClip()
{
    // The clip limit concerns the primary standalone instance alone; other instances get true at
    // once and no notice.
    if (! isPrimaryStandaloneProcessor (*this))
        return true;
    syncCapturedClipTimeline();
    if (capturedClipTimeline == nullptr || capturedClipTimeline->canAddClip())
        return true;
    // Asking has a side effect: a refusal also posts this notice, so call this when a clip is
    // about to be added and not as a silent query.
    setProcessingNotice ("Remove a clip before adding more.");
    return false;
}

void AudioPluginAudioProcessor::moveCueToTimelineEnd()
{
    if (! isPrimaryStandaloneProcessor (*this))
        return;
    ensureCapturedClipTimeline();
    if (capturedClipTimeline == nullptr)
        return;

    // Read once, so the start and both positions below rest on the same rate even if it changes
    // meanwhile.
    const auto rate = clipPositionRate.load();
    int64_t start = 0;
    {
        const juce::ScopedLock lock (processorLock);
        // The lock covers just the reading of the end and is released before the positions are
        // replaced. An end at 2.5 seconds and 48000 Hz gives sample 120000.
        start = std::llround (capturedClipTimeline->timelineEndSeconds() * rate);
    }
    // The span keeps the length of the recorded take: a start at 120000 with 48000 recorded
    // samples ends at 168000.
    replaceClipPositions (positionAtSample (start, rate), positionAtSample (start + recordBufferLen.load(), rate));
}

bool AudioPluginAudioProcessor::removeTimelineClip (const juce::String& clipId, juce::String& message)
{
    if (capturedClipTimeline == nullptr)
        return false;
    // The page names clips by id, the timeline's edits by serial.
    const auto* clip = capturedClipTimeline->findClip (clipId);
    // An unknown id returns false without reaching removeTake(), so the message stays as the
    // caller passed it.
    return clip != nullptr && capturedClipTimeline->removeTake (clip->serial, message);
}

bool AudioPluginAudioProcessor::moveOrTrimTimelineClip (int64_t clipSerial, const ClipTrimState& from,
                                                        const ClipTrimState& to, juce::String& message)
{
    return isPrimaryStandaloneProcessor (*this) && capturedClipTimeline != nullptr
           && capturedClipTimeline->moveOrTrimClip (clipSerial, from, to, message);
}

juce::String AudioPluginAudioProcessor::startTimelineExport (const juce::File& target, const juce::String& clipId)
{
    // A finished job may stay in the pointer so its status can still be read; an unfinished one
    // blocks, because the assignment further down would destroy it.
    if (timelineExport != nullptr && ! timelineExport->isFinished())
        return "A timeline export is already running.";
    if (! isPrimaryStandaloneProcessor (*this))
        return "Timeline export is available in standalone.";

    // Synced before planning, so the plan is made from the current state of the clips.
    syncCapturedClipTimeline();
    if (capturedClipTimeline == nullptr)
        return "Timeline export is available in standalone.";
    TimelineExportPlan plan;
    // The plan is made before the old job is replaced: if it fails, the previous export's status
    // remains available.
    if (const auto made = capturedClipTimeline->exportPlan (plan, clipId); made.failed())
        return made.getErrorMessage();

    // This destroys the previous, finished job. The plan is moved into the new one and must not be
    // used afterwards.
    timelineExport = std::make_unique<TimelineExportJob> (target, std::move (plan));
    if (timelineExport->startThread (juce::Thread::Priority::normal))
        return {};
    const juce::String notStarted ("Could not start the export. Please try again.");
    // No thread will run to finish this job, so the failure is recorded on it here. The job is
    // kept, and the check at the top lets a later export in only once isFinished() is true.
    timelineExport->finish (juce::Result::fail (notStarted));
    return notStarted;
}

void AudioPluginAudioProcessor::cancelTimelineExport()
{
    if (timelineExport == nullptr)
        return;
    // The exit flag is set before the wake-up, so a thread waiting in the job sees it as soon as
    // it wakes. This does not wait for the thread to end; the job object stays for its status.
    timelineExport->signalThreadShouldExit();
    timelineExport->notify();
}

juce::var AudioPluginAudioProcessor::getTimelineExportState() const
{
    return timelineExport != nullptr ? timelineExport->getStatus() : juce::var();
}

bool AudioPluginAudioProcessor::cancelClipProcessing()
{
    if (capturedClipTimeline != nullptr)
    {
        auto* clip = capturedClipTimeline->getCurrentClip();
        // A missing clip, or one whose own processor is absent or of another type, gives null here
        // and falls through to the ARA branch.
        if (auto* own = clip != nullptr ? dynamic_cast<AudioPluginAudioProcessor*> (clip->ownProcessor.get()) : nullptr)
        {
            // Preparation is cancelled first; the job itself gets a cancel request only if
            // cancelCloudPreparation() returns false.
            if (! own->cancelCloudPreparation())
                requestCloudCancel (*own, own->cloudJob, true);
            // Runs a round of the timeline at once, so the cancel is taken up without waiting for
            // the next timer tick.
            capturedClipTimeline->timerCallback();
            return true;
        }
    }

    if (clipSynchronizer != nullptr && clipSynchronizer->hasDedicatedClipProcessor())
    {
        auto* controller = clipSynchronizer->getController();
        const auto found = controller->clipProcessors.find (clipSynchronizer->getBoundRegion());
        // This branch needs a running job and otherwise returns false, whereas the captured clip's
        // branch returns true without looking at the running flag.
        if (found == controller->clipProcessors.end() || found->second == nullptr || ! found->second->cloudJob.running.load())
            return false;
        auto& own = *found->second;
        if (! own.cancelCloudPreparation())
            requestCloudCancel (own, own.cloudJob, false);
        return true;
    }
    return false;
}

void AudioPluginAudioProcessor::syncClipSourceForEditor()
{
    if (usesClipTimeline())
        syncCapturedClipTimeline();
    if (clipSynchronizer != nullptr)
        clipSynchronizer->becomeActive();
}

bool AudioPluginAudioProcessor::refreshAraClipBinding()
{
    // Having no synchroniser is a success only for an instance that is not bound to ARA.
    if (clipSynchronizer == nullptr)
        return ! isBoundToARA();
    auto* controller = clipSynchronizer->getController();
    if (controller == nullptr || controller->isEditing())
        return false;

    // The active role is claimed before the clip is checked, so this synchroniser holds it even
    // when the next test returns false.
    controller->activeSynchronizer = clipSynchronizer.get();
    if (! clipSynchronizer->isClipStillPresent())
        return false;

    const auto target = clipSynchronizer->getCurrent();
    const auto registered = controller->clipRegistry.find (target.region);
    // A region that is unregistered, or registered to this synchroniser, needs no handover.
    if (registered == controller->clipRegistry.end() || registered->second == clipSynchronizer.get())
        return true;
    // Another synchroniser is registered for the region. The binding then counts as refreshed only
    // if no dedicated clip processor is in place after the owner was synchronised.
    clipSynchronizer->synchronizeOwner (target);
    return ! clipSynchronizer->hasDedicatedClipProcessor();
}

void AudioPluginAudioProcessor::releaseAraClipBinding()
{
    if (clipSynchronizer == nullptr)
        return;
    // The status is published while this synchroniser may still be the active one. The role is
    // then cleared only if it is still held here, so a newer holder keeps it.
    clipSynchronizer->publishClipStatus();
    if (auto* controller = clipSynchronizer->getController(); controller != nullptr
                                                              && controller->activeSynchronizer == clipSynchronizer.get())
        controller->activeSynchronizer = nullptr;
}
} // namespace qorm
