#pragma once

namespace qorm::test
{
// JUCE only looks up some window-manager atoms and then uses them unchecked, which
// a bare X server (Xvfb without a window manager) answers with a fatal BadAtom on
// the first window of a test. Making them first, before JUCE opens the display,
// lets GUI tests make windows in any order. The connection stays open for the
// process's life.
void prepareBareDisplay();

// JUCE installs an X error handler only in a standalone application; a plug-in relies
// on its host's. The tests are the host here, and they share one server: JUCE asks
// about windows it meets (the focused one, say), which may be another test process's
// window that closes meanwhile. Like a host, this process ignores such BadWindow
// errors; every other error keeps Xlib's fatal default.
void ignoreWindowsGoneMeanwhile();
} // namespace qorm::test
