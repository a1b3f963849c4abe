#pragma once

#include <cstddef>

namespace qorm::test
{
// Counts global operator new and delete calls made on this thread while a
// ScopedAllocationCount is alive; used to show real-time paths never touch the heap.
class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();

    size_t allocations() const noexcept;
    size_t deallocations() const noexcept;

private:
    size_t startNew, startDelete;
    bool wasCounting;
};
} // namespace qorm::test
