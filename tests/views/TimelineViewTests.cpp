/*
 * Checks the timeline view's range, rows, drags, selection and waveform overviews through an
 * inspector, without painting. The fake processor holds the model: tests edit its snapshot and
 * poll, and the view reacts to the difference. A view that is destroyed leaves its range and its
 * overviews with the processor, so tests close one in an inner scope and open a second on the same
 * processor to see what comes back. The inspector is built after its view and goes before it.
 */
#include "tests/support/gui/ClipTimelineInspector.h"
#include "tests/support/gui/FakeTimelineProcessor.h"
#include "tests/support/MessageLoop.h"
#include "tests/views/PathShape.h"

#include <gtest/gtest.h>

#include <functional>

namespace qorm
{
using test::FakeTimelineProcessor;
using test::makeTimelineEntry;

namespace
{
using View = ClipTimelineComponent<FakeTimelineProcessor>;
using Inspector = ClipTimelineInspector<FakeTimelineProcessor>;

// A default span is used as given from 0.125 s upwards; anything shorter or not finite falls back
// to 16 s. The comparison is exact because an accepted span is passed on unchanged.
TEST (TimelineViewModel, UnusableDefaultSpansStartAtSixteenSeconds)
{
    const struct { const char* what; double span; double expected; } cases[] = {
        { "too short", 0.1, 16.0 },
        { "not a number", std::numeric_limits<double>::quiet_NaN(), 16.0 },
        { "infinite", std::numeric_limits<double>::infinity(), 16.0 },
        { "shortest allowed", 0.125, 0.125 },
        { "usual", 30.0, 30.0 },
    };
    for (const auto& c : cases)
    {
        FakeTimelineProcessor processor;
        View view (processor, true, false, c.span);
        Inspector inspector (view);
        EXPECT_EQ (inspector.state().span, c.expected) << c.what;
        EXPECT_EQ (inspector.state().start, 0.0) << c.what;
    }
}

// With no content the view is never placed: it keeps its default range, and initialised stays
// false. The second poll shows that repeated polls do not place it either.
TEST (TimelineViewModel, NoClipsKeepTheRangeAndDisableFitAll)
{
    FakeTimelineProcessor processor;
    View view (processor, true, false, 16.0);
    view.setSize (600, 200);
    Inspector inspector (view);
    inspector.poll();
    inspector.poll();
    EXPECT_EQ (inspector.state().start, 0.0);
    EXPECT_EQ (inspector.state().span, 16.0);
    EXPECT_FALSE (inspector.state().initialised);
    EXPECT_FALSE (inspector.fitAllEnabled());
    EXPECT_FALSE (processor.getTimelineView().isObject()) << "an unplaced view is not stored";
}

// The 0.2 s clip at 10 s is widened to 0.5 s; 5 % of that would be only 0.025 s, so each side gets
// 0.1 s, giving 9.9 and 0.7. At 0 s the start is held at 0 while the span keeps its 0.7. The 20 s
// clip gets 1 s on each side: 9 and 22.
TEST (TimelineViewModel, FirstPollFitsTheClipsWithAMargin)
{
    const struct { const char* what; double start, duration, expectedStart, expectedSpan; } cases[] = {
        // Short clips widen to 0.5 s plus 0.1 s each side; the view never starts before 0.
        { "one 0.2 s clip at 0", 0.0, 0.2, 0.0, 0.7 },
        { "one 0.2 s clip at 10", 10.0, 0.2, 9.9, 0.7 },
        { "a 20 s clip: 5 % margins", 10.0, 20.0, 9.0, 22.0 },
    };
    for (const auto& c : cases)
    {
        FakeTimelineProcessor processor;
        processor.snapshot.entries = { makeTimelineEntry (1, c.start, c.duration) };
        View view (processor, true, false, 16.0);
        view.setSize (600, 200);
        Inspector inspector (view);
        EXPECT_NEAR (inspector.state().span, c.expectedSpan, 1e-9) << c.what;
        EXPECT_NEAR (inspector.state().start, c.expectedStart, 1e-9) << c.what;
        EXPECT_TRUE (inspector.state().initialised) << c.what;
        EXPECT_TRUE (inspector.fitAllEnabled()) << c.what;
    }
}

// A stored view is taken or refused as a whole: a start out of range also discards the usable span
// of 4 stored with it. Refusal gives the same 9.9 and 0.7 as if nothing had been stored, fitted to
// the 0.2 s clip at 10 s.
TEST (TimelineViewModel, StoredViewsOutsideTheLimitsAreIgnoredAndTheViewFits)
{
    const struct { const char* what; const char* json; double expectedStart, expectedSpan; } cases[] = {
        { "span 0.1", R"({"start": 2, "span": 0.1})", 9.9, 0.7 },
        { "start out of range", R"({"start": 9000000, "span": 4})", 9.9, 0.7 },
        { "not an object", R"("start")", 9.9, 0.7 },
        { "usable", R"({"start": 2, "span": 4, "overview": false})", 2.0, 4.0 },
    };
    for (const auto& c : cases)
    {
        FakeTimelineProcessor processor;
        processor.snapshot.entries = { makeTimelineEntry (1, 10.0, 0.2) };
        processor.storeViewFromOutside (juce::JSON::parse (c.json));
        View view (processor, true, false, 16.0);
        Inspector inspector (view);
        EXPECT_NEAR (inspector.state().start, c.expectedStart, 1e-9) << c.what;
        EXPECT_NEAR (inspector.state().span, c.expectedSpan, 1e-9) << c.what;
    }
}

TEST (TimelineViewModel, FollowingJumpsAtNinetyTwoPercentToEightPercent)
{
    FakeTimelineProcessor processor;
    processor.snapshot.entries = { makeTimelineEntry (1, 0.0, 60.0) };
    // The stored view says nothing about following, and the view is expected to follow all the
    // same.
    processor.storeViewFromOutside (juce::JSON::parse (R"({"start": 0, "span": 10, "overview": false})"));
    View view (processor, true, false, 16.0);
    view.setSize (600, 200);
    Inspector inspector (view);

    const auto playAt = [&] (double seconds)
    {
        processor.transport.hasPosition = true;
        processor.transport.transportKnown = true;
        processor.transport.isPlaying = true;
        processor.transport.timeInSamples = (int64_t) std::llround (seconds * 44100.0);
        // The stamp lies ahead of the inspector's present time, so the next poll adds no playing
        // time: the expected start below counts from 9.3 s itself.
        processor.transport.publishedAtSeconds = inspector.now + 0.2;
        // The processor and its snapshot each hold a transport. Both get the same values, so the
        // view cannot see two different positions.
        processor.snapshot.transport = processor.transport;
        inspector.poll();
    };
    playAt (9.1);
    EXPECT_NEAR (inspector.state().start, 0.0, 1e-9) << "before 92 % the view stays";
    // Played on in real time: 0.2 s later the playhead passes 92 % of the 10 s span.
    playAt (9.3);
    // The limit is 92 % of 10 s, so 9.2 s. At 9.3 s the view jumps to put the playhead 8 % in,
    // which is 0.8 s after its start, at 8.5 s.
    EXPECT_NEAR (inspector.state().start, 9.3 - 0.8, 1e-3);
    EXPECT_FALSE (inspector.state().overview);
}

TEST (TimelineViewModel, ADragEndsWhenTheModelChangesItsClip)
{
    // A drag tolerates a start that differs by less than a sample, so rounding does not end it.
    // Half a sample at 48 kHz passes, a whole one does not.
    const double sample = 1.0 / 48000.0;
    const struct { const char* what; std::function<void (ClipTimelineEntry&)> change; bool survives; } cases[] = {
        { "unchanged", [] (ClipTimelineEntry&) {}, true },
        { "start moved by half a sample", [=] (ClipTimelineEntry& e) { e.start += 0.5 * sample; }, true },
        { "start moved by a sample", [=] (ClipTimelineEntry& e) { e.start += sample; }, false },
        { "source start moved", [=] (ClipTimelineEntry& e) { e.sourceStart += sample; }, false },
        { "duration changed", [=] (ClipTimelineEntry& e) { e.duration -= sample; }, false },
        { "no longer editable", [] (ClipTimelineEntry& e) { e.editable = false; }, false },
        { "trimmed", [] (ClipTimelineEntry& e) { e.trimmed = true; }, false },
        { "removed", [] (ClipTimelineEntry& e) { e.key = 99; }, false },
    };
    for (const auto& c : cases)
    {
        FakeTimelineProcessor processor;
        processor.snapshot.entries = { makeTimelineEntry (1, 2.0, 1.0) };
        View view (processor, true, false, 16.0);
        Inspector inspector (view);
        // The drag begins on the entry as it stands and the snapshot is changed afterwards, so the
        // poll has an earlier state to compare with. Giving the entry another key makes the
        // dragged clip disappear from the model.
        inspector.beginDrag (processor.snapshot.entries[0]);
        c.change (processor.snapshot.entries[0]);
        inspector.poll();
        EXPECT_EQ (inspector.dragActive(), c.survives) << c.what;
        // An ended drag is also marked as invalidated, which tells it apart from one that is still
        // running.
        EXPECT_EQ (inspector.dragInvalidated(), ! c.survives) << c.what;
    }
}

TEST (TimelineViewModel, OverlappingAraTracksGiveRowsAndAVerticalScrollbar)
{
    FakeTimelineProcessor processor (FakeTimelineProcessor::Mode::ara);
    // Keys come out as 1, 2, 11, 12, 21 and 22, so none is used twice. On each track the clips
    // cover 0 to 1 s and 0.5 to 1.5 s and overlap by half a second, which makes six rows in all.
    for (int track = 0; track < 3; ++track)
        for (int clip = 0; clip < 2; ++clip)
            processor.snapshot.entries.push_back (makeTimelineEntry (track * 10 + clip + 1, clip * 0.5, 1.0, track));

    View view (processor, true, false, 16.0);
    Inspector inspector (view);
    // Two overlapping clips per track need two rows each.
    const struct { int height; bool scrollbar; } cases[] = { { 300, false }, { 240, false }, { 239, true }, { 100, true } };
    // One view is resized step by step, and each poll lays it out again. The heights 240 and 239
    // pin the limit: the six rows just fit at 240, and one pixel less brings the scrollbar.
    for (const auto& c : cases)
    {
        view.setSize (600, c.height);
        inspector.poll();
        EXPECT_EQ (inspector.rowCount(), 6);
        EXPECT_EQ (inspector.verticalBarVisible(), c.scrollbar) << c.height;
    }
}

// The title depends on the processor's mode alone and is set by the time the view is built, before
// any size or poll.
TEST (TimelineViewModel, AccessibleTitleNamesTheKindOfTimeline)
{
    const struct { FakeTimelineProcessor::Mode mode; const char* title; } cases[] = {
        { FakeTimelineProcessor::Mode::standalone, "Clip timeline" },
        { FakeTimelineProcessor::Mode::clipTimeline, "Recorded takes timeline" },
        { FakeTimelineProcessor::Mode::ara, "ARA clip timeline" },
    };
    for (const auto& c : cases)
    {
        FakeTimelineProcessor processor (c.mode);
        View view (processor, true, false, 16.0);
        EXPECT_EQ (view.getTitle(), juce::String (c.title));
    }
}

// Choosing a clip has two effects at different times. onClipChosen runs at once;
// onSelectionSettled waits until 400 ms have passed and the processor has a source.
TEST (TimelineViewModel, AChosenClipIsAnnouncedOnceTheModelShowsIt)
{
    FakeTimelineProcessor processor (FakeTimelineProcessor::Mode::clipTimeline);
    processor.snapshot.entries = { makeTimelineEntry (1, 0.0, 1.0), makeTimelineEntry (2, 1.0, 1.0) };
    View view (processor, true, false, 16.0);
    view.setSize (600, 200);
    Inspector inspector (view);
    int chosen = 0, settled = 0;
    view.onClipChosen = [&] { ++chosen; };
    view.onSelectionSettled = [&] { ++settled; };

    // The ARA side may still be binding the new clip: the announcement waits for it too.
    processor.sourceAvailable = false;
    inspector.selectClip (2, true, true);
    EXPECT_EQ (chosen, 1);
    EXPECT_TRUE (processor.snapshot.entries[1].isCurrent);
    // The two steps add up to 0.5 s: the first stays inside the delay, the second passes it with
    // the source still missing. That shows time alone is not enough.
    inspector.poll (0.3);
    EXPECT_EQ (settled, 0) << "inside the 400 ms delay";
    inspector.poll (0.2);
    EXPECT_EQ (settled, 0) << "the clip is not bound yet";
    processor.sourceAvailable = true;
    inspector.poll();
    EXPECT_EQ (settled, 1);
    EXPECT_TRUE (view.getDescription().startsWith ("Selected Take 2, ")) << view.getDescription();
    inspector.poll();
    EXPECT_EQ (settled, 1) << "announced once";

    // With both flags false the selection changes without either callback, so the counts stay at
    // 1.
    inspector.selectClip (1, false, false);
    inspector.poll();
    EXPECT_EQ (chosen, 1);
    EXPECT_EQ (settled, 1);
}

// A refusal leaves the clip unselected and does not call onClipChosen. The message is shown on one
// line, with the processor's line break turned into a space.
TEST (TimelineViewModel, ARefusedSelectionShowsItsErrorForFourSeconds)
{
    FakeTimelineProcessor processor (FakeTimelineProcessor::Mode::ara);
    processor.snapshot.entries = { makeTimelineEntry (1, 0.0, 1.0) };
    processor.selectionError = "The host removed\nthis clip.";
    View view (processor, true, false, 16.0);
    Inspector inspector (view);
    int chosen = 0;
    view.onClipChosen = [&] { ++chosen; };

    inspector.selectClip (1, true, false);
    EXPECT_EQ (inspector.statusMessage(), juce::String ("The host removed this clip."));
    EXPECT_EQ (chosen, 0);
    EXPECT_FALSE (processor.snapshot.entries[0].isCurrent);
    // The steps reach 3.9 s and then 4.1 s, one on each side of the four seconds.
    inspector.poll (3.9);
    EXPECT_TRUE (inspector.statusMessage().isNotEmpty());
    inspector.poll (0.2);
    EXPECT_TRUE (inspector.statusMessage().isEmpty());
}

TEST (TimelineViewModel, TheBackingTrackCountsAsContentInTheStandaloneProgram)
{
    auto backing = std::make_shared<BackingTrackData>();
    backing->id = "backing-1";
    // The track ends at 5 + 25 = 30 s. Content is counted from 0, not from the track's start at 5
    // s, so the margins are 1.5 s each and the span is 33 s. The start would be -1.5 s and is held
    // at 0.
    backing->start = 5.0;
    backing->duration = 25.0;

    FakeTimelineProcessor processor;
    processor.backingTrack = backing;
    View view (processor, true, false, 16.0);
    view.setSize (600, 200);
    Inspector inspector (view);
    // From 0 to the track's end, with 5 % margins.
    EXPECT_NEAR (inspector.state().start, 0.0, 1e-9);
    EXPECT_NEAR (inspector.state().span, 33.0, 1e-9);
    EXPECT_TRUE (inspector.fitAllEnabled()) << "a backing track alone can be fitted";

    // Another track while showing all fits again; clips fold in.
    auto replaced = std::make_shared<BackingTrackData> (*backing);
    // The copy leaves the first track as it was, because the plugin case below uses it again.
    replaced->id = "backing-2";
    replaced->duration = 5.0;
    processor.backingTrack = replaced;
    processor.snapshot.entries = { makeTimelineEntry (1, 2.0, 18.0) };
    inspector.poll();
    // The new track ends at 10 s and the clip at 20 s, so the content runs from 0 to 20 s and the
    // margins add 2 s. The clip's own 18 s would have given only 19.8.
    EXPECT_NEAR (inspector.state().span, 22.0, 1e-9);

    // Outside the standalone program a backing track is no content.
    FakeTimelineProcessor plugin (FakeTimelineProcessor::Mode::clipTimeline);
    plugin.backingTrack = backing;
    View pluginView (plugin, true, false, 16.0);
    Inspector pluginInspector (pluginView);
    EXPECT_FALSE (pluginInspector.state().initialised);
    EXPECT_FALSE (pluginInspector.fitAllEnabled());
}

TEST (TimelineViewModel, AraGridTicksComeFromTheSynchroniser)
{
    FakeTimelineProcessor processor (FakeTimelineProcessor::Mode::ara);
    processor.snapshot.entries = { makeTimelineEntry (1, 0.0, 10.0) };
    // Ticks lie 2 s apart from 0 to 78 s. The range of 10 to 18 s takes in both of its ends: 10,
    // 12, 14, 16 and 18, five ticks.
    for (int bar = 0; bar < 40; ++bar)
        processor.synchronizer.ticks.push_back ({ bar * 2.0, juce::String (bar + 1) });
    processor.storeViewFromOutside (juce::JSON::parse (R"({"start": 10, "span": 8, "overview": false})"));
    View view (processor, true, false, 16.0);
    view.setSize (600, 200);
    Inspector inspector (view);
    inspector.poll();
    const auto& ticks = inspector.gridTicks();
    ASSERT_EQ (ticks.size(), 5u);
    EXPECT_EQ (ticks.front().seconds, 10.0);
    EXPECT_EQ (ticks.back().seconds, 18.0);
}

TEST (TimelineViewState, ARangeSavedByOneViewComesBackInTheNext)
{
    FakeTimelineProcessor processor;
    processor.snapshot.entries = { makeTimelineEntry (1, 0.0, 60.0) };
    {
        View view (processor, true, false, 16.0);
        view.setSize (600, 200);
        Inspector inspector (view);
        // A scroll by nothing counts as moving the view without changing its range. Start and span
        // are then set directly, and no poll follows, so it is the end of this scope that stores
        // them.
        inspector.state().scrollBy (0.0);
        inspector.state().span = 7.5;
        inspector.state().start = 12.25;
    }
    View reopened (processor, true, false, 16.0);
    Inspector inspector (reopened);
    EXPECT_EQ (inspector.state().start, 12.25);
    EXPECT_EQ (inspector.state().span, 7.5);
    EXPECT_FALSE (inspector.state().overview);
}
// Clips of 0.5 s one after another, each with audio to read.
void addClips (FakeTimelineProcessor& processor, int count, double length = 0.5)
{
    for (int i = 0; i < count; ++i)
    {
        const auto key = (int64_t) processor.snapshot.entries.size() + 1;
        processor.snapshot.entries.push_back (makeTimelineEntry (key, (double) (key - 1) * length, length));
        processor.setClipAudio (key, length);
    }
}

TEST (Thumbnails, NewVisibleClipsStartGeneratingTwoPerPoll)
{
    FakeTimelineProcessor processor;
    View view (processor, true, false, 16.0);
    view.setSize (800, 200);
    Inspector inspector (view);
    // Added after the view and the inspector exist, so the first counted poll is the first to see
    // the clips.
    addClips (processor, 5);
    int expected[] = { 2, 4, 5, 5 };
    for (auto count : expected)
    {
        inspector.poll();
        EXPECT_EQ (inspector.generatedCount(), count);
    }
    // One reader for each clip: the last poll, with nothing new to start, must not open another.
    EXPECT_EQ (processor.readersCreated, 5);
}

TEST (Thumbnails, UnreadableReadersAreSkipped)
{
    FakeTimelineProcessor processor;
    View view (processor, true, false, 16.0);
    Inspector inspector (view);
    // Three ways to have no usable audio: clip 1 has no samples, clip 2 has bytes in no known
    // format, and clip 3 is given none. The second poll checks that a failed clip is not counted
    // or kept on a later try either.
    processor.snapshot.entries = { makeTimelineEntry (1, 0.0, 1.0), makeTimelineEntry (2, 1.0, 1.0),
                                   makeTimelineEntry (3, 2.0, 1.0) };
    processor.setClipAudio (1, 0.0);                      // no samples
    processor.setClipAudioBytes (2, juce::MemoryBlock ("not a wav", 9));
    inspector.poll();
    inspector.poll();
    EXPECT_EQ (inspector.generatedCount(), 0);
    EXPECT_EQ (inspector.thumbnailCount(), 0u);
}

TEST (Thumbnails, AReopenedViewRestoresFromTheSharedCacheWithoutReaders)
{
    FakeTimelineProcessor processor;
    addClips (processor, 3);
    {
        View view (processor, true, false, 16.0);
        view.setSize (800, 200);
        Inspector inspector (view);
        // Two polls, since three clips at two per poll need both. The overviews must be finished
        // before the scope ends, so that closing the view stores them complete.
        inspector.poll();
        inspector.poll();
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return inspector.allLoaded() && inspector.thumbnailCount() == 3; }));
    }
    const auto readers = processor.readersCreated;
    View reopened (processor, true, false, 16.0);
    reopened.setSize (800, 200);
    Inspector inspector (reopened);
    inspector.poll();
    // All three come back in a single poll: restoring is not held to two per poll as generating
    // is. They are complete at once, so no messages have to be pumped.
    EXPECT_EQ (inspector.restoredCount(), 3);
    EXPECT_EQ (inspector.generatedCount(), 0);
    EXPECT_EQ (processor.readersCreated, readers);
    EXPECT_TRUE (inspector.allLoaded());
}

TEST (Thumbnails, AThumbnailStillLoadingAtCloseIsStoredWithWhatItHas)
{
    FakeTimelineProcessor processor;
    // The view reads 65536 samples a call: at 20 ms a read, a minute of audio takes
    // most of a second to load.
    addClips (processor, 1, 60.0);
    // A minute at 44.1 kHz is 2646000 samples, about 41 reads or 0.8 s. The delay is set before
    // the view exists, so it applies from the first read.
    processor.readDelayMs = 20;
    const auto key = processor.snapshot.entries[0].waveformKey;
    juce::int64 finishedAtClose = 0;
    {
        View view (processor, true, false, 16.0);
        Inspector inspector (view);
        inspector.poll();
        ASSERT_TRUE (test::pumpMessagesUntil ([&]
        {
            const auto* t = inspector.thumbnail (key);
            return t != nullptr && t->getNumSamplesFinished() > 0;
        }));
        // Read while the view is still open. Loading goes on until it closes, so the stored
        // overview may hold more samples than this, but not fewer.
        finishedAtClose = inspector.thumbnail (key)->getNumSamplesFinished();
        ASSERT_LT (finishedAtClose, (juce::int64) (60.0 * 44100)) << "the reader is too fast to catch it loading";
    }

    const auto bytes = processor.waveformCache->lookup (key);
    ASSERT_FALSE (bytes.isEmpty());
    juce::AudioThumbnailCache cache (1);
    // A separate thumbnail with its own cache takes in the stored bytes, so what it reports comes
    // from them alone. The stream does not copy the block, which has to outlive it.
    juce::AudioThumbnail stored (512, processor.getFormatManager(), cache);
    juce::MemoryInputStream stream (bytes, false);
    ASSERT_TRUE (stored.loadFrom (stream));
    EXPECT_GE (stored.getNumSamplesFinished(), finishedAtClose);
    EXPECT_FALSE (stored.isFullyLoaded());

    // The next view shows what was stored and reads the rest again.
    processor.readDelayMs = 0;
    View reopened (processor, true, false, 16.0);
    Inspector inspector (reopened);
    inspector.poll();
    // An unfinished overview counts as both restored and generated: what was stored is there after
    // the first poll while a new reader starts on the clip.
    EXPECT_EQ (inspector.restoredCount(), 1);
    EXPECT_EQ (inspector.generatedCount(), 1);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return inspector.allLoaded(); }));
}

TEST (Thumbnails, LosingOriginalAudioDropsOnlyAGeneratingThumbnail)
{
    FakeTimelineProcessor processor;
    addClips (processor, 2);
    {
        // Clip 1's overview is finished and stored; clip 2's is not.
        processor.snapshot.entries[1].hasSource = false;
        View view (processor, true, false, 16.0);
        Inspector inspector (view);
        inspector.poll();
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return inspector.allLoaded(); }));
    }
    // Clip 2 gets its audio only now, so in the second view it has to be generated while clip 1
    // comes from the cache. The next poll puts both kinds side by side.
    processor.snapshot.entries[1].hasSource = true;
    View view (processor, true, false, 16.0);
    Inspector inspector (view);
    inspector.poll();
    const auto restored = processor.snapshot.entries[0].waveformKey;
    const auto generating = processor.snapshot.entries[1].waveformKey;
    ASSERT_TRUE (inspector.hasThumbnail (restored));
    ASSERT_TRUE (inspector.isGenerating (generating));

    // Both clips lose their audio. The restored overview no longer needs it and stays, while the
    // one still being generated is dropped, together with its generating state.
    for (auto& entry : processor.snapshot.entries)
        entry.hasSource = false;
    inspector.poll();
    EXPECT_TRUE (inspector.hasThumbnail (restored));
    EXPECT_FALSE (inspector.hasThumbnail (generating));
    EXPECT_FALSE (inspector.isGenerating (generating));
}

TEST (Thumbnails, OnlyThumbnailsOutOfViewAreDroppedDownToSixtyFour)
{
    FakeTimelineProcessor processor;
    addClips (processor, 70, 1.0);
    processor.storeViewFromOutside (juce::JSON::parse (R"({"start": 0, "span": 80, "overview": false})"));
    View view (processor, true, false, 16.0);
    view.setSize (800, 200);
    Inspector inspector (view);
    // At two per poll 35 polls would start all 70; 40 leaves some room. All are in view at that
    // point, so the limit of 64 does not apply.
    for (int i = 0; i < 40; ++i)
        inspector.poll();
    ASSERT_EQ (inspector.thumbnailCount(), 70u);

    // Only the first ten clips stay in view.
    inspector.state().start = 0.0;
    // With 10 s shown, the clips starting at 0 to 9 s remain in view and 60 are out of it. Six of
    // those have to go to bring 70 down to 64.
    inspector.state().span = 10.0;
    inspector.poll();
    EXPECT_EQ (inspector.thumbnailCount(), 64u);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE (inspector.hasThumbnail (processor.snapshot.entries[(size_t) i].waveformKey)) << i;

    // All in view again: nothing is dropped for the number.
    inspector.state().span = 80.0;
    // Even at two per poll, the six dropped overviews are back after three of these polls.
    for (int i = 0; i < 10; ++i)
        inspector.poll();
    EXPECT_EQ (inspector.thumbnailCount(), 70u);
}

TEST (Thumbnails, WideClipsGetAtMost4096ColumnsAndUnchangedPathsAreReused)
{
    FakeTimelineProcessor processor;
    addClips (processor, 1, 2.0);
    View view (processor, true, false, 16.0);
    Inspector inspector (view);
    inspector.poll();
    const auto key = processor.snapshot.entries[0].waveformKey;
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return inspector.allLoaded(); }));
    auto& thumbnail = *inspector.thumbnail (key);

    // A path has one column per pixel of width, but never more than 4096 and never fewer than one,
    // so a clip narrower than a pixel still shows.
    const struct { float width; size_t columns; } cases[] = { { 10000.0f, 4096 }, { 300.0f, 300 }, { 0.4f, 1 } };
    for (const auto& c : cases)
    {
        const auto& path = inspector.path (1, thumbnail, { 0.0f, 0.0f, c.width, 30.0f }, 0.0, 2.0);
        EXPECT_EQ (test::shapeOf (path).tops.size(), c.columns) << c.width;
    }
    // The loop ended with a width of 0.4, so that path is the one held now. Asking for it again
    // builds nothing, while ending the time range at 1 s instead of 2 s at the same width builds
    // exactly one.
    const auto builds = inspector.pathBuildCount();
    inspector.path (1, thumbnail, { 0.0f, 0.0f, 0.4f, 30.0f }, 0.0, 2.0);
    EXPECT_EQ (inspector.pathBuildCount(), builds);
    inspector.path (1, thumbnail, { 0.0f, 0.0f, 0.4f, 30.0f }, 0.0, 1.0);
    EXPECT_EQ (inspector.pathBuildCount(), builds + 1);
}
} // namespace
} // namespace qorm
