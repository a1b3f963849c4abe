/*
 * Draws and answers modal prompts on top of JUCE's AlertWindow. Style paints the box and supplies
 * its fonts; Prompt adds the buttons and handles Return and Escape. Clicks and keys both take
 * their answers from resultOfButton, so a key gives the same result as the button it stands for.
 * Each prompt uses its own Style member and must let go of it before that member is destroyed.
 */
#include "standalone/WorkspacePrompt.h"

namespace qorm::workspacePrompts
{
namespace palette = workspaceTheme::palette;

Style::Style()
{
    setColour (juce::AlertWindow::backgroundColourId, palette::surface);
    setColour (juce::AlertWindow::textColourId, palette::textPrimary);
    setColour (juce::AlertWindow::outlineColourId, palette::outline);
}

void Style::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                          juce::TextLayout& textLayout)
{
    const auto bounds = alert.getLocalBounds();
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRect (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRect (bounds, 1);

    // JUCE's layout leaves 80 px left of the text for an icon: a small accent mark.
    constexpr int iconWidth = 80, textTop = 30;
    auto iconSpace = 0;
    if (const auto type = alert.getAlertType(); type != juce::MessageBoxIconType::NoIcon)
    {
        const auto mark = juce::Rectangle<float> (26.0f, (float) textTop, 30.0f, 30.0f);
        g.setColour (palette::accent);
        g.drawEllipse (mark.reduced (1.0f), 1.5f);
        g.setFont (workspaceTheme::weightedUiFont (16.0f, 700));
        // Warnings, and whatever type is neither a question nor an info, get the exclamation mark.
        const auto* glyph = type == juce::MessageBoxIconType::QuestionIcon ? "?"
                          : type == juce::MessageBoxIconType::InfoIcon     ? "i"
                                                                           : "!";
        g.drawText (glyph, mark, juce::Justification::centred, false);
        iconSpace = iconWidth;
    }
    textLayout.draw (g, juce::Rectangle<int> (iconSpace, textTop, bounds.getWidth(),
                                              bounds.getHeight() - getAlertWindowButtonHeight() - 20).toFloat());
}

juce::Font Style::getAlertWindowTitleFont() { return workspaceTheme::weightedUiFont (16.0f, 600); }
juce::Font Style::getAlertWindowMessageFont() { return workspaceTheme::uiFont (13.5f); }
juce::Font Style::getAlertWindowFont() { return workspaceTheme::uiFont (13.0f); }
int Style::getAlertWindowButtonHeight() { return 32; }

//==============================================================================
Prompt::Prompt (const juce::MessageBoxOptions& options, juce::Component* parent, bool compact, bool safeDefaultIn)
    : juce::AlertWindow (options.getTitle(), options.getMessage(), options.getIconType(), parent),
      safeDefault (safeDefaultIn)
{
    setLookAndFeel (&style);

    const auto count = options.getNumButtons();
    for (int i = 0; i < count; ++i)
        addButton (options.getButtonText (i), resultOfButton (i, count));

    if (! compact)
    {
        // JUCE widens the box to a custom component's width / 0.8.
        widthHolder.setSize (minimumWidth * 8 / 10, 0);
        // The holder is 352 px wide (440 * 8 / 10), which the division by 0.8 brings back to 440.
        // AlertWindow does not take ownership of it, so a member can be passed.
        addCustomComponent (&widthHolder);
    }

    // Must follow the loop that adds the buttons, since the safe default is the last one and its
    // index depends on their number.
    if (auto* button = getDefaultButton())
        button->getProperties().set (workspaceTheme::workspaceGlassProperty, true);
}

Prompt::~Prompt()
{
    setLookAndFeel (nullptr);
}

int Prompt::resultOfButton (int index, int count) noexcept
{
    // Three buttons answer 1, 2, 0 in order and two answer 1, 0. A single button is also the last,
    // so it answers 0.
    return index == count - 1 ? 0 : index + 1;
}

int Prompt::defaultIndex() const
{
    // Without buttons the safe default would be index -1, so callers check the count before using
    // this.
    return safeDefault ? getNumButtons() - 1 : 0;
}

juce::Button* Prompt::getDefaultButton() const
{
    return getNumButtons() > 0 ? getButton (defaultIndex()) : nullptr;
}

void Prompt::focusDefaultButton()
{
    if (auto* button = getDefaultButton())
        button->grabKeyboardFocus();
}

bool Prompt::keyPressed (const juce::KeyPress& key)
{
    const auto count = getNumButtons();
    // A prompt without buttons has no answer to give, so both keys then fall through to
    // AlertWindow.
    if (count > 0 && key.isKeyCode (juce::KeyPress::escapeKey))
    {
        exitModalState (resultOfButton (count - 1, count));
        return true;
    }
    if (count > 0 && key.isKeyCode (juce::KeyPress::returnKey))
    {
        exitModalState (resultOfButton (defaultIndex(), count));
        return true;
    }
    return juce::AlertWindow::keyPressed (key);
}
} // namespace qorm::workspacePrompts
