/*
 * Drives a CapturedClipTimeline through a fake processor that stands in for the recorder and the
 * host. One group covers recording limits: rebuildPlaybackPlan publishes the clips as a plan, and
 * clampRecordLength reads that plan to say how many samples of a block a take may keep. The other
 * group covers the end of a take: prepareNewTake lets go of the current clip, the fake is given
 * audio, and syncFromProcessor turns it into a clip or abandonEmptyRecording goes back to an
 * earlier one. Clip edits reach the clamp only after a rebuild, so the order of these calls
 * matters throughout.
 */
#include "timeline/CapturedClipTimeline.h"

#include "core/BinaryXml.h"
#include "tests/support/AllocationCounter.h"
#include "tests/timeline/FakeTimelineProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

namespace qorm
{
namespace
{
using test::constantAudio;
using test::constantBuffer;
using test::FakeTimelineProcessor;
using test::placeClip;

constexpr double rate = 44100.0;

// Sets the sample time and nothing else, so the clamp cannot fall back on a time in seconds.
juce::AudioPlayHead::PositionInfo hostAt (int64_t sample)
{
    juce::AudioPlayHead::PositionInfo position;
    position.setTimeInSamples (sample);
    return position;
}

// JSON on one line compares the ids by content and order, and a failed check prints them readably.
juce::String ids (const juce::var& list) { return juce::JSON::toString (list, true); }

// The timeline keeps working with the processor it is given, so the processor is declared first
// and destroyed last.
class TakeClips : public ::testing::Test
{
protected:
    FakeTimelineProcessor processor;
    CapturedClipTimeline timeline { processor };
};

TEST_F (TakeClips, TheClampStopsATakeAtTheNextClip)
{
    // The later clip is placed first, so the clamp cannot rely on clips being added in time order.
    placeClip (timeline, 2.0, 1.0, constantAudio (1, 44100, 0.1f), nullptr);   // samples 88200 to 132300
    placeClip (timeline, 0.0, 1.0, constantAudio (1, 44100, 0.1f), nullptr);   // ends where the take begins
    timeline.rebuildPlaybackPlan();

    // takeStart is in seconds, block is the host's sample at the start of the block, and count is
    // the samples offered. allowed is how many of them the take may keep, and hit says that it has
    // to stop.
    struct Case
    {
        const char* what;
        std::optional<double> takeStart;
        int64_t block;
        int count, allowed;
        bool hit;
    };
    // In the second row the block starts at 88100 and the clip at 88200, so 100 samples fit. In
    // the third the block ends exactly at 88200: all 512 are kept, yet the hit is reported because
    // the next sample belongs to the clip. A clip's end is exclusive, so a take starting at 132300
    // is free.
    const Case cases[] = {
        { "far before the clip", 1.0, 44100, 512, 512, false },
        { "the clip starts inside the block", 1.0, 88200 - 100, 512, 100, true },
        { "the clip starts right after the block", 1.0, 88200 - 512, 512, 512, true },
        { "started inside the clip", 2.5, 110250, 512, 0, true },
        { "started at the clip's end", 3.0, 132300, 512, 512, false },
        { "no take start", std::nullopt, 88200 - 100, 512, 512, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Clears the start left by the previous row. Without this the row with no take start would
        // run with 3.0 seconds.
        processor.fields.takeStart.reset();
        if (c.takeStart.has_value())
            processor.setTakeStart (processor.positionAt (*c.takeStart));
        bool hit = false;
        EXPECT_EQ (timeline.clampRecordLength (hostAt (c.block), c.count, hit), c.allowed);
        EXPECT_EQ (hit, c.hit);
    }

    // A host that gives only seconds is counted at the processor's rate; one that gives no time is not limited.
    processor.setTakeStart (processor.positionAt (1.0));
    juce::AudioPlayHead::PositionInfo seconds;
    // Ten samples before the clip: 2.0 s less 10 / 44100 s is sample 88190, which leaves 10 before
    // 88200.
    seconds.setTimeInSeconds (2.0 - 10.0 / rate);
    bool hit = false;
    EXPECT_EQ (timeline.clampRecordLength (seconds, 512, hit), 10);
    // The call above raised the flag, so it is lowered to show that the next one does not raise
    // it.
    hit = false;
    EXPECT_EQ (timeline.clampRecordLength ({}, 512, hit), 512);
    EXPECT_FALSE (hit);
}

TEST_F (TakeClips, ATakeStartedASecondBeforeAClipRecordsASecondAndNoHeapIsTouched)
{
    placeClip (timeline, 2.0, 1.0, constantAudio (1, 44100, 0.1f), nullptr);
    timeline.rebuildPlaybackPlan();
    processor.setTakeStart (processor.positionAt (1.0));

    int64_t recorded = 0;
    bool hit = false;
    size_t heap = 0;
    // The clip is 44100 samples away, which is 86 blocks of 512 and 68 samples of the 87th. The
    // upper bound ends the loop if the clamp never reports a hit.
    for (int64_t at = 44100; ! hit && at < 200000; at += 512)
    {
        // Built before the counter starts, so that only the clamp's own heap use is counted.
        const auto position = hostAt (at);
        const test::ScopedAllocationCount count;
        recorded += timeline.clampRecordLength (position, 512, hit);
        // Frees count as well as allocations, since either can block an audio thread.
        heap += count.allocations() + count.deallocations();
    }
    EXPECT_TRUE (hit);
    EXPECT_EQ (recorded, 44100);
    EXPECT_EQ (heap, 0u);

    // With overdub the plan lets the take run on; the choice counts once a plan carries it.
    timeline.overdub = true;
    hit = false;
    // Overdub is already switched on here, but the clamp goes by the published plan, where sample
    // 88200 is taken.
    EXPECT_EQ (timeline.clampRecordLength (hostAt (88200), 512, hit), 0) << "the published plan has no overdub yet";
    timeline.rebuildPlaybackPlan();
    hit = false;
    EXPECT_EQ (timeline.clampRecordLength (hostAt (88200), 512, hit), 512);
    EXPECT_FALSE (hit);
}

// Run under ThreadSanitizer: the audio thread clamps while the message thread
// publishes plans with and without overdub.
TEST_F (TakeClips, TheClampReadsEachPublishedPlanWhole)
{
    placeClip (timeline, 2.0, 1.0, constantAudio (1, 44100, 0.1f), nullptr);
    processor.setTakeStart (processor.positionAt (1.0));
    // Publishes a first plan before the audio thread starts, so each of its calls has one to read.
    timeline.rebuildPlaybackPlan();

    std::atomic<bool> stop { false };
    std::atomic<int> wrong { 0 };
    std::thread audio ([&] {
        // Only two answers are valid from sample 88100: 100 samples with a hit, or all 512 without
        // one. Any other pairing means that the clamp mixed two plans.
        const auto position = hostAt (88200 - 100);
        while (! stop.load())
        {
            bool hit = false;
            const auto allowed = timeline.clampRecordLength (position, 512, hit);
            if (! ((allowed == 100 && hit) || (allowed == 512 && ! hit)))
                ++wrong;
        }
    });
    for (int i = 0; i < 2000; ++i)
    {
        // Overdub flips on each pass, so each rebuild publishes a plan with the opposite answer.
        timeline.overdub = (i % 2) == 0;
        timeline.rebuildPlaybackPlan();
    }
    stop = true;
    // The join comes before the count is read, so the last clamp has been counted.
    audio.join();
    EXPECT_EQ (wrong.load(), 0);
}

TEST_F (TakeClips, ATakeBecomesAClipNamedAfterItsNumberOrItsFile)
{
    struct Case
    {
        const char* what;
        bool primary, imported;
        int earlierTakes;
        const char* name;
        const char* label;
    };
    // The number is one more than the takes already there. Only an import in the primary instance
    // takes the file's name, without folder or extension. The undo label depends on the import
    // flag alone.
    const Case cases[] = {
        { "a first plug-in take", false, false, 0, "Take 1", "Record clip" },
        { "a first getQORM take", true, false, 0, "Take 1", "Record clip" },
        { "after two takes", false, false, 2, "Take 3", "Record clip" },
        { "a file imported in getQORM", true, true, 0, "Lead vocal", "Import clip" },
        { "a file imported in a plug-in", false, true, 1, "Take 2", "Import clip" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh processor and timeline for each row, so that take numbers, cleared jobs and undo
        // steps start from zero.
        FakeTimelineProcessor owner;
        CapturedClipTimeline t (owner);
        owner.primary = c.primary;
        for (int i = 0; i < c.earlierTakes; ++i)
            placeClip (t, 10.0 * i, 1.0, constantAudio (1, 100, 0.1f), nullptr);
        // Captured before the take, as this is the list that the undo step has to go back to.
        const auto before = t.visibleClipIds();

        t.prepareNewTake();
        EXPECT_EQ (owner.jobsCleared, 1) << "a new clip inherits no job";
        // 22050 samples at 44100 Hz give the 0.5 second duration expected below, and 30.0 is the
        // take's start in seconds.
        owner.holdTake ("new-clip", constantBuffer (1, 22050, 0.25f), 30.0);
        owner.fields.importedAudio = c.imported;
        owner.fields.userRecordingFilePath = "/home/singer/Takes/Lead vocal.wav";
        owner.voice = "Alto";
        t.syncFromProcessor();

        auto* clip = t.findClip ("new-clip");
        ASSERT_NE (clip, nullptr);
        EXPECT_EQ (t.getCurrentClip(), clip);
        EXPECT_EQ (clip->serial, c.earlierTakes + 1);
        EXPECT_EQ (clip->name, c.name);
        EXPECT_TRUE (clip->placed);
        EXPECT_DOUBLE_EQ (clip->start, 30.0);
        EXPECT_DOUBLE_EQ (clip->duration, 0.5);
        ASSERT_NE (clip->original, nullptr);
        EXPECT_EQ (clip->original->getNumSamples(), 22050);
        EXPECT_EQ (clip->original->getSample (0, 22049), 0.25f);
        EXPECT_EQ (clip->sourcePath, owner.fields.userRecordingFilePath);

        // The state was taken with the transfer flag up, and the flag is down again.
        const auto saved = readBinaryXml (clip->savedState);
        ASSERT_NE (saved, nullptr);
        EXPECT_EQ (saved->getStringAttribute ("voice"), "Alto");
        // The fake writes its transfer flag into the state it saves, so the saved copy shows that
        // the flag was up at that moment.
        EXPECT_TRUE (saved->getBoolAttribute ("transfer"));
        EXPECT_FALSE (owner.transfer);

        // One undo step, from the clips before the take to the same with the take joined.
        ASSERT_EQ (owner.listChanges.size(), 1u);
        EXPECT_EQ (owner.listChanges[0].label, c.label);
        EXPECT_EQ (ids (owner.listChanges[0].before), ids (before));
        // Copies of a juce::var share one array, so without the clone the append would change
        // `before` too.
        auto after = before.clone();
        after.append ("new-clip");
        EXPECT_EQ (ids (owner.listChanges[0].after), ids (after));

        // Later syncs of the same clip change it, but record nothing more.
        owner.voice = "Tenor";
        // The processor still holds the id "new-clip", so this sync refreshes that clip and adds
        // no second one.
        t.syncFromProcessor();
        EXPECT_EQ (owner.listChanges.size(), 1u);
        EXPECT_EQ (readBinaryXml (clip->savedState)->getStringAttribute ("voice"), "Tenor");
        EXPECT_EQ (t.getClips().size(), (size_t) c.earlierTakes + 1);
    }
}

TEST_F (TakeClips, AClipWithOnlyAResultTakesItsLengthFromItsLocalEntryOrFromTheResult)
{
    struct Case
    {
        double localDuration, expected;
    };
    // Only a positive, finite local duration is used. Zero, a negative value, NaN and infinity
    // fall back to the result's length, 66150 / 44100 = 1.5 seconds.
    const Case cases[] = {
        { 2.5, 2.5 },
        { 0.0, 1.5 },
        { -1.0, 1.5 },
        { std::numeric_limits<double>::quiet_NaN(), 1.5 },
        { std::numeric_limits<double>::infinity(), 1.5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.localDuration);
        FakeTimelineProcessor owner;
        CapturedClipTimeline t (owner);
        t.prepareNewTake();
        // The recording is empty, so the result set below is the only audio that the clip can get.
        owner.holdTake ("result-only", {}, 4.0);
        owner.result = constantBuffer (2, 66150, -0.4f);
        owner.hasResult = true;
        owner.fields.localClipDuration = c.localDuration;
        t.syncFromProcessor();
        auto* clip = t.findClip ("result-only");
        ASSERT_NE (clip, nullptr);
        EXPECT_DOUBLE_EQ (clip->duration, c.expected);
        ASSERT_NE (clip->processed, nullptr);
        EXPECT_EQ (clip->processed->getNumSamples(), 66150);
    }
}

TEST_F (TakeClips, OnlyGetQORMGivesAClipWithoutAPositionItsPlace)
{
    for (const bool primary : { true, false })
    {
        SCOPED_TRACE (primary ? "getQORM" : "plug-in");
        FakeTimelineProcessor owner;
        CapturedClipTimeline t (owner);
        owner.primary = primary;
        placeClip (t, 1.0, 2.0, constantAudio (1, 88200, 0.1f), nullptr);
        // Hidden and ending at 9.0 seconds. If hidden clips counted, the new clip would land there
        // and not at 3.0.
        placeClip (t, 5.0, 4.0, constantAudio (1, 176400, 0.1f), nullptr).hidden = true;

        t.prepareNewTake();
        owner.holdTake ("unplaced", constantBuffer (1, 4410, 0.2f), std::nullopt);
        t.syncFromProcessor();
        const auto* clip = t.findClip ("unplaced");
        ASSERT_NE (clip, nullptr);
        // The chosen place is also written back to the processor as the take's start. In the other
        // instance both stay without a position.
        EXPECT_EQ (owner.fields.takeStart.has_value(), primary);
        EXPECT_EQ (clip->placed, primary);
        if (primary)
        {
            EXPECT_DOUBLE_EQ (clip->start, 3.0) << "the end of the visible clips";
            // 3.0 seconds at 44100 Hz.
            EXPECT_EQ (*owner.fields.takeStart->getTimeInSamples(), 132300);
        }
    }
}

TEST_F (TakeClips, NothingJoinsWhileATakeRunsATransferRunsOrTheProcessorHoldsNoAudio)
{
    struct Case
    {
        const char* what;
        std::function<void (FakeTimelineProcessor&, CapturedClipTimeline&)> arrange;
    };
    // The take is held before a row is arranged, so it would join if that row did not add its one
    // obstacle.
    const Case cases[] = {
        { "capturing", [] (FakeTimelineProcessor& p, CapturedClipTimeline&) { p.takeInProgress = true; } },
        { "a transfer", [] (FakeTimelineProcessor& p, CapturedClipTimeline&) { p.transfer = true; } },
        { "no audio", [] (FakeTimelineProcessor& p, CapturedClipTimeline&) { p.recorded = {}; } },
        { "an empty result only", [] (FakeTimelineProcessor& p, CapturedClipTimeline&) {
              p.recorded = {};
              p.hasResult = true;
          } },
        { "the current clip's job runs in its own processor", [] (FakeTimelineProcessor&, CapturedClipTimeline& t) {
              auto& busy = placeClip (t, 0.0, 1.0, constantAudio (1, 100, 0.1f), nullptr);
              // A clip with a processor of its own counts as busy. The clip owns this one through
              // the unique_ptr.
              busy.ownProcessor = std::make_unique<FakeTimelineProcessor>();
              t.setCurrentClip (&busy);
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeTimelineProcessor owner;
        CapturedClipTimeline t (owner);
        owner.holdTake ("take", constantBuffer (1, 4410, 0.2f), 1.0);
        c.arrange (owner, t);
        t.syncFromProcessor();
        EXPECT_EQ (t.findClip ("take"), nullptr);
        // The sync must turn back before it saves a state, not merely drop the clip afterwards.
        EXPECT_EQ (owner.statesSaved, 0);
        EXPECT_TRUE (owner.listChanges.empty());
    }
}

TEST_F (TakeClips, AnEmptyTakeKeepsTheClipsAndSaysWhy)
{
    struct Case
    {
        const char* what;
        bool primary, previousRemains;
        const char* current;
        const char* notice;
    };
    // current is the clip that should be back afterwards: "b", the last one held, or "a" once "b"
    // has been deleted. The notice depends only on the instance.
    const Case cases[] = {
        { "getQORM", true, true, "b", "No audio was recorded. Your clips have been kept." },
        { "a plug-in", false, true, "b", "Move the playhead outside existing audio, or turn on Overdub." },
        { "the previous clip is gone", false, false, "a", "Move the playhead outside existing audio, or turn on Overdub." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeTimelineProcessor owner;
        CapturedClipTimeline t (owner);
        owner.primary = c.primary;
        // Two clips whose states the processor held in turn.
        auto hold = [&] (const char* id, double start) -> TimelineClip& {
            auto& clip = placeClip (t, start, 1.0, constantAudio (1, 44100, 0.1f), nullptr);
            // The clip and the processor get the same id before the state is captured, so
            // restoring that state brings the id back as well.
            clip.id = owner.fields.clipId = id;
            t.setCurrentClip (&clip);
            t.captureProcessorState (owner, clip);
            return clip;
        };
        hold ("a", 0.0);
        // This reference dangles once the prune below has deleted the clip, so nothing after that
        // may use it.
        auto& b = hold ("b", 2.0);
        if (! c.previousRemains)
        {
            // The clip is hidden, transient and no longer current when the prune runs.
            b.hidden = b.transient = true;
            t.setCurrentClip (nullptr);
            t.pruneRemovableClips();   // deletes b
        }

        t.prepareNewTake();
        EXPECT_EQ (t.getCurrentClip(), nullptr);
        // A new id without samples, the state a take leaves behind when nothing was recorded.
        owner.holdTake ("empty", {}, 5.0);
        t.abandonEmptyRecording();

        EXPECT_EQ (owner.notice, c.notice);
        ASSERT_NE (t.getCurrentClip(), nullptr);
        EXPECT_EQ (t.getCurrentClip()->id, c.current);
        // Making the clip current is not enough: the processor's own id must change from "empty"
        // as well.
        EXPECT_EQ (owner.fields.clipId, c.current) << "the processor holds that clip again";
        EXPECT_FALSE (t.takeEditPending.load());
        EXPECT_EQ (t.getClips().size(), c.previousRemains ? 2u : 1u);
        EXPECT_TRUE (owner.listChanges.empty());
    }

    // Without any clip the processor keeps its empty clip, and the notice still says why.
    FakeTimelineProcessor owner;
    CapturedClipTimeline t (owner);
    t.prepareNewTake();
    t.abandonEmptyRecording();
    EXPECT_EQ (t.getCurrentClip(), nullptr);
    // With no clip to return to, no state may be restored over what the processor holds.
    EXPECT_EQ (owner.statesRestored, 0);
    EXPECT_EQ (owner.notice, "Move the playhead outside existing audio, or turn on Overdub.");
}
} // namespace
} // namespace qorm
