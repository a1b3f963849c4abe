/*
 * Builds the overdub warning as an alert window with its own drawing style and a custom check box.
 * The constructor composes the message from the two clip counts and adds the controls; launch()
 * then shows the window modally and hands the chosen button's result to the callback. The style
 * recognises the record button by its caption and leaves the background of other buttons to the
 * workspace look.
 */
#include "editor/StandaloneOverdubWarningDialog.h"

namespace qorm
{
namespace
{
namespace palette = workspaceTheme::palette;

// Used both to create the button and to recognise it when drawing, so the two cannot drift apart.
constexpr const char* recordText = "Record with Overdub";

// One pixel in on each side leaves room for an outline stroke; the clamp avoids negative sizes.
juce::Rectangle<float> insetBox (const juce::Component& c)
{
    return { 1.0f, 1.0f, (float) juce::jmax (c.getWidth() - 2, 0), (float) juce::jmax (c.getHeight() - 2, 0) };
}
} // namespace

StandaloneOverdubWarningDialog::StandaloneOverdubWarningDialog (int processedClips, int unprocessedClips, juce::Component& editor)
    : juce::AlertWindow ("Record over existing clips?", messageFor (processedClips, unprocessedClips),
                         juce::MessageBoxIconType::NoIcon, &editor)
{
    // The style is a member and so is built after the AlertWindow base, which is why it is set
    // here and not passed to the base.
    if (&getLookAndFeel() != &style)
        setLookAndFeel (&style);
    setColour (juce::AlertWindow::backgroundColourId, palette::surface);
    setColour (juce::AlertWindow::textColourId, palette::textPrimary);
    setColour (juce::AlertWindow::outlineColourId, palette::outline);

    // Sized before it is added, since the window lays custom components out by their own size. An
    // editor 300 wide gives 236; one 1000 wide is held at 360.
    rememberChoice.setSize (juce::jlimit (180, 360, editor.getWidth() - 64), 34);
    addCustomComponent (&rememberChoice);

    addButton ("Cancel", cancelResult, juce::KeyPress (juce::KeyPress::escapeKey));
    // No shortcut key is given here, unlike Cancel.
    addButton (recordText, recordResult);
}

StandaloneOverdubWarningDialog::~StandaloneOverdubWarningDialog()
{
    // The style member is destroyed before the base class, which would otherwise still point to
    // it.
    setLookAndFeel (nullptr);
}

void StandaloneOverdubWarningDialog::launch (std::function<void (int)> onResult)
{
    // The last argument stops JUCE deleting the dialog on dismissal, so the check box can still be
    // read.
    enterModalState (true, juce::ModalCallbackFunction::create (std::move (onResult)), false);
    // This must follow enterModalState(), which takes the focus for the window itself. Return then
    // presses Cancel.
    if (auto* cancel = getButton ("Cancel"))
        cancel->grabKeyboardFocus();
}

// Zero counts are left out, so at least one must be positive for a whole sentence. Counts 2 and 1
// give "There are 2 processed clips and 1 unprocessed clip"; 1 and 0 give "There is 1 processed
// clip".
juce::String StandaloneOverdubWarningDialog::messageFor (int processed, int unprocessed)
{
    const auto noun = [] (int n) { return juce::String (n == 1 ? " clip" : " clips"); };
    juce::String parts;
    if (processed > 0)
        parts = juce::String (processed) + " processed" + noun (processed);
    if (unprocessed > 0)
    {
        const auto item = juce::String (unprocessed) + " unprocessed" + noun (unprocessed);
        parts = parts.isNotEmpty() ? parts + " and " + item : item;
    }
    const juce::String verb = processed + unprocessed == 1 ? "is " : "are ";
    return "There " + verb + parts
         + " at or after the recording cursor.\n\nOverdub replaces any clip audio the recording reaches, including its "
           "processed result. Audio outside the recorded range is kept.";
}

//==============================================================================
void StandaloneOverdubWarningDialog::Style::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert,
                                                          const juce::Rectangle<int>&, juce::TextLayout& textLayout)
{
    const auto box = insetBox (alert);
    g.setColour (palette::surface);
    g.fillRoundedRectangle (box, 16.0f);
    g.setColour (palette::outline);
    g.drawRoundedRectangle (box, 16.0f, 1.0f);
    // The passed text area is ignored. In a box 200 high the text gets 120 pixels, from 28 to 148,
    // which keeps the bottom free for the controls.
    textLayout.draw (g, { 16.0f, 28.0f, box.getWidth() - 30.0f, box.getHeight() - 80.0f });
}

juce::Font StandaloneOverdubWarningDialog::Style::getAlertWindowTitleFont()
{
    return workspaceTheme::uiFont (20.0f).boldened();
}

juce::Font StandaloneOverdubWarningDialog::Style::getAlertWindowMessageFont()
{
    return workspaceTheme::uiFont (14.0f);
}

void StandaloneOverdubWarningDialog::Style::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                                  const juce::Colour& backgroundColour,
                                                                  bool highlighted, bool down)
{
    if (button.getButtonText() != recordText)
    {
        workspaceTheme::LookAndFeel::drawButtonBackground (g, button, backgroundColour, highlighted, down);
        return;
    }
    // Pressed wins over hovered, so the two shades never add up.
    g.setColour (palette::accent.darker (down ? 0.14f : highlighted ? 0.06f : 0.0f));
    g.fillRoundedRectangle (insetBox (button), 20.0f);
}

void StandaloneOverdubWarningDialog::Style::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setColour (button.getButtonText() == recordText ? palette::background : palette::textPrimary);
    g.setFont (workspaceTheme::uiFont (13.0f));
    g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);

    if (workspaceTheme::showsKeyboardFocus (button))
    {
        g.setColour (palette::textPrimary);
        // Radius 17 is the button's 20 less the 3 pixel inset, so the ring runs parallel to the
        // edge.
        g.drawRoundedRectangle (3.0f, 3.0f, (float) juce::jmax (button.getWidth() - 6, 0),
                                (float) juce::jmax (button.getHeight() - 6, 0), 17.0f, 1.0f);
    }
}

//==============================================================================
StandaloneOverdubWarningDialog::RememberChoice::RememberChoice (bool focusRing)
    : juce::ToggleButton ("Don't warn me again"), drawFocusRing (focusRing)
{
    setSize (360, 34);
}

void StandaloneOverdubWarningDialog::RememberChoice::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // Centres the 22 pixel box: a row 34 high puts its top at 6.
    const auto top = (float) (getHeight() - 22) * 0.5f;
    const auto ticked = getToggleState();

    g.setColour (ticked ? palette::accent : highlighted || down ? palette::outline.brighter (0.15f) : palette::outline);
    g.fillRoundedRectangle (1.0f, top, 22.0f, 22.0f, 5.0f);

    if (ticked)
    {
        juce::Path tick;
        // The tick is placed relative to top, so it moves with the box.
        tick.startNewSubPath (6.0f, top + 11.0f);
        tick.lineTo (10.0f, top + 15.0f);
        tick.lineTo (18.0f, top + 6.0f);
        g.setColour (palette::background);
        g.strokePath (tick, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    g.setColour (palette::textPrimary);
    g.setFont (workspaceTheme::uiFont (14.0f));
    // The caption starts 10 pixels after the box, which ends at 23.
    g.drawText (getButtonText(), juce::Rectangle<int> (33, 0, juce::jmax (getWidth() - 33, 0), getHeight()),
                juce::Justification::centredLeft, true);

    if (drawFocusRing && workspaceTheme::showsKeyboardFocus (*this))
    {
        g.setColour (palette::accent);
        g.drawRoundedRectangle (-1.0f, top - 2.0f, 26.0f, 26.0f, 7.0f, 1.0f);
    }
}
} // namespace qorm
