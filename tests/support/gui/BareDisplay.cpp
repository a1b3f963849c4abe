#include "tests/support/gui/BareDisplay.h"

#include <X11/Xlib.h>

namespace qorm::test
{
// The kept connection stays reachable from here, so leak checkers see it is kept on purpose.
Display* keptBareDisplay = nullptr;

void prepareBareDisplay()
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;

    const char* names[] = { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                            "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" };
    for (const auto* name : names)
        XInternAtom (display, name, False);
    // Kept open: a bare server resets, forgetting its atoms, when its last client leaves.
    XSync (display, False);
    keptBareDisplay = display;
}

namespace
{
XErrorHandler defaultErrorHandler = nullptr;

int ignoreBadWindow (Display* display, XErrorEvent* error)
{
    if (error->error_code == BadWindow)
        return 0;
    return defaultErrorHandler != nullptr ? defaultErrorHandler (display, error) : 0;
}
} // namespace

void ignoreWindowsGoneMeanwhile()
{
    defaultErrorHandler = XSetErrorHandler (&ignoreBadWindow);
}
} // namespace qorm::test
