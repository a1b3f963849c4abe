#pragma once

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
    const auto exact = seconds * rate;
    constexpr double limit = 4.0e18;
    if (! std::isfinite (exact))
        return 0;
    return std::llround (juce::jlimit (-limit, limit, exact));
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
} // namespace qorm::detail
