#include "tests/workspace/PageActionsEditor.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using test::PageActionsEditor;

// An instance that loads its own runs (neither host nor program names its wrapper):
// while the clip's job runs, the page's "open this run" opens the clip on that run.
TEST (WiredPage, OpeningTheRunOfTheClipWhoseJobRunsOpensItsSelectionOnThatRun)
{
    PageActionsEditor f (juce::AudioProcessor::wrapperType_Undefined);
    auto& clip = f.processor().getClipState();
    clip.restore (test::json (R"({"clipId": "clip-1", "jobs": [{"id": "job-4", "clipId": "clip-1", "state": "running"},
                                                               {"id": "job-5", "clipId": "clip-2", "state": "succeeded"}]})"));
    const_cast<CloudJobFlags&> (f.processor().getCloudJobFlags()).running.store (true);

    f.send ("openJobClip", { { "id", "job-5" } });
    EXPECT_TRUE (f.page->eventsNamed ("qormClipSelected").empty()) << "another clip's run waits for its job";

    f.send ("openJobClip", { { "id", "job-4" } });
    const auto selections = f.page->eventsNamed ("qormClipSelected");
    ASSERT_EQ (selections.size(), 1u);
    const auto& selected = selections[0].payload;
    EXPECT_EQ (selected["clipId"].toString(), "clip-1");
    EXPECT_TRUE ((bool) selected["open"]);
    EXPECT_FALSE ((bool) selected["reset"]) << "the running job's settings stay as they are";
    EXPECT_EQ (selected["historyJobId"].toString(), "job-4");
    EXPECT_TRUE (f.processor().isClipPanelOpen());
    EXPECT_TRUE (f.editor().getVisualizer().isClipSelected());

    const_cast<CloudJobFlags&> (f.processor().getCloudJobFlags()).running.store (false);
}
} // namespace
} // namespace qorm
