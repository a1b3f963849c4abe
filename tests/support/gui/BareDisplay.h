#pragma once

namespace qorm::test
{
// JUCE looks up a few window-manager atoms (WM_PROTOCOLS, _NET_WM_WINDOW_TYPE, ...)
// without creating them. A bare X server (Xvfb without a window manager, before any
// toolkit has run) doesn't have them yet, and a test's first desktop window fails with
// BadAtom. This creates them once per process, on a connection that stays open so the
// server keeps them. Nothing happens without a display.
void prepareBareDisplay();
} // namespace qorm::test
