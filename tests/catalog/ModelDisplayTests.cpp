#include "catalog/WorkspaceModelDisplay.h"
#include "core/JsonValues.h"
#include "core/ServiceAddresses.h"
#include "tests/support/StandInCatalogService.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace qorm
{
namespace
{
using test::Reply;
using test::StandInCatalogService;
using test::StandInService;

juce::var json (const juce::String& text) { return juce::JSON::parse (text); }

// A fetch that answers only when the test says so, recording what was asked.
struct HeldFetch
{
    // The completion outlives the fetch that delivered it, so a test can answer late, out of
    // order, with an error status, or not at all.
    struct Call
    {
        juce::String address, body;
        CatalogFetchCompletion completion;
    };
    std::vector<Call> calls;

    // The lambda keeps a pointer to this object, and the display goes on using it for later
    // requests that bring no fetch of their own. The HeldFetch must therefore stay in place for as
    // long as requests can start.
    CatalogFetch fetch()
    {
        return [this] (const juce::String& address, const juce::String& body, CatalogFetchCompletion done) {
            calls.push_back ({ address, body, std::move (done) });
        };
    }
    // The index counts fetches in the order they began. at() throws when no such fetch was made,
    // so a missing request ends the test instead of reading past the vector.
    void answer (size_t index, const juce::String& page) { calls.at (index).completion (200, json (page)); }
};

// Collects what one request was given.
struct Answers
{
    // Void answers are collected too, so the size of pages counts callbacks, not successes.
    std::vector<juce::var> pages, changes;
    WorkspaceModelDisplay::PageCallback done()
    {
        return [this] (const juce::var& page) { pages.push_back (page); };
    }
    WorkspaceModelDisplay::ChangeCallback changed()
    {
        return [this] (const juce::var& change) { changes.push_back (change); };
    }
};

struct FetchOutcome
{
    // Differs from 0, which the tests below expect when nobody answers.
    int status = -1;
    juce::var reply;
    std::thread::id thread;
};

// Turns the asynchronous fetch into a blocking call. The completion refers to the promise in this
// stack frame, so the function must not return before the completion has run, and it may run just
// once because a second set_value throws.
FetchOutcome fetchAndWait (const juce::String& address, const juce::String& body)
{
    std::promise<FetchOutcome> promise;
    auto future = promise.get_future();
    WorkspaceModelDisplay::fetchHttp (address, body, [&promise] (int status, const juce::var& reply) {
        promise.set_value ({ status, reply, std::this_thread::get_id() });
    });
    // EXPECT is needed here because gtest's ASSERT macros return without a value, which a function
    // returning FetchOutcome can't do.
    EXPECT_EQ (future.wait_for (std::chrono::seconds (15)), std::future_status::ready);
    return future.get();
}

TEST (ModelDisplayFetch, PostsJsonAndCompletesWithTheParsedReplyOnAPoolThread)
{
    BackgroundRequestPoolUser pool;
    StandInService service;
    service.respond ("POST", "/echo", Reply::json (200, R"({"status":"success","n":3})"));

    const auto outcome = fetchAndWait (juce::String (service.baseUrl()) + "/echo", R"({"access_token":"t","q":1})");
    EXPECT_EQ (outcome.status, 200);
    EXPECT_EQ ((int) outcome.reply["n"], 3);
    // The completion ran on a thread other than the caller's, so a callback given to fetchHttp has
    // to synchronise whatever it shares. Here the promise does that.
    EXPECT_NE (outcome.thread, std::this_thread::get_id());

    const auto seen = service.requests();
    ASSERT_EQ (seen.size(), 1u);
    EXPECT_EQ (seen[0].method, "POST");
    EXPECT_EQ (seen[0].header ("content-type"), "application/json");
    EXPECT_EQ (json (seen[0].body)["access_token"].toString(), "t") << "loopback may carry the token";
}

TEST (ModelDisplayFetch, ARedirectIsNotFollowedAndAnUnusableReplyReadsAsNoReply)
{
    BackgroundRequestPoolUser pool;
    StandInService service;
    service.respond ("POST", "/moved", Reply::redirect (302, service.baseUrl() + "/elsewhere"));
    service.respond ("POST", "/elsewhere", Reply::json (200, "{}"));
    service.respond ("POST", "/cut", Reply::failing (Reply::Fault::dropMidBody, 5, 200, R"({"models":[1,2,3,4,5,6]})"));

    const auto moved = fetchAndWait (juce::String (service.baseUrl()) + "/moved", "{}");
    // The redirect's own status comes back, and the zero count for /elsewhere shows that no second
    // request followed it, although a good reply was waiting there.
    EXPECT_EQ (moved.status, 302);
    EXPECT_EQ (service.countRequests ("POST", "/elsewhere"), 0u);

    const auto cut = fetchAndWait (juce::String (service.baseUrl()) + "/cut", "{}");
    // A connection cut in the middle of the body gives a void reply, so part of a list can't pass
    // for a whole page.
    EXPECT_TRUE (cut.reply.isVoid());

    // With the service stopped the completion still runs, with status 0, so a caller waiting for
    // it gets an answer.
    service.stop();
    const auto nobody = fetchAndWait (juce::String (service.baseUrl()) + "/echo", "{}");
    EXPECT_EQ (nobody.status, 0);
}

TEST (ModelDisplayFetch, TheTokenTravelsOnlyOverHttpsOrToLoopback)
{
    const juce::String body = R"({"access_token":"secret","query":{"page":1}})";
    // The last address starts with the loopback digits, but its host is 127.0.0.1.example.com.
    // Comparing only the start of the text would keep the token there, so the whole host has to
    // count.
    const struct { const char* address; bool keepsToken; } cases[] = {
        { "https://api.qorm.app/v2/models/display", true },
        { "http://127.0.0.1:9/v2/models/display", true },
        { "http://api.qorm.app/v2/models/display", false },
        { "http://127.0.0.1.example.com/v2/models/display", false },
    };
    for (const auto& c : cases)
    {
        const auto request = detail::makeCatalogHttpRequest (c.address, body);
        const auto sent = json (request.body.toString());
        EXPECT_EQ (sent.hasProperty ("access_token"), c.keepsToken) << c.address;
        // Searches the raw text as well as the parsed property, which would catch the token left
        // under another name or deeper in the body.
        EXPECT_FALSE (request.body.toString().contains ("secret") && ! c.keepsToken) << c.address;
        EXPECT_EQ ((int) sent["query"]["page"], 1) << "the rest of the body stays";
        EXPECT_EQ (request.maxRedirects, 0);
        EXPECT_EQ (request.timeoutMs, 10000);
        EXPECT_FALSE (request.extraHeaders.containsIgnoreCase ("authorization"));
    }
}

TEST (ModelDisplay, RequestsForOneQueryShareOneFetch)
{
    WorkspaceModelDisplay display;
    HeldFetch held;
    Answers first, second, other;
    const auto query = json (R"({"page":1,"pageSize":24})");

    // Only this request brings a fetch. The two after it pass an empty one, yet page 2 still
    // reaches held, so the display remembers the fetch it was given.
    display.request (query, "token", first.done(), false, held.fetch(), false, false, {}, 1000);
    display.request (json (R"({"page":1,"pageSize":24})"), "token", second.done(), false, {}, false, false, {}, 1001);
    display.request (json (R"({"page":2,"pageSize":24})"), "token", other.done(), false, {}, false, false, {}, 1002);
    // Three requests make two fetches: the two for page 1 are separately parsed objects and join
    // because their contents are equal, while page 2 needs its own.
    ASSERT_EQ (held.calls.size(), 2u);
    EXPECT_TRUE (held.calls[0].address.endsWith ("/v2/models/display"));
    EXPECT_EQ (json (held.calls[0].body)["access_token"].toString(), "token");
    EXPECT_EQ ((int) json (held.calls[0].body)["query"]["page"], 1);

    held.answer (0, R"({"models":["a"]})");
    ASSERT_EQ (first.pages.size(), 1u);
    ASSERT_EQ (second.pages.size(), 1u);
    EXPECT_EQ (first.pages[0]["models"][0].toString(), "a");
    // Answering page 1 leaves the request for page 2 waiting, as its fetch is still open.
    EXPECT_TRUE (other.pages.empty());

    // Callers get their own copies.
    first.pages[0].getDynamicObject()->setProperty ("models", "changed");
    EXPECT_EQ (second.pages[0]["models"][0].toString(), "a");
}

TEST (ModelDisplay, ACachedPageServesUntilItIsFiveMinutesOldOrAnyAgeWhileBusy)
{
    const juce::int64 t0 = 1'700'000'000'000;
    // A page's age is the row's time minus t0. At 299999 ms it is served from the cache and at
    // 300000 ms it is fetched again, so the limit itself already counts as too old. While busy, a
    // page 86,400,000 ms old is served even when a refresh is asked for, so busy outranks refresh.
    const struct { juce::int64 at; bool busy, refresh, fromCache; } cases[] = {
        { t0 + 299999, false, false, true },
        { t0 + 300000, false, false, false },
        { t0 + 5, false, true, false },          // an asked-for refresh
        { t0 + 86'400'000, true, false, true },  // busy: any page will do
        { t0 + 86'400'000, true, true, true },
        { t0 - 1, false, false, false },         // a clock that went back proves nothing
    };
    for (const auto& c : cases)
    {
        // Each row gets a new display, so a page cached by one row can't answer the next.
        WorkspaceModelDisplay display;
        HeldFetch held;
        Answers seed, later;
        const auto query = json (R"({"page":1})");
        display.request (query, "token", seed.done(), false, held.fetch(), false, false, {}, t0);
        held.answer (0, R"({"models":[1]})");

        display.request (query, "token", later.done(), c.refresh, {}, false, c.busy, {}, c.at);
        // One call is the seed's fetch alone, and a second means the cache was passed over. That
        // second fetch is left unanswered, which is why later then has no page.
        EXPECT_EQ (held.calls.size(), c.fromCache ? 1u : 2u) << c.at - t0;
        EXPECT_EQ (later.pages.size(), c.fromCache ? 1u : 0u) << c.at - t0;
    }
}

TEST (ModelDisplay, AFetchThatChangesACachedPageTellsTheCaller)
{
    WorkspaceModelDisplay display;
    HeldFetch held;
    Answers a, b, c;
    const auto query = json (R"({"page":3})");
    display.request (query, "token", a.done(), false, held.fetch(), false, false, a.changed(), 0);
    held.answer (0, R"({"models":[1]})");
    EXPECT_TRUE (a.changes.empty()) << "nothing was cached before";

    // The refresh flag is needed because the cached page is only 10 ms old and would otherwise be
    // served without a fetch, leaving nothing to compare.
    display.request (query, "token", b.done(), true, {}, false, false, b.changed(), 10);
    held.answer (1, R"({"models":[1]})");
    EXPECT_TRUE (b.changes.empty()) << "same page";

    display.request (query, "token", c.done(), true, {}, false, false, c.changed(), 20);
    held.answer (2, R"({"models":[1,2]})");
    // The cached list [1] became [1,2], so the caller hears of it once. The change names its query
    // beside the new page, which tells a listener which page to replace.
    ASSERT_EQ (c.changes.size(), 1u);
    EXPECT_EQ ((int) c.changes[0]["query"]["page"], 3);
    EXPECT_EQ (c.changes[0]["page"]["models"].size(), 2);
}

TEST (ModelDisplay, FailuresAnswerVoidAndAreNotCached)
{
    WorkspaceModelDisplay display;
    HeldFetch held;
    Answers a, b, signedOut;
    const auto query = json (R"({"page":1})");
    display.request (query, "token", a.done(), false, held.fetch(), false, false, {}, 0);
    // The body has the shape of a page, so the status 500 alone must make the answer void.
    held.calls[0].completion (500, json (R"({"models":[]})"));
    ASSERT_EQ (a.pages.size(), 1u);
    EXPECT_TRUE (a.pages[0].isVoid());

    display.request (query, "token", b.done(), false, {}, false, false, {}, 1);
    // Only 1 ms has passed and no refresh was asked for, so a second fetch proves that the failed
    // reply was not cached.
    EXPECT_EQ (held.calls.size(), 2u);
    held.calls[1].completion (200, json ("[1,2]"));   // not a page
    EXPECT_TRUE (b.pages.at (0).isVoid());

    // Without a token the void answer comes before request returns, and no fetch starts.
    display.request (query, "", signedOut.done(), false, {}, false, false, {}, 2);
    EXPECT_EQ (held.calls.size(), 2u) << "an account page needs an account";
    EXPECT_TRUE (signedOut.pages.at (0).isVoid());
}

TEST (ModelDisplay, InvalidateAndAnotherAccountDropWhatIsOnItsWay)
{
    WorkspaceModelDisplay display;
    HeldFetch held;
    Answers stale, fresh, other, publicAnswers;
    const auto query = json (R"({"page":1})");

    display.request (query, "token", stale.done(), false, held.fetch(), false, false, {}, 0);
    const auto before = display.generation();
    display.invalidate();
    EXPECT_EQ (display.generation(), before + 1);
    // The completion of a dropped fetch can still be called, since the network may answer at any
    // time. Its reply must simply reach nobody.
    held.answer (0, R"({"models":[1]})");
    EXPECT_TRUE (stale.pages.empty()) << "the answer belongs to the old generation";

    // The fetch went with the invalidation; this one brings its own.
    display.request (query, "token", fresh.done(), false, held.fetch(), false, false, {}, 1);
    // This request comes 1 ms after the first, so the second fetch also shows that the late reply
    // didn't slip into the cache.
    ASSERT_EQ (held.calls.size(), 2u);
    held.answer (1, R"({"models":[2]})");
    EXPECT_EQ (fresh.pages.size(), 1u);

    // Query and token match the page just cached, yet a third fetch starts, because the public
    // flag keeps the two kinds of page apart. The token passed in stays out of the public body.
    display.request (query, "token", {}, false, {}, true, false, {}, 2);   // public pages cache apart
    EXPECT_EQ (held.calls.size(), 3u);
    EXPECT_FALSE (json (held.calls[2].body).hasProperty ("access_token"));

    display.request (query, "another-token", other.done(), false, {}, false, false, {}, 3);
    EXPECT_EQ (held.calls.size(), 4u) << "another account never sees the first one's page";
    // Reply 2 belongs to the public request. Its 9 must not turn up in other, which waits for
    // reply 3.
    held.answer (2, R"({"models":[9]})");
    held.answer (3, R"({"models":[3]})");
    EXPECT_EQ ((int) other.pages.at (0)["models"][0], 3);
}

TEST (ModelDisplay, PagesAndFavouritesOverTheStandInService)
{
    StandInService service;
    StandInCatalogService catalog (service);
    setServiceAddresses ({ juce::String (service.baseUrl()), juce::String (service.baseUrl()) });
    WorkspaceModelDisplay display;

    // Refresh is set so that each call asks the service again instead of reading a page cached by
    // an earlier one.
    auto requestAndWait = [&] (const juce::String& token, bool isPublic) {
        std::promise<juce::var> promise;
        auto future = promise.get_future();
        display.request (json (R"({"page":1,"pageSize":24})"), token, [&promise] (const juce::var& page) { promise.set_value (page); },
                         true, {}, isPublic, false, {}, juce::Time::currentTimeMillis());
        EXPECT_EQ (future.wait_for (std::chrono::seconds (15)), std::future_status::ready);
        return future.get();
    };

    std::promise<int> favourite;
    display.setFavorite ("model-Bram", true, "catalog-token", [&favourite] (int status, const juce::var&) { favourite.set_value (status); }, {});
    // Waiting here matters: the page is requested only once the service has recorded the
    // favourite, so the page can show it.
    EXPECT_EQ (favourite.get_future().get(), 200);
    EXPECT_EQ (catalog.favorites(), std::set<std::string> { "model-Bram" });

    const auto page = requestAndWait ("catalog-token", false);
    ASSERT_EQ (page["models"].size(), 3);
    EXPECT_TRUE ((bool) page["models"][1]["favorite"]);
    // A public page lacks the property altogether, rather than carrying it as false.
    EXPECT_FALSE (requestAndWait ("", true)["models"][1].hasProperty ("favorite"));
    EXPECT_TRUE (requestAndWait ("wrong-token", false).isVoid());

    // There is no waiting on this variable, so the callback has to run before setFavorite returns.
    // A value still at -1 would mean it had not.
    int refused = -1;
    display.setFavorite ("model-Bram", false, "", [&refused] (int status, const juce::var&) { refused = status; }, {});
    EXPECT_EQ (refused, 0);
    resetServiceAddresses();
}
} // namespace
} // namespace qorm
