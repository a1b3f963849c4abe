#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
class AudioPluginAudioProcessor;
class WorkspaceCommandEditor;

// Puts a clip the workspace keeps (no job id) or one of its runs back into the
// processor as the current clip: original and processed audio, settings, voice,
// price, sliders and blend. The files are decoded here, on the message thread,
// before the processor's lock is taken. Anything that stops the load leaves the
// current clip as it was; the outcome reaches the page through the notice.
void loadStoredClip (WorkspaceCommandEditor& editor, AudioPluginAudioProcessor& processor,
                     const juce::String& clipId, const juce::String& jobId);

// Only an instance that is neither bound to ARA nor a primary instance with a known
// wrapper type loads runs; the others have the page copy a run's settings instead.
bool loadsRuns (const AudioPluginAudioProcessor& processor);

namespace storedClipTexts
{
inline constexpr const char* selectInDaw = "Select this run's clip in your DAW before loading its settings.";
inline constexpr const char* copySettings = "Use Copy settings to edit the selected clip with this run's recipe.";
inline constexpr const char* originalUnavailable = "This clip's original audio is unavailable. Reopen its project or load the original file.";
inline constexpr const char* resultUnavailable = "Original audio loaded. The transformed file is unavailable.";
} // namespace storedClipTexts
} // namespace qorm
