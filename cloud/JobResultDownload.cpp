/*
 * Fetches the finished audio of a workspace job and saves it as a WAV file. downloadJobResult
 * reads the job again before asking for its result, so the decision rests on the service's current
 * answer. fetchJobResultReply performs a single request and hands on a body only when it arrived
 * whole and within its size limit. saveDownloadedJobResult then checks the bytes and writes them.
 */
#include "cloud/JobResultDownload.h"

#include "cloud/CompletedFileRecovery.h"
#include "cloud/JobSubmission.h"
#include "cloud/JobTransport.h"
#include "cloud/WavBody.h"
#include "core/BackgroundRequestPool.h"
#include "core/IsoTime.h"
#include "core/JobId.h"
#include "core/JsonValues.h"
#include "core/PlainFileName.h"
#include "core/WorkspaceClipState.h"
#include "platform/AppFolders.h"
#include "platform/HttpTransport.h"

namespace qorm
{
namespace
{
constexpr juce::int64 maxDocumentBytes = 1048576;
constexpr int expiredStatus = 410;
constexpr int overCapStatus = 422;
} // namespace

bool isWorkspaceJobDownloadable (const juce::var& job, juce::int64 nowMs)
{
    if (! isJsonObject (job))
        return false;

    const auto& id = job["id"];
    const auto& state = job["state"];
    const auto& expires = job["result_expires_at"];
    const auto preview = job["preview"];
    const auto enabled = job["recovery"]["enabled"];

    // The preview member may be missing, but if present it must be the boolean false; null or the
    // text "false" refuses the job.
    const bool notPreview = ! hasMember (job, "preview") || (preview.isBool() && ! (bool) preview);
    // The expiry must lie after nowMs, so a result that expires at that very millisecond is
    // refused.
    return id.isString() && isValidJobId (id.toString()) && state.isString() && state.toString() == "succeeded"
           && notPreview && enabled.isBool() && (bool) enabled
           && expires.isString() && expires.toString().isNotEmpty()
           && parseIso8601Millis (expires.toString()) > nowMs;
}

juce::File cloudClipsFolder()
{
    return platform::qormDocumentsFolder().getChildFile ("Cloud clips");
}

juce::File workspaceJobResultFile (const juce::File& baseFolder, const juce::String& account, const juce::String& jobId)
{
    if (account.isEmpty() || ! isValidJobId (jobId))
        return {};
    // Hashing gives a folder name of plain characters whatever the account text contains, and
    // keeps the files of different accounts apart.
    const auto folder = sha256Hex (account.toRawUTF8(), account.getNumBytesAsUTF8());
    return childFileInside (childFileInside (baseFolder, folder), "QORM " + jobId.toLowerCase() + ".wav");
}

JobHttpReply downloadJobResult (const juce::String& jobId, const juce::String& accessToken,
                                const JobRequestFunction& transport, const std::function<bool()>& isCancelled)
{
    const auto cancelled = [&isCancelled] { return isCancelled != nullptr && isCancelled(); };
    if (! isValidJobId (jobId) || accessToken.isEmpty() || cancelled())
        return {};

    auto reply = requestFinishedJob (transport, jobId, accessToken);
    if (reply.status != 200 || cancelled())
        return reply;

    const auto job = parseJsonDocument (reply.bodyText())["job"];
    // The reply must name the very job asked for, letter case included, before its result is
    // requested.
    if (readAsText (job["id"]) == jobId && isWorkspaceJobDownloadable (job, juce::Time::currentTimeMillis()))
        return requestFinishedJobResult (transport, jobId, accessToken);

    // The job was read but has no result to offer. The 200 becomes 410, and the job document is
    // dropped so that it cannot be taken for audio.
    reply.status = expiredStatus;
    reply.body.reset();
    return reply;
}

JobHttpReply fetchJobResultReply (const juce::URL& url, const juce::String& method,
                                  const juce::String& extraHeaders, int timeoutMs)
{
    JobHttpReply reply;
    // Status 0 with nothing sent, which callers read as no usable reply.
    if (extraHeaders.isNotEmpty() && ! mayCarryCredentials (url))
        return reply;

    HttpRequest request;
    request.url = url;
    request.method = method;
    request.parametersInBody = method == "POST";
    request.extraHeaders = extraHeaders;
    request.timeoutMs = timeoutMs;
    // Paths ending in /result get the limit for audio, other replies 1 MiB.
    request.maxBodyBytes = jobRequestPath (url).endsWith ("/result") ? maxJobReplyBytes : maxDocumentBytes;
    request.wantsBody = [] (int status) { return status == 200; };
    request.shouldStop = [] { return backgroundTaskShouldExit(); };
    request.refuseAnnouncedOverCap = true;

    auto result = performHttpRequest (request);
    reply.status = result.status;
    for (int i = 0; i < result.headers.size(); ++i)
        reply.setHeader (result.headers.getAllKeys()[i], result.headers.getAllValues()[i]);

    // Other statuses go back with their headers and no body, since wantsBody accepts only a 200.
    if (reply.status != 200)
        return reply;

    // A body cut short is no body: the caller must not take part of a result for it.
    if (result.cancelled || result.truncated)
        reply.status = 0;
    else if (result.overCap)
        reply.status = overCapStatus;
    else
        reply.body = std::move (result.body);
    return reply;
}

bool saveDownloadedJobResult (const juce::MemoryBlock& body, const juce::File& target)
{
    // Decoding is only a test: the samples are discarded and the received bytes are written as
    // they came. It runs before createFolder so that a bad body leaves no new folder behind.
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    if (! decodeWavBody (body, audio, rate, maxWavBodyBytes))
        return false;

    if (target.getFullPathName().isEmpty() || ! platform::createFolder (target.getParentDirectory()))
        return false;

    // Octal 0644 lets the owner write and everyone else only read.
    return platform::replaceFileAtomically (target, body.getData(), body.getSize(), 0644);
}

juce::String findJobIdForResultPath (const WorkspaceClipState& state, const juce::String& resultPath)
{
    return state.findJobIdForResultPath (resultPath);
}
} // namespace qorm
