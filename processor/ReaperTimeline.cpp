#include "processor/ReaperTimeline.h"

#include <chrono>
#include <cmath>

namespace qorm
{
namespace reaper
{
const InterfaceId& hostApplicationInterfaceId() noexcept
{
    // VST3 lays interface ids out COM-style on Windows and in plain order elsewhere.
#if JUCE_WINDOWS
    static const InterfaceId id = { '\x36', '\x5E', '\x65', '\x79', '\xEE', '\x77', '\x67', '\x42',
                                    '\xA5', '\x73', '\xFE', '\xF7', '\x49', '\x12', '\xC2', '\x7C' };
#else
    static const InterfaceId id = { '\x79', '\x65', '\x5E', '\x36', '\x77', '\xEE', '\x42', '\x67',
                                    '\xA5', '\x73', '\xFE', '\xF7', '\x49', '\x12', '\xC2', '\x7C' };
#endif
    return id;
}
} // namespace reaper

namespace
{
constexpr int32_t resultOk = 0;
constexpr double maxSeconds = 8640000.0;   // 100 days: anything beyond is not a real position
constexpr int playingBit = 1, pausedBit = 2, recordingBit = 4;

double steadySeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

ReaperTimeline::~ReaperTimeline()
{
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
        auto* unknown = reinterpret_cast<reaper::HostUnknown*> (context);
        void* found = nullptr;
        if (unknown->queryInterface (reaper::hostApplicationInterfaceId(), &found) == resultOk && found != nullptr)
        {
            record = std::make_shared<reaper::HostApplication> (static_cast<reaper::HostApplicationInterface*> (found));
            play = reinterpret_cast<PositionFunction> (record->host->getReaperApi ("GetPlayPositionEx"));
            cursor = reinterpret_cast<PositionFunction> (record->host->getReaperApi ("GetCursorPositionEx"));
            state = reinterpret_cast<StateFunction> (record->host->getReaperApi ("GetPlayStateEx"));
            if (play == nullptr || cursor == nullptr || state == nullptr)
            {
                record.reset();
                play = cursor = nullptr;
                state = nullptr;
            }
        }
    }

    {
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
        record = host;
        play = playPosition;
        cursor = cursorPosition;
        state = playState;
    }
    if (record == nullptr)
        return std::nullopt;

    auto* project = record->host->getReaperParent (reaper::HostApplicationInterface::currentProjectKind);
    if (project == nullptr)
        return std::nullopt;

    const auto flags = state (project);
    const double seconds = (flags & (playingBit | pausedBit | recordingBit)) != 0 ? play (project) : cursor (project);
    if (! std::isfinite (seconds) || std::abs (seconds) > maxSeconds)
        return std::nullopt;

    HostTimelineSnapshot snapshot;
    snapshot.hasPosition = true;
    snapshot.isPlaying = (flags & (playingBit | recordingBit)) != 0 && (flags & pausedBit) == 0;
    snapshot.hasMusicalTime = false;
    snapshot.timeInSamples = (int64_t) std::llround (seconds * 1000000.0);
    snapshot.captureStartInSamples = 0;
    snapshot.sampleRate = 1000000.0;
    snapshot.publishedAtSeconds = steadySeconds();
    snapshot.transportKnown = true;
    return snapshot;
}
} // namespace qorm
