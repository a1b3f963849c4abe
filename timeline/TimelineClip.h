#pragma once

#include "core/SourceTuningSettings.h"
#include "timeline/TimelineProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace qorm
{
// One take or clip of the captured clip timeline. Audio buffers are shared with the
// playback plan, export and views, so a shared buffer is never changed in place: a
// change makes a new buffer.
struct TimelineClip
{
    using SharedAudio = std::shared_ptr<juce::AudioBuffer<float>>;
    using TunedAudio = std::shared_ptr<const juce::AudioBuffer<float>>;   // as the tuning worker made it

    int64_t serial = 0;         // key in the playback plan, the view snapshot and the views' requests
    juce::String id;            // equals the clip id inside savedState
    juce::String name;
    juce::String sourcePath;    // file of the unprocessed audio
    juce::String voiceLabel;
    juce::MemoryBlock savedState;   // the processor's whole state for this clip

    SharedAudio original;       // unprocessed audio at sampleRate
    SharedAudio processed;      // the result at sampleRate; absent or empty without one

    double start = 0.0;         // seconds on the timeline of the first visible sample
    double duration = 0.0;      // visible length in seconds
    double sampleRate = 44100.0;
    double sourceStart = 0.0;        // offset into original where the visible part begins
    double resultSourceStart = 0.0;  // where processed begins, on original's time axis
    bool trimmed = false;
    float blend = 1.0f;
    bool hidden = false;
    bool placed = false;
    bool transient = false;     // hidden and kept only so that undo can bring it back
    bool awaitingTuning = false;
    juce::String pendingParent; // clip whose running job this one waits for
    double parentOffset = 0.0;

    std::unique_ptr<TimelineProcessor> ownProcessor;   // runs this clip's cloud job
    uint64_t audioRevision = 0;
    bool ownsJob = false;

    float tuningAmount = -1.0f;     // negative: follow the global tuning
    int32_t tuningKey = 0;
    juce::String tuningScale { "chromatic" };
    std::optional<SourceTuningSettings> tunedWith;   // what tuned must have been made with
    TunedAudio tuned;
    uint64_t tuningGeneration = 0;  // raised whenever original is replaced or resampled
    bool tuningFailed = false;
};
} // namespace qorm
