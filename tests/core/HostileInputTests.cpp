/*
 * Hands ids, file names, saved states and audio headers that are malformed or misleading to the
 * code that takes them in, and checks that they are refused while honest input still passes. These
 * tests are mostly tables, where a row holds a label, an input and the expected verdict, and a
 * loop prints the label on failure. The last test turns to temporary files: who may read them,
 * where they lie and when they disappear. Tests that work with folders set up a TempHome before
 * they build any path.
 */
#include "core/AudioFormats.h"
#include "core/AudioWriters.h"
#include "core/BinaryXml.h"
#include "core/PlainFileName.h"
#include "core/PrivateTemporaryFile.h"
#include "core/UuidText.h"
#include "core/Wav16.h"
#include "platform/AppFolders.h"
#include "tests/support/HostileFixtures.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qorm
{
namespace
{
namespace hostile = test::hostile;

TEST (HostileInput, OnlyCanonicalUuidsPassTheIdCheck)
{
    test::TempHome home;
    const auto folder = home.folder().getChildFile ("Clone references");
    // At 36 characters the climb is as long as a canonical UUID, so a check of length alone would
    // let it pass. The two asserts prove the fixture first: getChildFile resolves the parent steps
    // and really arrives at take.wav. Without them, the refusal below might be due to a badly
    // built id.
    const auto climb = hostile::climbingId (folder, home.folder().getChildFile ("Music/take.wav"));
    ASSERT_EQ (climb.length(), 36);
    ASSERT_EQ (folder.getChildFile ("reference-" + climb + ".wav"), home.folder().getChildFile ("Music/take.wav"))
        << "the fixture climbs to the file";

    // Most refused rows are near misses. The moved dash, the dot padding, the braces and the
    // full-width digit all keep 36 characters, so the dash positions and the digits themselves
    // have to be checked. The full-width digit also rules out a test that accepts any Unicode
    // digit.
    const struct { const char* what; juce::String text; bool passes; } cases[] {
        { "lower case", "0f8fad5b-d9cb-469f-a165-70867728950e", true },
        { "upper case", "0F8FAD5B-D9CB-469F-A165-70867728950E", true },
        { "mostly zero", "00000000-0000-0000-0000-000000000001", true },
        { "nil", "00000000-0000-0000-0000-000000000000", false },
        { "a climb out of the folder", climb, false },
        { "a dash moved", "0f8fad5bd-9cb-469f-a165-70867728950e", false },
        { "no dashes, padded", "0f8fad5bd9cb469fa16570867728950e....", false },
        { "a letter past f", "0f8fad5b-d9cb-469f-a165-70867728950g", false },
        { "braces", "{f8fad5b-d9cb-469f-a165-70867728950}", false },
        { "one short", "0f8fad5b-d9cb-469f-a165-70867728950", false },
        { "one over", "0f8fad5b-d9cb-469f-a165-70867728950ea", false },
        { "a full-width digit", juce::String::fromUTF8 ("0f8fad5b-d9cb-469f-a165-70867728950\xef\xbc\x91"), false },
        { "empty", "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isNonNilUuidText (c.text), c.passes) << c.what;
}

TEST (HostileInput, AFileNameFromOutsideStaysDirectlyInsideItsFolder)
{
    test::TempHome home;
    const auto folder = home.folder().getChildFile ("Backing Tracks");
    // Names are refused, not repaired: a/b.wav gives no file at all, not b.wav. The backslash is
    // refused even where the file system treats it as an ordinary character. 256 characters is one
    // more than the 255 bytes that common Linux file systems allow for a name.
    const struct { const char* what; juce::String name; bool inside; } cases[] {
        { "a plain name", "QORM 3f2a.wav", true },
        { "a name beyond ASCII", juce::String::fromUTF8 ("Stimme \xc3\xbc.wav"), true },
        { "dots inside a name", "take..1.wav", true },
        { "the parent", "..", false },
        { "the folder itself", ".", false },
        { "a climb", "../../.bashrc", false },
        { "a sub-folder", "a/b.wav", false },
        { "a backslash", "..\\..\\x.wav", false },
        { "an absolute path", "/etc/passwd", false },
        { "a line break", "a\nb.wav", false },
        { "a zero byte's stand-in", juce::String::charToString (0x1f) + "x", false },
        { "nothing", "", false },
        { "longer than a file system takes", juce::String::repeatedString ("a", 256), false },
    };
    for (const auto& c : cases)
    {
        const auto file = childFileInside (folder, c.name);
        // An empty juce::File stands for refusal, so callers have to test for it before they use
        // the result.
        EXPECT_EQ (file != juce::File(), c.inside) << c.what;
        if (c.inside)
        {
            // The accepted name must also arrive unchanged, dots and non-ASCII letters included,
            // or the file could not be found again under the name that was asked for.
            EXPECT_EQ (file.getParentDirectory(), folder) << c.what;
            EXPECT_EQ (file.getFileName(), c.name) << c.what;
        }
    }
    EXPECT_EQ (childFileInside (juce::File(), "a.wav"), juce::File()) << "no folder, no file";
}

TEST (HostileInput, AStateWithADeclarationIsRefusedBeforeItIsParsed)
{
    // The rows vary the letter case and the place of the declaration, so a search for an
    // upper-case DOCTYPE at the start of the text would not be enough.
    const struct { const char* what; juce::String text; } declared[] {
        { "a self-referring entity", hostile::selfReferringEntityState() },
        { "an external entity", "<!DOCTYPE savedParams [<!ENTITY f SYSTEM \"/etc/passwd\">]><savedParams a=\"&f;\"/>" },
        { "a document type in lower case", "<!doctype savedParams><savedParams/>" },
        { "an entity after the root's start", "<savedParams><!ENTITY x \"y\"></savedParams>" },
    };
    for (const auto& c : declared)
    {
        juce::String refusal;
        EXPECT_EQ (readBinaryXml (hostile::binaryState (c.text), &refusal), nullptr) << c.what;
        // The exact message matters: a null result alone could also come from a parser that failed
        // later, after it had begun to work on the entities.
        EXPECT_EQ (refusal, juce::String (binaryXmlDeclarationRefusal)) << c.what;
    }

    // Attribute text that reads like a declaration is escaped in a state, and reads.
    juce::XmlElement state ("savedParams");
    // Writing the element turns each < into &lt;, so the stored text contains no declaration, and
    // parsing restores the original characters.
    state.setAttribute ("note", "<!DOCTYPE x> <!ENTITY y>");
    juce::MemoryBlock block;
    writeBinaryXml (state, block);
    juce::String refusal;
    const auto read = readBinaryXml (block, &refusal);
    ASSERT_NE (read, nullptr) << refusal;
    EXPECT_EQ (read->getStringAttribute ("note"), "<!DOCTYPE x> <!ENTITY y>");
}

TEST (HostileInput, AHeaderThatClaimsMoreAudioThanItsBytesHoldIsCaught)
{
    // One second of silence packs into far fewer FLAC bytes than its raw samples take. The honest
    // FLAC row therefore fails if the length check expects uncompressed size from a compressed
    // format.
    juce::AudioBuffer<float> second (1, 44100);
    second.clear();
    const auto honestWav = encodeWav16 (second, 44100.0);
    juce::MemoryBlock honestFlac;
    {
        // The scope ends the writer and its stream before the block is copied into the table. The
        // writer finishes the file when it is destroyed, and the memory stream trims the block to
        // the written length.
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::OutputStream> out = std::make_unique<juce::MemoryOutputStream> (honestFlac, false);
        const auto writer = makeAudioWriter (flac, out, 44100.0, 1, 16, 5);
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (second, 0, second.getNumSamples()));
    }

    // The claims run from 44100 * 4 * 3600 = 635,040,000 bytes down to a single frame of 4. Even
    // that one is too much, because a 44-byte WAV is all header and has no audio after it.
    const struct { const char* what; juce::MemoryBlock bytes; bool fits; } cases[] {
        { "a WAV that holds its audio", honestWav, true },
        { "a 44-byte WAV that claims an hour", hostile::lyingWav (44100u * 4u * 3600u), false },
        { "a 44-byte WAV that claims one frame", hostile::lyingWav (4u), false },
        { "a FLAC that holds its audio", honestFlac, true },
        { "a 42-byte FLAC that claims thirteen hours", hostile::lyingFlac (0x7fffffffu), false },
    };
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    for (const auto& c : cases)
    {
        // The stream refers to the row's bytes without copying them, so the row has to outlive the
        // reader.
        std::unique_ptr<juce::AudioFormatReader> reader (
            formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (c.bytes, false)));
        // A false header still opens, so getting a reader proves nothing about the length. Only
        // the comparison with the real byte count catches the claim.
        ASSERT_NE (reader, nullptr) << c.what;
        EXPECT_EQ (claimedLengthFits (*reader, (juce::int64) c.bytes.getSize()), c.fits) << c.what;
    }
}

TEST (HostileInput, TemporaryFilesAreTheUsersOnlyAndGoWithTheirObject)
{
    test::TempHome home;
    // Keeps the path beyond the inner scope, so that the file's removal can be checked once its
    // object is gone.
    juce::File kept;
    {
        PrivateTemporaryFile temporary (".wav");
        ASSERT_NE (temporary.getFile(), juce::File());
        ASSERT_TRUE (temporary.write ("RIFF", 4));
        kept = temporary.getFile();
        EXPECT_EQ (kept.getParentDirectory(), platform::temporaryFolder());
        EXPECT_EQ (kept.getFileExtension(), ".wav");

        struct stat info {};
        ASSERT_EQ (::stat (kept.getFullPathName().toRawUTF8(), &info), 0);
        // The mask removes the file type bits that stat also puts in st_mode. What remains is read
        // and write for the owner alone; the folder has 0700 because entering a folder needs the
        // execute bit.
        EXPECT_EQ (info.st_mode & 0777, 0600u);
        ASSERT_EQ (::stat (platform::temporaryFolder().getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0700u);
        EXPECT_TRUE (kept.isAChildOf (platform::userDataFolder())) << "never the shared temporary folder";
    }
    EXPECT_FALSE (kept.exists());

    // A suffix from the page that would leave the folder gives no file to write.
    for (const auto* suffix : { "./../../../Music/x.wav", "/x", ".wav\n" })
    {
        // Construction still succeeds with a refused suffix, but the object holds no file. Callers
        // learn of it from the empty getFile() or from write() returning false.
        PrivateTemporaryFile temporary (suffix);
        EXPECT_EQ (temporary.getFile(), juce::File()) << suffix;
        EXPECT_FALSE (temporary.write ("RIFF", 4)) << suffix;
    }
}
} // namespace
} // namespace qorm
