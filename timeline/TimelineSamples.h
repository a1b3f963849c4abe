#pragma once

#include "core/SampleIndex.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

namespace qorm::detail
{
// llround(seconds x rate), with positions that cannot be counted in samples at 0.
inline int64_t samplesAt (double seconds, double rate) noexcept
{
    return boundedSampleIndex (seconds, rate);
}

inline bool hasSamples (const std::shared_ptr<juce::AudioBuffer<float>>& audio) noexcept
{
    return audio != nullptr && audio->getNumSamples() > 0;
}

// A host position in samples: its time in samples, else its finite time in seconds at
// the rate; none without either.
inline std::optional<int64_t> positionSample (const juce::AudioPlayHead::PositionInfo& position, double rate) noexcept
{
    if (const auto samples = position.getTimeInSamples())
        return *samples;
    if (const auto seconds = position.getTimeInSeconds(); seconds && std::isfinite (*seconds))
        return samplesAt (*seconds, rate);
    return std::nullopt;
}

// A take start in seconds: its time in seconds, else its samples at the rate, else 0.
inline double recordStartSeconds (const std::optional<juce::AudioPlayHead::PositionInfo>& start, double rate) noexcept
{
    if (! start.has_value())
        return 0.0;
    if (const auto seconds = start->getTimeInSeconds(); seconds && std::isfinite (*seconds))
        return *seconds;
    if (const auto samples = start->getTimeInSamples(); samples && std::isfinite (rate) && rate > 0.0)
        return (double) *samples / rate;
    return 0.0;
}

// A new buffer with `length` samples of every channel from `from` on.
inline std::shared_ptr<juce::AudioBuffer<float>> copyRange (const juce::AudioBuffer<float>& source, int from, int length)
{
    auto copy = std::make_shared<juce::AudioBuffer<float>> (source.getNumChannels(), length);
    for (int c = 0; c < source.getNumChannels(); ++c)
        copy->copyFrom (c, 0, source, c, from, length);
    return copy;
}

// The first `length` samples of a buffer, read in place: valid while the buffer is.
inline juce::AudioBuffer<float> viewOf (const juce::AudioBuffer<float>& source, int length)
{
    if (source.getNumChannels() == 0 || length <= 0)
        return {};
    return { const_cast<float* const*> (source.getArrayOfReadPointers()), source.getNumChannels(), length };
}
} // namespace qorm::detail
