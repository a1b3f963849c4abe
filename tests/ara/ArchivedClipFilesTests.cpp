/*
 * Checks how restoreArchivedClipFiles() gives a clip from an archive its audio files on this
 * machine and points its saved state at them. The fixtures build records whose audio is in memory
 * and whose state names files by path; a test restores one inside a TempHome, then reads the state
 * back through stateOf(), workspaceOf() and recoveryOf() and looks at the folder. The tests go
 * from a plain restore through recovery records and retained renders to repeated restores and
 * failures. The last one exercises wavFileMatchesDuration() on its own.
 */
#include "ara/ArchivedClipFiles.h"
#include "core/BinaryXml.h"
#include "core/JsonValues.h"
#include "tests/ara/ClipSong.h"
#include "tests/support/SoxInfo.h"
#include "tests/support/TempHome.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qorm::test
{
namespace
{
const juce::String clipId = "5a1c0f3e9b7d4e2a8c6f1b3d5e7a9c0b";
const juce::String jobId = "0f8e3a52-6d1b-4c9e-9a7f-2b5c8d1e4f60";
const juce::String oldTake = "/old machine/take.wav";
const juce::String oldResult = "/old machine/take-processed.wav";

// The defaults agree with restoredClip(): same clip, same old result. Changing either argument
// yields a record that belongs to something else. The hash "ab" is no real digest, so a test can
// tell when the restore has replaced it.
juce::String recoveryText (const juce::String& recoveryClip = clipId, const juce::String& resultPath = oldResult)
{
    return R"({"jobId": ")" + jobId + R"(", "clipId": ")" + recoveryClip + R"(", "account": "singer", "resultPath": ")" + resultPath
           + R"(", "sourcePath": ")" + oldTake + R"(", "sourceHash": "ab"})";
}

// A clip as an archive brings it back: its audio in memory, its state naming files of
// the machine it was saved on.
std::unique_ptr<AraArchivedClip> restoredClip (const juce::String& workspace, const juce::String& recovery = "null", bool processed = true)
{
    auto clip = std::make_unique<AraArchivedClip>();
    clip->clipId = clipId;
    clip->rate = 48000.0;
    clip->sourceStart = 1.5;
    // 4800 samples at 48 kHz are 0.1 s, the duration the first test expects. The levels 0.25 and
    // 0.5 tell the original from the processed audio.
    clip->unprocessed = constantBuffer (2, 4800, 0.25f);
    if (processed)
        clip->processed = constantBuffer (2, 4800, 0.5f);
    // Set even when there is no processed audio, so that a test can see the restore clear or
    // replace it.
    clip->resultPath = oldResult;
    juce::StringPairArray properties;
    properties.set ("userRecordingFilePath", oldTake);
    properties.set ("processedRecordingFilePath", oldResult);
    // The default is the text "null", which is also what the restore leaves behind when it drops a
    // record.
    properties.set ("processedFileRecovery", recovery);
    clip->savedParams = savedClipState (juce::JSON::parse (workspace), properties);
    return clip;
}

std::unique_ptr<juce::XmlElement> stateOf (const AraArchivedClip& clip)
{
    // Callers dereference the result, so use this only where the state is readable. The failure
    // test compares savedParams as bytes instead.
    return readBinaryXml (clip.savedParams);
}

juce::var workspaceOf (const AraArchivedClip& clip)
{
    return parseJsonDocument (stateOf (clip)->getStringAttribute ("workspace"));
}

juce::var recoveryOf (const AraArchivedClip& clip)
{
    // The text "null" parses to a void var, so a dropped record shows up as something that is no
    // JSON object.
    return juce::JSON::parse (stateOf (clip)->getStringAttribute ("processedFileRecovery"));
}

juce::Array<juce::File> wavFilesIn (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.wav");
    // Files of one clip share their prefix, so sorting puts "-original" before "-processed"; the
    // first test relies on that order.
    files.sort();
    return files;
}

juce::String sha256Of (const juce::File& file)
{
    // Hashes the whole file, header included, not just the samples.
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return juce::SHA256 (bytes.getData(), bytes.getSize()).toHexString();
}

void expectFloatWav (const juce::File& file, const char* channels, const char* rate, juce::int64 samples)
{
    // Where sox is not installed the format goes unchecked and the calling test carries on with
    // its other checks.
    if (! soxAvailable())
        return;
    const auto info = soxInfo (file);
    // A failed ASSERT leaves only this helper; the calling test continues.
    ASSERT_TRUE (info.isNotEmpty()) << file.getFullPathName();
    EXPECT_EQ (soxField (info, "Channels"), channels);
    EXPECT_EQ (soxField (info, "Sample Rate"), rate);
    EXPECT_EQ (soxField (info, "Sample Encoding"), "32-bit Floating Point PCM");
    // Counted per channel: the stereo clip of 2 x 4800 samples is expected to give 4800.
    EXPECT_EQ (soxSampleCount (file), samples);
}

TEST (ArchivedClipFiles, WritesFloatWavsAndPointsTheStateAtThem)
{
    TempHome home;
    // The workspace names no resultJobId, so the one asserted below can only come from the
    // restore. The second localClips entry has another id and path and must come through
    // untouched.
    const auto clip = restoredClip (R"({"clipId": ")" + clipId + R"(",
        "localClips": [{"id": ")" + clipId + R"(", "sourcePath": ")" + oldTake + R"(", "resultPath": ")" + oldResult + R"("},
                       {"id": "another", "sourcePath": "/elsewhere.wav"}],
        "localResults": [{"id": ")" + clipId + R"(", "jobId": ")" + jobId + R"(", "sourcePath": ")" + oldTake
                                     + R"(", "resultPath": ")" + oldResult + R"("}]})",
                                    recoveryText());
    // An empty folder name selects defaultArchivedClipFolder(), which lies under the temporary
    // home.
    ASSERT_TRUE (restoreArchivedClipFiles (*clip, {}));

    const auto folder = home.folder().getChildFile (".config/Qorm/ara-state");
    ASSERT_EQ (defaultArchivedClipFolder(), folder);
    const auto files = wavFilesIn (folder);
    ASSERT_EQ (files.size(), 2);
    const auto original = files[0], processed = files[1];
    // The prefix is checked for its form only and not against clipId, because the same clip with
    // another result gets another prefix.
    const auto id = original.getFileName().upToFirstOccurrenceOf ("-", false, false);
    EXPECT_TRUE (id.containsOnly ("0123456789abcdef") && id.length() == 32) << id;
    EXPECT_EQ (original.getFileName(), id + "-original.wav");
    EXPECT_EQ (processed.getFileName(), id + "-processed.wav");
    expectFloatWav (original, "2", "48000", 4800);
    expectFloatWav (processed, "2", "48000", 4800);
    double rate = 0.0;
    // The last sample of the second channel proves that both channels were written to their full
    // length; 0.5 is exact in float.
    EXPECT_EQ (readWav (processed, rate).getSample (1, 4799), 0.5f);

    const auto state = stateOf (*clip);
    EXPECT_EQ (state->getStringAttribute ("userRecordingFilePath"), original.getFullPathName());
    EXPECT_EQ (state->getStringAttribute ("processedRecordingFilePath"), processed.getFullPathName());
    EXPECT_EQ (clip->resultPath, processed.getFullPathName());
    EXPECT_TRUE (clip->restoredFromArchive);

    // The selected result is found by its old file, and it, like the clip's own entries,
    // plays from the new files; other clips' entries stay.
    const auto workspace = workspaceOf (*clip);
    EXPECT_EQ (workspace["resultJobId"].toString(), jobId);
    for (const auto& entry : { workspace["localClips"][0], workspace["localResults"][0] })
    {
        EXPECT_EQ (entry["sourcePath"].toString(), original.getFullPathName());
        EXPECT_EQ (entry["resultPath"].toString(), processed.getFullPathName());
        EXPECT_EQ ((double) entry["araSourceStart"], 1.5);
    }
    // 4800 / 48000 rounds to the same double as the literal 0.1, so an exact comparison holds,
    // even after the trip through JSON text.
    EXPECT_EQ ((double) workspace["localResults"][0]["duration"], 0.1);
    EXPECT_EQ (workspace["localClips"][1]["sourcePath"].toString(), "/elsewhere.wav");

    const auto recovery = recoveryOf (*clip);
    EXPECT_EQ (recovery["resultPath"].toString(), processed.getFullPathName());
    EXPECT_EQ (recovery["sourcePath"].toString(), original.getFullPathName());
    // The placeholder hash has to give way to that of the file just written, since sourcePath now
    // names that file.
    EXPECT_EQ (recovery["sourceHash"].toString(), sha256Of (original));
    EXPECT_EQ (recovery["jobId"].toString(), jobId);
}

TEST (ArchivedClipFiles, TheProcessedPathFollowsTheResultOrTheRecoveryRecord)
{
    struct Case
    {
        const char* name;
        bool processed;
        juce::String recovery;
        // Path and file are separate expectations because they can differ: with a valid recovery
        // record but no result yet, the state gets a "-processed.wav" path at which no file
        // exists.
        bool pathGiven, fileWritten, recoveryKept;
    };
    // A recovery record survives only if it is complete and names both this clip and its old
    // result file. The fifth case shows that dropping the record does not stop the processed audio
    // from being written.
    const Case cases[] = {
        { "a result", true, "null", true, true, false },
        { "no result and no record", false, "null", false, false, false },
        { "no result yet, a record", false, recoveryText(), true, false, true },
        { "a record of another clip", false, recoveryText ("7b2d4f6a8c0e1a3c5e7a9b1d3f5a7c9e"), false, false, false },
        { "a record of another result file", true, recoveryText (clipId, "/old machine/other.wav"), true, true, false },
        { "a record that is not one", false, R"({"jobId": "x", "clipId": ")" + clipId + R"("})", false, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new home per case, so the file counts below start from an empty folder.
        TempHome home;
        const auto clip = restoredClip ("{}", c.recovery, c.processed);
        ASSERT_TRUE (restoreArchivedClipFiles (*clip, {}));
        const auto path = stateOf (*clip)->getStringAttribute ("processedRecordingFilePath");
        EXPECT_EQ (path.isNotEmpty(), c.pathGiven) << path;
        // Holds for the empty path too: without result or record, the old machine's path must not
        // linger in the clip.
        EXPECT_EQ (clip->resultPath, path);
        if (c.pathGiven)
            EXPECT_TRUE (path.endsWith ("-processed.wav")) << path;
        EXPECT_EQ (juce::File (path.isNotEmpty() ? path : "/nonexistent").existsAsFile(), c.fileWritten);
        // The original is written in every case, the processed file only when there is processed
        // audio.
        EXPECT_EQ (wavFilesIn (defaultArchivedClipFolder()).size(), c.fileWritten ? 2 : 1);
        const auto recovery = recoveryOf (*clip);
        EXPECT_EQ (isJsonObject (recovery), c.recoveryKept);
        if (! c.recoveryKept)
            EXPECT_EQ (stateOf (*clip)->getStringAttribute ("processedFileRecovery"), "null");
    }
}

// A clip whose chosen result was rendered from an earlier, retained take of the audio.
std::unique_ptr<AraArchivedClip> clipWithRetainedResult (const juce::String& sourcePath, const juce::String& resultPath)
{
    // resultJobId marks the entry as the chosen result, and the entry carries a recovery record of
    // its own, nested as resultRecovery, whose paths have to follow as well.
    auto clip = restoredClip (R"({"resultJobId": ")" + jobId + R"(", "localResults": [{"jobId": ")" + jobId + R"(", "sourcePath": ")"
                              + sourcePath + R"(", "resultPath": ")" + resultPath + R"(", "resultRecovery": )"
                              + recoveryText (clipId, resultPath) + "}]}");
    // The retained render differs from the clip's own audio in rate, channels, start and length
    // (2205 samples at 44.1 kHz are 0.05 s), so values taken from the wrong one fail the asserts.
    clip->retained = std::make_shared<AraRetainedRender>();
    clip->retained->rate = 44100.0;
    clip->retained->start = 0.75;
    clip->retained->unprocessed = constantBuffer (1, 2205, 0.125f);
    clip->retained->processed = constantBuffer (1, 2205, -0.125f);
    return clip;
}

TEST (ArchivedClipFiles, ARetainedRenderWhoseChosenFilesAreMissingGetsHistoryFiles)
{
    TempHome home;
    const auto clip = clipWithRetainedResult ("/gone/source.wav", "/gone/result.wav");
    ASSERT_TRUE (restoreArchivedClipFiles (*clip, {}));

    const auto files = wavFilesIn (defaultArchivedClipFolder());
    // The clip's own original and processed files, plus a history pair for the retained render.
    // All four carry the same prefix, so any of them yields the id.
    ASSERT_EQ (files.size(), 4);
    const auto id = files[0].getFileName().upToFirstOccurrenceOf ("-", false, false);
    const auto historySource = defaultArchivedClipFolder().getChildFile (id + "-history-original.wav");
    const auto historyResult = defaultArchivedClipFolder().getChildFile (id + "-history-processed.wav");
    expectFloatWav (historySource, "1", "44100", 2205);
    expectFloatWav (historyResult, "1", "44100", 2205);

    const auto entry = workspaceOf (*clip)["localResults"][0];
    EXPECT_EQ (entry["sourcePath"].toString(), historySource.getFullPathName());
    EXPECT_EQ (entry["resultPath"].toString(), historyResult.getFullPathName());
    // The entry takes the retained render's start of 0.75, not the clip's sourceStart of 1.5.
    EXPECT_EQ ((double) entry["araSourceStart"], 0.75);
    EXPECT_EQ ((double) entry["duration"], 0.05);
    const auto recovery = entry["resultRecovery"];
    EXPECT_EQ (recovery["sourcePath"].toString(), historySource.getFullPathName());
    EXPECT_EQ (recovery["resultPath"].toString(), historyResult.getFullPathName());
    EXPECT_EQ ((double) recovery["araRenderStart"], 0.75);
    EXPECT_EQ ((double) recovery["araRenderDuration"], 0.05);
    // Here the hash is removed, whereas the clip's own recovery record gets a fresh one.
    EXPECT_FALSE (recovery.getDynamicObject()->hasProperty ("sourceHash"));
}

TEST (ArchivedClipFiles, ChosenFilesStillOnThisMachineAreKeptAndOnlyRead)
{
    TempHome home;
    const auto project = home.folder().getChildFile ("Project");
    ASSERT_TRUE (project.createDirectory());
    const auto source = project.getChildFile ("source.wav"), result = project.getChildFile ("result.wav");
    // A sample longer than the retained render: still the same audio.
    ASSERT_TRUE (writeWavFile (source, constantBuffer (1, 2206, 0.1f), 44100.0, 16));
    // The levels 0.1 and 0.2 differ from the retained render's 0.125 and -0.125, yet the files are
    // kept: their samples are not required to match.
    ASSERT_TRUE (writeWavFile (result, constantBuffer (1, 2205, 0.2f), 44100.0, 16));
    const auto sourceHash = sha256Of (source), resultHash = sha256Of (result);
    const auto written = source.getLastModificationTime();

    const auto clip = clipWithRetainedResult (source.getFullPathName(), result.getFullPathName());
    ASSERT_TRUE (restoreArchivedClipFiles (*clip, {}));
    // Only the clip's own pair; no history files are made while the chosen ones are usable.
    EXPECT_EQ (wavFilesIn (defaultArchivedClipFolder()).size(), 2);
    const auto entry = workspaceOf (*clip)["localResults"][0];
    EXPECT_EQ (entry["sourcePath"].toString(), source.getFullPathName());
    EXPECT_EQ (entry["resultPath"].toString(), result.getFullPathName());
    // The start is filled in although both paths stay as they were.
    EXPECT_EQ ((double) entry["araSourceStart"], 0.75);

    EXPECT_EQ (sha256Of (source), sourceHash);
    EXPECT_EQ (sha256Of (result), resultHash);
    // Catches a rewrite with identical bytes, which the hashes would miss.
    EXPECT_EQ (source.getLastModificationTime(), written);
    // Nothing may be added beside the user's files either, not even a temporary one left behind.
    EXPECT_EQ (project.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}

TEST (ArchivedClipFiles, TheSameClipRestoredAgainFindsItsFilesAndAnotherGetsItsOwn)
{
    TempHome home;
    // The folder does not exist yet; the restore has to create it.
    const auto folder = home.folder().getChildFile ("Captured clips");
    const auto clip = restoredClip ("{}");
    ASSERT_TRUE (restoreArchivedClipFiles (*clip, folder.getFullPathName()));
    const auto first = wavFilesIn (folder);
    ASSERT_EQ (first.size(), 2);

    // Again, as a project opened a second time: the files are found in place.
    juce::Array<juce::File> created;
    // A new record with the same content, not the one already restored, so the files can only be
    // found through names derived from that content.
    const auto again = restoredClip ("{}");
    ASSERT_TRUE (restoreArchivedClipFiles (*again, folder.getFullPathName(), &created));
    EXPECT_EQ (wavFilesIn (folder), first);
    EXPECT_TRUE (created.isEmpty());
    EXPECT_EQ (again->resultPath, clip->resultPath);
    // Byte for byte the same state: rewriting it must not bring in anything that varies between
    // runs.
    EXPECT_EQ (again->savedParams, clip->savedParams);

    // A file whose bytes were damaged is written again; nothing else is.
    ASSERT_TRUE (juce::File (clip->resultPath).replaceWithText ("damaged"));
    const auto repaired = restoredClip ("{}");
    ASSERT_TRUE (restoreArchivedClipFiles (*repaired, folder.getFullPathName(), &created));
    // The original is intact and so is not listed; created names just the files that this call
    // wrote.
    EXPECT_EQ (created, juce::Array<juce::File> ({ juce::File (clip->resultPath) }));
    double rate = 0.0;
    EXPECT_EQ (readWav (juce::File (clip->resultPath), rate).getSample (0, 0), 0.5f);

    // Another clip, or the same clip with another result, never shares them.
    auto other = restoredClip ("{}");
    // Same audio under another clip ID. The record after it keeps the ID and differs in a single
    // sample, so the file names must depend on both.
    other->clipId = "6b2d1f4e0c8e5f3b9d7a2c4e6f8b0d1c";
    auto changed = restoredClip ("{}");
    changed->processed.setSample (0, 0, 0.75f);
    for (auto* record : { other.get(), changed.get() })
    {
        // Emptied so that the count below covers this record alone.
        created.clear();
        ASSERT_TRUE (restoreArchivedClipFiles (*record, folder.getFullPathName(), &created));
        EXPECT_EQ (created.size(), 2);
        EXPECT_NE (record->resultPath, clip->resultPath);
    }
    // Two files each for the first clip, the other clip and the changed result: 2 + 2 + 2.
    EXPECT_EQ (wavFilesIn (folder).size(), 6);
    // With a folder given, the default one is not even created.
    EXPECT_FALSE (defaultArchivedClipFolder().exists());
}

TEST (ArchivedClipFiles, FailuresLeaveTheRecordAsItWas)
{
    struct Case
    {
        const char* name;
        std::function<void (AraArchivedClip&)> change;
        // Receives the temporary home so that a case can prepare files there before naming its
        // folder.
        std::function<juce::String (const juce::File& home)> folder;
        int filesLeft;
    };
    const auto inDefault = [] (const juce::File&) { return juce::String(); };
    // When the processed file fails, no original may remain either, hence 0. An unusable workspace
    // is the one case that leaves the pair behind.
    const Case cases[] = {
        { "a state of another root", [] (AraArchivedClip& c) { writeBinaryXml (juce::XmlElement ("QormParameters"), c.savedParams); }, inDefault, 0 },
        { "no binary XML", [] (AraArchivedClip& c) { c.savedParams = juce::MemoryBlock ("VC2!", 4); }, inDefault, 0 },
        { "a folder that is a file", [] (AraArchivedClip&) {},
          [] (const juce::File& home) { home.getChildFile ("plain").replaceWithText ("x"); return home.getChildFile ("plain/clips").getFullPathName(); }, 0 },
        { "a relative folder", [] (AraArchivedClip&) {}, [] (const juce::File&) { return juce::String ("clips"); }, 0 },
        // Written before the workspace is read, and left there.
        { "a workspace that is no object", [] (AraArchivedClip& c) { c.savedParams = savedClipState (juce::JSON::parse ("[1]")); }, inDefault, 2 },
        // A buffer with samples but no channels cannot be encoded: the processed file fails.
        { "a processed write that fails", [] (AraArchivedClip& c) { c.processed = juce::AudioBuffer<float> (0, 480); }, inDefault, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempHome home;
        // Has processed audio and a matching recovery record, so without the case's change or
        // folder the restore would have every field to update.
        const auto clip = restoredClip ("{}", recoveryText());
        c.change (*clip);
        // Copied after the change, since some cases replace the state themselves.
        const auto savedBefore = clip->savedParams;
        EXPECT_FALSE (restoreArchivedClipFiles (*clip, c.folder (home.folder())));
        // State, path and flag move together or not at all, also in the case where the files were
        // already written.
        EXPECT_EQ (clip->savedParams, savedBefore);
        EXPECT_EQ (clip->resultPath, oldResult);
        EXPECT_FALSE (clip->restoredFromArchive);
        // Looks in the default folder, so for the cases with a folder of their own it also shows
        // that the restore did not fall back to it.
        EXPECT_EQ (wavFilesIn (defaultArchivedClipFolder()).size(), c.filesLeft);
    }
}

TEST (ArchivedClipFiles, WavFileMatchesDurationWithinTwoSamples)
{
    TempHome home;
    const auto wav = home.folder().getChildFile ("tone.wav");
    // 4800 samples at 48 kHz, 0.1 s. Two samples more or less are accepted, so 4802 matches and
    // 4803 does not.
    ASSERT_TRUE (writeWavFile (wav, constantBuffer (1, 4800, 0.1f), 48000.0, 24));
    const auto text = home.folder().getChildFile ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio"));
    const auto pipe = home.folder().getChildFile ("pipe.wav");
    // A named pipe has a path and exists, but opening it for reading waits for a writer, so it
    // must be turned down before any attempt to read.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    const struct
    {
        // The folder, the empty path, the text file and the pipe ask for 0 seconds: a check that
        // treated unreadable audio as having no length would wrongly match them. The bare
        // "tone.wav" shows that a relative path is refused.
        juce::String path;
        double seconds;
        bool matches;
    } cases[] = {
        { wav.getFullPathName(), 0.1, true },
        { wav.getFullPathName(), 0.1 + 2.0 / 48000.0, true },
        { wav.getFullPathName(), 0.1 - 2.0 / 48000.0, true },
        { wav.getFullPathName(), 0.1 + 3.0 / 48000.0, false },
        { wav.getFullPathName(), 0.05, false },
        { home.folder().getFullPathName(), 0.0, false },
        { home.folder().getChildFile ("missing.wav").getFullPathName(), 0.1, false },
        { {}, 0.0, false },
        { "tone.wav", 0.1, false },
        { text.getFullPathName(), 0.0, false },
        { pipe.getFullPathName(), 0.0, false },   // would block a reader forever
    };
    for (const auto& c : cases)
        EXPECT_EQ (wavFileMatchesDuration (c.path, c.seconds), c.matches) << c.path << " " << c.seconds;
}
} // namespace
} // namespace qorm::test
