/*
 * Covers the sign-in state's rules with every account answer under the test's control. The first
 * group follows a session through its life: what a new editor finds, how a saved session is
 * restored or refused, and what sign-out undoes. The SignInStateRefresh group covers the refreshes
 * within it: their timing, which answers still count, and what remains when the editor has closed.
 * Requests are answered by their index in info.calls, counted from 0 in the order they started, so
 * an extra or missing refresh shifts the later indexes.
 */
#include "tests/account/SignInStateFixture.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using test::SignInFixture;

constexpr auto restoreFailed = "Could not restore your session. Check your connection and sign in again.";
constexpr auto expired = "Your session has expired. Sign in to continue.";

// The var takes a counted reference to the new object, so nothing here needs to delete it.
juce::var draftWithView (const juce::String& view)
{
    auto* draft = new juce::DynamicObject();
    draft->setProperty ("view", view);
    return juce::var (draft);
}

// The processor's session wins over the file. The file is tried only when the sign-in page has
// nothing of its own to preserve: no notice, no running sign-in, no fresh sign-up, no reset or
// sign-up form. A busy record whose action is "checking" does not count as a running sign-in; it
// is a restore the next editor takes up again.
TEST (SignInState, ANewEditorShowsWhatTheSessionAllows)
{
    enum class Shown { signedOut, restoring, signedIn };
    struct Case
    {
        const char* name;
        std::function<void (SignInFixture&)> setUp;
        Shown shown;
        const char* refreshedWith;   // the token of the refresh started, or none
    };
    // File and processor use different names and tokens, so the refresh shows which of the two
    // sessions was chosen.
    const auto fileOfBob = [] (SignInFixture&) { ASSERT_TRUE (writeSessionFile ("bob", "tok-file")); };
    const Case cases[] = {
        { "processor signed in, a file of another user",
          [&] (SignInFixture& f) { fileOfBob (f); f.signInProcessor ("ada", "tok-proc"); }, Shown::signedIn, "tok-proc" },
        { "processor signed in, no file", [] (SignInFixture& f) { f.signInProcessor ("ada", "tok-proc"); }, Shown::signedIn, "tok-proc" },
        { "a valid file only", fileOfBob, Shown::restoring, "tok-file" },
        { "a restore left unfinished by a closed editor",
          [&] (SignInFixture& f) { fileOfBob (f); f.processor.record->requestBusy = true; f.processor.record->action = "checking"; },
          Shown::restoring, "tok-file" },
        { "no file", [] (SignInFixture&) {}, Shown::signedOut, "" },
        { "the page shows a notice",
          [&] (SignInFixture& f) { fileOfBob (f); f.processor.record->message = "Invalid username or password"; }, Shown::signedOut, "" },
        { "a sign-in request is running",
          [&] (SignInFixture& f) { fileOfBob (f); f.processor.record->requestBusy = true; f.processor.record->action = "signin"; },
          Shown::signedOut, "" },
        { "a sign-up just succeeded", [&] (SignInFixture& f) { fileOfBob (f); f.processor.record->requestSucceeded = true; }, Shown::signedOut, "" },
        { "the page is on the reset form", [&] (SignInFixture& f) { fileOfBob (f); f.processor.record->pageDraft = draftWithView ("reset"); }, Shown::signedOut, "" },
        { "the page is on the sign-up form", [&] (SignInFixture& f) { fileOfBob (f); f.processor.record->pageDraft = draftWithView ("signup"); }, Shown::signedOut, "" },
    };

    for (const auto& c : cases)
    {
        SignInFixture f;
        c.setUp (f);
        // Taken before the editor opens, because a signed-out start must leave the page's notice
        // and draft as they were.
        const auto messageBefore = f.processor.record->message;
        const auto draftBefore = juce::JSON::toString (f.processor.record->pageDraft);
        auto& state = f.openEditor();

        // Restoring lies between the two states: the flag is set, the panels are built and the
        // timer runs, but isSignedIn() stays false and the sign-in page stays up until the token
        // has been checked.
        EXPECT_EQ (state.hasSignedInFlag(), c.shown != Shown::signedOut) << c.name;
        EXPECT_EQ (state.isSignedIn(), c.shown == Shown::signedIn) << c.name;
        EXPECT_EQ (f.view.loginShown, c.shown != Shown::signedIn) << c.name;
        EXPECT_EQ (f.log.has ("panels"), c.shown != Shown::signedOut) << c.name;
        EXPECT_EQ (f.view.timerMs, c.shown != Shown::signedOut ? 5000 : 0) << c.name;
        // The count is asserted, not just expected, because the lines below index into calls.
        ASSERT_EQ (f.info.calls.size(), juce::String (c.refreshedWith).isEmpty() ? 0u : 1u) << c.name;
        if (! f.info.calls.empty())
        {
            EXPECT_EQ (f.info.calls[0].token, c.refreshedWith) << c.name;
            EXPECT_EQ (f.info.calls[0].userName, c.shown == Shown::signedIn ? "ada" : "bob") << c.name;
            EXPECT_TRUE (f.processor.record->refreshPending) << c.name;
        }

        if (c.shown == Shown::restoring)
        {
            EXPECT_TRUE (f.processor.record->requestBusy) << c.name;
            EXPECT_EQ (f.processor.record->action, "checking") << c.name;
            EXPECT_EQ (f.processor.record->getStateToken(), "tok-file") << c.name;
            EXPECT_TRUE (f.processor.token.isEmpty()) << "the token is the editor's only until it is checked: " << c.name;
        }
        if (c.shown == Shown::signedOut)
        {
            EXPECT_EQ (f.processor.record->message, messageBefore) << c.name;
            EXPECT_EQ (juce::JSON::toString (f.processor.record->pageDraft), draftBefore) << c.name;
        }
        if (c.shown == Shown::signedIn)
        {
            EXPECT_EQ (state.getUserName(), "ada") << c.name;
        }
    }
}

TEST (SignInState, ARestoreCompletesWithItsFirstRefresh)
{
    SignInFixture f;
    ASSERT_TRUE (writeSessionFile ("bob", "tok-file"));
    // A status text left from earlier, so that its clearing by the first answer can be seen.
    f.processor.record->setJobStatusText ("Result ready");
    auto& state = f.openEditor();

    // This one answer moves the token from the editor to the processor, takes the sign-in page
    // down and stores balance and limits.
    f.info.succeed (0, 42, juce::JSON::parse (R"({"max_seconds": 300})"));

    EXPECT_TRUE (state.isSignedIn());
    EXPECT_EQ (f.processor.token, "tok-file");
    EXPECT_EQ (f.processor.user, "bob");
    EXPECT_FALSE (f.view.loginShown);
    EXPECT_FALSE (f.processor.record->requestBusy);
    EXPECT_FALSE (f.processor.record->refreshPending);
    EXPECT_EQ (f.processor.record->creditBalance.load(), 42u);
    EXPECT_EQ (f.view.credits, std::optional<std::uint64_t> (42));
    EXPECT_EQ (f.processor.reachable, std::optional<bool> (true));
    EXPECT_EQ (juce::JSON::toString (f.processor.limits, true), R"({"max_seconds": 300})");
    EXPECT_EQ (f.processor.record->getJobStatusText(), "") << "a balance other than 0 clears the status line";
    EXPECT_TRUE (f.log.has ("access"));
    EXPECT_EQ (f.log.count ("recovery"), 1) << "the balance changed";
    EXPECT_EQ (readSessionFile(), std::make_pair (juce::String ("bob"), juce::String ("tok-file")));
}

TEST (SignInState, TheStatusLineOfARunningJobIsKept)
{
    // The text is cleared only when three things meet: it is not that of a running job, the
    // balance is not 0, and the answer belongs to the first refresh. Each of the first three rows
    // breaks one of them; the last meets all three and ends empty.
    const struct { const char* status; std::uint64_t balance; bool firstRefresh; const char* after; } cases[] = {
        { "Processing...", 5, true, "Processing..." },
        { "Result ready", 0, true, "Result ready" },
        { "Result ready", 5, false, "Result ready" },   // a queued refresh leaves it
        { "Result ready", 5, true, "" },
    };
    for (const auto& c : cases)
    {
        SignInFixture f;
        f.signInProcessor ("ada", "tok-1");
        auto& state = f.openEditor();
        f.processor.record->setJobStatusText (c.status);
        if (! c.firstRefresh)
        {
            // Opening the editor made call 0, which stays unanswered here; this refresh is call 1,
            // and the false marks it as not the first.
            state.doUpdateAccountInfo (false);
            f.info.succeed (1, c.balance);
        }
        else
        {
            f.info.succeed (0, c.balance);
        }
        EXPECT_EQ (f.processor.record->getJobStatusText(), c.after) << c.status << " " << c.balance;
    }
}

TEST (SignInState, AFailedRestoreKeepsTheFileAndTheNextEditorTriesAgain)
{
    SignInFixture f;
    ASSERT_TRUE (writeSessionFile ("bob", "tok-file"));
    auto& first = f.openEditor();
    // A failed request says nothing about the token, so the file is kept for another try, whereas
    // the refusal in the next test deletes it.
    f.info.fail (0, accountRequestFailed);

    EXPECT_FALSE (first.hasSignedInFlag());
    EXPECT_TRUE (f.view.loginShown);
    EXPECT_FALSE (f.processor.record->requestBusy);
    EXPECT_FALSE (f.processor.record->refreshPending);
    EXPECT_EQ (f.processor.record->message, restoreFailed);
    EXPECT_EQ (f.processor.reachable, std::optional<bool> (false));
    EXPECT_TRUE (f.log.has ("auth state"));
    EXPECT_TRUE (sessionFile().existsAsFile());

    // The next window checks the saved session again and, reachable now, signs in.
    f.view.loginShown = false;
    // The view is shared by both windows, so its page flag was reset by hand to look like a new
    // one. This call destroys the first state, and the reference named first must not be used
    // after it.
    auto& second = f.openEditor();
    ASSERT_EQ (f.info.calls.size(), 2u);
    EXPECT_EQ (f.processor.record->message, "") << "the retry replaces the notice";
    EXPECT_EQ (f.processor.record->action, "checking");
    f.info.succeed (1, 7);
    EXPECT_TRUE (second.isSignedIn());
    EXPECT_FALSE (f.view.loginShown);
}

TEST (SignInState, ARefusedSessionSignsOutDeletesTheFileAndSaysWhy)
{
    // The same refusal meets a session that is still being restored from the file and one the
    // processor already holds; both must end alike.
    for (const bool restoring : { true, false })
    {
        SignInFixture f;
        ASSERT_TRUE (writeSessionFile ("bob", "tok-secret-1"));
        if (! restoring)
            f.signInProcessor ("bob", "tok-secret-1");
        auto& state = f.openEditor();

        // The failure text is not what the user sees: the page shows the wording in the constant
        // expired instead.
        f.info.fail (0, "Your session expired. Please sign in again.");

        EXPECT_FALSE (state.hasSignedInFlag()) << restoring;
        EXPECT_TRUE (state.getAccessToken().isEmpty()) << restoring;
        EXPECT_TRUE (f.processor.token.isEmpty()) << restoring;
        EXPECT_FALSE (sessionFile().existsAsFile()) << restoring;
        EXPECT_EQ (f.processor.record->message, expired) << restoring;
        EXPECT_TRUE (f.view.loginShown) << restoring;
        // Sign-out clears the page's message, so the notice has to be set after it and the page
        // told once more.
        EXPECT_EQ (f.log.steps[f.log.steps.size() - 1], "auth state") << "the page shows the notice last";
        // Only the start of the token is searched for, so even a shortened form of it in the
        // diagnostics would fail the test.
        EXPECT_FALSE (f.joinedDiagnostics().contains ("tok-secret")) << f.joinedDiagnostics();
        EXPECT_TRUE (f.joinedDiagnostics().contains ("Will log user out due to auto getInfo failure"));
    }
}

TEST (SignInState, SignOutRunsItsStepsInOrderAndTheNextSignInStartsAgain)
{
    SignInFixture f;
    f.signInProcessor ("ada", "tok-1");
    auto& state = f.openEditor();
    f.info.succeed (0, 120, juce::JSON::parse (R"({"max_seconds": 300})"));
    ASSERT_TRUE (state.isSignedIn());
    // Leftovers of a page and an open library, set so that the checks below can tell that sign-out
    // removed them and did not merely find them empty.
    f.processor.record->requestSucceeded = true;
    f.processor.record->message = "notice";
    f.processor.record->action = "signin";
    f.processor.record->pageDraft = draftWithView ("signin");
    f.view.libraryShown = true;
    const auto generation = f.processor.record->generations.signIn.load();
    // Drops the steps of opening and refreshing, leaving only those of sign-out for the
    // comparison.
    f.log.steps.clear();

    state.signOut();

    // The whole list is compared, so an added, missing or moved step fails. Connections and timer
    // stop before the session is cleared, playback and microphone stop before the recording is
    // finalised, and the sign-in page comes up only after the library has been left. Visibility is
    // updated twice, before and after that page appears.
    const juce::StringArray expected { "connections dropped", "live ticket cleared", "timer off", "limits cleared",
                                       "session cleared", "documents dropped", "stop playback", "microphone off",
                                       "finalise recording", "visibility", "catalog", "library left", "login page", "visibility" };
    EXPECT_EQ (f.log.steps, expected);
    EXPECT_FALSE (state.hasSignedInFlag());
    EXPECT_TRUE (state.getUserName().isEmpty());
    EXPECT_EQ (f.processor.record->creditBalance.load(), 0u);
    EXPECT_EQ (f.processor.maxRecordingSeconds, 90);
    EXPECT_TRUE (f.processor.record->getStateToken().isEmpty());
    EXPECT_FALSE (f.processor.record->requestSucceeded);
    EXPECT_EQ (f.processor.record->message, "");
    EXPECT_EQ (f.processor.record->action, "");
    EXPECT_TRUE (f.processor.record->pageDraft.isVoid());
    // The generation moves by exactly one, so work started under the old number can be told from
    // the new session's.
    EXPECT_EQ (f.processor.record->generations.signIn.load(), generation + 1);
    EXPECT_FALSE (sessionFile().existsAsFile());
    EXPECT_TRUE (f.joinedDiagnostics().contains (" web browser is visible - close web browser"));

    // A timer tick while signed out refreshes nothing; the next sign-in starts the timer again.
    f.nowMs += 60000.0;
    state.timerTick();
    EXPECT_EQ (f.info.calls.size(), 1u);

    state.enterSignedInState ("ben", "tok-2", "acct-2");
    EXPECT_TRUE (state.isSignedIn());
    EXPECT_EQ (f.view.timerMs, 5000);
    EXPECT_EQ (f.processor.record->getStateToken(), "tok-2");
    EXPECT_EQ (f.processor.reachable, std::optional<bool> (true));
    EXPECT_EQ (readSessionFile(), std::make_pair (juce::String ("ben"), juce::String ("tok-2")));
    // Call 0 belonged to Ada's session; the new sign-in starts its own refresh, with the new
    // token.
    ASSERT_EQ (f.info.calls.size(), 2u);
    EXPECT_EQ (f.info.calls[1].token, "tok-2");
    EXPECT_TRUE (f.log.has ("connections of acct-2"));
    // Refused without side effects: the token of the running session is still in place afterwards.
    EXPECT_FALSE (state.acceptPageSignIn ("cy", "tok-3", "acct-3")) << "already signed in";
    EXPECT_EQ (state.getAccessToken(), "tok-2");
}

//==============================================================================
TEST (SignInStateRefresh, EveryThirtySecondsFromTheFiveSecondTimer)
{
    SignInFixture f;
    f.signInProcessor ("ada", "tok-1");
    f.openEditor();
    ASSERT_EQ (f.info.calls.size(), 1u) << "the panels' own refresh";

    // The clock starts at 1000 ms and the panels refresh then. Five ticks bring it to 26000, which
    // is 25 s later and too early; the sixth, at 31000, reaches 30 s and starts call 1. The
    // seventh, at 36000, is only 5 s after that one. Call 0 is never answered, so a pending
    // refresh does not hold the timer back.
    for (int tick = 1; tick <= 5; ++tick)
    {
        f.nowMs += 5000.0;
        f.state->timerTick();
    }
    EXPECT_EQ (f.info.calls.size(), 1u) << "25 s after the panels";

    f.nowMs += 5000.0;
    f.state->timerTick();
    EXPECT_EQ (f.info.calls.size(), 2u) << "at 30 s";

    f.nowMs += 5000.0;
    f.state->timerTick();
    EXPECT_EQ (f.info.calls.size(), 2u) << "the next is 30 s after that one";
}

TEST (SignInStateRefresh, AResultAppliesOnlyInItsOwnSession)
{
    SignInFixture f;
    f.signInProcessor ("ada", "tok-a");
    auto& state = f.openEditor();

    // Ada's refresh is still out when she signs out and Ben signs in.
    state.signOut();
    // Starts Ben's own refresh, call 1; call 0 is still Ada's and unanswered.
    state.enterSignedInState ("ben", "tok-b", "acct-b");
    f.log.steps.clear();

    // The same old call is answered in three ways, as a success, a refusal and a failed request.
    // None may touch Ben's session, so the log has to stay empty.
    f.info.succeed (0, 999, juce::JSON::parse (R"({"max_seconds": 1})"));
    f.info.fail (0, "Your session expired. Please sign in again.");
    f.info.fail (0, accountRequestFailed);

    EXPECT_TRUE (f.log.steps.isEmpty()) << f.log.steps.joinIntoString (", ");
    EXPECT_EQ (f.processor.record->creditBalance.load(), 0u);
    EXPECT_TRUE (f.processor.limits.isVoid());
    EXPECT_TRUE (state.isSignedIn());
    EXPECT_EQ (state.getAccessToken(), "tok-b");

    // Of two refreshes of one session, only the newer one applies, also when the
    // older answer was already on its way when the newer refresh started.
    state.doUpdateAccountInfo (false);
    f.info.succeed (1, 5);
    EXPECT_EQ (f.view.credits, std::nullopt);
    // The answer is posted but not yet delivered when the next line starts call 3. Pumping then
    // delivers the 6 too late, so whether an answer is current has to be decided on delivery, not
    // when it is posted.
    f.info.succeed (2, 6, {}, false);
    state.doUpdateAccountInfo (false);
    test::pumpMessagesFor (20);
    EXPECT_EQ (f.view.credits, std::nullopt);
    f.info.succeed (3, 7);
    EXPECT_EQ (f.view.credits, std::optional<std::uint64_t> (7));
}

TEST (SignInStateRefresh, AccountChangesDuringARefreshQueueExactlyOneMore)
{
    SignInFixture f;
    f.signInProcessor ("ada", "tok-1");
    // The recovery document already belongs to this account and the balance stays 0 below, so
    // neither gives a reason to ask for it. The one request counted has to come from the queued
    // refresh.
    f.view.recoveryOwner = "tok-1";
    auto& state = f.openEditor();

    // Two changes while call 0 is out leave a single queued refresh, not two.
    state.accountChanged();
    state.accountChanged();
    EXPECT_EQ (f.info.calls.size(), 1u);
    EXPECT_TRUE (state.isRefreshQueued());

    f.info.succeed (0, 0);
    ASSERT_EQ (f.info.calls.size(), 2u) << "the queued one, once the first succeeded";
    EXPECT_FALSE (state.isRefreshQueued());
    EXPECT_EQ (f.log.count ("recovery"), 1) << "a queued refresh asks for the recovery document too";

    f.info.succeed (1, 0);
    EXPECT_EQ (f.info.calls.size(), 2u);
    EXPECT_EQ (f.log.count ("recovery"), 1) << "same balance, the account's own document";

    // Nothing in flight: the change refreshes at once.
    state.accountChanged();
    EXPECT_EQ (f.info.calls.size(), 3u);
}

TEST (SignInStateRefresh, AnAnswerWhileAJobRunsLeavesReachabilityAlone)
{
    for (const bool succeeds : { true, false })
    {
        SignInFixture f;
        f.signInProcessor ("ada", "tok-1");
        f.openEditor();
        // Set after opening, so the refresh started before the job did and is answered while it
        // runs.
        f.processor.processing = true;
        // Clears what opening may have reported, so a value found later can only come from the
        // answer.
        f.processor.reachable.reset();

        if (succeeds)
            f.info.succeed (0, 3);
        else
            f.info.fail (0, accountRequestFailed);

        EXPECT_FALSE (f.processor.reachable.has_value()) << succeeds;
        EXPECT_TRUE (f.state->isSignedIn()) << succeeds;
        EXPECT_FALSE (f.processor.record->refreshPending) << succeeds;
    }
}

TEST (SignInStateRefresh, AClosedEditorStillLeavesBalanceAndLimitsInTheProcessor)
{
    SignInFixture f;
    f.signInProcessor ("ada", "tok-1");
    f.openEditor();
    // Closes the window while call 0 is still out; its callbacks live on in info.calls.
    f.state.reset();
    f.log.steps.clear();

    f.info.succeed (0, 77, juce::JSON::parse (R"({"max_seconds": 120})"));
    // The same call is answered again, now with a refusal. With an open editor this would end the
    // session; here it may only leave a diagnostic.
    f.info.fail (0, "Your session expired. Please sign in again.");

    EXPECT_EQ (f.processor.record->creditBalance.load(), 77u);
    // One entry and no more: nothing was shown in the view, and reachability was not reported
    // either.
    EXPECT_EQ (f.log.steps, juce::StringArray { R"(limits {"max_seconds": 120})" });
    EXPECT_EQ (f.processor.token, "tok-1") << "nothing signs the processor out";
    EXPECT_TRUE (f.joinedDiagnostics().contains ("Auto getInfo failed because the editor was destroyed."));
}
} // namespace
} // namespace qorm
