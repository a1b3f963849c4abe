/*
 * Gives out the host's playing state without taking processorLock, and the cps value and the open
 * editor under it.
 */
#include "processor/AudioPluginAudioProcessor.h"

#include "editor/AudioPluginAudioProcessorEditor.h"

namespace qorm
{
bool AudioPluginAudioProcessor::isHostPlaying() const noexcept
{
    // A forced value of 0 or more wins, and 1 alone means playing. A negative one falls back to
    // the timeline, where no snapshot means stopped.
    if (const auto forced = aaxExtensions.playingState(); forced >= 0)
        return forced == 1;
    const auto snapshot = timelineState.read();
    return snapshot.has_value() && snapshot->isPlaying;
}

int AudioPluginAudioProcessor::getCreditsPerSecond() const
{
    const juce::ScopedLock lock (processorLock);
    return cps;
}

void AudioPluginAudioProcessor::setCreditsPerSecond (int creditsPerSecond)
{
    const juce::ScopedLock lock (processorLock);
    cps = creditsPerSecond;
}

AudioPluginAudioProcessorEditor* AudioPluginAudioProcessor::getOpenEditor() const
{
    const juce::ScopedLock lock (processorLock);
    return dynamic_cast<AudioPluginAudioProcessorEditor*> (openEditor);
}
} // namespace qorm
