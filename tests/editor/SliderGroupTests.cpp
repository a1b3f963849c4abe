#include "editor/SliderGroup.h"
#include "tests/editor/EditorTestHost.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInAccountService.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using Group = AudioPluginAudioProcessorEditor::SliderGroup;

TEST (SliderGroupLayout, TheTimingRowsEndMarksKeepTheirPlaceWhateverTheHeight)
{
    test::EditorHost host;
    auto& editor = host.open();
    auto& group = editor.getSliderGroup();

    // Height varies from 60 to 400 while the expected y values stay fixed, even where the group is
    // shorter than the marks' offset of about 82. Width moves the right-hand marks: the double
    // icon starts at 259 for 300 and at 379 for 420.
    const juce::Rectangle<int> sizes[] = { { 0, 0, 300, 60 }, { 0, 0, 300, 160 }, { 0, 0, 420, 400 } };
    for (const auto& size : sizes)
    {
        SCOPED_TRACE (size.toString());
        group.setBounds (size);
        const auto w = size.getWidth();
        EXPECT_EQ (group.getSingleIcon().getBounds(), juce::Rectangle<int> (119, 83, 10, 10));
        EXPECT_EQ (group.getDoubleIcon().getBounds(), juce::Rectangle<int> (w - 41, 82, 11, 11));
        EXPECT_EQ (group.getTightLabel().getBounds(), juce::Rectangle<int> (84, 81, 45, 16));
        EXPECT_EQ (group.getLooseLabel().getBounds(), juce::Rectangle<int> (w - 81, 81, 45, 16));
    }
}

TEST (SliderGroupLayout, NegativeMarginsReachOutOfTheColumnAndTheRow)
{
    test::EditorHost host;
    auto& editor = host.open();
    auto& group = editor.getSliderGroup();
    group.setBounds (0, 0, 300, 100);   // rows of 20, 30, 20 and 30 pixels

    // The rows start at 0, 20, 50 and 70. A left margin of -5 makes a 300-wide column's label 305
    // wide, so its right edge still lands on 300.
    EXPECT_EQ (group.getTransposeLabel().getBounds(), juce::Rectangle<int> (-5, 11, 305, 8));
    EXPECT_EQ (editor.getTransposeSlider().getBounds(), juce::Rectangle<int> (0, 20, 279, 25));
    // Starts 7 pixels above its row at 50 and ends at 70. The slider below starts at 66, 4 pixels
    // above its own row, so the two overlap by 4.
    EXPECT_EQ (group.getTimingLabel().getBounds(), juce::Rectangle<int> (-5, 43, 305, 27));
    EXPECT_EQ (editor.getTimingSlider().getBounds(), juce::Rectangle<int> (0, 66, 279, 24));
}

TEST (SliderGroupStyle, TheSlidersAreTheGroupsAndLookItsWay)
{
    test::EditorHost host;
    auto& editor = host.open();
    auto& group = editor.getSliderGroup();

    for (auto* slider : { &editor.getTransposeSlider(), &editor.getTimingSlider() })
    {
        EXPECT_EQ (slider->getParentComponent(), &group);
        EXPECT_EQ (&slider->getLookAndFeel(), &group.getSliderLookAndFeel());
        EXPECT_EQ (slider->getSliderStyle(), juce::Slider::LinearHorizontal);
        EXPECT_EQ (slider->getTextBoxPosition(), juce::Slider::TextBoxLeft);
        EXPECT_EQ (slider->getTextBoxWidth(), 80);
        EXPECT_TRUE (slider->isTextBoxEditable());
        EXPECT_EQ (slider->findColour (juce::Slider::thumbColourId), juce::Colour (0xffa5a5ad));
    }
    EXPECT_EQ (editor.getTransposeSlider().getTextValueSuffix(), "st");
    EXPECT_EQ (editor.getTimingSlider().getTextValueSuffix(), "");
    // 0.75 x 255 is 191.25, which no byte can hold, hence a tolerance of one step.
    for (auto* dimmed : std::initializer_list<juce::Component*> { &group.getTightLabel(), &group.getLooseLabel(),
                                                                  &group.getSingleIcon(), &group.getDoubleIcon() })
        EXPECT_NEAR (dimmed->getAlpha(), 0.75f, 1.0f / 255.0f);   // kept as 8 bits
    EXPECT_EQ (group.getSingleIcon().getImage().getBounds(), juce::Rectangle<int> (0, 0, 512, 512));
    EXPECT_EQ (group.getDoubleIcon().getImage().getBounds(), juce::Rectangle<int> (0, 0, 557, 512));
}

// Signed out the sliders have their own ranges; the signed-in interface attaches them.
TEST (SliderGroupRanges, TheTimingSliderFollowsItsParameterOnceAttached)
{
    test::StandInAccountService service;
    service.http().on ("GET", "/", [] (const test::RecordedRequest&) { return test::Reply::json (200, "{}"); });
    // Built after the service, whose base URL it takes, and destroyed before it.
    const test::ServiceAddressScope addresses { { service.baseUrl(), "https://qorm.test" } };

    test::EditorHost signedOut;
    auto& before = signedOut.open();
    ASSERT_FALSE (before.isSignedIn());
    EXPECT_EQ (before.getTimingSlider().getRange(), juce::Range<double> (0.0, 100.0));
    EXPECT_DOUBLE_EQ (before.getTimingSlider().getInterval(), 0.1);
    EXPECT_EQ (before.getTransposeSlider().getRange(), juce::Range<double> (-12.0, 12.0));
    EXPECT_DOUBLE_EQ (before.getTransposeSlider().getValue(), 0.0);

    test::EditorHost signedIn;
    signedIn.signIn (service.account().accessToken);
    auto* timing = signedIn.processor->getParameterState().getParameter ("timing");
    // Hosts exchange normalised values, so 30 is converted first. Setting it before the editor
    // opens shows that attaching picks up an existing value.
    timing->setValueNotifyingHost (timing->convertTo0to1 (30.0f));
    auto& after = signedIn.open();
    ASSERT_TRUE (after.isSignedIn());
    EXPECT_EQ (after.getTimingSlider().getRange(), juce::Range<double> (0.0, 50.0));
    EXPECT_NEAR (after.getTimingSlider().getValue(), 30.0, 1.0e-3);
    timing->setValueNotifyingHost (timing->convertTo0to1 (45.0f));
    // Waits on the message loop, so the slider may follow the parameter after the call has
    // returned.
    EXPECT_TRUE (test::pumpMessagesUntil ([&after] { return std::abs (after.getTimingSlider().getValue() - 45.0) < 1.0e-3; }));
}
} // namespace
} // namespace qorm
