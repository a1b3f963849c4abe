#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

namespace qorm
{
class AudioPluginAudioProcessorEditor;

// The lifetime-checked reference to the editor that every deferred piece of editor
// work carries (menu and dialog callbacks, background results). The editor's
// destructor clears the shared alive flag first thing, while the component (and so
// the weak reference) still exists; resolving the handle then gives null.
class EditorHandle
{
public:
    EditorHandle() = default;
    // From the two parts a capture took directly: the editor as a component and its
    // alive flag.
    EditorHandle (juce::Component* editorComponent, std::shared_ptr<std::atomic<bool>> aliveFlag);

    // Message thread, while the editor lives (or null).
    static EditorHandle forEditor (AudioPluginAudioProcessorEditor* editor);

    // Message thread only: the editor, or null once it is going or gone.
    AudioPluginAudioProcessorEditor* editor() const;

    // Any thread: whether the editor's alive flag is still set. A pool thread may test
    // this before posting; only editor() says whether the editor can be used.
    bool isAlive() const noexcept { return alive != nullptr && alive->load(); }

private:
    juce::WeakReference<juce::Component> component;
    std::shared_ptr<std::atomic<bool>> alive;
};
} // namespace qorm
