/*
 * Carries one preview from recorded audio to a playable result, blocking the calling thread
 * throughout. run resamples and encodes the excerpt, uploads it with the metadata, polls by the
 * returned id, then downloads and decodes the audio. The steps fill in one Outcome, so a failed
 * run still shows the last status and, once known, the id. The cancel flag is read before the
 * upload, during the waits and after each poll, so it does not interrupt a transfer. makeMetadata
 * stands apart and just builds the JSON object.
 */
#include "catalog/VocalPreviewRequest.h"

#include "cloud/WavBody.h"
#include "core/IsoTime.h"
#include "core/JsonValues.h"
#include "core/PreviewReply.h"
#include "core/ServiceAddresses.h"
#include "core/Wav16.h"
#include "platform/Resampler.h"

namespace qorm
{
namespace
{
// The preview's id becomes part of the addresses, so only a plain token is taken.
bool isPlainId (const juce::String& id)
{
    return id.isNotEmpty() && id.length() <= 128 && id.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_");
}

// Used for the upload's reply; the status and audio requests insist on exactly 200.
bool isAccepted (int status) { return status >= 200 && status < 300; }
} // namespace

juce::var VocalPreviewRequest::makeMetadata (const juce::var& request, const juce::var& body, double startSeconds)
{
    auto metadata = makeJsonObject ({ { "schema_version", 1 },
                                      { "voice", readAsText (request["voice"]) },
                                      { "transpose", (int) request["transpose"] },
                                      { "microphone", readAsText (request["microphone"]) },
                                      { "start_seconds", startSeconds },
                                      { "sample_rate", previewRate } });
    // The body's members are written last, so one named "voice", for example, replaces the value
    // set above.
    if (auto* from = body.getDynamicObject())
        for (const auto& property : from->getProperties())
            metadata.getDynamicObject()->setProperty (property.name, property.value);
    return metadata;
}

VocalPreviewRequest::Outcome VocalPreviewRequest::run (const RequestClock& clock) const
{
    Outcome outcome;
    const auto isCancelled = [this] { return cancel != nullptr && cancel->load(); };
    const auto headers = "Authorization: Bearer " + token + "\r\n";
    // Returns a copy of the outcome as it stands: ready is still false, and the status and id set
    // so far are kept.
    const auto fail = [&outcome] (const char* text)
    {
        outcome.message = text;
        return outcome;
    };

    auto audio = resampleAudioBuffer (excerpt, sampleRate, previewRate);
    const auto wav = encodeWav16 (audio, previewRate);
    // Nothing has been sent yet, so a cancel here needs no call to the service.
    if (wav.getSize() == 0 || isCancelled())
        return fail (isCancelled() ? previewMessages::cancelled : previewMessages::couldNotStart);

    const auto metadataText = juce::JSON::toString (metadata, true);
    const auto create = apiUrl ("/v1/vocal-previews")
                            .withDataToUpload ("toprocess", "preview.wav", wav, "audio/wav")
                            .withDataToUpload ("metadata", "metadata.json",
                                               juce::MemoryBlock (metadataText.toRawUTF8(), metadataText.getNumBytesAsUTF8()),
                                               "application/json");
    const auto created = fetchPreviewReply (create, "POST", headers);
    outcome.status = created.status;
    const auto reply = parseJsonDocument (created.bodyText());
    const auto id = readAsText (reply["id"]);
    if (! isAccepted (created.status) || ! isPlainId (id))
        return fail (previewMessages::couldNotStart);
    outcome.previewId = id;
    outcome.allowance = reply["allowance"];

    const auto base = "/v1/vocal-previews/" + id;
    const auto cancelRemote = [&]
    {
        fetchPreviewReply (apiUrl (base + "/cancel"), "POST", headers);
        return fail (previewMessages::cancelled);
    };

    // The 660 seconds count from the accepted upload; the time spent uploading is not part of
    // them.
    const auto started = clock.nowMs();
    int failedPolls = 0;
    juce::var status;
    for (;;)
    {
        // waitUnless tests the flag before it sleeps, so a cancel raised during the upload is
        // caught here at once. The service holds a preview by now and has to be told.
        if (! clock.waitUnless (pollIntervalMs, isCancelled))
            return cancelRemote();
        if (clock.nowMs() - started > deadlineMs)
        {
            fetchPreviewReply (apiUrl (base + "/cancel"), "POST", headers);
            return fail (previewMessages::unfinished);
        }
        const auto polled = fetchPreviewReply (apiUrl (base + "/status"), "GET", headers);
        // The flag may have gone up while the status request blocked. Testing it before the reply
        // is read lets the cancel win over a preview that has just succeeded.
        if (isCancelled())
            return cancelRemote();
        outcome.status = polled.status;
        if (polled.status != 200)
        {
            // Failures count in a row: two failed polls, a good one and two more failed ones go
            // on, because the good one sets the count back to 0.
            if (++failedPolls >= maxFailedPolls)
                return fail (previewMessages::couldNotCheck);
            continue;
        }
        failedPolls = 0;
        status = parseJsonDocument (polled.bodyText());
        // A state other than the three tested below leads to another round, until the deadline
        // ends the loop.
        const auto state = readAsText (status["status"]);
        if (state == "succeeded")
            break;
        if (state == "failed")
            return fail (previewMessages::failed);
        if (state == "cancelled")
            return fail (previewMessages::cancelled);
    }

    const auto fetched = fetchPreviewReply (apiUrl (base + "/audio"), "GET", headers);
    outcome.status = fetched.status;
    auto wet = std::make_shared<juce::AudioBuffer<float>>();
    double wetRate = 0.0;
    // Audio at another rate is refused, not resampled, since wet and dry must share previewRate.
    if (fetched.status != 200 || ! decodeWavBody (fetched.body, *wet, wetRate, maxWavBodyBytes) || wetRate != previewRate)
        return fail (previewMessages::unreadable);

    // status still holds the reply that ended the loop. Without a time above 0 in it, the lifetime
    // runs from now: at a clock of 1000000 the preview expires at 1600000.
    const auto expires = parseIso8601Millis (readAsText (status["expires_at"]));
    outcome.expiresAtMs = (double) (expires > 0 ? expires : clock.nowMs() + defaultLifetimeMs);
    outcome.wet = std::move (wet);
    outcome.dry = std::make_shared<const juce::AudioBuffer<float>> (std::move (audio));
    outcome.ready = true;
    return outcome;
}
} // namespace qorm
