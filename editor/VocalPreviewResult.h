#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace qorm
{
class AudioPluginAudioProcessor;

// A vocal preview's outcome on the message thread, for the clip it was made of: the
// preview document the page reads and, when it is ready, the audio to play.
struct VocalPreviewResult
{
    juce::String clipId, previewId, message;
    int status = 0;
    bool ready = false;
    std::shared_ptr<const juce::AudioBuffer<float>> wet, dry;
    double sampleRate = 44100.0;
    juce::var allowance;
    double expiresAtMs = 0.0;   // milliseconds since 1970
    double startSeconds = 0.0;  // where the excerpt starts in the clip
    juce::String voice, microphone;
    int transpose = 0;

    void apply (AudioPluginAudioProcessor& processor) const;

    // The page's addresses of the two halves.
    static juce::String resourceFor (const juce::String& previewId, bool wet);
};
} // namespace qorm
