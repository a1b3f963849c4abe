// What the page's playback, result and portrait commands reach of the editor.
#include "editor/AudioPluginAudioProcessorEditor.h"

#include "editor/EditorHandle.h"
#include "processor/AudioPluginAudioProcessor.h"

namespace qorm
{
void AudioPluginAudioProcessorEditor::requestRemoveBacking() { visualizer.requestRemoveBacking(); }
void AudioPluginAudioProcessorEditor::openAudioSettings() { drawer.openAudioSettings(); }

juce::String AudioPluginAudioProcessorEditor::shownResultPortraitName() const { return visualizer.getPortraitName(); }

void AudioPluginAudioProcessorEditor::showResultPortrait (const juce::String& name, const juce::Image& image,
                                                          const juce::String& url)
{
    // An empty address leaves the remembered one in place, while the name and image are still
    // passed on.
    if (url.isNotEmpty())
        shownPortraitUrl = url;
    visualizer.setVoicePortrait (name, image);
}

// Returns a callback that may outlive the editor. It holds a handle and drops the image if the
// editor has gone. The name and address are copied in, so the image arrives together with the
// request it belongs to, even if another portrait has been shown since.
WorkspacePortraitCache::Completion AudioPluginAudioProcessorEditor::portraitLoadCompletion (const juce::String& name,
                                                                                           const juce::String& url)
{
    return [handle = EditorHandle::forEditor (this), name, url] (juce::Image image)
    {
        if (auto* editor = handle.editor())
            acceptLoadedResultPortrait (*editor, editor->getProcessor(), name, url, image);
    };
}
} // namespace qorm
