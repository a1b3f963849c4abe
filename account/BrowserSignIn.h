#pragma once

#include "account/BrowserAuthCallback.h"
#include "core/BackgroundRequestPool.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace qorm
{
// One Google or Apple sign-in through the system browser at a time: PKCE verifier
// and state, the loopback listener, "start", the browser on the web site, the code
// from the listener, "redeem" (or "native/redeem"), an optional account step that the
// program finishes itself ("native/finish"), and the session or the linked provider.
// The same object serves consecutive attempts.
//
// Every method runs on the message thread. Replies and the listener's result are
// posted back to it with a weak reference and the attempt's generation, so results of
// an earlier attempt never reach a later one, nor a destroyed object.
class BrowserSignIn : private juce::Timer
{
public:
    using StateCallback = std::function<void (const juce::String& status, const juce::String& message)>;
    using SignedInCallback = std::function<void (const juce::String& username, const juce::String& accessToken,
                                                 const juce::String& uid, const juce::StringArray& models)>;
    using ReplyCallback = std::function<void (juce::var)>;
    // Sends one browser-auth request; onReply may run on any thread.
    using Transport = std::function<void (const juce::String& operation, const juce::var& body, ReplyCallback onReply)>;
    using BrowserOpener = std::function<bool (const juce::URL&)>;
    // Milliseconds on a monotonic clock; the program's is the high-resolution counter.
    using Clock = std::function<double()>;

    BrowserSignIn (StateCallback onState, SignedInCallback onSignedIn, Transport transport,
                   BrowserOpener openBrowser, Clock clock = {});
    ~BrowserSignIn() override;

    // Options, changed only while no attempt runs; they keep their value across attempts.
    bool accountConnection = false;        // link a provider to the signed-in account
    bool nativeAccountRequested = false;   // the service may hand the account step to us

    // provider: exactly "google" or "apple"; anything else, or a running attempt, is ignored.
    void start (const juce::String& pluginVersion, const juce::String& osName, const juce::String& provider);
    void cancel (bool notify);
    void finishAccount (const juce::String& username, const juce::String& password, bool create, bool acceptedTerms);
    void confirmAccountWithSession (const juce::String& confirmationToken);

    bool isActive() const noexcept { return active; }
    const juce::String& getProvider() const noexcept { return provider; }
    bool getCanCreate() const noexcept { return canCreate; }
    bool getAutomaticUsername() const noexcept { return automaticUsername; }
    bool getExistingEmail() const noexcept { return existingEmail; }
    bool hasPendingAccountStep() const noexcept { return continuation.isNotEmpty(); }
    // {"artistName", "photo", optional "generatedUsername"} of the last sign-in, or void.
    const juce::var& getProfile() const noexcept { return profile; }

    // The standard transport: one POST to the API's "/v1/auth/browser/<operation>" on
    // the background request pool. The session token is sent as a bearer token for
    // "start", "native/redeem" and "native/finish" only. onReply gets an object on a
    // pool thread, {"status":"network_error"} when no usable JSON object came back,
    // always with "http_status".
    static void requestWithSession (const juce::String& operation, const juce::var& body,
                                    ReplyCallback onReply, const juce::String& sessionToken);

    static constexpr int maxReplyBytes = 16384;
    static constexpr int maxSessionTokenLength = 512;
    static constexpr int tickIntervalMs = 250;

    // The 250 ms tick; public so a test with its own clock can tick by hand.
    void timerCallback() override;

private:
    enum class AccountAction { createOrLink, confirm };
    using ReplyHandler = void (BrowserSignIn::*) (const juce::var&);

    double now() const;
    bool report (const juce::String& status, const juce::String& message);   // false when the owner destroyed us
    void perform (const juce::String& operation, const juce::var& body, int forGeneration, ReplyHandler handler);
    void exchange();
    void fail (const juce::String& message);
    void complete (const juce::var& reply);
    void endAttempt (bool succeeded);
    bool beginAccountStep (const juce::String& message);   // false when the attempt ended meanwhile
    static bool isUsableSessionToken (const juce::String& token);   // fits a header and the length cap

    void handleStartReply (const juce::var& reply);
    void handleListenerResult (int forGeneration, const juce::String& code, bool denied);
    void handleRedeemReply (const juce::var& reply);
    void handleAccountReply (const juce::var& reply);
    void handleConfirmReply (const juce::var& reply);
    void handleAccountStepReply (const juce::var& reply, AccountAction action);

    juce::var redeemBody (bool forAccountStep) const;
    void clearCodes();

    BackgroundRequestPoolUser poolUser;
    StateCallback onState;
    SignedInCallback onSignedIn;
    Transport transport;
    BrowserOpener openBrowser;
    Clock clock;

    std::unique_ptr<BrowserAuthCallback> listener;
    BrowserSignInSite site;   // read from the setting once, when the attempt starts
    juce::String deviceCode, codeVerifier, stateToken, authorizationCode, redirectUri, continuation;
    juce::String provider;
    juce::var profile;
    bool nativeAccount = false;
    bool canCreate = false;
    bool automaticUsername = false;
    bool existingEmail = false;
    bool active = false;
    bool requestInFlight = false;
    int generation = 0;
    int redeemAttempts = 0;
    double deadlineMs = 0.0;
    double retryAtMs = 0.0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (BrowserSignIn)
    JUCE_DECLARE_NON_COPYABLE (BrowserSignIn)
};
} // namespace qorm
