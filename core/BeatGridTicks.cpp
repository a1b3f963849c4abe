/*
 * Turns the host's tempo, time signature and playhead position into numbered bar ticks. Both ends
 * of the range are converted from seconds to bar indices, the whole bars between them are thinned
 * by a stride, and each kept bar is converted back to seconds. The mapping takes the current tempo
 * and time signature to hold over the whole range.
 */
#include "core/BeatGridTicks.h"

#include <algorithm>
#include <cmath>

namespace qorm
{
namespace
{
// Bar indices further out than this are not worth drawing and would lose precision.
constexpr double maxBarIndex = 1e8;
// Keeps a bar line that sits exactly on the range edge despite rounding.
constexpr double edgeSlack = 1e-9;
} // namespace

std::vector<BeatGridTick> computeBeatGridTicks (const HostTimelineSnapshot& s,
                                                double start,
                                                double end,
                                                int maxLabels)
{
    std::vector<BeatGridTick> ticks;
    if (! s.hasPosition || ! s.hasMusicalTime || ! (s.sampleRate > 0.0) || ! (s.bpm > 0.0)
        || ! std::isfinite (start) || ! std::isfinite (end) || ! (start < end) || maxLabels < 1)
        return ticks;

    const auto barLength = s.timeSigNumerator * 4.0 / std::max (1, s.timeSigDenominator);
    const auto playhead = static_cast<double> (s.timeInSamples) / s.sampleRate;
    const auto barsFromLastBarStart = [&] (double seconds)
    {
        return ((seconds - playhead) * s.bpm / 60.0 + s.ppqPosition - s.ppqPositionOfLastBarStart) / barLength;
    };

    const auto bars = static_cast<double> (s.barCount);
    const auto first = std::ceil (barsFromLastBarStart (start) - edgeSlack) + bars;
    const auto last = std::floor (barsFromLastBarStart (end) + edgeSlack) + bars;
    // A numerator of 0 makes barLength 0, and the division then gives an infinity or NaN that
    // stops here, before the cast to int.
    if (! std::isfinite (first) || ! std::isfinite (last) || std::abs (first) > maxBarIndex
        || std::abs (last) > maxBarIndex)
        return ticks;

    const auto span = static_cast<int> (last - first);
    // With 40 bars from first to last and maxLabels 10 this is 40 / 10 + 1 = 5, so at most 9
    // ticks.
    const auto stride = std::max (1, span / std::min (maxLabels, maxBeatGridTicks) + 1);

    ticks.reserve ((size_t) std::clamp (span / stride + 2, 0, maxBeatGridTicks));
    // Starting on a multiple of the stride ties the choice to bar numbers, not to the range: with
    // stride 5 the bars labelled 1, 6 and 11 stay ticked while the view scrolls.
    for (auto bar = static_cast<int64_t> (std::ceil (first / stride)) * stride;
         static_cast<double> (bar) <= last && (int) ticks.size() < maxBeatGridTicks;
         bar += stride)
    {
        const auto seconds = ((static_cast<double> (bar) - bars) * barLength + s.ppqPositionOfLastBarStart - s.ppqPosition)
                                 * 60.0 / s.bpm
                             + playhead;
        ticks.push_back ({ seconds, juce::String (bar >= 0 ? bar + 1 : bar) });
    }
    return ticks;
}
} // namespace qorm
