/*
 * Checks which addresses count as pages of the configured site, and that the editor hands only
 * those to its link opener. A ServiceAddressScope sets the API and site addresses for a test, and
 * isWorkspaceSiteUrl() judges each address against the site one. Tables pair addresses with the
 * expected answer, and the last test goes through a real editor with an opener that records what
 * it receives.
 */
#include "editor/WorkspaceSiteUrl.h"
#include "tests/editor/EditorTestHost.h"
#include "tests/support/ServiceAddressScope.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
// An address of the given length in code points on the site: the padding is "é", two
// bytes each in UTF-8, so a byte count would refuse the longest one.
juce::String siteAddressOfLength (int length)
{
    // The start is 18 characters, so a length of 2048 takes 2030 padding characters and comes to
    // 4078 bytes. The length must be at least 18.
    const juce::String start ("https://qorm.test/");
    return start + juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), length - start.length());
}

TEST (SiteUrl, AcceptsOnlyHttpsPagesOfTheSiteHost)
{
    const test::ServiceAddressScope addresses ({ "https://api.qorm.test", "https://qorm.test" });
    const struct { juce::String address; bool accepted; } cases[] = {
        { "https://www.qorm.test/voices/library", true },
        { "https://QORM.TEST?tab=news", true },
        { "https://qorm.test#top", true },
        { "https://qorm.test", true },
        { siteAddressOfLength (2048), true },
        { siteAddressOfLength (2049), false },
        { "http://qorm.test/", false },
        { "HTTPS://qorm.test/", false },
        { "https://qorm.test.other.example/", false },
        { "https://qorm.testing/", false },
        { "https://www.www.qorm.test/", false },
        { "https://api.qorm.test/", false },
        { "https://qorm.test:8443/", false },
        { "https://user@qorm.test/", false },
        { "https://other.example/?next=https://qorm.test/", false },
        { "file:///etc/passwd", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isWorkspaceSiteUrl (c.address), c.accepted) << c.address.substring (0, 80);

    // The host is the setting's, not a built-in one.
    const test::ServiceAddressScope moved ({ "https://api.qorm.test", "https://staging.qorm.test/" });
    // The newer scope takes over while the first is still alive, and the slash at the end of its
    // address makes no difference.
    EXPECT_TRUE (isWorkspaceSiteUrl ("https://staging.qorm.test/news"));
    EXPECT_FALSE (isWorkspaceSiteUrl ("https://qorm.test/news"));
}

// A site on this computer speaks plain http; only there, and only its own host.
TEST (SiteUrl, AcceptsPlainHttpOnlyFromALoopbackSiteSetting)
{
    // Scheme and port must both match the setting, and an https setting does not admit http.
    // "127.example.com" only begins like a loopback address and is refused.
    const struct { juce::String site, address; bool accepted; } cases[] = {
        { "http://127.0.0.1:8765", "http://127.0.0.1:8765/browser-sign-in#request=abc", true },
        { "http://localhost:8765", "http://localhost:8765/", true },
        { "http://127.0.0.1:8765", "https://127.0.0.1:8765/", false },
        { "http://127.0.0.1:8765", "http://127.0.0.1:9999/", false },
        { "http://127.0.0.1:8765", "http://other.example/", false },
        { "http://qorm.test", "http://qorm.test/", false },
        { "http://127.example.com", "http://127.example.com/", false },
        { "https://127.0.0.1:8765", "http://127.0.0.1:8765/", false },
    };
    for (const auto& c : cases)
    {
        const test::ServiceAddressScope addresses ({ "https://api.qorm.test", c.site });
        EXPECT_EQ (isWorkspaceSiteUrl (c.address), c.accepted) << c.site << " " << c.address;
    }
}

TEST (SiteUrl, EditorOpensOnlySitePagesThroughItsLinkOpener)
{
    const test::ServiceAddressScope addresses ({ "https://api.qorm.test", "https://qorm.test" });
    test::EditorHost host;
    auto& editor = host.open();

    juce::StringArray opened;
    // The opener's answer, captured by reference, so changing it later affects the opener already
    // installed.
    bool opens = true;
    editor.setLinkOpener ([&] (const juce::URL& url) { opened.add (url.toString (true)); return opens; });

    EXPECT_TRUE (editor.openSiteAddress ("https://www.qorm.test/sign-in?from=app"));
    EXPECT_FALSE (editor.openSiteAddress ("https://other.example/sign-in"));
    EXPECT_FALSE (editor.openSiteAddress ("http://qorm.test/sign-in"));
    opens = false;
    // The address is accepted and reaches the opener, but the opener reports failure, and that
    // becomes the editor's result.
    EXPECT_FALSE (editor.openSiteAddress ("https://qorm.test/help"));
    // Both accepted addresses are listed, including the one that failed to open. The two refused
    // ones never got as far as the opener.
    EXPECT_EQ (opened, juce::StringArray ({ "https://www.qorm.test/sign-in?from=app", "https://qorm.test/help" }));
}
} // namespace
} // namespace qorm
