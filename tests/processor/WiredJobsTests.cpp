// What a user's action on the real processor reaches: the service hears of every result
// a clip processor delivered, a new take starts with its own tuning, a state load stops
// an export, a take switch keeps the view, no clip edits while a take waits to start,
// an imported file comes in as one channel, and a rate change redraws the clip view.
#include "core/TimelineViewState.h"
#include "tests/processor/ReopenedClip.h"
#include "tests/processor/TakeRig.h"

#include <algorithm>

namespace qorm
{
namespace
{
using namespace test;
using Wrapper = juce::AudioProcessor;

constexpr const char* token = "stand-in-token";

const Wrapper::WrapperType kinds[] = { Wrapper::wrapperType_VST3, Wrapper::wrapperType_Standalone };
const char* kindName (Wrapper::WrapperType type) { return type == Wrapper::wrapperType_Standalone ? "getQORM" : "VST3"; }

void signIn (AudioPluginAudioProcessor& p)
{
    p.setAccessToken (token);
    p.setAccountSession (token, "ada");
    p.setVoice ("Alto");
    p.setReachabilityProbe ([] (std::function<void (bool)> done) { done (true); });
}

juce::String jobIdOf (const RecordedRequest& report)
{
    return juce::String (report.path).fromFirstOccurrenceOf ("/v1/jobs/", false, false).upToFirstOccurrenceOf ("/", false, false);
}

//==============================================================================
// Every job of getQORM and of a plug-in without ARA runs in its clip's own processor,
// which the timeline lets go as soon as the job is collected.
TEST (WiredJobs, EachResultAClipProcessorDeliveredIsReportedOnceAfterTheProcessorIsGone)
{
    for (const auto kind : kinds)
    {
        SCOPED_TRACE (kindName (kind));
        // The service outlives the processors whose threads talk to it.
        StandInJobService service;
        const ServiceAddressScope addresses ({ service.baseUrl(), service.baseUrl() });
        service.setAccessToken (token);
        service.setJobPlan (JobPlan::succeeding (20));
        TakeRig rig (kind);
        auto& p = *rig.processor;
        ASSERT_GT (rig.record (0, 20, 0.25f), 0);
        signIn (p);
        if (rig.standalone)
        {
            ASSERT_TRUE (rig.tuneCurrentClip());
        }

        p.startCloudProcessing (processSettings(), "take.wav");
        auto* clip = rig.timeline().getCurrentClip();
        ASSERT_NE (clip, nullptr);
        ASSERT_NE (clip->ownProcessor, nullptr) << "the job runs in the clip's processor";
        ASSERT_TRUE (pumpMessagesUntil ([&] { return clip->ownProcessor == nullptr && p.hasProcessedAudioLoaded(); }, 60000))
            << "the timeline collected the job";

        ASSERT_TRUE (pumpMessagesUntil ([&] { return ! sentEndingWith (service, "/result-received").empty(); }, 10000));
        pumpMessagesFor (300);
        const auto reports = sentEndingWith (service, "/result-received");
        ASSERT_EQ (reports.size(), 1u);
        ASSERT_EQ (service.jobCount(), 1u);
        EXPECT_EQ (jobIdOf (reports[0]), juce::String (service.jobs().front().id));
        EXPECT_EQ (reports[0].header ("authorization"), std::string ("Bearer ") + token);
    }
}

//==============================================================================
TEST (WiredJobs, ANewTakeStartsWithTheSessionTuningAndTheTunedTakeKeepsItsOwn)
{
    TakeRig rig (Wrapper::wrapperType_Standalone);
    auto& p = *rig.processor;
    ASSERT_GT (rig.record (0, 20, 0.25f), 0);
    const auto tunedId = p.getClipState().clipId();
    ASSERT_TRUE (p.setSourceTuning (0.8f, false, 5, "maj"));
    const auto session = p.getTuningState();

    ASSERT_GT (rig.record (88200, 20, -0.5f), 0);
    EXPECT_NE (p.getClipState().clipId(), tunedId);
    const auto fresh = p.getTuningState();
    EXPECT_EQ ((double) fresh["override"], -1.0) << "no override of its own";
    EXPECT_EQ ((double) fresh["effective"], (double) session["global"]);
    EXPECT_EQ ((int) fresh["key"], (int) session["globalKey"]);
    EXPECT_EQ (fresh["scale"].toString(), session["globalScale"].toString());
    rig.timeline().syncFromProcessor();
    EXPECT_EQ (rig.timeline().getCurrentClip()->tuningAmount, -1.0f);

    rig.timeline().switchToClip (*rig.clip (tunedId));
    EXPECT_EQ (p.getSourceTuningSettings(), SourceTuningSettings (0.8f, 5, "maj"));
}

//==============================================================================
// A session opened while the timeline is being exported: the export ends, and its
// target stays as it was.
TEST (WiredJobs, LoadingAStateStopsARunningTimelineExport)
{
    TakeRig rig (Wrapper::wrapperType_Standalone);
    auto& p = *rig.processor;
    juce::MemoryBlock otherSession;
    p.getStateInformation (otherSession);

    // Long enough that its render is still running when the state arrives.
    ASSERT_TRUE (p.setCapturedAudio (constantBuffer (2, 90 * 44100, 0.2f)));
    p.syncCapturedClipTimeline();
    p.setTuningBypassed (true);   // the untuned take is exported, with no tuning to wait for
    const auto folder = rig.home.folder().getChildFile ("Exports");
    ASSERT_TRUE (folder.createDirectory());
    const auto target = folder.getChildFile ("Song.wav");
    ASSERT_EQ (p.startTimelineExport (target, {}), juce::String());
    ASSERT_TRUE ((bool) p.getTimelineExportState()["busy"]);

    p.setStateInformation (otherSession.getData(), (int) otherSession.getSize());
    EXPECT_TRUE (p.getTimelineExportState().isVoid()) << "no export of the old session is left";
    EXPECT_FALSE (target.exists());
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "nor any part of one";
}

//==============================================================================
TEST (WiredJobs, SwitchingTakesKeepsTheTimelineViewOnScreen)
{
    TakeRig rig (Wrapper::wrapperType_Standalone);
    auto& p = *rig.processor;
    const auto view = [] (double start, double span)
    {
        TimelineViewState v;
        v.initialised = true;
        v.overview = false;
        v.follow = false;
        v.start = start;
        v.span = span;
        return v.toJson();
    };

    p.setTimelineView (view (0.0, 16.0));
    ASSERT_GT (rig.record (0, 20, 0.25f), 0);
    const auto first = p.getClipState().clipId();
    ASSERT_GT (rig.record (88200, 20, -0.5f), 0);
    const auto second = p.getClipState().clipId();

    // The user zooms and scrolls, then picks takes: the first one's state was saved
    // with the view it had.
    const auto zoomed = view (1.5, 2.5);
    p.setTimelineView (zoomed);
    for (const auto& id : { first, second, first })
    {
        rig.timeline().syncFromProcessor();
        rig.timeline().switchToClip (*rig.clip (id));
        ASSERT_EQ (p.getClipState().clipId(), id);
        EXPECT_EQ (juce::JSON::toString (p.getTimelineView()), juce::JSON::toString (zoomed));
    }
}

//==============================================================================
// Between the record request and the take's start no clip may be moved or trimmed.
TEST (WiredJobs, NoClipIsEditableWhileATakeWaitsToStart)
{
    TakeRig rig (Wrapper::wrapperType_Standalone);
    auto& p = *rig.processor;
    ASSERT_GT (rig.record (0, 20, 0.25f), 0);
    const auto editable = [&p]
    {
        const auto snapshot = p.getClipTimelineSnapshot();
        return ! snapshot.entries.empty() && snapshot.entries.front().editable;
    };
    ASSERT_TRUE (editable());
    const auto entry = p.getClipTimelineSnapshot().entries.front();
    ClipTrimState seen { entry.start, entry.sourceStart, entry.duration, entry.trimmed };
    auto moved = seen;
    moved.start += 0.1;

    p.beginTakeStartRequest();
    EXPECT_FALSE (editable()) << "no trim handles";
    juce::String error;
    EXPECT_FALSE (p.moveOrTrimTimelineClip (entry.key, seen, moved, error));
    EXPECT_EQ (error, "Stop recording before moving or trimming clips.");

    p.dropTakeStartRequest();
    EXPECT_TRUE (editable());
    EXPECT_TRUE (p.moveOrTrimTimelineClip (entry.key, seen, moved, error)) << error;
}

//==============================================================================
TEST (WiredJobs, AnImportedStereoFileBecomesOneChannelTheMeanOfBoth)
{
    TakeRig rig (Wrapper::wrapperType_Standalone);
    auto& p = *rig.processor;
    juce::AudioBuffer<float> stereo (2, 22050);
    for (int i = 0; i < stereo.getNumSamples(); ++i)
    {
        stereo.setSample (0, i, 0.6f);
        stereo.setSample (1, i, 0.2f);
    }
    const auto file = rig.home.folder().getChildFile ("Duet.wav");
    ASSERT_TRUE (writeWavFile (file, stereo, TakeRig::rate, 32));

    juce::String message;
    ASSERT_TRUE (p.addImportedClip (AudioPluginAudioProcessor::decodeImportedClip (p.importRequest (file, {})), message)) << message;
    const auto& imported = p.getRecordBuffer();
    ASSERT_EQ (imported.getNumChannels(), 1);
    ASSERT_EQ (p.getRecordedLength(), 22050);
    EXPECT_NEAR (imported.getSample (0, 0), 0.4f, 1.0e-6f);
    EXPECT_NEAR (imported.getSample (0, 22049), 0.4f, 1.0e-6f);

    // The timeline's clip holds the same samples, from the copy made with the decode.
    const auto* clip = p.getCapturedClipTimeline()->getCurrentClip();
    ASSERT_NE (clip, nullptr);
    ASSERT_NE (clip->original, nullptr);
    ASSERT_EQ (clip->original->getNumChannels(), 1);
    ASSERT_EQ (clip->original->getNumSamples(), 22050);
    EXPECT_NE (clip->original->getReadPointer (0), imported.getReadPointer (0));
    EXPECT_NEAR (clip->original->getSample (0, 0), 0.4f, 1.0e-6f);
    EXPECT_NEAR (clip->original->getSample (0, 22049), 0.4f, 1.0e-6f);
}

//==============================================================================
TEST (WiredJobs, ARateChangeRedrawsTheOpenEditorsClipViewOnce)
{
    TakeRig rig (Wrapper::wrapperType_VST3);
    auto& p = *rig.processor;
    FakeJobEditor editor;
    p.setJobEditorView (&editor);
    const auto redraws = [&editor] { return std::count (editor.log.begin(), editor.log.end(), juce::String ("visualizer forced")); };

    p.prepareToPlay (TakeRig::rate, TakeRig::blockLength);
    pumpMessagesFor (50);
    EXPECT_EQ (redraws(), 0) << "the same rate changes nothing";

    p.prepareToPlay (48000.0, TakeRig::blockLength);
    pumpMessagesFor (50);
    EXPECT_EQ (redraws(), 1);
    p.setJobEditorView (nullptr);
}
} // namespace
} // namespace qorm
