#pragma once

#include "core/HostTimelineSnapshot.h"

#include <atomic>
#include <cstdint>
#include <optional>

namespace qorm
{
// Seconds of the steady clock: the time base of every snapshot's stamp.
double steadyClockSeconds() noexcept;

// Seqlock hand-over of the transport from the audio thread to any reader. One writer
// at a time (the owner's audio callback and its prepare/release calls); readers never
// block it and give up after a few raced attempts.
class HostTimelineState
{
public:
    HostTimelineState() noexcept;

    // Audio thread: no allocation, no lock, no system call beyond the steady clock.
    void publish (const HostTimelineSnapshot& snapshot) noexcept;

    // Any thread. Empty when every attempt raced a publication.
    std::optional<HostTimelineSnapshot> read() const noexcept;

    static constexpr int readAttempts = 3;

private:
    friend struct HostTimelineStateProbe;

    // Odd while a publication is in progress.
    std::atomic<uint32_t> sequence { 0 };

    // Every field is stored with release and loaded with acquire: a reader that sees
    // any value of a newer publication is then guaranteed to see that publication's
    // first counter increment in its closing counter load.
    std::atomic<bool> hasPosition, isPlaying, hasMusicalTime;
    std::atomic<int64_t> timeInSamples, captureStartInSamples, barCount;
    std::atomic<double> sampleRate, bpm, ppqPosition, ppqPositionOfLastBarStart;
    std::atomic<int32_t> timeSigNumerator, timeSigDenominator;
    std::atomic<double> publishedAtSeconds;
    std::atomic<bool> transportKnown;

    void storeFields (const HostTimelineSnapshot& snapshot, double publishedAt) noexcept;

    static_assert (std::atomic<double>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free
                   && std::atomic<uint32_t>::is_always_lock_free);
};
} // namespace qorm
