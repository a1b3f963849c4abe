#pragma once

#include "account/BrowserSignIn.h"
#include "core/BackgroundRequestPool.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace qorm
{
// The Google and Apple accounts linked to one signed-in account: the list the service
// keeps, a connect flow (a browser sign-in that links a provider), a verify flow (a
// sign-in with an already linked provider, when the service wants the account
// confirmed), the photo the page may offer as profile photo, and the phase the page
// shows. Message thread only; the list is read and checked on the background pool.
class AccountConnections
{
public:
    using ReadCompletion = std::function<void (int status, juce::var reply)>;   // runs on a pool thread
    using Reader = std::function<void (ReadCompletion)>;
    using Transport = BrowserSignIn::Transport;
    using BrowserOpener = BrowserSignIn::BrowserOpener;

    // An empty transport sends through BrowserSignIn::requestWithSession with accessToken.
    AccountConnections (const juce::String& userName, const juce::String& accountId, const juce::String& accessToken,
                        std::function<void()> onChange, Reader reader, Transport transport, BrowserOpener openBrowser,
                        bool preview);
    ~AccountConnections();

    bool isFor (const juce::String& accountId, const juce::String& accessToken) const;
    juce::var getState() const;

    // POST "/v1/auth/social/connections" on the pool; the completion gets the status
    // (0 without a connection) and the parsed reply (void when none, or over the cap).
    static void read (const juce::String& accessToken, bool privateTest, ReadCompletion completion);

    void refresh();
    void start (const juce::String& provider, const juce::String& pluginVersion, const juce::String& osName);
    void verifyWith (const juce::String& provider);
    void offerPhoto (const juce::String& provider, bool fromConnection);
    void cancel();
    void dismissPhotoOffer();
    bool hasProvider (const juce::String& provider, bool mustBeConnected) const;

    // The running connect flow, for the password confirmation; null when none.
    BrowserSignIn* getConnectFlow() const noexcept { return connectFlow.get(); }
    bool isVerifying() const noexcept { return verifyFlow != nullptr && verifyFlow->isActive(); }
    bool awaitsAccountStep() const noexcept;
    const juce::String& getUserName() const noexcept { return userName; }

    static constexpr int maxReplyBytes = 270000;

private:
    void applyRefreshResult (int forGeneration, const juce::var& list, int status, const juce::String& uid);
    void connectFlowState (const juce::String& status, const juce::String& flowMessage);
    void verifyFlowState (const juce::String& status);
    void verifyFlowSignedIn (const juce::String& user, const juce::String& token, const juce::String& uid);
    void changed() const;

    BackgroundRequestPoolUser poolUser;
    const juce::String userName;
    juce::String accountId;
    const juce::String accessToken;
    juce::String provider;
    juce::String phase { "idle" };
    juce::String message;
    juce::String pluginVersion, osName;
    std::function<void()> onChange;
    Reader reader;
    Transport transport;
    BrowserOpener openBrowser;
    juce::var providers { juce::Array<juce::var>() };
    juce::var photoOffer;
    std::unique_ptr<BrowserSignIn> connectFlow, verifyFlow;
    const bool preview;
    bool supported = false;
    bool loaded = false;
    bool loading = false;
    bool pendingPhotoOffer = false;
    int generation = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AccountConnections)
    JUCE_DECLARE_NON_COPYABLE (AccountConnections)
};

// The service's list, checked whole: {"status":"success", "account_connection":true,
// "providers":[at most two of {"provider":"google"|"apple", "connected":bool,
// "photo": "" or a PNG data URL}]}, no provider twice. Void when anything fails.
// Decodes the photos, so it runs on the pool.
juce::var parseAccountConnections (const juce::var& reply);
} // namespace qorm
