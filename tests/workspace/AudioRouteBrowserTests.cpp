#include "core/Wav16.h"
#include "core/gui/WebViewBridge.h"
#include "core/gui/WebViewProcesses.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/gui/BrowserChild.h"
#include "tests/support/gui/WorkspaceBrowserPage.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qorm
{
namespace
{
using test::WorkspaceBrowserPage;

constexpr double toneRate = 22050.0;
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
        test::ServiceAddressScope addresses ({ "https://api.example", c.site });
        PluginWorkspaceComponent view (nullptr, nullptr, {}, nullptr, nullptr, {}, false);
        view.stopTimer();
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
        asked.add (path);
        const auto* bytes = static_cast<const std::byte*> (wav.getData());
        return juce::WebBrowserComponent::Resource { { bytes, bytes + wav.getSize() }, "audio/wav" };
    };
    WorkspaceBrowserPage page (std::move (setup));
    ASSERT_TRUE (page.waitForPage()) << "the page at " << page.pageUrl() << " did not start";
    EXPECT_EQ (page.view->getOptions().getAllowedOrigin().value_or ("none"), juce::String (page.site.baseUrl()))
        << "the page's own origin, never \"*\"";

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
    ASSERT_TRUE (played["duration"].isDouble()) << played["duration"].toString();
    EXPECT_NEAR ((double) played["duration"], toneSamples / toneRate, 1.0e-3);

    const auto outside = load ("other/source-0123456789abcdef.wav");
    EXPECT_EQ (outside["error"].toString(), "");
    EXPECT_EQ ((int) outside["status"], 404);
    EXPECT_FALSE (outside.hasProperty ("base64"));

    asked.removeDuplicates (false);
    EXPECT_EQ (asked, juce::StringArray ("/audio/source-0123456789abcdef.wav"));
}

// The service's page is https, which may fetch only from a scheme WebKit counts as
// secure (no mixed content). A document of that scheme is then a secure context.
TEST (AudioRouteBrowser, TheResourceSchemeCountsAsSecure)
{
    QORM_SKIP_WITHOUT_BROWSER();
    std::unique_ptr<juce::WebBrowserComponent> browser;
    {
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
        if (answer.has_value() && (*answer)[0].toString() == "juce:")
            return true;
        webBridge::evaluate (*browser, "[location.protocol, window.isSecureContext]",
                             [&answer] (const juce::var& result, const juce::String&) { answer = result; });
        test::pumpMessagesFor (50);
        return false;
    }, 20000)) << "the resource page never loaded";
    EXPECT_TRUE ((bool) (*answer)[1]);
    browser.reset();
}
} // namespace
} // namespace qorm
