/*
 * Finds the running standalone holder and hands it out only for the one processor it owns,
 * compared by address.
 */
#include "standalone/StandaloneHolder.h"

#include "processor/AudioPluginAudioProcessor.h"

namespace qorm
{
juce::StandalonePluginHolder* standaloneHolderOf (const AudioPluginAudioProcessor& processor) noexcept
{
    auto* holder = juce::StandalonePluginHolder::getInstance();
    return holder != nullptr && holder->processor.get() == &processor ? holder : nullptr;
}
} // namespace qorm
