#include "tests/support/StandInLinkedAccounts.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <optional>

namespace qorm::test
{
namespace
{
// Parsing and printing again on one line evens out whitespace, so {"private_test": false} and
// {"private_test":false} compare equal.
juce::String canonicalJson (const std::string& text)
{
    return juce::JSON::toString (juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int) text.size())), true);
}
} // namespace

struct StandInLinkedAccounts::Impl
{
    explicit Impl (std::string t) : token (std::move (t)) {}

    // Never changes after construction, so refusal() reads it without the lock.
    const std::string token;
    mutable std::mutex mutex;
    std::string connections = R"({"status": "success", "uid": "user-17", "account_connection": true,
                                  "providers": [{"provider": "google", "connected": false, "photo": ""},
                                                {"provider": "apple", "connected": true, "photo": ""}]})";
    std::string ticket = std::string (32, 'a') + std::string (32, '7');
    std::vector<std::string> violations;

    // Empty when the request is as the service wants it, else the answer.
    std::optional<Reply> refusal (const RecordedRequest& request, const std::string& body, bool noStore)
    {
        // The checks form one chain, so a request with several mistakes is noted once, for the
        // first of them.
        std::string what;
        if (request.header ("content-type") != "application/json")
            what = "no JSON content type";
        else if (noStore && request.header ("cache-control") != "no-store")
            what = "no Cache-Control: no-store";
        else if (request.body.empty() || canonicalJson (request.body) != canonicalJson (body))
            what = "the body is not " + body;
        if (! what.empty())
        {
            // Held only inside this block: the handlers lock the same non-recursive mutex after
            // refusal() returns.
            const std::lock_guard<std::mutex> lock (mutex);
            violations.push_back (request.path + ": " + what);
            return Reply::json (400, R"({"status": "error", "message": "bad request"})");
        }
        // Reached only by a well-formed request; a wrong token gets 401 but leaves no violation.
        if (request.header ("authorization") != "Bearer " + token)
            return Reply::json (401, R"({"status": "error", "message": "invalid token"})");
        return std::nullopt;
    }
};

StandInLinkedAccounts::StandInLinkedAccounts (StandInService& http, std::string accessToken)
    : impl (std::make_shared<Impl> (std::move (accessToken)))
{
    // The handlers hold their own share of the state, so it stays valid if a request comes after
    // this object is destroyed.
    auto state = impl;
    http.on ("POST", connectionsPath, [state] (const RecordedRequest& request)
    {
        if (auto refused = state->refusal (request, R"({"private_test":false})", true))
            return *refused;
        const std::lock_guard<std::mutex> lock (state->mutex);
        return Reply::json (200, state->connections);
    });
    http.on ("POST", liveTicketPath, [state] (const RecordedRequest& request)
    {
        if (auto refused = state->refusal (request, "{}", false))
            return *refused;
        const std::lock_guard<std::mutex> lock (state->mutex);
        // The ticket goes in unescaped, so it must hold no quote or backslash.
        return Reply::json (200, R"({"ticket": ")" + state->ticket + "\"}");
    });
}

StandInLinkedAccounts::~StandInLinkedAccounts() = default;

void StandInLinkedAccounts::setConnections (const std::string& json)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->connections = json;
}

void StandInLinkedAccounts::setTicket (const std::string& ticket)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->ticket = ticket;
}

std::vector<std::string> StandInLinkedAccounts::violations() const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->violations;
}
} // namespace qorm::test
