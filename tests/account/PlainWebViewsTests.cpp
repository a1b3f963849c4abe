/*
 * Drives the login and library web views through their page callbacks by hand, without loading a
 * real page, and compares what they answer and call back. Each callback appends a line to one
 * shared list, which the tests clear before a step and read after it. A view first has to be told
 * that a page of the site finished loading, because it follows the program's own links only from
 * such a page. Tests that create the views are skipped when there is no browser.
 */
#include "account/gui/AccountViews.h"
#include "core/ProductVersion.h"
#include "platform/AppFolders.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/gui/BrowserChild.h"

#include <gtest/gtest.h>

#include <memory>

namespace qorm
{
namespace
{
constexpr const char* site = "https://site.test";

// The two views with the browser's calls made by the test, as the page double of a
// view without a bridge: the view's answers and what it called back are recorded.
struct PlainViews
{
    PlainViews()
    {
        // This object lives until the constructor returns, so it covers the creation of both views
        // and nothing after it.
        test::ScopedStandaloneBrowserChild standaloneChild;
        // The callbacks capture this object's address, so it must not be copied or moved while the
        // views live.
        login = std::make_unique<LoginWebComponent> ("about:blank", [this] { calls.add ("close"); }, juce::String());
        // One selectvoice link fires two of these callbacks, first the voice with its number and
        // then "chosen", so the tests expect both entries in that order.
        library = std::make_unique<NimbrelWebComponent> (
            [this] (const juce::String voice, int cps) { calls.add ("voice " + voice + " " + juce::String (cps)); },
            [this] { calls.add ("chosen"); },
            [this] { calls.add ("close"); },
            [this] (const juce::String address) { calls.add ("loaded " + address); },
            juce::String());
        // Replacing the openers keeps a test from starting a real browser. The recorded text
        // includes the query, since toString is given true.
        for (auto* opener : { &login->openInBrowser, &library->openInBrowser })
            *opener = [this] (const juce::URL& url)
            {
                calls.add ("browser " + url.toString (true));
                return true;
            };
    }

    ~PlainViews()
    {
        // The views go first and the loop then runs for a moment, so messages they left behind are
        // handled while the list and the addresses still exist.
        login.reset();
        library.reset();
        test::pumpMessagesFor (50);
    }

    // The view's current page is the one given, as after the browser loaded it.
    template <typename View>
    static void onPage (View& view, const juce::String& address)
    {
        // A failed ASSERT leaves only this helper, not the calling test, which then carries on
        // without a current page.
        ASSERT_TRUE (view.pageAboutToLoad (address));
        view.pageFinishedLoading (address);
    }

    // Declared first, so the service addresses are set before the constructor body creates the
    // views and outlast them.
    test::ServiceAddressScope addresses { { "https://api.test", site } };
    juce::StringArray calls;
    std::unique_ptr<LoginWebComponent> login;
    std::unique_ptr<NimbrelWebComponent> library;
};

TEST (PlainWebViews, BothViewsShareTheirOptionsWithoutTheBridge)
{
    const auto options = plainWebViewOptions ("/opt/loader/WebView2Loader.dll");
    EXPECT_FALSE (options.getNativeIntegrationsEnabled());
    EXPECT_TRUE (options.keepsPageLoadedWhenBrowserIsHidden());
    EXPECT_EQ (options.getUserAgent(), juce::String ("QORM ") + productVersion);
    ASSERT_EQ (options.getUserScripts().size(), 1);
    // The last argument makes the listener run in the capturing phase, before handlers on the
    // elements of the page, so the context menu is suppressed on the whole document.
    EXPECT_EQ (options.getUserScripts()[0], "document.addEventListener('contextmenu', event => event.preventDefault(), true);");
    EXPECT_EQ (options.getBackend(), juce::WebBrowserComponent::Options::Backend::webview2);
    const auto webView2 = options.getWinWebView2BackendOptions();
    EXPECT_EQ (webView2.getBackgroundColour(), juce::Colour (0xff000000));
    EXPECT_EQ (webView2.getUserDataFolder(), platform::userDataFolder());
    EXPECT_EQ (webView2.getDLLLocation().getFullPathName(), "/opt/loader/WebView2Loader.dll");
}

TEST (PlainWebViews, AnAccountPageLoadsOnlyTheSiteAndClosesOnItsLink)
{
    QORM_SKIP_WITHOUT_BROWSER();
    PlainViews v;
    auto& view = *v.login;

    // Before any site page, no page may close the view.
    EXPECT_FALSE (view.pageAboutToLoad ("qorm://closebrowser"));
    EXPECT_TRUE (v.calls.isEmpty());

    PlainViews::onPage (view, juce::String (site) + "/signup");
    struct Row
    {
        juce::String address;
        bool loads;
        const char* call;   // what it led to, if anything
    };
    const Row rows[] = {
        { "qorm://closebrowser?x=1", false, "close" },
        { "qorm://other", false, nullptr },
        { juce::String (site) + "/reset?token=1", true, nullptr },
        { "https://www.site.test/terms", true, nullptr },
        { "about:blank", true, nullptr },
        { "https://elsewhere.example/login", false, "browser https://elsewhere.example/login" },
        { "http://site.test/plain", false, "browser http://site.test/plain" },
        { "file:///etc/passwd", false, nullptr },
        { "javascript:alert(1)", false, nullptr },
    };
    // The loop only asks and never reports a finished load, so every row is judged from the signup
    // page.
    for (const auto& row : rows)
    {
        v.calls.clear();
        EXPECT_EQ (view.pageAboutToLoad (row.address), row.loads) << row.address;
        EXPECT_EQ (v.calls.joinIntoString (";"), juce::String (row.call != nullptr ? row.call : "")) << row.address;
    }

    v.calls.clear();
    view.windowCloseRequest();
    EXPECT_EQ (v.calls, juce::StringArray ("close"));
}

TEST (PlainWebViews, TheLibrarysLinksChooseAVoiceCloseOrOpenASitePage)
{
    QORM_SKIP_WITHOUT_BROWSER();
    PlainViews v;
    auto& view = *v.library;
    PlainViews::onPage (view, juce::String (site) + "/voices");
    EXPECT_EQ (v.calls, juce::StringArray (juce::String ("loaded ") + site + "/voices"));

    struct Row
    {
        const char* address;
        const char* calls;
    };
    // The name is passed on still percent-encoded. The number is read from its leading digits, so
    // "7x" gives 7 and "abc" gives 0, the first cps of several wins, and 99999999999 is held at
    // 2147483647. An update link becomes a page of the site in the outside browser.
    const Row rows[] = {
        { "qorm://selectvoice/Alto%20Choir?cps=12", "voice Alto%20Choir 12;chosen" },
        { "qorm://selectvoice/Alto", "voice Alto 0;chosen" },
        { "qorm://selectvoice/Alto?cps=abc", "voice Alto 0;chosen" },
        { "qorm://selectvoice/Alto?cps=7x", "voice Alto 7;chosen" },
        { "qorm://selectvoice/Alto?x=1&cps=-3&cps=9", "voice Alto -3;chosen" },
        { "qorm://selectvoice/Alto?cps=99999999999", "voice Alto 2147483647;chosen" },
        { "qorm:///selectvoice/Tenor?cps=2", "voice Tenor 2;chosen" },
        { "qorm://closebrowser", "close" },
        { "qorm://update/help", "browser https://site.test/help" },
        { "qorm://somewhere/else", "" },
    };
    for (const auto& row : rows)
    {
        v.calls.clear();
        EXPECT_FALSE (view.pageAboutToLoad (row.address)) << row.address;
        EXPECT_EQ (v.calls.joinIntoString (";"), row.calls) << row.address;
    }

    // The page cannot close the library by closing its window.
    v.calls.clear();
    view.windowCloseRequest();
    EXPECT_TRUE (v.calls.isEmpty());
    // True lets the browser show its own error page.
    EXPECT_TRUE (view.pageLoadHadNetworkError ("offline"));
}

TEST (PlainWebViews, LinksFromAForeignPageAreIgnoredAndForeignAddressesOpenOutside)
{
    QORM_SKIP_WITHOUT_BROWSER();
    PlainViews v;
    auto& view = *v.library;
    PlainViews::onPage (view, juce::String (site) + "/voices");

    // A page the view did not load itself still ends up current (a redirect, say):
    // its links count for nothing.
    view.pageFinishedLoading ("https://elsewhere.example/voices");
    // Cleared after the load report, because the library may record a loaded page and only the
    // links matter here.
    v.calls.clear();
    for (const auto* address : { "qorm://selectvoice/Alto?cps=1", "qorm://closebrowser", "qorm://update/help" })
        EXPECT_FALSE (view.pageAboutToLoad (address)) << address;
    EXPECT_TRUE (v.calls.isEmpty()) << v.calls.joinIntoString (";");

    v.calls.clear();
    // Opening a foreign address outside does not depend on the current page belonging to the site.
    EXPECT_FALSE (view.pageAboutToLoad ("https://elsewhere.example/other"));
    EXPECT_EQ (v.calls, juce::StringArray ("browser https://elsewhere.example/other"));
}
} // namespace
} // namespace qorm
