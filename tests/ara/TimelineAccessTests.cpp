// The processor's timeline entry points on an instance the host binds to ARA: it keeps no
// timeline of its own, and the editor and page keep its clip binding current.
#include "tests/ara/ClipProcessorSong.h"

#include <gtest/gtest.h>

namespace qorm::test
{
namespace
{
// Reaches the plug-in side of the document's controller, so that a test can open and close a host
// edit itself without changing the model.
ARA::PlugIn::DocumentController& araControllerOf (const AraHostDocument& document)
{
    return *dynamic_cast<ARA::PlugIn::DocumentController*> (ARA::PlugIn::fromRef (document.getControllerRef()));
}

// Gives a clip's saved parameters as XML text, in which a test can look for a value such as a
// voice name. A missing record and unreadable data both give an empty string, so a check that a
// name is absent does not prove that a record exists.
juce::String savedStateText (const std::shared_ptr<AraArchivedClip>& record)
{
    if (record == nullptr)
        return {};
    const auto xml = readBinaryXml (record->savedParams);
    return xml != nullptr ? xml->toString() : juce::String();
}

// Runs the timeline calls one after another and then looks for traces: no captured timeline, an
// export answered with its standalone message, and a capture start still at the host's 1.0 s
// although the cue was sent to the timeline's end.
TEST (TimelineAccess, AnAraBoundInstanceNeverMakesATimeline)
{
    FollowingSong song;
    song.settle();
    auto& p = song.owner;
    EXPECT_FALSE (p.usesClipTimeline());

    p.syncClipSourceForEditor();
    p.syncCapturedClipTimeline();
    EXPECT_TRUE (p.canAddTimelineClip());
    p.moveCueToTimelineEnd();
    const auto snapshot = p.getClipTimelineSnapshot();
    EXPECT_EQ (p.getCapturedClipTimeline(), nullptr);
    EXPECT_EQ (p.startTimelineExport (song.home.folder().getChildFile ("song.wav"), {}),
               "Timeline export is available in standalone.");
    EXPECT_FALSE (p.cancelClipProcessing()) << "no job runs on the clip";
    // The fallback of -1.0 makes a position without a time fail the comparison.
    EXPECT_EQ (p.getCaptureStartPosition()->getTimeInSeconds().orFallback (-1.0), 1.0) << "the host's placement stays";

    // Opening the editor makes this instance the one that follows the host.
    EXPECT_EQ (song.controller.activeSynchronizer, &song.sync);
    song.expectNoViolation();
}

TEST (TimelineAccess, TheAraBindingIsSettledOnlyOutsideTheHostsEditsAndWithItsClipBound)
{
    ClipProcessorSong song;
    auto unbound = song.host->createUnboundInstance ("Plain insert");
    EXPECT_TRUE (processorOf (*unbound).refreshAraClipBinding()) << "nothing to bind";

    song.bindVerse();
    auto& p = song.owner;
    // Cleared by hand, so that the check after the refresh shows that the refresh itself sets it.
    song.controller.activeSynchronizer = nullptr;
    EXPECT_TRUE (p.refreshAraClipBinding());
    EXPECT_EQ (song.controller.activeSynchronizer, &song.sync) << "the page's command makes it the active one";

    auto& ara = araControllerOf (song.doc);
    ara.beginEditing();
    // The refusal lasts only as long as the edit: the same call succeeds right after endEditing().
    EXPECT_FALSE (p.refreshAraClipBinding()) << "inside a host edit";
    ara.endEditing();
    EXPECT_TRUE (p.refreshAraClipBinding());

    // The clip held by an idle clip processor is taken back by the owner.
    auto* clip = song.sync.createClipProcessor (false);
    ASSERT_NE (clip, nullptr);
    ASSERT_TRUE (song.sync.hasDedicatedClipProcessor());
    EXPECT_TRUE (p.refreshAraClipBinding());
    EXPECT_FALSE (song.sync.hasDedicatedClipProcessor());
    // The registry entry for the region must name the owner's synchronizer again, not the clip
    // processor's.
    EXPECT_EQ (song.controller.clipRegistry[song.region ("Verse")], &song.sync);

    // A clip the host removed is no binding.
    song.doc.destroy (song.verse);
    EXPECT_FALSE (p.refreshAraClipBinding());
    song.expectNoViolation();
}

// A voice change stays in the processor's live state until the binding is released; the release
// writes it to the clip's record and clears the active synchronizer.
TEST (TimelineAccess, ClosingTheEditorPublishesTheClipAndLetsTheHostSelectionGo)
{
    FollowingSong song;
    song.doc.select ({ &song.verse }, {});
    song.sync.becomeActive();
    song.settle();
    auto& p = song.owner;
    p.setVoice ("Tenor");
    // Checked before the release, so that finding the name afterwards shows that the release wrote
    // it.
    EXPECT_FALSE (savedStateText (song.controller.clipRecordFor (song.region ("Verse"))).contains ("Tenor"));

    p.releaseAraClipBinding();
    EXPECT_TRUE (savedStateText (song.controller.clipRecordFor (song.region ("Verse"))).contains ("Tenor"))
        << "the clip's status went to its record";
    EXPECT_EQ (song.controller.activeSynchronizer, nullptr);

    // Another instance's editor opened meanwhile keeps following the host.
    auto& doubles = song.doc.addInstance (&song.doubles, FollowingSong::insertRoles, "Doubles insert");
    auto& other = processorOf (doubles);
    other.syncClipSourceForEditor();
    ASSERT_EQ (song.controller.activeSynchronizer, other.getClipSynchronizer());
    // The owner is no longer the active one here, so a second release must leave the other
    // instance's activation alone.
    p.releaseAraClipBinding();
    EXPECT_EQ (song.controller.activeSynchronizer, other.getClipSynchronizer());
    song.doc.removeInstance (doubles);
    song.expectNoViolation();
}
// Follows the return value of cancelClipProcessing() through a job's life: false with no clip
// processor, true while the job runs, and false again once its running flag has dropped.
TEST (TimelineAccess, CancellingTheClipsJobStopsItInItsClipProcessor)
{
    ClipProcessorSong song;
    song.bindVerse();
    EXPECT_FALSE (song.owner.cancelClipProcessing()) << "no clip processor";

    song.owner.startCloudProcessing (song.settings(), "take.wav");
    auto* clip = song.clipProcessor ("Verse");
    ASSERT_NE (clip, nullptr);
    // Waits for both sides, the job thread in the clip processor and the job counted by the
    // service, so that the cancel meets a job that is really under way.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return clip->getJobThread() != nullptr && song.service.jobCount() == 1; }, 20000));
    ASSERT_TRUE (song.sync.hasDedicatedClipProcessor());

    EXPECT_TRUE (song.owner.cancelClipProcessing());
    // The job thread may react between the cancel and this check, so either a pending cancel or a
    // job that has already stopped is accepted.
    EXPECT_TRUE (clip->getCloudJobFlags().cancelPending.load() || ! clip->getCloudJobFlags().running.load());
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! clip->getCloudJobFlags().running.load(); }, 20000))
        << "the woken job thread sees the cancel";
    EXPECT_FALSE (song.owner.cancelClipProcessing()) << "its job no longer runs";
    song.expectNoViolation();
}
} // namespace
} // namespace qorm::test
