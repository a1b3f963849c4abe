#pragma once

#include "processor/AudioPluginAudioProcessor.h"

namespace qorm
{
// The processor as its job workers see it. A member of its own rather than a base of
// the processor: several of the worker's names are taken by the processor's own
// members (its job lock, its clip state, the instance-kind test). Workers take the
// processor's lock only through WorkerLock: the message thread may hold it while it
// deletes them.
class AudioPluginAudioProcessor::JobHost final : public JobWorkerHost
{
public:
    explicit JobHost (AudioPluginAudioProcessor& processor) : p (processor) {}
    ~JobHost() override { detachJobWorkers(); }

    // Once the workers are gone: updates still on their way find no processor.
    void detach() { detachJobWorkers(); }

    CloudJobFlags& cloudJobFlags() override { return p.cloudJob; }
    juce::CriticalSection& jobLock() override { return p.jobLock; }
    SavedCloudJob& savedCloudJob() override { return p.savedJob; }
    WorkspaceClipState& clipState() override { return p.clipState; }
    juce::String currentAccessToken() const override;
    void setServiceReachable (bool reachable) override { p.setServiceReachable (reachable); }

    juce::var buildClipDescriptor() override;
    bool runsInStandaloneWrapper() const override { return p.isStandaloneWrapper(); }
    juce::String vocalPreviewIdForJob (const juce::var& jobRequest) override { return p.vocalPreviewIdForJob (jobRequest); }

    juce::AudioBuffer<float> unprocessedPlayRange() override;
    double processorSampleRate() const override { return p.currentSampleRate.load(); }
    int totalOutputChannelCount() const override { return p.getTotalNumOutputChannels(); }
    bool isAraContext() const override { return p.isAraContext(); }
    bool isPrimaryStandaloneProcessor() const override { return qorm::isPrimaryStandaloneProcessor (p); }
    bool isStandaloneClip() const override { return p.standaloneClip; }
    bool isSecondaryInstance() const override { return p.secondary; }

    void suspendAudioProcessing (bool suspended) override { p.suspendProcessing (suspended); }
    juce::CriticalSection& audioLock() override { return p.processorLock; }
    void storeProcessedAudio (const juce::AudioBuffer<float>& audio) override;
    double standaloneClipSourceStart() const override { return p.clipSourceStart; }
    void setStandaloneResultSourceStart (double seconds) override { p.resultSourceStart = seconds; }

    juce::String writeProcessedRecordingFile() override { return p.writeRecordingFile (true); }
    juce::String processedFilePath() const override { return p.getProcessedRecordingFilePath(); }
    void setProcessedFilePath (const juce::String& path) override;
    void matchRecoveredJob (const juce::String& jobId) override { p.matchRecoveredJob (jobId); }
    // Descriptors are built fresh on every call: none is kept to take the source hash.
    juce::var clipDescriptor() override { return {}; }
    juce::File clipSourceFile() const override;

    JobEditorView* jobEditor() override { return p.getJobEditorView(); }
    void setProcessingNotice (const juce::String& notice) override { p.setProcessingNotice (notice); }
    void applyResultSourceRange (const juce::var& jobSettings) override { p.applyResultSourceRange (jobSettings); }
    void attachResultToClip (const juce::String& jobId) override { p.attachResultToClip (jobId); }
    void confirmResultDelivery (const juce::String& jobId) override { p.confirmResultDelivery (jobId); }
    void keepJobForNextSignIn (const juce::String& refusedToken) override { p.keepJobForNextSignIn (refusedToken); }
    void acceptRecoveredProcessedFile (const ProcessedResultRecoveryRequest& request,
                                       const std::shared_ptr<RecoveredProcessedFile>& result,
                                       const juce::String& message) override
    {
        p.acceptRecoveredProcessedFile (request, result, message);
    }

private:
    AudioPluginAudioProcessor& p;

    JUCE_DECLARE_NON_COPYABLE (JobHost)
};
} // namespace qorm
