#pragma once

#include "editor/AudioPluginAudioProcessorEditor.h"

namespace qorm
{
// The classic bottom panel's middle column: the editor's voice label, "Show Voice
// Library" and "Process". The editor drives both buttons' captions and enabled state
// from the job state; the group only runs their clicks. Message thread only.
class AudioPluginAudioProcessorEditor::MiddleGroup : public juce::Component
{
public:
    explicit MiddleGroup (AudioPluginAudioProcessorEditor& editor);

    ModernButtonAnimated& getProcessButton() noexcept { return processButton; }
    ModernButtonAnimated& getLibraryButton() noexcept { return libraryButton; }

    void resized() override;

    // The Process click: cancels the running job, or checks the clip's Clone reference
    // and price, then starts cloud processing with buildJobSettings.
    void processClicked();
    // Opens the voice library, checking the service first until a check succeeded.
    void voiceLibraryClicked();
    // The job settings of the current clip, the account's token included.
    juce::var buildJobSettings() const;

    static constexpr const char* priceChangedNotice = "The processing price changed. Review the new price.";

private:
    AudioPluginAudioProcessorEditor& editor;
    ModernButtonAnimated processButton { "Process", ModernButtonAnimated::violet };
    ModernButtonAnimated libraryButton { "Show Voice Library", ModernButtonAnimated::grey };

    JUCE_DECLARE_NON_COPYABLE (MiddleGroup)
};
} // namespace qorm
