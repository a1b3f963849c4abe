/*
 * Lets a SignInState run without an editor, a processor or a network. The fake processor and view
 * write their calls into one StepLog and keep the values tests read back, while FakeAccountInfo
 * holds every account request until a test answers it by index. SignInFixture ties them together:
 * a test prepares the session, calls openEditor(), answers the requests, and then checks the log,
 * the fakes and the shared AccountRecord. Answers come from another thread, so what they post to
 * the message thread takes effect only when messages are pumped.
 */
#pragma once

#include "account/AccountFiles.h"
#include "account/SignInState.h"
#include "core/BackgroundRequestPool.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace qorm::test
{
// One log for both fakes, so the order of what the editor shows and what it asks of
// the processor can be read together.
struct StepLog
{
    juce::StringArray steps;
    void add (const juce::String& step) { steps.add (step); }
    bool has (const juce::String& step) const { return steps.contains (step); }
    int count (const juce::String& step) const
    {
        int n = 0;
        for (const auto& s : steps)
            n += s == step ? 1 : 0;
        return n;
    }
};

class FakeSignInProcessor final : public SignInProcessor
{
public:
    explicit FakeSignInProcessor (StepLog& l) : log (l) {}
    // The record is shared and can outlive this object; the flag tells its other holders that the
    // processor is gone.
    ~FakeSignInProcessor() override { record->generations.processorAlive.store (false); }

    std::shared_ptr<AccountRecord> accountRecord() override { return record; }
    juce::String accessToken() const override { return token; }
    juce::String userName() const override { return user; }
    // The log line carries the token itself, as in "session tok-1", or "session cleared" for an
    // empty one.
    void setSession (const juce::String& t, const juce::String& u) override
    {
        token = t;
        user = u;
        log.add ("session " + (t.isEmpty() ? juce::String ("cleared") : t));
    }
    void setServiceReachable (bool r) override
    {
        reachable = r;
        log.add (r ? "reachable" : "unreachable");
    }
    bool isProcessing() const override { return processing; }
    void storeProcessingLimits (const juce::var& l) override
    {
        limits = l;
        log.add ("limits " + juce::JSON::toString (l, true));
    }
    // The 90 differs from the initial 600, so a test can tell that the limits were cleared.
    // Storing limits leaves maxRecordingSeconds alone.
    void clearProcessingLimits() override
    {
        limits = juce::var();
        maxRecordingSeconds = 90;
        log.add ("limits cleared");
    }
    void stopPlayback() override { log.add ("stop playback"); }
    void switchMicrophoneOff() override { log.add ("microphone off"); }
    void finalizePendingRecording() override { log.add ("finalise recording"); }

    StepLog& log;
    std::shared_ptr<AccountRecord> record = std::make_shared<AccountRecord>();
    juce::String token, user;
    // Empty until something reports reachability, which lets a test tell "reported unreachable"
    // from "not reported".
    std::optional<bool> reachable;
    bool processing = false;
    juce::var limits;
    int maxRecordingSeconds = 600;
};

class FakeSignInView final : public SignInView
{
public:
    explicit FakeSignInView (StepLog& l) : log (l) {}

    void showLoginUi() override { loginShown = true; log.add ("login page"); }
    bool hasLoginUi() const override { return loginShown; }
    void dismissLoginUi() override { loginShown = false; log.add ("login page gone"); }
    void publishAuthState() override { log.add ("auth state"); }
    void showWorkspaceOpening() override { log.add ("opening"); }
    void buildSignedInUi() override { log.add ("panels"); }
    void lockControlsWhileProcessing() override { log.add ("controls locked"); }
    void showCredits (std::uint64_t balance) override { credits = balance; log.add ("credits " + juce::String (balance)); }
    void updateWorkspaceVisibility() override { log.add ("visibility"); }
    void startRefreshTimer (int ms) override { timerMs = ms; log.add ("timer on"); }
    void stopRefreshTimer() override { timerMs = 0; log.add ("timer off"); }
    void refreshAccountAccess() override { log.add ("access"); }
    bool hasAudioRecoveryFor (const juce::String& token) const override { return token == recoveryOwner; }
    void requestAudioRecovery() override { log.add ("recovery"); }
    void keepAccountConnectionsFor (const juce::String& id, const juce::String&) override { log.add ("connections of " + id); }
    void dropAccountConnections() override { log.add ("connections dropped"); }
    void clearLiveTicket() override { log.add ("live ticket cleared"); }
    void dropAccountDocuments() override { log.add ("documents dropped"); }
    void refreshWorkspaceCatalog() override { log.add ("catalog"); }
    // Returns whether the library was shown and hides it in the same step, so a second call
    // returns false.
    bool leaveVoiceLibrary() override
    {
        log.add ("library left");
        return std::exchange (libraryShown, false);
    }

    StepLog& log;
    bool loginShown = false, libraryShown = false;
    std::optional<std::uint64_t> credits;
    int timerMs = 0;
    juce::String recoveryOwner;
};

// getInfo without a network: each call is kept until the test answers it, on a
// thread of its own as the pool would.
class FakeAccountInfo
{
public:
    // The callbacks stay here after an answer, so a test may answer the same call again, for
    // instance with a late failure after a success.
    struct Call
    {
        juce::String userName, token;
        AccountInfoSuccess onSuccess;
        AccountFailure onFailure;
        AccountLimits onLimits;
    };

    SignInState::InfoRequest request()
    {
        return [this] (const juce::String& user, const juce::String& token, AccountInfoSuccess ok, AccountFailure failed,
                       AccountLimits limits)
        {
            calls.push_back ({ user, token, std::move (ok), std::move (failed), std::move (limits) });
        };
    }

    // deliver false leaves what the answer posted in the queue.
    void succeed (size_t index, std::uint64_t balance, const juce::var& limits = {}, bool deliver = true)
    {
        // The lambda refers to an element of calls, which holds as long as the callbacks only post
        // their work: a new request made on the answering thread would append to calls and could
        // move that element.
        onThread ([&call = calls.at (index), balance, limits]
        {
            // Limits go out before the balance, so whatever success triggers finds them already
            // delivered.
            if (call.onLimits)
                call.onLimits (limits);
            call.onSuccess (balance, {});
        }, deliver);
    }

    void fail (size_t index, const juce::String& failure)
    {
        onThread ([&call = calls.at (index), failure] { call.onFailure (failure); }, true);
    }

    std::vector<Call> calls;

private:
    // Joining first guarantees that everything the answer posted is queued before messages are
    // pumped. Without delivery the posts wait, which lets a test start something else ahead of
    // them.
    static void onThread (std::function<void()> answer, bool deliver)
    {
        std::thread (std::move (answer)).join();
        if (deliver)
            pumpMessagesFor (20);
    }
};

// A sign-in state over the fakes, as a new editor window makes one.
struct SignInFixture
{
    // What a new editor does first: make its sign-in state and restore the session.
    SignInState& openEditor()
    {
        // The old state goes first, as a closed window does; assigning alone would build the new
        // one while the old still existed. References returned by an earlier call dangle from here
        // on.
        state.reset();
        state = std::make_unique<SignInState> (processor, view, nullptr, infoRequest, [this] { return nowMs; });
        // Set before restoreSession() so that messages from the restore are kept too. The lock is
        // there because answers run on other threads and may report from them.
        state->diagnostic = [this] (const juce::String& text)
        {
            const std::lock_guard<std::mutex> lock (diagnosticsLock);
            diagnostics.add (text);
        };
        state->restoreSession();
        return *state;
    }

    // The processor's session, as a sign-in in another editor left it.
    void signInProcessor (const juce::String& user, const juce::String& token)
    {
        // Writes the fields directly instead of through setSession(), so no step is logged. The
        // record gets the same token, keeping it in line with the processor's.
        processor.token = token;
        processor.user = user;
        processor.record->exchangeStateToken (token);
    }

    juce::String joinedDiagnostics()
    {
        const std::lock_guard<std::mutex> lock (diagnosticsLock);
        return diagnostics.joinIntoString ("\n");
    }

    // Destruction runs from the bottom up: state goes first, while the fakes it refers to and the
    // diagnostics it writes to still exist, and the home and pool go last.
    TempHome home;
    BackgroundRequestPoolUser pool;
    StepLog log;
    FakeSignInProcessor processor { log };
    FakeSignInView view { log };
    FakeAccountInfo info;
    // Read at each openEditor(), so a replacement must be in place before the editor is opened.
    SignInState::InfoRequest infoRequest = info.request();   // getInfo, for a test against the stand-in
    double nowMs = 1000.0;
    std::mutex diagnosticsLock;
    juce::StringArray diagnostics;
    std::unique_ptr<SignInState> state;
};
} // namespace qorm::test
