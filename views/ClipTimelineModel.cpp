/*
 * Compares timeline entries for change and moves the visible time range. Both range functions
 * first widen the content limits, then set the view's start, and clamp last, so the clamp works
 * with limits that already allow for the new position.
 */
#include "views/ClipTimelineModel.h"

#include <cmath>

namespace qorm
{
bool sameTimelineEntry (const ClipTimelineEntry& a, const ClipTimelineEntry& b) noexcept
{
    // A field added to the entry must be compared here too, or a change in it reaches neither the
    // view nor the painter's kept picture.
    return a.key == b.key && a.clipId == b.clipId && a.name == b.name && a.laneLabel == b.laneLabel
        && a.waveformKey == b.waveformKey && a.voiceLabel == b.voiceLabel
        && a.start == b.start && a.duration == b.duration && a.sourceStart == b.sourceStart
        && a.sourceSpan == b.sourceSpan && a.resultSourceStart == b.resultSourceStart
        && a.processedLength == b.processedLength && a.sourceExtent == b.sourceExtent
        && a.editable == b.editable && a.trimmed == b.trimmed && a.laneOrder == b.laneOrder
        && a.isCurrent == b.isCurrent && a.hasProcessed == b.hasProcessed && a.hasSource == b.hasSource
        && a.isRecording == b.isRecording && a.jobStage == b.jobStage && a.jobStageTime == b.jobStageTime
        && a.progress == b.progress && a.progressLabel == b.progressLabel
        && a.progressLabelOnly == b.progressLabelOnly && a.blend == b.blend;
}

bool sameTimelineEntries (const std::vector<ClipTimelineEntry>& a, const std::vector<ClipTimelineEntry>& b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (! sameTimelineEntry (a[i], b[i]))
            return false;
    return true;
}

void applyContentRange (TimelineViewState& view, double first, double last)
{
    if (! std::isfinite (first) || ! std::isfinite (last) || last < first)
        return;

    // Zero always belongs to the range, and the end gets 5 % or at least one second of room: clips
    // from 2 to 12 give 0 to 13.
    const auto c0 = std::min (first, 0.0);
    const auto c1 = std::max (last + std::max ((last - first) * 0.05, 1.0), c0 + 1.0);
    view.contentStart = c0;
    view.contentEnd = c1;

    if (! view.initialised)
    {
        view.fitTo (first, last);
        view.initialised = true;
    }
    else if (view.overview)
    {
        // NaN never compares equal, so the first overview after a reset always fits.
        if (! (first == view.fittedStart && last == view.fittedEnd))
            view.fitTo (first, last);
    }
    else
    {
        // A view the user has moved stays within the limits even when the clips no longer reach
        // that far.
        view.contentStart = std::min (c0, view.start);
        view.contentEnd = std::max (view.start + view.span, c1);
    }

    view.fittedStart = first;
    view.fittedEnd = last;
    view.clampToContent();
}

bool followPlayhead (TimelineViewState& view, double playhead)
{
    if (! std::isfinite (playhead))
        return false;
    if (playhead >= view.start && playhead < view.start + 0.92 * view.span)
        return false;

    const auto before = view.start;
    // With start 0 and span 16 the page turns at 14.72: start becomes 13.44 and the content must
    // reach 30.72 to hold the new page.
    view.contentEnd = std::max (view.contentEnd, playhead + view.span);
    view.contentStart = std::min (view.contentStart, playhead);
    view.start = playhead - 0.08 * view.span;
    view.overview = false;
    view.clampToContent();
    return view.start != before;
}
} // namespace qorm
