#pragma once

#include "tests/support/StandInService.h"

#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qorm::test
{
// The browser sign-in endpoints of the service ("/v1/auth/browser/start", "redeem",
// "native/redeem", "native/finish", "cancel", and "options", the providers it offers)
// on a StandInService. It issues real 43-character codes and checks what a real
// service checks: the S256 challenge against the verifier, the state, the redirect
// address, the device and authorization codes and the continuation. Outcomes and
// faults are scripted.
class StandInBrowserAuth
{
public:
    explicit StandInBrowserAuth (StandInService& service);
    ~StandInBrowserAuth();

    enum class Outcome
    {
        session,        // the signed-in user
        needsAccount,   // the program finishes the account itself (native attempts)
        connected,      // the provider is linked to the signed-in account
        conflict        // 409: the provider belongs to another account
    };

    struct Script
    {
        Outcome redeem = Outcome::session;
        bool canCreate = true;
        bool automaticUsername = false;
        bool existingEmail = false;
        int refuseFinishes = 0;          // this many finish requests are refused with a message first
        bool finishEnds = false;         // finish requests get 410
        int expiresIn = 300;

        std::string username = "singer@example.com";
        std::string accessToken = "access-token-for-the-singer";
        std::string uid = "user-17";
        std::vector<std::string> models { "voice-a", "voice-b" };
        std::string displayName = "The Singer";

        // What "options" offers.
        std::vector<std::string> providers { "google", "apple" };
        bool offersNativeAccount = true;
    };

    void setScript (const Script&);

    // The next request to the operation ("start", "redeem", ...) is cut like a failing
    // network, or answered late (the real answer).
    void dropNext (const std::string& operation, int times = 1);
    void delayNext (const std::string& operation, int ms);

    // What the web site does with the browser code once the user has chosen: the
    // listener address and the query the browser is sent back with. Nothing for an
    // unknown or cancelled request.
    struct Redirect
    {
        std::string redirectUri;   // as the program gave it in "start"
        std::string query;         // "code=...&state=..." or "error=access_denied&state=..."
    };
    std::optional<Redirect> approve (const std::string& browserCode);
    std::optional<Redirect> deny (const std::string& browserCode);

    std::vector<std::string> cancelledDeviceCodes() const;
    // Why requests were refused, in order ("redeem: state differs"), for test messages.
    std::vector<std::string> refusals() const;

    // A base64url text of 32 random bytes, made here without the program's code.
    static std::string freshCode();
    static std::string s256 (const std::string& verifier);

private:
    struct Impl;
    std::shared_ptr<Impl> impl;
};

// Plays the user's browser: given the address the program opens, it asks the
// stand-in's web site for the redirect and sends the real HTTP GET to the program's
// loopback listener, on a thread of its own (the listener holds the request until
// the program knows the outcome).
class StandInBrowser
{
public:
    enum class Choice { approve, deny, ignore };

    StandInBrowser (StandInBrowserAuth& auth, std::string siteBase);
    ~StandInBrowser();

    Choice choice = Choice::approve;

    // The opener the program calls; true when the address was the site's sign-in page.
    bool open (const std::string& address);

    struct Answer
    {
        int status = 0;            // 0: no HTTP answer
        std::string location, body, contentType;
    };
    // The listener's answer to the latest visit; waits at most timeoutMs.
    std::optional<Answer> answer (int timeoutMs = 10000);

private:
    StandInBrowserAuth& auth;
    const std::string site;
    std::mutex mutex;
    std::vector<std::shared_future<Answer>> visits;
};

// One GET with a real HTTP client; waits for the whole answer.
StandInBrowser::Answer getWithHttpClient (const std::string& url, int timeoutMs = 10000);
} // namespace qorm::test
