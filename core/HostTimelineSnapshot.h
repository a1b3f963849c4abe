#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace qorm
{
// Where the transport stood when the audio thread last looked. The defaults are the
// "reset" snapshot that publishers hand over on prepare and release.
struct HostTimelineSnapshot
{
    bool hasPosition = false;
    bool isPlaying = false;
    // barCount, bpm, both ppq values and the time signature are known.
    bool hasMusicalTime = false;
    int64_t timeInSamples = 0;
    // Where the take being recorded (or the last recorded one) began; 0 when none.
    int64_t captureStartInSamples = 0;
    // Bar containing the playhead, counted from 0.
    int64_t barCount = 0;
    double sampleRate = 44100.0;
    double bpm = 0.0;
    double ppqPosition = 0.0;
    double ppqPositionOfLastBarStart = 0.0;
    int32_t timeSigNumerator = 4;
    int32_t timeSigDenominator = 4;
    // Steady-clock seconds; publishing with 0 (or NaN) stamps the current time.
    double publishedAtSeconds = 0.0;
    // Values came from a live transport rather than a reset.
    bool transportKnown = false;
};

// The snapshot for one block from a host play-head position at the block's rate; the
// reset snapshot when the rate is not a finite positive number. captureStartInSamples
// is left at 0 for the caller to fill in.
HostTimelineSnapshot makeHostTimelineSnapshot (const juce::AudioPlayHead::PositionInfo& position,
                                               double sampleRate) noexcept;
} // namespace qorm
