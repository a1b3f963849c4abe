/*
 * Replaces the program's global operator new and delete with versions over malloc and free that
 * count calls on the current thread while counting is switched on. A ScopedAllocationCount
 * switches it on and notes the totals at its start, so its figures are differences and the totals
 * are never reset. All of this state is per thread, so a scope has to be read and destroyed on the
 * thread that made it.
 */
#include "tests/support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// Constant initial values matter: operator new can run before main, when nothing has been set up
// yet.
thread_local bool counting = false;
thread_local size_t newCalls = 0;
thread_local size_t deleteCalls = 0;

void* allocate (std::size_t size)
{
    if (counting)
        ++newCalls;
    // malloc (0) may return null, which would look like a failure, while operator new has to
    // return a real pointer.
    if (size == 0)
        size = 1;
    if (auto* p = std::malloc (size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t align)
{
    if (counting)
        ++newCalls;
    const auto a = static_cast<std::size_t> (align);
    // Rounds up to a multiple of the alignment for aligned_alloc: 20 bytes at 16 become (20 + 15)
    // / 16 * 16 = 32, and 0 bytes become 16.
    const auto rounded = ((size == 0 ? 1 : size) + a - 1) / a * a;
    if (auto* p = std::aligned_alloc (a, rounded))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    // Deleting null frees nothing, so it is not counted.
    if (p != nullptr && counting)
        ++deleteCalls;
    // free takes memory from both malloc and aligned_alloc, which lets all the delete forms share
    // this function.
    std::free (p);
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // This form reports failure as null, so the exception must not leave it. The failed call has
    // been counted by then.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, a); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, a); } catch (...) { return nullptr; }
}
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
// The nothrow deletes are called by the language when a constructor throws after a nothrow new.
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }

namespace qorm::test
{
ScopedAllocationCount::ScopedAllocationCount()
    : startNew (newCalls), startDelete (deleteCalls), wasCounting (counting)
{
    counting = true;
}

// Restores the earlier state instead of switching off, so an outer scope goes on counting after an
// inner one ends. The inner scope's calls show up in the outer one's figures too.
ScopedAllocationCount::~ScopedAllocationCount() { counting = wasCounting; }

size_t ScopedAllocationCount::allocations() const noexcept { return newCalls - startNew; }
size_t ScopedAllocationCount::deallocations() const noexcept { return deleteCalls - startDelete; }
} // namespace qorm::test
