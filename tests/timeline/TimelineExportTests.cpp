/*
 * Exports a timeline or a single clip to a WAV file and reads the file back. exportPlan checks the
 * timeline and either refuses with a message or fills a plan with a length and render callbacks. A
 * TimelineExportJob then runs that plan on its own thread, takes the processor's lock for its
 * blocks and leaves the outcome in its status. Most tests use constant audio, so a wrong gain,
 * fade or source shows up in single samples. The last test calls the mixing function directly,
 * without a job or a file.
 */
#include "timeline/CapturedClipTimeline.h"
#include "timeline/TimelineExportJob.h"
#include "timeline/VocalLaneEffects.h"

#include "tests/support/AudioFixtures.h"
#include "tests/support/SoxInfo.h"
#include "tests/timeline/FakeTimelineProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace qorm
{
namespace
{
using test::constantAudio;
using test::FakeTimelineProcessor;
using test::indexedAudio;
using test::placeClip;
using test::SharedAudio;

// A low rate keeps the files small and the sums easy: 0.5 seconds is 4000 samples and 5 ms is 40.
constexpr double rate = 8000.0;
constexpr float tolerance = 1.0e-5f;   // 24-bit steps are 1.2e-7

// Stereo at a constant level, with start in seconds and length in samples. A trackRate other than
// the export's rate makes the track count as not yet prepared.
std::shared_ptr<const BackingTrackData> backingTrack (double start, int length, float value, double trackRate = rate)
{
    auto track = std::make_shared<BackingTrackData>();
    track->audio = constantAudio (2, length, value);
    track->sampleRate = trackRate;
    track->start = start;
    return track;
}

// The audio stays empty and fileRate zero when the job leaves no file at the target.
struct Exported
{
    juce::var status;
    juce::AudioBuffer<float> audio;
    double fileRate = 0.0;
};

class TimelineExport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Exports are refused outside the primary instance, so the fixture's default has to be the
        // primary one.
        processor.primary = true;
        processor.rate = rate;
        // A name of its own: test processes run side by side in one temporary folder.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("qorm-export-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory());
        target = folder.getChildFile ("QORM timeline.wav");
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Passes on the file's own rate. Without a processed buffer the clip plays its source alone.
    // The returned clip belongs to the timeline, so tests can go on changing it there.
    TimelineClip& clip (double start, double duration, SharedAudio original, SharedAudio processed = {}, float blend = 1.0f)
    {
        return placeClip (timeline, start, duration, std::move (original), std::move (processed), blend, rate);
    }

    // An empty id asks for the whole timeline. A refusal is recorded as a failure with its
    // message, but the test goes on.
    TimelineExportPlan plan (const juce::String& clipId = {})
    {
        TimelineExportPlan made;
        const auto result = timeline.exportPlan (made, clipId);
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        return made;
    }

    // The counterpart of plan(): it expects a refusal and returns its text, which would be empty
    // if the plan had been accepted.
    juce::String refusal (const juce::String& clipId = {})
    {
        TimelineExportPlan made;
        const auto result = timeline.exportPlan (made, clipId);
        EXPECT_FALSE (made.renderClips) << "a refused plan keeps its callbacks empty";
        return result.getErrorMessage();
    }

    // The assertion returns from this helper only, so after a timeout the caller still carries on
    // with its own checks.
    static void waitUntilFinished (const TimelineExportJob& job)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (! job.isFinished() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        ASSERT_TRUE (job.isFinished());
    }

    // Runs the plan to its end; `during` runs while the job waits for the timeline lock
    // before its first block.
    Exported run (TimelineExportPlan made, const std::function<void (TimelineExportJob&)>& during = {})
    {
        // The plan is moved into the job, so `made` is not to be used after this line.
        TimelineExportJob job (target, std::move (made));
        {
            // Held from before the thread starts until `during` has run, so an edit is in place
            // before any block is rendered. The inner scope releases it before the wait. Otherwise
            // the job could not go on and the wait would run into its timeout.
            const juce::ScopedLock held (processor.lock);
            EXPECT_TRUE (job.startThread());
            if (during)
            {
                // Lets the thread start and reach the lock, so the status below is that of a job
                // under way.
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
                EXPECT_TRUE ((bool) job.getStatus()["busy"]);
                EXPECT_EQ (job.getStatus()["message"].toString(), "");
                during (job);
            }
        }
        waitUntilFinished (job);
        Exported exported;
        exported.status = job.getStatus();
        // A directory at the target does not count as a file, so it is not read.
        if (target.existsAsFile())
            exported.audio = test::readWav (target, exported.fileRate);
        return exported;
    }

    // The file as sox reads it: two 24-bit channels at the rate, frames long.
    void expectWav (int64_t frames) const
    {
        // The skip leaves only this helper. The caller's remaining checks still run, though the
        // test is reported as skipped.
        if (! test::soxAvailable())
            GTEST_SKIP() << "sox is not installed";
        const auto info = test::soxInfo (target);
        EXPECT_EQ (test::soxField (info, "Channels"), "2");
        EXPECT_EQ (test::soxField (info, "Precision"), "24-bit");
        EXPECT_EQ (test::soxField (info, "Sample Rate"), juce::String ((int) rate));
        EXPECT_EQ (test::soxSampleCount (target), frames);
    }

    // Counts files and folders directly in the folder, not what lies inside its subfolders. A
    // leftover temporary file would raise the number.
    int filesInFolder() const { return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories); }

    FakeTimelineProcessor processor;
    CapturedClipTimeline timeline { processor };
    juce::File folder, target;
};

TEST_F (TimelineExport, ABackingTrackAloneIsExportedAtItsPlaceAndVolume)
{
    // Starts at 0.5 s = sample 4000 and lasts 8000 samples, so the file has 12000. Level 0.5 at
    // volume 0.5 comes out as 0.25.
    processor.backingTrack = backingTrack (0.5, 8000, 0.5f);
    processor.backingVolume = 0.5f;

    const auto exported = run (plan());
    EXPECT_EQ (exported.status["message"].toString(), "Timeline exported.");
    ASSERT_EQ (exported.audio.getNumSamples(), 12000);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (exported.audio.getMagnitude (c, 0, 4000), 0.0f);
        EXPECT_NEAR (exported.audio.getSample (c, 4000), 0.25f, tolerance);
        EXPECT_NEAR (exported.audio.getSample (c, 11999), 0.25f, tolerance);
    }
    expectWav (12000);
}

TEST_F (TimelineExport, AClipExportHasNoBackingTrackNoEdgeFadesAndOnlyTheEffectTail)
{
    struct Case
    {
        float reverb, delay;
        bool tail;
    };
    // One dry row, then one for each effect, so the reverb and the delay each have to bring a tail
    // by themselves.
    for (const auto& c : { Case { 0.0f, 0.0f, false }, Case { 0.6f, 0.0f, true }, Case { 0.0f, 0.6f, true } })
    {
        SCOPED_TRACE (juce::String (c.reverb) + " reverb, " + juce::String (c.delay) + " delay");
        FakeTimelineProcessor owner;
        owner.primary = true;
        owner.rate = rate;
        owner.vocalLane.reverb = c.reverb;
        owner.vocalLane.delay = c.delay;
        // Lasts 5 seconds, well past the chosen clip, so it would show in the file's length as
        // well as in its level.
        owner.backingTrack = backingTrack (0.0, 40000, 0.3f);
        CapturedClipTimeline clips { owner };
        placeClip (clips, 0.2, 0.3, constantAudio (1, 4000, 0.1f), {}, 1.0f, rate);
        // Placed at 1.0 second, yet the file must start with the clip itself and not with a second
        // of silence.
        const auto& chosen = placeClip (clips, 1.0, 0.5, constantAudio (2, 4000, 0.5f), {}, 1.0f, rate);

        TimelineExportPlan made;
        ASSERT_TRUE (clips.exportPlan (made, chosen.id).wasOk());
        EXPECT_TRUE (made.clipExport);
        EXPECT_FALSE (made.renderBacking);
        // The plan's length leaves the tail out: 0.5 seconds are 4000 samples with or without
        // effects. The job adds the tail while rendering.
        EXPECT_EQ (made.lengthSamples, 4000);

        TimelineExportJob job (target, std::move (made));
        ASSERT_TRUE (job.startThread());
        waitUntilFinished (job);
        EXPECT_EQ (job.getStatus()["message"].toString(), "Clip exported.");
        EXPECT_EQ ((double) job.getStatus()["progress"], 1.0);
        EXPECT_FALSE ((bool) job.getStatus()["busy"]);

        double fileRate = 0.0;
        const auto audio = test::readWav (target, fileRate);
        // Rounded up, so that a tail ending within a sample does not break the limit.
        const auto tailLimit = (int) std::ceil (VocalLaneEffects::tailSeconds (owner.vocalLane) * rate);
        if (c.tail)
        {
            // A tail may end before the limit once the effects fall silent, so the length is
            // checked as a range and not as one value.
            EXPECT_GT (audio.getNumSamples(), 4000);
            EXPECT_LE (audio.getNumSamples(), 4000 + tailLimit);
        }
        else
        {
            ASSERT_EQ (audio.getNumSamples(), 4000);
            // No fade at either edge, and nothing of the backing track or the other clip.
            EXPECT_NEAR (audio.getSample (0, 0), 0.5f, tolerance);
            EXPECT_NEAR (audio.getSample (1, 3999), 0.5f, tolerance);
            // The lowest of the 4000 samples is still 0.5, which rules out a dip anywhere, not
            // just at the two ends.
            EXPECT_NEAR (audio.findMinMax (0, 0, 4000).getStart(), 0.5f, tolerance);
        }
        expectWav (audio.getNumSamples());
    }
}

TEST_F (TimelineExport, TheTimelineStartsAtZeroAndClipsFadeOnlyInsideTheContent)
{
    constexpr int fade = 40;   // 5 ms at 8 kHz
    struct Case
    {
        double firstStart;
        bool fadesIn;
    };
    // A clip at time zero starts at the edge of the export and keeps its full level. One at 2.0
    // seconds follows silence and fades in.
    for (const auto& c : { Case { 0.0, false }, Case { 2.0, true } })
    {
        SCOPED_TRACE (c.firstStart);
        FakeTimelineProcessor owner;
        owner.primary = true;
        owner.rate = rate;
        CapturedClipTimeline clips { owner };
        // The buffer holds a full second but the clip lasts half of it, so the clip's duration has
        // to end the sound at sample 4000.
        placeClip (clips, c.firstStart, 0.5, constantAudio (2, 8000, 0.5f), {}, 1.0f, rate);
        placeClip (clips, c.firstStart + 1.0, 0.5, constantAudio (2, 8000, 0.4f), {}, 1.0f, rate);
        TimelineExportPlan made;
        ASSERT_TRUE (clips.exportPlan (made, {}).wasOk());

        TimelineExportJob job (target, std::move (made));
        ASSERT_TRUE (job.startThread());
        waitUntilFinished (job);
        double fileRate = 0.0;
        const auto audio = test::readWav (target, fileRate);
        const auto first = (int) (c.firstStart * rate);
        // The second clip starts 8000 samples after the first and lasts 4000. A later start moves
        // the content back but does not trim the silence before it.
        ASSERT_EQ (audio.getNumSamples(), first + 12000);
        EXPECT_EQ (audio.getMagnitude (0, first), 0.0f) << "silence before the first clip";
        EXPECT_NEAR (audio.getSample (0, first), c.fadesIn ? 0.0f : 0.5f, tolerance);
        // The fade lasts 40 samples, so the level is full again at offset 40.
        EXPECT_NEAR (audio.getSample (0, first + fade), 0.5f, tolerance);
        // The first clip fades out, as another follows; the last one ends the content.
        EXPECT_NEAR (audio.getSample (0, first + 3999), 0.0f, tolerance);
        // Offset 3959, the last sample before the fade-out takes hold.
        EXPECT_NEAR (audio.getSample (0, first + 3999 - fade), 0.5f, tolerance);
        // The second clip comes after a gap inside the content, so it fades in even when the first
        // one does not.
        EXPECT_NEAR (audio.getSample (1, first + 8000), 0.0f, tolerance);
        EXPECT_NEAR (audio.getSample (1, first + 11999), 0.4f, tolerance);
    }
}

TEST_F (TimelineExport, AReverbTailEndsWhenTheEffectsFallSilentWithinSixteenSeconds)
{
    processor.vocalLane.reverb = 1.0f;
    processor.vocalLane.decay = 0.8f;
    clip (0.0, 0.25, constantAudio (2, 2000, 0.5f));

    const auto exported = run (plan());
    const auto length = exported.audio.getNumSamples();
    // 2000 samples of clip and 2400 of tail, so a reverb cut off at the clip's end would fail
    // here.
    EXPECT_GT (length, 2000 + (int) (0.3 * rate)) << "the reverb rings on past the clip";
    EXPECT_LT (length, 2000 + (int) (16.0 * rate)) << "a short decay falls silent before the tail limit";
    // The first 0.1 seconds after the clip must be audible and the last 100 samples nearly silent,
    // so the file ends because the sound has died away.
    EXPECT_GT (exported.audio.getMagnitude (2000, 800), 0.001f);
    EXPECT_LT (exported.audio.getMagnitude (length - 100, 100), 0.001f);
    expectWav (length);
}

TEST_F (TimelineExport, AnEditDuringTheExportFailsItAndWritesNothing)
{
    struct Case
    {
        const char* edit;
        std::function<void (FakeTimelineProcessor&, TimelineClip&, TimelineExportJob&)> change;
        juce::String message;
    };
    const Case cases[] = {
        { "device rate", [] (FakeTimelineProcessor& p, TimelineClip&, TimelineExportJob&) { p.rate = 48000.0; },
          "The audio settings changed. Export the timeline again." },
        { "re-recorded clip",
          [] (FakeTimelineProcessor&, TimelineClip& c, TimelineExportJob&)
          {
              // The new buffer has the old length, so the job cannot notice the change from the
              // size. The raised revision marks the audio as replaced.
              c.original = constantAudio (2, 8000, 0.2f);
              ++c.audioRevision;
          },
          "The clip audio changed. Export the timeline again." },
        { "cancel", [] (FakeTimelineProcessor&, TimelineClip&, TimelineExportJob& job)
          {
              // The signal only sets a flag. The notify wakes the thread in case it is waiting.
              job.signalThreadShouldExit();
              job.notify();
          },
          "Timeline export cancelled." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.edit);
        // The first row leaves the processor at 48000, so the rate is put back before the next
        // plan is made.
        processor.rate = rate;
        // A failed export has to leave this text untouched, which shows that nothing is written
        // straight into the target.
        target.replaceWithText ("earlier export");
        // The rows share one timeline. Hiding the clips of earlier rows leaves only the new one in
        // the plan.
        for (const auto& earlier : timeline.getClips())
            earlier->hidden = true;
        auto& recorded = clip (0.0, 1.0, constantAudio (2, 8000, 0.5f));
        const auto exported = run (plan(), [&] (TimelineExportJob& job) { c.change (processor, recorded, job); });
        EXPECT_EQ (exported.status["message"].toString(), c.message);
        EXPECT_FALSE ((bool) exported.status["busy"]);
        EXPECT_EQ (target.loadFileAsString(), "earlier export");
        EXPECT_EQ (filesInFolder(), 1) << "the temporary file is gone";
    }
}

TEST_F (TimelineExport, TooLongForAWavFileIsRefusedBeforeAnythingIsWritten)
{
    processor.rate = 48000.0;
    // The limit in seconds at 48000 Hz. A clip starting 0.5 before it and lasting 0.51 ends 480
    // frames too late, and with 0.49 it ends 480 frames early.
    const auto longest = (double) maxExportFrames / 48000.0;
    // The helper gives a clip the 8000 Hz of this file, so its rate is set to match the processor
    // here.
    clip (longest - 0.5, 0.51, constantAudio (2, 48000, 0.5f), {}, 1.0f).sampleRate = 48000.0;
    EXPECT_EQ (refusal(), "This timeline is too long for a WAV file. Move the clips closer together.");

    // A length that fits, but not with the reverb tail after it.
    timeline.getClips().back()->duration = 0.49;
    // With the reverb on, a tail has to fit as well, and 480 frames do not hold it.
    processor.vocalLane.reverb = 0.5f;
    auto made = plan();
    // The plan passes because its length counts the content alone. It is the job that adds the
    // tail and refuses.
    EXPECT_LE (made.lengthSamples, maxExportFrames);
    // Replaces the real rendering, so that a block rendered before the length check fails the
    // test.
    made.renderClips = [] (juce::AudioBuffer<float>&, int64_t, juce::Thread&)
    {
        ADD_FAILURE() << "no block is rendered";
        return juce::Result::ok();
    };
    const auto exported = run (std::move (made));
    EXPECT_EQ (exported.status["message"].toString(), "This timeline is too long for a WAV file. Move the clips closer together.");
    EXPECT_EQ (filesInFolder(), 0);
}

TEST_F (TimelineExport, AClipWithoutUnprocessedAudioExportsOnlyFromAResultThatCoversIt)
{
    struct Case
    {
        float blend;
        double resultSourceStart;
        bool exports;
    };
    // At blend 1.0 the source is not heard, so a result covering the clip from its start is
    // enough. A blend of 0.9 still needs a tenth of the source, and a result starting at 0.1
    // seconds leaves the beginning uncovered.
    for (const auto& c : { Case { 1.0f, 0.0, true }, Case { 0.9f, 0.0, false }, Case { 1.0f, 0.1, false } })
    {
        SCOPED_TRACE (juce::String (c.blend) + " blend, result from " + juce::String (c.resultSourceStart));
        FakeTimelineProcessor owner;
        owner.primary = true;
        owner.rate = rate;
        CapturedClipTimeline clips { owner };
        // The source is an empty buffer and not a null pointer, so the plan has to look at its
        // length to find that no audio is there.
        auto& only = placeClip (clips, 0.0, 0.5, std::make_shared<juce::AudioBuffer<float>>(), constantAudio (2, 4000, 0.3f),
                                c.blend, rate);
        only.resultSourceStart = c.resultSourceStart;
        TimelineExportPlan made;
        const auto result = clips.exportPlan (made, {});
        if (! c.exports)
        {
            EXPECT_EQ (result.getErrorMessage(), "A clip's audio is unavailable. Reload it before exporting the timeline.");
            continue;
        }
        ASSERT_TRUE (result.wasOk());
        TimelineExportJob job (target, std::move (made));
        ASSERT_TRUE (job.startThread());
        waitUntilFinished (job);
        double fileRate = 0.0;
        const auto audio = test::readWav (target, fileRate);
        ASSERT_EQ (audio.getNumSamples(), 4000);
        EXPECT_NEAR (audio.getSample (0, 2000), 0.3f, tolerance);
    }
}

TEST_F (TimelineExport, AnUnwritableFolderOrTargetLeavesEverythingAsItWas)
{
    clip (0.0, 0.5, constantAudio (2, 4000, 0.5f));

    // No folder to write into (a file stands where it should be).
    const auto blocker = folder.getChildFile ("not a folder");
    // A plain file where the target's parent folder should be, so nothing can be created beneath
    // it.
    ASSERT_TRUE (blocker.replaceWithText ("file"));
    target = blocker.getChildFile ("QORM timeline.wav");
    auto exported = run (plan());
    EXPECT_EQ (exported.status["message"].toString(), "Could not save this file. Choose a writable folder and try again.");

    // A target that cannot be replaced keeps what it holds, and no temporary file stays.
    target = folder.getChildFile ("held.wav");
    // A directory that is not empty cannot be replaced by the finished file, so the export gets as
    // far as its last step before it fails.
    ASSERT_TRUE (target.createDirectory());
    ASSERT_TRUE (target.getChildFile ("inside").replaceWithText ("kept"));
    exported = run (plan());
    EXPECT_EQ (exported.status["message"].toString(), "Could not save this file. Choose a writable folder and try again.");
    EXPECT_EQ (target.getChildFile ("inside").loadFileAsString(), "kept");
    // The blocker from the first half and the directory held.wav. The file inside it is not
    // counted.
    EXPECT_EQ (filesInFolder(), 2);
}

TEST_F (TimelineExport, ThePlanRefusesWhatCannotBeExported)
{
    const auto& placed = clip (0.0, 0.5, constantAudio (2, 4000, 0.5f));
    // A copy of the id, as the rows need it after the clip has been hidden.
    const auto id = placed.id;

    struct Case
    {
        const char* situation;
        std::function<void()> arrange;
        juce::String clipId, message;
    };
    // Each row breaks a single condition, so its message can come from that check alone. An empty
    // clipId asks for the whole timeline, which is why the same hidden clip gives one message by
    // id and another without.
    const Case cases[] = {
        { "plug-in instance", [this] { processor.primary = false; }, {}, "Stop recording before exporting the timeline." },
        { "capturing", [this] { processor.take.capturing = true; }, {}, "Stop recording before exporting the timeline." },
        { "take start pending", [this] { processor.take.takeStartPending = true; }, {}, "Stop recording before exporting the timeline." },
        { "capture start requested", [this] { processor.take.captureStartRequested = true; }, {},
          "Stop recording before exporting the timeline." },
        { "no output", [this] { processor.rate = 0.0; }, {}, "Choose an audio output before exporting." },
        { "unknown clip", [] {}, "nothing", "This clip is no longer available." },
        { "hidden clip", [this] { timeline.getClips().front()->hidden = true; }, id, "This clip is no longer available." },
        { "empty timeline", [this] { timeline.getClips().front()->hidden = true; }, {}, "Add audio to the timeline before exporting." },
        { "backing track preparing", [this] { processor.backingTrack = backingTrack (0.0, 100, 0.1f, 44100.0); }, {},
          "Wait for the backing track to finish preparing." },
        { "tuning missing",
          [this]
          {
              // Tuning is on but the clip has no tuned audio yet, so an export now would not match
              // the settings.
              processor.globalTuning = SourceTuningSettings { 0.5f, 0, "chromatic" };
          },
          {}, "Wait for tuning to finish before exporting." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.situation);
        // Puts back what a row may have changed, so no refusal carries over into the next one.
        processor.primary = true;
        processor.take = {};
        processor.rate = rate;
        processor.backingTrack.reset();
        processor.globalTuning = {};
        timeline.getClips().front()->hidden = false;
        c.arrange();
        EXPECT_EQ (refusal (c.clipId), c.message);
    }

    // With tuning bypassed the untuned audio plays, so nothing waits.
    processor.globalTuning = SourceTuningSettings { 0.5f, 0, "chromatic" };
    processor.bypassed = true;
    EXPECT_TRUE (plan().renderClips);
}

TEST_F (TimelineExport, TunedAudioReplacesTheSourceWhileTuningIsOn)
{
    auto& tunedClip = clip (0.0, 0.5, constantAudio (2, 4000, 0.5f));
    const SourceTuningSettings tuning { 0.5f, 0, "chromatic" };
    processor.globalTuning = tuning;
    // The clip records the settings its tuned audio was made with. They equal the global ones
    // here, so that audio counts as ready.
    tunedClip.tunedWith = tuning;
    tunedClip.tuned = constantAudio (2, 4000, 0.2f);

    // Only the bypass changes between the rounds. The tuned audio stays in place, so 0.5 in the
    // first round shows that the source is chosen at export time.
    for (const bool bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "bypassed" : "tuned");
        processor.bypassed = bypassed;
        const auto exported = run (plan());
        ASSERT_EQ (exported.audio.getNumSamples(), 4000);
        EXPECT_NEAR (exported.audio.getSample (0, 1000), bypassed ? 0.5f : 0.2f, tolerance);
    }
}

TEST (TimelineExportMix, TheResultBlendsOverTheSourceWithFadesWhereItStartsAndEndsInside)
{
    // Source reads its own index; the result covers source samples 100..299 only.
    const auto source = indexedAudio (2, 1000);
    const auto processed = constantAudio (2, 200, 1.0f);
    // Clip and source both start at 0, so a position in the block is also the source index. The
    // 200 result samples from 100 on end at 300, inside the clip's 400, which gives the result an
    // edge on each side.
    TimelineExportClip record;
    record.startSample = 0;
    record.endSample = 400;
    record.contentEndSamples = 400;
    record.sourceStartSample = 0;
    record.processedStartSample = 100;
    record.blend = 0.5f;

    juce::AudioBuffer<float> block (2, 400);
    block.clear();
    constexpr int fade = 10;
    mixExportClip (block, 0, record, *source, *processed, fade);

    const auto at = [&] (int i) { return block.getSample (1, i); };
    // The source reads index / 1000, so 0.05 here. At blend 0.5 the result would pull this up if
    // it reached outside its own range.
    EXPECT_NEAR (at (50), 0.05f, 1.0e-6f) << "before the result: the source alone";
    EXPECT_NEAR (at (100), 0.1f, 1.0e-6f) << "the result fades in from nothing";
    // Well past the 10-sample fade: half of 0.2 plus half of 1.0 gives 0.6.
    EXPECT_NEAR (at (200), 0.5f * 0.2f + 0.5f, 1.0e-6f) << "half and half";
    // Sample 299 is the last one the result covers. Its weight is down to zero there, so the
    // source's 0.299 is left.
    EXPECT_NEAR (at (299), 0.299f, 1.0e-6f) << "and fades out to nothing";
    EXPECT_NEAR (at (350), 0.35f, 1.0e-6f);

    // One output channel hears the mean of a stereo source; a block later in the
    // export reads the clip from further on.
    auto stereo = constantAudio (2, 1000, 0.0f);
    // Left is 0.8 and right stays at 0, so the mean is 0.4. Taking one channel alone would give
    // 0.8 or 0.
    juce::FloatVectorOperations::fill (stereo->getWritePointer (0), 0.8f, 1000);
    juce::AudioBuffer<float> mono (1, 100);
    // At blend 0 only the source is heard, so the empty result passed below has nothing to add.
    record.blend = 0.0f;
    // A block of 100 from position 300 covers 300 to 399, the last samples of the clip.
    mixExportClip (mono, 300, record, *stereo, {}, fade);
    EXPECT_NEAR (mono.getSample (0, 0), 0.4f, 1.0e-6f);
    EXPECT_NEAR (mono.getSample (0, 99), 0.4f, 1.0e-6f);
}
} // namespace
} // namespace qorm
