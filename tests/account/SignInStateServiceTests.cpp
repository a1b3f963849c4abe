/*
 * Runs the sign-in state with the program's own getInfo against a local HTTP service, while
 * processor and view stay fakes. Each test scripts the service's reply first, then opens the
 * editor, which starts the refresh, and pumps messages until the result has been applied. What is
 * checked is how real HTTP outcomes end up in the session, the session file, the balance and the
 * limits.
 */
#include "tests/account/SignInStateFixture.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInAccountService.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using test::AccountEndpoint;
using test::AccountFault;
using test::Reply;

// The account refresh over a real socket: the sign-in state with the program's getInfo
// against the stand-in's "/info", signed in as the stand-in's account.
struct ServiceFixture : test::SignInFixture
{
    ServiceFixture()
    {
        // Replaces the fake request source before any editor is opened, so info.calls stays empty
        // in these tests.
        infoRequest = getInfo;
        const auto account = service.account();
        signInProcessor (account.userName, account.accessToken);
    }

    bool refreshAnswered()
    {
        // Meaningful only after openEditor() has started a refresh; with none pending it would
        // return true at once.
        return test::pumpMessagesUntil ([this] { return ! processor.record->refreshPending; }, 15000);
    }

    test::StandInAccountService service;
    test::ServiceAddressScope addresses { { service.baseUrl(), "https://qorm.test" } };
};

TEST (SignInStateService, OnlyARefusalOfTheAccountEndsTheSession)
{
    // Five kinds of trouble leave the user signed in, among them a well-formed error reply with
    // another message. Only the reply refusing the access token ends the session.
    const struct
    {
        const char* name;
        std::function<void (test::StandInAccountService&)> script;
        bool signedIn;
    } cases[] = {
        { "503", [] (auto& s) { s.failNext (AccountEndpoint::info, AccountFault::withStatus (503)); }, true },
        { "429", [] (auto& s) { s.failNext (AccountEndpoint::info, AccountFault::withStatus (429)); }, true },
        { "dropped connection", [] (auto& s) { s.failNext (AccountEndpoint::info, AccountFault::droppedConnection()); }, true },
        { "not JSON", [] (auto& s) { s.replyNext (AccountEndpoint::info, 200, "<html>maintenance</html>", "text/html"); }, true },
        { "another error", [] (auto& s) { s.replyNext (AccountEndpoint::info, 200, R"({"status": "error", "message": "database busy"})"); }, true },
        { "refused token", [] (auto& s) { s.failNext (AccountEndpoint::info, AccountFault::refusedWithJson ("invalid access token, please relogin")); }, false },
    };
    for (const auto& c : cases)
    {
        ServiceFixture f;
        // The processor is signed in already; the file is written so that its survival or deletion
        // can be observed.
        ASSERT_TRUE (writeSessionFile (f.processor.user, f.processor.token));
        c.script (f.service);
        auto& state = f.openEditor();
        ASSERT_TRUE (f.refreshAnswered()) << c.name;

        EXPECT_EQ (state.isSignedIn(), c.signedIn) << c.name;
        EXPECT_EQ (sessionFile().existsAsFile(), c.signedIn) << c.name;
        EXPECT_EQ (f.processor.record->message, c.signedIn ? "" : "Your session has expired. Sign in to continue.") << c.name;
        // A failure that keeps the session still marks the service unreachable, and no balance is
        // shown, not even 0.
        if (c.signedIn)
        {
            EXPECT_EQ (f.processor.reachable, std::optional<bool> (false)) << c.name;
            EXPECT_FALSE (f.view.credits.has_value()) << c.name;
        }
    }
}

TEST (SignInStateService, AnAnswerStoresBalanceAndLimits)
{
    ServiceFixture f;
    auto& state = f.openEditor();
    ASSERT_TRUE (f.refreshAnswered());

    EXPECT_TRUE (state.isSignedIn());
    EXPECT_EQ (f.view.credits, std::optional<std::uint64_t> (120));
    EXPECT_EQ (f.processor.record->creditBalance.load(), 120u);
    EXPECT_EQ (juce::JSON::toString (f.processor.limits, true), R"({"max_seconds": 90})");

    const auto sent = f.service.requests (AccountEndpoint::info);
    // Exactly one request: opening the editor must not refresh twice.
    ASSERT_EQ (sent.size(), 1u);
    const auto body = juce::JSON::parse (juce::String (sent[0].body));
    EXPECT_EQ (body["username"].toString(), "singer");
    EXPECT_EQ (body["access_token"].toString(), "tok-7f3a9c1e55d04b2b");
}

TEST (SignInStateService, ASlowAnswerThatOutlivesASignOutIsDropped)
{
    ServiceFixture f;
    f.service.http().enqueue ("POST", "/info", Reply::json (200, R"({"status": "success", "balance": 500, "available_models": []})").withDelay (800));
    auto& state = f.openEditor();
    // Signing out before the request has reached the service would not test a late answer, so its
    // arrival is awaited first.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return f.service.requests (AccountEndpoint::info).size() == 1; }));
    state.signOut();

    // Outlasts the 800 ms delay by 700 ms, so the answer has time to arrive and be dropped before
    // the checks.
    test::pumpMessagesFor (1500);
    EXPECT_FALSE (state.hasSignedInFlag());
    EXPECT_EQ (f.processor.record->creditBalance.load(), 0u);
    EXPECT_FALSE (f.view.credits.has_value());
    EXPECT_TRUE (f.processor.limits.isVoid());
}
} // namespace
} // namespace qorm
