/*
 * Turns a timeline entry into the labels, progress figure and processed range that the clip views
 * show, and computes where a move or trim would place it. No state is kept between calls; the one
 * reading from outside the arguments is the clock used by the shorter status text overload. The
 * status text prefers a measured progress, then the stage estimate, then the processed range,
 * which also decides whether a clip counts as partly processed. An edit is computed in steps: snap
 * to nearby edges, keep clear of neighbours and source limits, then round to whole samples.
 */
#include "views/ClipPresentation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qorm
{
namespace
{
bool finite (double x) noexcept { return std::isfinite (x); }

juce::String percent (double value) { return juce::String (juce::roundToInt (value * 100.0)) + "%"; }

juce::String seconds (double value) { return juce::String (value, 2); }

double endOf (const ClipTimelineEntry& e) noexcept { return e.start + e.duration; }

// At 48000 Hz, 1.00001 s is 48000.48 samples and comes back as 1.0 s. The rate has to be positive,
// which computeClipEdit checks before it gets here.
double toWholeSamples (double x, double rate) noexcept { return std::round (x * rate) / rate; }
} // namespace

juce::String processingStageTitle (int stage)
{
    // Stage 0 takes the default title here, while stageLabel gives it an empty string.
    switch (stage)
    {
        case 1: return "Uploading audio";
        case 2: return "Receiving audio";
        case 3: return "Preparing playback";
        case 4: return "Waiting in queue";
        case 5: return "Preparing harmonies";
        case 7: return "Cancelling";
        case 8: return "Reconnecting";
        default: return "Transforming voice";
    }
}

juce::String stageLabel (const ClipTimelineEntry& entry)
{
    switch (entry.jobStage)
    {
        case 0: return {};
        case 1: return "Uploading";
        case 2: return "Downloading";
        case 3: return "Preparing playback";
        case 4: return "Queued";
        case 5: return "Preparing harmonies";
        case 7: return "Cancelling";
        case 8: return "Reconnecting";
        default: return "Processing";
    }
}

float estimatedStageProgress (const ClipTimelineEntry& entry, double now)
{
    if (entry.jobStage == 0)
        return 0.0f;
    // The snapshot stamps the stage in milliseconds of the same clock.
    const auto startedAt = entry.jobStageTime / 1000.0;
    // A missing or unusable stamp counts as no time spent, so the estimate starts at 2 % instead
    // of jumping ahead. A stamp later than now is treated the same way.
    const auto elapsed = finite (now) && finite (startedAt) && startedAt > 0.0 ? std::max (now - startedAt, 0.0) : 0.0;
    const auto d = finite (entry.duration) ? std::max (entry.duration, 0.0) : 0.0;
    // The time constant grows with the clip: 10 s gives 26 * 0.55 = 14.3 s. Clips of 3 s or less
    // share the floor of 6.6 s.
    const auto tau = std::max (2.0 * d + 6.0, 12.0) * 0.55;
    // After one time constant this is 0.632 * 0.93 + 0.02, about 61 %.
    const auto p = (1.0 - std::exp (-elapsed / tau)) * 0.93 + 0.02;
    return (float) std::clamp (p, 0.02, 0.95);
}

TimelineRange processedRange (const ClipTimelineEntry& e)
{
    const auto positive = [] (double x) { return finite (x) && x > 0.0; };
    if (! e.hasProcessed || ! finite (e.start) || ! finite (e.sourceStart) || ! finite (e.resultSourceStart)
        || ! positive (e.duration) || ! positive (e.sourceSpan) || ! positive (e.processedLength))
        return {};

    // The result may cover more or less of the source than the clip shows, so only their overlap
    // counts.
    const auto lo = std::max (e.sourceStart, e.resultSourceStart);
    const auto hi = std::min (e.resultSourceStart + e.processedLength, e.sourceStart + e.sourceSpan);
    if (lo >= hi)
        return {};
    // Source time is stretched to clip time. With start 10, source start 2, span 4 and duration 8
    // the scale is 2, so a result covering source 3 to 5 maps to 12 to 16.
    const auto scale = e.duration / e.sourceSpan;
    const auto from = e.start + (lo - e.sourceStart) * scale;
    return { from, std::max (e.start + (hi - e.sourceStart) * scale, from) };
}

bool isPartiallyProcessed (const ClipTimelineEntry& entry)
{
    const auto r = processedRange (entry);
    // The 0.1 ms margin keeps rounding in the mapping from marking a fully processed clip as
    // partial.
    return r.start != r.end && (r.end - r.start) < entry.duration - 0.0001;
}

juce::String entryStatusText (const ClipTimelineEntry& entry)
{
    return entryStatusText (entry, juce::Time::getMillisecondCounterHiRes() / 1000.0);
}

juce::String entryStatusText (const ClipTimelineEntry& entry, double now)
{
    if (entry.progress >= 0.0f)
        return entry.progressLabelOnly ? entry.progressLabel : entry.progressLabel + " " + percent (entry.progress);
    if (entry.jobStage != 0)
        return stageLabel (entry) + " " + percent (estimatedStageProgress (entry, now));

    const auto r = processedRange (entry);
    if (r.start == r.end)
        return "Original";
    auto text = "Mix: " + percent (entry.blend);
    if (isPartiallyProcessed (entry))
        text << ", processed " << seconds (r.start - entry.start) << " to " << seconds (r.end - entry.start)
             << " s of " << seconds (entry.duration) << " s";
    return text;
}

std::vector<int> assignLanes (const std::vector<ClipTimelineEntry>& entries)
{
    struct Row
    {
        int32_t track;
        double end;
    };
    std::vector<Row> rows;
    std::vector<int> lanes;
    lanes.reserve (entries.size());
    for (const auto& e : entries)
    {
        // First fit in the given order: clips at 0 to 4, 2 to 6 and 5 to 8 on one track get rows
        // 0, 1 and 0. The microsecond of slack lets clips that touch share a row.
        auto row = std::find_if (rows.begin(), rows.end(), [&] (const Row& r) {
            return r.track == e.laneOrder && r.end <= e.start + 0.000001;
        });
        if (row == rows.end())
        {
            rows.push_back ({ e.laneOrder, endOf (e) });
            // push_back may move the vector's storage, so the iterator is taken afresh.
            row = rows.end() - 1;
        }
        else
        {
            row->end = endOf (e);
        }
        lanes.push_back ((int) (row - rows.begin()));
    }
    return lanes;
}

ClipPlacement computeClipEdit (const ClipTimelineEntry& entry, const std::vector<ClipTimelineEntry>& entries,
                               int mode, double delta, double snapTolerance, double cursor,
                               double sampleRate, bool ignoreOthers)
{
    ClipPlacement result { entry.start, entry.sourceStart, entry.duration, entry.trimmed };
    if (! finite (delta) || ! finite (sampleRate) || sampleRate <= 0.0 || ! (entry.duration > 0.0))
        return result;

    const auto start = entry.start, duration = entry.duration;
    // A clip already shorter than 20 ms may keep its length but not shrink, and no result goes
    // below one sample.
    const auto minLength = std::max (std::min (duration, 0.02), 1.0 / sampleRate);
    const auto eps = 0.25 / sampleRate;
    const auto isOther = [&] (const ClipTimelineEntry& e) { return e.key != entry.key; };

    // The clip's start (or, with withEnd, its end) goes to the nearest edge within the
    // tolerance; the first of equally near ones wins, the timeline start first of all.
    const auto snap = [&] (double x, bool withEnd) {
        auto best = x;
        // The comparison is strict, so a tolerance of zero turns snapping off.
        auto bestDistance = snapTolerance;
        const auto lead = withEnd ? duration : 0.0;
        const auto consider = [&] (double c) {
            if (std::abs (c - x) < bestDistance)
            {
                best = c;
                bestDistance = std::abs (c - x);
            }
        };
        const auto edge = [&] (double at) {
            consider (at);
            // This is the start that puts the clip's end on the edge. For a trim the lead is zero
            // and the call repeats the one before it.
            consider (at - lead);
        };
        edge (0.0);
        if (finite (cursor))
            edge (cursor);
        for (const auto& e : entries)
            if (isOther (e))
            {
                edge (e.start);
                edge (endOf (e));
            }
        return best;
    };

    if (mode == clipEditMove)
    {
        const auto t = snap (start + delta, true);
        std::vector<TimelineRange> taken;
        if (! ignoreOthers)
            for (const auto& e : entries)
                if (isOther (e) && e.duration > 0.0 && finite (e.start) && finite (e.duration))
                    taken.push_back ({ e.start, std::max (endOf (e), e.start) });
        // The sweep below reads the gaps from left to right, so it needs the clips in order of
        // start.
        std::sort (taken.begin(), taken.end(), [] (auto& a, auto& b) { return a.start < b.start; });

        auto prevEnd = 0.0, bestMove = std::numeric_limits<double>::infinity();
        const auto offer = [&] (double candidate) {
            if (std::abs (candidate - t) < bestMove)
            {
                result.start = candidate;
                bestMove = std::abs (candidate - t);
            }
        };
        for (const auto& gapEnd : taken)
        {
            // Each gap that is long enough offers its nearest position to t. For a 2 s clip wanted
            // at 4 with others at 3 to 5 and 6 to 10, the first gap offers 1, the second is too
            // short and the open end offers 10, so 1 wins.
            if (duration <= (gapEnd.start - prevEnd) + eps)
                offer (prevEnd > t ? prevEnd : std::min (t, std::max (gapEnd.start - duration, prevEnd)));
            // Other clips may overlap, so a short one inside a longer one must not pull the end
            // back.
            prevEnd = std::max (gapEnd.end, prevEnd);
        }
        // The space after the last clip has no end, so at least one position is offered.
        offer (std::max (t, prevEnd));
    }
    else if (mode == clipEditTrimStart || mode == clipEditTrimEnd)
    {
        auto lower = 0.0, upper = std::numeric_limits<double>::infinity();
        if (! ignoreOthers)
            for (const auto& e : entries)
            {
                if (! isOther (e))
                    continue;
                // Only clips wholly before or after this one limit a trim; one that already
                // overlaps it does not.
                if (start + eps >= endOf (e))
                    lower = std::max (lower, endOf (e));
                if (e.start >= start + duration - eps)
                    upper = std::min (upper, e.start);
            }

        if (mode == clipEditTrimStart)
        {
            // The start can't go before source time 0. With start 10, source start 2, duration 5
            // and delta -3 it stops at 8, giving source start 0 and duration 7, so the end stays
            // at 15.
            const auto lo = std::max (start - entry.sourceStart, lower);
            const auto s = snap (start + delta, false);
            const auto newStart = lo > s ? lo : std::min (start + duration - minLength, s);
            result = { newStart, newStart + entry.sourceStart - start, start + duration - newStart, true };
        }
        else
        {
            const auto hi = start + entry.sourceExtent - entry.sourceStart;
            const auto s = snap (start + duration + delta, false);
            const auto minEnd = start + minLength;
            // The minimum length wins over the source end and the next clip if they leave less
            // room than that.
            const auto newEnd = minEnd > s ? minEnd : std::min (std::max (std::min (hi, upper), minEnd), s);
            result = { start, entry.sourceStart, newEnd - start, true };
        }
    }

    result.start = toWholeSamples (result.start, sampleRate);
    result.sourceStart = toWholeSamples (result.sourceStart, sampleRate);
    result.duration = toWholeSamples (result.duration, sampleRate);
    return result;
}
} // namespace qorm
