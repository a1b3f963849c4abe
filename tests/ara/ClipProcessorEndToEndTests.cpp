// A session as a user's DAW runs it, in process on the ARA test host: clip jobs run in
// their clip processors against the stand-in service, the project is stored with a job
// running and reopened, where the job is followed again, and the song is closed.
#include "tests/ara/ClipProcessorSong.h"

#include "core/BinaryXml.h"

namespace qorm::test
{
namespace
{
TEST (ClipProcessorEndToEnd, JobsOnClipsOutliveClipChangesAStoredProjectAndTheClose)
{
    ClipProcessorSong song;
    auto& chorus = song.doc.addPlaybackRegion (song.edit, song.vocals, AraPlacement::of (2.5, 1.0, 3.0), "Chorus");
    juce::ignoreUnused (chorus);
    song.bindVerse();
    juce::String error;
    const auto pick = [&song, &error] (const juce::String& name)
    {
        const bool picked = song.sync.selectClip (song.controller.regionNumber (song.region (name)), error);
        song.sync.becomeActive();
        return picked && song.tickUntil ([&] { return song.sync.getBoundRegion() == song.region (name); });
    };

    // Process on the verse, look at the chorus meanwhile, come back, the job ends.
    song.owner.startCloudProcessing (song.settings(), "take.wav");
    auto* verseJob = song.clipProcessor ("Verse");
    ASSERT_NE (verseJob, nullptr);
    ASSERT_TRUE (pick ("Chorus")) << error;
    ASSERT_TRUE (pick ("Verse")) << error;
    EXPECT_TRUE (song.owner.getCloudJobFlags().running.load());
    song.finishJob();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ClipProcessorSong::jobEnded (*verseJob); }, 20000));
    ASSERT_TRUE (song.tickUntil ([&] { return song.controller.clipProcessors.empty(); }));
    EXPECT_TRUE (song.owner.hasProcessedAudioLoaded());

    // A job on the chorus is still running when the host stores the project.
    ASSERT_TRUE (pick ("Chorus")) << error;
    song.owner.startCloudProcessing (song.settings(), "take.wav");
    auto* chorusJob = song.clipProcessor ("Chorus");
    ASSERT_NE (chorusJob, nullptr);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return chorusJob->getSavedCloudJob().jobId.isNotEmpty(); }));
    AraArchive archive;
    ASSERT_TRUE (song.doc.store (archive));
    const auto chorusRecord = song.controller.clipRecordFor (song.region ("Chorus"));
    ASSERT_NE (chorusRecord, nullptr);
    EXPECT_TRUE (readBinaryXml (chorusRecord->savedParams)->getStringAttribute ("cloudJobId").isNotEmpty());

    // The project reopens in a second song of the same DAW session: the running job is
    // followed again by a clip processor of its own, through the active owner.
    FollowingSong reopened;
    ClipProcessorSong::signIn (reopened.owner, clipJobToken, "ada");
    auto& reopenedChorus = reopened.doc.addPlaybackRegion (reopened.edit, reopened.vocals, AraPlacement::of (2.5, 1.0, 3.0), "Chorus");
    ASSERT_TRUE (reopened.doc.restore (archive));
    reopened.doc.select ({ &reopened.verse }, {});
    reopened.sync.becomeActive();
    reopened.settle();
    const auto found = reopened.controller.clipProcessors.find (reopened.region ("Chorus"));
    ASSERT_NE (found, reopened.controller.clipProcessors.end());
    auto* resumed = found->second.get();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return resumed->getJobThread() != nullptr; }, 10000));
    EXPECT_EQ (resumed->getJobThread()->getThreadName(), "Restore processing job");
    EXPECT_EQ (song.service.jobCount(), 2u) << "followed, not made again";

    // The host deletes the chorus while its job runs: the clip processor goes with it.
    reopened.doc.destroy (reopenedChorus);
    EXPECT_TRUE (reopened.controller.clipProcessors.empty());
    reopened.settle();
    reopened.expectNoViolation();

    // Closing: nothing is left and nothing calls back afterwards.
    song.close();
    reopened.doc.close();
    pumpMessagesFor (200);
    EXPECT_EQ (song.doc.countModelObjects(), 0);
    EXPECT_EQ (reopened.doc.countModelObjects(), 0);
    song.expectNoViolation();
    reopened.expectNoViolation();
}
} // namespace
} // namespace qorm::test
