// Clip processors: the secondary instance a timeline clip gets for a cloud job that keeps
// running while the user works on other clips. It acts with this instance's account and
// services, and what it learns of its jobs comes back into this clip state.
#include "processor/AudioPluginAudioProcessor.h"

#include "cloud/UploadThread.h"
#include "core/BinaryXml.h"
#include "core/JsonValues.h"
#include "processor/CloudPreparationThread.h"

namespace qorm
{
namespace
{
constexpr int clipProcessorBlockSize = 512;

// A clip processor is built as this program's kind of instance, so its jobs describe
// the same program and host; the wrapper's type is taken at construction.
class ScopedNextWrapperType
{
public:
    explicit ScopedNextWrapperType (juce::AudioProcessor::WrapperType type) { juce::AudioProcessor::setTypeOfNextNewPlugin (type); }
    ~ScopedNextWrapperType() { juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined); }
    JUCE_DECLARE_NON_COPYABLE (ScopedNextWrapperType)
};
} // namespace

std::unique_ptr<TimelineProcessor> AudioPluginAudioProcessor::makeClipProcessor (const juce::MemoryBlock& state)
{
    if (readBinaryXml (state) == nullptr)
        return {};

    std::unique_ptr<AudioPluginAudioProcessor> clip;
    {
        const ScopedNextWrapperType type (wrapperType);
        clip = std::make_unique<AudioPluginAudioProcessor> (true);
    }
    clip->setTimelineClip (true);
    clip->setClipProcessorRate (clipPositionRate.load());
    clip->setStateInformation (state.getData(), (int) state.getSize());
    shareAccountContext (*clip, true);
    return clip;
}

void AudioPluginAudioProcessor::shareAccountContext (TimelineProcessor& clipProcessor, bool includePreview)
{
    auto* clip = dynamic_cast<AudioPluginAudioProcessor*> (&clipProcessor);
    if (clip == nullptr || clip == this)
        return;

    // Credentials stay in memory: the state a clip processor saves never names them.
    const auto signIn = readSignIn();
    clip->setAccessToken (signIn.accessToken);
    clip->setAccountSession (signIn.sessionToken, signIn.userName);
    {
        const juce::ScopedLock lock (clip->processorLock);
        clip->publicCatalog = publicCatalog;
        if (clip->portraitCache != portraitCache)
        {
            // The portrait the clip's state brought along moves into the shared cache.
            const auto name = operationDisplayName (clip->clipState, clip->voice);
            portraitCache->restorePortrait (clip->portraitCache->portraitJson (name), name);
            clip->portraitCache = portraitCache;
        }
        clip->threadStarter = threadStarter;
    }
    // The clip processor's delivery reports queue behind this one's and outlive it.
    clip->resultReports = sharedReports();

    const auto reachable = getServiceReachability();
    {
        std::lock_guard<std::mutex> lock (clip->reachabilityMutex);
        // What the owner learnt since the last time is taken as a report would be: a check
        // of the clip's own still on its way is stale. Told again on every timer round,
        // what it knew before would undo the clip's own newer checks; never having asked
        // tells the clip nothing.
        if (clip->ownerReachabilityTaken != reachable.generation)
        {
            clip->ownerReachabilityTaken = reachable.generation;
            if (reachable.state != 0)
            {
                clip->reachability.state = reachable.state;
                ++clip->reachability.generation;
                clip->reachableCopy.store (reachable.state == 1);
            }
        }
        clip->reachabilityProbe = getReachabilityProbe();
    }

    // The preview's identity, so the clip's job still names the preview it repeats.
    if (includePreview)
    {
        juce::String id, voice, microphone;
        int transpose = 0;
        {
            const juce::ScopedLock lock (processorLock);
            id = vocalPreview.id;
            voice = vocalPreview.voice;
            microphone = vocalPreview.microphone;
            transpose = vocalPreview.transpose;
        }
        clip->setVocalPreviewIdentity (id, voice, microphone, transpose);
    }
}

void AudioPluginAudioProcessor::setClipProcessorRate (double rate)
{
    if (! isUsableRate (rate))
        return;
    const juce::ScopedLock lock (processorLock);
    positionsChanging.store (1);
    waitForAudioThread();
    rescalePlaybackPositions (clipPositionRate.load(), rate);
    positionsChanging.store (0);
    clipPositionRate.store (rate);
    currentSampleRate.store (rate);
    setRateAndBufferSizeDetails (rate, clipProcessorBlockSize);
}

void AudioPluginAudioProcessor::recordClipJobs (const juce::var& jobs, const juce::var& localResult)
{
    if (const auto* list = jobs.getArray())
        for (const auto& job : *list)
            clipState.recordJob (job);
    clipState.rememberLocalResult (localResult);
}

void AudioPluginAudioProcessor::mirrorClipProcessorJob (TimelineProcessor& clipProcessor)
{
    auto* clip = dynamic_cast<AudioPluginAudioProcessor*> (&clipProcessor);
    if (clip == nullptr || clip == this)
        return;
    {
        const juce::ScopedLock clipJob (clip->jobLock);
        const juce::ScopedLock job (jobLock);
        savedJob.jobId = clip->savedJob.jobId;
        savedJob.requestKey = clip->savedJob.requestKey;
        savedJob.fingerprint = clip->savedJob.fingerprint;
        // A copy: the clip's job thread may change its own settings object.
        savedJob.settings = cloneJsonValue (clip->savedJob.settings);
        cloudJobClipId = clip->cloudJobClipId;
        cloudJobAccount = clip->cloudJobAccount;
        cloudJobStartedAt = clip->cloudJobStartedAt;
    }
    cloudJob.running.store (clip->cloudJob.running.load());
    cloudJob.stage.store (clip->cloudJob.stage.load());
    cloudJob.startTimeSeconds.store (clip->cloudJob.startTimeSeconds.load());
    cloudJob.cancelPending.store (clip->cloudJob.cancelPending.load());
    setProcessingNotice (clip->getProcessingNotice());
}

bool AudioPluginAudioProcessor::isJobWorkPending() const
{
    return (jobThread != nullptr && jobThread->isThreadRunning())
           || (preparationThread != nullptr && preparationThread->isThreadRunning())
           || (preparationWatchdog != nullptr && preparationWatchdog->isTimerRunning());
}

AudioPluginAudioProcessor* AudioPluginAudioProcessor::detachSelectedClipProcessor()
{
    auto* clip = capturedClipTimeline != nullptr ? capturedClipTimeline->detachClipProcessor() : nullptr;
    return dynamic_cast<AudioPluginAudioProcessor*> (clip);
}

void AudioPluginAudioProcessor::resumeTimelinePlayback() { setTimelinePlaying (true, true); }
} // namespace qorm
