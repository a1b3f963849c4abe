// The sign-in page as the engine renders it.
#include "tests/account/LoginPageFixture.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
TEST (WiredPage, TheSignInPagesArrowAndEllipsisReadBackAsWritten)
{
    QORM_SKIP_WITHOUT_BROWSER();
    test::LoginInBrowser page;
    page.fixture->authState = test::json (R"({"inline": true})");
    page.fixture->installAuthCallbacks();
    ASSERT_TRUE (page.waitFor ("document.documentElement.dataset.authStartup === 'ready'")) << "the page never revealed itself";

    // An evaluation that gives no value becomes an empty string, so it fails the comparison below
    // like any wrong answer would.
    const auto text = [&page] (const juce::String& expression) { return page.evaluate (expression).value_or (juce::var()).toString(); };
    EXPECT_EQ (text ("document.characterSet"), "UTF-8");
    // Code points, so that the answer's own way back cannot hide a wrong decoding.
    const struct { const char* what; const char* expression; int codePoint; } texts[] = {
        { "the back arrow", "document.querySelector('#email-back span').textContent", 0x2190 },
        { "the restore ellipsis", "document.querySelector('#session-restore p').textContent.slice(-1)", 0x2026 },
    };
    // The fallback of -1 can equal neither a length nor a code point, so a missing element or
    // failed evaluation cannot pass by accident.
    const auto number = [&page] (const juce::String& expression) { return (int) page.evaluate (expression).value_or (-1); };
    for (const auto& t : texts)
    {
        const auto expression = juce::String (t.expression);
        // Both characters take three bytes in UTF-8 but one UTF-16 unit in JavaScript. An arrow
        // read in a single-byte character set would have length 3 here.
        EXPECT_EQ (number (expression + ".length"), 1) << t.what;
        EXPECT_EQ (number (expression + ".codePointAt(0)"), t.codePoint) << t.what;
    }
    EXPECT_EQ (number ("document.getElementById('email-back').textContent.length"), 6) << "the arrow, a space and Back";
    // "Restoring your session" is 22 characters and the ellipsis makes 23. The slice above sees
    // only the last character, so this total catches stray ones before it.
    EXPECT_EQ (number ("document.querySelector('#session-restore p').textContent.length"), 23)
        << "Restoring your session and one ellipsis";
}
} // namespace
} // namespace qorm
