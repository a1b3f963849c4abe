// getQORM's offline tuning through a real processor built without a device: playback
// held for missing tuned audio and resumed by the timeline's timer, the tuned source
// handed to the processor, and the tuning a clip's own processor reports.
#include "tests/processor/TakeRig.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using namespace test;

struct StandaloneTakes : TakeRig
{
    StandaloneTakes() : TakeRig (juce::AudioProcessor::wrapperType_Standalone)
    {
        processor->setGlobalTuning ({ 0.5f, 0, "chromatic" });
    }

    bool playing() const { return processor->isAuditionPlaying(); }

    // The timeline's timer, and so its tuning coordination, runs while messages are pumped.
    bool waitForTuning() { return pumpMessagesUntil ([this] { return processor->isTuningReady (true); }, 60000); }
};

TEST (TuningCoordination, PlaybackWaitsForMissingTunedAudioAndTheTimerStartsItAgain)
{
    StandaloneTakes rig;
    auto& p = *rig.processor;
    ASSERT_GT (rig.record (0, 20, 0.25f), 0);
    ASSERT_TRUE (rig.waitForTuning());
    ASSERT_TRUE (p.setTimelinePlaying (true));
    p.setGlobalTuning ({ 0.7f, 0, "chromatic" });
    EXPECT_FALSE (p.isTuningReady (true)) << "the take has no audio tuned this strongly yet";
    EXPECT_FALSE (p.canPlayTimeline (true));

    rig.timeline().updateTuning();
    EXPECT_FALSE (rig.playing());
    EXPECT_TRUE (rig.timeline().isPlaybackWaitingForTuning());

    ASSERT_TRUE (pumpMessagesUntil ([&] { return rig.playing(); }, 60000));
    EXPECT_TRUE (p.isTuningReady (true));
    EXPECT_FALSE (rig.timeline().isPlaybackWaitingForTuning());

    // The processor holds the current take's tuned audio, which its upload render needs.
    juce::MemoryBlock upload;
    EXPECT_TRUE (p.renderUploadWav (upload));
}

TEST (TuningCoordination, ADeviceRateChangeWhilePlayingWaitsForTheNewRatesTunedAudio)
{
    StandaloneTakes rig;
    auto& p = *rig.processor;
    ASSERT_GT (rig.record (0, 20, 0.25f), 0);
    ASSERT_TRUE (rig.waitForTuning());
    p.setTimelinePlaying (true);

    p.prepareToPlay (48000.0, TakeRig::blockLength);
    EXPECT_FALSE (rig.playing());
    EXPECT_TRUE (rig.timeline().isPlaybackWaitingForTuning());

    ASSERT_TRUE (pumpMessagesUntil ([&] { return rig.playing(); }, 60000));
    const auto& clip = *rig.timeline().getCurrentClip();
    ASSERT_NE (clip.tuned, nullptr);
    EXPECT_EQ (clip.sampleRate, 48000.0);
    EXPECT_EQ (clip.tuned->getNumSamples(), clip.original->getNumSamples());
}

TEST (TuningCoordination, AClipProcessorOfGetQORMReportsItsClipTuningElseTheGlobalOne)
{
    const struct { const char* what; float clipStrength; SourceTuningSettings expected; } cases[] = {
        { "its own tuning", 0.8f, { 0.8f, 5, "maj" } },
        { "following the global tuning", -1.0f, { 0.3f, 2, "min" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StandaloneTakes rig;
        auto& p = *rig.processor;
        p.setGlobalTuning ({ 0.3f, 2, "min" });
        ASSERT_GT (rig.record (0, 20, 0.25f), 0);
        p.setClipTuning (c.clipStrength, 5, "maj");
        rig.timeline().syncFromProcessor();
        ASSERT_TRUE (rig.waitForTuning());

        auto* made = rig.timeline().detachClipProcessor();
        ASSERT_NE (made, nullptr);
        auto& q = dynamic_cast<AudioPluginAudioProcessor&> (*made);
        EXPECT_TRUE (q.isStandaloneClip());
        EXPECT_EQ (q.getSourceTuningSettings(), c.expected);
        EXPECT_EQ (q.getSourceTuningSettings().strength(), c.expected.strength());
    }
}
} // namespace
} // namespace qorm
