#pragma once

#include <vector>

namespace qorm::test
{
// The native child windows of an X11 window (a component peer's native handle),
// bottom of the stack first; none without a display.
std::vector<void*> childWindowsBottomToTop (void* parent);
} // namespace qorm::test
