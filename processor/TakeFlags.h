#pragma once

#include <atomic>
#include <cstdint>

namespace qorm
{
// The bytes through which the message thread and the audio thread hand a take back
// and forth. These names are the ones every other part of the program maps onto.
struct TakeFlags
{
    std::atomic<uint8_t> recordData { 0 };          // capturing now
    std::atomic<uint8_t> captureArmed { 0 };        // the next playing host block starts the take
    std::atomic<uint8_t> capturePending { 0 };      // the arm controls asked for a take
    std::atomic<uint8_t> captureStarted { 0 };      // audio thread: a take began (the finaliser consumes it)
    std::atomic<uint8_t> captureStopped { 0 };      // audio thread: a plug-in take ended
    std::atomic<uint8_t> standaloneTakeEnded { 0 }; // audio thread: a standalone take ended
    std::atomic<uint8_t> captureAcknowledged { 0 }; // a captured block or a take switch was seen
    std::atomic<uint8_t> takePrepared { 0 };        // a prepared buffer (and spool) waits to be swapped in
    std::atomic<uint8_t> noticeClear { 0 };         // a fresh take asks for the notice to go
    std::atomic<uint8_t> takeStartPending { 0 };    // a standalone take was asked for and not yet begun
    std::atomic<uint8_t> referenceRecordingLock { 0 }; // the page's reference recorder holds the microphone
    bool shortcutsBlocked = false;                  // message thread: the page keeps the keys for itself
};
} // namespace qorm
