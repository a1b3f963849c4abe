/*
 * Turns profile replies from the service into the document the program keeps, and page payloads
 * into requests. For a load or a save, accountProfileBody builds the JSON text,
 * fetchAccountProfile posts it, and a 200 reply goes through parseAccountProfile, so a save brings
 * back a profile checked like a loaded one. The functions share no state; a save payload has to
 * pass isValidProfileSave before its body is built, since the later steps check only the reply.
 */
#include "account/gui/AccountProfileDocument.h"

#include "account/AccountDocumentRequest.h"
#include "account/AudioRecovery.h"
#include "core/JsonValues.h"
#include "core/gui/PortraitImages.h"

namespace qorm
{
namespace
{
constexpr juce::int64 largestReply = 140000;
} // namespace

bool isValidProfilePhoto (const juce::String& photo)
{
    return photo.isEmpty() || decodePngDataUrl (photo).isValid();
}

// Checks the required members before building anything, so the caller gets either a complete
// document or void.
juce::var parseAccountProfile (const juce::var& reply)
{
    const auto& status = memberValue (reply, "status");
    const auto& artist = memberValue (reply, "artist_name");
    const auto& photo = memberValue (reply, "photo");
    if (! status.isString() || status.toString() != "success" || ! artist.isString() || ! photo.isString()
        || ! isValidArtistName (artist.toString()) || ! isValidProfilePhoto (photo.toString()))
        return {};

    auto document = juce::var (new juce::DynamicObject());
    auto* object = document.getDynamicObject();
    // Copied only when it is a boolean; otherwise the property stays absent, which keeps "not
    // told" apart from false.
    if (const auto& generated = memberValue (reply, "generated_username"); generated.isBool())
        object->setProperty ("generatedUsername", generated);
    object->setProperty ("artistName", artist.toString().trim());
    object->setProperty ("photo", photo);
    const auto& affiliate = memberValue (reply, "affiliate_access");
    // Anything but a JSON true, even the text "true", counts as no access.
    object->setProperty ("affiliateAccess", affiliate.isBool() && (bool) affiliate);
    object->setProperty ("audioRecovery", parseAudioRecovery (memberValue (reply, "audio_recovery")));
    return document;
}

bool isValidProfileSave (const AccountProfileState& state, const juce::var& payload)
{
    const auto& artist = memberValue (payload, "artistName");
    const auto& photo = memberValue (payload, "photo");
    return isJsonObject (state.document) && artist.isString() && photo.isString()
           && isValidArtistName (artist.toString()) && isValidProfilePhoto (photo.toString())
           && isValidProfileRequestId (readAsText (memberValue (payload, "requestId")));
}

juce::String accountProfileBody (const juce::String& accessToken, bool save, const juce::var& payload)
{
    auto body = makeJsonObject ({ { "access_token", accessToken } });
    if (save)
    {
        body.getDynamicObject()->setProperty ("artist_name", memberValue (payload, "artistName").toString().trim());
        body.getDynamicObject()->setProperty ("photo", memberValue (payload, "photo").toString());
    }
    return juce::JSON::toString (body, true);
}

AccountProfileOutcome fetchAccountProfile (const juce::String& body, bool save)
{
    AccountDocumentRequest request;
    request.method = "POST";
    request.path = save ? "/user/profile/save" : "/user/profile";
    request.extraHeaders = "Content-Type: application/json\r\nCache-Control: no-store\r\n";
    request.body = body;
    request.maxReplyBytes = largestReply;

    const auto reply = fetchAccountDocument (request);
    // The status is handed on as it came, so 200 with a void profile means that a reply arrived
    // but could not be used.
    return { reply.status, reply.status == 200 ? parseAccountProfile (reply.reply) : juce::var() };
}
} // namespace qorm
