#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace qorm
{
class AudioPluginAudioProcessor;

// JUCE's holder of getQORM's device manager and processor, when the processor is
// the holder's own; null in a plug-in, for another instance, or before the holder.
juce::StandalonePluginHolder* standaloneHolderOf (const AudioPluginAudioProcessor& processor) noexcept;
} // namespace qorm
