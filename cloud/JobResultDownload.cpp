#include "cloud/JobResultDownload.h"

#include "cloud/CompletedFileRecovery.h"
#include "cloud/JobSubmission.h"
#include "cloud/WavBody.h"
#include "core/BackgroundRequestPool.h"
#include "core/IsoTime.h"
#include "core/JobId.h"
#include "core/JsonValues.h"
#include "core/WorkspaceClipState.h"
#include "platform/AppFolders.h"
#include "platform/HttpTransport.h"

namespace qorm
{
namespace
{
constexpr juce::int64 maxResultBytes = 134217728;
constexpr juce::int64 maxDocumentBytes = 1048576;
constexpr int pieceBytes = 65536;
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

    const bool notPreview = ! hasMember (job, "preview") || (preview.isBool() && ! (bool) preview);
    return id.isString() && isValidJobId (id.toString()) && state.isString() && state.toString() == "succeeded"
           && notPreview && enabled.isBool() && (bool) enabled
           && expires.isString() && expires.toString().isNotEmpty()
           && parseIso8601Millis (expires.toString()) > nowMs;
}

juce::File workspaceJobResultFile (const juce::File& baseFolder, const juce::String& account, const juce::String& jobId)
{
    if (account.isEmpty() || ! isValidJobId (jobId))
        return {};
    const auto folder = sha256Hex (account.toRawUTF8(), account.getNumBytesAsUTF8());
    return baseFolder.getChildFile (folder).getChildFile ("QORM " + jobId.toLowerCase() + ".wav");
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
    if (readAsText (job["id"]) == jobId && isWorkspaceJobDownloadable (job, juce::Time::currentTimeMillis()))
        return requestFinishedJobResult (transport, jobId, accessToken);

    reply.status = expiredStatus;
    reply.body.reset();
    return reply;
}

JobHttpReply fetchJobResultReply (const juce::URL& url, const juce::String& method,
                                  const juce::String& extraHeaders, int timeoutMs)
{
    JobHttpReply reply;
    if (extraHeaders.isNotEmpty() && ! mayCarryCredentials (url))
        return reply;

    int status = 0;
    juce::StringPairArray headers;
    const auto handling = method == "POST" ? juce::URL::ParameterHandling::inPostData
                                           : juce::URL::ParameterHandling::inAddress;
    auto stream = url.createInputStream (juce::URL::InputStreamOptions (handling)
                                             .withExtraHeaders (extraHeaders)
                                             .withConnectionTimeoutMs (timeoutMs)
                                             .withNumRedirectsToFollow (0)
                                             .withHttpRequestCmd (method)
                                             .withStatusCode (&status)
                                             .withResponseHeaders (&headers));
    reply.status = status;
    for (int i = 0; i < headers.size(); ++i)
        reply.setHeader (headers.getAllKeys()[i], headers.getAllValues()[i]);

    // No stream behind a 200 means the transfer broke while it was opened.
    if (stream == nullptr && reply.status == 200)
        reply.status = 0;
    if (stream == nullptr || reply.status != 200)
        return reply;

    const auto limit = url.toString (true).contains ("/result") ? maxResultBytes : maxDocumentBytes;
    const auto announced = stream->getTotalLength();
    if (announced > limit)
    {
        reply.status = overCapStatus;
        return reply;
    }

    juce::int64 received = 0;
    bool broken = false;
    {
        juce::MemoryOutputStream out (reply.body, false);
        juce::HeapBlock<char> piece (pieceBytes);
        while (! stream->isExhausted() && ! backgroundTaskShouldExit())
        {
            const auto got = stream->read (piece.get(), pieceBytes);
            if (got <= 0)
                break;
            if (received + got > limit)
            {
                reply.status = overCapStatus;
                break;
            }
            out.write (piece.get(), (size_t) got);
            received += got;
        }

        auto* web = dynamic_cast<juce::WebInputStream*> (stream.get());
        broken = (web != nullptr && web->isError()) || (announced >= 0 && received != announced);
    }

    // A body cut short is no body: the caller must not take part of a result for it.
    if (backgroundTaskShouldExit() || (reply.status == 200 && broken))
        reply.status = 0;
    if (reply.status != 200)
        reply.body.reset();
    return reply;
}

bool saveDownloadedJobResult (const juce::MemoryBlock& body, const juce::File& target)
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    if (! decodeWavBody (body, audio, rate, maxWavBodyBytes))
        return false;

    if (target.getFullPathName().isEmpty() || ! platform::createFolder (target.getParentDirectory()))
        return false;

    return platform::replaceFileAtomically (target, body.getData(), body.getSize(), 0644);
}

juce::String findJobIdForResultPath (const WorkspaceClipState& state, const juce::String& resultPath)
{
    return state.findJobIdForResultPath (resultPath);
}
} // namespace qorm
