#include "tests/ara/AraBundle.h"
#include "tests/ara/AraInProcessQorm.h"
#include "tests/ara/InstrumentedController.h"

#include <gtest/gtest.h>

namespace qorm::test
{
namespace
{
TEST (AraHostBundle, EditingSessionRunsCleanAndLeavesNothing)
{
    const auto report = runBundleSession ("editing");
    ASSERT_TRUE (report.completed) << report.failure;
    EXPECT_TRUE (report.violations.isEmpty()) << report.violations.joinIntoString ("\n");
    EXPECT_EQ ((int) report.fact ("modelObjectsLeft"), 0);
    // Both inserts are still prepared, each with its reader of the take; a reader left
    // open when the document goes is a violation.
    EXPECT_EQ ((int) report.fact ("openAudioReaders"), 2);
    EXPECT_EQ ((int) report.fact ("openContentReaders"), 0);
    EXPECT_TRUE ((bool) report.fact ("finiteOutput"));
    EXPECT_EQ (report.fact ("roles of Vocals insert").toString(), "playback");
    EXPECT_EQ (report.fact ("roles of Editor").toString(), "editor-renderer editor-view");
    EXPECT_TRUE (report.events.contains ("destroy Document Song"));
    // The song has no clip records yet: every archive is the empty one, and a broken
    // stream fails either way.
    for (const auto* succeeds : { "storeWhole", "storePartial", "restoreMapped", "restoreMappingNothing", "restoreUnfiltered" })
        EXPECT_TRUE ((bool) report.fact (succeeds)) << succeeds;
    EXPECT_FALSE ((bool) report.fact ("storeFailingStream"));
    EXPECT_FALSE ((bool) report.fact ("restoreFailingStream"));
}

// Only the model objects: what the host made and destroyed, in its order.
juce::StringArray modelCallsOf (const AraSessionReport& report)
{
    juce::StringArray calls;
    for (const auto& e : report.events)
        if ((e.startsWith ("create ") || e.startsWith ("destroy ")) && ! e.startsWith ("destroy instance "))
            calls.add (e);
    return calls;
}

TEST (AraHostInProcess, EditingSessionFiresControllerHooksInHostOrder)
{
    InstrumentedController::clearModelLog();
    auto host = makeInProcessQormHost<InstrumentedController>();
    const auto report = runAraSession ("editing", *host);
    ASSERT_TRUE (report.completed) << report.failure;
    EXPECT_TRUE (report.violations.isEmpty()) << report.violations.joinIntoString ("\n");
    EXPECT_EQ (InstrumentedController::modelLog().joinIntoString ("\n"), modelCallsOf (report).joinIntoString ("\n"));
}
TEST (AraHostBothPaths, TheLoadedBundleAndTheSharedCodeRunTheSameSession)
{
    expectSessionAlikeOnBothPaths ("editing", [] (const AraSessionReport& report) { ASSERT_TRUE (report.completed) << report.failure; });
}
} // namespace
} // namespace qorm::test
