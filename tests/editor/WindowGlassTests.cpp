/*
 * Tests the glass backdrop against a fake desktop that stands in for the native window calls. A
 * capture checks the windows, copies the parent's pixels at a reduced size, blurs them and returns
 * an image, or an invalid one if a stage fails. The first tests take these stages one by one; the
 * later ones cover the object that keeps the image through refreshes and resizes, the slot that
 * owns it and the painting. Tests change the fake's fields between calls and read its copy count
 * to tell whether a capture got as far as copying.
 */
#include "editor/WindowsWorkspaceGlass.h"
#include "platform/WindowGlass.h"
#include "tests/editor/WidgetTestSupport.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace qorm
{
namespace
{
using Glass = detail::WindowsWorkspaceGlass;
using Slot = WindowsWorkspaceGlass::Slot;

// The values are invented and stand for no real window; the fake only compares them and calculates
// with them.
NativeWindow handle (std::uintptr_t value)
{
    return reinterpret_cast<NativeWindow> (value);
}

// A desktop of a layered child window over a parent frame, the root and a z-order
// of windows above it; the copy paints the left and right halves of the bitmap in
// two colours so placement shows through the blur.
struct FakeWindows final : GlassWindowSystem
{
    // Index 0 is the window directly above the root and higher indexes lie further up. The
    // defaults describe a window that is plainly shown, so a row giving only an area can cover
    // what is below it.
    struct Above
    {
        WindowRect area;
        bool visible = true, minimised = false, cloaked = false;
    };

    bool highContrast = false;
    // An empty optional means that the setting could not be read, which is a different case from a
    // stored 0.
    std::optional<std::uint32_t> transparency = 1u;
    bool layered = true, sameProcess = true, copySucceeds = true;
    NativeWindow parent = handle (0x100), root = handle (0x200);
    bool rootVisible = true, rootMinimised = false;
    // The client area lies wholly inside the frame, 10 pixels from its left edge and 40 from its
    // top; captures read the parent's pixels at that offset.
    WindowRect client { 100, 100, 1000, 500 }, frame { 90, 60, 1200, 700 };
    std::vector<Above> above;
    std::uint32_t left = 0xff2050c0, right = 0xffc04020;

    // Counts attempts, failed ones included, so 0 means that a capture gave up before it reached
    // the copy.
    int copies = 0;
    WindowRect lastSource, lastDestination;
    int lastWidth = 0, lastHeight = 0;

    static constexpr std::uintptr_t firstAbove = 0x1000;
    int aboveIndex (NativeWindow w) const
    {
        // Signed arithmetic makes handles below firstAbove, such as the parent, the root and null,
        // come out negative and give -1. With three windows above, 0x1002 gives 2 and 0x1003 gives
        // -1.
        const auto i = (std::intptr_t) reinterpret_cast<std::uintptr_t> (w) - (std::intptr_t) firstAbove;
        return i >= 0 && i < (std::intptr_t) above.size() ? (int) i : -1;
    }

    bool isHighContrastOn() override { return highContrast; }
    std::optional<std::uint32_t> readTransparencySetting() override { return transparency; }
    bool isLayered (NativeWindow) override { return layered; }
    NativeWindow parentOf (NativeWindow) override { return parent; }
    bool belongsToThisProcess (NativeWindow) override { return sameProcess; }
    std::optional<WindowRect> clientOnScreen (NativeWindow) override { return client; }
    std::optional<WindowRect> windowArea (NativeWindow w) override
    {
        if (w == parent)
            return frame;
        if (const auto i = aboveIndex (w); i >= 0)
            return above[(size_t) i].area;
        return std::nullopt;
    }
    NativeWindow rootOf (NativeWindow) override { return root; }
    NativeWindow windowAbove (NativeWindow w) override
    {
        // The root leads to index 0 and each window above to the next index; an unknown handle
        // gets the list's size and so ends the walk. With two windows the chain is root, 0x1000,
        // 0x1001, null.
        const auto next = w == root ? 0 : (aboveIndex (w) >= 0 ? aboveIndex (w) + 1 : (int) above.size());
        return next < (int) above.size() ? handle (firstAbove + (std::uintptr_t) next) : nullptr;
    }
    bool isVisible (NativeWindow w) override
    {
        // Handles outside the list count as hidden unless they are the root, whose state has a
        // flag of its own.
        const auto i = aboveIndex (w);
        return i >= 0 ? above[(size_t) i].visible : (w == root && rootVisible);
    }
    bool isMinimised (NativeWindow w) override
    {
        const auto i = aboveIndex (w);
        return i >= 0 ? above[(size_t) i].minimised : (w == root && rootMinimised);
    }
    bool isCloaked (NativeWindow w) override
    {
        const auto i = aboveIndex (w);
        return i >= 0 && above[(size_t) i].cloaked;
    }
    bool stretchWindowPixels (NativeWindow, WindowRect source, std::uint32_t* pixels, int width, int height,
                              WindowRect destination) override
    {
        // Counted and recorded before the failure exit, so that a refused copy still leaves its
        // trace.
        ++copies;
        lastSource = source;
        lastDestination = destination;
        lastWidth = width;
        lastHeight = height;
        if (! copySucceeds)
            return false;
        // Writes only inside the destination, which leaves the caller's background in the rest of
        // the bitmap. The two colours meet at half the bitmap's width, not the destination's: at x
        // = 160 for a width of 320.
        for (int y = destination.y; y < destination.bottom(); ++y)
            for (int x = destination.x; x < destination.right(); ++x)
                pixels[y * width + x] = x < width / 2 ? left : right;
        return true;
    }
};

struct ScopedFakeWindows
{
    // The fake is a member and so is complete before its address is handed out, and the address is
    // withdrawn before it is destroyed. The destructor installs null and not the previous system,
    // so these scopes must not be nested.
    ScopedFakeWindows() { detail::setGlassWindowSystem (&fake); }
    ~ScopedFakeWindows() { detail::setGlassWindowSystem (nullptr); }
    FakeWindows fake;
};

// A component in a native window of its own, as the drawer's surface is.
struct DesktopTarget : juce::Component
{
    // Has to be on the desktop to get a native window, without which a capture gives no image.
    DesktopTarget (int w = 400, int h = 200)
    {
        setBounds (0, 0, w, h);
        addToDesktop (0);
        setVisible (true);
    }
    ~DesktopTarget() override { removeFromDesktop(); }
};

std::uint32_t pixelOf (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getARGB();
}

// The blur the slow way: every window summed afresh.
std::vector<std::uint32_t> referenceBlur (std::vector<std::uint32_t> pixels, int w, int h)
{
    const auto channel = [] (std::uint32_t p, int shift) { return (int) ((p >> shift) & 0xff); };
    std::vector<std::uint32_t> tmp (pixels.size());
    for (int pass = 0; pass < 3; ++pass)
    {
        for (int dir = 0; dir < 2; ++dir)
        {
            // The horizontal run reads pixels and writes tmp and the vertical one goes back, so
            // each pass ends with its result in pixels. Neither run may write to its own input, as
            // later windows still need the unblurred values.
            const auto& in = dir == 0 ? pixels : tmp;
            auto& out = dir == 0 ? tmp : pixels;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    int sums[3] = {};
                    // The window is 12 + 1 + 12 = 25 samples wide; positions past an edge are
                    // clamped, which repeats the edge pixel and keeps the divisor at 25
                    // everywhere.
                    for (int k = -12; k <= 12; ++k)
                    {
                        const auto sx = dir == 0 ? std::clamp (x + k, 0, w - 1) : x;
                        const auto sy = dir == 1 ? std::clamp (y + k, 0, h - 1) : y;
                        for (int c = 0; c < 3; ++c)
                            sums[c] += channel (in[(size_t) (sy * w + sx)], 16 - 8 * c);
                    }
                    // Alpha is set to opaque and not averaged; the shifts 16, 8 and 0 cover just
                    // red, green and blue.
                    std::uint32_t p = 0xff000000u;
                    // Adding 12 before dividing by 25 rounds to the nearest value: a sum of 262
                    // gives 10 and 263 gives 11.
                    for (int c = 0; c < 3; ++c)
                        p |= (std::uint32_t) ((sums[c] + 12) / 25) << (16 - 8 * c);
                    out[(size_t) (y * w + x)] = p;
                }
        }
    }
    return pixels;
}

TEST (WindowGlass, CaptureSizeIsCappedAtThreeHundredTwentyAndNeverScaledUp)
{
    // The longer side is brought down to 320 and the other follows in proportion: 1000 x 500 is
    // scaled by 0.32 to 320 x 160. For 321 x 10 the short side comes to 9.97 and rounds to 10; for
    // 1 x 5000 it would be 0.064 and is held at 1, so that the bitmap is never empty.
    struct Case { int cw, ch, w, h; };
    for (const auto c : { Case { 1000, 500, 320, 160 }, Case { 200, 100, 200, 100 }, Case { 500, 1000, 160, 320 },
                          Case { 320, 320, 320, 320 }, Case { 321, 10, 320, 10 }, Case { 1, 5000, 1, 320 } })
    {
        const auto size = detail::glassCaptureSize (c.cw, c.ch);
        EXPECT_EQ (size, juce::Point<int> (c.w, c.h)) << c.cw << " x " << c.ch;
    }
}

TEST (WindowGlass, BlurMatchesThreeFullWindowBoxPasses)
{
    // Smaller than the window (every sample clamps) and larger (the window slides).
    for (const auto& [w, h] : { std::pair { 7, 5 }, std::pair { 61, 33 } })
    {
        // Seeding from the size gives the same pixels on every run, so a mismatch can be
        // reproduced.
        juce::Random random (w * 1000 + h);
        std::vector<std::uint32_t> pixels ((size_t) (w * h));
        for (auto& p : pixels)
            p = (std::uint32_t) random.nextInt() & 0x7fffffffu;  // alpha varies and must come out opaque

        // The blur works in place, so it gets a copy and the reference still starts from the
        // untouched pixels.
        auto blurred = pixels;
        detail::blurGlassPixels (blurred, w, h);
        EXPECT_EQ (blurred, referenceBlur (pixels, w, h)) << w << " x " << h;
    }
}

TEST (WindowGlass, CaptureCopiesTheVisiblePartBehindAtReducedSize)
{
    ScopedFakeWindows windows;
    auto& fake = windows.fake;
    DesktopTarget target;

    // Wholly inside the parent: all of the client area, 1000 x 500 into 320 x 160.
    auto image = Glass::captureParentBackdrop (target);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 320, 160));
    EXPECT_EQ (image.getFormat(), juce::Image::ARGB);
    // The source is relative to the parent's frame and not to the screen: 100 - 90 = 10 across and
    // 100 - 60 = 40 down.
    EXPECT_EQ (fake.lastSource.x, 10);
    EXPECT_EQ (fake.lastSource.y, 40);
    EXPECT_EQ (fake.lastSource.width, 1000);
    EXPECT_EQ (fake.lastDestination.width, 320);
    EXPECT_EQ (fake.lastDestination.height, 160);
    // Far from the seam the blur keeps each half's colour, fully opaque.
    EXPECT_EQ (pixelOf (image, 20, 80), fake.left);
    // The colours meet at x = 160 and three passes reach 3 x 12 = 36 pixels, so x = 20 and x = 300
    // get no trace of the other half.
    EXPECT_EQ (pixelOf (image, 300, 80), fake.right);

    // Sticking out past the parent's right and bottom edges: only the part inside is
    // copied, to the left of an otherwise background-filled bitmap.
    fake.frame = { 0, 0, 600, 350 };
    image = Glass::captureParentBackdrop (target);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 320, 160));
    // The client area spans 100 to 1100 by 100 to 600 and the frame ends at 600 by 350, which
    // leaves 500 x 250 to copy. The scale still comes from the whole client area, 320 / 1000 =
    // 0.32, so the part lands in 160 x 80.
    EXPECT_EQ (fake.lastSource.x, 100);
    EXPECT_EQ (fake.lastSource.width, 500);
    EXPECT_EQ (fake.lastSource.height, 250);
    EXPECT_EQ (fake.lastDestination.x, 0);
    EXPECT_EQ (fake.lastDestination.width, 160);
    EXPECT_EQ (fake.lastDestination.height, 80);
    // The point lies more than 36 pixels past the copied part, which ends at 160 by 80, so the
    // blur leaves the background colour as it was filled in.
    EXPECT_EQ (pixelOf (image, 300, 150), 0xff111317u);
}

TEST (WindowGlass, CaptureGivesNothingWhenTheWindowsDoNotAllowIt)
{
    // The last field tells where the capture gives up: false for a refusal before any pixels are
    // requested, true for a copy that was tried and then failed or was rejected as black.
    struct Case { const char* what; std::function<void (FakeWindows&)> change; bool copies; };
    const Case cases[] = {
        { "not layered", [] (FakeWindows& f) { f.layered = false; }, false },
        { "no parent", [] (FakeWindows& f) { f.parent = nullptr; }, false },
        { "parent of another process", [] (FakeWindows& f) { f.sameProcess = false; }, false },
        { "outside the parent", [] (FakeWindows& f) { f.frame = { 2000, 2000, 100, 100 }; }, false },
        { "covered", [] (FakeWindows& f) { f.above.push_back ({ { 500, 300, 50, 50 } }); }, false },
        { "copy failed", [] (FakeWindows& f) { f.copySucceeds = false; }, true },
        { "all black", [] (FakeWindows& f) { f.left = f.right = 0xff000000u; }, true },
        { "black with clear alpha", [] (FakeWindows& f) { f.left = f.right = 0u; }, true },
    };
    DesktopTarget target;
    for (const auto& c : cases)
    {
        // Each row gets a new fake, so it differs from a working desktop in one respect and its
        // copy count starts at 0.
        ScopedFakeWindows windows;
        c.change (windows.fake);
        EXPECT_FALSE (Glass::captureParentBackdrop (target).isValid()) << c.what;
        EXPECT_EQ (windows.fake.copies > 0, c.copies) << c.what;
    }

    juce::Component offDesktop;
    offDesktop.setSize (100, 100);
    ScopedFakeWindows windows;
    // This fake would allow a capture, so the empty result comes from the component having no
    // native window.
    EXPECT_FALSE (Glass::captureParentBackdrop (offDesktop).isValid());
}

TEST (WindowGlass, AreaIsUncoveredUnlessAShownWindowAboveOverlapsIt)
{
    const WindowRect area { 100, 100, 200, 100 };
    struct Case { const char* what; std::vector<FakeWindows::Above> above; bool rootVisible, rootMinimised; bool uncovered; };
    // The area ends at x = 300 and y = 200, so a window at 250, 150 overlaps it by 50 x 50, while
    // one starting at x = 300 only touches. A window of width 0 covers nothing. In the row with
    // three windows the first misses and the second is cloaked, so the walk must go on to the
    // third. A root that is hidden or minimised fails with nothing above it.
    const std::vector<Case> cases = {
        { "nothing above", {}, true, false, true },
        { "visible overlapping", { { { 250, 150, 100, 100 } } }, true, false, false },
        { "cloaked overlapping", { { { 250, 150, 100, 100 }, true, false, true } }, true, false, true },
        { "minimised overlapping", { { { 250, 150, 100, 100 }, true, true, false } }, true, false, true },
        { "hidden overlapping", { { { 250, 150, 100, 100 }, false, false, false } }, true, false, true },
        { "touching edge only", { { { 300, 100, 50, 50 } } }, true, false, true },
        { "empty window over it", { { { 150, 150, 0, 40 } } }, true, false, true },
        { "overlapping one further up", { { { 0, 0, 10, 10 } }, { { 250, 150, 100, 100 }, true, false, true }, { { 120, 120, 5, 5 } } },
          true, false, false },
        { "root hidden", {}, false, false, false },
        { "root minimised", {}, true, true, false },
    };
    for (const auto& c : cases)
    {
        ScopedFakeWindows windows;
        windows.fake.above = c.above;
        windows.fake.rootVisible = c.rootVisible;
        windows.fake.rootMinimised = c.rootMinimised;
        EXPECT_EQ (Glass::isAreaUncovered (windows.fake.parent, area), c.uncovered) << c.what;
    }

    ScopedFakeWindows windows;
    // Without a root there is no z-order to walk, and the area then counts as covered.
    windows.fake.root = nullptr;
    EXPECT_FALSE (Glass::isAreaUncovered (windows.fake.parent, area));
}

TEST (WindowGlass, TransparencyIsOffForHighContrastOrASettingOfZero)
{
    struct Case { bool highContrast; std::optional<std::uint32_t> setting; bool enabled; };
    // High contrast wins over any setting. Without it only a stored 0 turns transparency off: a
    // missing setting and a value of 2 both leave it on.
    for (const auto c : { Case { false, 1u, true }, Case { false, 0u, false }, Case { false, std::nullopt, true },
                          Case { true, 1u, false }, Case { true, std::nullopt, false }, Case { false, 2u, true } })
    {
        ScopedFakeWindows windows;
        windows.fake.highContrast = c.highContrast;
        windows.fake.transparency = c.setting;
        EXPECT_EQ (isWindowsTransparencyEnabled(), c.enabled) << c.highContrast << " " << c.setting.value_or (99);
    }
}

TEST (WindowGlass, RefreshKeepsTheLastImageThroughABlackCaptureAndDropsItWithTransparencyOff)
{
    ScopedFakeWindows windows;
    auto& fake = windows.fake;
    DesktopTarget target;
    Glass glass (target);
    // Constructing a glass captures nothing; the first image comes with refresh().
    EXPECT_FALSE (glass.isAvailable());

    glass.refresh();
    ASSERT_TRUE (glass.isAvailable());
    const auto first = glass.getImage();

    fake.left = fake.right = 0xff000000u;
    glass.refresh();
    // The second copy did take place, so the image still held afterwards was kept in preference to
    // the black result.
    EXPECT_EQ (fake.copies, 2);
    EXPECT_TRUE (glass.isAvailable());
    // Compared with the literal colour, since fake.left has been overwritten with black by now.
    EXPECT_EQ (pixelOf (glass.getImage(), 20, 80), 0xff2050c0u);

    // A colour that could be captured, so the empty image below is due to the setting and not to
    // another black copy.
    fake.left = fake.right = 0xff30a030u;
    fake.transparency = 0u;
    glass.refresh();
    EXPECT_EQ (fake.copies, 2) << "nothing is captured with transparency off";
    EXPECT_FALSE (glass.isAvailable());
    EXPECT_FALSE (glass.getImage().isValid());

    fake.transparency = 1u;
    glass.refresh();
    EXPECT_EQ (pixelOf (glass.getImage(), 20, 80), 0xff30a030u);

    // No refresh() follows: isAvailable() has to notice the missing native window when it is
    // asked, even though an image was captured before.
    target.removeFromDesktop();
    EXPECT_FALSE (glass.isAvailable()) << "no native window";
}

TEST (WindowGlass, ResizesReCaptureOnceAfterThePauseAndReturningToTheCapturedSizeCancels)
{
    ScopedFakeWindows windows;
    auto& fake = windows.fake;
    DesktopTarget target;
    Glass glass (target);
    glass.refresh();
    // The base for the counts below: each further capture adds one.
    ASSERT_EQ (fake.copies, 1);

    glass.setCaptureArea (target.getLocalBounds());
    EXPECT_FALSE (glass.isTimerRunning()) << "size and scale are those captured";

    // The target owns the counter, and the reference stays usable until the cached image is
    // replaced at the end of the test.
    auto& repaints = test::countRepaints (target);
    target.setSize (420, 200);
    // Differs from the captured 400 x 200, so the timer starts; nothing is copied until it fires.
    glass.setCaptureArea ({ 0, 0, 420, 200 });
    EXPECT_TRUE (glass.isTimerRunning());
    EXPECT_EQ (glass.getTimerInterval(), 80);

    // Layouts at the same new size keep coming faster than the pause; restarting
    // the timer on each would put the capture off for as long as they come.
    const auto captured = test::pumpMessagesUntil ([&]
    {
        glass.setCaptureArea ({ 0, 0, 420, 200 });
        test::pumpMessagesFor (10);
        return fake.copies == 2;
    }, 3000);
    EXPECT_TRUE (captured);
    EXPECT_FALSE (glass.isTimerRunning());
    EXPECT_GT (repaints.count, 0);
    // Longer than the 80 ms interval, so a second capture still scheduled for this size would show
    // in the count.
    test::pumpMessagesFor (150);
    EXPECT_EQ (fake.copies, 2);

    // A third size starts the timer again, then the return to 420 x 200 stops it. That is the size
    // of the latest capture, not the 400 x 200 the test began with, so the image already fits and
    // no copy is needed.
    target.setSize (500, 200);
    glass.setCaptureArea ({ 0, 0, 500, 200 });
    EXPECT_TRUE (glass.isTimerRunning());
    target.setSize (420, 200);
    glass.setCaptureArea ({ 0, 0, 420, 200 });
    EXPECT_FALSE (glass.isTimerRunning());
    test::pumpMessagesFor (150);
    EXPECT_EQ (fake.copies, 2);
    // Replacing the cached image deletes the counter, so repaints must not be used after this.
    target.setCachedComponentImage (nullptr);
}

TEST (WindowGlass, ThisPlatformHasNoGlassSoAttachKeepsNone)
{
    DesktopTarget target;
    // No fake is installed at this point, so the answers are those of the platform itself; they
    // are expected only where it has no glass.
    EXPECT_FALSE (isWindowsTransparencyEnabled());
    EXPECT_FALSE (Glass::captureParentBackdrop (target).isValid());

    Slot slot;
    {
        // The fake lives just long enough to fill the slot. The next attach() then runs without it
        // and has to empty a slot that holds a working glass, not merely leave an empty one alone.
        ScopedFakeWindows windows;
        ASSERT_TRUE (WindowsWorkspaceGlass::attach (slot, target));
    }
    EXPECT_FALSE (WindowsWorkspaceGlass::attach (slot, target));
    EXPECT_EQ (slot, nullptr) << "the glass already held is let go";
}

TEST (WindowGlass, AttachKeepsAGlassOnlyWhenItsFirstCaptureGaveAnImage)
{
    DesktopTarget target;
    // Declared after the target, so the glass in the slot is destroyed before the component it
    // refers to.
    Slot slot;
    ScopedFakeWindows windows;
    // Makes the first capture fail before the copy, and attach() must then leave no glass behind
    // for a later try.
    windows.fake.layered = false;
    EXPECT_FALSE (WindowsWorkspaceGlass::attach (slot, target));
    EXPECT_EQ (slot, nullptr);

    windows.fake.layered = true;
    EXPECT_TRUE (WindowsWorkspaceGlass::attach (slot, target));
    ASSERT_NE (slot, nullptr);
    EXPECT_TRUE (slot->isAvailable());
    EXPECT_EQ (slot->getTarget(), &target);
}

TEST (WindowGlass, BackdropPaintsTheTintedImageBehindTheChildsAreaAndNothingOtherwise)
{
    ScopedFakeWindows windows;
    const auto& fake = windows.fake;
    DesktopTarget target (400, 200);
    juce::Component other;
    Slot slot;

    // The area says where the child lies within the component, but painting starts at the child's
    // own origin, so the image only needs the area's size.
    const auto paint = [&] (const juce::Component& on, juce::Rectangle<int> area)
    {
        juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.setOpacity (0.3f);  // the backdrop ignores the caller's opacity
        WindowsWorkspaceGlass::paintBackdrop (slot, g, on, area);
        return image;
    };
    const auto isBlank = [] (const juce::Image& image) { return test::sameImages (image, juce::Image (juce::Image::ARGB, image.getWidth(), image.getHeight(), true, juce::SoftwareImageType())); };

    EXPECT_TRUE (isBlank (paint (target, { 0, 0, 200, 200 }))) << "empty slot";
    ASSERT_TRUE (WindowsWorkspaceGlass::attach (slot, target));
    // The slot now holds a working glass, so the blank result comes from asking for a component
    // other than its target.
    EXPECT_TRUE (isBlank (paint (other, { 0, 0, 200, 200 }))) << "a glass for another component";

    const juce::Colour tint (0x7a20202a);
    const auto expect = [&] (juce::Colour painted, std::uint32_t under, const char* what)
    {
        // The tint lies over the captured colour with an alpha of 122 of 255. In the left half,
        // blue 192 under the tint's 42 comes to about 120; the tolerance of 2 absorbs rounding in
        // scaling and blending.
        const auto want = juce::Colour (under).overlaidWith (tint);
        EXPECT_EQ (painted.getAlpha(), 255) << what;
        EXPECT_NEAR (painted.getRed(), want.getRed(), 2) << what;
        EXPECT_NEAR (painted.getGreen(), want.getGreen(), 2) << what;
        EXPECT_NEAR (painted.getBlue(), want.getBlue(), 2) << what;
    };
    // The image covers the whole target, so a child on the right half sees the
    // right half of the capture at its own origin.
    expect (paint (target, { 0, 0, 200, 200 }).getPixelAt (50, 100), fake.left, "left child");
    // Pixel 100 of this child is x = 300 of the 400 wide target and about x = 240 of the 320 wide
    // bitmap; the left child's pixel 50 is about x = 40. Both are more than 36 pixels from the
    // seam at 160, so the plain colours can be expected.
    expect (paint (target, { 200, 0, 200, 200 }).getPixelAt (100, 100), fake.right, "right child");

    // The slot still holds the glass with its image, but painting must stop as soon as the native
    // window is gone, without waiting for a refresh.
    target.removeFromDesktop();
    EXPECT_TRUE (isBlank (paint (target, { 0, 0, 200, 200 }))) << "glass no longer available";
}
} // namespace
} // namespace qorm
