/*
 * Shows a PluginWorkspaceComponent on the desktop with its page served by a local StandInService,
 * and lets tests question that page in JavaScript. The constructor sets the page's reply, then
 * builds the view, the tap and the window in that order. Both waits rest on evaluate, which pumps
 * messages until the browser answers or time runs out.
 */
#include "tests/support/gui/WorkspaceBrowserPage.h"

#include "core/ServiceAddresses.h"
#include "core/gui/WebViewBridge.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/gui/BrowserChild.h"

namespace qorm::test
{
namespace
{
constexpr const char* pagePath = "/plugin-workspace/workspace.html";

// Runs while the members are being initialised, and can use site because it is declared before
// addresses. spellSite affects only the second address.
ServiceAddresses addressesFor (const StandInService& site, const WorkspaceBrowserPage::Setup& setup)
{
    const juce::String base (site.baseUrl());
    return { base, setup.spellSite != nullptr ? setup.spellSite (base) : base };
}
} // namespace

WorkspaceBrowserPage::WorkspaceBrowserPage (Setup setup)
    : addresses (addressesFor (site, setup))
{
    // The reply is registered before the view exists, so the view's first request can find it.
    site.respond ("GET", pagePath, setup.pageReply.has_value() ? *setup.pageReply : Reply::bytes (200, setup.pageHtml, "text/html"));
    {
        // This scope covers only the view's construction.
        ScopedStandaloneBrowserChild standaloneChild;
        view = std::make_unique<PluginWorkspaceComponent> (std::move (setup.stateProvider), std::move (setup.commandHandler),
                                                           juce::String(),
                                                           std::move (setup.resourceProvider),
                                                           std::move (setup.catalogProvider),
                                                           setup.publicResources, setup.captureBusy);
    }
    if (! setup.watchdog)
        view->stopTimer();
    // The tap is attached before the window is shown, so it is in place when the view first
    // becomes visible.
    tap = std::make_unique<WorkspacePageDouble> (*view, WorkspacePageDouble::Mode::tapBrowser);

    window = std::make_unique<juce::Component>();
    window->setBounds (0, 0, 480, 320);
    view->setBounds (window->getLocalBounds());
    window->addAndMakeVisible (*view);
    window->addToDesktop (0);
    window->setVisible (true);
}

WorkspaceBrowserPage::~WorkspaceBrowserPage()
{
    // The view goes while its parent window still stands. The tap is destroyed later, as a member,
    // and its hooks check whether the view is gone.
    destroyView();
    window.reset();
}

void WorkspaceBrowserPage::destroyView()
{
    view.reset();
}

juce::String WorkspaceBrowserPage::pageUrl() const
{
    return juce::String (site.baseUrl()) + pagePath;
}

std::string WorkspaceBrowserPage::standInPage()
{
    return juce::File (QORM_SOURCE_DIR).getChildFile ("tests/support/gui/site/plugin-workspace/workspace.html")
        .loadFileAsString().toStdString();
}

bool WorkspaceBrowserPage::waitForPage (int timeoutMs)
{
    return waitForPageCondition ("window.pageStarted === true", timeoutMs);
}

std::optional<juce::var> WorkspaceBrowserPage::evaluate (const juce::String& expression, int timeoutMs)
{
    if (view == nullptr)
        return std::nullopt;

    // Shared, not local, because the answer may arrive after a time-out, when this call has
    // already returned.
    auto answered = std::make_shared<bool> (false);
    auto value = std::make_shared<std::optional<juce::var>>();
    webBridge::evaluate (*view, expression, [answered, value] (const juce::var& result, const juce::String& error)
    {
        *answered = true;
        // An error still counts as answered, so the wait ends at once with no value.
        if (error.isEmpty())
            *value = result;
    });
    pumpMessagesUntil ([&] { return *answered; }, timeoutMs);
    return *value;
}

bool WorkspaceBrowserPage::waitForPageCondition (const juce::String& expression, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        // The !! turns any truthy value, such as an object, into a plain true. An error or a
        // missing answer just means another try. One try may take 2000 ms, so a wait can overrun:
        // with a limit of 10000, a try begun at 9990 may last until about 11990.
        if (const auto value = evaluate ("!!(" + expression + ")", 2000); value.has_value() && (bool) *value)
            return true;
        pumpMessagesFor (20);
    }
    return false;
}
} // namespace qorm::test
