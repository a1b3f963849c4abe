// What a plug-in keeps across a save and a reload, and across a new take: the flag that a
// result's range was taken over, and the link to a stored result.
#include "tests/processor/TakeRig.h"
#include "timeline/TimelineProcessor.h"

#include <gtest/gtest.h>

namespace qorm::test
{
namespace
{
using Wrapper = juce::AudioProcessor::WrapperType;

TEST (NothingLost, TheResultRangeFlagSurvivesASaveAndAReload)
{
    const struct
    {
        const char* name;
        bool raised;        // the saving instance took a result's range over
        bool olderState;    // the state comes from a version without the flag
        bool reloadedInto;  // the flag of the instance that reloads, before
        bool expected;
    } cases[] = {
        { "taken over", true, false, false, true },
        { "not taken over", false, false, true, false },
        { "an older state into a fresh instance", true, true, false, false },
        { "an older state leaves the flag as it stood", false, true, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempHome home;
        PluginHost saving (Wrapper::wrapperType_VST3, 44100.0, 512);
        if (c.raised)
            saving.processor->applyResultSourceRange (juce::JSON::parse (R"({"voice":"Alto"})"));
        auto tree = savedTree (*saving.processor);
        ASSERT_EQ (tree.hasProperty ("resultRangeApplied"), true);
        if (c.olderState)
            tree.removeProperty ("resultRangeApplied", nullptr);

        PluginHost reloading (Wrapper::wrapperType_VST3, 44100.0, 512);
        if (c.reloadedInto)
            reloading.processor->applyResultSourceRange (juce::JSON::parse (R"({"voice":"Alto"})"));
        restoreTree (*reloading.processor, tree);
        EXPECT_EQ (reloading.processor->isResultRangeApplied(), c.expected);
        if (! c.olderState)
            EXPECT_EQ ((bool) savedTree (*reloading.processor)["resultRangeApplied"], c.expected);
    }
}

TEST (NothingLost, ClearingANoticeKeepsTheLinkToAStoredResultAndANewTakeDropsTheOldOne)
{
    TakeRig rig (Wrapper::wrapperType_VST3);
    auto& p = *rig.processor;
    const auto take = rig.home.folder().getChildFile ("take.wav").getFullPathName();
    const auto result = rig.home.folder().getChildFile ("take-processed.wav").getFullPathName();

    // A fresh take asks for the notice to go; a stored result linked before the notice
    // is cleared keeps its file.
    p.setProcessingNotice ("Your recording is ready, but could not be saved locally.");
    p.enableRecording (true, true);
    static_cast<TimelineProcessor&> (p).setRecordingFilePaths (take, result);   // as a stored clip loads
    p.clearProcessingNotice();
    EXPECT_TRUE (p.getProcessingNotice().isEmpty());
    EXPECT_EQ (p.getProcessedRecordingFilePath(), result);
    EXPECT_EQ (savedTree (p)["processedRecordingFilePath"].toString(), result);

    // A new take replaces the clip's audio: the old result's file is no longer its own.
    ASSERT_GT (rig.record (0, 4, 0.25f), 0);
    EXPECT_TRUE (p.getProcessedRecordingFilePath().isEmpty());
    EXPECT_TRUE (savedTree (p)["processedRecordingFilePath"].toString().isEmpty());
    EXPECT_TRUE (juce::File (p.getUserRecordingFilePath()).existsAsFile());
}
} // namespace
} // namespace qorm::test
