/*
 * Checks the drawer's widgets by asking the style for geometry and by painting into software
 * images whose pixels are read back. Small helpers reduce an area to its highest alpha or most
 * opaque colour, so text can be tested without knowing where each glyph lands. Painting one widget
 * in two states and comparing areas shows what a change leaves alone. The glass test replaces the
 * window system with a fake one so that the colour behind the drawer is known, and the focus ring
 * is checked only if the desktop grants keyboard focus.
 */
#include "account/AccountProfile.h"
#include "core/PortraitSources.h"
#include "editor/WorkspaceDrawerOverlay.h"
#include "platform/WindowGlass.h"
#include "tests/editor/WidgetTestSupport.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using Drawer = WorkspaceDrawerOverlay;
namespace palette = workspaceTheme::palette;

// The pixels start cleared to transparent, so any alpha found later was painted.
juce::Image blank (int w, int h)
{
    return juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
}

// Right and bottom are excluded, and an empty area gives 0. Coordinates outside the image read as
// transparent, so an area that hangs over the edge does no harm.
int maxAlphaIn (const juce::Image& image, juce::Rectangle<int> area)
{
    int most = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            most = std::max (most, (int) image.getPixelAt (x, y).getAlpha());
    return most;
}

// Glyph edges are antialiased and have a lower alpha than the body of a stroke, so the most opaque
// pixel is the best sample of the text's colour. The strict comparison keeps the first of equals,
// and a fully transparent area gives the default transparent colour.
juce::Colour strongest (const juce::Image& image, juce::Rectangle<int> area)
{
    juce::Colour most;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > most.getAlpha())
                most = image.getPixelAt (x, y);
    return most;
}

// Clipping both images first keeps a change elsewhere in the widget from failing the comparison.
bool sameArea (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    return test::sameImages (a.getClippedImage (area), b.getClippedImage (area));
}

// Alpha has to match exactly, while each colour channel may differ by the tolerance, which absorbs
// rounding from blended layers.
void expectColour (juce::Colour got, juce::Colour want, int tolerance, const std::string& what)
{
    EXPECT_EQ (got.getAlpha(), want.getAlpha()) << what;
    EXPECT_NEAR (got.getRed(), want.getRed(), tolerance) << what;
    EXPECT_NEAR (got.getGreen(), want.getGreen(), tolerance) << what;
    EXPECT_NEAR (got.getBlue(), want.getBlue(), tolerance) << what;
}

const juce::String longTip = "Choose where the processed vocal goes and how it blends with the dry take, then press Process";

TEST (DrawerWidgets, TooltipWidthIsCappedByTheParentAndNeverBelowTheMinimum)
{
    Drawer::Style style;
    const juce::Point<int> p { 20, 20 };

    EXPECT_EQ (style.getTooltipBounds (longTip, p, { 0, 0, 1000, 800 }).getWidth(), 300);
    const auto narrow = style.getTooltipBounds (longTip, p, { 0, 0, 200, 800 });
    // The cap follows a narrow parent: 200 px less 8 px on either side leaves 184.
    EXPECT_EQ (narrow.getWidth(), 184);
    EXPECT_GT (narrow.getHeight(), style.getTooltipBounds (longTip, p, { 0, 0, 1000, 800 }).getHeight())
        << "the narrower box wraps into more lines";
    // With no text to measure, the width falls back to the minimum, and a short text has to land
    // just above it.
    EXPECT_EQ (style.getTooltipBounds ({}, p, { 0, 0, 1000, 800 }).getWidth(), 21);

    const auto shortTip = style.getTooltipBounds ("Hi", p, { 0, 0, 1000, 800 });
    EXPECT_GT (shortTip.getWidth(), 21);
    EXPECT_LT (shortTip.getWidth(), 60);
}

TEST (DrawerWidgets, TooltipSitsBesideThePointerAwayFromTheParentsFarSide)
{
    Drawer::Style style;
    const juce::Rectangle<int> parent { 100, 50, 800, 600 };  // halves at x 500, y 350
    struct Case { juce::Point<int> p; bool above, left; };
    // The last point is the exact centre. It still gets the tip below and to the right, so an axis
    // flips only once the pointer is past the middle.
    for (const auto c : { Case { { 300, 200 }, false, false }, Case { { 300, 500 }, true, false },
                          Case { { 700, 200 }, false, true }, Case { { 700, 500 }, true, true },
                          Case { { 500, 350 }, false, false } })
    {
        // For the pointer at 300, 500 the tip ends at y 494 and starts at x 318; at 700, 200 it
        // starts at y 206 and ends at x 688.
        const auto r = style.getTooltipBounds ("Offline", c.p, parent);
        if (c.above)
            EXPECT_EQ (r.getBottom(), c.p.y - 6) << c.p.toString();
        else
            EXPECT_EQ (r.getY(), c.p.y + 6) << c.p.toString();
        if (c.left)
            EXPECT_EQ (r.getRight(), c.p.x - 12) << c.p.toString();
        else
            EXPECT_EQ (r.getX(), c.p.x + 18) << c.p.toString();
    }

    // Kept 8 px inside the parent.
    const auto corner = style.getTooltipBounds (longTip, { 895, 645 }, parent);
    EXPECT_TRUE (parent.reduced (8).contains (corner)) << corner.toString();
    // The offsets alone give x 102 + 18 = 120 and y 52 + 6 = 58, and the inset asks for at least
    // 100 + 8 and 50 + 8, so the vertical position sits right on its limit.
    const auto edge = style.getTooltipBounds ("Offline", { 102, 52 }, parent);
    EXPECT_GE (edge.getX(), 108);
    EXPECT_GE (edge.getY(), 58);
}

TEST (DrawerWidgets, BalanceTextsGroupThousandsAndTheCardSaysWhenOffline)
{
    const auto dash = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94"));
    // The minus sign must not count as a digit when groups are formed: -123 stays whole while
    // -1234 becomes -1,234. A void value gives the dash and is kept apart from a real 0. The last
    // value does not fit in 32 bits, so it has to pass through as a 64-bit integer.
    const std::pair<juce::var, juce::String> cases[] = {
        { juce::var(), dash }, { 0, "0" }, { 999, "999" }, { 1000, "1,000" }, { -1000000, "-1,000,000" },
        { 1234567, "1,234,567" }, { -1234, "-1,234" }, { -123, "-123" }, { 123, "123" },
        { (juce::int64) 12345678901, "12,345,678,901" },
    };
    for (const auto& [balance, text] : cases)
        EXPECT_EQ (Drawer::CreditBalance::formatBalance (balance), text) << balance.toString();

    Drawer::CreditBalance card;
    EXPECT_EQ (card.getButtonText(), dash + " credits remaining");
    card.setBounds (0, 0, 280, 72);
    auto& repaints = test::countRepaints (card);

    card.setBalance (1000, true);
    EXPECT_EQ (card.getButtonText(), "1,000 credits remaining");
    EXPECT_EQ (card.getTitle(), card.getButtonText());
    card.setBalance (1000, false);
    EXPECT_EQ (card.labelText, juce::String (juce::CharPointer_UTF8 ("credits remaining \xc2\xb7 Offline")));
    EXPECT_EQ (card.getTitle(), juce::String (juce::CharPointer_UTF8 ("1,000 credits remaining \xc2\xb7 Offline")));
    // Taken after the real changes, so any later difference can come only from the repeated call.
    const auto repainted = repaints.count;
    EXPECT_GT (repainted, 0);
    card.setBalance (1000, false);
    EXPECT_EQ (repaints.count, repainted) << "an unchanged balance does not repaint";
    // setCachedComponentImage deletes the image it replaces, so the repaint counts are read before
    // this call.
    card.setCachedComponentImage (nullptr);

    EXPECT_FALSE (card.getWantsKeyboardFocus());
    // Both start as true, so the check below fails unless the card really reports that it ignores
    // clicks. As it takes neither clicks nor keyboard focus, assistive software is told that it is
    // static text and not a button.
    bool clicksChildren = true, clicksSelf = true;
    card.getInterceptsMouseClicks (clicksSelf, clicksChildren);
    EXPECT_FALSE (clicksSelf);
    const auto handler = card.createAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::staticText);
}

TEST (DrawerWidgets, ButtonFillsOnHoverAndPressExceptTheSignInButtonWhichStillGetsTheFocusRing)
{
    Drawer::Style style;
    juce::TextButton plain ("Audio"), auth ("Sign out");
    // Only this button gets a component ID, and it is the one expected to stay without a fill.
    auth.setComponentID ("drawer-auth");
    for (auto* b : { &plain, &auth })
        b->setBounds (0, 0, 120, 40);

    // Calls the style directly, so hover and press are plain arguments and no mouse has to be
    // simulated. The colour passed in is transparent, so any fill in the picture is the style's
    // own choice.
    const auto background = [&] (juce::Button& b, bool highlighted, bool down)
    {
        auto image = blank (120, 40);
        juce::Graphics g (image);
        style.drawButtonBackground (g, b, {}, highlighted, down);
        return image;
    };
    EXPECT_EQ (background (plain, true, false).getPixelAt (60, 20).getARGB(), 0xff33333cu);
    // With both flags set, the pressed colour wins over the hover colour.
    EXPECT_EQ (background (plain, true, true).getPixelAt (60, 20).getARGB(), 0xff3e3e46u);
    EXPECT_EQ (background (plain, false, false).getPixelAt (60, 20).getAlpha(), 0);
    EXPECT_EQ (background (auth, true, true).getPixelAt (60, 20).getAlpha(), 0);
    // The whole button is scanned here and not just its centre, which also shows that no ring is
    // drawn without focus.
    EXPECT_EQ (maxAlphaIn (background (auth, true, false), { 0, 0, 120, 40 }), 0);

    auth.setWantsKeyboardFocus (true);
    // A component can take keyboard focus only while it is showing, so the button becomes a
    // visible window of its own.
    auth.addToDesktop (0);
    auth.setVisible (true);
    auth.grabKeyboardFocus();
    // The skip returns from the test at once. The button's destructor then takes it off the
    // desktop.
    if (! auth.hasKeyboardFocus (false))
        GTEST_SKIP() << "no window manager gave the window keyboard focus";
    const auto focused = background (auth, true, false);
    // Row 0 at mid width lies on the top edge of the ring. The centre is read separately to prove
    // that the ring is an outline and does not fill the button.
    EXPECT_TRUE (test::looksViolet (focused.getPixelAt (60, 0))) << "the ring";
    EXPECT_EQ (focused.getPixelAt (60, 20).getAlpha(), 0) << "and still no fill";
    auth.removeFromDesktop();
}

TEST (DrawerWidgets, DisabledRowDimsItsTitleOnlyAndKeepsIconAndSubtitle)
{
    Drawer::Row row ("MMMMMM", "Input and output", "M4 4h16v16H4z");
    row.setBounds (0, 0, 260, 56);
    ASSERT_NE (row.icon, nullptr);
    const auto enabled = test::paintedImage (row);
    row.setEnabled (false);
    const auto disabled = test::paintedImage (row);

    // With a subtitle the title takes the 20 px above it: (56 - 42) / 2 = 7.
    const juce::Rectangle<int> title { 40, 7, 120, 20 }, subtitle { 40, 32, 180, 17 }, icon { 8, 18, 19, 19 };
    const auto bright = maxAlphaIn (enabled, title), dim = maxAlphaIn (disabled, title);
    EXPECT_GT (bright, 220);
    // The highest alpha of the same glyphs is compared before and after, so the ratio is the
    // dimming itself: a full 255 would drop to about 115.
    EXPECT_NEAR (dim, 0.45 * bright, 3);
    EXPECT_TRUE (sameArea (enabled, disabled, subtitle));
    EXPECT_TRUE (sameArea (enabled, disabled, icon));
    // Two blank areas would also compare as equal, so these checks confirm that the icon and
    // subtitle were painted at all.
    EXPECT_GT (maxAlphaIn (enabled, icon), 100);
    EXPECT_GT (maxAlphaIn (enabled, subtitle), 100);
}

TEST (DrawerWidgets, RowWithUnparsableIconLaysOutLikeOneWithout)
{
    // The drawn path is the beginning of the broken one, so the markup that follows it is the only
    // cause of the missing icon.
    Drawer::Row broken ("Audio", {}, "M3 3 L 8 8\" /><unclosed"), none ("Audio", {}, {}), drawn ("Audio", {}, "M3 3 L 8 8");
    EXPECT_EQ (broken.icon, nullptr);
    EXPECT_EQ (none.icon, nullptr);
    ASSERT_NE (drawn.icon, nullptr);
    for (auto* r : { &broken, &none, &drawn })
        r->setBounds (0, 0, 240, 44);

    const auto withoutIcon = test::paintedImage (none);
    EXPECT_TRUE (test::sameImages (test::paintedImage (broken), withoutIcon));
    const auto withIcon = test::paintedImage (drawn);
    EXPECT_FALSE (test::sameImages (withIcon, withoutIcon));
    // Without an icon the title starts at 8, with one at 40.
    EXPECT_GT (maxAlphaIn (withoutIcon, { 8, 0, 8, 44 }), 100);
    EXPECT_GT (maxAlphaIn (withIcon, { 40, 0, 8, 44 }), 100);
    // The gap between icon and title has to be empty. This shows that the title moved to 40
    // instead of merely gaining an icon beside it.
    EXPECT_EQ (maxAlphaIn (withIcon, { 30, 0, 8, 44 }), 0);
}

TEST (DrawerWidgets, SheetIsOpaqueWithoutGlassAndLetsAvailableGlassShowThrough)
{
    Drawer drawer;
    drawer.setBounds (0, 0, 500, 600);
    Drawer::Sheet sheet (drawer);
    drawer.addAndMakeVisible (sheet);
    // The sheet is painted by itself, so the pixel positions below count from its own left edge
    // and not from the drawer's.
    sheet.setBounds (200, 0, 300, 600);
    // JUCE may skip painting what lies behind a component that calls itself opaque, which would be
    // wrong once the panel is translucent.
    EXPECT_FALSE (sheet.isOpaque());

    const auto opaque = test::paintedImage (sheet);
    expectColour (opaque.getPixelAt (150, 400), juce::Colour (0xff20202a), 0, "panel");
    expectColour (opaque.getPixelAt (150, 70), palette::outline, 0, "header rule");
    expectColour (opaque.getPixelAt (150, 539), palette::outline, 0, "footer rule");
    // White at 36 of 255 over the panel lifts red from 32 to about 63.
    expectColour (opaque.getPixelAt (0, 400), juce::Colour (0xff20202a).overlaidWith (juce::Colours::white.withAlpha ((juce::uint8) 36)), 1,
                  "edge line");
    EXPECT_GT (opaque.getPixelAt (2, 2).getRed(), 0x20) << "the sheen";

    // Describes a visible, layered window of this process with nothing above it, high contrast off
    // and the transparency setting at 1. The attach call below is expected to succeed on these
    // answers.
    struct BehindWindows final : GlassWindowSystem
    {
        bool isHighContrastOn() override { return false; }
        std::optional<std::uint32_t> readTransparencySetting() override { return 1u; }
        bool isLayered (NativeWindow) override { return true; }
        NativeWindow parentOf (NativeWindow) override { return this; }
        bool belongsToThisProcess (NativeWindow) override { return true; }
        std::optional<WindowRect> clientOnScreen (NativeWindow) override { return WindowRect { 0, 0, 500, 600 }; }
        std::optional<WindowRect> windowArea (NativeWindow) override { return WindowRect { 0, 0, 500, 600 }; }
        NativeWindow rootOf (NativeWindow w) override { return w; }
        NativeWindow windowAbove (NativeWindow) override { return nullptr; }
        bool isVisible (NativeWindow) override { return true; }
        bool isMinimised (NativeWindow) override { return false; }
        bool isCloaked (NativeWindow) override { return false; }
        bool stretchWindowPixels (NativeWindow, WindowRect, std::uint32_t* pixels, int w, int h, WindowRect) override
        {
            // One flat grey makes the expected blend easy to work out and independent of the
            // rectangles asked for.
            std::fill (pixels, pixels + w * h, 0xffe0e0e0u);
            return true;
        }
    } behind;
    // Installed before attach, so that attach meets these answers and not those of the real
    // desktop.
    detail::setGlassWindowSystem (&behind);
    drawer.addToDesktop (0);
    ASSERT_TRUE (qorm::WindowsWorkspaceGlass::attach (drawer.glassSlot(), drawer));
    const auto glassy = test::paintedImage (sheet);
    detail::setGlassWindowSystem (nullptr);

    // The layers from back to front are the grey, a tint with alpha 0x7a and the panel colour with
    // alpha 107. Red goes from 224 to about 132 and then to about 90, far from the 32 of the solid
    // panel.
    const auto want = juce::Colour (0xffe0e0e0)
                          .overlaidWith (juce::Colour (0x7a20202a))
                          .overlaidWith (juce::Colour (0x20202a).withAlpha ((juce::uint8) 107));
    expectColour (glassy.getPixelAt (150, 400), want, 2, "panel over glass");
    // The glass was attached to the drawer's window, so it is released while that window still
    // exists.
    drawer.glassSlot().reset();
    drawer.removeFromDesktop();
}

// Builds the picture in memory, so no file is needed. The new image is left uncleared because
// clear() fills it right away.
juce::String pngDataUrl (juce::Colour colour, int size)
{
    juce::Image image (juce::Image::ARGB, size, size, false, juce::SoftwareImageType());
    image.clear (image.getBounds(), colour);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (image, png);
    return juce::String (pngDataUrlPrefix) + juce::Base64::toBase64 (png.getData(), png.getDataSize());
}

TEST (DrawerWidgets, AvatarShowsAPhotoThatDecodesAndOtherwiseTheInitials)
{
    Drawer::Avatar avatar;
    avatar.setBounds (0, 0, 40, 40);
    EXPECT_EQ (avatar.initials, "Q");

    avatar.setProfile ("ada lovelace", {});
    EXPECT_EQ (avatar.initials, avatarInitials ("ada lovelace"));
    const auto initialsOnly = test::paintedImage (avatar);
    EXPECT_EQ (initialsOnly.getPixelAt (1, 1).getAlpha(), 0) << "outside the circle";
    EXPECT_TRUE (test::looksViolet (strongest (initialsOnly, { 10, 10, 20, 20 }))) << "the initials";

    const auto photo = pngDataUrl (juce::Colour (0xff30c060), portraitSize);
    avatar.setProfile ("ada lovelace", photo);
    ASSERT_TRUE (avatar.picture.isValid());
    const auto withPhoto = test::paintedImage (avatar);
    expectColour (withPhoto.getPixelAt (20, 20), juce::Colour (0xff30c060), 1, "photo");
    // 3, 20 is 17 px from the centre and so inside the radius of 20, while 1, 1 is about 26 px
    // away and has to stay transparent.
    expectColour (withPhoto.getPixelAt (3, 20), juce::Colour (0xff30c060), 1, "photo fills the circle");
    EXPECT_EQ (withPhoto.getPixelAt (1, 1).getAlpha(), 0);

    // Three different failures: a data URL whose bytes are no PNG, a proper PNG with sides of 64
    // px instead of portraitSize, and a web address in place of embedded data.
    for (const auto& bad : { juce::String ("data:image/png;base64,AAAA"), pngDataUrl (juce::Colours::red, 64),
                             juce::String ("https://example.com/a.png") })
    {
        // The first bad value follows the good photo, so a refused picture must also remove the
        // one shown before it.
        avatar.setProfile ("ada lovelace", bad);
        EXPECT_FALSE (avatar.picture.isValid()) << bad.substring (0, 40);
        EXPECT_TRUE (test::sameImages (test::paintedImage (avatar), initialsOnly)) << bad.substring (0, 40);
    }
}
} // namespace
} // namespace qorm
