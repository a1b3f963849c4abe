#pragma once

#include "tests/support/StandInService.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace qorm::test
{
// What a request to the job service is, for scripting faults and counting attempts.
enum class JobRequestKind
{
    create,            // POST /v1/jobs
    legacySubmit,      // POST /submit
    job,               // GET /v1/jobs/{id}
    wait,              // GET /v1/jobs/{id}/wait?after=
    cancel,            // POST /v1/jobs/{id}/cancel
    result,            // GET /v1/jobs/{id}/result
    jobList,           // GET /v1/jobs?limit=&before=
    audioTransport,    // GET /v1/jobs/audio-transport
    processingAccess,  // GET /v1/processing-access
    resultReceived,    // POST /v1/jobs/{id}/result-received
    handoff,           // POST /v1/jobs/{id}/handoff
    transfer,          // POST /v1/jobs/{id}/transfer
    vocalPreviewPolicy,// GET /v1/vocal-previews
    processingDevice   // POST /v1/processing-device
};

// One way the network or the service lets a request down.
struct JobFault
{
    enum class Kind
    {
        status,           // refused before any work: status, body and Retry-After
        dropBeforeReply,  // the work is done, then the connection closes before a status line
        dropMidBody,      // the work is done, part of the real body arrives, then the connection resets
        stallBeforeReply, // the work is done, then nothing until releaseStalls() or the end
        stallMidBody,     // part of the real body, then nothing
        truncatedBody,    // a complete-looking reply whose body is cut to `bytes`
        delay,            // the real reply, late by delayMs
        withoutLength     // the real reply, sent chunked with no Content-Length
    };

    Kind kind = Kind::status;
    int status = 503;
    std::string body = "{}";
    int retryAfterSeconds = -1;   // -1: no Retry-After header
    size_t bytes = 0;             // 0 for the cut kinds: half the real body
    int delayMs = 0;

    static JobFault withStatus (int status, std::string body = "{}");
    static JobFault rateLimited (int retryAfterSeconds = -1, const std::string& code = {});
    static JobFault droppedBeforeReply();
    static JobFault droppedMidBody (size_t bytes = 0);
    static JobFault stalled();
    static JobFault stalledMidBody (size_t bytes = 0);
    static JobFault truncated (size_t bytes = 0);
    static JobFault delayed (int ms);
    static JobFault sentWithoutLength();
};

// A job's road through the service: each step is one revision.
struct JobStep
{
    std::string state;      // "queued", "running", "succeeded", "failed", "cancelled"
    std::string stage;      // e.g. "harmony"; empty leaves it out
    std::string errorCode;  // for "failed"
};

// A job the service already holds, as a finished job of an earlier run would be.
struct StandInJobSeed
{
    std::string id;                  // empty: a new UUID
    std::string state = "succeeded";
    std::string clientContextJson;   // the job's "client_context"; empty leaves it out
    juce::AudioBuffer<float> audio;  // the job's audio; its result is this scaled by the result gain
    double rate = 44100.0;
};

struct JobPlan
{
    std::vector<JobStep> steps;
    int stepMs = 40;        // 0: steps move only through advance()

    static JobPlan succeeding (int stepMs = 40);
    static JobPlan failing (const std::string& errorCode, int stepMs = 40);
};

// What the stand-in knows of one job.
struct StandInJob
{
    std::string id, requestKey, state, stage, errorCode;
    int revision = 0;
    bool uploadWasFlac = false;
    std::string uploadFileName, uploadContentType, metadata;
    std::string clientContextJson;   // the job request's "client_context", as JSON text
    int resultFetches = 0;           // result bodies served in full
};

// The cloud service's job protocol on the loopback stand-in: create with idempotency,
// queued -> running -> succeeded/failed/cancelled with revisions, status and long
// polls, cancel, the result as FLAC or WAV (the upload scaled by a gain, inverted by
// default, so the caller can tell processed audio from its own), the job list pages, the audio
// transport and processing-access documents, the legacy one-shot upload, the
// three result reports (answered with an empty object; the requests are in http()),
// the vocal-preview policy and processing-device registration.
// Every request kind can be made to fail on a given attempt. A test tool only.
class StandInJobService
{
public:
    StandInJobService();
    ~StandInJobService();

    StandInService& http() noexcept;          // recorded requests, extra routes, releaseStalls
    std::string baseUrl() const;

    // Requests must carry this token: "Authorization: Bearer" on every job request,
    // "access_token" inside the job request of a create and a legacy upload.
    void setAccessToken (const std::string& token);
    void setJobPlan (const JobPlan& plan);              // for jobs created from now on
    void setResultGain (float gain);                    // default -0.5: inverted, so level matching cannot hide it
    void setJobsApiAvailable (bool available);          // false: create answers 404
    void setLongPollSupported (bool supported);         // false: wait answers 405
    void setLongPollHoldMs (int ms);                    // how long a wait without news is held (default 10000)
    void setAudioTransportDocument (const std::string& json);   // default FLAC 44100 Hz 16 bits
    void setProcessingAccessDocument (const std::string& json); // default allows everything
    void setRecoveryInfo (const std::string& json);     // a "recovery" object for job documents; empty: none
    void setListPageLimit (int maxJobsPerPage);         // caps the client's "limit" (default 100)

    // The policy document of every 200 answer. While registration is asked for, an
    // answer to a request without a device the stand-in issued adds
    // "device_registration": true; a device header it never issued gets 401
    // "invalid_device". A registration issues a new 64-digit token.
    void setVocalPreviewPolicy (const std::string& json);
    void setDeviceRegistrationAsked (bool asked);       // default false
    void acceptDeviceToken (const std::string& token);
    std::vector<std::string> issuedDeviceTokens() const;   // in order, accepted ones excluded

    // Faults: the attempt-th request of a kind (1-based, counted since start), or the next ones.
    void failOn (JobRequestKind kind, int attempt, JobFault fault);
    void failNext (JobRequestKind kind, JobFault fault, int times = 1);
    int attempts (JobRequestKind kind) const;

    // The network between the program and the job service goes down: every job
    // request is cut before the service sees it (not counted as an attempt) until it
    // comes back. How many were cut so far, to wait on the program noticing.
    void setNetworkDown (bool down);
    int requestsCutWhileDown() const;

    std::string addJob (const StandInJobSeed& seed);    // the job's id

    // Requests of the kind wait, before any work, until holding stops: the test can
    // count how many are in flight at once.
    void holdReplies (JobRequestKind kind, bool hold);
    int heldReplies (JobRequestKind kind) const;

    void advance (const std::string& jobId);            // one step of a manual plan
    void releaseStalls();

    std::vector<StandInJob> jobs() const;               // oldest first
    size_t jobCount() const;
    size_t jobCountForKey (const std::string& requestKey) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace qorm::test
