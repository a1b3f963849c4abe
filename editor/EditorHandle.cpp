/*
 * Pairs a weak reference to the editor component with its shared alive flag, so that deferred work
 * gets null instead of an editor under destruction.
 */
#include "editor/EditorHandle.h"

#include "editor/AudioPluginAudioProcessorEditor.h"

namespace qorm
{
EditorHandle::EditorHandle (juce::Component* editorComponent, std::shared_ptr<std::atomic<bool>> aliveFlag)
    : component (editorComponent), alive (std::move (aliveFlag))
{
}

EditorHandle EditorHandle::forEditor (AudioPluginAudioProcessorEditor* editor)
{
    if (editor == nullptr)
        return {};
    return { editor, editor->getAliveFlag() };
}

AudioPluginAudioProcessorEditor* EditorHandle::editor() const
{
    if (! isAlive())
        return nullptr;
    // The reference is to the base component, so the cast recovers the editor type.
    return dynamic_cast<AudioPluginAudioProcessorEditor*> (component.get());
}
} // namespace qorm
