/*
 * Trims and merges the requested sample ranges, then either loads them in blocks on a time-slice
 * thread or leaves them to be read on demand. The constructor builds the block list and sleeps
 * while useTimeSlice fills one block per call. Once loaded is set, read copies from the finished
 * blocks, which are no longer changed. If loading fails, loaded stays false and read gives
 * silence. The source reader must not be null, and the constructor must not run on the loading
 * thread, which it waits for.
 */
#include "ara/AraPreparedAudio.h"

#include <algorithm>

namespace qorm
{
AraPreparedAudio::AraPreparedAudio (std::unique_ptr<juce::AudioFormatReader> sourceReader, std::vector<Range> needed,
                                    juce::TimeSliceThread* thread)
    : reader (std::move (sourceReader)),
      length (reader->lengthInSamples)
{
    const auto limit = std::max<int64_t> (length, 0);
    for (auto range : needed)
    {
        range.start = std::max<int64_t> (range.start, 0);
        range.end = std::max (range.start, std::min (range.end, limit));
        if (range.end > range.start)
            ranges.push_back (range);
    }
    // The merge looks only at the last range kept, so the ranges must be in order of start.
    // Touching ranges join too: [0, 100) and [100, 250) become [0, 250). The result is sorted and
    // disjoint, which the search and the count in read rely on.
    std::sort (ranges.begin(), ranges.end(), [] (const Range& a, const Range& b) { return a.start < b.start; });
    std::vector<Range> merged;
    for (const auto& range : ranges)
    {
        if (! merged.empty() && range.start <= merged.back().end)
            merged.back().end = std::max (merged.back().end, range.end);
        else
            merged.push_back (range);
    }
    ranges = std::move (merged);

    if (thread == nullptr)
        return;

    preloading = true;
    const auto channels = (int) reader->numChannels;
    for (const auto& range : ranges)
        for (auto s = range.start; s < range.end; s += blockLength)
        {
            const auto e = std::min (s + blockLength, range.end);
            blocks.push_back ({ s, e, juce::AudioBuffer<float> (channels, (int) (e - s)) });
        }
    if (blocks.empty())
        return;

    // With no blocks this is not reached and loaded keeps its initial true. It must be false
    // before the thread can call useTimeSlice.
    loaded.store (false);
    loadingThread = thread;
    thread->addTimeSliceClient (this);
    loadingDone.wait (-1.0);
    // Waits for the slice that signalled to return.
    thread->removeTimeSliceClient (this);
}

AraPreparedAudio::~AraPreparedAudio() = default;

// Loads one block, then returns 0 to be called again or -1 to stop. A failed read or an exception
// also signals, since the constructor waits without a time limit.
int AraPreparedAudio::useTimeSlice()
{
    try
    {
        auto& block = blocks[nextBlock];
        if (reader->read (&block.audio, 0, block.audio.getNumSamples(), block.start, true, true))
        {
            if (++nextBlock < blocks.size())
            {
                // The thread rests a millisecond after each round of its clients; with
                // blocks still to load, that rest is cut short.
                loadingThread->notify();
                return 0;
            }
            loaded.store (true);
            loadingDone.signal();
            return -1;
        }
    }
    catch (...)
    {
    }
    loadingDone.signal();
    return -1;
}

bool AraPreparedAudio::read (juce::AudioBuffer<float>& destination, int n, int64_t first) noexcept
{
    if (! preloading)
        return reader->read (&destination, 0, n, first, true, true);

    for (int c = 0; c < destination.getNumChannels(); ++c)
        juce::FloatVectorOperations::clear (destination.getWritePointer (c), n);
    if (! loaded.load())
        return false;

    const auto lo = std::max<int64_t> (first, 0);
    // Clips the span to the source, with hi never below lo. For first = -100 and n = 512 in a long
    // source, lo is 0 and hi is 412, and the copy starts at destination sample 100.
    const auto hi = std::max (lo, std::min (std::max<int64_t> (length, 0), std::max (first + n, first)));
    auto block = std::partition_point (blocks.begin(), blocks.end(), [lo] (const Block& b) { return b.end <= lo; });

    int64_t total = 0;
    for (; block != blocks.end() && block->start < hi; ++block)
    {
        const auto s = std::max (lo, block->start);
        const auto e = std::min (block->end, hi);
        if (s >= e)
            continue;
        const auto channels = std::min (destination.getNumChannels(), block->audio.getNumChannels());
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::copy (destination.getWritePointer (c, (int) (s - first)),
                                               block->audio.getReadPointer (c, (int) (s - block->start)), (int) (e - s));
        total += e - s;
    }
    // The blocks are disjoint, so the sum equals the span only if no sample was missing. A span
    // wholly outside the source gives 0 == 0, which is true.
    return total == hi - lo;
}

bool AraPreparedAudio::covers (Range range) const noexcept
{
    range.start = std::max<int64_t> (range.start, 0);
    range.end = std::min (range.end, std::max<int64_t> (length, 0));
    if (range.end <= range.start)
        return true;
    // Testing single ranges is enough because adjoining ones were merged. This looks at the
    // requested ranges; isLoaded tells whether they were read.
    return std::any_of (ranges.begin(), ranges.end(),
                        [range] (const Range& r) { return r.start <= range.start && range.end <= r.end; });
}
} // namespace qorm
