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

    juce::Label& getTransposeLabel() noexcept { return transposeLabel; }
    juce::Label& getTimingLabel() noexcept { return timingLabel; }
    juce::Label& getTightLabel() noexcept { return tightLabel; }
    juce::Label& getLooseLabel() noexcept { return looseLabel; }
    juce::ImageComponent& getSingleIcon() noexcept { return singleIcon; }
    juce::ImageComponent& getDoubleIcon() noexcept { return doubleIcon; }
    CustomPluginLookAndFeel& getSliderLookAndFeel() noexcept { return lookAndFeel; }

private:
    AudioPluginAudioProcessorEditor& editor;
    CustomPluginLookAndFeel lookAndFeel;
    juce::Label transposeLabel { " ", "Transpose" }, timingLabel { " ", "Timing" };
    juce::Label looseLabel { " ", "Loose" }, tightLabel { " ", "Tight" };
    juce::ImageComponent singleIcon, doubleIcon;

    JUCE_DECLARE_NON_COPYABLE (SliderGroup)
};
} // namespace qorm
