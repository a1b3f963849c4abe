/*
 * Draws the record button and separates its primary click from its right click. Mouse handlers set
 * the hover and press targets, and the timer steps the animation and, while the button is armed
 * but not recording, advances a pulse. paint combines these values with the armed, recording and
 * enabled states into one fill colour, a glyph and a caption. The armed and recording flags are
 * set separately, and each setter repaints only on a change.
 */
#include "editor/NativeRecordButton.h"

#include "cloud/gui/JobStageWidgets.h"
#include "editor/WorkspaceTheme.h"

namespace qorm
{
namespace
{
namespace theme = workspaceTheme;

constexpr float pulseStep = 0.16f;  // radians a tick: one cycle in about 39 ticks (628 ms)
constexpr float fullTurn = 6.2831855f;
const juce::Colour armedTint { 0xffc93c50 };
} // namespace

NativeRecordButton::NativeRecordButton (const juce::String& text)
    : caption (text)
{
    // Runs for the button's whole life, as both the hover fade and the armed pulse advance on its
    // ticks.
    startTimer (timerIntervalMs);
}

NativeRecordButton::~NativeRecordButton()
{
    stopTimer();
}

void NativeRecordButton::useWorkspaceLook()
{
    workspaceLook = true;
    repaint();
}

void NativeRecordButton::setArmed (bool shouldBeArmed)
{
    if (armed == shouldBeArmed)
        return;

    armed = shouldBeArmed;
    // Clears the tint's strength but not pulsePhase, so arming again carries on from the earlier
    // point in the cycle.
    if (! armed)
        pulse = 0.0f;
    repaint();
}

void NativeRecordButton::setRecording (bool isRecording)
{
    if (recording == isRecording)
        return;

    recording = isRecording;
    repaint();
}

void NativeRecordButton::mouseEnter (const juce::MouseEvent&)
{
    highlight.hoverTarget = isEnabled() ? 1.0f : 0.0f;
}

void NativeRecordButton::mouseExit (const juce::MouseEvent&)
{
    highlight.hoverTarget = 0.0f;
}

void NativeRecordButton::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        // Set before the callback, so the flag already holds if the release arrives while the
        // callback is still running. The secondary action fires on the press, the primary one on
        // the release.
        rightClickInProgress = true;
        if (isEnabled() && onSecondaryClick)
            onSecondaryClick();
        return;
    }

    // Clears a flag left over from a right click whose release never reached this button;
    // otherwise the coming release would be swallowed.
    rightClickInProgress = false;
    highlight.pressTarget = isEnabled() ? 1.0f : 0.0f;
}

void NativeRecordButton::mouseUp (const juce::MouseEvent& e)
{
    highlight.pressTarget = 0.0f;

    // The release of a right click belongs to that click, never to the primary action.
    if (rightClickInProgress || e.mods.isRightButtonDown())
    {
        rightClickInProgress = false;
        return;
    }

    if (isEnabled() && getLocalBounds().toFloat().contains (e.position) && onClick)
        onClick();
}

std::unique_ptr<juce::AccessibilityHandler> NativeRecordButton::createAccessibilityHandler()
{
    // Lets assistive technology press the button. It makes the same enabled check as a mouse click
    // but needs no pointer position.
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::button,
        juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, [this]
        {
            if (isEnabled() && onClick)
                onClick();
        }));
}

void NativeRecordButton::timerCallback()
{
    // Stepped before the pulse branch, which returns early; the hover and press fades would
    // otherwise stop while armed.
    const auto moved = highlight.step (isEnabled());

    // Once recording starts the pulse is no longer updated, so an armed button keeps the last tint
    // it had.
    if (armed && ! recording)
    {
        // Maps the sine to 0..1. From phase 0, the tenth tick is at 1.6 radians with a pulse close
        // to 1, and the thirtieth at 4.8 with one close to 0. Subtracting a full turn instead of
        // resetting to 0 keeps the remainder, so the cycle does not jump.
        pulsePhase += pulseStep;
        if (pulsePhase > fullTurn)
            pulsePhase -= fullTurn;
        pulse = (std::sin (pulsePhase) + 1.0f) * 0.5f;
        repaint();
        return;
    }

    if (moved)
        repaint();
}

void NativeRecordButton::paint (juce::Graphics& g)
{
    const auto b = theme::buttonVisualBounds (*this);
    const auto radius = b.getHeight() * 0.5f;
    // The presence of the property selects the compact layout; its value is not read here.
    const auto compact = getProperties().contains (theme::buttonVisualHeightProperty);
    const auto enabled = isEnabled();

    // The order matters: hover and press shade the red first, the armed tint then mixes in by at
    // most a quarter, and the disabled fade applies to the result.
    auto fill = theme::palette::recordRed.brighter (0.06f * highlight.hover).darker (0.16f * highlight.press);
    if (armed)
        fill = fill.interpolatedWith (armedTint, 0.25f * pulse);
    if (! enabled)
        fill = fill.withMultipliedAlpha (0.45f);
    g.setColour (fill);
    g.fillRoundedRectangle (b, radius);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x29));
    g.drawRoundedRectangle (b, radius, 1.0f);

    g.setColour (enabled ? theme::palette::textPrimary : theme::palette::textPrimary.withMultipliedAlpha (0.55f));
    // An 8 pixel mark centred vertically on the body: a square when armed or recording, otherwise
    // a dot. In the compact layout it ends 20 pixels from the body's left edge, 4 before the
    // caption's area.
    const auto glyph = juce::Rectangle<float> (compact ? b.getX() + 12.0f : 19.0f, b.getY() + radius - 4.0f, 8.0f, 8.0f);
    if (armed || recording)
        g.fillRoundedRectangle (glyph, 1.0f);
    else
        g.fillEllipse (glyph);

    g.setFont (compact ? theme::weightedUiFont (12.0f, 400) : theme::uiFont (15.0f));
    // The compact caption keeps 24 pixels free on the left and 8 on the right, so a body 100 wide
    // leaves 68. The full layout measures from the component instead: 30 and 10, so a width of 120
    // leaves 80.
    const auto captionArea = compact
        ? juce::Rectangle<float> (b.getX() + 24.0f, b.getY(), std::max (b.getWidth() - 32.0f, 0.0f), b.getHeight()).toNearestInt()
        : juce::Rectangle<int> (30, 0, std::max (getWidth() - 40, 0), getHeight());
    g.drawText (caption, captionArea, juce::Justification::centred, true);
}

void setRecordCaptionIfChanged (NativeRecordButton& button, const juce::String& caption)
{
    detail::storeCaptionIfChanged (button, button.caption, caption, [&button] (const juce::String& text) { button.caption = text; });
}

void setEnabledAndRepaint (NativeRecordButton& button, bool enabled)
{
    // Passes the animation state along to the three-argument overload, as the other classic button
    // does.
    setEnabledAndRepaint (button, button.highlight, enabled);
}
} // namespace qorm
