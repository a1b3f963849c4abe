/*
 * Shows why the page cannot be used, as animated bars or as a card with buttons, in a component
 * that moves between the editor and a native window over it. setStatus and setRecoveryActions set
 * which buttons are visible; layout and painting both derive the card from that visibility, so
 * they agree. setRecoveryActions reads the stored status and therefore belongs after setStatus.
 * setShown only records a wish: updatePlacement acts on it, whether called directly, by the
 * editor's component events or by the timer, and updateAnimationTimer starts or stops the ticking
 * to match.
 */
#include "editor/WorkspaceConnectionOverlay.h"

#include "editor/EditorAttachedWindow.h"

#include <cmath>

namespace qorm
{
namespace
{
namespace palette = workspaceTheme::palette;
const juce::Colour warningColour { 0xffe2b781 };
const juce::Colour warningFill { 0x1ae2b781 };

// Offsets inside the card: the top row of buttons, and how far a top row pushes the
// saved-audio section down.
constexpr int buttonRowY = 192, recoveryRowY = 218, topRowShift = 76, buttonHeight = 44, gap = 8;
} // namespace

WorkspaceConnectionOverlay::WorkspaceConnectionOverlay()
{
    retryButton.setComponentID (retryButtonId);
    // Pairs each button with a pointer to its callback member. The member is looked up at click
    // time, so callbacks may be assigned or replaced after construction.
    const std::pair<juce::TextButton*, std::function<void()> WorkspaceConnectionOverlay::*> buttons[] = {
        { &retryButton, &WorkspaceConnectionOverlay::onRetry },
        { &cancelButton, &WorkspaceConnectionOverlay::onCancelJob },
        { &exportOriginalButton, &WorkspaceConnectionOverlay::onExportOriginal },
        { &exportClipButton, &WorkspaceConnectionOverlay::onExportClip },
        { &playButton, &WorkspaceConnectionOverlay::onPlayClip },
    };
    for (auto [button, callback] : buttons)
    {
        button->setLookAndFeel (&recoveryLook);
        button->onClick = [this, callback = callback]
        {
            // An unset callback makes the click do nothing; calling an empty std::function would
            // throw.
            if (this->*callback)
                (this->*callback)();
        };
        // Added hidden; setStatus and setRecoveryActions decide what appears.
        addChildComponent (*button);
    }
}

WorkspaceConnectionOverlay::~WorkspaceConnectionOverlay()
{
    stopTimer();
    if (target != nullptr)
        target->removeComponentListener (this);
    removeFromDesktop();
    for (auto* button : { &retryButton, &cancelButton, &exportOriginalButton, &exportClipButton, &playButton })
        button->setLookAndFeel (nullptr);
}

void WorkspaceConnectionOverlay::attachTo (juce::Component& editor)
{
    // Attaching again first leaves the previous editor, so only one component drives the
    // placement.
    if (target != nullptr)
        target->removeComponentListener (this);
    target = &editor;
    editor.addComponentListener (this);
    updatePlacement();
}

void WorkspaceConnectionOverlay::setStatus (bool opening, bool updateRequired, bool reduceMotion, bool jobRunning,
                                            bool cancelEnabled, bool cancelPending, bool signInOpening)
{
    status = { opening, updateRequired, reduceMotion, jobRunning, signInOpening };
    // Depends on the status stored just above, so that assignment has to come first.
    const auto openingScreen = showsOpeningScreen();

    // With an update required there is nothing to retry, so the button goes away even on the card.
    retryButton.setVisible (! openingScreen && ! updateRequired);
    retryButton.setEnabled (! opening && ! updateRequired);
    // A pending cancellation keeps the button in place, disabled and relabelled, so the user can
    // see that the request was taken.
    cancelButton.setVisible (! openingScreen && jobRunning && (cancelEnabled || cancelPending));
    cancelButton.setEnabled (cancelEnabled);
    cancelButton.setButtonText (cancelEnabled ? "Cancel job" : "Cancellation pending");
    // This only hides them. Once the opening screen ends, it takes a call to setRecoveryActions to
    // bring them back.
    if (openingScreen)
        for (auto* button : { &exportOriginalButton, &exportClipButton, &playButton })
            button->setVisible (false);

    // The new status may change the tick rate, and the changed button visibility moves the rest of
    // the layout, so timer, layout and painting are all renewed.
    updateAnimationTimer();
    resized();
    repaint();
}

void WorkspaceConnectionOverlay::setRecoveryActions (bool originalAvailable, bool clipAvailable, bool playAvailable,
                                                     bool playing, const juce::String& newCaption)
{
    // While the opening screen is up, availability is ignored and all three stay hidden.
    const auto offered = ! showsOpeningScreen();
    exportOriginalButton.setVisible (offered && originalAvailable);
    exportClipButton.setVisible (offered && clipAvailable);
    playButton.setVisible (offered && playAvailable);
    playButton.setButtonText (playing ? "Pause clip" : "Play clip");
    caption = newCaption.substring (0, maxCaptionLength);
    resized();
    repaint();
}

void WorkspaceConnectionOverlay::setTargetArea (juce::Rectangle<int> area)
{
    targetArea = area;
    updatePlacement();
}

//==============================================================================
void WorkspaceConnectionOverlay::updatePlacement()
{
    if (target == nullptr)
        return;

    auto* window = editorAttachedWindow::windowOf (*target);
    if (shown && window != nullptr)
    {
        // The notification is posted, so it runs after this placement has returned. By then the
        // overlay may be deleted, hidden or back in the editor, hence the safe pointer and the
        // repeated checks.
        if (editorAttachedWindow::showOver (*this, *target, *window, targetArea, nativeParent))
            juce::MessageManager::callAsync ([overlay = SafePointer<WorkspaceConnectionOverlay> (this)]
            {
                if (overlay != nullptr && overlay->isOnDesktop() && overlay->isVisible() && overlay->onShownAsWindow)
                    overlay->onShownAsWindow();
            });
        return;
    }
    // Reached when the overlay should be hidden or the editor has no native window yet; a later
    // hierarchy event or tick tries again.
    editorAttachedWindow::returnToEditor (*this, *target, targetArea, nativeParent, shown);
}

bool WorkspaceConnectionOverlay::animates() const noexcept
{
    // An update notice is a card, and reduced motion keeps the bars still; both then tick at the
    // slower placement rate.
    return showsOpeningScreen() && ! status.updateRequired && ! status.reduceMotion;
}

void WorkspaceConnectionOverlay::updateAnimationTimer()
{
    if (! shown)
    {
        stopTimer();
        return;
    }
    // Even a still overlay ticks, to keep its window over the editor's.
    const auto interval = animates() ? animationMs : placementMs;
    // Restarted only when the period changes; otherwise frequent status updates would keep pushing
    // the next tick back.
    if (! isTimerRunning() || getTimerInterval() != interval)
        startTimer (interval);
}

void WorkspaceConnectionOverlay::timerCallback()
{
    updatePlacement();
    if (animates())
    {
        // At 0.045 a tick the sine takes about 140 ticks to come round, roughly 4.6 seconds at 33
        // ms.
        phase += 0.045f;
        repaint();
    }
}

void WorkspaceConnectionOverlay::componentMovedOrResized (juce::Component&, bool, bool) { updatePlacement(); }
void WorkspaceConnectionOverlay::componentVisibilityChanged (juce::Component&) { updatePlacement(); }
void WorkspaceConnectionOverlay::componentParentHierarchyChanged (juce::Component&) { updatePlacement(); }

void WorkspaceConnectionOverlay::componentBeingDeleted (juce::Component& editor)
{
    // Cleared first, so a placement triggered during the teardown does not try to show the overlay
    // over an editor that is going away.
    shown = false;
    setVisible (false);
    removeFromDesktop();
    stopTimer();
    editor.removeComponentListener (this);
    // From here updatePlacement returns at once, until attachTo names another editor.
    target = nullptr;
}

//==============================================================================
juce::Rectangle<int> WorkspaceConnectionOverlay::cardBounds (int width, int height, int recoveryButtons, bool topRow)
{
    // Leaves 24 pixels on each side up to a width of 440: an overlay 800 wide gives 440, one 300
    // wide gives 252, and a tiny one still gives 1.
    const auto w = juce::jlimit (1, 440, width - 48);
    // Each height with buttons ends 8 pixels below the last row. With a top row and three recovery
    // buttons, that row starts at 218 + 76 + 52 = 346 and ends at 390, in a card of 398. A change
    // to the row offsets needs the same change here.
    const auto h = recoveryButtons == 0 ? (topRow ? 244 : 166)
                 : recoveryButtons <= 2 ? (topRow ? 346 : 270)
                                        : (topRow ? 398 : 322);
    // In an overlay too short for the card, the top stays at 8 and the bottom runs out of view.
    return { (width - w) / 2, juce::jmax ((height - h) / 2, 8), w, h };
}

int WorkspaceConnectionOverlay::visibleRecoveryButtons() const
{
    // isVisible reads each button's own flag, so the count is right even while the overlay itself
    // is hidden.
    return (int) exportOriginalButton.isVisible() + (int) exportClipButton.isVisible() + (int) playButton.isVisible();
}

void WorkspaceConnectionOverlay::resized()
{
    const auto topRow = hasTopRow();
    const auto card = cardBounds (getWidth(), getHeight(), visibleRecoveryButtons(), topRow);
    const auto x = card.getX(), y = card.getY(), w = card.getWidth();
    // On a card 440 wide each half is 216, and the second starts at 224.
    const auto half = juce::jmax ((w - gap) / 2, 0);

    // Either top button takes the full width when it is alone and half of it when both show.
    retryButton.setBounds (x, y + buttonRowY, cancelButton.isVisible() ? half : w, buttonHeight);
    if (retryButton.isVisible())
        cancelButton.setBounds (x + half + gap, y + buttonRowY, half, buttonHeight);
    else
        cancelButton.setBounds (x, y + buttonRowY, w, buttonHeight);

    // Collected in a fixed order, so the visible buttons close up and k is a place in the layout,
    // not a particular button.
    juce::Array<juce::TextButton*> recovery;
    for (auto* button : { &exportOriginalButton, &exportClipButton, &playButton })
        if (button->isVisible())
            recovery.add (button);

    const auto rowY = y + recoveryRowY + (topRow ? topRowShift : 0);
    for (int k = 0; k < recovery.size(); ++k)
    {
        // One button fills the row, two share it, and a third gets a full row of its own 52 lower,
        // which is a button's height plus the gap.
        const auto whole = recovery.size() == 1 || k == 2;
        recovery[k]->setBounds (k == 1 ? x + half + gap : x, rowY + (k == 2 ? 52 : 0), whole ? w : half, buttonHeight);
    }
}

//==============================================================================
float WorkspaceConnectionOverlay::barLevel (int index, float barPhase, bool reduceMotion)
{
    // Swings between 0.41 and 0.91. Each bar lags its left neighbour by 0.32 radians, so the wave
    // travels to the right; reduced motion holds all bars at 0.8.
    return reduceMotion ? 0.8f : 0.66f + 0.25f * std::sin (barPhase - 0.32f * (float) index);
}

juce::Rectangle<float> WorkspaceConnectionOverlay::barBounds (int index, float barPhase, bool reduceMotion, int width, int height)
{
    // The same line as in paintOpeningScreen, which places its text below it; the two must change
    // together. In an overlay 600 high it is 179 + 30 = 209.
    const auto top = (float) (juce::jmax ((height - 242) / 2, 8) + 30);
    // The distance from the middle bar shapes the row: full heights fall from 72 in the middle to
    // 20 at the ends, before the level scales them.
    const auto m = std::abs (4 - index);
    const auto h = (float) ((4 - m) * 13 + 20) * barLevel (index, barPhase, reduceMotion);
    // Bars are 5 wide and 11 apart, centred on the overlay, and each grows up and down equally
    // from the line.
    return { (float) width / 2.0f + (float) ((index - 4) * 11) - 2.5f, top - h / 2.0f, 5.0f, h };
}

juce::String WorkspaceConnectionOverlay::cardMessage (const juce::String& text, bool updateRequired, bool jobRunning)
{
    // A caption given by the caller wins over every standard text, and a required update wins over
    // a running job.
    if (text.isNotEmpty())
        return text;
    if (updateRequired)
        return "This workspace needs a newer QORM version. Your audio is safe.";
    if (jobRunning)
        return "Your job keeps its place. QORM will reconnect automatically.";
    return "Your audio is safe. QORM will retry automatically.";
}

void WorkspaceConnectionOverlay::paint (juce::Graphics& g)
{
    g.fillAll (palette::background);
    // A required update shows the card even while the status says opening.
    if (showsOpeningScreen() && ! status.updateRequired)
        paintOpeningScreen (g);
    else
        paintCard (g);
}

void WorkspaceConnectionOverlay::paintOpeningScreen (juce::Graphics& g)
{
    const auto width = getWidth();
    const auto top = juce::jmax ((getHeight() - 242) / 2, 8) + 30;

    for (int i = 0; i < 9; ++i)
    {
        const auto level = barLevel (i, phase, status.reduceMotion);
        // Taller bars are also stronger: the alpha runs from about 0.52 to 0.67 with the level.
        g.setColour (palette::accent.withAlpha (0.4f + 0.3f * level));
        g.fillRoundedRectangle (barBounds (i, phase, status.reduceMotion, width, getHeight()), 2.5f);
    }

    g.setColour (palette::textPrimary);
    g.setFont (workspaceTheme::weightedUiFont (19.0f, 600));
    g.drawText ("Opening your workspace", juce::Rectangle<int> (20, top + 75, width - 40, 28), juce::Justification::centred, true);

    g.setColour (palette::textMuted);
    g.setFont (workspaceTheme::uiFont (13.0f));
    g.drawFittedText ("Preparing your voices, clips and settings.", juce::Rectangle<int> (35, top + 117, width - 70, 44),
                      juce::Justification::centred, 2);
}

void WorkspaceConnectionOverlay::paintCard (juce::Graphics& g)
{
    // Taken from the same inputs as in resized, so the painted card and the placed buttons line
    // up.
    const auto topRow = hasTopRow();
    const auto recovery = visibleRecoveryButtons();
    const auto card = cardBounds (getWidth(), getHeight(), recovery, topRow);
    const auto x = (float) card.getX(), y = (float) card.getY(), w = (float) card.getWidth();
    const auto centre = x + w / 2.0f;

    juce::Path triangle;
    triangle.addTriangle (centre, y + 2.0f, centre + 23.0f, y + 42.0f, centre - 23.0f, y + 42.0f);
    g.setColour (warningFill);
    g.fillPath (triangle);
    g.setColour (warningColour);
    g.strokePath (triangle, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved));
    g.drawLine (centre, y + 15.0f, centre, y + 26.0f, 2.0f);
    g.fillEllipse (centre - 1.5f, y + 32.0f, 3.0f, 3.0f);

    g.setColour (palette::textPrimary);
    g.setFont (workspaceTheme::weightedUiFont (21.0f, 600));
    g.drawText (status.updateRequired ? "Update QORM to continue" : "Workspace unavailable",
                card.withY (card.getY() + 62).withHeight (28), juce::Justification::centred, false);

    g.setColour (palette::textMuted);
    g.setFont (workspaceTheme::uiFont (13.0f));
    // The minimum scale of 1.0 forbids squeezing the letters; text too long for three lines is
    // shortened instead.
    g.drawFittedText (cardMessage (caption, status.updateRequired, status.jobRunning),
                      juce::Rectangle<int> (card.getX() + 8, card.getY() + 103, card.getWidth() - 16, 58),
                      juce::Justification::centred, 3, 1.0f);

    // Without any buttons the card is 166 high, and this line at 173 would fall below it.
    if (topRow || recovery > 0)
    {
        g.setColour (palette::outline);
        g.fillRect (juce::Rectangle<int> (card.getX(), card.getY() + 173, card.getWidth(), 1));
    }

    if (recovery > 0)
    {
        g.setColour (palette::textMuted);
        // The label is 18 high and ends 8 above the first recovery row: at 210 above 218, or at
        // 286 above 294 with a top row.
        g.drawText ("Saved audio",
                    juce::Rectangle<int> (card.getX(), card.getY() + buttonRowY + (topRow ? topRowShift : 0), card.getWidth(), 18),
                    juce::Justification::centredLeft, false);
    }
}

//==============================================================================
void WorkspaceConnectionOverlay::RecoveryLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                                            const juce::Colour& backgroundColour,
                                                                            bool highlighted, bool down)
{
    // All five buttons share this look, so the component ID set in the constructor picks out the
    // retry button; the others get the theme's drawing.
    if (button.getComponentID() != retryButtonId)
    {
        workspaceTheme::LookAndFeel::drawButtonBackground (g, button, backgroundColour, highlighted, down);
        return;
    }

    auto colour = palette::accent;
    if (highlighted || workspaceTheme::showsKeyboardFocus (button))
        colour = colour.brighter (0.05f);
    if (down)
        colour = colour.darker (0.1f);
    // Inset by a pixel on each side, so a button 44 high gives a pill 42 high with fully round
    // ends of radius 21.
    const juce::Rectangle<float> pill (1.0f, 1.0f, (float) juce::jmax (button.getWidth() - 2, 0),
                                       (float) juce::jmax (button.getHeight() - 2, 0));
    g.setColour (colour);
    g.fillRoundedRectangle (pill, pill.getHeight() / 2.0f);
}

void WorkspaceConnectionOverlay::RecoveryLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button,
                                                                      bool highlighted, bool down)
{
    if (button.getComponentID() != retryButtonId)
    {
        workspaceTheme::LookAndFeel::drawButtonText (g, button, highlighted, down);
        return;
    }

    // The pill's fill does not change when disabled, so the fainter text is what shows it.
    g.setColour (button.isEnabled() ? palette::background : palette::background.withMultipliedAlpha (0.5f));
    g.setFont (workspaceTheme::weightedUiFont (13.0f, 600));
    g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
}
} // namespace qorm
