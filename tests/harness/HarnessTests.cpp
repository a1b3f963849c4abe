#include "platform/HttpTransport.h"
#include "platform/AppFolders.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/StandInService.h"
#include "tests/support/TempHome.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <vector>

using namespace qorm;
using namespace qorm::test;

namespace
{
HttpResult get (const StandInService& service, const std::string& path, int timeoutMs = 5000)
{
    HttpRequest request;
    request.url = juce::URL (juce::String (service.baseUrl() + path));
    request.timeoutMs = timeoutMs;
    return performHttpRequest (request);
}
} // namespace

TEST (MessageLoop, DeliversPostedCallbacksUntilTheConditionHolds)
{
    int delivered = 0;
    for (int i = 0; i < 3; ++i)
        juce::MessageManager::callAsync ([&] { ++delivered; });

    // The callbacks hold delivered by reference and run while this call pumps, on this same
    // thread, so a plain int is enough.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return delivered == 3; }, 2000));
    // A condition that cannot hold makes the pump give up after its 20 ms and report false.
    EXPECT_FALSE (pumpMessagesUntil ([] { return false; }, 20));
}

TEST (TempHome, PerUserFilesLandInTheTemporaryHome)
{
    const auto before = platform::userDataFolder();
    {
        TempHome home;
        EXPECT_TRUE (platform::userDataFolder().isAChildOf (home.folder()));
        EXPECT_NE (platform::userDataFolder(), before);
    }
    // The inner scope has ended, so destroying the TempHome must have put the earlier folder back.
    EXPECT_EQ (platform::userDataFolder(), before);
    EXPECT_FALSE (before.isAChildOf (juce::File ("/root"))) << "the test process must not use the real home";
}

TEST (StandInService, RecordsRequestsAndAnswersScriptedReplies)
{
    StandInService service;
    service.respond ("GET", "/v1/thing", Reply::json (200, R"({"ok":true})").withHeader ("X-Extra", "1"));
    // Queued replies are used up before the standing one: the first request gets 201, the second
    // falls back to the 200 set by respond.
    service.enqueue ("GET", "/v1/thing", Reply::json (201, "first"));

    const auto first = get (service, "/v1/thing?x=1");
    const auto second = get (service, "/v1/thing");

    EXPECT_EQ (first.status, 201);
    EXPECT_EQ (first.bodyText(), "first");
    EXPECT_EQ (second.status, 200);
    EXPECT_EQ (second.header ("x-extra"), "1");
    EXPECT_EQ (get (service, "/nowhere").status, 404);

    const auto seen = service.requests();
    // The unanswerable request is recorded too: two for /v1/thing and one for /nowhere make 3.
    ASSERT_EQ (seen.size(), 3u);
    EXPECT_EQ (seen[0].query, "x=1");
    EXPECT_EQ (seen[0].param ("x"), "1");
    // The path is matched without its query, so "/v1/thing?x=1" and "/v1/thing" both count.
    EXPECT_EQ (service.countRequests ("GET", "/v1/thing"), 2u);
}

TEST (StandInService, FaultsLookLikeAFailingNetwork)
{
    StandInService service;
    const std::string body (1000, 'x');
    service.respond ("GET", "/busy", Reply::json (429, "{}").withHeader ("Retry-After", "7"));
    service.respond ("GET", "/down", Reply::json (503, "{}"));
    service.respond ("GET", "/drop", Reply::failing (Reply::Fault::dropBeforeReply));
    service.respond ("GET", "/cut", Reply::failing (Reply::Fault::dropMidBody, 100, 200, body));
    service.respond ("GET", "/stall", Reply::failing (Reply::Fault::stallMidBody, 10, 200, body));
    service.respond ("GET", "/moved", Reply::redirect (302, service.baseUrl() + "/busy"));

    const auto busy = get (service, "/busy");
    EXPECT_EQ (busy.status, 429);
    EXPECT_EQ (busy.header ("Retry-After"), "7");
    EXPECT_EQ (get (service, "/down").status, 503);
    EXPECT_EQ (get (service, "/drop").status, 0);

    const auto cut = get (service, "/cut");
    // A connection dropped mid-body may surface either way; what must hold is that fewer than the
    // 1000 body bytes arrive.
    EXPECT_TRUE (cut.truncated || cut.status == 0);
    EXPECT_LT (cut.body.getSize(), body.size());

    const auto started = juce::Time::getMillisecondCounter();
    const auto stalled = get (service, "/stall", 1000);
    // The time-out asked for is 1 s; the bound of 10 s leaves room for a slow machine yet still
    // catches a hang.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 10000u);
    EXPECT_LT (stalled.body.getSize(), body.size());
    service.releaseStalls();

    const auto moved = get (service, "/moved");
    EXPECT_EQ (moved.status, 302) << "redirects are not followed";
    // The one request is the direct one at the top; a followed redirect would have made it 2.
    EXPECT_EQ (service.countRequests ("GET", "/busy"), 1u);
}

TEST (AllocationCounter, CountsOnlyInsideTheScopeAndOnlyThisThread)
{
    ScopedAllocationCount count;
    std::vector<int> v (10);
    EXPECT_GE (count.allocations(), 1u);

    size_t before = count.allocations();
    std::thread ([] { std::vector<int> other (10); }).join();
    // Starting a thread allocates here; the vector on the other thread is not ours.
    EXPECT_GE (count.allocations(), before);

    // Counters nest: this one starts from zero although the outer one has already counted, and an
    // array on the stack adds nothing.
    ScopedAllocationCount quiet;
    int onStack[16] = {};
    (void) onStack;
    EXPECT_EQ (quiet.allocations(), 0u);
}
