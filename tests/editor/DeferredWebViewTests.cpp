/*
 * Checks that a holder builds its child view through the given factory once at most, either when
 * first shown or when asked for. The factory lambda counts into a local variable, and the child's
 * visibility and bounds are then compared with the holder's.
 */
#include "editor/DeferredWebView.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
struct CountedView : juce::Component
{
    explicit CountedView (int& made) { ++made; }
};

TEST (DeferredWebView, TheViewIsMadeOnceOnFirstShowingThenFillsAndFollowsItsHolder)
{
    int made = 0;
    juce::Component parent;
    DeferredWebView<CountedView> holder ([&made] { return std::make_unique<CountedView> (made); });
    parent.addChildComponent (holder);
    holder.setBounds (10, 20, 300, 200);
    holder.setVisible (false);

    EXPECT_EQ (made, 0) << "hidden, laid out: still nothing made";
    EXPECT_EQ (holder.made(), nullptr);

    holder.setVisible (true);
    ASSERT_EQ (made, 1);
    ASSERT_NE (holder.made(), nullptr);
    EXPECT_TRUE (holder.made()->isVisible());
    // The view is placed in the holder's own coordinates, so the holder's position of 10, 20 drops
    // out.
    EXPECT_EQ (holder.made()->getBounds(), juce::Rectangle<int> (0, 0, 300, 200));

    holder.setBounds (0, 0, 640, 480);
    EXPECT_EQ (holder.made()->getBounds(), juce::Rectangle<int> (0, 0, 640, 480));
    holder.setVisible (false);
    EXPECT_FALSE (holder.made()->isVisible()) << "the view hides with its holder";
    holder.setVisible (true);
    EXPECT_EQ (&holder.get(), holder.made());
    EXPECT_EQ (made, 1);
}

TEST (DeferredWebView, AViewAskedForWhileHiddenStaysHidden)
{
    int made = 0;
    DeferredWebView<CountedView> holder ([&made] { return std::make_unique<CountedView> (made); });
    holder.setVisible (false);
    holder.setSize (100, 50);

    // Unlike made(), get() creates the view when there is none, even while the holder is hidden.
    auto& view = holder.get();
    EXPECT_EQ (made, 1);
    EXPECT_FALSE (view.isVisible());
    EXPECT_EQ (view.getBounds(), juce::Rectangle<int> (0, 0, 100, 50));
}
} // namespace
} // namespace qorm
