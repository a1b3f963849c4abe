// A job saved in the plug-in state is followed again after a restore: once per access
// token, only for the clip and account it belongs to.
#include "tests/processor/CloudStartFixture.h"

#include "core/BinaryXml.h"
#include "tests/support/AudioFixtures.h"

namespace qorm
{
namespace
{
using namespace test;

// The seeded service job and the restored state have to carry the same id, or the resume would ask
// for a job the service does not know.
constexpr const char* savedJobId = "0c8f7a1e-1111-4222-8333-944455556666";
constexpr const char* otherAccount = "Sign in to the account that processed this clip to retrieve its job.";

// What the restored state says about its job. Left at its defaults it has an id but no request key
// and no account, and such a job resumes for whoever is signed in.
struct SavedJob
{
    juce::String id = savedJobId, key, account;
};

// A restored state whose clip "clip-1" has the job saved, and its take on disk.
void restoreSavedJob (CloudStartFixture& f, const SavedJob& job)
{
    // The tree starts as the processor's own saved state and only the properties under test are
    // replaced, so the restore sees an otherwise complete state.
    juce::MemoryBlock block;
    f.p().getStateInformation (block);
    auto tree = juce::ValueTree::fromXml (*readBinaryXml (block));

    const auto takeFile = f.home.folder().getChildFile ("take.wav");
    // A failed ASSERT leaves this helper but not the test that called it; the test is marked as
    // failed and runs on.
    ASSERT_TRUE (writeWavFile (takeFile, toneTake (1.0), 44100.0, 32));
    tree.setProperty ("userRecordingFilePath", takeFile.getFullPathName(), nullptr);
    // This clip id and cloudJobClipId below have to be equal, since a saved job is followed for
    // its own clip.
    tree.setProperty ("workspace", R"({"clipId":"clip-1"})", nullptr);
    tree.setProperty ("cloudJobClipId", "clip-1", nullptr);
    tree.setProperty ("cloudJobSettings", R"({"voice":"Alto"})", nullptr);
    tree.setProperty ("cloudJobId", job.id, nullptr);
    tree.setProperty ("cloudJobKey", job.key, nullptr);
    tree.setProperty ("cloudJobAccount", job.account, nullptr);

    block.reset();
    if (const auto xml = tree.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    f.p().setStateInformation (block.getData(), (int) block.getSize());
    ASSERT_TRUE (f.p().isResumePending());
}

// An empty name stands for no thread, so comparing the name also checks that a thread was made.
juce::String threadName (CloudStartFixture& f)
{
    auto* thread = f.p().getJobThread();
    return thread != nullptr ? thread->getThreadName() : juce::String();
}

// A stopped thread is not enough: the running flag is also awaited, so that the tests read the
// state after the end of the job has been taken in. It returns false after 30 seconds, or if no
// thread was ever made.
bool waitForThreadEnd (CloudStartFixture& f)
{
    return pumpMessagesUntil ([&]
    {
        auto* thread = f.p().getJobThread();
        return thread != nullptr && ! thread->isThreadRunning() && ! f.flags().running.load();
    }, 30000);
}
} // namespace

TEST (CloudStartResume, TheFollowUpTimerResumesARestoredJobOnceAndItsResultPlays)
{
    CloudStartFixture f;
    StandInJobSeed seed;
    seed.id = savedJobId;
    seed.audio = toneTake (1.0);
    f.service.addJob (seed);
    restoreSavedJob (f, {});
    ASSERT_TRUE (f.p().isFollowUpTimerRunning());
    // The stage is set by the restore itself, before a thread exists, so the job counts as under
    // way from the start.
    EXPECT_EQ (f.flags().stage.load(), 8);

    // Ticks come quickly from here: the first starts the thread, the others find it.
    f.p().getFollowUpTimer()->startTimer (2);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return f.p().getJobThread() != nullptr; }));
    // The finished thread object stays with the processor, so the same pointer at the end shows
    // that no later tick replaced it.
    auto* first = f.p().getJobThread();
    EXPECT_EQ (threadName (f), "Restore processing job");
    ASSERT_TRUE (waitForThreadEnd (f));
    // At an interval of 2 ms this leaves room for many more ticks, any of which could wrongly
    // start a second thread.
    pumpMessagesFor (50);

    EXPECT_EQ (f.p().getJobThread(), first) << "no further thread on later ticks";
    EXPECT_TRUE (f.p().hasProcessedAudioLoaded());
    EXPECT_FALSE (f.p().isResumePending());
    EXPECT_EQ (f.flags().stage.load(), 0);
    EXPECT_EQ (f.service.attempts (JobRequestKind::create), 0) << "followed, never made again";
}

TEST (CloudStartResume, EachTokenTriesOnceAndARunningThreadIsLeftAlone)
{
    CloudStartFixture f;
    restoreSavedJob (f, {});   // a job the service does not know: each try ends in a failure
    for (const auto kind : { JobRequestKind::job, JobRequestKind::wait, JobRequestKind::result })
        f.service.holdReplies (kind, true);

    // The replies are held, so this thread cannot finish before the second token signs in.
    f.p().resumeSavedCloudJob();
    auto* first = f.p().getJobThread();
    ASSERT_NE (first, nullptr);
    f.signIn ("second-token", "ada");
    // Being turned away here must not use up the second token's try: the call after the first
    // thread has ended still starts one.
    f.p().resumeSavedCloudJob();
    EXPECT_EQ (f.p().getJobThread(), first) << "the running thread stays";

    for (const auto kind : { JobRequestKind::job, JobRequestKind::wait, JobRequestKind::result })
        f.service.holdReplies (kind, false);
    ASSERT_TRUE (waitForThreadEnd (f));
    ASSERT_TRUE (f.p().isResumePending()) << "a saved id stays for another try";

    f.p().resumeSavedCloudJob();
    auto* second = f.p().getJobThread();
    EXPECT_NE (second, first) << "the new token's one try";
    ASSERT_TRUE (waitForThreadEnd (f));
    // The second token has had its try and failed, so this call leaves the finished thread in
    // place instead of asking the service again.
    f.p().resumeSavedCloudJob();
    EXPECT_EQ (f.p().getJobThread(), second) << "the same token does not try again";
}

TEST (CloudStartResume, NothingStartsWithoutASavedJobOrAnAgreedSignIn)
{
    // A resume needs an access token and a session token that are equal. Each row leaves out one
    // condition and expects no thread, while a restored job stays pending.
    const struct
    {
        const char* name;
        bool restore;
        juce::String token, session;
    } cases[] = {
        { "no saved job", false, standInToken, standInToken },
        { "signed out", true, {}, {} },
        { "no access token, a session token", true, {}, standInToken },
        { "the two tokens disagree", true, standInToken, "another-token" },
    };
    for (const auto& c : cases)
    {
        CloudStartFixture f;
        if (c.restore)
            restoreSavedJob (f, {});
        // The tokens are set one by one because signIn() would give both the same value, and two
        // of the rows need them to differ.
        f.p().setAccessToken (c.token);
        f.p().setAccountSession (c.session, "ada");
        f.p().resumeSavedCloudJob();
        // The second call shows that a refused resume leaves nothing behind that lets the next one
        // through.
        f.p().resumeSavedCloudJob();
        EXPECT_EQ (f.p().getJobThread(), nullptr) << c.name;
        EXPECT_EQ (f.p().isResumePending(), c.restore) << "tried again on the next tick: " << c.name;
    }
}

TEST (CloudStartResume, AJobOfAnotherAccountWaitsForThatAccount)
{
    CloudStartFixture f;
    restoreSavedJob (f, { savedJobId, {}, "bea" });
    // The restore has already marked the job as running, so the refusal below has to clear that
    // flag or the processor would stay busy without a thread.
    ASSERT_TRUE (f.flags().running.load());

    f.p().resumeSavedCloudJob();
    EXPECT_EQ (f.p().getJobThread(), nullptr);
    EXPECT_EQ (f.p().getProcessingNotice(), otherAccount);
    EXPECT_FALSE (f.flags().running.load());
    EXPECT_EQ (f.flags().stage.load(), 0);
    EXPECT_TRUE (f.p().isResumePending());

    // Once the account matches, the same pending job starts without another restore. The service
    // has no such job, so the test checks that the thread starts and ends, not that it succeeds.
    f.signIn ("bea-token", "bea");
    f.p().resumeSavedCloudJob();
    EXPECT_EQ (threadName (f), "Restore processing job");
    ASSERT_TRUE (waitForThreadEnd (f));
}

TEST (CloudStartResume, AJobKnownOnlyByItsRequestKeyResumes)
{
    CloudStartFixture f;
    // The id is empty and the key has 128 characters, so the thread can find the job only by
    // asking the service for its list.
    restoreSavedJob (f, { {}, juce::String::repeatedString ("a", 128), {} });
    f.p().resumeSavedCloudJob();
    EXPECT_EQ (threadName (f), "Restore processing job");
    ASSERT_TRUE (waitForThreadEnd (f));
    EXPECT_GE (f.service.attempts (JobRequestKind::jobList), 1) << "looked up by its request key";
}

TEST (CloudStartResume, AResumeThatCannotStartSaysSoAndKeepsTheJobForTheNextTick)
{
    CloudStartFixture f;
    restoreSavedJob (f, {});
    // Stands in for a system that refuses to start a thread.
    f.p().setThreadStarter ([] (juce::Thread&) { return false; });
    f.p().resumeSavedCloudJob();
    EXPECT_FALSE (f.flags().running.load()) << "a later Process is not ignored";
    EXPECT_EQ (f.flags().stage.load(), 0);
    EXPECT_EQ (f.p().getProcessingNotice(), "Unable to start processing. Please try again.");
    EXPECT_TRUE (f.p().isResumePending());
    EXPECT_EQ (f.p().getSavedCloudJob().jobId, savedJobId);

    // An empty function brings back the normal way of starting. The token is the same as before,
    // so the start that failed must not have counted as its one try.
    f.p().setThreadStarter ({});
    f.p().resumeSavedCloudJob();
    ASSERT_NE (f.p().getJobThread(), nullptr);
    ASSERT_TRUE (waitForThreadEnd (f));
}
} // namespace qorm
