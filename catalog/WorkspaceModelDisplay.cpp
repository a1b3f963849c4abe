/*
 * Serves catalogue pages from a small cache and otherwise sends one fetch per key, which later
 * requests for that key join. request checks the cache and the waiter list under one mutex and
 * sends after releasing it; the completion locks again, stores the page, and calls the waiters
 * once unlocked. Completions hold the shared State weakly and compare its generation to learn
 * whether their account is still current. setFavorite borrows the stored fetch and leaves the
 * pages alone, and fetchHttp is the transport when no other is given.
 */
#include "catalog/WorkspaceModelDisplay.h"

#include "catalog/CatalogEndpoints.h"
#include "core/ClipRecordValues.h"
#include "core/JsonValues.h"
#include "core/ServiceAddresses.h"

#include <map>
#include <mutex>
#include <vector>

namespace qorm
{
// Shared ownership lets a completion finish its work even if the display is destroyed meanwhile.
// The mutex guards the other members.
struct WorkspaceModelDisplay::State
{
    struct Page
    {
        juce::var page;
        juce::int64 fetchedAtMs = 0;
    };

    struct Waiter
    {
        PageCallback done;
        ChangeCallback changed;
    };

    std::mutex mutex;
    juce::String token;
    juce::uint64 generation = 0;
    CatalogFetch fetch;
    std::map<juce::String, Page> pages;
    // A non-empty list means that a fetch for the key is under way; the request that adds the
    // first entry is the one that sends it.
    std::map<juce::String, std::vector<Waiter>> pending;

    // Waiters are dropped without being called. The raised generation stops completions of earlier
    // fetches before they touch what the next account stores or waits for.
    void forgetAccount()   // with the mutex held
    {
        token.clear();
        pages.clear();
        pending.clear();
        ++generation;
    }

    // Call with the mutex held. With 64 pages cached, a new key makes 65, and the page with the
    // smallest fetch time is erased; that can be the new page itself if its time is the oldest.
    void storePage (const juce::String& key, const juce::var& page, juce::int64 fetchedAtMs)
    {
        pages[key] = { page, fetchedAtMs };
        while (pages.size() > maxCachedPages)
        {
            auto oldest = pages.begin();
            for (auto it = pages.begin(); it != pages.end(); ++it)
                if (it->second.fetchedAtMs < oldest->second.fetchedAtMs)
                    oldest = it;
            pages.erase (oldest);
        }
    }
};

namespace
{
juce::String catalogAddress (const char* path) { return apiUrl (path).toString (true); }

// Works on a clone because copies of a juce::var share one object, so removing the member in place
// would change it for the other holders too.
juce::var withoutMember (const juce::var& object, const juce::Identifier& name)
{
    auto copy = cloneJsonValue (object);
    if (auto* o = copy.getDynamicObject())
        o->removeProperty (name);
    return copy;
}
} // namespace

CatalogFetch withDefaultFetch (CatalogFetch fetch)
{
    if (fetch)
        return fetch;
    return [] (const juce::String& address, const juce::String& body, CatalogFetchCompletion completion) {
        WorkspaceModelDisplay::fetchHttp (address, body, std::move (completion));
    };
}

HttpRequest detail::makeCatalogHttpRequest (const juce::String& address, const juce::String& body)
{
    HttpRequest request;
    request.url = juce::URL (address);
    request.method = "POST";
    request.extraHeaders = "Content-Type: application/json\r\n";
    request.timeoutMs = WorkspaceModelDisplay::requestTimeoutMs;
    request.maxBodyBytes = WorkspaceModelDisplay::maxReplyBytes;

    auto text = body;
    if (! mayCarryCredentials (request.url))
    {
        // The token can only be taken out by parsing the finished text; a body that is no object
        // or has no token goes out as given.
        const auto parsed = parseJsonDocument (body);
        if (isJsonObject (parsed) && hasMember (parsed, "access_token"))
            text = juce::JSON::toString (withoutMember (parsed, "access_token"), true);
    }
    request.body.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    request.sendBody = true;
    return request;
}

void WorkspaceModelDisplay::fetchHttp (const juce::String& address, const juce::String& body,
                                       CatalogFetchCompletion completion)
{
    auto request = detail::makeCatalogHttpRequest (address, body);
    // Shared between the task and this function, which still needs the completion if the pool
    // refuses the task.
    auto shared = std::make_shared<CatalogFetchCompletion> (std::move (completion));
    const bool launched = launchBackgroundTask ([request, shared] {
        const auto result = performHttpRequest (request);
        // A reply cut short or over the cap is reported like a missing one, so half a document is
        // not taken for a page.
        const bool usable = result.status != 0 && ! result.overCap && ! result.truncated;
        if (*shared)
            (*shared) (usable ? result.status : 0, usable ? parseJsonDocument (result.bodyText()) : juce::var());
    });
    if (! launched && *shared)
        (*shared) (0, {});
}

WorkspaceModelDisplay::WorkspaceModelDisplay() : state (std::make_shared<State>()) {}

WorkspaceModelDisplay::~WorkspaceModelDisplay()
{
    // Fetches in flight hold only a weak reference; what they bring back is dropped.
    invalidate();
}

void WorkspaceModelDisplay::request (const juce::var& query, const juce::String& token, PageCallback done, bool refresh,
                                     CatalogFetch fetch, bool isPublic, bool busy, ChangeCallback changed,
                                     juce::int64 nowMs)
{
    if (! isPublic && token.isEmpty())
    {
        if (done)
            done ({});
        return;
    }

    const auto queryText = juce::JSON::toString (query, true);
    // The prefix keeps the public and account pages of one query apart. The key is the JSON text
    // itself, so the same members in another order make another key.
    const auto key = (isPublic ? "public " : "account ") + queryText;

    CatalogFetch fetchToUse;
    juce::uint64 generationAtStart = 0;
    {
        std::unique_lock<std::mutex> lock (state->mutex);
        // Public requests skip this test and leave the stored token alone, but a change of account
        // clears the cached public pages as well.
        if (! isPublic && token != state->token)
        {
            // Another account: nothing cached or waiting belongs to it.
            state->forgetAccount();
            state->token = token;
        }
        if (fetch)
            state->fetch = fetch;

        if (const auto cached = state->pages.find (key); cached != state->pages.end())
        {
            const auto age = nowMs - cached->second.fetchedAtMs;
            // A page 299999 ms old is served and one of 300000 ms is fetched again. A negative
            // age, after the clock was set back, counts as stale. busy takes the cached page even
            // when refresh is set.
            if (busy || (! refresh && age >= 0 && age <= freshPageMs))
            {
                // Copied under the lock because a completion may replace the page. The callback
                // runs unlocked, so it can call request again without blocking on the mutex.
                const auto page = cloneJsonValue (cached->second.page);
                lock.unlock();
                if (done)
                    done (page);
                return;
            }
        }

        auto& waiters = state->pending[key];
        // A refresh joins a fetch already under way too, and does not start a second one.
        waiters.push_back ({ std::move (done), std::move (changed) });
        if (waiters.size() > 1)
            return;   // joins the fetch already on its way
        fetchToUse = withDefaultFetch (state->fetch);
        generationAtStart = state->generation;
    }

    auto body = new juce::DynamicObject();
    body->setProperty ("query", query);
    if (! isPublic)
        body->setProperty ("access_token", token);

    std::weak_ptr<State> weak = state;
    // Sent with the mutex released: a fetch may complete at once on this thread, as fetchHttp does
    // when the pool refuses, and the completion locks the same mutex.
    fetchToUse (catalogAddress (catalogEndpoints::modelDisplay), juce::JSON::toString (juce::var (body), true),
                [weak, key, query, generationAtStart, nowMs] (int status, const juce::var& reply) {
                    const auto owner = weak.lock();
                    if (owner == nullptr)
                        return;

                    std::vector<State::Waiter> waiters;
                    juce::var page;
                    bool pageChanged = false;
                    {
                        const std::lock_guard<std::mutex> lock (owner->mutex);
                        // The account changed or invalidate ran since the send. Its waiters are
                        // already gone, and an entry under this key would belong to a newer fetch,
                        // so it must not be taken.
                        if (owner->generation != generationAtStart)
                            return;
                        if (const auto it = owner->pending.find (key); it != owner->pending.end())
                        {
                            // Taken out before the callbacks run, so a request made from one of
                            // them starts a new fetch instead of joining this finished one.
                            waiters = std::move (it->second);
                            owner->pending.erase (it);
                        }
                        if (status == 200 && isJsonObject (reply))
                        {
                            page = cloneJsonValue (reply);
                            const auto old = owner->pages.find (key);
                            // Compared before storePage overwrites the old entry. A first page for
                            // a key is not a change, and on a failed fetch the old page stays
                            // cached while the waiters get void.
                            pageChanged = old != owner->pages.end() && ! jsonEquals (old->second.page, page);
                            owner->storePage (key, page, nowMs);
                        }
                    }

                    for (auto& waiter : waiters)
                    {
                        // A clone per waiter keeps a callback that edits its page from altering
                        // the cache or what the next waiter gets.
                        if (waiter.done)
                            waiter.done (cloneJsonValue (page));
                        if (pageChanged && waiter.changed)
                        {
                            auto change = new juce::DynamicObject();
                            change->setProperty ("query", detail::copyJsonValue (query));
                            change->setProperty ("page", cloneJsonValue (page));
                            waiter.changed (juce::var (change));
                        }
                    }
                });
}

// Cached pages are not updated, so they show the earlier favourite until a fetch replaces them.
void WorkspaceModelDisplay::setFavorite (const juce::String& modelId, bool favorite, const juce::String& token,
                                         CatalogFetchCompletion done, CatalogFetch fetch)
{
    if (modelId.isEmpty() || token.isEmpty())
    {
        if (done)
            done (0, {});
        return;
    }
    // Unlike in request, a fetch passed in here is used once and not stored.
    if (! fetch)
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        fetch = state->fetch;
    }

    auto body = new juce::DynamicObject();
    body->setProperty ("access_token", token);
    body->setProperty ("model_id", modelId);
    body->setProperty ("favorite", favorite);
    withDefaultFetch (std::move (fetch)) (catalogAddress (catalogEndpoints::modelFavorite),
                                          juce::JSON::toString (juce::var (body), true),
                                          [done] (int status, const juce::var& reply) {
                                              if (done)
                                                  done (status, reply);
                                          });
}

// A change of account in request keeps the stored fetch; here it is dropped as well, so the
// default applies until a request brings another.
void WorkspaceModelDisplay::invalidate()
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    state->forgetAccount();
    state->fetch = nullptr;
}

juce::uint64 WorkspaceModelDisplay::generation() const
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    return state->generation;
}
} // namespace qorm
