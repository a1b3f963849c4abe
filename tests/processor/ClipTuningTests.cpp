// The global tuning and each clip's override on real processors built without a device.
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/processor/TakeRig.h"

#include "core/JsonValues.h"
#include "tests/support/AudioFixtures.h"

#include <limits>

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using test::TakeRig;

// A standalone processor that already holds a recorded take. Tuning is read back through the
// document getTuningState() builds, so the tests see the keys and values its callers see.
struct TuningRig : TakeRig
{
    TuningRig() : TakeRig (juce::AudioProcessor::wrapperType_Standalone)
    {
        // The level 0.25 is what the bypass test later tells apart from its 0.9 tuned audio.
        // EXPECT is used because GoogleTest's ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_GT (record (0, 20, 0.25f), 0);
    }

    juce::var state() const { return processor->getTuningState(); }
    // Each call builds the state document afresh, so a value read after a change is never left
    // over from an earlier read.
    double number (const char* key) const { return (double) memberValue (state(), key); }
    juce::String text (const char* key) const { return memberValue (state(), key).toString(); }
};

// One processor runs through the rows in order, so each row starts from what the one before it
// left. An amount below zero on the clip side removes the override, key -1 keeps the key and an
// empty scale keeps the scale.
TEST (ClipTuning, ChangesKeepWhatTheyLeaveOutAndANegativeClipAmountFollowsTheGlobalTuning)
{
    TuningRig rig;
    auto& p = *rig.processor;
    ASSERT_TRUE (p.setSourceTuning (0.4f, true, 7, "min"));

    struct Case
    {
        const char* what;
        float amount;
        bool global;
        int key;
        const char* scale;
        double global_, override_, effective;
        int globalKey, key_;
        const char *globalScale, *scale_;
    };
    // The third row passes 0.6 with key -1 and no scale: the override keeps key 2 and maj from the
    // second row. The fourth row removes the override, so the clip is back at 0.5, key 7 and min.
    // In the last row the global -3.0 is stored as 0.0, not as a request to follow something else.
    const Case cases[] = {
        { "a global strength alone", 0.5f, true, -1, "", 0.5, -1.0, 0.5, 7, 7, "min", "min" },
        { "a clip override", 0.9f, false, 2, "maj", 0.5, 0.9, 0.9, 7, 2, "min", "maj" },
        { "the override's strength alone", 0.6f, false, -1, "", 0.5, 0.6, 0.6, 7, 2, "min", "maj" },
        { "the override taken away", -1.0f, false, -1, "", 0.5, -1.0, 0.5, 7, 7, "min", "min" },
        { "a negative global strength", -3.0f, true, -1, "chromatic", 0.0, -1.0, 0.0, 7, 7, "chromatic", "chromatic" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (p.setSourceTuning (c.amount, c.global, c.key, c.scale));
        // The amounts go in as floats and come out as doubles: 0.9f reads back as about
        // 0.89999998, so an exact comparison with 0.9 would fail.
        EXPECT_NEAR (rig.number ("global"), c.global_, 1.0e-6);
        EXPECT_NEAR (rig.number ("override"), c.override_, 1.0e-6);
        EXPECT_NEAR (rig.number ("effective"), c.effective, 1.0e-6);
        EXPECT_EQ ((int) rig.number ("globalKey"), c.globalKey);
        EXPECT_EQ ((int) rig.number ("key"), c.key_);
        EXPECT_EQ (rig.text ("globalScale"), c.globalScale);
        EXPECT_EQ (rig.text ("scale"), c.scale_);
        // The newest step has to carry the name of the side that was changed, which also shows
        // that the change was recorded for undo.
        EXPECT_EQ (p.getUndoHistory()->peek (false)->label, c.global ? "Change global tuning" : "Change clip tuning");
    }
}

TEST (ClipTuning, RefusalsChangeNothing)
{
    TuningRig rig;
    auto& p = *rig.processor;
    ASSERT_TRUE (p.setSourceTuning (0.4f, true, 3, "maj"));
    // Comparing the whole document as one line of text covers all its keys at once, so a refused
    // call cannot slip a partial change into a field nobody checks.
    const auto before = juce::JSON::toString (rig.state(), true);
    // The sequence identifies the newest undo step. A label would not do, since two global changes
    // share the same one.
    const auto steps = p.getUndoHistory()->peek (false)->sequence;

    struct Case
    {
        const char* what;
        float amount;
        bool global;
        int key;
        const char* scale;
    };
    // Key -2 lies just below the -1 that means keep, and "major" is refused although "maj" is a
    // valid scale. The last two rows show that an amount must be finite; a finite negative one is
    // accepted, as the test above shows.
    const Case cases[] = {
        { "key 12", 0.5f, true, 12, "" },
        { "key -2", 0.5f, false, -2, "" },
        { "scale major", 0.5f, true, -1, "major" },
        { "not a number", std::numeric_limits<float>::quiet_NaN(), true, -1, "" },
        { "infinite", std::numeric_limits<float>::infinity(), false, -1, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (p.setSourceTuning (c.amount, c.global, c.key, c.scale));
        EXPECT_EQ (juce::JSON::toString (rig.state(), true), before);
        EXPECT_EQ (p.getUndoHistory()->peek (false)->sequence, steps);
    }

    // A take waiting to start locks both; a running job only the clip's.
    p.beginTakeStartRequest();
    EXPECT_TRUE ((bool) memberValue (rig.state(), "locked"));
    EXPECT_FALSE (p.setSourceTuning (0.5f, true, -1, ""));
    // The request has to go before the job is simulated: while it waits, the global change
    // expected to succeed below would be refused too.
    p.dropTakeStartRequest();

    // The accessor returns a const reference, so the cast lets the test raise the flag without a
    // job thread. The flag alone is enough to lock the clip's side.
    const_cast<CloudJobFlags&> (p.getCloudJobFlags()).running.store (true);
    EXPECT_TRUE ((bool) memberValue (rig.state(), "clipLocked"));
    EXPECT_FALSE (p.setSourceTuning (0.5f, false, -1, ""));
    EXPECT_TRUE (p.setSourceTuning (0.5f, true, -1, ""));
    const_cast<CloudJobFlags&> (p.getCloudJobFlags()).running.store (false);

    // A plug-in has no tuning of its own to change, and is always ready.
    auto plugin = test::makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    EXPECT_FALSE (plugin->setSourceTuning (0.5f, true, -1, ""));
    const auto pluginState = plugin->getTuningState();
    EXPECT_TRUE ((bool) memberValue (pluginState, "ready"));
    EXPECT_TRUE ((bool) memberValue (pluginState, "clipReady"));
    EXPECT_EQ ((double) memberValue (pluginState, "effective"), 0.0);
}

// No audio is rendered here. getLiveTuning() is read straight after each change, so a value that
// arrived later would fail.
TEST (ClipTuning, TheLiveCorrectorFollowsTheGlobalTuningOnTheNextBlock)
{
    TuningRig rig;
    auto& p = *rig.processor;
    struct Case
    {
        const char* scale;
        int mode;
    };
    // Chromatic comes last, so the live mode is 0 when the loop ends. The check after the clip
    // override depends on that: a maj that leaked through would show as 1.
    const Case cases[] = { { "maj", 1 }, { "min", 2 }, { "chromatic", 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scale);
        ASSERT_TRUE (p.setSourceTuning (0.7f, true, 5, c.scale));
        const auto live = p.getLiveTuning();
        EXPECT_FLOAT_EQ (live.amount, 0.7f);
        EXPECT_EQ (live.key, 5);
        EXPECT_EQ (live.scaleMode, c.mode);
    }

    // A clip override never reaches the live corrector; undo of a global step does.
    ASSERT_TRUE (p.setSourceTuning (0.2f, false, 1, "maj"));
    EXPECT_EQ (p.getLiveTuning().scaleMode, 0);
    // The undo takes back this step alone: 0.9, key 9 and min give way to the 0.7, key 5 and
    // chromatic of the loop's last round. The clip override made in between stays out of the live
    // values.
    ASSERT_TRUE (p.setSourceTuning (0.9f, true, 9, "min"));
    juce::String message;
    ASSERT_TRUE (p.applyWorkspaceSnapshot (false, message)) << message;
    EXPECT_FLOAT_EQ (p.getLiveTuning().amount, 0.7f);
    EXPECT_EQ (p.getLiveTuning().key, 5);
    EXPECT_EQ (p.getLiveTuning().scaleMode, 0);
}

TEST (ClipTuning, BypassPlaysTheUntunedOriginalUntilTheNextChange)
{
    TuningRig rig;
    auto& p = *rig.processor;
    ASSERT_TRUE (p.setSourceTuning (1.0f, true, 0, "chromatic"));
    // Without this the clip has no tuned audio, and there would be nothing for the bypass to
    // switch away from.
    ASSERT_TRUE (rig.tuneCurrentClip());
    auto& clip = *rig.timeline().getCurrentClip();
    ASSERT_NE (clip.tuned, nullptr);
    // Tuned audio that cannot be mistaken for the original's 0.25.
    clip.tuned = std::make_shared<const juce::AudioBuffer<float>> (test::constantBuffer (1, clip.original->getNumSamples(), 0.9f));
    // The buffer was swapped behind the timeline's back, so the plan is rebuilt before anything is
    // rendered from it.
    rig.timeline().rebuildPlaybackPlan();
    // Renders one block of 256 samples and returns a single sample from well inside it. The audio
    // is constant, so one sample tells which of the two buffers is playing.
    const auto heard = [&] {
        juce::AudioBuffer<float> out (2, 256);
        out.clear();
        rig.timeline().renderTimeline (out, 2000, 0.0f, true);
        return out.getSample (0, 200);
    };
    const auto tuned = heard();
    // The value is a divisor below, and silence would make the comparison meaningless.
    ASSERT_GT (tuned, 0.0f);

    p.setTuningBypassed (true);
    EXPECT_TRUE ((bool) memberValue (rig.state(), "original"));
    // The ratio is compared because a gain on the playback path cancels out: 0.25 / 0.9 is about
    // 0.278 whatever that gain is.
    EXPECT_NEAR (heard() / tuned, 0.25f / 0.9f, 1.0e-3) << "the untuned original plays";

    // The strength stays at 1.0 and the key alone changes, which is enough to end the bypass. The
    // level returns to the first reading, so the tuned buffer is heard again.
    ASSERT_TRUE (p.setSourceTuning (1.0f, true, 2, ""));
    EXPECT_FALSE ((bool) memberValue (rig.state(), "original"));
    EXPECT_NEAR (heard(), tuned, 1.0e-6);

    // Only getQORM's own instance has a bypass.
    auto plugin = test::makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    plugin->setTuningBypassed (true);
    EXPECT_FALSE ((bool) memberValue (plugin->getTuningState(), "original"));
}

TEST (ClipTuning, TheStateDocumentListsItsKeysInOrder)
{
    TuningRig rig;
    const auto state = rig.state();
    // The pointer belongs to the object that state holds, so state has to stay in scope while the
    // properties are read. It is null when the var is not an object.
    const auto* object = state.getDynamicObject();
    ASSERT_NE (object, nullptr);
    juce::StringArray keys;
    for (const auto& property : object->getProperties())
        keys.add (property.name.toString());
    // The joined text fails on a missing, added, renamed or moved key alike. The properties come
    // out in the order in which they were set.
    EXPECT_EQ (keys.joinIntoString (","),
               "global,override,effective,globalKey,globalScale,key,scale,ready,clipReady,failed,original,"
               "playbackPending,locked,clipLocked");
}
} // namespace
} // namespace qorm
