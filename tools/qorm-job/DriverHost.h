/*
 * Lets a cloud job run without a plug-in or editor by answering the worker's questions from plain
 * members. The clip goes out through unprocessedPlayRange, the result comes back through
 * storeProcessedAudio, and writeProcessedRecordingFile then saves it, so storing has to come
 * before writing. Success shows as the delivered flag and messages as the notice, both readable
 * while another thread sets them. Overrides for editors, sign-in, recovery and ARA do nothing or
 * return fixed answers.
 */
#pragma once

#include "cloud/JobWorkerHost.h"
#include "core/WorkspaceClipState.h"

#include <atomic>
#include <mutex>

namespace qorm::tools
{
// The job worker's processor for the command line: one clip read from a file, the
// processed audio written to another, and the user-facing outcome kept for main().
class DriverHost : public JobWorkerHost
{
public:
    // Takes the clip and file by value and moves them in, so the host depends on no buffer of the
    // caller's.
    DriverHost (juce::AudioBuffer<float> clipAudio, double clipRate, juce::File output);
    ~DriverHost() override;

    // Starts false and is never cleared, so one host reports on one job.
    bool delivered() const noexcept { return deliveredFlag.load(); }
    // Returns a copy made under the lock, so the text stays valid if a new notice arrives.
    juce::String notice() const;

    CloudJobFlags& cloudJobFlags() override { return flags; }
    juce::CriticalSection& jobLock() override { return jobCs; }
    SavedCloudJob& savedCloudJob() override { return saved; }
    WorkspaceClipState& clipState() override { return state; }
    juce::String currentAccessToken() const override { return {}; }
    void setServiceReachable (bool) override {}

    juce::var buildClipDescriptor() override;
    bool runsInStandaloneWrapper() const override { return true; }
    juce::String vocalPreviewIdForJob (const juce::var&) override { return {}; }

    // Returned by value: the caller may alter its copy without touching the clip.
    juce::AudioBuffer<float> unprocessedPlayRange() override { return clip; }
    double processorSampleRate() const override { return rate; }
    int totalOutputChannelCount() const override { return clip.getNumChannels(); }
    bool isAraContext() const override { return false; }
    bool isPrimaryStandaloneProcessor() const override { return false; }
    bool isStandaloneClip() const override { return false; }
    bool isSecondaryInstance() const override { return false; }

    void suspendAudioProcessing (bool) override {}
    juce::CriticalSection& audioLock() override { return audioCs; }
    // Copies samples and size, replacing any earlier result. It takes no lock itself.
    void storeProcessedAudio (const juce::AudioBuffer<float>& audio) override { processed.makeCopyOf (audio); }
    double standaloneClipSourceStart() const override { return 0.0; }
    void setStandaloneResultSourceStart (double) override {}

    juce::String writeProcessedRecordingFile() override;
    juce::String processedFilePath() const override { return processedPath; }
    void setProcessedFilePath (const juce::String& path) override { processedPath = path; }
    void matchRecoveredJob (const juce::String&) override {}
    juce::var clipDescriptor() override { return {}; }
    juce::File clipSourceFile() const override { return {}; }

    // There is never an editor, so callers have to accept null.
    JobEditorView* jobEditor() override { return nullptr; }
    void setProcessingNotice (const juce::String& text) override;
    void applyResultSourceRange (const juce::var&) override {}
    // Only the fact of delivery is kept; the argument is ignored.
    void attachResultToClip (const juce::String&) override { deliveredFlag = true; }
    void confirmResultDelivery (const juce::String&) override {}
    // A run ends with its job: there is no later sign-in to follow it after.
    void keepJobForNextSignIn (const juce::String&) override {}
    void acceptRecoveredProcessedFile (const ProcessedResultRecoveryRequest&, const std::shared_ptr<RecoveredProcessedFile>&,
                                       const juce::String&) override {}

private:
    CloudJobFlags flags;
    juce::CriticalSection jobCs, audioCs;
    SavedCloudJob saved;
    WorkspaceClipState state;
    // The processed buffer stays empty until a result is stored.
    juce::AudioBuffer<float> clip, processed;
    // Serves both as the clip's rate and as the rate the result is written at.
    double rate;
    juce::File outputFile;
    juce::String processedPath;
    std::atomic<bool> deliveredFlag { false };
    // Mutable so that the const notice() can lock it.
    mutable std::mutex noticeMutex;
    juce::String noticeText;
};
} // namespace qorm::tools
