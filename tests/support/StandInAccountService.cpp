/*
 * Answers the account endpoints from one in-memory record and lets a test queue failing replies
 * ahead of them. The constructor registers one handler for each endpoint; a request's JSON is
 * parsed, checked against a copy of the record and answered with success JSON or a refusal. A
 * fault is turned into a finished reply when it is queued, so it carries the account as it stood
 * then, not as it stands when the request arrives. The mutex here guards the account record alone;
 * queued replies and the request log belong to the StandInService.
 */
#include "tests/support/StandInAccountService.h"

#include <juce_core/juce_core.h>

#include <mutex>

namespace qorm::test
{
namespace
{
// The constructor registers handlers from this list, so an endpoint left out of it would get none.
constexpr AccountEndpoint allEndpoints[] = { AccountEndpoint::login, AccountEndpoint::info,
                                             AccountEndpoint::signUp, AccountEndpoint::passwordReset };

// The constructor, failNext, replyNext and requests all take their paths from here, so a queued
// reply lands on the path its handler serves.
const char* pathOf (AccountEndpoint endpoint)
{
    switch (endpoint)
    {
        case AccountEndpoint::login:         return "/login";
        case AccountEndpoint::info:          return "/info";
        case AccountEndpoint::signUp:        return "/register";
        case AccountEndpoint::passwordReset: return "/forgot-password";
    }
    return "/";
}

juce::var modelArray (const std::vector<std::string>& models)
{
    juce::Array<juce::var> array;
    for (auto& m : models)
        array.add (juce::String (m));
    return array;
}

std::string textOf (const juce::var& document)
{
    // The true flag asks for single-line JSON. faultReply cuts off the first and last character of
    // such a text, which must be the braces.
    return juce::JSON::toString (document, true).toStdString();
}

Reply refusal (const std::string& message)
{
    // doc shares ownership of the new object by reference count, so o needs no delete and stays
    // valid as long as doc lives.
    auto* o = new juce::DynamicObject();
    const juce::var doc (o);
    o->setProperty ("status", "error");
    o->setProperty ("message", juce::String (message));
    return Reply::json (401, textOf (doc));
}
} // namespace

namespace
{
AccountFault faultOf (AccountFault::Kind kind, int status, size_t bytes = 0)
{
    AccountFault f;
    f.kind = kind;
    f.status = status;
    f.bytes = bytes;
    return f;
}
} // namespace

AccountFault AccountFault::refusedWithJson (std::string message)
{
    auto f = faultOf (Kind::refusedWithJson, 401);
    f.message = std::move (message);
    return f;
}

AccountFault AccountFault::refusedWithHtml() { return faultOf (Kind::refusedWithHtml, 401); }
AccountFault AccountFault::withStatus (int status) { return faultOf (Kind::status, status); }
AccountFault AccountFault::ofSize (size_t bytes) { return faultOf (Kind::sized, 200, bytes); }
AccountFault AccountFault::truncated() { return faultOf (Kind::truncatedBody, 200); }
AccountFault AccountFault::droppedConnection() { return faultOf (Kind::dropped, 0); }

struct StandInAccountService::Impl
{
    StandInService http;
    mutable std::mutex mutex;
    StandInAccount account;

    // Hands out a copy, so callers can build JSON without holding the lock while setAccount
    // replaces the record.
    StandInAccount current() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return account;
    }

    // The reply a good request gets from the endpoint, as JSON text.
    std::string successBody (AccountEndpoint endpoint) const
    {
        const auto a = current();
        auto* o = new juce::DynamicObject();
        const juce::var doc (o);
        o->setProperty ("status", "success");
        if (endpoint == AccountEndpoint::login)
        {
            o->setProperty ("access_token", juce::String (a.accessToken));
            o->setProperty ("available_models", modelArray (a.models));
            if (! a.uid.empty())
                o->setProperty ("uid", juce::String (a.uid));
        }
        else if (endpoint == AccountEndpoint::info)
        {
            o->setProperty ("balance", (juce::int64) a.balance);
            o->setProperty ("available_models", modelArray (a.models));
            // Parsed first so that the policy is nested as a JSON value; set as plain text it
            // would arrive as a quoted string.
            if (! a.processingPolicyJson.empty())
                o->setProperty ("processing_policy", juce::JSON::parse (juce::String (a.processingPolicyJson)));
        }
        return textOf (doc);
    }

    Reply answer (AccountEndpoint endpoint, const RecordedRequest& request) const
    {
        // Text that is not JSON parses to a void var whose properties read as empty strings. Login
        // and info then refuse it like any wrong pair, while sign-up and reset answer 400 because
        // it is no object.
        const auto body = juce::JSON::parse (juce::String::fromUTF8 (request.body.data(), (int) request.body.size()));
        const auto a = current();
        const auto user = body.getProperty ("username", {}).toString().toStdString();

        if (endpoint == AccountEndpoint::signUp || endpoint == AccountEndpoint::passwordReset)
        {
            if (! body.isObject())
                return Reply::json (400, R"({"status": "error", "message": "invalid request"})");
        }
        else if (endpoint == AccountEndpoint::login)
        {
            if (user != a.userName || body.getProperty ("password", {}).toString().toStdString() != a.password)
                return refusal ("invalid username or password");
        }
        else if (user != a.userName || body.getProperty ("access_token", {}).toString().toStdString() != a.accessToken)
        {
            return refusal ("invalid access token, please relogin");
        }

        return Reply::json (200, successBody (endpoint));
    }

    // Sized and truncated faults start from the real success body, so they differ from a good
    // answer in length or completeness, not in their members.
    Reply faultReply (AccountEndpoint endpoint, const AccountFault& fault) const
    {
        using Kind = AccountFault::Kind;
        switch (fault.kind)
        {
            case Kind::refusedWithJson: return refusal (fault.message);
            case Kind::refusedWithHtml:
                return Reply::bytes (401, "<!DOCTYPE html><html><body><h1>401 Authorization Required</h1></body></html>", "text/html");
            case Kind::status:
                return Reply::json (fault.status, R"({"status": "error", "message": "service unavailable"})");
            case Kind::sized:
            {
                const auto body = successBody (endpoint);
                return Reply::json (200, jsonObjectOfSize (fault.bytes, body.substr (1, body.size() - 2)));   // without its braces
            }
            case Kind::truncatedBody:
            {
                const auto body = successBody (endpoint);
                // The cut point is half the length, rounded down: 50 for a body of 101 bytes.
                return Reply::failing (Reply::Fault::dropMidBody, body.size() / 2, 200, body);
            }
            case Kind::dropped: return Reply::failing (Reply::Fault::dropBeforeReply);
        }
        return Reply::json (500, "{}");
    }
};

StandInAccountService::StandInAccountService() : impl (std::make_unique<Impl>())
{
    // Capturing this is possible because the object cannot change address: the unique_ptr rules
    // out copies and the declared destructor suppresses the implicit move.
    for (auto endpoint : allEndpoints)
        impl->http.on ("POST", pathOf (endpoint), [this, endpoint] (const RecordedRequest& r) { return impl->answer (endpoint, r); });
}

StandInAccountService::~StandInAccountService() = default;

StandInService& StandInAccountService::http() noexcept { return impl->http; }

std::string StandInAccountService::baseUrl() const { return impl->http.baseUrl(); }

StandInAccount StandInAccountService::account() const { return impl->current(); }

void StandInAccountService::setAccount (const StandInAccount& a)
{
    // Replies queued by failNext before this keep the old values; handlers read the new record
    // from the next request on.
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->account = a;
}

void StandInAccountService::failNext (AccountEndpoint endpoint, const AccountFault& fault, int times)
{
    // A count of zero or less queues nothing.
    for (int i = 0; i < times; ++i)
        impl->http.enqueue ("POST", pathOf (endpoint), impl->faultReply (endpoint, fault));
}

void StandInAccountService::replyNext (AccountEndpoint endpoint, int status, std::string body, std::string contentType)
{
    impl->http.enqueue ("POST", pathOf (endpoint), Reply::bytes (status, std::move (body), std::move (contentType)));
}

std::vector<RecordedRequest> StandInAccountService::requests (AccountEndpoint endpoint) const
{
    // Selects by path alone, not by method, and keeps the order of the service's log.
    std::vector<RecordedRequest> matching;
    for (auto& r : impl->http.requests())
        if (r.path == pathOf (endpoint))
            matching.push_back (r);
    return matching;
}

std::string StandInAccountService::jsonObjectOfSize (size_t bytes, const std::string& members)
{
    // Padding makes up what the wrapper leaves. With no members the head is 12 characters and the
    // tail 2, so 20 bytes need 6 x's. If bytes is below the fixed part, no padding is added and
    // the text is longer than asked, so callers must allow for the members.
    const auto head = "{" + members + (members.empty() ? "" : ",") + "\"padding\":\"";
    const std::string tail = "\"}";
    const auto fixed = head.size() + tail.size();
    return head + std::string (bytes > fixed ? bytes - fixed : 0, 'x') + tail;
}
} // namespace qorm::test
