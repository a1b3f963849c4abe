#pragma once

#include "core/BackgroundRequestPool.h"
#include "platform/HttpTransport.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace qorm
{
// How a catalogue request ends: the HTTP status (0 when no usable reply came) and the
// reply parsed as JSON (void when it was none).
using CatalogFetchCompletion = std::function<void (int status, const juce::var& reply)>;

// POSTs a JSON body to an address and completes, on a thread of its choosing.
using CatalogFetch = std::function<void (const juce::String& address, const juce::String& body, CatalogFetchCompletion)>;

// The given fetch, or WorkspaceModelDisplay::fetchHttp when it is empty.
CatalogFetch withDefaultFetch (CatalogFetch fetch);

// The voice-model pages that the workspace page browses: one cached page per query,
// at most one fetch per query in flight, shared by every request that asks for it
// meanwhile. Callable from any thread; callbacks run on the fetch's thread, or at once
// on the caller's when the cache answers.
class WorkspaceModelDisplay
{
public:
    using PageCallback = std::function<void (const juce::var& page)>;
    using ChangeCallback = std::function<void (const juce::var& change)>;

    static constexpr juce::int64 freshPageMs = 299999;   // a page this old is still served
    static constexpr int requestTimeoutMs = 10000;
    static constexpr juce::int64 maxReplyBytes = 8 * 1024 * 1024;
    static constexpr size_t maxCachedPages = 64;

    WorkspaceModelDisplay();
    ~WorkspaceModelDisplay();

    // POSTs the body as "application/json" on the background pool: no redirects, the
    // time-out above. An address that may not carry credentials (plain http to a host
    // that is not loopback) gets the body without its "access_token". The completion
    // runs on the pool thread, or at once with status 0 when the pool refuses the task.
    static void fetchHttp (const juce::String& address, const juce::String& body, CatalogFetchCompletion completion);

    // Answers from the cache (a page at most freshPageMs old, or any cached page while
    // busy), else starts or joins the query's fetch; done gets the page, void on
    // failure. When a fetch replaces a cached page with a different one, changed gets
    // {"query", "page"}. A request for another account's token first drops the
    // cache. A non-empty fetch replaces the one the display uses.
    void request (const juce::var& query, const juce::String& token, PageCallback done, bool refresh,
                  CatalogFetch fetch, bool isPublic, bool busy, ChangeCallback changed, juce::int64 nowMs);

    // Sends the favourite change for the account; done gets the status and reply (0 and
    // void at once when there is no model id or token).
    void setFavorite (const juce::String& modelId, bool favorite, const juce::String& token,
                      CatalogFetchCompletion done, CatalogFetch fetch);

    // Forgets token, pages, waiting requests and fetch; answers still on their way
    // belong to the old generation and are dropped.
    void invalidate();
    juce::uint64 generation() const;   // test seam

    struct State;

private:
    BackgroundRequestPoolUser pool;
    std::shared_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE (WorkspaceModelDisplay)
};

namespace detail
{
// The request fetchHttp sends for an address and body.
HttpRequest makeCatalogHttpRequest (const juce::String& address, const juce::String& body);
} // namespace detail
} // namespace qorm
