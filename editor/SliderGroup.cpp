/*
 * Styles and places two sliders that belong to the editor, together with the group's own labels
 * and icons. The constructor lends them a look-and-feel and makes them children of the group,
 * resized() lays them out, and the destructor takes the look-and-feel back. The sliders must
 * therefore exist for the group's whole life.
 */
#include "editor/SliderGroup.h"

#include "BinaryData.h"

namespace qorm
{
namespace
{
void styleTextBox (juce::Slider& slider)
{
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0xff1c1d1d));
    slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0xff27272a));
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xfff3f1f6));
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    // The false keeps the box editable; only its width is fixed, at 80 pixels, while the height
    // stays as the slider had it.
    slider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 80, slider.getTextBoxHeight());
}
} // namespace

AudioPluginAudioProcessorEditor::SliderGroup::SliderGroup (AudioPluginAudioProcessorEditor& e)
    : editor (e)
{
    auto& transpose = editor.transposeSlider;
    auto& timing = editor.timingSlider;
    transpose.setLookAndFeel (&lookAndFeel);
    timing.setLookAndFeel (&lookAndFeel);

    singleIcon.setImage (juce::ImageCache::getFromMemory (BinaryData::tightnessSingle_png, BinaryData::tightnessSingle_pngSize),
                         juce::RectanglePlacement::centred);
    doubleIcon.setImage (juce::ImageCache::getFromMemory (BinaryData::tightnessDouble_png, BinaryData::tightnessDouble_pngSize),
                         juce::RectanglePlacement::centred);

    // The list type is spelled out because sliders, labels and images have different pointer
    // types, from which auto could not deduce one.
    for (auto* child : std::initializer_list<juce::Component*> { &transpose, &timing, &transposeLabel, &timingLabel,
                                                                 &singleIcon, &doubleIcon, &tightLabel, &looseLabel })
        addAndMakeVisible (child);

    transpose.setValue (0.0, juce::sendNotificationAsync);
    transpose.setTextValueSuffix ("st");
    styleTextBox (transpose);
    styleTextBox (timing);
    for (auto* slider : { &transpose, &timing })
    {
        slider->setColour (juce::Slider::trackColourId, juce::Colour (0xff414144));
        slider->setColour (juce::Slider::thumbColourId, juce::Colour (0xffa5a5ad));
        slider->setColour (juce::Slider::backgroundColourId, juce::Colour (0xff414141));
    }
    // Until the attachments give them the parameters' ranges.
    transpose.setRange (-12.0, 12.0, 1.0);
    // Zero is a legal step of the new range, and listeners hear of a change asynchronously, not
    // inside this constructor.
    transpose.setValue (0.0, juce::sendNotificationAsync);
    timing.setRange (0.0, 100.0, 0.1);

    for (auto* label : { &tightLabel, &looseLabel })
        label->setFont (juce::Font (juce::FontOptions (11.5f)).withExtraKerningFactor (0.05f));
    for (auto* dimmed : std::initializer_list<juce::Component*> { &tightLabel, &looseLabel, &singleIcon, &doubleIcon })
        dimmed->setAlpha (0.75f);
}

AudioPluginAudioProcessorEditor::SliderGroup::~SliderGroup()
{
    // The look-and-feel member dies right after this body while the sliders live on, so they must
    // let go of it first.
    editor.transposeSlider.setLookAndFeel (nullptr);
    editor.timingSlider.setLookAndFeel (nullptr);
}

void AudioPluginAudioProcessorEditor::SliderGroup::resized()
{
    using Track = juce::Grid::TrackInfo;
    using Fr = juce::Grid::Fr;
    using Margin = juce::GridItem::Margin;   // top, right, bottom, left
    // Items fill the single column in order, so their order below is the order on screen. At
    // height 100 the rows are 20, 30, 20 and 30 high; the timing slider's margins of -4 and 10
    // then make it 24 high, from 66 to 90.
    juce::Grid grid;
    grid.templateRows = { Track (Fr (2)), Track (Fr (3)), Track (Fr (2)), Track (Fr (3)) };
    grid.templateColumns = { Track (Fr (1)) };
    grid.items = {
        juce::GridItem (transposeLabel).withMargin (Margin (11.0f, 0.0f, 1.0f, -5.0f)),
        juce::GridItem (editor.transposeSlider).withMargin (Margin (0.0f, 21.0f, 5.0f, 0.0f)),
        juce::GridItem (timingLabel).withMargin (Margin (-7.0f, 0.0f, 0.0f, -5.0f)),
        juce::GridItem (editor.timingSlider).withMargin (Margin (-4.0f, 21.0f, 10.0f, 0.0f)),
    };
    grid.performLayout (getLocalBounds());

    // The end marks sit at the timing track's ends whatever the height.
    const auto w = getWidth();
    // The left marks have fixed positions and the right ones follow the width: at 300 wide the
    // double icon spans 259 to 270.
    singleIcon.setBounds (119, 83, 10, 10);
    doubleIcon.setBounds (w - 41, 82, 11, 11);
    tightLabel.setBounds (84, 81, 45, 16);
    looseLabel.setBounds (w - 81, 81, 45, 16);
}
} // namespace qorm
