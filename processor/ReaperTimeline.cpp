/*
 * Asks REAPER for its transport functions when the host context arrives, and later turns their
 * answers into timeline snapshots. The host record and the three function pointers change together
 * under one mutex. A reader copies them under that lock and calls REAPER after letting go of it.
 * The shared record keeps the interface referenced until the last such call is done.
 */
#include "processor/ReaperTimeline.h"

#include "core/HostTimelineState.h"

#include <cmath>

namespace qorm
{
namespace
{
constexpr double maxSeconds = 8640000.0;   // 100 days: anything beyond is not a real position
constexpr int playingBit = 1, pausedBit = 2, recordingBit = 4;
} // namespace

ReaperTimeline::~ReaperTimeline()
{
    // Declared before the lock so that it is destroyed after it: the interface is then released
    // with the mutex free.
    std::shared_ptr<reaper::HostApplication> previous;
    std::lock_guard<std::mutex> lock (mutex);
    previous.swap (host);
}

void ReaperTimeline::setIHostApplication (Steinberg::FUnknown* context)
{
    std::shared_ptr<reaper::HostApplication> record;
    PositionFunction play = nullptr, cursor = nullptr;
    StateFunction state = nullptr;

    if (context != nullptr)
    {
        void* found = nullptr;
        if (context->queryInterface (reaper::IReaperHostApplication_iid, &found) == Steinberg::kResultOk && found != nullptr)
        {
            // A successful query hands over a reference, which the record now owns and releases in
            // its destructor.
            record = std::make_shared<reaper::HostApplication> (static_cast<reaper::IReaperHostApplication*> (found));
            play = reinterpret_cast<PositionFunction> (record->host->getReaperApi ("GetPlayPositionEx"));
            cursor = reinterpret_cast<PositionFunction> (record->host->getReaperApi ("GetCursorPositionEx"));
            state = reinterpret_cast<StateFunction> (record->host->getReaperApi ("GetPlayStateEx"));
            // All three functions or none: getHostPlayPosition() tests only the record before it
            // calls them.
            if (play == nullptr || cursor == nullptr || state == nullptr)
            {
                record.reset();
                play = cursor = nullptr;
                state = nullptr;
            }
        }
    }

    {
        // A null context or another host arrives here with everything null, which clears what was
        // held before.
        std::lock_guard<std::mutex> lock (mutex);
        host.swap (record);
        playPosition = play;
        cursorPosition = cursor;
        playState = state;
    }
    // The previous record (now in `record`) is released here, outside the lock.
}

std::optional<HostTimelineSnapshot> ReaperTimeline::getHostPlayPosition() const
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return std::nullopt;

    std::shared_ptr<reaper::HostApplication> record;
    PositionFunction play, cursor;
    StateFunction state;
    {
        std::lock_guard<std::mutex> lock (mutex);
        // This copy keeps the interface alive if setIHostApplication() replaces the record during
        // the calls below.
        record = host;
        play = playPosition;
        cursor = cursorPosition;
        state = playState;
    }
    if (record == nullptr)
        return std::nullopt;

    auto* project = record->host->getReaperParent (reaper::IReaperHostApplication::currentProjectKind);
    if (project == nullptr)
        return std::nullopt;

    const auto flags = state (project);
    // The play position counts while playing, paused or recording; when stopped, the edit cursor
    // stands in for it.
    const double seconds = (flags & (playingBit | pausedBit | recordingBit)) != 0 ? play (project) : cursor (project);
    if (! std::isfinite (seconds) || std::abs (seconds) > maxSeconds)
        return std::nullopt;

    HostTimelineSnapshot snapshot;
    snapshot.hasPosition = true;
    // Paused wins over the other bits: flags 5 (playing and recording) count as playing, flags 6
    // (paused and recording) do not.
    snapshot.isPlaying = (flags & (playingBit | recordingBit)) != 0 && (flags & pausedBit) == 0;
    snapshot.hasMusicalTime = false;
    // Microseconds: 1.5 s becomes 1500000. The maxSeconds test above keeps the product well within
    // 64 bits.
    snapshot.timeInSamples = (int64_t) std::llround (seconds * 1000000.0);
    snapshot.captureStartInSamples = 0;
    snapshot.sampleRate = 1000000.0;
    snapshot.publishedAtSeconds = steadyClockSeconds();
    snapshot.transportKnown = true;
    return snapshot;
}
} // namespace qorm
