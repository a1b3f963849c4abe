// A cancel waits for nothing: the long poll the service holds ends at once and the
// cancel request goes out.
#include "tests/cloud/JobWorkerFixture.h"

namespace qorm::test
{
namespace
{
// JUCE's curl stream sees a cancel at the end of its current wait on the socket, which
// lasts up to a second; the cancel's own request follows. Without the cut, the cancel
// would wait for the whole hold.
constexpr double cancelBoundMs = 1500.0;

TEST (NothingLost, ACancelDuringAHeldPollReachesTheServiceAtOnce)
{
    JobWorkerFixture run;
    run.service.setJobPlan ({ JobPlan::succeeding().steps, 0 });   // stays queued until told
    run.service.setLongPollHoldMs (60000);
    run.start (voiceSettings ("stand-in-token"));
    ASSERT_TRUE (run.waitForRequest (JobRequestKind::wait));
    juce::Thread::sleep (200);   // the service holds the poll now

    // As the processor asks for a cancel.
    const auto asked = juce::Time::getMillisecondCounterHiRes();
    run.host.flags.cancelPending = true;
    run.worker->interruptLongPoll();
    run.worker->notify();
    ASSERT_TRUE (run.waitForRequest (JobRequestKind::cancel, 1, 10000));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - asked, cancelBoundMs);

    ASSERT_TRUE (run.waitForEnd());
    EXPECT_EQ (run.service.jobs().at (0).state, "cancelled");
    EXPECT_EQ (run.service.attempts (JobRequestKind::wait), 1) << "no poll after the cancel";
    EXPECT_EQ (run.host.processedStores, 0);
    const auto reports = run.host.reachability();
    EXPECT_TRUE (std::find (reports.begin(), reports.end(), false) == reports.end()) << "a poll cut short says nothing of the service";
}
} // namespace
} // namespace qorm::test
