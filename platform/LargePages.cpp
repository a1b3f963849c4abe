#include "platform/LargePages.h"

#include <cstdint>

#if defined (__linux__)
 #include <sys/mman.h>
 #include <unistd.h>
#endif

namespace qorm
{
void adviseLargePages (void* data, size_t bytes) noexcept
{
#if defined (__linux__) && defined (MADV_HUGEPAGE)
    // Below two large pages there is no aligned one inside the block to gain.
    constexpr size_t largePage = 2 * 1024 * 1024;

    const auto pageSize = sysconf (_SC_PAGESIZE);
    if (data == nullptr || bytes < 2 * largePage || pageSize <= 0)
        return;

    const auto page = (std::uintptr_t) pageSize;
    const auto begin = ((std::uintptr_t) data + page - 1) & ~(page - 1);
    const auto end = ((std::uintptr_t) data + bytes) & ~(page - 1);
    madvise (reinterpret_cast<void*> (begin), end - begin, MADV_HUGEPAGE);
#else
    (void) data;
    (void) bytes;
#endif
}
} // namespace qorm
