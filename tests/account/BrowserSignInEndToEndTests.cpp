#include "account/BrowserSignIn.h"
#include "core/ServiceAddresses.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInBrowserAuth.h"

#include <gtest/gtest.h>

#include <optional>

using namespace qorm;
using namespace qorm::test;

namespace
{
// The program's sign-in against the stand-in service, with the real listener and a
// browser that really comes back to it over HTTP.
class BrowserSignInEndToEnd : public ::testing::Test
{
protected:
    // Ends the attempt while the service, the browser and the records its callbacks write to still
    // exist.
    void TearDown() override { signIn.reset(); }

    // The session token is copied into the request callback. Left empty, requests go out without
    // an authorization header; otherwise the token travels as a bearer on the operations that take
    // one.
    void make (const juce::String& sessionToken = {})
    {
        signIn = std::make_unique<BrowserSignIn> (
            [this] (const juce::String& status, const juce::String& message) { states.push_back ({ status, message }); },
            [this] (const juce::String& u, const juce::String& t, const juce::String& id, const juce::StringArray& m)
            {
                // The models are joined into one text, so a whole session can be compared as a
                // vector of four strings.
                signedIn = std::vector<juce::String> { u, t, id, m.joinIntoString (",") };
            },
            [sessionToken] (const juce::String& operation, const juce::var& body, BrowserSignIn::ReplyCallback onReply)
            {
                BrowserSignIn::requestWithSession (operation, body, std::move (onReply), sessionToken);
            },
            [this] (const juce::URL& url) { return browser.open (url.toString (true).toStdString()); });
    }

    bool runUntil (const std::function<bool()>& done) { return pumpMessagesUntil (done, 15000); }
    juce::String lastStatus() const { return states.empty() ? juce::String() : states.back().first; }
    juce::String lastMessage() const { return states.empty() ? juce::String() : states.back().second; }

    // Cuts the common prefix by its length, so "/v1/auth/browser/native/redeem" becomes
    // "native/redeem". It relies on each recorded path starting with that prefix, and substr
    // throws on a shorter path.
    std::vector<std::string> operations() const
    {
        std::vector<std::string> result;
        for (auto& r : service.requests())
            result.push_back (r.path.substr (std::string ("/v1/auth/browser/").size()));
        return result;
    }

    // The service comes first because the members below take it or its address. The sign-in comes
    // last and so is destroyed before them.
    StandInService service;
    ServiceAddressScope addresses { { service.baseUrl(), service.baseUrl() } };
    StandInBrowserAuth auth { service };
    StandInBrowser browser { auth, service.baseUrl() };
    std::vector<std::pair<juce::String, juce::String>> states;
    std::optional<std::vector<juce::String>> signedIn;
    std::unique_ptr<BrowserSignIn> signIn;
};
} // namespace

TEST_F (BrowserSignInEndToEnd, SignsIn)
{
    make();
    signIn->start ("2.0.3", juce::SystemStats::getOperatingSystemName(), "google");
    // Waits for an error as well as for a session, so that a failed attempt ends the wait at once
    // and its message is printed.
    ASSERT_TRUE (runUntil ([this] { return signedIn.has_value() || lastStatus() == "error"; })) << lastStatus();
    ASSERT_TRUE (signedIn.has_value()) << lastMessage();

    EXPECT_EQ (*signedIn, (std::vector<juce::String> { "singer@example.com", "access-token-for-the-singer", "user-17", "voice-a,voice-b" }));
    EXPECT_EQ (oneLine (signIn->getProfile()), oneLine (json (R"({"artistName":"The Singer","photo":"","generatedUsername":false})")));
    EXPECT_TRUE (auth.refusals().empty()) << auth.refusals().front();
    EXPECT_EQ (operations(), (std::vector<std::string> { "start", "redeem" }));
    // Plain sign-in has no session yet, so no request may carry an authorization header.
    for (auto& r : service.requests())
        EXPECT_FALSE (r.hasHeader ("authorization")) << r.path;

    const auto answer = browser.answer();
    ASSERT_TRUE (answer.has_value());
    // On success the listener sends the browser on to the site's closing page. The failures below
    // are answered with a page of its own and status 200.
    EXPECT_EQ (answer->status, 303);
    EXPECT_EQ (answer->location, service.baseUrl() + "/browser-sign-in-complete");
}

TEST_F (BrowserSignInEndToEnd, ADenialInTheBrowserEndsTheAttempt)
{
    make();
    // Has to be set before start, since the browser makes its choice once the link is opened.
    browser.choice = StandInBrowser::Choice::deny;
    signIn->start ("2.0.3", "Linux", "apple");
    ASSERT_TRUE (runUntil ([this] { return lastStatus() == "error"; }));
    EXPECT_EQ (lastMessage(), "Browser sign-in was canceled. You can try again.");

    const auto answer = browser.answer();
    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (answer->status, 200);
    EXPECT_NE (answer->body.find ("Sign-in canceled"), std::string::npos);

    // The error is reported without waiting for the cancel to reach the service, so the cancel
    // needs a wait of its own. No redeem appears, as a denial brings no code.
    ASSERT_TRUE (runUntil ([this] { return ! auth.cancelledDeviceCodes().empty(); }));
    EXPECT_EQ (operations(), (std::vector<std::string> { "start", "cancel" }));
}

TEST_F (BrowserSignInEndToEnd, AnAccountStepThenCreateThenSignsIn)
{
    // The redeem leads to the account step, and the first finish is refused, so "taken" fails and
    // "new-singer" goes through.
    StandInBrowserAuth::Script script;
    script.redeem = StandInBrowserAuth::Outcome::needsAccount;
    script.canCreate = true;
    script.refuseFinishes = 1;
    auth.setScript (script);

    make();
    // Set before start, because it is part of what the start request asks for and it turns the
    // redeem into native/redeem.
    signIn->nativeAccountRequested = true;
    signIn->start ("2.0.3", "Linux", "google");
    ASSERT_TRUE (runUntil ([this] { return lastStatus() == "account" || lastStatus() == "error"; }));
    ASSERT_EQ (lastStatus(), "account") << lastMessage();
    EXPECT_TRUE (signIn->getCanCreate());

    const auto answer = browser.answer();
    ASSERT_TRUE (answer.has_value());
    // The browser is let go while the account step is still open, so it does not wait for the user
    // to fill in the details.
    EXPECT_EQ (answer->status, 303);
    EXPECT_NE (answer->body.find ("You're almost there"), std::string::npos);

    signIn->finishAccount ("taken", "pw-Secret-9", true, true);
    // finishAccount moves the status to "exchanging" at once, so this waits for the step to come
    // back and is not met by the earlier "account".
    ASSERT_TRUE (runUntil ([this] { return lastStatus() == "account"; }));
    EXPECT_EQ (lastMessage(), "That user name is taken.");

    signIn->finishAccount ("new-singer", "pw-Secret-9", true, true);
    ASSERT_TRUE (runUntil ([this] { return signedIn.has_value() || lastStatus() == "error"; }));
    ASSERT_TRUE (signedIn.has_value()) << lastMessage();

    // The refused finish is followed by another finish and no second redeem: the step outlives the
    // refusal.
    EXPECT_EQ (operations(), (std::vector<std::string> { "start", "native/redeem", "native/finish", "native/finish" }));
    EXPECT_EQ (auth.refusals(), std::vector<std::string> {});
    // The password belongs in the finish requests and must not turn up in the body of another one.
    for (auto& r : service.requests())
        if (r.path != "/v1/auth/browser/native/finish")
        {
            EXPECT_EQ (r.body.find ("pw-Secret-9"), std::string::npos) << r.path;
        }
}

TEST_F (BrowserSignInEndToEnd, AConnectionTheServiceRefusesWith409)
{
    StandInBrowserAuth::Script script;
    script.redeem = StandInBrowserAuth::Outcome::conflict;
    auth.setScript (script);

    make ("session-token-abc");
    signIn->accountConnection = true;
    signIn->nativeAccountRequested = true;
    signIn->start ("2.0.3", "Linux", "google");
    ASSERT_TRUE (runUntil ([this] { return lastStatus() == "error" || lastStatus() == "connected"; }));
    EXPECT_EQ (lastMessage(), "That provider is already connected to a different QORM account.");

    const auto answer = browser.answer();
    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (answer->status, 200);
    EXPECT_NE (answer->body.find ("Sign-in wasn't completed"), std::string::npos);

    // Waiting for the cancel puts it among the requests checked below, where it must go out
    // without the session token.
    ASSERT_TRUE (runUntil ([this] { return ! auth.cancelledDeviceCodes().empty(); }));
    for (auto& r : service.requests())
    {
        const bool bearer = r.path == "/v1/auth/browser/start" || r.path == "/v1/auth/browser/native/redeem";
        EXPECT_EQ (r.header ("authorization"), bearer ? "Bearer session-token-abc" : "") << r.path;
    }
}

TEST_F (BrowserSignInEndToEnd, ARedeemCutByTheNetworkIsRetried)
{
    // The first redeem gets no answer. The retry comes about two seconds later, well within the 15
    // seconds runUntil allows, and so the operations show redeem twice.
    auth.dropNext ("redeem");
    auth.delayNext ("start", 200);
    make();
    signIn->start ("2.0.3", "Linux", "google");
    ASSERT_TRUE (runUntil ([this] { return signedIn.has_value() || lastStatus() == "error"; }));
    ASSERT_TRUE (signedIn.has_value()) << lastMessage();
    EXPECT_EQ (operations(), (std::vector<std::string> { "start", "redeem", "redeem" }));
}
