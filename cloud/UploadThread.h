#pragma once

#include "platform/HttpTransport.h"
#include "cloud/CompletedFileRecovery.h"
#include "cloud/JobHandle.h"
#include "cloud/JobWorkerHost.h"
#include "cloud/ProcessedResultRecovery.h"
#include "core/JobHttpReply.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>

namespace qorm
{
// Carries one cloud job of one processor from submission to the hand-over of the
// processed audio: a new job, a job saved before the program closed, or the
// recovery of a finished result. It never touches the user interface: every change
// that belongs to the message thread is posted, tied to this thread's job generation,
// and dropped when the processor is gone or a newer job has started.
//
// The owner deletes the thread to stop it; deleting returns within about a second
// even while a request is blocked on the network.
class UploadThread : public juce::Thread
{
public:
    // A new job of the clip (its WAV bytes and file name) with the settings text. A
    // token inside the settings is taken out and kept apart from them.
    UploadThread (JobWorkerHost& processor, const juce::String& clipFileName, juce::MemoryBlock clipAudio,
                  const juce::String& settingsJson);
    // A job saved by an earlier run, followed while the processor keeps this token.
    UploadThread (JobWorkerHost& processor, JobHandle savedJob, const juce::var& settings,
                  const juce::String& accessToken);
    // The recovery of a finished result; shares the processor's current generation.
    // Its retry delays run on the given clock (the high-resolution one when null).
    UploadThread (JobWorkerHost& processor, ProcessedResultRecoveryRequest request,
                  std::shared_ptr<RecoveryClock> clock = {});

    ~UploadThread() override;

    void run() override;

    juce::uint64 generation() const noexcept { return jobGeneration; }   // test seam

    // Runs the update on the message thread only if the processor still exists and its
    // job generation is still this thread's.
    void postToProcessor (std::function<void (JobWorkerHost&)> update);

    // Ends the long poll in flight, if any, at once: a cancel is sent without waiting
    // for the service's hold. Any thread.
    void interruptLongPoll();

private:
    // Submission: the job's identity, pre-checks and forms; returns the final reply.
    JobHttpReply requestJobAudio();
    JobHttpReply runJobClient (const JobHandle& handle, const juce::String& token, bool transportFlac,
                               const juce::URL& createForm, const juce::URL& legacyForm, bool requiresJobsApi);
    JobHttpReply sendJobRequest (const juce::URL& url, const juce::String& method, const juce::String& headers,
                                 int timeoutMs, bool transportFlac);
    JobHttpReply performRequest (const juce::URL& url, const juce::String& method, const juce::String& headers,
                                 int timeoutMs);
    void handleJobStatus (const juce::var& job, const juce::String& token, bool& recoveryReported);
    void storeSavedJob (const JobHandle& handle);

    void finishJob (JobHttpReply reply);
    juce::AudioBuffer<float> decodeAndFit (JobWorkerHost& host, const JobHttpReply& reply);
    void handOver (JobWorkerHost& host, const juce::AudioBuffer<float>& fitted);
    void saveOrphanedResult (const JobHttpReply& reply);
    void recoverCompletedFile();
    bool recoverOnce (const ProcessedResultRecoveryRequest& request, RecoveredProcessedFile& result,
                      juce::String& message, bool& holdingSlot);
    // Waits in steps on the wait event until a recovery slot is free; false on exit.
    bool takeRecoverySlot();
    void waitOnRecoveryClock (double seconds);

    // The processor while it takes results: null once it has detached its workers.
    JobWorkerHost* livingProcessor() const noexcept { return processorAlive->load() ? owner : nullptr; }

    JobWorkerHost* owner;
    std::shared_ptr<const std::atomic<bool>> processorAlive;
    juce::WeakReference<JobWorkerHost> processor;   // for updates on the message thread
    juce::String clipFileName;
    juce::MemoryBlock clipAudio;
    juce::String settingsJson;
    juce::String jobId;
    bool resumeMode = false;
    bool recoveryMode = false;
    ProcessedResultRecoveryRequest recoveryRequest;
    std::shared_ptr<RecoveryClock> recoveryClock;
    bool resultVerified = false;
    JobHandle savedJob;
    juce::String accessToken;
    juce::uint64 jobGeneration = 0;
    HttpCancelToken activeRequest;   // lets the destructor end a blocking request
    std::mutex longPollMutex;
    HttpCancelToken* longPoll = nullptr;   // the long poll in flight, under longPollMutex

    JUCE_DECLARE_NON_COPYABLE (UploadThread)
};

// The editor's action button for a stage code: its caption and whether it is enabled.
struct JobActionButtonState
{
    juce::String caption;
    bool enabled = false;
};
JobActionButtonState actionButtonForStage (int stage);

// The file an orphaned result goes to: "Qorm_Processed_Recovered_" + local time + ".wav"
// in the "Processed" folder of the product's documents folder.
juce::File orphanedResultFile (const juce::Time& now);
} // namespace qorm
