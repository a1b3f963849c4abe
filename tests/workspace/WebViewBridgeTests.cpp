/*
 * Drives a real web view with a small page and checks that text, most of it non-ASCII, keeps its
 * characters on the way to native code and back. BrowserWindow serves the page from memory,
 * answers its calls and stores its reports. The browser tests pump the message loop until the
 * page's first report is in, and only then compare values, send events or evaluate scripts. The
 * last test needs no browser: it compares the escaped forms with literal strings.
 */
#include "core/gui/WebViewBridge.h"
#include "core/gui/WebViewProcesses.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/gui/BrowserChild.h"
#include "tests/support/gui/PageScripts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <memory>
#include <optional>

namespace qorm
{
namespace
{
// Texts that JUCE's Linux pipe loses unless everything crossing it is ASCII.
juce::StringArray sampleTexts()
{
    // The samples hold UTF-8 sequences of two, three and four bytes, and the quotes and backslash
    // that matter inside a script string. The space after \x80 also ends that hex escape: without
    // it the e of "emoji" would be read as one more hex digit.
    return { "plain", juce::CharPointer_UTF8 ("caf\xc3\xa9"), juce::CharPointer_UTF8 ("\xe2\x9c\x93 done"),
             juce::CharPointer_UTF8 ("\xe4\xbd\xa0\xe5\xa5\xbd"), juce::CharPointer_UTF8 ("\xf0\x9f\x98\x80 emoji"),
             "quote ' and \\ and \"" };
}

// Keeps the order of the texts, since the tests compare what comes back index by index.
juce::var toVar (const juce::StringArray& texts)
{
    juce::Array<juce::var> values;
    for (const auto& t : texts)
        values.add (t);
    return values;
}

// The page: calls "echo" with every text the native side gave it as initialisation
// data, reports what came back, and answers every "ping" with a "pong" carrying the
// same payload. It speaks the same invoke/complete events as JUCE's page library.
std::string pageHtml()
{
    // The helper script comes first so that window.callNative exists when the second script runs.
    // The "ping" listener is added before the calls start, so a ping sent after "pageReport" finds
    // it. Each call is awaited before the next, which keeps the echoes in the order of the texts.
    return std::string (R"html(<!doctype html>
<html><head><meta charset="utf-8"></head><body>
<script>)html") + test::callNativeScript + R"html(</script>
<script>
const backend = window.__JUCE__.backend;
backend.addEventListener("ping", (payload) => backend.emitEvent("pong", payload));
(async () => {
  const texts = window.__JUCE__.initialisationData.texts[0];
  const echoed = [];
  for (const t of texts) echoed.push(await window.callNative("echo", t));
  backend.emitEvent("pageReport", { echoed: echoed, same: JSON.stringify(echoed) === JSON.stringify(texts) });
})();
</script></body></html>)html";
}

// The callbacks capture this, so an instance has to stay at its address while the browser lives.
struct BrowserWindow
{
    juce::Array<juce::var> echoArguments;
    // Empty means that nothing has arrived yet; the tests wait on has_value().
    std::optional<juce::var> report, pong;
    std::unique_ptr<juce::WebBrowserComponent> browser;
    std::unique_ptr<juce::Component> window;

    BrowserWindow()
    {
        // Lives to the end of the constructor, so it is in force while the browser is created.
        test::ScopedStandaloneBrowserChild standaloneChild;

        auto options = juce::WebBrowserComponent::Options{}
                           .withNativeIntegrationEnabled()
                           .withResourceProvider ([] (const juce::String& path) -> std::optional<juce::WebBrowserComponent::Resource>
                           {
                               if (path != "/" && path != "/index.html")
                                   return std::nullopt;
                               juce::WebBrowserComponent::Resource resource;
                               resource.mimeType = "text/html";
                               // A named string keeps the bytes alive until assign has copied them
                               // into the resource.
                               const auto html = pageHtml();
                               const auto* bytes = reinterpret_cast<const std::byte*> (html.data());
                               resource.data.assign (bytes, bytes + html.size());
                               return resource;
                           })
                           .withEventListener ("pageReport", [this] (const juce::var& v) { report = v; })
                           .withEventListener ("pong", [this] (const juce::var& v) { pong = v; });
        // Options calls return a changed copy, so each result has to be assigned back or the
        // addition is lost.
        options = webBridge::withNativeFunction (options, "echo", [this] (const juce::Array<juce::var>& args, auto completion)
        {
            echoArguments.add (args[0]);
            completion (args[0]);
        });
        options = webBridge::withInitialisationData (options, "texts", toVar (sampleTexts()));
        options = options.withUserScript (webBridge::pipeSafetyUserScript());

        browser = std::make_unique<juce::WebBrowserComponent> (options);
        webBridge::keepWebEngineLoaded();   // as the product's views do
        window = std::make_unique<juce::Component>();
        window->setBounds (0, 0, 320, 240);
        browser->setBounds (window->getLocalBounds());
        window->addAndMakeVisible (*browser);
        window->addToDesktop (0);
        window->setVisible (true);
        // Navigation comes last, when the listeners are set and the view sits in a visible desktop
        // window.
        browser->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
    }

    ~BrowserWindow()
    {
        // The browser goes before the window that shows it. Left to the members' reverse order,
        // the window would go first.
        browser.reset();
        window.reset();
    }
};

TEST (WebViewBridge, NonAsciiTextCrossesIntactInEveryDirection)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the browser child does not run under ThreadSanitizer";
#endif
    BrowserWindow view;
    // The page reports after its last echo, so this one wait covers all the calls.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return view.report.has_value(); }, 20000))
        << "the page's native calls did not all complete";

    // Initialisation data reached the page, each native call arrived and came back.
    const auto texts = sampleTexts();
    ASSERT_EQ (view.echoArguments.size(), texts.size());
    for (int i = 0; i < texts.size(); ++i)
        EXPECT_EQ (view.echoArguments[i].toString(), texts[i]) << i;
    // The page computed "same" itself, so it vouches for the texts as JavaScript holds them, apart
    // from what the report's own journey does to them.
    EXPECT_TRUE ((bool) (*view.report)["same"]) << juce::JSON::toString (*view.report);
    const auto* echoed = (*view.report)["echoed"].getArray();
    ASSERT_NE (echoed, nullptr);
    ASSERT_EQ (echoed->size(), texts.size());
    for (int i = 0; i < texts.size(); ++i)
        EXPECT_EQ ((*echoed)[i].toString(), texts[i]) << i;

    // An event reaches the page's listener, and the page's event comes back.
    auto payload = std::make_unique<juce::DynamicObject>();
    payload->setProperty ("texts", toVar (texts));
    // The var takes over the released object by reference count, so nothing here deletes it.
    webBridge::emitEvent (*view.browser, "ping", juce::var (payload.release()));
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return view.pong.has_value(); }, 10000));
    const auto* back = (*view.pong)["texts"].getArray();
    ASSERT_NE (back, nullptr);
    ASSERT_EQ (back->size(), texts.size());
    for (int i = 0; i < texts.size(); ++i)
        EXPECT_EQ ((*back)[i].toString(), texts[i]) << i;
}

TEST (WebViewBridge, EveryEvaluationGetsItsOwnResult)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the browser child does not run under ThreadSanitizer";
#endif
    BrowserWindow view;
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return view.report.has_value(); }, 20000));

    std::optional<juce::var> first, second;
    // No callback here, yet this evaluation yields 42 as well. Its result must not be handed to
    // the next callback, which expects an array.
    webBridge::evaluate (*view.browser, "window.__firstRan = 1; 41 + 1");
    webBridge::evaluate (*view.browser, juce::String (juce::CharPointer_UTF8 ("['second \xe2\x9c\x93', window.__firstRan]")),
                         [&] (const juce::var& result, const juce::String& error)
                         {
                             EXPECT_TRUE (error.isEmpty()) << error;
                             second = result;
                         });
    // Evaluated last although it fills "first"; its answer is an object, so a mix-up with the
    // array above would show.
    webBridge::evaluate (*view.browser, "({ answer: 6 * 7 })",
                         [&] (const juce::var& result, const juce::String&) { first = result; });

    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return first.has_value() && second.has_value(); }, 10000));
    ASSERT_TRUE (second->isArray());
    EXPECT_EQ ((*second)[0].toString(), juce::String (juce::CharPointer_UTF8 ("second \xe2\x9c\x93")));
    EXPECT_EQ ((int) (*second)[1], 1);
    EXPECT_EQ ((int) (*first)["answer"], 42);
}

TEST (WebViewBridge, MessagesLeaveAsAscii)
{
    const auto text = juce::String (juce::CharPointer_UTF8 ("a\xc3\xa9\xf0\x9f\x98\x80"));
    // U+00E9 becomes one escape. U+1F600 lies above U+FFFF and becomes a surrogate pair: 0x1F600 -
    // 0x10000 = 0xF600, whose upper ten bits give d83d and lower ten de00.
    EXPECT_EQ (webBridge::escapeScript ("'" + text + "'"), "'a\\u00e9\\ud83d\\ude00'");
    EXPECT_EQ (webBridge::toAsciiJson (text), "\"a\\u00e9\\ud83d\\ude00\"");

    // Plain ASCII passes unwrapped; other text becomes an object whose marker property holds the
    // value as ASCII JSON, and parsing that gives the text back.
    EXPECT_EQ (webBridge::pipeSafe ("ascii only").toString(), "ascii only");
    const auto marked = webBridge::pipeSafe (text);
    EXPECT_EQ (marked[webBridge::asciiJsonMarker].toString(), "\"a\\u00e9\\ud83d\\ude00\"");
    EXPECT_EQ (juce::JSON::fromString (marked[webBridge::asciiJsonMarker].toString()).toString(), text);
}
} // namespace
} // namespace qorm
