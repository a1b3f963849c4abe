#include "platform/HttpTransport.h"
#include "core/AudioWriters.h"
#include "tests/support/StandInJobService.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <thread>

using namespace qorm;
using namespace qorm::test;

namespace
{
constexpr const char* token = "tok-123";

// Each channel gets its own pitch, so mixed-up channels would show. At sample 10, channel 0 holds
// 0.5 * sin (0.5), about 0.24, and channel 1 holds 0.5 * sin (1.0), about 0.42.
juce::AudioBuffer<float> sine (int channels, int samples)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, 0.5f * std::sin ((float) i * 0.05f * (float) (c + 1)));
    return b;
}

// Returns a complete file image as bytes. Samples are stored with 16 bits, so a decoded copy
// differs from the input by a rounding error.
std::string encode (const juce::AudioBuffer<float>& audio, bool flac)
{
    // The block is read only after the inner scope has destroyed the writer: that is when the last
    // data and the final header are written and the block is trimmed to the length really used.
    juce::MemoryBlock block;
    {
        std::unique_ptr<juce::AudioFormat> format;
        if (flac) format = std::make_unique<juce::FlacAudioFormat>();
        else      format = std::make_unique<juce::WavAudioFormat>();
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::MemoryOutputStream> (block, false);
        auto writer = qorm::makeAudioWriter (*format, stream, 44100.0, audio.getNumChannels(), 16);
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// Sizes out to what the file holds, so callers can check channels and length afterwards. Returns
// false, leaving out untouched, when the data is not in the chosen format.
bool decode (const juce::MemoryBlock& body, bool flac, juce::AudioBuffer<float>& out)
{
    std::unique_ptr<juce::AudioFormat> format;
    if (flac) format = std::make_unique<juce::FlacAudioFormat>();
    else      format = std::make_unique<juce::WavAudioFormat>();
    // The stream reads body in place, without a copy, so body must outlive the reader. The reader
    // owns the stream, and the final true has it deleted if opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (new juce::MemoryInputStream (body, false), true));
    if (reader == nullptr)
        return false;
    out.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    return reader->read (&out, 0, (int) reader->lengthInSamples, 0, true, true);
}

// The text is joined without JSON escaping, so arguments must not contain quotes or backslashes.
// The access token travels inside this document, not in a header.
std::string metadata (const std::string& requestId, const std::string& voice = "Alto", const std::string& accessToken = token)
{
    return R"({"operations":[{"type":"voice_conversion","voice":")" + voice + R"("}],"access_token":")" + accessToken
           + R"(","client_context":{"request_id":")" + requestId + R"(","clip_id":"clip-1"}})";
}

// Keeps only a reference, so the service must outlive the client. The tests declare the service
// first for that reason.
struct Client
{
    StandInJobService& service;

    // A non-empty url wins over path; create uses this to pass a URL that already carries its
    // upload parts. No credentials are added here, which lets tests send requests without a token
    // on purpose.
    HttpResult send (const std::string& method, const std::string& path, const std::string& headers = {},
                     int timeoutMs = 5000, juce::URL url = {})
    {
        HttpRequest request;
        request.url = url.isEmpty() ? juce::URL (juce::String (service.baseUrl() + path)) : url;
        request.method = method;
        // Only a POST sends a body, so the upload parts attached to a URL go out with it.
        request.sendBody = method == "POST";
        request.extraHeaders = headers;
        request.timeoutMs = timeoutMs;
        request.maxBodyBytes = 64 * 1024 * 1024;
        return performHttpRequest (request);
    }

    // Adds the bearer token, unlike a plain send ("GET", ...), which is how the 401 cases are
    // made.
    HttpResult get (const std::string& path, int timeoutMs = 5000)
    {
        return send ("GET", path, std::string ("Authorization: Bearer ") + token + "\r\n", timeoutMs);
    }

    // Sends audio and metadata as two upload parts. There is no Authorization header, since the
    // token sits in meta, and an empty key leaves the Idempotency-Key header out altogether rather
    // than sending it blank.
    HttpResult create (const std::string& key, const std::string& audio, bool flac, const std::string& meta)
    {
        auto url = juce::URL (juce::String (service.baseUrl() + "/v1/jobs"))
                       .withDataToUpload ("toprocess", flac ? "take.flac" : "take.wav",
                                          juce::MemoryBlock (audio.data(), audio.size()),
                                          flac ? "audio/flac" : "application/x-octet-stream")
                       .withDataToUpload ("metadata", "take.wav", juce::MemoryBlock (meta.data(), meta.size()), "text/plain");
        return send ("POST", {}, key.empty() ? std::string() : "Idempotency-Key: " + key + "\r\n", 10000, url);
    }
};

// A reply that is not JSON or has no job gives a void value, so a later check on its fields fails
// instead of crashing.
juce::var job (const HttpResult& r) { return juce::JSON::parse (r.bodyText())["job"]; }
} // namespace

TEST (StandInJobService, CreateIsIdempotentPerKeyAndRefusesAKeyReusedForAnotherBody)
{
    StandInJobService service;
    service.setAccessToken (token);
    Client client { service };
    const auto audio = encode (sine (2, 4410), true);

    const auto first = client.create ("key-a", audio, true, metadata ("key-a"));
    // Same key and same content: the answer is 202 again, but with the first job's id and no
    // second job.
    const auto again = client.create ("key-a", audio, true, metadata ("key-a"));
    ASSERT_EQ (first.status, 202);
    ASSERT_EQ (again.status, 202);
    EXPECT_EQ (job (first)["id"], job (again)["id"]);
    EXPECT_EQ (job (first)["state"].toString(), "queued");
    EXPECT_EQ ((int) job (first)["revision"], 1);
    EXPECT_EQ (service.jobCount(), 1u);

    // Only the voice differs from the first upload, and that is enough to make the key's reuse an
    // error.
    EXPECT_EQ (client.create ("key-a", audio, true, metadata ("key-a", "Tenor")).status, 422);
    EXPECT_EQ (client.create ("key-b", audio, true, metadata ("key-b")).status, 202);
    EXPECT_EQ (client.create ("", audio, true, metadata ("x")).status, 400);
    EXPECT_EQ (client.create ("key-c", audio, true, metadata ("key-c", "Alto", "wrong")).status, 401);
    EXPECT_EQ (client.create ("key-d", "not audio", false, metadata ("key-d")).status, 422);
    // Of all the requests above only key-a and key-b made a job; the refused ones left nothing
    // behind.
    EXPECT_EQ (service.jobCount(), 2u);

    const auto jobs = service.jobs();
    EXPECT_TRUE (jobs[0].uploadWasFlac);
    EXPECT_EQ (jobs[0].uploadFileName, "take.flac");
    EXPECT_EQ (juce::JSON::parse (juce::String (jobs[0].clientContextJson))["request_id"].toString(), "key-a");
}

TEST (StandInJobService, JobsMoveThroughRevisionsAndLongPollsWakeOnChange)
{
    StandInJobService service;
    service.setAccessToken (token);
    // With 0 as its second value the plan does not move by itself here: the held wait below still
    // finds revision 1, and advance makes the next step.
    service.setJobPlan (JobPlan { JobPlan::succeeding().steps, 0 });
    service.setLongPollHoldMs (300);
    Client client { service };

    const auto id = job (client.create ("k", encode (sine (1, 1000), false), false, metadata ("k")))["id"].toString().toStdString();
    ASSERT_FALSE (id.empty());

    // A wait with nothing new is held, then answers the unchanged job.
    const auto held = juce::Time::getMillisecondCounter();
    const auto quiet = client.get ("/v1/jobs/" + id + "/wait?after=1");
    // The hold is set to 300 ms; checking for 250 leaves some slack for timer differences.
    EXPECT_GE (juce::Time::getMillisecondCounter() - held, 250u);
    EXPECT_EQ ((int) job (quiet)["revision"], 1);

    HttpResult woken;
    std::thread waiter ([&] { woken = client.get ("/v1/jobs/" + id + "/wait?after=1"); });
    // Gives the waiter time to reach the service, so that advance wakes a wait already being held.
    // Should the request arrive later, revision 2 is still newer than 1 and is the right answer.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    service.advance (id);
    // The join must come before woken is read, because the other thread writes it.
    waiter.join();
    EXPECT_EQ ((int) job (woken)["revision"], 2);
    EXPECT_EQ (job (woken)["state"].toString(), "running");
    EXPECT_EQ (job (woken)["stage"].toString(), "harmony");

    EXPECT_EQ (client.send ("POST", "/v1/jobs/" + id + "/cancel", std::string ("Authorization: Bearer ") + token + "\r\n").status, 200);
    const auto cancelled = client.get ("/v1/jobs/" + id);
    EXPECT_EQ (job (cancelled)["state"].toString(), "cancelled");
    // Every change of state counts: 1 when created, 2 after advance, 3 after the cancel.
    EXPECT_EQ ((int) job (cancelled)["revision"], 3);
    // A cancelled job exists but has no result, hence 409 and not 404.
    EXPECT_EQ (client.get ("/v1/jobs/" + id + "/result").status, 409);

    EXPECT_EQ (client.send ("GET", "/v1/jobs/" + id).status, 401) << "no bearer token";
    EXPECT_EQ (client.get ("/v1/jobs/00000000-0000-0000-0000-000000000000").status, 404);

    service.setLongPollSupported (false);
    // The job still exists and 3 is its current revision, so the 405 comes from the switched-off
    // wait alone.
    EXPECT_EQ (client.get ("/v1/jobs/" + id + "/wait?after=3").status, 405);
}

TEST (StandInJobService, TimedPlanEndsInItsLastStateAndTheResultIsTheUploadScaled)
{
    StandInJobService service;
    service.setAccessToken (token);
    // This plan runs on its own timer, so the test never calls advance and follows the job only by
    // waiting.
    service.setJobPlan (JobPlan::succeeding (5));
    service.setResultGain (0.25f);
    Client client { service };

    const auto original = sine (2, 8000);
    const auto id = job (client.create ("k", encode (original, true), true, metadata ("k")))["id"].toString().toStdString();

    juce::var state;
    // Each answer's revision becomes the next request's "after", starting from 1, the revision of
    // a new job. If the job stopped in another state, no newer revision would come and the check
    // inside would end the test instead of looping forever.
    for (int revision = 1; state.toString() != "succeeded";)
    {
        const auto r = client.get ("/v1/jobs/" + id + "/wait?after=" + std::to_string (revision));
        ASSERT_EQ (r.status, 200);
        ASSERT_GT ((int) job (r)["revision"], revision) << "each answer carries a newer revision";
        revision = job (r)["revision"];
        state = job (r)["state"];
    }

    // The upload was FLAC both times; the result's format follows the Accept header of each fetch,
    // and without one it is WAV.
    for (const bool flac : { true, false })
    {
        const auto r = client.send ("GET", "/v1/jobs/" + id + "/result",
                                    std::string ("Authorization: Bearer ") + token + "\r\n"
                                        + (flac ? "Accept: audio/flac, application/octet-stream;q=0.5\r\n" : ""));
        ASSERT_EQ (r.status, 200);
        EXPECT_EQ (r.header ("Content-Type"), flac ? "audio/flac" : "application/octet-stream");
        juce::AudioBuffer<float> processed;
        ASSERT_TRUE (decode (r.body, flac, processed));
        ASSERT_EQ (processed.getNumChannels(), 2);
        ASSERT_EQ (processed.getNumSamples(), original.getNumSamples());
        // Checks every 97th sample of the second channel, 83 in all. The tolerance is two 16-bit
        // steps, about 0.00006, to cover rounding in the encoded files. At sample 97 the original
        // is 0.5 * sin (9.7), about -0.136, so about -0.034 is expected.
        for (int i = 0; i < original.getNumSamples(); i += 97)
            EXPECT_NEAR (processed.getSample (1, i), 0.25f * original.getSample (1, i), 2.0f / 32768.0f);
    }
    // One fetch for each of the two formats.
    EXPECT_EQ (service.jobs()[0].resultFetches, 2);
}

TEST (StandInJobService, FaultsHitTheScriptedAttemptOfTheirRequestKind)
{
    StandInJobService service;
    service.setAccessToken (token);
    // The single step is already the final state, so results can be fetched without advancing or
    // waiting.
    service.setJobPlan (JobPlan { { { "succeeded", "", "" } }, 0 });
    Client client { service };
    const auto audio = encode (sine (1, 4000), true);

    // A reply lost after the service created the job: the retry with the same key finds it.
    service.failNext (JobRequestKind::create, JobFault::droppedBeforeReply());
    EXPECT_EQ (client.create ("k", audio, true, metadata ("k")).status, 0);
    EXPECT_EQ (service.jobCount(), 1u);
    const auto retried = client.create ("k", audio, true, metadata ("k"));
    EXPECT_EQ (retried.status, 202);
    EXPECT_EQ (service.jobCountForKey ("k"), 1u);
    const auto id = job (retried)["id"].toString().toStdString();

    // Attempts are counted per request kind from 1. The four reads below therefore give 200, 503,
    // 429 and 200 in that order; an extra job read in between would shift the faults.
    service.failOn (JobRequestKind::job, 2, JobFault::withStatus (503));
    service.failOn (JobRequestKind::job, 3, JobFault::rateLimited (7, "too_many_jobs"));
    EXPECT_EQ (client.get ("/v1/jobs/" + id).status, 200);
    EXPECT_EQ (client.get ("/v1/jobs/" + id).status, 503);
    const auto limited = client.get ("/v1/jobs/" + id);
    EXPECT_EQ (limited.status, 429);
    EXPECT_EQ (limited.header ("Retry-After"), "7");
    EXPECT_EQ (juce::JSON::parse (limited.bodyText())["code"].toString(), "too_many_jobs");
    EXPECT_EQ (client.get ("/v1/jobs/" + id).status, 200);
    // Attempts answered with a fault count as well.
    EXPECT_EQ (service.attempts (JobRequestKind::job), 4);

    const auto resultPath = "/v1/jobs/" + id + "/result";
    // An undisturbed fetch, kept as the measure for the delayed one at the end.
    const auto whole = client.get (resultPath);
    ASSERT_EQ (whole.status, 200);

    service.failNext (JobRequestKind::result, JobFault::truncated (100));
    const auto cut = client.get (resultPath);
    EXPECT_EQ (cut.status, 200);
    // Status 200 with a short body: the transport gives no hint in the status, so whoever uses the
    // bytes has to notice that the audio is incomplete. A drop mid-body, next, is reported by the
    // transport itself.
    EXPECT_EQ (cut.body.getSize(), 100u) << "looks complete to the transport";

    service.failNext (JobRequestKind::result, JobFault::droppedMidBody());
    const auto dropped = client.get (resultPath);
    EXPECT_TRUE (dropped.status == 0 || dropped.truncated);

    service.failNext (JobRequestKind::result, JobFault::stalled());
    const auto started = juce::Time::getMillisecondCounter();
    // The short time-out ends this read; the service would otherwise keep the reply stalled until
    // releaseStalls.
    EXPECT_EQ (client.get (resultPath, 500).status, 0);
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 3000u);
    service.releaseStalls();

    service.failNext (JobRequestKind::result, JobFault::delayed (200));
    const auto late = juce::Time::getMillisecondCounter();
    // A delay within the time-out costs only time: the body arrives at full size.
    EXPECT_EQ (client.get (resultPath).body.getSize(), whole.body.getSize());
    EXPECT_GE (juce::Time::getMillisecondCounter() - late, 180u);
}

TEST (StandInJobService, JobListPagesNewestFirstWithCursors)
{
    StandInJobService service;
    service.setAccessToken (token);
    // The service's limit of 2 overrides the 100 asked for below, so five jobs come as pages of 2,
    // 2 and 1.
    service.setListPageLimit (2);
    Client client { service };
    const auto audio = encode (sine (1, 500), false);
    for (int i = 0; i < 5; ++i)
        client.create ("key-" + std::to_string (i), audio, false, metadata ("key-" + std::to_string (i)));

    std::vector<std::string> seen;
    std::string cursor;
    int pages = 0;
    do
    {
        const auto page = juce::JSON::parse (client.get ("/v1/jobs?limit=100" + (cursor.empty() ? std::string() : "&before=" + cursor)).bodyText());
        for (auto& j : *page["jobs"].getArray())
            seen.push_back (j["client_context"]["request_id"].toString().toStdString());
        // An empty cursor marks the last page. The cap of 10 pages in the loop condition stops a
        // cursor that never runs out.
        cursor = page["next_cursor"].toString().toStdString();
        ++pages;
    } while (! cursor.empty() && pages < 10);

    EXPECT_EQ (pages, 3);
    EXPECT_EQ (seen, (std::vector<std::string> { "key-4", "key-3", "key-2", "key-1", "key-0" }));
    EXPECT_EQ (client.send ("GET", "/v1/jobs?limit=20").status, 401);
}

TEST (StandInJobService, LegacyUploadAndServiceDocuments)
{
    StandInJobService service;
    service.setAccessToken (token);
    Client client { service };

    // Turns off job creation only as far as /v1/jobs goes; the upload to /submit further down must
    // still work.
    service.setJobsApiAvailable (false);
    const auto audio = encode (sine (1, 3000), false);
    EXPECT_EQ (client.create ("k", audio, false, metadata ("k")).status, 404);

    // This older form names the voice at the top level, with no list of operations and no client
    // context.
    const std::string settings = std::string (R"({"voice":"Alto","access_token":")") + token + "\"}";
    auto url = juce::URL (juce::String (service.baseUrl() + "/submit"))
                   .withDataToUpload ("toprocess", "take.wav", juce::MemoryBlock (audio.data(), audio.size()), "application/x-octet-stream")
                   .withDataToUpload ("metadata", "take.wav", juce::MemoryBlock (settings.data(), settings.size()), "text/plain");
    // There is no job to poll here: the processed audio comes back in the reply to the upload
    // itself.
    const auto legacy = client.send ("POST", {}, {}, 10000, url);
    ASSERT_EQ (legacy.status, 200);
    EXPECT_EQ (legacy.header ("Content-Type"), "application/octet-stream");
    juce::AudioBuffer<float> processed;
    EXPECT_TRUE (decode (legacy.body, false, processed));
    EXPECT_EQ (processed.getNumSamples(), 3000);

    // Sent without a token, and still answered: this document is open, unlike
    // /v1/processing-access below.
    const auto transport = client.send ("GET", "/v1/jobs/audio-transport");
    EXPECT_EQ (juce::JSON::parse (transport.bodyText())["upload"]["codec"].toString(), "flac");
    // The text given replaces the whole document for later requests.
    service.setAudioTransportDocument (R"({"schema_version":1,"upload":{"codec":"wav"}})");
    EXPECT_EQ (juce::JSON::parse (client.send ("GET", "/v1/jobs/audio-transport").bodyText())["upload"]["codec"].toString(), "wav");

    EXPECT_EQ (client.send ("GET", "/v1/processing-access").status, 401);
    EXPECT_TRUE ((bool) juce::JSON::parse (client.get ("/v1/processing-access").bodyText())["choir"]);
}
