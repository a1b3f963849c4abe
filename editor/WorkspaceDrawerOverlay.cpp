/*
 * Runs the drawer's life as a window: opening over the host, sliding, closing, and saving or
 * restoring its navigation. setOpen sets the direction and start time, then a vertical blank clock
 * calls advanceAnimation, with a slower timer as backup, until animationFinished settles the
 * drawer or takes its window down. The generation counter, raised on each change of direction,
 * makes a finish posted for an earlier close harmless. Commands leave through deliver, which then
 * reads the state document again. Work that must wait for the window to go is kept in
 * deferredAction.
 */
#include "editor/WorkspaceDrawerOverlay.h"

#include "core/JsonValues.h"
#include "platform/ReducedMotion.h"
#include "standalone/StandaloneAudioSettings.h"

#include <atomic>
#include <cmath>

namespace qorm
{
namespace
{
std::atomic<bool> frameClockAvailable { true };

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

const juce::Array<juce::var> pageNames { "menu", "settings", "audio", "about" };
} // namespace

namespace detail
{
void setDrawerFrameClockAvailable (bool available) noexcept
{
    frameClockAvailable.store (available);
}
} // namespace detail

WorkspaceDrawerOverlay::~WorkspaceDrawerOverlay()
{
    // The members are detached by hand before they are destroyed. The viewport must let go of
    // content, which is destroyed before it, and the look and feel must be cleared because style
    // is a member and goes before the Component base class does.
    setVisible (false);
    vblank.reset();
    stopTimer();
    if (windowSizeBox.isPopupActive())
        windowSizeBox.hidePopup();
    viewport.setViewedComponent (nullptr, false);
    tooltipWindow.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
    glass.reset();
    removeFromDesktop();
}

void WorkspaceDrawerOverlay::setOpen (bool shouldBeOpen, bool immediately)
{
    // A second request in the same direction changes nothing, so asking for an immediate close
    // during a sliding one does not cut the slide short.
    if (shouldBeOpen == open)
        return;

    if (shouldBeOpen)
    {
        auto* hostPeer = host != nullptr ? host->getPeer() : nullptr;
        // Without a native window on the host there is nothing to attach to, and the drawer stays
        // closed.
        if (hostPeer == nullptr)
            return;
        // Makes a finish posted by the previous close stale, so it cannot take down the window
        // being opened.
        ++generation;
        finishPosted = false;
        if (! isOnDesktop())
            addToDesktop (juce::ComponentPeer::windowIsTemporary, hostPeer->getNativeHandle());
        positionOverHost();
        // Reopening during a close finds the window and its glass still there and reuses them.
        if (glass == nullptr || ! glass->isAvailable())
            WindowsWorkspaceGlass::attach (glass, *this);
        // The state must be fresh before showPage, whose layout depends on it.
        refreshFromState();
        showPage ("menu");
        setVisible (true);
        positionOverHost();
        toFront (true);
    }
    else
    {
        ++generation;
        finishPosted = false;
    }

    open = shouldBeOpen;
    animating = true;
    sheet.setEnabled (open);
    // Starts from the present position, so a reversed slide does not jump: a close turned round at
    // 0.4 runs from 0.4 to 1 over the full opening time.
    fromProgress = progress;
    toProgress = open ? 1.0f : 0.0f;
    animationStartMs = nowMs();

    if (immediately)
    {
        progress = toProgress;
        layoutSheet();
        repaint();
        animationFinished();
    }
    else
    {
        // The timer runs beside the frame clock, so a slide still ends if no vertical blanks
        // arrive.
        startTimer (timerMs);
        updateAnimationClock();
        advanceAnimation (animationStartMs);
    }

    if (open && isShowing())
        grabKeyboardFocus();
}

void WorkspaceDrawerOverlay::openUtility (const juce::String& destination)
{
    utility = destination;
    // Runs from animationFinished. Until then utility holds the destination, so a state saved
    // during the close carries it and applyState can hand it on; it is cleared before the callback
    // so that a save made there no longer does.
    deferredAction = [this, destination]
    {
        utility.clear();
        if (onUtility)
            onUtility (destination);
    };
    setOpen (false, shouldReduceMotion());
}

void WorkspaceDrawerOverlay::applyState (const juce::var& drawerState)
{
    if (stateProvider)
        state = stateProvider();

    const auto pendingUtility = drawerState["utility"].toString();
    if (pendingUtility.isNotEmpty())
    {
        // Handed on, not kept: a later save would ask for it again.
        if (onUtility)
            onUtility (pendingUtility);
        return;
    }

    if (! (drawerState["open"].isBool() && (bool) drawerState["open"]))
        return;

    if (host != nullptr && host->getPeer() != nullptr)
    {
        // Cleared before opening, so that the timer does not apply the same state again.
        pendingState = juce::var();
        setOpen (true, true);
        const auto wanted = drawerState["page"].toString();
        if (wanted == "audio")
            openAudioSettings();
        else if (pageNames.contains (wanted))
            showPage (wanted);
        // Must come last, because showPage scrolls back to the top.
        viewport.setViewPosition (0, std::max ((int) drawerState["scroll"], 0));
    }
    else
    {
        // With no native window on the host yet, a private copy is kept and timerCallback tries
        // again once there is one.
        pendingState = drawerState.clone();
        startTimer (timerMs);
    }
}

juce::var WorkspaceDrawerOverlay::stateJson() const
{
    auto document = std::make_unique<juce::DynamicObject>();
    document->setProperty ("open", open);
    document->setProperty ("page", page);
    document->setProperty ("scroll", viewport.getViewPositionY());
    document->setProperty ("utility", utility);
    return juce::var (document.release());
}

void WorkspaceDrawerOverlay::sendAction (const juce::String& action, const juce::String& key, const juce::var& value)
{
    auto command = std::make_unique<juce::DynamicObject>();
    command->setProperty ("version", 1);
    command->setProperty ("action", action);
    // An empty key leaves the value out: "signOut" alone gives {"version": 1, "action":
    // "signOut"}.
    if (key.isNotEmpty())
        command->setProperty (juce::Identifier (key), value);
    deliver (juce::var (command.release()));
}

void WorkspaceDrawerOverlay::setPreference (const juce::String& name, const juce::var& value)
{
    auto command = std::make_unique<juce::DynamicObject>();
    command->setProperty ("version", 1);
    command->setProperty ("action", "preference");
    command->setProperty ("name", name);
    command->setProperty ("value", value);
    deliver (juce::var (command.release()));
}

void WorkspaceDrawerOverlay::deliver (const juce::var& command)
{
    if (onCommand)
        onCommand (command);
    // Reading the state back makes the controls show what was actually stored, so a toggle whose
    // change was not taken up returns to its old position.
    refreshFromState();
}

void WorkspaceDrawerOverlay::positionOverHost()
{
    if (host == nullptr || ! host->isShowing() || ! isOnDesktop())
        return;
    // A window attached to another is placed within its parent, not on the screen.
    auto* top = host->getTopLevelComponent();
    setBounds (top->getLocalArea (host.getComponent(), host->getLocalBounds()));
}

bool WorkspaceDrawerOverlay::shouldReduceMotion() const
{
    // The preference can only add to the system setting: switched off or missing, it leaves the
    // decision to the system.
    const auto preference = state["preferences"]["reduceMotion"];
    if (! preference.isVoid() && (bool) preference)
        return true;
    return systemPrefersReducedMotion();
}

bool WorkspaceDrawerOverlay::isSignedIn() const
{
    return (bool) state["account"]["signedIn"];
}

//==============================================================================
void WorkspaceDrawerOverlay::updateAnimationClock()
{
    // A posted finish will drop the clock itself, outside the clock's callback, so it is left
    // alone until then.
    if (finishPosted)
        return;
    if (! animating)
    {
        vblank.reset();
        return;
    }
    if (vblank == nullptr && frameClockAvailable.load())
        vblank = std::make_unique<juce::VBlankAttachment> (this, [this] { frameCallback(); });
}

void WorkspaceDrawerOverlay::frameCallback()
{
    const SafePointer<WorkspaceDrawerOverlay> alive (this);
    // The former value is put back instead of false, so a nested call cannot clear the flag for
    // the outer one. The member is touched just if the drawer still exists.
    const auto wasInCallback = inVBlankCallback;
    inVBlankCallback = true;
    advanceAnimation (nowMs());
    if (alive != nullptr)
        inVBlankCallback = wasInCallback;
}

void WorkspaceDrawerOverlay::advanceAnimation (double now)
{
    if (! animating)
    {
        updateAnimationClock();
        return;
    }
    const auto duration = open ? openingMs : closingMs;
    // Clamped, so a late frame lands on the target instead of passing it. The curve starts fast
    // and ends slowly: 90 ms into an opening from zero, t is 0.5 and progress is already 1 - 0.5^4
    // = 0.9375.
    const auto t = juce::jlimit (0.0, 1.0, (now - animationStartMs) / duration);
    const auto eased = 1.0 - std::pow (1.0 - t, 4.0);
    progress = fromProgress + (float) eased * (toProgress - fromProgress);
    layoutSheet();
    repaint();
    if (t >= 1.0)
        animationFinished();
}

void WorkspaceDrawerOverlay::animationFinished()
{
    animating = false;

    if (open)
    {
        // The timer goes on while the drawer is open, to follow the host's position and refresh
        // the state.
        startTimer (timerMs);
        updateAnimationClock();
        return;
    }

    if (inVBlankCallback)
    {
        // The clock and the window cannot go from inside the clock's own callback.
        stopTimer();
        if (finishPosted)
            return;
        finishPosted = true;
        juce::MessageManager::callAsync ([alive = SafePointer<WorkspaceDrawerOverlay> (this), posted = generation]
        {
            // A drawer reopened since the post has a new generation, and this call then does
            // nothing.
            if (alive != nullptr && ! alive->open && alive->finishPosted && alive->generation == posted)
            {
                alive->finishPosted = false;
                alive->animationFinished();
            }
        });
        return;
    }

    vblank.reset();
    stopTimer();
    glass.reset();
    setVisible (false);
    removeFromDesktop();

    // Both callbacks are taken out of the members first, since onClosed may delete the drawer or
    // open it again. The action captures this, so it runs only if the drawer still exists and has
    // neither reopened nor begun another cycle.
    const auto closed = onClosed;
    auto action = std::move (deferredAction);
    deferredAction = nullptr;
    const auto closedGeneration = generation;
    const SafePointer<WorkspaceDrawerOverlay> alive (this);
    if (closed)
        closed();
    if (alive != nullptr && ! open && generation == closedGeneration && action)
        action();
}

void WorkspaceDrawerOverlay::layoutSheet()
{
    // At progress 0 the sheet lies just beyond the right edge, at 1 fully inside: with a width of
    // 1000 and a sheet of 360, progress 0.5 puts it at x = 820.
    sheet.setTopLeftPosition (getWidth() - juce::roundToInt ((float) sheet.getWidth() * progress), 0);
    if (glass != nullptr)
        glass->setCaptureArea (sheet.getBounds());
}

void WorkspaceDrawerOverlay::timerCallback()
{
    // Passes a copy because applyState clears pendingState while it is still reading its argument.
    if (isJsonObject (pendingState) && host != nullptr && host->getPeer() != nullptr)
        applyState (pendingState.clone());

    positionOverHost();

    const auto now = nowMs();
    if (now - lastRefreshMs > 100.0)
    {
        lastRefreshMs = now;
        refreshFromState();
    }

    const auto duration = open ? openingMs : closingMs;
    // Steps in when there is no frame clock, or when the slide's time is up and the clock has not
    // finished it.
    if (animating && (vblank == nullptr || now - animationStartMs >= duration))
        advanceAnimation (now);
}

//==============================================================================
void WorkspaceDrawerOverlay::paint (juce::Graphics& g)
{
    const auto sheetBounds = sheet.getBounds();
    {
        const juce::Graphics::ScopedSaveState saved (g);
        // Keeps the scrim off the sheet's own area; the saved state lifts this clip again before
        // the edge shadow is drawn.
        g.excludeClipRegion (sheetBounds);
        // 136 of 255 when fully open.
        const auto scrim = juce::roundToInt (255.0f * juce::jlimit (0.0f, 1.0f, 0.533333f * progress));
        g.fillAll (juce::Colour (0x07070c).withAlpha ((juce::uint8) scrim));
    }

    const auto x = (float) sheetBounds.getX();
    const auto shade = juce::roundToInt (255.0f * juce::jlimit (0.0f, 1.0f, 0.25f * progress));
    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, x - 45.0f, 0.0f,
                                             juce::Colours::black.withAlpha ((juce::uint8) shade), x, 0.0f, false));
    g.fillRect (juce::Rectangle<float> (x - 45.0f, 0.0f, 45.0f, (float) getHeight()));
}

bool WorkspaceDrawerOverlay::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Escape with Shift, Ctrl or Alt is passed on as unhandled.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
    {
        setOpen (false, shouldReduceMotion());
        return true;
    }
    return false;
}

void WorkspaceDrawerOverlay::mouseDown (const juce::MouseEvent& e)
{
    if (e.x < sheet.getX())
        setOpen (false, shouldReduceMotion());
}

std::unique_ptr<juce::AccessibilityHandler> WorkspaceDrawerOverlay::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::dialogWindow);
}
} // namespace qorm
