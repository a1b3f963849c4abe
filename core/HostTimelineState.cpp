/*
 * Passes a snapshot to readers without a lock by putting the field stores between two increments
 * of a counter. A reader copies the fields between two loads of that counter and keeps the copy
 * only when both gave the same even number. The fields are separate atomics, so a copy mixed from
 * two publications can arise, but the counter check discards it.
 */
#include "core/HostTimelineState.h"

#include <chrono>

namespace qorm
{
namespace
{
constexpr auto store = std::memory_order_release;
constexpr auto load = std::memory_order_acquire;
} // namespace

double steadyClockSeconds() noexcept
{
    // Going through nanoseconds makes the result independent of the clock's own tick length.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds> (
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<double> (ns.count()) / 1e9;
}

HostTimelineState::HostTimelineState() noexcept
{
    // Never published: readers see the reset snapshot.
    const HostTimelineSnapshot reset;
    // The counter stays at 0, which is even, so a read before the first publication succeeds.
    storeFields (reset, reset.publishedAtSeconds);
}

void HostTimelineState::publish (const HostTimelineSnapshot& s) noexcept
{
    // Makes the counter odd. Relaxed is enough, because the release stores that follow cannot
    // become visible ahead of it.
    sequence.fetch_add (1, std::memory_order_relaxed);
    // "> 0" is false for NaN as well.
    storeFields (s, s.publishedAtSeconds > 0.0 ? s.publishedAtSeconds : steadyClockSeconds());
    // Makes the counter even again; release keeps the field stores before it, so a reader that
    // loads this value sees the complete set.
    sequence.fetch_add (1, std::memory_order_release);
}

void HostTimelineState::storeFields (const HostTimelineSnapshot& s, double publishedAt) noexcept
{
    hasPosition.store (s.hasPosition, store);
    isPlaying.store (s.isPlaying, store);
    hasMusicalTime.store (s.hasMusicalTime, store);
    timeInSamples.store (s.timeInSamples, store);
    captureStartInSamples.store (s.captureStartInSamples, store);
    barCount.store (s.barCount, store);
    sampleRate.store (s.sampleRate, store);
    bpm.store (s.bpm, store);
    ppqPosition.store (s.ppqPosition, store);
    ppqPositionOfLastBarStart.store (s.ppqPositionOfLastBarStart, store);
    timeSigNumerator.store (s.timeSigNumerator, store);
    timeSigDenominator.store (s.timeSigDenominator, store);
    publishedAtSeconds.store (publishedAt, store);
    transportKnown.store (s.transportKnown, store);
}

std::optional<HostTimelineSnapshot> HostTimelineState::read() const noexcept
{
    for (int attempt = 0; attempt < readAttempts; ++attempt)
    {
        const auto before = sequence.load (std::memory_order_acquire);
        // An odd count uses up the attempt without waiting, so all tries can fall within one slow
        // publication.
        if ((before & 1u) != 0)
            continue;

        HostTimelineSnapshot s;
        s.hasPosition = hasPosition.load (load);
        s.isPlaying = isPlaying.load (load);
        s.hasMusicalTime = hasMusicalTime.load (load);
        s.timeInSamples = timeInSamples.load (load);
        s.captureStartInSamples = captureStartInSamples.load (load);
        s.barCount = barCount.load (load);
        s.sampleRate = sampleRate.load (load);
        s.bpm = bpm.load (load);
        s.ppqPosition = ppqPosition.load (load);
        s.ppqPositionOfLastBarStart = ppqPositionOfLastBarStart.load (load);
        s.timeSigNumerator = timeSigNumerator.load (load);
        s.timeSigDenominator = timeSigDenominator.load (load);
        s.publishedAtSeconds = publishedAtSeconds.load (load);
        s.transportKnown = transportKnown.load (load);

        // The field loads are acquire, so this load cannot move above them.
        if (sequence.load (std::memory_order_relaxed) == before)
            return s;
    }
    return std::nullopt;
}
} // namespace qorm
