#pragma once

#include "account/BrowserSignIn.h"
#include "core/BackgroundRequestPool.h"
#include "workspace/WorkspacePageChannel.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <optional>

namespace qorm
{
// The signed-out face of the editor: our sign-in page, served from memory, on JUCE's
// web browser with its native integration. It decides nothing about accounts: it
// checks what the page sends, hands a password sign-in to its owner's transport,
// drives one browser sign-in, and tells the page the outcomes. The account state the
// page shows (busy, notices, the form draft) comes from the owner's auth state
// provider. Only the resource root and its "index.html" may load.
//
// Message thread. The transports' and the online check's callbacks may come on any
// thread; they only post back, holding a safe pointer.
class LoginComponent : public juce::WebBrowserComponent
{
public:
    using SignedIn = BrowserSignIn::SignedInCallback;
    using OnlineCheck = std::function<void (std::function<void()> onOnline, std::function<void (const juce::String&)> onOffline)>;
    using SignInTransport = std::function<void (const juce::String& userName, const juce::String& password,
                                                std::function<void (juce::String accessToken, juce::String accountId, juce::StringArray models)> onSuccess,
                                                std::function<void (juce::String message)> onFailure)>;
    using AuthStateProvider = std::function<juce::var()>;
    using PageHandler = std::function<void (const juce::var& payload)>;

    // The clock (milliseconds of the high-resolution counter) and the one-shot delay the
    // providers request uses; empty parts are the program's own. Tests give their own.
    struct Timing
    {
        std::function<double()> now;
        std::function<void (int delayMs, std::function<void()> callback)> after;
    };

    static constexpr juce::uint32 backgroundColour = 0xff111317;
    static constexpr double providersIntervalMs = 60000.0;   // at most one providers request a minute
    static constexpr int providersTimeoutMs = 2000;
    static constexpr int presentationVersion = 1;

    // An empty browserRequest is the standard transport without a session.
    LoginComponent (SignedIn onSignedIn,
                    std::function<void()> showSignUpPage,
                    std::function<void()> showPasswordResetPage,
                    OnlineCheck checkOnline,
                    const juce::String& webView2LoaderPath,
                    SignInTransport signInTransport,
                    BrowserSignIn::Transport browserRequest,
                    BrowserSignIn::BrowserOpener openUrl,
                    Timing timing = {});
    ~LoginComponent() override;

    // The owner's account state and form handlers; publishes the state at once.
    void setAuthCallbacks (AuthStateProvider authStateProvider, PageHandler draftStore, PageHandler accountFormSubmit);
    // The auth state, the last browser sign-in state and the last providers to the page,
    // then a providers refresh when one is due.
    void publishAuthState();

    bool isPresented() const noexcept { return presented; }
    // The profile the browser sign-in kept of its last sign-in; void without one.
    juce::var browserProfile() const;

    // Called when the page announces its first painted frame, and when a reload
    // withdraws that.
    std::function<void()> onPresentationChanged;

    //==========================================================================
    static Options makeOptions (LoginComponent* owner, const juce::String& webView2LoaderPath,
                                const juce::String& presentationId);
    const Options& getOptions() const noexcept { return options; }   // test seam

    // The page's files by request path, copied out of memory; nothing for any other path.
    static std::optional<Resource> provideResource (const juce::String& path);

    // The build's platform word the page is given ("windows", "macos", "linux").
    static juce::String platformWord();

    //==========================================================================
    // Where messages to the page leave; tests put a page double here (nullptr: the
    // browser again).
    void setPageChannel (WorkspacePageChannel* channel) noexcept;   // test seam
    WorkspacePageChannel& browserChannel() noexcept { return browser; }   // test seam

    //==========================================================================
    // The page's events.
    void signIn (const juce::var& payload);
    void startBrowserSignIn (const juce::var& payload);
    void openAccountPage (const juce::var& payload);
    void onAuthPresented (const juce::var& payload, const juce::String& presentationId);
    void refreshBrowserProviders();

    //==========================================================================
    // juce::WebBrowserComponent.
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    bool pageAboutToLoad (const juce::String& url) override;
    bool pageLoadHadNetworkError (const juce::String& errorInfo) override;

private:
    class BrowserChannel final : public WorkspacePageChannel
    {
    public:
        explicit BrowserChannel (LoginComponent& ownerIn) : owner (ownerIn) {}
        void navigate (const juce::String& url) override;
        void runScript (const juce::String& script) override;
        void emitEvent (const juce::Identifier& name, const juce::var& payload, bool onlyWhenShowing) override;

    private:
        LoginComponent& owner;
    };

    struct Construction
    {
        juce::String presentationId;
        Options options;
    };
    LoginComponent (Construction&&, SignedIn, std::function<void()>, std::function<void()>, OnlineCheck, SignInTransport,
                    BrowserSignIn::Transport, BrowserSignIn::BrowserOpener, Timing);

    double now() const;
    bool authStateSays (const char* flag) const;   // the provider's document has the flag true
    void emit (const juce::Identifier& name, const juce::var& payload);
    void sendSignInResult (const juce::String& status, const juce::String& message);
    void onBrowserSignInState (const juce::String& status, const juce::String& message);
    void onBrowserSignedIn (const juce::String& userName, const juce::String& accessToken,
                            const juce::String& accountId, const juce::StringArray& models);
    void onBrowserProviders (double requestIdentity, const juce::var& answer);
    void notePageMessage (const char* name, const juce::var& payload);

    // Declared so that destruction runs in the reverse order: the view goes before what it calls.
    const Options options;
    BrowserChannel browser { *this };
    WorkspacePageChannel* channel = &browser;
    const Timing timing;

    BackgroundRequestPoolUser poolUser;
    SignedIn onSignedIn;
    std::function<void()> showSignUpPage, showPasswordResetPage;
    OnlineCheck checkOnline;
    SignInTransport signInTransport;
    BrowserSignIn::BrowserOpener openUrl;
    const bool browserSignInSupported = true;
    BrowserSignIn::Transport browserRequest;
    std::unique_ptr<BrowserSignIn> browserSignIn;
    juce::var lastBrowserSignInState;
    juce::var lastProviders;
    juce::StringArray availableProviders;
    bool providersRequestInFlight = false;
    double providersRequestedAt = -providersIntervalMs;   // so the first request goes out at once
    bool signInBusy = false;
    bool presented = false;
    juce::var lastSignInResult;
    AuthStateProvider authStateProvider;
    PageHandler draftStore;
    PageHandler accountFormSubmit;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoginComponent)
};
} // namespace qorm
