/*
 * Checks how the plugin's web page gets audio through the view's resource route: which origin may
 * read it, which paths and processes get an answer, and whether the scheme counts as secure. The
 * origin test just builds views and reads their options. The browser tests start a real page,
 * drive it with JavaScript and pump messages until its answers arrive. On Linux another test talks
 * to the route's socket directly. What a resource provider captures by reference is declared
 * before the page or route that calls it, so it outlives those calls.
 */
#include "core/Wav16.h"
#include "core/gui/PageResourceChannel.h"
#include "core/gui/WebViewBridge.h"
#include "core/gui/WebViewProcesses.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/gui/BrowserChild.h"
#include "tests/support/gui/WorkspaceBrowserPage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#if defined(__linux__)
 #include <sys/socket.h>
 #include <sys/un.h>
 #include <unistd.h>
#endif

namespace qorm
{
namespace
{
using test::WorkspaceBrowserPage;

constexpr double toneRate = 22050.0;
// 16538 / 22050 is about 0.75002 s, the duration the page has to report back.
constexpr int toneSamples = 16538;   // 0.75 s and a sample: a length no default would give

juce::MemoryBlock toneWav()
{
    juce::AudioBuffer<float> tone (1, toneSamples);
    for (int i = 0; i < toneSamples; ++i)
        tone.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / toneRate));
    return encodeWav16 (tone, toneRate);
}

// The one origin allowed to read the route: the page's, however the site setting is written.
TEST (AudioRouteOrigin, IsThePagesOwnOrigin)
{
    // Case and the default port 443 are normalised away, user name and path are dropped, and
    // another port such as 8443 stays. Plain http is kept for the loopback address but not for a
    // named host.
    const struct
    {
        const char* site;
        const char* origin;
    } cases[] = {
        { "https://qorm.app", "https://qorm.app" },
        { "HTTPS://Site.Example:443", "https://site.example" },
        { "https://user@site.example:8443/base", "https://site.example:8443" },
        { "http://127.0.0.1:8765", "http://127.0.0.1:8765" },
        { "https://[2001:DB8::1]:8443", "https://[2001:db8::1]:8443" },
        { "http://site.example", defaultSiteAddress },   // never plain http elsewhere: the product's site
    };
    for (const auto& c : cases)
    {
        // Set before the view is built, as the view takes its origin from this address. Being
        // declared first, the scope also ends after the view.
        test::ServiceAddressScope addresses ({ "https://api.example", c.site });
        PluginWorkspaceComponent view (nullptr, nullptr, {}, nullptr, nullptr, {}, false);
        view.stopTimer();
        // A view with no allowed origin reads as "none" and fails with a legible mismatch.
        EXPECT_EQ (view.getOptions().getAllowedOrigin().value_or ("none"), juce::String (c.origin)) << c.site;
    }
}

// What the service's page does with an audio address, in the real browser: the stand-in
// page fetches it from the web site's origin and plays a blob of the bytes.
TEST (AudioRouteBrowser, TheSitesPageFetchesAndPlaysRouteAudio)
{
    QORM_SKIP_WITHOUT_BROWSER();
    const auto wav = toneWav();
    juce::StringArray asked;

    WorkspaceBrowserPage::Setup setup;
    setup.pageHtml = WorkspaceBrowserPage::standInPage();
    setup.stateProvider = [] { return test::json (R"({"version": 1, "clip": {"id": "clip-1"}})"); };
    // Serves whatever it is asked, so that only the view's route decides what the page gets.
    setup.resourceProvider = [&] (const juce::String& path) -> std::optional<juce::WebBrowserComponent::Resource>
    {
        // Recorded before anything is served, so the list shows each path that got past the view's
        // own route.
        asked.add (path);
        const auto* bytes = static_cast<const std::byte*> (wav.getData());
        // The inner braces copy the range from bytes to its end into the resource, which then no
        // longer depends on wav.
        return juce::WebBrowserComponent::Resource { { bytes, bytes + wav.getSize() }, "audio/wav" };
    };
    WorkspaceBrowserPage page (std::move (setup));
    ASSERT_TRUE (page.waitForPage()) << "the page at " << page.pageUrl() << " did not start";
    EXPECT_EQ (page.view->getOptions().getAllowedOrigin().value_or ("none"), juce::String (page.site.baseUrl()))
        << "the page's own origin, never \"*\"";

    // Starts a load and waits for its result. The promise stores its result in window.loaded, and
    // the trailing 0 makes the expression yield a plain number instead of the promise. Waiting for
    // the matching path keeps the second call from taking the first call's result, still stored
    // there. The path goes into single-quoted JavaScript, so it must hold no quote.
    const auto load = [&page] (const juce::String& path)
    {
        page.evaluate ("window.qormStandIn.loadAudio('" + path + "').then(r => { window.loaded = r; }), 0");
        EXPECT_TRUE (page.waitForPageCondition ("window.loaded && window.loaded.path === '" + path + "'", 15000)) << path;
        return page.evaluate ("window.loaded").value_or (juce::var());
    };

    // A cross-origin fetch in CORS mode: it succeeds only with the page's origin allowed.
    const auto played = load ("audio/source-0123456789abcdef.wav");
    EXPECT_EQ (played["error"].toString(), "");
    EXPECT_EQ ((int) played["status"], 200);
    juce::MemoryOutputStream fetched;
    EXPECT_TRUE (juce::Base64::convertFromBase64 (fetched, played["base64"].toString()));
    EXPECT_EQ (fetched.getMemoryBlock(), wav) << "the bytes exactly";
    // A missing duration would convert to 0, so the type is checked first. The 1 ms tolerance
    // below is about 22 samples at this rate.
    ASSERT_TRUE (played["duration"].isDouble()) << played["duration"].toString();
    EXPECT_NEAR ((double) played["duration"], toneSamples / toneRate, 1.0e-3);

    // A path outside audio/ still gives a completed fetch with a readable 404, not a network
    // error, and carries no bytes.
    const auto outside = load ("other/source-0123456789abcdef.wav");
    EXPECT_EQ (outside["error"].toString(), "");
    EXPECT_EQ ((int) outside["status"], 404);
    EXPECT_FALSE (outside.hasProperty ("base64"));

    // The page may ask for one file more than once, so repeats are folded. The single path left
    // shows that the other/ request never reached the provider.
    asked.removeDuplicates (false);
    EXPECT_EQ (asked, juce::StringArray ("/audio/source-0123456789abcdef.wav"));
   #if defined(__linux__)
    EXPECT_TRUE (page.view->servesResourcesThroughChannel()) << "the bytes came past JUCE's message-thread road";
   #endif
}

#if defined(__linux__)
// The channel answers the browser child that the view started, and no other process:
// here the test program itself asks, as any local program could.
TEST (AudioRouteChannel, AProcessThatIsNotTheViewsBrowserChildGetsNothing)
{
    // Atomic because the route may call back from a thread other than the test's.
    std::atomic<int> served { 0 };
    webBridge::PageResourceRoute route ([&] (const juce::String&) -> webBridge::ResourceRead
                                        {
                                            // Counted when the route asks for a read, not when the
                                            // returned function runs, so even a lookup whose bytes
                                            // were never sent would show.
                                            ++served;
                                            return [] { return juce::WebBrowserComponent::Resource { { std::byte { 1 } }, "audio/wav" }; };
                                        },
                                        "https://qorm.app");
    // Returns all the peer sends until it closes: "" means connected but unanswered. A failed
    // connect or send gives "no connection", so an absent channel cannot pass for a refusal.
    const auto ask = [] (const std::string& line)
    {
        const auto connection = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto name = "qorm-page-resources-" + std::to_string (::getpid());
        // An abstract socket name: the first byte of sun_path stays zero and the name follows it.
        // The length below must end exactly at the name, since trailing zeros would count as part
        // of it.
        std::memcpy (address.sun_path + 1, name.data(), name.size());
        const auto length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + name.size());
        std::string answer;
        if (::connect (connection, reinterpret_cast<const sockaddr*> (&address), length) == 0
            && ::send (connection, line.data(), line.size(), MSG_NOSIGNAL) == (ssize_t) line.size())
        {
            char buffer[256];
            // Zero at an orderly close and -1 on an error both end the loop.
            for (ssize_t got; (got = ::recv (connection, buffer, sizeof (buffer), 0)) > 0;)
                answer.append (buffer, (size_t) got);
        }
        else
        {
            answer = "no connection";
        }
        ::close (connection);
        return answer;
    };
    for (const auto* line : { "?\n", "/audio/result-0123456789abcdef.wav\n" })
    {
        // Messages run here because ask blocks this thread in recv, where none are handled.
        test::pumpMessagesFor (50);
        EXPECT_EQ (ask (line), "") << line << ": the connection closes unanswered";
    }
    test::pumpMessagesFor (50);
    EXPECT_FALSE (route.isTakenByBrowserChild());
    EXPECT_EQ (served.load(), 0);
}
#endif

// The service's page is https, which may fetch only from a scheme WebKit counts as
// secure (no mixed content). A document of that scheme is then a secure context.
TEST (AudioRouteBrowser, TheResourceSchemeCountsAsSecure)
{
    QORM_SKIP_WITHOUT_BROWSER();
    std::unique_ptr<juce::WebBrowserComponent> browser;
    {
        // Needed just while the browser is constructed, hence the inner block; the browser itself
        // is declared outside and lives on.
        test::ScopedStandaloneBrowserChild standaloneChild;
        browser = std::make_unique<juce::WebBrowserComponent> (
            juce::WebBrowserComponent::Options{}
                .withNativeIntegrationEnabled()
                .withResourceProvider ([] (const juce::String&) -> std::optional<juce::WebBrowserComponent::Resource>
                {
                    const std::string html = "<!doctype html><p>resource page</p>";
                    const auto* bytes = reinterpret_cast<const std::byte*> (html.data());
                    return juce::WebBrowserComponent::Resource { { bytes, bytes + html.size() }, "text/html" };
                }));
    }
    webBridge::keepWebEngineLoaded();
    juce::Component window;
    window.setBounds (0, 0, 320, 240);
    browser->setBounds (window.getLocalBounds());
    window.addAndMakeVisible (*browser);
    window.addToDesktop (0);
    window.setVisible (true);
    browser->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());

    std::optional<juce::var> answer;
    ASSERT_TRUE (test::pumpMessagesUntil ([&]
    {
        // Until navigation finishes, the script may run in the initial blank document, so an
        // answer counts only once its protocol is "juce:". Otherwise the question is put again
        // after 50 ms, for up to 20 s.
        if (answer.has_value() && (*answer)[0].toString() == "juce:")
            return true;
        webBridge::evaluate (*browser, "[location.protocol, window.isSecureContext]",
                             [&answer] (const juce::var& result, const juce::String&) { answer = result; });
        test::pumpMessagesFor (50);
        return false;
    }, 20000)) << "the resource page never loaded";
    EXPECT_TRUE ((bool) (*answer)[1]);
    // Destroys the browser while its parent window still exists; at the end of the scope the
    // window, declared later, would go first.
    browser.reset();
}
} // namespace
} // namespace qorm
