/*
 * Saves and opens sessions whose states came from someone else, and checks what
 * StandaloneSessionFile lets through. One test fills a state with audio paths, some in fields that
 * mean audio and some elsewhere, writes it to an archive and compares the hashes found there with
 * the two sets it noted while making the files. The other takes a good archive, swaps its
 * state.xml for a text that declares a document type, and expects read to fail with nothing
 * unpacked.
 */
#include "standalone/StandaloneSessionFile.h"
#include "tests/standalone/SessionTestSupport.h"
#include "tests/support/HostileFixtures.h"
#include "tests/support/TempHome.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <set>

namespace qorm
{
namespace
{
// Lower case, to match the hashes in the manifest and in the names of the media entries.
juce::String hashOf (const juce::File& file) { return juce::SHA256 (file).toHexString().toLowerCase(); }

juce::String json (const juce::var& value) { return juce::JSON::toString (value, true); }

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto made = juce::DynamicObject::Ptr (new juce::DynamicObject());
    for (const auto& [name, value] : members)
        made->setProperty (name, value);
    // The var takes its own reference, so the object outlives the pointer that made it.
    return juce::var (made.get());
}

// A session someone else made names the user's private recordings in places no field
// of a state means audio; saving it again must not carry them off.
TEST (HostileInput, ASessionSaveCarriesOnlyTheAudioOfTheStatesKnownFields)
{
    test::TempHome home;
    int made = 0;
    // Each file gets its own level, 0.01 for the first, 0.02 for the second, so no two share a
    // hash. With equal contents a private file could not be told from a carried one.
    const auto audio = [&] (const char* name) { return test::writeTestWav (home.folder().getChildFile (name), 0.01f * (float) ++made); };

    std::set<juce::String> known, secret;
    const auto carried = [&] (const char* name) { const auto f = audio (name); known.insert (hashOf (f)); return f.getFullPathName(); };
    const auto privateFile = [&] (const char* name) { const auto f = audio (name); secret.insert (hashOf (f)); return f.getFullPathName(); };

    juce::XmlElement clipState ("savedParams");
    clipState.setAttribute ("userRecordingFilePath", carried ("clip take.wav"));
    // A clip's state is held to the same rule as the session's: audio named by a field it does not
    // know stays out.
    clipState.setAttribute ("futureField", privateFile ("private in a clip.wav"));
    juce::MemoryBlock clipBlock;
    writeBinaryXml (clipState, clipBlock);

    juce::XmlElement state ("savedParams");
    state.setAttribute ("userRecordingFilePath", carried ("take.wav"));
    state.setAttribute ("processedRecordingFilePath", carried ("result.wav"));
    // The rule works by member, not by property: of this one object the path is carried and the
    // artwork is not.
    state.setAttribute ("standaloneBackingTrack", json (object ({ { "id", "b1" }, { "path", carried ("song.wav") },
                                                                 { "artwork", privateFile ("private art.wav") } })));
    state.setAttribute ("cloneLocalReferences", json (object ({ { "references", juce::Array<juce::var> {
        object ({ { "path", carried ("excerpt.wav") }, { "sourcePath", carried ("source.wav") },
                  { "note", privateFile ("private note.wav") } }) } } })));
    state.setAttribute ("processedFileRecovery", json (object ({ { "sourcePath", carried ("recovery source.wav") },
                                                                { "resultPath", carried ("recovery result.wav") } })));
    state.setAttribute ("workspace", json (object ({
        { "localClips", juce::Array<juce::var> { object ({ { "id", "c1" }, { "sourcePath", carried ("local clip.wav") },
                                                           { "cover", privateFile ("private cover.wav") } }) } },
        { "localResults", juce::Array<juce::var> { object ({ { "jobId", "j1" }, { "resultPath", carried ("local result.wav") },
            { "resultRecovery", object ({ { "sourcePath", carried ("result source.wav") } }) } }) } },
        { "notes", privateFile ("private in the clip record.wav") } })));
    state.setAttribute ("voice", privateFile ("private as a voice.wav"));
    state.setAttribute ("someLaterFeature", privateFile ("private unknown.wav"));
    state.setAttribute ("standaloneVocalLane", json (object ({ { "impulse", privateFile ("private impulse.wav") } })));
    state.createNewChildElement ("PARAM")->setAttribute ("path", privateFile ("private in a parameter.wav"));
    auto* clips = state.createNewChildElement ("capturedClips");
    clips->createNewChildElement ("clip")->setAttribute ("state", clipBlock.toBase64Encoding());
    juce::MemoryBlock block;
    writeBinaryXml (state, block);

    const auto archive = home.folder().getChildFile ("Sent to me.qormsession");
    ASSERT_TRUE (StandaloneSessionFile::write (block, archive, false).wasOk());

    const auto contents = test::zipContents (archive);
    std::set<juce::String> listed;
    const auto manifest = juce::JSON::parse (contents.at ("manifest.json").toString());
    for (const auto& entry : *manifest["media"].getArray())
        listed.insert (entry["sha256"].toString());
    // Equality checks both ways: a carried file that is missing fails it, and so does any file
    // that should not be listed.
    EXPECT_EQ (listed, known);
    for (const auto& [name, bytes] : contents)
    {
        if (name.startsWith ("media/"))
        {
            // Looks at the stored entries too, since a file could be packed without being listed.
            // After "media/" come the 64 hex digits of a SHA-256, then the extension, so the cut
            // leaves the bare hash.
            EXPECT_EQ (secret.count (name.fromFirstOccurrenceOf ("media/", false, false).substring (0, 64)), 0u) << name;
        }
    }

    // What the unknown fields name stays as it was: a path on the sender's computer.
    const auto stateText = contents.at ("state.xml").toString();
    EXPECT_TRUE (stateText.contains (home.folder().getChildFile ("private unknown.wav").getFullPathName()));
    EXPECT_FALSE (stateText.contains (home.folder().getChildFile ("take.wav").getFullPathName()));
}

// A state that declares a document type is refused with its own sentence before any of
// the session's audio is unpacked, at the top of the session or inside a clip.
TEST (HostileInput, ASessionWhoseStateDeclaresADocumentTypeIsRefused)
{
    test::TempHome home;
    const auto take = test::writeTestWav (home.folder().getChildFile ("take.wav"), 0.3f);
    juce::XmlElement plain ("savedParams");
    plain.setAttribute ("userRecordingFilePath", take.getFullPathName());
    juce::MemoryBlock block;
    writeBinaryXml (plain, block);
    // A good session is saved first, so that there is real audio to unpack and only the state
    // differs.
    const auto sound = home.folder().getChildFile ("Sound.qormsession");
    ASSERT_TRUE (StandaloneSessionFile::write (block, sound, false).wasOk());

    // Here the outer text is plain and the declaration sits in the clip's encoded block, so that
    // block has to be decoded and checked before any media is written out.
    const auto clipText = "<savedParams><capturedClips><clip state=\""
                          + test::hostile::binaryState (test::hostile::selfReferringEntityState()).toBase64Encoding()
                          + "\"/></capturedClips></savedParams>";
    for (const auto& stateText : { juce::String (test::hostile::selfReferringEntityState()), clipText })
    {
        std::vector<std::pair<juce::String, juce::MemoryBlock>> entries;
        for (const auto& [name, bytes] : test::zipContents (sound))
            entries.emplace_back (name, name == "state.xml" ? test::textBlock (stateText) : bytes);
        const auto archive = home.folder().getChildFile ("Declared.qormsession");
        const auto zip = test::zipOf (entries);
        ASSERT_TRUE (archive.replaceWithData (zip.getData(), zip.getSize()));

        // Both rounds use this folder; a refusal must not create it, so the second round starts
        // without it as well.
        const auto folder = home.folder().getChildFile ("unpacked");
        juce::MemoryBlock opened;
        const auto result = StandaloneSessionFile::read (archive, folder, opened);
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains ("declares a document type")) << result.getErrorMessage();
        EXPECT_FALSE (folder.exists()) << "audio was unpacked";
        EXPECT_TRUE (opened.isEmpty());
    }
}
} // namespace
} // namespace qorm
