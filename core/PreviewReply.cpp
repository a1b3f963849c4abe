/*
 * Performs one HTTP exchange for the vocal preview and copies the outcome into a JobHttpReply. The
 * credential check comes before anything is sent, and the reply stays as constructed until a
 * complete answer is there.
 */
#include "core/PreviewReply.h"

#include "platform/HttpTransport.h"

namespace qorm
{
namespace
{
constexpr int timeoutMs = 15000;
constexpr juce::int64 maxReplyBytes = 2 * 1024 * 1024;

bool carriesCredentials (const juce::URL& url, const juce::String& extraHeaders)
{
    juce::StringArray lines;
    lines.addLines (extraHeaders);
    // HTTP header names ignore case, so the comparison does too; the parameter test below does the
    // same through its second argument.
    for (auto& line : lines)
    {
        const auto name = line.upToFirstOccurrenceOf (":", false, false).trim();
        if (name.equalsIgnoreCase ("Authorization") || name.equalsIgnoreCase ("X-Qorm-Processing-Device"))
            return true;
    }
    return url.getParameterNames().contains ("access_token", true);
}
} // namespace

JobHttpReply fetchPreviewReply (const juce::URL& url, const juce::String& method, const juce::String& extraHeaders,
                                HttpCancelToken* cancel)
{
    JobHttpReply reply;
    if (carriesCredentials (url, extraHeaders) && ! mayCarryCredentials (url))
        return reply;

    HttpRequest request;
    request.url = url;
    request.method = method;
    request.extraHeaders = extraHeaders;
    request.parametersInBody = true;
    request.timeoutMs = timeoutMs;
    // The credential check covered this URL only, so following a redirect could carry the headers
    // to another address.
    request.maxRedirects = 0;
    request.maxBodyBytes = maxReplyBytes;

    auto result = performHttpRequest (request, cancel);

    // Tested before truncated, so a reply flagged as both still gives the user a message.
    if (result.overCap)
        return makeJobErrorReply ("The vocal preview could not be read. Try again.", {});

    // A body cut short would otherwise pass for a whole preview.
    if (result.truncated || result.cancelled)
        return reply;

    reply.status = result.status;
    for (int i = 0; i < result.headers.size(); ++i)
        reply.setHeader (result.headers.getAllKeys()[i], result.headers.getAllValues()[i]);
    reply.body = std::move (result.body);
    return reply;
}
} // namespace qorm
