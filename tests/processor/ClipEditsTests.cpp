// Clip edits and their undo through getQORM's real processor, built without a device.
#include "tests/processor/TakeRig.h"

#include "core/JsonValues.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using test::TakeRig;
constexpr double rate = TakeRig::rate;

struct StandaloneRig : TakeRig
{
    // Untuned, so the timeline plays without waiting for tuned audio.
    StandaloneRig() : TakeRig (juce::AudioProcessor::wrapperType_Standalone) { processor->setGlobalTuning ({}); }

    // A take of `seconds` from the position, returned as its clip.
    TimelineClip& take (double at, double seconds, float value)
    {
        // The length is rounded to whole blocks, so a take lasts exactly `seconds` only when that
        // is a multiple of the block length.
        const auto blocks = (int) std::llround (seconds * rate / blockLength);
        // An EXPECT, since gtest's ASSERT macros return from the function without a value and this
        // one returns a reference.
        EXPECT_EQ (record (std::llround (at * rate), blocks, value), blocks * blockLength);
        // The take just recorded is the current clip. Tests keep this reference across later
        // takes, removals and undo, which mark a clip hidden and leave it in place.
        return *timeline().getCurrentClip();
    }

    // The order is timeline start, offset into the source, length (all in seconds), and whether
    // the clip is trimmed. The step tables below rely on it.
    static ClipTrimState trimOf (const TimelineClip& c) { return { c.start, c.sourceStart, c.duration, c.trimmed }; }

    // Takes back the latest step, or repeats the last one undone when `redo` is true.
    bool undo (bool redo = false)
    {
        // Cleared first, so that any text a test prints or compares comes from this call and not
        // from an earlier refusal.
        message.clear();
        return processor->applyWorkspaceSnapshot (redo, message);
    }

    juce::String message;
};

// Each edit must reach both the clip and the processor's capture positions, so the test checks the
// clip's trim state after every undo and redo, and the processor's start position at both ends of
// the walk.
TEST (ClipEdits, MovesAndTrimsReachTheProcessorAndUndoAndRedoThem)
{
    StandaloneRig rig;
    auto& p = *rig.processor;
    auto& clip = rig.take (1.0, 1.0, 0.25f);
    const auto first = StandaloneRig::trimOf (clip);
    juce::String error;

    struct Step
    {
        ClipTrimState to;
        const char* label;
    };
    // The move shifts the whole 1 s take from 1.0 to 3.0. The trim then keeps the start at 3.0 but
    // plays from 0.25 s into the source for 0.5 s.
    const Step steps[] = { { { 3.0, 0.0, 1.0, false }, "Move clip" }, { { 3.0, 0.25, 0.5, true }, "Trim clip" } };
    // Holds the untouched state first and then one state per step, so undo number n must land on
    // the entry n places before the last.
    std::vector<ClipTrimState> states { first };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.label);
        // The state to leave is read from the clip anew each time, so the trim starts from what
        // the move left behind.
        ASSERT_TRUE (rig.timeline().moveOrTrimClip (clip.serial, StandaloneRig::trimOf (clip), step.to, error)) << error;
        EXPECT_EQ (p.getUndoHistory()->peek (false)->label, step.label);
        states.push_back (step.to);
    }
    ASSERT_TRUE (p.getCaptureStartPosition().has_value());
    EXPECT_EQ (*p.getCaptureStartPosition()->getTimeInSamples(), 3 * 44100);
    // The end is the start plus the trimmed length: 0.5 s at 44100 Hz is 22050 samples.
    EXPECT_EQ (*p.getCaptureEndPosition()->getTimeInSamples(), 3 * 44100 + 22050);
    EXPECT_DOUBLE_EQ (p.getClipDuration(), 0.5);

    // Back through both steps, the first trim of a whole clip included, and forward again.
    for (int i = (int) states.size() - 2; i >= 0; --i)
    {
        ASSERT_TRUE (rig.undo()) << rig.message;
        // The tolerance is 0.6 of a sample, about 14 microseconds, which allows for a position
        // rounded to the nearest sample but not for one that is a whole sample off.
        EXPECT_TRUE (StandaloneRig::trimOf (clip).approximatelyEquals (states[(size_t) i], 0.6 / rate)) << "after undo " << i;
    }
    EXPECT_EQ (*p.getCaptureStartPosition()->getTimeInSamples(), 44100);
    for (size_t i = 1; i < states.size(); ++i)
    {
        ASSERT_TRUE (rig.undo (true)) << rig.message;
        EXPECT_TRUE (StandaloneRig::trimOf (clip).approximatelyEquals (states[i], 0.6 / rate)) << "after redo " << i;
    }
    EXPECT_EQ (*p.getCaptureStartPosition()->getTimeInSamples(), 3 * 44100);
}

// Removal only hides the clip, which is what lets undo show the same object again. The processor
// has to follow the selection each time.
TEST (ClipEdits, DeleteClipUndoShowsAndSelectsTheTakeAndRedoHidesItAgain)
{
    StandaloneRig rig;
    auto& p = *rig.processor;
    auto& a = rig.take (0.0, 0.5, 0.25f);
    auto& b = rig.take (2.0, 0.5, -0.5f);
    juce::String error;

    ASSERT_TRUE (rig.timeline().removeTake (b.serial, error)) << error;
    EXPECT_TRUE (b.hidden);
    // With b hidden, the selection falls back to the clip that is still visible.
    EXPECT_EQ (rig.timeline().getCurrentClip(), &a);
    EXPECT_EQ (p.getClipState().clipId(), a.id);
    EXPECT_EQ (p.getUndoHistory()->peek (false)->label, "Delete clip");

    ASSERT_TRUE (rig.undo()) << rig.message;
    EXPECT_FALSE (b.hidden);
    EXPECT_EQ (rig.timeline().getCurrentClip(), &b);
    EXPECT_EQ (p.getClipState().clipId(), b.id);
    // The level tells the takes apart: -0.5 is b's audio and 0.25 would be a's, so this proves
    // that the samples came back and not just the ID.
    EXPECT_EQ (p.getRecordBuffer().getSample (0, 10), -0.5f);

    ASSERT_TRUE (rig.undo (true)) << rig.message;
    EXPECT_TRUE (b.hidden);
    EXPECT_EQ (p.getClipState().clipId(), a.id);
}

TEST (ClipEdits, RemovingTheLastTakeLeavesAnEmptyProcessorReadyForANewTake)
{
    StandaloneRig rig;
    auto& p = *rig.processor;
    auto& a = rig.take (1.0, 0.5, 0.25f);
    const auto id = a.id;
    // Playback runs before the removal, so that the check below shows the removal stopping it.
    ASSERT_TRUE (p.setTimelinePlaying (true));
    juce::String error;

    ASSERT_TRUE (rig.timeline().removeTake (a.serial, error)) << error;
    EXPECT_EQ (rig.timeline().getCurrentClip(), nullptr);
    EXPECT_FALSE (p.isAuditionPlaying());
    // The empty processor must not keep the removed clip's ID, or the next take could be recorded
    // under it.
    EXPECT_NE (p.getClipState().clipId(), id);
    EXPECT_EQ (p.getRecordedLength(), 0);
    EXPECT_DOUBLE_EQ (p.getClipDuration(), 0.0);
    EXPECT_FALSE (p.getCaptureStartPosition().has_value());
    EXPECT_FALSE (p.getCaptureEndPosition().has_value());
    EXPECT_FALSE (p.hasProcessedAudioLoaded());

    // The next take is a clip of its own, and undo of the removal brings the first back.
    auto& next = rig.take (3.0, 0.5, 0.75f);
    EXPECT_NE (next.id, id);
    EXPECT_TRUE (a.hidden);
    EXPECT_EQ (p.getUndoHistory()->peek (false)->label, "Record clip");
    // The first undo takes back the recording and hides `next`; the second takes back the removal
    // and shows `a`.
    ASSERT_TRUE (rig.undo()) << rig.message;
    ASSERT_TRUE (rig.undo()) << rig.message;
    EXPECT_FALSE (a.hidden);
    EXPECT_TRUE (next.hidden);
    EXPECT_EQ (p.getClipState().clipId(), id);
}

// The overdub covers 1.25 to 1.5 s of a clip that runs from 1.0 to 2.0 s. The old clip is hidden
// and two visible pieces stand in for what remains on either side, all as a single undo step.
TEST (ClipEdits, UndoOfAnOverdubHidesTheTakeAndItsPiecesAndShowsTheCoveredClip)
{
    StandaloneRig rig;
    auto& p = *rig.processor;
    auto& covered = rig.take (1.0, 1.0, 0.25f);
    p.setRecordOverExistingClips (true);
    auto& take = rig.take (1.25, 0.25, -0.75f);
    ASSERT_TRUE (covered.hidden);
    std::vector<TimelineClip*> pieces;
    // The covered clip is already hidden, so what stays visible besides the take is the pieces.
    for (const auto& clip : rig.timeline().getClips())
        if (! clip->hidden && clip.get() != &take)
            pieces.push_back (clip.get());
    ASSERT_EQ (pieces.size(), 2u);
    ASSERT_EQ (p.getUndoHistory()->peek (false)->label, "Record clip");

    ASSERT_TRUE (rig.undo()) << rig.message;
    EXPECT_FALSE (covered.hidden);
    EXPECT_TRUE (take.hidden);
    for (const auto* piece : pieces)
        EXPECT_TRUE (piece->hidden);
    EXPECT_EQ (rig.timeline().getCurrentClip(), &covered);
    EXPECT_EQ (p.getRecordBuffer().getSample (0, 100), 0.25f);

    ASSERT_TRUE (rig.undo (true)) << rig.message;
    EXPECT_TRUE (covered.hidden);
    EXPECT_FALSE (take.hidden);
}

// The step belongs to b, but a is selected when it is undone. The old settings must go to b's clip
// and leave the processor, which holds a's, alone.
TEST (ClipEdits, UndoOfASettingsStepForAnotherClipChangesOnlyThatClip)
{
    StandaloneRig rig;
    auto& p = *rig.processor;
    auto& a = rig.take (0.0, 0.5, 0.25f);
    auto& b = rig.take (2.0, 0.5, -0.5f);
    // With the rig's empty global tuning a new take has a negative strength, meaning untuned; undo
    // has to bring that back.
    ASSERT_LT (b.tuningAmount, 0.0f);
    ASSERT_TRUE (p.setSourceTuning (0.3f, false, 2, "maj"));
    ASSERT_EQ (p.getUndoHistory()->peek (false)->label, "Change clip tuning");
    juce::String error;
    ASSERT_TRUE (rig.timeline().selectTake (a.serial, error)) << error;
    // The clip selected now has settings of its own, which no step records.
    p.setClipTuning (0.6f, 7, "min");

    ASSERT_TRUE (rig.undo()) << rig.message;
    EXPECT_LT (b.tuningAmount, 0.0f);
    EXPECT_EQ (b.tuningKey, 0);
    EXPECT_EQ (b.tuningScale, "chromatic");
    EXPECT_FLOAT_EQ (p.getClipTuningStrength(), 0.6f) << "the processor keeps the current clip's settings";
    EXPECT_EQ (rig.timeline().getCurrentClip(), &a);

    // Selected again, b brings its restored settings into the processor.
    ASSERT_TRUE (rig.timeline().selectTake (b.serial, error)) << error;
    EXPECT_LT (p.getClipTuningStrength(), 0.0f);
    ASSERT_TRUE (rig.timeline().selectTake (a.serial, error)) << error;
    EXPECT_FLOAT_EQ (p.getClipTuningStrength(), 0.6f);
}

// A refused undo must leave its step in the history: the same move is refused twice here and then
// undone by the last call.
TEST (ClipEdits, AStepWhoseClipIsGoneOrBusyFailsWithItsSentence)
{
    StandaloneRig rig;
    auto& p = *rig.processor;
    auto& a = rig.take (0.0, 0.5, 0.25f);
    juce::String error;
    ASSERT_TRUE (rig.timeline().moveOrTrimClip (a.serial, StandaloneRig::trimOf (a), { 1.0, 0.0, a.duration, false }, error));

    // A non-empty `pendingParent` marks the clip as busy, and undo refuses to touch it until the
    // field is cleared.
    a.pendingParent = "elsewhere";
    EXPECT_FALSE (rig.undo());
    EXPECT_EQ (rig.message, "Wait for this clip's processing to finish.");
    a.pendingParent.clear();

    // A take in progress refuses before the step is looked at.
    p.beginTakeStartRequest();
    EXPECT_FALSE (rig.undo());
    EXPECT_EQ (rig.message, "Stop recording before using Undo or Redo.");
    p.dropTakeStartRequest();
    EXPECT_TRUE (rig.undo()) << rig.message;
    // Back at 0.0 from 1.0, so neither refusal used up the step.
    EXPECT_DOUBLE_EQ (a.start, 0.0);
}
} // namespace
} // namespace qorm
