/*
 * Moves clips between a timeline and its processor, and checks what each holds afterwards. A take
 * enters through holdTake and syncFromProcessor, switchToClip restores a clip into the processor,
 * and loadClipFromProcessor fills a clip from whichever processor it is given. Audio buffers are
 * shared by pointer, so many checks compare pointers to tell a new buffer from a reused one. A
 * device rate change goes through prepareToPlay, with the fake's rate set to match first. Tests
 * whose cases must not affect each other build a processor and timeline per case instead of using
 * the fixture's.
 */
#include "timeline/CapturedClipTimeline.h"

#include "tests/timeline/FakeTimelineProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace qorm
{
namespace
{
using test::constantAudio;
using test::constantBuffer;
using test::FakeTimelineProcessor;
using test::indexedAudio;
using test::placeClip;

juce::var parsed (const char* json) { return juce::JSON::parse (json); }

// Takes made here differ in length, value, voice and paths as the caller chooses, so a switch that
// mixes up two clips shows in the checks.
class ClipSwitching : public ::testing::Test
{
protected:
    // A take of its own audio and settings, synced into the timeline.
    TimelineClip& take (const juce::String& id, double start, int samples, float value, const juce::String& voice)
    {
        timeline.prepareNewTake();
        processor.holdTake (id, constantBuffer (1, samples, value), start);
        processor.voice = voice;
        // Both paths are derived from the id and set before the sync, so a test can work out which
        // files a clip should name after a switch.
        processor.fields.userRecordingFilePath = "/takes/" + id + ".wav";
        processor.fields.processedRecordingFilePath = "/results/" + id + ".wav";
        timeline.syncFromProcessor();
        return *timeline.findClip (id);
    }

    FakeTimelineProcessor processor;
    CapturedClipTimeline timeline { processor };
};

TEST_F (ClipSwitching, AwayAndBackRestoresStateAudioAndPlacementWithoutReadingFiles)
{
    auto& a = take ("a", 1.0, 4410, 0.25f, "Alto");
    auto& b = take ("b", 3.0, 8820, -0.5f, "Bass");
    // The take synced last is current, so the first step below, to a, is a real switch and not a
    // repeat.
    ASSERT_EQ (timeline.getCurrentClip(), &b);

    // Set after both clips were synced, so these values differ from anything saved with a clip; a
    // restore that overwrote the session would lose them.
    processor.session = { 0.7f, true, true, true, 12345 };
    processor.clipHistory = parsed (R"({"jobs":[{"id":"job-1"}],"presentation":{"view":"edit"}})");
    processor.gainReset = false;

    struct Step
    {
        TimelineClip* clip;
        const char* id;
        const char* voice;
        int samples;
        float value;
        double start;
    };
    // Going a, b, a makes the last step return to a clip that has itself been switched to and
    // left, so damage done on leaving it would show.
    const Step steps[] = { { &a, "a", "Alto", 4410, 0.25f, 1.0 }, { &b, "b", "Bass", 8820, -0.5f, 3.0 }, { &a, "a", "Alto", 4410, 0.25f, 1.0 } };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.id);
        // Held before the switch so that the pointer comparison at the end of the step can detect
        // a replaced buffer.
        const auto original = step.clip->original;
        const auto restoredBefore = processor.statesRestored;
        timeline.switchToClip (*step.clip);

        EXPECT_EQ (timeline.getCurrentClip(), step.clip);
        EXPECT_EQ (processor.statesRestored, restoredBefore + 1);
        // The transfer flag must be up while the state is restored and down again once the switch
        // returns, hence the two checks.
        EXPECT_TRUE (processor.restoredWithTransfer);
        EXPECT_FALSE (processor.transfer);
        EXPECT_EQ (processor.pathsRestored.strings.getLast(), "|") << "the restored state names no file";
        // The restored state carried no paths, yet both are back here, so the switch puts them in
        // place separately from the state.
        EXPECT_EQ (processor.fields.userRecordingFilePath, juce::String ("/takes/") + step.id + ".wav");
        EXPECT_EQ (processor.fields.processedRecordingFilePath, juce::String ("/results/") + step.id + ".wav");
        EXPECT_EQ (processor.fields.clipId, step.id);
        EXPECT_EQ (processor.voice, step.voice);
        ASSERT_EQ (processor.recorded.getNumSamples(), step.samples);
        EXPECT_EQ (processor.recorded.getSample (0, step.samples - 1), step.value);
        ASSERT_TRUE (processor.fields.takeStart.has_value());
        EXPECT_DOUBLE_EQ (*processor.fields.takeStart->getTimeInSeconds(), step.start);
        EXPECT_EQ (processor.clipDuration, step.clip->duration);

        // What belongs to the session survives; the history moves to the clip switched to.
        EXPECT_FLOAT_EQ (processor.session.playbackVolume, 0.7f);
        EXPECT_TRUE (processor.session.recordOverExistingClips && processor.session.playing);
        EXPECT_EQ (processor.session.playPosition, 12345);
        EXPECT_EQ (processor.historyClipId, step.id);
        // The exchange reads the flag and clears it, so each step has to raise it anew.
        EXPECT_TRUE (processor.gainReset.exchange (false));

        // Syncing straight back copies nothing: the processor holds what the clip holds.
        timeline.syncFromProcessor();
        // The same pointer means no new buffer was made, and the count of two means the sync
        // matched the existing clip instead of adding another.
        EXPECT_EQ (step.clip->original, original);
        EXPECT_EQ (timeline.getClips().size(), 2u);
    }
}

TEST_F (ClipSwitching, AClipWhoseJobRunsElsewhereShowsThatJobAndGivesItsLatestState)
{
    auto& a = take ("a", 0.0, 4410, 0.1f, "Alto");
    take ("b", 2.0, 4410, 0.2f, "Bass");

    auto own = std::make_unique<FakeTimelineProcessor>();
    own->fields.clipId = "a";
    own->voice = "Alto, processing";
    own->job = { true, 4, 12.5 };
    // Ownership passes to the clip, so own is empty from here on. The voice and job set above
    // differ from those saved when the take was synced, which shows where the switch reads from.
    a.ownProcessor = std::move (own);

    timeline.switchToClip (a);
    EXPECT_EQ (processor.voice, "Alto, processing") << "the job processor's state is the clip's";
    EXPECT_TRUE (processor.job.running);
    EXPECT_EQ (processor.job.stage, 4);
    EXPECT_DOUBLE_EQ (processor.job.startSeconds, 12.5);
}

TEST_F (ClipSwitching, LoadingCopiesTheAudioOnlyWhenItChanged)
{
    // Each case changes one thing after the clip was loaded; copied says whether the next load
    // must replace the clip's audio.
    struct Case
    {
        const char* what;
        std::function<void (FakeTimelineProcessor&)> change;
        bool copied;
    };
    const Case cases[] = {
        { "nothing changed", [] (FakeTimelineProcessor&) {}, false },
        { "a new revision", [] (FakeTimelineProcessor& p) { ++p.revision; }, true },
        { "another length", [] (FakeTimelineProcessor& p) { p.recorded.setSize (1, 4000, true); }, true },
        { "another source file", [] (FakeTimelineProcessor& p) { p.fields.userRecordingFilePath = "/elsewhere.wav"; }, true },
        { "a result arrived", [] (FakeTimelineProcessor& p) {
              p.result = constantBuffer (1, 4410, 0.6f);
              p.hasResult = true;
          }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeTimelineProcessor owner;
        CapturedClipTimeline t (owner);
        t.prepareNewTake();
        owner.holdTake ("clip", constantBuffer (1, 4410, 0.3f), 1.0);
        t.syncFromProcessor();
        auto& clip = *t.findClip ("clip");
        const auto original = clip.original;
        // Planted tuning state that depends on the original audio. A copy must drop all of it and
        // raise the generation by one; without a copy it must stay, including the failure mark.
        clip.tuned = constantAudio (1, 4410, 0.31f);
        clip.tunedWith = SourceTuningSettings (0.5f, 0, "chromatic");
        clip.tuningFailed = true;
        const auto generation = clip.tuningGeneration;

        c.change (owner);
        t.loadClipFromProcessor (owner, clip);
        EXPECT_EQ (clip.original != original, c.copied);
        EXPECT_EQ (clip.tuned == nullptr, c.copied);
        EXPECT_EQ (clip.tunedWith.has_value(), ! c.copied);
        EXPECT_EQ (clip.tuningFailed, ! c.copied);
        EXPECT_EQ (clip.tuningGeneration, generation + (c.copied ? 1 : 0));
        // Holds in both outcomes, so after a load the clip and the processor agree on the revision
        // and the same audio is not copied again next time.
        EXPECT_EQ (clip.audioRevision, owner.revision);
        EXPECT_EQ (clip.original->getNumSamples(), owner.recorded.getNumSamples());
    }
}

TEST_F (ClipSwitching, AClipProcessorsAudioComesInAtTheDeviceRate)
{
    FakeTimelineProcessor own;
    // Half the device rate, so sample counts double on loading: 2205 become 4410 and the result's
    // 1000 become 2000. The duration stays 2205 / 22050 = 0.1 s.
    own.rate = 22050.0;
    own.fields.takeStart = own.positionAt (2.0);
    own.recorded = constantBuffer (1, 2205, 0.4f);
    own.result = constantBuffer (2, 1000, -0.2f);
    own.hasResult = true;
    // Starts as an empty clip at 0, so the audio, duration and start checked below must all come
    // from the load.
    auto& clip = placeClip (timeline, 0.0, 0.0, nullptr, nullptr);
    timeline.loadClipFromProcessor (own, clip);

    EXPECT_EQ (clip.sampleRate, 44100.0);
    EXPECT_EQ (clip.original->getNumSamples(), 4410);
    EXPECT_EQ (clip.processed->getNumSamples(), 2000);
    EXPECT_EQ (clip.processed->getNumChannels(), 2);
    EXPECT_DOUBLE_EQ (clip.duration, 0.1);
    EXPECT_TRUE (clip.placed);
    EXPECT_DOUBLE_EQ (clip.start, 2.0);
}

TEST_F (ClipSwitching, InGetQORMALoadedRangeStaysInsideItsAudioAndBeforeTheNextClip)
{
    struct Case
    {
        const char* what;
        bool primary;
        // A negative viewDuration means the clip was not trimmed; zero or more counts as a trimmed
        // length.
        double sourceStart, viewDuration, resultSourceStart;
        double nextClipAt;   // a later clip, or 0 for none
        double expectedSourceStart, expectedDuration, expectedResultStart;
    };
    // A 2 s take at 1 s; a result of 1 s.
    const Case cases[] = {
        { "as recorded", true, 0.0, -1.0, 0.0, 0.0, 0.0, 2.0, 0.0 },
        { "a source start past the audio", true, 5.0, -1.0, 0.0, 0.0, 2.0, 0.0, 0.0 },
        { "negative starts", true, -1.0, -1.0, -0.5, 0.0, 0.0, 2.0, 0.0 },
        { "a result past the audio", true, 0.0, -1.0, 3.0, 0.0, 0.0, 3.0, 2.0 },
        { "trimmed", true, 0.5, 1.0, 0.0, 0.0, 0.5, 1.0, 0.0 },
        { "trimmed longer than its audio", true, 0.5, 9.0, 0.0, 0.0, 0.5, 1.5, 0.0 },
        { "a clip follows", true, 0.0, -1.0, 0.0, 2.5, 0.0, 1.5, 0.0 },
        { "a plug-in is not limited", false, 5.0, -1.0, -0.5, 2.5, 5.0, 2.0, -0.5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeTimelineProcessor owner;
        CapturedClipTimeline t (owner);
        owner.primary = c.primary;
        // Placed before the take is synced, so the neighbour already exists when the take's range
        // is worked out.
        if (c.nextClipAt > 0.0)
            placeClip (t, c.nextClipAt, 1.0, constantAudio (1, 44100, 0.1f), nullptr);
        owner.holdTake ("clip", constantBuffer (1, 88200, 0.3f), 1.0);
        owner.result = constantBuffer (1, 44100, 0.6f);
        owner.hasResult = true;
        owner.fields.sourceStart = c.sourceStart;
        owner.fields.viewDuration = c.viewDuration;
        owner.fields.resultSourceStart = c.resultSourceStart;
        t.prepareNewTake();
        t.syncFromProcessor();

        const auto& clip = *t.findClip ("clip");
        EXPECT_EQ (clip.trimmed, c.viewDuration >= 0.0);
        EXPECT_DOUBLE_EQ (clip.sourceStart, c.expectedSourceStart);
        // With a source start of 0.5, a 2 s take has 1.5 s left, so a view of 9 s is cut to that.
        // A take at 1 s with a neighbour at 2.5 s also gets 1.5 s. A result start of 3 is pulled
        // back to the take's end at 2, and its 1 s stretches the clip to 3 s.
        EXPECT_DOUBLE_EQ (clip.duration, c.expectedDuration);
        EXPECT_DOUBLE_EQ (clip.resultSourceStart, c.expectedResultStart);
    }
}

TEST_F (ClipSwitching, ARateChangeResamplesEveryClipOnceAndLeavesPlannedAudioAlone)
{
    auto& first = placeClip (timeline, 0.0, 1.0, indexedAudio (1, 44100), constantAudio (2, 22051, -0.5f));
    auto& second = placeClip (timeline, 2.0, 0.5, indexedAudio (2, 22050), nullptr);
    first.tuned = constantAudio (1, 44100, 0.2f);
    first.tunedWith = SourceTuningSettings (0.5f, 0, "chromatic");
    timeline.rebuildPlaybackPlan();   // the published plan shares these buffers
    // These extra references keep the old buffers alive, so they can be inspected after the clips
    // have moved on to new ones.
    const auto heldOriginal = first.original, heldProcessed = first.processed, heldSecond = second.original;

    processor.rate = 48000.0;
    timeline.prepareToPlay (48000.0);

    EXPECT_EQ (first.original->getNumSamples(), 48000);
    // The odd length tests the rounding: 22051 * 48000 / 44100 is about 24001.09, which must
    // become 24002 so that the tail is not cut off.
    EXPECT_EQ (first.processed->getNumSamples(), (int) std::ceil (22051.0 * 48000.0 / 44100.0));
    EXPECT_EQ (second.original->getNumSamples(), 24000);
    EXPECT_EQ (second.original->getNumChannels(), 2);
    for (auto* clip : { &first, &second })
    {
        EXPECT_EQ (clip->sampleRate, 48000.0);
        // The generation rises for the second clip as well, although it had no tuned audio to
        // discard.
        EXPECT_EQ (clip->tuningGeneration, 1u);
    }
    EXPECT_EQ (first.tuned, nullptr);
    EXPECT_FALSE (first.tunedWith.has_value());

    // The buffers the plan held are untouched.
    EXPECT_EQ (heldOriginal->getNumSamples(), 44100);
    // An unchanged sample and length show that resampling wrote to new buffers and not into those
    // the plan was sharing.
    EXPECT_EQ (heldOriginal->getSample (0, 999), 0.999f);
    EXPECT_EQ (heldProcessed->getNumSamples(), 22051);
    EXPECT_EQ (heldSecond->getNumSamples(), 22050);
    EXPECT_NE (first.original, heldOriginal);

    // The same rate again changes nothing.
    const auto resampled = first.original;
    // Resampling again would lose quality and raise the generation, so both the pointer and the
    // count must stay as they were.
    timeline.prepareToPlay (48000.0);
    EXPECT_EQ (first.original, resampled);
    EXPECT_EQ (first.tuningGeneration, 1u);

    // No open output leaves the clips where they are.
    timeline.prepareToPlay (0.0);
    // A rate of zero must not reach the clips, since resampling to it would leave no usable
    // length.
    EXPECT_EQ (first.sampleRate, 48000.0);
    EXPECT_EQ (first.original, resampled);
}

TEST_F (ClipSwitching, ThePlanRebuiltForANewRateRampsOverTwentyMillisecondsOfIt)
{
    // A blend change from 1 to 0 reaches the input exactly when the ramp has run.
    auto rampEnd = [this] (double rate) {
        processor.rate = rate;
        timeline.prepareToPlay (rate);
        // Looked up on each call because the lambda is defined before the clip is placed.
        auto& clip = *timeline.getClips().front();
        clip.blend = 1.0f;
        timeline.rebuildPlaybackPlan();
        // Longer than the 960 samples of the slower case, so the whole ramp fits in one block.
        juce::AudioBuffer<float> block (1, 4096);
        auto render = [&] {
            // Rendering writes into the block, so the input is refilled each time; 0.9 matches
            // neither of the clip's buffers.
            juce::FloatVectorOperations::fill (block.getWritePointer (0), 0.9f, block.getNumSamples());
            timeline.getPlayback().renderAtPlayhead (block, 100000, 0.0f, false, false, 0, 0);
        };
        // Lets the playback settle at full blend first, so that the second render starts its ramp
        // from 1.
        render();
        clip.blend = 0.0f;
        timeline.rebuildPlaybackPlan();
        render();
        int settled = 0;
        // At blend 0 the input passes through exactly, so equality is a valid end test. If the
        // ramp never ended, the bound would stop the search at 4096.
        while (settled < block.getNumSamples() && block.getSample (0, settled) != 0.9f)
            ++settled;
        return settled;
    };
    placeClip (timeline, 0.0, 10.0, constantAudio (1, 441000, 0.2f), constantAudio (1, 441000, -0.5f));
    // Twenty milliseconds are 882 samples at 44100 and 960 at 48000. The last sample of the ramp
    // already equals the input, so its zero-based index is one less. A ramp length kept from the
    // old rate would give 881 twice.
    EXPECT_EQ (rampEnd (44100.0), 881);
    EXPECT_EQ (rampEnd (48000.0), 959);
}
} // namespace
} // namespace qorm
