#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
class AudioPluginAudioProcessor;

// What a result step posted to the message thread holds of its processor: it reads
// null once the processor is gone, so the result is dropped.
juce::WeakReference<AudioPluginAudioProcessor> makeProcessorWeakReference (AudioPluginAudioProcessor& processor);
} // namespace qorm
