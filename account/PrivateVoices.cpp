/*
 * Keeps the private voices of one account for the page and talks to the service about them. A
 * request starts with rebind and beginRequest on the message thread, runs through
 * fetchPrivateVoices on a pool thread, and comes back to applyResult, after which pageView gives
 * the page its copy. The list and the detail document are kept apart, and a successful change
 * updates both. applyResult compares no generations, so its caller must first drop a reply whose
 * number is no longer the current one.
 */
#include "account/PrivateVoices.h"

#include "account/AccountDocumentRequest.h"
#include "core/JsonValues.h"

#include <cstring>

namespace qorm
{
namespace
{
constexpr juce::int64 largestReply = 256000;

// Each list voice with a voice of the change's document by "model_id" becomes a copy
// of the last such voice, without its photo: the list never carries pictures.
void patchList (juce::var& list, const juce::var& document)
{
    // The pointer reaches the list's own array, so replacing an entry below changes the list in
    // place.
    auto* listed = memberValue (list, "voices").getArray();
    const auto* changed = memberValue (document, "voices").getArray();
    if (! isJsonObject (list) || listed == nullptr || changed == nullptr)
        return;

    for (auto& entry : *listed)
        for (const auto& voice : *changed)
            if (looseEquals (memberValue (entry, "model_id"), memberValue (voice, "model_id")))
            {
                // The copy matters: the detail document may share this voice object, and blanking
                // the photo on it directly would take the picture from the detail as well.
                entry = cloneJsonValue (voice);
                entry.getDynamicObject()->setProperty ("photo", juce::String());
            }
}
} // namespace

void PrivateVoicesState::rebind (const juce::String& token)
{
    // The same token keeps the loaded documents, so this can be called before every request.
    if (privateVoicesOwner == token)
        return;
    privateVoicesOwner = token;
    privateVoicesDetail = juce::var();
    privateVoicesList = juce::var();
    privateVoicesMessage.clear();
    privateVoicesCompletedRequest.clear();
    privateVoicesRequested = false;
    privateVoicesBusy = false;
    // Raised and not reset to zero, so that a number given out for the old account cannot come up
    // again for the new one.
    ++privateVoicesGeneration;
}

juce::uint64 PrivateVoicesState::beginRequest()
{
    privateVoicesBusy = true;
    privateVoicesMessage.clear();
    return ++privateVoicesGeneration;
}

bool PrivateVoicesState::applyResult (const Result& result)
{
    // Released on failure as well, or the page would stay busy after a refused request.
    privateVoicesBusy = false;
    if (! isJsonObject (result.document))
    {
        // The service's own text goes before the general one for the status. The documents loaded
        // earlier stay, so the page keeps its content beside the message.
        privateVoicesMessage = result.serverMessage.isNotEmpty() ? result.serverMessage : privateVoicesStatusMessage (result.status);
        return false;
    }

    privateVoicesMessage.clear();
    (result.targeted ? privateVoicesDetail : privateVoicesList) = result.document;
    if (! result.change)
        return false;
    // A targeted change arrives as a detail document only; the patch keeps the list in step until
    // the catalogue has been reloaded.
    patchList (privateVoicesList, result.document);
    privateVoicesCompletedRequest = result.requestId;
    return true;
}

juce::var PrivateVoicesState::pageView() const
{
    // Deep copies, so that later edits to the page's object cannot reach the kept documents, nor
    // the other way round.
    return makeJsonObject ({ { "list", cloneJsonValue (privateVoicesList) },
                             { "detail", cloneJsonValue (privateVoicesDetail) },
                             { "busy", privateVoicesBusy },
                             { "message", privateVoicesMessage },
                             { "completedRequest", privateVoicesCompletedRequest },
                             { "readOnly", false } });
}

juce::String privateVoicesServerMessage (const juce::var& reply)
{
    // The whole text must match, with case and punctuation: "You already own this voice" without
    // its full stop gives the empty text, and the caller falls back to the status message.
    static const juce::StringArray passed {
        "Incorrect password. Please try again.",
        "Enter your password to confirm sharing.",
        "Enter the recipient's full email address.",
        "No existing QORM user has that email address.",
        "You already own this voice.",
        "This recipient already has an active share.",
    };
    const auto message = readAsText (memberValue (reply, "message"));
    return passed.contains (message) ? message : juce::String();
}

juce::String privateVoicesStatusMessage (int status)
{
    switch (status)
    {
        case 401: return "Sign in again to manage your voices.";
        case 403: return "Only this voice's owner can manage it.";
        case 409: return "This voice changed. Reload its details before saving.";
        case 404:
        case 405: return "Private voice management is not available on this server yet.";
        // Also covers a change whose reply was lost although the service may have carried it out,
        // hence the advice to check the outcome.
        default:  return "Your voice request could not finish. Retry with the same action to check its outcome.";
    }
}

AccountDocumentReply fetchPrivateVoices (juce::String& body, bool change)
{
    AccountDocumentRequest request;
    request.method = "POST";
    request.path = change ? "/user/private-voices/change" : "/user/private-voices/read";
    request.extraHeaders = "Content-Type: application/json\r\n";
    request.body = body;
    request.maxReplyBytes = largestReply;
    auto reply = fetchAccountDocument (request);
    // The wipe has to wait until the fetch has returned, because it overwrites storage that copies
    // share and could blank a body still to be sent. The caller's string ends up empty after
    // success and failure alike.
    request.body.clear();
    wipeText (body);
    return reply;
}

// Writes through the raw character pointer on purpose: an ordinary String edit would first detach
// from shared storage and leave the old bytes in memory.
void wipeText (juce::String& text)
{
    // The empty text is a shared constant and has nothing to overwrite.
    if (const auto bytes = text.getNumBytesAsUTF8(); bytes > 0)
        std::memset (text.getCharPointer().getAddress(), 0, bytes);
    text.clear();
}
} // namespace qorm
