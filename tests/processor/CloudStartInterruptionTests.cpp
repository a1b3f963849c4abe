// A job that the account or the disk lets down halfway: the job is kept, never made
// again, and the user is told what to do.
#include "tests/processor/CloudStartFixture.h"

#include "tests/support/RefusingFolder.h"

#include <algorithm>

namespace qorm
{
namespace
{
using namespace test;

constexpr const char* sessionExpired = "Your session expired. Please sign in again.";

// Steps move only when the test says; a wait without news comes back quickly.
void holdJobsAtEachStep (CloudStartFixture& f)
{
    auto plan = JobPlan::succeeding();
    plan.stepMs = 0;
    f.service.setJobPlan (plan);
    f.service.setLongPollHoldMs (100);
}

std::string onlyJobId (CloudStartFixture& f)
{
    const auto jobs = f.service.jobs();
    return jobs.size() == 1 ? jobs.front().id : std::string();
}

void finishTheJob (CloudStartFixture& f, const std::string& id)
{
    for (int step = 0; step < 4; ++step)
        f.service.advance (id);
}
} // namespace

TEST (CloudStartInterruption, AJobWhoseSignInExpiresResumesOnceTheUserSignsInAgain)
{
    CloudStartFixture f;
    holdJobsAtEachStep (f);
    f.p().startCloudProcessing (processSettings(), "take.wav");
    ASSERT_TRUE (pumpMessagesUntil ([&] { return f.service.attempts (JobRequestKind::wait) >= 1; }));
    const auto id = onlyJobId (f);
    ASSERT_FALSE (id.empty());

    // The service stops taking the token while the job runs.
    f.service.setAccessToken ("renewed-token");
    f.service.advance (id);
    ASSERT_TRUE (f.waitForJobEnd());
    EXPECT_EQ (f.p().getProcessingNotice(), sessionExpired);
    EXPECT_FALSE (f.p().hasProcessedAudioLoaded());
    EXPECT_NE (std::find (f.editor.log.begin(), f.editor.log.end(), "account info"), f.editor.log.end())
        << "the account is checked at once, so the sign-in page shows";

    // Ticks while the expired sign-in stays make no new attempt with it.
    const auto waitsBefore = f.service.attempts (JobRequestKind::wait) + f.service.attempts (JobRequestKind::job);
    pumpMessagesFor (1500);
    EXPECT_EQ (f.service.attempts (JobRequestKind::wait) + f.service.attempts (JobRequestKind::job), waitsBefore);

    f.signIn ("renewed-token", "ada");
    finishTheJob (f, id);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return f.p().hasProcessedAudioLoaded() && ! f.flags().running.load(); }, 30000))
        << f.p().getProcessingNotice();
    EXPECT_EQ (f.service.jobCount(), 1u);
    EXPECT_EQ (f.service.attempts (JobRequestKind::create), 1) << "followed again, never made twice";
    EXPECT_TRUE (f.p().getProcessingNotice().isEmpty()) << f.p().getProcessingNotice();
    EXPECT_TRUE (juce::File (f.p().getProcessedRecordingFilePath()).existsAsFile());
}

TEST (CloudStartInterruption, AResultTheDiskRefusesIsReportedAndTheJobIsNotLost)
{
    CloudStartFixture f;
    RefusingFolder full (f.home.folder().getChildFile ("Documents/Qorm/Processed"));
    ASSERT_TRUE (full.isRefusing()) << full.describe();

    f.p().startCloudProcessing (processSettings(), "take.wav");
    ASSERT_TRUE (f.waitForJobEnd());

    EXPECT_EQ (f.p().getProcessingNotice(), "The processed audio could not be saved to disk. Free some space, then save and reopen to fetch it again.");
    EXPECT_TRUE (f.p().getProcessedRecordingFilePath().isEmpty());
    EXPECT_EQ (f.service.jobCount(), 1u);
    EXPECT_EQ (f.p().getSavedCloudJob().jobId.toStdString(), onlyJobId (f)) << "the job stays known, to fetch its result again";
}
} // namespace qorm
