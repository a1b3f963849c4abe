/*
 * Turns changes on a processor into undo steps and checks that undo and redo apply them back. A
 * test changes the processor, often inside a ScopedWorkspaceEdit or a begin and end pair, then
 * reads the newest step with the history's peek and calls applyWorkspaceSnapshot, with false to
 * undo and true to redo. Cases work on processors built afresh, so the first step recorded in a
 * case has sequence 1. The last tests cover steps that have to be refused, where the call returns
 * false with a sentence for the user.
 */
#include "core/JsonValues.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/processor/TakeRig.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace qorm
{
namespace
{
using Wrapper = juce::AudioProcessor;
using Processor = AudioPluginAudioProcessor;

VocalLaneSettings laneWithReverb (float reverb)
{
    VocalLaneSettings lane;
    lane.reverb = reverb;
    return lane;
}

struct Edits
{
    explicit Edits (Wrapper::WrapperType wrapper = Wrapper::wrapperType_Standalone)
        : processor (test::makeProcessor (wrapper))
    {
        // Prepared and given a known voice outside any edit. That must leave the history empty, as
        // the tests expect no step until they make a change of their own.
        processor->prepareToPlay (48000.0, 512);
        processor->setVoice ("Voice A");
    }

    Processor& p() { return *processor; }
    WorkspaceUndoHistory& history() { return *processor->getUndoHistory(); }
    std::optional<WorkspaceHistoryEntry> last() { return history().peek (false); }

    // One undoable step that only changes the clip's voice.
    void changeVoice (const juce::String& to)
    {
        const ScopedWorkspaceEdit edit (processor.get(), true, "Change clip settings");
        processor->setVoice (to);
    }

    // Stands before the processor because members are built in this order and destroyed in
    // reverse: the temporary home has to exist first and go last.
    test::TempHome home;
    std::unique_ptr<Processor> processor;
};

TEST (WorkspaceEdits, EachEditIsOneEntryOfTheKindOfWhatItChanged)
{
    // The rows fix which change names a step when an edit holds several. The voice alone gives
    // kind 0 with the clip's id as key. With a lane change added the kind is 4, with global tuning
    // added it is 2, and the backing track together with a lane gives 5; those three carry an
    // empty key.
    const struct
    {
        const char* what;
        const char* outerName;
        std::function<void (Processor&)> change;
        int kind;
        // Not always the outer name: the lane and tuning rows open the edit as "Change clip
        // settings" yet expect the label of the other change, while the backing row keeps the name
        // it was opened with.
        const char* label;
        bool keyed;
    } cases[] = {
        { "the voice", "Change clip settings", [] (Processor& p) { p.setVoice ("Voice B"); }, 0, "Change clip settings", true },
        { "a lane change nested in clip settings", "Change clip settings",
          [] (Processor& p) { p.setVoice ("Voice B"); p.setVocalLaneSettings (laneWithReverb (0.5f)); }, 4, "Change vocal lane", false },
        { "the backing track and the lane", "Import backing track",
          [] (Processor& p) { p.setBackingTrackVolume (0.5f); p.setVocalLaneSettings (laneWithReverb (0.5f)); },
          5, "Import backing track", false },
        { "global tuning and the voice", "Change clip settings",
          [] (Processor& p) { p.setVoice ("Voice B"); p.setGlobalTuning ({ 0.9f, 2, "maj" }); }, 2, "Change global tuning", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Edits e;
        const auto clipId = e.p().getClipState().clipId();
        e.p().beginWorkspaceEdit (c.outerName);
        // Brings the nesting to two, so the first close below only returns to one and must not
        // record. The name "Inner" must not show up in the label either.
        e.p().beginWorkspaceEdit ("Inner");
        c.change (e.p());
        e.p().endWorkspaceEdit();
        EXPECT_FALSE (e.last().has_value()) << "only the outermost edit records";
        e.p().endWorkspaceEdit();
        e.p().endWorkspaceEdit();   // one close too many changes nothing

        const auto entry = e.last();
        ASSERT_TRUE (entry.has_value());
        EXPECT_EQ (entry->sequence, 1) << "exactly one entry";
        EXPECT_EQ (entry->kind, c.kind);
        EXPECT_EQ (entry->label, c.label);
        EXPECT_EQ (entry->key, c.keyed ? clipId : juce::String());
    }
}

TEST (WorkspaceEdits, AnEditThatChangesNothingOrEndsOnAnotherClipRecordsNothing)
{
    Edits e;
    { const ScopedWorkspaceEdit edit (&e.p(), true, "Change clip settings"); }
    EXPECT_FALSE (e.last().has_value());

    // Begun and ended by hand because the clip has to change while the edit is open. At the end
    // the clip is not the one the edit began on, so a step would mix the states of two clips and
    // none may be recorded, although the voice did change.
    e.p().beginWorkspaceEdit ("Change clip settings");
    e.p().setVoice ("Voice B");
    e.p().getClipState().resetForNewClip (false);   // another clip is selected meanwhile
    e.p().endWorkspaceEdit();
    EXPECT_FALSE (e.last().has_value());
}

TEST (WorkspaceEdits, UndoAndRedoApplyEachKindBack)
{
    struct Case
    {
        const char* what;
        std::function<void (Processor&)> change;
        std::function<juce::String (Processor&)> read;
    };
    // The lane and backing volume rows call the setter with no edit around it and still expect a
    // step, so these setters have to record by themselves. Each reader gives its state as text,
    // which lets values of different types share one comparison.
    const std::vector<Case> cases = {
        { "the voice and blend",
          [] (Processor& p) {
              const ScopedWorkspaceEdit edit (&p, true, "Change clip settings");
              p.setVoice ("Voice B");
              p.setBlendParameter (0.25f);
          },
          [] (Processor& p) { return p.getVoice() + " " + juce::String (p.getParameterState().getParameter ("blend")->getValue()); } },
        { "the vocal lane", [] (Processor& p) { p.setVocalLaneSettings (laneWithReverb (0.7f)); },
          [] (Processor& p) { return juce::JSON::toString (p.getVocalLaneSettings().toJson(), true); } },
        { "global tuning",
          [] (Processor& p) {
              const ScopedWorkspaceEdit edit (&p, true, "Change global tuning");
              p.setGlobalTuning ({ 0.8f, 3, "min" });
          },
          [] (Processor& p) {
              const auto t = p.getSourceTuningSettings();
              return juce::String (t.strength()) + " " + juce::String (t.key()) + " " + t.scale();
          } },
        { "the backing volume", [] (Processor& p) { p.setBackingTrackVolume (0.5f); },
          [] (Processor& p) { return p.getBackingTrackState()["volume"].toString(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Edits e;
        const auto before = c.read (e.p());
        c.change (e.p());
        const auto after = c.read (e.p());
        // Without a real difference the undo check below would pass even if nothing had been
        // restored.
        ASSERT_NE (before, after);
        const auto counter = e.history().getChangeCounter();

        juce::String message;
        ASSERT_TRUE (e.p().applyWorkspaceSnapshot (false, message)) << message;
        EXPECT_EQ (c.read (e.p()), before);
        EXPECT_TRUE (message.isEmpty());
        EXPECT_FALSE (e.last().has_value()) << "the cursor moved back";
        EXPECT_GT (e.history().getChangeCounter(), counter);
        EXPECT_FALSE (e.history().isApplying());

        ASSERT_TRUE (e.p().applyWorkspaceSnapshot (true, message)) << message;
        EXPECT_EQ (c.read (e.p()), after);
        EXPECT_FALSE (e.history().peek (true).has_value());
        // An exhausted history returns false with an empty message, which sets it apart from a
        // refusal, where the message holds a sentence.
        EXPECT_FALSE (e.p().applyWorkspaceSnapshot (true, message)) << "nothing left to redo";
        EXPECT_TRUE (message.isEmpty());
    }
}

// The open page holds an edit that the undo has to close first. Going from A to B is step 1; B to
// C becomes step 2 only when the undo closes the gesture. That undo then takes back step 2 and
// leaves Voice B, and the next one takes back step 1 and leaves Voice A.
TEST (WorkspaceEdits, AnOpenPageGestureIsCommittedAsItsOwnStepBeforeAnUndo)
{
    Edits e;
    e.changeVoice ("Voice B");
    e.p().setClipSettingsEditOpen (true);
    e.p().setClipSettingsEditOpen (true);   // no second edit
    e.p().setVoice ("Voice C");

    juce::String message;
    ASSERT_TRUE (e.p().applyWorkspaceSnapshot (false, message));
    EXPECT_FALSE (e.p().isClipSettingsEditOpen());
    EXPECT_EQ (e.p().getVoice(), "Voice B") << "the gesture's step was undone, not the one before";
    const auto redo = e.history().peek (true);
    ASSERT_TRUE (redo.has_value());
    EXPECT_EQ (redo->label, "Change clip settings");
    EXPECT_EQ (redo->sequence, 2);

    ASSERT_TRUE (e.p().applyWorkspaceSnapshot (false, message));
    EXPECT_EQ (e.p().getVoice(), "Voice A");
    e.p().setClipSettingsEditOpen (false);   // closing a gesture no longer open records nothing
    EXPECT_TRUE (e.history().peek (true).has_value());
}

TEST (WorkspaceEdits, SessionStepsReachedOnAPlugInInstanceAreNotApplied)
{
    // A plug-in changes neither a lane nor a backing track of its own; steps of those
    // reach it only from a history shared with the standalone program.
    const auto sharedStep = [] (Processor& p, int kind, const char* label, const char* key, const juce::var& value) {
        WorkspaceHistoryEntry entry;
        entry.kind = kind;
        entry.label = label;
        entry.before = p.getWorkspaceSnapshot();
        // Taken anew and not copied from before: copies of a juce::var share one DynamicObject, so
        // setting the property below would change both sides of the step.
        entry.after = p.getWorkspaceSnapshot();
        entry.after.getDynamicObject()->setProperty (key, value);
        p.getUndoHistory()->record (std::move (entry));
    };
    // The first two steps are written straight into the history, while the tuning step comes from
    // an ordinary edit: a plug-in instance records that one itself and still may not apply it.
    const std::vector<std::function<void (Processor&)>> changes = {
        [sharedStep] (Processor& p) {
            sharedStep (p, WorkspaceUndoHistory::vocalLane, "Change vocal lane", "vocalLane", laneWithReverb (0.4f).toJson());
        },
        [sharedStep] (Processor& p) {
            sharedStep (p, WorkspaceUndoHistory::backingTrack, "Move backing track", "backing",
                        juce::JSON::parse (R"({"id":"b1","start":1})"));
        },
        [] (Processor& p) { const ScopedWorkspaceEdit edit (&p, true, "Change global tuning"); p.setGlobalTuning ({ 0.6f, 1, "maj" }); },
    };
    for (const auto& change : changes)
    {
        Edits e (Wrapper::wrapperType_VST3);
        change (e.p());
        const auto entry = e.last();
        ASSERT_TRUE (entry.has_value());

        juce::String message;
        EXPECT_FALSE (e.p().applyWorkspaceSnapshot (false, message)) << entry->label;
        EXPECT_EQ (message, "This clip is no longer available.");
        ASSERT_TRUE (e.last().has_value()) << "the step stays to be tried again";
        EXPECT_EQ (e.last()->sequence, entry->sequence);
        EXPECT_FALSE (e.history().isApplying());
    }
}

TEST (WorkspaceEdits, AClipSettingsStepOfAnotherClipIsNotAppliedToTheCurrentOne)
{
    Edits e;
    e.changeVoice ("Voice B");
    e.p().getClipState().resetForNewClip (false);
    // Set outside an edit, so the newest step is still the one keyed to the earlier clip. Its key
    // does not match the current clip, and undoing it must not put Voice A over Voice C.
    e.p().setVoice ("Voice C");
    juce::String message;
    EXPECT_FALSE (e.p().applyWorkspaceSnapshot (false, message));
    EXPECT_EQ (message, "This clip is no longer available.");
    EXPECT_EQ (e.p().getVoice(), "Voice C");
}

TEST (WorkspaceEdits, UndoIsRefusedWhileATakeOrAReviewIsUnderWay)
{
    using test::TakeRig;
    struct Guard
    {
        const char* what;
        Wrapper::WrapperType wrapper;
        std::function<void (TakeRig&)> raise;
        const char* message;
    };
    const std::vector<Guard> guards = {
        { "a take being captured", Wrapper::wrapperType_Standalone,
          [] (TakeRig& r) {
              ASSERT_TRUE (r.processor->beginStandaloneTake (0, false));
              juce::AudioBuffer<float> block (2, TakeRig::blockLength);
              block.clear();
              r.processor->processBlock (block, r.midi);
              ASSERT_TRUE (r.processor->isCapturing());
          },
          "Stop recording before using Undo or Redo." },
        { "a take ended at the next clip and not yet finalised", Wrapper::wrapperType_Standalone,
          [] (TakeRig& r) {
              ASSERT_GT (r.record (TakeRig::blockLength * 4, 4, 0.25f), 0);
              ASSERT_TRUE (r.processor->beginStandaloneTake (0, false));
              juce::AudioBuffer<float> block (2, TakeRig::blockLength);
              test::fill (block, 0.5f);
              // Capped at eight blocks, so a take that fails to end shows up in the next check and
              // does not loop for ever.
              for (int b = 0; b < 8 && r.processor->isCapturing(); ++b)
                  r.processor->processBlock (block, r.midi);
              ASSERT_FALSE (r.processor->isCapturing());
              ASSERT_GT (r.processor->getRecordedLength(), 0);
          },
          "Stop recording before using Undo or Redo." },
        { "a take start asked for", Wrapper::wrapperType_Standalone,
          [] (TakeRig& r) { r.processor->beginTakeStartRequest(); }, "Stop recording before using Undo or Redo." },
        { "capture armed for the host's next playing block", Wrapper::wrapperType_VST3,
          [] (TakeRig& r) { ASSERT_TRUE (r.processor->armCapture()); }, "Stop recording before using Undo or Redo." },
        { "a replacement under review", Wrapper::wrapperType_Standalone,
          [] (TakeRig& r) {
              r.processor->getClipState().setPendingReplacement ({}, juce::File(), false, "take.wav", "audio", {});
          },
          "Finish reviewing this change first." },
    };
    for (const auto& g : guards)
    {
        SCOPED_TRACE (g.what);
        TakeRig rig (g.wrapper);
        auto& p = *rig.processor;
        g.raise (rig);
        {
            // A step is recorded while the guard is up, so the undo below is refused because of
            // the guard and not for want of a step.
            const ScopedWorkspaceEdit edit (&p, true, "Change clip settings");
            p.setVoice ("Voice B");
        }
        const auto entry = p.getUndoHistory()->peek (false);
        ASSERT_TRUE (entry.has_value());

        const auto take = p.getRecordedLength();
        // Redo has no step to apply, yet must give the same sentence: the guards are asked before
        // the history is.
        for (const bool redo : { false, true })
        {
            juce::String message;
            EXPECT_FALSE (p.applyWorkspaceSnapshot (redo, message));
            EXPECT_EQ (message, g.message);
        }
        EXPECT_EQ (p.getRecordedLength(), take) << "the take stays in the record buffer";
        const auto still = p.getUndoHistory()->peek (false);
        ASSERT_TRUE (still.has_value());
        EXPECT_EQ (still->sequence, entry->sequence);
    }
}
} // namespace
} // namespace qorm
