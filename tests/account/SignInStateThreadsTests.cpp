#include "tests/account/SignInStateFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>

namespace qorm
{
namespace
{
// Answers every refresh on the background pool after a short random wait: the limits
// and the balance name the session (balance = session * 1000 + the request's number),
// and every third session's refreshes fail for want of a network.
struct PoolAnswers
{
    SignInState::InfoRequest request()
    {
        return [this] (const juce::String&, const juce::String& token, AccountInfoSuccess ok, AccountFailure failed,
                       AccountLimits limits)
        {
            const auto session = token.fromLastOccurrenceOf ("-", false, false).getIntValue();
            const auto number = ++requests;
            ++outstanding;
            const auto waitUs = (int) (std::uniform_int_distribution<int> (0, 3000) (random));
            launchBackgroundTask ([this, session, number, waitUs, ok, failed, limits]
            {
                std::this_thread::sleep_for (std::chrono::microseconds (waitUs));
                limits (juce::JSON::parse ("{\"session\": " + juce::String (session) + "}"));
                if (session % 3 == 0)
                    failed (accountRequestFailed);
                else
                    ok ((std::uint64_t) (session * 1000 + number), {});
                --outstanding;
            });
        };
    }

    std::mt19937 random { 52 };
    int requests = 0;
    std::atomic<int> outstanding { 0 };
};

TEST (SignInStateThreads, RefreshesAnsweredOnPoolThreadsApplyOnlyInTheirSession)
{
    test::TempHome home;
    BackgroundRequestPoolUser pool;
    test::StepLog log;
    test::FakeSignInProcessor processor { log };
    test::FakeSignInView view { log };
    PoolAnswers answers;
    SignInState state (processor, view, nullptr, answers.request());

    constexpr int sessions = 12;
    for (int s = 1; s <= sessions; ++s)
    {
        state.enterSignedInState ("user-" + juce::String (s), "tok-" + juce::String (s), "acct-" + juce::String (s));
        for (int k = 0; k < 4; ++k)
        {
            state.doUpdateAccountInfo (false);
            test::pumpMessagesFor (1);
        }
        // Every other session waits for its answers before it ends; the others sign
        // out while theirs are still on the pool.
        if (s % 2 == 0)
        {
            ASSERT_TRUE (test::pumpMessagesUntil ([&] { return answers.outstanding.load() == 0; }));
        }
        state.signOut();
    }
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return answers.outstanding.load() == 0; }));
    test::pumpMessagesFor (50);

    // Whatever applied did so in its own session: the balance shown and the limits
    // stored name the session signed in at that moment.
    juce::String session;
    std::set<int> waitedAndShown;
    for (const auto& step : log.steps)
    {
        if (step.startsWith ("session "))
            session = step.fromFirstOccurrenceOf ("session ", false, false);
        else if (step.startsWith ("credits "))
        {
            const auto shownFor = step.getTrailingIntValue() / 1000;
            EXPECT_EQ (session, "tok-" + juce::String (shownFor)) << step;
            if (shownFor % 2 == 0)
                waitedAndShown.insert (shownFor);
        }
        else if (step.startsWith ("limits {"))
        {
            EXPECT_EQ (step, "limits {\"session\": " + session.fromFirstOccurrenceOf ("tok-", false, false) + "}");
        }
    }
    // Sessions 2, 4, 8 and 10 succeed and waited for their newest refresh.
    EXPECT_EQ (waitedAndShown, (std::set<int> { 2, 4, 8, 10 }));
    EXPECT_EQ (processor.record->creditBalance.load(), 0u);
    EXPECT_TRUE (processor.limits.isVoid());
    EXPECT_FALSE (state.hasSignedInFlag());
}
} // namespace
} // namespace qorm
