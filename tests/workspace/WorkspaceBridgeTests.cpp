/*
 * Checks what the workspace view offers the page it hosts: startup values, function and event
 * names, browser settings, the audio route and the guard on incoming native calls. A test builds
 * the view together with a page double, lets the double act as the page, and compares what comes
 * back or what was recorded. Browser settings and the guard are read straight from the view's
 * options instead. Names and JSON forms are compared exactly, so a change on one side of the
 * bridge fails here.
 */
#include "core/gui/WebViewBridge.h"
#include "tests/support/gui/WorkspacePageDouble.h"
#include "workspace/PluginWorkspaceComponent.h"
#include "workspace/WorkspaceCapabilities.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qorm
{
namespace
{
// Reads the bytes as UTF-8, because juce::String's plain char constructor is meant for ASCII. Text
// that is not valid JSON gives a void value, not an exception.
juce::var parse (const char* json) { return juce::JSON::parse (juce::String (juce::CharPointer_UTF8 (json))); }
// One-line JSON is compared instead of the values, because juce::var compares objects by identity
// and two equal trees would count as different. Property order shows in the text, so it counts
// too.
juce::String toJson (const juce::var& v) { return juce::JSON::toString (v, true); }

struct ViewAndPage
{
    // Declared before page so that it is destroyed after it; the double is built on a reference to
    // this view.
    std::unique_ptr<PluginWorkspaceComponent> view;
    std::unique_ptr<test::WorkspacePageDouble> page;

    explicit ViewAndPage (PluginWorkspaceComponent::ResourceProvider resources = nullptr,
                          PluginWorkspaceComponent::CatalogProvider catalog = nullptr,
                          const juce::var& publicResources = {}, bool captureBusy = false)
    {
        view = std::make_unique<PluginWorkspaceComponent> (nullptr, nullptr, juce::String(), std::move (resources),
                                                           std::move (catalog), publicResources, captureBusy);
        // Stopped before the double is attached, so that timed work cannot mix with the calls a
        // test makes.
        view->stopTimer();
        page = std::make_unique<test::WorkspacePageDouble> (*view);
    }
};

//==============================================================================
struct InitialisationCase
{
    // Decides whether a provider is passed at all; the one used here returns a void value.
    bool catalogProvider;
    bool captureBusy;
};

class WorkspaceBridgeInitialisation : public ::testing::TestWithParam<InitialisationCase> {};

TEST_P (WorkspaceBridgeInitialisation, ThirteenValuesInOrder)
{
    const auto [withCatalog, busy] = GetParam();
    // Non-ASCII text crosses the browser pipe only in its marked form; the page unwraps it.
    const auto publicResources = parse (R"({"library": {"value": {"document": {"title": "Stimmen \u00fcberall"}}, "receivedAt": 5}})");
    ViewAndPage v (nullptr, withCatalog ? PluginWorkspaceComponent::CatalogProvider ([] (juce::int64) { return juce::var(); }) : nullptr,
                   publicResources, busy);

    // Compared by index, so the order is tested as well as the names. The four flags from
    // qormPublicCatalogPreload to qormMicsSort follow the catalogue provider. The busy flag has
    // the opposite value in both cases, which would expose a mix-up of the two.
    const std::pair<const char*, juce::var> expected[] = {
        { "qormWorkspaceBridgeVersion", 1 },
        { "qormWorkspaceCapabilities", workspaceCapabilities (withCatalog) },
        { "qormPublicCatalogPreload", withCatalog },
        { "qormModelDisplay", withCatalog },
        { "qormModelFavorites", withCatalog },
        { "qormMicsSort", withCatalog },
        { "qormWorkspacePublicResources", publicResources },
        { "qormWorkspaceCaptureBusy", busy },
        { "qormWorkspaceViewport", true },
        { "qormWorkspaceTimelineFade", true },
        { "qormNativeFileDrop", false },
        { "qormNativeReferencePreparation", true },
        { "qormNativeReferencePreview", true },
    };

    const auto data = v.page->initialisationData();
    // Must stop the test on a mismatch: the loop runs to data.size() and would read past the end
    // of expected if there were more values.
    ASSERT_EQ (data.size(), std::size (expected));
    for (size_t i = 0; i < data.size(); ++i)
    {
        EXPECT_EQ (data[i].first, expected[i].first) << i;
        EXPECT_EQ (toJson (data[i].second), toJson (expected[i].second)) << expected[i].first;
        if (expected[i].second.isBool())
        {
            EXPECT_TRUE (data[i].second.isBool()) << expected[i].first << " is a boolean on the page";
        }
    }

    const auto capabilities = v.page->initialisationValue ("qormWorkspaceCapabilities");
    // A missing property reads as void and converts to 0, so the case without a catalogue passes
    // whether the entry is absent or 0.
    EXPECT_EQ ((int) capabilities["modelDisplay"], withCatalog ? 2 : 0);
    EXPECT_EQ ((int) capabilities["clone"], 4);
    EXPECT_EQ (capabilities.getDynamicObject()->getProperties().getName (0).toString(), "modelReference");
}

// Two cases are enough to give each flag both values. The generator replaces the default index in
// the test name with a readable word.
INSTANTIATE_TEST_SUITE_P (, WorkspaceBridgeInitialisation,
                          ::testing::Values (InitialisationCase { true, false }, InitialisationCase { false, true }),
                          [] (const auto& info) { return std::string (info.param.catalogProvider ? "WithCatalogue" : "WithoutCatalogue"); });

//==============================================================================
TEST (WorkspaceBridgeRegistrations, FunctionsAndListenersByTheirContractNames)
{
    ViewAndPage v;

    // Kept in case-sensitive alphabetical order, because the registered names are sorted before
    // the comparison and their registration order is left open.
    const juce::StringArray functions { "qormWorkspaceFileDropPolicy", "qormWorkspaceFileDropRead",
                                        "qormWorkspaceLibraryPreview", "qormWorkspacePublicResource",
                                        "qormWorkspaceReferencePrepare", "qormWorkspaceReferencePreview",
                                        "qormWorkspaceReferenceRecord" };
    auto registered = v.page->nativeFunctionNames();
    registered.sort (false);
    EXPECT_EQ (registered, functions);

    // Not sorted, so here the registration order counts. qormWorkspaceLibraryPreview is both a
    // function and an event and has to work through both routes.
    EXPECT_EQ (v.page->eventListenerNames(),
               juce::StringArray ({ "qormWorkspaceReady", "qormWorkspacePresented", "qormWorkspaceCommand",
                                    "qormWorkspaceViewportReady", "qormWorkspaceLibraryPreview" }));

    // Every function answers its call, and every registration reaches the view under its own name.
    const auto request = parse (R"({"version": 1, "requestId": "r"})");
    for (const auto& name : functions)
        EXPECT_TRUE (v.page->call (name, { request }).has_value()) << name;
    for (const auto& name : v.page->eventListenerNames())
        EXPECT_EQ (v.page->emit (name, request), 1) << name;

    juce::StringArray reached;
    for (const auto& message : v.page->received())
    {
        reached.add (message.name);
        ASSERT_EQ (message.arguments.size(), 1) << message.name;
        EXPECT_EQ (toJson (message.arguments[0]), toJson (request)) << message.name;
    }
    // Seven calls and then five events make twelve entries, in the order they were sent, with the
    // shared name occurring twice.
    auto expectedReached = functions;
    expectedReached.addArray (v.page->eventListenerNames());
    EXPECT_EQ (reached, expectedReached);
}

TEST (WorkspaceBridgeRegistrations, BrowserSettings)
{
    ViewAndPage v;
    const auto& options = v.view->getOptions();
    using Options = juce::WebBrowserComponent::Options;

    EXPECT_TRUE (options.keepsPageLoadedWhenBrowserIsHidden());
    EXPECT_EQ (options.getUserAgent(), "QORM 2.0.3");
    EXPECT_TRUE (options.getNativeIntegrationsEnabled());
    EXPECT_EQ (options.getBackend(), Options::Backend::webview2);
    // An unset origin becomes "none" and fails the comparison.
    EXPECT_EQ (options.getAllowedOrigin().value_or ("none"), pageOrigin (v.view->pageLifecycle().expectedUrl))
        << "resources serve the page's own origin only";

    const auto& scripts = options.getUserScripts();
    ASSERT_EQ (scripts.size(), 2);
    EXPECT_EQ (scripts[0], "document.addEventListener('contextmenu', event => event.preventDefault(), true);");
    EXPECT_EQ (scripts[1], webBridge::pipeSafetyUserScript()) << "the pipe-safe script comes last";

    const auto webView2 = options.getWinWebView2BackendOptions();
    EXPECT_EQ (webView2.getUserDataFolder().getFileName(), "Qorm Workspace");
    EXPECT_EQ (webView2.getUserDataFolder().getParentDirectory(),
               juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));
    EXPECT_TRUE (webView2.getIsBuiltInErrorPageDisabled());
    EXPECT_TRUE (webView2.getIsStatusBarDisabled());
    EXPECT_EQ (webView2.getBackgroundColour(), juce::Colour (0xff111317));

    // Called without a view, so the test can choose the loader path and see it reach the backend
    // options.
    const auto loaderOptions = PluginWorkspaceComponent::makeOptions (nullptr, "/opt/qorm/WebView2Loader.dll", false, {}, false);
    EXPECT_EQ (loaderOptions.getWinWebView2BackendOptions().getDLLLocation().getFullPathName(), "/opt/qorm/WebView2Loader.dll");
}

TEST (WorkspaceBridgeRegistrations, OnlyAudioPathsReachTheResourceProvider)
{
    juce::StringArray asked;
    // Copies of this lambda share one list, because asked is captured by reference; that is how
    // the test sees which paths reached the provider.
    const auto provider = [&asked] (const juce::String& path) -> std::optional<juce::WebBrowserComponent::Resource>
    {
        asked.add (path);
        juce::WebBrowserComponent::Resource resource;
        resource.mimeType = "audio/wav";
        resource.data.assign (4, std::byte { 7 });
        return resource;
    };

    struct Row { const char* path; bool withProvider; bool served; };
    // The prefix needs its leading slash and exact case: "audio/x" and "/Audio/x.wav" are not
    // served although a provider is present. Without a provider even a good path gives nothing.
    const Row rows[] = {
        { "/audio/x.wav", true, true },
        { "/audio/result-0123456789abcdef.wav", true, true },
        { "/audio/", false, false },
        { "/audio/x.wav", false, false },
        { "audio/x", true, false },
        { "/Audio/x.wav", true, false },
        { "/other/x", true, false },
        { "/", true, false },
    };
    for (const auto& row : rows)
    {
        asked.clear();
        ViewAndPage v (row.withProvider ? PluginWorkspaceComponent::ResourceProvider (provider) : nullptr);
        const auto resource = v.page->fetch (row.path);
        EXPECT_EQ (resource.has_value(), row.served) << row.path;
        // A single entry also proves one call per fetch; for refused paths the provider must not
        // be asked at all.
        EXPECT_EQ (asked, row.served ? juce::StringArray (row.path) : juce::StringArray()) << "the path goes on unchanged";
        if (resource.has_value())
        {
            EXPECT_EQ (resource->mimeType, "audio/wav");
        }
    }

    // The route follows the view's current provider: the one activate brings, none after deactivate.
    ViewAndPage v;
    // The view was built without a provider, so a success here shows that the route looks it up at
    // fetch time and does not keep the one from construction.
    v.view->activate (nullptr, nullptr, provider, nullptr);
    EXPECT_TRUE (v.page->fetch ("/audio/x.wav").has_value());
    v.view->deactivate();
    EXPECT_FALSE (v.page->fetch ("/audio/x.wav").has_value());
}

TEST (WorkspaceBridgeRegistrations, MalformedCallsAreEmptiedBeforeJuceReadsThem)
{
    ViewAndPage v;
    std::vector<juce::WebBrowserComponent::NativeEventListener> guards;
    // JUCE delivers native function calls from the page as an event of this name, so the view's
    // own listener for it sees the raw call.
    for (const auto& [name, listener] : v.view->getOptions().getEventListeners())
        if (name.toString() == "__juce__invoke")
            guards.push_back (listener);
    ASSERT_EQ (guards.size(), 1u) << "one guard, however many functions";

    // Between them the rows break three rules: params must be a list, name must be text and
    // resultId must be a whole number. The text "1" and the number 1.5 are both refused.
    const char* malformed[] = {
        R"({"name": "qormWorkspaceFileDropRead", "params": 5, "resultId": 1})",
        R"({"name": "qormWorkspaceFileDropRead", "params": {"0": 1}, "resultId": 1})",
        R"({"name": "qormWorkspaceFileDropRead", "params": "[]", "resultId": 1})",
        R"({"name": "qormWorkspaceFileDropRead", "params": null, "resultId": 1})",
        R"({"name": "qormWorkspaceFileDropRead", "resultId": 1})",
        R"({"name": 7, "params": [], "resultId": 1})",
        R"({"params": [], "resultId": 1})",
        R"({"name": "qormWorkspaceFileDropRead", "params": [], "resultId": "1"})",
        R"({"name": "qormWorkspaceFileDropRead", "params": [], "resultId": 1.5})",
        R"({"name": "qormWorkspaceFileDropRead", "params": []})",
    };
    for (const auto* text : malformed)
    {
        const auto call = parse (text);
        for (auto& guard : guards)
            guard (call);
        // The guard returns nothing; it empties the object in place. That is visible here because
        // copies of a juce::var refer to the same DynamicObject.
        EXPECT_EQ (call.getDynamicObject()->getProperties().size(), 0) << text;
    }

    const auto wellFormed = parse (R"({"name": "qormWorkspaceFileDropRead", "params": [{"a": 1}], "resultId": 3})");
    for (auto& guard : guards)
        guard (wellFormed);
    // Compared with a freshly parsed copy, because the guard could have changed wellFormed in
    // place.
    EXPECT_EQ (toJson (wellFormed), toJson (parse (R"({"name": "qormWorkspaceFileDropRead", "params": [{"a": 1}], "resultId": 3})")));

    for (const auto* other : { "5", "[1, 2]", "\"text\"", "null" })
        for (auto& guard : guards)
            guard (parse (other));   // JUCE's own reading refuses these; nothing to do, nothing to crash
}
} // namespace
} // namespace qorm
