/*
 * Plays both sides of a browser sign-in: the service that issues and checks codes, and the browser
 * that carries the result back to the program's loopback address. start files an attempt under a
 * device code, and approving it by its browser code puts an authorization code into a redirect.
 * redeem trades that code and the PKCE verifier for a session, or for a continuation that finish
 * uses up. Requests and test calls share the script, attempts, queued faults and logs under one
 * mutex. The browser fetches the redirect on a separate thread, and a test can wait for the latest
 * answer.
 */
#include "tests/support/StandInBrowserAuth.h"

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

#include <httplib.h>

#include <deque>
#include <random>

namespace qorm::test
{
namespace
{
const char* const base64UrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Encodes without '=' padding: 32 bytes make ten groups of three (40 characters) and two bytes
// over (3 more), 43 in all, the length start demands of state and challenge. Writing the loop test
// as i + 2 < size avoids the unsigned wrap that size - 2 would have for short input.
std::string base64Url (const unsigned char* data, size_t size)
{
    std::string out;
    size_t i = 0;
    for (; i + 2 < size; i += 3)
    {
        const unsigned v = (unsigned) data[i] << 16 | (unsigned) data[i + 1] << 8 | data[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            out += base64UrlAlphabet[(v >> shift) & 63];
    }
    // One byte left gives 8 bits, which take two characters with the low bits zero: 0xFF becomes
    // "_w". Two bytes left give 16 bits and take three.
    if (size - i == 1)
    {
        const unsigned v = (unsigned) data[i] << 16;
        out += base64UrlAlphabet[(v >> 18) & 63];
        out += base64UrlAlphabet[(v >> 12) & 63];
    }
    else if (size - i == 2)
    {
        const unsigned v = (unsigned) data[i] << 16 | (unsigned) data[i + 1] << 8;
        out += base64UrlAlphabet[(v >> 18) & 63];
        out += base64UrlAlphabet[(v >> 12) & 63];
        out += base64UrlAlphabet[(v >> 6) & 63];
    }
    return out;
}

juce::var parse (const std::string& body)
{
    // A body that is not JSON becomes a void var, so each field reads as empty and the ordinary
    // checks refuse it where they need a value.
    return juce::JSON::parse (juce::String::fromUTF8 (body.data(), (int) body.size()));
}

std::string text (const juce::var& object, const char* key)
{
    // A missing key and an empty value look the same to callers, which is why codes are tested for
    // emptiness as well as equality.
    return object.getProperty (key, {}).toString().toStdString();
}

std::string jsonText (const juce::var& value)
{
    return juce::JSON::toString (value, true).toStdString();
}

juce::var object()
{
    // The var owns the object by reference count and copies of it share that object. A pointer
    // from getDynamicObject() is valid only while some var still holds it.
    return juce::var (new juce::DynamicObject());
}

Reply answer (int status, const juce::var& body)
{
    return Reply::json (status, jsonText (body));
}

Reply refusal (int status, const std::string& statusText, const std::string& message = {})
{
    auto body = object();
    body.getDynamicObject()->setProperty ("status", juce::String (statusText));
    if (! message.empty())
        body.getDynamicObject()->setProperty ("message", juce::String (message));
    return answer (status, body);
}
} // namespace

struct StandInBrowserAuth::Impl
{
    // An attempt moves through its codes: visit fills authorizationCode, redeem clears it and may
    // fill continuation, and a successful finish clears that. An empty string means nothing is
    // outstanding. Attempts are not erased, only marked cancelled.
    struct Attempt
    {
        std::string deviceCode, browserCode, state, redirectUri, challenge, provider;
        bool native = false, connection = false, cancelled = false;
        std::string authorizationCode;   // issued when the user approves; used once
        std::string continuation;
        // Counts the finishes that passed the request checks, to be compared with
        // script.refuseFinishes.
        int finishes = 0;
    };

    // serve, visit and the public setters and getters take this lock; the operations that serve
    // calls rely on it being held. It is not recursive, so they must not lock it again.
    mutable std::mutex mutex;
    Script script;
    std::map<std::string, Attempt> attempts;   // by device code
    std::map<std::string, std::deque<int>> faults;   // operation -> delays (ms); -1 cuts the connection
    // cancelled lists device codes as they were sent, unknown or repeated ones included; refused
    // holds "operation: reason" entries.
    std::vector<std::string> cancelled, refused;

    // The exact reason goes to the log for the test, while the client sees just "invalid_request".
    // Scripted outcomes such as conflict or expired call refusal directly and so leave no entry
    // here.
    Reply refuse (const std::string& operation, const std::string& why, int status = 400)
    {
        refused.push_back (operation + ": " + why);
        return refusal (status, "invalid_request");
    }

    // Takes one queued fault per request. A cut comes back as a reply, and serve then skips the
    // operation, so no state changes; a delay comes back through delayMs and the operation still
    // runs. With -1 and 200 queued, the first request is cut, the second is answered 200 ms late
    // and the third is normal.
    std::optional<Reply> takeFault (const std::string& operation, int& delayMs)
    {
        auto& queue = faults[operation];
        if (queue.empty())
            return {};
        const auto fault = queue.front();
        queue.pop_front();
        if (fault < 0)
            return Reply::failing (Reply::Fault::dropBeforeReply);
        delayMs = fault;
        return {};
    }

    Reply sessionReply (const Attempt& attempt) const
    {
        auto body = object();
        auto* o = body.getDynamicObject();
        o->setProperty ("status", "success");
        // The attempt decides the shape of the reply, not the scripted outcome: one started as an
        // account connection gets the provider's name and no token.
        if (attempt.connection)
        {
            o->setProperty ("connected_provider", juce::String (attempt.provider));
            return answer (200, body);
        }
        o->setProperty ("username", juce::String (script.username));
        o->setProperty ("access_token", juce::String (script.accessToken));
        o->setProperty ("uid", juce::String (script.uid));
        juce::Array<juce::var> models;
        for (auto& m : script.models)
            models.add (juce::String (m));
        o->setProperty ("available_models", models);
        o->setProperty ("display_name", juce::String (script.displayName));
        o->setProperty ("generated_username", false);
        return answer (200, body);
    }

    Reply start (const RecordedRequest& r)
    {
        const auto body = parse (r.body);
        if (text (body, "flow") != "pkce-loopback-v1")
            return refuse ("start", "unknown flow");
        const auto provider = text (body, "provider");
        if (provider != "google" && provider != "apple")
            return refuse ("start", "unknown provider");
        const auto state = text (body, "state");
        const auto redirectUri = text (body, "redirect_uri");
        const auto challenge = text (body, "code_challenge");
        // 43 characters is 32 bytes in unpadded base64url, the size of a SHA-256 digest. The
        // length is checked, not the alphabet.
        if (state.size() != 43 || challenge.size() != 43 || text (body, "code_challenge_method") != "S256")
            return refuse ("start", "malformed state or challenge");
        // rfind with position 0 tests for a prefix, so the address has to begin with the loopback
        // host and a port separator.
        if (redirectUri.rfind ("http://127.0.0.1:", 0) != 0 || redirectUri.find ("/qorm-auth/") == std::string::npos)
            return refuse ("start", "redirect address is not a loopback listener");

        // Reached after every check has passed, so a refused start leaves no attempt behind.
        Attempt attempt;
        attempt.deviceCode = freshCode();
        attempt.browserCode = freshCode();
        attempt.state = state;
        attempt.redirectUri = redirectUri;
        attempt.challenge = challenge;
        attempt.provider = provider;
        // native_account counts only as a JSON boolean true; a number or string leaves it false.
        // account_connection takes whatever var converts to true.
        attempt.native = body.getProperty ("native_account", false).isBool() && (bool) body.getProperty ("native_account", false);
        attempt.connection = (bool) body.getProperty ("account_connection", false);
        attempts[attempt.deviceCode] = attempt;

        auto reply = object();
        auto* o = reply.getDynamicObject();
        o->setProperty ("status", "success");
        o->setProperty ("flow", "pkce-loopback-v1");
        o->setProperty ("device_code", juce::String (attempt.deviceCode));
        o->setProperty ("browser_code", juce::String (attempt.browserCode));
        o->setProperty ("expires_in", script.expiresIn);
        o->setProperty ("native_account", attempt.native);
        o->setProperty ("account_connection", attempt.connection);
        return answer (200, reply);
    }

    // The checks every redeem and finish shares; nullptr with the reason when one fails.
    Attempt* checked (const std::string& operation, const juce::var& body, std::string& why)
    {
        // Each failure uses the comma operator to store the reason and return nullptr in one
        // statement. The pointer returned on success points into the map; it stays valid because
        // map nodes do not move on insertion and nothing erases them.
        const auto it = attempts.find (text (body, "device_code"));
        if (it == attempts.end())
            return why = "unknown device code", nullptr;
        auto& attempt = it->second;
        if (attempt.cancelled)
            return why = "cancelled request", nullptr;
        if (text (body, "state") != attempt.state)
            return why = "state differs", nullptr;
        if (text (body, "redirect_uri") != attempt.redirectUri)
            return why = "redirect address differs", nullptr;
        // The PKCE step: hashing the verifier must give the challenge sent at start, which ties
        // this request to whoever began the attempt.
        if (s256 (text (body, "code_verifier")) != attempt.challenge)
            return why = "verifier does not match the challenge", nullptr;
        // Native attempts must use the "native/" operations and others must not: plain "redeem" on
        // a native attempt compares false with true and is refused.
        if ((operation.rfind ("native/", 0) == 0) != attempt.native)
            return why = "operation does not fit the attempt", nullptr;
        return &attempt;
    }

    Reply redeem (const std::string& operation, const RecordedRequest& r)
    {
        const auto body = parse (r.body);
        std::string why;
        auto* attempt = checked (operation, body, why);
        if (attempt == nullptr)
            return refuse (operation, why);
        const auto code = text (body, "authorization_code");
        // Without the empty test, a request carrying no code would match an attempt nobody has
        // approved yet.
        if (attempt->authorizationCode.empty() || code != attempt->authorizationCode)
            return refuse (operation, "authorization code differs");
        // Spent before the outcome is chosen, so a second redeem is refused even when the first
        // ended in a conflict.
        attempt->authorizationCode.clear();   // one use

        switch (script.redeem)
        {
            // Both outcomes share one path because sessionReply picks the reply's form from the
            // attempt itself.
            case Outcome::session:
            case Outcome::connected:
                return sessionReply (*attempt);
            case Outcome::conflict:
                return refusal (409, "conflict");
            case Outcome::needsAccount:
            {
                // The authorization code is already spent, so this fresh value is what lets
                // native/finish pick the attempt up again.
                attempt->continuation = freshCode();
                auto reply = object();
                auto* o = reply.getDynamicObject();
                o->setProperty ("status", "needs_account");
                o->setProperty ("continuation", juce::String (attempt->continuation));
                o->setProperty ("can_create", script.canCreate);
                o->setProperty ("automatic_username", script.automaticUsername);
                o->setProperty ("existing_email", script.existingEmail);
                return answer (200, reply);
            }
        }
        return refuse (operation, "no outcome");
    }

    Reply finish (const RecordedRequest& r)
    {
        const auto body = parse (r.body);
        std::string why;
        auto* attempt = checked ("native/finish", body, why);
        if (attempt == nullptr)
            return refuse ("native/finish", why);
        if (attempt->continuation.empty() || text (body, "continuation") != attempt->continuation)
            return refuse ("native/finish", "continuation differs");
        // The continuation stands in for the code from here on; a client that still sends the code
        // is refused and logged.
        if (! text (body, "authorization_code").empty())
            return refuse ("native/finish", "authorization code sent again");

        const auto action = text (body, "action");
        if (action == "create" && ! script.canCreate)
            return refuse ("native/finish", "create not offered");
        if (action == "create" || action == "link")
        {
            if (text (body, "username").empty() || text (body, "password").empty())
                return refuse ("native/finish", "no user name or password");
            // Linking an existing account needs no accepted terms; creating one does.
            if (action == "create" && ! (bool) body.getProperty ("accepted_terms", false))
                return refuse ("native/finish", "terms not accepted");
        }
        else if (action != "confirm" || text (body, "confirmation_token").empty())
        {
            // A confirm without a confirmation_token ends here too, with the same reason.
            return refuse ("native/finish", "unknown action");
        }

        // Comes before the counted refusals, so finishEnds wins over refuseFinishes and leaves the
        // count alone.
        if (script.finishEnds)
            return refusal (410, "expired");
        // The post-increment compares the old count: with refuseFinishes at 2, counts 0 and 1 are
        // refused and the third finish succeeds. The continuation is kept, so the client can retry
        // with the same one.
        if (attempt->finishes++ < script.refuseFinishes)
            return refusal (400, "invalid", "That user name is taken.");

        // Cleared on success alone, so one continuation yields at most one session.
        attempt->continuation.clear();
        return sessionReply (*attempt);
    }

    Reply cancel (const RecordedRequest& r)
    {
        const auto code = text (parse (r.body), "device_code");
        // Logged before the lookup, and answered with success whether or not the code is known. A
        // cancelled attempt is refused by checked and passed over by visit from then on.
        cancelled.push_back (code);
        if (auto it = attempts.find (code); it != attempts.end())
            it->second.cancelled = true;
        return answer (200, [] { auto o = object(); o.getDynamicObject()->setProperty ("status", "success"); return o; }());
    }

    Reply options (const RecordedRequest& r)
    {
        if (text (parse (r.body), "flow") != "pkce-loopback-v1")
            return refuse ("options", "unknown flow");
        auto body = object();
        auto* o = body.getDynamicObject();
        o->setProperty ("status", "success");
        o->setProperty ("flow", "pkce-loopback-v1");
        juce::Array<juce::var> providers;
        for (auto& p : script.providers)
            providers.add (juce::String (p));
        o->setProperty ("providers", providers);
        o->setProperty ("native_account", script.offersNativeAccount);
        return answer (200, body);
    }

    // Runs one operation from start to end under the lock, so its checks and changes cannot
    // interleave with another request's.
    Reply serve (const std::string& operation, const RecordedRequest& r)
    {
        int delayMs = 0;
        Reply reply;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (auto fault = takeFault (operation, delayMs))
                return *fault;
            if (operation == "start")
                reply = start (r);
            else if (operation == "redeem" || operation == "native/redeem")
                reply = redeem (operation, r);
            else if (operation == "native/finish")
                reply = finish (r);
            else if (operation == "options")
                reply = options (r);
            else
                reply = cancel (r);
        }
        // The wait is attached to the reply after the lock is released, so other operations can go
        // on meanwhile. The state change is already made when the client is still waiting.
        return delayMs > 0 ? reply.withDelay (delayMs) : reply;
    }

    std::optional<Redirect> visit (const std::string& browserCode, bool approved)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Attempts are keyed by device code, which the browser never sends, so finding one by
        // browser code takes a scan.
        for (auto& [device, attempt] : attempts)
            if (attempt.browserCode == browserCode && ! attempt.cancelled)
            {
                // Denying changes nothing in the attempt, so a later approval still works.
                if (! approved)
                    return Redirect { attempt.redirectUri, "error=access_denied&state=" + attempt.state };
                // Approving again replaces the earlier code, and only the newest can be redeemed.
                // The characters freshCode uses need no escaping in a query.
                attempt.authorizationCode = freshCode();
                return Redirect { attempt.redirectUri, "code=" + attempt.authorizationCode + "&state=" + attempt.state };
            }
        return {};
    }
};

StandInBrowserAuth::StandInBrowserAuth (StandInService& service) : impl (std::make_shared<Impl>())
{
    for (const auto* operation : { "start", "redeem", "native/redeem", "native/finish", "cancel", "options" })
    {
        const std::string op (operation);
        // The handler holds a weak pointer, so the service may outlive this object: requests
        // arriving afterwards get 503. Locking it keeps Impl alive until the call returns.
        service.on ("POST", "/v1/auth/browser/" + op,
                    [weak = std::weak_ptr<Impl> (impl), op] (const RecordedRequest& r)
                    {
                        if (auto alive = weak.lock())
                            return alive->serve (op, r);
                        return Reply::json (503, "{}");
                    });
    }
}

StandInBrowserAuth::~StandInBrowserAuth() = default;

// Attempts already under way are kept and follow the new script, since outcomes are read when
// redeem or finish runs.
void StandInBrowserAuth::setScript (const Script& s)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->script = s;
}

// The name must be one the constructor registers, such as "native/redeem"; under any other name
// the entries are never taken. Cuts and delays share one queue per operation and are used in the
// order they were queued.
void StandInBrowserAuth::dropNext (const std::string& operation, int times)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    for (int i = 0; i < times; ++i)
        impl->faults[operation].push_back (-1);
}

void StandInBrowserAuth::delayNext (const std::string& operation, int ms)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    // A negative ms would be read as a cut connection; 0 uses up a place in the queue without
    // delaying.
    impl->faults[operation].push_back (ms);
}

std::optional<StandInBrowserAuth::Redirect> StandInBrowserAuth::approve (const std::string& browserCode)
{
    return impl->visit (browserCode, true);
}

std::optional<StandInBrowserAuth::Redirect> StandInBrowserAuth::deny (const std::string& browserCode)
{
    return impl->visit (browserCode, false);
}

std::vector<std::string> StandInBrowserAuth::cancelledDeviceCodes() const
{
    // Returns a copy made under the lock, so a test can read it while requests are still being
    // served.
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->cancelled;
}

std::vector<std::string> StandInBrowserAuth::refusals() const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->refused;
}

std::string StandInBrowserAuth::freshCode()
{
    // The random device is shared by all callers, so it has its own lock. Impl's methods call this
    // with their mutex held; taking no other lock in here keeps the locking order fixed.
    static std::mutex randomMutex;
    static std::random_device device;
    unsigned char bytes[32];
    {
        const std::lock_guard<std::mutex> lock (randomMutex);
        for (auto& b : bytes)
            b = (unsigned char) device();
    }
    return base64Url (bytes, sizeof (bytes));
}

std::string StandInBrowserAuth::s256 (const std::string& verifier)
{
    const juce::SHA256 digest (verifier.data(), verifier.size());
    // Named so that the bytes getData() points to live until base64Url has read them.
    const auto raw = digest.getRawData();
    return base64Url (static_cast<const unsigned char*> (raw.getData()), raw.getSize());
}

//==============================================================================
StandInBrowser::Answer getWithHttpClient (const std::string& url, int timeoutMs)
{
    // The default Answer stands for "no reply": it is returned for a URL of another scheme and
    // when the request fails.
    StandInBrowser::Answer result;
    const std::string prefix = "http://";
    if (url.rfind (prefix, 0) != 0)
        return result;
    // Splits what follows the prefix at its first slash: host:81/a?b=1 gives host:81 and /a?b=1.
    // Without a slash the path becomes "/".
    const auto pathStart = url.find ('/', prefix.size());
    const auto hostPort = url.substr (prefix.size(), pathStart == std::string::npos ? std::string::npos : pathStart - prefix.size());
    const auto path = pathStart == std::string::npos ? std::string ("/") : url.substr (pathStart);

    httplib::Client client ("http://" + hostPort);
    // Redirects are not followed, so the caller sees the listener's own status and Location. The
    // two timeouts apply separately, so a slow connection and a slow read can together take longer
    // than timeoutMs.
    client.set_follow_location (false);
    client.set_read_timeout (std::chrono::milliseconds (timeoutMs));
    client.set_connection_timeout (std::chrono::milliseconds (timeoutMs));
    if (auto response = client.Get (path.c_str()))
    {
        result.status = response->status;
        result.location = response->get_header_value ("Location");
        result.contentType = response->get_header_value ("Content-Type");
        result.body = response->body;
    }
    return result;
}

StandInBrowser::StandInBrowser (StandInBrowserAuth& a, std::string siteBase) : auth (a), site (std::move (siteBase)) {}

StandInBrowser::~StandInBrowser()
{
    // Waiting with the mutex held cannot deadlock, because a running fetch works on its own copy
    // of the URL and never takes this lock.
    const std::lock_guard<std::mutex> lock (mutex);
    for (auto& v : visits)
        v.wait();
}

// False means the address is not the site's sign-in page. Ignoring the page or using an unknown
// code still returns true, since the browser did open.
bool StandInBrowser::open (const std::string& address)
{
    const auto page = site + "/browser-sign-in#request=";
    if (address.rfind (page, 0) != 0)
        return false;
    if (choice == Choice::ignore)
        return true;

    const auto browserCode = address.substr (page.size());
    const auto redirect = choice == Choice::approve ? auth.approve (browserCode) : auth.deny (browserCode);
    if (! redirect)
        return true;   // the site shows its own error; the program hears nothing

    const auto url = redirect->redirectUri + "?" + redirect->query;
    const std::lock_guard<std::mutex> lock (mutex);
    // Fetched on another thread so that open returns without waiting for the program's listener,
    // which the caller may have yet to serve. The shared future lets answer read the same result
    // more than once.
    visits.push_back (std::async (std::launch::async, [url] { return getWithHttpClient (url); }).share());
    return true;
}

std::optional<StandInBrowser::Answer> StandInBrowser::answer (int timeoutMs)
{
    std::shared_future<Answer> latest;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (visits.empty())
            return {};
        // Copied under the lock and waited on outside it, so open can add visits meanwhile. Empty
        // means no visit yet or a timeout; a fetch that failed gives a default Answer instead.
        latest = visits.back();
    }
    if (latest.wait_for (std::chrono::milliseconds (timeoutMs)) != std::future_status::ready)
        return {};
    return latest.get();
}
} // namespace qorm::test
