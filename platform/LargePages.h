#pragma once

#include <cstddef>

namespace qorm
{
// Asks the system to back a freshly allocated block, not yet written, with large
// pages, so that filling it takes a few hundred page faults instead of tens of
// thousands. Advice only: where the system has no such pages, or refuses, nothing
// changes. Worth calling for blocks of several MiB that are filled at once.
void adviseLargePages (void* data, size_t bytes) noexcept;
} // namespace qorm
