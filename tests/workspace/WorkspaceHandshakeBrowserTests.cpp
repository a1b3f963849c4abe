/*
 * Takes a page from a test site through the whole handshake in a real browser, once with the site
 * address as served and once with its scheme in capitals. The setup is filled in first and moved
 * into the page object, which holds the view; the clock and the viewport callback are hooked up
 * after that, before messages are pumped. What the page saw is read by evaluating script in it,
 * and what the view saw through its lifecycle and the recorded commands. The last part jumps the
 * clock and looks for signs of a reload.
 */
#include "tests/support/JsonFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/gui/BrowserChild.h"
#include "tests/support/gui/WorkspaceBrowserPage.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using test::WorkspaceBrowserPage;

struct SiteSpelling
{
    const char* name;
    bool upperCaseScheme;
};

// Lets GoogleTest show the name in its output; without it the struct would be printed as raw
// bytes.
void PrintTo (const SiteSpelling& spelling, std::ostream* out) { *out << spelling.name; }

class WorkspaceHandshakeBrowser : public ::testing::TestWithParam<SiteSpelling> {};

// The stand-in page in the real browser, with the watchdog running on a clock the test
// can move ahead: ready, state, presented, commands both ways, and no reload.
TEST_P (WorkspaceHandshakeBrowser, TheStandInPageIsPresentedAndStaysLoaded)
{
    QORM_SKIP_WITHOUT_BROWSER();
    // This and the next two variables are captured by reference in callbacks, so they are declared
    // before page and outlive it.
    double clockAheadMs = 0.0;
    std::vector<juce::var> commands;
    PluginWorkspaceComponent* view = nullptr;

    WorkspaceBrowserPage::Setup setup;
    setup.pageHtml = WorkspaceBrowserPage::standInPage();
    setup.watchdog = true;
    setup.stateProvider = [] { return test::json (R"({"version": 1, "clip": {"id": "clip-1"}})"); };
    // view is still null at this point. The handler reads it when a command arrives, after the
    // assignment that follows the page's construction.
    setup.commandHandler = [&] (const juce::var& command)
    {
        commands.push_back (command);
        if (command["action"].toString() == "support")
            view->sendSupportResult (command["requestId"].toString(), command["documentId"].toString(), 200,
                                     test::json (R"({"ticket": "T-1"})"));
    };
    // Keeps what follows the first "http", so just the scheme changes case. The expected address
    // must still come out in the browser's form.
    if (GetParam().upperCaseScheme)
        setup.spellSite = [] (const juce::String& base) { return "HTTP" + base.fromFirstOccurrenceOf ("http", false, false); };

    WorkspaceBrowserPage page (std::move (setup));
    view = page.view.get();
    view->setClock ([&clockAheadMs] { return juce::Time::getMillisecondCounterHiRes() + clockAheadMs; });
    std::vector<bool> settled;
    view->viewportSettled = [&settled] (bool quick) { settled.push_back (quick); };
    EXPECT_EQ (view->pageLifecycle().expectedUrl, page.pageUrl()) << "the form the browser reports";

    ASSERT_TRUE (page.waitForPage()) << "the page at " << page.pageUrl() << " did not start";
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return view->isPagePresented(); }, 15000)) << "never presented";
    const auto presentationId = view->pageLifecycle().presentationId;
    const auto documentId = page.evaluate ("window.qormStandIn.documentId");
    ASSERT_TRUE (documentId.has_value());
    EXPECT_TRUE (view->isPresentedDocument (documentId->toString()));
    EXPECT_EQ (page.evaluate ("window.qormStandIn.presentationId").value_or (juce::var()).toString(), presentationId);
    EXPECT_EQ (view->portraitRoots(), juce::StringArray (page.site.baseUrl() + "/portraits/"));
    EXPECT_TRUE (page.waitForPageCondition ("window.qormStandIn.received.some(e => e.name === 'qormWorkspaceState'"
                                            " && e.payload.clip.id === 'clip-1')"));

    // A command and its answer; a viewport request and the page's confirmation.
    page.evaluate ("window.qormStandIn.sendCommand('support', { topic: 'audio' })");
    EXPECT_TRUE (page.waitForPageCondition ("window.qormStandIn.received.some(e => e.name === 'qormSupportResult'"
                                            " && e.payload.status === 200 && e.payload.payload.ticket === 'T-1')"));
    page.evaluate ("window.qormStandIn.sendCommand('workspacePresentation',"
                   " { viewportRequest: 7, value: { view: 'timeline', clipId: 'clip-1' } })");
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return ! settled.empty(); }, 10000));
    EXPECT_EQ (settled, std::vector<bool> { true });
    // The support command and the viewport request both pass through the handler, in that order.
    ASSERT_EQ (commands.size(), 2u);
    EXPECT_EQ (commands[0]["topic"].toString(), "audio");

    // Well past the watchdog's 12000 ms, and past a back-off after it: no reload.
    page.evaluate ("window.stillHere = true");
    // The clock moves in two jumps, and messages are pumped after each because a jump alone runs
    // no timer. A reload would lose the window.stillHere mark and add a second request for the
    // page.
    clockAheadMs += 13000.0;
    test::pumpMessagesFor (600);
    clockAheadMs += 16000.0;
    test::pumpMessagesFor (400);
    EXPECT_TRUE (view->isPagePresented());
    EXPECT_EQ (view->pageLifecycle().reloadAttempts, 0);
    EXPECT_EQ (view->pageLifecycle().presentationId, presentationId);
    EXPECT_EQ (page.site.countRequests ("GET", "/plugin-workspace/workspace.html"), 1);
    EXPECT_TRUE (page.waitForPageCondition ("window.stillHere === true", 2000)) << "the page was loaded again";
}

INSTANTIATE_TEST_SUITE_P (, WorkspaceHandshakeBrowser,
                          ::testing::Values (SiteSpelling { "AsServed", false }, SiteSpelling { "UpperCaseScheme", true }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace qorm
