#include "editor/WorkspaceDrawerOverlay.h"
#include "platform/ReducedMotion.h"
#include "standalone/StandaloneAudioSettings.h"
#include "tests/editor/EditorTestHost.h"
#include "tests/editor/WidgetTestSupport.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/gui/ChildWindows.h"
#include "tests/support/gui/ManualAudioDevice.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qorm
{
namespace
{
using Drawer = WorkspaceDrawerOverlay;

// The editor as the drawer sees it: a component in a window, which keeps the drawer
// over itself when it is resized.
struct EditorStandIn : juce::Component
{
    void resized() override
    {
        // DrawerRig sizes the editor before it assigns the drawer, so the first call finds null
        // here. A move that keeps the size does not come through resized() at all.
        if (drawer != nullptr)
            drawer->positionOverHost();
    }
    Drawer* drawer = nullptr;
};

// Fixed answers in place of the system's own setting, so that whether a drawer slides does not
// depend on the machine running the tests.
std::optional<bool> animationsOn() { return true; }
std::optional<bool> animationsOff() { return false; }

// Installs a reader for as long as it lives. The destructor clears the reader rather than putting
// an earlier one back, so once an inner scope ends, an outer one no longer applies either.
struct SystemAnimations
{
    explicit SystemAnimations (detail::AnimationSettingReader reader) { detail::setAnimationSettingReader (reader); }
    ~SystemAnimations() { detail::setAnimationSettingReader (nullptr); }
};

// Builds the default document that tests then alter. Only playbackMode follows the argument;
// format stays "VST3" even for standalone, so a test that depends on the format sets it itself.
juce::var workspaceState (bool standalone)
{
    auto state = test::json (R"({
        "connection": {"canProcess": true},
        "preferences": {"advancedMode": false, "reduceMotion": false, "warnBeforeOverdub": true,
                        "automaticUpdates": true, "updateNotice": "", "size": 2},
        "account": {"username": "singer", "signedIn": true},
        "accountProfile": {"artistName": "Nova"},
        "credits": {"balance": 1200},
        "pluginVersion": "2.0.3",
        "format": "VST3",
        "nativeUpdatesAvailable": true})");
    state.getDynamicObject()->setProperty ("playbackMode", standalone ? "standalone" : "daw");
    return state;
}

// A drawer over an editor in a window, with a provider that answers `document` and
// sinks that record what the drawer sends.
struct DrawerRig
{
    // With shown false the window stays off the desktop, which leaves the drawer nothing to attach
    // to until the test calls show().
    explicit DrawerRig (bool standalone = false, bool shown = true) : document (workspaceState (standalone))
    {
        window.setBounds (100, 100, 640, 400);
        window.addAndMakeVisible (editor);
        editor.setBounds (30, 20, 560, 360);
        editor.drawer = &drawer;
        drawer.host = &editor;
        // The returned var refers to the same underlying object as the member, so a property set
        // by a test is there the next time the drawer asks.
        drawer.stateProvider = [this] { return document; };
        // Commands are kept as one-line text, so the tests compare the whole message, including
        // the order of its properties.
        drawer.onCommand = [this] (const juce::var& c) { commands.push_back (test::oneLine (c)); };
        drawer.onClosed = [this] { ++closes; };
        drawer.onUtility = [this] (const juce::String& d) { utilities.add (d); };
        if (shown)
            show();
    }

    void show()
    {
        window.addToDesktop (0);
        window.setVisible (true);
    }

    // A reference into the document itself, not a copy, so edits reach the drawer. The pointer is
    // null if "preferences" is missing, so a test must not remove that property.
    juce::var& preferences() { return *document.getDynamicObject()->getProperties().getVarPointer ("preferences"); }

    // Opens without a slide, so the drawer can be used at once. The assertion inside only leaves
    // this helper when it fails; the calling test carries on.
    void openNow()
    {
        drawer.setOpen (true, true);
        ASSERT_TRUE (drawer.isOpen());
    }

    // Returns false if the slide is still running at the timeout, so callers that go on to check
    // the end state assert the result.
    bool settle (int timeoutMs = 3000)
    {
        return test::pumpMessagesUntil ([this] { return ! drawer.isAnimating(); }, timeoutMs);
    }

    // Returns a reference, so it has no way to report a missing child except by throwing.
    // GoogleTest turns the exception into a failure and ends that test.
    template <typename T = juce::Component>
    T& find (std::function<bool (T&)> matches)
    {
        if (auto* found = findIn<T> (drawer, matches))
            return *found;
        ADD_FAILURE() << "no such child";
        throw std::runtime_error ("missing child");
    }

    // Depth first, each child before its own descendants, and the first match wins. Visibility is
    // not considered, which lets tests find a hidden row and assert that it is hidden. The root
    // itself is never matched.
    template <typename T>
    T* findIn (juce::Component& root, const std::function<bool (T&)>& matches)
    {
        for (auto* child : root.getChildren())
        {
            if (auto* typed = dynamic_cast<T*> (child); typed != nullptr && matches (*typed))
                return typed;
            if (auto* inner = findIn<T> (*child, matches))
                return inner;
        }
        return nullptr;
    }

    juce::Button& button (const juce::String& text)
    {
        return find<juce::Button> ([&] (juce::Button& b) { return b.getButtonText() == text; });
    }

    // A click as a pointer makes it, delivered through the button's message.
    void click (const juce::String& text)
    {
        // The lookup also finds buttons that are hidden, so the click first requires the button to
        // be showing; a test has to go to the right page beforehand.
        auto& b = button (text);
        ASSERT_TRUE (b.isShowing()) << text;
        b.triggerClick();
        // Long enough to deliver the queued click, and short so that a slide started by it can
        // still be seen running afterwards.
        test::pumpMessagesFor (5);
    }

    // The whole page inside the viewport, so its height is that of the laid-out rows and not of
    // the part that is visible.
    juce::Component& content() { return *find<juce::Viewport> ([] (auto&) { return true; }).getViewedComponent(); }

    // Presses of the pointer on the drawer's own window, at a point of the drawer.
    void press (juce::Point<float> at)
    {
        auto* peer = drawer.getPeer();
        ASSERT_NE (peer, nullptr);
        // Each press is stamped 5000 ms further ahead, the first at now + 5000 and the second at
        // now + 10000, so that two presses are not taken for a double click.
        const auto time = juce::Time::currentTimeMillis() + 5000 * ++presses;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at,
                                juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure, 0.0f, time);
        // A press that closes takes the drawer's window away; the release goes to the editor's.
        if (auto* still = drawer.getPeer() != nullptr ? drawer.getPeer() : window.getPeer())
            still->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {},
                                     juce::MouseInputSource::defaultPressure, 0.0f, time + 10);
    }

    // Declared first so that the reader is in place before the drawer is constructed and is
    // cleared only after the drawer is gone.
    SystemAnimations animations { &animationsOn };
    // The drawer goes before the window it is attached to, as in the editor.
    juce::Component window;
    EditorStandIn editor;
    Drawer drawer;
    // Tests change this in place. For a change made while the drawer is open they call
    // refreshFromState() before looking at the controls.
    juce::var document;
    std::vector<std::string> commands;
    juce::StringArray utilities;
    int closes = 0, presses = 0;
};

TEST (SideDrawer, OpensOnceClosesOnceAndIsAWindowAttachedToTheEditorOnlyWhileShown)
{
    DrawerRig rig;
    EXPECT_FALSE (rig.drawer.isOnDesktop());

    // The first argument of setOpen is the wanted state; the second, when true, skips the slide.
    rig.drawer.setOpen (true, false);
    EXPECT_TRUE (rig.drawer.isOnDesktop());
    EXPECT_TRUE (rig.drawer.isAnimating());
    ASSERT_TRUE (rig.settle());
    EXPECT_FLOAT_EQ (rig.drawer.getProgress(), 1.0f);
    EXPECT_EQ (rig.drawer.getBounds(), juce::Rectangle<int> (30, 20, 560, 360)) << "over the editor, in its window";
    EXPECT_NE (rig.drawer.getPeer()->getStyleFlags() & juce::ComponentPeer::windowIsTemporary, 0);

    rig.drawer.setOpen (true, false);
    EXPECT_FALSE (rig.drawer.isAnimating()) << "a second open does nothing";

    // A close counts as finished only at the end of the slide: that is when onClosed runs and the
    // window leaves the desktop.
    rig.drawer.setOpen (false, false);
    EXPECT_TRUE (rig.drawer.isOnDesktop()) << "still shown while it slides out";
    ASSERT_TRUE (rig.settle());
    EXPECT_EQ (rig.closes, 1);
    EXPECT_FALSE (rig.drawer.isOnDesktop());
    EXPECT_FALSE (rig.drawer.isVisible());

    // Tried both with and without a slide, because neither path may report a second close.
    rig.drawer.setOpen (false, false);
    rig.drawer.setOpen (false, true);
    EXPECT_EQ (rig.closes, 1) << "closing a closed drawer does nothing";
}

TEST (SideDrawer, StaysAboveTheWorkspacePagesOwnWindow)
{
    DrawerRig rig;
    auto* editorWindow = rig.window.getPeer();
    ASSERT_NE (editorWindow, nullptr);
    // The page's native view: a window of its own over the editor.
    juce::Component page;
    page.setBounds (30, 20, 560, 360);
    // Passing the native handle makes the page a child of the editor's window, so it competes with
    // the drawer for the same stacking order.
    page.addToDesktop (0, editorWindow->getNativeHandle());
    page.setVisible (true);
    test::pumpMessagesFor (20);

    rig.openNow();
    test::pumpMessagesFor (20);
    const auto stack = test::childWindowsBottomToTop (editorWindow->getNativeHandle());
    const auto at = [&] (juce::Component& c) { return std::find (stack.begin(), stack.end(), c.getPeer()->getNativeHandle()); };
    // Both must be found before they are compared: a missing drawer would give end(), which is
    // greater than the position of any page found and would pass the check below.
    ASSERT_NE (at (page), stack.end());
    ASSERT_NE (at (rig.drawer), stack.end()) << "a child of the editor's window";
    EXPECT_GT (at (rig.drawer), at (page));
    page.removeFromDesktop();
}

TEST (SideDrawer, SlideEndsOnTheTimerWhenTheDisplayDeliversNoVerticalBlank)
{
    DrawerRig rig;
    // Without the frame clock the drawer's timer is the only thing that can move the slide.
    detail::setDrawerFrameClockAvailable (false);
    rig.drawer.setOpen (true, false);
    EXPECT_LT (rig.drawer.getProgress(), 0.01f);
    // Every tick moves it on, not only the one after the slide's duration.
    const auto moved = test::pumpMessagesUntil ([&] { return rig.drawer.getProgress() > 0.5f; }, 2000);
    // Read straight after the wait: past half way and still animating shows that the timer moves
    // the slide in steps. Results are stored and checked after the clock is switched back on,
    // since a fatal assertion in between would leave it off for later tests.
    const auto midway = rig.drawer.isAnimating();
    const auto ended = rig.settle (2000);
    const auto openProgress = rig.drawer.getProgress();
    rig.drawer.setOpen (false, false);
    const auto closed = rig.settle (2000);
    detail::setDrawerFrameClockAvailable (true);

    EXPECT_TRUE (moved);
    EXPECT_TRUE (midway);
    EXPECT_TRUE (ended);
    EXPECT_FLOAT_EQ (openProgress, 1.0f);
    EXPECT_TRUE (closed);
    EXPECT_EQ (rig.closes, 1);
    EXPECT_FALSE (rig.drawer.isOnDesktop());
}

TEST (SideDrawer, EscapeWithoutModifiersAndScrimClicksCloseButSheetClicksDoNot)
{
    DrawerRig rig;
    // Reduced motion lets each close finish at once, so the count at the end needs no settling.
    rig.preferences().getDynamicObject()->setProperty ("reduceMotion", true);
    rig.openNow();

    const auto escape = [] (juce::ModifierKeys m) { return juce::KeyPress (juce::KeyPress::escapeKey, m, 0); };
    for (auto mods : { juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::shiftModifier, juce::ModifierKeys::altModifier })
    {
        // A false result tells JUCE that the key was not used, so it can go on to other handlers.
        EXPECT_FALSE (rig.drawer.keyPressed (escape (mods)));
        EXPECT_TRUE (rig.drawer.isOpen());
    }
    EXPECT_FALSE (rig.drawer.keyPressed (juce::KeyPress ('a')));

    // The sheet is 360 wide and sits at the right edge. In a drawer 560 wide it starts at x = 200,
    // so the presses land at 300, inside it, and at 190, just left of it.
    const auto sheetX = (float) (rig.drawer.getWidth() - 360);
    rig.press ({ sheetX + 100.0f, 300.0f });
    EXPECT_TRUE (rig.drawer.isOpen()) << "a click inside the sheet";
    rig.press ({ sheetX - 10.0f, 300.0f });
    EXPECT_FALSE (rig.drawer.isOpen()) << "a click on the scrim";

    rig.openNow();
    EXPECT_TRUE (rig.drawer.keyPressed (escape ({})));
    EXPECT_FALSE (rig.drawer.isOpen());
    // One close from the scrim and one from Escape; the modified keys and the press inside the
    // sheet added none.
    EXPECT_EQ (rig.closes, 2);
}

TEST (SideDrawer, ReducedMotionFromThePreferenceOrTheSystemJumpsToTheEndAndReportsTheCloseAtOnce)
{
    struct Case
    {
        const char* what;
        bool preference;
        detail::AnimationSettingReader system;
        bool reduced;
    };
    const Case cases[] = {
        { "neither", false, &animationsOn, false },
        { "preference", true, &animationsOn, true },
        { "system", false, &animationsOff, true },
    };
    // Outside the loop, so the device manager outlives the rigs and the panels that refer to it.
    test::ManualAudioSetup devices (48000.0);
    for (const auto& c : cases)
    {
        DrawerRig rig (true);
        // Has to come after the rig, whose own member installs animationsOn; the last reader set
        // is the one in force.
        SystemAnimations system (c.system);
        rig.preferences().getDynamicObject()->setProperty ("reduceMotion", c.preference);
        rig.drawer.createAudioSettings = [&] { return std::make_unique<StandaloneAudioSettings> (devices.manager, nullptr); };
        // Opens the way a user action does, leaving the drawer to decide whether to slide.
        // openNow() would skip the slide in all three cases and prove nothing.
        rig.drawer.openAudioSettings();
        ASSERT_TRUE (rig.drawer.isOpen()) << c.what;
        EXPECT_EQ (rig.drawer.isAnimating(), ! c.reduced) << c.what;
        EXPECT_EQ (rig.drawer.getProgress() == 1.0f, c.reduced) << c.what;
        ASSERT_TRUE (rig.settle());

        rig.click ("Close menu");
        // With the slide on, the click has only started the close, so the count is still 0. With
        // reduced motion it is already 1, and settling below must not add another.
        EXPECT_EQ (rig.closes, c.reduced ? 1 : 0) << c.what;
        EXPECT_EQ (rig.drawer.isAnimating(), ! c.reduced) << c.what;
        rig.settle();
        EXPECT_EQ (rig.closes, 1) << c.what;
    }
}

TEST (SideDrawer, FollowsTheEditorsMovesAndResizesWhileOpen)
{
    DrawerRig rig;
    rig.openNow();
    // The new size runs EditorStandIn::resized(), which repositions the drawer in the same call.
    // At 500 wide the sheet moves to x = 140.
    rig.editor.setBounds (50, 40, 500, 300);
    EXPECT_EQ (rig.drawer.getBounds(), juce::Rectangle<int> (50, 40, 500, 300)) << "resized: at once";
    EXPECT_EQ (rig.drawer.getWidth() - 360, rig.find<Drawer::Sheet> ([] (auto&) { return true; }).getX());

    rig.editor.setTopLeftPosition (10, 12);
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return rig.drawer.getPosition() == juce::Point<int> (10, 12); }, 1000))
        << "moved: by the next tick";
}

//==============================================================================
TEST (SideDrawerActions, HelpAndSupportAsksForSupportOnceTheSlideHasEndedAndOnlyOnce)
{
    DrawerRig rig;
    rig.openNow();
    rig.click ("About QORM");
    rig.click ("Help & support");
    EXPECT_TRUE (rig.utilities.isEmpty()) << "not while it slides";
    // The waiting action is part of the state JSON, so a drawer saved in the middle of a slide can
    // pass it on.
    EXPECT_EQ (rig.drawer.stateJson()["utility"].toString(), "support");
    ASSERT_TRUE (rig.settle());
    // Keeps pumping after the delivery so that a second one would show up in the list.
    test::pumpMessagesFor (150);
    EXPECT_EQ (rig.utilities, juce::StringArray ("support"));
    EXPECT_EQ (rig.drawer.stateJson()["utility"].toString(), "");
    EXPECT_TRUE (rig.commands.empty());
}

TEST (SideDrawerActions, OnlyTheLaterActionRunsAndAnInterruptedOneWaitsForTheNextCompletedClose)
{
    {
        DrawerRig rig;
        rig.openNow();
        rig.click ("Quick tour");
        ASSERT_TRUE (rig.drawer.isAnimating());
        // Reopens halfway through the close, with "tour" still waiting. The later click on Help &
        // support replaces it, and the interrupted close never reports, which is why closes ends
        // at 1.
        rig.drawer.setOpen (true, false);
        rig.click ("About QORM");
        rig.click ("Help & support");
        ASSERT_TRUE (rig.settle());
        test::pumpMessagesFor (50);
        EXPECT_EQ (rig.utilities, juce::StringArray ("support"));
        EXPECT_EQ (rig.closes, 1);
    }
    {
        DrawerRig rig;
        rig.openNow();
        rig.click ("Quick tour");
        rig.drawer.setOpen (true, false);
        ASSERT_TRUE (rig.settle());
        EXPECT_TRUE (rig.utilities.isEmpty()) << "reopened before the slide ended";
        rig.drawer.setOpen (false, false);
        ASSERT_TRUE (rig.settle());
        test::pumpMessagesFor (50);
        EXPECT_EQ (rig.utilities, juce::StringArray ("tour")) << "at the next completed close";
    }
    {
        DrawerRig rig;
        rig.openNow();
        // Runs at the end of the close, before the waiting action is handed over. Reopening here
        // cancels that action.
        rig.drawer.onClosed = [&] { rig.drawer.setOpen (true, true); };
        rig.click ("Quick tour");
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return rig.drawer.isOpen() && ! rig.drawer.isAnimating(); }, 3000));
        test::pumpMessagesFor (50);
        EXPECT_TRUE (rig.utilities.isEmpty()) << "the close reported reopened the drawer";
        // Without the handler the next close can stay closed. If "tour" were still waiting, that
        // close would deliver it.
        rig.drawer.onClosed = nullptr;
        rig.drawer.setOpen (false, true);
        EXPECT_TRUE (rig.utilities.isEmpty()) << "and the action went with that close";
    }
}

TEST (SideDrawerActions, ACloseEndingInTheVerticalBlankCompletesOneMessageLaterAndNotAfterAReopen)
{
    // What happens between the end of the slide and the message that completes the close: nothing,
    // a reopen, or the destruction of the drawer.
    enum class Then { waits, reopens, goes };
    // Covers the early return of a failed assertion; a normal pass already turns the clock back on
    // inside the loop.
    const juce::ScopeGuard frameClockBack { [] { detail::setDrawerFrameClockAvailable (true); } };
    for (const auto then : { Then::waits, Then::reopens, Then::goes })
    {
        // On the heap so that the "goes" case can destroy the rig in mid-test. The count is a
        // local for the same reason: it is read after the rig is gone.
        auto rig = std::make_unique<DrawerRig>();
        int closes = 0;
        rig->drawer.onClosed = [&] { ++closes; };
        detail::setDrawerFrameClockAvailable (false);   // the test delivers the blanks itself
        rig->openNow();
        // Up to the click's own message and no further: on a stalled machine the drawer's
        // timer, the clock without a frame clock, could otherwise end the slide first.
        rig->button ("Quick tour").triggerClick();
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return rig->drawer.isAnimating(); }, 3000));
        // The slide's time passes with no message delivered; the blank then ends it.
        juce::Thread::sleep ((int) Drawer::closingMs + 20);
        // Stands in for the display's blank. The sleep above has used up more than closingMs, so
        // this single call ends the slide and leaves the close to a posted message.
        rig->drawer.frameCallback();
        EXPECT_FALSE (rig->drawer.isAnimating());
        EXPECT_EQ (closes, 0) << "not from inside the blank";
        EXPECT_TRUE (rig->drawer.isOnDesktop());
        if (then == Then::reopens)
            rig->drawer.setOpen (true, true);
        if (then == Then::goes)
            rig.reset();
        test::pumpMessagesFor (30);
        detail::setDrawerFrameClockAvailable (true);

        // Only an undisturbed close completes. After a reopen or a destruction the message still
        // in the queue must have no effect.
        EXPECT_EQ (closes, then == Then::waits ? 1 : 0);
        if (rig == nullptr)
            continue;
        EXPECT_EQ (rig->utilities.size(), then == Then::waits ? 1 : 0);
        EXPECT_EQ (rig->drawer.isOnDesktop(), then == Then::reopens);
    }
}

TEST (SideDrawerActions, SignInAndOutAreSentOnlyAfterTheSlideEnded)
{
    for (const auto signedIn : { true, false })
    {
        DrawerRig rig;
        // An account without signedIn counts as signed out, so "{}" yields the "Sign in" button.
        rig.document.getDynamicObject()->setProperty ("account", test::json (signedIn ? R"({"signedIn": true})" : "{}"));
        rig.openNow();
        const auto caption = signedIn ? "Sign out" : "Sign in";
        // Looked at right after the click's own message: a stalled machine may
        // otherwise let the whole slide pass first.
        rig.button (caption).triggerClick();
        // The wait also ends on a command, so one sent too early fails the checks below instead of
        // running into the timeout.
        ASSERT_TRUE (test::pumpMessagesUntil ([&rig] { return rig.drawer.isAnimating() || ! rig.commands.empty(); }, 3000));
        EXPECT_TRUE (rig.drawer.isAnimating());
        EXPECT_TRUE (rig.commands.empty()) << caption;
        ASSERT_TRUE (rig.settle());
        test::pumpMessagesFor (50);
        ASSERT_EQ (rig.commands.size(), 1u) << caption;
        EXPECT_EQ (rig.commands[0], signedIn ? R"({"version": 1, "action": "signOut"})" : R"({"version": 1, "action": "signIn"})");
    }
}

//==============================================================================
TEST (SideDrawerState, AFreshDrawerAndARoundTripThroughAnotherDrawer)
{
    // No host, provider or window: stateJson() has to work on a drawer that was never attached to
    // anything.
    Drawer fresh;
    EXPECT_EQ (test::oneLine (fresh.stateJson()), R"({"open": false, "page": "menu", "scroll": 0, "utility": ""})");

    DrawerRig first, second;
    first.openNow();
    first.click ("Settings");
    first.find<juce::Viewport> ([] (auto&) { return true; }).setViewPosition (0, 30);
    const auto saved = first.drawer.stateJson();
    EXPECT_EQ (test::oneLine (saved), R"({"open": true, "page": "settings", "scroll": 30, "utility": ""})");

    // The second rig is already on screen, so the state takes effect within the call and can be
    // compared without pumping.
    second.drawer.applyState (saved);
    EXPECT_EQ (test::oneLine (second.drawer.stateJson()), test::oneLine (saved));
}

TEST (SideDrawerState, AStateAppliedBeforeTheEditorIsShownOpensOnceItIs)
{
    DrawerRig rig (false, false);
    rig.drawer.applyState (test::json (R"({"open": true, "page": "settings", "scroll": 40})"));
    // Gives the drawer time to try. With no window to attach to, it has to hold the state back.
    test::pumpMessagesFor (250);
    EXPECT_FALSE (rig.drawer.isOpen()) << "nowhere to show it yet";

    rig.show();
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return rig.drawer.isOpen(); }, 1000));
    EXPECT_EQ (test::oneLine (rig.drawer.stateJson()), R"({"open": true, "page": "settings", "scroll": 40, "utility": ""})");
    test::pumpMessagesFor (250);
    EXPECT_EQ ((int) rig.drawer.stateJson()["scroll"], 40) << "applied once";
}

TEST (SideDrawerState, APendingUtilityIsHandedOnAndTheDrawerStaysClosed)
{
    DrawerRig rig;
    // The utility outweighs "open": it is delivered within the call, as if the close that carried
    // it had just finished, and the page is not shown.
    rig.drawer.applyState (test::json (R"({"open": true, "page": "about", "utility": "tour"})"));
    EXPECT_EQ (rig.utilities, juce::StringArray ("tour"));
    EXPECT_FALSE (rig.drawer.isOpen());
    EXPECT_EQ (rig.drawer.stateJson()["utility"].toString(), "");
}

TEST (SideDrawerState, AnEditorClosedAndReopenedOverTheSamePageOpensTheDrawerAsItWasLeft)
{
    test::EditorHost host;
    host.signIn();
    auto& first = host.open();
    first.addToDesktop (0);
    host.presentPage (true);
    first.getDrawer().setOpen (true, true);
    first.getDrawer().showPage ("about");
    // Kept as text because closing the host ends the life of the first editor, and its drawer
    // cannot be asked afterwards.
    const auto saved = test::oneLine (first.getDrawer().stateJson());
    host.close();

    auto& second = host.open();
    ASSERT_TRUE (second.reusedKeptPageUnchanged());
    second.addToDesktop (0);
    // The restored drawer opens only after the new editor has a window, so this waits instead of
    // checking at once.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return second.getDrawer().isOpen(); }, 1000));
    EXPECT_EQ (test::oneLine (second.getDrawer().stateJson()), saved);
}

//==============================================================================
TEST (SideDrawerPages, TogglesAndTheWindowSizeSendPreferencesThatTheNextRefreshShowsAsTheStateSays)
{
    DrawerRig rig (true);
    rig.openNow();
    rig.click ("Settings");
    // Each value is the opposite of the one in workspaceState(): advancedMode goes from false to
    // true, automaticUpdates from true to false. The standalone rig is needed because a plug-in
    // hides the overdub row.
    const std::pair<const char*, const char*> toggles[] = {
        { "Advanced mode", R"({"version": 1, "action": "preference", "name": "advancedMode", "value": true})" },
        { "Reduce motion", R"({"version": 1, "action": "preference", "name": "reduceMotion", "value": true})" },
        { "Automatic updates", R"({"version": 1, "action": "preference", "name": "automaticUpdates", "value": false})" },
        { "Warn before Overdub", R"({"version": 1, "action": "preference", "name": "warnBeforeOverdub", "value": false})" },
    };
    for (const auto& [name, command] : toggles)
    {
        rig.commands.clear();
        // The toggle follows the document and not the click. The recording sink leaves the
        // document alone, so the button must still show its old value.
        const auto before = rig.button (name).getToggleState();
        rig.click (name);
        ASSERT_EQ (rig.commands.size(), 1u) << name;
        EXPECT_EQ (rig.commands[0], command);
        EXPECT_EQ (rig.button (name).getToggleState(), before) << name << ": the state document did not change";
    }

    rig.commands.clear();
    auto& size = rig.find<juce::ComboBox> ([] (juce::ComboBox& c) { return c.getTitle() == "Window size"; });
    EXPECT_EQ (size.getSelectedId(), 2);
    // A synchronous notification sends the command inside this call, so nothing has to be pumped
    // first.
    size.setSelectedId (3, juce::sendNotificationSync);   // "120%"
    ASSERT_EQ (rig.commands.size(), 1u);
    EXPECT_EQ (rig.commands[0], R"({"version": 1, "action": "preference", "name": "size", "value": 3})");

    rig.preferences().getDynamicObject()->setProperty ("size", 7);
    rig.drawer.refreshFromState();
    EXPECT_EQ (size.getSelectedId(), 0) << "an id outside 1..4 selects nothing";
}

TEST (SideDrawerPages, AboutLinksSendTheirCommandsAndLeaveTheDrawerOpen)
{
    struct Case
    {
        const char* link;
        bool standalone;
        const char* format;
        const char* destination;
    };
    const Case cases[] = {
        { "Privacy policy", false, "VST3", "privacy" },
        { "Terms of use", true, "Standalone", "appleeula" },
        { "Terms of use", false, "VST3", "terms" },
        { "Terms of use", false, "AudioUnitv3", "appleeula" },
        { "Request account deletion", false, "VST3", "delete-account" },
    };
    for (const auto& c : cases)
    {
        DrawerRig rig (c.standalone);
        // Terms of use leads to different destinations by format: "appleeula" for Standalone and
        // AudioUnitv3, "terms" for VST3.
        rig.document.getDynamicObject()->setProperty ("format", c.format);
        rig.openNow();
        rig.click ("About QORM");
        rig.click (c.link);
        ASSERT_EQ (rig.commands.size(), 1u) << c.link;
        EXPECT_EQ (rig.commands[0], juce::String (R"({"version": 1, "action": "utility", "destination": ")") + c.destination + "\"}")
            << c.link << " " << c.format;
        EXPECT_TRUE (rig.drawer.isOpen());
        EXPECT_FALSE (rig.drawer.isAnimating());
    }

    DrawerRig offline;
    offline.document.getDynamicObject()->setProperty ("connection", test::json (R"({"canProcess": false})"));
    offline.openNow();
    // The About page has not been opened here; the search reaches its buttons all the same. Help &
    // support stays enabled without a connection.
    for (auto* link : { "Privacy policy", "Terms of use", "Request account deletion" })
        EXPECT_FALSE (offline.button (link).isEnabled()) << link;
    EXPECT_TRUE (offline.button ("Help & support").isEnabled());
}

TEST (SideDrawerPages, APlugInHasNoAudioSettingsOrOverdubWarningAndTheMenuIsShorter)
{
    for (const auto standalone : { false, true })
    {
        DrawerRig rig (standalone);
        rig.openNow();
        // The audio row accounts for the difference of 64, both in the total height (473 against
        // 409) and in where Settings starts (301 against 237).
        EXPECT_EQ (rig.content().getHeight(), standalone ? 473 : 409);
        EXPECT_EQ (rig.button ("Audio settings").isVisible(), standalone);
        EXPECT_EQ (rig.button ("Settings").getY(), standalone ? 301 : 237);

        rig.click ("Settings");
        EXPECT_EQ (rig.button ("Warn before Overdub").isVisible(), standalone);
        // The overdub row adds 75 to 229, giving 304. Automatic updates adds another 75 and the
        // bottom margin 12, so the totals are 391 standalone and 316 as a plug-in.
        EXPECT_EQ (rig.content().getHeight(), (standalone ? 304 : 229) + 75 + 12);
    }
}

TEST (SideDrawerPages, AnUpdateNoticeMakesAutomaticUpdatesTallerAndWithoutNativeUpdatesItIsGone)
{
    DrawerRig rig;
    rig.openNow();
    rig.click ("Settings");
    EXPECT_EQ (rig.content().getHeight(), 229 + 75 + 12);

    rig.preferences().getDynamicObject()->setProperty ("updateNotice", "Version 2.1 is ready to install.");
    rig.drawer.refreshFromState();
    // The notice adds 44 to the 75 of the row, so the page grows from 316 to 360.
    EXPECT_EQ (rig.content().getHeight(), 229 + 119 + 12);
    auto& notice = rig.find<juce::Label> ([] (juce::Label& l) { return l.getText().startsWith ("Version 2.1"); });
    EXPECT_TRUE (notice.isVisible());
    // The notice sits directly below the normal row, at y = 304, and spans the page. The reference
    // is used again after the next refresh, so a refresh must update the label and not replace it.
    EXPECT_EQ (notice.getBounds(), juce::Rectangle<int> (0, 229 + 75, rig.content().getWidth(), 44));

    rig.document.getDynamicObject()->setProperty ("nativeUpdatesAvailable", false);
    rig.drawer.refreshFromState();
    EXPECT_EQ (rig.content().getHeight(), 229 + 12);
    EXPECT_FALSE (rig.button ("Automatic updates").isVisible());
    EXPECT_FALSE (notice.isVisible());
}

TEST (SideDrawerPages, ALongNameIsCutWithAnEllipsisAndWholeInItsTooltipAndAMissingBalanceIsADash)
{
    DrawerRig rig;
    const juce::String name = "Aurelia Montgomery-Vanderbilt of the Seventeen Harbours";
    rig.document.getDynamicObject()->setProperty ("accountProfile", test::objectWith ("artistName", name));
    rig.document.getDynamicObject()->setProperty ("credits", test::json ("{}"));
    rig.openNow();

    auto& label = rig.find<juce::Label> ([] (juce::Label& l) { return l.getComponentID() == "account-name"; });
    EXPECT_EQ (label.getText(), name);
    EXPECT_EQ (label.getTooltip(), name);
    // If the name fitted the label, nothing would be cut and the image comparison would say
    // nothing about the ellipsis.
    ASSERT_GT (juce::GlyphArrangement::getStringWidth (label.getFont(), name), (float) label.getWidth());

    const auto drawn = test::paintedImage (label);
    // The expected picture: the same text, font and colour in an image of the label's size, with
    // drawText's last argument asking for an ellipsis. Any horizontal squeezing by the label would
    // change the pixels.
    juce::Image cut (juce::Image::ARGB, label.getWidth(), label.getHeight(), true, juce::SoftwareImageType());
    {
        juce::Graphics g (cut);
        g.setColour (label.findColour (juce::Label::textColourId));
        g.setFont (label.getFont());
        g.drawText (name, label.getLocalBounds(), juce::Justification::centredLeft, true);
    }
    EXPECT_TRUE (test::sameImages (drawn, cut)) << "drawn whole-size and cut with an ellipsis, not squeezed";

    const auto& balance = rig.find<Drawer::CreditBalance> ([] (auto&) { return true; });
    EXPECT_EQ (balance.balanceText, juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")));
}

TEST (SideDrawerPages, TheAudioPageNeedsTheStandaloneProgramAndAPanel)
{
    struct Case
    {
        const char* what;
        // factory says whether createAudioSettings is set at all; makesPanel says whether it
        // returns a panel or null.
        bool standalone, factory, makesPanel, opens;
    };
    const Case cases[] = {
        { "plug-in", false, true, true, false },
        { "no factory", true, false, false, false },
        { "factory makes nothing", true, true, false, false },
        { "standalone with a panel", true, true, true, true },
    };
    test::ManualAudioSetup devices (48000.0);
    for (const auto& c : cases)
    {
        DrawerRig rig (c.standalone);
        int made = 0;
        if (c.factory)
            rig.drawer.createAudioSettings = [&]() -> std::unique_ptr<StandaloneAudioSettings>
            {
                // Counted on every call, even one that returns null, so the check at the end
                // catches a second attempt.
                ++made;
                return c.makesPanel ? std::make_unique<StandaloneAudioSettings> (devices.manager, nullptr) : nullptr;
            };
        rig.drawer.openAudioSettings();
        EXPECT_EQ (rig.drawer.isOpen(), c.opens) << c.what;
        if (! c.opens)
            continue;
        EXPECT_EQ (rig.drawer.getPage(), "audio");
        EXPECT_EQ (rig.content().getHeight(), 424 + 16);
        // Leaving the page must keep the panel: opening it again reuses the first one and does not
        // call the factory.
        rig.click ("Back to menu");
        rig.drawer.openAudioSettings();
        EXPECT_EQ (made, 1) << "the panel is made once";
    }
}
} // namespace
} // namespace qorm
