// The timeline's saved tree against the fake processor: what is written, what a
// project file read back can and cannot make of the clip list.
#include "timeline/CapturedClipTimeline.h"

#include "tests/timeline/FakeTimelineProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <new>

namespace qorm
{
namespace
{
using test::constantBuffer;
using test::FakeTimelineProcessor;

// A processor state for a clip with this id, as the fake writes it.
juce::MemoryBlock stateFor (const juce::String& clipId, const juce::String& voice = {})
{
    // The state comes from the fake processor itself, so it has the form that loading expects and
    // names the clip it belongs to.
    FakeTimelineProcessor p;
    p.fields.clipId = clipId;
    p.voice = voice;
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// The smallest child that loads without losing anything. The id is written both as a property and
// inside the state, and the two must agree or the clip is dropped, so tests that change one on
// purpose start from here.
juce::ValueTree clipChild (const juce::String& id, const juce::String& voice = {})
{
    juce::ValueTree child ("clip");
    child.setProperty ("id", id, nullptr);
    child.setProperty ("name", "Clip " + id, nullptr);
    child.setProperty ("start", 1.0, nullptr);
    child.setProperty ("duration", 2.0, nullptr);
    child.setProperty ("state", stateFor (id, voice).toBase64Encoding(), nullptr);
    return child;
}

// The loaded clips' ids, in order, as "a,b,c".
juce::String idsOf (const CapturedClipTimeline& timeline)
{
    juce::StringArray ids;
    for (const auto& clip : timeline.getClips())
        ids.add (clip->id);
    return ids.joinIntoString (",");
}

// The processor is declared before the timeline that is built on it. Members are destroyed in
// reverse order, so the processor outlives the timeline.
class SavedClips : public ::testing::Test
{
protected:
    TimelineClip& take (const juce::String& id, double start)
    {
        // The order matters: the timeline is readied for a new clip, the processor then holds the
        // take, and the sync turns it into a clip and stores the processor's state. The voice is
        // set before the sync so that each clip's state carries its own name.
        timeline.prepareNewTake();
        processor.holdTake (id, constantBuffer (1, 4410, 0.25f), start);
        processor.voice = "Voice " + id;
        timeline.syncFromProcessor();
        // The reference stays usable while more takes join, and the tests hold on to it across
        // later calls.
        return *timeline.findClip (id);
    }

    FakeTimelineProcessor processor;
    CapturedClipTimeline timeline { processor };
};

// Three takes are saved, checked field by field, loaded into a second timeline and saved again.
// The second tree must equal the first apart from the selected clip.
TEST_F (SavedClips, TreeRoundTripsThroughAFreshTimeline)
{
    take ("a", 0.0);
    take ("b", 1.0);
    take ("c", 2.0);
    const auto saved = timeline.saveState();

    EXPECT_EQ ((int) saved.getProperty ("version"), 2);
    // Despite its name this is the last number given out: three takes were made, and the next
    // would be number 4.
    EXPECT_EQ ((juce::int64) saved.getProperty ("nextTake"), 3);
    EXPECT_EQ (saved.getProperty ("selected").toString(), "c");
    ASSERT_EQ (saved.getNumChildren(), 3);
    const auto first = saved.getChild (0);
    EXPECT_EQ (first.getProperty ("id").toString(), "a");
    EXPECT_EQ (first.getProperty ("name").toString(), "Take 1");
    juce::MemoryBlock state;
    ASSERT_TRUE (state.fromBase64Encoding (first.getProperty ("state").toString()));
    // By now the processor's voice is that of the last take, so finding the first one shows that
    // each clip keeps the state it was synced with.
    EXPECT_EQ (readBinaryXml (state)->getStringAttribute ("voice"), "Voice a");

    FakeTimelineProcessor other;
    // The processor's clip decides what is current after loading. The tree says "c", so getting
    // "b" shows that the processor's id wins when it names a visible clip.
    other.fields.clipId = "b";
    CapturedClipTimeline restored { other };
    restored.loadState (saved);

    EXPECT_EQ (idsOf (restored), juce::String ("a,b,c"));
    ASSERT_NE (restored.getCurrentClip(), nullptr);
    EXPECT_EQ (restored.getCurrentClip()->id, "b");
    EXPECT_EQ (restored.getClips()[2]->serial, 3);
    // A ValueTree is a handle to shared data, so the copy is needed to change the selection
    // without changing the saved tree as well.
    auto expected = saved.createCopy();
    expected.setProperty ("selected", "b", nullptr);
    EXPECT_TRUE (restored.saveState().isEquivalentTo (expected));
}

TEST_F (SavedClips, StateIsWrittenInJuceMemoryBlockForm)
{
    // Bits taken from the lowest of the first byte up, six at a time, after the byte count.
    auto& clip = take ("a", 0.0);
    // The low six bits of these bytes give 1, then 8, 48 and 0, which are written as A, H, v and a
    // dot. The 3 in front is the byte count and the first dot ends it.
    const juce::uint8 bytes[] = { 0x01, 0x02, 0x03 };
    clip.savedState = juce::MemoryBlock (bytes, sizeof (bytes));
    processor.takeInProgress = true;   // keeps the sync from taking the state again
    EXPECT_EQ (timeline.saveState().getChild (0).getProperty ("state").toString(), "3.AHv.");
}

// Hidden and transient together mean that a clip exists only for undo. One that still waits for
// its parent's result carries both flags too, and only its pendingParent keeps it in the file.
TEST_F (SavedClips, UndoOnlyClipsAreLeftOutAndClipsWaitingForAParentKept)
{
    auto& undoOnly = take ("undo", 0.0);
    auto& waiting = take ("waiting", 1.0);
    take ("shown", 2.0);
    for (auto* clip : { &undoOnly, &waiting })
    {
        clip->hidden = true;
        clip->transient = true;
    }
    waiting.pendingParent = "parent";
    waiting.parentOffset = 0.5;

    const auto saved = timeline.saveState();
    // The list order is kept when a clip is left out, so the waiting clip moves up to index 0.
    ASSERT_EQ (saved.getNumChildren(), 2);
    EXPECT_EQ (saved.getChild (0).getProperty ("id").toString(), "waiting");
    EXPECT_EQ (saved.getChild (0).getProperty ("pendingParent").toString(), "parent");
    EXPECT_TRUE ((bool) saved.getChild (0).getProperty ("hidden"));

    FakeTimelineProcessor other;
    other.fields.clipId = "waiting";   // a hidden clip is never current, even with the processor's id
    CapturedClipTimeline restored { other };
    restored.loadState (saved);
    ASSERT_NE (restored.findClip ("waiting"), nullptr);
    EXPECT_EQ (restored.findClip ("waiting")->pendingParent, "parent");
    // The offset has to survive with the parent's id, since it tells which part of the parent's
    // result the clip will take.
    EXPECT_DOUBLE_EQ (restored.findClip ("waiting")->parentOffset, 0.5);
    // The processor's id points to the hidden clip and is passed over, so the visible clip becomes
    // current instead.
    ASSERT_NE (restored.getCurrentClip(), nullptr);
    EXPECT_EQ (restored.getCurrentClip()->id, "shown");
}

TEST_F (SavedClips, RunningJobIsSavedFromItsProcessorAndResumesInItsOwn)
{
    take ("a", 0.0);
    auto& running = take ("b", 1.0);
    take ("c", 2.0);
    // The clip gets a processor whose voice differs from the one stored at its sync. Only the
    // processor's state says "running", so the saved text shows which of the two was written.
    auto own = std::make_unique<FakeTimelineProcessor>();
    own->fields.clipId = "b";
    own->voice = "running";   // the job processor's latest state, newer than the clip's
    own->job.running = true;
    running.ownProcessor = std::move (own);
    running.ownsJob = true;

    const auto saved = timeline.saveState();
    juce::MemoryBlock state;
    ASSERT_TRUE (state.fromBase64Encoding (saved.getChild (1).getProperty ("state").toString()));
    EXPECT_EQ (readBinaryXml (state)->getStringAttribute ("voice"), "running");

    // A restored processor runs the job again when its state names one.
    FakeTimelineProcessor other;
    other.fields.clipId = "b";
    other.job.running = true;
    // The hook runs on the processors that are made for clips. Only the one restored from b's
    // state reads "running", so a and c find no job and their processors are not kept.
    other.onClipProcessor = [] (FakeTimelineProcessor& q) { q.job.running = q.voice == "running"; };
    CapturedClipTimeline restored { other };
    restored.loadState (saved);

    ASSERT_EQ (restored.getClips().size(), 3u);
    for (const auto& clip : restored.getClips())
    {
        SCOPED_TRACE (clip->id);
        // A processor is kept just for the clip whose job resumed, and the same clip is marked as
        // the job's owner.
        EXPECT_EQ (clip->ownProcessor != nullptr, clip->id == "b");
        EXPECT_EQ (clip->ownsJob, clip->id == "b");
    }
    // The main processor now only shows the clip processor's job.
    ASSERT_EQ (restored.getCurrentClip(), restored.findClip ("b"));
    EXPECT_TRUE (other.job.running);
    EXPECT_EQ (other.accountOf, nullptr);
    // The cast is to a reference, so a processor of another type would throw and fail the test
    // here.
    EXPECT_EQ (dynamic_cast<FakeTimelineProcessor&> (*restored.findClip ("b")->ownProcessor).accountOf, &other);
}

// Each case damages the middle one of three children. The outer two must load whatever happens to
// it, which shows that a bad child is skipped and does not end the load.
TEST (SavedClipsChildren, BadChildrenAreDroppedOneByOne)
{
    using Edit = std::function<void (juce::ValueTree&)>;
    // The helpers return lambdas that run after the helper has ended, so they capture by value. A
    // captured reference to the parameters would dangle.
    auto set = [] (const char* key, juce::var value) { return Edit ([=] (juce::ValueTree& c) { c.setProperty (key, value, nullptr); }); };
    auto remove = [] (const char* key) { return Edit ([=] (juce::ValueTree& c) { c.removeProperty (key, nullptr); }); };
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto infinity = std::numeric_limits<double>::infinity();

    // The edit takes the child by reference, so it may replace the whole tree handle and not only
    // its properties, as the last case does to change the type.
    struct Case
    {
        const char* what;
        Edit edit;
        bool kept;
    };
    // A child is dropped for a missing or repeated id, a state that cannot be read or names
    // another clip, a negative duration or parentOffset, or a number that is not finite. A
    // negative start is accepted, and so is a child without placement, name or hidden flag. The
    // repeated clip takes a's state together with its id, so nothing but the repetition is wrong
    // with it.
    const Case cases[] = {
        { "untouched", [] (juce::ValueTree&) {}, true },
        { "no id", remove ("id"), false },
        { "empty id", set ("id", ""), false },
        { "an earlier clip's id and state", [] (juce::ValueTree& c) { c.copyPropertiesFrom (clipChild ("a"), nullptr); }, false },
        { "state of another clip", set ("state", stateFor ("other").toBase64Encoding()), false },
        { "no state", remove ("state"), false },
        { "state not Base64", set ("state", "12.#%&!"), false },
        { "state whose byte count its characters do not carry", set ("state", "99999999999.ABC"), false },
        { "state with a character JUCE would skip", [] (juce::ValueTree& c) { c.setProperty ("state", c.getProperty ("state").toString() + " ", nullptr); }, false },
        { "state one character too long", set ("state", juce::String::repeatedString (".", 16777217)), false },
        { "state no processor reads", set ("state", juce::MemoryBlock ("junk", 4).toBase64Encoding()), false },
        { "duration -0.5", set ("duration", -0.5), false },
        { "duration not finite", set ("duration", infinity), false },
        { "start not finite", set ("start", nan), false },
        { "start -1", set ("start", -1.0), true },
        { "parentOffset -1", set ("parentOffset", -1.0), false },
        { "parentOffset not finite", set ("parentOffset", nan), false },
        { "no placement at all", [] (juce::ValueTree& c) { for (auto* k : { "start", "duration", "parentOffset", "hidden", "name" }) c.removeProperty (k, nullptr); }, true },
        { "not a clip", [] (juce::ValueTree& c) { c = c.createCopy(); juce::ValueTree other ("take"); other.copyPropertiesFrom (c, nullptr); c = other; }, false },
    };

    for (const auto& item : cases)
    {
        SCOPED_TRACE (item.what);
        juce::ValueTree tree ("capturedClips");
        tree.appendChild (clipChild ("a"), nullptr);
        auto child = clipChild ("b");
        // The edit comes before the child is appended, because a replaced handle would no longer
        // be the one in the tree.
        item.edit (child);
        tree.appendChild (child, nullptr);
        tree.appendChild (clipChild ("c"), nullptr);

        FakeTimelineProcessor processor;
        CapturedClipTimeline timeline { processor };
        timeline.loadState (tree);
        EXPECT_EQ (idsOf (timeline), item.kept ? juce::String ("a,b,c") : juce::String ("a,c"));
        if (item.kept)
        {
            // Serials count the clips that were loaded, so the second one kept gets 2.
            EXPECT_EQ (timeline.findClip ("b")->serial, 2);
        }
    }
}

// Here the children are all well formed, and the failure comes from making a processor for one of
// them.
TEST (SavedClipsChildren, AProcessorThatCannotBeMadeCostsOnlyItsClip)
{
    juce::ValueTree tree ("capturedClips");
    for (auto* id : { "a", "b", "c" })
        tree.appendChild (clipChild (id, id), nullptr);

    FakeTimelineProcessor processor;
    processor.onClipProcessor = [] (FakeTimelineProcessor& q)
    {
        // The voice was saved equal to the id, so it tells the hook which clip this processor is
        // for. The exception has to be caught per clip: if it left the loop, c would be lost as
        // well.
        if (q.voice == "b")
            throw std::bad_alloc();
    };
    CapturedClipTimeline timeline { processor };
    EXPECT_NO_THROW (timeline.loadState (tree));
    EXPECT_EQ (idsOf (timeline), juce::String ("a,c"));
}

// There are 1030 children and two are rejected, which leaves 1028 acceptable ones, four more than
// are loaded.
TEST (SavedClipsChildren, AtMost1024AcceptableClipsLoad)
{
    juce::ValueTree tree ("capturedClips");
    for (int i = 0; i < 1030; ++i)
    {
        auto child = clipChild ("clip" + juce::String (i));
        if (i == 3 || i == 500)
            child.setProperty ("duration", -0.5, nullptr);   // rejected ones do not count
        tree.appendChild (child, nullptr);
    }
    FakeTimelineProcessor processor;
    CapturedClipTimeline timeline { processor };
    timeline.loadState (tree);

    ASSERT_EQ (timeline.getClips().size(), 1024u);
    // Indices 0 to 1025 are 1026 children, less the two rejected ones, which makes exactly 1024.
    // If rejected ones counted towards the limit, the last would be clip1023.
    EXPECT_EQ (timeline.getClips().back()->id, "clip1025");
    EXPECT_EQ (timeline.findClip ("clip3"), nullptr);
}

// The saved number is limited to the range from 0 to 1000000000 and then raised to the count of
// clips loaded, so a new take cannot repeat a loaded clip's serial.
TEST (SavedClipsChildren, NextTakeIsClampedAndNeverBelowTheClipsLoaded)
{
    // A saved 5 with 7 clips gives 7, while a saved 40 with 2 clips stays 40. A negative number,
    // text or no number at all leaves the count of clips to decide.
    const struct
    {
        juce::var saved;
        int clips;
        int64_t expected;
    } cases[] = {
        { 5, 7, 7 },
        { 1e12, 7, 1000000000 },
        { 40, 2, 40 },
        { -3, 2, 2 },
        { juce::var(), 0, 0 },
        { "text", 1, 1 },
    };
    for (const auto& item : cases)
    {
        SCOPED_TRACE (item.saved.toString());
        juce::ValueTree tree ("capturedClips");
        // A void value stands for a tree without the property, so it is not set at all.
        if (! item.saved.isVoid())
            tree.setProperty ("nextTake", item.saved, nullptr);
        for (int i = 0; i < item.clips; ++i)
            tree.appendChild (clipChild ("c" + juce::String (i)), nullptr);

        FakeTimelineProcessor processor;
        CapturedClipTimeline timeline { processor };
        timeline.loadState (tree);
        // The next take is numbered from it.
        processor.holdTake ("new", constantBuffer (1, 441, 0.5f), 9.0);
        timeline.syncFromProcessor();
        ASSERT_NE (timeline.findClip ("new"), nullptr);
        // The counter cannot be read directly, so it is seen through the next take, whose serial
        // is one higher.
        EXPECT_EQ (timeline.findClip ("new")->serial, item.expected + 1);
    }
}

TEST (SavedClipsChildren, LoadingReplacesEveryClipAndNoTreeEmptiesTheTimeline)
{
    FakeTimelineProcessor processor;
    CapturedClipTimeline timeline { processor };
    processor.holdTake ("old", constantBuffer (1, 441, 0.5f), 0.0);
    timeline.syncFromProcessor();
    juce::ValueTree tree ("capturedClips");
    tree.appendChild (clipChild ("a"), nullptr);
    processor.holdTake ("gone", {}, std::nullopt);   // the processor's clip has no audio: nothing to sync

    timeline.loadState (tree);
    EXPECT_EQ (idsOf (timeline), juce::String ("a"));
    // The processor's clip "gone" is not in the tree, so the only clip loaded becomes current.
    EXPECT_EQ (timeline.getCurrentClip(), timeline.findClip ("a"));

    // A default ValueTree is invalid, as when a project has no saved clips. It clears the list and
    // the current clip instead of leaving the old ones.
    timeline.loadState (juce::ValueTree());
    EXPECT_TRUE (timeline.getClips().empty());
    EXPECT_EQ (timeline.getCurrentClip(), nullptr);
}

// Four real takes are saved once, then loaded 300 times with random damage. What loads is left
// open. The test asks that loading and saving again run through and that no clips appear from
// nowhere.
TEST (SavedClipsChildren, MutatedTreesNeverCrash)
{
    FakeTimelineProcessor source;
    CapturedClipTimeline original { source };
    for (int i = 0; i < 4; ++i)
    {
        source.holdTake ("t" + juce::String (i), constantBuffer (1, 441, 0.5f), (double) i);
        original.syncFromProcessor();
        original.prepareNewTake();
    }
    const auto saved = original.saveState();

    // The fixed seed repeats the same sequence of edits on each run, so a failure can be
    // reproduced.
    juce::Random random (55);
    const juce::var values[] = { juce::var(), -1, 0, 1e300, -1e300, std::numeric_limits<double>::quiet_NaN(), "", "t1", true,
                                 juce::var (juce::Array<juce::var> { 1, 2 }) };
    for (int round = 0; round < 300; ++round)
    {
        // A deep copy per round, because edits through a shared handle would pile up in the saved
        // tree from one round to the next.
        auto tree = saved.createCopy();
        // The bound is drawn again before each pass, which gives one to four edits.
        for (int edit = 0; edit < 1 + random.nextInt (4); ++edit)
        {
            // One time in three the root is edited, otherwise one of its children. Both are
            // handles to shared data, so the edit lands in the tree.
            auto target = random.nextInt (3) == 0 ? tree : tree.getChild (random.nextInt (tree.getNumChildren()));
            // Earlier edits may have removed the last property, and a random index cannot be drawn
            // from an empty range.
            if (! target.isValid() || target.getNumProperties() == 0)
                continue;
            const auto name = target.getPropertyName (random.nextInt (target.getNumProperties()));
            if (name == juce::Identifier ("state") && random.nextBool())
            {
                // Flip characters of the encoded state, its byte count included.
                auto text = target.getProperty (name).toString();
                for (int k = 0; k < 1 + random.nextInt (6); ++k)
                {
                    // The lower bound of 1 keeps the range valid when an earlier edit has left the
                    // text empty.
                    const auto at = random.nextInt (juce::jmax (1, text.length()));
                    // The replacement is a printable ASCII character, from 32 to 126. Most of the
                    // text stays intact, so the decoder gets further than it would with pure
                    // noise.
                    text = text.replaceSection (at, 1, juce::String::charToString ((juce::juce_wchar) (32 + random.nextInt (95))));
                }
                target.setProperty (name, text, nullptr);
            }
            else if (random.nextInt (5) == 0)
                target.removeProperty (name, nullptr);
            else
                target.setProperty (name, values[random.nextInt ((int) std::size (values))], nullptr);
        }

        FakeTimelineProcessor processor;
        // The id is one that the undamaged tree contains, so the choice of the current clip is
        // exercised too, including when that clip was dropped.
        processor.fields.clipId = "t" + juce::String (random.nextInt (4));
        CapturedClipTimeline timeline { processor };
        timeline.loadState (tree);
        // The edits change properties but add no children, so four is the most that can load.
        EXPECT_LE (timeline.getClips().size(), 4u);
        timeline.saveState();
    }
}
} // namespace
} // namespace qorm
