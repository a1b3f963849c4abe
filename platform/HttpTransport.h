#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace qorm
{
// One HTTP exchange: libcurl driven directly on Linux, JUCE's URL stream (WinINet)
// elsewhere. The URL's parameters, post data and uploads make the body as JUCE's
// own stream would make them.
struct HttpRequest
{
    juce::URL url;
    juce::String method;            // empty: POST when a body is sent, else GET
    juce::String extraHeaders;      // "Name: value\r\n" lines, appended as they are
    juce::MemoryBlock body;         // sent when non-empty, or when sendBody is set
    bool sendBody = false;          // POST an empty body
    bool parametersInBody = false;  // the URL's parameters, post data and uploads go in the body (post-data form)
    int timeoutMs = 15000;          // connection time-out; a stall of as long also ends the read
    int maxRedirects = 0;           // redirects are never followed unless a caller asks
    juce::int64 maxBodyBytes = 2 * 1024 * 1024;
    std::function<bool (int status)> wantsBody;  // given the status; false leaves the body unread. Empty: always read
    std::function<bool()> shouldStop;            // asked between reads; true ends the read as cancelled. Empty: never
    bool refuseAnnouncedOverCap = false;         // a Content-Length above maxBodyBytes counts as over the cap, unread
};

struct HttpResult
{
    int status = 0;                 // 0: no connection, cancelled or refused before sending
    juce::StringPairArray headers;
    juce::MemoryBlock body;         // empty when the body was over the cap
    bool overCap = false;           // more than maxBodyBytes arrived
    bool truncated = false;         // fewer bytes than Content-Length announced
    bool cancelled = false;         // also set by shouldStop, which keeps the status and headers

    juce::String bodyText() const { return body.toString(); }
    juce::String header (const juce::String& name) const;   // case-insensitive
};

// Lets another thread abort a request in flight (a wait on a stalled reply ends at
// once here, within about a second on JUCE's stream).
class HttpCancelToken
{
public:
    void cancel();
    bool isCancelled() const noexcept { return cancelled.load(); }

private:
    friend HttpResult performHttpRequest (const HttpRequest&, HttpCancelToken*);
    // The request in flight hands over how to interrupt it; false when already cancelled.
    bool attach (std::function<void()> interrupt);
    void detach();

    std::atomic<bool> cancelled { false };
    std::mutex mutex;
    std::function<void()> interrupt;
};

// Blocking; call it on a background thread. Never throws.
HttpResult performHttpRequest (const HttpRequest& request, HttpCancelToken* cancel = nullptr);

// Whether a request to this address may carry a bearer token or another credential:
// https anywhere, plain http only to a loopback host.
bool mayCarryCredentials (const juce::URL& url);
bool isLoopbackHost (const juce::String& host);
} // namespace qorm
