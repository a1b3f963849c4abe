#pragma once

#include "core/JobHttpReply.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace qorm
{
// The pieces of a finished result's recovery that need no thread: fetching the saved
// job's result once its job is shown to belong to the clip, the retry delay, the
// recovery slots shared by every processor of the process, and the recovered file's
// name. UploadThread::recoverCompletedFile drives them on the recovery thread.

// One job request: address, method, extra header lines, time-out in ms.
using JobRequestFunction = std::function<JobHttpReply (const juce::URL&, const juce::String& method,
                                                       const juce::String& extraHeaders, int timeoutMs)>;

// The two requests of fetching a finished job again, with the bearer token: its
// document ("/v1/jobs/<id>", 15 s) and its result audio ("/result", 30 s). Recovery and
// the history download both go this way.
JobHttpReply requestFinishedJob (const JobRequestFunction& request, const juce::String& jobId, const juce::String& accessToken);
JobHttpReply requestFinishedJobResult (const JobRequestFunction& request, const juce::String& jobId,
                                       const juce::String& accessToken);

// A local error reply ("The saved result does not match this clip.", code
// "recovery_mismatch") with status 422.
JobHttpReply makeRecoveryMismatchReply();

// Fetches the record's job, and its result only when the job succeeded and belongs to
// the clip: same job id, the expected clip id (empty: the record's "jobClipId", else
// its "clipId"), and the record's source and settings revisions where it has them.
// A refused record or token, a stop, or a reply other than 200 comes back as it is
// (status 0 for the local refusals); a job of another clip as the mismatch reply.
JobHttpReply fetchSavedResult (const juce::var& record, const juce::String& accessToken,
                               const JobRequestFunction& request, const std::function<bool()>& shouldStop,
                               const juce::String& expectedClipId,
                               const std::function<bool (const juce::var& job)>& extraJobCheck = {});

// Whether the record's unprocessed file still is what the job was made from: true
// without a hash or without the file, else the file's lowercase SHA-256 must be the
// record's "sourceHash".
bool sourceFileMatchesRecord (const juce::var& normalizedRecord);

// Seconds to wait before asking again after a reply worth retrying: 5 without a
// "Retry-After" header (the last one counts), else its whole number of seconds, at most
// 86400; 0, negative or anything but a number waits 1 s.
int recoveryRetryDelaySeconds (const JobHttpReply& reply);

// "Recovered-" + the 32 hexadecimal digits + ".wav" in the folder, or a free variant of
// that name when a file already has it.
juce::File recoveredResultFile (const juce::File& folder, const juce::String& hexDigits);

// At most this many recoveries talk to the service at once in the whole process.
inline constexpr int maxRecoverySlots = 2;
bool tryTakeRecoverySlot() noexcept;
void returnRecoverySlot() noexcept;
int recoverySlotsInUse() noexcept;   // test seam

// The clock a recovery measures its retry delay on. The thread passes its own wait
// (on its wait event, so a stop ends it at once); tests pass a clock that moves on
// without waiting.
class RecoveryClock
{
public:
    virtual ~RecoveryClock() = default;
    virtual double nowMs() = 0;
    // One step of a delay, at most 250 ms.
    virtual void pause (int milliseconds, const std::function<void (int)>& waitOnThreadEvent) = 0;
};

// The high-resolution clock; a pause is a wait on the thread's event.
std::shared_ptr<RecoveryClock> makeSteadyRecoveryClock();
} // namespace qorm
