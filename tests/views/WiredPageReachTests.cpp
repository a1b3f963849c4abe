#include "tests/support/gui/ClipTimelineInspector.h"
#include "tests/support/gui/FakeTimelineProcessor.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using View = ClipTimelineComponent<test::FakeTimelineProcessor>;
using Inspector = ClipTimelineInspector<test::FakeTimelineProcessor>;

// getQORM's view, 800 by 200: the content starts at x = 144 and shows 6.56 s over
// 656 pixels, 100 pixels a second.
struct TouchRig
{
    TouchRig() : processor (test::FakeTimelineProcessor::Mode::standalone)
    {
        processor.storeViewFromOutside (juce::JSON::parse (R"({"start": 0, "span": 6.56, "overview": false, "follow": false})"));
        view = std::make_unique<View> (processor, true, false, 16.0);
        view->setSize (800, 200);
        inspector = std::make_unique<Inspector> (*view);
        inspector->poll();
    }

    double timeAt (float x) const { return inspector->state().start + (x - 144.0) / 656.0 * inspector->state().span; }

    test::FakeTimelineProcessor processor;
    std::unique_ptr<View> view;
    std::unique_ptr<Inspector> inspector;
};

// JUCE hands the view each finger of a touch screen as a source of its own; no Linux
// peer makes touch sources, so the rig gives the view's touch steps the fingers that
// Windows would.
TEST (WiredPage, TwoFingersOnTheTimelineZoomAroundThemAndOneFingerIsLeftToTheMouseSteps)
{
    TouchRig rig;
    const auto& state = rig.inspector->state();
    ASSERT_DOUBLE_EQ (state.span, 6.56);

    EXPECT_FALSE (rig.inspector->touchDown (0, { 300, 100 })) << "one finger drags as the mouse does";
    rig.inspector->beginDrag (test::makeTimelineEntry (1, 1.0, 2.0));
    EXPECT_TRUE (rig.inspector->touchDown (1, { 340, 100 })) << "a second finger starts the pinch";
    EXPECT_FALSE (rig.inspector->dragActive()) << "and ends the first finger's clip drag";

    // Spread from 40 to 80 pixels while their centre moves 20 pixels right: half the
    // span, with the time under the fingers still under them.
    const auto underFingers = rig.timeAt (320.0f);
    EXPECT_TRUE (rig.inspector->touchMove (1, { 380, 100 }));
    EXPECT_NEAR (state.span, 3.28, 1.0e-9);
    EXPECT_NEAR (rig.timeAt (340.0f), underFingers, 1.0e-9);
    EXPECT_TRUE (state.suspended) << "a zoom stops following the playhead";

    // Lifting one finger keeps the gesture until the last one goes: the other one
    // neither pans nor zooms meanwhile.
    const auto start = state.start;
    EXPECT_TRUE (rig.inspector->touchUp (1));
    EXPECT_TRUE (rig.inspector->touchMove (0, { 200, 100 }));
    EXPECT_DOUBLE_EQ (state.start, start);
    EXPECT_NEAR (state.span, 3.28, 1.0e-9);
    EXPECT_TRUE (rig.inspector->touchUp (0));

    EXPECT_FALSE (rig.inspector->touchDown (0, { 300, 100 })) << "the next single finger is the mouse steps' again";
    EXPECT_FALSE (rig.inspector->touchUp (0));
}
} // namespace
} // namespace qorm
