/*
 * Keeps the list of providers linked to one account and runs the browser flows that link another.
 * refresh has the list read on a pool thread and posts the parsed result to the message thread,
 * where applyRefreshResult drops it if the generation has moved on. start opens the connect flow;
 * when that flow waits for proof of the account, verifyWith runs a second sign-in through an
 * already linked provider and passes its token to the first. A finished connection triggers a
 * refresh, and the new list then supplies the photo offer. The owner hears of changes through
 * onChange.
 */
#include "account/gui/AccountConnections.h"

#include "account/AccountApi.h"
#include "account/AccountDocumentRequest.h"
#include "core/JsonValues.h"
#include "core/gui/PortraitImages.h"

namespace qorm
{
namespace
{
constexpr int maxUidLength = 128;
constexpr int maxProviders = 2;

const juce::String couldNotLoadText ("Your connections could not load. Try again.");
const juce::String verifyFailedText ("Could not confirm this account. Use your QORM password or try again.");
const juce::String otherIdentityText ("Choose the provider account already connected to this QORM account.");

bool isText (const juce::var& value, const juce::String& text)
{
    return value.isString() && value.toString() == text;
}

bool isKnownAccountId (const juce::String& id)
{
    return id.isNotEmpty() && id != unknownAccountId;
}

// The "uid" of a reply that may be checked further; empty when the reply is refused.
juce::String acceptedUid (int status, const juce::var& reply)
{
    const auto& uid = memberValue (reply, "uid");
    // A uid of 128 characters passes and one of 129 does not; a refused uid makes refresh skip the
    // list altogether.
    if (status != 200 || ! uid.isString())
        return {};
    const auto text = uid.toString();
    if (text.isEmpty() || text.length() > maxUidLength || text.containsAnyOf ("\r\n"))
        return {};
    return text;
}

// 200, 404 and 405 mean the service answered and has no list for this account.
bool meansUnsupported (int status)
{
    return status == 200 || status == 404 || status == 405;
}

juce::String connectFlowMessage (const juce::String& status, const juce::String& flowMessage)
{
    // Without a flow message the account step is simply waiting, so there is no notice; with one,
    // it is shown as a failed verification.
    if (status == "account")
        return flowMessage.isNotEmpty() ? "Could not verify your account. Try again." : juce::String();
    if (status != "error")
        return {};
    // The flow's text is matched by phrase, so rewording it where it is produced would drop these
    // cases to the general sentence below.
    if (flowMessage.contains ("different QORM account"))
        return "That provider is already connected to a different QORM account.";
    if (flowMessage.contains ("expired") || flowMessage.contains ("ended"))
        return "This connection expired. Try again.";
    return "Could not connect your account. Try again.";
}
} // namespace

// All or nothing: one bad or repeated entry voids the whole reply. An empty provider array is
// still a valid list and returns an empty array, which callers tell from void with isArray.
juce::var parseAccountConnections (const juce::var& reply)
{
    const auto& entries = memberValue (reply, "providers");
    const auto& connection = memberValue (reply, "account_connection");
    if (! isText (memberValue (reply, "status"), "success") || ! connection.isBool() || ! (bool) connection
        || ! entries.isArray() || entries.size() > maxProviders)
        return {};

    juce::Array<juce::var> list;
    juce::StringArray seen;
    for (const auto& entry : *entries.getArray())
    {
        const auto& name = memberValue (entry, "provider");
        const auto& connected = memberValue (entry, "connected");
        const auto& photo = memberValue (entry, "photo");
        if (! (isText (name, "google") || isText (name, "apple")) || seen.contains (name.toString())
            || ! connected.isBool() || ! photo.isString()
            || (photo.toString().isNotEmpty() && ! decodePngDataUrl (photo.toString()).isValid()))
            return {};
        seen.add (name.toString());
        // Built anew from the three checked members, so other members of the reply go no further
        // and connectFlowState can change the entry in place.
        list.add (makeJsonObject ({ { "provider", name }, { "connected", connected }, { "photo", photo } }));
    }
    return list;
}

//==============================================================================
AccountConnections::AccountConnections (const juce::String& userNameToUse, const juce::String& accountIdToUse,
                                        const juce::String& accessTokenToUse, std::function<void()> onChangeToUse,
                                        Reader readerToUse, Transport transportToUse, BrowserOpener openBrowserToUse,
                                        bool previewToUse)
    : userName (userNameToUse),
      // "unknown" names no account: the first valid list fills it in.
      accountId (isKnownAccountId (accountIdToUse) ? accountIdToUse : juce::String()),
      accessToken (accessTokenToUse),
      onChange (std::move (onChangeToUse)),
      reader (std::move (readerToUse)),
      transport (std::move (transportToUse)),
      openBrowser (std::move (openBrowserToUse)),
      preview (previewToUse)
{
    // The default transport holds its own copy of the token and not this object, so a flow can
    // call it without depending on this object's lifetime.
    if (! transport)
        transport = [token = accessToken] (const juce::String& operation, const juce::var& body, BrowserSignIn::ReplyCallback onReply)
        {
            BrowserSignIn::requestWithSession (operation, body, std::move (onReply), token);
        };
}

AccountConnections::~AccountConnections()
{
    ++generation;
    verifyFlow.reset();
    connectFlow.reset();
    // Callbacks still queued hold weak references; once the master is cleared they find null and
    // do nothing.
    masterReference.clear();
}

bool AccountConnections::isFor (const juce::String& id, const juce::String& token) const
{
    // The token must match in every case, while an empty or "unknown" id is not compared. A known
    // id does not match while accountId is still empty, that is, before the first valid list has
    // filled it in.
    return token == accessToken && (! isKnownAccountId (id) || id == accountId);
}

juce::var AccountConnections::getState() const
{
    // The provider array is shared with the returned document, not cloned, so a later change to an
    // entry shows in a state handed out earlier.
    return makeJsonObject ({ { "supported", supported },
                             { "loaded", loaded },
                             { "loading", loading },
                             { "preview", preview },
                             { "providers", providers },
                             { "phase", phase },
                             { "provider", provider },
                             { "message", message },
                             { "photoOffer", photoOffer } });
}

bool AccountConnections::awaitsAccountStep() const noexcept
{
    return connectFlow != nullptr && connectFlow->isActive() && connectFlow->hasPendingAccountStep();
}

void AccountConnections::changed() const
{
    if (onChange)
        onChange();
}

//==============================================================================
void AccountConnections::read (const juce::String& token, bool privateTest, ReadCompletion completion)
{
    AccountDocumentRequest request;
    request.method = "POST";
    request.path = "/v1/auth/social/connections";
    request.extraHeaders = "Content-Type: application/json\r\nCache-Control: no-store\r\nAuthorization: Bearer " + token + "\r\n";
    request.body = juce::JSON::toString (makeJsonObject ({ { "private_test", privateTest } }), true);
    request.maxReplyBytes = maxReplyBytes;

    // The task owns copies of the request and the completion. The completion runs on the
    // background thread, so it must post to the message thread before it touches members.
    launchBackgroundTask ([request, completion = std::move (completion)]
    {
        const auto reply = fetchAccountDocument (request);
        completion (reply.status, reply.reply);
    });
}

void AccountConnections::refresh()
{
    if (loading || (connectFlow != nullptr && connectFlow->isActive()) || ! reader)
        return;

    loading = true;
    // The number identifies this read. cancel raises it again, after which the result of this read
    // no longer matches.
    const auto kept = ++generation;
    const juce::WeakReference<AccountConnections> self (this);

    reader ([self, kept] (int status, juce::var reply)
    {
        // Pool thread: only the captures and the reply are touched here.
        const auto uid = acceptedUid (status, reply);
        const auto list = uid.isNotEmpty() ? parseAccountConnections (reply) : juce::var();
        // The weak reference is resolved only after the hop to the message thread; testing it on
        // the pool thread would let the object go between the test and the call.
        juce::MessageManager::callAsync ([self, kept, list, status, uid]
        {
            if (auto* connections = self.get())
                connections->applyRefreshResult (kept, list, status, uid);
        });
    });
    changed();
}

void AccountConnections::applyRefreshResult (int forGeneration, const juce::var& list, int status, const juce::String& uid)
{
    // A stale result must leave loading alone, since the flag may by now belong to a newer read.
    if (forGeneration != generation)
        return;

    loading = false;
    // Set after a failed read too: it says that an answer has come, not that there is a list.
    loaded = true;

    const bool hasList = list.isArray();
    if (hasList)
    {
        // The token turned out to belong to another account: with accountId "a1" and uid "b2" the
        // list is dropped and hidden. An empty accountId adopts the uid instead.
        if (accountId.isNotEmpty() && accountId != uid)
        {
            supported = false;
            providers = juce::Array<juce::var>();
            changed();
            return;
        }
        accountId = uid;
    }

    if (hasList)
    {
        supported = true;
        providers = list;
    }
    else if (meansUnsupported (status))
    {
        // A 200 reply whose uid or list was refused ends here too, and clears what was shown
        // before.
        supported = false;
        providers = juce::Array<juce::var>();
    }
    else if (providers.size() > 0)
    {
        // Other failures, such as a 500, keep the providers already listed and add a notice; with
        // none listed, the failure passes without one.
        message = couldNotLoadText;
    }

    if (hasList && pendingPhotoOffer)
    {
        // This comes after the new list is stored, because offerPhoto takes the picture from it.
        // After a failed read the flag stays set, so the next good list makes the offer.
        pendingPhotoOffer = false;
        offerPhoto (provider, true);
    }
    changed();
}

//==============================================================================
void AccountConnections::start (const juce::String& providerToUse, const juce::String& pluginVersionToUse,
                                const juce::String& osNameToUse)
{
    // The provider must be listed but need not be connected yet. Starting during a read is refused
    // because the new generation below would discard the read's result, and loading would then
    // stay true.
    if (! supported || loading || (connectFlow != nullptr && connectFlow->isActive()) || ! hasProvider (providerToUse, false))
        return;

    // The verify flow goes first, as its result is handed to the connect flow.
    verifyFlow.reset();
    connectFlow.reset();
    ++generation;

    provider = providerToUse;
    phase = "starting";
    message.clear();
    photoOffer = juce::var();
    pluginVersion = pluginVersionToUse;
    osName = osNameToUse;

    const juce::WeakReference<AccountConnections> self (this);
    // The second callback, for a completed sign-in, is empty: a connection reports its end through
    // the state "connected" and does not replace this object's session.
    connectFlow = std::make_unique<BrowserSignIn> (
        [self] (const juce::String& status, const juce::String& flowMessage)
        {
            if (auto* connections = self.get())
                connections->connectFlowState (status, flowMessage);
        },
        [] (const juce::String&, const juce::String&, const juce::String&, const juce::StringArray&) {},
        transport, openBrowser);
    // Both flags are set before start, so they already hold when the flow begins.
    connectFlow->accountConnection = true;
    connectFlow->nativeAccountRequested = true;
    connectFlow->start (pluginVersion, osName, provider);
}

void AccountConnections::connectFlowState (const juce::String& status, const juce::String& flowMessage)
{
    if (status == "connected")
    {
        phase = status;
        message = (provider == "google" ? "Google" : "Apple") + juce::String (" connected.");
        // Marks the entry at once, so the page shows the link even if the refresh below fails. The
        // entries are objects built by parseAccountConnections, so getDynamicObject is not null
        // here.
        if (auto* list = providers.getArray())
            for (auto& entry : *list)
                if (isText (memberValue (entry, "provider"), provider))
                    entry.getDynamicObject()->setProperty ("connected", true);
        // The entry still has the photo from the earlier read, so the offer waits for the
        // refreshed list.
        pendingPhotoOffer = true;
        changed();
        // refresh returns without reading while the connect flow is active, so the flow must have
        // ended before it reports "connected".
        refresh();
        return;
    }

    phase = status;
    message = connectFlowMessage (status, flowMessage);
    changed();
}

void AccountConnections::verifyWith (const juce::String& providerToUse)
{
    // The proof has to come from a provider that is already linked and is not the one being added:
    // while "apple" is being connected, only "google" can serve. One verification runs at a time.
    if (! awaitsAccountStep() || isVerifying() || ! hasProvider (providerToUse, true) || providerToUse == provider)
        return;

    verifyFlow.reset();
    phase = "verifying";
    message.clear();

    const juce::WeakReference<AccountConnections> self (this);
    verifyFlow = std::make_unique<BrowserSignIn> (
        [self] (const juce::String& status, const juce::String&)
        {
            if (auto* connections = self.get())
                connections->verifyFlowState (status);
        },
        [self] (const juce::String& user, const juce::String& token, const juce::String& uid, const juce::StringArray&)
        {
            if (auto* connections = self.get())
                connections->verifyFlowSignedIn (user, token, uid);
        },
        transport, openBrowser);
    // An ordinary sign-in: it proves the provider, it links nothing.
    verifyFlow->nativeAccountRequested = true;
    // The member provider keeps naming the one being linked; the verifying provider is passed only
    // to this flow.
    verifyFlow->start (pluginVersion, osName, providerToUse);
    changed();
}

void AccountConnections::verifyFlowState (const juce::String& status)
{
    if (status == "account" || status == "error")
    {
        // An ordinary sign-in that itself stops at an account step cannot prove this account, so
        // it is ended. It is not reset, because this call comes from its own callback.
        if (status == "account")
            verifyFlow->cancel (false);
        // Back to the waiting phase: the connect flow has not been touched, so the user can try
        // another proof.
        phase = "account";
        message = verifyFailedText;
    }
    changed();
}

void AccountConnections::verifyFlowSignedIn (const juce::String& user, const juce::String& token, const juce::String& uid)
{
    // The connect flow may have ended while the browser sign-in was under way, and then there is
    // nothing left to confirm.
    if (! awaitsAccountStep())
        return;

    // Both the name and the uid must match. The new token goes to the connect flow as proof only;
    // accessToken stays the session of this object.
    if (user == userName && uid == accountId)
    {
        connectFlow->confirmAccountWithSession (token);
        return;
    }
    phase = "account";
    message = otherIdentityText;
    changed();
}

//==============================================================================
bool AccountConnections::hasProvider (const juce::String& name, bool mustBeConnected) const
{
    // A void providers value has no array and counts as having no provider.
    if (const auto* list = providers.getArray())
        for (const auto& entry : *list)
            if (isText (memberValue (entry, "provider"), name) && (! mustBeConnected || (bool) memberValue (entry, "connected")))
                return true;
    return false;
}

void AccountConnections::offerPhoto (const juce::String& name, bool fromConnection)
{
    if ((connectFlow != nullptr && connectFlow->isActive()) || ! hasProvider (name, true))
        return;

    // hasProvider has found a match, so the array exists here. An entry with an empty photo makes
    // no offer and leaves an earlier one in place.
    for (const auto& entry : *providers.getArray())
        if (isText (memberValue (entry, "provider"), name))
        {
            const auto photo = readAsText (memberValue (entry, "photo"));
            if (photo.isNotEmpty())
            {
                photoOffer = makeJsonObject ({ { "provider", name }, { "photo", photo }, { "fromConnection", fromConnection } });
                changed();
            }
            return;
        }
}

void AccountConnections::cancel()
{
    // A read still running is outdated from here on and its result will be ignored, so loading has
    // to be cleared here as well.
    ++generation;
    verifyFlow.reset();
    connectFlow.reset();
    loading = false;
    phase = "idle";
    message = "Connection canceled.";
    photoOffer = juce::var();
    pendingPhotoOffer = false;
    changed();
}

void AccountConnections::dismissPhotoOffer()
{
    photoOffer = juce::var();
    // Without this, a refresh still under way after a connection would bring the offer back once
    // its list arrives.
    pendingPhotoOffer = false;
    changed();
}
} // namespace qorm
