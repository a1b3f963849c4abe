// One 30-second stereo clip through the real worker, transport and protocol against
// the stand-in service, once per network fault: the processed audio arrives exactly
// once, the service never makes the job twice, and no result is lost without a word.

#include "tests/cloud/JobWorkerFixture.h"

using namespace qorm;
using namespace qorm::test;

namespace
{
// One row of the fault table: the fault strikes the request of this kind whose number is attempt,
// counted from 1.
struct FaultCase
{
    const char* name;
    JobRequestKind kind;
    int attempt;
    JobFault fault;
    bool repeated = true;   // the fault makes the client ask again
};

// GoogleTest prints the parameter through this operator when a case fails, so the report shows the
// name.
std::ostream& operator<< (std::ostream& out, const FaultCase& c) { return out << c.name; }

// Most rows hit the first request of their kind. NoFault names the 1000th job poll with a delay of
// 0, which changes nothing even if it is reached. A delayed reply still arrives whole, so NoFault
// and ResultSlow do not demand a second request.
const FaultCase faultCases[] = {
    { "NoFault", JobRequestKind::job, 1000, JobFault::delayed (0), false },
    { "CreateServerError", JobRequestKind::create, 1, JobFault::withStatus (503) },
    { "CreateRateLimited", JobRequestKind::create, 1, JobFault::rateLimited (1) },
    { "CreateReplyLost", JobRequestKind::create, 1, JobFault::droppedBeforeReply() },
    { "CreateCutMidBody", JobRequestKind::create, 1, JobFault::droppedMidBody() },
    { "CreateReplyTruncated", JobRequestKind::create, 1, JobFault::truncated (10) },
    { "PollServerError", JobRequestKind::job, 1, JobFault::withStatus (500) },
    { "PollRateLimited", JobRequestKind::job, 1, JobFault::rateLimited (2) },
    { "PollDropped", JobRequestKind::job, 1, JobFault::droppedBeforeReply() },
    { "LongPollCutMidBody", JobRequestKind::wait, 1, JobFault::droppedMidBody() },
    { "LongPollTruncated", JobRequestKind::wait, 1, JobFault::truncated (20) },
    { "ResultServerError", JobRequestKind::result, 1, JobFault::withStatus (502) },
    { "ResultCutMidBody", JobRequestKind::result, 1, JobFault::droppedMidBody() },
    { "ResultFlacTruncated", JobRequestKind::result, 1, JobFault::truncated() },
    { "ResultSlow", JobRequestKind::result, 1, JobFault::delayed (1500), false },
};

struct JobEndToEnd : ::testing::TestWithParam<FaultCase>, JobWorkerFixture
{
    JobEndToEnd()
    {
        // The clip is copied into the host, and the fixture's own copy stays as the reference for
        // the length and sample checks.
        clip = stereoTone (30.0);
        host.clip.makeCopyOf (clip);
        service.setJobPlan (JobPlan::succeeding (60));
    }
};
} // namespace

TEST_P (JobEndToEnd, TheProcessedClipArrivesExactlyOnce)
{
    const auto& c = GetParam();
    // The fault has to be in place before the worker starts, or the first request could get past
    // it.
    service.failOn (c.kind, c.attempt, c.fault);

    start (voiceSettings ("stand-in-token"));
    ASSERT_TRUE (waitForEnd (60000));

    EXPECT_EQ (service.jobCount(), 1u) << "a job the service accepted is never made again";
    if (c.repeated)
    {
        // With a fault on attempt 1 at least two requests must have been counted. For the create
        // rows this, together with the job count of 1 above, shows that a repeated create led back
        // to the same job.
        EXPECT_GE (service.attempts (c.kind), c.attempt + 1) << "the fault was met and the request repeated";
    }
    EXPECT_TRUE (host.notice.isEmpty()) << host.notice;
    EXPECT_EQ (host.processedStores, 1);
    EXPECT_EQ (host.attachedJobs.size(), 1u);
    EXPECT_EQ (host.confirmedJobs.size(), 1u);
    EXPECT_EQ (host.processed.getNumSamples(), clip.getNumSamples());
    // The comparison is with the inverted clip, so handing the untouched input back would not
    // pass.
    EXPECT_LT (distanceFromInvertedClip(), 0.002f);
    // A finished job must leave no identity behind, or a later start would try to continue it.
    EXPECT_TRUE (host.saved.jobId.isEmpty() && host.saved.requestKey.isEmpty());
}

// GoogleTest builds test names from these strings, so each must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P (, JobEndToEnd, ::testing::ValuesIn (faultCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (JobEndToEndOutcomes, ACancelledOrExpiredJobSaysSoAndHandsNothingOver)
{
    const struct { const char* name; bool cancel; juce::String message; } cases[] = {
        { "cancelled", true, "Job cancelled" },
        { "result gone", false, "Unable to process this audio. Please try again." },
    };
    for (auto& c : cases)
    {
        // A fresh fixture for each case keeps the job count, notices and captions of one from
        // reaching the other.
        JobWorkerFixture run;
        run.service.setJobPlan ({ JobPlan::succeeding().steps, c.cancel ? 0 : 20 });
        run.service.setLongPollHoldMs (500);
        if (! c.cancel)
            run.service.failOn (JobRequestKind::result, 1, JobFault::withStatus (410, R"({"code":"result_expired"})"));
        run.start (voiceSettings ("stand-in-token"));
        if (c.cancel)
        {
            // The cancel is raised only after a long poll has been seen, so it meets a job that
            // exists and is being followed.
            ASSERT_TRUE (run.waitForRequest (JobRequestKind::wait)) << c.name;
            run.host.flags.cancelPending = true;
        }
        ASSERT_TRUE (run.waitForEnd (30000)) << c.name;
        EXPECT_EQ (run.host.notice, c.message) << c.name;
        EXPECT_EQ (run.host.processedStores, 0) << c.name;
        EXPECT_EQ (run.service.jobCount(), 1u) << c.name;
        // In the second case the job itself succeeded and only its result is gone, so the service
        // still reports success while the user gets an error and no audio is stored.
        EXPECT_EQ (run.service.jobs()[0].state, c.cancel ? "cancelled" : "succeeded") << c.name;
        EXPECT_TRUE (run.host.editor.saw (c.cancel ? "caption Cancelling..." : "caption Cancel job")) << c.name;
    }
}
