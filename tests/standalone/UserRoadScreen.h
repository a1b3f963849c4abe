#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace qorm::test
{
// What the display shows of a program's top-level window, in screen pixels (0xRRGGBB).
struct WindowPicture
{
    juce::Rectangle<int> onScreen;
    std::vector<std::uint32_t> pixels;   // row by row
};

// The shown top-level window with this title that process pid made; nothing when
// there is none or the display refuses the picture.
std::optional<WindowPicture> pictureOfWindow (pid_t pid, const juce::String& title);

// The centre, in screen coordinates, of the tallest block of rows that each hold a
// run of at least minWidth pixels of exactly this colour, when it is minHeight rows
// or taller.
std::optional<juce::Point<int>> centreOfSolidBlock (const WindowPicture& picture, std::uint32_t colour, int minWidth,
                                                    int minHeight);

// The menu window that process pid shows (a popup: override-redirect), on the screen.
std::optional<juce::Rectangle<int>> shownMenuOf (pid_t pid);

// A left click at the screen point, as the pointer device would make it (XTest).
bool clickAt (juce::Point<int> onScreen);
} // namespace qorm::test
