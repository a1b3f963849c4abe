#pragma once

#include <atomic>
#include <cstdint>

namespace qorm
{
// The processor's account counters that request callbacks test on pool threads before
// they post. Held through a shared pointer, so a callback that outlives its processor
// still reads them safely.
struct AccountGenerations
{
    std::atomic<std::int64_t> signIn { 0 };     // moves at every sign-in and sign-out
    std::atomic<std::uint64_t> refresh { 0 };   // one step per account refresh
    std::atomic<bool> processorAlive { true };
};
} // namespace qorm
