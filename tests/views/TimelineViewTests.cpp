#include "tests/support/gui/FakeTimelineProcessor.h"
#include "views/ClipTimelineComponent.h"

#include <gtest/gtest.h>

namespace qorm
{
using test::FakeTimelineProcessor;
using test::makeTimelineEntry;

template <>
struct ClipTimelineInspector<FakeTimelineProcessor>
{
    using View = ClipTimelineComponent<FakeTimelineProcessor>;

    explicit ClipTimelineInspector (View& v) : view (v)
    {
        view.steadyClock = [this] { return now; };
        view.lastPollTime = 0.0;
    }

    // Moves the clock on past the poll period and runs one refresh.
    void poll (double seconds = 0.2)
    {
        now += seconds;
        view.refresh (true);
    }

    const TimelineViewState& state() const { return view.view; }
    TimelineViewState& state() { return view.view; }
    int rowCount() const { return view.rowCount; }
    bool verticalBarVisible() const { return view.verticalBar.isVisible(); }
    bool fitAllEnabled() const { return view.fitAllButton.isEnabled(); }

    View& view;
    double now = 1000.0;
};

namespace
{
using View = ClipTimelineComponent<FakeTimelineProcessor>;
using Inspector = ClipTimelineInspector<FakeTimelineProcessor>;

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
        processor.transport.publishedAtSeconds = inspector.now + 0.2;
        processor.snapshot.transport = processor.transport;
        inspector.poll();
    };
    playAt (9.1);
    EXPECT_NEAR (inspector.state().start, 0.0, 1e-9) << "before 92 % the view stays";
    // Played on in real time: 0.2 s later the playhead passes 92 % of the 10 s span.
    playAt (9.3);
    EXPECT_NEAR (inspector.state().start, 9.3 - 0.8, 1e-3);
    EXPECT_FALSE (inspector.state().overview);
}

TEST (TimelineViewModel, OverlappingAraTracksGiveRowsAndAVerticalScrollbar)
{
    FakeTimelineProcessor processor (FakeTimelineProcessor::Mode::ara);
    for (int track = 0; track < 3; ++track)
        for (int clip = 0; clip < 2; ++clip)
            processor.snapshot.entries.push_back (makeTimelineEntry (track * 10 + clip + 1, clip * 0.5, 1.0, track));

    View view (processor, true, false, 16.0);
    Inspector inspector (view);
    // Two overlapping clips per track need two rows each.
    const struct { int height; bool scrollbar; } cases[] = { { 300, false }, { 240, false }, { 239, true }, { 100, true } };
    for (const auto& c : cases)
    {
        view.setSize (600, c.height);
        inspector.poll();
        EXPECT_EQ (inspector.rowCount(), 6);
        EXPECT_EQ (inspector.verticalBarVisible(), c.scrollbar) << c.height;
    }
}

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

TEST (TimelineViewState, ARangeSavedByOneViewComesBackInTheNext)
{
    FakeTimelineProcessor processor;
    processor.snapshot.entries = { makeTimelineEntry (1, 0.0, 60.0) };
    {
        View view (processor, true, false, 16.0);
        view.setSize (600, 200);
        Inspector inspector (view);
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
} // namespace
} // namespace qorm
