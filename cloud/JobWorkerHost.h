#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace qorm
{
class WorkspaceClipState;
struct ProcessedResultRecoveryRequest;
struct RecoveredProcessedFile;

// The editor as a job's updates see it. Called on the message thread only, while the
// editor is open.
class JobEditorView
{
public:
    virtual ~JobEditorView() = default;

    // Captions: "Process", "Processing...", "Cancel job", "Cancelling...".
    virtual void setActionCaption (const juce::String& caption) = 0;
    virtual void setActionEnabled (bool enabled) = 0;
    virtual void setVoiceLibraryCaption (const juce::String& caption) = 0;
    virtual void setVoiceLibraryEnabled (bool enabled) = 0;
    // The five controls that a running job locks.
    virtual void setProcessingControlsEnabled (bool enabled) = 0;
    // The one further control that a job's end unlocks.
    virtual void enableAfterJobControl() = 0;
    virtual void setProcessingFlag (bool processing) = 0;
    virtual void refreshVisualizer (bool force) = 0;

    virtual juce::String recoveryNotice() const = 0;
    virtual void setRecoveryNotice (const juce::String& notice) = 0;

    virtual void doUpdateAccountInfo (bool first, bool second) = 0;
    virtual void requestAudioRecovery (bool change, const juce::var& document) = 0;
    virtual void refreshCloneAccess() = 0;
};

// The processor's cloud-job values that the editor, the page and the clip
// synchroniser read without locks.
struct CloudJobFlags
{
    std::atomic<juce::uint64> jobGeneration { 0 };
    std::atomic<bool> running { false };
    std::atomic<int> stage { 0 };
    std::atomic<double> startTimeSeconds { 0.0 };   // high-resolution ms counter x 0.001
    std::atomic<bool> cancelPending { false };
    std::atomic<juce::int64> processedAudioVersion { 0 };
    std::atomic<bool> processedResultPresent { false };
    std::atomic<bool> processedResultChanged { false };
    std::atomic<bool> clipStatusChanged { false };
};

// The saved identity of the processor's cloud job and what goes with it; read and
// written under the processor's job lock only.
struct SavedCloudJob
{
    juce::String jobId, requestKey, fingerprint;   // "cloudJobId", "cloudJobKey", "cloudJobFingerprint"
    bool transportFlac = false;                     // the upload travelled as FLAC
    juce::var settings;                             // the job's settings, for status documents without any
    bool resumePending = false;
};

// What a job worker needs of the processor that owns it. The processor implements it;
// workers hold it only through a weak reference (a closed processor drops their
// late updates) and use it only while that reference resolves. The processor
// destroys its workers before its own members go.
//
// Threads: members marked (worker) are called on the job thread, the others on the
// message thread. Locks: the audio lock is taken alone; the job lock may be held
// while the clip state's own lock is taken.
class JobWorkerHost
{
public:
    virtual ~JobWorkerHost() = default;

    // --- shared state ------------------------------------------------------------
    virtual CloudJobFlags& cloudJobFlags() = 0;
    virtual juce::CriticalSection& jobLock() = 0;
    virtual SavedCloudJob& savedCloudJob() = 0;               // under jobLock()
    virtual WorkspaceClipState& clipState() = 0;
    virtual juce::String currentAccessToken() const = 0;      // (worker) too
    virtual void setServiceReachable (bool reachable) = 0;    // (worker)

    // --- submission (worker) -------------------------------------------------------
    // The clip descriptor's "name" and "duration" for the job's client context.
    virtual juce::var buildClipDescriptor() = 0;
    virtual bool runsInStandaloneWrapper() const = 0;
    // The current vocal preview's id when the job request repeats that preview.
    virtual juce::String vocalPreviewIdForJob (const juce::var& jobRequest) = 0;

    // --- result hand-over (worker) -------------------------------------------------
    // The unprocessed clip audio of its audible range, a copy.
    virtual juce::AudioBuffer<float> unprocessedPlayRange() = 0;
    virtual double processorSampleRate() const = 0;
    virtual int totalOutputChannelCount() const = 0;
    virtual bool isAraContext() const = 0;
    virtual bool isPrimaryStandaloneProcessor() const = 0;
    virtual bool isStandaloneClip() const = 0;
    virtual bool isSecondaryInstance() const = 0;

    // Processed audio is replaced with processing suspended and under the audio lock.
    virtual void suspendAudioProcessing (bool suspended) = 0;
    virtual juce::CriticalSection& audioLock() = 0;
    virtual void storeProcessedAudio (const juce::AudioBuffer<float>& audio) = 0;   // under audioLock()
    virtual double standaloneClipSourceStart() const = 0;                          // under audioLock()
    virtual void setStandaloneResultSourceStart (double seconds) = 0;              // under audioLock()

    // Writes the processed audio to the "Processed" recordings folder; its path, or
    // empty text when nothing was written.
    virtual juce::String writeProcessedRecordingFile() = 0;
    virtual juce::String processedFilePath() const = 0;                  // under jobLock() off the message thread
    virtual void setProcessedFilePath (const juce::String& path) = 0;    // under jobLock()
    virtual void matchRecoveredJob (const juce::String& jobId) = 0;      // under jobLock()
    // The clip descriptor (a shared object, changed in place) and the clip's source file.
    virtual juce::var clipDescriptor() = 0;                              // under jobLock()
    virtual juce::File clipSourceFile() const = 0;

    // --- message thread ------------------------------------------------------------
    virtual JobEditorView* jobEditor() = 0;    // the open editor, or null
    virtual void setProcessingNotice (const juce::String& notice) = 0;
    // The finished job's settings: its "sourceRange" and the blend its operations imply.
    virtual void applyResultSourceRange (const juce::var& jobSettings) = 0;
    virtual void attachResultToClip (const juce::String& jobId) = 0;
    virtual void confirmResultDelivery (const juce::String& jobId) = 0;
    // The service refused the token while it held the saved job: follow the job again
    // once another token is signed in.
    virtual void keepJobForNextSignIn (const juce::String& refusedToken) = 0;
    virtual void acceptRecoveredProcessedFile (const ProcessedResultRecoveryRequest& request,
                                               const std::shared_ptr<RecoveredProcessedFile>& result,
                                               const juce::String& message) = 0;

    // Workers ask this, not the weak reference, whether the processor still takes
    // their results: it is safe to read from any thread.
    std::shared_ptr<const std::atomic<bool>> liveness() const { return alive; }

protected:
    // Call in the processor's teardown once its workers are destroyed and before its
    // members go: updates still on their way then find no processor.
    void detachJobWorkers()
    {
        alive->store (false);
        masterReference.clear();
    }

private:
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_WEAK_REFERENCEABLE (JobWorkerHost)
};
} // namespace qorm
