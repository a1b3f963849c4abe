// What the ARA side keeps of a song across saves and opens: every result that fits the
// project, one copy of each clip's audio in the ARA state folder however often the song
// is opened, no file that something still uses removed, and no clip of a removed region
// stored again.
#include "ara/AraStateFolder.h"
#include "ara/ArchivedClipFiles.h"
#include "platform/NamedLock.h"
#include "tests/ara/ArchiveSong.h"
#include "tests/ara/FollowingSong.h"

#include <gtest/gtest.h>

namespace qorm::test
{
namespace
{
// The vocal take on three regions: Verse on the vocals, Chorus and Bridge on the doubles.
struct ThreeClipSong : FollowingSong
{
    ThreeClipSong() : FollowingSong (ARA::kARAPlaybackRendererRole)
    {
        doc.addPlaybackRegion (edit, doubles, AraPlacement::of (2.0, 1.0, 4.0), "Chorus");
        doc.addPlaybackRegion (edit, doubles, AraPlacement::of (3.0, 1.0, 6.0), "Bridge");
    }

    // The song a host opens from the archive: the same take on the same regions.
    static std::unique_ptr<ClipSong> opened()
    {
        auto song = std::make_unique<ClipSong>();
        song->doc.addPlaybackRegion (song->edit, song->doubles, AraPlacement::of (2.0, 1.0, 4.0), "Chorus");
        song->doc.addPlaybackRegion (song->edit, song->doubles, AraPlacement::of (3.0, 1.0, 6.0), "Bridge");
        return song;
    }
};

juce::Array<juce::File> araStateFiles()
{
    auto files = defaultArchivedClipFolder().findChildFiles (juce::File::findFiles, false, "*.wav");
    files.sort();
    return files;
}

// As if the files were written an hour ago: past the time a fresh file is kept for.
void ageFiles (const juce::Array<juce::File>& files)
{
    const auto hourAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1.0);
    for (const auto& file : files)
        ASSERT_TRUE (file.setLastModificationTime (hourAgo)) << file.getFullPathName();
}

juce::File writeStray (const juce::String& name, bool old)
{
    const auto file = defaultArchivedClipFolder().getChildFile (name);
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("RIFF");
    if (old)
        ageFiles ({ file });
    return file;
}

//==============================================================================
TEST (NothingLost, ASongKeepsEveryResultThatFitsAndSaysWhichOneDoesNot)
{
    struct Case
    {
        const char* name;
        std::function<void (AraArchivedClip&)> outgrow;
        const char* reason;
    };
    const Case cases[] = {
        // One sample more than two channels of 33554432 samples, the most a bound clip holds.
        { "audio longer than a project holds",
          [] (AraArchivedClip& c)
          {
              c.unprocessed.setSize (1, (1 << 26) + 1);
              c.unprocessed.clear();
              c.sourceSamples = (int64_t) 1 << 27;
          },
          "its audio is longer than a project can hold" },
        { "a saved state over 8 MiB",
          [] (AraArchivedClip& c)
          {
              juce::StringPairArray big;
              big.set ("history", juce::String::repeatedString ("x", 8400000));
              c.savedParams = savedClipState (juce::JSON::parse (R"({"clipId": ")" + c.clipId + "\"}"), big);
          },
          "8 MiB" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempHome home;
        AraArchive archive;
        {
            ThreeClipSong song;
            song.sync.becomeActive();
            song.plant ("Verse", 0.5f);
            song.plant ("Chorus", -0.25f);
            c.outgrow (*song.plant ("Bridge", 0.75f));

            LogCapture log;
            ASSERT_TRUE (song.doc.store (archive));
            const auto bytes = ArchiveBytes::parse (archive.bytes);
            ASSERT_TRUE (bytes.complete);
            EXPECT_EQ (bytes.count, 2);

            // Nothing shows the Bridge's clip, so the editor that follows the host says it.
            const auto notice = song.owner.getProcessingNotice();
            EXPECT_TRUE (notice.contains ("\"Bridge\"") && notice.contains (c.reason)) << notice;
            EXPECT_EQ (log.lines.size(), 1) << log.lines.joinIntoString ("\n");
            song.expectNoViolation();
        }

        const auto song = ThreeClipSong::opened();
        ASSERT_TRUE (song->doc.restore (archive));
        ASSERT_NE (song->playing ("Verse"), nullptr);
        ASSERT_NE (song->playing ("Chorus"), nullptr);
        EXPECT_EQ (song->playing ("Verse")->processed.getSample (0, 0), 0.5f);
        EXPECT_EQ (song->playing ("Chorus")->processed.getSample (1, 9), -0.25f);
        EXPECT_EQ (song->playing ("Bridge"), nullptr);
        song->expectNoViolation();
    }
}

TEST (NothingLost, TenOpensOfASongKeepOneCopyOfEachClipsAudio)
{
    TempHome home;
    AraArchive archive;
    {
        const auto saved = ThreeClipSong::opened();
        saved->plant ("Verse", 0.5f);
        saved->plant ("Chorus", -0.25f);
        ASSERT_TRUE (saved->doc.store (archive));
    }

    // Left by a version that wrote fresh copies at every open.
    const auto stray = writeStray ("0123456789abcdef0123456789abcdef-original.wav", true);

    std::unique_ptr<ClipSong> open;
    juce::Array<juce::File> first;
    for (int i = 0; i < 10; ++i)
    {
        SCOPED_TRACE (i);
        auto next = ThreeClipSong::opened();
        ASSERT_TRUE (next->doc.restore (archive));
        ASSERT_NE (next->playing ("Chorus"), nullptr);
        open = std::move (next);   // the project opened before closes
        if (i == 0)
            first = araStateFiles();
        EXPECT_EQ (araStateFiles(), first);
    }
    // Two clips, each with its original and its result.
    EXPECT_EQ (first.size(), 4);
    EXPECT_FALSE (stray.exists());

    // The open song plays from them, so a close of another project leaves them.
    ageFiles (first);
    ThreeClipSong::opened().reset();
    EXPECT_EQ (araStateFiles(), first);
    for (const auto& name : { "Verse", "Chorus" })
    {
        const auto state = readBinaryXml (open->controller.clipRecordsOf (open->region (name)->getAudioModification())[0]->savedParams);
        ASSERT_NE (state, nullptr);
        EXPECT_TRUE (juce::File (state->getStringAttribute ("userRecordingFilePath")).existsAsFile()) << name;
    }

    // Closed at last: nothing refers to them any more.
    open.reset();
    EXPECT_TRUE (araStateFiles().isEmpty());
}

TEST (NothingLost, TheStateFolderLosesOnlyFilesThatNothingUses)
{
    TempHome home;
    const auto used = writeStray ("used-here.wav", true);
    const auto fresh = writeStray ("just-written.wav", false);
    const auto theirs = writeStray ("used-by-a-running-program.wav", true);
    const auto ended = writeStray ("used-by-an-ended-program.wav", true);
    const auto nobody = writeStray ("used-by-nobody.wav", true);

    const auto leases = defaultArchivedClipFolder().getChildFile ("in-use");
    ASSERT_TRUE (leases.createDirectory());
    leases.getChildFile ("running.txt").replaceWithText ("used-by-a-running-program.wav\n");
    leases.getChildFile ("ended.txt").replaceWithText ("used-by-an-ended-program.wav\n");
    platform::NamedLock running ("ara-state-running");
    ASSERT_TRUE (running.enter (0));

    const auto sweep = sweepAraStateFolder ([] (const juce::String& name) { return name == "used-here.wav"; });
    EXPECT_EQ (sweep.removed, 2);
    for (const auto& kept : { used, fresh, theirs })
        EXPECT_TRUE (kept.existsAsFile()) << kept.getFileName();
    for (const auto& gone : { ended, nobody })
        EXPECT_FALSE (gone.exists()) << gone.getFileName();
    EXPECT_TRUE (leases.getChildFile ("running.txt").existsAsFile());
    EXPECT_FALSE (leases.getChildFile ("ended.txt").exists());

    // This process's own lease names what it uses, for the sweeps of other programs.
    juce::StringArray ownLeases;
    for (const auto& lease : leases.findChildFiles (juce::File::findFiles, false, "*.txt"))
        if (lease.getFileName() != "running.txt")
            ownLeases.add (lease.loadFileAsString().trim());
    EXPECT_EQ (ownLeases, juce::StringArray ("used-here.wav"));
}

TEST (NothingLost, ARemovedRegionsClipIsNotStoredAgainButAnUndoBringsItBack)
{
    TempHome home;
    const auto song = ThreeClipSong::opened();
    const auto verse = song->plant ("Verse", 0.5f);
    const auto chorus = song->plant ("Chorus", -0.25f);
    const auto* chorusRegion = song->doc.getPlaybackRegions()[1].get();
    ASSERT_EQ (chorusRegion->name, "Chorus");
    const auto placement = chorusRegion->placement;
    song->doc.destroy (*song->doc.getPlaybackRegions()[1]);

    AraArchive archive;
    ASSERT_TRUE (song->doc.store (archive));
    const auto bytes = ArchiveBytes::parse (archive.bytes);
    ASSERT_EQ (bytes.count, 1);
    EXPECT_EQ (bytes.fields (0)["clipId"].toString(), verse->clipId);

    // The host's undo puts the region back where it stood: its result comes with it.
    song->doc.addPlaybackRegion (song->edit, song->doubles, placement, "Chorus again");
    const auto back = song->playing ("Chorus again");
    ASSERT_NE (back, nullptr);
    EXPECT_EQ (back->processed.getSample (0, 0), -0.25f);
    EXPECT_NE (back->clipId, chorus->clipId);
    song->expectNoViolation();
}
} // namespace
} // namespace qorm::test
