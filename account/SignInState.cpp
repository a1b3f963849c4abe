/*
 * Runs the signed-in state of one editor: it restores a saved session, takes over a new sign-in,
 * refreshes the account information and signs out. The session lives in three places, this object,
 * the processor and the shared record, and the record carries messages and drafts on to the next
 * editor. Each refresh is stamped with two generations and the token, so its reply is dropped once
 * a sign-out or a newer refresh has overtaken it. Replies arrive on a pool thread, and changes to
 * this object are posted to the message thread.
 */
#include "account/SignInState.h"

#include "account/AccountFiles.h"
#include "core/JsonValues.h"

#include <juce_events/juce_events.h>

namespace qorm
{
namespace
{
using Diagnostic = std::function<void (const juce::String&)>;

// A posted refresh step finds its state only while the editor lives: the editor
// clears the flag before anything of it goes, and both run on the message thread.
void postToState (const std::shared_ptr<std::atomic<bool>>& alive, SignInState* state,
                  std::function<void (SignInState&)> step)
{
    // The flag is captured as a shared pointer and outlives the state; the raw state pointer may
    // be used only after the flag has been read as true.
    juce::MessageManager::callAsync ([alive, state, step = std::move (step)]
    {
        if (alive->load())
            step (*state);
    });
}

// A free function over a copied sink, so that pool callbacks can report without touching a
// SignInState that may be gone.
void diagnoseWith (const Diagnostic& sink, const juce::String& text)
{
    if (sink != nullptr)
        sink (text);
}
} // namespace

// Null arguments select the real behaviour: an own alive flag, getInfo and the system's
// millisecond counter. Passing others lets a caller control the requests and the time.
SignInState::SignInState (SignInProcessor& p, SignInView& v, std::shared_ptr<std::atomic<bool>> aliveFlag,
                          InfoRequest request, Clock now)
    : processor (p),
      view (v),
      record (p.accountRecord()),
      alive (aliveFlag != nullptr ? std::move (aliveFlag) : std::make_shared<std::atomic<bool>> (true)),
      infoRequest (request != nullptr ? std::move (request) : InfoRequest (getInfo)),
      clock (now != nullptr ? std::move (now) : Clock (juce::Time::getMillisecondCounterHiRes))
{
}

SignInState::~SignInState()
{
    alive->store (false);
}

void SignInState::diagnose (const juce::String& text) const
{
    diagnoseWith (diagnostic, text);
}

bool SignInState::isSignedIn() const
{
    // During a restore from the file signedIn is already true, but the processor has no matching
    // token until the first refresh succeeds. This therefore tells a confirmed session from one
    // still being checked.
    return signedIn && accessToken.isNotEmpty() && accessToken == processor.accessToken();
}

//==============================================================================
void SignInState::restoreSession()
{
    diagnose ("Loading logged out UI");
    const auto draftView = isJsonObject (record->pageDraft) ? readAsText (record->pageDraft["view"]) : juce::String();

    if (processor.accessToken().isEmpty())
    {
        // A request of the sign-in page is running or has an outcome to show. A failed
        // restore's own notice does not count: the next editor tries the saved session again.
        const bool restoreNotice = record->action == checkingAction;
        if ((record->requestBusy && ! restoreNotice) || record->requestSucceeded
            || (record->message.isNotEmpty() && ! restoreNotice))
            return view.showLoginUi();
        // A sign-up or reset form left half filled goes before the saved session. A "signin" draft
        // does not, so the restore carries on.
        if (draftView == "signup" || draftView == "reset")
            return view.showLoginUi();
    }

    juce::String fileProblem;
    auto [user, token] = readSessionFile (&fileProblem);
    if (fileProblem.isNotEmpty())
        diagnose (fileProblem);
    const auto processorToken = processor.accessToken(), processorUser = processor.userName();
    const bool processorSession = processorToken.isNotEmpty() && processorUser.isNotEmpty();
    // A session the processor already holds wins over the file, which may be missing, unreadable
    // or older.
    if (processorSession)
        std::tie (user, token) = std::make_pair (processorUser, processorToken);

    record->exchangeStateToken (token);

    if (user.isEmpty() || token.isEmpty())
    {
        diagnose ("no saved username or token");
        if (fileProblem == keyringLockedDiagnostic)
        {
            // Counts as the restore's own notice: the next editor tries the file again.
            record->action = checkingAction;
            record->message = keyringLockedMessage;
        }
        return view.showLoginUi();
    }

    diagnose ("Found saved QORM session.");
    userName = user;
    accessToken = token;
    // The account's identity comes back with its session: support requests and the
    // per-account downloads need it before the user signs in again.
    accountId = processorSession ? record->accountId : juce::String();
    // Also reached for a processor session whose record has no account id yet.
    if (accountId.isEmpty())
        accountId = readSessionAccount (token);
    signedIn = true;

    if (processorToken != token)
    {
        // The token comes from the file: the page shows the check while the first refresh runs.
        record->requestBusy = true;
        record->action = checkingAction;
        record->message = {};
        view.showLoginUi();
    }

    loadLoggedInUi();
}

void SignInState::enterSignedInState (const juce::String& user, const juce::String& token, const juce::String& account)
{
    // Without a token nothing changes, and a page already shown stays as it is.
    if (token.isEmpty())
        return;

    view.keepAccountConnectionsFor (account, token);
    view.showWorkspaceOpening();

    userName = user;
    accessToken = token;
    accountId = account;
    signedIn = true;

    // The record and the processor must both have the token before loadLoggedInUi sends the first
    // refresh, whose replies are checked against it.
    record->exchangeStateToken (token);
    processor.setSession (token, user);
    record->accountId = account;
    processor.setServiceReachable (true);

    // A failed save does not undo the sign-in: the session goes on in memory but may not be found
    // at the next start. If the session file fails, the account file is not attempted.
    if (! writeSessionFile (user, token) || ! writeSessionAccount (token, account))
        diagnose ("The session could not be saved.");

    if (view.hasLoginUi())
        view.dismissLoginUi();

    loadLoggedInUi();
    view.updateWorkspaceVisibility();
}

bool SignInState::acceptPageSignIn (const juce::String& user, const juce::String& token, const juce::String& account)
{
    // Tests the flag and not isSignedIn(), so a page sign-in is also refused while a restore is
    // being checked. A failed restore clears the flag and opens the way again.
    if (signedIn)
    {
        diagnose ("Login success callback ignored: already logged in.");
        return false;
    }
    enterSignedInState (user, token, account);
    return true;
}

void SignInState::loadLoggedInUi()
{
    view.buildSignedInUi();
    // Refreshes at once; the timer then starts counting from this moment.
    doUpdateAccountInfo (true);
    view.updateWorkspaceVisibility();
    lastAccountRefreshMs = clock();
    view.startRefreshTimer (timerIntervalMs);
    if (processor.isProcessing())
    {
        diagnose ("uploading now block engaged - process - record - library buttons disabled");
        view.lockControlsWhileProcessing();
    }
}

void SignInState::timerTick()
{
    const auto now = clock();
    // The timer ticks more often than a refresh is due, or may do so, and this test sets the real
    // interval. An elapsed time equal to the interval already refreshes.
    if (now - lastAccountRefreshMs < refreshIntervalMs)
        return;
    doUpdateAccountInfo (true);
    lastAccountRefreshMs = now;
}

void SignInState::accountChanged()
{
    // Changes during a running refresh are merged: three of them set the flag once, and
    // applyAccountInfo then sends a single further refresh that sees them all.
    if (record->refreshPending)
        refreshQueued = true;
    else
        doUpdateAccountInfo (false);
}

//==============================================================================
void SignInState::doUpdateAccountInfo (bool clearJobStatus)
{
    // isSignedIn() would be wrong here, since a restore needs this very refresh to become
    // confirmed.
    if (! signedIn || accessToken.isEmpty())
        return;

    record->refreshPending = true;
    RefreshStamp stamp;
    // The new number makes earlier refreshes stale: if refresh 8 starts while 7 is in flight, the
    // reply to 7 no longer matches and is dropped. The sign-in number is only read, because a
    // refresh must not disturb sign-in requests.
    stamp.refreshGeneration = ++record->generations.refresh;
    stamp.requestGeneration = record->generations.signIn.load();
    stamp.token = accessToken;

    // The callbacks run on a pool thread: they use nothing but their captures.
    auto onLimits = [processorRef = juce::WeakReference<SignInProcessor> (&processor), record = record, stamp] (const juce::var& limits)
    {
        if (! record->isCurrent (stamp))
            return;
        juce::MessageManager::callAsync ([processorRef, record, stamp, limits]
        {
            // Tested again because a sign-out can come between the post and this call. The limits
            // belong to the processor, so a weak reference to it guards them, and they are stored
            // even when the editor has closed.
            if (auto* p = processorRef.get(); p != nullptr && record->isCurrent (stamp))
                p->storeProcessingLimits (limits);
        });
    };

    auto onSuccess = [record = record, alive = alive, self = this, stamp, clearJobStatus, sink = diagnostic] (std::uint64_t balance, const juce::StringArray&)
    {
        // Stores the balance before looking at the editor, so the record is up to date for the
        // next one. The old balance comes back for the comparison below, and nothing comes back
        // for a stale stamp.
        const auto previous = record->storeBalanceIfCurrent (stamp, balance);
        if (! previous.has_value())
            return;
        diagnoseWith (sink, "Auto getInfo successful");
        if (! alive->load())
            return;
        // A balance of 0 keeps the job status, as does a refresh started by accountChanged, which
        // passes false.
        if (clearJobStatus && balance != 0)
            record->clearJobStatusIfCurrent (stamp);
        postToState (alive, self, [stamp, balance, changed = balance != *previous] (SignInState& state)
        {
            state.applyAccountInfo (stamp, balance, changed);
        });
    };

    auto onFailure = [record = record, alive = alive, self = this, stamp, sink = diagnostic] (const juce::String& failure)
    {
        if (! record->isCurrent (stamp))
            return;
        if (! alive->load())
            return diagnoseWith (sink, "Auto getInfo failed because the editor was destroyed.");

        // Only this failure text leaves the session alone. Any other one is taken as the service's
        // refusal of the session and leads to a sign-out.
        if (failure == accountRequestFailed)
        {
            diagnoseWith (sink, "Auto getInfo failed due to a network request issue, not logging user out.");
            postToState (alive, self, [stamp] (SignInState& state) { state.reportSessionRestoreFailure (stamp); });
        }
        else
        {
            diagnoseWith (sink, "Will log user out due to auto getInfo failure: " + failure);
            postToState (alive, self, [stamp] (SignInState& state) { state.handleExpiredSession (stamp); });
        }
    };

    infoRequest (userName, accessToken, std::move (onSuccess), std::move (onFailure), std::move (onLimits));
}

// Used by the posted steps on the message thread, where a sign-out or a newer refresh may have
// come in since the pool thread made its own check.
bool SignInState::isCurrentHere (const RefreshStamp& stamp) const
{
    // The editor's token stands in for the processor's state token: a restore keeps it here only.
    return accessToken == stamp.token && record->generations.processorAlive.load()
           && record->generations.signIn.load() == stamp.requestGeneration
           && record->generations.refresh.load() == stamp.refreshGeneration;
}

void SignInState::applyAccountInfo (const RefreshStamp& stamp, std::uint64_t balance, bool balanceChanged)
{
    if (! isCurrentHere (stamp))
        return;

    // While a job is being processed the reachable flag is left to that job; the failure path does
    // the same.
    if (! processor.isProcessing())
        processor.setServiceReachable (true);
    view.showCredits (balance);

    // Must be read before setSession below, which makes isSignedIn() true. Read later, a restore
    // would look like an ordinary refresh and its sign-in page would stay open.
    const bool wasSignedIn = isSignedIn();
    record->refreshPending = false;
    processor.setSession (stamp.token, userName);
    record->accountId = accountId;

    if (! wasSignedIn)
    {
        // This refresh completed a restore.
        record->requestBusy = false;
        if (view.hasLoginUi())
            view.dismissLoginUi();
    }

    view.refreshAccountAccess();
    view.updateWorkspaceVisibility();

    // An unchanged balance asks for recovery only if an account change was queued or the view has
    // none for this token yet.
    if (balanceChanged || refreshQueued || ! view.hasAudioRecoveryFor (stamp.token))
        view.requestAudioRecovery();

    if (refreshQueued)
    {
        // Cleared before the call, so that a change arriving during the new refresh can queue
        // another. Passing false keeps the job status.
        refreshQueued = false;
        doUpdateAccountInfo (false);
    }
}

void SignInState::reportSessionRestoreFailure (const RefreshStamp& stamp)
{
    if (! isCurrentHere (stamp))
        return;

    if (! processor.isProcessing())
        processor.setServiceReachable (false);
    record->refreshPending = false;
    // No follow-up is sent after a network failure; the queued change is picked up by the next
    // refresh.
    refreshQueued = false;

    // A signed-in editor stays signed in; its next refresh tries again.
    if (isSignedIn())
        return;
    // The token and the session files stay, but further timer ticks send nothing while this is
    // false. The record's action is still checkingAction from the restore, so the next editor sees
    // this message as a restore notice and tries again.
    signedIn = false;
    record->requestBusy = false;
    record->message = restoreFailedMessage;
    view.publishAuthState();
    view.updateWorkspaceVisibility();
}

void SignInState::handleExpiredSession (const RefreshStamp& stamp)
{
    if (! isCurrentHere (stamp))
        return;

    // The order matters: signOut empties the record's message, so the reason is set afterwards and
    // then published to the page that signOut has just opened.
    signOut();
    record->message = sessionExpiredMessage;
    view.publishAuthState();
}

// Clears the session in this object, the record and the processor before it shows the sign-in
// page, so the page and the workspace are updated from the signed-out state.
void SignInState::signOut()
{
    view.dropAccountConnections();
    view.clearLiveTicket();
    refreshQueued = false;
    view.stopRefreshTimer();

    signedIn = false;
    accessToken = {};
    record->exchangeStateToken ({});

    processor.clearProcessingLimits();

    userName = {};
    record->creditBalance.store (0);

    processor.setSession ({}, {});
    record->accountId = {};
    record->refreshPending = false;

    view.dropAccountDocuments();

    // restoreSession reads these fields to choose what to show, so leftovers would keep the next
    // editor on an old outcome.
    record->requestBusy = false;
    record->requestSucceeded = false;
    record->message = {};
    ++record->generations.signIn;   // every reply still in flight is dropped
    // Keeps the form text of this user from showing up for the next one.
    record->pageDraft = juce::var();
    record->action = {};

    processor.stopPlayback();
    processor.switchMicrophoneOff();
    processor.finalizePendingRecording();

    view.updateWorkspaceVisibility();
    view.refreshWorkspaceCatalog();

    // Without this the next restoreSession would find the saved token and sign the user in again.
    deleteSessionFiles();
    diagnose ("file delete");

    if (view.leaveVoiceLibrary())
        diagnose (" web browser is visible - close web browser");

    view.showLoginUi();
    view.updateWorkspaceVisibility();
    diagnose ("show login ui");
}
} // namespace qorm
