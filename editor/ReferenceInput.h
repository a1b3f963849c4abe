#pragma once

#include "processor/AudioPluginAudioProcessor.h"
#include "standalone/StandaloneInput.h"

#include <functional>

namespace qorm
{
inline constexpr const char* referenceInputBusyMessage = "Finish the current task before recording a reference.";

// The microphone for the page's reference recording: refused at once while the editor
// has work under way; otherwise nothing may play into the take, so every audition
// stops before getQORM's input is asked for.
inline void provideStandaloneReferenceInput (AudioPluginAudioProcessor& processor, bool busy, std::function<bool()> stillCurrent,
                                             std::function<void (juce::Result, juce::AudioDeviceManager*)> ready)
{
    if (busy)
    {
        if (ready != nullptr)
            ready (juce::Result::fail (referenceInputBusyMessage), nullptr);
        return;
    }
    processor.stopClipAudition();
    processor.pauseVocalPreview();
    requestStandaloneReferenceInput (processor, std::move (stillCurrent), std::move (ready));
}
} // namespace qorm
