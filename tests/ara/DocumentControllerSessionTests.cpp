#include "tests/ara/AraBundle.h"

namespace qorm::test
{
namespace
{
void expectCleanClipEdits (const AraSessionReport& report)
{
    ASSERT_TRUE (report.completed) << report.failure;
    EXPECT_TRUE (report.violations.isEmpty()) << report.violations.joinIntoString ("\n");
    EXPECT_EQ ((int) report.fact ("modelObjectsLeft"), 0);
    // Both inserts are still prepared, each with its reader of the take; a reader left
    // open when the document goes is a violation.
    EXPECT_EQ ((int) report.fact ("openAudioReaders"), 2);
    EXPECT_EQ ((int) report.fact ("openContentReaders"), 0);
    EXPECT_EQ ((int) report.fact ("instancesBoundAfterClose"), 3);
    EXPECT_EQ ((int) report.fact ("instancesLeft"), 0);
    EXPECT_TRUE ((bool) report.fact ("finiteOutput"));
    EXPECT_TRUE (report.events.contains ("destroy Document Clip edits"));
}

TEST (DocumentControllerSession, ClipEditsRunTheSameThroughTheBundleAndInProcess)
{
    expectSessionAlikeOnBothPaths ("clip-edits", expectCleanClipEdits);
}
} // namespace
} // namespace qorm::test
