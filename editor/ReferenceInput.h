#pragma once

#include "processor/AudioPluginAudioProcessor.h"
#include "standalone/StandaloneInput.h"
#include "workspace/ReferenceRecordingSession.h"

#include <functional>

namespace qorm
{
// The microphone for the page's reference recording: refused at once while the editor
// has work under way; otherwise nothing may play into the take, so every audition
// stops before getQORM's input is asked for.
inline void provideStandaloneReferenceInput (AudioPluginAudioProcessor& processor, bool busy, std::function<bool()> stillCurrent,
                                             std::function<void (juce::Result, juce::AudioDeviceManager*)> ready)
{
    if (busy)
    {
        if (ready != nullptr)
            ready (juce::Result::fail (ReferenceRecordingSession::busyMessage), nullptr);
        return;
    }
    processor.stopClipAudition();
    processor.pauseVocalPreview();
    requestStandaloneReferenceInput (processor, std::move (stillCurrent), std::move (ready));
}
} // namespace qorm
