#include "cloud/JobAudioBodies.h"
#include "cloud/JobTransport.h"
#include "core/DeviceIdentifiers.h"
#include "core/ServiceAddresses.h"
#include "core/Wav16.h"
#include "tests/cloud/WavHeaderFixture.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInService.h"

#include <gtest/gtest.h>

#include <thread>

using namespace qorm;
using namespace qorm::test;

namespace
{
// Channel c runs at c + 1 times the base frequency, so the channels differ and swapped or
// duplicated ones would change the encoded bytes.
juce::AudioBuffer<float> tone (int channels, int samples)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, 0.3f * std::sin ((float) i * 0.01f * (float) (c + 1)));
    return b;
}

std::string bytesOf (const juce::MemoryBlock& block)
{
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

juce::MemoryBlock block (const std::string& s) { return juce::MemoryBlock (s.data(), s.size()); }

struct JobTransport : ::testing::Test
{
    StandInService service;
    ServiceAddressScope addresses { { service.baseUrl(), service.baseUrl() } };

    juce::URL url (const juce::String& path) const { return apiUrl (path); }
};
} // namespace

TEST_F (JobTransport, EveryReplyThatCameToNothingIsStatusZero)
{
    const auto wav = encodeWav16 (tone (2, 4410), 44100.0);
    juce::MemoryBlock flac;
    ASSERT_TRUE (encodeFlacUpload (wav, flac));
    const auto flacBytes = bytesOf (flac);
    const auto job = std::string (R"({"job":{"id":"x","state":"queued","revision":1}})");

    // Status 0 replaces a 200 whose body did not arrive whole or could not be decoded, so callers
    // need not tell a lost connection from a broken FLAC. The error statuses 503 and 404 pass
    // through: in the last case the FLAC label does not lead to a decoding failure, because the
    // reply was an error to begin with.
    const struct { const char* name; Reply reply; int status; } cases[] = {
        { "plain job reply", Reply::json (200, job), 200 },
        { "service error", Reply::json (503, "{}"), 503 },
        { "dropped before the reply", Reply::failing (Reply::Fault::dropBeforeReply), 0 },
        { "dropped mid-body", Reply::failing (Reply::Fault::dropMidBody, 10, 200, job), 0 },
        { "FLAC cut short", Reply::bytes (200, flacBytes.substr (0, flacBytes.size() / 2), "audio/flac"), 0 },
        { "FLAC that is not FLAC", Reply::bytes (200, std::string (100, 'x'), "audio/flac"), 0 },
        { "FLAC refused with an error status keeps its body", Reply::bytes (404, std::string ("{}"), "audio/flac"), 404 },
    };
    for (auto& c : cases)
    {
        service.respond ("GET", "/v1/jobs/x", c.reply);
        const auto reply = performJobRequest (url ("/v1/jobs/x"), "GET", {}, 5000, nullptr);
        EXPECT_EQ (reply.status, c.status) << c.name;
    }

    // The service holds its answer back beyond the 1000 ms allowed here; the release afterwards
    // frees the waiting connection.
    service.respond ("GET", "/v1/jobs/x", Reply::failing (Reply::Fault::stallBeforeReply));
    EXPECT_EQ (performJobRequest (url ("/v1/jobs/x"), "GET", {}, 1000, nullptr).status, 0) << "stalled past the time-out";
    service.releaseStalls();
}

TEST_F (JobTransport, FlacResultsArriveAsTheCanonicalWav)
{
    const auto wav = encodeWav16 (tone (2, 4410), 44100.0);
    juce::MemoryBlock flac, expected;
    ASSERT_TRUE (encodeFlacUpload (wav, flac));
    // The expected bytes come from the same decoder, so the test asks whether the transport
    // applies that conversion, not whether the codec itself is right.
    ASSERT_TRUE (decodeFlacResultToWav (flac, expected));
    service.respond ("GET", "/v1/jobs/x/result", Reply::bytes (200, bytesOf (flac), "audio/flac"));

    const auto reply = performJobRequest (url ("/v1/jobs/x/result"), "GET", {}, 5000, nullptr);
    ASSERT_EQ (reply.status, 200);
    // The service said audio/flac. The type changes along with the body, so the reply does not
    // claim to be FLAC once it holds WAV.
    EXPECT_EQ (reply.header ("content-type"), "application/octet-stream");
    EXPECT_TRUE (reply.body == expected);
    EXPECT_TRUE (isUsableResultWav (reply));
}

TEST_F (JobTransport, AddsAcceptForFlacResultsAndTheDeviceLineToEveryRequest)
{
    // 2 characters * 32 = 64 characters.
    const auto deviceToken = juce::String::repeatedString ("ab", 32);
    ASSERT_TRUE (writeProcessingDeviceToken (deviceToken));
    service.respond ("GET", "/v1/jobs/x/result", Reply::bytes (200, "RIFF", "application/octet-stream"));
    service.respond ("GET", "/v1/jobs/x", Reply::json (200, R"({"job":{"state":"queued"}})"));

    // The Accept line needs both conditions: FLAC switched on in the context and a path that asks
    // for a result. The device line and the caller's own Authorization are expected in all three.
    const struct { const char* path; bool flac; bool accept; } cases[] = {
        { "/v1/jobs/x/result", true, true },
        { "/v1/jobs/x/result", false, false },
        { "/v1/jobs/x", true, false },
    };
    for (auto& c : cases)
    {
        service.clearRequests();
        JobRequestContext context;
        context.transportFlac = c.flac;
        sendJobRequest (url (c.path), "GET", "Authorization: Bearer t\r\n", 5000, context);
        const auto seen = service.requests();
        ASSERT_EQ (seen.size(), 1u);
        EXPECT_EQ (seen[0].header ("authorization"), "Bearer t");
        EXPECT_EQ (seen[0].header ("x-qorm-processing-device"), deviceToken.toStdString());
        // An HTTP client may send an Accept header of its own, so the check looks for audio/flac
        // inside it instead of for the bare header.
        EXPECT_EQ (seen[0].hasHeader ("accept") && seen[0].header ("accept").find ("audio/flac") != std::string::npos, c.accept)
            << c.path << " flac " << c.flac;
    }

    // With the token file gone the next request has to leave the header out, not send it empty.
    // This also shows that the token is not kept from the earlier requests.
    processingDeviceTokenFile().deleteFile();
    service.clearRequests();
    sendJobRequest (url ("/v1/jobs/x"), "GET", {}, 5000, {});
    EXPECT_FALSE (service.requests().at (0).hasHeader ("x-qorm-processing-device"));
}

TEST_F (JobTransport, ImplausibleJobRepliesBecomeStatusZero)
{
    // What counts as plausible depends on path and method. A single job needs a state that is
    // non-empty text, and a list needs an array. Cancel, result and processing-access replies pass
    // with an empty body, and so does a 404, since an error carries no job to check.
    const struct { const char* path; const char* method; int status; const char* body; bool plausible; } cases[] = {
        { "/v1/jobs", "POST", 202, R"({"job":{"id":"a","state":"queued"}})", true },
        { "/v1/jobs", "POST", 202, R"({"job":{"id":"a"}})", false },
        { "/v1/jobs", "POST", 202, R"({"job":{"id":"a","state":""}})", false },
        { "/v1/jobs", "POST", 202, R"({"job":{"id":"a","state":3}})", false },
        { "/v1/jobs", "GET", 200, R"({"jobs":[]})", true },
        { "/v1/jobs", "GET", 200, R"({"jobs":{}})", false },
        { "/v1/jobs/x", "GET", 200, "not json", false },
        { "/v1/jobs/x/wait", "GET", 200, R"({"job":{"state":"running"}})", true },
        { "/v1/jobs/x/cancel", "POST", 200, "", true },
        { "/v1/jobs/x/result", "GET", 200, "", true },
        { "/v1/jobs/x", "GET", 404, "", true },
        { "/v1/processing-access", "GET", 200, "", true },
    };
    for (auto& c : cases)
    {
        JobHttpReply reply;
        reply.status = c.status;
        reply.body.append (c.body, strlen (c.body));
        EXPECT_EQ (isPlausibleJobReply (url (c.path), c.method, reply), c.plausible) << c.method << " " << c.path << " " << c.body;
    }

    // The service accepted with 202, yet the job has no state, so the caller sees 0, the same as
    // for a lost reply.
    service.respond ("POST", "/v1/jobs", Reply::json (202, R"({"job":{"id":"a"}})"));
    EXPECT_EQ (sendJobRequest (url ("/v1/jobs"), "POST", "Idempotency-Key: k\r\n", 5000, {}).status, 0);

    // Nesting deep enough to exhaust a thread's stack in a recursive parser is no job
    // document, and no queue limit either.
    const auto deep = "{\"job\":" + std::string (1000000, '[');
    service.respond ("GET", "/v1/jobs/x", Reply::json (200, deep));
    EXPECT_EQ (sendJobRequest (url ("/v1/jobs/x"), "GET", {}, 5000, {}).status, 0);
    JobHttpReply limited;
    limited.status = 429;
    limited.body.append (deep.data(), deep.size());
    // A 429 counts as reachable when its code names a queue limit. Reading that code means parsing
    // the body, so the nesting guard has to hold here as well.
    EXPECT_FALSE (isReachableReply (limited));

    // Under a base address with a path of its own, the job paths are still recognised.
    setServiceAddresses ({ juce::String (service.baseUrl() + "/api"), {} });
    // The base's "/api" and the query "after=3" are both stripped, and the result has no leading
    // slash. The plausibility rules depend on this form to recognise a path.
    EXPECT_EQ (jobRequestPath (apiUrl ("/v1/jobs/x/wait").withParameter ("after", "3")), "v1/jobs/x/wait");
}

TEST_F (JobTransport, ReachabilityFollowsTheStatus)
{
    // Most error statuses still prove that the service answered. The exceptions are 408 and the
    // 5xx cases, which count like no reply at all, and 429, which is reachable only with one of
    // the two queue codes: a plain slow-down or an empty body does not qualify.
    const struct { int status; const char* body; bool reachable; } cases[] = {
        { 0, "", false }, { 408, "", false }, { 500, "", false }, { 503, "", false },
        { 429, R"({"code":"too_many_jobs"})", true }, { 429, R"({"code":"device_queue_full"})", true },
        { 429, R"({"code":"slow_down"})", false }, { 429, "", false },
        { 200, "", true }, { 401, "", true }, { 404, "", true },
    };
    for (auto& c : cases)
    {
        JobHttpReply reply;
        reply.status = c.status;
        reply.body.append (c.body, strlen (c.body));
        EXPECT_EQ (isReachableReply (reply), c.reachable) << c.status << " " << c.body;
    }

    std::vector<bool> reported;
    JobRequestContext context;
    context.reportReachability = [&] (bool r) { reported.push_back (r); };
    service.respond ("GET", "/v1/jobs/x", Reply::json (200, R"({"job":{"state":"queued"}})"));
    service.respond ("GET", "/v1/jobs/y", Reply::failing (Reply::Fault::dropBeforeReply));
    sendJobRequest (url ("/v1/jobs/x"), "GET", {}, 5000, context);
    sendJobRequest (url ("/v1/jobs/y"), "GET", {}, 5000, context);
    // One report per request, in order and already made when the call returns: true for the job
    // reply, false for the dropped connection.
    EXPECT_EQ (reported, (std::vector<bool> { true, false }));
}

TEST (ResultCheck, AcceptsOnlyAWavTheWorkerCanDecode)
{
    // The RIFF size leaves out its own first 8 bytes, so 200 bytes of audio behind a 44-byte
    // header give 244 - 8 = 236; with 237 the body is one byte short. The memory limit counts
    // decoded floats: 33,554,432 frames * 2 channels * 4 bytes = 268,435,456, exactly 256 MiB.
    // That size is within the limit, but the case fails because only 64 bytes of samples are
    // present. The 12-byte case passes its length explicitly, as the text contains zeros.
    const struct { const char* name; juce::MemoryBlock body; bool usable; } cases[] = {
        { "stereo 16-bit", encodeWav16 (tone (2, 1000), 48000.0), true },
        { "mono, as long as its RIFF size", wavHeader (1, 44100, 200, 236, 200), true },
        { "one byte short of its RIFF size", wavHeader (1, 44100, 200, 237, 200), false },
        { "nine channels", wavHeader (9, 44100, 18 * 10, 36 + 180, 180), false },
        { "eight channels", wavHeader (8, 44100, 16 * 10, 36 + 160, 160), true },
        { "stereo beyond 256 MiB of floats", wavHeader (2, 44100, (33554432u + 1u) * 4u, 36, 64), false },
        { "stereo at 256 MiB of floats, with 64 bytes of them", wavHeader (2, 44100, 33554432u * 4u, 36, 64), false },
        { "stereo whose samples are all there", wavHeader (2, 44100, 64, 36 + 64, 64), true },
        { "not RIFF", block (std::string ("RIFX") + std::string (60, '\0')), false },
        { "shorter than a header", block (std::string ("RIFF\x10\0\0\0WAVE", 12)), false },
        { "no samples", wavHeader (1, 44100, 0, 36, 0), false },
    };
    for (auto& c : cases)
    {
        JobHttpReply reply;
        reply.status = 200;
        reply.body = c.body;
        EXPECT_EQ (isUsableResultWav (reply), c.usable) << c.name;
    }
}

TEST_F (JobTransport, CancelEndsABlockedRequestPromptly)
{
    const std::string body (100000, 'x');
    const struct { const char* name; Reply reply; } cases[] = {
        { "stalled before the reply", Reply::failing (Reply::Fault::stallBeforeReply) },
        { "stalled mid-body", Reply::failing (Reply::Fault::stallMidBody, 1000, 200, body) },
    };
    for (auto& c : cases)
    {
        service.respond ("GET", "/v1/jobs/x/wait", c.reply);
        HttpCancelToken token;
        // The 300 ms give the request time to block first, so the cancel has to interrupt a wait
        // in progress.
        std::thread canceller ([&] { juce::Thread::sleep (300); token.cancel(); });
        const auto started = juce::Time::getMillisecondCounter();
        const auto reply = performJobRequest (url ("/v1/jobs/x/wait"), "GET", {}, 15000, &token);
        const auto took = juce::Time::getMillisecondCounter() - started;
        // The thread refers to token, which belongs to this pass, so it must have finished before
        // the pass ends.
        canceller.join();
        service.releaseStalls();

        EXPECT_EQ (reply.status, 0) << c.name;
        // The cancel comes after about 300 ms, so 2500 ms leaves room for a slow machine while
        // staying far below the 15,000 ms time-out.
        EXPECT_LT (took, 2500u) << c.name << ": a cancel must not wait for the 15 s time-out";
    }
}
