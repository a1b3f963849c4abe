#include "catalog/SupportRequests.h"
#include "core/JsonValues.h"
#include "core/ServiceAddresses.h"
#include "tests/support/StandInCatalogService.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using test::Reply;
using test::StandInService;

// The stand-in as the API base address for one test.
struct SupportService
{
    // Members are built before this body runs, so the service already has its base URL here. On
    // the way out the destructor's body resets the addresses first, and only then are the members
    // destroyed.
    SupportService() { setServiceAddresses ({ juce::String (service.baseUrl()), juce::String (service.baseUrl()) }); }
    ~SupportService() { resetServiceAddresses(); }

    StandInService service;
    // Must stay below service, which it is built on: members are constructed in order of
    // declaration and destroyed in reverse.
    test::StandInCatalogService catalog { service };
};

// A JSON object whose one-line text is exactly the given size.
std::string replyOfBytes (size_t bytes)
{
    // The frame is 11 bytes long, so asking for 20 gives 9 letters of padding. A size below 11
    // would wrap round, as size_t has no negative values.
    const std::string frame = R"({"text":""})";
    return R"({"text":")" + std::string (bytes - frame.size(), 'x') + "\"}";
}

TEST (SupportRequests, RequestIdsAreHexadecimalDigitsAndHyphensUpToTheLimit)
{
    // The limit of 96 characters is inclusive. In "abcdefg" only the g is wrong, being the first
    // letter past the hexadecimal digits.
    const struct { juce::String id; bool accepted; } cases[] = {
        { "0123456789abcdefABCDEF-", true },
        { "f", true },
        { juce::String::repeatedString ("a", 96), true },
        { juce::String::repeatedString ("a", 97), false },
        { "", false },
        { "abc_def", false },
        { "abcdefg", false },
        { "abc def", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isSupportRequestId (c.id), c.accepted) << c.id;
}

TEST (SupportRequests, TheBodyCarriesTheFormInTheServiceOrderWithTheTokenAndTheContext)
{
    // The form leaves out request_id and form_token, which must appear in the body as null, and
    // has an extra field, which must not be passed on. The empty website stays an empty string.
    const auto form = juce::JSON::parse (R"({"website":"","message":"No sound","topic":"audio","extra":"dropped","screenshot":null})");
    const SupportContext context { "plugin", "VST3", "Linux", "Ableton Live 11" };
    const auto body = makeSupportRequestBody (form, "tok-1", context);

    EXPECT_TRUE (body.contains ("\n")) << "multi-line layout";
    const auto expected = juce::JSON::parse (R"({"request_id":null,"form_token":null,"topic":"audio","message":"No sound",
        "screenshot":null,"website":"","access_token":"tok-1",
        "context":{"source":"plugin","version":"2.0.3","format":"VST3","os":"Linux","daw":"Ableton Live 11"}})");
    // Parsing the body first keeps its line breaks and spacing out of the comparison.
    EXPECT_TRUE (jsonEquals (parseJsonDocument (body), expected)) << body;

    // For the standalone program the host name passed in is dropped and the daw field reads
    // "Standalone". For a plugin an empty host name stays empty.
    const auto standalone = makeSupportContext (true, "Standalone", "ignored host");
    EXPECT_EQ (standalone.source, "standalone");
    EXPECT_EQ (standalone.daw, "Standalone");
    EXPECT_FALSE (standalone.os.contains ("Mac OSX"));
    EXPECT_EQ (makeSupportContext (false, "VST3", {}).daw, "");
}

TEST (SupportRequests, RequestsReachTheServiceAsJsonWithTheTokenInTheBodyOnly)
{
    SupportService s;
    const auto sent = makeSupportRequestBody (juce::JSON::parse (R"({"message":"Help"})"), "catalog-token",
                                              { "plugin", "VST3", "Linux", "" });
    const auto reply = sendSupportRequest (supportEndpoints::request, sent);
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (reply.payload["ticket"].toString(), "T-1");

    const auto session = sendSupportRequest (supportEndpoints::session, "{}");
    EXPECT_EQ (session.status, 200);
    EXPECT_EQ (session.payload["session"].toString(), "support-session-1");

    const auto requests = s.service.requests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].path, "/v1/support/requests");
    EXPECT_EQ (requests[1].path, "/v1/support/session");
    EXPECT_EQ (requests[1].body, "{}");
    for (const auto& r : requests)
    {
        EXPECT_EQ (r.method, "POST");
        EXPECT_EQ (r.header ("content-type"), "application/json");
        // The token belongs in the JSON body, so it must not be repeated in a header.
        EXPECT_FALSE (r.hasHeader ("authorization"));
    }

    // The form is the same as before and only the token differs, so the 401 comes from the token.
    const auto refused = sendSupportRequest (supportEndpoints::request,
                                             makeSupportRequestBody (juce::JSON::parse (R"({"message":"Help"})"), "other", {}));
    EXPECT_EQ (refused.status, 401);
    EXPECT_EQ (refused.payload["status"].toString(), "error") << "the service's reply goes back as it is";
}

TEST (SupportRequests, BodyAndReplyCapsAndRedirects)
{
    SupportService s;
    const auto padded = [] (size_t bytes) { return juce::String (replyOfBytes (bytes)); };

    // The size is checked before anything is sent, so tooLarge is a local status and not one from
    // the service. A body of exactly the maximum size still goes out.
    EXPECT_EQ (sendSupportRequest (supportEndpoints::session, padded (maxSupportBodyBytes + 1)).status, supportStatus::tooLarge);
    EXPECT_EQ (s.service.requests().size(), 0u) << "an oversized body is never sent";
    EXPECT_EQ (sendSupportRequest (supportEndpoints::session, padded (maxSupportBodyBytes)).status, 200);

    // A reply one byte over the cap keeps its status of 200 but loses its payload, so callers
    // can't take the status alone as proof of data. Leaving out the length shows that the cap
    // applies to the bytes received, not just to a declared size. Status 0 stands for no reply at
    // all.
    const struct { const char* label; Reply reply; int status; bool payload; } cases[] = {
        { "a reply at the cap", Reply::json (200, replyOfBytes (maxSupportReplyBytes)), 200, true },
        { "one byte over", Reply::json (200, replyOfBytes (maxSupportReplyBytes + 1)), 200, false },
        { "over, without a length", Reply::json (200, replyOfBytes (maxSupportReplyBytes + 1)).sentWithoutLength(), 200, false },
        { "not JSON", Reply::bytes (502, "Bad gateway", "text/html"), 502, false },
        { "empty", Reply::json (204, ""), 204, false },
        { "a redirect", Reply::redirect (302, s.service.baseUrl() + "/v1/support/session"), 302, false },
        { "no connection", Reply::failing (Reply::Fault::dropBeforeReply), 0, false },
    };
    for (const auto& c : cases)
    {
        s.service.enqueue ("POST", "/v1/support/requests", c.reply);
        // Forgets the earlier rows' requests, so the count at the end of the loop covers this row
        // alone.
        s.service.clearRequests();
        const auto reply = sendSupportRequest (supportEndpoints::request, "{}");
        EXPECT_EQ (reply.status, c.status) << c.label;
        EXPECT_EQ (! reply.payload.isVoid(), c.payload) << c.label;
        // The redirect row points at the session address, so following it would show up here as a
        // request.
        EXPECT_EQ (s.service.countRequests ("POST", "/v1/support/session"), 0u) << c.label << ": redirects are not followed";
    }
}
} // namespace
} // namespace qorm
