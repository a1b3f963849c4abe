#pragma once

#include "editor/AudioPluginAudioProcessorEditor.h"

namespace qorm
{
// The classic bottom panel's right-hand column: the editor's transpose and timing
// sliders with their labels and the timing row's end marks. The sliders stay the
// editor's (its attachments bind them to the parameters); the group styles and
// places them and lends them its look-and-feel.
class AudioPluginAudioProcessorEditor::SliderGroup : public juce::Component
{
public:
    explicit SliderGroup (AudioPluginAudioProcessorEditor& editor);
    ~SliderGroup() override;

    void resized() override;

    juce::Label& getTransposeLabel() noexcept { return transposeLabel; }   // test seam
    juce::Label& getTimingLabel() noexcept { return timingLabel; }   // test seam
    juce::Label& getTightLabel() noexcept { return tightLabel; }   // test seam
    juce::Label& getLooseLabel() noexcept { return looseLabel; }   // test seam
    juce::ImageComponent& getSingleIcon() noexcept { return singleIcon; }   // test seam
    juce::ImageComponent& getDoubleIcon() noexcept { return doubleIcon; }   // test seam
    CustomPluginLookAndFeel& getSliderLookAndFeel() noexcept { return lookAndFeel; }   // test seam

private:
    AudioPluginAudioProcessorEditor& editor;
    CustomPluginLookAndFeel lookAndFeel;
    juce::Label transposeLabel { " ", "Transpose" }, timingLabel { " ", "Timing" };
    juce::Label looseLabel { " ", "Loose" }, tightLabel { " ", "Tight" };
    juce::ImageComponent singleIcon, doubleIcon;

    JUCE_DECLARE_NON_COPYABLE (SliderGroup)
};
} // namespace qorm
