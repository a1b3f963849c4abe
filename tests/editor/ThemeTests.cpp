/*
 * Checks the editor's drawing helpers, popup style, editor handle and reduced-motion query. The
 * drawing tests paint into a cleared software image and probe single pixels, picked inside a shape
 * or just clear of its antialiased edge. The handle test follows one alive flag through the
 * editor's deletion, and the motion tests replace first the reader and then the desktop setting
 * underneath it. Both motion tests change process-wide state, so they have to clean up before they
 * end.
 */
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "editor/EditorHandle.h"
#include "editor/WorkspacePopupMenuStyle.h"
#include "editor/WorkspaceTheme.h"
#include "platform/ReducedMotion.h"
#include "tests/processor/ProcessorTestSupport.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <cmath>

namespace qorm
{
namespace
{
namespace theme = workspaceTheme;

// usWeightClass of a TrueType font's OS/2 table, read from the embedded bytes.
int weightClassOf (const char* data, int size)
{
    // Unsigned bytes, so that values above 127 are not sign-extended when the big-endian numbers
    // are put together.
    const auto* bytes = reinterpret_cast<const juce::uint8*> (data);
    // A read past the end gives -1 here and 0 in the 32-bit reader below.
    const auto u16 = [&] (int at) { return at + 2 <= size ? (bytes[at] << 8) | bytes[at + 1] : -1; };
    const auto u32 = [&] (int at) { return at + 4 <= size ? (juce::uint32) ((u16 (at) << 16) | u16 (at + 2)) : 0u; };
    const auto tables = u16 (4);
    for (int i = 0; i < tables; ++i)
    {
        // The font file starts with a 12-byte header, followed by 16-byte table records: record 2
        // is at 44. The table's offset sits 8 bytes into its record, after the tag and checksum,
        // and the weight class sits 4 bytes into the table.
        const auto record = 12 + 16 * i;
        if (std::memcmp (bytes + record, "OS/2", 4) == 0)
            return u16 ((int) u32 (record + 8) + 4);
    }
    // No expected weight is -1, so a face without the table fails the comparison.
    return -1;
}

// Cleared on creation, so a pixel that nothing painted reads alpha 0. The software type keeps the
// platform's own image renderer out of the exact pixel checks.
juce::Image blankImage (int w, int h)
{
    return juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
}

// Accent is told from the greys by how far blue exceeds green: blue 45 against green 35 differs by
// 10 and does not count. Very faint pixels are left out because their colour is too coarse after
// premultiplication.
bool looksLikeAccent (juce::Colour c)
{
    return c.getAlpha() > 40 && (int) c.getBlue() - (int) c.getGreen() > 40;
}

TEST (Theme, WeightRuleChoosesAmongTheFourEmbeddedFaces)
{
    struct Face { const char* data; int size; int weight; };
    const Face base { BinaryData::inter_ttf, BinaryData::inter_ttfSize, 450 };
    const Face medium { BinaryData::intermedium_ttf, BinaryData::intermedium_ttfSize, 500 };
    const Face semiBold { BinaryData::intersemibold_ttf, BinaryData::intersemibold_ttfSize, 600 };
    const Face bold { BinaryData::interbold_ttf, BinaryData::interbold_ttfSize, 700 };
    // Confirms first that the embedded files carry the weights which the table of cases relies on.
    for (const auto* face : { &base, &medium, &semiBold, &bold })
        EXPECT_EQ (weightClassOf (face->data, face->size), face->weight);

    // The values on both sides of each threshold are here: 499 still gives the base face and 500
    // the medium one, and likewise at 600 and 700.
    const struct { int asked; int weightClass; } cases[] = {
        { 100, 450 }, { 400, 450 }, { 499, 450 }, { 500, 500 }, { 599, 500 }, { 600, 600 }, { 699, 600 }, { 700, 700 }, { 900, 700 },
    };
    for (const auto& c : cases)
    {
        const auto font = theme::weightedUiFont (14.0f, c.asked);
        ASSERT_NE (font.getTypefacePtr(), nullptr) << c.asked;
        // Each face is made once; the same object comes back every time.
        EXPECT_EQ (font.getTypefacePtr(), theme::weightedUiFont (9.0f, c.asked).getTypefacePtr()) << c.asked;
        // This tells the base face from the others only; the comparisons after the loop tell
        // medium, semi-bold and bold apart.
        if (c.weightClass == 450)
            EXPECT_EQ (font.getTypefacePtr(), theme::baseTypeface()) << c.asked;
        else
            EXPECT_NE (font.getTypefacePtr(), theme::baseTypeface()) << c.asked;
        EXPECT_FLOAT_EQ (font.getHeight(), 14.0f);
    }
    EXPECT_NE (theme::weightedUiFont (12.0f, 500).getTypefacePtr(), theme::weightedUiFont (12.0f, 600).getTypefacePtr());
    EXPECT_NE (theme::weightedUiFont (12.0f, 600).getTypefacePtr(), theme::weightedUiFont (12.0f, 700).getTypefacePtr());
    EXPECT_EQ (theme::uiFont (11.0f).getTypefacePtr(), theme::baseTypeface());
}

TEST (Theme, ButtonBodyInsetFollowsTheVisualHeight)
{
    juce::TextButton button;
    button.setSize (120, 40);
    EXPECT_EQ (theme::buttonVisualBounds (button), juce::Rectangle<float> (1, 1, 118, 38));

    // The inset is half the height left over, but at least 1, and it applies to all four sides. In
    // a button 40 high, 28 gives (40 - 28) / 2 = 6, while 39 would give 0.5 and is raised to 1.
    const struct { double visualHeight; float inset; } cases[] = { { 28, 6 }, { 39, 1 }, { 40, 1 }, { 10, 15 } };
    for (const auto& c : cases)
    {
        button.getProperties().set (theme::buttonVisualHeightProperty, c.visualHeight);
        const auto b = theme::buttonVisualBounds (button);
        EXPECT_FLOAT_EQ (b.getX(), c.inset) << c.visualHeight;
        EXPECT_FLOAT_EQ (b.getY(), c.inset) << c.visualHeight;
        EXPECT_FLOAT_EQ (b.getWidth(), 120 - 2 * c.inset) << c.visualHeight;
        EXPECT_FLOAT_EQ (b.getHeight(), 40 - 2 * c.inset) << c.visualHeight;
    }

    juce::Component tiny;
    tiny.setSize (1, 1);
    // An inset of 1 on both sides would leave a size of -1, which is held at 0.
    EXPECT_EQ (theme::buttonVisualBounds (tiny), juce::Rectangle<float> (1, 1, 0, 0));
}

TEST (Theme, DisabledSurfaceDrawsAtReducedAlpha)
{
    const auto draw = [] (bool enabled)
    {
        auto image = blankImage (100, 50);
        juce::Graphics g (image);
        // The body covers rows 10 to 39, so row 40 is the first one below it.
        theme::drawSurface (g, { 10, 10, 80, 30 }, 4.0f, theme::palette::accent, false, 0, 0, enabled, false, -1.0f);
        return image;
    };

    const auto disabled = draw (false);
    // Below the body only the shadow: background at 0.28 x 0.38.
    const auto shadow = disabled.getPixelAt (50, 40);
    // About 27 of 255; a shadow that ignored the disabled state would give about 71.
    EXPECT_NEAR (shadow.getAlpha(), 0.28 * 0.38 * 255, 2);
    // (at that alpha the stored premultiplied channels round a little)
    EXPECT_NEAR (shadow.getRed(), theme::palette::background.getRed(), 8);
    // With alpha near 27, one step of a stored channel is worth about 9 levels once divided back,
    // so a tolerance of 8 allows for that rounding.
    EXPECT_NEAR (shadow.getGreen(), theme::palette::background.getGreen(), 8);
    EXPECT_NEAR (shadow.getBlue(), theme::palette::background.getBlue(), 8);
    // The body: 0.38 over the shadow, with a faint sheen.
    const auto body = disabled.getPixelAt (50, 25).getAlpha();
    // 0.38 over a shadow of 0.106 gives 0.38 + 0.62 x 0.106, about 0.446. The upper limit leaves
    // room for the sheen.
    EXPECT_GT (body, 0.44 * 255);
    EXPECT_LT (body, 0.48 * 255);

    EXPECT_EQ (draw (true).getPixelAt (50, 25).getAlpha(), 255);
    EXPECT_NEAR (draw (true).getPixelAt (50, 40).getAlpha(), 0.28 * 255, 2);
}

TEST (Theme, FocusRingOnlyForKeyboardFocusNotForAClick)
{
    juce::TextButton button ("Focus");
    button.setWantsKeyboardFocus (true);
    button.setBounds (0, 0, 120, 40);
    // Keyboard focus needs a native window, so the button goes on the desktop before it asks for
    // focus.
    button.addToDesktop (0);
    button.setVisible (true);
    button.grabKeyboardFocus();
    // Whether focus is granted depends on the desktop session, so a refusal skips the test instead
    // of failing it.
    if (! button.hasKeyboardFocus (false))
        GTEST_SKIP() << "no window manager gave the window keyboard focus";

    EXPECT_TRUE (theme::showsKeyboardFocus (button));

    auto* peer = button.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto source = juce::MouseInputSource::InputSourceType::mouse;
    const auto now = juce::Time::getMillisecondCounter();
    // Sent through the window's peer so that JUCE updates its own mouse state, as for a real
    // press. The event below without a button modifier is the release.
    peer->handleMouseEvent (source, { 20, 20 }, juce::ModifierKeys::leftButtonModifier,
                            juce::MouseInputSource::defaultPressure, 0.0f, now);
    EXPECT_FALSE (theme::showsKeyboardFocus (button)) << "a pressed button over it hides the ring";
    peer->handleMouseEvent (source, { 20, 20 }, juce::ModifierKeys(), juce::MouseInputSource::defaultPressure, 0.0f, now + 5);
    EXPECT_TRUE (theme::showsKeyboardFocus (button));

    juce::TextButton other;
    EXPECT_FALSE (theme::showsKeyboardFocus (other));
}

TEST (Theme, HorizontalScrollBarCapsuleAndTheVerticalBarIgnoringIt)
{
    theme::LookAndFeel lf;
    juce::ScrollBar horizontal (false), vertical (true);
    // Both bars get the same property, so the difference in the drawings comes from their
    // orientation. Opaque white makes a fully covered pixel read alpha 255.
    for (auto* bar : { &horizontal, &vertical })
    {
        bar->setColour (juce::ScrollBar::thumbColourId, juce::Colours::white);
        bar->getProperties().set (theme::scrollbarThumbHeightProperty, 6);
    }

    auto image = blankImage (200, 16);
    {
        juce::Graphics g (image);
        lf.drawScrollbar (g, horizontal, 0, 0, 200, 16, false, 50, 60, false, false);
    }
    // A 6-pixel capsule centred in the 16-pixel bar, from 51 to 109.
    EXPECT_EQ (image.getPixelAt (80, 5).getAlpha(), 255);
    // Centring gives (16 - 6) / 2 = 5, so the capsule fills rows 5 to 10. The clear probes at 3
    // and 12 leave one row in between.
    EXPECT_EQ (image.getPixelAt (80, 10).getAlpha(), 255);
    EXPECT_EQ (image.getPixelAt (80, 3).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (80, 12).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (50, 8).getAlpha(), 0);
    // The ends are round with a radius of 3, so the probes at 54 and 106 lie past the curves,
    // where coverage is full.
    EXPECT_EQ (image.getPixelAt (54, 8).getAlpha(), 255);
    EXPECT_EQ (image.getPixelAt (106, 8).getAlpha(), 255);
    EXPECT_EQ (image.getPixelAt (109, 8).getAlpha(), 0);

    auto tall = blankImage (16, 200);
    {
        juce::Graphics g (tall);
        lf.drawScrollbar (g, vertical, 0, 0, 16, 200, true, 50, 60, false, false);
    }
    // The ordinary thumb, inset by one, as wide as the bar.
    EXPECT_EQ (tall.getPixelAt (2, 80).getAlpha(), 255);
    // A centred 6-pixel thumb would cover columns 5 to 10, so opaque pixels at 2 and 13 show that
    // the property had no effect.
    EXPECT_EQ (tall.getPixelAt (13, 80).getAlpha(), 255);
    EXPECT_EQ (tall.getPixelAt (0, 80).getAlpha(), 0);
}

TEST (Theme, CompactRotaryLabelAndKnobPlacement)
{
    theme::LookAndFeel lf;
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setSize (60, 40);
    slider.getProperties().set (theme::compactRotaryLabelProperty, "Reverb level");
    const auto params = slider.getRotaryParameters();

    auto image = blankImage (60, 40);
    {
        juce::Graphics g (image);
        lf.drawRotarySlider (g, 0, 0, 60, 40, 0.5f, params.startAngleRadians, params.endAngleRadians, slider);
    }
    // Any painted pixel will do, so the check does not depend on glyph shapes. Columns 38 and 39
    // must stay empty as the gap between label and knob.
    bool labelDrawn = false;
    for (int x = 0; x < 38; ++x)
        for (int y = 0; y < 40; ++y)
            labelDrawn = labelDrawn || image.getPixelAt (x, y).getAlpha() > 0;
    EXPECT_TRUE (labelDrawn);
    for (int x = 38; x < 40; ++x)
        for (int y = 0; y < 40; ++y)
            EXPECT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;
    // The 20-pixel knob sits at the right edge, 10 pixels down: nothing above or below it.
    for (int x = 40; x < 60; ++x)
    {
        // The knob covers rows 10 to 29; rows 8 and 31 leave one row for soft edges.
        EXPECT_EQ (image.getPixelAt (x, 8).getAlpha(), 0) << x;
        EXPECT_EQ (image.getPixelAt (x, 31).getAlpha(), 0) << x;
    }
    // The knob's centre is at 40 + 10 and 10 + 10. Alpha is forced to 255 so that just the colour
    // is compared.
    EXPECT_EQ (image.getPixelAt (50, 20).withAlpha ((juce::uint8) 255), theme::palette::surface.brighter (0.04f));
}

TEST (Theme, RotaryAtZeroHasNoValueArcAndAMutedPointer)
{
    theme::LookAndFeel lf;
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setSize (100, 100);
    const auto params = slider.getRotaryParameters();

    // Paints on a fresh image per call, so counts from different positions do not add up.
    const auto accentPixels = [&] (float position)
    {
        auto image = blankImage (100, 100);
        juce::Graphics g (image);
        lf.drawRotarySlider (g, 0, 0, 100, 100, position, params.startAngleRadians, params.endAngleRadians, slider);
        int count = 0;
        for (int x = 0; x < 100; ++x)
            for (int y = 0; y < 100; ++y)
                count += looksLikeAccent (image.getPixelAt (x, y)) ? 1 : 0;
        return count;
    };
    EXPECT_EQ (accentPixels (0.0f), 0);
    // A loose lower bound: the arc has to be there, but its exact thickness and antialiasing are
    // left open.
    EXPECT_GT (accentPixels (0.5f), 50);
}

TEST (PopupStyle, PillsOnlyForActiveHighlightedItems)
{
    WorkspacePopupMenuStyle style;
    EXPECT_EQ (style.getPopupMenuBorderSize(), 7);
    EXPECT_EQ (style.findColour (juce::PopupMenu::backgroundColourId).getARGB(), 0xfc23232du);
    EXPECT_EQ (style.findColour (juce::PopupMenu::highlightedBackgroundColourId).getARGB(), 0xff463851u);
    EXPECT_EQ (style.getPopupMenuFont().getTypefacePtr(), workspaceTheme::baseTypeface());

    EXPECT_EQ (WorkspacePopupMenuStyle::highlightPill ({ 0, 0, 6, 20 }).getWidth(), 0.0f);
    EXPECT_EQ (WorkspacePopupMenuStyle::highlightPill ({ 0, 0, 100, 2 }).getHeight(), 0.0f);
    // The pill is the item's area less 3 pixels at each side and 1 above and below. A width of 6
    // or a height of 2 is therefore used up entirely, as the two checks before this one show.
    EXPECT_EQ (WorkspacePopupMenuStyle::highlightPill ({ 10, 20, 100, 24 }), juce::Rectangle<float> (13, 21, 94, 22));

    const juce::Colour pill (0xff463851);
    const auto draw = [&] (bool separator, bool active, bool highlighted)
    {
        auto image = blankImage (100, 24);
        juce::Graphics g (image);
        // Empty text and null icon and colour leave little but the pill to draw. The probe in row
        // 4 is inside it, since it spans rows 1 to 22.
        style.drawPopupMenuItem (g, { 0, 0, 100, 24 }, separator, active, highlighted, false, false, {}, {}, nullptr, nullptr);
        return image.getPixelAt (50, 4);
    };
    EXPECT_EQ (draw (false, true, true), pill);
    EXPECT_NE (draw (false, false, true), pill);
    EXPECT_NE (draw (true, true, true), pill);
    EXPECT_NE (draw (false, true, false), pill);

    juce::Component window;
    window.setOpaque (true);
    style.preparePopupMenuWindow (window);
    // An opaque window could not let the rounded panel's clear corners show what is behind them.
    EXPECT_FALSE (window.isOpaque());
}

TEST (PopupStyle, PanelIsRoundedSoItsCornersStayClear)
{
    WorkspacePopupMenuStyle style;
    auto image = blankImage (120, 80);
    {
        juce::Graphics g (image);
        style.drawPopupMenuBackground (g, 120, 80);
    }
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (119, 79).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (60, 40), workspaceTheme::palette::surface);
}

// Records, while the component is being deleted, what a handle resolved to.
struct DeletionProbe : juce::ComponentListener
{
    EditorHandle handle;
    juce::WeakReference<juce::Component> weak;
    // Each flag starts at the value that fails its check, so a callback that never came cannot
    // pass for a success.
    bool ran = false, resolved = true, weakStillSet = false;

    // JUCE calls this from the Component destructor, when the editor's own destructor has already
    // finished but weak references are not yet cleared. A weak reference alone would therefore
    // still hand out a half-destroyed editor.
    void componentBeingDeleted (juce::Component&) override
    {
        ran = true;
        resolved = handle.editor() != nullptr;
        weakStillSet = weak.get() != nullptr;
    }
};

TEST (EditorHandle, ResolvesOnlyWhileTheEditorLives)
{
    auto processor = test::makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    // Watches the flag without owning it, so the test can see when the last owner lets go.
    std::weak_ptr<std::atomic<bool>> flag;
    EditorHandle outliving;
    {
        auto editor = std::make_unique<AudioPluginAudioProcessorEditor> (*processor);
        flag = editor->getAliveFlag();
        const auto handle = EditorHandle::forEditor (editor.get());
        EXPECT_EQ (handle.editor(), editor.get());
        auto copy = handle;
        EXPECT_EQ (copy.editor(), editor.get());
        // Moved outside the block: the other handles, including the probe's, end with it and leave
        // this one as the owner.
        outliving = std::move (copy);

        DeletionProbe probe;
        probe.handle = handle;
        probe.weak = editor.get();
        editor->addComponentListener (&probe);
        // The probe must still be alive here, because the deletion calls it.
        editor.reset();
        ASSERT_TRUE (probe.ran);
        EXPECT_TRUE (probe.weakStillSet) << "the component base still exists during deletion";
        EXPECT_FALSE (probe.resolved) << "a result arriving then is dropped";
        EXPECT_EQ (handle.editor(), nullptr);
    }
    EXPECT_EQ (outliving.editor(), nullptr);
    EXPECT_FALSE (flag.expired()) << "the handle still owns the flag";
    outliving = {};
    EXPECT_TRUE (flag.expired()) << "its last owner freed it";

    EXPECT_EQ (EditorHandle::forEditor (nullptr).editor(), nullptr);
    EXPECT_EQ (EditorHandle().editor(), nullptr);

    juce::Component notAnEditor;
    // The flag says alive and the component exists, yet the handle gives null because the
    // component is not an editor.
    EXPECT_EQ (EditorHandle (&notAnEditor, std::make_shared<std::atomic<bool>> (true)).editor(), nullptr);
}

TEST (ReducedMotion, FollowsTheDesktopsAnimationSetting)
{
    // The reader tells whether animations are enabled, so the answer is inverted. An unknown
    // setting counts as no wish for reduced motion.
    const struct { detail::AnimationSettingReader reader; bool reduced; } cases[] = {
        { [] () -> std::optional<bool> { return false; }, true },
        { [] () -> std::optional<bool> { return true; }, false },
        { [] () -> std::optional<bool> { return std::nullopt; }, false },
    };
    for (const auto& c : cases)
    {
        detail::setAnimationSettingReader (c.reader);
        EXPECT_EQ (systemPrefersReducedMotion(), c.reduced);
    }
    // The reader is shared by the process. Left in place, the last stub would report an unknown
    // setting to later callers, such as the next test.
    detail::setAnimationSettingReader (nullptr);
}

TEST (ReducedMotion, ReadsTheDesktopSettingWhereOneExists)
{
    // GIO's settings in a key file of this test's own: animations switched off.
    const auto config = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("qorm-gsettings", "");
    // GIO's keyfile backend looks for this path below XDG_CONFIG_HOME, which is why that variable
    // points to the temporary folder.
    config.getChildFile ("glib-2.0/settings").createDirectory();
    config.getChildFile ("glib-2.0/settings/keyfile")
        .replaceWithText ("[org/gnome/desktop/interface]\nenable-animations=false\n");
    ::setenv ("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);

    // Both results are taken before the cleanup, and the checks come after it, so a skip or a
    // failure leaves no folder behind.
    const auto setting = detail::readDesktopAnimationSetting();
    const auto reduced = systemPrefersReducedMotion();
    ::unsetenv ("XDG_CONFIG_HOME");
    config.deleteRecursively();
    if (! setting.has_value())
        GTEST_SKIP() << "no GIO with the desktop interface settings on this machine";
    EXPECT_FALSE (*setting);
    EXPECT_TRUE (reduced);
}
} // namespace
} // namespace qorm
