#include "core/JsonValues.h"
#include "tests/account/AccountDocumentsFixture.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/StandInBrowserAuth.h"
#include "tests/support/StandInLinkedAccounts.h"

#include <gtest/gtest.h>

#include <future>

using namespace qorm;
using namespace qorm::test;

namespace
{
// A real editor signed in to the stand-in, whose browser sign-in and linked-accounts
// endpoints run on the same service; the user's browser is played by the stand-in's.
struct ConnectionsEditor
{
    ConnectionsEditor()
    {
        // The list names "user-17"; the sign-in named no account.
        f.editor().enterSignedInState (f.service.account().userName, f.token(), "unknown");
        // The sign-in has to come to rest first, or one of its late requests could arrive after
        // the clearing below and upset the counts.
        EXPECT_TRUE (f.settled());
        f.editor().setLinkOpener ([this] (const juce::URL& url)
        {
            // Recorded before the browser acts on it, so a test can check the link or take the
            // request out of it.
            opened.add (url.toString (true));
            return browser.open (url.toString (true).toStdString());
        });
        f.service.http().clearRequests();
    }

    void command (const juce::String& action, std::initializer_list<std::pair<const char*, juce::var>> payload = {})
    {
        f.editor().accountConnectionCommand (action, objectOf (payload));
    }

    juce::var state() { return f.editor().buildWorkspaceState()["accountConnections"]; }
    juce::String phase() { return state()["phase"].toString(); }
    bool phaseIs (const juce::String& wanted) { return pumpMessagesUntil ([&] { return phase() == wanted; }, 15000); }
    // After a second read, "loaded" may still be true from the first, so "loading" has to be false
    // as well.
    bool loaded() { return pumpMessagesUntil ([&] { return (bool) state()["loaded"] && ! (bool) state()["loading"]; }, 15000); }
    // Only for failure messages: the state, the opened links, the requests received and what the
    // sign-in endpoints refused.
    std::string why()
    {
        auto text = oneLine (state()) + " opened " + opened.joinIntoString (",").toStdString();
        for (auto& r : f.service.http().requests())
            text += "; " + r.path + " " + r.body;
        for (auto& r : auth.refusals())
            text += "; " + r;
        return text;
    }
    size_t sent (const std::string& operation) { return f.service.http().countRequests ("POST", "/v1/auth/browser/" + operation); }

    AccountDocumentsFixture f;
    StandInLinkedAccounts linked { f.service.http(), f.token().toStdString() };
    StandInBrowserAuth auth { f.service.http() };
    StandInBrowser browser { auth, "https://qorm.test" };
    juce::StringArray opened;
};

TEST (AccountConnectionsCommands, ASignInWithoutAccountIdKeepsLinkedAccountsOn)
{
    ConnectionsEditor e;
    EXPECT_TRUE (e.state().isVoid()) << "nothing before the first action";

    e.command ("readConnections");
    ASSERT_TRUE (e.loaded());
    EXPECT_TRUE ((bool) e.state()["supported"]);
    EXPECT_EQ (e.state()["providers"].size(), 2);
    EXPECT_TRUE (e.linked.violations().empty()) << e.linked.violations().front();

    // Compared by address after the second read: the list naming "user-17" where the sign-in said
    // "unknown" must not pass for a change of user and replace the object.
    auto* kept = e.f.editor().getAccountConnections();
    e.command ("readConnections");
    ASSERT_TRUE (e.loaded());
    EXPECT_EQ (e.f.editor().getAccountConnections(), kept) << "the object still belongs to this sign-in";
    EXPECT_TRUE ((bool) e.state()["supported"]);
    EXPECT_EQ (e.f.service.http().countRequests ("POST", StandInLinkedAccounts::connectionsPath), 2u);
}

TEST (AccountConnectionsCommands, ThePasswordConfirmationTakesOnlyAPlausiblePassword)
{
    StandInBrowserAuth::Script script;
    // Makes the flow stop in the "account" phase and ask for the password; it has to be set before
    // the connect command.
    script.redeem = StandInBrowserAuth::Outcome::needsAccount;
    ConnectionsEditor e;
    e.auth.setScript (script);

    e.command ("readConnections");
    ASSERT_TRUE (e.loaded());
    e.command ("connectAccount", { { "provider", "google" } });
    ASSERT_TRUE (e.phaseIs ("account")) << e.why();
    EXPECT_EQ (e.opened.size(), 1);
    EXPECT_TRUE (e.opened[0].startsWith ("https://qorm.test/browser-sign-in#request="));

    // 513 characters is one more than is accepted; the 511 plus "!" used further down make exactly
    // 512.
    const auto tooLong = juce::String::repeatedString ("p", 513);
    for (const juce::var& password : { juce::var (tooLong), juce::var (""), juce::var() })
        e.command ("confirmConnection", { { "password", password } });
    // A request that must not happen cannot be waited for, so a wrong one gets 100 ms to appear
    // before the count.
    pumpMessagesFor (100);
    EXPECT_EQ (e.sent ("native/finish"), 0u);

    const auto password = juce::String::repeatedString ("p", 511) + "!";
    e.command ("confirmConnection", { { "password", password } });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return e.sent ("native/finish") == 1; }, 15000));
    const auto requests = e.f.service.http().requests();
    const auto finish = std::find_if (requests.begin(), requests.end(), [] (auto& r) { return r.path == "/v1/auth/browser/native/finish"; });
    ASSERT_NE (finish, requests.end());
    EXPECT_EQ (json (juce::String (finish->body))["password"].toString(), password);
    EXPECT_EQ (json (juce::String (finish->body))["username"].toString(), juce::String (e.f.service.account().userName));
    ASSERT_TRUE (e.phaseIs ("connected")) << e.why();
    // The state is what the workspace gets to see, so the password must not turn up in it.
    EXPECT_EQ (oneLine (e.state()).find (password.toStdString()), std::string::npos);
    EXPECT_TRUE (e.auth.refusals().empty()) << e.auth.refusals().front();
}

TEST (AccountConnectionsCommands, OfflineOnlyCancelAndDismissWorkAndFlowsSendNothing)
{
    ConnectionsEditor e;
    e.command ("readConnections");
    ASSERT_TRUE (e.loaded());

    e.f.processor().setServiceReachable (false);
    e.command ("connectAccount", { { "provider", "google" } });
    e.command ("readConnections");
    pumpMessagesFor (100);
    EXPECT_EQ (e.phase(), "idle");
    EXPECT_EQ (e.sent ("start"), 0u);

    // The user approves in the browser only once the service went out of reach: the
    // flow's requests are refused here, and the service sees only the cancel.
    e.browser.choice = StandInBrowser::Choice::ignore;
    e.f.processor().setServiceReachable (true);
    e.command ("connectAccount", { { "provider", "google" } });
    ASSERT_TRUE (e.phaseIs ("waiting")) << e.why();
    e.f.processor().setServiceReachable (false);
    // One link in all: the attempt made while offline opened none.
    ASSERT_EQ (e.opened.size(), 1);
    // Takes the text after "#request=", so "...#request=abc" gives "abc", and approves it as the
    // user would.
    const auto redirect = e.auth.approve (e.opened[0].fromFirstOccurrenceOf ("#request=", false, false).toStdString());
    ASSERT_TRUE (redirect.has_value());
    // Runs on another thread because the request may stay open until the editor answers, and this
    // thread has to go on pumping messages.
    auto visit = std::async (std::launch::async, [r = *redirect] { return getWithHttpClient (r.redirectUri + "?" + r.query); });
    ASSERT_TRUE (e.phaseIs ("exchanging")) << e.why();
    pumpMessagesFor (300);
    EXPECT_EQ (e.sent ("native/redeem"), 0u);
    EXPECT_NE (e.phase(), "connected");

    e.command ("cancelConnection");
    EXPECT_EQ (e.phase(), "idle");
    EXPECT_EQ (e.state()["message"].toString(), "Connection canceled.");
    // The service is still marked out of reach here, yet the cancel is sent.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return e.sent ("cancel") >= 1; }, 15000));
    // Checks that the browser's request was answered too; the future's destructor would otherwise
    // block until it was.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return visit.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 15000));
}
} // namespace
