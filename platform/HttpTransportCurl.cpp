#include "platform/HttpTransport.h"

// On Linux the request drives libcurl itself: one multi handle that waits on
// libcurl's own sockets and timers, where JUCE's stream sleeps 100 ms whenever
// libcurl has no socket yet, which is at the start of every request.
#if JUCE_LINUX

#include <curl/curl.h>

#include <optional>

namespace qorm
{
namespace
{
// JUCE makes a URL's request body (form parameters, post data, multipart uploads)
// in members only its own stream may call. Access rules do not apply to the
// arguments of an explicit instantiation, which hands over pointers to them; should
// JUCE change those members, the build stops here rather than the body changing.
using BodyBuilder = void (juce::URL::*) (juce::String&, juce::MemoryBlock&, bool) const;
using BodyCheck = bool (juce::URL::*)() const;

BodyBuilder urlBodyBuilder();
BodyCheck urlHasBodyData();

template <BodyBuilder build, BodyCheck check>
struct UrlBodyAccess
{
    friend BodyBuilder urlBodyBuilder() { return build; }
    friend BodyCheck urlHasBodyData() { return check; }
};
template struct UrlBodyAccess<&juce::URL::createHeadersAndPostData, &juce::URL::hasBodyDataToSend>;

// How long a wait lasts at most before the caller's stop request is asked again.
constexpr int stopCheckIntervalMs = 250;
// Below this many bytes a second for a whole time-out the transfer counts as stalled.
constexpr long stallBytesPerSecond = 100;

bool curlReady()
{
    static const bool ready = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// Header lines as JUCE's stream reports them: "Name: value", repeats joined by ",".
juce::StringPairArray parseHeaderBlock (const juce::String& block)
{
    juce::StringPairArray pairs;
    for (const auto& line : juce::StringArray::fromLines (block))
    {
        if (line.isEmpty())
            continue;
        const auto key = line.upToFirstOccurrenceOf (": ", false, false);
        const auto value = line.fromFirstOccurrenceOf (": ", false, false);
        const auto previous = pairs[key];
        pairs.set (key, previous.isNotEmpty() ? previous + "," + value : value);
    }
    return pairs;
}

class CurlExchange
{
public:
    CurlExchange (const HttpRequest& r, HttpCancelToken* c)
        : request (r), cancel (c), cap (juce::jmax ((juce::int64) 0, r.maxBodyBytes))
    {
    }

    ~CurlExchange()
    {
        if (multi != nullptr && easy != nullptr)
            curl_multi_remove_handle (multi, easy);
        if (easy != nullptr)
            curl_easy_cleanup (easy);
        if (multi != nullptr)
            curl_multi_cleanup (multi);
        if (headerList != nullptr)
            curl_slist_free_all (headerList);
    }

    // False when the transfer cannot be set up: no connection, status 0.
    bool prepare();

    // Ends the wait under way at once; safe from any thread while the exchange lives.
    void interrupt() { curl_multi_wakeup (multi); }

    HttpResult run()
    {
        auto outcome = CURLE_OK;
        bool stoppedByCaller = false;
        for (;;)
        {
            int running = 0;
            if (curl_multi_perform (multi, &running) != CURLM_OK)
            {
                outcome = CURLE_RECV_ERROR;
                break;
            }

            bool done = false;
            int queued = 0;
            while (auto* message = curl_multi_info_read (multi, &queued))
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                {
                    outcome = message->data.result;
                    done = true;
                }

            if (done || running == 0 || wasCancelled())
                break;
            if (settled && stopRequested())
            {
                stoppedByCaller = true;
                break;
            }
            curl_multi_poll (multi, nullptr, 0, stopCheckIntervalMs, nullptr);
        }

        // A transfer that ended before a complete reply head (no connection, a
        // reset) is judged now, with whatever status arrived.
        if (! settled && ! wasCancelled())
            settle (outcome != CURLE_OK);
        body.reset();   // trims the body to what arrived

        if (wasCancelled())
        {
            result = {};
            result.cancelled = true;
            return result;
        }

        if (unwanted || refusedOverCap)
            return std::move (result);

        if (stoppedByCaller || stopRequested())
        {
            result.body.reset();
            result.overCap = false;
            result.cancelled = true;
            return std::move (result);
        }

        if (result.overCap)
        {
            result.body.reset();
            return std::move (result);
        }

        // A transfer that broke off (a reset after the headers, or after an interim
        // "100 Continue", a stall) is truncated even when no length was announced.
        if (outcome != CURLE_OK)
            result.truncated = true;

        const auto announced = result.header ("Content-Length");
        if (announced.isNotEmpty() && announced.getLargeIntValue() > (juce::int64) result.body.getSize())
            result.truncated = true;

        return std::move (result);
    }

private:
    bool wasCancelled() const { return cancel != nullptr && cancel->isCancelled(); }
    bool stopRequested() const { return request.shouldStop != nullptr && request.shouldStop(); }

    // The final reply's status and headers are in: decide whether its body is read.
    // False ends the transfer.
    bool settle (bool transferBroken);
    bool isFinalReplyHead() const;

    static size_t onHeader (char* data, size_t size, size_t count, void* user);
    static size_t onBody (char* data, size_t size, size_t count, void* user);
    static int onProgress (void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    const HttpRequest& request;
    HttpCancelToken* const cancel;
    const juce::int64 cap;

    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    juce::String address, method, userAgent;
    juce::MemoryBlock requestBody;

    juce::String responseHeaders;
    bool settled = false, unwanted = false, refusedOverCap = false;
    std::optional<juce::MemoryOutputStream> body;
    HttpResult result;
};

bool CurlExchange::prepare()
{
    if (! curlReady())
        return false;

    // The body and the method follow JUCE's stream, so a request sends the same
    // bytes on every platform.
    const bool hasBody = request.sendBody || request.body.getSize() > 0;
    const auto url = hasBody ? request.url.withPOSTData (request.body) : request.url;
    const bool parametersInBody = hasBody || request.parametersInBody;
    const bool sendsBody = (url.*urlHasBodyData())() || parametersInBody;

    auto headers = request.extraHeaders;
    if (headers.isNotEmpty() && ! headers.endsWithChar ('\n'))
        headers << "\r\n";
    if (sendsBody)
        (url.*urlBodyBuilder()) (headers, requestBody, parametersInBody);

    for (const auto& line : juce::StringArray::fromLines (headers))
        if (line.isNotEmpty())
            if (auto* grown = curl_slist_append (headerList, line.toRawUTF8()))
                headerList = grown;

    address = url.toString (! parametersInBody);
    const juce::String defaultMethod (sendsBody ? "POST" : "GET");
    method = request.method.isNotEmpty() ? request.method : defaultMethod;
    userAgent = juce::String ("curl/") + curl_version_info (CURLVERSION_NOW)->version;

    multi = curl_multi_init();
    easy = curl_easy_init();
    if (multi == nullptr || easy == nullptr)
        return false;

    bool ok = curl_easy_setopt (easy, CURLOPT_URL, address.toRawUTF8()) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_USERAGENT, userAgent.toRawUTF8()) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, request.maxRedirects > 0 ? 1L : 0L) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_MAXREDIRS, (long) juce::jmax (0, request.maxRedirects)) == CURLE_OK
           // Certificates are checked as libcurl checks them by default; said here so it stays so.
           && curl_easy_setopt (easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_HEADERDATA, this) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_WRITEDATA, this) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_XFERINFOFUNCTION, onProgress) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_XFERINFODATA, this) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;

    if (ok && headerList != nullptr)
        ok = curl_easy_setopt (easy, CURLOPT_HTTPHEADER, headerList) == CURLE_OK;

    if (ok && sendsBody)
        ok = curl_easy_setopt (easy, CURLOPT_POST, 1L) == CURLE_OK
          && curl_easy_setopt (easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) requestBody.getSize()) == CURLE_OK
          && curl_easy_setopt (easy, CURLOPT_POSTFIELDS, requestBody.getSize() > 0 ? requestBody.getData() : "") == CURLE_OK;

    if (ok && method != defaultMethod)
        ok = curl_easy_setopt (easy, CURLOPT_CUSTOMREQUEST, method.toRawUTF8()) == CURLE_OK;

    if (ok && request.timeoutMs > 0)
        ok = curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) request.timeoutMs) == CURLE_OK
          && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, stallBytesPerSecond) == CURLE_OK
          && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, (long) (request.timeoutMs + 999) / 1000) == CURLE_OK;

    return ok && curl_multi_add_handle (multi, easy) == CURLM_OK;
}

bool CurlExchange::settle (bool transferBroken)
{
    settled = true;
    long status = 0;
    curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &status);
    result.status = (int) status;
    result.headers = parseHeaderBlock (responseHeaders);

    if (request.wantsBody && ! request.wantsBody (result.status))
    {
        unwanted = true;
        return false;
    }

    curl_off_t announced = -1;
    curl_easy_getinfo (easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // A transfer already broken is reported as such, not as over the cap.
    if (request.refuseAnnouncedOverCap && ! transferBroken && announced > cap)
    {
        result.overCap = true;
        refusedOverCap = true;
        return false;
    }

    body.emplace (result.body, false);
    if (announced > 0 && announced <= cap)
        body->preallocate ((size_t) announced);
    return true;
}

bool CurlExchange::isFinalReplyHead() const
{
    long status = 0;
    curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200)
        return false;   // an interim reply; the real one follows
    const bool followed = request.maxRedirects > 0 && status >= 300 && status < 400
                          && parseHeaderBlock (responseHeaders).containsKey ("Location");
    return ! followed;
}

size_t CurlExchange::onHeader (char* data, size_t size, size_t count, void* user)
{
    auto& self = *static_cast<CurlExchange*> (user);
    const auto bytes = size * count;
    if (self.settled)
        return bytes;   // trailers after the body are not the reply's headers

    const auto line = juce::String::fromUTF8 (data, (int) bytes);
    if (! line.containsChar (':') && line.startsWithIgnoreCase ("HTTP/"))
        self.responseHeaders.clear();
    else if (line.trim().isNotEmpty())
        self.responseHeaders += line;
    else if (self.isFinalReplyHead() && ! self.settle (false))
        return 0;
    return bytes;
}

size_t CurlExchange::onBody (char* data, size_t size, size_t count, void* user)
{
    auto& self = *static_cast<CurlExchange*> (user);
    const auto bytes = size * count;
    if ((! self.settled && ! self.settle (false)) || ! self.body.has_value())
        return 0;

    // Keep at most one byte past the cap: enough to tell "at the cap" from "over it".
    const auto room = (size_t) (self.cap + 1 - (juce::int64) self.body->getDataSize());
    self.body->write (data, juce::jmin (bytes, room));
    if ((juce::int64) self.body->getDataSize() > self.cap)
    {
        self.result.overCap = true;
        return 0;
    }
    return bytes;
}

int CurlExchange::onProgress (void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<CurlExchange*> (user)->wasCancelled() ? 1 : 0;
}
} // namespace

HttpResult performHttpRequest (const HttpRequest& request, HttpCancelToken* cancel)
{
    CurlExchange exchange (request, cancel);
    if (! exchange.prepare())
        return {};
    if (cancel != nullptr && ! cancel->attach ([&exchange] { exchange.interrupt(); }))
    {
        HttpResult result;
        result.cancelled = true;
        return result;
    }
    auto result = exchange.run();
    if (cancel != nullptr)
        cancel->detach();
    return result;
}
} // namespace qorm

#endif
