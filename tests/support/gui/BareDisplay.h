#pragma once

namespace qorm::test
{
// JUCE only looks up some window-manager atoms and then uses them unchecked, which
// a bare X server (Xvfb without a window manager) answers with a fatal BadAtom on
// the first window of a test. Making them first, before JUCE opens the display,
// lets GUI tests make windows in any order. The connection stays open for the
// process's life.
void prepareBareDisplay();
} // namespace qorm::test
