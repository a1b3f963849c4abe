/*
 * Shows the credit balance as a card with a grouped number above a caption. setBalance formats the
 * incoming value, compares it with what is on show, and on a change stores both strings, which
 * updateText joins for accessibility and paintButton draws separately. It is a button by type but
 * reports itself as static text.
 */
#include "editor/WorkspaceDrawerOverlay.h"

namespace qorm
{
namespace
{
namespace palette = workspaceTheme::palette;
const juce::Colour lavender { 0xffc0a3f1 };
} // namespace

WorkspaceDrawerOverlay::CreditBalance::CreditBalance() : juce::Button ({})
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    updateText();
}

WorkspaceDrawerOverlay::CreditBalance::~CreditBalance() = default;

juce::String WorkspaceDrawerOverlay::CreditBalance::formatBalance (const juce::var& balance)
{
    if (balance.isVoid())
        return juce::CharPointer_UTF8 ("\xe2\x80\x94");

    // Works on the decimal text, so the balance should be a whole number; refreshFromState casts
    // it to a 64-bit integer first.
    const auto digits = balance.toString();
    const auto firstDigit = digits.startsWithChar ('-') ? 1 : 0;
    juce::String grouped;
    for (int i = 0; i < digits.length(); ++i)
    {
        // A comma goes in wherever a multiple of three characters is left, but not before the
        // first digit. "1234567" gets one with 6 and with 3 left, giving "1,234,567"; in "-123456"
        // the first digit also has 6 left, and the firstDigit test prevents "-,123,456".
        const auto fromEnd = digits.length() - i;
        if (i > firstDigit && fromEnd % 3 == 0)
            grouped << ',';
        grouped << digits[i];
    }
    return grouped;
}

void WorkspaceDrawerOverlay::CreditBalance::setBalance (const juce::var& balance, bool online)
{
    const auto number = formatBalance (balance);
    const auto text = online ? juce::String ("credits remaining")
                             : juce::String (juce::CharPointer_UTF8 ("credits remaining \xc2\xb7 Offline"));
    // The drawer refreshes this card repeatedly, so an unchanged balance must not cause a repaint
    // or a new title.
    if (number == balanceText && text == labelText)
        return;
    balanceText = number;
    labelText = text;
    updateText();
    repaint();
}

void WorkspaceDrawerOverlay::CreditBalance::updateText()
{
    const auto text = balanceText + " " + labelText;
    setButtonText (text);
    setTitle (text);
}

std::unique_ptr<juce::AccessibilityHandler> WorkspaceDrawerOverlay::CreditBalance::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::staticText);
}

void WorkspaceDrawerOverlay::CreditBalance::paintButton (juce::Graphics& g, bool, bool)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // Inset by one pixel so that the outline, which straddles the card's edge, is not cut off by
    // the component's bounds.
    const juce::Rectangle<float> card (1.0f, 1.0f, w - 2.0f, h - 2.0f);
    g.setGradientFill (juce::ColourGradient (lavender.withAlpha ((juce::uint8) 26), 1.0f, 1.0f,
                                             juce::Colours::white.withAlpha ((juce::uint8) 6), w - 1.0f, h - 1.0f, false));
    g.fillRoundedRectangle (card, 16.0f);
    g.setColour (lavender.withAlpha ((juce::uint8) 56));
    g.drawRoundedRectangle (card, 16.0f, 1.0f);

    g.setColour (palette::textPrimary);
    g.setFont (workspaceTheme::weightedUiFont (22.0f, 600));
    g.drawText (balanceText, 17, 12, getWidth() - 70, 29, juce::Justification::centredLeft, true);
    g.setColour (palette::textMuted);
    g.setFont (workspaceTheme::weightedUiFont (11.0f, 400));
    g.drawText (labelText, 17, 43, getWidth() - 34, 17, juce::Justification::centredLeft, true);
}
} // namespace qorm
