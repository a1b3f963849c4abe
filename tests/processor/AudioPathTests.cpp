/*
 * Drives whole processors block by block through a fake host and checks what comes out, what is
 * recorded and which positions they keep. A plugin take is armed first, begins with a playing
 * block and ends when the transport stops or jumps; the finished take then becomes a clip that
 * plays over the host input. The standalone program keeps its own timeline instead and is started
 * by direct calls. Since capture, playback, blend and position live in the processor, the order of
 * calls within a test matters, and prepareToPlay is repeated where a new blend or rate must take
 * effect.
 */
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using test::constantBuffer;
using test::makeProcessor;
using Host = test::PluginHost;
using Wrapper = juce::AudioProcessor;

TEST (PluginCapture, ArmedTakeStartsOnTheFirstPlayingBlockAndEndsWhenTheTransportJumps)
{
    Host host (Wrapper::wrapperType_Undefined, 48000.0, 512);
    auto& p = *host.processor;
    ASSERT_TRUE (p.armCapture());

    // The position matches the next block's, so only the playing flag can keep the armed take from
    // starting here.
    host.block (48000, 0.5f, 512, false);   // host stopped: nothing yet
    EXPECT_FALSE (p.isCapturing());

    auto out = host.block (48000, 0.5f);
    EXPECT_TRUE (p.isCapturing());
    EXPECT_FALSE (p.isCaptureArmed());
    EXPECT_EQ (p.getRecordedLength(), 512);   // the first playing block is already captured
    EXPECT_EQ (out.getSample (0, 100), 0.5f);   // and the input still passes
    EXPECT_EQ (p.getCaptureStartPosition()->getTimeInSamples().orFallback (-1), 48000);
    EXPECT_GT (p.getInputLevel(), 0.0f);

    host.block (48512, 0.25f);
    EXPECT_EQ (p.getRecordedLength(), 1024);
    EXPECT_EQ (p.getRecordBuffer().getSample (1, 600), 0.25f);

    // The take has reached 48000 + 1024 = 49024, so a block at 0 is a jump. It ends the take and
    // is not added to it, which is why the length stays 1024.
    host.block (0, 0.5f);   // looped back
    EXPECT_FALSE (p.isCapturing());
    EXPECT_TRUE (p.isCaptureStopped());
    EXPECT_EQ (p.getRecordedLength(), 1024);
    EXPECT_NEAR (p.getRecordedSeconds(), 1024 / 48000.0, 1e-12);
}

TEST (PluginCapture, HostStopEndsTheTakeWithoutTouchingThatBlock)
{
    Host host (Wrapper::wrapperType_VST3, 44100.0, 256);
    auto& p = *host.processor;
    ASSERT_TRUE (p.armCapture());
    host.block (0, 0.1f, 256);
    ASSERT_TRUE (p.isCapturing());

    // This block follows on without a gap at 256, so the stopped transport alone ends the take.
    const auto out = host.block (256, 0.7f, 256, false);
    EXPECT_FALSE (p.isCapturing());
    EXPECT_FALSE (p.isCaptureArmed());
    EXPECT_TRUE (p.isCaptureStopped());
    EXPECT_EQ (out.getSample (1, 10), 0.7f);
    EXPECT_EQ (p.getRecordedLength(), 256);
}

TEST (PluginCapture, NonFiniteInputIsStoredAsSilence)
{
    Host host (Wrapper::wrapperType_Undefined, 48000.0, 64);
    auto& p = *host.processor;
    ASSERT_TRUE (p.armCapture());
    host.head.play (0, 48000.0);
    // The block is built by hand because the bad values must sit at single samples. Sample 5 of
    // the same channel shows that just the bad samples are zeroed and not the whole block.
    auto buffer = constantBuffer (2, 64, 0.5f);
    buffer.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (1, 4, -std::numeric_limits<float>::infinity());
    p.processBlock (buffer, host.midi);
    EXPECT_EQ (p.getRecordBuffer().getSample (0, 3), 0.0f);
    EXPECT_EQ (p.getRecordBuffer().getSample (1, 4), 0.0f);
    EXPECT_EQ (p.getRecordBuffer().getSample (0, 5), 0.5f);
}

TEST (ClipPlaybackPath, ProcessedResultPlaysOverTheHostInputByBlend)
{
    Host host (Wrapper::wrapperType_Undefined, 48000.0, 512);
    auto& p = *host.processor;
    ASSERT_TRUE (p.armCapture());
    host.block (48000, 0.5f);
    host.block (48512, 0.5f);
    // The two playing blocks have recorded 1024 samples, so the clip covers host positions 48000
    // to 49024.
    host.block (48512, 0.5f, 512, false);   // host stops: take ends
    p.finishRecordedTake();

    p.setProcessedAudio (constantBuffer (2, 1024, -0.25f));
    host.setBlend (0.5f);
    EXPECT_FLOAT_EQ (p.getPlaybackBlend(), 0.5f);
    p.prepareToPlay (48000.0, 512);   // restarts the blend ramp at the current blend

    // The block starts 256 samples into the clip and ends at 48768, so all of it lies inside and
    // no edge fade is involved.
    const auto out = host.block (48256, 0.9f);
    // Half of the recorded 0.5 plus half of the processed -0.25 gives 0.125. The live input of 0.9
    // has no part in it: the unprocessed side of the blend comes from the take.
    EXPECT_FLOAT_EQ (out.getSample (0, 10), 0.5f * 0.5f + 0.5f * -0.25f);
    EXPECT_FLOAT_EQ (out.getSample (1, 10), 0.5f * 0.5f + 0.5f * -0.25f);
    const auto after = host.block (48768, 0.9f);   // the clip ends 256 samples in
    EXPECT_FLOAT_EQ (after.getSample (0, 10), 0.125f);
    // The live input is louder than the blend, so giving way to it makes the value rise.
    EXPECT_GT (after.getSample (0, 200), 0.125f);   // fading out towards the clip end
    EXPECT_EQ (after.getSample (0, 300), 0.9f);   // past the clip the host input stays

    host.setBlend (0.0f);   // unprocessed only: a recorded clip is heard from the host's track
    EXPECT_EQ (p.getPlaybackBlend(), 0.0f);
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (host.block (48256, 0.9f).getSample (0, 10), 0.9f);
}

TEST (PluginSnapshot, MusicalFieldsFromTheHostForTimelineInstancesOnly)
{
    Host timeline (Wrapper::wrapperType_VST3, 48000.0, 128);
    auto& head = timeline.head;
    head.info.setBpm (120.0);
    // A 6/8 bar lasts 6 * 4 / 8 = 3 quarter notes. Position 13 is therefore in the bar with index
    // 4, which starts at 12.
    head.info.setPpqPosition (13.0);
    head.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 6, 8 });
    timeline.block (1000, 0.0f, 128);
    auto s = timeline.processor->getHostTimelineState().read();
    ASSERT_TRUE (s.has_value());
    EXPECT_TRUE (s->transportKnown);
    EXPECT_TRUE (s->hasPosition);
    EXPECT_TRUE (s->isPlaying);
    EXPECT_EQ (s->timeInSamples, 1000);
    ASSERT_TRUE (s->hasMusicalTime);
    EXPECT_EQ (s->ppqPositionOfLastBarStart, 12.0);
    EXPECT_EQ (s->barCount, 4);
    EXPECT_EQ (s->timeSigNumerator, 6);
    EXPECT_EQ (s->sampleRate, 48000.0);

    Host plain (Wrapper::wrapperType_Undefined, 48000.0, 128);
    // The same host information is handed to an instance without a timeline wrapper, so the
    // missing position and musical fields come from the wrapper type and not from the host.
    plain.head.info = head.info;
    plain.block (1000, 0.0f, 128);
    s = plain.processor->getHostTimelineState().read();
    EXPECT_TRUE (s->transportKnown);
    EXPECT_FALSE (s->hasPosition);
    EXPECT_FALSE (s->hasMusicalTime);

    plain.head.present = false;   // no position: treated as stopped, snapshot not valid
    plain.block (1000, 0.0f, 128);
    s = plain.processor->getHostTimelineState().read();
    EXPECT_FALSE (s->transportKnown);
    EXPECT_FALSE (s->isPlaying);
}

TEST (RateChange, ResamplesTheTakeAndRescalesPositions)
{
    Host host (Wrapper::wrapperType_Undefined, 48000.0, 480);
    auto& p = *host.processor;
    ASSERT_TRUE (p.armCapture());
    // 100 blocks of 480 samples make exactly one second at 48000 Hz. Each starts where the last
    // one ended, because a gap would end the take.
    for (int b = 0; b < 100; ++b)
        host.block (b * 480, 0.3f, 480);
    host.block (48000, 0.3f, 480, false);
    ASSERT_EQ (p.getRecordedLength(), 48000);

    // Doubling the rate doubles the number of samples while the duration in seconds stays the
    // same.
    p.prepareToPlay (96000.0, 480);
    EXPECT_EQ (p.getRecordedLength(), 96000);
    EXPECT_DOUBLE_EQ (p.getRecordedSeconds(), 1.0);
    EXPECT_EQ (p.getCaptureStartPosition()->getTimeInSamples().orFallback (-1), 0);
    // Checked in the middle of the take, away from the ends where the resampling filter rings.
    EXPECT_NEAR (p.getRecordBuffer().getSample (0, 48000), 0.3f, 1e-3f);
    auto s = p.getHostTimelineState().read();
    EXPECT_FALSE (s->transportKnown);   // a stopped transport after a real rate change

    // The clip keeps playing from the take buffer while the next take is armed, so
    // arming must not move it.
    const auto* clipAudio = p.getRecordBuffer().getReadPointer (0);
    ASSERT_TRUE (p.armCapture());
    EXPECT_EQ (p.getRecordBuffer().getReadPointer (0), clipAudio);
    EXPECT_EQ (p.getRecordedLength(), 96000);

    auto standalone = makeProcessor (Wrapper::wrapperType_Standalone);
    standalone->prepareToPlay (48000.0, 256);
    // 4800 samples are 0.1 s at 48000 Hz, and 0.1 s at 96000 Hz is 9600 samples.
    standalone->setTimelinePosition (4800);
    standalone->prepareToPlay (96000.0, 256);
    EXPECT_EQ (standalone->getTimelinePosition(), 9600);
    standalone->prepareToPlay (96000.0, 256);   // same rate: nothing rescaled
    EXPECT_EQ (standalone->getTimelinePosition(), 9600);
    standalone->prepareToPlay (0.0, 256);   // unusable rate: stored, nothing rescaled
    EXPECT_EQ (standalone->getTimelinePosition(), 9600);
}

TEST (StandalonePath, RecordingNeverPassesTheInputAndPlaybackAppliesTheMasterVolume)
{
    {
        Host host (Wrapper::wrapperType_Standalone, 48000.0, 256);
        auto& p = *host.processor;
        p.enableRecording (true, false);
        auto out = host.block (0, 0.8f, 256);
        EXPECT_EQ (out.getMagnitude (0, 256), 0.0f);
        EXPECT_EQ (p.getRecordedLength(), 256);
        // The host position is 0 again, which would end a plugin take as a jump. A standalone
        // recording ignores it and grows to 512.
        host.block (0, 0.8f, 256);
        p.enableRecording (false, false);
        ASSERT_EQ (p.getRecordedLength(), 512);
    }

    Host host (Wrapper::wrapperType_Standalone, 48000.0, 256, true);   // a secondary clip instance
    auto& p = *host.processor;
    ASSERT_TRUE (p.setCapturedAudio (constantBuffer (2, 512, 0.8f)));
    p.setProcessedAudio (constantBuffer (2, 512, -0.4f));
    host.setBlend (1.0f);
    p.prepareToPlay (48000.0, 256);
    p.setTimelinePosition (0);
    ASSERT_TRUE (p.setTimelinePlaying (true));
    auto out = host.block (0, 0.8f, 256);
    // At blend 1.0 just the processed -0.4 is heard, and the master volume brings it to -0.1.
    EXPECT_FLOAT_EQ (out.getSample (0, 100), -0.4f * 0.25f);   // master volume 0.25
    // The host head stays at 0 in these calls, so this advance comes from the processor's own
    // timeline.
    EXPECT_EQ (p.getTimelinePosition(), 256);
    EXPECT_TRUE (p.isAuditionPlaying());
    host.block (0, 0.8f, 256);
    EXPECT_FALSE (p.isAuditionPlaying());   // reached the clip's end

    auto silent = host.block (0, 0.8f, 256);   // stopped: silence, not the input
    EXPECT_EQ (silent.getMagnitude (0, 256), 0.0f);
}

TEST (AuditionTakeover, OwnItemReplacesTheBlockUnlessCaptureIsBusy)
{
    Host host (Wrapper::wrapperType_VST3, 48000.0, 128);
    auto& p = *host.processor;
    auto item = std::make_shared<juce::AudioBuffer<float>> (constantBuffer (2, 48000, 0.5f));
    ASSERT_TRUE (p.getAuditionBus().start (p.getInstanceKey(), "demo", item, 48000.0, 1.0f, 0.0, true));
    p.setOwnAuditionActive (true);

    auto out = host.block (0, 0.9f, 128, false);
    // The item's 0.5 at volume 0.25 gives 0.125 in place of the input's 0.9, even though the host
    // is stopped.
    EXPECT_FLOAT_EQ (out.getSample (0, 5), 0.5f * 0.25f);
    EXPECT_EQ (p.getAuditionPlayPosition(), 128);

    // Arming is enough to give the output back to the input: the host is stopped, so no take has
    // begun yet.
    ASSERT_TRUE (p.armCapture());
    out = host.block (0, 0.9f, 128, false);
    EXPECT_EQ (out.getSample (0, 5), 0.9f);
}

} // namespace
} // namespace qorm
