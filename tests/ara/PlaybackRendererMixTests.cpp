/*
 * Compares what the playback renderer puts out, sample by sample, with a mix computed
 * independently by ExpectedRegion. A test typically builds a RenderSong, prepares its insert,
 * plants a result on the "Verse" region and renders a stretch of the timeline around it.
 * VerseResult holds the planted audio together with the matching expectation. Tests that change
 * the blend do so through the shared clip while it is planted.
 */
#include "tests/ara/RenderSong.h"

namespace qorm::test
{
namespace
{
// The verse's clip: 0.9 s of stored unprocessed audio (half the take, so it shows
// where it is used) and 0.75 s of processed audio from the verse's start.
struct VerseResult
{
    juce::AudioBuffer<float> stored, processed;
    // Points into the two buffers above and into the song's take, so it is valid only while this
    // object and the song stay alive and in place.
    ExpectedRegion expected;

    VerseResult (const RenderSong& song, int storedLength = 43200, int processedLength = 36000)
        : stored (2, storedLength), processed (makeAraTestTone (2, processedLength, RenderSong::rate, 600.0))
    {
        // Equal start and end gains make the ramp a constant 0.5. Copying starts at sample 24000,
        // which is the 0.5 s that plantOn passes on, so the take must reach storedLength samples
        // beyond that.
        for (int c = 0; c < 2; ++c)
            stored.copyFromWithRamp (c, 0, song.takeAudio().getReadPointer (c, 24000), storedLength, 0.5f, 0.5f);
        expected.source = &song.takeAudio();
        expected.start = RenderSong::verseStart;
        expected.end = RenderSong::verseEnd;
        expected.sourceOffset = RenderSong::verseSourceOffset;
        expected.stored = &stored;
        expected.processed = &processed;
        expected.renderedOffset = RenderSong::verseStart;
    }

    std::shared_ptr<AraArchivedClip> plantOn (RenderSong& song, float blend) const
    {
        return song.plant ("Verse", stored, processed, RenderSong::rate, 0.5, blend);
    }
};

TEST (PlaybackRendererMix, UnprocessedAndProcessedMixByTheFadedBlend)
{
    for (const int outputChannels : { 2, 1 })
    {
        SCOPED_TRACE (outputChannels == 2 ? "stereo output" : "stereo region into a mono output");
        RenderSong song;
        song.insert.prepare (RenderSong::rate, 512);
        VerseResult verse (song);
        verse.plantOn (song, 0.75f);
        verse.expected.blendAt = [] (int64_t) { return 0.75f; };

        // The verse covers samples 48000 to 96000, so rendering 46000 to 98000 leaves 2000 samples
        // of silence to check on either side.
        const auto out = song.render (46000, 52000, 512, outputChannels);
        EXPECT_TRUE (out.allTrue);
        EXPECT_LT (verse.expected.worstDifference (out.audio, 46000), 1.0e-5f);
        // Before the region, and past it, the output is silent.
        EXPECT_EQ (out.audio.getMagnitude (0, 2000), 0.0f);
        EXPECT_EQ (out.audio.getMagnitude (50000, 2000), 0.0f);
        song.expectNoViolation();
    }
}

TEST (PlaybackRendererMix, ABlendChangeRampsInRealtimeAndJumpsOtherwise)
{
    const struct
    {
        const char* what;
        Realtime realtime;
        bool jump;
        bool ramps;
    } cases[] = {
        { "realtime", Realtime::yes, false, true },
        { "realtime with the jump flag", Realtime::yes, true, false },
        { "offline", Realtime::no, false, false },
        { "offline with the jump flag", Realtime::no, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RenderSong song;
        song.insert.prepare (RenderSong::rate, 512);
        VerseResult verse (song);
        auto clip = verse.plantOn (song, 1.0f);
        // Lets the renderer settle at a blend of 1 up to sample 61000, so that the change below
        // has a value to ramp from.
        song.render (60000, 1000, 500, 2, c.realtime);

        clip->blend.store (0.25f);
        clip->renderPending.store (c.jump);
        constexpr int64_t changedAt = 61000;
        const int rampLength = (int) std::floor (RenderSong::rate * 0.02);
        ASSERT_EQ (rampLength, 960);
        verse.expected.blendAt = [ramps = c.ramps, rampLength] (int64_t p)
        {
            if (! ramps)
                return 0.25f;
            // The first changed sample has already moved one step: at 61000 j is 1 and the blend
            // is 1 - 0.75 / 960. At 61959 j reaches 960 and the blend is 0.25, where the minimum
            // holds it.
            const auto j = std::min<int64_t> (p - changedAt + 1, rampLength);
            return 1.0f + (0.25f - 1.0f) * (float) j / (float) rampLength;
        };
        // In blocks of 256 the ramp takes 3.75 blocks, so it has to carry on across block borders.
        // The remaining 2040 samples check that it stays at its target.
        const auto out = song.render (changedAt, 3000, 256, 2, c.realtime);
        EXPECT_LT (verse.expected.worstDifference (out.audio, changedAt), 1.0e-5f);
        // The flag is the audio thread's to clear, and only in real time.
        EXPECT_EQ (clip->renderPending.load(), c.jump && c.realtime == Realtime::no);
    }
}

// Stored unprocessed audio plays where it covers the block; the host's audio fills the rest.
TEST (PlaybackRendererMix, StoredUnprocessedAudioPlaysWhereItReaches)
{
    // The first length outlasts the 48000 samples of the verse, the second runs out at 68000 in
    // the middle of it, and the third stores nothing. As stored audio is at half level, a wrong
    // source at any point shows in the comparison.
    for (const int storedLength : { 48000 + 5000, 20000, 0 })
    {
        SCOPED_TRACE (storedLength);
        RenderSong song;
        song.insert.prepare (RenderSong::rate, 512);
        VerseResult verse (song, storedLength);
        verse.plantOn (song, 0.5f);
        verse.expected.blendAt = [] (int64_t) { return 0.5f; };
        const auto out = song.render (47000, 50000, 300);
        EXPECT_TRUE (out.allTrue);
        EXPECT_LT (verse.expected.worstDifference (out.audio, 47000), 1.0e-5f);
    }
}

TEST (PlaybackRendererMix, AResultMadeForAnotherPlacementPlaysUnprocessedOnly)
{
    // The planted verse result has start 0.5 and duration 1.0; each case alters just one of them.
    const struct
    {
        const char* what;
        double regionStart, regionDuration;
    } cases[] = {
        { "another region start", 0.4, 1.0 },
        { "another duration", 0.5, 0.9 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RenderSong song;
        song.insert.prepare (RenderSong::rate, 512);
        VerseResult verse (song);
        auto clip = std::make_shared<AraArchivedClip>();
        clip->unprocessed = verse.stored;
        clip->processed = verse.processed;
        clip->rate = RenderSong::rate;
        clip->sourceStart = 0.5;
        clip->regionStart = c.regionStart;
        clip->regionDuration = c.regionDuration;
        song.controller.setRenderedResult (song.region ("Verse"), clip);
        // Waits until the renderer has taken up the clip, so the comparison below cannot pass
        // merely because the clip had not arrived.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return song.isPlaying ("Verse", clip); }));

        // Without stored and processed audio the take itself is expected at full level. The stored
        // half-level copy must not be heard either, and with nothing to mix the match is exact.
        ExpectedRegion plain = verse.expected;
        plain.stored = nullptr;
        plain.processed = nullptr;
        const auto out = song.render (47000, 50000, 512);
        EXPECT_TRUE (out.allTrue);
        EXPECT_EQ (plain.worstDifference (out.audio, 47000), 0.0f);
    }
}

TEST (PlaybackRendererMix, ARegionEndsAtTheShorterOfItsPlaybackAndModificationLengths)
{
    // The modification is 1 s long. With 0.5 s of playback the region ends at 48000 + 24000 =
    // 72000; with 1.5 s it would reach 120000 but stops at 96000. Rendering runs to 127000, so
    // sound past the end would be caught.
    const struct
    {
        const char* what;
        double durationInPlayback;
        int64_t end;
    } cases[] = {
        { "shorter on the timeline", 0.5, 72000 },
        { "longer on the timeline", 1.5, RenderSong::verseEnd },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RenderSong song;
        song.doc.timeStretch (song.verse, c.durationInPlayback);
        song.insert.prepare (RenderSong::rate, 512);
        ExpectedRegion expected { &song.takeAudio(), RenderSong::verseStart, c.end, RenderSong::verseSourceOffset };
        const auto out = song.render (47000, 80000, 512);
        EXPECT_EQ (expected.worstDifference (out.audio, 47000), 0.0f);
        // Makes sure that the last 100 samples before the end are audible, as two silent signals
        // would also match.
        EXPECT_GT (out.audio.getMagnitude ((int) (c.end - 47000) - 100, 100), 0.1f);
    }
}

TEST (PlaybackRendererMix, RegionsOfOtherChannelCountsAreSkippedAndFailTheBlock)
{
    RenderSong song;
    auto& wide = song.doc.addAudioSource ("Surround", constantBuffer (3, 48000, 0.3f), RenderSong::rate);
    auto& wideEdit = song.doc.addAudioModification (wide, "Surround edit");
    // Starts at 1.2 s, sample 57600, inside the verse. The first render ends at 54096, before it,
    // and the second starts at 60000, within it.
    song.doc.addPlaybackRegion (wideEdit, song.track, AraPlacement::of (0.0, 1.0, 1.2), "Surround region");
    song.insert.prepare (RenderSong::rate, 512);

    ExpectedRegion verse { &song.takeAudio(), RenderSong::verseStart, RenderSong::verseEnd, RenderSong::verseSourceOffset };
    const auto before = song.render (50000, 4096, 512);
    EXPECT_TRUE (before.allTrue);
    const auto overlapping = song.render (60000, 4096, 512);
    EXPECT_FALSE (overlapping.allTrue);
    // The failed block still carries the verse exactly; any share of the constant 0.3 would show
    // here.
    EXPECT_EQ (verse.worstDifference (overlapping.audio, 60000), 0.0f);
    song.expectNoViolation();
}

// A host block longer than the prepared maximum is rendered in pieces of the scratch
// length, and sounds the same as short blocks, ramp and all.
TEST (PlaybackRendererMix, LongBlocksRenderLikeShortOnes)
{
    RenderSong song;
    song.insert.prepare (RenderSong::rate, 128);
    VerseResult verse (song);
    auto clip = verse.plantOn (song, 1.0f);

    // Brings the clip back to the same state before each run: the flag makes the blend jump to 1
    // on a single sample, then the ramp to 0.2 starts at 60001. Without this, later runs would
    // begin at 0.2 and have no ramp to compare.
    const auto renderWithBlocks = [&] (int blockSize)
    {
        clip->blend.store (1.0f);
        clip->renderPending.store (true);
        song.render (60000, 1, 1);
        clip->blend.store (0.2f);
        return song.render (60001, 6000, blockSize);
    };
    const auto reference = renderWithBlocks (64);
    // With 128 prepared, these are a block that just fits, one that leaves a piece of 1 sample, 7
    // full pieces and 104, and 46 full pieces and 112. Samples must be equal to the bit, so the
    // ramp may not depend on where a block is cut.
    for (const int blockSize : { 128, 129, 1000, 6000 })
    {
        SCOPED_TRACE (blockSize);
        const auto out = renderWithBlocks (blockSize);
        EXPECT_TRUE (out.allTrue);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 6000; ++i)
                ASSERT_EQ (out.audio.getSample (c, i), reference.audio.getSample (c, i)) << "sample " << i;
    }
}
// Every renderer sees the whole document's results, but holds copies only of those its
// own regions play: a song of many tracks would otherwise keep every result once per track.
TEST (PlaybackRendererMix, EachRendererHoldsTheResultsOfItsOwnRegionsOnly)
{
    RenderSong song;
    auto& doubles = song.doc.addRegionSequence ("Doubles", song.timeline);
    // Made from the same edit as the verse, so sharing the audio alone must not bring the verse's
    // result to this renderer.
    song.doc.addPlaybackRegion (song.edit, doubles, AraPlacement::of (0.5, 1.0, 3.0), "Double");
    auto& doublesInsert = song.doc.addInstance (&doubles, ARA::kARAPlaybackRendererRole, "Doubles insert");
    song.insert.prepare (RenderSong::rate, 512);
    doublesInsert.prepare (RenderSong::rate, 512);
    VerseResult verse (song);
    const auto clip = verse.plantOn (song, 1.0f);
    // A result that should stay away cannot be waited for, so this gives it time to turn up
    // wrongly before the check.
    pumpMessagesFor (20);

    auto& doublesRenderer = *processorOf (doublesInsert).getPlaybackRenderer<YourPlaybackRenderer>();
    EXPECT_TRUE (song.isPlaying ("Verse", clip));
    EXPECT_EQ (doublesRenderer.renderedResultFor (song.region ("Verse")), nullptr);
}
} // namespace
} // namespace qorm::test
