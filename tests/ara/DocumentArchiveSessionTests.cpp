/*
 * Hands the "clip-archive" session a callback that checks its report: the size and magic of two
 * stored archives, which stores and restores succeed or fail, and which readers and model objects
 * are still open.
 */
#include "tests/ara/AraBundle.h"

namespace qorm::test
{
namespace
{
void expectArchiveFacts (const AraSessionReport& report)
{
    ASSERT_TRUE (report.completed) << report.failure;
    EXPECT_TRUE (report.violations.isEmpty()) << report.violations.joinIntoString ("\n");
    for (const auto* archive : { "whole", "filtered" })
    {
        // Twelve bytes is the eight characters of the magic plus a four-byte count, so neither
        // archive carries a record.
        EXPECT_EQ ((int) report.fact (juce::String (archive) + "Size"), 12) << archive;
        EXPECT_EQ (report.fact (juce::String (archive) + "Magic").toString(), "QORMARA1") << archive;
    }
    for (const auto* succeeds : { "storeWhole", "storeFiltered", "restoreWhole", "restoreFiltered", "restoreEmpty", "restoreMapped" })
        EXPECT_TRUE ((bool) report.fact (succeeds)) << succeeds;
    for (const auto* fails : { "restoreOtherCount", "restoreFailingAt0", "restoreFailingAt8", "restoreFailingAt11" })
        EXPECT_FALSE ((bool) report.fact (fails)) << fails;
    const auto prefixes = report.fact ("restorePrefixes");
    // The size check guards the loop: a value that is no array has size 0, fails here and returns
    // before getArray() could give null.
    ASSERT_EQ (prefixes.size(), 11);
    for (const auto& restored : *prefixes.getArray())
        EXPECT_FALSE ((bool) restored);
    // The prepared insert holds a reader of each take; one left open when the
    // document goes is a violation.
    EXPECT_EQ ((int) report.fact ("openAudioReaders"), 2);
    EXPECT_EQ ((int) report.fact ("openContentReaders"), 0);
    EXPECT_EQ ((int) report.fact ("modelObjectsLeft"), 0);
}

TEST (DocumentArchiveSession, ClipArchiveRunsTheSameThroughTheBundleAndInProcess)
{
    expectSessionAlikeOnBothPaths ("clip-archive", expectArchiveFacts);
}
} // namespace
} // namespace qorm::test
