/*
 * Tests when the public model list is loaded and how readers learn of changes. A load goes through
 * a fetch, its completion updates the shared State, and snapshot hands out a copy only if the
 * caller's revision is out of date. Two tests hold the completions and pass in the time, so they
 * run without a network or waiting. The last uses the real fetch and has to pump the message loop
 * for the reply to take effect.
 */
#include "catalog/WorkspacePublicCatalog.h"
#include "core/ServiceAddresses.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/StandInCatalogService.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
// Keeps completions unanswered so that a test can look at the catalogue while a load is still
// running. The lambda points back at this object, which must outlive the loads it serves.
struct HeldFetch
{
    std::vector<CatalogFetchCompletion> pending;
    std::vector<juce::String> addresses;
    CatalogFetch fetch()
    {
        return [this] (const juce::String& address, const juce::String&, CatalogFetchCompletion done) {
            addresses.push_back (address);
            pending.push_back (std::move (done));
        };
    }
};

TEST (PublicCatalog, LoadsAtMostOnceInFiveMinutesUnlessForcedAndNeverTwiceAtOnce)
{
    auto state = std::make_shared<WorkspacePublicCatalog::State>();
    WorkspacePublicCatalog catalog (state);
    HeldFetch held;
    const juce::int64 t0 = 1'000'000;

    // The result of load says whether a fetch was started, not whether models arrived.
    EXPECT_TRUE (catalog.load (false, held.fetch(), t0));
    EXPECT_TRUE (held.addresses.at (0).endsWith ("/models/list"));
    EXPECT_FALSE (catalog.load (true, held.fetch(), t0 + 1)) << "one load at a time, forced or not";
    held.pending[0] (200, juce::JSON::parse (R"({"models":[{"id":"a"}]})"));

    // At 299999 ms an unforced load is still too early, while a forced one starts after just 10
    // ms. The forced one is answered in the loop, because a load left open would block those that
    // follow.
    const struct { juce::int64 at; bool force, starts; } cases[] = {
        { t0 + 299999, false, false },
        { t0 + 10, true, true },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (catalog.load (c.force, held.fetch(), c.at), c.starts) << c.at - t0;
        if (c.starts)
            held.pending.back() (200, juce::JSON::parse (R"({"models":[]})"));
    }
    // Five minutes after the forced load began.
    EXPECT_FALSE (catalog.load (false, held.fetch(), t0 + 10 + 299999));
    // The five minutes count from the forced load at t0 + 10, not from the first one at t0. The
    // refusal one millisecond earlier shows that the boundary is exact.
    EXPECT_TRUE (catalog.load (false, held.fetch(), t0 + 10 + 300000));
    EXPECT_EQ (held.pending.size(), 3u);
}

TEST (PublicCatalog, SnapshotsFollowTheRevisionAndAFailureKeepsTheLastModels)
{
    auto state = std::make_shared<WorkspacePublicCatalog::State>();
    WorkspacePublicCatalog catalog (state);
    HeldFetch held;

    // No revision is -1, so passing it always brings a full snapshot.
    const auto initial = catalog.snapshot (-1);
    EXPECT_EQ ((int) initial["version"], 1);
    EXPECT_EQ (initial["models"].size(), 0);
    EXPECT_TRUE (catalog.snapshot ((juce::int64) initial["revision"]).isVoid()) << "the caller already holds it";

    catalog.load (false, held.fetch(), 0);
    // Starting a load is itself a change: the revision the caller held is now out of date, so it
    // gets a snapshot with the loading flag set.
    const auto loading = catalog.snapshot ((juce::int64) initial["revision"]);
    ASSERT_FALSE (loading.isVoid());
    EXPECT_TRUE ((bool) loading["loading"]);
    held.pending[0] (200, juce::JSON::parse (R"({"models":[{"id":"a"},{"id":"b"}]})"));

    const auto loaded = catalog.snapshot ((juce::int64) loading["revision"]);
    EXPECT_FALSE ((bool) loaded["loading"]);
    EXPECT_EQ (loaded["models"].size(), 2);
    EXPECT_EQ (loaded["error"].toString(), "");
    loaded["models"][0].getDynamicObject()->setProperty ("id", "changed");
    EXPECT_EQ (catalog.snapshot (-1)["models"][0]["id"].toString(), "a") << "snapshots are copies";

    catalog.load (true, held.fetch(), 1);
    // A failed reload sets the error and raises the revision so that readers notice, but the two
    // models from the earlier load stay.
    held.pending[1] (503, {});
    const auto failed = catalog.snapshot ((juce::int64) loaded["revision"]);
    EXPECT_EQ (failed["error"].toString(), WorkspacePublicCatalog::loadFailedMessage);
    EXPECT_EQ (failed["models"].size(), 2);
    EXPECT_GT ((juce::int64) failed["revision"], (juce::int64) loaded["revision"]);
}

TEST (PublicCatalog, LoadsFromTheStandInServiceAndDropsAReplyWhoseCatalogueIsGone)
{
    test::StandInService service;
    test::StandInCatalogService catalogService (service);
    setServiceAddresses ({ juce::String (service.baseUrl()), juce::String (service.baseUrl()) });
    BackgroundRequestPoolUser pool;

    auto state = std::make_shared<WorkspacePublicCatalog::State>();
    WorkspacePublicCatalog catalog (state);
    ASSERT_TRUE (catalog.load (false, {}, juce::Time::currentTimeMillis()));
    // The reply is applied through the message loop, so blocking this thread instead of pumping
    // would leave the loading flag set.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return ! (bool) catalog.snapshot (-1)["loading"]; }, 15000));
    EXPECT_EQ (catalog.snapshot (-1)["models"].size(), 3);

    // A load whose catalogue is gone by the time the reply comes drops it quietly.
    service.respond ("POST", "/models/list", test::Reply::json (200, R"({"models":[]})").withDelay (200));
    auto gone = std::make_shared<WorkspacePublicCatalog::State>();
    // The catalogue object is a temporary that ends with this statement. Once gone is reset, the
    // test holds no reference to the state while the load is still on its way.
    WorkspacePublicCatalog (gone).load (false, {}, 0);
    gone.reset();
    // The reply is delayed by 200 ms, so pumping for 400 ms leaves time for it to arrive after the
    // state was released.
    test::pumpMessagesFor (400);
    resetServiceAddresses();
}
} // namespace
} // namespace qorm
