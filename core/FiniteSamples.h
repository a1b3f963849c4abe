#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace qorm
{
// True when no sample of any channel is NaN or infinite.
bool allSamplesFinite (const juce::AudioBuffer<float>& audio) noexcept;
} // namespace qorm
