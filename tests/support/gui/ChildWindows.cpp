/*
 * Asks the X server for a window's children over a connection opened and closed within the call,
 * and copies their ids out as pointers.
 */
#include "tests/support/gui/ChildWindows.h"

#include <X11/Xlib.h>

#include <cstdint>

namespace qorm::test
{
std::vector<void*> childWindowsBottomToTop (void* parent)
{
    std::vector<void*> stack;
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return stack;

    Window root = 0, parentOfParent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, (Window) reinterpret_cast<std::uintptr_t> (parent), &root, &parentOfParent, &children, &count) != 0)
        for (unsigned int i = 0; i < count; ++i)
            stack.push_back (reinterpret_cast<void*> ((std::uintptr_t) children[i]));
    // Xlib allocates this list, so it is freed here; without children it stays null.
    if (children != nullptr)
        XFree (children);
    XCloseDisplay (display);
    return stack;
}
} // namespace qorm::test
