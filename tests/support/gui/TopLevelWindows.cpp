/*
 * Lists one process's viewable top-level windows by asking the X server. Each topLevelWindows call
 * opens its own display connection, walks the root window's children, filters them with ownedBy
 * and reads names with titleOf. What Xlib allocates is copied and freed before the connection
 * closes.
 */
#include "tests/support/gui/TopLevelWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qorm::test
{
namespace
{
bool ownedBy (Display* display, Window window, Atom pidAtom, pid_t pid)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // A window without the property gives a count of 0 and so counts as not owned.
    const auto ok = XGetWindowProperty (display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                                        &after, &data) == Success
                    && data != nullptr && format == 32 && count == 1;
    // Xlib delivers format-32 items as longs, even where a long has 64 bits, hence the read
    // through unsigned long.
    const auto owner = ok ? (pid_t) *reinterpret_cast<unsigned long*> (data) : (pid_t) -1;
    if (data != nullptr)
        XFree (data);
    return ok && owner == pid;
}

juce::String titleOf (Display* display, Window window)
{
    XTextProperty name {};
    // A window without a name is still listed, with an empty title.
    if (XGetWMName (display, window, &name) == 0 || name.value == nullptr)
        return {};
    const auto title = juce::String::fromUTF8 (reinterpret_cast<const char*> (name.value), (int) name.nitems);
    XFree (name.value);
    return title;
}
} // namespace

std::vector<TopLevelWindow> topLevelWindows (pid_t pid)
{
    std::vector<TopLevelWindow> windows;
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return windows;

    const auto pidAtom = XInternAtom (display, "_NET_WM_PID", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // A window that closes while listed answers BadWindow, which the test process's
    // handler (ignoreWindowsGoneMeanwhile) lets pass: it counts as not there.
    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) != 0)
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes {};
            if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable
                && ownedBy (display, children[i], pidAtom, pid))
            {
                int x = 0, y = 0;
                Window child = 0;
                // Translating the window's own origin gives the corner inside its border; the x
                // and y in attributes are those of the outer corner.
                XTranslateCoordinates (display, children[i], root, 0, 0, &x, &y, &child);
                windows.push_back ({ titleOf (display, children[i]), attributes.width, attributes.height, x, y,
                                     attributes.override_redirect != 0, children[i] });
            }
        }
    if (children != nullptr)
        XFree (children);
    XCloseDisplay (display);
    return windows;
}
} // namespace qorm::test
