// The timeline's offline tuning against the fake processor, with the real tuning worker
// run to completion: which clips are asked for, which results are used, and timeline
// playback held while tuned audio is missing.
#include "timeline/CapturedClipTimeline.h"

#include "tests/timeline/FakeTimelineProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace qorm
{
namespace
{
using test::constantAudio;
using test::FakeTimelineProcessor;
using test::placeClip;

// The coordination as the timer runs it, until the condition holds.
bool tuneUntil (CapturedClipTimeline& timeline, const std::function<bool()>& done)
{
    // The limit turns a worker that never answers into a failed expectation instead of a hanging
    // test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        // The round comes before the check, so the condition is tested once after each round and
        // sees what that round took in. The test of the tuning order counts on this.
        timeline.updateTuning();
        if (done())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return false;
}

// Further rounds that would take in anything the worker still had to give.
void settle (CapturedClipTimeline& timeline)
{
    // Fifty rounds with 4 ms pauses give the worker at least 200 ms, enough for a late or repeated
    // result to show itself.
    for (int i = 0; i < 50; ++i)
    {
        timeline.updateTuning();
        std::this_thread::sleep_for (std::chrono::milliseconds (4));
    }
}

// getQORM's timeline over the fake, its global tuning on.
struct TuningRig
{
    TuningRig()
    {
        // Without this flag the timeline tunes nothing, as the last test shows.
        processor.primary = true;
        processor.globalTuning = { 0.5f, 0, "chromatic" };
    }

    // A placed clip of its own audio; a negative strength follows the global tuning.
    TimelineClip& clip (double start, int samples, float strength = -1.0f, const juce::String& scale = "chromatic")
    {
        // The length follows from the sample count at 44100, so 8820 samples make a clip of 0.2 s.
        auto& c = placeClip (timeline, start, samples / 44100.0, constantAudio (1, samples, 0.3f), nullptr);
        c.tuningAmount = strength;
        c.tuningScale = scale;
        return c;
    }

    // The qualified name is needed because this member hides the free function of the same name.
    bool tuneUntil (const std::function<bool()>& done) { return qorm::tuneUntil (timeline, done); }

    // Declared before the timeline, which is built on it and so has to be destroyed first.
    FakeTimelineProcessor processor;
    CapturedClipTimeline timeline { processor };
};

class TuningCoordination : public ::testing::Test, protected TuningRig
{
};

// Playback was stopped for missing tuned audio: it starts again once, by itself.
void expectHeldThenResumed (TuningRig& rig, TimelineClip& take)
{
    // Callers come here with playback already stopped by the timeline, and with no restart counted
    // yet.
    EXPECT_FALSE (rig.processor.playing);
    EXPECT_TRUE (rig.timeline.isPlaybackWaitingForTuning());
    EXPECT_EQ (rig.processor.pauses, 1);

    ASSERT_TRUE (rig.tuneUntil ([&] { return rig.processor.restarts > 0; }));
    EXPECT_TRUE (rig.processor.playing);
    EXPECT_FALSE (rig.timeline.isPlaybackWaitingForTuning());
    ASSERT_NE (take.tuned, nullptr);
    EXPECT_EQ (take.tuned->getNumSamples(), take.original->getNumSamples()) << "made at the clip's rate";
    // More rounds after the restart, to show that it is not repeated once the audio is there.
    settle (rig.timeline);
    EXPECT_EQ (rig.processor.restarts, 1);
}

TEST_F (TuningCoordination, AKeyChangeAsksForNewAudioOnlyWhereTheScaleHasAKey)
{
    const struct { const char* scale; bool asksAgain; } cases[] = { { "chromatic", false }, { "maj", true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scale);
        TuningRig rig;
        // The clip has a strength of its own, so its own key and scale count and not the global
        // ones.
        auto& take = rig.clip (0.0, 8820, 0.8f, c.scale);
        rig.timeline.setCurrentClip (&take);
        ASSERT_TRUE (rig.tuneUntil ([&] { return take.tuned != nullptr; }));
        // Holds on to the first result, so the comparison below can tell whether it was kept or
        // dropped.
        const auto first = take.tuned;

        take.tuningKey = 5;
        rig.timeline.updateTuning();
        // A single round decides it: the chromatic clip still has the very same audio, the major
        // one has lost it.
        EXPECT_EQ (take.tuned == first, ! c.asksAgain);
        if (c.asksAgain)
        {
            ASSERT_TRUE (rig.tuneUntil ([&] { return take.tuned != nullptr; }));
            EXPECT_EQ (take.tunedWith->key(), 5);
        }
        EXPECT_TRUE (rig.timeline.isTuningCurrent (true, false));
    }
}

TEST_F (TuningCoordination, AGlobalChangeReachesOnlyTheClipsThatFollowIt)
{
    auto& follows = clip (0.0, 8820);
    // A strength of 0.6 is not negative, so this clip keeps its own settings when the global ones
    // change.
    auto& own = clip (1.0, 8820, 0.6f);
    ASSERT_TRUE (tuneUntil ([&] { return follows.tuned != nullptr && own.tuned != nullptr; }));
    const auto ownTuned = own.tuned;

    processor.globalTuning = { 0.9f, 3, "min" };
    timeline.updateTuning();
    EXPECT_EQ (follows.tuned, nullptr);
    // The new settings are noted as soon as the audio is asked for, before it exists. A clip with
    // matching settings may therefore still lack its audio, which is why tuning does not count as
    // current yet.
    EXPECT_EQ (*follows.tunedWith, SourceTuningSettings (0.9f, 3, "min"));
    EXPECT_EQ (own.tuned, ownTuned);
    EXPECT_FALSE (timeline.isTuningCurrent (true, false));

    ASSERT_TRUE (tuneUntil ([&] { return follows.tuned != nullptr; }));
    EXPECT_TRUE (timeline.isTuningCurrent (true, false));
}

TEST_F (TuningCoordination, AResultForAudioThatWasReplacedIsDroppedAndTheNewAudioIsTuned)
{
    auto& take = clip (0.0, 8820);
    timeline.setCurrentClip (&take);
    timeline.updateTuning();   // asks for the first recording

    // Re-recorded before the answer is taken in; the first render is most likely
    // finished by the next round, so its result arrives stale.
    take.original = constantAudio (1, 13230, -0.2f);
    // The new generation marks the audio as replaced. The new take is longer, 13230 samples
    // against 8820, so the length of a result tells which recording it was made from.
    ++take.tuningGeneration;
    std::this_thread::sleep_for (std::chrono::milliseconds (300));

    ASSERT_TRUE (tuneUntil ([&] { return take.tuned != nullptr; }));
    EXPECT_EQ (take.tuned->getNumSamples(), 13230) << "made from the new recording";
    // If the stale result were still taken in during these rounds, the length would fall back to
    // 8820.
    settle (timeline);
    EXPECT_EQ (take.tuned->getNumSamples(), 13230);
    EXPECT_FALSE (take.tuningFailed);
}

TEST_F (TuningCoordination, TheCurrentClipComesFirstAndTheOthersFollowOneAtATime)
{
    TimelineClip* takes[] = { &clip (0.0, 8820), &clip (1.0, 8820), &clip (2.0, 8820) };
    // The clip placed last is made current, so its coming first cannot be explained by the order
    // of placing.
    timeline.setCurrentClip (takes[2]);

    std::vector<TimelineClip*> order;
    ASSERT_TRUE (tuneUntil ([&] {
        int newlyTuned = 0;
        // Runs once per round and notes clips that have gained audio since the round before, which
        // gives both the order and the number per round.
        for (auto* t : takes)
            if (t->tuned != nullptr && std::find (order.begin(), order.end(), t) == order.end())
            {
                order.push_back (t);
                ++newlyTuned;
            }
        EXPECT_LE (newlyTuned, 1) << "one result per round: one request at a time";
        return order.size() == 3;
    }));
    EXPECT_EQ (order, (std::vector<TimelineClip*> { takes[2], takes[0], takes[1] }));
    EXPECT_EQ (processor.sourceTuned, takes[2]->tuned) << "the processor holds its clip's tuned audio";
}

TEST_F (TuningCoordination, AFailedRequestMarksTheClipKeepsPlaybackStoppedAndWaitsForAChange)
{
    // A scale with a key, so that the change of key further down really changes the settings; on
    // the chromatic scale it would ask for nothing new.
    processor.globalTuning = { 0.5f, 0, "maj" };
    auto& good = clip (0.0, 8820);
    auto& bad = clip (1.0, 8820);
    bad.original->setSample (0, 100, std::numeric_limits<float>::quiet_NaN());   // the worker refuses it
    processor.playing = true;

    // Waits for both clips, so playback staying stopped is due to the failure and not to the good
    // clip still being on its way.
    ASSERT_TRUE (tuneUntil ([&] { return bad.tuningFailed && good.tuned != nullptr; }));
    EXPECT_EQ (bad.tuned, nullptr);
    EXPECT_TRUE (timeline.isTuningFailed());
    EXPECT_FALSE (processor.playing);
    EXPECT_FALSE (timeline.isPlaybackWaitingForTuning()) << "a failure ends the wait";
    EXPECT_EQ (processor.restarts, 0);

    // Repaired in place, the audio would tune now; it is not asked for again until it
    // or its settings change.
    bad.original->setSample (0, 100, 0.3f);
    settle (timeline);
    EXPECT_TRUE (bad.tuningFailed);
    EXPECT_EQ (bad.tuned, nullptr);
    EXPECT_EQ (processor.restarts, 0);

    // The key goes from 0 to 2. Both clips follow the global tuning, so both are asked for again,
    // and the failed one gets its second try with the repaired audio.
    processor.globalTuning = { 0.5f, 2, "maj" };
    ASSERT_TRUE (tuneUntil ([&] { return bad.tuned != nullptr && good.tuned != nullptr; }));
    EXPECT_FALSE (bad.tuningFailed);
}

TEST_F (TuningCoordination, PlayWithTunedAudioMissingStopsAndRestartsWhenItArrives)
{
    auto& take = clip (0.0, 8820);
    timeline.setCurrentClip (&take);
    processor.playing = true;
    // One round is enough to notice that playback runs without tuned audio and to stop it.
    timeline.updateTuning();
    expectHeldThenResumed (*this, take);
    EXPECT_EQ (processor.sourceTuned, take.tuned);
}

TEST_F (TuningCoordination, ADeviceRateChangeWhilePlayingStopsAndRestartsWhenTheNewRatesAudioArrives)
{
    auto& take = clip (0.0, 8820);
    ASSERT_TRUE (tuneUntil ([&] { return take.tuned != nullptr; }));
    processor.playing = true;
    // The fake's own rate is set to match before the timeline is told, so both agree while the
    // clip is converted.
    processor.rate = 48000.0;
    timeline.prepareToPlay (48000.0);
    // 8820 samples at 44100 become 9600 at 48000, the same 0.2 s. The tuned audio made for the old
    // rate no longer fits.
    EXPECT_EQ (take.original->getNumSamples(), 9600);
    // No round is run in between: preparing for the new rate has already stopped playback.
    expectHeldThenResumed (*this, take);
}

TEST_F (TuningCoordination, WithTuningBypassedMissingTunedAudioNeverStopsPlayback)
{
    // Set before the first round, so the missing audio is judged with the bypass already on.
    processor.bypassed = true;
    auto& take = clip (0.0, 8820);
    processor.playing = true;
    timeline.updateTuning();
    EXPECT_TRUE (processor.playing);
    EXPECT_FALSE (timeline.isPlaybackWaitingForTuning());
    ASSERT_TRUE (tuneUntil ([&] { return take.tuned != nullptr; })) << "the audio is still made";
    EXPECT_EQ (processor.pauses, 0);
}

TEST_F (TuningCoordination, AClipImportedWhilePlaybackWaitsIsLeftOutUntilItsAudioIsTuned)
{
    clip (0.0, 8820);
    processor.playing = true;
    timeline.updateTuning();
    // The import has to happen during the wait, so the test ends here if playback is not being
    // held.
    ASSERT_TRUE (timeline.isPlaybackWaitingForTuning());

    timeline.prepareNewTake();
    processor.holdTake ("imported", test::constantBuffer (1, 8820, 0.1f), 2.0);
    // The take is put into the processor and marked as imported before the sync, which builds the
    // timeline's clip from what the processor holds.
    processor.fields.importedAudio = true;
    timeline.syncFromProcessor();
    auto* imported = timeline.findClip ("imported");
    ASSERT_NE (imported, nullptr);
    // The clip is marked as soon as it appears, and the mark is gone once its tuned audio is
    // there.
    EXPECT_TRUE (imported->awaitingTuning);

    ASSERT_TRUE (tuneUntil ([&] { return imported->tuned != nullptr; }));
    EXPECT_FALSE (imported->awaitingTuning);
}

TEST_F (TuningCoordination, OutsideGetQORMNothingIsTunedAndTuningIsAlwaysCurrent)
{
    // Undoes what the rig's constructor set; the global tuning itself stays on.
    processor.primary = false;
    auto& take = clip (0.0, 8820);
    processor.playing = true;
    settle (timeline);
    EXPECT_EQ (take.tuned, nullptr);
    // No settings were noted, so the clip was not even asked for, as opposed to asked for and
    // still unanswered.
    EXPECT_FALSE (take.tunedWith.has_value());
    EXPECT_TRUE (processor.playing);
    EXPECT_TRUE (timeline.isTuningCurrent (true, false));
}
} // namespace
} // namespace qorm
