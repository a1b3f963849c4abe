#include "tests/support/gui/BareDisplay.h"

#include <initializer_list>

#include <dlfcn.h>

namespace qorm::test
{
void prepareBareDisplay()
{
    static const bool prepared = []
    {
        // libX11 by its run-time name, as JUCE loads it: no link dependency for the tests.
        auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (x11 == nullptr)
            return false;

        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*) (void*, const char*, int);
        using Flush = int (*) (void*);
        const auto openDisplay = reinterpret_cast<OpenDisplay> (::dlsym (x11, "XOpenDisplay"));
        const auto internAtom = reinterpret_cast<InternAtom> (::dlsym (x11, "XInternAtom"));
        const auto flush = reinterpret_cast<Flush> (::dlsym (x11, "XFlush"));
        if (openDisplay == nullptr || internAtom == nullptr || flush == nullptr)
            return false;

        auto* display = openDisplay (nullptr);   // kept open for the process
        if (display == nullptr)
            return false;

        for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                  "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE_SKIP_TASKBAR", "_MOTIF_WM_HINTS",
                                  "_NET_WM_ICON", "_NET_FRAME_EXTENTS", "_NET_WM_NAME", "_NET_SUPPORTED" })
            internAtom (display, name, 0);
        flush (display);
        return true;
    }();
    (void) prepared;
}
} // namespace qorm::test
