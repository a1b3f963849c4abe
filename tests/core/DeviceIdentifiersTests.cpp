/*
 * Checks the two identifiers kept on disk: a 64-digit hex token for the processing device, which
 * is also turned into a request header, and a version 4 UUID for the installation. The token is
 * written by an explicit call and read back, while the installation id is made on first demand
 * under a named lock and then reused. Tests that touch files create a TempHome first. Failure
 * shows as an empty string or false, so the tests check the returned value together with what is
 * left on disk.
 */
#include "core/DeviceIdentifiers.h"

#include "platform/AppFolders.h"
#include "platform/NamedLock.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qorm
{
namespace
{
// Both letter cases occur, so a change of case on the way to or from the file would show in the
// comparisons.
const juce::String digits64 = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789ABCDEF";

// ASSERT_TRUE leaves only this helper, so the calling test goes on after a failed write. The null
// line-ending argument keeps CR and LF exactly as given, which the trimming cases need.
void writeRaw (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithText (text, false, false, nullptr));
}

// The mask drops the file-type bits and leaves the permission bits. If stat fails, the zeroed
// struct gives 0, which matches neither 0600 nor 0700.
int permissionsOf (const juce::File& f)
{
    struct stat info {};
    ::stat (f.getFullPathName().toRawUTF8(), &info);
    return (int) (info.st_mode & 0777);
}

bool looksLikeVersion4Uuid (const juce::String& id)
{
    if (id.length() != 36 || id.toLowerCase() != id)
        return false;
    for (int i : { 8, 13, 18, 23 })
        if (id[i] != '-')
            return false;
    // Position 14 holds the version and position 19 the variant. In
    // 1b4e28ba-2fa1-41d2-883f-0016d3cca427 these are 4 and 8.
    return id[14] == '4' && juce::String ("89ab").containsChar (id[19]);
}
} // namespace

TEST (ProcessingDeviceToken, ReadsOnlyA64DigitTokenAfterTrimming)
{
    test::TempHome home;

    struct Case { const char* label; juce::String stored; juce::String expected; };
    // The "a g" and "inner blank" rows keep the length at 64, so only the test of the digits can
    // refuse them. Trimming works on the ends alone.
    const Case cases[] = {
        { "digits with CRLF", digits64 + "\r\n", digits64 },
        { "surrounding blanks", "  " + digits64 + "\t", digits64 },
        { "case kept", digits64.toUpperCase(), digits64.toUpperCase() },
        { "63 digits", digits64.dropLastCharacters (1), {} },
        { "65 digits", digits64 + "0", {} },
        { "a g", digits64.dropLastCharacters (1) + "g", {} },
        { "inner blank", digits64.replaceSection (32, 1, " "), {} },
        { "empty", {}, {} },
    };

    for (auto& c : cases)
    {
        // The same file is rewritten for each row, so a value remembered from an earlier read
        // would fail the next one.
        writeRaw (processingDeviceTokenFile(), c.stored);
        EXPECT_EQ (readProcessingDeviceToken(), c.expected) << c.label;
        EXPECT_EQ (processingDeviceHeader(),
                   c.expected.isEmpty() ? juce::String() : "X-Qorm-Processing-Device: " + c.expected + "\r\n")
            << c.label;
    }

    processingDeviceTokenFile().deleteFile();
    EXPECT_EQ (readProcessingDeviceToken(), "");
    EXPECT_EQ (processingDeviceHeader(), "");
}

// Writing is stricter than reading: nothing is trimmed, so a token with a line end or a leading
// blank is refused although the reader would accept it from the file.
TEST (ProcessingDeviceToken, WritesExactly64BytesUserOnlyAndRefusesAnythingElse)
{
    test::TempHome home;
    const auto file = processingDeviceTokenFile();
    EXPECT_EQ (file.getFileName(), "processing-device-v1.dat");
    EXPECT_EQ (file.getParentDirectory(), platform::userDataFolder());

    ASSERT_TRUE (writeProcessingDeviceToken (digits64));
    EXPECT_EQ (file.getSize(), 64);
    EXPECT_EQ (file.loadFileAsString(), digits64);
    EXPECT_EQ (permissionsOf (file), 0600);
    EXPECT_EQ (permissionsOf (file.getParentDirectory()), 0700);
    EXPECT_EQ (readProcessingDeviceToken(), digits64);

    // The last value has 64 characters but 65 bytes in UTF-8, so a check of the character count
    // alone would let it through.
    for (auto bad : { juce::String(), digits64.dropLastCharacters (1), digits64 + "\n", " " + digits64,
                      digits64.dropLastCharacters (1) + juce::String::charToString (0xe9) })
    {
        EXPECT_FALSE (writeProcessingDeviceToken (bad)) << bad;
        EXPECT_EQ (file.loadFileAsString(), digits64) << "a refused token must leave the file alone";
    }

    const auto other = juce::String::repeatedString ("f", 64);
    ASSERT_TRUE (writeProcessingDeviceToken (other));
    EXPECT_EQ (readProcessingDeviceToken(), other);
    EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 1)
        << "no temporary file left behind";
}

TEST (ProcessingDeviceToken, HexTestCountsCharactersNotBytes)
{
    EXPECT_TRUE (isHexToken64 (digits64));
    // 32 two-byte characters are 64 bytes but not 64 characters.
    EXPECT_FALSE (isHexToken64 (juce::String::repeatedString (juce::String::charToString (0xe9), 32)));
    EXPECT_FALSE (isHexToken64 (juce::String::repeatedString (juce::String::charToString (0xff10), 64)))
        << "full-width digits are not hexadecimal digits";
}

TEST (InstallationId, FileContentsThatCountAsMissing)
{
    test::TempHome home;
    const auto file = home.folder().getChildFile ("creator-installation-v1.id");
    const juce::String good = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

    struct Case { const char* label; juce::String stored; bool valid; };
    const Case cases[] = {
        { "lower-case dashed", good, true },
        { "trailing line end", good + "\r\n", true },
        { "all zeros", "00000000-0000-0000-0000-000000000000", false },
        { "upper case", good.toUpperCase(), false },
        { "misplaced dash", "1b4e28ba2-fa1-41d2-883f-0016d3cca427", false },
        { "no dashes", good.removeCharacters ("-"), false },
        { "braces", "{" + good + "}", false },
        { "not hex", "1b4e28ba-2fa1-41d2-883f-0016d3cca42g", false },
        { "empty", {}, false },
    };

    for (auto& c : cases)
    {
        writeRaw (file, c.stored);
        // This read has to come before installationId, which replaces a damaged file with a fresh
        // id and would hide what the stored text was worth.
        EXPECT_EQ (readInstallationIdFile (file), c.valid ? good : juce::String()) << c.label;

        const auto id = installationId (home.folder());
        if (c.valid)
        {
            EXPECT_EQ (id, good) << c.label;
        }
        else
        {
            EXPECT_TRUE (looksLikeVersion4Uuid (id)) << c.label << ": " << id;
            EXPECT_EQ (file.loadFileAsString(), id) << c.label << ": a damaged file is replaced";
        }
    }
}

TEST (InstallationId, IsMadeOnceAndKept)
{
    test::TempHome home;
    // The test does not create this folder, so the first call has to make it as well as the file.
    const auto folder = home.folder().getChildFile ("QORM");
    const auto file = folder.getChildFile ("creator-installation-v1.id");

    const auto first = installationId (folder);
    ASSERT_TRUE (looksLikeVersion4Uuid (first)) << first;
    EXPECT_EQ (file.getSize(), 36);
    EXPECT_EQ (file.loadFileAsString(), first);
    EXPECT_EQ (installationId (folder), first);
    EXPECT_EQ (readInstallationIdFile (file), first);

    EXPECT_NE (installationId (home.folder().getChildFile ("elsewhere")), first);
}

TEST (InstallationId, DoesNotWaitWhileAnotherHolderCreatesIt)
{
    test::TempHome home;
    const auto file = home.folder().getChildFile ("creator-installation-v1.id");

    // The lock name is derived from the full path of the id file, so it must be built from the
    // same path that installationId uses, or the two would not meet.
    platform::NamedLock other (installationIdLockName (file.getFullPathName()));
    ASSERT_TRUE (other.enter (0));
    // With the lock taken, the answer is an empty string and no file appears. That is not final:
    // the call after exit makes the id.
    EXPECT_EQ (installationId (home.folder()), "");
    EXPECT_FALSE (file.exists());
    other.exit();

    EXPECT_TRUE (looksLikeVersion4Uuid (installationId (home.folder())));
}

TEST (InstallationId, EmptyWhenTheFolderCannotBeMade)
{
    test::TempHome home;
    // A plain file stands where the parent folder would have to be, so the folder below it cannot
    // be created.
    const auto blocker = home.folder().getChildFile ("plain-file");
    writeRaw (blocker, "x");
    EXPECT_EQ (installationId (blocker.getChildFile ("QORM")), "");
}

TEST (InstallationId, LockNameHashesThePathsCodePoints)
{
    // The hash starts at 0 and for each code point multiplies by 101 and adds it: 97 * 101 + 98 =
    // 9895, which is 26a7 in hex. An empty path therefore gives 0.
    EXPECT_EQ (installationIdLockName ("ab"), "qorm-creator-installation-26a7");
    EXPECT_EQ (installationIdLockName (""), "qorm-creator-installation-0");

    // Wraps at 64 bits; code points, not UTF-8 bytes.
    EXPECT_EQ (installationIdLockName (juce::String::repeatedString ("z", 40)), "qorm-creator-installation-7b461dd1d5e048f0");
    // The three code points are 47, 233 and 128512: 47 * 101 + 233 = 4980, then 4980 * 101 +
    // 128512 = 631492, or 9a2c4 in hex. Hashing the seven UTF-8 bytes would give another name.
    EXPECT_EQ (installationIdLockName (juce::String (juce::CharPointer_UTF8 ("/\xc3\xa9\xf0\x9f\x98\x80"))),
               "qorm-creator-installation-9a2c4");
}
} // namespace qorm
