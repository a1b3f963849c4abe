#include "account/BrowserSignIn.h"
#include "core/ServiceAddresses.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInService.h"

#include <gtest/gtest.h>

#include <future>

using namespace qorm;
using namespace qorm::test;

namespace
{
class BrowserSignInTransport : public ::testing::Test
{
protected:
    // The reply as the callback gets it, or void when it never came.
    juce::var request (const juce::String& operation, const juce::var& body, const juce::String& token = {})
    {
        // Shared ownership keeps the promise alive inside the callback even if this function has
        // already timed out and returned, so a late reply still has somewhere to go.
        auto promise = std::make_shared<std::promise<juce::var>>();
        auto future = promise->get_future();
        BrowserSignIn::requestWithSession (operation, body, [promise] (juce::var reply) { promise->set_value (reply); }, token);
        // The wait blocks the test thread, so the callback has to run elsewhere or before
        // requestWithSession returns. A timeout yields void, which matches none of the expected
        // objects and so fails the comparison.
        if (future.wait_for (std::chrono::seconds (20)) != std::future_status::ready)
            return {};
        return future.get();
    }

    juce::var replyTo (const Reply& reply)
    {
        // Routes go first so that the reply registered next is the one in force, which lets a test
        // call this repeatedly for the same path.
        service.clearRoutes();
        service.respond ("POST", "/v1/auth/browser/redeem", reply);
        return request ("redeem", json ("{}"));
    }

    BackgroundRequestPoolUser pool;   // an ownerless job would be dropped
    StandInService service;
    // Must stay below service, because members are initialised in declaration order and this one
    // reads service.baseUrl().
    ServiceAddressScope addresses { { service.baseUrl(), service.baseUrl() } };
};

// A JSON object text of exactly the given size.
std::string jsonObjectOfSize (size_t size)
{
    const std::string head = "{\"status\":\"success\",\"pad\":\"";
    const std::string tail = "\"}";
    // The frame takes 27 + 2 = 29 bytes, so size 16384 gets 16355 padding characters. A size under
    // 29 would wrap the unsigned subtraction.
    return head + std::string (size - head.size() - tail.size(), 'p') + tail;
}
} // namespace

TEST_F (BrowserSignInTransport, PostsJsonAndSendsTheSessionTokenOnlyWhereItBelongs)
{
    const auto longest = juce::String::repeatedString ("t", 512);
    // A token becomes a bearer header for start, native/redeem and native/finish. It is left out
    // for other operations, when empty, when it holds a line break, or when longer than 512
    // characters: 512 is sent, 513 is not. The request itself still goes out without it.
    const struct { const char* operation; juce::String token; bool bearer; } cases[] = {
        { "start", "session-token", true },
        { "native/redeem", "session-token", true },
        { "native/finish", "session-token", true },
        { "start", longest, true },
        { "redeem", "session-token", false },
        { "cancel", "session-token", false },
        { "options", "session-token", false },
        { "start", longest + "t", false },
        { "start", "session\ntoken", false },
        { "start", "session\rtoken", false },
        { "start", {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.operation) + " " + c.token.substring (0, 20).toStdString());
        const std::string path = std::string ("/v1/auth/browser/") + c.operation;
        service.clearRequests();
        service.respond ("POST", path, Reply::json (200, R"({"status":"success"})"));

        const auto body = json (R"({"device_code":"d","state":"s"})");
        const auto reply = request (c.operation, body, c.token);
        EXPECT_EQ (oneLine (reply), oneLine (json (R"({"status":"success","http_status":200})")));

        const auto seen = service.requests();
        ASSERT_EQ (seen.size(), 1u);
        EXPECT_EQ (seen[0].method, "POST");
        EXPECT_EQ (seen[0].path, path);
        EXPECT_EQ (seen[0].header ("content-type"), "application/json");
        EXPECT_EQ (seen[0].header ("cache-control"), "no-store");
        // Both sides pass through the same parser and printer, so whitespace differences in the
        // sent text don't matter.
        EXPECT_EQ (oneLine (json (juce::String (seen[0].body))), oneLine (body));
        EXPECT_EQ (seen[0].hasHeader ("authorization"), c.bearer);
        if (c.bearer)
        {
            EXPECT_EQ (seen[0].header ("authorization"), "Bearer " + c.token.toStdString());
        }
    }
}

TEST_F (BrowserSignInTransport, EveryReplyIsAnObjectWithItsStatus)
{
    // An object reply keeps its own status up to 499. From 500 on, or when the body is not a
    // usable object, status becomes network_error, even if the body said success. http_status
    // still carries the real code, and is 0 when no reply came. The nested case is valid JSON of
    // about 600 bytes, so depth rejects it, not size.
    const struct { const char* why; Reply reply; const char* expected; } cases[] = {
        { "a 404 with JSON", Reply::json (404, R"({"status":"not_found"})"), R"({"status":"not_found","http_status":404})" },
        { "a 499 with JSON", Reply::json (499, R"({"status":"closed"})"), R"({"status":"closed","http_status":499})" },
        { "a 500 with JSON", Reply::json (500, R"({"status":"success"})"), R"({"status":"network_error","http_status":500})" },
        { "a 503", Reply::json (503, "{}"), R"({"status":"network_error","http_status":503})" },
        { "a JSON array", Reply::json (200, R"([{"status":"success"}])"), R"({"status":"network_error","http_status":200})" },
        { "a bare string", Reply::json (200, R"("success")"), R"({"status":"network_error","http_status":200})" },
        { "no JSON", Reply::bytes (200, "<html></html>", "text/html"), R"({"status":"network_error","http_status":200})" },
        { "an empty body", Reply::json (200, ""), R"({"status":"network_error","http_status":200})" },
        { "nesting past the bound", Reply::json (200, "{\"a\":" + std::string (300, '[') + std::string (300, ']') + "}"),
          R"({"status":"network_error","http_status":200})" },
        { "a body cut short", Reply::failing (Reply::Fault::dropMidBody, 10, 200, R"({"status":"success","pad":"xxxxxxxx"})"),
          R"({"status":"network_error","http_status":200})" },
        { "a redirect, not followed", Reply::json (302, R"({"status":"moved"})").withHeader ("Location", "/v1/auth/browser/cancel"),
          R"({"status":"moved","http_status":302})" },
        { "no reply at all", Reply::failing (Reply::Fault::dropBeforeReply), R"({"status":"network_error","http_status":0})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        service.clearRequests();
        EXPECT_EQ (oneLine (replyTo (c.reply)), oneLine (json (c.expected)));
        EXPECT_EQ (service.countRequests ("POST", "/v1/auth/browser/cancel"), 0u);
    }
}

TEST_F (BrowserSignInTransport, RepliesAreCappedAtSixteenKilobytes)
{
    const auto atCap = replyTo (Reply::json (200, jsonObjectOfSize (16384)));
    EXPECT_EQ (atCap["status"].toString(), "success");
    EXPECT_EQ (atCap["pad"].toString().length(), 16384 - 29) << "every byte was used";

    // One byte more discards the whole body rather than truncating it; the 201 shows that the real
    // HTTP code survives.
    const auto overCap = replyTo (Reply::json (201, jsonObjectOfSize (16385)));
    EXPECT_EQ (oneLine (overCap), oneLine (json (R"({"status":"network_error","http_status":201})")));
}

TEST_F (BrowserSignInTransport, TheBodyIsTakenWhenTheRequestIsMade)
{
    service.respond ("POST", "/v1/auth/browser/cancel", Reply::json (200, "{}"));
    auto body = json (R"({"device_code":"before"})");
    auto promise = std::make_shared<std::promise<void>>();
    BrowserSignIn::requestWithSession ("cancel", body, [promise] (juce::var) { promise->set_value(); }, {});
    // Copies of a juce::var share the same DynamicObject, so this change would reach the service
    // if the body were turned into text later, on the background job.
    body.getDynamicObject()->setProperty ("device_code", "after");
    ASSERT_EQ (promise->get_future().wait_for (std::chrono::seconds (20)), std::future_status::ready);
    EXPECT_EQ (json (juce::String (service.requests().at (0).body))["device_code"].toString(), "before");
}

TEST_F (BrowserSignInTransport, AnApiHostWithoutHttpsGetsNoRequest)
{
    setServiceAddresses ({ "http://api.qorm.example", service.baseUrl() });
    // The callback still fires, with the same object as for a connection that gave no reply.
    EXPECT_EQ (oneLine (request ("start", json (R"({"state":"s"})"), "session-token")),
               oneLine (json (R"({"status":"network_error","http_status":0})")));
}
