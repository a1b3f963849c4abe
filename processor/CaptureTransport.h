#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>

namespace qorm
{
// Decisions the audio thread takes about the host transport while it captures a take.
// All pure and allocation-free.

using HostPosition = juce::AudioPlayHead::PositionInfo;

// A host's position as the processor takes it in: times in samples and seconds within
// what a sample index can hold, and no time, tempo or beat position that is not finite.
void boundHostPosition (HostPosition& position) noexcept;

// Time in samples when given; else llround(seconds x rate) for finite seconds; else empty.
std::optional<int64_t> samplePositionOf (const HostPosition& position, double sampleRate) noexcept;

// A looping host whose position has not moved on any time base both blocks carry.
bool isLoopStalled (const HostPosition& position, const HostPosition& previous) noexcept;

// Whether capture must end at this block, given the position of the last captured block
// and that block's length: the transport went backwards, jumped ahead, looped or stalled.
// A tempo change alone never ends it.
bool captureTransportBroken (const HostPosition& previous, const HostPosition& position,
                             int lastBlockLength, double sampleRate) noexcept;

// Caps the count of samples to capture at the host's loop end; sets loopEndHit when the
// loop end falls within this block.
int clampToLoopEnd (const HostPosition& position, int allowed, double sampleRate, bool& loopEndHit) noexcept;

// From a capture that has stored only seconds or only samples, both (rates above 0);
// with equal rates it only completes the pair.
void rescaleHostPosition (HostPosition& position, double oldRate, double newRate) noexcept;
} // namespace qorm
