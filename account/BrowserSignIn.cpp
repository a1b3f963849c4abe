/*
 * Runs one browser sign-in attempt as a chain of asynchronous steps: start opens the loopback
 * listener and requests a device code, the browser is opened, the listener delivers an
 * authorization code, and exchange redeems it. The reply goes to complete, or first to an account
 * step that the owner finishes with finishAccount or confirmAccountWithSession. Steps share the
 * codes, the active and requestInFlight flags and a generation number that is raised when an
 * attempt starts and when it ends, which makes late results recognizable. Owner callbacks may
 * cancel, restart or destroy the object, so code that goes on after one rechecks the object,
 * active and generation.
 */
#include "account/BrowserSignIn.h"

#include "account/BrowserSignInSite.h"
#include "account/BrowserTokens.h"
#include "core/JsonValues.h"

namespace qorm
{
namespace
{
constexpr double attemptLifetimeMs = 300000.0;
constexpr double afterCodeLifetimeMs = 60000.0;   // a plain redeem follows the code at once
// The same five minutes as attemptLifetimeMs, in seconds: a start reply that offers 301 is
// refused, not shortened.
constexpr int maxStartLifetimeSeconds = 300;
constexpr int redeemAttemptLimit = 3;             // the first try and two retries
constexpr double retryStepMs = 2000.0;            // 2 s after the first failure, 4 s after the second

// Sent with "start" and expected back unchanged in its reply; a service that answers with another
// flow ends the attempt.
const char* const startFlow = "pkce-loopback-v1";

const juce::String waitingText ("Finish signing in in your browser. QORM will continue automatically.");
const juce::String finishingText (juce::CharPointer_UTF8 ("Finishing sign-in\xe2\x80\xa6"));
const juce::String checkingText ("Checking your connection. QORM will continue automatically.");
const juce::String connectingText (juce::CharPointer_UTF8 ("Connecting your account\xe2\x80\xa6"));
const juce::String confirmingText (juce::CharPointer_UTF8 ("Confirming your account\xe2\x80\xa6"));
const juce::String accountRefusedText ("Could not connect your account. Check your details and try again.");
const juce::String confirmRefusedText ("Could not confirm this account. Use your QORM password or try again.");

const juce::String prepareFailedText ("Could not prepare secure browser sign-in. Sign in with your password or try again.");
const juce::String listenerFailedText ("Could not open secure browser sign-in on this computer. Sign in with your password or try again.");
const juce::String unavailableText ("Browser sign-in is unavailable. Sign in with your password or try again.");
const juce::String browserFailedText ("Could not open your browser. Sign in with your password or try again.");
const juce::String badResponseText ("This sign-in response could not be accepted. Start again from QORM.");
const juce::String deniedText ("Browser sign-in was canceled. You can try again.");
const juce::String badContinuationText ("Could not verify this sign-in. Start again from QORM.");
const juce::String signInFailedText ("Could not finish browser sign-in. Start again or sign in with your password.");
const juce::String noModelsText ("Could not sign in. Please try again.");
const juce::String otherAccountText ("That provider is already connected to a different QORM account.");
const juce::String connectFailedText ("Could not connect this account. Start again from Account settings.");
const juce::String requestEndedText ("This sign-in request has ended. Start again from QORM.");
const juce::String connectionEndedText ("This connection has ended. Start again from Account settings.");
const juce::String expiredText ("Browser sign-in expired. Start again or sign in with your password.");

juce::String textOf (const juce::var& reply, const char* key)
{
    return readAsText (memberValue (reply, key));
}

// Strict on purpose of the type: the number 1 or the text "true" does not count as consent from
// the service, only a JSON boolean does.
bool isBooleanTrue (const juce::var& value)
{
    return value.isBool() && (bool) value;
}

// A display name the profile may take as it stands: no control characters (C0, DEL, C1).
bool isPlainDisplayName (const juce::String& name)
{
    constexpr int maxDisplayNameLength = 80;
    if (name.isEmpty() || name.length() > maxDisplayNameLength)
        return false;
    // Looks at whole characters, not UTF-8 bytes, so accented letters pass while a tab (0x09), DEL
    // (0x7f) or 0x85 rejects the name.
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || (*p >= 0x7f && *p <= 0x9f))
            return false;
    return true;
}

juce::var objectOf (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    // The var takes a counted reference before any property is set, so it owns the object from
    // then on and nothing has to delete it.
    auto* object = new juce::DynamicObject();
    juce::var result (object);
    for (const auto& [name, value] : members)
        object->setProperty (name, value);
    return result;
}

// Takes the transport and code as arguments instead of reading members, because it also runs after
// the object is gone (see perform). The reply is dropped: the attempt has already ended on this
// side. An empty code, as after a successful sign-in, sends nothing.
void sendCancel (const BrowserSignIn::Transport& transport, const juce::String& deviceCode)
{
    if (transport && isValidBrowserToken (deviceCode))
        transport ("cancel", objectOf ({ { "device_code", deviceCode } }), [] (juce::var) {});
}
} // namespace

BrowserSignIn::BrowserSignIn (StateCallback stateCallback, SignedInCallback signedInCallback, Transport transportFunction,
                              BrowserOpener browserOpener, Clock clockFunction)
    : onState (std::move (stateCallback)),
      onSignedIn (std::move (signedInCallback)),
      transport (std::move (transportFunction)),
      openBrowser (std::move (browserOpener)),
      clock (std::move (clockFunction))
{
}

BrowserSignIn::~BrowserSignIn()
{
    // Queued replies and listener results find nothing from here on.
    masterReference.clear();
    // No notification here: the owner may be halfway through its own destruction. A running
    // attempt is still canceled at the service.
    cancel (false);
}

double BrowserSignIn::now() const
{
    return clock ? clock() : juce::Time::getMillisecondCounterHiRes();
}

// Returns false when the callback destroyed this object; the caller must then return without
// touching a member. True says only that the object exists, not that the same attempt is still
// running, so callers with more to do also compare active and generation.
bool BrowserSignIn::report (const juce::String& status, const juce::String& message)
{
    const juce::WeakReference<BrowserSignIn> self (this);
    // Through a copy: the owner may destroy or reset this object from inside.
    if (auto callback = onState)
        callback (status, message);
    return self != nullptr;
}

//==============================================================================
void BrowserSignIn::start (const juce::String& pluginVersion, const juce::String& osName, const juce::String& requestedProvider)
{
    if (active || (requestedProvider != "google" && requestedProvider != "apple"))
        return;

    // Set before anything that can fail or call out, so that a nested start is ignored and fail
    // has an attempt to end.
    active = true;
    // Voided at the start, not at the end, of an attempt: the owner can read the profile after
    // success, but a later failed attempt does not leave the earlier one's behind.
    profile = juce::var();
    // A copy for this attempt. accountConnection has no such copy and is read directly at several
    // later steps, so changing it midway would mix the two kinds of reply check.
    nativeAccount = nativeAccountRequested;
    canCreate = automaticUsername = existingEmail = false;
    provider = requestedProvider;
    ++generation;

    codeVerifier = makeRandomToken();
    stateToken = makeRandomToken();
    if (! isValidBrowserToken (codeVerifier) || ! isValidBrowserToken (stateToken))
        return fail (prepareFailedText);

    // The code travels back through the site: a site setting that is neither https nor
    // loopback http is not one to send the browser to.
    site = browserSignInSite();
    if (! site.isUsable())
        return fail (unavailableText);

    const juce::WeakReference<BrowserSignIn> self (this);
    const auto forGeneration = generation;
    // The listener gets a weak reference and a number, never a bare pointer: its result is queued
    // and may arrive after this attempt, or this object, has ended.
    listener = std::make_unique<BrowserAuthCallback> (stateToken, site, [self, forGeneration] (const juce::String& code, bool denied)
    {
        juce::MessageManager::callAsync ([self, forGeneration, code, denied]
        {
            if (auto* owner = self.get())
                owner->handleListenerResult (forGeneration, code, denied);
        });
    });

    if (! listener->listen())
        return fail (listenerFailedText);

    // Kept for the whole attempt because the redeem and account requests repeat the same address
    // that "start" announces.
    redirectUri = listener->redirectUri();
    deadlineMs = now() + attemptLifetimeMs;

    // The owner may have canceled and started again inside the callback. Then active is true once
    // more, and only the generation shows that this call belongs to the older attempt.
    if (! report ("starting", {}) || ! active || generation != forGeneration)
        return;

    auto* body = new juce::DynamicObject();
    const juce::var startBody (body);
    body->setProperty ("flow", startFlow);
    body->setProperty ("plugin_version", pluginVersion);
    body->setProperty ("os", osName);
    body->setProperty ("provider", provider);
    body->setProperty ("state", stateToken);
    body->setProperty ("redirect_uri", redirectUri);
    // Only the S256 hash of the verifier leaves the program now. The verifier itself follows with
    // the redeem request, which proves that both requests come from the same place.
    body->setProperty ("code_challenge", pkceCodeChallenge (codeVerifier));
    body->setProperty ("code_challenge_method", "S256");
    if (nativeAccount)
        body->setProperty ("native_account", true);
    if (accountConnection)
        body->setProperty ("account_connection", true);

    // The tick starts before the request, so a "start" that is never answered still runs into the
    // deadline.
    startTimer (tickIntervalMs);
    perform ("start", startBody, generation, &BrowserSignIn::handleStartReply);
}

// Accepts the device and browser codes only if the service echoes the flow and confirms, with a
// real boolean, each option that was asked for. Otherwise a service that ignored an option would
// let the attempt go on as a different kind of sign-in.
void BrowserSignIn::handleStartReply (const juce::var& reply)
{
    const auto device = textOf (reply, "device_code");
    const auto browserCode = textOf (reply, "browser_code");
    const auto expiresIn = readAsInt32 (memberValue (reply, "expires_in"));

    const bool accepted = textOf (reply, "status") == "success"
                          && textOf (reply, "flow") == startFlow
                          && (! nativeAccount || isBooleanTrue (memberValue (reply, "native_account")))
                          && (! accountConnection || isBooleanTrue (memberValue (reply, "account_connection")))
                          && isValidBrowserToken (device)
                          && isValidBrowserToken (browserCode)
                          && expiresIn >= 1 && expiresIn <= maxStartLifetimeSeconds;

    if (! accepted)
    {
        // A valid device code is kept so that the cancel below tells the service.
        if (isValidBrowserToken (device))
            deviceCode = device;
        return fail (unavailableText);
    }

    deviceCode = device;
    // The earlier limit wins. With a start at 0 ms and a reply at 2000 ms, an expires_in of 120
    // gives min(300000, 122000) = 122000, while 300 would give 302000 and leaves the deadline at
    // 300000.
    deadlineMs = juce::jmin (deadlineMs, now() + expiresIn * 1000.0);

    // Unparsed: JUCE's URL would escape the "=" of the fragment. The code stays in the
    // fragment, which the browser never sends to a server.
    const auto address = juce::URL::createWithoutParsing (site.origin + "/browser-sign-in#request=" + browserCode);

    const juce::WeakReference<BrowserSignIn> self (this);
    const auto forGeneration = generation;
    // Called through a copy, since the opener is the owner's code and may destroy this object
    // while it runs.
    auto opener = openBrowser;
    const bool opened = opener && opener (address);
    // Comes before the check of opened: if the attempt ended inside the opener, its failure must
    // not be reported against a newer attempt.
    if (self == nullptr || ! active || generation != forGeneration)
        return;

    if (! opened)
        return fail (browserFailedText);

    report ("waiting", waitingText);
}

void BrowserSignIn::handleListenerResult (int forGeneration, const juce::String& code, bool denied)
{
    // Drops a result that was queued before a cancel or a restart.
    if (! active || generation != forGeneration)
        return;

    // Without a device code from an accepted start reply there is nothing to redeem against, so
    // even a denial that arrives that early is reported as a bad response.
    if (deviceCode.isEmpty() || (! denied && ! isValidBrowserToken (code)))
        return fail (badResponseText);

    if (denied)
        return fail (deniedText);

    authorizationCode = code;
    // A code at 100000 ms moves a 300000 ms deadline to 160000; one at 270000 leaves it, as 330000
    // is later. A native attempt keeps its full time because the user may still have to fill in
    // the account step.
    if (! nativeAccount)
        deadlineMs = juce::jmin (deadlineMs, now() + afterCodeLifetimeMs);
    exchange();
}

//==============================================================================
juce::var BrowserSignIn::redeemBody (bool forAccountStep) const
{
    auto body = objectOf ({ { "device_code", deviceCode },
                            { "authorization_code", forAccountStep ? juce::String() : authorizationCode },
                            { "code_verifier", codeVerifier },
                            { "state", stateToken },
                            { "redirect_uri", redirectUri } });
    if (forAccountStep)
        body.getDynamicObject()->setProperty ("continuation", continuation);
    return body;
}

// Reached from the listener's result for the first try and from the tick for retries. The
// requestInFlight check keeps the two from sending the same code twice at once.
void BrowserSignIn::exchange()
{
    if (! active || requestInFlight || deviceCode.isEmpty())
        return;

    // Set before the report, so a tick or account call made from inside the callback finds the
    // request taken. The early return below need not clear it: endAttempt has done so, or the flag
    // now belongs to a newer attempt.
    requestInFlight = true;
    ++redeemAttempts;

    const auto forGeneration = generation;
    if (! report ("exchanging", finishingText) || ! active || generation != forGeneration)
        return;

    perform (nativeAccount ? "native/redeem" : "redeem", redeemBody (false), generation, &BrowserSignIn::handleRedeemReply);
}

void BrowserSignIn::handleRedeemReply (const juce::var& reply)
{
    requestInFlight = false;
    const auto status = textOf (reply, "status");

    // After the first failure the next try is due 1 * 2000 ms later, after the second 2 * 2000 ms.
    // The third failure no longer matches and falls through to complete, which rejects the reply
    // and ends the attempt. The authorization code is kept meanwhile, as the tick needs it.
    if (status == "network_error" && redeemAttempts < redeemAttemptLimit)
    {
        retryAtMs = now() + redeemAttempts * retryStepMs;
        report ("exchanging", checkingText);
        return;
    }

    if (status == "needs_account" && nativeAccount)
    {
        const auto next = textOf (reply, "continuation");
        if (! isValidBrowserToken (next))
            return fail (badContinuationText);

        // From here the continuation stands for the attempt. It makes hasPendingAccountStep true,
        // allows the account methods to run, and together with the cleared code stops the tick
        // from redeeming again.
        continuation = next;
        authorizationCode.clear();
        redeemAttempts = 0;
        canCreate = (bool) memberValue (reply, "can_create");
        automaticUsername = (bool) memberValue (reply, "automatic_username");
        // Offering to create an account rules this hint out, so the owner never sees both as true.
        existingEmail = ! canCreate && isBooleanTrue (memberValue (reply, "existing_email"));

        // Lets the listener answer the browser, which has been waiting on it.
        if (listener != nullptr)
            listener->markAccountStep (canCreate);

        // The attempt stays active and the deadline keeps running while the owner asks the user.
        report ("account", {});
        return;
    }

    complete (reply);
}

//==============================================================================
void BrowserSignIn::finishAccount (const juce::String& username, const juce::String& password, bool create, bool acceptedTerms)
{
    if (! active || continuation.isEmpty() || requestInFlight || (create && ! canCreate))
        return;

    if (! beginAccountStep (connectingText))
        return;

    // The password exists only in this body.
    auto body = redeemBody (true);
    auto* object = body.getDynamicObject();
    object->setProperty ("action", create ? "create" : "link");
    object->setProperty ("username", username);
    object->setProperty ("password", password);
    object->setProperty ("accepted_terms", acceptedTerms);

    perform ("native/finish", body, generation, &BrowserSignIn::handleAccountReply);
}

// The alternative to a password when linking a provider: a session token confirms the account.
// Works only with accountConnection set, and an unusable token is ignored without a report.
void BrowserSignIn::confirmAccountWithSession (const juce::String& confirmationToken)
{
    if (! accountConnection || ! active || continuation.isEmpty() || requestInFlight
        || ! isUsableSessionToken (confirmationToken))
        return;

    if (! beginAccountStep (confirmingText))
        return;

    auto body = redeemBody (true);
    auto* object = body.getDynamicObject();
    object->setProperty ("action", "confirm");
    object->setProperty ("confirmation_token", confirmationToken);

    perform ("native/finish", body, generation, &BrowserSignIn::handleConfirmReply);
}

bool BrowserSignIn::beginAccountStep (const juce::String& message)
{
    requestInFlight = true;
    const auto forGeneration = generation;
    // The order matters: report comes first, and the members are read only if it says that the
    // object still exists.
    return report ("exchanging", message) && active && generation == forGeneration;
}

// A ReplyHandler receives nothing but the reply, so this method and handleConfirmReply exist to
// add which action was answered.
void BrowserSignIn::handleAccountReply (const juce::var& reply)
{
    handleAccountStepReply (reply, AccountAction::createOrLink);
}

void BrowserSignIn::handleConfirmReply (const juce::var& reply)
{
    handleAccountStepReply (reply, AccountAction::confirm);
}

void BrowserSignIn::handleAccountStepReply (const juce::var& reply, AccountAction action)
{
    requestInFlight = false;

    if (textOf (reply, "status") == "success")
        return complete (reply);

    // 410 Gone means that the service has dropped the request, so another try with this
    // continuation cannot succeed and the attempt ends. Other refusals keep it open.
    if (readAsInt32 (memberValue (reply, "http_status")) == 410)
        return fail (action == AccountAction::confirm ? connectionEndedText : requestEndedText);

    // Still in the account step: the owner may send it again.
    if (action == AccountAction::confirm)
    {
        report ("account", confirmRefusedText);
        return;
    }

    // The service's own wording is shown when it is a non-empty text, otherwise the general
    // refusal.
    const auto& message = memberValue (reply, "message");
    report ("account", message.isString() && message.toString().isNotEmpty() ? message.toString() : accountRefusedText);
}

//==============================================================================
void BrowserSignIn::clearCodes()
{
    deviceCode.clear();
    codeVerifier.clear();
    stateToken.clear();
    authorizationCode.clear();
    redirectUri.clear();
    continuation.clear();
    canCreate = automaticUsername = existingEmail = false;
}

// The one way out of an attempt, for success, failure and cancellation. It reports nothing, so
// callers can send their last report from a state in which a new attempt may start. It also runs
// with no attempt active, as from the destructor, hence the check of listener.
void BrowserSignIn::endAttempt (bool succeeded)
{
    // Raised first, so results already queued for this attempt no longer match, even if a new one
    // begins before they are delivered.
    ++generation;
    active = false;
    requestInFlight = false;
    redeemAttempts = 0;   // or the next attempt would start with retries used up
    stopTimer();

    // The listener answers the browser, then joins; its destructor marks an attempt
    // that did not succeed failed.
    if (succeeded && listener != nullptr)
        listener->finish (true);
    listener.reset();

    clearCodes();
}

// Judges the final reply of a redeem or an account step. Linking a provider must name the
// requested provider and must not carry an access token, since the user is already signed in; a
// sign-in must bring a full session. Anything short of that fails the attempt.
void BrowserSignIn::complete (const juce::var& reply)
{
    const auto status = textOf (reply, "status");

    if (accountConnection)
    {
        const bool accepted = status == "success"
                              && textOf (reply, "connected_provider") == provider
                              && ! hasMember (reply, "access_token");
        // 409 Conflict is told apart because trying again would not help: the provider belongs to
        // another account.
        if (! accepted)
            return fail (readAsInt32 (memberValue (reply, "http_status")) == 409 ? otherAccountText : connectFailedText);

        endAttempt (true);
        report ("connected", {});
        return;
    }

    const auto username = textOf (reply, "username");
    const auto accessToken = textOf (reply, "access_token");
    const auto uid = textOf (reply, "uid");
    const auto& availableModels = memberValue (reply, "available_models");

    constexpr int maxUsernameLength = 320;
    constexpr int maxUidLength = 256;
    // A session is taken whole or not at all. The upper limits are inclusive, so a uid of 256
    // characters passes and one of 257 fails the sign-in.
    const bool valid = status == "success"
                       && username.isNotEmpty() && username.length() <= maxUsernameLength
                       && accessToken.isNotEmpty() && accessToken.length() <= maxSessionTokenLength
                       && uid.isNotEmpty() && uid.length() <= maxUidLength
                       && availableModels.isArray() && availableModels.size() > 0;
    if (! valid)
        return fail (signInFailedText);

    // A non-empty array may still hold no usable text, so the converted list is checked again.
    const auto models = textElements (availableModels);
    if (models.isEmpty())
        return fail (noModelsText);

    const auto displayName = textOf (reply, "display_name");
    // An unsuitable display name only leaves the profile void; the sign-in itself continues.
    if (isPlainDisplayName (displayName))
    {
        auto* hint = new juce::DynamicObject();
        profile = juce::var (hint);
        hint->setProperty ("artistName", displayName);
        hint->setProperty ("photo", juce::String());
        const auto& generated = memberValue (reply, "generated_username");
        // Copied only when it is a boolean, so its absence from the profile tells the owner that
        // the service did not say.
        if (generated.isBool())
            hint->setProperty ("generatedUsername", generated);
    }

    // Ends the attempt before the callback, so the owner sees isActive as false and may start the
    // next one from inside. The session values are local copies and outlive the cleanup.
    endAttempt (true);

    // Through a copy: the owner may destroy this object from inside.
    if (auto callback = onSignedIn)
        callback (username, accessToken, uid, models);
}

//==============================================================================
void BrowserSignIn::cancel (bool notify)
{
    // Copied first because endAttempt clears it, and sent only afterwards, when this side has
    // already let go of the attempt.
    const auto keptDeviceCode = deviceCode;
    endAttempt (false);
    sendCancel (transport, keptDeviceCode);

    if (notify)
        report ("idle", {});
}

// The attempt is fully over before "error" is reported, so the owner may retry from the callback.
// That callback may also destroy this object, which is why callers return straight after fail.
void BrowserSignIn::fail (const juce::String& message)
{
    cancel (false);
    report ("error", message);
}

//==============================================================================
void BrowserSignIn::perform (const juce::String& operation, const juce::var& body, int forGeneration, ReplyHandler handler)
{
    if (! transport)
        return;

    const juce::WeakReference<BrowserSignIn> self (this);
    // Travels with the reply so that a late "start" can be canceled even after this object has
    // been destroyed.
    auto carriedTransport = transport;

    transport (operation, body, [self, forGeneration, handler, carriedTransport, operation] (juce::var reply)
    {
        juce::MessageManager::callAsync ([self, forGeneration, handler, carriedTransport, operation, reply]
        {
            auto* owner = self.get();
            if (owner != nullptr && owner->active && owner->generation == forGeneration)
                return (owner->*handler) (reply);

            // Nobody follows this request any more: let the service forget it.
            if (operation == "start")
                sendCancel (carriedTransport, textOf (reply, "device_code"));
        });
    });
}

void BrowserSignIn::timerCallback()
{
    if (! active)
        return;

    const auto t = now();
    // Checked before the retry and regardless of a running request or an open account step, so no
    // state can keep an attempt alive past its deadline.
    if (t >= deadlineMs)
        return fail (expiredText);

    // Handles retries only: redeemAttempts is above zero once the listener's result has made the
    // first try. With a tick of 250 ms, a retry due at 2000 ms starts at the first tick on or
    // after that time.
    if (! requestInFlight && continuation.isEmpty() && authorizationCode.isNotEmpty()
        && redeemAttempts > 0 && t >= retryAtMs)
        exchange();
}
} // namespace qorm
