/*
 * Carries job requests over HTTP and reduces every outcome to a reply that is either usable or has
 * status 0. sendJobRequest is the outer layer: it completes the headers, checks the address, calls
 * performJobRequest, then judges the document and reports reachability. performJobRequest checks
 * the transfer and converts FLAC results. isUsableResultWav is a separate test for a result body
 * before it is decoded.
 */
#include "cloud/JobTransport.h"

#include "cloud/JobAudioBodies.h"
#include "cloud/JobProtocol.h"
#include "core/AudioFormats.h"
#include "core/DeviceIdentifiers.h"
#include "core/JsonValues.h"
#include "core/ServiceAddresses.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace qorm
{
namespace
{
// A default reply, which stands for "no answer" throughout; its status 0 is what isReachableReply
// tests for.
JobHttpReply noReply()
{
    return {};
}
} // namespace

JobHttpReply performJobRequest (const juce::URL& url, const juce::String& method, const juce::String& extraHeaders,
                                int timeoutMs, HttpCancelToken* cancel)
{
    HttpRequest request;
    request.url = url;
    request.method = method;
    request.sendBody = method == "POST";
    request.extraHeaders = extraHeaders;
    request.timeoutMs = timeoutMs;
    request.maxRedirects = 0;
    request.maxBodyBytes = maxJobReplyBytes;

    auto result = performHttpRequest (request, cancel);
    // An interim status (1xx) is all that arrives when the connection breaks after it.
    if (result.status < 200 || result.cancelled || result.overCap || result.truncated)
        return noReply();

    JobHttpReply reply;
    reply.status = result.status;
    for (int i = 0; i < result.headers.size(); ++i)
        reply.headers.set (result.headers.getAllKeys()[i], result.headers.getAllValues()[i]);
    // The body is moved, since a result may be as large as the cap and a copy would double the
    // memory.
    reply.body = std::move (result.body);

    // A declared length must match what arrived; 0 declares nothing to compare.
    const auto declared = reply.header ("Content-Length").trim();
    // If 1000 bytes were announced and 999 arrived, the reply is dropped. This has to come before
    // the FLAC conversion, which changes the body's size.
    if (declared.isNotEmpty() && declared.getLargeIntValue() >= 1
        && declared.getLargeIntValue() != (juce::int64) reply.body.getSize())
        return noReply();

    if (reply.status == 200 && reply.header ("Content-Type").contains ("audio/flac"))
    {
        juce::MemoryBlock wav;
        if (! decodeFlacResultToWav (reply.body, wav))
            return noReply();
        reply.body = std::move (wav);
        // The type follows the converted body, so later readers do not take the WAV bytes for
        // FLAC.
        reply.setHeader ("Content-Type", "application/octet-stream");
    }
    return reply;
}

juce::String jobRequestPath (const juce::URL& url)
{
    auto path = url.getSubPath (false);
    // With a base path "api", "api/v1/jobs/7/wait" becomes "v1/jobs/7/wait". The slash added in
    // the comparison keeps a path such as "apiary/v1" from losing its first letters.
    const auto basePath = juce::URL (serviceAddresses().api).getSubPath (false).trimCharactersAtEnd ("/");
    if (basePath.isNotEmpty() && path.startsWith (basePath + "/"))
        path = path.substring (basePath.length() + 1);
    return path.trimCharactersAtStart ("/");
}

bool isPlausibleJobReply (const juce::URL& url, const juce::String& method, const JobHttpReply& reply)
{
    const auto path = jobRequestPath (url);
    if (! path.startsWith ("v1/jobs") || path.endsWith ("/result") || path.endsWith ("/cancel"))
        return true;
    // Error replies and status 0 pass, so their status reaches the caller unchanged.
    if (reply.status != 200 && reply.status != 202)
        return true;

    const auto document = parseJsonDocument (reply.bodyText());
    if (path == "v1/jobs" && method == "GET")
        return document.getProperty ("jobs", {}).isArray();

    // A body that is not JSON gives a void document, whose lookups return the void default and so
    // fail the test.
    const auto job = document.getProperty ("job", {});
    const auto state = job.getProperty ("state", {});
    return job.isObject() && state.isString() && state.toString().isNotEmpty();
}

bool isReachableReply (const JobHttpReply& reply)
{
    // Other client errors, such as 401 or 404, still prove that the service answered.
    if (reply.status == 0 || reply.status == 408 || reply.status >= 500)
        return false;
    if (reply.status == 429)
        return isQueueLimitReply (reply);
    return true;
}

JobHttpReply sendJobRequest (const juce::URL& url, const juce::String& method, const juce::String& extraHeaders,
                             int timeoutMs, const JobRequestContext& context)
{
    auto headers = extraHeaders;
    // Appended directly to the caller's text, so `extraHeaders` must be empty or end with a line
    // break.
    if (context.transportFlac && jobRequestPath (url).endsWith ("/result"))
        headers << "Accept: audio/flac, application/octet-stream;q=0.5\r\n";
    headers << processingDeviceHeader();

    auto reply = mayCarryCredentials (url) ? performJobRequest (url, method, headers, timeoutMs, context.cancel)
                                           : noReply();
    // Judged before reachability is reported: a 200 page that is no job document, as a network's
    // sign-in page may send, then counts as unreachable.
    if (! isPlausibleJobReply (url, method, reply))
        reply = noReply();

    // Runs on the calling thread before the reply is returned, and also after a refused address,
    // which reports false.
    if (context.reportReachability)
        context.reportReachability (isReachableReply (reply));
    return reply;
}

bool isUsableResultWav (const JobHttpReply& reply)
{
    const auto& body = reply.body;
    // 44 bytes hold the smallest usual PCM WAV header, and also keep the reads at offsets 0 to 11
    // inside the body.
    if (body.getSize() < 44)
        return false;

    const auto* bytes = static_cast<const char*> (body.getData());
    if (std::memcmp (bytes, "RIFF", 4) != 0 || std::memcmp (bytes + 8, "WAVE", 4) != 0)
        return false;
    // The RIFF size leaves out the first 8 bytes: a size of 36 needs a body of 44. The sum is made
    // in 64 bits so that a size near 4 GiB cannot wrap; extra bytes at the end are accepted.
    if ((juce::uint64) body.getSize() < (juce::uint64) juce::ByteOrder::littleEndianInt (bytes + 4) + 8)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (body.getData(), body.getSize(), false), true));
    if (reader == nullptr)
        return false;

    const auto channels = (juce::int64) reader->numChannels;
    // The channel range is tested before the division, so it never divides by zero. Dividing the
    // limit avoids overflow from multiplying a claimed length: two channels allow 268435456 / 8 =
    // 33554432 samples each.
    return reader->sampleRate > 0 && reader->lengthInSamples > 0 && channels >= 1 && channels <= 8
           && reader->lengthInSamples <= maxResultFloatBytes / (channels * 4)
           && claimedLengthFits (*reader, (juce::int64) body.getSize());
}
} // namespace qorm
