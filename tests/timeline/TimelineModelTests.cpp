/*
 * Checks how the timeline keeps its list of clips: numbering, lookup, the limit on new clips,
 * deletion of clips that undo no longer needs, and the arithmetic of tuning, placement and length.
 * The fixture pairs the timeline with a fake processor that supplies the undo history and the
 * global tuning, and its helpers put clips straight into the list. Tests that loop over different
 * starting states build their own pair for each case. No audio is rendered here; buffers matter
 * only for their size.
 */
#include "timeline/CapturedClipTimeline.h"

#include "tests/timeline/FakeTimelineProcessor.h"

#include <gtest/gtest.h>

#include <limits>

namespace qorm
{
namespace
{
using test::constantAudio;
using test::FakeTimelineProcessor;

// An undo entry of the clip list that names the clip.
void remember (WorkspaceUndoHistory& history, const char* id)
{
    // The id stands in the before list and after is empty, as when a clip was deleted. That makes
    // isReferenced true for the id.
    juce::Array<juce::var> list;
    list.add (juce::String (id));
    WorkspaceHistoryEntry entry;
    entry.kind = WorkspaceUndoHistory::clipList;
    entry.before = list;
    entry.after = juce::Array<juce::var>();
    history.record (std::move (entry));
}

class TimelineModel : public ::testing::Test
{
protected:
    TimelineClip& add (const juce::String& id, bool hidden = false, bool transient = false)
    {
        auto clip = std::make_unique<TimelineClip>();
        clip->id = id;
        clip->hidden = hidden;
        clip->transient = transient;
        return timeline.addClip (std::move (clip));
    }

    TimelineClip& place (const juce::String& id, double start, double duration)
    {
        auto& clip = add (id);
        clip.placed = true;
        clip.start = start;
        clip.duration = duration;
        return clip;
    }

    juce::StringArray ids() const
    {
        juce::StringArray out;
        for (const auto& clip : timeline.getClips())
            out.add (clip->id);
        return out;
    }

    // Declared before the timeline, which is constructed from it: members are destroyed in reverse
    // order, so the processor outlives its user.
    FakeTimelineProcessor processor;
    CapturedClipTimeline timeline { processor };
};

TEST_F (TimelineModel, ClipsAreNumberedAndFoundByTheirExactId)
{
    EXPECT_TRUE (timeline.isTimerRunning());
    EXPECT_EQ (add ("a").serial, 1);
    EXPECT_EQ (add ("b", true).serial, 2);
    EXPECT_EQ (add ("c").serial, 3);
    EXPECT_EQ (timeline.findClip ("b")->serial, 2);
    EXPECT_EQ (timeline.findClip ("B"), nullptr);
    EXPECT_EQ (timeline.findClip ("b "), nullptr);
    EXPECT_EQ (juce::JSON::toString (timeline.visibleClipIds(), true), "[\"a\", \"c\"]");
}

// A clip may be added while fewer than 1022 count, and a hidden clip counts only when it has its
// own processor. With 1020 visible, 3 hidden idle and 1 hidden with a processor the count is 1021,
// so one more fits.
TEST_F (TimelineModel, TheClipLimitCountsVisibleAndJobHoldingClips)
{
    struct Case
    {
        int visible, hiddenIdle, hiddenWithProcessor;
        bool canAdd;
    };
    const Case cases[] = {
        { 0, 0, 0, true }, { 1021, 0, 0, true }, { 1022, 0, 0, false }, { 1021, 40, 0, true },
        { 1021, 0, 1, false }, { 1020, 3, 1, true }, { 0, 1022, 0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.visible) + " visible, " + juce::String (c.hiddenIdle) + " hidden, "
                      + juce::String (c.hiddenWithProcessor) + " hidden with a processor");
        FakeTimelineProcessor owner;
        CapturedClipTimeline t (owner);
        for (int i = 0; i < c.visible + c.hiddenIdle + c.hiddenWithProcessor; ++i)
        {
            auto clip = std::make_unique<TimelineClip>();
            clip->id = juce::String (i);
            clip->hidden = i >= c.visible;
            if (i >= c.visible + c.hiddenIdle)
                clip->ownProcessor = std::make_unique<FakeTimelineProcessor>();
            t.addClip (std::move (clip));
        }
        EXPECT_EQ (t.canAddClip(), c.canAdd);
    }
}

// Each hidden survivor has just one reason to stay, so a dropped check shows up as one missing
// name.
TEST_F (TimelineModel, PruningDeletesOnlyClipsNothingCanBringBack)
{
    // Being the previous clip does not protect it; that pointer is set to null with the deletion.
    // This reference dangles after the prune and must not be used again.
    auto& removable = add ("gone", true, true);
    timeline.setPreviousClip (&removable);
    add ("visible");
    add ("hidden kept", true, false);       // not transient: the timer's clean-up owns it
    add ("named by undo", true, true);
    remember (*processor.history, "named by undo");
    auto& current = add ("current", true, true);
    timeline.setCurrentClip (&current);
    add ("with a job", true, true).ownProcessor = std::make_unique<FakeTimelineProcessor>();
    add ("parent", true, true);
    add ("waiting child").pendingParent = "parent";
    add ("gone too", true, true);

    timeline.pruneRemovableClips();
    EXPECT_EQ (ids().joinIntoString (","), "visible,hidden kept,named by undo,current,with a job,parent,waiting child");
    EXPECT_EQ (timeline.getPreviousClip(), nullptr);
    EXPECT_EQ (timeline.getCurrentClip(), &current);

    // A parent stays while any clip waits for it, whatever the history holds.
    timeline.findClip ("waiting child")->pendingParent = {};
    timeline.pruneRemovableClips();
    EXPECT_EQ (timeline.findClip ("parent"), nullptr);
}

// The limit itself is allowed. One float beyond it makes the timeline drop history entries, oldest
// first, and delete the clips that no remaining entry names.
TEST_F (TimelineModel, UndoAudioIsTrimmedAboveExactly128MiB)
{
    // 128 MiB of floats, split over two clips and the result of one; the buffers are
    // never written, so their pages stay untouched.
    constexpr int total = 134217728 / 4;
    struct Case
    {
        int extraSamples;
        bool trimmed;
    };
    for (const auto& c : { Case { 0, false }, Case { 1, true } })
    {
        SCOPED_TRACE (c.extraSamples);
        FakeTimelineProcessor owner;
        CapturedClipTimeline t (owner);
        const auto hidden = [&t] (const char* id, int originalSamples, int processedSamples) -> TimelineClip& {
            auto clip = std::make_unique<TimelineClip>();
            clip->id = id;
            clip->hidden = clip->transient = true;
            clip->original = std::make_shared<juce::AudioBuffer<float>> (1, originalSamples);
            if (processedSamples > 0)
                clip->processed = std::make_shared<juce::AudioBuffer<float>> (1, processedSamples);
            return t.addClip (std::move (clip));
        };
        // The clip "old" holds total - 600 samples and "new" 600 plus the extra, so the sum is
        // exactly total or one sample over. With "old" gone only 601 remain, so trimming stops
        // before it reaches "new".
        hidden ("old", total - 1000, 400);
        hidden ("new", 300, 300 + c.extraSamples);
        // Neither a visible clip nor a hidden one with a job counts.
        t.addClip (std::make_unique<TimelineClip>()).original = std::make_shared<juce::AudioBuffer<float>> (2, 1000000);
        // Counting this clip or the visible one before it would push the untrimmed case over the
        // limit. No history entry names this one; its processor alone keeps it.
        auto& busy = hidden ("busy", 1000000, 0);
        busy.ownProcessor = std::make_unique<FakeTimelineProcessor>();

        remember (*owner.history, "old");
        remember (*owner.history, "new");

        t.trimUndoMemory();
        EXPECT_EQ (t.findClip ("old") == nullptr, c.trimmed);
        EXPECT_EQ (owner.history->isReferenced ("old"), ! c.trimmed) << "the oldest entry goes first";
        EXPECT_NE (t.findClip ("new"), nullptr);
        EXPECT_TRUE (owner.history->isReferenced ("new"));
        EXPECT_NE (t.findClip ("busy"), nullptr);
    }
}

// The parent's audio takes 2 x 20,000,000 x 4 = 160,000,000 bytes, and no history entry is left
// whose removal could free it. Trimming that waited for the size to fall would never end.
TEST_F (TimelineModel, TrimmingStopsWhenTheHistoryIsEmpty)
{
    // Over the limit, but the clip is kept by the one waiting for it.
    auto& parent = add ("parent", true, true);
    parent.original = std::make_shared<juce::AudioBuffer<float>> (2, 20000000);
    add ("child").pendingParent = "parent";
    EXPECT_FALSE (processor.history->peek (false).has_value());

    timeline.trimUndoMemory();
    EXPECT_EQ (ids().joinIntoString (","), "parent,child");

    // An empty timeline stops at once.
    FakeTimelineProcessor owner;
    CapturedClipTimeline empty (owner);
    empty.trimUndoMemory();
    EXPECT_TRUE (empty.getClips().empty());
}

// Zero is a setting of its own, meaning no tuning, and not a request for the global one. NaN must
// fall back to the global tuning just as negative amounts do.
TEST_F (TimelineModel, EffectiveTuningFollowsTheGlobalTuningOnlyBelowZero)
{
    auto& follows = add ("follows");
    follows.tuningAmount = -1.0f;
    auto& off = add ("off");
    off.tuningAmount = 0.0f;
    off.tuningKey = 5;
    auto& own = add ("own");
    own.tuningAmount = 0.7f;
    own.tuningKey = 2;
    own.tuningScale = "maj";
    auto& broken = add ("broken");
    broken.tuningAmount = std::numeric_limits<float>::quiet_NaN();

    for (const auto& global : { SourceTuningSettings (0.5f, 9, "min"), SourceTuningSettings (1.0f, 3, "maj") })
    {
        processor.globalTuning = global;
        EXPECT_EQ (timeline.effectiveTuning (follows), global);
        EXPECT_EQ (timeline.effectiveTuning (broken), global);
        EXPECT_EQ (timeline.effectiveTuning (off).strength(), 0.0f);
        EXPECT_EQ (timeline.effectiveTuning (own), SourceTuningSettings (0.7f, 2, "maj"));
    }
}

// The end is the largest start plus duration, but at least zero: -5 + 2 = -3 still gives 0, and
// "b" gives 4 + 0.5 = 4.5. Counting the hidden clip would give 11.
TEST_F (TimelineModel, TheTimelineEndsWithItsLastVisiblePlacedClip)
{
    EXPECT_EQ (timeline.timelineEndSeconds(), 0.0);
    place ("before zero", -5.0, 2.0);
    EXPECT_EQ (timeline.timelineEndSeconds(), 0.0);
    place ("a", 1.0, 2.0);
    place ("b", 4.0, 0.5);
    EXPECT_EQ (timeline.timelineEndSeconds(), 4.5);
    place ("hidden", 10.0, 1.0).hidden = true;
    add ("unplaced").duration = 30.0;
    EXPECT_EQ (timeline.timelineEndSeconds(), 4.5);
}

// The first clip is cut to 4 - 1 = 3 seconds by the nearest visible clip starting after it.
// Counting the hidden one would give 1, and picking "later" would give 5.
TEST_F (TimelineModel, ClipsStopAtTheNextClipAndMeasureTheirSource)
{
    auto& first = place ("first", 1.0, 10.0);
    place ("next", 4.0, 1.0);
    place ("later", 6.0, 1.0);
    place ("hidden", 2.0, 1.0).hidden = true;
    place ("earlier", 0.0, 0.5);
    timeline.clampToNextClip (first);
    EXPECT_EQ (first.duration, 3.0);

    TimelineClip clip;
    clip.sampleRate = 48000.0;
    clip.original = constantAudio (2, 96000, 0.0f);
    EXPECT_EQ (CapturedClipTimeline::sourceExtentSeconds (clip), 2.0);
    clip.processed = constantAudio (2, 48000, 0.0f);
    clip.resultSourceStart = 1.5;
    EXPECT_EQ (CapturedClipTimeline::sourceExtentSeconds (clip), 2.5);
    clip.processed = constantAudio (2, 0, 0.0f);
    EXPECT_EQ (CapturedClipTimeline::sourceExtentSeconds (clip), 2.0) << "an empty result does not count";
}
} // namespace
} // namespace qorm
