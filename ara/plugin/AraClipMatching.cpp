/*
 * Decides whether an archived clip and a host region are the same material, the same stretch or
 * the same place, by comparing numbers and keeping no state. The region test builds on the source
 * test, while the placement test stands alone and looks only at track and timeline position. The
 * tiling test walks the regions of one source to see whether they jointly replace a clip.
 */
#include "ara/plugin/AraClipMatching.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace qorm
{
namespace
{
// At 48000 Hz this is about 0.000042 seconds.
double twoSamplesAt (double rate) noexcept
{
    return 2.0 / rate;
}

// A time that is not a number fails the comparison and so matches nothing.
bool within (double a, double b, double tolerance) noexcept
{
    return std::abs (a - b) <= tolerance;
}

bool isUnstretched (const juce::ARAPlaybackRegion& region, double tolerance) noexcept
{
    return within (region.getDurationInAudioModificationTime(), region.getDurationInPlaybackTime(), tolerance);
}
} // namespace

int32_t orderIndexOf (const juce::ARAPlaybackRegion& region) noexcept
{
    const auto* sequence = region.getRegionSequence();
    return sequence != nullptr ? (int32_t) sequence->getOrderIndex() : -1;
}

bool clipMatchesSource (const AraArchivedClip& clip, const juce::ARAPlaybackRegion& region) noexcept
{
    // Rate, sample count and channel count must be exactly equal; the tolerance applies only to
    // the stretch test.
    const auto* source = region.getAudioModification()->getAudioSource();
    return clip.sourceRate == source->getSampleRate() && clip.sourceSamples == source->getSampleCount()
           && clip.sourceChannels == source->getChannelCount() && isUnstretched (region, twoSamplesAt (source->getSampleRate()));
}

bool clipMatchesRegion (const AraArchivedClip& clip, const juce::ARAPlaybackRegion& region) noexcept
{
    // The recorded duration can be compared with the playback duration because the source test has
    // already established that the region is unstretched.
    const auto t = twoSamplesAt (region.getAudioModification()->getAudioSource()->getSampleRate());
    return clipMatchesSource (clip, region) && within (clip.regionStart, region.getStartInAudioModificationTime(), t)
           && within (clip.regionDuration, region.getDurationInPlaybackTime(), t);
}

bool clipMatchesPlacement (const AraArchivedClip& clip, const juce::ARAPlaybackRegion& region) noexcept
{
    return clip.sequenceOrder == orderIndexOf (region)
           && within (clip.playbackStart, region.getStartInPlaybackTime(), twoSamplesAt (clip.rate));
}

bool regionsTileClip (const ClipCandidate& candidate, double spanStart, double spanLength)
{
    const auto t = twoSamplesAt (candidate.clip->sourceRate);
    // Distance from modification time to timeline. With a clip at 10 s that plays from 2 s it is
    // 8, so a piece starting at 5 s must stand at 13 s; one at 20 s is a moved copy and is left
    // out.
    const auto alignment = candidate.playbackStart - candidate.regionStart;

    std::vector<std::pair<double, double>> ranges;
    for (auto* modification : candidate.source->getAudioModifications())
    {
        if (modification->isDeactivatedForUndoHistory())
            continue;
        for (auto* region : modification->getPlaybackRegions())
        {
            const auto start = region->getStartInAudioModificationTime();
            const auto length = region->getDurationInPlaybackTime();
            if (orderIndexOf (*region) == candidate.sequenceOrder && isUnstretched (*region, t)
                && within (region->getStartInPlaybackTime(), start + alignment, t) && start >= spanStart - t
                && start + length <= spanStart + spanLength + t && length > 0.0)
                ranges.emplace_back (start, start + length);
        }
    }
    // A single region over the whole span is the clip itself, not a split.
    if (ranges.size() < 2)
        return false;

    // Sorted by start, each piece must begin where the one before ends. For a span from 2 s of 6
    // s, pieces 2 to 5 and 5 to 8 pass. A gap, an overlap or a duplicate of one piece fails.
    std::sort (ranges.begin(), ranges.end());
    if (! within (ranges.front().first, spanStart, t))
        return false;
    for (size_t i = 1; i < ranges.size(); ++i)
        if (! within (ranges[i].first, ranges[i - 1].second, t))
            return false;
    return within (ranges.back().second, spanStart + spanLength, t);
}
} // namespace qorm
