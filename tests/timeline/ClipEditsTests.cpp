/*
 * Tests the edits a user makes to clips on a timeline: moving, trimming, selecting and removing
 * them, and restoring earlier lists or settings. An edit passes through guards first, and a
 * refused one must leave the clips, the undo history and playback as they were. An accepted move
 * changes the clip, rewrites its saved state, records an undo step and tells the host; if the clip
 * is the current one, the processor gets the new position too. Removed clips stay in the timeline
 * as hidden ones, which is what lets a list be restored. The fake processor records what the
 * timeline asks of it.
 */
#include "timeline/CapturedClipTimeline.h"

#include "core/BinaryXml.h"
#include "core/JsonValues.h"
#include "tests/timeline/FakeTimelineProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace qorm
{
namespace
{
using test::constantAudio;
using test::FakeTimelineProcessor;
using test::placeClip;

constexpr double rate = 44100.0;
// About 22.7 microseconds. The tests express their tolerances in samples, since that is the
// smallest step that matters in the audio.
constexpr double oneSample = 1.0 / rate;

// A state that cannot be read gives an invalid tree. Reading a property from one yields an empty
// value and does not crash, so the comparison that follows fails instead.
juce::ValueTree stateTree (const juce::MemoryBlock& state)
{
    const auto xml = readBinaryXml (state);
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

// getQORM's timeline holding clips at 44100 Hz, each with a saved state that places it.
class ClipEdits : public ::testing::Test
{
protected:
    // The flag is set after the timeline has been built on the processor, so the timeline has to
    // read it when an edit is made, not when it is constructed.
    ClipEdits() { processor.primary = true; }

    // A clip of one second of audio, shown for `duration` seconds from `start`.
    TimelineClip& clip (double start, double duration = 1.0, int samples = 44100)
    {
        // The audio holds 44100 samples, one second at this rate, whatever duration is shown. A
        // shorter duration thus leaves hidden audio behind the clip's end.
        auto& c = placeClip (timeline, start, duration, constantAudio (1, samples, 0.25f), nullptr);
        // The processor's own state for the clip, with the take's positions in it.
        FakeTimelineProcessor holder;
        holder.fields.clipId = c.id;
        juce::MemoryBlock block;
        holder.getStateInformation (block);
        // Adds empty position children for a move to fill in. The state has to be readable: a move
        // on a clip whose state cannot be parsed is refused, as a later test shows.
        auto state = stateTree (block);
        state.appendChild (juce::ValueTree ("startPos"), nullptr);
        state.appendChild (juce::ValueTree ("endPos"), nullptr);
        writeBinaryXml (*state.createXml(), c.savedState);
        return c;
    }

    static ClipTrimState trimOf (const TimelineClip& c) { return { c.start, c.sourceStart, c.duration, c.trimmed }; }

    // Hands over the clip's present placement as the one the caller saw, so the check for a stale
    // view passes and the target alone decides.
    bool move (TimelineClip& c, ClipTrimState to) { return timeline.moveOrTrimClip (c.serial, trimOf (c), to, error); }

    // The timeline refers to the processor, so the processor must be declared first: it is then
    // built earlier and destroyed later.
    FakeTimelineProcessor processor;
    CapturedClipTimeline timeline { processor };
    juce::String error;
};

// The clips lie at 0, 2, 4, 6 and 8 seconds and last one second each, so there is a free second
// after each of them. A single setup serves all rows, which works because a refused edit changes
// nothing.
TEST_F (ClipEdits, EachGuardRefusesWithItsSentenceAndChangesNothing)
{
    auto& a = clip (0.0);
    auto& b = clip (2.0);
    auto& busy = clip (4.0);
    busy.pendingParent = a.id;
    auto& own = clip (6.0);
    own.ownProcessor = std::make_unique<FakeTimelineProcessor>();
    auto& gone = clip (8.0);
    gone.hidden = true;
    timeline.setCurrentClip (&a);

    using Setup = std::function<void (FakeTimelineProcessor&)>;
    using Operation = std::function<bool (CapturedClipTimeline&, juce::String&)>;
    // The clip is captured by reference and its placement is read when the operation runs, so the
    // view it passes is current. The row's own guard is then what refuses.
    const auto moveBy = [] (TimelineClip& c, double startDelta, double durationDelta = 0.0, bool trimmed = false) {
        return Operation ([&c, startDelta, durationDelta, trimmed] (CapturedClipTimeline& t, juce::String& e) {
            return t.moveOrTrimClip (c.serial, trimOf (c), { c.start + startDelta, c.sourceStart, c.duration + durationDelta, trimmed }, e);
        });
    };
    const Operation moveA = moveBy (a, 3.0);   // into the free second after b
    const Operation selectB = [&] (CapturedClipTimeline& t, juce::String& e) { return t.selectTake (b.serial, e); };
    const Operation removeB = [&] (CapturedClipTimeline& t, juce::String& e) { return t.removeTake (b.serial, e); };
    const Setup none = [] (FakeTimelineProcessor&) {};
    // Takes a pointer to a member so that a row can switch on a single flag and show that this one
    // is enough to refuse.
    const auto flag = [] (bool FakeTimelineProcessor::TakeState::*member) {
        return Setup ([member] (FakeTimelineProcessor& p) { p.take.*member = true; });
    };
    using TS = FakeTimelineProcessor::TakeState;

    struct Row
    {
        const char* what;
        Setup setup;
        Operation operation;
        const char* message;   // empty: refused without one
    };
    const char* stopMoving = "Stop recording before moving or trimming clips.";
    const char* stopSelecting = "Stop recording before selecting another take.";
    const char* stopRemoving = "Stop recording before removing a take.";
    const char* review = "Finish reviewing this change first.";
    const char* clipGone = "This clip is no longer available.";
    const char* waitClip = "Wait for this clip's processing to finish.";
    // Selecting has no row for an armed control or an ended take, because neither stops a
    // selection; the test on selecting a take shows that. Removing a take that is missing or
    // hidden is refused without a sentence.
    const Row rows[] = {
        { "move while capturing", flag (&TS::capturing), moveA, stopMoving },
        { "move while a take start is pending", flag (&TS::takeStartPending), moveA, stopMoving },
        { "move while an ended take waits", flag (&TS::takeEndPending), moveA, stopMoving },
        { "move while armed", flag (&TS::captureArmed), moveA, stopMoving },
        { "move while a capture start is asked", flag (&TS::captureStartRequested), moveA, stopMoving },
        { "select while capturing", flag (&TS::capturing), selectB, stopSelecting },
        { "select while a take start is pending", flag (&TS::takeStartPending), selectB, stopSelecting },
        { "select while a capture start is asked", flag (&TS::captureStartRequested), selectB, stopSelecting },
        { "remove while capturing", flag (&TS::capturing), removeB, stopRemoving },
        { "remove while a take start is pending", flag (&TS::takeStartPending), removeB, stopRemoving },
        { "remove while armed", flag (&TS::captureArmed), removeB, stopRemoving },
        { "remove while a capture start is asked", flag (&TS::captureStartRequested), removeB, stopRemoving },
        { "move under review", [] (FakeTimelineProcessor& p) { p.activity = true; }, moveA, review },
        { "select under review", [] (FakeTimelineProcessor& p) { p.activity = true; }, selectB, review },
        { "remove under review", [] (FakeTimelineProcessor& p) { p.activity = true; }, removeB, review },
        { "move a clip that is not there", none,
          [] (CapturedClipTimeline& t, juce::String& e) { return t.moveOrTrimClip (99, {}, { 1.0, 0.0, 1.0, false }, e); }, clipGone },
        { "move a hidden clip", none, moveBy (gone, 1.0), clipGone },
        { "move a clip waiting for its parent's job", none, moveBy (busy, 0.0, -0.5, true), waitClip },
        { "move a clip running its own job", none, moveBy (own, 0.5), waitClip },
        { "select a take that is not there", none,
          [] (CapturedClipTimeline& t, juce::String& e) { return t.selectTake (99, e); }, "This take is unavailable." },
        { "select a hidden take", none,
          [&] (CapturedClipTimeline& t, juce::String& e) { return t.selectTake (gone.serial, e); }, "This take is unavailable." },
        { "remove a take that is not there", none,
          [] (CapturedClipTimeline& t, juce::String& e) { return t.removeTake (99, e); }, "" },
        { "remove a hidden take", none,
          [&] (CapturedClipTimeline& t, juce::String& e) { return t.removeTake (gone.serial, e); }, "" },
        { "remove a take running its own job", none,
          [&] (CapturedClipTimeline& t, juce::String& e) { return t.removeTake (own.serial, e); },
          "Wait for this take's processing to finish before removing it." },
        { "move from a stale view", none,
          [&] (CapturedClipTimeline& t, juce::String& e) {
              auto seen = trimOf (a);
              // Just over half a sample off, about 11.8 microseconds, already counts as stale. The
              // target from 1.5 to 2.5 s would also run into b at 2.0 s, so the stale check has to
              // come before the one for free space.
              seen.start += 0.52 * oneSample;
              return t.moveOrTrimClip (a.serial, seen, { 1.5, 0.0, 1.0, false }, e);
          },
          "The clip changed. Try the edit again." },
        { "move onto a neighbour", none, moveBy (a, 1.5), "Move the clip into an empty part of the timeline." },
        { "restore a list naming a missing clip", none,
          [&] (CapturedClipTimeline& t, juce::String& e) { return t.restoreClipList (juce::Array<juce::var> { a.id }, juce::Array<juce::var> { "nope" }, e); },
          clipGone },
        { "restore a list naming a clip that waits for a job", none,
          [&] (CapturedClipTimeline& t, juce::String& e) { return t.restoreClipList (juce::Array<juce::var> { busy.id }, juce::var(), e); },
          waitClip },
        { "restore the settings of a hidden clip", none,
          [&] (CapturedClipTimeline& t, juce::String& e) { return t.restoreClipSettings (gone.id, {}, {}, e); }, clipGone },
        { "restore the settings of a clip running its job", none,
          [&] (CapturedClipTimeline& t, juce::String& e) { return t.restoreClipSettings (own.id, {}, {}, e); }, waitClip },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // Clears what the previous row set, so that no flag carries over and hides which guard
        // answered.
        processor.take = {};
        processor.activity = false;
        row.setup (processor);
        std::vector<ClipTrimState> before;
        std::vector<bool> hidden;
        for (const auto& c : timeline.getClips())
        {
            before.push_back (trimOf (*c));
            hidden.push_back (c->hidden);
        }
        // Text that is already there shows whether a refusal wrote a message. Rows with an empty
        // sentence expect it to be left alone.
        juce::String message = "earlier text";
        EXPECT_FALSE (row.operation (timeline, message));
        EXPECT_EQ (message, juce::String (row.message).isEmpty() ? juce::String ("earlier text") : juce::String (row.message));

        for (size_t i = 0; i < before.size(); ++i)
        {
            // The tolerance of 0.0 asks for exactly the same numbers, not just nearly the same
            // placement.
            EXPECT_TRUE (trimOf (*timeline.getClips()[i]).approximatelyEquals (before[i], 0.0)) << "clip " << i;
            EXPECT_EQ (timeline.getClips()[i]->hidden, hidden[i]) << "clip " << i;
        }
        EXPECT_EQ (timeline.getCurrentClip(), &a);
        // A refused edit must leave no undo step, or undoing would bring back something that never
        // happened. For the same reason it must not stop playback.
        EXPECT_FALSE (processor.history->peek (false).has_value());
        EXPECT_EQ (processor.stops, 0);
    }
}

TEST_F (ClipEdits, TolerancesNameTheStepAndTinyRequestsChangeNothing)
{
    struct Case
    {
        const char* what;
        double startDelta, sourceStartDelta, durationDelta;
        bool trimmed;
        const char* label;   // null: nothing recorded
    };
    // A changed start alone is a move. Once the source start, the length or the trimmed mark
    // changes it is a trim, even if the start changes with it, as when trimming at the front by
    // 0.25 s.
    const Case cases[] = {
        { "within a tenth of a sample", 0.09 * oneSample, 0.0, -0.09 * oneSample, false, nullptr },
        { "one sample later", oneSample, 0.0, 0.0, false, "Move clip" },
        { "half a second later", 0.5, 0.0, 0.0, false, "Move clip" },
        { "trimmed at the end", 0.0, 0.0, -0.25, true, "Trim clip" },
        { "trimmed at the start", 0.25, 0.25, -0.25, true, "Trim clip" },
        { "marked trimmed only", 0.0, 0.0, 0.0, true, "Trim clip" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Both are reset for each case, so the step and the notice found afterwards come from this
        // edit.
        processor.history->clear();
        processor.hostNotices = 0;
        // Places the clips at 0, 10, 20 seconds and so on, far enough apart that no case meets the
        // clip of an earlier one.
        auto& x = clip (10.0 * (double) timeline.getClips().size());
        const auto before = trimOf (x);
        const ClipTrimState to { x.start + c.startDelta, x.sourceStart + c.sourceStartDelta, x.duration + c.durationDelta, c.trimmed };
        ASSERT_TRUE (move (x, to)) << error;

        const auto entry = processor.history->peek (false);
        if (c.label == nullptr)
        {
            EXPECT_FALSE (entry.has_value());
            // A tiny request succeeds but does not even nudge the clip. Repeating such requests
            // therefore cannot make it drift without an undo step.
            EXPECT_TRUE (trimOf (x).approximatelyEquals (before, 0.0));
            EXPECT_EQ (processor.hostNotices, 0);
            continue;
        }
        ASSERT_TRUE (entry.has_value());
        EXPECT_EQ (entry->label, c.label);
        EXPECT_EQ (entry->kind, (int) WorkspaceUndoHistory::clipPlacement);
        EXPECT_EQ (entry->key, x.id);
        // The step holds the whole placement before and after as JSON, so it can be applied in
        // either direction without knowing which value changed.
        EXPECT_TRUE (jsonEquals (entry->before, before.toJson()));
        EXPECT_TRUE (jsonEquals (entry->after, to.toJson()));
        EXPECT_TRUE (trimOf (x).approximatelyEquals (to, 0.0));
        EXPECT_EQ (processor.hostNotices, 1);
    }
}

TEST_F (ClipEdits, RequestsOutsideTheAudioOrTheTimelineAreRefused)
{
    auto& x = clip (1.0, 1.0);
    auto& neighbour = clip (3.0, 1.0);
    struct Case
    {
        const char* what;
        ClipTrimState to;
        bool accepted;
    };
    // Any ordering comparison with NaN is false, so a check written as "refuse if below or above"
    // would let it through.
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // The clip lies at 1 to 2 s and its neighbour at 3 to 4 s. Moved to 2.0 it ends exactly where
    // the neighbour starts, which is allowed; one sample more overlaps. A trim from 0.5 s with
    // half a second and two samples runs past the one second of audio.
    const Case cases[] = {
        { "touching the neighbour's start", { 2.0, 0.0, 1.0, false }, true },
        { "one sample into the neighbour", { 2.0 + oneSample, 0.0, 1.0, false }, false },
        { "touching the neighbour's end", { 4.0, 0.0, 1.0, false }, true },
        { "one sample into its end", { 4.0 - oneSample, 0.0, 1.0, false }, false },
        { "at the latest start", { 10000000.0, 0.0, 1.0, false }, true },
        { "past the latest start", { 10000000.5, 0.0, 1.0, false }, false },
        { "before the timeline", { -oneSample, 0.0, 1.0, false }, false },
        { "trimmed without saying so", { 1.0, 0.0, 0.5, false }, false },
        { "moved into its audio without saying so", { 1.0, 0.25, 0.75, false }, false },
        { "trimmed", { 1.0, 0.25, 0.5, true }, true },
        { "past the end of its audio", { 1.0, 0.5, 0.5 + 2.0 * oneSample, true }, false },
        { "shorter than a sample", { 1.0, 0.0, 0.5 * oneSample, true }, false },
        { "not a number", { nan, 0.0, 1.0, false }, false },
        { "an infinite length", { 1.0, 0.0, std::numeric_limits<double>::infinity(), true }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts from the clip as it first was.
        x.start = 1.0;
        x.sourceStart = 0.0;
        x.duration = 1.0;
        x.trimmed = false;
        error.clear();
        EXPECT_EQ (move (x, c.to), c.accepted) << error;
        if (c.accepted)
            continue;
        // Either sentence will do, since a request may break more than one rule and this test does
        // not fix which is reported.
        EXPECT_TRUE (error == "Keep the clip within its recorded audio." || error == "Move the clip into an empty part of the timeline.") << error;
        EXPECT_DOUBLE_EQ (x.start, 1.0);
    }
    EXPECT_DOUBLE_EQ (neighbour.start, 3.0);
}

TEST_F (ClipEdits, AMoveRewritesTheSavedStateAndPlacesTheCurrentClipInTheProcessor)
{
    auto& x = clip (1.0);
    auto& other = clip (5.0);
    timeline.setCurrentClip (&x);
    ASSERT_TRUE (move (x, { 2.0, 0.25, 0.5, true })) << error;

    for (const auto* c : { &x })
    {
        // The positions are kept in seconds and in samples, and both must follow the move: 2.0 *
        // 44100 = 88200 for the start and 2.5 * 44100 = 110250 for the end.
        const auto tree = stateTree (c->savedState);
        EXPECT_DOUBLE_EQ ((double) tree["standaloneClipSourceStart"], 0.25);
        EXPECT_DOUBLE_EQ ((double) tree["standaloneClipViewDuration"], 0.5);
        EXPECT_DOUBLE_EQ ((double) tree.getChildWithName ("startPos")["timeInSeconds"], 2.0);
        EXPECT_EQ ((juce::int64) tree.getChildWithName ("startPos")["timeInSamples"], 88200);
        EXPECT_DOUBLE_EQ ((double) tree.getChildWithName ("endPos")["timeInSeconds"], 2.5);
        EXPECT_EQ ((juce::int64) tree.getChildWithName ("endPos")["timeInSamples"], 110250);
    }
    // The clip moved is the current one, so the processor has to hold the same placement as the
    // saved state.
    EXPECT_DOUBLE_EQ (processor.fields.sourceStart, 0.25);
    EXPECT_DOUBLE_EQ (processor.fields.viewDuration, 0.5);
    ASSERT_TRUE (processor.fields.takeStart.has_value() && processor.takeEnd.has_value());
    EXPECT_EQ (*processor.fields.takeStart->getTimeInSamples(), 88200);
    EXPECT_EQ (*processor.takeEnd->getTimeInSamples(), 110250);
    EXPECT_DOUBLE_EQ (processor.clipDuration, 0.5);

    // Another clip's move leaves the processor alone; back to whole, it saves no view length.
    processor.fields = {};
    ASSERT_TRUE (move (other, { 6.0, 0.0, 1.0, false })) << error;
    EXPECT_FALSE (processor.fields.takeStart.has_value());
    // A view length of -1 says that the clip is shown whole, in place of a number of seconds.
    EXPECT_DOUBLE_EQ ((double) stateTree (other.savedState)["standaloneClipViewDuration"], -1.0);

    // A trimmed clip may become whole again, as undoing its first trim does.
    ASSERT_TRUE (move (x, { 2.0, 0.0, 1.0, false })) << error;
    EXPECT_FALSE (x.trimmed);
    EXPECT_DOUBLE_EQ ((double) stateTree (x.savedState)["standaloneClipViewDuration"], -1.0);

    // An unreadable saved state refuses without a message.
    x.savedState.setSize (3);
    error.clear();
    EXPECT_FALSE (move (x, { 3.0, 0.0, 1.0, false }));
    EXPECT_TRUE (error.isEmpty());
    EXPECT_DOUBLE_EQ (x.start, 2.0);
}

TEST_F (ClipEdits, OnlyGetQORMsOwnInstanceMovesClips)
{
    // Without this flag the same move that would otherwise succeed is refused, and the caller's
    // message is left as it was.
    processor.primary = false;
    auto& x = clip (1.0);
    error = "kept";
    EXPECT_FALSE (move (x, { 2.0, 0.0, 1.0, false }));
    EXPECT_EQ (error, "kept");
    EXPECT_DOUBLE_EQ (x.start, 1.0);
}

TEST_F (ClipEdits, SelectingATakeClosesTheOpenEditAndSwitches)
{
    auto& a = clip (0.0);
    auto& b = clip (2.0);
    timeline.setCurrentClip (&a);
    // Selecting the current take succeeds without doing anything: an edit in progress stays open.
    ASSERT_TRUE (timeline.selectTake (a.serial, error));
    EXPECT_EQ (processor.editsClosed, 0) << "the current take is already selected";

    const auto restored = processor.statesRestored;
    ASSERT_TRUE (timeline.selectTake (b.serial, error)) << error;
    EXPECT_EQ (timeline.getCurrentClip(), &b);
    EXPECT_EQ (processor.editsClosed, 1);
    // Switching loads the saved state of the chosen clip into the processor once. The open edit is
    // closed as part of the switch, so that it does not run on into the other clip.
    EXPECT_EQ (processor.statesRestored, restored + 1);

    // An ended take or an armed control does not keep another take from being selected.
    processor.take.takeEndPending = processor.take.captureArmed = true;
    EXPECT_TRUE (timeline.selectTake (a.serial, error));
}

TEST_F (ClipEdits, RemovingTakesSelectsTheLastVisibleAndLastOfAllLeavesAnEmptyClip)
{
    auto& a = clip (0.0);
    auto& b = clip (2.0);
    timeline.setCurrentClip (&b);
    processor.playing = true;

    ASSERT_TRUE (timeline.removeTake (b.serial, error)) << error;
    // The clip stays in the list, hidden and transient, instead of being deleted. References to it
    // remain valid and restoring a list can show it again.
    EXPECT_TRUE (b.hidden && b.transient);
    EXPECT_EQ (timeline.getCurrentClip(), &a);
    // The removed clip was current and playing, so playback stops before another one takes its
    // place.
    EXPECT_EQ (processor.stops, 1);
    EXPECT_FALSE (processor.playing);
    ASSERT_EQ (processor.listChanges.size(), 1u);
    EXPECT_EQ (processor.listChanges[0].label, "Delete clip");
    // The recorded step names the visible clips before and after by id, which is the form
    // restoreClipList takes to undo or redo it.
    EXPECT_EQ (textElements (processor.listChanges[0].before), juce::StringArray (a.id, b.id));
    EXPECT_EQ (textElements (processor.listChanges[0].after), juce::StringArray (a.id));

    ASSERT_TRUE (timeline.removeTake (a.serial, error)) << error;
    // With no visible clip left there is no current one, and the processor is reset to an empty
    // clip once.
    EXPECT_EQ (timeline.getCurrentClip(), nullptr);
    EXPECT_EQ (processor.emptyResets, 1);
    EXPECT_FALSE (timeline.takeEditPending.load());
    EXPECT_EQ (timeline.visibleClipIds().size(), 0);
    EXPECT_EQ (processor.hostNotices, 2);

    // The empty processor's next take becomes a new clip of its own.
    processor.holdTake ("next", test::constantBuffer (1, 4410, 0.5f), 4.0);
    timeline.syncFromProcessor();
    ASSERT_NE (timeline.getCurrentClip(), nullptr);
    EXPECT_EQ (timeline.getCurrentClip()->id, "next");
}

TEST_F (ClipEdits, RestoringAClipListHidesShowsAndSelectsTheLastShown)
{
    auto& a = clip (0.0);
    auto& b = clip (2.0);
    auto& c = clip (4.0);
    c.hidden = c.transient = true;
    timeline.setCurrentClip (&b);

    const juce::var ab { juce::Array<juce::var> { a.id, b.id } }, cOnly { juce::Array<juce::var> { c.id } };
    // Clips named in the first list are hidden and those in the second are shown. Swapping the two
    // lists, as below, therefore undoes the step.
    ASSERT_TRUE (timeline.restoreClipList (ab, cOnly, error)) << error;
    EXPECT_TRUE (a.hidden && a.transient && b.hidden && b.transient);
    EXPECT_FALSE (c.hidden || c.transient);
    EXPECT_EQ (timeline.getCurrentClip(), &c);

    ASSERT_TRUE (timeline.restoreClipList (cOnly, ab, error)) << error;
    EXPECT_TRUE (c.hidden);
    EXPECT_EQ (timeline.getCurrentClip(), &b) << "the last of the list shown";

    // Nothing left to show: the processor holds an empty clip.
    ASSERT_TRUE (timeline.restoreClipList (ab, juce::var(), error)) << error;
    EXPECT_EQ (timeline.getCurrentClip(), nullptr);
    EXPECT_EQ (processor.emptyResets, 1);
    EXPECT_FALSE (timeline.takeEditPending.load());
}

TEST_F (ClipEdits, ASettingsStepOnAnotherClipChangesOnlyThatClip)
{
    auto& a = clip (0.0);
    auto& b = clip (2.0);
    timeline.setCurrentClip (&a);
    // The two clips start with different tuning, so a change that reached the wrong one would be
    // seen.
    a.tuningAmount = 0.3f;
    b.tuningAmount = -1.0f;
    b.blend = 1.0f;

    const auto from = juce::JSON::parse (R"({"standaloneClipTuning": -1, "standaloneClipTuningKey": 0, "standaloneClipTuningScale": "chromatic", "blend": 1.0, "voice": "Alto"})");
    const auto to = juce::JSON::parse (R"({"standaloneClipTuning": 0.8, "standaloneClipTuningKey": 4, "standaloneClipTuningScale": "min", "blend": 0.5, "voice": "Bass"})");
    // Clip b is not current, so its fields and its saved state are changed directly and the
    // processor is left out.
    ASSERT_TRUE (timeline.restoreClipSettings (b.id, from, to, error)) << error;
    EXPECT_FLOAT_EQ (b.tuningAmount, 0.8f);
    EXPECT_EQ (b.tuningKey, 4);
    EXPECT_EQ (b.tuningScale, "min");
    EXPECT_FLOAT_EQ (b.blend, 0.5f);
    EXPECT_FLOAT_EQ (a.tuningAmount, 0.3f);
    EXPECT_TRUE (processor.snapshotsApplied.empty()) << "the processor keeps the current clip's settings";
    EXPECT_EQ (stateTree (b.savedState)["voice"].toString(), "Bass") << "the saved state takes the step too";

    // Keys missing from the target take their defaults; the current clip goes through the processor.
    ASSERT_TRUE (timeline.restoreClipSettings (b.id, to, juce::JSON::parse ("{}"), error)) << error;
    EXPECT_FLOAT_EQ (b.tuningAmount, -1.0f);
    EXPECT_EQ (b.tuningScale, "chromatic");
    EXPECT_FLOAT_EQ (b.blend, 1.0f);
    ASSERT_TRUE (timeline.restoreClipSettings (a.id, from, to, error)) << error;
    // For the current clip the timeline hands the step to the processor, exactly once, with the
    // target settings unchanged.
    ASSERT_EQ (processor.snapshotsApplied.size(), 1u);
    EXPECT_TRUE (jsonEquals (processor.snapshotsApplied[0].after, to));
}
} // namespace
} // namespace qorm
