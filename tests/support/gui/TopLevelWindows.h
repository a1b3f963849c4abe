#pragma once

#include <juce_core/juce_core.h>

#include <vector>

#include <sys/types.h>

namespace qorm::test
{
struct TopLevelWindow
{
    juce::String title;
    int width = 0, height = 0;
    int x = 0, y = 0;               // on the screen
    bool overrideRedirect = false;  // a popup (menu, tooltip) the window manager never sees
    unsigned long id = 0;           // the X window, to give it the keyboard
};

// The shown top-level windows that process pid made (by their _NET_WM_PID), on this
// process's X display; none without one.
std::vector<TopLevelWindow> topLevelWindows (pid_t pid);
} // namespace qorm::test
