/*
 * Destroys processors while a thread, a request or a kept page is still busy, and checks that the
 * destructor returns and nothing arrives afterwards. The job tests use a fixture whose service can
 * hold or stall replies: they start the work, wait until it is really stuck, then call
 * destroyMidWork. Replies are released only after the processor is gone, so late answers are put
 * to the test as well. The last two tests cover deletion from a host's own thread and the text
 * that names host and format.
 */
#include "tests/processor/ReopenedClip.h"
#include "workspace/PluginWorkspaceComponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qorm::test
{
namespace
{
using Wrapper = juce::AudioProcessor;

// Destroys the fixture's processor while its work is stuck, then lets the stand-in
// answer everything: whatever was under way must find no processor and no editor.
template <typename Fixture>
void destroyMidWork (Fixture& f)
{
    // Counted before the reset, so an update sent during destruction fails the check just like a
    // later one.
    const auto logged = f.editor.log.size();
    f.processor.reset();
    // The first pump runs callbacks already queued while the service is still stuck. The second,
    // after the release, gives late replies time to come in.
    pumpMessagesFor (100);
    for (auto kind : { JobRequestKind::result, JobRequestKind::resultReceived, JobRequestKind::vocalPreviewPolicy, JobRequestKind::wait })
        f.service.holdReplies (kind, false);
    f.service.releaseStalls();
    pumpMessagesFor (500);
    EXPECT_EQ (f.editor.log.size(), logged) << "no update reached the editor after the teardown";
}

bool waitFor (const std::function<bool()>& condition) { return pumpMessagesUntil (condition, 20000); }
} // namespace

TEST (ProcessorTeardown, AProcessorDestroyedMidPreparationReturns)
{
    CloudStartFixture f (true, 180.0);   // a secondary instance renders on the preparation thread
    f.p().setReachabilityProbe ([] (std::function<void (bool)> done) { done (true); });
    f.p().startCloudProcessing (processSettings(), "take.wav");
    // Nothing pumps messages between the start and these checks, so the thread has to be running
    // as soon as startCloudProcessing returns.
    ASSERT_NE (f.p().getPreparationThread(), nullptr);
    ASSERT_TRUE (f.p().getPreparationThread()->isThreadRunning());
    destroyMidWork (f);
    // Preparation comes before submission, so a teardown at this stage must leave the service
    // without a job, even after the pumping.
    EXPECT_EQ (f.service.jobCount(), 0u);
}

TEST (ProcessorTeardown, AProcessorDestroyedMidJobReturns)
{
    CloudStartFixture f;
    JobPlan manual = JobPlan::succeeding();
    manual.stepMs = 0;   // the job stays queued
    f.service.setJobPlan (manual);
    f.p().setReachabilityProbe ([] (std::function<void (bool)> done) { done (true); });
    f.p().startCloudProcessing (processSettings(), "take.wav");
    // A job count of 1 only shows that the service accepted the job. The wait attempt shows that
    // the processor is already waiting on it, which is the state to be interrupted.
    ASSERT_TRUE (waitFor ([&] { return f.service.jobCount() == 1 && f.service.attempts (JobRequestKind::wait) > 0; }));
    ASSERT_NE (f.p().getJobThread(), nullptr);
    destroyMidWork (f);
}

TEST (ProcessorTeardown, AProcessorDestroyedMidRecoveryReturns)
{
    ReopenedClip f (Wrapper::wrapperType_VST3);
    // Held before the tick that starts recovery, otherwise the result could arrive before the
    // teardown.
    f.service.holdReplies (JobRequestKind::result, true);
    f.allowWithoutStarting();
    f.tick();
    ASSERT_NE (f.p().getRecoveryThread(), nullptr);
    ASSERT_TRUE (waitFor ([&] { return f.service.heldReplies (JobRequestKind::result) == 1; }));
    destroyMidWork (f);
}

TEST (ProcessorTeardown, AProcessorWithAStuckReportAndAPreviewRequestReturns)
{
    CloudStartFixture f;
    f.p().setServiceReachable (true);
    f.service.failNext (JobRequestKind::resultReceived, JobFault::stalled());
    f.p().confirmResultDelivery ("0c8f7a1e-1111-4222-8333-944455556666");
    f.service.holdReplies (JobRequestKind::vocalPreviewPolicy, true);
    f.p().refreshVocalPreviewPolicy();
    // The test keeps one reference and the processor gets another, so the flag can be read after
    // destruction.
    const auto cancel = std::make_shared<std::atomic<bool>> (false);
    f.p().setVocalPreviewRequestCancel (cancel);
    ASSERT_TRUE (waitFor ([&] { return f.service.attempts (JobRequestKind::resultReceived) == 1
                                       && f.service.heldReplies (JobRequestKind::vocalPreviewPolicy) == 1; }));
    destroyMidWork (f);
    EXPECT_TRUE (cancel->load()) << "the running preview request is told to stop";
}

// A host that deletes its instances on a thread of its own: the kept page goes on the
// message thread, once that thread runs again.
TEST (ProcessorTeardown, TheKeptPageIsDeletedOnTheMessageThread)
{
    auto processor = makeProcessor (Wrapper::wrapperType_VST3);
    auto page = std::make_unique<PluginWorkspaceComponent> ([] { return juce::var(); }, [] (const juce::var&) {}, juce::String(),
                                                             nullptr, nullptr, juce::var(), false);
    page->stopTimer();
    struct DeletionWatch : juce::ComponentListener
    {
        // Atomic because the callback runs on whichever thread deletes the page, and a wrong one
        // must be counted too.
        std::atomic<int> deleted { 0 }, onMessageThread { 0 };
        void componentBeingDeleted (juce::Component&) override
        {
            ++deleted;
            if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                ++onMessageThread;
        }
    } watch;
    page->addComponentListener (&watch);
    processor->getKeptWorkspace().component = std::move (page);

    std::thread host ([&] { processor.reset(); });
    // The message thread is blocked in join, so the destructor must not wait for it, or both
    // threads would hang. The page can only be queued for deletion, which is why the count is
    // still 0 here.
    host.join();
    EXPECT_EQ (watch.deleted.load(), 0);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return watch.deleted.load() == 1; }));
    EXPECT_EQ (watch.onMessageThread.load(), 1);
}

//==============================================================================
TEST (ProcessorTeardownHostDescription, TheHostIsFollowedByTheFormatInParentheses)
{
    // The host name depends on the program running the tests, so it is asked for instead of
    // written down. The format follows it without a space.
    const juce::String host (juce::PluginHostType().getHostDescription());
    const struct { Wrapper::WrapperType wrapper; const char* format; } cases[] = {
        { Wrapper::wrapperType_VST3, "(VST3)" },
        { Wrapper::wrapperType_Standalone, "(Standalone)" },
        { Wrapper::wrapperType_AAX, "(AAX)" },
        { Wrapper::wrapperType_LV2, "(LV2)" },
        { Wrapper::wrapperType_Undefined, "(Unknown)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (makeProcessor (c.wrapper)->describeHostAndFormat(), host + c.format);
}
} // namespace qorm::test
