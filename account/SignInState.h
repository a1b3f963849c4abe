#pragma once

#include "account/AccountApi.h"
#include "account/AccountRecord.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace qorm
{
// The editor's sign-in life without its widgets: what a new editor shows (the sign-in
// page, a "checking" restore of the saved session, or the signed-in editor), the
// periodic account refresh, a session the service no longer accepts, sign-in and
// sign-out. The editor's members of the same names forward here; what they show goes
// through SignInView, what they change of the processor through SignInProcessor.
//
// Message thread, except the three refresh callbacks: they run on a pool thread, test
// the processor's AccountRecord, store the balance and post the rest back. A posted
// step applies only while the editor lives and the token and both generations it was
// made under still hold.

// What the sign-in state reads and changes of its processor (message thread).
class SignInProcessor
{
public:
    virtual ~SignInProcessor() = default;

    virtual std::shared_ptr<AccountRecord> accountRecord() = 0;
    // The processor's session: empty while signed out and while a restore is checked.
    virtual juce::String accessToken() const = 0;
    virtual juce::String userName() const = 0;
    virtual void setSession (const juce::String& accessToken, const juce::String& userName) = 0;
    virtual void setServiceReachable (bool reachable) = 0;
    virtual bool isProcessing() const = 0;
    // Stores the limits document and recomputes the recording limit from it.
    virtual void storeProcessingLimits (const juce::var& limits) = 0;
    // No limits document; the recording limit back to 90 seconds.
    virtual void clearProcessingLimits() = 0;
    virtual void stopPlayback() = 0;
    virtual void switchMicrophoneOff() = 0;
    virtual void finalizePendingRecording() = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SignInProcessor)
};

// What the sign-in state shows through its editor (message thread).
class SignInView
{
public:
    virtual ~SignInView() = default;

    virtual void showLoginUi() = 0;
    virtual bool hasLoginUi() const = 0;
    virtual void dismissLoginUi() = 0;        // takes the sign-in page away and destroys it
    virtual void publishAuthState() = 0;      // the sign-in page shows the request state again
    virtual void showWorkspaceOpening() = 0;  // the connection overlay, opening, over the whole editor
    // The signed-in panels, their controls and the reachability check.
    virtual void buildSignedInUi() = 0;
    virtual void lockControlsWhileProcessing() = 0;
    virtual void showCredits (std::uint64_t balance) = 0;
    virtual void updateWorkspaceVisibility() = 0;
    virtual void startRefreshTimer (int intervalMs) = 0;
    virtual void stopRefreshTimer() = 0;
    // Clone and processing access and the vocal-preview policy, asked for again.
    virtual void refreshAccountAccess() = 0;
    virtual bool hasAudioRecoveryFor (const juce::String& token) const = 0;
    virtual void requestAudioRecovery() = 0;
    // Linked accounts: kept only when they belong to this account; all dropped.
    virtual void keepAccountConnectionsFor (const juce::String& accountId, const juce::String& token) = 0;
    virtual void dropAccountConnections() = 0;
    virtual void clearLiveTicket() = 0;
    // The cached account documents of the old account, each reset for no account.
    virtual void dropAccountDocuments() = 0;
    virtual void refreshWorkspaceCatalog() = 0;
    // True when the voice library was showing and is now left.
    virtual bool leaveVoiceLibrary() = 0;
};

class SignInState
{
public:
    using InfoRequest = std::function<void (const juce::String& userName, const juce::String& accessToken,
                                            AccountInfoSuccess, AccountFailure, AccountLimits)>;
    using Clock = std::function<double()>;   // milliseconds of the high-resolution counter

    static constexpr int timerIntervalMs = 5000;
    static constexpr double refreshIntervalMs = 30000.0;
    static constexpr const char* restoreFailedMessage = "Could not restore your session. Check your connection and sign in again.";
    static constexpr const char* sessionExpiredMessage = "Your session has expired. Sign in to continue.";
    static constexpr const char* keyringLockedMessage
        = "Your saved sign-in is in the desktop keyring, which is locked. Unlock it and open QORM again, or sign in.";
    static constexpr const char* checkingAction = "checking";

    // alive is the editor's flag, cleared first thing when it goes; this clears it too.
    SignInState (SignInProcessor& processor, SignInView& view, std::shared_ptr<std::atomic<bool>> alive,
                 InfoRequest infoRequest = {}, Clock clock = {});
    ~SignInState();

    void restoreSession();
    void loadLoggedInUi();
    void doUpdateAccountInfo (bool clearJobStatus);
    void signOut();
    void enterSignedInState (const juce::String& userName, const juce::String& accessToken, const juce::String& accountId);
    // The sign-in page reports a sign-in: false, and nothing changed, when already signed in.
    bool acceptPageSignIn (const juce::String& userName, const juce::String& accessToken, const juce::String& accountId);
    // The page's "accountChanged": a refresh now, or one more once the running one is done.
    void accountChanged();
    // The editor's 5000 ms timer: a refresh once 30000 ms have passed since the last.
    void timerTick();

    // Signed in, with a token that is the processor's session.
    bool isSignedIn() const;
    bool hasSignedInFlag() const noexcept { return signedIn; }
    const juce::String& getUserName() const noexcept { return userName; }
    const juce::String& getAccessToken() const noexcept { return accessToken; }
    const juce::String& getAccountId() const noexcept { return accountId; }
    bool isRefreshQueued() const noexcept { return refreshQueued; }   // test seam

    // Texts for the program's log, never holding a token; may be called on pool threads.
    std::function<void (const juce::String&)> diagnostic;

private:
    void diagnose (const juce::String& text) const;
    bool isCurrentHere (const RefreshStamp& stamp) const;
    void applyAccountInfo (const RefreshStamp& stamp, std::uint64_t balance, bool balanceChanged);
    void reportSessionRestoreFailure (const RefreshStamp& stamp);
    void handleExpiredSession (const RefreshStamp& stamp);

    SignInProcessor& processor;
    SignInView& view;
    const std::shared_ptr<AccountRecord> record;
    const std::shared_ptr<std::atomic<bool>> alive;
    const InfoRequest infoRequest;
    const Clock clock;

    bool signedIn = false, refreshQueued = false;
    juce::String userName, accessToken, accountId;
    double lastAccountRefreshMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE (SignInState)
};
} // namespace qorm
