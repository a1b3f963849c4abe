/*
 * Steps BrowserSignIn through its attempts with scripted service replies and a hand-moved clock,
 * while the listener and the browser's visit to it are real. A test calls start, hands back a
 * reply with answer, lets browserReturns visit the listener, and answers the redeem that follows.
 * Each step needs the one before it, because the redirect address and state come from the start
 * request and the device code from its reply. The states, the session and the sent requests are
 * recorded in the fixture and compared. Deadlines and retries are reached by moving clockMs and
 * calling timerCallback, so minutes pass at once.
 */
#include "account/BrowserSignIn.h"
#include "account/BrowserTokens.h"
#include "core/JsonValues.h"
#include "core/ServiceAddresses.h"
#include "tests/account/ScriptedBrowserTransport.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/StandInBrowserAuth.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

using namespace qorm;
using namespace qorm::test;

namespace
{
// The escaped bytes are the UTF-8 form of an ellipsis. CharPointer_UTF8 makes juce::String decode
// them, which its plain char pointer constructor does not do beyond ASCII.
const juce::String finishingText (juce::CharPointer_UTF8 ("Finishing sign-in\xe2\x80\xa6"));
const juce::String checkingText ("Checking your connection. QORM will continue automatically.");
const juce::String unavailableText ("Browser sign-in is unavailable. Sign in with your password or try again.");
const juce::String signInFailedText ("Could not finish browser sign-in. Start again or sign in with your password.");
const juce::String connectFailedText ("Could not connect this account. Start again from Account settings.");
const juce::String expiredText ("Browser sign-in expired. Start again or sign in with your password.");

juce::String freshCode()
{
    return StandInBrowserAuth::freshCode();
}

// What one successful sign-in delivered. The fixture holds it in an optional, so an empty one
// means the callback has not run.
struct SignedIn
{
    juce::String username, accessToken, uid;
    juce::StringArray models;
};

// Several attempts may follow each other within one test. The records keep growing unless a test
// clears them, so loops empty states and transport.sent before they count again.
class BrowserSignInFlow : public ::testing::Test
{
protected:
    // The addresses are only compared as text here, since requests and browser launches are
    // scripted. The site has to be https, or start would refuse to run.
    void SetUp() override
    {
        setServiceAddresses ({ "https://api.qorm.app", "https://qorm.app" });
        make();
    }

    // The order matters: destroying the sign-in closes its listener, which ends a visit still
    // waiting for an answer. Waiting for the visits first could block on a listener that still
    // holds one.
    void TearDown() override
    {
        signIn.reset();
        for (auto& v : browserVisits)
            v.wait();
        resetServiceAddresses();
    }

    // May be called again within a test for a fresh object. The callbacks capture the fixture and
    // not the sign-in, so the records outlive a signIn.reset().
    void make()
    {
        signIn = std::make_unique<BrowserSignIn> (
            [this] (const juce::String& status, const juce::String& message)
            {
                // The report is stored before the hook runs, and nothing follows the hook: it may
                // destroy the sign-in, and with it this very callback.
                states.push_back ({ status, message });
                if (afterState)
                    afterState (status);
            },
            [this] (const juce::String& u, const juce::String& t, const juce::String& id, const juce::StringArray& m)
            {
                signedIn = SignedIn { u, t, id, m };
                if (afterSignedIn)
                    afterSignedIn();
            },
            transport.function(),
            [this] (const juce::URL& url)
            {
                // Nothing is launched. The link is kept for comparison, and browserOpens decides
                // whether the attempt is told that the browser opened.
                opened.push_back (url.toString (true));
                return browserOpens;
            },
            [this] { return clockMs; });
    }

    void start (const juce::String& provider = "google") { signIn->start ("2.0.3", "Linux", provider); }
    bool native() const { return signIn->nativeAccountRequested; }
    // The two kinds of attempt redeem under different names, so helpers ask here which one to wait
    // for.
    juce::String redeemOperation() const { return native() ? "native/redeem" : "redeem"; }

    // A reply that passes the checks on starting. It echoes the two attempt flags, so they must be
    // set before it is built. 300 seconds is the longest lifetime accepted. The codes are new on
    // each call, so a test that compares them has to keep the reply.
    juce::var startReply() const
    {
        return objectOf ({ { "status", "success" }, { "flow", "pkce-loopback-v1" },
                           { "device_code", freshCode() },
                           { "browser_code", freshCode() },
                           { "expires_in", 300 },
                           { "native_account", signIn->nativeAccountRequested },
                           { "account_connection", signIn->accountConnection } });
    }

    // Reads the latest body sent for the operation, which matters when a test has started several
    // attempts. A missing member gives an empty text.
    juce::String sentText (const juce::String& operation, const char* key) const
    {
        return transport.latestBody (operation).getProperty (key, {}).toString();
    }

    void settle() { pumpMessagesFor (10); }
    bool pumpUntil (const std::function<bool()>& done) { return pumpMessagesUntil (done, 5000); }

    // Pumps messages after the reply so that its effects are in place when the caller goes on. A
    // failed ASSERT leaves this helper only; the calling test continues.
    void answer (const juce::String& operation, const juce::var& reply)
    {
        ASSERT_TRUE (transport.answer (operation, reply)) << operation;
        settle();
    }

    juce::String lastStatus() const { return states.empty() ? juce::String() : states.back().first; }
    juce::String lastMessage() const { return states.empty() ? juce::String() : states.back().second; }

    // Flags such as nativeAccountRequested have to be set before this, because both the start
    // request and the reply are made from them.
    void reachWaiting()
    {
        start();
        answer ("start", startReply());
        ASSERT_EQ (lastStatus(), "waiting");
    }

    // The browser comes back to the listener (a real GET on a thread of its own).
    void browserReturns (const juce::String& query)
    {
        // The address comes from the start request, so it holds the port the listener really got.
        // It can be used as soon as start has been sent, even before the service replies.
        const auto url = sentText ("start", "redirect_uri") + "?" + query;
        // The listener keeps the visit open until the outcome is known, so it runs on another
        // thread; waiting here would stop the test from answering the redeem. The future is shared
        // because a test reads the answer and TearDown waits on it too.
        browserVisits.push_back (std::async (std::launch::async, [u = url.toStdString()] { return getWithHttpClient (u); }).share());
    }

    void reachRedeem()
    {
        reachWaiting();
        code = freshCode();
        // The state must be the one sent with start. The code is kept in the fixture so that tests
        // can find it again in the redeem request.
        browserReturns ("code=" + code + "&state=" + sentText ("start", "state"));
        // Expects exactly one redeem, so requests from an earlier attempt have to be cleared from
        // transport.sent before this is called again.
        ASSERT_TRUE (pumpUntil ([this] { return transport.count (redeemOperation()) == 1; }));
    }

    // Scripted replies carry the HTTP status as a member, http_status. A 200 here means that an
    // open account step is a regular answer and not a refusal.
    juce::var needsAccount (bool canCreate, bool existingEmail = false) const
    {
        return objectOf ({ { "status", "needs_account" }, { "continuation", freshCode() },
                           { "can_create", canCreate }, { "automatic_username", true },
                           { "existing_email", existingEmail }, { "http_status", 200 } });
    }

    // The number 7 among the models is there to be filtered out: voice-a and voice-b are what
    // should arrive.
    static juce::var sessionReply()
    {
        return json (R"({"status":"success","username":"singer@example.com","access_token":"tok-1","uid":"u-9",
                         "available_models":["voice-a",7,"voice-b"],"display_name":"The Singer",
                         "generated_username":true,"http_status":200})");
    }

    // Blocks until the listener has answered the latest visit, so it belongs after the step that
    // lets the browser go. Without a visit the test fails and gets a default answer, as back() on
    // an empty vector would be undefined.
    StandInBrowser::Answer browserAnswer()
    {
        EXPECT_FALSE (browserVisits.empty());
        return browserVisits.empty() ? StandInBrowser::Answer() : browserVisits.back().get();
    }

    std::vector<juce::String> statuses() const
    {
        std::vector<juce::String> s;
        for (auto& p : states)
            s.push_back (p.first);
        return s;
    }

    // In milliseconds. It moves only where a test changes it, so pumping messages brings no
    // attempt nearer to its deadline.
    double clockMs = 1.0e6;
    std::vector<std::pair<juce::String, juce::String>> states;
    std::optional<SignedIn> signedIn;
    std::vector<juce::String> opened;
    bool browserOpens = true;
    ScriptedTransport transport;
    std::unique_ptr<BrowserSignIn> signIn;
    std::vector<std::shared_future<StandInBrowser::Answer>> browserVisits;
    juce::String code;
    // Optional hooks, run after the matching record is made. They let a test act from inside a
    // callback, above all to destroy the sign-in there.
    std::function<void (const juce::String&)> afterState;
    std::function<void()> afterSignedIn;
};
} // namespace

//==============================================================================
TEST_F (BrowserSignInFlow, SignsInFromStartToTheRedeemedSession)
{
    start();
    // The attempt counts as active from the call itself, before the service has answered.
    EXPECT_TRUE (signIn->isActive());
    EXPECT_EQ (statuses(), std::vector<juce::String> { "starting" });

    const auto startBody = transport.latestBody ("start");
    // The exact list shows that only the challenge goes out at this stage. The verifier it was
    // made from is first sent with the redeem.
    EXPECT_EQ (memberNames (startBody), juce::StringArray ({ "flow", "plugin_version", "os", "provider", "state",
                                                             "redirect_uri", "code_challenge", "code_challenge_method" }));
    EXPECT_EQ (sentText ("start", "flow"), "pkce-loopback-v1");
    EXPECT_EQ (sentText ("start", "plugin_version"), "2.0.3");
    EXPECT_EQ (sentText ("start", "os"), "Linux");
    EXPECT_EQ (sentText ("start", "provider"), "google");
    EXPECT_EQ (sentText ("start", "code_challenge_method"), "S256");
    EXPECT_TRUE (isValidBrowserToken (sentText ("start", "state")));
    EXPECT_TRUE (sentText ("start", "redirect_uri").startsWith ("http://127.0.0.1:"));

    const auto reply = startReply();
    answer ("start", reply);
    ASSERT_EQ (opened.size(), 1u);
    // The browser code follows the #, and a browser does not send that part of an address to the
    // server when it loads the page.
    EXPECT_EQ (opened[0], "https://qorm.app/browser-sign-in#request=" + reply["browser_code"].toString());
    EXPECT_EQ (states.back(), std::make_pair (juce::String ("waiting"),
                                              juce::String ("Finish signing in in your browser. QORM will continue automatically.")));

    code = freshCode();
    browserReturns ("code=" + code + "&state=" + sentText ("start", "state"));
    ASSERT_TRUE (pumpUntil ([this] { return transport.count ("redeem") == 1; }));
    EXPECT_EQ (states.back(), std::make_pair (juce::String ("exchanging"), finishingText));

    const auto redeem = transport.latestBody ("redeem");
    EXPECT_EQ (memberNames (redeem), juce::StringArray ({ "device_code", "authorization_code", "code_verifier", "state", "redirect_uri" }));
    EXPECT_EQ (redeem["device_code"], reply["device_code"]);
    EXPECT_EQ (redeem["authorization_code"].toString(), code);
    EXPECT_EQ (redeem["state"], startBody["state"]);
    EXPECT_EQ (redeem["redirect_uri"], startBody["redirect_uri"]);
    // Works the challenge out again from the verifier in the redeem and compares it with the one
    // sent at the start, as the service would.
    EXPECT_EQ (StandInBrowserAuth::s256 (redeem["code_verifier"].toString().toStdString()),
               startBody["code_challenge"].toString().toStdString()) << "the challenge is S256 of the verifier";

    answer ("redeem", sessionReply());
    ASSERT_TRUE (signedIn.has_value());
    EXPECT_EQ (signedIn->username, "singer@example.com");
    EXPECT_EQ (signedIn->accessToken, "tok-1");
    EXPECT_EQ (signedIn->uid, "u-9");
    EXPECT_EQ (signedIn->models, juce::StringArray ({ "voice-a", "voice-b" })) << "only the text models, in order";
    EXPECT_EQ (oneLine (signIn->getProfile()), oneLine (json (R"({"artistName":"The Singer","photo":"","generatedUsername":true})")));
    EXPECT_FALSE (signIn->isActive());
    // A redeemed attempt is over for the service too, so there is nothing left to cancel.
    EXPECT_EQ (transport.count ("cancel"), 0);

    const auto browser = browserAnswer();
    EXPECT_EQ (browser.status, 303);
    EXPECT_EQ (browser.location, "https://qorm.app/browser-sign-in-complete");
}

TEST_F (BrowserSignInFlow, StartIsIgnoredWhileAnAttemptRunsOrForAnUnknownProvider)
{
    // The names are matched exactly: a capital letter, a leading space or an empty text is enough
    // to be refused. The refusal is silent, with no state reported and no request sent.
    for (const char* provider : { "Google", "APPLE", "", "github", " google" })
    {
        start (provider);
        EXPECT_FALSE (signIn->isActive()) << provider;
    }
    EXPECT_TRUE (states.empty());
    EXPECT_TRUE (transport.sent.empty());

    start ("apple");
    const auto firstState = sentText ("start", "state");
    // Neither another provider nor the same one again restarts the attempt: the provider stays
    // "apple" and one start request has been sent.
    start ("google");
    start ("apple");
    EXPECT_EQ (transport.count ("start"), 1);
    EXPECT_EQ (statuses(), std::vector<juce::String> { "starting" });
    EXPECT_EQ (signIn->getProvider(), "apple");

    answer ("start", startReply());
    EXPECT_EQ (lastStatus(), "waiting") << "the running attempt went on";
}

TEST_F (BrowserSignInFlow, LateStartRepliesAreDroppedAndTheirDeviceCodesCancelled)
{
    // After a cancel.
    start();
    signIn->cancel (false);
    EXPECT_EQ (transport.count ("cancel"), 0) << "no device code was known yet";
    auto late = startReply();
    answer ("start", late);
    EXPECT_TRUE (opened.empty());
    // The late reply is the first to bring a device code, and the service still holds that attempt
    // open. This is why the cancel goes out now and not when the user cancelled.
    ASSERT_EQ (transport.count ("cancel"), 1);
    EXPECT_EQ (memberNames (transport.latestBody ("cancel")), juce::StringArray { "device_code" });
    EXPECT_EQ (sentText ("cancel", "device_code"), late["device_code"].toString());

    // After a newer start: the newer attempt goes on.
    start();
    late = startReply();
    signIn->cancel (false);
    start();
    // Two start requests are open here. This answer is taken as the older one's, so its device
    // code is cancelled and no browser opens; the next answer moves the newer attempt to waiting.
    answer ("start", late);
    EXPECT_EQ (sentText ("cancel", "device_code"), late["device_code"].toString());
    EXPECT_TRUE (opened.empty());
    answer ("start", startReply());
    EXPECT_EQ (lastStatus(), "waiting");
    EXPECT_EQ (opened.size(), 1u);

    // After the object is gone: the transport it carried still tells the service.
    signIn.reset();
    const auto cancelsBefore = transport.count ("cancel");   // the destructor cancelled the waiting attempt
    make();
    start();
    late = startReply();
    signIn.reset();
    answer ("start", late);
    // One more than before: the reply arrived after its object was destroyed, and its device code
    // was still sent back to be cancelled.
    EXPECT_EQ (transport.count ("cancel"), cancelsBefore + 1);
    EXPECT_EQ (sentText ("cancel", "device_code"), late["device_code"].toString());

    // A late reply without a valid device code leaves the service alone.
    make();
    start();
    signIn->cancel (false);
    // "short" is not a well-formed code, so there is nothing to send back and the count stays
    // where it was.
    answer ("start", withMember (startReply(), "device_code", "short"));
    EXPECT_EQ (transport.count ("cancel"), cancelsBefore + 1);
}

TEST_F (BrowserSignInFlow, StartRepliesAreCheckedBeforeTheBrowserOpens)
{
    // Each row spoils one member of a good reply; a void value means the member is removed.
    // Lifetimes of 0 and 301 both fail, while 300 passes elsewhere. The two account flags must be
    // real booleans when the attempt asked for them, so the text "true" is refused. A cancel is
    // expected unless the device code itself is the malformed part.
    const struct { const char* why; bool native; bool connection; const char* key; juce::var value; bool cancels; } cases[] = {
        { "lifetime 0", false, false, "expires_in", 0, true },
        { "lifetime 301", false, false, "expires_in", 301, true },
        { "lifetime missing", false, false, "expires_in", juce::var(), true },
        { "another flow", false, false, "flow", "pkce-loopback-v2", true },
        { "not success", false, false, "status", "error", true },
        { "native attempt without native_account", true, false, "native_account", false, true },
        { "native_account as text", true, false, "native_account", "true", true },
        { "connection without account_connection", false, true, "account_connection", juce::var(), true },
        { "malformed browser code", false, false, "browser_code", "abc", true },
        { "malformed device code", false, false, "device_code", "abc", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        states.clear();
        opened.clear();
        transport.sent.clear();
        // Set before start and startReply, since both read the flags. Set later, the reply would
        // not match the attempt and the row would fail for another reason.
        signIn->nativeAccountRequested = c.native;
        signIn->accountConnection = c.connection;
        start();
        // Kept for the last check of the round, which visits the address once the attempt is over.
        const auto redirect = sentText ("start", "redirect_uri").toStdString();
        auto reply = startReply();
        reply = c.value.isVoid() ? withoutMember (reply, c.key) : withMember (reply, c.key, c.value);
        answer ("start", reply);

        EXPECT_EQ (states.back(), std::make_pair (juce::String ("error"), unavailableText));
        EXPECT_FALSE (signIn->isActive());
        EXPECT_TRUE (opened.empty());
        EXPECT_EQ (transport.count ("cancel"), c.cancels ? 1 : 0);
        if (c.cancels)
        {
            EXPECT_EQ (sentText ("cancel", "device_code"), reply["device_code"].toString());
        }
        // A status of 0 means no HTTP answer came. An ended attempt must not leave its port open.
        EXPECT_EQ (getWithHttpClient (redirect + "?x=1", 500).status, 0) << "the listener is gone";
    }
}

TEST_F (BrowserSignInFlow, TheDeadlineIsTheShortestOfItsLimits)
{
    // The limit is the service's lifetime counted from the start, or 60 seconds after the code if
    // that is sooner. The clock stands still until the code arrives, so the third row ends at
    // 60000 ms and not at 300000. A native attempt skips the shorter limit, as the user may still
    // have an account step to fill in.
    const struct { const char* why; bool native; int expiresIn; bool codeArrives; double expiresAfterMs; } cases[] = {
        { "the service's full lifetime", false, 300, false, 300000.0 },
        { "a shorter lifetime", false, 10, false, 10000.0 },
        { "a minute after the code", false, 300, true, 60000.0 },
        { "a native attempt keeps its lifetime after the code", true, 300, true, 300000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        states.clear();
        transport.sent.clear();
        const auto startedAt = clockMs;
        signIn->nativeAccountRequested = c.native;
        start();
        answer ("start", withMember (startReply(), "expires_in", c.expiresIn));
        if (c.codeArrives)
        {
            code = freshCode();
            browserReturns ("code=" + code + "&state=" + sentText ("start", "state"));
            ASSERT_TRUE (pumpUntil ([this] { return transport.count (redeemOperation()) == 1; }));
        }

        // One millisecond before the limit the attempt still runs; at the limit itself it ends.
        // For the 10 second row that is 9999 and 10000 ms after the start.
        clockMs = startedAt + c.expiresAfterMs - 1.0;
        signIn->timerCallback();
        EXPECT_TRUE (signIn->isActive());
        clockMs = startedAt + c.expiresAfterMs;
        signIn->timerCallback();
        EXPECT_FALSE (signIn->isActive());
        EXPECT_EQ (states.back(), std::make_pair (juce::String ("error"), expiredText));
        EXPECT_EQ (transport.count ("cancel"), 1);
        if (c.codeArrives)
        {
            // Only the rows in which the code arrived have a visit to ask about.
            EXPECT_EQ (browserAnswer().status, 200) << "the waiting browser hears it wasn't completed";
        }
        clockMs += 1000.0;
    }
}

TEST_F (BrowserSignInFlow, ListenerResultsThatCannotContinueEndTheAttempt)
{
    // The browser denies access.
    reachWaiting();
    // A denial carries the state as well, just as a code does, so the listener can match it to the
    // attempt.
    browserReturns ("error=access_denied&state=" + sentText ("start", "state"));
    ASSERT_TRUE (pumpUntil ([this] { return lastStatus() == "error"; }));
    EXPECT_EQ (lastMessage(), "Browser sign-in was canceled. You can try again.");
    EXPECT_EQ (transport.count ("cancel"), 1);
    const auto denied = browserAnswer();
    EXPECT_EQ (denied.status, 200);
    EXPECT_NE (denied.body.find ("Sign-in canceled"), std::string::npos);

    // The browser comes back before the service answered "start": no device code to redeem with.
    start();
    // The listener is already running at this point, because its address went out in the start
    // request. The code is genuine in form, but without the device code from the reply it cannot
    // be redeemed.
    browserReturns ("code=" + freshCode() + "&state=" + sentText ("start", "state"));
    ASSERT_TRUE (pumpUntil ([this] { return lastStatus() == "error"; }));
    EXPECT_EQ (lastMessage(), "This sign-in response could not be accepted. Start again from QORM.");
    const auto late = startReply();
    answer ("start", late);
    EXPECT_EQ (sentText ("cancel", "device_code"), late["device_code"].toString()) << "the late start reply is cancelled";

    // The browser could not be opened.
    browserOpens = false;
    start();
    answer ("start", startReply());
    EXPECT_EQ (states.back(), std::make_pair (juce::String ("error"),
                                              juce::String ("Could not open your browser. Sign in with your password or try again.")));
    // One cancel for each ending above: the denial, the late start reply, and the browser that did
    // not open.
    EXPECT_EQ (transport.count ("cancel"), 3);
}

TEST_F (BrowserSignInFlow, NoSecureRandomSourceMeansNoAttempt)
{
    // Every request for random bytes fails while this object is in scope. Without them there is no
    // state or verifier to send, so the attempt ends before a request goes out.
    const ScopedBrowserTokenSource failing ([] (void*, size_t) { return false; });
    start();
    EXPECT_EQ (states.back(), std::make_pair (juce::String ("error"),
                                              juce::String ("Could not prepare secure browser sign-in. Sign in with your password or try again.")));
    EXPECT_TRUE (transport.sent.empty());
    EXPECT_FALSE (signIn->isActive());
}

TEST_F (BrowserSignInFlow, ASiteSettingWithoutHttpsIsNotUsed)
{
    // The service address stays https and only the site changes, so it is the site's scheme that
    // stops the attempt before anything is sent.
    setServiceAddresses ({ "https://api.qorm.app", "http://qorm.app" });
    start();
    EXPECT_EQ (states.back(), std::make_pair (juce::String ("error"), unavailableText));
    EXPECT_TRUE (transport.sent.empty());
}

//==============================================================================
TEST_F (BrowserSignInFlow, RedeemRetriesNetworkErrorsTwiceThenFails)
{
    // A completed attempt first: its redeem must not count against the next one's retries.
    reachRedeem();
    answer ("redeem", sessionReply());
    ASSERT_TRUE (signedIn.has_value());

    // The same steps for both kinds of attempt: the timing and the retries agree, and just the
    // closing error text differs.
    for (const bool connection : { false, true })
    {
        SCOPED_TRACE (connection ? "connection" : "sign-in");
        states.clear();
        transport.sent.clear();
        signIn->accountConnection = connection;
        reachRedeem();
        const auto operation = redeemOperation();
        const auto networkError = json (R"({"status":"network_error","http_status":0})");

        answer (operation, networkError);
        // The first retry is due 2000 ms after the failure, reached here as 1999 + 1, and the
        // second 4000 ms after the next one, as 3999 + 1. The six seconds together stay well
        // within the minute allowed after the code.
        clockMs += 1999.0;
        signIn->timerCallback();
        EXPECT_EQ (transport.count (operation), 1) << "not before 2 s";
        clockMs += 1.0;
        signIn->timerCallback();
        EXPECT_EQ (transport.count (operation), 2);
        // A retry sends the code it already has; the browser is not asked again.
        EXPECT_EQ (transport.latestBody (operation)["authorization_code"].toString(), code);

        answer (operation, networkError);
        clockMs += 3999.0;
        signIn->timerCallback();
        EXPECT_EQ (transport.count (operation), 2) << "not before 4 s";
        clockMs += 1.0;
        signIn->timerCallback();
        EXPECT_EQ (transport.count (operation), 3);

        answer (operation, networkError);
        // The third failure has already ended the attempt, so even a minute more brings neither a
        // fourth request nor the expiry message in place of the error.
        clockMs += 60000.0;
        signIn->timerCallback();
        EXPECT_EQ (transport.count (operation), 3) << "two retries only";

        std::vector<juce::String> exchanging;
        for (auto& [status, message] : states)
            if (status == "exchanging")
                exchanging.push_back (message);
        // Each failure that will be retried switches to the checking text and each retry switches
        // back, which makes three of one and two of the other.
        EXPECT_EQ (exchanging, (std::vector<juce::String> { finishingText, checkingText, finishingText, checkingText, finishingText }));
        EXPECT_EQ (states.back(), std::make_pair (juce::String ("error"), connection ? connectFailedText : signInFailedText));
        EXPECT_FALSE (signIn->isActive());
    }
}

TEST_F (BrowserSignInFlow, NeedsAccountOutsideANativeAttemptIsAFailedSignIn)
{
    reachRedeem();
    // The reply offers to create an account, but the attempt never asked for a native account
    // step. None is opened, and the browser gets the failure page.
    answer ("redeem", needsAccount (true));
    EXPECT_EQ (states.back(), std::make_pair (juce::String ("error"), signInFailedText));
    EXPECT_FALSE (signIn->hasPendingAccountStep());
    EXPECT_EQ (browserAnswer().status, 200);
}

//==============================================================================
TEST_F (BrowserSignInFlow, TheAccountStepLinksWhenItMayNotCreate)
{
    signIn->nativeAccountRequested = true;
    reachRedeem();
    EXPECT_TRUE (transport.latestBody ("start")["native_account"]);
    // Kept so that its continuation can be compared with the one sent back. It offers no creation
    // and says that the email is already known.
    const auto step = needsAccount (false, true);
    answer ("native/redeem", step);

    EXPECT_EQ (states.back(), std::make_pair (juce::String ("account"), juce::String()));
    EXPECT_TRUE (signIn->hasPendingAccountStep());
    EXPECT_FALSE (signIn->getCanCreate());
    EXPECT_TRUE (signIn->getExistingEmail());
    EXPECT_TRUE (signIn->getAutomaticUsername());

    const auto browser = browserAnswer();
    EXPECT_EQ (browser.status, 303) << "the browser is let go once the step is known";
    EXPECT_NE (browser.body.find ("Head back to QORM to confirm your account. You can close this tab."), std::string::npos);

    // With both flags true this asks to create an account. The reply ruled that out, so the call
    // is dropped without a request or a change of state.
    signIn->finishAccount ("singer", "pw-Secret-1", true, true);
    EXPECT_EQ (transport.count ("native/finish"), 0) << "create is not on offer";

    signIn->finishAccount ("singer", "pw-Secret-1", false, false);
    ASSERT_EQ (transport.count ("native/finish"), 1);
    const auto finish = transport.latestBody ("native/finish");
    EXPECT_EQ (memberNames (finish), juce::StringArray ({ "device_code", "authorization_code", "code_verifier", "state", "redirect_uri",
                                                          "continuation", "action", "username", "password", "accepted_terms" }));
    // The member stays in the body but is empty at this stage. The continuation from the redeem
    // reply is what ties the request to the open step.
    EXPECT_EQ (finish["authorization_code"].toString(), "");
    EXPECT_EQ (finish["continuation"], step["continuation"]);
    EXPECT_EQ (finish["action"].toString(), "link");
    EXPECT_EQ (states.back(), std::make_pair (juce::String ("exchanging"), juce::String (juce::CharPointer_UTF8 ("Connecting your account\xe2\x80\xa6"))));

    answer ("native/finish", sessionReply());
    EXPECT_TRUE (signedIn.has_value());
    EXPECT_FALSE (signIn->hasPendingAccountStep());

    // The password may appear in the finish request and nowhere else, neither in another request
    // nor in a message meant for the page.
    for (auto& s : transport.sent)
    {
        if (s.operation != "native/finish")
        {
            EXPECT_FALSE (juce::JSON::toString (s.body).contains ("pw-Secret-1")) << s.operation;
        }
    }
    for (auto& [status, message] : states)
        EXPECT_FALSE (message.contains ("pw-Secret-1"));
}

TEST_F (BrowserSignInFlow, ARefusedCreateKeepsTheStepAnd410EndsIt)
{
    signIn->nativeAccountRequested = true;
    reachRedeem();
    answer ("native/redeem", needsAccount (true));
    EXPECT_NE (browserAnswer().body.find ("accept the terms and create your account"), std::string::npos);

    // A 400 returns the attempt to the account step with the service's own message, so the user
    // can try another name without a new visit to the browser.
    signIn->finishAccount ("singer", "pw", true, true);
    answer ("native/finish", json (R"({"status":"invalid","message":"That user name is taken.","http_status":400})"));
    EXPECT_EQ (states.back(), std::make_pair (juce::String ("account"), juce::String ("That user name is taken.")));
    EXPECT_TRUE (signIn->isActive());
    EXPECT_TRUE (signIn->hasPendingAccountStep());

    signIn->finishAccount ("singer2", "pw", true, true);
    // The same refusal without a message falls back to a sentence of the program's own, so the
    // page is not left with an empty one.
    answer ("native/finish", json (R"({"status":"invalid","http_status":400})"));
    EXPECT_EQ (states.back(), std::make_pair (juce::String ("account"),
                                              juce::String ("Could not connect your account. Check your details and try again.")));

    signIn->finishAccount ("singer3", "pw", true, true);
    EXPECT_EQ (transport.count ("native/finish"), 3);
    EXPECT_EQ (transport.latestBody ("native/finish")["action"].toString(), "create");
    EXPECT_TRUE (transport.latestBody ("native/finish")["accepted_terms"]);
    // Unlike 400, a 410 says the request no longer exists at the service. The step closes, the
    // attempt ends with an error, and a further try needs a new start.
    answer ("native/finish", json (R"({"status":"expired","http_status":410})"));
    EXPECT_EQ (states.back(), std::make_pair (juce::String ("error"), juce::String ("This sign-in request has ended. Start again from QORM.")));
    EXPECT_FALSE (signIn->isActive());
    EXPECT_EQ (transport.count ("cancel"), 1);
}

TEST_F (BrowserSignInFlow, ConfirmationBelongsToConnectionAttempts)
{
    const juce::String confirmingText (juce::CharPointer_UTF8 ("Confirming your account\xe2\x80\xa6"));

    // A sign-in attempt has no confirmation.
    signIn->nativeAccountRequested = true;
    reachRedeem();
    answer ("native/redeem", needsAccount (false));
    // The step is open, but this attempt signs in and does not connect, so even a usable token is
    // ignored.
    signIn->confirmAccountWithSession ("session-token");
    EXPECT_EQ (transport.count ("native/finish"), 0);
    // Ends the open attempt, as the start inside the next reachRedeem would otherwise be ignored.
    signIn->cancel (false);

    // The native flag is still set from above, so this attempt is both native and a connection.
    signIn->accountConnection = true;
    states.clear();
    transport.sent.clear();
    reachRedeem();
    answer ("native/redeem", needsAccount (false));
    // Refused are an empty token, one with a line break, and one of 513 characters. The 512 used
    // next is accepted, which puts the limit between the two.
    for (const auto& bad : { juce::String(), juce::String ("a\nb"), juce::String::repeatedString ("t", 513) })
        signIn->confirmAccountWithSession (bad);
    EXPECT_EQ (transport.count ("native/finish"), 0) << "malformed confirmation tokens are ignored";

    signIn->confirmAccountWithSession (juce::String::repeatedString ("t", 512));
    EXPECT_EQ (states.back(), std::make_pair (juce::String ("exchanging"), confirmingText));
    const auto body = transport.latestBody ("native/finish");
    // A confirmation sends the token in place of a user name, a password and accepted terms.
    EXPECT_EQ (memberNames (body), juce::StringArray ({ "device_code", "authorization_code", "code_verifier", "state",
                                                        "redirect_uri", "continuation", "action", "confirmation_token" }));
    EXPECT_EQ (body["action"].toString(), "confirm");

    // The service's message is passed over here in favour of a fixed sentence. The step stays
    // open, so the confirmation that follows is still sent.
    answer ("native/finish", json (R"({"status":"invalid","message":"ignored","http_status":401})"));
    EXPECT_EQ (states.back(), std::make_pair (juce::String ("account"),
                                              juce::String ("Could not confirm this account. Use your QORM password or try again.")));

    signIn->confirmAccountWithSession ("session-token");
    answer ("native/finish", json (R"({"status":"expired","http_status":410})"));
    EXPECT_EQ (states.back(), std::make_pair (juce::String ("error"),
                                              juce::String ("This connection has ended. Start again from Account settings.")));
}

TEST_F (BrowserSignInFlow, TheDeadlineRunsOnDuringTheAccountStep)
{
    signIn->nativeAccountRequested = true;
    const auto startedAt = clockMs;
    reachRedeem();
    answer ("native/redeem", needsAccount (true));
    EXPECT_EQ (lastStatus(), "account");

    // The 300 seconds count from the start and not from the moment the step opened, so reaching
    // the account step gains no time.
    clockMs = startedAt + 300000.0;
    signIn->timerCallback();
    EXPECT_EQ (states.back(), std::make_pair (juce::String ("error"), expiredText));
    EXPECT_FALSE (signIn->hasPendingAccountStep());
    EXPECT_EQ (transport.count ("cancel"), 1);
}

//==============================================================================
TEST_F (BrowserSignInFlow, CompletionTakesOnlyAWellFormedSession)
{
    const auto session = sessionReply();
    const juce::String noModelsText ("Could not sign in. Please try again.");
    const juce::String otherAccountText ("That provider is already connected to a different QORM account.");
    enum Outcome { signsIn, connects, fails };
    // Each sign-in row changes one member of a good session. A user name passes at 320 characters
    // and fails at 321. Models that are all numbers leave nothing after filtering, which has its
    // own error text. A bad display name costs only the profile: 81 characters, a tab or the
    // control character 0x85 still sign in. A connection must name the provider it was started
    // with and must not carry a token.
    const struct { const char* why; bool connection; juce::var reply; Outcome outcome; juce::String error; bool profile; } cases[] = {
        { "a user name of 320 characters", false, withMember (session, "username", juce::String::repeatedString ("u", 320)), signsIn, {}, true },
        { "a user name of 321 characters", false, withMember (session, "username", juce::String::repeatedString ("u", 321)), fails, signInFailedText, false },
        { "a token of 513 characters", false, withMember (session, "access_token", juce::String::repeatedString ("t", 513)), fails, signInFailedText, false },
        { "a uid of 257 characters", false, withMember (session, "uid", juce::String::repeatedString ("i", 257)), fails, signInFailedText, false },
        { "no uid", false, withoutMember (session, "uid"), fails, signInFailedText, false },
        { "empty models", false, withMember (session, "available_models", juce::Array<juce::var>()), fails, signInFailedText, false },
        { "models as an object", false, withMember (session, "available_models", json ("{\"a\":\"b\"}")), fails, signInFailedText, false },
        { "models of numbers only", false, withMember (session, "available_models", json ("[1,2]")), fails, noModelsText, false },
        { "another status", false, withMember (session, "status", "ok"), fails, signInFailedText, false },
        { "a display name of 81 characters", false, withMember (session, "display_name", juce::String::repeatedString ("d", 81)), signsIn, {}, false },
        { "a display name with a tab", false, withMember (session, "display_name", "The\tSinger"), signsIn, {}, false },
        { "a display name with a C1 control", false, withMember (session, "display_name", juce::String::charToString (0x85)), signsIn, {}, false },
        { "a connection", true, json (R"({"status":"success","connected_provider":"google","http_status":200})"), connects, {}, false },
        { "a connection carrying a token", true, json (R"({"status":"success","connected_provider":"google","access_token":"x","http_status":200})"),
          fails, connectFailedText, false },
        { "a connection of another provider", true, json (R"({"status":"success","connected_provider":"apple","http_status":200})"),
          fails, connectFailedText, false },
        { "a connection to another account", true, json (R"({"status":"conflict","http_status":409})"), fails, otherAccountText, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        states.clear();
        transport.sent.clear();
        signedIn.reset();
        signIn->accountConnection = c.connection;
        // Starts with "google", which is why a connection naming google is accepted and one naming
        // apple is not.
        reachRedeem();
        answer ("redeem", c.reply);

        EXPECT_FALSE (signIn->isActive());
        EXPECT_EQ (signedIn.has_value(), c.outcome == signsIn);
        // A session is handed over through its own callback and no further state, so the last
        // status after signing in is still "exchanging". Only a connection reports "connected".
        EXPECT_EQ (lastStatus(), c.outcome == connects ? "connected" : c.outcome == fails ? "error" : "exchanging");
        EXPECT_EQ (c.outcome == fails ? lastMessage() : juce::String(), c.error);
        // A failed completion is cancelled at the service, as the device code may still be open
        // there. A session or a connection has used it up.
        EXPECT_EQ (transport.count ("cancel"), c.outcome == fails ? 1 : 0);
        EXPECT_EQ (browserAnswer().status, c.outcome == fails ? 200 : 303);
        if (c.outcome == signsIn)
        {
            EXPECT_EQ (isJsonObject (signIn->getProfile()), c.profile);
        }
    }
}

TEST_F (BrowserSignInFlow, CancelWhileIdleReportsIdleAndSendsNothing)
{
    signIn->cancel (true);
    // Idle is reported even though nothing was running, so a caller that asks for a report gets
    // one either way.
    EXPECT_EQ (statuses(), std::vector<juce::String> { "idle" });
    EXPECT_TRUE (transport.sent.empty());

    reachWaiting();
    signIn->cancel (true);
    EXPECT_EQ (lastStatus(), "idle");
    // In the waiting state the device code is known, so the cancel goes out at once and holds
    // nothing else.
    EXPECT_EQ (transport.count ("cancel"), 1);
    EXPECT_EQ (memberNames (transport.latestBody ("cancel")), juce::StringArray { "device_code" });
    EXPECT_TRUE (isValidBrowserToken (sentText ("cancel", "device_code")));
}

TEST_F (BrowserSignInFlow, TheOwnerMayDestroyTheObjectFromItsCallbacks)
{
    // From onSignedIn.
    afterSignedIn = [this] { signIn.reset(); };
    reachRedeem();
    answer ("redeem", sessionReply());
    EXPECT_TRUE (signedIn.has_value());
    EXPECT_EQ (signIn, nullptr);
    // The browser still gets its redirect although the sign-in was destroyed inside the callback,
    // so a successful visit does not end in a broken connection.
    EXPECT_EQ (browserAnswer().status, 303);

    // From onState, at every report of an attempt's road, the error that ends it included.
    for (const char* status : { "starting", "waiting", "exchanging", "error" })
    {
        SCOPED_TRACE (status);
        // The hooks of the previous round are removed before the new object is made, so they
        // cannot destroy it too early.
        afterSignedIn = {};
        afterState = {};
        transport.sent.clear();
        states.clear();
        make();
        // Destroys the sign-in in the middle of its own report. After a report the sign-in may
        // therefore not touch its members without first knowing that it still exists.
        afterState = [this, s = juce::String (status)] (const juce::String& reported) { if (reported == s) signIn.reset(); };

        start();
        // Each step is taken only if the object survived the one before. "starting" ends it inside
        // start, "waiting" inside the answer, "exchanging" when the browser returns, and "error"
        // after the refused redeem.
        if (signIn != nullptr)
            answer ("start", startReply());
        if (signIn != nullptr)
        {
            browserReturns ("code=" + freshCode() + "&state=" + sentText ("start", "state"));
            // Ends on either outcome: the object is gone because "exchanging" was reported, or it
            // lives on and has sent its redeem.
            pumpUntil ([this] { return signIn == nullptr || transport.count ("redeem") == 1; });
        }
        // A 400 is a refusal and not a network error, so it is not retried and leads straight to
        // the "error" report.
        if (signIn != nullptr)
            answer ("redeem", json (R"({"status":"refused","http_status":400})"));
        EXPECT_EQ (signIn, nullptr);
        // Lets messages still queued for the destroyed object run, so that one which reached for
        // it would do so inside this round.
        settle();
    }
    afterState = {};
    make();
}
