#include "catalog/SupportRequests.h"
#include "core/JsonValues.h"
#include "tests/account/AccountDocumentsFixture.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/StandInCatalogService.h"
#include "tests/support/gui/WorkspacePageDouble.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qorm
{
namespace
{
using test::objectOf;
using test::Reply;
using test::WorkspacePageDouble;

// When the view last started a load: taken as soon as the editor is open, since the
// browser's own first load may begin at any later point.
double loadStartOf (test::EditorHost& host) { return host.editor->getWorkspace()->pageLifecycle().loadStartMs; }

// Once the browser has begun the view's first load (it asks the view again as it does),
// brings the page to ready and presented as "doc-1", a page that asks for its own model
// display pages, with no load timing out while the double stands in.
void presentPage (test::EditorHost& host, double requestedAt)
{
    auto& view = *host.editor->getWorkspace();
    // Not asserted: the fixture's own waits may already have seen the browser start it.
    test::pumpMessagesUntil ([&] { return view.pageLifecycle().loadStartMs != requestedAt; }, 15000);
    view.stopTimer();
    host.presentPage (false);
    view.pageLifecycle().documentId = "doc-1";
    view.pageLifecycle().pageModelDisplay = true;
}

// The session key goes to the key file, never to a desktop keyring, which could ask
// for an unlock and wait: the session bus this process sees does not exist (as in the
// account tests). Set before anything of this process connects to a bus.
struct NoDesktopKeyring
{
    NoDesktopKeyring() { ::setenv ("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qorm-tests/no-session-bus", 1); }
};

// A real editor signed in to the account stand-in, which also serves the catalogue and
// the support endpoints for the same account.
struct CatalogueEditor
{
    CatalogueEditor()
    {
        const auto requestedAt = loadStartOf (f.host);
        // A sign-in of this editor, which knows the account's id, as support requests need.
        f.editor().enterSignedInState (f.service.account().userName, f.token(), "account-1");
        EXPECT_TRUE (f.settled());
        presentPage (f.host, requestedAt);
        page = std::make_unique<WorkspacePageDouble> (*f.editor().getWorkspace());
        f.processor().setServiceReachable (true);
    }

    void send (const char* action, std::initializer_list<std::pair<const char*, juce::var>> fields)
    {
        auto command = objectOf ({ { "action", action }, { "version", 1 }, { "documentId", "doc-1" } });
        for (const auto& [key, value] : fields)
            command.getDynamicObject()->setProperty (key, value);
        f.editor().handleWorkspaceCommand (command);
    }

    // The page's answer to the request, once it arrived.
    juce::var answer (const char* event, const juce::String& requestId)
    {
        juce::var found;
        test::pumpMessagesUntil ([&] {
            for (const auto& e : page->eventsNamed (event))
                if (e.payload["requestId"].toString() == requestId)
                    found = e.payload;
            return ! found.isVoid();
        }, 10000);
        return found;
    }

    juce::var lastBody (const std::string& path)
    {
        const auto sent = f.sent (path);
        return sent.empty() ? juce::var() : juce::JSON::parse (juce::String (sent.back().body));
    }

    NoDesktopKeyring keyring;
    test::AccountDocumentsFixture f;
    test::StandInCatalogService catalog { f.service.http(), f.token().toStdString() };
    std::unique_ptr<WorkspacePageDouble> page;
};

TEST (CatalogueActionsEditor, PublicPagesAreAskedWithoutTheTokenAndTheAccountsOwnWithIt)
{
    CatalogueEditor e;
    const struct { const char* scope; const char* requestId; bool carriesToken; } cases[] = {
        { "public", "r-public", false },
        { "personal", "r-personal", true },
    };
    for (const auto& c : cases)
    {
        e.send ("displayModels", { { "requestId", c.requestId }, { "scope", c.scope }, { "query", test::json (R"({"page":3})") } });
        const auto answer = e.answer ("qormModelDisplay", c.requestId);
        ASSERT_TRUE (isJsonObject (answer)) << c.scope;
        EXPECT_EQ (answer["documentId"].toString(), "doc-1") << c.scope;
        EXPECT_EQ ((int) answer["page"]["page"], 3) << c.scope;
        EXPECT_EQ (answer["page"]["models"].size(), 3) << c.scope;
        EXPECT_FALSE (answer.hasProperty ("error")) << c.scope;

        const auto body = e.lastBody ("/v2/models/display");
        EXPECT_EQ (hasMember (body, "access_token"), c.carriesToken) << c.scope;
        if (c.carriesToken)
        {
            EXPECT_EQ (body["access_token"].toString(), e.f.token());
        }
        EXPECT_EQ (test::oneLine (body["query"]), test::oneLine (test::json (R"({"page":3,"pageSize":24,"search":""})"))) << c.scope;
    }

    // The release-preview document comes back as a page of the same answer.
    e.send ("releasePreviews", { { "requestId", "r-previews" }, { "show_previews", true } });
    const auto previews = e.answer ("qormModelDisplay", "r-previews");
    EXPECT_TRUE (isJsonObject (previews["page"])) << test::oneLine (previews);
    EXPECT_TRUE (e.f.documents.access().showPreviews);
    EXPECT_TRUE (e.f.documents.violations().empty());
}

TEST (CatalogueActionsEditor, SupportAnswersWithTheServicesStatusOrALocalCode)
{
    CatalogueEditor e;
    const juce::String oversized = juce::String::repeatedString ("x", maxSupportBodyBytes + 1);
    const struct { const char* label; const char* action; juce::var payload; bool reachable; int status; const char* path; } cases[] = {
        { "a session", "supportSession", {}, true, 200, "/v1/support/session" },
        { "a request", "supportRequest", objectOf ({ { "message", "No sound" }, { "topic", "audio" } }), true, 200, "/v1/support/requests" },
        { "a request the service refuses", "supportRequest", objectOf ({ { "topic", "audio" } }), true, 400, "/v1/support/requests" },
        { "no request object", "supportRequest", "No sound", true, supportStatus::noRequest, nullptr },
        { "a body over the cap", "supportRequest", objectOf ({ { "message", oversized } }), true, supportStatus::tooLarge, nullptr },
        { "unreachable", "supportSession", {}, false, supportStatus::unreachable, nullptr },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        e.f.service.http().clearRequests();
        e.f.processor().setServiceReachable (c.reachable);
        const auto requestId = "0a1b-" + juce::String (++n);
        e.send (c.action, { { "requestId", requestId }, { "payload", c.payload } });
        const auto answer = e.answer ("qormSupportResult", requestId);
        ASSERT_TRUE (isJsonObject (answer)) << c.label;
        EXPECT_EQ ((int) answer["status"], c.status) << c.label;
        EXPECT_EQ (isJsonObject (answer["payload"]), c.path != nullptr) << c.label << ": the service's reply, or none";
        const auto supportRequests = e.f.sent ("/v1/support/requests").size() + e.f.sent ("/v1/support/session").size();
        EXPECT_EQ (supportRequests, c.path != nullptr ? 1u : 0u) << c.label;
        if (c.path == nullptr)
            continue;
        const auto sent = e.f.sent (c.path);
        ASSERT_EQ (sent.size(), 1u) << c.label;
        EXPECT_FALSE (sent[0].hasHeader ("authorization")) << c.label;
        if (juce::String (c.action) == "supportSession")
        {
            EXPECT_EQ (sent[0].body, "{}");
            continue;
        }
        const auto body = juce::JSON::parse (juce::String (sent[0].body));
        EXPECT_EQ (body["access_token"].toString(), e.f.token()) << c.label;
        EXPECT_EQ (body["context"]["source"].toString(), "plugin") << c.label;
        EXPECT_EQ (body["context"]["format"].toString(), "VST3") << c.label;
    }
}

TEST (CatalogueActionsEditor, ASupportReplyForAnAccountThatChangedMeanwhileAnswers401)
{
    CatalogueEditor e;
    e.f.service.http().enqueue ("POST", "/v1/support/session", Reply::json (200, R"({"session":"s-1"})").withDelay (60000));
    e.send ("supportSession", { { "requestId", "5e55-1" } });
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return e.f.sent ("/v1/support/session").size() == 1; }, 10000));

    e.f.editor().enterSignedInState (e.f.service.account().userName, e.f.token(), "account-2");
    e.f.service.http().releaseStalls();
    const auto answer = e.answer ("qormSupportResult", "5e55-1");
    ASSERT_TRUE (isJsonObject (answer));
    EXPECT_EQ ((int) answer["status"], supportStatus::notSignedIn);
    EXPECT_FALSE (isJsonObject (answer["payload"])) << "the other account's reply is not shown";
}

TEST (CatalogueActionsEditor, AFavouriteSavedAfterItsEditorClosedPublishesToTheNextAndAnswersNobody)
{
    CatalogueEditor e;
    // The reply waits until the editor that asked is gone and the next one shows its page.
    e.f.service.http().enqueue ("POST", "/user/models/favorite",
                                Reply::json (200, R"({"status":"success","model_id":"2147483647","favorite":true})").withDelay (60000));
    e.send ("setModelFavorite", { { "requestId", "f-1" }, { "modelId", (juce::int64) 2147483647 }, { "favorite", true } });
    const auto first = std::move (e.page);

    e.f.host.close();
    auto& next = e.f.host.open();
    const auto requestedAt = loadStartOf (e.f.host);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return next.isSignedIn(); }, 15000));
    next.setBounds (0, 0, 1200, 800);
    next.addToDesktop (0);
    next.setVisible (true);
    presentPage (e.f.host, requestedAt);
    WorkspacePageDouble page (*next.getWorkspace());
    ASSERT_EQ (e.f.processor().getFavoritesRevision(), 0);
    e.f.service.http().releaseStalls();

    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return e.f.processor().getFavoritesRevision() == 1; }, 15000));
    test::pumpMessagesFor (200);
    EXPECT_EQ (e.f.processor().getFavoritesSavedRequest(), "f-1");
    const auto states = page.eventsNamed ("qormWorkspaceState");
    ASSERT_FALSE (states.empty()) << "the open editor's page hears of the change";
    EXPECT_EQ ((juce::int64) states.back().payload["modelFavoritesRevision"], 1);
    EXPECT_EQ (states.back().payload["modelFavoritesSavedRequest"].toString(), "f-1");
    EXPECT_TRUE (page.eventsNamed ("qormModelDisplay").empty());
    EXPECT_TRUE (first->eventsNamed ("qormModelDisplay").empty());
    EXPECT_EQ (e.lastBody ("/user/models/favorite")["model_id"].toString(), "2147483647");
}
} // namespace
} // namespace qorm
