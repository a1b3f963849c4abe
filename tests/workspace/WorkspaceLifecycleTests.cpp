/*
 * Checks when the hosted workspace page loads, fails, waits and starts a new session, in two
 * layers. The first group builds a WorkspacePageLifecycle alone and compares its decisions with
 * expected values. The second drives the view's hooks through a session with a page double, where
 * time moves only when a test sets nowMs or calls tickAt, which runs the timer callback by hand. A
 * view test starts with one load already made by the session's constructor, so many clear the
 * double's record before the step under test. Several call lifecycle transitions such as
 * readyAccepted directly, in place of the message handshake.
 */
#include "tests/workspace/WorkspacePageSession.h"
#include "workspace/PluginWorkspaceComponent.h"
#include "workspace/WorkspacePageLifecycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

namespace qorm
{
namespace
{
using Due = WorkspacePageLifecycle::Due;
// The rules tests build their lifecycle with this address, and the refused variants differ from it
// by small details. The view tests read hostedPageUrl from the lifecycle instead.
constexpr const char* pageUrl = "https://qorm.app/plugin-workspace/workspace.html";

//==============================================================================
// The rules alone.

TEST (WorkspaceLifecycleRules, TimerDecisionFollowsThePageState)
{
    // The rows fill these fields by position. The six flags share one type, so reordering them
    // here without reordering the rows would still compile and test the wrong states.
    struct Row
    {
        const char* what;
        bool loading, ready, presented, incompatible, delivered, showing;
        double now;
        Due expected;
    };
    // The load started at 1000; the next automatic load is due at 5000.
    const Row rows[] = {
        { "loading, before the watchdog",             true,  false, false, false, false, true,  12999, Due::nothing },
        { "loading, at the watchdog",                 true,  false, false, false, false, false, 13000, Due::scheduleReload },
        { "ready and hidden waits",                   true,  true,  false, false, true,  false, 99000, Due::nothing },
        { "ready and shown, no state yet, waits",     true,  true,  false, false, false, true,  99000, Due::nothing },
        { "ready, shown, state delivered",            true,  true,  false, false, true,  true,  13000, Due::scheduleReload },
        { "presented never reloads",                  false, true,  true,  false, true,  true,  99000, Due::nothing },
        { "incompatible never reloads",               false, false, false, true,  false, true,  99000, Due::nothing },
        { "waiting, before the back-off",             false, false, false, false, false, true,  4999,  Due::nothing },
        { "waiting, back-off passed",                 false, false, false, false, false, false, 5000,  Due::loadPage },
    };

    for (const auto& row : rows)
    {
        // Fields are written directly on a fresh object, so a row neither depends on transitions
        // nor inherits state from the row before. Both limits are inclusive: 12999 - 1000 = 11999
        // does nothing while 13000 - 1000 = 12000 schedules a reload, and 4999 waits while 5000
        // loads.
        WorkspacePageLifecycle page (pageUrl);
        page.pageLoading = row.loading;
        page.pageReady = row.ready;
        page.pagePresented = row.presented;
        page.pageIncompatible = row.incompatible;
        page.stateDelivered = row.delivered;
        page.loadStartMs = 1000;
        page.nextReloadMs = 5000;
        EXPECT_EQ (page.due (row.now, row.showing), row.expected) << row.what;
    }
}

// The comparison is on the exact text, not on equivalent URLs: a host in capitals names the same
// server yet is refused, as are an added slash, query or fragment. The host that merely begins
// with the right name shows that a prefix match would not do.
TEST (WorkspaceLifecycleRules, OnlyTheExpectedAddressLoadsExactly)
{
    const juce::String refused[] = {
        juce::String (pageUrl) + "/", juce::String (pageUrl) + "?x=1", juce::String (pageUrl) + "#top",
        "https://QORM.app/plugin-workspace/workspace.html", "http://qorm.app/plugin-workspace/workspace.html",
        "https://qorm.app/plugin-workspace/Workspace.html", "https://qorm.app.evil.example/plugin-workspace/workspace.html",
        "about:blank", "data:text/html,<p>x</p>", "",
    };

    for (const auto& url : refused)
    {
        WorkspacePageLifecycle page (pageUrl);
        // Gives the page something to lose, so a refusal that reset the session before answering
        // would be caught.
        page.pageReady = true;
        page.documentId = "doc";
        EXPECT_FALSE (page.allowsNavigation (url)) << url;
        EXPECT_TRUE (page.pageReady) << "a refusal changes nothing: " << url;
        EXPECT_EQ (page.documentId, "doc");
    }

    WorkspacePageLifecycle page (pageUrl);
    // allowsNavigation is more than a question: a yes also begins a new page, so what was known
    // about the old one, ready or incompatible, has to go.
    page.pageReady = page.pageIncompatible = true;
    EXPECT_TRUE (page.allowsNavigation (pageUrl));
    EXPECT_FALSE (page.pageReady);
    EXPECT_FALSE (page.pageIncompatible);
}

// isLoadFailure changes state as well: a refusal leaves a mark, and the next call uses it up and
// answers false. It must therefore be called once per reported error, since a second call for the
// same echo would count as a real failure.
TEST (WorkspaceLifecycleRules, TheEchoOfARefusedNavigationIsNoFailure)
{
    WorkspacePageLifecycle page (pageUrl);
    EXPECT_TRUE (page.allowsNavigation (pageUrl));
    EXPECT_TRUE (page.isLoadFailure()) << "an accepted load that fails";

    EXPECT_FALSE (page.allowsNavigation ("https://elsewhere.example/"));
    EXPECT_FALSE (page.isLoadFailure()) << "the cancelled redirect reported as a failed load";
    EXPECT_TRUE (page.isLoadFailure()) << "only once";

    // This mark is left unused on purpose. If the accepted load that follows did not clear it, a
    // real failure of that load would be swallowed.
    EXPECT_FALSE (page.allowsNavigation ("https://elsewhere.example/"));
    EXPECT_TRUE (page.allowsNavigation (pageUrl));
    EXPECT_TRUE (page.isLoadFailure()) << "a new accepted load clears the refusal";
}

TEST (WorkspaceLifecycleRules, PageAddressComesFromTheSiteSettingWhenItIsSafe)
{
    // Plain http is accepted for the loopback hosts alone; other http sites and other schemes fall
    // back to the default address. The 127.example.com row guards against recognising loopback by
    // its first characters.
    const std::pair<const char*, const char*> rows[] = {
        { "https://staging.qorm.app", "https://staging.qorm.app/plugin-workspace/workspace.html" },
        { "http://127.0.0.1:8123", "http://127.0.0.1:8123/plugin-workspace/workspace.html" },
        { "http://localhost:3000", "http://localhost:3000/plugin-workspace/workspace.html" },
        { "http://staging.qorm.app", "https://qorm.app/plugin-workspace/workspace.html" },
        { "http://127.example.com", "https://qorm.app/plugin-workspace/workspace.html" },
        { "ftp://qorm.app", "https://qorm.app/plugin-workspace/workspace.html" },
        { "", "https://qorm.app/plugin-workspace/workspace.html" },
    };
    for (const auto& [site, expected] : rows)
        EXPECT_EQ (workspacePageUrl (site), expected) << site;
}

TEST (WorkspaceLifecycleRules, EverySessionGetsAFreshPresentationId)
{
    std::set<juce::String> seen;
    WorkspacePageLifecycle page (pageUrl);
    // The first id checked comes from the constructor and the other 199 from resetSession. A
    // repeated id makes insert return false in second, so the set finds duplicates across the
    // whole run and not just between neighbours.
    for (int i = 0; i < 200; ++i)
    {
        const auto id = page.presentationId;
        EXPECT_EQ (id.length(), 32) << id;
        EXPECT_TRUE (id.containsOnly ("0123456789abcdef")) << id;
        EXPECT_TRUE (seen.insert (id).second) << id;
        page.resetSession();
    }
}

//==============================================================================
// The view itself: its hooks, on a clock of the test's.

// With no state to publish, so the watchdog sees no delivery unless a test makes one.
struct ViewOnTestClock : test::WorkspacePageSession
{
    // The base constructor has already built the view and loaded the page by now. Clearing the
    // state still takes effect, because the view's provider reads this member at the time of the
    // call.
    ViewOnTestClock() { state = juce::var(); }
    juce::String expectedUrl() { return lifecycle().hostedPageUrl; }
};

TEST (WorkspaceLifecycle, ConsecutiveNetworkErrorsBackOffInSteps)
{
    ViewOnTestClock v;
    ASSERT_EQ (v.page->navigations(), juce::StringArray (v.expectedUrl()));

    // The wait is 3000 ms times the number of failures in a row, capped at 15000, which the
    // repeated last value checks. From 100000 the loads come at 103000, 109000, 118000, 130000,
    // 145000 and 160000, and each round fails at the moment its load began.
    for (const double wait : { 3000.0, 6000.0, 9000.0, 12000.0, 15000.0, 15000.0 })
    {
        const auto failedAt = v.nowMs;
        const auto changes = v.stateChanges;
        EXPECT_FALSE (v.view->pageLoadHadNetworkError ("Could not connect")) << "the browser shows no error page";
        EXPECT_FALSE (v.lifecycle().pageLoading);
        EXPECT_EQ (v.stateChanges, changes + 1);

        v.page->clear();
        v.tickAt (failedAt + wait - 1);
        EXPECT_TRUE (v.page->navigations().isEmpty()) << "too early after a wait of " << wait;
        v.tickAt (failedAt + wait);
        EXPECT_EQ (v.page->navigations(), juce::StringArray (v.expectedUrl())) << "after a wait of " << wait;
        EXPECT_TRUE (v.lifecycle().pageLoading);
        // Accepting the navigation must leave the failure count alone; if it started the count
        // again, the next round would load after 3000 ms and fail the "too early" check.
        EXPECT_TRUE (v.view->pageAboutToLoad (v.expectedUrl()));   // the browser starts the load
    }

    // One accepted presentation starts the count again.
    v.lifecycle().presentationAccepted();
    // Had the count gone on, this failure would wait 15000 ms, so a load after only 3000 shows
    // that it started again from one.
    const auto failedAt = v.nowMs;
    v.view->pageLoadHadNetworkError ("Could not connect");
    v.page->clear();
    v.tickAt (failedAt + 3000);
    EXPECT_EQ (v.page->navigations().size(), 1);
}

TEST (WorkspaceLifecycle, ARedirectIsRefusedAndTheWatchdogFailsTheLoad)
{
    ViewOnTestClock v;
    const auto startedAt = v.nowMs;
    const auto session = v.lifecycle().presentationId;
    const auto changes = v.stateChanges;

    // The order matters: the refusal comes first and leaves the mark that makes the error after it
    // an echo. The session id and the change count are compared to show that neither call had an
    // effect the editor could notice.
    EXPECT_FALSE (v.view->pageAboutToLoad ("https://elsewhere.example/landing"));
    EXPECT_FALSE (v.view->pageLoadHadNetworkError ("Frame load interrupted"))
        << "the browser reports the refused redirect as a failed load";
    EXPECT_TRUE (v.lifecycle().pageLoading) << "silently refused: the load goes on";
    EXPECT_EQ (v.lifecycle().presentationId, session);
    EXPECT_EQ (v.stateChanges, changes);

    v.tickAt (startedAt + 11999);
    EXPECT_TRUE (v.lifecycle().pageLoading);
    v.tickAt (startedAt + 12000);
    EXPECT_FALSE (v.lifecycle().pageLoading) << "12000 ms after the load it counts as failed";
    EXPECT_EQ (v.stateChanges, changes + 1);

    v.page->clear();
    // A wait of 3000 ms also proves that the echo was not counted. With it, the watchdog's failure
    // would be the second in a row and the next load would come only after 6000.
    v.tickAt (startedAt + 12000 + 2999);
    EXPECT_TRUE (v.page->navigations().isEmpty());
    v.tickAt (startedAt + 12000 + 3000);
    EXPECT_EQ (v.page->navigations(), juce::StringArray (v.expectedUrl()));
    EXPECT_NE (v.lifecycle().presentationId, session);
}

TEST (WorkspaceLifecycle, AReadyPageIsWatchedOnlyWhileShownFromItsFirstState)
{
    ViewOnTestClock v;
    v.lifecycle().readyAccepted();   // as the handshake does

    v.tickAt (v.nowMs + 60000);
    EXPECT_TRUE (v.lifecycle().pageLoading) << "hidden: the watchdog waits";

    v.show();
    // Being visible is not enough for isShowing: the top-level window needs a desktop peer too.
    // Without one the next checks would pass for the wrong reason, as the watchdog would still be
    // waiting for a hidden page.
    ASSERT_TRUE (v.view->isShowing());
    v.tickAt (v.nowMs + 60000);
    EXPECT_TRUE (v.lifecycle().pageLoading) << "no state delivered yet: the watchdog waits";

    // The two long ticks have brought the clock to 220000, far past the load, yet the first state
    // opens a full window that ends at 232000. If the second delivery at 225000 counted, the page
    // would still be loading then.
    const auto deliveredAt = v.nowMs;
    v.lifecycle().stateDeliveredAt (deliveredAt);
    v.lifecycle().stateDeliveredAt (deliveredAt + 5000);   // later states don't move the window
    v.tickAt (deliveredAt + 11999);
    EXPECT_TRUE (v.lifecycle().pageLoading);
    v.tickAt (deliveredAt + 12000);
    EXPECT_FALSE (v.lifecycle().pageLoading) << "not presented 12000 ms after the first state";
    // The failure ends the handshake as well, so the next page can't inherit readiness or a
    // delivery from this one.
    EXPECT_FALSE (v.lifecycle().pageReady);
    EXPECT_FALSE (v.lifecycle().stateDelivered);
}

TEST (WorkspaceLifecycle, LoadingAgainStartsANewPageSession)
{
    ViewOnTestClock v;
    // The four values stand for two kinds of data. The last state and the viewport request belong
    // to the page being left and are dropped, while the utility and the clip selection wait for
    // whichever page is presented next.
    v.view->lastStateJson = "{}";
    v.view->pendingViewportRequest = 3;
    v.view->pendingUtility = "tour";
    v.view->pendingClipSelection.set = true;
    const auto first = v.lifecycle().presentationId;

    // Moves the clock off the constructor's load, so loadStartMs has to become 100500; at an
    // unchanged time the check would pass even if loadPage never set it.
    v.nowMs += 500;
    v.page->clear();
    v.view->loadPage();
    EXPECT_NE (v.lifecycle().presentationId, first);
    EXPECT_EQ (v.page->navigations(), juce::StringArray (v.expectedUrl()));
    EXPECT_EQ (v.lifecycle().loadStartMs, v.nowMs);
    EXPECT_TRUE (v.view->lastStateJson.isEmpty());
    EXPECT_EQ (v.view->pendingViewportRequest, 0);
    EXPECT_EQ (v.view->pendingUtility, "tour") << "waiting items reach the next presented page";
    EXPECT_TRUE (v.view->pendingClipSelection.set);

    // The browser's own navigation to the page does the same.
    const auto second = v.lifecycle().presentationId;
    EXPECT_TRUE (v.view->pageAboutToLoad (v.expectedUrl()));
    EXPECT_NE (v.lifecycle().presentationId, second);

    // A presented page that is invalidated must confirm a new presentation, unannounced.
    v.lifecycle().readyAccepted();
    // Ready comes before presented, the order the session's helpers use as well. The change count
    // is read only after both, so it measures the invalidation alone.
    v.lifecycle().presentationAccepted();
    const auto presented = v.lifecycle().presentationId;
    const auto changes = v.stateChanges;
    v.view->invalidatePage();
    EXPECT_NE (v.lifecycle().presentationId, presented);
    EXPECT_FALSE (v.lifecycle().pagePresented);
    EXPECT_TRUE (v.lifecycle().pageReady);
    EXPECT_TRUE (v.lifecycle().pageLoading) << "the watchdog runs again";
    EXPECT_EQ (v.stateChanges, changes);
}

TEST (WorkspaceLifecycle, AnIncompatiblePageStaysUntilItNavigatesItself)
{
    ViewOnTestClock v;
    v.lifecycle().becameIncompatible();   // as the handshake does for a page this program can't serve
    v.page->clear();

    v.view->loadPage();   // the editor's retry
    // Ten minutes is well beyond the 12000 ms watchdog and the longest back-off of 15000, so no
    // timer rule can still be pending when the record is found empty.
    v.tickAt (v.nowMs + 600000);
    EXPECT_TRUE (v.page->navigations().isEmpty());
    EXPECT_TRUE (v.lifecycle().pageIncompatible);

    const auto changes = v.stateChanges;
    EXPECT_TRUE (v.view->pageAboutToLoad (v.expectedUrl()));
    EXPECT_FALSE (v.lifecycle().pageIncompatible);
    EXPECT_TRUE (v.lifecycle().pageLoading);
    EXPECT_EQ (v.stateChanges, changes + 1);
}

TEST (WorkspaceLifecycle, DeactivateKeepsThePageAndActivateRebindsIt)
{
    ViewOnTestClock v;
    auto& view = *v.view;
    v.show();
    // The session stopped the timer to tick by hand. It has to run again here, or the later check
    // that deactivate stops it would prove nothing.
    view.startTimer (PluginWorkspaceComponent::timerIntervalMs);
    v.lifecycle().readyAccepted();
    const auto session = v.lifecycle().presentationId;

    int calls = 0;
    // Replaces the session's counter. It stays at zero to the end, so deactivate must drop this
    // callback without first announcing a change through it.
    view.pageStateChanged = [&] { ++calls; };
    // The hooks get real functions because one left null would pass the emptiness check without
    // being cleared. A callback added to the view needs a line here and another in allEmpty.
    view.viewportBounds = [] { return juce::Rectangle<int>(); };
    view.viewportSettled = [] (bool) {};
    view.playReference = [] (juce::AudioBuffer<float>, double) { return true; };
    view.stopReference = [] {};
    view.readAuditionStatus = [] { return juce::var(); };
    view.findSavedReference = [] (const juce::String&) { return juce::var(); };
    view.markSavedReferenceUnavailable = [] {};
    view.requestReferenceInput = [] (std::function<bool()>, std::function<void (juce::Result, juce::AudioDeviceManager*)>) {};
    view.setReferenceRecording = [] (bool) {};
    view.playLibraryPreview = [] (juce::AudioBuffer<float>, double, const juce::String&, double, bool) { return true; };
    view.stopLibraryPreview = [] (const juce::String&) {};
    view.seekLibraryPreview = [] (const juce::String&, double) {};
    view.pendingViewportRequest = 2;
    v.page->clear();

    view.deactivate();
    EXPECT_FALSE (view.isActive());
    EXPECT_FALSE (view.isTimerRunning());
    EXPECT_FALSE (view.isVisible());
    EXPECT_EQ (view.getParentComponent(), nullptr);
    EXPECT_EQ (view.pendingViewportRequest, 0);
    ASSERT_EQ (v.page->scripts().size(), 1);
    EXPECT_TRUE (v.page->scripts()[0].startsWith ("document.querySelectorAll('audio,video').forEach(media => media.pause());"));
    const auto inactive = v.page->eventsNamed ("qormWorkspaceActive");
    ASSERT_EQ (inactive.size(), 1u);
    // A void var also converts to false, so the type is checked before the value to make sure the
    // page was really sent a boolean.
    EXPECT_TRUE (inactive[0].payload.isBool());
    EXPECT_FALSE ((bool) inactive[0].payload);
    EXPECT_TRUE (view.pageLifecycle().pageReady) << "the page session stays for the next editor";
    EXPECT_EQ (view.pageLifecycle().presentationId, session);

    const bool allEmpty = view.stateProvider == nullptr && view.commandHandler == nullptr && view.resourceProvider == nullptr
                       && view.catalogProvider == nullptr && view.pageStateChanged == nullptr && view.viewportBounds == nullptr
                       && view.viewportSettled == nullptr && view.playReference == nullptr && view.stopReference == nullptr
                       && view.readAuditionStatus == nullptr && view.findSavedReference == nullptr
                       && view.markSavedReferenceUnavailable == nullptr && view.requestReferenceInput == nullptr
                       && view.setReferenceRecording == nullptr && view.playLibraryPreview == nullptr
                       && view.stopLibraryPreview == nullptr && view.seekLibraryPreview == nullptr;
    EXPECT_TRUE (allEmpty) << "no callback may reach the closed editor";

    v.page->clear();
    bool newProviderUsed = false;
    view.activate ([&] { newProviderUsed = true; return juce::var(); }, [] (const juce::var&) {}, nullptr, nullptr);
    EXPECT_TRUE (view.isActive());
    EXPECT_TRUE (view.isTimerRunning());
    const auto active = v.page->eventsNamed ("qormWorkspaceActive");
    ASSERT_EQ (active.size(), 1u);
    EXPECT_TRUE ((bool) active[0].payload);
    ASSERT_NE (view.stateProvider, nullptr);
    // Calling the provider shows that it is the one just passed in; a non-null check alone would
    // also accept the old editor's callback.
    view.stateProvider();
    EXPECT_TRUE (newProviderUsed);
    EXPECT_EQ (view.commandHandler != nullptr, true);
    EXPECT_EQ (calls, 0);
}

TEST (WorkspaceLifecycle, DestructionWaitsForTheJobsOfItsPools)
{
    // The flags are references to the test's own variables because the pool deletes the job, and
    // the result must still be readable afterwards.
    struct StopWatchingJob : juce::ThreadPoolJob
    {
        std::atomic<bool>& started;
        std::atomic<bool>& stopped;
        StopWatchingJob (std::atomic<bool>& s, std::atomic<bool>& e) : juce::ThreadPoolJob ("test job"), started (s), stopped (e) {}
        JobStatus runJob() override
        {
            started = true;
            while (! shouldExit())
                juce::Thread::sleep (1);
            juce::Thread::sleep (50);   // a job that takes a moment to wind down
            stopped = true;
            return jobHasFinished;
        }
    };

    std::atomic<bool> started[2] {}, stopped[2] {};
    {
        ViewOnTestClock v;
        v.view->getLibraryPreviewPool().addJob (new StopWatchingJob (started[0], stopped[0]), true);
        v.view->getReferenceDecodingPool().addJob (new StopWatchingJob (started[1], stopped[1]), true);
        // Both jobs must be running before the view goes away. One still queued could be removed
        // without ever entering runJob, and its stopped flag would stay false.
        while (! started[0] || ! started[1])
            juce::Thread::sleep (1);
    }
    // Read straight after the view's scope ends, with no wait of its own. A destructor that only
    // asked the jobs to stop would get here during their last 50 ms and find the flags still
    // false.
    EXPECT_TRUE (stopped[0]);
    EXPECT_TRUE (stopped[1]);
}
} // namespace
} // namespace qorm
