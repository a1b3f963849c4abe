// The clip timeline over the real processor: a plug-in project whose takes overlap
// shows them in rows of their own.
#include "ara/plugin/AraClipSynchronizer.h"
#include "core/BinaryXml.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "tests/processor/TakeRig.h"
#include "views/ClipTimelineComponent.h"

#include <gtest/gtest.h>

namespace qorm
{
template <>
struct ClipTimelineInspector<AudioPluginAudioProcessor>
{
    using View = ClipTimelineComponent<AudioPluginAudioProcessor>;

    // One poll of the model, as the view's timer runs it.
    static void poll (View& view)
    {
        view.lastPollTime = 0.0;
        view.refresh (true);
    }

    static int rowCount (const View& view) { return view.rowCount; }
};

namespace
{
using Inspector = ClipTimelineInspector<AudioPluginAudioProcessor>;

// The take's saved start moved to the time, in the clip's own state and, for the clip
// the processor holds, in the processor's.
void moveTakeStart (juce::XmlElement& state, double seconds, double rate)
{
    if (auto* start = state.getChildByName ("startPos"))
    {
        start->setAttribute ("timeInSeconds", seconds);
        start->setAttribute ("timeInSamples", (double) std::llround (seconds * rate));
    }
}

TEST (WiredJobs, APlugInProjectWithOverlappingTakesShowsThemInTwoRows)
{
    juce::MemoryBlock project;
    juce::String second;
    {
        test::TakeRig rig (juce::AudioProcessor::wrapperType_VST3);
        ASSERT_GT (rig.record (0, 40, 0.25f), 0);
        ASSERT_GT (rig.record (88200, 40, -0.5f), 0);
        second = rig.processor->getClipState().clipId();
        rig.processor->getStateInformation (project);
    }

    // An older project, or one whose host moved things: the second take now starts
    // inside the first.
    auto xml = readBinaryXml (project);
    ASSERT_NE (xml, nullptr);
    auto* clips = xml->getChildByName ("capturedClips");
    ASSERT_NE (clips, nullptr);
    int moved = 0;
    for (auto* clip : clips->getChildIterator())
    {
        if (clip->getStringAttribute ("id") != second)
            continue;
        juce::MemoryBlock state;
        ASSERT_TRUE (state.fromBase64Encoding (clip->getStringAttribute ("state")));
        auto clipXml = readBinaryXml (state);
        ASSERT_NE (clipXml, nullptr);
        moveTakeStart (*clipXml, 0.1, test::TakeRig::rate);
        writeBinaryXml (*clipXml, state);
        clip->setAttribute ("state", state.toBase64Encoding());
        ++moved;
    }
    ASSERT_EQ (moved, 1);
    moveTakeStart (*xml, 0.1, test::TakeRig::rate);
    writeBinaryXml (*xml, project);

    test::TakeRig reopened (juce::AudioProcessor::wrapperType_VST3);
    auto& p = *reopened.processor;
    p.setStateInformation (project.getData(), (int) project.getSize());
    const auto snapshot = p.getClipTimelineSnapshot();
    ASSERT_EQ (snapshot.entries.size(), 2u);
    ASSERT_LT (snapshot.entries[1].start, snapshot.entries[0].start + snapshot.entries[0].duration) << "they overlap";

    ClipTimelineComponent<AudioPluginAudioProcessor> view (p, true, false, 16.0);
    view.setSize (600, 300);
    Inspector::poll (view);
    EXPECT_EQ (Inspector::rowCount (view), 2);
}
} // namespace
} // namespace qorm
