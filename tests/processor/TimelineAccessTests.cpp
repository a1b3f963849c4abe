// The processor's timeline entry points on a real processor built without a device:
// export start and its guards, the clip-count guard, placing new audio, the snapshot,
// the editor's sync and cancelling a clip's cloud work.
#include "tests/processor/CloudStartFixture.h"
#include "tests/processor/TakeRig.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/SoxInfo.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using namespace test;
using Wrapper = juce::AudioProcessor;

// Pumps messages until the export state no longer reads as busy, giving up after 60 s. A void
// state also reads as not busy, so this proves something only after startTimelineExport has
// returned an empty string.
bool waitForExport (AudioPluginAudioProcessor& p)
{
    return pumpMessagesUntil ([&p] { return ! (bool) p.getTimelineExportState()["busy"]; }, 60000);
}

TEST (TimelineAccess, OneExportRunsAtATimeAndAFinishedOneIsReplaced)
{
    TakeRig rig (Wrapper::wrapperType_Standalone);
    auto& p = *rig.processor;
    // getQORM tunes by default; untuned, no export waits for the tuning worker.
    p.setGlobalTuning (SourceTuningSettings (0.0f, 0, "chromatic"));
    // 20 blocks of 441 samples make 8820 samples, or 0.2 s. The take starts at sample 0, so the
    // exported file read below must have exactly the same length.
    ASSERT_EQ (rig.record (0, 20, 0.25f), 20 * TakeRig::blockLength);
    EXPECT_TRUE (p.getTimelineExportState().isVoid());

    const auto first = rig.home.folder().getChildFile ("first.wav");
    const auto second = rig.home.folder().getChildFile ("second.wav");
    {
        // The job waits for the processor's lock, so it is still running below.
        const juce::ScopedLock held (static_cast<TimelineProcessor&> (p).getTimelineLock());
        ASSERT_EQ (p.startTimelineExport (first, {}), "");
        // An empty string means the export was accepted; a refusal comes back as its text. The
        // refused target must also stay untouched, which is why second.wav is checked once the
        // first export has ended.
        EXPECT_EQ (p.startTimelineExport (second, {}), "A timeline export is already running.");
        EXPECT_TRUE ((bool) p.getTimelineExportState()["busy"]);
    }
    // The wait has to come after the scope that holds the timeline lock. Inside it the export
    // could not go on and the wait would run into its timeout.
    ASSERT_TRUE (waitForExport (p));
    EXPECT_EQ (p.getTimelineExportState()["message"].toString(), "Timeline exported.");
    EXPECT_EQ ((double) p.getTimelineExportState()["progress"], 1.0);
    EXPECT_FALSE (second.exists());
    double fileRate = 0.0;
    EXPECT_EQ (readWav (first, fileRate).getNumSamples(), 20 * TakeRig::blockLength);
    // An independent count of the samples, made where the sox program is installed; without it the
    // test relies on readWav alone.
    if (soxAvailable())
        EXPECT_EQ (soxSampleCount (first), 20 * TakeRig::blockLength);

    const auto clipId = p.getClipState().clipId();
    // The second argument picks the scope: empty exports the whole timeline, a clip's id exports
    // that clip, and the final message differs accordingly. The finished export no longer blocks a
    // new one.
    ASSERT_EQ (p.startTimelineExport (second, clipId), "");
    ASSERT_TRUE (waitForExport (p));
    EXPECT_EQ (p.getTimelineExportState()["message"].toString(), "Clip exported.");
    EXPECT_TRUE (second.existsAsFile());

    // A refusal of the plan comes back unchanged and leaves the last status.
    EXPECT_EQ (p.startTimelineExport (second, "gone"), "This clip is no longer available.");
    EXPECT_EQ (p.getTimelineExportState()["message"].toString(), "Clip exported.");
}

TEST (TimelineAccess, APlugInOrAClipInstanceHasNoExportAndTheUnavailableSnapshot)
{
    TakeRig rig (Wrapper::wrapperType_VST3);
    // A kept take makes sure the refusal below comes from the kind of instance and not from an
    // empty timeline.
    ASSERT_GT (rig.record (0, 4, 0.25f), 0);
    EXPECT_EQ (rig.processor->startTimelineExport (rig.home.folder().getChildFile ("x.wav"), {}),
               "Timeline export is available in standalone.");
    EXPECT_TRUE (rig.processor->getTimelineExportState().isVoid());
    EXPECT_TRUE (rig.processor->getClipTimelineSnapshot().available) << "a plug-in's own timeline";

    // The second argument makes this a secondary instance, which has no timeline of its own. Its
    // snapshot is marked unavailable but still carries a rate of 44100 and a 4/4 signature;
    // hasPosition is false, so the time of 0 is not a position.
    const auto clip = makeProcessor (Wrapper::wrapperType_Standalone, true);
    clip->setTimelineClip (true);
    const auto snapshot = clip->getClipTimelineSnapshot();
    EXPECT_FALSE (snapshot.available);
    EXPECT_TRUE (snapshot.entries.empty());
    EXPECT_EQ (snapshot.transport.sampleRate, 44100.0);
    EXPECT_EQ (snapshot.transport.timeSigNumerator, 4);
    EXPECT_EQ (snapshot.transport.timeSigDenominator, 4);
    EXPECT_FALSE (snapshot.transport.hasPosition);
    EXPECT_EQ (snapshot.transport.timeInSamples, 0);
    EXPECT_EQ (clip->getCapturedClipTimeline(), nullptr);
}

TEST (TimelineAccess, NewAudioIsPlacedRightAfterTheLastClip)
{
    TakeRig rig (Wrapper::wrapperType_Standalone);
    auto& p = *rig.processor;
    // Gives -1 both for an absent position and for a position without a sample time, so neither
    // can pass for the valid position 0.
    const auto sampleOf = [] (const std::optional<juce::AudioPlayHead::PositionInfo>& position)
    { return position.has_value() ? position->getTimeInSamples().orFallback (-1) : (int64_t) -1; };

    p.moveCueToTimelineEnd();
    EXPECT_EQ (sampleOf (p.getCaptureStartPosition()), 0) << "an empty timeline starts at 0";
    // The capture end is the capture start plus the length the processor holds, so from a start of
    // 0 it equals the recorded length.
    EXPECT_EQ (sampleOf (p.getCaptureEndPosition()), p.getRecordedLength());

    // Sample 88200 is 2.0 s. With all ten blocks kept the clip is 4410 samples long, so the cue
    // goes to 92610, which is 2.1 s.
    const auto kept = rig.record (88200, 10, 0.25f);
    ASSERT_GT (kept, 0);
    p.moveCueToTimelineEnd();
    const auto end = 88200 + kept;
    EXPECT_EQ (sampleOf (p.getCaptureStartPosition()), end);
    EXPECT_DOUBLE_EQ (*p.getCaptureStartPosition()->getTimeInSeconds(), (double) end / TakeRig::rate);
    EXPECT_EQ (p.getCaptureStartPosition()->getTimeSignature()->numerator, 4);
    // Both ends move together: with 4410 samples still loaded, a start of 92610 gives an end of
    // 97020.
    EXPECT_EQ (sampleOf (p.getCaptureEndPosition()), end + p.getRecordedLength());
}

TEST (TimelineAccess, TheClipCountIsGuardedOnlyInTheStandaloneProgram)
{
    for (const auto kind : { Wrapper::wrapperType_VST3, Wrapper::wrapperType_Standalone })
    {
        const bool standalone = kind == Wrapper::wrapperType_Standalone;
        SCOPED_TRACE (standalone ? "getQORM" : "VST3");
        TakeRig rig (kind);
        auto& p = *rig.processor;
        EXPECT_TRUE (p.canAddTimelineClip());
        // Adds empty clips straight to the timeline until it holds clipLimit of them, which
        // reaches the limit without recording that many takes.
        while ((int) rig.timeline().getClips().size() < CapturedClipTimeline::clipLimit)
            rig.timeline().addClip (std::make_unique<TimelineClip>());
        // At the limit the standalone program refuses another clip and posts a notice. The plug-in
        // still accepts one and its notice stays empty.
        EXPECT_EQ (p.canAddTimelineClip(), ! standalone);
        EXPECT_EQ (p.getProcessingNotice(), standalone ? "Remove a clip before adding more." : "");
    }
}

TEST (TimelineAccess, ThePageRemovesClipsByIdAndTheViewsMoveThemInGetQormOnly)
{
    TakeRig rig (Wrapper::wrapperType_Standalone);
    auto& p = *rig.processor;
    ASSERT_GT (rig.record (0, 10, 0.25f), 0);
    const auto firstId = p.getClipState().clipId();
    ASSERT_GT (rig.record (88200, 10, 0.5f), 0);
    // The pointer is still read after the removal below. That works because removing a clip hides
    // it and leaves the object in the timeline, where undo can find it.
    auto* first = rig.timeline().findClip (firstId);
    ASSERT_NE (first, nullptr);

    juce::String message;
    EXPECT_FALSE (p.removeTimelineClip ("no such clip", message));
    // An unknown id fails without a text, so a caller has to look at the returned bool and not at
    // the message.
    EXPECT_EQ (message, "");
    ASSERT_TRUE (p.removeTimelineClip (firstId, message)) << message;
    EXPECT_TRUE (first->hidden);
    EXPECT_EQ (p.getUndoHistory()->peek (false)->label, "Delete clip");

    auto* second = rig.timeline().getCurrentClip();
    ASSERT_NE (second, nullptr);
    // An edit carries two placements: the one the view last saw and the one it wants. Here they
    // differ by 1.0 s in the start, while source start, duration and trim flag stay equal.
    const ClipTrimState seen { second->start, second->sourceStart, second->duration, second->trimmed };
    const ClipTrimState later { second->start + 1.0, second->sourceStart, second->duration, second->trimmed };
    ASSERT_TRUE (p.moveOrTrimTimelineClip (second->serial, seen, later, message)) << message;
    EXPECT_DOUBLE_EQ (second->start, later.start);

    TakeRig plugIn (Wrapper::wrapperType_VST3);
    ASSERT_GT (plugIn.record (0, 10, 0.25f), 0);
    auto* clip = plugIn.timeline().getCurrentClip();
    ASSERT_NE (clip, nullptr);
    const ClipTrimState placed { clip->start, clip->sourceStart, clip->duration, clip->trimmed };
    auto moved = placed;
    moved.start += 1.0;
    // The same shift by one second that the standalone program accepted is refused in a plug-in,
    // and the clip keeps its start.
    EXPECT_FALSE (plugIn.processor->moveOrTrimTimelineClip (clip->serial, placed, moved, message));
    EXPECT_DOUBLE_EQ (clip->start, placed.start);
}

TEST (TimelineAccess, OpeningTheEditorBringsTheCurrentClipIntoTheTimeline)
{
    TempHome home;
    const auto p = makeProcessor (Wrapper::wrapperType_Standalone);
    p->prepareToPlay (44100.0, 512);
    // Audio set this way does not enter the timeline by itself. The checks below accept either no
    // timeline at all or one without this clip as the starting point.
    ASSERT_TRUE (p->setCapturedAudio (constantBuffer (1, 4410, 0.25f)));
    const auto clipId = p->getClipState().clipId();
    ASSERT_TRUE (clipId.isNotEmpty());
    const auto* before = p->getCapturedClipTimeline();
    ASSERT_TRUE (before == nullptr || before->findClip (clipId) == nullptr);

    // Makes the timeline if there is none yet and adds the loaded audio under the id it already
    // had, which is how the clip is found again below.
    p->syncClipSourceForEditor();
    auto* timeline = p->getCapturedClipTimeline();
    ASSERT_NE (timeline, nullptr);
    const auto* clip = timeline->findClip (clipId);
    ASSERT_NE (clip, nullptr);
    ASSERT_NE (clip->original, nullptr);
    EXPECT_EQ (clip->original->getNumSamples(), 4410);
}

TEST (TimelineAccess, CancellingAClipsCloudWorkStopsItInTheClipsOwnProcessor)
{
    StandInJobService service;
    const ServiceAddressScope addresses ({ service.baseUrl(), service.baseUrl() });
    service.setAccessToken (standInToken);
    service.setJobPlan ({ JobPlan::succeeding().steps, 0 });   // stays queued until advanced

    // The order matters because both rounds share one service. The preparing round expects a job
    // count of 0 and the other waits for a count above 0, so the round that makes a job has to
    // come last.
    for (const bool preparing : { true, false })
    {
        SCOPED_TRACE (preparing ? "while preparing" : "while the job runs");
        TakeRig rig (Wrapper::wrapperType_VST3);
        auto& p = *rig.processor;
        EXPECT_FALSE (p.cancelClipProcessing()) << "nothing to cancel";
        ASSERT_GT (rig.record (0, 20, 0.25f), 0);
        ASSERT_GT (rig.record (88200, 20, -0.5f), 0);
        p.setAccessToken (standInToken);
        p.setAccountSession (standInToken, "ada");
        p.setVoice ("Alto");
        // Collects the reachability callbacks without answering them, which keeps the start in its
        // preparing phase until answer is called.
        HeldProbe probe;
        if (preparing)
            probe.install (p);
        else
            p.setReachabilityProbe ([] (std::function<void (bool)> done) { done (true); });

        p.startCloudProcessing (processSettings(), "take.wav");
        auto* clip = rig.timeline().getCurrentClip();
        ASSERT_NE (clip->ownProcessor, nullptr);
        // The timeline lets the clip's processor go once its job has ended, so it is
        // looked up again after every pump.
        const auto own = [clip] { return dynamic_cast<AudioPluginAudioProcessor*> (clip->ownProcessor.get()); };
        if (preparing)
            ASSERT_TRUE (pumpMessagesUntil ([&] { return ! probe.waiting.empty(); }, 10000));
        else
            ASSERT_TRUE (pumpMessagesUntil ([&] { return own() == nullptr || (own()->getJobThread() != nullptr && service.jobCount() > 0); }, 60000));
        ASSERT_NE (own(), nullptr) << "the job ended before it could be cancelled: " << p.getProcessingNotice();

        const auto* jobThreadBefore = own()->getJobThread();
        // The call goes to the main processor, yet the job belongs to the current clip's own one,
        // so the effects are looked for there.
        EXPECT_TRUE (p.cancelClipProcessing());
        if (preparing)
        {
            EXPECT_EQ (jobThreadBefore, nullptr);
            // The cancel may already have let the clip's processor go, so its flags are checked
            // only while it exists.
            if (auto* still = own())
            {
                EXPECT_EQ (still->getJobThread(), nullptr) << "no job thread was made or touched";
                EXPECT_FALSE (still->getCloudJobFlags().running.load());
                EXPECT_FALSE (still->getCloudJobFlags().cancelPending.load());
            }
            EXPECT_FALSE (p.getCloudJobFlags().running.load());
            probe.answer (0, true);   // a late answer starts nothing
            // Pumps for 200 ms so that a start wrongly set off by the late answer has time to
            // reach the service before the count is taken.
            pumpMessagesFor (200);
            EXPECT_EQ (service.jobCount(), 0);
        }
        else
        {
            // The job thread may see the cancel before this line runs, so either a pending cancel
            // or a stopped job is accepted.
            if (auto* still = own())
                EXPECT_TRUE (still->getCloudJobFlags().cancelPending.load() || ! still->getCloudJobFlags().running.load());
            ASSERT_TRUE (pumpMessagesUntil ([&] { return own() == nullptr || ! own()->getCloudJobFlags().running.load(); }, 60000))
                << "the woken job thread sees the cancel";
        }
    }
}
} // namespace
} // namespace qorm
