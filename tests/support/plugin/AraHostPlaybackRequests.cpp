/*
 * Stores the plug-in's transport requests in the order they arrive, under a mutex, and hands out
 * copies of the list.
 */
#include "tests/support/plugin/AraHostPlaybackRequests.h"

namespace qorm::test
{
std::vector<AraPlaybackRequest> AraHostPlaybackRequests::requests() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return list;
}

void AraHostPlaybackRequests::add (AraPlaybackRequest request)
{
    const std::lock_guard<std::mutex> lock (mutex);
    list.push_back (std::move (request));
}

// Fields that are not given keep their defaults, so a start or stop has time 0.
void AraHostPlaybackRequests::requestStartPlayback() noexcept { add ({ "start" }); }
void AraHostPlaybackRequests::requestStopPlayback() noexcept { add ({ "stop" }); }
void AraHostPlaybackRequests::requestSetPlaybackPosition (ARA::ARATimePosition time) noexcept { add ({ "position", time }); }
void AraHostPlaybackRequests::requestSetCycleRange (ARA::ARATimePosition start, ARA::ARATimeDuration duration) noexcept
{
    add ({ "cycle range", start, duration });
}
// The two zeros fill time and duration, so that the flag lands in enable.
void AraHostPlaybackRequests::requestEnableCycle (bool enable) noexcept { add ({ "cycle", 0.0, 0.0, enable }); }
} // namespace qorm::test
