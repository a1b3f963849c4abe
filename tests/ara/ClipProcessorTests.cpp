#include "tests/ara/ClipProcessorSong.h"

#include "core/BinaryXml.h"
#include "core/JsonValues.h"

namespace qorm::test
{
namespace
{
TEST (ClipProcessorJob, ProcessOnTheOwnersClipRunsInTheBackgroundAndTheOwnerTakesTheClipOver)
{
    ClipProcessorSong song;
    song.bindVerse();
    ASSERT_EQ (song.sync.getBoundRegion(), song.region ("Verse"));

    song.owner.startCloudProcessing (song.settings(), "take.wav");
    auto* clip = song.clipProcessor ("Verse");
    ASSERT_NE (clip, nullptr);
    EXPECT_TRUE (clip->isSecondary());
    EXPECT_TRUE (song.sync.hasDedicatedClipProcessor());
    EXPECT_TRUE (song.owner.getCloudJobFlags().running.load());
    EXPECT_EQ (song.owner.getJobThread(), nullptr) << "the owner runs no job of its own";

    // The job waits at the stand-in's first step: the owner, showing the clip, mirrors
    // it as it stands.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return song.service.jobCount() == 1 && clip->getCloudJobFlags().stage.load() > 1; }));
    song.sync.becomeActive();
    const auto& mine = song.owner.getCloudJobFlags();
    const auto& theirs = clip->getCloudJobFlags();
    EXPECT_TRUE (mine.running.load());
    EXPECT_EQ (mine.stage.load(), theirs.stage.load());
    EXPECT_EQ (mine.startTimeSeconds.load(), theirs.startTimeSeconds.load());
    EXPECT_EQ (mine.cancelPending.load(), theirs.cancelPending.load());
    EXPECT_EQ (song.owner.getProcessingNotice(), clip->getProcessingNotice());

    song.finishJob();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ClipProcessorSong::jobEnded (*clip); }, 20000));
    ASSERT_TRUE (song.tickUntil ([&] { return song.controller.clipProcessors.empty(); }));

    // The owner holds the clip with its result, and the verse plays it.
    EXPECT_FALSE (song.sync.hasDedicatedClipProcessor());
    EXPECT_FALSE (song.owner.getCloudJobFlags().running.load());
    EXPECT_TRUE (song.owner.hasProcessedAudioLoaded());
    const auto record = song.controller.clipRecordFor (song.region ("Verse"));
    ASSERT_NE (record, nullptr);
    EXPECT_GT (record->processed.getNumSamples(), 0);
    const auto tone = song.takeAudio (0.0, 4.0);
    const auto original = tone.getSample (0, (int) (1.5 * 48000) + 256);
    ASSERT_GT (std::abs (original), 0.05f);
    EXPECT_NEAR (song.renderedAt (1.5), -original, 0.01f) << "the stand-in's inverted take plays";
    EXPECT_EQ (song.editorCount ("account info"), 1);
    EXPECT_EQ (song.editorCount ("audio recovery"), 1);
    song.expectNoViolation();
}

TEST (ClipProcessorJob, AnotherClipSelectedWhileOneProcessesBindsAndBackTheOwnerMirrorsTheJob)
{
    ClipProcessorSong song;
    song.doc.addPlaybackRegion (song.edit, song.vocals, AraPlacement::of (2.5, 1.0, 3.0), "Chorus");
    song.bindVerse();
    song.owner.startCloudProcessing (song.settings(), "take.wav");
    auto* clip = song.clipProcessor ("Verse");
    ASSERT_NE (clip, nullptr);
    const auto verseClipId = clip->getClipState().clipId();

    // Picked on the clip timeline, as the user switches clips there.
    juce::String error;
    ASSERT_TRUE (song.sync.selectClip (song.controller.regionNumber (song.region ("Chorus")), error)) << error;
    song.sync.becomeActive();   // the editor shows it
    ASSERT_TRUE (song.tickUntil ([&] { return song.sync.getBoundRegion() == song.region ("Chorus"); }));
    EXPECT_FALSE (song.owner.getCloudJobFlags().running.load()) << "the chorus has no job";
    EXPECT_NE (song.owner.getClipState().clipId(), verseClipId);
    EXPECT_EQ (song.clipProcessor ("Verse"), clip) << "the job goes on in the background";

    ASSERT_TRUE (song.sync.selectClip (song.controller.regionNumber (song.region ("Verse")), error)) << error;
    song.sync.becomeActive();
    ASSERT_TRUE (song.tickUntil ([&] { return song.sync.getBoundRegion() == song.region ("Verse"); }));
    song.sync.becomeActive();
    EXPECT_TRUE (song.owner.getCloudJobFlags().running.load());
    EXPECT_EQ (song.owner.getCloudJobFlags().stage.load(), clip->getCloudJobFlags().stage.load());
    EXPECT_EQ (song.owner.getClipState().clipId(), verseClipId);
    EXPECT_TRUE (song.sync.hasDedicatedClipProcessor());
    song.expectNoViolation();
}

TEST (ClipProcessorSettings, TheClipProcessorActsWithTheOwnersAccountButNeverSavesTheTokens)
{
    ClipProcessorSong song;
    song.owner.setServiceReachable (true);
    song.owner.setAudioRecoveryStatus (parseJsonDocument (R"({"enabled": true})"), clipJobToken);
    EXPECT_EQ (song.sync.createClipProcessor (false), nullptr) << "no clip bound yet";
    song.bindVerse();

    auto* clip = song.sync.createClipProcessor (false);
    ASSERT_NE (clip, nullptr);
    EXPECT_EQ (clip->getAccessToken(), clipJobToken);
    EXPECT_EQ (clip->getSessionUserName(), "ada");
    EXPECT_TRUE (clip->isServiceReachable());
    EXPECT_TRUE (isJsonObject (clip->getAudioRecoveryState().audioRecovery));
    EXPECT_EQ (clip->getAudioRecoveryState().audioRecoveryOwner, clipJobToken);
    EXPECT_EQ (clip->getMaxRecordingSeconds(), song.owner.getMaxRecordingSeconds());
    EXPECT_EQ (clip->getRecordedLength(), song.owner.getRecordedLength());
    EXPECT_EQ (clip->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ (clip->getClipState().clipId(), song.owner.getClipState().clipId());
    EXPECT_EQ (song.sync.createClipProcessor (false), nullptr) << "one clip processor per clip";

    juce::MemoryBlock saved;
    clip->getStateInformation (saved);
    const auto text = readBinaryXml (saved)->toString();
    EXPECT_FALSE (text.contains (clipJobToken));
    EXPECT_TRUE (clip->getUserRecordingFilePath().isNotEmpty());
    song.expectNoViolation();
}

} // namespace
} // namespace qorm::test
