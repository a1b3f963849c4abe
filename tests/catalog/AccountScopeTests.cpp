/*
 * Checks how requests and job history marks hold up against account changes and other threads. The
 * account scope pairs a cancel flag with a generation number: a new account or token raises the
 * old flag, brings a lowered one and advances the number, so that late results carrying the old
 * number are refused. The history guards its fields with the lock of the clip record it is built
 * on.
 */
#include "catalog/AccountRequestScope.h"
#include "catalog/JobHistoryState.h"
#include "core/WorkspaceClipState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qorm
{
namespace
{
TEST (AccountScope, RebindingToANewAccountCancelsItsRequestsAndForgetsTheirDownloads)
{
    AccountRequestScope scope;
    EXPECT_TRUE (scope.rebind ("user-1", "token-1"));
    // A request holds on to both: the flag tells it to stop, and the number lets the scope tell
    // its results from those of a later account.
    const auto flag = scope.cancelFlag();
    const auto generation = scope.generation();
    ASSERT_TRUE (scope.setDownloadStatus (generation, "job-1", { true, "Downloading", 0, 0 }));

    EXPECT_FALSE (scope.rebind ("user-1", "token-1")) << "the same pair changes nothing";
    EXPECT_FALSE (flag->load());
    EXPECT_EQ (scope.generation(), generation);
    EXPECT_TRUE (scope.downloadStatus ("job-1").has_value());

    const struct { const char* account; const char* token; } changes[] = {
        { "user-1", "token-2" },   // a new sign-in of the same account
        { "user-2", "token-2" },
        { "", "" },                // sign-out
    };
    // Each round is measured against the one before it, so the three changes together leave the
    // generation 3 above its first value.
    auto previousFlag = flag;
    auto previousGeneration = generation;
    for (const auto& change : changes)
    {
        EXPECT_TRUE (scope.rebind (change.account, change.token)) << change.account;
        EXPECT_TRUE (previousFlag->load()) << "requests holding the old flag give up";
        EXPECT_FALSE (scope.cancelFlag()->load());
        EXPECT_EQ (scope.generation(), previousGeneration + 1);
        EXPECT_TRUE (scope.downloads().empty());

        // A result of the old generation arrives late.
        EXPECT_FALSE (scope.setDownloadStatus (previousGeneration, "job-1", { false, "Saved", 0, 200 }));
        EXPECT_FALSE (scope.downloadStatus ("job-1").has_value());
        previousFlag = scope.cancelFlag();
        previousGeneration = scope.generation();
    }

    // The retry time in milliseconds is too large for 32 bits, so reading it back also shows that
    // it is stored at full width.
    const JobDownloadStatus retry { false, "Try again shortly.", 1'700'000'000'000, 503 };
    EXPECT_TRUE (scope.setDownloadStatus (scope.generation(), "job-2", retry));
    const auto stored = scope.downloadStatus ("job-2");
    ASSERT_TRUE (stored.has_value());
    EXPECT_EQ (stored->retryAtMs, retry.retryAtMs);
    EXPECT_EQ (stored->lastStatus, 503);
    EXPECT_EQ (stored->message, retry.message);
}

TEST (AccountScope, TheFlagIsRaisedWhenTheScopeGoesAway)
{
    // Declared outside the block, because the shared pointer keeps the flag readable after its
    // scope has gone.
    std::shared_ptr<std::atomic<bool>> flag;
    {
        AccountRequestScope scope;
        flag = scope.cancelFlag();
    }
    EXPECT_TRUE (flag->load());
}

TEST (JobHistoryState, KeepsItsMarksUnderTheClipRecordsLock)
{
    WorkspaceClipState clip;
    JobHistoryState history (clip.getLock());
    history.update ([&] (JobHistoryState::Fields& f) {
        f.user = "user-1";
        f.nextCursor = "cursor-2";
        f.loaded = true;
        ++f.generation;
    });

    const auto copy = history.read();
    EXPECT_EQ (copy.user, "user-1");
    EXPECT_EQ (copy.nextCursor, "cursor-2");
    EXPECT_TRUE (copy.loaded);
    EXPECT_EQ (copy.generation, 1u);

    // While the clip record's lock is held elsewhere, the history waits for it.
    std::atomic<bool> written { false };
    std::thread writer;
    {
        const juce::ScopedLock held (clip.getLock());
        writer = std::thread ([&] {
            history.update ([] (JobHistoryState::Fields& f) { f.busy = true; });
            written = true;
        });
        // The pause gives the writer time to reach the lock; if the two did not share it, the flag
        // would normally be set by now.
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        EXPECT_FALSE (written.load());
    }
    // Joined only after the inner block has dropped the lock: joining while holding it would
    // deadlock, since update() waits for that lock.
    writer.join();
    EXPECT_TRUE (history.read().busy);
}
} // namespace
} // namespace qorm
