#include "account/AccountApi.h"
#include "account/UrlDecode.h"
#include "core/BackgroundRequestPool.h"
#include "core/JsonValues.h"
#include "core/ServiceAddresses.h"
#include "tests/account/AccountCallRecorder.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInAccountService.h"

#include <gtest/gtest.h>

#include <random>

using namespace qorm;
using namespace qorm::test;

namespace
{
// The parser calls back before it returns, so there is nothing to wait for. The count of endings
// is checked here, for each reply that passes through; the check is not fatal, so the caller still
// compares the summary.
std::string login (const juce::String& reply)
{
    AccountCallRecorder calls;
    detail::handleLoginReply (parseJsonDocument (reply), calls.loginSuccess(), calls.failure());
    EXPECT_EQ (calls.endings(), 1) << reply;
    return calls.summary();
}

// A limits callback is recorded but does not count as an ending, so a good reply gives
// "limits=...; balance=..." and still one ending.
std::string info (const juce::String& reply)
{
    AccountCallRecorder calls;
    detail::handleAccountInfoReply (parseJsonDocument (reply), calls.infoSuccess(), calls.failure(), calls.limits());
    EXPECT_EQ (calls.endings(), 1) << reply;
    return calls.summary();
}

// Requests against the stand-in; the callbacks run on the process-wide pool, which
// drops jobs while it has no owner.
class AccountApiTransport : public ::testing::Test
{
protected:
    // Blocks the test thread until the pool thread has called back. After a time-out the summary
    // is empty, so the caller's comparison fails as well as the check here.
    std::string signIn (const juce::String& name, const juce::String& password)
    {
        AccountCallRecorder calls;
        doLogin (name, password, calls.loginSuccess(), calls.failure());
        EXPECT_TRUE (calls.waitForEnd()) << "no callback";
        lastThread = calls.threadName();
        return calls.summary();
    }

    // The wait ends with the balance or the failure, not with the limits. The summary holds both
    // parts only because the limits are delivered before the balance.
    std::string refresh (const juce::String& name, const juce::String& token)
    {
        AccountCallRecorder calls;
        getInfo (name, token, calls.infoSuccess(), calls.failure(), calls.limits());
        EXPECT_TRUE (calls.waitForEnd()) << "no callback";
        lastThread = calls.threadName();
        return calls.summary();
    }

    // Members are built in this order and destroyed in reverse: the pool has its user before a
    // test can send anything, and keeps it until the service and the addresses are gone.
    BackgroundRequestPoolUser pool;
    StandInAccountService service;
    ServiceAddressScope addresses { { service.baseUrl(), service.baseUrl() } };
    // Set by signIn and refresh to the thread that ran the latest callback, and overwritten by the
    // next request.
    std::string lastThread;
};

// The text for a problem with the request rather than with the account: a 503, a cut-off body, a
// balance that is no usable number. The info parser and the transport both end with it.
constexpr auto failed = "failure=failed to make request";
} // namespace

//==============================================================================
TEST (AccountApiParsers, LoginRepliesGiveATokenOrTheSentenceToShow)
{
    // Entries of the model list that are not strings are skipped, so ["Aria", 5] gives [Aria].
    // Emptiness is judged before that: [5] signs in with no models, while [] is refused. A uid
    // counts only as a non-empty string; "" and 77 both become "unknown". The status is compared
    // with its case, so "Success" is handled as a refusal, and a reply without a status still has
    // its message looked up.
    const struct { const char* reply; std::string expected; } cases[] = {
        { R"({"status": "success", "access_token": "t1", "available_models": ["Aria", 5, null, "Bass"]})", "token=t1 id=unknown models=[Aria,Bass]" },
        { R"({"status": "success", "access_token": "t1", "available_models": ["Aria", 5]})", "token=t1 id=unknown models=[Aria]" },
        { R"({"status": "success", "access_token": "t1", "available_models": ["A"], "uid": "acct-9"})", "token=t1 id=acct-9 models=[A]" },
        { R"({"status": "success", "access_token": "t1", "available_models": ["A"], "uid": ""})", "token=t1 id=unknown models=[A]" },
        { R"({"status": "success", "access_token": "t1", "available_models": ["A"], "uid": 77})", "token=t1 id=unknown models=[A]" },
        { R"({"status": "success", "access_token": "t1", "available_models": [5]})", "token=t1 id=unknown models=[]" },
        // Unusable success replies.
        { R"({"status": "success", "access_token": "t1", "available_models": []})", "failure=Unable to complete this request. Please try again." },
        { R"({"status": "success", "access_token": "t1", "available_models": "Aria"})", "failure=Unable to complete this request. Please try again." },
        { R"({"status": "success", "access_token": "t1"})", "failure=Unable to complete this request. Please try again." },
        { R"({"status": "success", "access_token": "", "available_models": ["A"]})", "failure=Unable to complete this request. Please try again." },
        { R"({"status": "success", "access_token": 12, "available_models": ["A"]})", "failure=Unable to complete this request. Please try again." },
        { R"({"status": "success", "available_models": ["A"]})", "failure=Unable to complete this request. Please try again." },
        { R"({"status": true, "access_token": "t1", "available_models": ["A"]})", "failure=Unable to complete this request. Please try again." },
        // Refusals through the service's error table.
        { R"({"status": "error", "message": "invalid username or password"})", "failure=Invalid username or password" },
        { R"({"status": "error", "code": "invalid_access_token", "message": "whatever"})", "failure=Your session expired. Please sign in again." },
        { R"({"status": "error", "error_message": "Account disabled, contact support@qorm.app"})", "failure=Please contact support@qorm.app for help signing in." },
        { R"({"status": "error", "message": "a text we do not know"})", "failure=Could not sign in. Please try again." },
        { R"({"message": "invalid username or password"})", "failure=Invalid username or password" },
        { R"({"status": "Success", "access_token": "t1", "available_models": ["A"]})", "failure=Could not sign in. Please try again." },
        { R"([1, 2])", "failure=Could not sign in. Please try again." },
        { "not json", "failure=Could not sign in. Please try again." },
    };
    for (auto& c : cases)
        EXPECT_EQ (login (c.reply), c.expected) << c.reply;
}

TEST (AccountApiParsers, InfoRepliesGiveBalanceModelsAndLimitsOrKeepTheSession)
{
    // A balance has to be a whole number in the signed 32-bit range, and only then are negatives
    // raised to 0: -2147483648 gives 0, but -2147483649 fails, as do 3000000000, 12.5 and the text
    // "12". An empty model list is accepted here, unlike at login. The newer limits name wins by
    // being present, not by its value: a null processing_policy hides processing_limits and gives
    // void.
    const struct { const char* reply; std::string expected; } cases[] = {
        { R"({"status": "success", "balance": 120, "available_models": ["Aria", 1, "Bass"], "processing_policy": {"max_seconds": 90}})",
          R"(limits={"max_seconds": 90}; balance=120 models=[Aria,Bass])" },
        { R"({"status": "success", "balance": 0, "available_models": []})", "limits=void; balance=0 models=[]" },
        { R"({"status": "success", "balance": 2147483647, "available_models": []})", "limits=void; balance=2147483647 models=[]" },
        // A negative balance is no credit at all.
        { R"({"status": "success", "balance": -1, "available_models": []})", "limits=void; balance=0 models=[]" },
        { R"({"status": "success", "balance": -2147483648, "available_models": []})", "limits=void; balance=0 models=[]" },
        // The newer name of the limits wins; the older one serves alone.
        { R"({"status": "success", "balance": 1, "available_models": [], "processing_limits": {"old": 1}, "processing_policy": {"new": 2}})",
          R"(limits={"new": 2}; balance=1 models=[])" },
        { R"({"status": "success", "balance": 1, "available_models": [], "processing_limits": [3]})", "limits=[3]; balance=1 models=[]" },
        { R"({"status": "success", "balance": 1, "available_models": [], "processing_policy": null, "processing_limits": {"old": 1}})",
          "limits=void; balance=1 models=[]" },
        // Unusable balances and model lists: a request problem, the session stays.
        { R"({"status": "success", "balance": 12.5, "available_models": []})", failed },
        { R"({"status": "success", "balance": 3000000000, "available_models": []})", failed },
        { R"({"status": "success", "balance": -2147483649, "available_models": []})", failed },
        { R"({"status": "success", "balance": "12", "available_models": []})", failed },
        { R"({"status": "success", "available_models": []})", failed },
        { R"({"status": "success", "balance": 5, "available_models": {"a": 1}})", failed },
        { R"({"status": "success", "balance": 5})", failed },
        { R"({"status": 1, "balance": 5, "available_models": []})", failed },
        // Only the four refusals of the account end the session.
        { R"({"status": "error", "message": "invalid access token, please relogin"})", "failure=Your session expired. Please sign in again." },
        { R"({"status": "error", "message": "invalid access token"})", "failure=Your session expired. Please sign in again." },
        { R"({"status": "error", "message": "invalid username or access token"})", "failure=Your session expired. Please sign in again." },
        { R"({"status": "error", "message": "invalid username or password"})", "failure=Invalid username or password" },
        { R"({"status": "error", "message": "Account disabled, contact support@qorm.app"})", "failure=Please contact support@qorm.app for help signing in." },
        { R"({"status": "error", "message": "invalid access token!!", "code": "odd"})", "failure=Unable to complete this request. Please try again." },
        { R"({"status": "error", "message": "database is down"})", failed },
        { R"({"status": "error", "message": 5})", failed },
        { R"({"status": "error"})", failed },
        { R"({"message": "invalid access token"})", "failure=Your session expired. Please sign in again." },
        { "not json", failed },
    };
    for (auto& c : cases)
        EXPECT_EQ (info (c.reply), c.expected) << c.reply;

    // Without a limits callback the rest is the same.
    AccountCallRecorder calls;
    // The reply does carry a processing_policy, so the parser comes to the point of delivering
    // limits and has to notice that the callback is empty.
    detail::handleAccountInfoReply (parseJsonDocument (R"({"status": "success", "balance": 7, "available_models": ["A"], "processing_policy": {}})"),
                                    calls.infoSuccess(), calls.failure(), {});
    EXPECT_EQ (calls.summary(), "balance=7 models=[A]");
}

TEST (AccountApiParsers, RandomRepliesAlwaysEndInExactlyOneCallback)
{
    // One login success, one info success and one refusal. Both parsers get each edited text, so
    // they also see replies meant for the other one.
    const char* seeds[] = {
        R"({"status": "success", "access_token": "t1", "available_models": ["Aria", "Bass"], "uid": "u"})",
        R"({"status": "success", "balance": 120, "available_models": ["Aria"], "processing_policy": {"max_seconds": 90}, "processing_limits": [1]})",
        R"({"status": "error", "message": "invalid access token, please relogin", "code": "invalid_access_token"})",
    };
    // Characters that matter to a JSON reader: brackets, quotes, number parts, the letters of
    // true, false and null, a backslash and u for escapes, and a control character. The last two
    // bytes form "é" together, but are picked singly, which also yields broken UTF-8.
    const std::string alphabet = "{}[]\":,0123456789-.eE+ truefalsnul\\u\x1f\xc3\xa9";

    // The fixed seed and the plain remainders below, in place of library distributions, make the
    // same 3000 texts on each run and platform, so a failing text comes back.
    std::mt19937 random (20240607);
    for (int round = 0; round < 3000; ++round)
    {
        // The 3 is the number of seeds and has to follow it. Each seed gets 1000 rounds.
        std::string text = seeds[round % 3];
        const int edits = 1 + (int) (random() % 6);
        // Deleting or cutting can leave nothing, and the remainder by text.size() below would then
        // divide by zero, so the edits stop early.
        for (int e = 0; e < edits && ! text.empty(); ++e)
        {
            // Lies between 0 and size - 1, which keeps all four edits in range. Cutting at 0
            // empties the text.
            const auto at = random() % text.size();
            switch (random() % 4)
            {
                case 0: text[at] = alphabet[random() % alphabet.size()]; break;
                case 1: text.insert (at, 1, alphabet[random() % alphabet.size()]); break;
                case 2: text.erase (at, 1); break;
                default: text.resize (at); break;
            }
        }
        const auto reply = juce::String::fromUTF8 (text.data(), (int) text.size());

        AccountCallRecorder loginCalls;
        detail::handleLoginReply (parseJsonDocument (reply), loginCalls.loginSuccess(), loginCalls.failure());
        // Fatal, so the first bad text is reported alone instead of being followed by the
        // remaining rounds. No ending would leave a caller waiting; two would answer one request
        // twice.
        ASSERT_EQ (loginCalls.endings(), 1) << text;
        const auto loginSummary = loginCalls.summary();
        // Searching backwards from position 0 can match only there, so this asks whether the
        // summary starts with "token=".
        if (loginSummary.rfind ("token=", 0) == 0)
        {
            // The recorder writes " id=" directly after the token, so an empty token shows up as
            // "token= id=...".
            EXPECT_EQ (loginSummary.find ("token= "), std::string::npos) << "an empty token signed in: " << text;
        }

        AccountCallRecorder infoCalls;
        detail::handleAccountInfoReply (parseJsonDocument (reply), infoCalls.infoSuccess(), infoCalls.failure(), infoCalls.limits());
        ASSERT_EQ (infoCalls.endings(), 1) << text;
        const auto infoSummary = infoCalls.summary();
        // Searched for in the whole summary, because on success the limits are written in front of
        // it.
        const auto balanceAt = infoSummary.find ("balance=");
        if (balanceAt != std::string::npos)
        {
            EXPECT_EQ (infoSummary.rfind ("limits=", 0), 0u) << "the limits come first: " << text;
            // Skips the 8 characters of "balance="; the conversion stops at the space before
            // "models", so "balance=120 models=[Aria]" gives 120. The bound is the largest balance
            // the parser accepts.
            EXPECT_LE (std::stoull (infoSummary.substr (balanceAt + 8)), 2147483647ull) << text;
        }
        else
        {
            // A refused reply must not have handed over its limits already, or the caller would
            // hold half of a reply that failed.
            EXPECT_EQ (infoSummary.find ("limits="), std::string::npos) << "limits without a balance: " << text;
        }
    }
}

//==============================================================================
TEST_F (AccountApiTransport, SignsInAndRefreshesOnAPoolThread)
{
    const auto account = service.account();

    EXPECT_EQ (signIn (account.userName, account.password), "token=tok-7f3a9c1e55d04b2b id=acct-1001 models=[Aria,Baritone One]");
    // The recorder stores the name of the juce::Thread that ran the callback, so this also shows
    // that the callback did not run on the test's own thread.
    EXPECT_EQ (lastThread, "QORM background requests");
    EXPECT_EQ (refresh (account.userName, account.accessToken), R"(limits={"max_seconds": 90}; balance=120 models=[Aria,Baritone One])");
    EXPECT_EQ (lastThread, "QORM background requests");

    // Refusals come back as 401 with a JSON body, which the parsers read.
    EXPECT_EQ (signIn (account.userName, "wrong"), "failure=Invalid username or password");
    EXPECT_EQ (refresh (account.userName, "stale-token"), "failure=Your session expired. Please sign in again.");

    // The documents sent: POST, JSON, the members in their order.
    const auto logins = service.requests (AccountEndpoint::login);
    // One accepted and one refused sign-in, in that order, so index 0 is the accepted one. Fatal,
    // because the entries are indexed next.
    ASSERT_EQ (logins.size(), 2u);
    EXPECT_EQ (logins[0].method, "POST");
    EXPECT_EQ (logins[0].header ("content-type"), "application/json");
    const auto os = juce::SystemStats::getOperatingSystemName();
    const auto loginBody = json (juce::String::fromUTF8 (logins[0].body.data(), (int) logins[0].body.size()));
    EXPECT_EQ (memberNames (loginBody), juce::StringArray ({ "username", "password", "plugin_version", "os" }));
    EXPECT_EQ (loginBody["username"].toString(), juce::String (account.userName));
    EXPECT_EQ (loginBody["password"].toString(), juce::String (account.password));
    // A literal, so a change of the version that is sent has to be made here too.
    EXPECT_EQ (loginBody["plugin_version"].toString(), "2.0.3");
    // Compared with what JUCE reports on the machine running the test, so the expectation holds on
    // any system.
    EXPECT_EQ (loginBody["os"].toString(), os);

    const auto infos = service.requests (AccountEndpoint::info);
    ASSERT_EQ (infos.size(), 2u);
    const auto infoBody = json (juce::String::fromUTF8 (infos[0].body.data(), (int) infos[0].body.size()));
    EXPECT_EQ (memberNames (infoBody), juce::StringArray ({ "username", "access_token", "plugin_version", "os" }));
    EXPECT_EQ (infoBody["access_token"].toString(), juce::String (account.accessToken));
    EXPECT_EQ (infos[0].header ("authorization"), "") << "the token travels in the body only";
}

TEST_F (AccountApiTransport, ARequestOnlyCountsWithAWholeJsonReplyWithinOneMebibyte)
{
    const auto a = service.account();
    const std::string loginMembers = R"("status": "success", "access_token": "t-big", "available_models": ["A"])";
    const std::string infoMembers = R"("status": "success", "balance": 3, "available_models": ["A"])";

    // 1048576 is 1024 * 1024, the largest body accepted. The first fault below is one byte longer
    // and fails, which pins the limit from both sides.
    service.replyNext (AccountEndpoint::login, 200, StandInAccountService::jsonObjectOfSize (1048576, loginMembers));
    EXPECT_EQ (signIn (a.userName, a.password), "token=t-big id=unknown models=[A]");
    service.replyNext (AccountEndpoint::info, 200, StandInAccountService::jsonObjectOfSize (1048576, infoMembers));
    EXPECT_EQ (refresh (a.userName, a.accessToken), "limits=void; balance=3 models=[A]");

    // Each fault is tried on both endpoints. The 401 with HTML fails as a request although a 401
    // with JSON is read as an answer: the body decides, not the status alone.
    const struct { const char* what; AccountFault fault; } faults[] = {
        { "1048577 bytes", AccountFault::ofSize (1048577) },
        { "401 with an HTML page", AccountFault::refusedWithHtml() },
        { "503", AccountFault::withStatus (503) },
        { "500", AccountFault::withStatus (500) },
        { "408", AccountFault::withStatus (408) },
        { "429", AccountFault::withStatus (429) },
        { "a truncated body", AccountFault::truncated() },
        { "a dropped connection", AccountFault::droppedConnection() },
    };
    for (auto& f : faults)
    {
        // Set up immediately before the request it is meant for, since it applies to the next one
        // on that endpoint.
        service.failNext (AccountEndpoint::login, f.fault);
        EXPECT_EQ (signIn (a.userName, a.password), failed) << "login, " << f.what;
        service.failNext (AccountEndpoint::info, f.fault);
        EXPECT_EQ (refresh (a.userName, a.accessToken), failed) << "info, " << f.what;
    }

    // A 401 with JSON is an answer: its text reaches the parser.
    service.failNext (AccountEndpoint::login, AccountFault::refusedWithJson ("invalid username or password"));
    EXPECT_EQ (signIn (a.userName, a.password), "failure=Invalid username or password");

    // Not an object, or no body at all.
    service.replyNext (AccountEndpoint::login, 200, "[1, 2, 3]");
    // The login parser alone answers an array with "Could not sign in". The different text here
    // shows that the transport turns the array away before the parser sees it.
    EXPECT_EQ (signIn (a.userName, a.password), failed);
    service.replyNext (AccountEndpoint::info, 204, "", "application/json");
    // A 2xx status and a JSON content type are not enough without a body.
    EXPECT_EQ (refresh (a.userName, a.accessToken), failed);
}

TEST_F (AccountApiTransport, AStatusWorthRetryingIsNotRead)
{
    // The rest of the body never arrives: reading it would wait for the 10 s
    // time-out. (The stream takes in the first bytes with the status line.)
    service.http().enqueue ("POST", "/login", Reply::failing (Reply::Fault::stallMidBody, 16, 503, std::string (4096, 'x')));

    // Uses its own recorder because signIn waits up to 15 s, longer than the 10 s time-out, and
    // would not notice that the body had been waited for.
    AccountCallRecorder calls;
    doLogin ("singer", "pw", calls.loginSuccess(), calls.failure());
    // 5 s lies clearly below the time-out, so only a request that ends on the status line gets
    // here in time. The check is not fatal, so the stalled reply is still released below.
    EXPECT_TRUE (calls.waitForEnd (5000)) << "the 503's body was waited for";
    EXPECT_EQ (calls.summary(), failed);
    service.http().releaseStalls();
}

TEST_F (AccountApiTransport, RedirectsAreNotFollowed)
{
    // The target would answer with a good sign-in, so a followed redirect would show up as
    // "token=t" instead of the failure.
    service.http().respond ("POST", "/moved/login",
                            Reply::json (200, R"({"status": "success", "access_token": "t", "available_models": ["A"]})"));
    // 307 and 308 keep the method and the body, so following them would send the password on to
    // another address. 301 and 302 are commonly followed with a GET.
    for (int status : { 301, 302, 307, 308 })
    {
        service.http().enqueue ("POST", "/login", Reply::redirect (status, service.baseUrl() + "/moved/login"));
        EXPECT_EQ (signIn ("singer", "pw"), failed) << status;
    }
    // The failure text could also come from a followed request that went wrong, so the target's
    // own count is checked as well.
    EXPECT_EQ (service.http().countRequests ("POST", "/moved/login"), 0u);
}

TEST_F (AccountApiTransport, CredentialsGoOnlyOverHttpsOrToTheLoopbackHost)
{
    // TEST-NET-1: never routed, so a connection attempt would wait for the time-out.
    for (auto base : { "http://192.0.2.1:9", "http://qorm.app.example" })
    {
        setServiceAddresses ({ base, base });
        // The two requests are under way together, so each needs its own recorder to keep their
        // endings apart.
        AccountCallRecorder loginCalls, infoCalls;
        doLogin ("singer", "pw", loginCalls.loginSuccess(), loginCalls.failure());
        getInfo ("singer", "token", infoCalls.infoSuccess(), infoCalls.failure());
        // 3 s is enough for a refusal made locally, but too short for a connection attempt that
        // runs into its time-out.
        EXPECT_TRUE (loginCalls.waitForEnd (3000) && infoCalls.waitForEnd (3000)) << base << ": a connection was tried";
        EXPECT_EQ (loginCalls.summary(), failed) << base;
        EXPECT_EQ (infoCalls.summary(), failed) << base;
    }
    EXPECT_TRUE (service.http().requests().empty());
}

//==============================================================================
TEST (AccountApiUrlDecode, DecodesPlusEscapesAndUtf8)
{
    // A percent sign without two hex digits stays, and reading goes on with the next character:
    // "%4%41" keeps "%4" and then decodes "%41" to "A". Only a literal plus becomes a space; "%2B"
    // stays a plus. Bytes that form no valid UTF-8 become the character with the same number, one
    // by one: in "%C3%A9%FF" the first two give "é", and only FF falls back to U+00FF, written c3
    // bf.
    const struct { const char* in; const char* out; } cases[] = {
        { "Deep+Voice", "Deep Voice" },
        { "%41", "A" },
        { "%41%62c", "Abc" },
        { "100%4", "100%4" },
        { "%zz", "%zz" },
        { "%", "%" },
        { "a%", "a%" },
        { "%%41", "%A" },
        { "%4%41", "%4A" },
        { "%2B", "+" },
        { "%20", " " },
        { "%c3%a9t%C3%A9", "\xc3\xa9t\xc3\xa9" },                   // "été"
        { "Caf%C3%A9+%E2%99%AA", "Caf\xc3\xa9 \xe2\x99\xaa" },       // "Café ♪"
        { "%F0%9F%8E%A4", "\xf0\x9f\x8e\xa4" },                     // one character outside the BMP
        // Bytes that are not UTF-8 stand for themselves.
        { "%E9t%E9", "\xc3\xa9t\xc3\xa9" },                         // Latin-1 "été"
        { "%C3", "\xc3\x83" },                                      // a lead byte alone
        { "%C3x%A9", "\xc3\x83x\xc2\xa9" },                         // a sequence broken by a character
        { "%C3%A9%FF", "\xc3\xa9\xc3\xbf" },
        { "%C0%AF", "\xc3\x80\xc2\xaf" },                           // an overlong "/" is not decoded as one
        { "%ED%A0%80", "\xc3\xad\xc2\xa0\xc2\x80" },                // a surrogate is not a character
        { "Zo\xc3\xab", "Zo\xc3\xab" },                             // characters outside ASCII pass unchanged
        { "", "" },
    };
    // Input and result are both taken as UTF-8, so the expected column lists the exact bytes of
    // the decoded text.
    for (auto& c : cases)
        EXPECT_EQ (urlDecode (juce::String::fromUTF8 (c.in)).toStdString(), c.out) << c.in;
}
