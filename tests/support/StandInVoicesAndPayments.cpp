/*
 * Answers the voice list, voice change and transaction endpoints on a StandInService, and notes
 * requests that break their contract. Every POST is parsed and checked for headers, query and
 * exact body members, then for its token, before the stored data is touched. Voices and ledger
 * pages are kept as JSON text, parsed where a single voice is needed and written back after a
 * change. The test sets and reads this state under the same mutex as the handlers.
 */
#include "tests/support/StandInVoicesAndPayments.h"

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>

namespace qorm::test
{
namespace
{
juce::var parse (const std::string& text) { return juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int) text.size())); }
std::string textOf (const juce::var& value) { return juce::JSON::toString (value, true).toStdString(); }

Reply refusal (int status, const juce::String& message)
{
    auto error = juce::var (new juce::DynamicObject());
    error.getDynamicObject()->setProperty ("status", "error");
    error.getDynamicObject()->setProperty ("message", message);
    return Reply::json (status, textOf (error));
}

enum class Kind { text, integer, object };

struct Member
{
    const char* name;
    Kind kind;
    bool required;
};

// Whole numbers may parse as 32 or 64 bits, so both count as integer; 5.0 is a double and does
// not. An array is not an object here.
bool hasKind (const juce::var& value, Kind kind)
{
    switch (kind)
    {
        case Kind::text:    return value.isString();
        case Kind::integer: return value.isInt() || value.isInt64();
        case Kind::object:  return value.getDynamicObject() != nullptr;
    }
    return false;
}

// Empty when the body holds the required members, and nothing but the listed ones,
// each of its kind.
std::string bodyFault (const juce::var& body, std::initializer_list<Member> members)
{
    auto* object = body.getDynamicObject();
    if (object == nullptr)
        return "the body is not a JSON object";
    // Counts the listed members that are present, so an extra one shows as a difference: two known
    // members and a stray one give 2 against 3.
    int known = 0;
    for (const auto& m : members)
    {
        if (! object->hasProperty (m.name))
        {
            if (m.required)
                return std::string ("\"") + m.name + "\" is missing";
            continue;
        }
        if (! hasKind (object->getProperty (m.name), m.kind))
            return std::string ("\"") + m.name + "\" has the wrong kind";
        ++known;
    }
    return known == object->getProperties().size() ? std::string() : "the body has members nobody asked for";
}

// The pointer leads into document, which must stay alive with its array unchanged while the result
// is used. Null covers both no match and no "voices" array.
juce::var* findVoice (juce::var& document, const juce::var& modelId)
{
    if (auto* voices = document["voices"].getArray())
        for (auto& voice : *voices)
            if (voice["model_id"] == modelId)
                return &voice;
    return nullptr;
}

juce::var replyWith (const juce::var& voice)
{
    auto reply = juce::var (new juce::DynamicObject());
    reply.getDynamicObject()->setProperty ("status", "success");
    reply.getDynamicObject()->setProperty ("voices", juce::Array<juce::var> { voice });
    return reply;
}
} // namespace

struct StandInVoicesAndPayments::Impl
{
    Impl (std::string t, std::string p) : token (std::move (t)), password (std::move (p)) {}

    const std::string token, password;
    mutable std::mutex mutex;
    std::string voices = R"({"status": "success", "voices": []})";
    std::map<std::string, std::string> ledger;
    bool held = false;
    std::vector<std::string> violations;

    // For requests that break the contract: the reason is kept for violations() as well as sent
    // back. A plain refusal, such as a wrong password, is an ordinary answer and is not kept. This
    // takes the mutex itself, so a caller must not hold it; the endpoints therefore make these
    // checks before they lock.
    Reply violation (int status, const std::string& what)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            violations.push_back (what);
        }
        return refusal (status, juce::String ("bad request: ") + what);
    }

    // The faults every endpoint checks; empty when the request may be answered.
    std::string requestFault (const RecordedRequest& r, const juce::var& body, std::initializer_list<Member> members)
    {
        // The match is exact, so a charset after the type counts as a fault.
        if (r.header ("content-type") != "application/json")
            return r.path + ": no JSON content type";
        if (r.hasHeader ("authorization"))
            return r.path + ": an Authorization header where the token goes in the body";
        if (! r.query.empty())
            return r.path + ": a query in the address";
        if (auto fault = bodyFault (body, members); ! fault.empty())
            return r.path + ": " + fault;
        return {};
    }

    // Without model_id the stored text goes back as it is; with one, the reply holds that voice
    // alone. The other optional members are checked for kind but do not narrow the list.
    Reply read (const RecordedRequest& r)
    {
        const auto body = parse (r.body);
        if (auto fault = requestFault (r, body, { { "model_id", Kind::integer, false }, { "before", Kind::integer, false },
                                                  { "before_usage", Kind::text, false }, { "after_model_id", Kind::integer, false },
                                                  { "access_token", Kind::text, true } });
            ! fault.empty())
            return violation (400, fault);
        if (body["access_token"].toString().toStdString() != token)
            return refusal (401, "invalid access token, please relogin");

        const std::lock_guard<std::mutex> lock (mutex);
        auto document = parse (voices);
        if (! body.hasProperty ("model_id"))
            return Reply::json (200, voices);
        if (auto* voice = findVoice (document, body["model_id"]))
            return Reply::json (200, textOf (replyWith (*voice)));
        return refusal (403, "not your voice");
    }

    Reply change (const RecordedRequest& r)
    {
        const auto body = parse (r.body);
        if (auto fault = requestFault (r, body, { { "user_password", Kind::text, false }, { "change", Kind::object, true },
                                                  { "access_token", Kind::text, true } });
            ! fault.empty())
            return violation (400, fault);
        const auto change = body["change"];
        const auto action = change["action"].toString();
        // Both sides must agree: a share without a password and any other action with one are
        // violations.
        if ((action == "share") != body.hasProperty ("user_password"))
            return violation (400, r.path + ": \"user_password\" goes with a share alone");
        if (body["access_token"].toString().toStdString() != token)
            return refusal (401, "invalid access token, please relogin");
        if (action == "share" && body["user_password"].toString().toStdString() != password)
            return refusal (409, "Incorrect password. Please try again.");

        // Held from reading the list to rewriting it, so two changes with the same expected
        // revision cannot both pass.
        const std::lock_guard<std::mutex> lock (mutex);
        auto document = parse (voices);
        auto* voice = findVoice (document, change["model_id"]);
        if (voice == nullptr)
            return refusal (403, "not your voice");
        auto& v = *voice->getDynamicObject();
        // With revision 3 stored, a change expecting 3 passes and makes it 4; a second one still
        // expecting 3 gets 409.
        if ((juce::int64) change["expected_revision"] != (juce::int64) v.getProperty ("revision"))
            return refusal (409, "revision conflict");

        v.setProperty ("revision", (juce::int64) v.getProperty ("revision") + 1);
        // An action not named here, share included, only raises the revision. Archiving sets a
        // fixed time, so replies are repeatable.
        if (action == "archive")
            v.setProperty ("archived_at", "2026-12-27T10:00:00Z");
        else if (action == "restore")
            v.removeProperty ("archived_at");
        else if (action == "avatar_save")
            v.setProperty ("photo", change["photo"]);
        else if (action == "avatar_remove")
            v.setProperty ("photo", "");
        // document is a parsed copy, so without this line the edit would be lost after the reply.
        voices = textOf (document);
        return Reply::json (200, textOf (replyWith (*voice)));
    }

    Reply transactions (const RecordedRequest& r)
    {
        const auto body = parse (r.body);
        if (auto fault = requestFault (r, body, { { "access_token", Kind::text, true }, { "filter", Kind::text, true },
                                                  { "cursor", Kind::text, false } });
            ! fault.empty())
            return violation (400, fault);
        if (body.hasProperty ("cursor") && body["cursor"].toString().isEmpty())
            return violation (400, r.path + ": an empty \"cursor\" sent");
        if (body["access_token"].toString().toStdString() != token)
            return refusal (401, "invalid access token, please relogin");

        const std::lock_guard<std::mutex> lock (mutex);
        // A missing cursor reads as empty text, so the page stored under the empty cursor is the
        // first one. An unknown cursor gives an empty page with no next cursor.
        const auto page = ledger.find (body["cursor"].toString().toStdString());
        return Reply::json (200, page != ledger.end() ? page->second : R"({"status": "success", "items": [], "next_cursor": ""})");
    }
};

StandInVoicesAndPayments::StandInVoicesAndPayments (StandInService& http, std::string accessToken, std::string password)
    : impl (std::make_unique<Impl> (std::move (accessToken), std::move (password)))
{
    // Registers all five methods, so a wrong one gets 405 and is noted as a violation instead of
    // falling through to the service's 404. The handlers keep this pointer, so this object must
    // outlive the requests served on its routes.
    for (const std::string path : { readPath, changePath, transactionsPath })
        for (const std::string method : { "GET", "POST", "PUT", "PATCH", "DELETE" })
            http.on (method, path, [this, path, method] (const RecordedRequest& r)
            {
                if (method != "POST")
                    return impl->violation (405, method + " " + path);
                auto reply = path == readPath ? impl->read (r) : path == changePath ? impl->change (r) : impl->transactions (r);
                // Read after the endpoint has returned and dropped its lock. A held change is
                // therefore already stored while its reply waits; releaseStalls() ends the wait
                // before the 60 seconds are up.
                const std::lock_guard<std::mutex> lock (impl->mutex);
                return impl->held ? reply.withDelay (60000) : reply;
            });
}

StandInVoicesAndPayments::~StandInVoicesAndPayments() = default;

void StandInVoicesAndPayments::setPrivateVoices (const std::string& json)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->voices = json;
}

std::string StandInVoicesAndPayments::privateVoices() const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->voices;
}

void StandInVoicesAndPayments::setLedgerPage (const std::string& cursor, const std::string& json)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->ledger[cursor] = json;
}

void StandInVoicesAndPayments::holdReplies (bool hold)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->held = hold;
}

std::vector<std::string> StandInVoicesAndPayments::violations() const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->violations;
}
} // namespace qorm::test
