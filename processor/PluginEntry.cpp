/*
 * Hands the plug-in wrapper a new processor, which the wrapper then owns.
 */
#include "processor/AudioPluginAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new qorm::AudioPluginAudioProcessor (false);
}
