// The timeline's timer against the fake processor: when it holds off, when a clip's
// job counts as finished, and what collecting one does to the clip, the processor, the
// host, the editor and the hidden clips kept for a job.
#include "tests/cloud/FakeJobWorkerHost.h"
#include "tests/timeline/OverdubFixture.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using namespace test;

// The loops below build their own rig per case, while the hidden-clips test works directly on the
// base fixture's members. The editor belongs to the test object, so it outlives the rigs whose
// processors are pointed at it.
class TimelineTimer : public ::testing::Test, public OverdubFixture
{
protected:
    FakeJobEditor editor;
};

TEST_F (TimelineTimer, NothingRunsWhileTheCurrentClipsTakeRecordsOrWaitsToBeTakenIn)
{
    using TakeState = TimelineProcessor::TakeState;
    // Pointers to members let one loop body raise a different flag each time, so every flag is
    // shown to hold the timer off by itself.
    const std::pair<const char*, bool TakeState::*> flags[] = {
        { "capturing", &TakeState::capturing },
        { "takeEndPending", &TakeState::takeEndPending },
        { "a capture start not taken in", &TakeState::captureStarted },
        { "a capture end not finalised", &TakeState::captureStopped },
    };
    for (const auto& [what, flag] : flags)
    {
        SCOPED_TRACE (what);
        // A fresh rig for each flag starts its counters at zero and carries no flag over from the
        // previous case.
        OverdubFixture rig;
        auto& current = rig.placeClipWithState (0.0, 1.0, indexedAudio (1, 44100), nullptr);
        auto& owner = rig.placeClipWithState (2.0, 1.0, indexedAudio (1, 44100), nullptr);
        // The job is already finished before the timer first runs, and its owner is not the
        // current clip, so the flag set next is the one thing left that can delay collection.
        finishJob (rig.giveProcessor (owner), constantBuffer (1, 44100, -0.5f));
        rig.processor.take.*flag = true;

        rig.timeline.setCurrentClip (&current);
        rig.timeline.timerCallback();
        EXPECT_NE (owner.ownProcessor, nullptr);
        // No backing poll either: the round stops before that step, not just before collecting.
        EXPECT_EQ (rig.processor.backingPolls, 0);

        // Without a current clip nothing is in the way.
        rig.timeline.setCurrentClip (nullptr);
        // The take flag is still raised here. Clearing the current clip is enough to let the same
        // job be collected and the backing polled once.
        rig.timeline.timerCallback();
        EXPECT_EQ (owner.ownProcessor, nullptr);
        EXPECT_EQ (rig.processor.backingPolls, 1);
    }
}

TEST_F (TimelineTimer, AJobIsCollectedOnlyOnceItsProcessorIsIdle)
{
    struct Case
    {
        const char* what;
        std::function<void (FakeTimelineProcessor&, TimelineClip&)> hold;
    };
    // Each entry breaks one condition for collecting and leaves the others met.
    const Case cases[] = {
        { "the job runs", [] (auto& q, auto&) { q.job.running = true; } },
        { "a job stage stands", [] (auto& q, auto&) { q.job.stage = 7; } },
        { "its job or preparation thread still runs", [] (auto& q, auto&) { q.workPending = true; } },
        { "the clip owns no job to collect", [] (auto&, auto& clip) { clip.ownsJob = false; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OverdubFixture rig;
        auto& clip = rig.placeClipWithState (0.0, 1.0, indexedAudio (1, 44100), nullptr);
        auto& q = rig.giveProcessor (clip);
        finishJob (q, constantBuffer (1, 44100, -0.5f));
        // Applied after finishJob, so the job is complete in every respect except the one this
        // case takes back.
        c.hold (q, clip);

        for (int round = 1; round <= 2; ++round)
        {
            rig.timeline.timerCallback();
            // An assertion that ends the test, because q is the clip's own processor and the
            // checks below still read it.
            ASSERT_NE (clip.ownProcessor, nullptr);
            // The count grows with the round, 1 and then 2, so merging does not wait for the job
            // to be collected.
            EXPECT_EQ (rig.processor.recordedJobs.size(), (size_t) round) << "its jobs are merged every round";
            EXPECT_EQ (q.accountOf, &rig.processor) << "it acts with the main processor's account";
        }
        EXPECT_FALSE (detail::hasSamples (clip.processed));
        EXPECT_EQ (rig.processor.hostNotices, 0);
    }
}

TEST_F (TimelineTimer, AFinishedJobReachesItsClipInItsPlaceAndTheCurrentClipIsLoadedAgain)
{
    for (const bool ownerIsCurrent : { false, true })
    {
        SCOPED_TRACE (ownerIsCurrent ? "the clip is current" : "another clip is current");
        OverdubFixture rig;
        rig.processor.editor = &editor;
        // Both passes share this editor, so entries from the first pass would otherwise show up in
        // the second one's log.
        editor.log.clear();
        auto& owner = rig.placeClipWithState (1.0, 1.0, indexedAudio (1, 44100), nullptr);
        auto& other = rig.placeClipWithState (3.0, 1.0, indexedAudio (1, 44100), nullptr);
        auto& q = rig.giveProcessor (owner);
        rig.timeline.switchToClip (ownerIsCurrent ? owner : other);
        // Counted after the switch, so that whatever the switch itself restored is left out of the
        // difference checked below.
        const auto restoresBefore = rig.processor.statesRestored;

        // While it runs, the processor showing the clip mirrors its job.
        rig.timeline.timerCallback();
        EXPECT_EQ (rig.processor.mirrors, ownerIsCurrent ? 1 : 0);
        // The running job stands at stage 3. The main processor takes that stage over when it
        // shows the owner and stays at 0 when it shows the other clip.
        EXPECT_EQ (rig.processor.job.stage, ownerIsCurrent ? 3 : 0);

        finishJob (q, constantBuffer (1, 44100, -0.5f));
        rig.timeline.timerCallback();

        EXPECT_EQ (owner.ownProcessor, nullptr);
        EXPECT_FALSE (owner.ownsJob);
        ASSERT_TRUE (detail::hasSamples (owner.processed));
        EXPECT_EQ (owner.processed->getSample (0, 100), -0.5f);
        EXPECT_EQ (owner.voiceLabel, "Alto voice");
        // The result replaces the clip's audio without moving it: start and length are still those
        // it was placed with.
        EXPECT_DOUBLE_EQ (owner.start, 1.0);
        EXPECT_DOUBLE_EQ (owner.duration, 1.0);
        EXPECT_FALSE (owner.hidden);

        EXPECT_EQ (rig.timeline.getCurrentClip(), ownerIsCurrent ? &owner : &other);
        EXPECT_EQ (rig.processor.fields.clipId, ownerIsCurrent ? owner.id : other.id);
        // One restore when the owner is current, since its new result has to be loaded. None
        // otherwise, so the clip being shown is left undisturbed.
        EXPECT_EQ (rig.processor.statesRestored - restoresBefore, ownerIsCurrent ? 1 : 0);
        EXPECT_EQ (rig.processor.hasResult, ownerIsCurrent) << "only the current clip's result is loaded";

        EXPECT_EQ (rig.processor.hostNotices, 1);
        // Comparing the whole log checks the order as well as that nothing else was sent to the
        // editor.
        EXPECT_EQ (editor.log, (std::vector<juce::String> { "account info", "audio recovery" }));

        // Once collected, a clip is not collected again.
        rig.timeline.timerCallback();
        EXPECT_EQ (rig.processor.hostNotices, 1);
    }
}

TEST_F (TimelineTimer, HiddenClipsReadBackFromATreeGoOnceAJobIsCollected)
{
    auto& waiting = placeClipWithState (0.0, 1.0, indexedAudio (1, 44100), nullptr);
    waiting.hidden = true;
    auto& forUndo = placeClipWithState (1.0, 1.0, indexedAudio (1, 44100), nullptr);
    forUndo.hidden = forUndo.transient = true;
    // The entry's before list names the clip and its after list is empty, so undoing it would need
    // the clip again. That reference is what tells this hidden clip apart from the waiting one.
    WorkspaceHistoryEntry entry;
    entry.kind = WorkspaceUndoHistory::clipList;
    entry.before = juce::Array<juce::var> { forUndo.id };
    entry.after = juce::Array<juce::var>();
    processor.history->record (entry);
    auto& hiddenCurrent = placeClipWithState (2.0, 1.0, indexedAudio (1, 44100), nullptr);
    hiddenCurrent.hidden = true;
    timeline.setCurrentClip (&hiddenCurrent);
    auto& owner = placeClipWithState (3.0, 1.0, indexedAudio (1, 44100), nullptr);
    auto& q = giveProcessor (owner);
    // Copied while both clips exist: the waiting clip is removed below, and a reference to it
    // could not be read after that.
    const auto waitingId = waiting.id, forUndoId = forUndo.id;

    timeline.timerCallback();
    EXPECT_NE (timeline.findClip (waitingId), nullptr) << "kept while no job was collected";

    finishJob (q, constantBuffer (1, 44100, -0.5f));
    // Of the three hidden clips one goes. The one named in the history and the current one stay,
    // as does the visible owner.
    timeline.timerCallback();
    EXPECT_EQ (timeline.findClip (waitingId), nullptr);
    EXPECT_NE (timeline.findClip (forUndoId), nullptr);
    EXPECT_NE (timeline.findClip (hiddenCurrent.id), nullptr);
    EXPECT_NE (timeline.findClip (owner.id), nullptr);
}
} // namespace
} // namespace qorm
