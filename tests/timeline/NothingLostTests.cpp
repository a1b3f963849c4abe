// An overdub that cannot split every clip it covers leaves nothing of the pieces it had
// made: no file in "Captured clips", and the covered clips as they were.
#include "tests/timeline/OverdubFixture.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using namespace test;

juce::Array<juce::File> wavFilesIn (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.wav");
    files.sort();
    return files;
}

TEST (NothingLost, AFailedOverdubSplitLeavesNoFileAndTheClipsAsTheyWere)
{
    OverdubFixture rig;
    // An earlier overdub's pieces, whose files stay.
    auto& earlier = rig.placeClipWithState (4.0, 1.0, indexedAudio (1, 44100), nullptr);
    rig.timeline.setCurrentClip (&earlier);
    rig.recordTake (4.25, 11025);
    const auto before = wavFilesIn (rig.capturedFolder());
    ASSERT_EQ (before.size(), 2);

    // The take covers two clips; the first one's piece is made before the second fails.
    auto& first = rig.placeClipWithState (0.0, 1.0, indexedAudio (1, 44100), indexedAudio (1, 44100));
    auto& second = rig.placeClipWithState (1.5, 1.0, indexedAudio (1, 44100), nullptr);
    second.savedState = juce::MemoryBlock ("not a state", 11);
    const auto firstState = first.savedState;
    const auto clipsBefore = rig.timeline.getClips().size();
    rig.timeline.setCurrentClip (&first);

    auto& take = rig.recordTake (0.5, 66150);
    EXPECT_TRUE (take.hidden);
    EXPECT_EQ (rig.timeline.getClips().size(), clipsBefore + 1) << "no piece was kept";
    EXPECT_EQ (wavFilesIn (rig.capturedFolder()), before);
    EXPECT_FALSE (first.hidden || first.transient || second.hidden || second.transient);
    EXPECT_EQ (first.savedState, firstState);
    EXPECT_EQ (rig.processor.notice, "Could not save the recording edit. The existing takes have been kept.");
}
} // namespace
} // namespace qorm
