/*
 * Answers the account endpoints from documents in memory and records the requests that break their
 * rules. A request passes the method check, the header checks, the member check where it has a
 * body to check, and the token check, and only then reads or changes a document. A malformed
 * request is recorded as a violation, while a well-formed one with a wrong token just gets 401.
 * One mutex guards the documents, the hold flag and the violations, which the handlers share with
 * the public setters and getters.
 */
#include "tests/support/StandInAccountDocuments.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <mutex>

namespace qorm::test
{
namespace
{
// Text that is not JSON gives a void value, which checkMembers() then reports as not being an
// object.
juce::var parse (const std::string& text) { return juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int) text.size())); }
std::string textOf (const juce::var& value) { return juce::JSON::toString (value, true).toStdString(); }

juce::var object() { return juce::var (new juce::DynamicObject()); }

// Builds the error reply only. Whether the request also counts as a violation is up to the caller,
// and a wrong token does not.
Reply serviceError (int status, const std::string& message)
{
    auto error = object();
    error.getDynamicObject()->setProperty ("status", "error");
    error.getDynamicObject()->setProperty ("message", juce::String (message));
    return Reply::json (status, textOf (error));
}

// The body's members must be exactly these, with these kinds ("bool", "int", "text").
std::string checkMembers (const juce::var& body, std::vector<std::pair<std::string, std::string>> required,
                          std::vector<std::pair<std::string, std::string>> optional = {})
{
    auto* o = body.getDynamicObject();
    if (o == nullptr)
        return "the body is not a JSON object";
    auto kindOf = [] (const juce::var& v) -> std::string
    {
        if (v.isBool()) return "bool";
        // Integers only: 5 passes as "int", but 5.0 is read as a double and ends up as "other".
        if (v.isInt() || v.isInt64()) return "int";
        if (v.isString()) return "text";
        return "other";
    };
    // Counts the members accounted for, to find extra ones at the end. With one required member
    // and one optional member present it reaches 2; a body of three members then fails, though
    // both known ones are right.
    int expected = 0;
    for (const auto& [name, kind] : required)
    {
        if (! o->hasProperty (name.c_str()))
            return "\"" + name + "\" is missing";
        if (kindOf (o->getProperty (name.c_str())) != kind)
            return "\"" + name + "\" is not " + kind;
        ++expected;
    }
    for (const auto& [name, kind] : optional)
        if (o->hasProperty (name.c_str()))
        {
            if (kindOf (o->getProperty (name.c_str())) != kind)
                return "\"" + name + "\" is not " + kind;
            ++expected;
        }
    return o->getProperties().size() == expected ? std::string() : "the body has members nobody asked for";
}
} // namespace

// The state behind the endpoints and the functions that answer them. The reply functions lock the
// mutex themselves, so they must be called without it.
struct StandInAccountDocuments::Impl
{
    explicit Impl (std::string t) : token (std::move (t)) {}

    const std::string token;
    mutable std::mutex mutex;
    // Kept as JSON text, so a test can put in a document of its own; it is parsed afresh for each
    // reply.
    std::string recovery = R"({"enabled": false, "eligible": true, "available": true, "revision": 1,
                              "used_bytes": 0, "reserved_bytes": 0, "limit_bytes": 10737418240, "available_bytes": 10737418240})";
    Profile profile;
    Access access;
    bool held = false;
    std::vector<std::string> violations;

    // Locks the mutex, which is not recursive, so a caller that already holds it would deadlock.
    // Code that runs under the lock adds to the list directly instead.
    Reply violation (int status, const std::string& what)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            violations.push_back (what);
        }
        return serviceError (status, "bad request: " + what);
    }

    // What every endpoint asks of a request; empty when it holds.
    std::string commonFault (const RecordedRequest& r, bool bearer)
    {
        // An exact comparison, which also applies to GET: a content type with a charset after it
        // is refused.
        if (r.header ("content-type") != "application/json")
            return r.path + ": no JSON content type";
        if (! bearer && r.hasHeader ("authorization"))
            return r.path + ": an Authorization header where the token goes in the body";
        // rfind() from position 0 can match only at the start, so this asks whether the header
        // begins with "Bearer ". The token itself is compared later.
        if (bearer && r.header ("authorization").rfind ("Bearer ", 0) != 0)
            return r.path + ": no bearer token";
        if (r.query.find ("token") != std::string::npos)
            return r.path + ": a token in the address";
        return {};
    }

    Reply recoveryReply (const RecordedRequest& r)
    {
        if (auto fault = commonFault (r, true); ! fault.empty())
            return violation (400, fault);
        if (r.header ("authorization") != "Bearer " + token)
            return serviceError (401, "invalid access token, please relogin");

        // Held from reading the revision to storing the new document, so two PATCH requests with
        // the same revision cannot both succeed.
        const std::lock_guard<std::mutex> lock (mutex);
        auto document = parse (recovery);
        if (r.method == "GET")
        {
            if (! r.body.empty())
            {
                violations.push_back ("GET audio-recovery with a body");
                return serviceError (400, "bad request");
            }
        }
        else
        {
            // Everything but GET is taken as PATCH; the constructor's handler lets no other method
            // through to here.
            const auto body = parse (r.body);
            if (auto fault = checkMembers (body, { { "enabled", "bool" }, { "expected_revision", "int" } }); ! fault.empty())
            {
                violations.push_back ("PATCH audio-recovery: " + fault);
                return serviceError (400, "bad request: " + fault);
            }
            // The client must name the revision it last saw. With the initial revision 1, a PATCH
            // expecting 1 stores 2, and the same request sent again gets 409. That conflict is a
            // normal answer, not a violation.
            if ((juce::int64) body["expected_revision"] != (juce::int64) document["revision"])
                return Reply::json (409, R"({"code": "revision_conflict", "message": "The recovery choice changed meanwhile."})");
            // Changes the parsed copy and writes it back whole, so the members not named here keep
            // their values.
            document.getDynamicObject()->setProperty ("enabled", body["enabled"]);
            document.getDynamicObject()->setProperty ("revision", (juce::int64) document["revision"] + 1);
            recovery = textOf (document);
        }
        auto reply = object();
        reply.getDynamicObject()->setProperty ("audio_recovery", document);
        return Reply::json (200, textOf (reply));
    }

    // Reports a wrong token apart from the fault, so that callers can check the members first and
    // give 401 only to a well-formed request. When a fault is returned, wrongToken is left as it
    // was.
    std::string bodyTokenFault (const RecordedRequest& r, const juce::var& body, bool& wrongToken)
    {
        if (auto fault = commonFault (r, false); ! fault.empty())
            return fault;
        wrongToken = body["access_token"].toString().toStdString() != token;
        return {};
    }

    Reply profileReply (const RecordedRequest& r, bool save)
    {
        const auto body = parse (r.body);
        if (r.header ("cache-control") != "no-store")
            return violation (400, r.path + ": no Cache-Control: no-store");
        bool wrongToken = false;
        if (auto fault = bodyTokenFault (r, body, wrongToken); ! fault.empty())
            return violation (400, fault);
        // Saving needs both the name and the photo, even if only one changed; reading allows
        // nothing besides the token.
        auto fault = save ? checkMembers (body, { { "access_token", "text" }, { "artist_name", "text" }, { "photo", "text" } })
                          : checkMembers (body, { { "access_token", "text" } });
        if (! fault.empty())
            return violation (400, r.path + ": " + fault);
        if (wrongToken)
            return serviceError (401, "invalid access token, please relogin");

        const std::lock_guard<std::mutex> lock (mutex);
        // The save comes before the reply is built, so the answer to a save already shows the new
        // values.
        if (save)
        {
            profile.artistName = body["artist_name"].toString().toStdString();
            profile.photo = body["photo"].toString().toStdString();
        }
        auto reply = object();
        auto* o = reply.getDynamicObject();
        o->setProperty ("status", "success");
        o->setProperty ("artist_name", juce::String (profile.artistName));
        o->setProperty ("photo", juce::String (profile.photo));
        // Three cases in one text: empty leaves the member out, "true" sends true, and anything
        // else sends false.
        if (! profile.generatedUsername.empty())
            o->setProperty ("generated_username", profile.generatedUsername == "true");
        o->setProperty ("affiliate_access", false);
        // The same document the recovery endpoint changes, so a successful PATCH shows in the next
        // profile reply.
        o->setProperty ("audio_recovery", parse (recovery));
        return Reply::json (200, textOf (reply));
    }

    Reply previewsReply (const RecordedRequest& r)
    {
        const auto body = parse (r.body);
        bool wrongToken = false;
        if (auto fault = bodyTokenFault (r, body, wrongToken); ! fault.empty())
            return violation (400, fault);
        if (auto fault = checkMembers (body, { { "access_token", "text" } }, { { "show_previews", "bool" } }); ! fault.empty())
            return violation (400, r.path + ": " + fault);
        if (wrongToken)
            return serviceError (401, "invalid access token, please relogin");

        const std::lock_guard<std::mutex> lock (mutex);
        // Without the member the request only reads; with it, the new choice is stored first and
        // comes back in the same reply.
        if (body.hasProperty ("show_previews"))
            access.showPreviews = (bool) body["show_previews"];
        auto flags = object();
        flags.getDynamicObject()->setProperty ("discover", access.discover);
        flags.getDynamicObject()->setProperty ("voices", access.voices);
        flags.getDynamicObject()->setProperty ("show_previews", access.showPreviews);
        auto documents = object();
        // Parsed so that it is nested as JSON and not sent as a quoted text.
        documents.getDynamicObject()->setProperty ("discover", parse (access.discoverDocumentJson));
        auto reply = object();
        reply.getDynamicObject()->setProperty ("status", "success");
        reply.getDynamicObject()->setProperty ("access", flags);
        reply.getDynamicObject()->setProperty ("features", parse (access.featuresJson));
        reply.getDynamicObject()->setProperty ("documents", documents);
        return Reply::json (200, textOf (reply));
    }
};

StandInAccountDocuments::StandInAccountDocuments (StandInService& http, std::string accessToken)
    : impl (std::make_unique<Impl> (std::move (accessToken)))
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> allowed {
        { recoveryPath, { "GET", "PATCH" } }, { profilePath, { "POST" } }, { profileSavePath, { "POST" } }, { previewsPath, { "POST" } }
    };
    // The methods that are not allowed get a handler as well, so that using one is recorded as a
    // violation with status 405.
    for (const auto& [path, methods] : allowed)
        for (const auto* method : { "GET", "POST", "PUT", "PATCH", "DELETE" })
        {
            const bool ok = std::find (methods.begin(), methods.end(), method) != methods.end();
            const std::string p = path;
            // The handler keeps `this`, so this object must outlive the requests the service
            // passes to it. The path and method are copied because the loop's own variables are
            // gone by then.
            http.on (method, path, [this, ok, p, m = std::string (method)] (const RecordedRequest& r)
            {
                if (! ok)
                    return impl->violation (405, m + " " + p);
                auto reply = p == recoveryPath ? impl->recoveryReply (r)
                           : p == previewsPath ? impl->previewsReply (r)
                                               : impl->profileReply (r, p == profileSavePath);
                // Locked only after the reply is built, because the reply functions take the same
                // mutex. A held request has therefore already changed its document, and only its
                // answer is late.
                const std::lock_guard<std::mutex> lock (impl->mutex);
                return impl->held ? reply.withDelay (60000) : reply;
            });
        }
}

// Defined here, where Impl is complete, as the owning pointer needs to delete it.
StandInAccountDocuments::~StandInAccountDocuments() = default;

// The text must hold a JSON object: a PATCH sets members on it without testing for one.
void StandInAccountDocuments::setAudioRecovery (const std::string& json)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->recovery = json;
}

// After a PATCH this is the document as written back on one line, so compare parsed values and not
// the text that was set.
std::string StandInAccountDocuments::audioRecovery() const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->recovery;
}

// Replaces the whole profile, including the parts a save request cannot change.
void StandInAccountDocuments::setProfile (const Profile& profile)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->profile = profile;
}

StandInAccountDocuments::Profile StandInAccountDocuments::profile() const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->profile;
}

void StandInAccountDocuments::setAccess (const Access& access)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->access = access;
}

StandInAccountDocuments::Access StandInAccountDocuments::access() const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->access;
}

// Read for each request once its reply is ready, so a change applies to the replies that follow.
void StandInAccountDocuments::holdReplies (bool hold)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->held = hold;
}

// A copy, in the order recorded. Nothing clears the list, so it covers the object's whole life.
std::vector<std::string> StandInAccountDocuments::violations() const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->violations;
}
} // namespace qorm::test
