#include "platform/SystemBrowser.h"
#include "tests/support/StandInOpener.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qorm
{
namespace
{
using test::StandInOpener;

// One row of the table. The opened pointer owns nothing, so the strings whose c_str() it takes
// must live as long as the table.
struct AddressCase
{
    const char* what;
    std::string address;
    const char* opened;   // the one argument the opener gets; nullptr: refused, nothing starts
};

TEST (HostileInput, AnAddressReachesTheOpenerAsOneEncodedArgumentOrNotAtAll)
{
    StandInOpener opener;
    // The addresses carry a command that would create this file. If a shell ever interpreted one
    // of them, the file would exist at the end.
    const auto canary = opener.home.folder().getChildFile ("canary");
    const auto touch = "touch " + canary.getFullPathName().toStdString();
    const auto touchEncoded = "touch%20" + canary.getFullPathName().toStdString();

    const std::string page = "https://qorm.test/news";
    const std::string quoted = page + "\"$(" + touch + ")\"";
    // Quotes become %22, the dollar sign %24 and spaces %20, while the brackets stay as they are.
    // A backtick becomes %60 and a single quote %27 in the strings below.
    const std::string quotedOpened = page + "%22%24(" + touchEncoded + ")%22";
    const std::string ticked = page + "?q=`" + touch + "`&v=$HOME";
    const std::string tickedOpened = page + "?q=%60" + touchEncoded + "%60&v=%24HOME";
    const std::string single = page + "?q=';" + touch + ";'";
    const std::string singleOpened = page + "?q=%27;" + touchEncoded + ";%27";

    // The line break and the tab are encoded too, so the address stays one line and one argument.
    const std::string lineOpened = page + "%0A" + touchEncoded + "%09";

    const std::vector<AddressCase> cases {
        { "a plain link", "https://qorm.test/news?id=7#top", "https://qorm.test/news?id=7#top" },
        { "a quote that ends the shell's quoting", quoted, quotedOpened.c_str() },
        { "backticks and a variable", ticked, tickedOpened.c_str() },
        { "single quotes", single, singleOpened.c_str() },
        { "a line break and a tab", page + "\n" + touch + "\t", lineOpened.c_str() },
        { "text beyond ASCII", "https://qorm.test/stimmen/\xc3\xbc" "ber", "https://qorm.test/stimmen/%C3%BCber" },
        { "escapes kept, a bare percent escaped", "https://qorm.test/a%20b/100%", "https://qorm.test/a%20b/100%25" },
        { "the scheme in capitals", "HTTPS://qorm.test/", "https://qorm.test/" },
        { "a loopback port", "http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x" },
        { "an IPv6 host", "http://[::1]:8080/", "http://[::1]:8080/" },
        { "a local file", "file:///etc/passwd", nullptr },
        { "a script", "javascript:alert(1)", nullptr },
        { "a settings page", "ms-settings:privacy-microphone", nullptr },
        { "no host", "https:///etc/passwd", nullptr },
        { "nothing after the scheme", "https://", nullptr },
        { "a space in the host", "https://qorm test/", nullptr },
        { "a quote in the host", "https://qorm.test\"$(" + touch + ")\"", nullptr },
        { "a host beyond ASCII", "https://b\xc3\xbc" "cher.test/", nullptr },
        { "a port out of range", "https://qorm.test:99999/", nullptr },
        { "a port that is no number", "https://qorm.test:$(id)/", nullptr },
        { "a leading space", " https://qorm.test/", nullptr },
        { "a leading option", "--help", nullptr },
        { "an address no browser takes", "https://qorm.test/" + std::string (9000, 'a'), nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto address = juce::String::fromUTF8 (c.address.data(), (int) c.address.size());
        const auto started = platform::openInSystemBrowser (address);
        if (c.opened == nullptr)
        {
            // A refusal has to show in three places: the return value, an empty result from
            // browserAddress, and no start of the opener within 200 ms.
            EXPECT_FALSE (started);
            EXPECT_EQ (platform::browserAddress (address), juce::String());
            EXPECT_FALSE (opener.nextStart (200).has_value()) << "the opener started";
            continue;
        }
        EXPECT_TRUE (started);
        const auto args = opener.nextStart();
        ASSERT_TRUE (args.has_value()) << "the opener did not start";
        // Comparing the whole array also proves that there was exactly one argument.
        EXPECT_EQ (*args, juce::StringArray (juce::String::fromUTF8 (c.opened)));
    }
    EXPECT_FALSE (canary.exists()) << "a command ran";
}

TEST (HostileInput, OnlyAnOpenerInAnAbsoluteFolderOfThePathIsStarted)
{
    StandInOpener opener;
    // The current folder belongs to the whole process, so it is put back at the end for the tests
    // that follow.
    const auto previousFolder = juce::File::getCurrentWorkingDirectory();

    // The opener in the current folder, the path naming that folder only relatively.
    ASSERT_TRUE (opener.folder.setAsCurrentWorkingDirectory());
    ::setenv ("PATH", ".:bin", 1);
    // The opener is right there in the current folder, but "." and "bin" are relative entries and
    // must be passed over.
    EXPECT_FALSE (platform::openInSystemBrowser (juce::String ("https://qorm.test/")));
    EXPECT_FALSE (opener.nextStart (200).has_value());

    ::setenv ("PATH", ("/nonexistent:" + opener.folder.getFullPathName()).toRawUTF8(), 1);
    // The missing first folder is skipped and the absolute one after it is used. This call takes a
    // juce::URL instead of a string, and the space still reaches the opener as %20.
    EXPECT_TRUE (platform::openInSystemBrowser (juce::URL ("https://qorm.test/a b")));
    const auto args = opener.nextStart();
    ASSERT_TRUE (args.has_value());
    EXPECT_EQ (*args, juce::StringArray ("https://qorm.test/a%20b"));
    previousFolder.setAsCurrentWorkingDirectory();
}
} // namespace
} // namespace qorm
