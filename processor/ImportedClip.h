#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace qorm
{
// An audio file the user brings in, on its way to becoming a clip: what the decode
// needs of the processor, taken on the message thread, and what the decode made, on
// whatever thread it ran.
struct ClipImportRequest
{
    juce::File file;
    juce::String keepCopyAs;   // the label of a copy to keep, for a file that is about to go
    double sampleRate = 0.0;
    double maxSeconds = -1.0;
    bool secondary = false;
};

struct ImportedClip
{
    juce::AudioBuffer<float> audio;
    std::shared_ptr<juce::AudioBuffer<float>> timelineCopy;   // the same samples, for the timeline
    juce::String sourcePath;
    double sampleRate = 0.0;    // the rate it was decoded at
    juce::String error;         // the decoder's reason for nothing
    bool isCopy = false;        // sourcePath is the copy made to keep
    bool copyFailed = false;    // the copy to keep could not be written
};
} // namespace qorm
