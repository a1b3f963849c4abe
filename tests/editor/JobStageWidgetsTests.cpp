/*
 * Checks that setEnabledAndRepaint goes by a component's effective state, parents included, and
 * does nothing when that already matches. A listener counts the enablement changes, so a call with
 * no effect shows as an unchanged count.
 */
#include "cloud/gui/JobStageWidgets.h"

#include <gtest/gtest.h>

namespace
{
struct EnablementCounter : juce::ComponentListener
{
    void componentEnablementChanged (juce::Component&) override { ++enablementChanges; }
    int enablementChanges = 0;
};
} // namespace

TEST (JobStageWidgets, EnablingFollowsTheEffectiveStateAndClearsHighlights)
{
    juce::Component parent;
    juce::TextButton button ("Process");
    parent.addAndMakeVisible (button);
    EnablementCounter counter;
    button.addComponentListener (&counter);

    // Pressed first, so that disabling has a highlight to clear.
    button.setState (juce::Button::buttonDown);
    qorm::setEnabledAndRepaint (button, false);
    EXPECT_FALSE (button.isEnabled());
    EXPECT_EQ (button.getState(), juce::Button::buttonNormal) << "a disabled button is not left pressed";
    EXPECT_EQ (counter.enablementChanges, 1);

    qorm::setEnabledAndRepaint (button, false);
    EXPECT_EQ (counter.enablementChanges, 1) << "nothing to do";

    qorm::setEnabledAndRepaint (button, true);
    EXPECT_TRUE (button.isEnabled());

    // Disabled through its parent: already effectively off, so its own flag stays.
    parent.setEnabled (false);
    // The parent is enabled again before this count is compared, so that must not move it either:
    // the listener hears only of the button's own flag.
    const auto before = counter.enablementChanges;
    qorm::setEnabledAndRepaint (button, false);
    parent.setEnabled (true);
    EXPECT_TRUE (button.isEnabled());
    EXPECT_EQ (counter.enablementChanges, before) << "the button's own flag was left alone";

    button.removeComponentListener (&counter);
}
