/*
 * Checks how play state, host position and realtime mode decide what the renderer writes, and what
 * it publishes as the host's timeline. A RenderSong supplies the song, blocks go through
 * processBlock on its audio thread, and the audio is compared with an ExpectedRegion before the
 * published timeline is read back. Audio comes out only between prepare and release, which the
 * second test shows from both sides.
 */
#include "tests/ara/RenderSong.h"

#include <limits>

namespace qorm::test
{
namespace
{
using Position = juce::AudioPlayHead::PositionInfo;

TEST (PlaybackRendererTransport, PlayStatePositionAndModeDecideWhatIsRendered)
{
    const struct
    {
        const char* what;
        std::function<void (Position&)> host;
        Realtime realtime;
        // Where a position is known it is sample 60000 in all rows: 1.25 s at 48 kHz is 60000 too,
        // so one comparison serves them all.
        bool renders, positionKnown;
    } cases[] = {
        { "playing in real time", [] (Position& p) { p.setTimeInSamples (60000); p.setIsPlaying (true); }, Realtime::yes, true, true },
        { "stopped in real time", [] (Position& p) { p.setTimeInSamples (60000); }, Realtime::yes, false, true },
        { "stopped offline", [] (Position& p) { p.setTimeInSamples (60000); }, Realtime::no, true, true },
        { "seconds only", [] (Position& p) { p.setTimeInSeconds (1.25); p.setIsPlaying (true); }, Realtime::yes, true, true },
        { "seconds not finite", [] (Position& p) { p.setTimeInSeconds (std::numeric_limits<double>::infinity()); p.setIsPlaying (true); },
          Realtime::yes, false, false },
        { "no position", [] (Position& p) { p.setIsPlaying (true); }, Realtime::yes, false, false },
    };

    RenderSong song;
    song.insert.prepare (RenderSong::rate, 512);
    auto& renderer = song.renderer();
    // Timeline sample 60000 lies inside the verse and reads take sample 60000 - 24000 = 36000.
    const ExpectedRegion verse { &song.takeAudio(), RenderSong::verseStart, RenderSong::verseEnd, RenderSong::verseSourceOffset };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Position position;
        c.host (position);
        juce::AudioBuffer<float> block (2, 512);
        bool returned = false;
        song.host->getAudioThread().perform ([&]
        {
            // A block in real time elsewhere first, so it shows whether this one published.
            renderer.processBlock (block, Realtime::yes, hostPositionAt (777));
            block.applyGain (0.0f);
            // Leaves a non-zero sample in the block, so a silent case passes only if the renderer
            // itself cleared it.
            block.setSample (0, 0, 9.0f);
            returned = renderer.processBlock (block, c.realtime, position);
        });
        // Silence because of the transport still counts as success; only an unprepared renderer
        // returns false in these tests.
        EXPECT_TRUE (returned);
        if (c.renders)
            EXPECT_EQ (verse.worstDifference (block, 60000), 0.0f);
        else
            EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);

        // The transport the renderer saw, in real time only.
        const auto seen = renderer.getHostTimelineState()->read();
        ASSERT_TRUE (seen.has_value());
        EXPECT_EQ (seen->sampleRate, RenderSong::rate);
        if (c.realtime == Realtime::no)
        {
            // The offline block published nothing, so the 777 from the block before it is still
            // there, and still playing.
            EXPECT_EQ (seen->timeInSamples, 777);
            EXPECT_TRUE (seen->isPlaying);
        }
        else
        {
            EXPECT_EQ (seen->isPlaying, position.getIsPlaying());
            EXPECT_EQ (seen->hasPosition, c.positionKnown);
            // Without a usable position the time reads 0, not the 777 published before.
            EXPECT_EQ (seen->timeInSamples, c.positionKnown ? 60000 : 0);
        }
    }
    song.expectNoViolation();
}

TEST (PlaybackRendererTransport, AnUnpreparedRendererRendersNothingAndShowsAStoppedTransport)
{
    RenderSong song;
    const auto unprepared = song.render (RenderSong::verseStart, 512, 512);
    EXPECT_FALSE (unprepared.allTrue);
    EXPECT_EQ (unprepared.audio.getMagnitude (0, 512), 0.0f);

    song.insert.prepare (RenderSong::rate, 512);
    // The same call now succeeds, so the earlier failure came from the missing prepare alone.
    EXPECT_TRUE (song.render (RenderSong::verseStart, 512, 512).allTrue);
    song.insert.release();
    const auto seen = song.renderer().getHostTimelineState()->read();
    ASSERT_TRUE (seen.has_value());
    EXPECT_FALSE (seen->transportKnown);
    EXPECT_FALSE (seen->isPlaying);
    EXPECT_EQ (seen->timeInSamples, 0);
    // Release puts back the default rate too, not the 48000 the renderer was last prepared with.
    EXPECT_EQ (seen->sampleRate, 44100.0);

    const auto released = song.render (RenderSong::verseStart, 512, 512);
    EXPECT_FALSE (released.allTrue);
    EXPECT_EQ (released.audio.getMagnitude (0, 512), 0.0f);
}
} // namespace
} // namespace qorm::test
