#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace qorm
{
// An earlier render kept with a clip, so that the result the user chose can still be
// played and restored after the clip's own audio moved on.
struct AraRetainedRender
{
    juce::AudioBuffer<float> unprocessed, processed;
    double rate = 44100.0;
    double start = 0.0;   // seconds of modification time at which its audio begins
};

// One host clip as the ARA side keeps it: its audio before and after processing, its
// saved processor state and where it stood when it was taken. Kept per audio
// modification by the document controller, played by the renderers, written by the
// clip synchronisers and stored in the document archive. Times are in seconds.
struct AraArchivedClip
{
    juce::AudioBuffer<float> unprocessed;
    juce::AudioBuffer<float> processed;   // empty while the clip has no result; at `rate`
    juce::String clipId;
    juce::String resultPath;
    juce::String modification;            // persistent ID, filled when stored
    juce::MemoryBlock savedParams;        // binary XML, root "savedParams"
    double rate = 44100.0;
    double sourceStart = 0.0;             // modification time where `unprocessed` begins
    double regionStart = 0.0;             // the region's start in modification time
    double regionDuration = 0.0;          // the region's duration in playback time
    double sourceRate = 0.0;
    double playbackStart = 0.0;           // the region's start on the song's timeline
    int32_t sequenceOrder = -1;           // order index of the region's track, -1 for none
    int64_t sourceSamples = 0;
    int32_t sourceChannels = 0;
    // Read on the audio thread.
    std::atomic<float> blend { 1.0f };
    std::atomic<bool> renderPending { false };
    bool restoredFromArchive = false;
    std::shared_ptr<AraRetainedRender> retained;
};
} // namespace qorm
