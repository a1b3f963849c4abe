/*
 * Looks at a program's windows and clicks on them from outside, through the X server alone. A
 * picture of a titled window carries its place on the screen, so the centre of a coloured block
 * found in it is already a screen point that can go straight to the click. Picture and click open
 * a display connection of their own and close it on return, so no state is kept between calls.
 * Failure comes back as an empty optional or false.
 */
#include "tests/standalone/UserRoadScreen.h"

#include "tests/support/gui/TopLevelWindows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace qorm::test
{
namespace
{
using DisplayPointer = std::unique_ptr<Display, int (*) (Display*)>;

DisplayPointer openDisplay()
{
    return { XOpenDisplay (nullptr), [] (Display* d) { return d != nullptr ? XCloseDisplay (d) : 0; } };
}

std::optional<juce::Rectangle<int>> boundsOfWindow (pid_t pid, const juce::String& title)
{
    // The first match in list order wins. Override-redirect windows are popups, left out here so
    // that one with the same title is not taken for the window.
    for (const auto& w : topLevelWindows (pid))
        if (w.title == title && ! w.overrideRedirect)
            return juce::Rectangle<int> (w.x, w.y, w.width, w.height);
    return std::nullopt;
}
} // namespace

std::optional<WindowPicture> pictureOfWindow (pid_t pid, const juce::String& title)
{
    const auto display = openDisplay();
    if (display == nullptr)
        return std::nullopt;
    const auto bounds = boundsOfWindow (pid, title);
    if (! bounds.has_value())
        return std::nullopt;

    // From the root window: the web views are other programs' windows inside this one.
    const auto screen = juce::Rectangle<int> (0, 0, DisplayWidth (display.get(), DefaultScreen (display.get())),
                                              DisplayHeight (display.get(), DefaultScreen (display.get())));
    // XGetImage fails with a BadMatch error when the rectangle reaches past the screen, and Xlib's
    // default handler then ends the process. A window at x = -10, 200 wide, is read from x = 0,
    // 190 wide.
    const auto area = bounds->getIntersection (screen);
    if (area.isEmpty())
        return std::nullopt;
    auto* image = XGetImage (display.get(), DefaultRootWindow (display.get()), area.getX(), area.getY(),
                             (unsigned int) area.getWidth(), (unsigned int) area.getHeight(), AllPlanes, ZPixmap);
    if (image == nullptr)
        return std::nullopt;

    WindowPicture picture { area, {} };
    picture.pixels.resize ((size_t) area.getWidth() * (size_t) area.getHeight());
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
            picture.pixels[(size_t) y * (size_t) area.getWidth() + (size_t) x] = (std::uint32_t) XGetPixel (image, x, y) & 0xffffffu;
    // The pixels are copied by now; the image is client memory that closing the display would not
    // free.
    XDestroyImage (image);
    return picture;
}

std::optional<juce::Point<int>> centreOfSolidBlock (const WindowPicture& picture, std::uint32_t colour, int minWidth,
                                                    int minHeight)
{
    const auto width = picture.onScreen.getWidth(), height = picture.onScreen.getHeight();
    // Within a few steps of the colour in every channel: the renderer may round.
    const auto near = [colour] (std::uint32_t pixel)
    {
        // Signed differences, so a darker channel does not wrap round. For 0x336699 the pixel
        // 0x35669f passes with differences of 2, 0 and 6; a 7 in one channel would refuse it.
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs ((int) ((pixel >> shift) & 0xffu) - (int) ((colour >> shift) & 0xffu)) > 6)
                return false;
        return true;
    };
    struct Run { int start = 0, length = 0; };
    const auto longestRun = [&] (int y)
    {
        Run best, current;
        for (int x = 0; x < width; ++x)
        {
            if (near (picture.pixels[(size_t) y * (size_t) width + (size_t) x]))
            {
                if (current.length == 0)
                    current.start = x;
                // The best run is updated while it grows, so one that reaches the right edge needs
                // no closing step. Of equal runs the leftmost stays.
                if (++current.length > best.length)
                    best = current;
            }
            else
            {
                current = {};
            }
        }
        return best;
    };

    // A button's label breaks its rows into runs; the block spans all of them.
    juce::Rectangle<int> best, current;
    // Goes one row past the last: the empty run there closes a block that touches the bottom edge.
    for (int y = 0; y <= height; ++y)
    {
        const auto run = y < height ? longestRun (y) : Run {};
        if (run.length >= minWidth)
        {
            const juce::Rectangle<int> row (run.start, y, run.length, 1);
            current = current.isEmpty() ? row : current.getUnion (row);
            continue;
        }
        if (current.getHeight() > best.getHeight())
            best = current;
        current = {};
    }
    if (best.getHeight() < minHeight)
        return std::nullopt;
    // From picture to screen: a block at (10, 20), 80 by 30, has its centre at (50, 35); in a
    // picture taken at (100, 50) that is (150, 85).
    return best.getCentre() + picture.onScreen.getPosition();
}

std::optional<juce::Rectangle<int>> shownMenuOf (pid_t pid)
{
    for (const auto& w : topLevelWindows (pid))
        if (w.overrideRedirect)
            return juce::Rectangle<int> (w.x, w.y, w.width, w.height);
    return std::nullopt;
}

bool clickAt (juce::Point<int> onScreen)
{
    const auto display = openDisplay();
    int event = 0, error = 0, major = 0, minor = 0;
    if (display == nullptr || ! XTestQueryExtension (display.get(), &event, &error, &major, &minor))
        return false;
    // The pointer arrives first and rests, as a hand's would: menus act on the item under it.
    XTestFakeMotionEvent (display.get(), -1, onScreen.x, onScreen.y, CurrentTime);
    // XSync waits until the server has handled the move. Without it the event could still sit in
    // the client's buffer while the pause runs out.
    XSync (display.get(), False);
    std::this_thread::sleep_for (std::chrono::milliseconds (150));
    XTestFakeButtonEvent (display.get(), 1, True, CurrentTime);
    XSync (display.get(), False);
    std::this_thread::sleep_for (std::chrono::milliseconds (60));
    XTestFakeButtonEvent (display.get(), 1, False, CurrentTime);
    XSync (display.get(), False);
    // True says that the events were sent, not that a window reacted to them.
    return true;
}
} // namespace qorm::test
