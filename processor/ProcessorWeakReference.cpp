/*
 * Creates the reference where the processor's full type is known, so callers of the header need
 * only the forward declaration.
 */
#include "processor/ProcessorWeakReference.h"

#include "processor/AudioPluginAudioProcessor.h"

namespace qorm
{
juce::WeakReference<AudioPluginAudioProcessor> makeProcessorWeakReference (AudioPluginAudioProcessor& processor)
{
    return juce::WeakReference<AudioPluginAudioProcessor> (&processor);
}
} // namespace qorm
