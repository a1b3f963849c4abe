#include "platform/HttpTransport.h"
#include "tests/support/StandInService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace qorm;
using namespace qorm::test;

TEST (HttpTransport, CredentialsTravelOverHttpsOrToLoopbackOnly)
{
    // Plain http is allowed for all of 127.x.x.x and for localhost. A host name that merely begins
    // with 127, such as 127.0.0.1.example.com, can point anywhere and must be refused, so a test
    // on the prefix would not do.
    const struct { const char* url; bool allowed; } cases[] = {
        { "https://api.qorm.app/v1/jobs", true },
        { "http://api.qorm.app/v1/jobs", false },
        { "http://127.0.0.1:8080/v1/jobs", true },
        { "http://127.1.2.3/x", true },
        { "http://localhost:9/x", true },
        { "http://127.example.com/x", false },
        { "http://127.0.0.1.example.com/x", false },
        { "ftp://127.0.0.1/x", false },
        { "file:///etc/passwd", false },
        { "", false },
    };
    for (auto& c : cases)
        EXPECT_EQ (mayCarryCredentials (juce::URL (c.url)), c.allowed) << c.url;
}

TEST (HttpTransport, BodyCapKeepsAReplyAtTheCapAndRefusesOneByteMore)
{
    StandInService service;
    service.respond ("GET", "/at", Reply::bytes (200, std::string (4096, 'a'), "application/octet-stream"));
    service.respond ("GET", "/over", Reply::bytes (200, std::string (4097, 'a'), "application/octet-stream"));

    HttpRequest request;
    // The cap is inclusive: 4096 bytes pass, 4097 do not.
    request.maxBodyBytes = 4096;
    request.url = juce::URL (juce::String (service.baseUrl() + "/at"));
    const auto at = performHttpRequest (request);
    EXPECT_EQ (at.status, 200);
    EXPECT_FALSE (at.overCap);
    EXPECT_EQ (at.body.getSize(), 4096u);

    request.url = juce::URL (juce::String (service.baseUrl() + "/over"));
    const auto over = performHttpRequest (request);
    EXPECT_TRUE (over.overCap);
    // An oversized reply leaves no partial body behind that could be taken for a complete one.
    EXPECT_EQ (over.body.getSize(), 0u);
}

TEST (HttpTransport, SendsMethodHeadersAndBody)
{
    StandInService service;
    service.respond ("POST", "/echo", Reply::json (200, "{}"));
    service.respond ("DELETE", "/item", Reply::json (204, ""));

    // The method is left at its default, and the service must see a POST.
    HttpRequest post;
    post.url = juce::URL (juce::String (service.baseUrl() + "/echo"));
    post.extraHeaders = "Authorization: Bearer abc\r\nContent-Type: application/json\r\n";
    post.body.append ("{\"a\":1}", 7);
    // The service keeps requests in order of arrival, so this one is seen[0] and the DELETE below
    // is seen[1].
    EXPECT_EQ (performHttpRequest (post).status, 200);

    HttpRequest del;
    del.url = juce::URL (juce::String (service.baseUrl() + "/item"));
    del.method = "DELETE";
    EXPECT_EQ (performHttpRequest (del).status, 204);

    const auto seen = service.requests();
    ASSERT_EQ (seen.size(), 2u);
    EXPECT_EQ (seen[0].method, "POST");
    EXPECT_EQ (seen[0].body, "{\"a\":1}");
    EXPECT_EQ (seen[0].header ("authorization"), "Bearer abc");
    EXPECT_EQ (seen[0].header ("content-type"), "application/json");
    EXPECT_EQ (seen[1].method, "DELETE");
}

TEST (HttpTransport, AStalledReplyEndsWithTheTimeout)
{
    StandInService service;
    service.respond ("GET", "/silent", Reply::failing (Reply::Fault::stallBeforeReply));
    service.respond ("GET", "/halfway", Reply::failing (Reply::Fault::stallMidBody, 10, 200, std::string (1000, 'x')));

    // The shortest time-out the stream honours (it counts whole seconds); the preview
    // fetch's 15 s takes the same road.
    HttpRequest request;
    request.timeoutMs = 1000;

    request.url = juce::URL (juce::String (service.baseUrl() + "/silent"));
    const auto silent = performHttpRequest (request);
    // Nothing arrived before the time-out, so there is no status to report. The halfway reply
    // below did begin, and is marked truncated with the part of its body that came.
    EXPECT_EQ (silent.status, 0);
    EXPECT_EQ (silent.body.getSize(), 0u);

    request.url = juce::URL (juce::String (service.baseUrl() + "/halfway"));
    const auto halfway = performHttpRequest (request);
    EXPECT_TRUE (halfway.truncated);
    EXPECT_LT (halfway.body.getSize(), 1000u);

    service.releaseStalls();
}

TEST (HttpTransport, CancelEndsAStalledReadPromptly)
{
    StandInService service;
    service.respond ("GET", "/stall", Reply::failing (Reply::Fault::stallMidBody, 10, 200, std::string (1000, 'x')));

    HttpCancelToken token;
    HttpRequest request;
    request.url = juce::URL (juce::String (service.baseUrl() + "/stall"));
    // A minute, so that a quick end can only come from the cancel and not from the time-out.
    request.timeoutMs = 60000;

    // The pause of 200 ms lets the request get as far as the stalled body before it is cancelled.
    std::thread canceller ([&] { juce::Thread::sleep (200); token.cancel(); });
    const auto started = juce::Time::getMillisecondCounter();
    const auto result = performHttpRequest (request, &token);
    const auto took = juce::Time::getMillisecondCounter() - started;
    canceller.join();
    service.releaseStalls();

    EXPECT_TRUE (result.cancelled);
    // A cancel through the token drops the status, although the reply had begun; a stop through
    // shouldStop keeps it, as a later test shows.
    EXPECT_EQ (result.status, 0);
    EXPECT_LT (took, 2500u);

    EXPECT_TRUE (performHttpRequest (request, &token).cancelled) << "a cancelled token stays cancelled";
}

TEST (HttpTransport, ReadsOnlyTheBodiesTheCallerWants)
{
    StandInService service;
    auto big = Reply::bytes (200, {}, "application/octet-stream").withHeader ("X-Job", "7");
    // 64 * 1024 * 1024 = 67108864 bytes. The second case below sets no cap of its own and so
    // depends on the default cap being smaller than this.
    big.zeroBytes = 64u << 20;
    service.respond ("GET", "/big", big);

    struct Case
    {
        const char* what;
        // Changes the one setting a case is about; everything else in the request stays at its
        // default.
        std::function<void (HttpRequest&)> set;
        bool overCap, cancelled;
    } const cases[] = {
        { "a status the caller does not read", [] (HttpRequest& r) { r.wantsBody = [] (int status) { return status != 200; }; }, false, false },
        { "an announced length over the cap", [] (HttpRequest& r) { r.refuseAnnouncedOverCap = true; }, true, false },
        { "a caller that stops", [] (HttpRequest& r) { r.shouldStop = [] { return true; }; }, false, true },
    };
    for (const auto& c : cases)
    {
        HttpRequest request;
        request.url = juce::URL (juce::String (service.baseUrl() + "/big"));
        c.set (request);
        const auto result = performHttpRequest (request);
        // The status and headers are available in all three cases, even when the caller wants to
        // stop from the very start.
        EXPECT_EQ (result.status, 200) << c.what;
        EXPECT_EQ (result.header ("x-job"), "7") << c.what;
        EXPECT_EQ (result.body.getSize(), 0u) << c.what;
        EXPECT_EQ (result.overCap, c.overCap) << c.what;
        EXPECT_EQ (result.cancelled, c.cancelled) << c.what;
        // Leaving a body unread on purpose is not a truncation, so callers can tell it from a
        // broken connection.
        EXPECT_FALSE (result.truncated) << c.what;
    }
}

TEST (HttpTransport, ACallerStopEndsAStalledRead)
{
    StandInService service;
    service.respond ("GET", "/stall", Reply::failing (Reply::Fault::stallMidBody, 10, 200, std::string (1000, 'x')));

    // Atomic because the stopper thread sets it while the request polls it.
    std::atomic<bool> stop { false };
    HttpRequest request;
    request.url = juce::URL (juce::String (service.baseUrl() + "/stall"));
    request.timeoutMs = 60000;
    request.shouldStop = [&stop] { return stop.load(); };

    std::thread stopper ([&] { juce::Thread::sleep (200); stop = true; });
    const auto result = performHttpRequest (request);
    stopper.join();
    service.releaseStalls();

    EXPECT_TRUE (result.cancelled);
    EXPECT_EQ (result.status, 200) << "a stop keeps the status";
    // The bytes that came before the stop are not handed over.
    EXPECT_EQ (result.body.getSize(), 0u);
}

TEST (HttpTransport, BodiesArriveWholeAcrossAnInterimContinue)
{
    // Past a megabyte libcurl asks "Expect: 100-continue" first: the interim reply's
    // status and headers must give way to the real ones.
    StandInService service;
    service.respond ("POST", "/upload", Reply::json (201, R"({"stored":true})").withHeader ("X-Stored", "yes"));
    // Without an announced length the transport has nothing to compare the received size with; the
    // end of the reply itself must show that it is whole.
    service.respond ("GET", "/chunked", Reply::bytes (200, std::string (300000, 'c'), "text/plain").sentWithoutLength());

    HttpRequest upload;
    upload.url = juce::URL (juce::String (service.baseUrl() + "/upload"));
    upload.extraHeaders = "Content-Type: application/octet-stream\r\n";
    // 3145745 bytes, well past the megabyte, and not a round size, so the last piece sent is a
    // short one.
    const std::string big (3 * 1024 * 1024 + 17, 'u');
    upload.body.append (big.data(), big.size());
    const auto stored = performHttpRequest (upload);
    EXPECT_EQ (stored.status, 201);
    EXPECT_EQ (stored.header ("X-Stored"), "yes");
    EXPECT_EQ (stored.bodyText(), R"({"stored":true})");
    EXPECT_FALSE (stored.truncated);
    const auto seen = service.requests();
    ASSERT_EQ (seen.size(), 1u);
    // Proves that the interim reply really took part; without it the checks above would pass
    // without testing anything special.
    EXPECT_EQ (seen[0].header ("expect"), "100-continue");
    EXPECT_EQ (seen[0].body, big);

    HttpRequest chunked;
    chunked.url = juce::URL (juce::String (service.baseUrl() + "/chunked"));
    const auto read = performHttpRequest (chunked);
    EXPECT_EQ (read.status, 200);
    EXPECT_EQ (read.body.getSize(), 300000u);
    // A missing length must not be mistaken for a cut-off reply.
    EXPECT_FALSE (read.truncated);
}
