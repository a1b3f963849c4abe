// A clip whose cloud job keeps running gets a processor of its own, against the fake
// processor: when one is made, what it is given, and what comes back from it.
#include "timeline/CapturedClipTimeline.h"

#include "tests/timeline/FakeTimelineProcessor.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using test::constantAudio;
using test::constantBuffer;
using test::FakeTimelineProcessor;

// Each test gets a fresh fixture, so clips, counters and recorded jobs do not carry over from one
// test to the next. Cases looped inside one test do share it.
class ClipJobProcessors : public ::testing::Test
{
protected:
    // A take synced into the timeline, with a result and a placement.
    TimelineClip& take (const juce::String& id, double start)
    {
        // The sync comes last because it turns what the processor holds by then into a clip; the
        // lookup below depends on it having added one under this id.
        timeline.prepareNewTake();
        processor.holdTake (id, constantBuffer (1, 4800, 0.25f), start);
        processor.result = constantBuffer (1, 4800, -0.5f);
        processor.hasResult = true;
        processor.voice = "Alto";
        timeline.syncFromProcessor();
        return *timeline.findClip (id);
    }

    // Declared before the timeline, which is constructed with a reference to it: members are built
    // in this order and destroyed in reverse.
    FakeTimelineProcessor processor;
    CapturedClipTimeline timeline { processor };
};

TEST_F (ClipJobProcessors, NothingIsMadeOrChangedWhileTuningIsNotReady)
{
    // The take is synced while tuning is still ready, so the refusal below can come only from the
    // flag changed afterwards.
    auto& clip = take ("a", 1.0);
    clip.pendingParent = "parent";
    processor.tuningReady = false;

    EXPECT_EQ (timeline.detachClipProcessor(), nullptr);
    EXPECT_EQ (clip.ownProcessor, nullptr);
    EXPECT_FALSE (clip.ownsJob);
    EXPECT_EQ (clip.pendingParent, "parent");
    // A count of zero shows that the tuning test comes before any request for a processor, not
    // merely that the request failed.
    EXPECT_EQ (processor.clipProcessorsAsked, 0);
}

TEST_F (ClipJobProcessors, PastTheTuningTestThePendingParentGoesEvenWhenNoProcessorCanBeMade)
{
    auto& clip = take ("a", 1.0);
    clip.pendingParent = "parent";
    // The sync keeps the clip's state while the processor holds no audio.
    processor.recorded = {};
    processor.hasResult = false;
    // Written after the sync inside take, which would otherwise have stored a real state. The
    // length 11 covers the text without its terminating zero.
    clip.savedState = juce::MemoryBlock ("not a state", 11);

    EXPECT_EQ (timeline.detachClipProcessor(), nullptr);
    // One request was made and still nothing came back, so the parent is cleared on the failing
    // path too, while the clip is left without a processor or a job.
    EXPECT_EQ (processor.clipProcessorsAsked, 1);
    EXPECT_TRUE (clip.pendingParent.isEmpty());
    EXPECT_EQ (clip.ownProcessor, nullptr);
    EXPECT_FALSE (clip.ownsJob);
}

TEST_F (ClipJobProcessors, TheClipOwnsAProcessorAtTheMainRateWithItsAudioPlacementAndTuning)
{
    for (const bool standalone : { true, false })
    {
        SCOPED_TRACE (standalone ? "getQORM" : "plug-in");
        FakeTimelineProcessor owner;
        owner.primary = standalone;
        owner.rate = 48000.0;
        owner.globalTuning = { 0.3f, 2, "min" };
        CapturedClipTimeline t (owner);
        t.prepareNewTake();
        owner.holdTake ("a", constantBuffer (2, 4800, 0.25f), 1.5);
        // The result is 4000 samples against 4800 for the take, so swapping the two buffers would
        // show in the length checks.
        owner.result = constantBuffer (2, 4000, -0.5f);
        owner.hasResult = true;
        owner.fields.tuningAmount = 0.7f;
        owner.fields.tuningKey = 5;
        owner.fields.tuningScale = "maj";
        t.syncFromProcessor();
        auto& clip = *t.findClip ("a");
        clip.tuned = constantAudio (1, 4800, 0.26f);
        // Marks the planted tuned buffer as made with the clip's current settings, so it counts as
        // up to date when the processor is made.
        clip.tunedWith = t.effectiveTuning (clip);

        auto* made = t.detachClipProcessor();
        ASSERT_NE (made, nullptr);
        EXPECT_EQ (clip.ownProcessor.get(), made);
        EXPECT_TRUE (clip.ownsJob);
        EXPECT_EQ (t.detachClipProcessor(), nullptr) << "a clip has one processor at a time";

        // A cast to a reference throws if the object is of another type, which fails the test here
        // instead of letting the checks read a wrong object.
        auto& q = dynamic_cast<FakeTimelineProcessor&> (*made);
        EXPECT_EQ (q.accountOf, &owner);
        EXPECT_EQ (q.rate.load(), 48000.0);
        EXPECT_EQ (q.blockSize, 512);
        EXPECT_EQ (q.jobsCleared, 1);
        // Stops the test on a wrong length, because the next line reads the last sample, index
        // 4799.
        ASSERT_EQ (q.recorded.getNumSamples(), 4800);
        EXPECT_EQ (q.recorded.getSample (1, 4799), 0.25f);
        ASSERT_TRUE (q.hasResult);
        EXPECT_EQ (q.result.getNumSamples(), 4000);
        EXPECT_EQ (q.fields.clipId, "a");
        ASSERT_TRUE (q.fields.takeStart.has_value());
        EXPECT_DOUBLE_EQ (*q.fields.takeStart->getTimeInSeconds(), 1.5);

        // Only getQORM's clip processors keep the clip's range and tuning.
        EXPECT_EQ (q.standaloneClip, standalone);
        // This compares pointers, so the standalone case expects the very buffer the clip holds,
        // not an equal copy.
        EXPECT_EQ (q.sourceTuned, standalone ? clip.tuned : nullptr);
        EXPECT_EQ (q.globalTuning, standalone ? owner.globalTuning : SourceTuningSettings());
        // The owner was given 0.7 and key 5, so -1 and 0 in the plug-in case show that the clip's
        // own tuning was left out.
        EXPECT_FLOAT_EQ (q.fields.tuningAmount, standalone ? 0.7f : -1.0f);
        EXPECT_EQ (q.fields.tuningKey, standalone ? 5 : 0);
        EXPECT_DOUBLE_EQ (q.clipDuration, standalone ? clip.duration : 0.0);
    }
}

TEST_F (ClipJobProcessors, MergingBringsTheJobsAndOnlyTheResultsLocalRecord)
{
    const struct { const char* what; const char* history; const char* expectedResult; } cases[] = {
        { "a result", R"({"resultJobId":"job-2","jobs":[{"id":"job-1"},{"id":"job-2"}],
                         "localResults":[{"jobId":"job-1"},{"jobId":"job-2","resultPath":"/r/2.wav"}]})", "job-2" },
        { "no result yet", R"({"jobs":[{"id":"job-1"}],"localResults":[{"jobId":"job-1"}]})", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeTimelineProcessor q;
        q.clipHistory = juce::JSON::parse (c.history);
        // The fixture's processor serves both cases; without clearing, the second merge would find
        // two entries and index 0 would still be the first case's.
        processor.recordedJobs.clear();
        processor.recordedResults.clear();
        timeline.mergeClipJobs (q);

        ASSERT_EQ (processor.recordedJobs.size(), 1u);
        // Comparing the arrays as one-line text covers their order and contents in a single check.
        EXPECT_EQ (juce::JSON::toString (processor.recordedJobs[0], true), juce::JSON::toString (q.clipHistory["jobs"], true));
        const auto& result = processor.recordedResults[0];
        // In the first case resultJobId names job-2, so job-1's local record is left out. In the
        // second there is no resultJobId, and the record for job-1 is not passed on although it
        // exists.
        if (c.expectedResult == nullptr)
            EXPECT_TRUE (result.isVoid());
        else
            EXPECT_EQ (result["jobId"].toString(), c.expectedResult);
    }
}
} // namespace
} // namespace qorm
