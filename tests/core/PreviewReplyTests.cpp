#include "core/PreviewReply.h"
#include "tests/support/StandInService.h"

#include <gtest/gtest.h>

using namespace qorm;
using namespace qorm::test;

namespace
{
juce::URL at (const StandInService& service, const std::string& path)
{
    return juce::URL (juce::String (service.baseUrl() + path));
}

// 2 * 1024 * 1024 bytes. It has to equal the limit that fetchPreviewReply applies, because the
// first test probes exactly this size and one byte more.
constexpr size_t cap = 2097152;
} // namespace

TEST (PreviewReply, BodyAtTheCapIsKeptWholeAndOneByteMoreIsRefused)
{
    StandInService service;
    service.respond ("GET", "/at", Reply::bytes (200, std::string (cap, 'a'), "audio/wav"));
    service.respond ("GET", "/over", Reply::bytes (200, std::string (cap + 1, 'a'), "audio/wav"));

    const auto whole = fetchPreviewReply (at (service, "/at"), "GET", {});
    EXPECT_EQ (whole.status, 200);
    EXPECT_EQ (whole.body.getSize(), cap);
    EXPECT_EQ (whole.header ("content-type"), "audio/wav");

    // The service answered 200, but an oversized body is replaced as a whole by a 500 with a JSON
    // error, so a caller handles it like a service error and never sees a truncated recording.
    const auto over = fetchPreviewReply (at (service, "/over"), "GET", {});
    EXPECT_EQ (over.status, 500);
    EXPECT_EQ (over.header ("Content-Type"), "application/json");
    const auto error = juce::JSON::parse (over.bodyText());
    EXPECT_EQ (error["status"].toString(), "error");
    EXPECT_EQ (error["message"].toString(), "The vocal preview could not be read. Try again.");
    EXPECT_FALSE (error.hasProperty ("code"));
}

TEST (PreviewReply, ServiceErrorsAndRedirectsComeBackAsTheyAre)
{
    StandInService service;
    service.respond ("GET", "/busy", Reply::json (503, R"({"message":"busy"})").withHeader ("Retry-After", "7"));
    service.respond ("GET", "/moved", Reply::redirect (302, "/target"));
    // Registered so that a followed redirect would succeed and be counted; the zero count below
    // then proves that the 302 was handed back instead.
    service.respond ("GET", "/target", Reply::json (200, "{}"));

    const auto busy = fetchPreviewReply (at (service, "/busy"), "GET", {});
    EXPECT_EQ (busy.status, 503);
    EXPECT_EQ (busy.header ("retry-after"), "7");
    EXPECT_EQ (busy.bodyText(), R"({"message":"busy"})");

    const auto moved = fetchPreviewReply (at (service, "/moved"), "GET", {});
    EXPECT_EQ (moved.status, 302);
    EXPECT_TRUE (moved.header ("Location").endsWith ("/target"));
    EXPECT_EQ (service.countRequests ("GET", "/target"), 0u);
}

TEST (PreviewReply, DroppedConnectionsGiveNoAnswer)
{
    StandInService service;
    service.respond ("GET", "/before", Reply::failing (Reply::Fault::dropBeforeReply));
    // Part of a reply may already have arrived here. It must be discarded, since a cut-off body
    // could otherwise pass for a complete one.
    service.respond ("GET", "/during", Reply::failing (Reply::Fault::dropMidBody, 1000, 200, std::string (5000, 'x')));

    for (auto* path : { "/before", "/during" })
    {
        const auto reply = fetchPreviewReply (at (service, path), "GET", {});
        EXPECT_EQ (reply.status, 0) << path;
        EXPECT_EQ (reply.body.getSize(), 0u) << path;
    }

    // With the service stopped, a failed connection must give the same status 0 as a dropped one.
    service.stop();
    EXPECT_EQ (fetchPreviewReply (at (service, "/before"), "GET", {}).status, 0);
}

TEST (PreviewReply, UploadsParametersMethodAndHeadersAreSent)
{
    StandInService service;
    service.respond ("POST", "/v1/vocal-previews", Reply::json (201, R"({"id":"p"})"));
    service.respond ("POST", "/v1/vocal-previews/p/cancel", Reply::json (200, "{}"));
    service.respond ("GET", "/v1/vocal-previews/p/status", Reply::json (200, R"({"status":"running"})"));

    const juce::String wav ("RIFF....WAVE");
    // Each withDataToUpload call adds a named part to the form. The explicit sizes keep the
    // terminating zero of the strings out of the parts.
    const auto upload = at (service, "/v1/vocal-previews")
                            .withDataToUpload ("toprocess", "preview.wav", juce::MemoryBlock (wav.toRawUTF8(), (size_t) wav.length()), "audio/wav")
                            .withDataToUpload ("metadata", "metadata.json", juce::MemoryBlock ("{}", 2), "application/json");
    EXPECT_EQ (fetchPreviewReply (upload, "POST", "Authorization: Bearer tok\r\n").status, 201);
    EXPECT_EQ (fetchPreviewReply (at (service, "/v1/vocal-previews/p/cancel").withParameter ("reason", "user"), "POST",
                                  "Authorization: Bearer tok\r\n").status, 200);
    EXPECT_EQ (fetchPreviewReply (at (service, "/v1/vocal-previews/p/status"), "GET",
                                  "Authorization: Bearer tok\r\nX-Qorm-Processing-Device: dev\r\n").status, 200);

    // The fetches above ran one after another, so the record is in call order: upload, cancel,
    // status.
    const auto seen = service.requests();
    ASSERT_EQ (seen.size(), 3u);
    EXPECT_EQ (seen[0].header ("authorization"), "Bearer tok");
    ASSERT_NE (seen[0].file ("toprocess"), nullptr);
    EXPECT_EQ (*seen[0].file ("toprocess"), wav.toStdString());
    ASSERT_NE (seen[0].file ("metadata"), nullptr);
    EXPECT_EQ (*seen[0].file ("metadata"), "{}");
    // A parameter on a POST travels in the form body, so the query stays empty.
    EXPECT_EQ (seen[1].body, "reason=user");
    EXPECT_EQ (seen[1].query, "");
    EXPECT_EQ (seen[2].method, "GET");
    EXPECT_EQ (seen[2].header ("x-qorm-processing-device"), "dev");
}

TEST (PreviewReply, CredentialsNeverTravelToAnAddressThatMayNotCarryThem)
{
    StandInService service;
    service.respond ("GET", "/open", Reply::json (200, "{}"));
    // 0.0.0.0 reaches this machine but is not a loopback name, so it counts as outside.
    const auto outside = juce::URL ("http://0.0.0.0:" + juce::String (service.port()) + "/open");

    // Either header alone is enough for a refusal. The second name is in lower case, so the match
    // must ignore case.
    for (auto headers : { "Authorization: Bearer tok\r\n", "x-qorm-processing-device: dev\r\n" })
        EXPECT_EQ (fetchPreviewReply (outside, "GET", headers).status, 0) << headers;
    EXPECT_EQ (fetchPreviewReply (outside.withParameter ("access_token", "tok"), "GET", {}).status, 0);
    // Status 0 alone would also fit a failed connection; the zero count shows that nothing was
    // sent.
    EXPECT_EQ (service.countRequests ("GET", "/open"), 0u);

    EXPECT_EQ (fetchPreviewReply (outside, "GET", "Accept: */*\r\n").status, 200)
        << "without credentials the address is reachable, so the refusals above were the rule's";
}
