#include "platform/HttpTransport.h"

// Where Debian's libcurl is not the system's HTTP library, JUCE's URL stream
// carries the request (WinINet on Windows).
#if ! JUCE_LINUX

namespace qorm
{
HttpResult performHttpRequest (const HttpRequest& request, HttpCancelToken* cancel)
{
    HttpResult result;

    const bool hasBody = request.sendBody || request.body.getSize() > 0;
    auto url = hasBody ? request.url.withPOSTData (request.body) : request.url;

    juce::WebInputStream stream (url, hasBody || request.parametersInBody);
    stream.withExtraHeaders (request.extraHeaders)
          .withConnectionTimeout (request.timeoutMs)
          .withNumRedirectsToFollow (juce::jmax (0, request.maxRedirects));

    // A named method is always passed on: the stream's own choice follows whatever
    // body the URL carries, which a caller's "GET" must override.
    if (request.method.isNotEmpty())
        stream.withCustomRequestCommand (request.method);

    if (cancel != nullptr && ! cancel->attach ([&stream] { stream.cancel(); }))
    {
        result.cancelled = true;
        return result;
    }

    const bool connected = stream.connect (nullptr);
    auto wasCancelled = [cancel] { return cancel != nullptr && cancel->isCancelled(); };

    if (! connected || wasCancelled())
    {
        if (cancel != nullptr)
            cancel->detach();
        result.cancelled = wasCancelled();
        return result;
    }

    result.status = stream.getStatusCode();
    result.headers = stream.getResponseHeaders();

    if (request.wantsBody && ! request.wantsBody (result.status))
    {
        if (cancel != nullptr)
            cancel->detach();
        return result;
    }

    const auto cap = juce::jmax ((juce::int64) 0, request.maxBodyBytes);
    // A transfer already broken is left to the read below, which reports it as such.
    if (request.refuseAnnouncedOverCap && ! stream.isError() && stream.getTotalLength() > cap)
    {
        if (cancel != nullptr)
            cancel->detach();
        result.overCap = true;
        return result;
    }

    auto stopped = [&request] { return request.shouldStop != nullptr && request.shouldStop(); };
    {
        // Read at most one byte past the cap: enough to tell "at the cap" from "over it".
        juce::MemoryOutputStream out (result.body, false);
        juce::HeapBlock<char> buffer (65536);

        while (! stream.isExhausted() && ! wasCancelled() && ! stopped())
        {
            const auto want = (int) juce::jmin ((juce::int64) 65536, cap + 1 - (juce::int64) out.getDataSize());
            const auto got = stream.read (buffer.get(), juce::jmax (1, want));
            if (got <= 0)
                break;
            out.write (buffer.get(), (size_t) got);
            if ((juce::int64) out.getDataSize() > cap)
            {
                result.overCap = true;
                break;
            }
        }
    }

    if (cancel != nullptr)
        cancel->detach();

    if (wasCancelled())
    {
        result = {};
        result.cancelled = true;
        return result;
    }

    if (stopped())
    {
        result.body.reset();
        result.overCap = false;
        result.cancelled = true;
        return result;
    }

    if (result.overCap)
    {
        result.body.reset();
        return result;
    }

    // A transfer that broke off (a reset after the headers, or after an interim
    // "100 Continue") leaves the stream in error even when no length was announced.
    if (stream.isError())
        result.truncated = true;

    const auto announced = result.header ("Content-Length");
    if (announced.isNotEmpty() && announced.getLargeIntValue() > (juce::int64) result.body.getSize())
        result.truncated = true;

    return result;
}
} // namespace qorm

#endif
