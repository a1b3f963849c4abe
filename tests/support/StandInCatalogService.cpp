#include "tests/support/StandInCatalogService.h"

#include <juce_core/juce_core.h>

#include <mutex>

namespace qorm::test
{
struct StandInCatalogService::Impl
{
    std::string token;
    mutable std::mutex mutex;
    std::vector<std::string> models { "Aria", "Bram", "Cleo" };
    std::set<std::string> favorites;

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

    service.on ("POST", "/models/list", [weak] (const RecordedRequest&) {
        const auto self = weak.lock();
        if (self == nullptr)
            return Reply::json (503, "{}");
        const std::lock_guard<std::mutex> lock (self->mutex);
        auto reply = new juce::DynamicObject();
        reply->setProperty ("models", self->modelList (false));
        return jsonReply (200, juce::var (reply));
    });
}

std::set<std::string> StandInCatalogService::favorites() const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->favorites;
}
} // namespace qorm::test
