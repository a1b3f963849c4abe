#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace qorm
{
// A request to fetch a clip's finished result again from the service; the processor
// fills it and a job worker in recovery mode reads it.
struct ProcessedResultRecoveryRequest
{
    juce::var savedResult;                   // the clip's saved local result record
    juce::String accessToken;                // sent as the bearer token
    juce::AudioBuffer<float> clipAudio;      // the unprocessed clip audio (its first clipLength samples)
    juce::AudioBuffer<float> rangeAudio;     // the unprocessed audio of the rendered ARA range
    juce::String clipKey;
    double renderStart = 0.0;                // seconds into the audio source
    double clipOffset = 0.0;                 // seconds; the bound clip's source offset
    bool rangeCaptured = false;
    int clipLength = 0;                      // samples
    int outputChannels = 0;
    double sampleRate = 0.0;
    bool araContext = false;
    juce::String folder;                     // where the recovered file is written
    juce::uint64 jobGeneration = 0;          // processor counters when the request was made
    juce::uint64 recoveryGeneration = 0;
    juce::uint64 takeGeneration = 0;
};

// The recovered audio and its file, shared between the worker and the message thread.
// The file goes with the record unless the processor took it over.
struct RecoveredProcessedFile
{
    juce::AudioBuffer<float> audio;
    juce::String file;
    bool kept = false;
    bool offline = false;                    // the last request failed for want of a connection

    RecoveredProcessedFile() = default;
    RecoveredProcessedFile (const RecoveredProcessedFile&) = delete;
    RecoveredProcessedFile& operator= (const RecoveredProcessedFile&) = delete;

    ~RecoveredProcessedFile()
    {
        if (! kept && file.isNotEmpty())
            juce::File (file).deleteFile();
    }
};
} // namespace qorm
