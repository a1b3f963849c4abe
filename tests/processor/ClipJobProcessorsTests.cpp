// Clip processors of a real processor built without a device: the secondary instance a
// clip gets for its cloud job, what it carries, its job beside the main instance, and
// job threads deleted under the processor's lock.
#include "tests/processor/CloudStartFixture.h"
#include "tests/processor/TakeRig.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/HangGuard.h"

#include "core/BinaryXml.h"
#include "core/JsonValues.h"

#include <thread>

namespace qorm
{
namespace
{
using namespace test;
using Wrapper = juce::AudioProcessor;

constexpr const char* secretToken = "stand-in-token";

void signIn (AudioPluginAudioProcessor& p)
{
    p.setAccessToken (secretToken);
    p.setAccountSession (secretToken, "ada");
    p.setVoice ("Alto");
    p.setReachabilityProbe ([] (std::function<void (bool)> done) { done (true); });
}

int countWithText (const juce::var& list, const char* key, const juce::String& value)
{
    int n = 0;
    if (const auto* entries = list.getArray())
        for (const auto& entry : *entries)
            n += readAsText (memberValue (entry, key)) == value ? 1 : 0;
    return n;
}

TEST (ClipJobProcessors, TheClipsProcessorHoldsItsAudioPlacementAndTuningAndActsForTheMainInstance)
{
    for (const auto kind : { Wrapper::wrapperType_VST3, Wrapper::wrapperType_Standalone })
    {
        const bool standalone = kind == Wrapper::wrapperType_Standalone;
        SCOPED_TRACE (standalone ? "getQORM" : "VST3");
        TakeRig rig (kind, 48000.0);
        auto& p = *rig.processor;
        ASSERT_EQ (rig.record (48000, 20, 0.25f), 20 * TakeRig::blockLength);
        signIn (p);
        if (standalone)
        {
            p.setClipTuning (0.8f, 5, "maj");
            rig.timeline().syncFromProcessor();
            ASSERT_TRUE (rig.tuneCurrentClip());
        }

        p.setVocalPreviewIdentity ("pv-7", "Alto", "sm7b", -2);

        auto* made = rig.timeline().detachClipProcessor();
        ASSERT_NE (made, nullptr);
        auto& q = dynamic_cast<AudioPluginAudioProcessor&> (*made);
        auto* clip = rig.timeline().getCurrentClip();
        EXPECT_EQ (clip->ownProcessor.get(), made);
        EXPECT_TRUE (clip->ownsJob);

        EXPECT_TRUE (q.isSecondary() && q.isTimelineClip());
        EXPECT_EQ (q.wrapperType, p.wrapperType);
        EXPECT_EQ (q.getCurrentSampleRate(), 48000.0);
        EXPECT_EQ (q.getSampleRate(), 48000.0);
        EXPECT_EQ (q.getBlockSize(), 512);
        ASSERT_EQ (q.getRecordedLength(), p.getRecordedLength());
        EXPECT_EQ (q.getRecordBuffer().getNumSamples(), p.getRecordedLength()) << "the take, not the capture buffer";
        EXPECT_EQ (q.getRecordBuffer().getSample (0, 8819), 0.25f);
        ASSERT_TRUE (q.getCaptureStartPosition().has_value());
        EXPECT_EQ (*q.getCaptureStartPosition()->getTimeInSamples(), 48000);
        EXPECT_EQ (q.getClipPlayRange(), p.getClipPlayRange());
        EXPECT_FALSE (q.getCloudJobFlags().running.load());

        EXPECT_EQ (q.isStandaloneClip(), standalone);
        EXPECT_EQ (q.getSourceTuningSettings(), standalone ? SourceTuningSettings (0.8f, 5, "maj") : SourceTuningSettings());
        EXPECT_TRUE (q.isTuningReady (false));
        juce::MemoryBlock upload;
        EXPECT_TRUE (q.renderUploadWav (upload)) << "its render finds the tuned source it needs";

        // The main instance's account and services, in memory only.
        EXPECT_EQ (q.getAccessToken(), secretToken);
        EXPECT_EQ (q.getSessionUserName(), "ada");
        EXPECT_NE (q.getReachabilityProbe(), nullptr);
        EXPECT_EQ (q.getPublicCatalog(), p.getPublicCatalog());
        const auto repeat = juce::JSON::parse (
            R"({"operations":[{"type":"voice_conversion","voice":"Alto","microphone":"sm7b","transpose":-2}]})");
        EXPECT_EQ (q.vocalPreviewIdForJob (repeat), "pv-7") << "its job names the preview it repeats";
        juce::MemoryBlock state;
        q.getStateInformation (state);
        const std::string bytes (static_cast<const char*> (state.getData()), state.getSize());
        EXPECT_EQ (bytes.find (secretToken), std::string::npos) << "no credential in its saved state";
    }
}

TEST (ClipJobProcessors, AJobInItsClipProcessorShowsItsStageWhileTheMainInstanceRunsNoJobThread)
{
    // The service outlives the processors whose job threads talk to it.
    StandInJobService service;
    const ServiceAddressScope addresses ({ service.baseUrl(), service.baseUrl() });
    TakeRig rig (Wrapper::wrapperType_VST3);
    service.setAccessToken (secretToken);
    service.setJobPlan ({ JobPlan::succeeding().steps, 0 });   // stays queued until advanced
    auto& p = *rig.processor;
    ASSERT_GT (rig.record (0, 20, 0.25f), 0);
    auto* first = rig.timeline().getCurrentClip();
    ASSERT_GT (rig.record (88200, 20, -0.5f), 0);
    auto* second = rig.timeline().getCurrentClip();
    signIn (p);

    p.startCloudProcessing (processSettings(), "take.wav");
    ASSERT_NE (second->ownProcessor, nullptr);
    auto& q = dynamic_cast<AudioPluginAudioProcessor&> (*second->ownProcessor);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return q.getJobThread() != nullptr && service.jobCount() == 1; }, 60000));
    EXPECT_EQ (p.getJobThread(), nullptr);
    EXPECT_TRUE (p.getCloudJobFlags().running.load());

    // Elsewhere and back: the clip shows its processor's job, followed there only.
    rig.timeline().syncFromProcessor();
    rig.timeline().switchToClip (*first);
    EXPECT_FALSE (p.getCloudJobFlags().running.load());
    rig.timeline().switchToClip (*second);
    EXPECT_EQ (p.getClipState().clipId(), second->id);
    EXPECT_EQ (p.getJobThread(), nullptr);
    EXPECT_TRUE (p.getCloudJobFlags().running.load());
    EXPECT_EQ (p.getCloudJobFlags().stage.load(), q.getCloudJobFlags().stage.load());
    EXPECT_NE (p.getCloudJobFlags().stage.load(), 0);
    EXPECT_FALSE (p.isResumePending()) << "the saved job in the clip's state is not resumed here";
    pumpMessagesFor (1200);   // past the follow-up timer's first tick
    EXPECT_EQ (p.getJobThread(), nullptr);
    EXPECT_TRUE (q.getJobThread()->isThreadRunning());
}

// The timeline's timer hands the main instance's account to its clip processors on
// every round: what the main instance knew of the service before must not undo a check
// of the clip processor's own that was on its way meanwhile, and what it learns later
// still reaches them.
TEST (ClipJobProcessors, TheMainInstancesOlderNewsOfTheServiceLeavesAClipProcessorsOwnCheckStanding)
{
    TakeRig rig (Wrapper::wrapperType_VST3);
    auto& p = *rig.processor;
    ASSERT_GT (rig.record (0, 20, 0.25f), 0);
    signIn (p);
    std::vector<std::function<void (bool)>> checks;
    p.setReachabilityProbe ([&checks] (std::function<void (bool)> done) { checks.push_back (std::move (done)); });
    auto* made = rig.timeline().detachClipProcessor();
    ASSERT_NE (made, nullptr);
    auto& q = dynamic_cast<AudioPluginAudioProcessor&> (*made);
    // The test makes the timer's rounds itself: a real one would take the job-less clip
    // processor back.
    rig.timeline().stopTimer();

    const auto timerRound = [&] { static_cast<TimelineProcessor&> (p).shareAccountContext (q, false); };
    juce::StringArray outcomes;
    q.checkInternetConnectionAndSetupBrowser ([&] { outcomes.add ("reachable"); },
                                              [&] (const juce::String& notice) { outcomes.add (notice); }, false);
    ASSERT_EQ (checks.size(), 1u);
    timerRound();   // while the check is on its way
    checks.front() (true);
    timerRound();   // and while its answer waits on the message queue
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! outcomes.isEmpty(); }, 5000));
    EXPECT_EQ (outcomes.joinIntoString ("|"), "reachable");
    EXPECT_TRUE (q.isServiceReachable());

    p.setServiceReachable (false);
    timerRound();
    EXPECT_FALSE (q.isServiceReachable()) << "the main instance's later report";
}

// The clip processor keeps samples of its own: the main instance's next take, which
// replaces and frees the buffer it recorded into, leaves them as they were.
TEST (ClipJobProcessors, TheClipProcessorsTakeOutlivesTheMainInstancesBuffer)
{
    TakeRig rig (Wrapper::wrapperType_VST3);
    auto& p = *rig.processor;
    ASSERT_GT (rig.record (0, 20, 0.25f), 0);
    auto* made = rig.timeline().detachClipProcessor();
    ASSERT_NE (made, nullptr);
    auto& q = dynamic_cast<AudioPluginAudioProcessor&> (*made);

    ASSERT_TRUE (p.setCapturedAudio (constantBuffer (2, 4410, -0.5f)));
    ASSERT_EQ (q.getRecordedLength(), 20 * TakeRig::blockLength);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (q.getRecordBuffer().getSample (c, 100), 0.25f);
}

TEST (ClipJobProcessors, MergingAddsTheClipProcessorsJobsAndItsResultsLocalRecordOnce)
{
    TakeRig rig (Wrapper::wrapperType_VST3);
    auto& p = *rig.processor;
    ASSERT_GT (rig.record (0, 20, 0.25f), 0);
    const auto clipId = p.getClipState().clipId();
    auto* made = rig.timeline().detachClipProcessor();
    ASSERT_NE (made, nullptr);
    auto& q = dynamic_cast<AudioPluginAudioProcessor&> (*made);

    q.getClipState().recordJob (juce::JSON::parse (R"({"id":"job-0","state":"failed"})"));
    q.getClipState().recordJob (juce::JSON::parse (R"({"id":"job-1","state":"succeeded"})"));
    q.getClipState().rememberLocalResult (juce::JSON::parse (R"({"jobId":"job-0","resultPath":"/old.wav"})"));
    q.getClipState().adoptJobResult ("job-1", juce::JSON::parse (R"({"resultPath":"/result.wav"})"));

    for (int round = 0; round < 2; ++round)
        rig.timeline().mergeClipJobs (q);

    const auto merged = p.getClipState().toJsonWithLocalHistory();
    EXPECT_EQ (countWithText (merged["jobs"], "id", "job-0"), 1);
    EXPECT_EQ (countWithText (merged["jobs"], "id", "job-1"), 1);
    EXPECT_EQ (countWithText (merged["localResults"], "jobId", "job-1"), 1);
    EXPECT_EQ (countWithText (merged["localResults"], "jobId", "job-0"), 0) << "only the record of its result";
    EXPECT_EQ (countWithText (merged["jobs"], "clipId", clipId), 2) << "the jobs keep their clip";
}

// A job thread of the main instance (a resumed saved job) polling the stand-in, while
// the message thread holds the processor's lock and deletes the thread from inside a
// new take or a clip switch.
TEST (ClipJobProcessors, AJobThreadDeletedUnderTheProcessorLockEndsWithoutWaitingOnIt)
{
    const struct { const char* what; std::function<void (TakeRig&, TimelineClip& other)> deleteThread; } cases[] = {
        { "a new take", [] (TakeRig& rig, TimelineClip&) { rig.timeline().prepareNewTake(); } },
        { "a clip switch", [] (TakeRig& rig, TimelineClip& other) { rig.timeline().switchToClip (other); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StandInJobService service;
        const ServiceAddressScope addresses ({ service.baseUrl(), service.baseUrl() });
        TakeRig rig (Wrapper::wrapperType_VST3);
        service.setAccessToken (secretToken);
        service.setLongPollHoldMs (50);
        StandInJobSeed seed;
        seed.state = "running";
        const auto jobId = service.addJob (seed);

        auto& p = *rig.processor;
        ASSERT_GT (rig.record (88200, 20, -0.5f), 0);
        auto* other = rig.timeline().getCurrentClip();
        ASSERT_GT (rig.record (0, 20, 0.25f), 0);
        signIn (p);

        // The current clip's state comes back with the job saved, as a clip switch restores
        // it: a host's restore would hand the job to the clip's own processor.
        juce::MemoryBlock block;
        p.getStateInformation (block);
        auto tree = juce::ValueTree::fromXml (*readBinaryXml (block));
        tree.setProperty ("cloudJobId", juce::String (jobId), nullptr);
        tree.setProperty ("cloudJobClipId", p.getClipState().clipId(), nullptr);
        tree.setProperty ("cloudJobSettings", R"({"voice":"Alto"})", nullptr);
        block.reset();
        juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), block);
        static_cast<TimelineProcessor&> (p).setClipTransfer (true);
        p.setStateInformation (block.getData(), (int) block.getSize());
        static_cast<TimelineProcessor&> (p).setClipTransfer (false);
        p.resumeSavedCloudJob();
        ASSERT_NE (p.getJobThread(), nullptr);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return service.attempts (JobRequestKind::wait) >= 2; }, 20000)) << "it polls";

        {
            const HangGuard guard ("Deleting a job thread under the processor lock");
            const juce::ScopedLock held (static_cast<TimelineProcessor&> (p).getTimelineLock());
            // Between its polls the thread now asks for the token and meets the lock.
            std::this_thread::sleep_for (std::chrono::milliseconds (500));
            c.deleteThread (rig, *other);
        }
        EXPECT_EQ (p.getJobThread(), nullptr);
    }
}
} // namespace
} // namespace qorm
