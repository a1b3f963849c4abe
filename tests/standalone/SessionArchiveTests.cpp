/*
 * Checks that a session archive carries a state together with its audio and gives both back in
 * another place. StandaloneSessionFile::write stores each audio file the state names under its
 * hash, next to state.xml and manifest.json; read unpacks the files into a folder and returns a
 * state whose paths point there. One test runs real processors through the whole trip, while the
 * others build small states by hand. Two of those also put together zip entries themselves, to
 * give read names and clip texts that should not be taken at their word.
 */
#include "platform/AppFolders.h"
#include "standalone/StandaloneSessionFile.h"
#include "tests/standalone/SessionTestSupport.h"
#include "tests/support/TempHome.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using test::makeStandaloneProcessor;
using test::stateTree;
using test::zipContents;

juce::var manifestOf (const juce::File& archive)
{
    return juce::JSON::parse (zipContents (archive)["manifest.json"].toString());
}

// The state's properties and its children as texts, sorted: a restored processor may
// list its children in another order.
juce::StringArray statePartsOf (const juce::MemoryBlock& stateText)
{
    const auto xml = juce::parseXML (stateText.toString());
    juce::StringArray parts;
    if (xml == nullptr)
        return parts;
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        parts.add (xml->getAttributeName (i) + "=" + xml->getAttributeValue (i));
    juce::StringArray children;
    for (const auto* child : xml->getChildIterator())
        children.add (child->toString (juce::XmlElement::TextFormat().withoutHeader()));
    // Only the children are sorted. Attributes keep their order, so a state that lists them
    // differently still counts as changed.
    children.sort (false);
    parts.addArray (children);
    return parts;
}

// A bare state whose take is the given file.
juce::MemoryBlock stateNaming (const juce::String& takePath)
{
    juce::XmlElement state ("QORM");
    state.setAttribute ("userRecordingFilePath", takePath);
    juce::MemoryBlock block;
    writeBinaryXml (state, block);
    return block;
}

juce::String sha256Of (const juce::File& file)
{
    return juce::SHA256 (file).toHexString().toLowerCase();
}

// Follows one session through save, loss of the original files, opening and a second save. The
// second archive has to equal the first, which works because the state names audio by hash: the
// folder it was unpacked into leaves no trace in it.
TEST (SessionArchiveRoundTrip, ATakeAResultAndABackingTrackSaveOpenIntoAFreshProcessorAndSaveAgainUnchanged)
{
    test::TempHome home;
    const auto source = home.folder().getChildFile ("recordings");
    source.createDirectory();
    auto first = makeStandaloneProcessor();
    test::restore (*first, test::sessionWithTakeResultAndBacking (*first, source));
    // Checked before saving, so that the round trip cannot succeed merely because one of the three
    // files had not been loaded.
    ASSERT_TRUE (test::backingTrackLoaded (*first));
    ASSERT_NE (first->getBackingTrack(), nullptr);
    ASSERT_TRUE (first->hasProcessedAudioLoaded());

    const auto archive = home.folder().getChildFile ("Song.qormsession");
    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    ASSERT_TRUE (StandaloneSessionFile::write (saved, archive, false).wasOk());

    // The state names its audio by hash only, and each file is stored once under it.
    const auto contents = zipContents (archive);
    const auto stateText = contents.at ("state.xml").toString();
    EXPECT_FALSE (stateText.contains (source.getFullPathName())) << stateText;
    const auto manifest = manifestOf (archive);
    EXPECT_EQ ((int) manifest["schema"], StandaloneSessionFile::schemaVersion);
    const auto* media = manifest["media"].getArray();
    ASSERT_NE (media, nullptr);
    EXPECT_EQ (media->size(), 3);
    for (const auto* name : { "take.wav", "result.wav", "song.wav" })
    {
        const auto hash = sha256Of (source.getChildFile (name));
        EXPECT_TRUE (stateText.contains (StandaloneSessionFile::mediaScheme + hash)) << name;
        // Asserted, because at() below throws on a name that is not there.
        ASSERT_EQ (contents.count ("media/" + hash + ".wav"), 1u) << name;
        juce::MemoryBlock original;
        source.getChildFile (name).loadFileAsData (original);
        EXPECT_EQ (contents.at ("media/" + hash + ".wav"), original) << name;
    }

    // The recordings' folder goes away, as when the session is opened on another machine.
    source.deleteRecursively();
    auto second = makeStandaloneProcessor();
    // The folder follows from the archive's own path; read fills it and returns a state whose
    // paths point into it.
    const auto folder = StandaloneSessionFile::mediaFolderFor (archive);
    juce::MemoryBlock opened;
    ASSERT_TRUE (StandaloneSessionFile::read (archive, folder, opened).wasOk());
    second->setStateInformation (opened.getData(), (int) opened.getSize());
    ASSERT_TRUE (test::backingTrackLoaded (*second));
    ASSERT_NE (second->getBackingTrack(), nullptr) << "the backing track plays from the unpacked file";

    const auto restored = stateTree (*second);
    const juce::File take (restored["userRecordingFilePath"].toString());
    const juce::File result (restored["processedRecordingFilePath"].toString());
    EXPECT_TRUE (take.isAChildOf (folder)) << take.getFullPathName();
    EXPECT_EQ (take.getFileName(), "take.wav") << "clips are named after their files";
    EXPECT_TRUE (result.isAChildOf (folder)) << result.getFullPathName();
    EXPECT_TRUE (take.existsAsFile() && result.existsAsFile());
    // Unpacked files are newer than nothing in particular: the media record makes the
    // restore trust the pair anyway.
    EXPECT_TRUE (second->hasProcessedAudioLoaded());
    EXPECT_NEAR (second->getRecordedSeconds(), 0.1, 1e-3);
    const auto backing = juce::JSON::parse (restored["standaloneBackingTrack"].toString());
    EXPECT_TRUE (juce::File (backing["path"].toString()).isAChildOf (folder)) << restored["standaloneBackingTrack"].toString();
    // The record pairs the result with its take, and both paths must be the unpacked ones for the
    // pair to be recognised.
    const auto sessionMedia = juce::JSON::parse (restored["standaloneSessionMedia"].toString());
    EXPECT_EQ (sessionMedia["sourcePath"].toString(), take.getFullPathName());
    EXPECT_EQ (sessionMedia["resultPath"].toString(), result.getFullPathName());

    const auto again = home.folder().getChildFile ("Again.qormsession");
    juce::MemoryBlock resaved;
    second->getStateInformation (resaved);
    ASSERT_TRUE (StandaloneSessionFile::write (resaved, again, false).wasOk());
    auto resavedContents = zipContents (again);
    // Compared in parts because children may move; everything else in the two archives, the
    // manifest included, is compared byte for byte below.
    EXPECT_EQ (statePartsOf (resavedContents.at ("state.xml")), statePartsOf (contents.at ("state.xml")));
    resavedContents.erase ("state.xml");
    auto savedMedia = contents;
    savedMedia.erase ("state.xml");
    EXPECT_EQ (resavedContents, savedMedia);
    // Written through a hidden temporary file that is gone afterwards.
    EXPECT_TRUE (home.folder().findChildFiles (juce::File::findFiles, false, ".*.tmp-*").isEmpty());
}

// The clips of the timeline keep their own states inside the main one: their audio
// travels too, and each carries its own media record.
TEST (SessionArchiveState, ClipStatesInsideTheTimelineAndJsonPropertiesHaveTheirMediaRewritten)
{
    test::TempHome home;
    const auto clipTake = test::writeTestWav (home.folder().getChildFile ("clip take.wav"), 0.3f);
    // Written at another level than the clip's take, so the two have different hashes and the
    // manifest must list 2 files.
    const auto reference = test::writeTestWav (home.folder().getChildFile ("reference.wav"), 0.4f);
    const auto notAudio = home.folder().getChildFile ("notes.txt");
    notAudio.replaceWithText ("not audio");

    juce::XmlElement clipState ("QORM");
    clipState.setAttribute ("userRecordingFilePath", clipTake.getFullPathName());
    clipState.setAttribute ("processedRecordingFilePath", "");
    juce::MemoryBlock clipBlock;
    writeBinaryXml (clipState, clipBlock);

    juce::XmlElement state ("QORM");
    state.setAttribute ("userRecordingFilePath", "");
    // A path inside JSON text inside an attribute: the path must be rewritten and the label beside
    // it left alone.
    state.setAttribute ("cloneLocalReferences", "[{\"path\":\"" + reference.getFullPathName() + "\",\"label\":\"ref\"}]");
    state.setAttribute ("notes", notAudio.getFullPathName());
    auto* clips = state.createNewChildElement ("capturedClips");
    clips->createNewChildElement ("clip")->setAttribute ("state", clipBlock.toBase64Encoding());
    juce::MemoryBlock block;
    writeBinaryXml (state, block);

    const auto archive = home.folder().getChildFile ("Clips.qormsession");
    ASSERT_TRUE (StandaloneSessionFile::write (block, archive, false).wasOk());
    EXPECT_EQ (manifestOf (archive)["media"].size(), 2);

    const auto folder = home.folder().getChildFile ("unpacked");
    juce::MemoryBlock opened;
    ASSERT_TRUE (StandaloneSessionFile::read (archive, folder, opened).wasOk());
    const auto xml = readBinaryXml (opened);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("notes"), notAudio.getFullPathName()) << "only audio files are carried";
    const auto references = juce::JSON::parse (xml->getStringAttribute ("cloneLocalReferences"));
    EXPECT_TRUE (juce::File (references[0]["path"].toString()).isAChildOf (folder));
    EXPECT_EQ (references[0]["label"].toString(), "ref");

    const auto* clip = xml->getChildByName ("capturedClips")->getChildByName ("clip");
    juce::MemoryBlock innerBlock;
    // The inner state is a block written as text, so it is decoded once to bytes and once more to
    // XML before its paths can be read.
    ASSERT_TRUE (innerBlock.fromBase64Encoding (clip->getStringAttribute ("state")));
    const auto inner = readBinaryXml (innerBlock);
    ASSERT_NE (inner, nullptr);
    const juce::File unpackedTake (inner->getStringAttribute ("userRecordingFilePath"));
    // Files unpack as folder, then hash, then name, so the folder is two levels above the file.
    EXPECT_EQ (unpackedTake.getParentDirectory().getParentDirectory(), folder);
    EXPECT_EQ (unpackedTake.getFileName(), "clip take.wav");
    EXPECT_EQ (sha256Of (unpackedTake), sha256Of (clipTake));
    const auto media = juce::JSON::parse (inner->getStringAttribute ("standaloneSessionMedia"));
    EXPECT_EQ (media["sourcePath"].toString(), unpackedTake.getFullPathName());
    // No result was named, and the record has to say so with an empty path.
    EXPECT_EQ (media["resultPath"].toString(), "");
}

TEST (SessionArchiveState, RecoveryWritesAreUserOnlyAndSavesReplaceTheFileWhole)
{
    test::TempHome home;
    const auto take = test::writeTestWav (home.folder().getChildFile ("take.wav"), 0.3f);
    const auto archive = home.folder().getChildFile ("private.qormsession");
    ASSERT_TRUE (StandaloneSessionFile::write (stateNaming (take.getFullPathName()), archive, true).wasOk());
    EXPECT_TRUE (platform::isPrivateToUser (archive));

    // Over an existing archive: the new one whole, no temporary file left beside it.
    ASSERT_TRUE (StandaloneSessionFile::write (stateNaming ({}), archive, true).wasOk());
    EXPECT_EQ (manifestOf (archive)["media"].size(), 0);
    // The pattern would also match a hidden temporary name built from the archive's own, so a
    // leftover would raise the count to 2.
    EXPECT_EQ (home.folder().findChildFiles (juce::File::findFiles, false, "*private*").size(), 1);
}

// The name a media file was saved from is outside input too: only a plain audio file
// name is kept, anything else unpacks under the hash.
TEST (SessionArchiveState, SavedFileNamesThatAreNoPlainAudioFileNameUnpackUnderTheHash)
{
    test::TempHome home;
    const auto take = test::writeTestWav (home.folder().getChildFile ("take.wav"), 0.3f);
    const auto sound = home.folder().getChildFile ("Named.qormsession");
    ASSERT_TRUE (StandaloneSessionFile::write (stateNaming (take.getFullPathName()), sound, false).wasOk());
    const auto hash = sha256Of (take);

    // A null second column means the name is turned down and the file is called by its hash with
    // .wav added. The rows try parent folders with both kinds of slash, an absolute path, a hidden
    // name, an ending that is not audio and an empty name.
    const struct { const char* name; const char* unpacked; } cases[] = {
        { "Verse 1.wav", "Verse 1.wav" },
        { "../../escape.wav", nullptr },
        { "/tmp/escape.wav", nullptr },
        { "..\\escape.wav", nullptr },
        { ".hidden.wav", nullptr },
        { "take.sh", nullptr },
        { "", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<std::pair<juce::String, juce::MemoryBlock>> entries;
        for (const auto& [name, bytes] : zipContents (sound))
        {
            auto replaced = bytes;
            if (name == "manifest.json")
            {
                auto manifest = juce::JSON::parse (bytes.toString());
                // Only the name is altered. A var element shares its object with the manifest, so
                // setting the property here changes what is written out below.
                manifest["media"][0].getDynamicObject()->setProperty ("name", c.name);
                replaced = test::textBlock (juce::JSON::toString (manifest));
            }
            entries.emplace_back (name, replaced);
        }
        const auto archive = home.folder().getChildFile ("Renamed.qormsession");
        const auto zip = test::zipOf (entries);
        ASSERT_TRUE (archive.replaceWithData (zip.getData(), zip.getSize()));

        const auto folder = home.folder().getChildFile ("unpacked");
        // Each case unpacks here, and files left by the case before would upset the count at the
        // end.
        folder.deleteRecursively();
        juce::MemoryBlock opened;
        ASSERT_TRUE (StandaloneSessionFile::read (archive, folder, opened).wasOk());
        const juce::File unpacked (readBinaryXml (opened)->getStringAttribute ("userRecordingFilePath"));
        // The parent is the hash folder whatever the name says, so "../../escape.wav" ends up as
        // the hash plus .wav in that folder and not two levels up.
        EXPECT_EQ (unpacked.getParentDirectory(), folder.getChildFile (hash));
        EXPECT_EQ (unpacked.getFileName(), c.unpacked != nullptr ? juce::String (c.unpacked) : hash + ".wav");
        EXPECT_TRUE (unpacked.existsAsFile());
        // The search goes into subfolders, so 1 means the take and nothing beside it.
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, true, "*").size(), 1);
    }
}

// A clip's state inside the state is kept as JUCE's block text, whose decoder takes
// memory for whatever count the text names: only a text of the writer's form is read.
TEST (SessionArchiveState, ClipStatesThatAreNoBlockTextPassThroughUnread)
{
    test::TempHome home;
    // In turn a negative count, the count 4 with characters the encoding does not use, a count of
    // 7 with no data, and no text at all.
    const juce::StringArray texts { "-1.AAAA", "4.A$$$$$", "7.", "" };
    juce::String state = "<QORM><capturedClips>";
    for (int i = 0; i < texts.size(); ++i)
        state << "<clip id=\"c" << i << "\" state=\"" << texts[i] << "\"/>";
    state << "</capturedClips></QORM>";
    // Put together by hand with an empty media list, so read gets these texts exactly as given.
    const auto zip = test::zipOf ({ { "manifest.json", test::textBlock ("{\"schema\": 1, \"media\": []}") },
                                    { "state.xml", test::textBlock (state) } });
    const auto archive = home.folder().getChildFile ("Clips.qormsession");
    ASSERT_TRUE (archive.replaceWithData (zip.getData(), zip.getSize()));

    juce::MemoryBlock opened;
    // Opening must succeed: a clip state that cannot be read is no reason to refuse the rest of
    // the session.
    ASSERT_TRUE (StandaloneSessionFile::read (archive, home.folder().getChildFile ("unpacked"), opened).wasOk());
    const auto xml = readBinaryXml (opened);
    ASSERT_NE (xml, nullptr);
    const auto* clips = xml->getChildByName ("capturedClips");
    ASSERT_NE (clips, nullptr);
    // The count is asserted first because getChildElement gives null past the end, and the loop
    // uses the child at once.
    ASSERT_EQ (clips->getNumChildElements(), texts.size());
    for (int i = 0; i < texts.size(); ++i)
        EXPECT_EQ (clips->getChildElement (i)->getStringAttribute ("state"), texts[i]);
}
} // namespace
} // namespace qorm
