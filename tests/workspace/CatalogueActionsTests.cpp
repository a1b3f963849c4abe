/*
 * Sends the dispatcher the commands a page would send about the catalogue, support, the account
 * and the connection, and checks which request reaches the editor, what the page is answered and
 * whether a state is published. A fixture joins a processor, an editor that records the calls made
 * on it and a page double, and the dispatcher under test works on these three. Most tests run a
 * table of commands through one fixture, so a test that checks the calls clears them before the
 * next row. Where a row would leave the processor changed for the next one, it gets a fixture of
 * its own.
 */
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInService.h"
#include "tests/support/TempHome.h"
#include "tests/workspace/RecordingCommandEditor.h"
#include "tests/workspace/WorkspacePageSession.h"

#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/WorkspaceCommandDispatcher.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
// Members are built from top to bottom and destroyed in reverse, and the editor and the dispatcher
// are both built from the processor, so the processor has to be declared before them. The
// dispatcher finds the page's view through a lambda that holds this, so a fixture must stay where
// it was built.
struct CatalogueFixture
{
    // A page that does its own model display, ready and presented; or one still loading.
    explicit CatalogueFixture (bool pageReady = true)
    {
        auto ready = test::WorkspacePageSession::readyMessage();
        ready.getDynamicObject()->setProperty ("modelDisplay", true);
        session.show();
        if (pageReady)
        {
            session.ready (ready);
            session.present();
        }
        // Drops what showing and presenting the page has sent, so that a test can count events and
        // states from zero.
        session.page->clear();
        // Reachability is a condition of several commands below, such as a personal query or an
        // account refresh, so the fixture starts with it met and a row turns it off where that is
        // the point.
        processor->setServiceReachable (true);
    }

    void send (const juce::var& command) { dispatcher.handleWorkspaceCommand (command); }

    test::TempHome home;
    std::unique_ptr<AudioPluginAudioProcessor> processor { test::makeProcessor (juce::AudioProcessor::wrapperType_VST3) };
    test::RecordingCommandEditor editor { *processor };
    test::WorkspacePageSession session;
    WorkspaceCommandDispatcher dispatcher { *processor, editor, [this] { return session.view.get(); } };
};

// A fetch that answers every query at once with one page, counting the queries.
struct CountingFetch
{
    int queries = 0;
    // The returned function holds this, so the CountingFetch has to outlive the request that is
    // given it.
    CatalogFetch fetch()
    {
        return [this] (const juce::String&, const juce::String&, CatalogFetchCompletion done) {
            // The count goes up before the answer, and the answer comes inside the call, so a test
            // can read the count as soon as its request returns, without pumping messages.
            ++queries;
            done (200, test::json (R"({"status":"success","page":1,"models":[]})"));
        };
    }
};

using Fields = std::initializer_list<std::pair<const char*, juce::var>>;

// The value is written as JSON text and parsed here. The command carries neither a version nor a
// document id, and the rows below that are stored show that this action needs neither.
juce::var cacheCommand (const char* key, const char* valueJson)
{
    return test::objectOf ({ { "action", "cachePublicResource" }, { "key", key }, { "value", test::json (valueJson) } });
}

TEST (CatalogueActionsCache, StoredDocumentsReachNewPagesAndALibraryOutdatesOnlyThePublicPages)
{
    // The cache is observed from outside: the same query is asked again after each command, and a
    // rise in the fetch count means that the kept page had become outdated.
    CatalogueFixture f;
    CountingFetch counting;
    const auto query = test::json (R"({"page":1,"pageSize":24,"search":""})");
    // The query stays the same from call to call, since another page or search text would need a
    // fetch of its own and hide whether the cache was used. The answer itself is ignored.
    const auto ask = [&] {
        f.processor->getModelDisplay().request (query, {}, [] (const juce::var&) {}, false, counting.fetch(), true, false, {},
                                                1000);
    };
    ask();
    ask();
    ASSERT_EQ (counting.queries, 1) << "the second query is served from the cache";
    // Read before the commands are sent, to show at the end that storing a library leaves the
    // personal display's pages alone.
    const auto personalGeneration = f.processor->getLibraryModelDisplay().generation();

    // The refused library stands before the accepted one on purpose. The check asks whether the
    // key exists among the public resources, so a library stored by an earlier row would make the
    // refused one look stored too.
    const struct { const char* key; const char* value; bool stored, refetches; } cases[] = {
        { "capabilities", R"({"clone":true})", true, false },
        { "choir-models", R"({"models":{}})", false, false },
        { "library", R"({"document":"none"})", false, false },
        { "library", R"({"document":{"rows":[]}})", true, true },
    };
    for (const auto& c : cases)
    {
        // Only the growth within the row counts: the last row raises the total from 1 to 2, which
        // is a difference of 1.
        const auto before = counting.queries;
        f.send (cacheCommand (c.key, c.value));
        ask();
        EXPECT_EQ (counting.queries - before, c.refetches ? 1 : 0) << c.key << " " << c.value;
        EXPECT_EQ (f.processor->getPublicResources().getDynamicObject()->hasProperty (c.key), c.stored)
            << c.key;
    }
    EXPECT_EQ (f.processor->getLibraryModelDisplay().generation(), personalGeneration);
    EXPECT_EQ (f.processor->getPublicResources()["library"]["value"]["document"]["rows"].size(), 0);
    EXPECT_EQ (f.session.statesSent().size(), 0u) << "no reply and no publish";
}
TEST (CatalogueActionsDisplay, RefusedQueriesGetNothingAndUnanswerableOnesTheErrorAtOnce)
{
    // Three outcomes are told apart. A command with a wrong version, request id or document gets
    // nothing at all. One that is well addressed but has a bad scope or query, or lacks the
    // sign-in or connection its scope needs, is answered with an error under its request id. The
    // rest go to the editor and get no answer from the dispatcher itself.
    CatalogueFixture f;
    // Starts from a command that would be accepted and lets the extra fields replace members of
    // the same name, so a row differs from a good command only in what it lists.
    const auto query = [] (Fields extra) {
        auto c = test::objectOf ({ { "action", "displayModels" }, { "version", 1 }, { "requestId", "r-1" }, { "documentId", "doc-1" },
                                   { "query", test::json (R"({"page":2,"search":"alto"})") } });
        for (const auto& [key, value] : extra)
            c.getDynamicObject()->setProperty (key, value);
        return c;
    };
    const juce::String id100 = juce::String::repeatedString ("r", 100);
    enum Outcome { nothing, error, asked };
    // The expected call is a beginning, not the whole text, so a row spells out as much as it
    // wants to pin. The first row pins the query as handed on: page 2 and "alto" come from the
    // command, while the page size of 24 was filled in. Rows that leave out the last member are
    // reachable.
    const struct { const char* label; juce::var command; bool signedIn; Outcome outcome; const char* call; bool reachable = true; } cases[] = {
        { "public, signed out", query ({}), false, asked, "requestModelDisplay:public,r-1,{\"page\": 2, \"pageSize\": 24, \"search\": \"alto\"}" },
        { "personal, signed in", query ({ { "scope", "personal" }, { "refresh", true } }), true, asked, "requestModelDisplay:personal,r-1," },
        { "personal, signed out", query ({ { "scope", "personal" } }), false, error, nullptr },
        { "personal, unreachable", query ({ { "scope", "personal" } }), true, error, nullptr, false },
        { "public, unreachable", query ({}), true, asked, "requestModelDisplay:public,", false },
        { "scope team", query ({ { "scope", "team" } }), true, error, nullptr },
        { "page 0", query ({ { "query", test::json (R"({"page":0})") } }), true, error, nullptr },
        { "query not an object", query ({ { "query", "page=1" } }), true, error, nullptr },
        { "100-character request id", query ({ { "requestId", id100 } }), true, asked, "requestModelDisplay:public," },
        { "101-character request id", query ({ { "requestId", id100 + "r" } }), true, nothing, nullptr },
        { "empty request id", query ({ { "requestId", "" } }), true, nothing, nullptr },
        { "another document", query ({ { "documentId", "doc-2" } }), true, nothing, nullptr },
        { "no version", query ({ { "version", juce::var() } }), true, nothing, nullptr },
    };
    for (const auto& c : cases)
    {
        // One fixture serves the whole table, so calls and events from the previous row have to go
        // before this one is counted.
        f.editor.calls.clear();
        f.session.page->clear();
        f.editor.signedIn = c.signedIn;
        f.processor->setServiceReachable (c.reachable);
        f.send (c.command);
        const auto answers = f.session.page->eventsNamed ("qormModelDisplay");
        EXPECT_EQ (answers.size(), c.outcome == error ? 1u : 0u) << c.label;
        // A failed EXPECT lets the loop go on, so the size is asked again before the first answer
        // is read.
        if (c.outcome == error && ! answers.empty())
        {
            EXPECT_EQ (answers[0].payload["requestId"].toString(), "r-1") << c.label;
            EXPECT_TRUE (answers[0].payload["page"].isVoid()) << c.label;
            EXPECT_TRUE (answers[0].payload["error"].toString().isNotEmpty()) << c.label;
        }
        EXPECT_EQ (f.editor.calls.size(), c.outcome == asked ? 1 : 0) << c.label;
        if (c.outcome == asked && ! f.editor.calls.isEmpty())
        {
            EXPECT_TRUE (f.editor.calls[0].startsWith (c.call)) << c.label << ": " << f.editor.calls[0];
        }
    }
}

TEST (CatalogueActionsFavorite, OnlyASignedInIdInThirtyTwoBitsWithABooleanIsSaved)
{
    CatalogueFixture f;
    // Both values are passed as juce::var so that their type arrives unchanged: 42 as a number,
    // 42.0 as a double and "42" as text are three different cases to the dispatcher.
    const auto favorite = [] (const juce::var& modelId, const juce::var& flag) {
        return test::objectOf ({ { "action", "setModelFavorite" }, { "version", 1 }, { "requestId", "f-1" }, { "documentId", "doc-1" },
                                 { "modelId", modelId }, { "favorite", flag } });
    };
    // A null call means that the command is refused with an error. The limit is the largest signed
    // 32-bit number: 2147483647 is handed on and 2147483648 is not, with both sent as 64-bit
    // integers so that only the value differs. Zero is a valid id, and 42.0 is refused although it
    // is whole, because its type is wrong.
    const struct { const char* label; juce::var command; bool signedIn; const char* call; } cases[] = {
        { "the largest id", favorite ((juce::int64) 2147483647, true), true, "requestModelFavorite:f-1,2147483647,on" },
        { "id 0, off", favorite (0, false), true, "requestModelFavorite:f-1,0,off" },
        { "one past it", favorite ((juce::int64) 2147483648LL, true), true, nullptr },
        { "negative", favorite (-1, true), true, nullptr },
        { "id as text", favorite ("42", true), true, nullptr },
        { "id with a fraction", favorite (42.0, true), true, nullptr },
        { "flag as text", favorite (42, "true"), true, nullptr },
        { "signed out", favorite (42, true), false, nullptr },
    };
    for (const auto& c : cases)
    {
        f.editor.calls.clear();
        f.session.page->clear();
        f.editor.signedIn = c.signedIn;
        f.send (c.command);
        const auto answers = f.session.page->eventsNamed ("qormModelDisplay");
        if (c.call == nullptr)
        {
            EXPECT_TRUE (f.editor.calls.isEmpty()) << c.label;
            // ASSERT leaves the test here when the count is wrong, since the next line reads the
            // first answer.
            ASSERT_EQ (answers.size(), 1u) << c.label;
            EXPECT_TRUE (answers[0].payload["error"].toString().isNotEmpty()) << c.label;
        }
        else
        {
            // The complete list is compared, so a second call would fail the row as well as a
            // wrong one.
            EXPECT_EQ (f.editor.calls, juce::StringArray (c.call)) << c.label;
            EXPECT_TRUE (answers.empty()) << c.label;
        }
    }
}

TEST (CatalogueActionsSupport, OnlyThePresentedDocumentWithAWellFormedIdIsHandedOn)
{
    CatalogueFixture f;
    const auto supportCommand = [] (const char* action, const juce::var& requestId, const char* documentId) {
        return test::objectOf ({ { "action", action }, { "requestId", requestId }, { "documentId", documentId },
                                 { "payload", test::json (R"({"message":"Help"})") } });
    };
    // The letter a is itself a hexadecimal digit, so in the two long rows the length alone
    // decides: 96 characters pass and 97 do not.
    const juce::String longest = juce::String::repeatedString ("a", 96);
    // The expected call is compared as a beginning, which is why four letters are enough for the
    // long id. The number 1234 is refused although its digits would pass as text: the id has to
    // arrive as a string.
    const struct { const char* label; juce::var command; const char* call; } cases[] = {
        { "hexadecimal and hyphens", supportCommand ("supportRequest", "0a1B-c2D3-ef", "doc-1"), "requestSupport:form,0a1B-c2D3-ef" },
        { "96 characters", supportCommand ("supportSession", longest, "doc-1"), "requestSupport:session,aaaa" },
        { "97 characters", supportCommand ("supportRequest", longest + "a", "doc-1"), nullptr },
        { "an underscore", supportCommand ("supportRequest", "0a1b_c2", "doc-1"), nullptr },
        { "empty", supportCommand ("supportRequest", "", "doc-1"), nullptr },
        { "a number", supportCommand ("supportRequest", 1234, "doc-1"), nullptr },
        { "another document", supportCommand ("supportRequest", "0a1b", "doc-2"), nullptr },
    };
    for (const auto& c : cases)
    {
        f.editor.calls.clear();
        f.send (c.command);
        if (c.call == nullptr)
            EXPECT_TRUE (f.editor.calls.isEmpty()) << c.label;
        else
            EXPECT_TRUE (f.editor.calls.size() == 1 && f.editor.calls[0].startsWith (c.call)) << c.label;
    }
    EXPECT_EQ (f.session.statesSent().size(), 0u) << "support commands never publish";
}

TEST (CatalogueActionsPreviews, OnlyASignedInQueryWithABooleanOrNoChoiceIsHandedOn)
{
    // A refused command is dropped without a word here, unlike a refused model query, which gets
    // an error event. Being signed in is not enough either: an empty access token also stops the
    // request.
    CatalogueFixture f;
    const auto previews = [] (Fields extra) {
        auto c = test::objectOf ({ { "action", "releasePreviews" }, { "version", 1 }, { "requestId", "p-1" }, { "documentId", "doc-1" } });
        for (const auto& [key, value] : extra)
            c.getDynamicObject()->setProperty (key, value);
        return c;
    };
    // The row without a choice ends its expected text at the comma and leaves open what follows,
    // while the next row pins the choice as true. The text "true" is not taken for a boolean.
    const struct { const char* label; juce::var command; bool signedIn; const char* token; const char* call; } cases[] = {
        { "no choice", previews ({}), true, "token-1", "requestReleasePreviews:p-1," },
        { "shown", previews ({ { "show_previews", true } }), true, "token-1", "requestReleasePreviews:p-1,true" },
        { "a choice as text", previews ({ { "show_previews", "true" } }), true, "token-1", nullptr },
        { "signed out", previews ({}), false, "token-1", nullptr },
        { "no token", previews ({}), true, "", nullptr },
        { "101-character request id", previews ({ { "requestId", juce::String::repeatedString ("p", 101) } }), true, "token-1", nullptr },
        { "another document", previews ({ { "documentId", "doc-2" } }), true, "token-1", nullptr },
        { "version 2", previews ({ { "version", 2 } }), true, "token-1", nullptr },
    };
    for (const auto& c : cases)
    {
        f.editor.calls.clear();
        f.editor.signedIn = c.signedIn;
        f.editor.accessToken = c.token;
        f.send (c.command);
        if (c.call == nullptr)
            EXPECT_TRUE (f.editor.calls.isEmpty()) << c.label;
        else
            EXPECT_TRUE (f.editor.calls.size() == 1 && f.editor.calls[0].startsWith (c.call)) << c.label << ": " << f.editor.calls.joinIntoString (";");
    }
    // The page is not cleared inside the loop, so this one check covers the events of the whole
    // table.
    EXPECT_TRUE (f.session.page->events().empty()) << "refused queries get no answer, and none publishes";
}

TEST (CatalogueActionsAccount, EachAccountActionReachesItsRequestWithTheCommandAndPublishes)
{
    CatalogueFixture f;
    // Calls are compared whole here. Without fields the transactions fall back to the "payments"
    // filter; with them, filter, cursor and refresh show up as "usage,c-9,refresh". The field
    // lists are std::initializer_list members of an array initialised in place, so their elements
    // live as long as the array; a struct filled by a function would be left with dangling lists.
    const struct { const char* action; Fields fields; const char* call; } cases[] = {
        { "accountTransactions", {}, "requestAccountTransactions:payments," },
        { "accountTransactions", { { "filter", "usage" }, { "cursor", "c-9" }, { "refresh", true } }, "requestAccountTransactions:usage,c-9,refresh" },
        { "readProfile", {}, "readProfile" },
        { "saveProfile", { { "artistName", "Ada" } }, "saveProfile:saveProfile" },
        { "readAudioRecovery", {}, "readAudioRecovery" },
        { "setAudioRecovery", { { "enabled", true } }, "setAudioRecovery:setAudioRecovery" },
        { "readConnections", {}, "readConnections:readConnections" },
        { "connectAccount", {}, "connectAccount:connectAccount" },
        { "confirmConnection", {}, "confirmConnection:confirmConnection" },
        { "verifyConnection", {}, "verifyConnection:verifyConnection" },
        { "cancelConnection", {}, "cancelConnection:cancelConnection" },
        { "previewConnectionPhoto", {}, "previewConnectionPhoto:previewConnectionPhoto" },
        { "dismissConnectionPhoto", {}, "dismissConnectionPhoto:dismissConnectionPhoto" },
        { "privateVoiceRead", {}, "privateVoiceRead:privateVoiceRead" },
        { "privateVoiceChange", { { "share", false } }, "privateVoiceChange:privateVoiceChange" },
        { "signIn", {}, "showLoginUi" },
        { "signOut", {}, "signOut" },
    };
    for (const auto& c : cases)
    {
        f.editor.calls.clear();
        // States pile up over the rows, so the row is judged by the one state it adds.
        const auto before = f.session.statesSent().size();
        f.send (f.session.command (c.action, c.fields));
        EXPECT_EQ (f.editor.calls, juce::StringArray (c.call)) << c.action;
        EXPECT_EQ (f.session.statesSent().size(), before + 1) << c.action << " publishes";
    }
}

TEST (CatalogueActionsAccount, AChangedAccountIsReadAgainOnlyForTheLiveSessionOfThePresentedPage)
{
    CatalogueFixture f;
    // The session a page names is compared with the processor's sign-in generation, which keeps a
    // late message about an earlier sign-in from causing a read.
    const auto live = (juce::int64) f.processor->getSignInGeneration();
    // A void session leaves the member out altogether, which is a different case from a session of
    // the wrong type.
    const auto changed = [] (const juce::var& session, const char* documentId = "doc-1") {
        auto c = test::objectOf ({ { "action", "accountChanged" }, { "documentId", documentId } });
        if (! session.isVoid())
            c.getDynamicObject()->setProperty ("session", session);
        return c;
    };
    // The neighbours on both sides of the live number are refused, so only equality passes. A
    // command without a session is expected to cause a read just when the live generation happens
    // to be -1, so that row computes its expectation instead of fixing it.
    const struct { const char* label; juce::var command; bool signedIn; bool reads; } cases[] = {
        { "the live session", changed (live), true, true },
        { "a stale session", changed (live - 1), true, false },
        { "a later session", changed (live + 1), true, false },
        { "no session", changed ({}), true, live == -1 },
        { "the session as text", changed (juce::String (live)), true, false },
        { "another document", changed (live, "doc-2"), true, false },
        { "signed out", changed (live), false, false },
    };
    for (const auto& c : cases)
    {
        f.editor.calls.clear();
        f.editor.signedIn = c.signedIn;
        f.send (c.command);
        EXPECT_EQ (f.editor.calls, c.reads ? juce::StringArray ("accountChanged") : juce::StringArray()) << c.label;
    }
    EXPECT_TRUE (f.session.page->events().empty()) << "no reply and no publish";
}

TEST (CatalogueActionsAccount, ARefreshStartsOnlySignedInReachableAndWithNoneRunning)
{
    CatalogueFixture f;
    // A refused refresh still publishes, so the page gets a fresh state whether or not anything
    // was started.
    const struct { const char* label; bool reachable, running, starts; } cases[] = {
        { "ready", true, false, true },
        { "one running", true, true, false },
        { "unreachable", false, false, false },
    };
    for (const auto& c : cases)
    {
        f.editor.calls.clear();
        f.processor->setServiceReachable (c.reachable);
        f.editor.accountRefreshRunning = c.running;
        const auto before = f.session.statesSent().size();
        f.send (f.session.command ("refreshAccount"));
        EXPECT_EQ (f.editor.calls, c.starts ? juce::StringArray ("refreshAccountInfo") : juce::StringArray()) << c.label;
        EXPECT_EQ (f.session.statesSent().size(), before + 1) << c.label << " publishes";
    }
}

TEST (CatalogueActionsConnection, AHintOfflineMarksTheServiceDownAndOtherwiseOneCheckRunsAtATime)
{
    // The fixture starts out reachable. The offline hint marks the service down without asking the
    // probe; the other actions leave the mark as it is and at most start a check, whose answer
    // does not come in this test.
    const struct { const char* label; const char* action; Fields fields; bool processing, checkPending; bool reachableAfter; int checks; } cases[] = {
        { "offline hint", "connectionHint", { { "online", false } }, false, false, false, 0 },
        { "online hint", "connectionHint", { { "online", true } }, false, false, true, 1 },
        { "hint without a value", "connectionHint", {}, false, false, true, 1 },
        { "check", "checkConnection", {}, false, false, true, 1 },
        { "check while one is pending", "checkConnection", {}, false, true, true, 1 },
        { "check while processing", "checkConnection", {}, true, false, true, 0 },
    };
    for (const auto& c : cases)
    {
        CatalogueFixture f;
        int checks = 0;
        // The probe never answers, so each check it is given stays pending.
        f.processor->setReachabilityProbe ([&checks] (std::function<void (bool)>) { ++checks; });
        // This earlier check goes through the same probe and is counted too. The row expects 1,
        // which is the pending check alone; a second one started by the command would make it 2.
        if (c.checkPending)
            f.processor->checkInternetConnectionAndSetupBrowser ({}, {}, false);
        f.processor->getJobWorkerHost().cloudJobFlags().running.store (c.processing);
        f.send (f.session.command (c.action, c.fields));
        // Cleared before the row's fixture is destroyed, so that the processor does not go down
        // with a job still marked as running.
        f.processor->getJobWorkerHost().cloudJobFlags().running.store (false);
        EXPECT_EQ (checks, c.checks) << c.label;
        EXPECT_EQ (f.processor->isServiceReachable(), c.reachableAfter) << c.label;
        EXPECT_EQ (f.session.statesSent().size(), 1u) << c.label << " publishes";
    }
}

TEST (CatalogueActionsRefresh, AReadyPageDropsBothDisplaysAndAnyOtherReloadsThePublicCatalogue)
{
    // The public catalogue's reload goes to a service that is not there.
    test::StandInService service;
    service.respond ("POST", "/models/list", test::Reply::json (503, "{}"));
    // The service and the address scope are declared outside the loop, so they outlive each
    // fixture and a reload still under way finds them in place.
    test::ServiceAddressScope addresses { { service.baseUrl(), "https://qorm.test" } };

    for (const bool ready : { true, false })
    {
        CatalogueFixture f (ready);
        const WorkspacePublicCatalog catalog (f.processor->getPublicCatalog());
        const auto revision = (juce::int64) catalog.snapshot (-1)["revision"];
        // Dropped pages show as a changed generation, so the test compares for difference and does
        // not rely on how far the number moves.
        const auto publicGeneration = f.processor->getModelDisplay().generation();
        const auto personalGeneration = f.processor->getLibraryModelDisplay().generation();

        f.send (f.session.command ("refreshCatalog"));
        EXPECT_EQ (f.processor->getModelDisplay().generation() != publicGeneration, ready) << ready;
        EXPECT_EQ (f.processor->getLibraryModelDisplay().generation() != personalGeneration, ready) << ready;
        EXPECT_EQ ((juce::int64) catalog.snapshot (-1)["revision"] != revision, ! ready) << ready << ": a forced reload";
        EXPECT_TRUE (f.editor.calls.contains ("refreshWorkspaceCatalog")) << ready;
        // Lets the forced reload come to its end while the fixture, the addresses and the service
        // still exist; otherwise it could run on into the next round.
        test::pumpMessagesUntil ([&] { return ! (bool) catalog.snapshot (-1)["loading"]; }, 5000);
    }
}
} // namespace
} // namespace qorm
