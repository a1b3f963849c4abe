#pragma once

#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInService.h"
#include "tests/support/gui/PageScripts.h"
#include "tests/support/gui/WorkspacePageDouble.h"
#include "workspace/PluginWorkspaceComponent.h"

#include <memory>
#include <optional>
#include <string>

namespace qorm::test
{
// A workspace view in a real browser (under Xvfb), showing a test page that the
// loopback stand-in serves at the view's expected address. A tap records what the view
// sends and what the page calls, and passes everything on. Unless asked for, the
// watchdog is stopped: most test pages never complete the handshake, and a reload
// would start over mid-test.
class WorkspaceBrowserPage
{
public:
    struct Setup
    {
        std::string pageHtml;
        std::optional<Reply> pageReply;   // in place of the page (a redirect, a failure)
        PluginWorkspaceComponent::ResourceProvider resourceProvider;
        PluginWorkspaceComponent::CatalogProvider catalogProvider;
        juce::var publicResources;
        bool captureBusy = false;
        PluginWorkspaceComponent::StateProvider stateProvider;
        PluginWorkspaceComponent::CommandHandler commandHandler;
        bool watchdog = false;
        // How the site setting is written, given the stand-in's own address.
        std::function<juce::String (const juce::String& siteBase)> spellSite;
    };

    explicit WorkspaceBrowserPage (Setup setup);
    ~WorkspaceBrowserPage();

    // Our stand-in for the service's workspace page (site/plugin-workspace/workspace.html):
    // it completes the handshake, answers viewport requests and records what it receives
    // in window.qormStandIn.
    static std::string standInPage();

    // The page's own address, as the view expects it.
    juce::String pageUrl() const;

    // Pumps messages until the page has run its first script (it sets window.pageStarted).
    bool waitForPage (int timeoutMs = 20000);

    // Evaluates the expression in the page; the value as JSON carries it, or nothing on
    // an error or time-out.
    std::optional<juce::var> evaluate (const juce::String& expression, int timeoutMs = 10000);

    // Pumps messages until the page expression is true.
    bool waitForPageCondition (const juce::String& expression, int timeoutMs = 10000);

    void destroyView();   // the view goes, the service stays

    StandInService site;
    ServiceAddressScope addresses;
    std::unique_ptr<juce::Component> window;
    std::unique_ptr<PluginWorkspaceComponent> view;
    std::unique_ptr<WorkspacePageDouble> tap;
};
} // namespace qorm::test
