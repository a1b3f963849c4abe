/*
 * Exercises the calculations behind the timeline view: status texts and progress estimates, a
 * clip's processed range, fades, playhead prediction, zoom and scroll limits, waveform outlines,
 * row assignment and clip edits. Many tests are tables: small builders such as clipAt, processed
 * and inStage start from a plain entry and change a few fields, then a loop compares each case and
 * names it on failure. Times are passed in as arguments, so no test waits for a real clock. The
 * fade and playhead tests call one object repeatedly with advancing times, because its earlier
 * calls decide the next result.
 */
#include "core/TimelineViewState.h"
#include "tests/support/AllocationCounter.h"
#include "tests/views/PathShape.h"
#include "views/ClipPresentation.h"
#include "views/PlayheadSmoother.h"
#include "views/StatusGlow.h"
#include "views/WaveformPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qorm
{
namespace
{
// Serves as broken input and, in the clip edit cases, as a cursor that is not there.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// The present in seconds, large enough that a stage begun 1.0e6 s ago still has a positive stamp;
// zero or less counts as unknown.
constexpr double now = 2.0e6;

// A clip of the given place on the timeline showing its source one to one.
ClipTimelineEntry clipAt (int64_t key, double start, double duration)
{
    ClipTimelineEntry e;
    e.key = key;
    e.start = start;
    e.duration = duration;
    // With span and duration equal, a source second lasts one second on the timeline. Tests change
    // one of the two to get a stretched clip.
    e.sourceSpan = duration;
    e.sourceExtent = duration;
    return e;
}

ClipTimelineEntry processed (ClipTimelineEntry e, double from, double length, float blend)
{
    e.hasProcessed = true;
    // Start and length of the processed part are in source seconds; processedRange converts them
    // to timeline seconds.
    e.resultSourceStart = from;
    e.processedLength = length;
    e.blend = blend;
    return e;
}

ClipTimelineEntry inStage (ClipTimelineEntry e, int stage, double startedSecondsAgo)
{
    e.jobStage = stage;
    // Stamps are in milliseconds, while now is in seconds.
    e.jobStageTime = (now - startedSecondsAgo) * 1000.0;
    return e;
}

ClipTimelineEntry withProgress (ClipTimelineEntry e, float progress, bool labelOnly)
{
    e.progress = progress;
    e.progressLabel = "Exporting";
    e.progressLabelOnly = labelOnly;
    return e;
}

//==============================================================================
TEST (PresentationHelpers, StageTitlesAndLabels)
{
    struct Case
    {
        int stage;
        const char* title;
        const char* label;
    };
    // Numbers outside 0 to 9, here 42 and -1, fall back to the general title and label. Stage 0
    // has a title but an empty label.
    const Case cases[] = {
        { 0, "Transforming voice", "" },          { 1, "Uploading audio", "Uploading" },
        { 2, "Receiving audio", "Downloading" },  { 3, "Preparing playback", "Preparing playback" },
        { 4, "Waiting in queue", "Queued" },      { 5, "Preparing harmonies", "Preparing harmonies" },
        { 6, "Transforming voice", "Processing" }, { 7, "Cancelling", "Cancelling" },
        { 8, "Reconnecting", "Reconnecting" },    { 9, "Transforming voice", "Processing" },
        { 42, "Transforming voice", "Processing" }, { -1, "Transforming voice", "Processing" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (processingStageTitle (c.stage), c.title) << c.stage;
        EXPECT_EQ (stageLabel (inStage (clipAt (1, 0, 1), c.stage, 0)), c.label) << c.stage;
    }
}

TEST (PresentationHelpers, StatusTexts)
{
    const auto whole = processed (clipAt (1, 0, 4), 0, 4, 0.5f);
    const auto partial = processed (clipAt (1, 0, 4), 1.25, 2.25, 0.5f);
    struct Case
    {
        const char* what;
        ClipTimelineEntry entry;
        const char* text;
    };
    // Measured progress goes before both the stage and the mix text: the last entry is queued and
    // processed throughout, yet reads "Exporting 0%". After 6.6 s the estimate is 0.02 + 0.93 * (1
    // - 1/e) = 0.608, shown as 61%.
    const Case cases[] = {
        { "nothing processed", clipAt (1, 0, 4), "Original" },
        { "processed but outside the shown part", processed (clipAt (1, 0, 4), 5, 1, 0.5f), "Original" },
        { "processed throughout", whole, "Mix: 50%" },
        { "processed in part", partial, "Mix: 50%, processed 1.25 to 3.50 s of 4.00 s" },
        { "later clip, times from its start", processed (clipAt (1, 10, 4), 1.25, 2.25, 1.0f),
          "Mix: 100%, processed 1.25 to 3.50 s of 4.00 s" },
        { "blend rounds", processed (clipAt (1, 0, 4), 0, 4, 0.335f), "Mix: 34%" },
        { "queued just now", inStage (clipAt (1, 0, 4), 4, 0), "Queued 2%" },
        { "queued for ages", inStage (clipAt (1, 0, 4), 4, 1.0e6), "Queued 95%" },
        { "one time constant", inStage (clipAt (1, 0, 3), 6, 6.6), "Processing 61%" },
        { "measured progress", withProgress (whole, 0.5f, false), "Exporting 50%" },
        { "label alone", withProgress (whole, 0.5f, true), "Exporting" },
        { "measured progress before the stage", withProgress (inStage (whole, 4, 0), 0.0f, false), "Exporting 0%" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (entryStatusText (c.entry, now), c.text) << c.what;
}

TEST (PresentationHelpers, StageEstimateRisesSlowerForLongClipsAndNeverCompletes)
{
    const auto at = [] (double duration, double ago) { return estimatedStageProgress (inStage (clipAt (1, 0, duration), 6, ago), now); };
    EXPECT_FLOAT_EQ (at (1, 0), 0.02f);
    EXPECT_LT (at (30, 10), at (3, 10));
    EXPECT_FLOAT_EQ (at (1, 6.6), at (3, 6.6)) << "clips up to 3 s share one time constant";
    // The time constant grows with the clip: 6.6 s for 3 s of audio, 0.55 * 66 = 36.3 s for 30 s.
    // After one time constant, 1 - 1/e of the way from 0.02 to 0.95 is covered.
    EXPECT_NEAR (at (30, 0.55 * 66), 0.02 + 0.93 * (1 - std::exp (-1.0)), 1e-6);
    // The curve ends at 0.95, so elapsed time alone does not make a stage look finished.
    EXPECT_FLOAT_EQ (at (3, 1.0e6), 0.95f);

    // A stamp that is unknown, broken or in the future counts as "just started".
    for (const auto stampMs : { 0.0, -5.0, nan, (now + 60) * 1000.0 })
    {
        auto e = inStage (clipAt (1, 0, 4), 4, 0);
        e.jobStageTime = stampMs;
        EXPECT_FLOAT_EQ (estimatedStageProgress (e, now), 0.02f) << stampMs;
    }
    EXPECT_FLOAT_EQ (estimatedStageProgress (inStage (clipAt (1, 0, 4), 4, 100), nan), 0.02f);
    // Stage 0 has no estimate, not even the 0.02 that a running stage starts with.
    EXPECT_FLOAT_EQ (estimatedStageProgress (inStage (clipAt (1, 0, 4), 0, 100), now), 0.0f);
}

TEST (PresentationHelpers, ProcessedRangeOnTheTimeline)
{
    // A host clip at 5 s that plays 4 s of its source stretched over 8 s.
    auto stretched = clipAt (1, 5, 8);
    // Each source second now takes two on the timeline: source second 1 lands at 5 + 1 * 2 = 7 and
    // second 2 at 9.
    stretched.sourceSpan = 4;
    auto shifted = clipAt (1, 2, 2);
    // Shows source seconds 1 to 3 at 2 to 4 s, so source second 2 lands at 2 + (2 - 1) = 3.
    shifted.sourceStart = 1;
    auto noSpan = processed (clipAt (1, 0, 4), 0, 4, 1);
    // Without a span there is no ratio between source and timeline, so the range has to be empty.
    noSpan.sourceSpan = 0;
    auto brokenStart = processed (clipAt (1, 0, 4), 0, 4, 1);
    brokenStart.start = nan;
    auto unflagged = processed (clipAt (1, 0, 4), 0, 4, 1);
    // Start and length stay filled in; the flag alone decides that they do not count.
    unflagged.hasProcessed = false;

    struct Case
    {
        const char* what;
        ClipTimelineEntry entry;
        double start, end;
        bool partial;
    };
    // An empty or unusable range comes back as 0 to 0 and is not partial. A result reaching beyond
    // the clip is cut to it and counts as complete: source seconds 0 to 10 become 2 to 4 on the
    // timeline.
    const Case cases[] = {
        { "stretched twice: one source second is two seconds", processed (stretched, 1, 1, 1), 7, 9, true },
        { "limited to the part the clip shows", processed (shifted, 0, 10, 1), 2, 4, false },
        { "starting inside the shown part", processed (shifted, 2, 10, 1), 3, 4, true },
        { "ending where the shown part begins", processed (shifted, 0, 1, 1), 0, 0, false },
        { "no source span", noSpan, 0, 0, false },
        { "start not finite", brokenStart, 0, 0, false },
        { "processed flag off", unflagged, 0, 0, false },
    };
    for (const auto& c : cases)
    {
        const auto r = processedRange (c.entry);
        EXPECT_DOUBLE_EQ (r.start, c.start) << c.what;
        EXPECT_DOUBLE_EQ (r.end, c.end) << c.what;
        EXPECT_EQ (isPartiallyProcessed (c.entry), c.partial) << c.what;
    }
}

//==============================================================================
TEST (PresentationHelpers, EaseOutQuart)
{
    const struct
    {
        double elapsed, duration;
        // The curve is 1 - (1 - t)^4 with t limited to 0..1, so half-way gives 1 - 0.0625 =
        // 0.9375.
        float value;
    } cases[] = { { 0, 1, 0 }, { 0.5, 1, 0.9375f }, { 1, 1, 1 }, { 3, 1, 1 }, { -1, 1, 0 }, { 0.13, 0.26, 0.9375f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (easeOutQuart (c.elapsed, c.duration), c.value) << c.elapsed << "/" << c.duration;
}

TEST (PresentationHelpers, StatusGlowFadesOrJumps)
{
    // The arguments of advance are the time, whether the glow is wanted, whether it is on screen
    // and whether motion is reduced. It returns true when the values to draw have changed.
    StatusGlow glow;
    EXPECT_FALSE (glow.advance (0.0, false, true, false)) << "starts dark";
    EXPECT_FALSE (glow.advance (0.5, false, true, false));

    ASSERT_TRUE (glow.advance (1.0, true, true, false));
    EXPECT_EQ (glow.glow, 0.0f);
    EXPECT_EQ (glow.visible, 1.0f) << "shown while it fades in";
    glow.advance (1.2, true, true, false);
    // After 0.2 s the fade in is almost done, and by 0.26 s it is exactly 1. Landing on the target
    // is what lets later calls report no change.
    EXPECT_GT (glow.glow, 0.99f);
    EXPECT_LT (glow.glow, 1.0f);
    EXPECT_TRUE (glow.advance (1.26, true, true, false));
    EXPECT_EQ (glow.glow, 1.0f);
    EXPECT_FALSE (glow.advance (1.3, true, true, false)) << "nothing changes once lit";

    glow.advance (2.0, false, true, false);
    glow.advance (2.2, false, true, false);
    EXPECT_GT (glow.glow, 0.0f);
    // The glow must stay visible until it has reached 0, or the fade out could not be seen.
    EXPECT_EQ (glow.visible, 1.0f);
    glow.advance (2.22, false, true, false);
    EXPECT_EQ (glow.glow, 0.0f);
    EXPECT_EQ (glow.visible, 0.0f);

    // Stopped half-way in: the fade out starts from the value reached, without a jump.
    glow.advance (3.0, true, true, false);
    glow.advance (3.05, true, true, false);
    const auto reached = glow.glow;
    ASSERT_GT (reached, 0.0f);
    ASSERT_LT (reached, 1.0f);
    glow.advance (3.05, false, true, false);
    EXPECT_FLOAT_EQ (glow.glow, reached);
    glow.advance (3.16, false, true, false);
    // 0.11 s is half of the 0.22 s fade out, where the eased curve still has 0.5^4 = 0.0625 of its
    // way to go.
    EXPECT_NEAR (glow.glow, reached * 0.0625f, 1e-6f);

    // Reduced motion, or off screen: straight to the target.
    for (const bool reduceMotion : { true, false })
    {
        StatusGlow g;
        // Tests each reason alone: first reduced motion on screen, then full motion off screen.
        // The 0.01 s steps are far too short for a fade, so arriving at the target means a jump.
        const bool showing = reduceMotion;
        g.advance (0.0, false, true, false);
        EXPECT_TRUE (g.advance (0.01, true, showing, reduceMotion));
        EXPECT_EQ (g.glow, 1.0f);
        EXPECT_EQ (g.visible, 1.0f);
        EXPECT_TRUE (g.advance (0.02, false, showing, reduceMotion));
        EXPECT_EQ (g.glow, 0.0f);
        EXPECT_EQ (g.visible, 0.0f);
    }

    StatusGlow first;
    // There is no earlier state to fade from, so the first call goes straight to the target.
    first.advance (7.0, true, true, false);
    EXPECT_EQ (first.glow, 1.0f) << "a clip already processing at the first frame shows lit";
}

TEST (PresentationHelpers, PerFrameHelpersNeverTouchTheHeap)
{
    StatusGlow glow;
    PlayheadSmoother smoother;
    HostTimelineSnapshot snapshot;
    snapshot.hasPosition = snapshot.transportKnown = snapshot.isPlaying = true;
    snapshot.sampleRate = 48000.0;

    // Counting starts once the objects exist, so only the calls made for each frame are measured.
    test::ScopedAllocationCount count;
    double sum = 0.0;
    for (int frame = 0; frame < 1000; ++frame)
    {
        const auto t = frame / 60.0;
        // Wanted for 100 frames, then not for 100, which runs fades in both directions.
        glow.advance (t, (frame / 100) % 2 == 0, true, false);
        // The offset cycles through 0, 64 and 128 samples, so the smoother gets uneven reports to
        // correct. A frame is 800 samples, so the position still rises when the offset falls back
        // by 128.
        snapshot.timeInSamples = (int64_t) (t * 48000.0) + (frame % 3) * 64;
        snapshot.publishedAtSeconds = t;
        smoother.update (snapshot, t);
        sum += smoother.estimate (t + 0.008).seconds + glow.glow;
    }
    EXPECT_GT (sum, 0.0);
    EXPECT_EQ (count.allocations(), 0u);
    EXPECT_EQ (count.deallocations(), 0u);
}

//==============================================================================
HostTimelineSnapshot transportAt (double seconds, bool playing, double stamp)
{
    HostTimelineSnapshot s;
    s.hasPosition = s.transportKnown = true;
    s.isPlaying = playing;
    s.sampleRate = 48000.0;
    // Truncation could lose a sample when the product lands just below a whole number. That is
    // about 21 microseconds, far outside the 1e-9 tolerance of the tests.
    s.timeInSamples = (int64_t) std::llround (seconds * 48000.0);
    s.publishedAtSeconds = stamp;
    return s;
}

TEST (PresentationHelpers, PlayheadSmootherBlendsSmallCorrectionsAndJumpsForLargeOnes)
{
    // Every case starts playing at 1 s, stamped 10.0; the second snapshot comes at 10.2.
    struct Case
    {
        const char* what;
        HostTimelineSnapshot second;
        double atOnce, after80ms;
    };
    // The first snapshot alone predicts 1.0 + 0.2 = 1.2 s at 10.2. The blended correction starts
    // from that value and is complete after 80 ms, at 1.25 + 0.08 = 1.33, while 1.35 is 0.15 s
    // ahead and taken at once. A position equal to the previous one is no news, so the prediction
    // runs on to 1.28 instead of falling back to 1.0.
    const Case cases[] = {
        { "older than the one used is ignored", transportAt (0.5, true, 9.9), 1.2, 1.28 },
        { "0.05 s ahead is blended in over 80 ms", transportAt (1.25, true, 10.2), 1.2, 1.33 },
        { "backwards jumps", transportAt (0.5, true, 10.2), 0.5, 0.58 },
        { "more than 0.1 s ahead jumps", transportAt (1.35, true, 10.2), 1.35, 1.43 },
        { "stopping re-anchors where it stopped", transportAt (1.2, false, 10.2), 1.2, 1.2 },
        { "the same position only keeps it running", transportAt (1.0, true, 10.2), 1.2, 1.28 },
    };
    for (const auto& c : cases)
    {
        PlayheadSmoother smoother;
        smoother.update (transportAt (1.0, true, 10.0), 10.0);
        smoother.update (c.second, 10.2);
        EXPECT_NEAR (smoother.estimate (10.2).seconds, c.atOnce, 1e-9) << c.what;
        EXPECT_NEAR (smoother.estimate (10.28).seconds, c.after80ms, 1e-9) << c.what;
        EXPECT_TRUE (smoother.estimate (10.28).valid);
    }
}

TEST (PresentationHelpers, PlayheadSmootherExtrapolatesOnlyFromUsableSnapshots)
{
    PlayheadSmoother smoother;
    EXPECT_FALSE (smoother.estimate (1.0).valid);

    HostTimelineSnapshot unknown;
    // None of the next three updates gives a starting point: one has no position, one has no
    // sample rate and one is read at a time that is not a number.
    smoother.update (unknown, 1.0);
    auto noRate = transportAt (1.0, true, 1.0);
    noRate.sampleRate = 0.0;
    smoother.update (noRate, 1.0);
    smoother.update (transportAt (1.0, true, 1.0), nan);
    EXPECT_FALSE (smoother.estimate (1.0).valid);

    // Stamped 50 ms before it was read: the host had already moved on by then.
    smoother.update (transportAt (2.0, true, 9.95), 10.0);
    // Extrapolation counts from the stamp, not from the update: 2.0 + (10.0 - 9.95) = 2.05.
    EXPECT_NEAR (smoother.estimate (10.0).seconds, 2.05, 1e-9);
    EXPECT_NEAR (smoother.estimate (10.2).seconds, 2.25, 1e-9);
    EXPECT_NEAR (smoother.estimate (10.3).seconds, 2.35, 1e-9) << "0.35 s after the stamp it stops";
    // Without the limit this would be 4.05. When no new snapshots arrive, the playhead must not
    // run on.
    EXPECT_NEAR (smoother.estimate (12.0).seconds, 2.35, 1e-9);
    EXPECT_FALSE (smoother.estimate (nan).valid);

    // Stopped: the position stays put; a stop without a position re-anchors there.
    PlayheadSmoother stopping;
    stopping.update (transportAt (3.0, true, 20.0), 20.0);
    HostTimelineSnapshot stateOnly;
    stateOnly.transportKnown = true;
    // The stop holds the playhead at the running estimate, 3.0 + 0.1, and not at the last reported
    // 3.0.
    stopping.update (stateOnly, 20.1);
    EXPECT_NEAR (stopping.estimate (20.1).seconds, 3.1, 1e-9);
    EXPECT_NEAR (stopping.estimate (21.0).seconds, 3.1, 1e-9);
}

//==============================================================================
TEST (PresentationHelpers, ClampToContent)
{
    struct Case
    {
        const char* what;
        double start, span, contentStart, contentEnd;
        double wantStart, wantSpan, wantEnd;
    };
    // A span that is too short or not finite becomes 16 s, and a start that is not finite becomes
    // the content's start. Then the view is moved inside the content: with span 10 and end 30 the
    // last start is 20. Where the content is shorter than the span, its end moves out instead: 2 +
    // 20 = 22.
    const Case cases[] = {
        { "too short a span", 0, 0.1, 0, 10, 0, 16, 16 },
        { "span not finite", 2, nan, 0, 40, 2, 16, 40 },
        { "start not finite", nan, 10, 5, 30, 5, 10, 30 },
        { "past the end", 25, 10, 0, 30, 20, 10, 30 },
        { "before the start", -3, 10, 0, 30, 0, 10, 30 },
        { "content shorter than the span", 4, 20, 2, 10, 2, 20, 22 },
    };
    for (const auto& c : cases)
    {
        TimelineViewState v;
        v.start = c.start;
        v.span = c.span;
        v.contentStart = c.contentStart;
        v.contentEnd = c.contentEnd;
        v.clampToContent();
        EXPECT_DOUBLE_EQ (v.start, c.wantStart) << c.what;
        EXPECT_DOUBLE_EQ (v.span, c.wantSpan) << c.what;
        EXPECT_DOUBLE_EQ (v.contentEnd, c.wantEnd) << c.what;
    }
}

TEST (PresentationHelpers, ZoomScrollAndFit)
{
    // The view shows 40 to 60 of 0 to 100, so its middle is 50 and the last start that fits is 80.
    const auto view = [] (bool extendable) {
        TimelineViewState v;
        v.contentStart = 0;
        v.contentEnd = 100;
        v.start = 40;
        v.span = 20;
        v.extendsContent = extendable;
        return v;
    };
    struct Case
    {
        const char* what;
        bool extendable;
        double factor, anchor;
        double wantStart, wantSpan, wantEnd;
    };
    // The anchor is a fraction of the shown span, and the time under it stays in place: 40 + 0.5 *
    // 20 = 50, so a span of 10 starts at 50 - 5 = 45. An anchor of 2.0 counts as 1, the right edge
    // at 60, which gives 60 - 10 = 50. Zooming out stops at the content's length, or at 1e7 s
    // where the content may grow, and then the content's end follows the view.
    const Case cases[] = {
        { "halves around the centre", false, 0.5, 0.5, 45, 10, 100 },
        { "anchor beyond the right edge", false, 0.5, 2.0, 50, 10, 100 },
        { "no shorter than 1/8 s", false, 1e-6, 0.5, 49.9375, 0.125, 100 },
        { "no longer than the content", false, 100, 0.5, 0, 100, 100 },
        { "extendable: up to 10,000,000 s", true, 1e9, 0.5, 0, 1e7, 1e7 },
    };
    for (const auto& c : cases)
    {
        auto v = view (c.extendable);
        v.zoomAround (c.factor, c.anchor);
        EXPECT_DOUBLE_EQ (v.start, c.wantStart) << c.what;
        EXPECT_DOUBLE_EQ (v.span, c.wantSpan) << c.what;
        EXPECT_DOUBLE_EQ (v.contentEnd, c.wantEnd) << c.what;
        // A zoom that takes effect changes both flags; the loop below shows that refused input
        // leaves them as they were.
        EXPECT_TRUE (v.suspended) << c.what;
        EXPECT_FALSE (v.overview) << c.what;
    }

    for (const auto& [factor, anchor] : { std::pair { 0.0, 0.5 }, { -1.0, 0.5 }, { nan, 0.5 }, { 0.5, nan } })
    {
        auto v = view (false);
        v.zoomAround (factor, anchor);
        v.scrollBy (nan);
        v.fitTo (nan, 3);
        // An end before the start is refused, whereas the empty range 5 to 5 further down is
        // accepted.
        v.fitTo (5, 4);
        EXPECT_EQ (v.start, 40);
        EXPECT_EQ (v.span, 20);
        EXPECT_FALSE (v.suspended) << "unusable input leaves following on";
        EXPECT_TRUE (v.overview);
    }

    auto scrolled = view (false);
    scrolled.scrollBy (70);
    EXPECT_EQ (scrolled.start, 80) << "stops at the end";
    EXPECT_TRUE (scrolled.suspended);
    EXPECT_FALSE (scrolled.overview);
    auto growing = view (true);
    growing.scrollBy (70);
    EXPECT_EQ (growing.start, 110);
    // Extendable content grows to the end of the view, 110 + 20, where fixed content stopped the
    // view at 100 - 20.
    EXPECT_EQ (growing.contentEnd, 130);

    auto fitted = view (false);
    fitted.fitTo (10, 20);
    // The margin is 5 % of the range on each side: 0.5 s for 10 s, which makes the span 11.
    EXPECT_DOUBLE_EQ (fitted.start, 9.5);
    EXPECT_DOUBLE_EQ (fitted.span, 11);
    fitted.fitTo (5, 5);
    // 0.5 s plus 0.1 s on each side gives 0.7; 5 % of it would be a margin of only 0.025 s.
    EXPECT_DOUBLE_EQ (fitted.start, 4.9) << "a point gets half a second and the smallest margin";
    EXPECT_DOUBLE_EQ (fitted.span, 0.7);
}

//==============================================================================
TEST (PresentationHelpers, WaveformColoursFollowTheBlend)
{
    const juce::Colour original[] = { juce::Colour (0xffa99fc8), juce::Colour (0xffbca3f1) };
    const juce::Colour processedLook[] = { juce::Colour (0xff9766ff), juce::Colour (0xff32d4ff) };
    // share is the blend limited to 0..1, with NaN taken as 0. Both ends of the gradient move by
    // the same share.
    const struct
    {
        float blend;
        float share;
    } cases[] = { { 0, 0 }, { 1, 1 }, { 0.5f, 0.5f }, { 2, 1 }, { -1, 0 }, { (float) nan, 0 } };
    for (const auto& c : cases)
    {
        const auto [left, right] = waveformColours (c.blend);
        EXPECT_EQ (left, original[0].interpolatedWith (processedLook[0], c.share)) << c.blend;
        EXPECT_EQ (right, original[1].interpolatedWith (processedLook[1], c.share)) << c.blend;
    }
}

AsyncWaveform::Result rampOf (int n)
{
    // Tops rise and bottoms fall, so a column's top shows its last point and its bottom its first.
    AsyncWaveform::Result r;
    // Point i has top (i + 1) / n and bottom 1 - i / n: of 10 points, a column over points 3 to 5
    // gets top 0.6 and bottom 0.7.
    for (int i = 0; i < n; ++i)
        r.points.push_back ({ (float) (i + 1) / (float) n, 1.0f - (float) i / (float) n });
    return r;
}

TEST (PresentationHelpers, WaveformPathColumnsTakeTheMaximaOfTheirPoints)
{
    const juce::Rectangle<float> bounds (20.0f, 10.0f, 300.0f, 100.0f);
    struct Case
    {
        const char* what;
        int points;
        float density, from, to;
        int columns, firstPoint;
    };
    // There are as many columns as points in the range, but no more than the width times the
    // density: 5000 points in 300 px give 300, and 1000 points at density 2 give 600. The quarter
    // holds points 250 to 499, one for each column, stretched over the full width.
    const Case cases[] = {
        { "fewer points than pixels", 10, 1, 0, 1, 10, 0 },
        { "many points per pixel", 5000, 1, 0, 1, 300, 0 },
        { "two columns a pixel", 1000, 2, 0, 1, 600, 0 },
        { "a quarter from the middle", 1000, 1, 0.25f, 0.5f, 250, 250 },
        { "fractions out of range", 100, 1, -1, 7, 100, 0 },
    };
    for (const auto& c : cases)
    {
        const auto path = makeWaveformPath (bounds, rampOf (c.points), c.density, c.from, c.to);
        const auto shape = test::shapeOf (path);
        ASSERT_EQ ((int) shape.tops.size(), c.columns) << c.what;
        // The number of points in the range, for the quarter ceil (1000 * 0.5) - 250 = 250.
        const auto span = (int) shape.tops.size() == c.columns ? (int) std::ceil (c.points * std::clamp (c.to, 0.0f, 1.0f)) - c.firstPoint : 0;
        int smallest = span, largest = 0, previousEnd = c.firstPoint;
        for (int k = 0; k < c.columns; ++k)
        {
            // Invert the drawn heights back to the points a column covered.
            const auto top = std::pow ((60.0f - shape.tops[(size_t) k].y) / 24.0f, 1.0f / 0.7f);
            // The centre line is at 10 + 50 = 60 and full scale is 0.24 * 100 = 24 px; the power 1
            // / 0.7 undoes the drawing's 0.7.
            const auto bottom = std::pow ((shape.bottoms[(size_t) k].y - 60.0f) / 24.0f, 1.0f / 0.7f);
            // Solves top = (last + 1) / n and bottom = 1 - first / n for the two indices; rounding
            // absorbs the float error of the drawn heights.
            const auto last = (int) std::lround (top * (float) c.points) - 1;
            const auto first = (int) std::lround ((1.0f - bottom) * (float) c.points);
            // Each column has to begin right after the previous one's last point, so no point is
            // skipped or drawn twice.
            EXPECT_EQ (first, previousEnd) << c.what << ", column " << k;
            smallest = std::min (smallest, last - first + 1);
            largest = std::max (largest, last - first + 1);
            previousEnd = last + 1;
            // Columns share the width evenly: 10 of them are 30 px wide, with the first centre at
            // 20 + 15 = 35.
            EXPECT_NEAR (shape.tops[(size_t) k].x, 20.0f + ((float) k + 0.5f) * 300.0f / (float) c.columns, 1e-3f);
        }
        EXPECT_EQ (previousEnd, c.firstPoint + span) << c.what;
        if (c.points == 5000)
        {
            // 5000 / 300 is 16.67, so an even spread takes 16 or 17 points for each column and
            // leaves no short one at the end.
            EXPECT_EQ (smallest, 16);
            EXPECT_EQ (largest, 17);
        }
    }
}

TEST (PresentationHelpers, WaveformPathIsOneClosedOutlineOrNothing)
{
    const auto ramp = rampOf (50);
    const auto path = makeWaveformPath ({ 0, 0, 100, 40 }, ramp, 1, 0, 1);
    int subPaths = 0, closes = 0;
    for (juce::Path::Iterator it (path); it.next();)
    {
        subPaths += it.elementType == juce::Path::Iterator::startNewSubPath;
        closes += it.elementType == juce::Path::Iterator::closePath;
    }
    EXPECT_EQ (subPaths, 1);
    EXPECT_EQ (closes, 1);
    EXPECT_TRUE (path.isUsingNonZeroWinding());
    // The edge vertices reach the bounds, although the outermost column centres lie 1 px inside.
    EXPECT_FLOAT_EQ (path.getBounds().getX(), 0.0f);
    EXPECT_FLOAT_EQ (path.getBounds().getRight(), 100.0f);
    // The ramp reaches 1 in its last top and its first bottom, so both directions show full scale:
    // 2 * 9.6 = 19.2 px.
    EXPECT_NEAR (path.getBounds().getHeight(), 2 * 40 * 0.24f, 1e-3f) << "full scale reaches 24 % of the height each way";
    EXPECT_NEAR (makeWaveformPath ({ 0, 0, 100, 1000 }, ramp, 1, 0, 1).getBounds().getHeight(), 136.0f, 1e-3f)
        << "never more than 68 px each way";

    EXPECT_TRUE (makeWaveformPath ({ 0, 0, 0, 40 }, ramp, 1, 0, 1).isEmpty());
    EXPECT_TRUE (makeWaveformPath ({ 0, 0, 100, 0 }, ramp, 1, 0, 1).isEmpty());
    EXPECT_TRUE (makeWaveformPath ({ 0, 0, 100, 40 }, {}, 1, 0, 1).isEmpty());
    EXPECT_TRUE (makeWaveformPath ({ 0, 0, 100, 40 }, ramp, 1, 0.5f, 0.5f).isEmpty());
    EXPECT_TRUE (makeWaveformPath ({ 0, 0, 100, 40 }, ramp, 1, 0.7f, 0.2f).isEmpty());
    EXPECT_EQ (test::shapeOf (makeWaveformPath ({ 0, 0, 0.2f, 40 }, ramp, 1, 0, 1)).tops.size(), 1u)
        << "a sliver still gets one column";
}

//==============================================================================
ClipTimelineEntry onTrack (int track, double start, double duration)
{
    // The key is 0 for each of these entries, as rows depend on track and time; results are
    // matched by position in the list.
    auto e = clipAt (0, start, duration);
    e.laneOrder = track;
    return e;
}

TEST (PresentationHelpers, AssignLanes)
{
    struct Case
    {
        const char* what;
        std::vector<ClipTimelineEntry> entries;
        std::vector<int> rows;
    };
    // Row 0 is free again at 4 s, so the third clip returns to it. Track 1's clip at 5 s gets row
    // 1 although row 0 is empty by then. In the microsecond case the clips overlap by 0.5
    // microseconds, which is too little to need a second row.
    const Case cases[] = {
        { "overlap takes a second row, then row 0 is reused",
          { onTrack (0, 0, 4), onTrack (0, 2, 4), onTrack (0, 4, 1), onTrack (0, 5.5, 1) }, { 0, 1, 0, 0 } },
        { "tracks keep apart even where there is room",
          { onTrack (0, 0, 1), onTrack (1, 5, 1), onTrack (0, 2, 1), onTrack (1, 7, 1), onTrack (2, 9, 1) },
          { 0, 1, 0, 1, 2 } },
        { "a second track's overlap opens a row after the first track's",
          { onTrack (0, 0, 4), onTrack (1, 0, 4), onTrack (1, 1, 1), onTrack (0, 1, 1) }, { 0, 1, 2, 3 } },
        { "touching within a microsecond counts as free", { onTrack (0, 0, 1), onTrack (0, 0.9999995, 1) }, { 0, 0 } },
        { "nothing", {}, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (assignLanes (c.entries), c.rows) << c.what;
}

// A clip 10..14 s showing 1..5 s of a 6-second source.
ClipTimelineEntry dragged()
{
    auto e = clipAt (3, 10, 4);
    // Leaves 1 s of source on each side of the shown part, so with other clips ignored the start
    // can go back to 9 s and the end out to 15 s.
    e.sourceStart = 1;
    e.sourceExtent = 6;
    return e;
}

TEST (PresentationHelpers, ComputeClipEdit)
{
    constexpr double rate = 48000.0;
    // Shares key 3 with dragged() and is itself in the list below. A clip must not block its own
    // move, so the entry with its key is passed over; otherwise the 4 s clip would land at 11 s
    // and not at 8 s.
    const auto small = [] { auto e = clipAt (3, 10, 1); e.sourceExtent = 1; return e; }();
    const auto tiny = [] { auto e = clipAt (3, 10, 0.01); e.sourceExtent = 1; return e; }();
    const std::vector<ClipTimelineEntry> others = { clipAt (1, 2, 2), clipAt (2, 6, 2), small };
    // The neighbours leave half a second on each side of the 10 to 14 s clip, so they stop a trim
    // before the source runs out.
    const std::vector<ClipTimelineEntry> around = { clipAt (4, 8, 1.5), dragged(), clipAt (5, 14.5, 1.5) };

    struct Case
    {
        const char* what;
        ClipTimelineEntry entry;
        const std::vector<ClipTimelineEntry>* entries;
        // 0 moves the clip, 1 trims its start and 2 trims its end.
        int mode;
        double delta, tolerance, cursor;
        bool ignoreOthers;
        double start, sourceStart, duration;
        bool trimmed;
    };
    // Dropped at 3.2 s, a 1 s clip fits before 2 s (start 1) or after 4 s, and 4 is nearer. Both
    // edges can snap: 4.95 + 1 = 5.95 is close to the clip at 6 s, so the start becomes 5. In the
    // tie, 0.0625 and 0.125 are exact in binary, so 0 and the cursor are truly equally far. A
    // start trim changes three values together: moving from 10 to 9.5 takes the source start from
    // 1 to 0.5 and the duration from 4 to 4.5.
    const Case cases[] = {
        { "onto a clip: the nearer gap after it", small, &others, 0, 3.2 - 10, 0, nan, false, 4, 0, 1, false },
        { "over a clip's start: the gap before it", small, &others, 0, 5.6 - 10, 0, nan, false, 5, 0, 1, false },
        { "too big for any gap: after the last clip", dragged(), &others, 0, -7, 0, nan, false, 8, 1, 4, false },
        { "before 0 lands at 0", small, &others, 0, -13, 0, nan, false, 0, 0, 1, false },
        { "ignoring others it goes where dropped", small, &others, 0, 3.2 - 10, 0, nan, true, 3.2, 0, 1, false },
        { "snaps to the cursor", small, &others, 0, 9.03 - 10, 0.1, 9.0, false, 9, 0, 1, false },
        { "the end snaps to a clip's start", small, &others, 0, 4.95 - 10, 0.1, nan, false, 5, 0, 1, false },
        { "the nearer snap target wins", small, &others, 0, 0.0625 - 10, 0.1, 0.078125, false, 0.078125, 0, 1, false },
        { "equally near: the timeline start first", small, &others, 0, 0.0625 - 10, 0.1, 0.125, false, 0, 0, 1, false },
        { "no tolerance, no snap", small, &others, 0, 9.03 - 10, 0, 9.0, false, 9.03, 0, 1, false },
        { "start trim stops at the previous clip", dragged(), &around, 1, -3, 0, nan, false, 9.5, 0.5, 4.5, true },
        { "start trim stops at the source's beginning", dragged(), &around, 1, -3, 0, nan, true, 9, 0, 5, true },
        { "start trim keeps 20 ms", dragged(), &around, 1, 5, 0, nan, false, 13.98, 4.98, 0.02, true },
        { "a shorter clip keeps its length", tiny, &others, 1, 1, 0, nan, false, 10, 0, 0.01, true },
        { "end trim stops at the next clip", dragged(), &around, 2, 3, 0, nan, false, 10, 1, 4.5, true },
        { "end trim stops at the source's end", dragged(), &around, 2, 3, 0, nan, true, 10, 1, 5, true },
        { "end trim keeps 20 ms", dragged(), &around, 2, -10, 0, nan, false, 10, 1, 0.02, true },
        { "end trim snaps to the cursor", dragged(), &around, 2, 0.48, 0.05, 14.47, false, 10, 1, 4.47, true },
        { "whole samples", small, &others, 0, 0.123456789, 0, nan, true, std::round (10.123456789 * rate) / rate, 0, 1, false },
    };
    for (const auto& c : cases)
    {
        const auto r = computeClipEdit (c.entry, *c.entries, c.mode, c.delta, c.tolerance, c.cursor, rate, c.ignoreOthers);
        EXPECT_NEAR (r.start, c.start, 1e-9) << c.what;
        EXPECT_NEAR (r.sourceStart, c.sourceStart, 1e-9) << c.what;
        EXPECT_NEAR (r.duration, c.duration, 1e-9) << c.what;
        EXPECT_EQ (r.trimmed, c.trimmed) << c.what;
        // Snapped and limited values must be whole samples too. In the last case 10.123456789 s is
        // sample 485925.93, which becomes 485926.
        for (const auto x : { r.start, r.sourceStart, r.duration })
            EXPECT_NEAR (x * rate, std::round (x * rate), 1e-6) << c.what << ": " << x << " is not in whole samples";
    }
}

TEST (PresentationHelpers, ComputeClipEditLeavesUnusableInputAlone)
{
    // Lies between two samples, so even rounding would show: unusable input has to come back
    // exactly as it was.
    auto e = clipAt (3, 10.0000001, 1);
    e.sourceStart = 0.3;
    const std::vector<ClipTimelineEntry> none;
    const struct
    {
        const char* what;
        double duration, delta, rate;
    } cases[] = { { "delta not finite", 1, nan, 48000 }, { "no sample rate", 1, 1, 0 },
                  { "rate not finite", 1, 1, nan }, { "empty clip", 0, 1, 48000 } };
    for (const auto& c : cases)
    {
        e.duration = c.duration;
        const auto r = computeClipEdit (e, none, 0, c.delta, 0.1, nan, c.rate, false);
        EXPECT_EQ (r.start, 10.0000001) << c.what;
        EXPECT_EQ (r.sourceStart, 0.3) << c.what;
        EXPECT_EQ (r.duration, c.duration) << c.what;
    }
}
} // namespace
} // namespace qorm
