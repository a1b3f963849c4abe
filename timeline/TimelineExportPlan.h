#pragma once

#include "timeline/VocalLaneSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace qorm
{
// What a timeline WAV export renders, made on the message thread and then moved into
// the export job. The callbacks hold shared references to the audio they read, so the
// timeline may change its clips meanwhile; the clip callback notices that and fails.
struct TimelineExportPlan
{
    double sampleRate = 0.0;
    VocalLaneSettings vocalLane;
    bool clipExport = false;
    int64_t lengthSamples = 0;        // of timeline, before any effect tail
    int64_t contentEndSamples = -1;   // end of the last clip's audio; negative: lengthSamples

    // Adds the backing track into a block that starts at the sample.
    std::function<void (juce::AudioBuffer<float>&, int64_t)> renderBacking;
    // Writes the clips into a block; a failure stops the export with its message.
    std::function<juce::Result (juce::AudioBuffer<float>&, int64_t, juce::Thread&)> renderClips;
};

// One clip as the export plays it, positions in samples of the export.
struct TimelineExportClip
{
    juce::String clipId;
    uint64_t audioRevision = 0;      // when the plan was made
    int64_t startSample = 0;         // relative to the export's first sample
    int64_t endSample = 0;
    int64_t sourceStartSample = 0;   // where the visible part begins in the unprocessed audio
    int64_t processedStartSample = 0;   // where the processed audio begins, on the unprocessed axis
    int64_t contentEndSamples = 0;
    float blend = 0.0f;
    std::shared_ptr<const juce::AudioBuffer<float>> tuned;   // used in place of the unprocessed audio
};

// Writes (sets, not adds) the clip's samples of a block starting at blockStart: the
// processed audio blended over the source with playback's short fades, and edge fades
// wherever the clip neither starts the export nor ends the content.
void mixExportClip (juce::AudioBuffer<float>& block, int64_t blockStart, const TimelineExportClip& clip,
                    const juce::AudioBuffer<float>& source, const juce::AudioBuffer<float>& processed,
                    int fadeLength) noexcept;

// WAV data is addressed with 32 bits: 715816960 frames of 6 bytes reach 4294901760.
inline constexpr int64_t maxExportFrames = 715816959;

namespace exportMessages
{
inline constexpr const char* nothingToExport = "Add audio to the timeline before exporting.";
inline constexpr const char* tooLong = "This timeline is too long for a WAV file. Move the clips closer together.";
inline constexpr const char* cancelled = "Timeline export cancelled.";
inline constexpr const char* unwritable = "Could not save this file. Choose a writable folder and try again.";
} // namespace exportMessages
} // namespace qorm
