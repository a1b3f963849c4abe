/*
 * Plays the server side of a vocal preview job on a StandInService. create() checks an upload
 * strictly and stores its audio and metadata, status() steps through a scripted list, and the
 * audio route hands back the stored WAV. The routes take any well-formed id, since just the latest
 * upload's audio and one poll counter are kept. Handlers run on server threads and share one
 * mutex-guarded state with the test.
 */
#include "tests/support/StandInVocalPreviews.h"

#include <juce_core/juce_core.h>

#include <mutex>

namespace qorm::test
{
struct StandInVocalPreviews::Impl
{
    std::string token;
    mutable std::mutex mutex;
    std::vector<std::string> statuses { "succeeded" };
    size_t polls = 0;
    std::vector<std::string> metadata;
    std::string audio;
    int cancels = 0;

    bool authorised (const RecordedRequest& r) const { return r.header ("authorization") == "Bearer " + token; }

    // "RIFF" stands at byte 0 and "WAVE" at byte 8; more than 44 bytes means something follows the
    // usual 44-byte header.
    static bool isWav (const std::string& bytes) { return bytes.size() > 44 && bytes.compare (0, 4, "RIFF") == 0 && bytes.compare (8, 4, "WAVE") == 0; }

    // Text that fails to parse is not an object and is refused first. A whole start_seconds such
    // as 0 parses as an integer and 0.5 as a double, so both kinds pass, while transpose must be
    // an integer.
    static bool metadataHolds (const juce::var& m)
    {
        return m.getDynamicObject() != nullptr && (int) m["schema_version"] == 1 && m["voice"].isString()
               && m["voice"].toString().isNotEmpty() && m["transpose"].isInt() && m["operations"].isArray()
               && m["operations"].size() > 0 && (double) m["sample_rate"] == 44100.0 && (m["start_seconds"].isDouble() || m["start_seconds"].isInt());
    }

    Reply create (const RecordedRequest& r)
    {
        if (! authorised (r))
            return Reply::json (401, R"({"error":"unauthorized"})");
        const RecordedRequest::Part* wav = nullptr;
        const RecordedRequest::Part* meta = nullptr;
        for (const auto& p : r.parts)
        {
            if (p.name == "toprocess") wav = &p;
            if (p.name == "metadata") meta = &p;
        }
        if (wav == nullptr || meta == nullptr || wav->fileName != "preview.wav" || wav->contentType != "audio/wav"
            || ! isWav (wav->content) || meta->fileName != "metadata.json" || meta->contentType != "application/json")
            return Reply::json (400, R"({"error":"bad_parts"})");
        const auto parsed = juce::JSON::parse (juce::String (meta->content));
        if (! metadataHolds (parsed))
            return Reply::json (400, R"({"error":"bad_metadata"})");

        // State changes only after all checks have passed. The upload replaces the audio and
        // restarts the polls, and the count after push_back makes the ids vp-1, vp-2 and so on.
        const std::lock_guard<std::mutex> lock (mutex);
        metadata.push_back (meta->content);
        audio = wav->content;
        polls = 0;
        return Reply::json (201, R"({"id":"vp-)" + std::to_string (metadata.size()) + R"(","allowance":{"remaining":4}})");
    }

    Reply status (const RecordedRequest& r)
    {
        if (! authorised (r))
            return Reply::json (401, "{}");
        const std::lock_guard<std::mutex> lock (mutex);
        // With two statuses, polls 0 and 1 give the first and second, and later ones repeat the
        // second. The list must not be empty, or size() - 1 would wrap; setStatuses() sees to
        // that.
        const auto& s = statuses[std::min (polls++, statuses.size() - 1)];
        return Reply::json (200, R"({"status":")" + s + R"(","expires_at":"2099-01-01T00:00:00Z"})");
    }
};

StandInVocalPreviews::StandInVocalPreviews (StandInService& service, std::string token)
    : impl (std::make_shared<Impl>())
{
    impl->token = std::move (token);
    // Each handler holds its own share of the state, so the routes still work after this object is
    // gone.
    auto state = impl;
    const std::string id = "/v1/vocal-previews/[A-Za-z0-9_-]+";
    service.on ("POST", "/v1/vocal-previews", [state] (const RecordedRequest& r) { return state->create (r); });
    service.onMatching ("GET", id + "/status", [state] (const RecordedRequest& r) { return state->status (r); });
    service.onMatching ("GET", id + "/audio", [state] (const RecordedRequest& r)
    {
        if (! state->authorised (r))
            return Reply::json (401, "{}");
        const std::lock_guard<std::mutex> lock (state->mutex);
        return Reply::bytes (200, state->audio, "audio/wav");
    });
    service.onMatching ("POST", id + "/cancel", [state] (const RecordedRequest& r)
    {
        if (! state->authorised (r))
            return Reply::json (401, "{}");
        const std::lock_guard<std::mutex> lock (state->mutex);
        ++state->cancels;
        return Reply::json (200, "{}");
    });
}

void StandInVocalPreviews::setStatuses (std::vector<std::string> statuses)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->statuses = statuses.empty() ? std::vector<std::string> { "succeeded" } : std::move (statuses);
    impl->polls = 0;
}

std::vector<std::string> StandInVocalPreviews::acceptedMetadata() const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->metadata;
}

int StandInVocalPreviews::cancels() const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->cancels;
}
} // namespace qorm::test
