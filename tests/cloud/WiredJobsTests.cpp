// A queue limit that the service answers while a job is followed, or while a saved job
// is looked up, is waited out like any other 429: the job still ends once, delivered.
#include "tests/cloud/JobWorkerFixture.h"

namespace qorm
{
namespace
{
using namespace test;

TEST (WiredJobs, AQueueLimitWhileFollowingIsAskedAgainAndTheJobFinishesOnce)
{
    const struct
    {
        const char* name;
        JobRequestKind kind;
        const char* code;
        bool resumedByKey;   // a saved upload whose job is found in the job list first
    } cases[] = {
        { "poll", JobRequestKind::job, "device_queue_full", false },
        { "long poll", JobRequestKind::wait, "too_many_jobs", false },
        { "result", JobRequestKind::result, "device_queue_full", false },
        { "saved-job lookup", JobRequestKind::jobList, "too_many_jobs", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        JobWorkerFixture run;
        run.service.setAccessToken ("stand-in-token");
        // Slow enough that the first poll finds the job still queued, so long polls follow.
        run.service.setJobPlan (JobPlan::succeeding (200));
        run.service.failNext (c.kind, JobFault::rateLimited (-1, c.code), 2);

        if (c.resumedByKey)
        {
            const juce::String key ("5e1c2a9be0d34f6b8a7c5d4e3f2a1b0c");
            StandInJobSeed seed;
            seed.audio.makeCopyOf (run.clip);
            seed.clientContextJson = "{\"request_id\":\"" + key.toStdString() + "\"}";
            run.service.addJob (seed);
            run.resume ({ {}, key, "fp" });
        }
        else
        {
            run.start (voiceSettings ("stand-in-token"));
        }

        ASSERT_TRUE (run.waitForEnd());
        EXPECT_GE (run.service.attempts (c.kind), 3) << "asked again after each refusal";
        EXPECT_EQ (run.service.jobCount(), 1u) << "never made again";
        EXPECT_EQ (run.service.attempts (JobRequestKind::create), c.resumedByKey ? 0 : 1);
        EXPECT_EQ (run.host.processedStores, 1);
        EXPECT_EQ (run.host.attachedJobs.size(), 1u);
        EXPECT_EQ (run.host.notice, juce::String()) << "no queue message reached the user";
        EXPECT_LT (run.distanceFromInvertedClip(), 0.01f);
    }
}
} // namespace
} // namespace qorm
