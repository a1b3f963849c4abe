#include "views/ThumbnailFill.h"

#include <algorithm>

namespace qorm
{
namespace
{
constexpr int blockSamples = 65536;   // a channel's samples per read
// Work per slice: long enough that the thread's rest after it costs little, short
// enough that a view letting a fill go never waits long for it.
constexpr double sliceMilliseconds = 8.0;
} // namespace

ThumbnailFill::ThumbnailFill (juce::TimeSliceThread& threadToUse, juce::AudioThumbnail& target,
                              std::unique_ptr<juce::AudioFormatReader> source)
    : thread (threadToUse), thumbnail (target), reader (std::move (source))
{
    const auto channels = reader != nullptr ? (int) reader->numChannels : 0;
    if (channels <= 0 || reader->lengthInSamples <= 0)
    {
        finished = true;
        return;
    }
    thumbnail.reset (channels, reader->sampleRate, reader->lengthInSamples);
    block.setSize (channels, blockSamples);
    thread.addTimeSliceClient (this);
}

ThumbnailFill::~ThumbnailFill()
{
    thread.removeTimeSliceClient (this);
}

int ThumbnailFill::useTimeSlice()
{
    const auto until = juce::Time::getMillisecondCounterHiRes() + sliceMilliseconds;
    if (reader == nullptr)
        return -1;
    const auto length = reader->lengthInSamples;
    do
    {
        const auto count = (int) std::min ((juce::int64) blockSamples, length - next);
        auto* const* channels = block.getArrayOfWritePointers();
        // Whole-number samples become levels as JUCE's reader source makes them:
        // divided by the largest int, which as a float is 2^31.
        auto* const* whole = reinterpret_cast<int* const*> (channels);
        const auto read = reader->usesFloatingPointData ? reader->read (channels, block.getNumChannels(), next, count)
                                                        : reader->read (whole, block.getNumChannels(), next, count, false);
        // A failed read leaves silence, as JUCE's own source shows one.
        if (! read)
            block.clear (0, count);
        else if (! reader->usesFloatingPointData)
            for (int c = 0; c < block.getNumChannels(); ++c)
                juce::FloatVectorOperations::convertFixedToFloat (channels[c], whole[c], 1.0f / 2147483648.0f, count);
        thumbnail.addBlock (next, block, 0, count);
        next += count;
    } while (next < length && juce::Time::getMillisecondCounterHiRes() < until);

    if (next < length)
        return 0;
    // Done: the file or the host's audio source is let go at once.
    reader.reset();
    finished = true;
    return -1;
}
} // namespace qorm
