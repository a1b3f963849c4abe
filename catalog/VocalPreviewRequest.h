#pragma once

#include "catalog/RequestClock.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>

namespace qorm
{
// One cloud vocal preview, run on the background pool from its captures alone: the
// excerpt and its metadata go up as one multipart POST, the preview's status is read
// about once a second until it ends, then its audio comes back. A raised cancel flag
// is passed on to the service.
struct VocalPreviewRequest
{
    juce::String token;
    juce::var metadata;                // sent as "metadata.json"
    juce::AudioBuffer<float> excerpt;  // the recorded audio to preview
    double sampleRate = 44100.0;
    std::shared_ptr<std::atomic<bool>> cancel;

    struct Outcome
    {
        int status = 0;                // the last HTTP status
        juce::String previewId, message;
        bool ready = false;
        juce::var allowance;
        double expiresAtMs = 0.0;
        std::shared_ptr<const juce::AudioBuffer<float>> wet, dry;   // at previewRate
    };

    static constexpr double previewRate = 44100.0;
    static constexpr double excerptSeconds = 3.0;
    static constexpr int pollIntervalMs = 1000;
    static constexpr juce::int64 deadlineMs = 660000;
    static constexpr int maxFailedPolls = 3;             // in a row, before giving up
    static constexpr juce::int64 defaultLifetimeMs = 600000;   // without an "expires_at"

    Outcome run (const RequestClock& clock) const;

    // The metadata of a request: its identity, the excerpt's start and the body that
    // buildVocalPreviewRequest made.
    static juce::var makeMetadata (const juce::var& request, const juce::var& body, double startSeconds);
};

namespace previewMessages
{
inline constexpr const char* couldNotStart = "Could not start the vocal preview.";
inline constexpr const char* failed = "Vocal preview failed. Try again.";
inline constexpr const char* couldNotCheck = "Could not check the vocal preview.";
inline constexpr const char* unreadable = "The vocal preview expired or could not be read. Preview again.";
inline constexpr const char* cancelled = "Vocal preview cancelled.";
inline constexpr const char* unfinished = "Unable to complete this request. Please try again.";
inline constexpr const char* noSinging = "Capture audible singing to preview your vocal.";
} // namespace previewMessages
} // namespace qorm
