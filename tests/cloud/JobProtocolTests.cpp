/*
 * Runs the job client against a ScriptedJobService, which hands out prepared replies by method and
 * path and records calls, sleeps, stages, status documents and saved identities. A run creates a
 * job or continues a saved one, follows it with plain or long polls and then fetches the result.
 * The tests script the replies first, start the run and compare the records afterwards. The last
 * reply of a script is repeated when it is asked for again, so a single 503 stands for a service
 * that stays down.
 */
#include "cloud/JobProtocol.h"

#include "tests/cloud/ScriptedJobService.h"

#include <gtest/gtest.h>

using namespace qorm;
using namespace qorm::test;

namespace
{
const juce::URL createAddress ("https://api.qorm.test/v1/jobs");
const juce::URL legacyAddress ("https://api.qorm.test/submit");
// The fields are job id, request key and fingerprint. newJob and keyOnly hold the same values: one
// is where a run starts, the other what must still be saved when a create has no usable answer.
// cleared keeps the fingerprint, unlike the wholly empty JobHandle {} expected after a refused
// create.
const JobHandle newJob { {}, testKey, testFingerprint };
const JobHandle savedJob { testJobId, testKey, testFingerprint };
const JobHandle keyOnly { {}, testKey, testFingerprint };
const JobHandle cleared { {}, {}, testFingerprint };

// The smallest create reply the client can follow: a job object with an id in the expected form.
JobHttpReply accepted()
{
    return reply (202, "{\"job\": {\"id\": \"" + testJobId + "\", \"state\": \"queued\"}}");
}

JobHttpReply error (const juce::String& message, const juce::String& code = {})
{
    return makeJobErrorReply (message, code);
}

// Each call makes a new client, so nothing carries over between runs except what the service
// object records.
JobHttpReply run (ScriptedJobService& service, const JobHandle& handle, const juce::String& token = "tok")
{
    auto client = service.client();
    return client.runCloudJob (createAddress, legacyAddress, token, handle);
}
} // namespace

// Every way a run can end: the reply handed back and the job identity left saved.
TEST (JobProtocol, EndStates)
{
    // The expected reply is compared by status and body only. The legacy and delivered rows send a
    // content type that the expectation leaves out.
    struct Row
    {
        const char* name;
        JobHandle start;
        std::function<void (ScriptedJobService&)> setUp;
        JobHttpReply expected;
        std::optional<JobHandle> savedAfter;   // nullopt: nothing was reported
    };

    const auto jobs = [] (ScriptedJobService& s) { return s.jobPath(); };
    // What stays saved depends on whether the job may still exist. A run stopped early, or one
    // whose create gave an unusable id, keeps the request key so that the same create can be
    // repeated. A refused poll, cancel or fetch keeps the full identity. A job that ended, is gone
    // or was delivered is cleared down to its fingerprint, and a create that was refused or
    // answered by the legacy address leaves nothing.
    const Row rows[] = {
        { "stopped while creating", newJob,
          [] (auto& s) { s.script ("POST", "v1/jobs", { reply (503) }); s.stopAfterCalls = 3; },
          {}, keyOnly },
        { "stopped while following", savedJob,
          [&] (auto& s) { s.script ("GET", jobs (s), { jobReply (200, "queued", "0") }); s.stopAfterCalls = 2; },
          {}, savedJob },
        { "invalid saved job", { "12345", testKey, testFingerprint }, [] (auto&) {},
          error ("This saved processing job is unavailable."), std::nullopt },
        { "mode unavailable", newJob,
          [] (auto& s) { s.requiresJobsApi = true; s.script ("POST", "v1/jobs", { reply (404) }); },
          error ("This processing mode is unavailable on this server. Refresh access before trying again."), JobHandle {} },
        { "legacy reply", newJob,
          [] (auto& s) { s.script ("POST", "v1/jobs", { reply (501) }); s.script ("POST", "submit", { reply (200, "legacy audio", "application/octet-stream") }); },
          reply (200, "legacy audio"), JobHandle {} },
        { "create refused", newJob,
          [] (auto& s) { s.script ("POST", "v1/jobs", { reply (400, R"({"code": "insufficient_balance"})") }); },
          reply (400, R"({"code": "insufficient_balance"})"), JobHandle {} },
        { "create refused: queue full", newJob,
          [] (auto& s) { s.script ("POST", "v1/jobs", { reply (429, R"({"code": "too_many_jobs"})") }); },
          reply (429, R"({"code": "too_many_jobs"})"), JobHandle {} },
        { "bad job id", newJob,
          [] (auto& s) { s.script ("POST", "v1/jobs", { reply (202, R"({"job": {"id": "42", "state": "queued"}})") }); },
          error ("Unable to start processing. Please try again."), keyOnly },
        { "job failed", newJob,
          [&] (auto& s) { s.script ("POST", "v1/jobs", { accepted() });
                          // The 200 of the poll is not passed on: a failed job becomes an error
                          // reply built from its error_code.
                          s.script ("GET", jobs (s), { jobReply (200, "failed", "3", R"("error_code": "harmony_timeout")") }); },
          error ("Harmony creation timed out. Please try again.", "harmony_timeout"), cleared },
        { "job cancelled", savedJob,
          [&] (auto& s) { s.cancelRequested = true; s.script ("POST", jobs (s) + "/cancel", { reply (200) });
                          // The service's 200 to the cancel does not end the run; the poll that
                          // reports the cancelled state does.
                          s.script ("GET", jobs (s), { jobReply (200, "cancelled", "4") }); },
          error ("Job cancelled", "cancelled"), cleared },
        { "job gone", savedJob,
          [&] (auto& s) { s.script ("GET", jobs (s), { reply (410, R"({"error": "gone"})") }); },
          reply (410, R"({"error": "gone"})"), cleared },
        { "unrecognised state", savedJob,
          [&] (auto& s) { s.script ("GET", jobs (s), { jobReply (200, "paused", "2") }); },
          error ("Unable to check processing. Please try again."), savedJob },
        { "poll refused", savedJob,
          [&] (auto& s) { s.script ("GET", jobs (s), { reply (403, "{}") }); },
          reply (403, "{}"), savedJob },
        { "poll waits out a queue limit", savedJob,
          [&] (auto& s) { s.script ("GET", jobs (s), { reply (429, R"({"code": "too_many_jobs"})"), jobReply (200, "succeeded", "5") });
                          // A queue limit ends a run when it answers a create, but here the job
                          // already exists, so the client waits and polls again.
                          s.script ("GET", jobs (s) + "/result", { reply (200, "RIFF audio") }); },
          reply (200, "RIFF audio"), cleared },
        { "long poll waits out a queue limit", savedJob,
          [&] (auto& s) { s.script ("GET", jobs (s), { jobReply (200, "running", "2") });
                          // Revision 2 in the plain poll moves the client to long polls. The first
                          // of these meets the queue limit and the second brings the final state.
                          s.script ("GET", jobs (s) + "/wait", { reply (429, R"({"code": "too_many_jobs"})"), jobReply (200, "succeeded", "3") });
                          s.script ("GET", jobs (s) + "/result", { reply (200, "RIFF audio") }); },
          reply (200, "RIFF audio"), cleared },
        { "cancel refused", savedJob,
          [&] (auto& s) { s.cancelRequested = true; s.script ("POST", jobs (s) + "/cancel", { reply (409, R"({"code": "finished"})") }); },
          reply (409, R"({"code": "finished"})"), savedJob },
        { "cancel waits out a queue limit", savedJob,
          [&] (auto& s) { s.cancelRequested = true;
                          // The first cancel meets the queue limit and so does not count as
                          // accepted; it is sent again after the next poll.
                          s.script ("POST", jobs (s) + "/cancel", { reply (429, R"({"code": "device_queue_full"})"), reply (200) });
                          // The first document answers the poll between the two cancels, the
                          // second the poll after the accepted one.
                          s.script ("GET", jobs (s), { jobReply (200, "running", "2"), jobReply (200, "cancelled", "3") }); },
          error ("Job cancelled", "cancelled"), cleared },
        { "delivered", newJob,
          [&] (auto& s) { s.script ("POST", "v1/jobs", { accepted() });
                          s.script ("GET", jobs (s), { jobReply (200, "succeeded", "5") });
                          // The service's reply is handed back with its body unchanged.
                          s.script ("GET", jobs (s) + "/result", { reply (200, "RIFF audio", "application/octet-stream") }); },
          reply (200, "RIFF audio"), cleared },
        { "delivered, checked", savedJob,
          [&] (auto& s) { s.verify = [] (const JobHttpReply& r) { return r.bodyText() == "RIFF audio"; };
                          // The verify function above accepts this body, so the result ends the
                          // run just as it does without a check.
                          s.script ("GET", jobs (s), { jobReply (200, "succeeded", "5") });
                          s.script ("GET", jobs (s) + "/result", { reply (200, "RIFF audio") }); },
          reply (200, "RIFF audio"), cleared },
        { "result gone", savedJob,
          [&] (auto& s) { s.script ("GET", jobs (s), { jobReply (200, "succeeded", "5") });
                          // A 404 on the result means it can no longer be had, so the identity is
                          // dropped; keeping it would make each later run fail the same way.
                          s.script ("GET", jobs (s) + "/result", { reply (404, "{}") }); },
          reply (404, "{}"), cleared },
        { "result refused", savedJob,
          [&] (auto& s) { s.script ("GET", jobs (s), { jobReply (200, "succeeded", "5") });
                          // A 403 says nothing about the job being gone, so the identity stays and
                          // a later run can fetch the result.
                          s.script ("GET", jobs (s) + "/result", { reply (403, "{}") }); },
          reply (403, "{}"), savedJob },
        { "result waits out a queue limit", savedJob,
          [&] (auto& s) { s.script ("GET", jobs (s), { jobReply (200, "succeeded", "5") });
                          // The job already has revision 5, so the poll that follows the delayed
                          // fetch is a long poll and needs a reply of its own.
                          s.script ("GET", jobs (s) + "/wait", { jobReply (200, "succeeded", "5") });
                          s.script ("GET", jobs (s) + "/result", { reply (429, R"({"code": "device_queue_full"})"), reply (200, "RIFF audio") }); },
          reply (200, "RIFF audio"), cleared },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ScriptedJobService service;
        row.setUp (service);
        // A new service for each row keeps scripts and records apart; setUp must run before this,
        // since the run uses the script at once.
        const auto result = run (service, row.start);

        EXPECT_EQ (result.status, row.expected.status);
        EXPECT_EQ (result.bodyText(), row.expected.bodyText());

        if (row.savedAfter.has_value())
        {
            // An assertion rather than an expectation, because back() on an empty list is
            // undefined. Only the last save counts here, as a run may save several times on its
            // way.
            ASSERT_FALSE (service.saved.empty());
            EXPECT_EQ (service.saved.back().jobId, row.savedAfter->jobId);
            EXPECT_EQ (service.saved.back().requestKey, row.savedAfter->requestKey);
            EXPECT_EQ (service.saved.back().fingerprint, row.savedAfter->fingerprint);
        }
        else
        {
            // Without a save there must be no request either: a malformed saved id is refused
            // before anything is sent.
            EXPECT_TRUE (service.saved.empty());
            EXPECT_TRUE (service.calls.empty());
        }

        if (row.start.jobId.isNotEmpty())
        {
            EXPECT_EQ (service.count ("POST", "v1/jobs"), 0u) << "a continued job is never created again";
            EXPECT_EQ (std::count (service.stages.begin(), service.stages.end(), jobStageCreating), 0);
        }
    }
}

TEST (JobProtocol, CreateRetriesWithGrowingWaitsUntilTheServiceAnswers)
{
    ScriptedJobService service;
    // The list holds 22 replies: 17 times 503, one without any HTTP status, two 202s with no
    // usable job, one 429 and at last the accepted job.
    std::vector<JobHttpReply> creates (17, reply (503));
    creates.push_back (reply (0));
    creates.push_back (reply (202, R"({"status": "accepted"})"));   // accepted, but no job to follow
    creates.push_back (reply (202, R"({"job": ["not", "an", "object"]})"));
    // This 429 carries a code that is not a queue limit, so it is retried. With too_many_jobs the
    // run would end here, as an EndStates row shows.
    creates.push_back (reply (429, R"({"code": "slow_down"})"));
    creates.push_back (accepted());
    service.script ("POST", "v1/jobs", creates);
    service.script ("GET", service.jobPath(), { jobReply (200, "succeeded", "1") });
    service.script ("GET", service.jobPath ("/result"), { reply (200, "audio") });

    EXPECT_EQ (run (service, newJob).status, 200);

    const auto retries = (int) creates.size() - 1;
    // The wait grows by a second per retry and stops at 15: the 21 retries wait 1 to 15 seconds,
    // then 15 seconds six more times. Because the job succeeds on its first poll, no other sleep
    // joins the list.
    std::vector<int> expected;
    for (int n = 1; n <= retries; ++n)
        expected.push_back (std::min (n, 15) * 1000);
    EXPECT_EQ (service.sleeps, expected);
    EXPECT_EQ (service.stages.front(), jobStageCreating);
    EXPECT_EQ (std::count (service.stages.begin(), service.stages.end(), jobStageWaitingToRetry), retries);
    EXPECT_EQ (service.count ("POST", "v1/jobs"), creates.size());
}

TEST (JobProtocol, RequestsCarryTheirHeadersAndTimeOuts)
{
    ScriptedJobService service;
    service.script ("POST", "v1/jobs", { accepted() });
    service.script ("GET", service.jobPath(), { jobReply (200, "succeeded", "1") });
    service.script ("GET", service.jobPath ("/result"), { reply (200, "audio") });
    run (service, newJob, "tok");

    // The calls are create, poll and result, in that order; the indexes below rely on it.
    ASSERT_EQ (service.calls.size(), 3u);
    // The create's headers hold the request key alone. The bearer token appears as a header only
    // once there is a job to ask about.
    EXPECT_EQ (service.calls[0].headers, "Idempotency-Key: " + testKey + "\r\n");
    EXPECT_EQ (service.calls[0].timeoutMs, 30000);
    EXPECT_EQ (service.calls[1].headers, "Authorization: Bearer tok\r\n");
    EXPECT_EQ (service.calls[1].timeoutMs, 15000);
    EXPECT_EQ (service.calls[2].headers, "Authorization: Bearer tok\r\n");
    EXPECT_EQ (service.calls[2].timeoutMs, 30000);

    ScriptedJobService legacy;
    // A 405 sends the client to the older address, as the 501 does in EndStates. That request has
    // no extra headers and gets two minutes, four times as long as a create.
    legacy.script ("POST", "v1/jobs", { reply (405) });
    legacy.script ("POST", "submit", { reply (200, "audio") });
    run (legacy, newJob);
    ASSERT_EQ (legacy.calls.size(), 2u);
    EXPECT_EQ (legacy.calls[1].headers, "");
    EXPECT_EQ (legacy.calls[1].timeoutMs, 120000);
    EXPECT_EQ (legacy.stages.back(), jobStageLegacyUpload);
}

// The request key may come back from a saved project; it goes into a header line,
// so only the program's own form is sent.
TEST (JobProtocol, OnlyOwnRequestKeysReachTheCreateRequest)
{
    // Each entry breaks the accepted form in one way, through length, letter case, hyphens or
    // foreign characters. None may be sent as it stands; a newly made key takes its place.
    const std::pair<const char*, juce::String> keys[] = {
        { "empty", "" },
        { "header injection", "6f1c2a9be0d34f6b\r\nX-Injected: 1" },
        { "upper case", testKey.toUpperCase() },
        { "hyphenated uuid", testJobId },
        { "too short", testKey.dropLastCharacters (1) },
    };
    std::set<juce::String> made;

    for (const auto& [what, key] : keys)
    {
        SCOPED_TRACE (what);
        ScriptedJobService service;
        // A 400 is final, so the run makes exactly one request whose headers can be examined.
        service.script ("POST", "v1/jobs", { reply (400) });
        run (service, { {}, key, testFingerprint });

        ASSERT_EQ (service.calls.size(), 1u);
        // This takes only the text up to the first line break. The comparison of the whole header
        // two lines below then shows that nothing follows it.
        const auto sent = service.calls[0].headers.fromFirstOccurrenceOf ("Idempotency-Key: ", false, false).upToFirstOccurrenceOf ("\r\n", false, false);
        EXPECT_TRUE (isOwnRequestKey (sent)) << sent;
        EXPECT_EQ (service.calls[0].headers, "Idempotency-Key: " + sent + "\r\n");
        EXPECT_EQ (service.saved.front().requestKey, sent) << "the new key is saved before it is sent";
        made.insert (sent);
    }

    // A set drops duplicates, so five keys in it mean five different ones.
    EXPECT_EQ (made.size(), std::size (keys)) << "each new key is fresh";

    // A token is never allowed to add lines either.
    ScriptedJobService service;
    // The 403 ends the run at its first poll, which leaves a single call to look at.
    service.script ("GET", service.jobPath(), { reply (403) });
    run (service, savedJob, "tok\r\nX-Injected: 1");
    // The line break is removed from the token and the rest stays, so the text after it joins the
    // bearer value and forms no header of its own.
    EXPECT_EQ (service.calls[0].headers, "Authorization: Bearer tokX-Injected: 1\r\n");
}

TEST (JobProtocol, CredentialsNeverTravelInTheClear)
{
    ScriptedJobService service;
    // A continued job is followed at the configured service address, so this half sets that one to
    // plain http. The addresses are set outside the service object and therefore have to be put
    // back before the next half.
    setServiceAddresses ({ "http://api.qorm.test", "https://qorm.test" });
    EXPECT_TRUE (sameReply (run (service, savedJob), error ("Unable to check processing. Please try again.")));

    setServiceAddresses ({ "https://api.qorm.test", "https://qorm.test" });
    auto client = service.client();
    // Now the configured address uses https and only the create address passed in does not, so the
    // refusal must come from checking that argument.
    const auto result = client.runCloudJob (juce::URL ("http://api.qorm.test/v1/jobs"), legacyAddress, "tok", newJob);
    EXPECT_TRUE (sameReply (result, error ("Unable to start processing. Please try again.")));
    // Neither half may have reached the transport, which is why one check at the end covers both.
    EXPECT_TRUE (service.calls.empty());
}

// Plain polls until the job has a revision, then long polls that wait at the service;
// only whole-number revisions count and the revision never goes back.
TEST (JobProtocol, FollowsTheJobWithPlainThenLongPolls)
{
    ScriptedJobService service;
    // Revision 0 counts as none, so the first two replies are each followed by a plain poll after
    // one second. Revision 3 starts the long polls.
    service.script ("GET", service.jobPath(), { jobReply (200, "queued", "0"), jobReply (200, "running", "0"),
                                                jobReply (200, "running", "3") });
    // The first three replies leave the revision at 3: 3.5 is not whole, "7" is a string and 1 is
    // lower. So four requests ask for changes after 3. The reply with 5 moves the fifth request to
    // after=5, and the one with 6 ends the following.
    service.script ("GET", service.jobPath ("/wait"), {
        jobReply (200, "running", "3.5", R"("stage": "harmony")"),
        jobReply (200, "running", "\"7\"", R"("stage": "mixing")"),
        jobReply (200, "running", "1"),
        jobReply (200, "running", "5"),
        jobReply (200, "succeeded", "6") });
    service.script ("GET", service.jobPath ("/result"), { reply (200, "audio") });

    EXPECT_EQ (run (service, savedJob).status, 200);

    const auto job = "GET " + service.jobPath();
    const std::vector<std::string> expected {
        job, job, job,
        job + "/wait?after=3", job + "/wait?after=3", job + "/wait?after=3", job + "/wait?after=3",
        job + "/wait?after=5",
        job + "/result" };
    EXPECT_EQ (service.paths(), expected);
    EXPECT_EQ (service.sleeps, (std::vector<int> { 1000, 1000 })) << "no sleeping between long polls";
    // One entry for each status document: the queued job gives 4, the harmony stage 5, the other
    // running ones 6, among them the unlisted stage "mixing", and success 2.
    EXPECT_EQ (service.stages, (std::vector<int> { 4, 6, 6, 5, 6, 6, 6, 2 }));
    // Documents with an unusable revision are passed on as well; only their revision is ignored.
    EXPECT_EQ (service.statuses.size(), 8u);
}

TEST (JobProtocol, ALongPollTheServiceDoesNotKnowTurnsIntoPlainPolls)
{
    ScriptedJobService service;
    // The first reply leads to the long poll that is refused. The second answers the plain poll
    // sent at once in its place, and the other two come after a second each.
    service.script ("GET", service.jobPath(), { jobReply (200, "running", "2"), jobReply (200, "queued", "2"),
                                                jobReply (200, "running", "4"), jobReply (200, "succeeded", "5") });
    // One refusal is enough for the whole run: revision 4 arrives later, yet no further long poll
    // is sent.
    service.script ("GET", service.jobPath ("/wait"), { reply (405) });
    service.script ("GET", service.jobPath ("/result"), { reply (200, "audio") });

    EXPECT_EQ (run (service, savedJob).status, 200);

    const auto job = "GET " + service.jobPath();
    EXPECT_EQ (service.paths(), (std::vector<std::string> { job, job + "/wait?after=2", job, job, job, job + "/result" }));
    EXPECT_EQ (service.stages, (std::vector<int> { 6, 4, 6, 2 })) << "the immediate plain poll's document is used";
    // There are four plain polls but two sleeps, because the poll right after the first document's
    // long poll is sent without waiting.
    EXPECT_EQ (service.sleeps, (std::vector<int> { 1000, 1000 }));
}

TEST (JobProtocol, ACancelIsRepeatedUntilAcceptedThenNeverAgain)
{
    ScriptedJobService service;
    service.cancelRequested = true;
    // The first cancel fails and is sent again after the next poll. Once the 200 arrives the
    // client only polls, though the cancel flag stays set.
    service.script ("POST", service.jobPath ("/cancel"), { reply (503), reply (200) });
    // Revision 4 would normally start long polls, which could hold back the answer to a cancel.
    service.script ("GET", service.jobPath(), { jobReply (200, "running", "4"), jobReply (200, "running", "4"),
                                                jobReply (200, "queued", "5"), jobReply (200, "cancelled", "6") });

    const auto result = run (service, savedJob);
    EXPECT_TRUE (sameReply (result, error ("Job cancelled", "cancelled")));

    const auto job = service.jobPath();
    EXPECT_EQ (service.paths(), (std::vector<std::string> { "POST " + job + "/cancel", "GET " + job,
                                                            "POST " + job + "/cancel", "GET " + job,
                                                            "GET " + job, "GET " + job }))
        << "plain polls while the cancel is pending";
    // The running and queued documents would give 6 and 4 in other runs; with a cancel requested,
    // each reported stage is 7.
    EXPECT_EQ (service.stages, (std::vector<int> { 7, 7, 7, 7, 7 }));
    EXPECT_EQ (service.sleeps, (std::vector<int> { 1000, 1000, 1000 }));
}

TEST (JobProtocol, UnusableRepliesAreAskedAgainAfterTwoSeconds)
{
    ScriptedJobService service;
    // Gives the client a way to turn down a reply with status 200 whose body is not usable audio.
    service.verify = [] (const JobHttpReply& r) { return r.bodyText() == "good audio"; };
    // The first five replies carry no usable state: no job, an empty state, no JSON and two
    // transient statuses. The succeeded job has revision 0, so the polls repeated after a failed
    // fetch stay plain and count under this same path.
    service.script ("GET", service.jobPath(), {
        reply (200, "{}"), reply (200, R"({"job": {"state": ""}})"), reply (200, "not json"), reply (502),
        reply (408), jobReply (200, "succeeded", "0") });
    service.script ("GET", service.jobPath ("/result"), { reply (503), reply (200, "bad audio"), reply (200, "good audio") });

    const auto result = run (service, savedJob);
    EXPECT_EQ (result.bodyText(), "good audio");
    // Five unusable polls and two unusable fetches give seven waits of two seconds. Unlike the
    // waits of a create, these do not grow.
    EXPECT_EQ (service.sleeps, std::vector<int> (7, 2000));
    EXPECT_EQ (service.count ("GET", service.jobPath ("/result")), 3u) << "each fetch follows a fresh poll";
    // Five polls fail, then each of the three fetches has its own poll before it, which makes
    // eight.
    EXPECT_EQ (service.count ("GET", service.jobPath()), 8u);

    // The identity is cleared only once the audio is accepted.
    for (size_t i = 0; i + 1 < service.saved.size(); ++i)
        EXPECT_EQ (service.saved[i].jobId, testJobId);
    EXPECT_EQ (service.saved.back().jobId, "");
}

TEST (JobProtocol, FailedJobsEndWithTheirSentenceAndAKnownCode)
{
    // The sentence and the code are chosen apart. clone_required keeps its own sentence but is
    // handed on as processing_failed, while harmony_timeout keeps both. With neither a known code
    // nor a known message, the general sentence is used.
    const std::tuple<const char*, juce::String, juce::String> cases[] = {
        { R"("error_code": "harmony_timeout")", "Harmony creation timed out. Please try again.", "harmony_timeout" },
        { R"("error_code": "clone_required")", "Your account does not have access to Clone.", "processing_failed" },
        { R"("message": "Session expired")", "Your session expired. Please sign in again.", "processing_failed" },
        { R"("progress": 1)", "Unable to process this audio. Please try again.", "processing_failed" },
    };

    for (const auto& [extra, message, code] : cases)
    {
        SCOPED_TRACE (extra);
        ScriptedJobService service;
        service.script ("GET", service.jobPath(), { jobReply (200, "failed", "2", extra) });
        EXPECT_TRUE (sameReply (run (service, savedJob), error (message, code)));
    }

    // A job that is gone is passed on as a failed, unavailable job before the reply.
    ScriptedJobService service;
    // A 404 body holds no job, so the client makes up the status document that is compared below.
    service.script ("GET", service.jobPath(), { reply (404, "{}") });
    run (service, savedJob);
    ASSERT_EQ (service.statuses.size(), 1u);
    // The comparison is of text, so the order of the properties matters as well as their values.
    EXPECT_EQ (juce::JSON::toString (service.statuses[0], true),
               R"({"id": ")" + testJobId + R"(", "state": "failed", "error_code": "processing_failed", "unavailable": true})");
}

TEST (JobProtocol, QueueLimitRepliesAreRecognisedByTheirCodeAlone)
{
    // Both the status 429 and one of the two codes under "code" are needed. The same code under
    // "error_code", inside an array or with status 503 does not count.
    const std::tuple<int, const char*, bool> cases[] = {
        { 429, R"({"code": "device_queue_full"})", true },
        { 429, R"({"code": "too_many_jobs", "error_code": "x"})", true },
        { 429, R"({"error_code": "too_many_jobs"})", false },
        { 429, R"({"code": "rate_limited"})", false },
        { 429, R"(["too_many_jobs"])", false },
        { 429, "not json", false },
        { 503, R"({"code": "too_many_jobs"})", false },
    };

    for (const auto& [status, body, expected] : cases)
        EXPECT_EQ (isQueueLimitReply (reply (status, body)), expected) << status << " " << body;
    // A million open brackets would make a recursive parser go a million levels deep, so the
    // answer has to be false without following them down.
    EXPECT_FALSE (isQueueLimitReply (reply (429, juce::String::repeatedString ("[", 1000000))))
        << "nesting too deep to parse on a worker's stack";

    // Status 0 stands for a request that got no HTTP answer. 429 is transient by its number alone,
    // although a create ends on a queue limit, so callers that care must also look at the body.
    for (int status : { 0, 408, 429, 500, 503, 599 })
        EXPECT_TRUE (isTransientJobStatus (status)) << status;
    // The neighbours of the transient values are here too: 409 and 410 are final although 408 is
    // not, and 499 lies just below the server errors.
    for (int status : { 200, 202, 400, 401, 404, 409, 410, 422, 499 })
        EXPECT_FALSE (isTransientJobStatus (status)) << status;
}
