#pragma once

#include "catalog/RequestClock.h"
#include "cloud/CompletedFileRecovery.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace qorm
{
// One download of a finished job's result into the cloud clips folder, run on the
// background pool: under an inter-process lock on the destination, the job document
// and its audio, a few tries over a broken connection or a gateway fault, then the
// checked write. It reads only what it was given and answers with an outcome; the
// editor posts that to the message thread.
class JobResultDownload
{
public:
    struct Request
    {
        juce::String jobId, token;
        juce::File destination;   // workspaceJobResultFile of the account and job
        std::shared_ptr<std::atomic<bool>> cancel;   // the account scope's flag
    };

    struct Outcome
    {
        int status = 0;            // the last HTTP status; 0 without one
        juce::String message;      // empty on success
        bool saved = false;        // the file is in place
        bool report = false;       // the service hears of this outcome
        bool cancelled = false;
        juce::int64 retryAtMs = 0; // no new download before this
    };

    static constexpr int lockTimeoutMs = 1000;
    static constexpr int maxAttempts = 3;      // over no connection or 502 to 504
    static constexpr int retryWaitMs = 2000;   // between those attempts

    // A request made through the stand-in's transport in tests; the default is
    // fetchJobResultReply.
    static Outcome run (const Request& request, const RequestClock& clock, JobRequestFunction transport = {});

    // The lock that guards one destination file, named from its path alone.
    static juce::String lockNameFor (const juce::File& destination);
};

namespace downloadMessages
{
inline constexpr const char* signInAgain = "Sign in again to download this result.";
inline constexpr const char* gone = "This result is no longer available to download.";
inline constexpr const char* tooLarge = "This result is too large to download.";
inline constexpr const char* busy = "The service is busy. Try this download again in a moment.";
inline constexpr const char* failed = "Could not download this result. Try again.";
inline constexpr const char* noConnection = "Could not reach QORM. Check your connection, then try the download again.";
inline constexpr const char* saveFailed = "Could not save this result in your Cloud clips folder.";
inline constexpr const char* locked = "This result is being downloaded in another QORM window. Try again in a moment.";
} // namespace downloadMessages
} // namespace qorm
