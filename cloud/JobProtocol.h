#pragma once

#include "cloud/JobHandle.h"
#include "core/JobHttpReply.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace qorm
{
// The phase of a job as the editor and the page show it.
enum JobStage : int
{
    jobStageIdle = 0,
    jobStageCreating = 1,
    jobStageFetchingResult = 2,
    jobStageDecodingResult = 3,
    jobStageQueued = 4,
    jobStageRunningHarmony = 5,
    jobStageRunning = 6,
    jobStageCancelPending = 7,
    jobStageWaitingToRetry = 8,
    jobStageLegacyUpload = 9
};

// Everything the job protocol needs from outside, filled by the job worker for one
// run. The protocol itself knows no threads, audio or windows; it runs on the
// calling thread and only talks to the service through `transport`.
struct JobClient
{
    // One HTTP request: address, method, extra header lines (each ending "\r\n"),
    // time-out in ms. Status 0 when no usable reply arrived.
    std::function<JobHttpReply (const juce::URL&, const juce::String& method,
                                const juce::String& extraHeaders, int timeoutMs)> transport;
    std::function<void (int stage)> onStage;
    std::function<bool()> shouldStop;
    std::function<bool()> isCancelRequested;
    std::function<void (int milliseconds)> sleepFor;   // returns early when the worker stops
    std::function<void (const JobHandle&)> onSavedJobChanged;
    std::function<void (const juce::var& job)> onStatus;              // optional
    std::function<bool (const JobHttpReply&)> verifyResult;          // optional
    bool requiresJobsApi = false;   // the settings need the jobs API: never fall back to the legacy upload

    // Creates the job (or continues the one the handle names), follows it to its end
    // and returns the result audio, the service's final reply, or a local error reply.
    // Status 0 when stopped. Every change of the job's identity goes to
    // onSavedJobChanged.
    JobHttpReply runCloudJob (const juce::URL& createAddress, const juce::URL& legacyAddress,
                              const juce::String& accessToken, JobHandle handle);

    // Continues a job saved by an earlier run. With only a request key saved, finds
    // the job in the account's job list first.
    JobHttpReply resumeSavedJob (const juce::String& accessToken, JobHandle handle);
};

// 0, 408, 429 and 500 or above: worth asking again.
bool isTransientJobStatus (int status) noexcept;

// A 429 that waiting will not cure: the device's queue or the account's job limit.
bool isQueueLimitReply (const JobHttpReply& reply);

// A create reply worth asking again: a transient status, unless it is a queue-limit 429.
bool isTransientJobReply (const JobHttpReply& reply);

// "Authorization: Bearer <token>\r\n". Line breaks in the token are dropped so that it
// can never add header lines of its own.
juce::String authorizationHeaderLine (const juce::String& accessToken);

// Whether a request key is of the form this program makes (32 lowercase hexadecimal
// digits), and a new one.
bool isOwnRequestKey (const juce::String& key);
juce::String makeRequestKey();
} // namespace qorm
