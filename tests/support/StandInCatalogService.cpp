/*
 * Answers model catalogue, favourite, support and voice clone requests from memory, through
 * handlers the constructor puts on a StandInService. The handlers meet the public setters and
 * getters in one shared Impl, whose mutex guards the state that changes. A favourite stored by one
 * request shows in the next account page, and an accepted clone upload can be read back by the
 * test. Handlers that need the state hold a weak pointer to it and answer with an error once it is
 * gone.
 */
#include "tests/support/StandInCatalogService.h"

#include <juce_core/juce_core.h>

#include <mutex>

namespace qorm::test
{
struct StandInCatalogService::Impl
{
    // Set in the constructor before a handler is registered and not changed after, which is why
    // handlers compare it without taking the mutex.
    std::string token;
    mutable std::mutex mutex;
    std::vector<std::string> models { "Aria", "Bram", "Cleo" };
    std::vector<std::string> personalModels { "Velvet", "Sable" };
    std::set<std::string> favorites;
    // Sent back as it stands by the access request, and parsed again for its entitled flag when an
    // upload arrives, so one text decides both answers.
    std::string cloneAccess = R"({"entitled": true, "credits_per_second": 12, "rate_revision": 3, "reference_version": 1,
        "consent_version": "2026-10-08", "transpose_version": 1, "reference_max_seconds": 20, "stack_version": 1, "stacks": {}})";
    bool holdUploads = false;
    std::vector<std::string> uploads;

    // Takes no lock itself: the callers already hold the mutex, and a std::mutex must not be
    // locked twice by one thread. Favourites are matched on the full id, so a stored model-Bram
    // marks the entry named Bram.
    juce::var modelList (bool withFavorites) const
    {
        juce::Array<juce::var> list;
        for (const auto& name : models)
        {
            auto m = new juce::DynamicObject();
            m->setProperty ("id", juce::String ("model-" + name));
            m->setProperty ("name", juce::String (name));
            if (withFavorites)
                m->setProperty ("favorite", favorites.count ("model-" + name) > 0);
            list.add (juce::var (m));
        }
        return list;
    }
};

namespace
{
Reply jsonReply (int status, const juce::var& value) { return Reply::json (status, juce::JSON::toString (value, true).toStdString()); }

// A body that is not JSON becomes a void var. A field read from it gives an empty text, so it
// compares like a request with an empty token.
juce::var parse (const RecordedRequest& r) { return juce::JSON::parse (juce::String (r.body)); }
} // namespace

StandInCatalogService::StandInCatalogService (StandInService& service, std::string token)
    : impl (std::make_shared<Impl>())
{
    impl->token = std::move (token);
    std::weak_ptr<Impl> weak = impl;

    service.on ("POST", "/v2/models/display", [weak] (const RecordedRequest& r) {
        const auto self = weak.lock();
        const auto body = parse (r);
        if (self == nullptr || ! body.isObject())
            return Reply::json (400, R"({"status":"error"})");
        // The presence of the field decides the kind of request: without it the page carries no
        // favorite flags, with it the token has to match.
        const bool account = body.hasProperty ("access_token");
        if (account && body["access_token"].toString().toStdString() != self->token)
            return Reply::json (401, R"({"status":"error","message":"Sign in again."})");
        const std::lock_guard<std::mutex> lock (self->mutex);
        auto page = new juce::DynamicObject();
        page->setProperty ("status", "success");
        page->setProperty ("page", body["query"]["page"]);
        page->setProperty ("models", self->modelList (account));
        return jsonReply (200, juce::var (page));
    });

    service.on ("POST", "/user/models/favorite", [weak] (const RecordedRequest& r) {
        const auto self = weak.lock();
        const auto body = parse (r);
        if (self == nullptr || body["access_token"].toString().toStdString() != self->token)
            return Reply::json (401, R"({"status":"error"})");
        const auto id = body["model_id"].toString().toStdString();
        const std::lock_guard<std::mutex> lock (self->mutex);
        if ((bool) body["favorite"])
            self->favorites.insert (id);
        else
            self->favorites.erase (id);
        auto reply = new juce::DynamicObject();
        reply->setProperty ("status", "success");
        reply->setProperty ("model_id", juce::String (id));
        reply->setProperty ("favorite", body["favorite"]);
        return jsonReply (200, juce::var (reply));
    });

    service.on ("POST", "/models/list", [weak] (const RecordedRequest& r) {
        const auto self = weak.lock();
        if (self == nullptr)
            return Reply::json (503, "{}");
        const auto body = parse (r);
        const bool account = body.isObject() && body.hasProperty ("access_token");
        if (account && body["access_token"].toString().toStdString() != self->token)
            return Reply::json (401, R"({"status":"error"})");
        const std::lock_guard<std::mutex> lock (self->mutex);
        auto reply = new juce::DynamicObject();
        if (! account)
        {
            reply->setProperty ("models", self->modelList (false));
            return jsonReply (200, juce::var (reply));
        }
        juce::Array<juce::var> list;
        for (const auto& name : self->personalModels)
        {
            auto m = new juce::DynamicObject();
            m->setProperty ("id", juce::String ("personal-" + name));
            m->setProperty ("name", juce::String (name));
            m->setProperty ("personal", true);
            list.add (juce::var (m));
        }
        reply->setProperty ("models", list);
        return jsonReply (200, juce::var (reply));
    });

    service.on ("POST", "/v1/support/session", [] (const RecordedRequest&) {
        return Reply::json (200, R"({"session":"support-session-1","form_token":"form-1"})");
    });

    service.on ("POST", "/v1/support/requests", [weak] (const RecordedRequest& r) {
        const auto self = weak.lock();
        const auto body = parse (r);
        if (self == nullptr || body["access_token"].toString().toStdString() != self->token)
            return Reply::json (401, R"({"status":"error"})");
        if (body["message"].toString().isEmpty())
            return Reply::json (400, R"({"status":"error","code":"message_required"})");
        return Reply::json (200, R"({"status":"received","ticket":"T-1"})");
    });

    service.on ("POST", "/v1/clone/access", [weak] (const RecordedRequest& r) {
        const auto self = weak.lock();
        if (self == nullptr || parse (r)["access_token"].toString().toStdString() != self->token)
            return Reply::json (401, R"({"status":"error"})");
        const std::lock_guard<std::mutex> lock (self->mutex);
        return Reply::json (200, self->cloneAccess);
    });

    service.on ("POST", "/v1/clone/reference", [weak] (const RecordedRequest& r) {
        const auto self = weak.lock();
        const auto body = parse (r);
        if (self == nullptr || body["access_token"].toString().toStdString() != self->token)
            return Reply::json (401, R"({"status":"error"})");

        const std::lock_guard<std::mutex> lock (self->mutex);
        // The later refusals and the success go through this, so a held upload waits whichever way
        // it ended; the 401 above does not. The delay of 120000 ms travels in the reply, so the
        // handler returns and frees the mutex at once.
        const auto hold = [self] (Reply reply) { return self->holdUploads ? reply.withDelay (120000) : reply; };
        if (! (bool) juce::JSON::parse (juce::String (self->cloneAccess))["entitled"])
            return hold (Reply::json (403, R"({"code":"clone_not_entitled"})"));
        // Consent has to be a real JSON true: the text "true" or the number 1 is refused. The
        // version is compared with the fixed text here, not with the access document, so
        // setCloneAccess does not change what is accepted.
        if (! body["consent"].isBool() || ! (bool) body["consent"] || body["consent_version"].toString() != "2026-10-08")
            return hold (Reply::json (422, R"({"code":"consent_required"})"));

        juce::MemoryOutputStream audio;
        const auto requestId = body["request_id"].toString();
        // 36 is the length of a UUID with dashes; the characters are not looked at. A
        // reference_version of 1.0 parses as a double and is refused.
        if (requestId.length() != 36 || ! body["reference_version"].isInt()
            || ! juce::Base64::convertFromBase64 (audio, body["audio_wav_base64"].toString()) || audio.getDataSize() == 0)
            return hold (Reply::json (400, R"({"code":"invalid_reference"})"));

        // Recorded before the answer is held, so a test can see the upload while the client still
        // waits. The length is passed because audio bytes may contain zeros.
        self->uploads.emplace_back (static_cast<const char*> (audio.getData()), audio.getDataSize());
        auto reference = new juce::DynamicObject();
        reference->setProperty ("id", juce::Uuid().toDashedString());
        reference->setProperty ("expires_at", (juce::Time::getCurrentTime() + juce::RelativeTime::days (1)).toISO8601 (true));
        auto reply = new juce::DynamicObject();
        reply->setProperty ("reference", juce::var (reference));
        return hold (jsonReply (200, juce::var (reply)));
    });
}

// A text that does not parse has no entitled flag, so uploads then get 403.
void StandInCatalogService::setCloneAccess (std::string json)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->cloneAccess = std::move (json);
}

// Read while an upload is handled, so turning it off does not change a reply already made.
void StandInCatalogService::holdReferenceUploads (bool hold)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->holdUploads = hold;
}

std::vector<std::string> StandInCatalogService::uploadedReferences() const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->uploads;
}

std::set<std::string> StandInCatalogService::favorites() const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->favorites;
}
} // namespace qorm::test
