// The job protocol against a service that answers anything: one job run (a new job,
// a saved one, or one found by its request key) whose requests get the input's
// replies in turn, each read the way the job worker's transport reads it, with the
// job documents going where the worker sends them and the run's last reply read as
// the worker reads it.
//
// The input is parts separated by "\n--reply--\n". The first part sets the run up, as
// a JSON object: "jobId" and "requestKey" of the saved job, "resume" (follow a saved
// job rather than create one), "cancelAt" (the request from which on the user has
// asked to cancel) and "jobsApi" (the settings need the jobs API). Every other part is
// one reply: a status line, header lines, an empty line and the body, as in HTTP.
#include "tests/fuzz/FuzzSupport.h"

#include "cloud/JobErrorMessages.h"
#include "cloud/JobProtocol.h"
#include "cloud/JobResultDownload.h"
#include "cloud/JobTransport.h"
#include "cloud/WavBody.h"
#include "core/JobId.h"
#include "core/JsonValues.h"
#include "core/ServiceAddresses.h"
#include "core/WorkspaceClipState.h"

#include <algorithm>
#include <string_view>

namespace
{
using namespace qorm;

// More requests than any reply can ask for ends the run, as a user's stop would.
constexpr int extraRequests = 4;

// The status line and the header lines as curl hands them to JUCE (bytes as Latin-1
// characters) and JUCE splits them; the body as it arrives.
HttpResult httpResultOf (const juce::MemoryBlock& part)
{
    const auto* bytes = static_cast<const char*> (part.getData());
    const std::string_view text (bytes, part.getSize());
    auto headEnd = text.find ("\n\n");
    const auto bodyStart = headEnd == std::string_view::npos ? text.size() : headEnd + 2;
    headEnd = std::min (headEnd, text.size());

    HttpResult result;
    const auto head = juce::StringArray::fromLines (juce::String (bytes, headEnd));
    result.status = head[0].getIntValue();
    for (int i = 1; i < head.size(); ++i)
    {
        const auto key = head[i].upToFirstOccurrenceOf (": ", false, false);
        const auto value = head[i].fromFirstOccurrenceOf (": ", false, false);
        const auto previous = result.headers[key];
        result.headers.set (key, previous.isNotEmpty() ? previous + "," + value : value);
    }
    result.body.append (bytes + bodyStart, part.getSize() - bodyStart);
    return result;
}

void readFinalReply (const JobHttpReply& reply)
{
    if (reply.status == 200)
    {
        double rate = 0.0;
        juce::ignoreUnused (decodeResultWav (reply.body, rate));
        return;
    }
    juce::ignoreUnused (jobErrorMessage (parseJsonDocument (reply.bodyText()), "Unable to process this audio."));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace qorm;

    const auto parts = fuzz::splitParts (data, size, "\n--reply--\n");
    const auto setup = parseJsonDocument (parts.front().toString());
    const int lastRequest = (int) parts.size() - 1 + extraRequests;
    size_t next = 1;
    int requests = 0;

    JobHandle handle;
    handle.jobId = readAsText (memberValue (setup, "jobId"));
    handle.requestKey = readAsText (memberValue (setup, "requestKey"));
    const auto cancelAt = readAsInt32 (memberValue (setup, "cancelAt"), -1);
    WorkspaceClipState clip;

    JobClient client;
    client.transport = [&] (const juce::URL& url, const juce::String& method, const juce::String&, int)
    {
        ++requests;
        if (next >= parts.size())
            return JobHttpReply {};
        auto reply = jobReplyFromHttp (httpResultOf (parts[next++]));
        if (! isPlausibleJobReply (url, method, reply))
            reply = {};
        juce::ignoreUnused (isReachableReply (reply));
        return reply;
    };
    client.onStage = [] (int) {};
    client.shouldStop = [&] { return requests >= lastRequest; };
    client.isCancelRequested = [&] { return cancelAt >= 0 && requests >= cancelAt; };
    client.sleepFor = [] (int) {};
    client.onSavedJobChanged = [] (const JobHandle& changed)
    {
        // The saved job id goes into request addresses and the project.
        if (changed.jobId.isNotEmpty() && ! isValidJobId (changed.jobId))
            fuzz::fail ("the run saved the job id \"" + changed.jobId + "\"");
    };
    client.onStatus = [&clip] (const juce::var& job)
    {
        clip.recordJob (cloneJsonValue (job));
        juce::ignoreUnused (isWorkspaceJobDownloadable (job, juce::Time::currentTimeMillis()));
    };
    client.verifyResult = [] (const JobHttpReply& reply) { return isUsableResultWav (reply); };
    client.requiresJobsApi = memberValue (setup, "jobsApi").isBool() && (bool) memberValue (setup, "jobsApi");

    const bool resume = memberValue (setup, "resume").isBool() && (bool) memberValue (setup, "resume");
    const auto reply = resume ? client.resumeSavedJob ("token", handle)
                              : client.runCloudJob (apiUrl ("/v1/jobs"), apiUrl ("/submit"), "token", handle);
    readFinalReply (reply);
    juce::ignoreUnused (clip.toJsonWithLocalHistory(), clip.latestSucceededVoice());
    return 0;
}
