/*
 * Keeps the cloud recovery setting of one account and exchanges it with the service.
 * fetchAudioRecovery sends the read or change, and parseAudioRecovery turns the reply into a
 * document with checked fields or into void. The state is bound to an access token, and pageView
 * gives the document only to an editor with that same token. Nothing here stores a fetched outcome
 * in the state; that is left to the caller.
 */
#include "account/AudioRecovery.h"

#include "account/AccountDocumentRequest.h"
#include "cloud/JobErrorMessages.h"
#include "core/IsoTime.h"
#include "core/JsonValues.h"

namespace qorm
{
namespace
{
constexpr juce::int64 largestExactInteger = 9007199254740991;   // 2^53 - 1: what the page's numbers hold exactly
constexpr int longestExpiryText = 40;
constexpr juce::int64 largestReply = 32768;
constexpr const char* couldNotUpdate = "Your cloud recovery choice could not be updated. Try again.";

bool isPlausibleExpiry (const juce::var& value)
{
    return value.isString() && value.toString().length() <= longestExpiryText && parseIso8601Millis (value.toString()) > 0;
}
} // namespace

void AudioRecoveryState::rebind (const juce::String& token)
{
    // The owner starts out empty, so binding a new state to the empty token returns here and
    // leaves the generation as it is.
    if (audioRecoveryOwner == token)
        return;
    audioRecoveryOwner = token;
    audioRecovery = juce::var();
    audioRecoveryMessage.clear();
    audioRecoveryBusy = false;
    ++audioRecoveryGeneration;
}

bool AudioRecoveryState::holdsDocumentFor (const juce::String& token) const
{
    return audioRecoveryOwner == token && isJsonObject (audioRecovery);
}

juce::var AudioRecoveryState::pageView (const juce::String& editorToken) const
{
    // The clone keeps "busy" and "message" out of the stored document. Both are set whether or not
    // the token matches; only the document depends on it.
    auto view = holdsDocumentFor (editorToken) ? cloneJsonValue (audioRecovery) : juce::var (new juce::DynamicObject());
    auto* object = view.getDynamicObject();
    object->setProperty ("busy", audioRecoveryBusy);
    object->setProperty ("message", audioRecoveryMessage);
    return view;
}

juce::var parseAudioRecovery (const juce::var& source)
{
    const auto& enabled = memberValue (source, "enabled");
    const auto& eligible = memberValue (source, "eligible");
    if (! isJsonObject (source) || ! enabled.isBool() || ! eligible.isBool())
        return {};

    // "available" and "revision" are not required: a missing one is a void var, which converts to
    // false or 0.
    auto document = makeJsonObject ({ { "enabled", enabled },
                                      { "eligible", eligible },
                                      { "available", (bool) memberValue (source, "available") },
                                      { "revision", (juce::int64) memberValue (source, "revision") } });
    auto* object = document.getDynamicObject();
    // Each figure is judged alone: with used_bytes at -1 and limit_bytes at 5000, the first is
    // left out and the second is kept.
    for (const auto* key : { "used_bytes", "reserved_bytes", "limit_bytes", "available_bytes" })
        if (const auto& value = memberValue (source, key); isIntegerInRange (value, 0, largestExactInteger))
            object->setProperty (key, (juce::int64) value);

    if (const auto& expiry = memberValue (source, "next_expiry"); isPlausibleExpiry (expiry))
        object->setProperty ("next_expiry", expiry);
    return document;
}

juce::String audioRecoveryChangeBody (const juce::var& command)
{
    // Missing members convert to false and 0, so an incomplete command still produces a full body
    // that asks to switch the setting off.
    return juce::JSON::toString (makeJsonObject ({ { "enabled", (bool) memberValue (command, "enabled") },
                                                   { "expected_revision", (juce::int64) memberValue (command, "expectedRevision") } }));
}

AudioRecoveryOutcome fetchAudioRecovery (const juce::String& accessToken, bool change, const juce::String& body)
{
    AccountDocumentRequest request;
    request.method = change ? "PATCH" : "GET";
    request.path = "/v1/account/audio-recovery";
    request.extraHeaders = "Authorization: Bearer " + accessToken + "\r\nContent-Type: application/json\r\n";
    if (change)
        request.body = body;
    request.maxReplyBytes = largestReply;

    const auto reply = fetchAccountDocument (request);
    AudioRecoveryOutcome outcome;
    // Only a 200 is parsed. A 200 whose document is refused stays void and so gets a message
    // below, just like a failed request.
    if (reply.status == 200)
        outcome.document = parseAudioRecovery (memberValue (reply.reply, "audio_recovery"));
    if (! isJsonObject (outcome.document))
        outcome.message = jobErrorMessage (reply.reply, couldNotUpdate);
    return outcome;
}
} // namespace qorm
