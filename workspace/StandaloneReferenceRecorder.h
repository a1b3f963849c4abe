#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <vector>

namespace qorm
{
// Records a clone reference from the standalone program's microphone: the first
// active input channel of the device, at most a given length, into memory allocated
// before the device callback is attached. The device callback only copies and updates
// atomics; a message-thread timer reports progress; the finished recording becomes a
// 16-bit mono WAV at the device's rate on a pool job and is handed back on the message
// thread. Message thread, except the device callback.
class StandaloneReferenceRecorder : private juce::AudioIODeviceCallback,
                                    private juce::Timer
{
public:
    // Seconds recorded, the input's peak level since the last report, whether the input
    // has clipped during this recording, and the peaks of the audio since the last report.
    using Progress = std::function<void (double seconds, float level, bool clipped, const juce::var& peaks)>;
    // Called once per recording: an error text (empty on success) and the WAV file.
    using Finished = std::function<void (juce::String error, juce::MemoryBlock wav)>;

    static constexpr double minimumRate = 8000.0, maximumRate = 384000.0;
    static constexpr int progressIntervalMs = 100;
    static constexpr double peakSliceSeconds = 0.02;   // one meter peak per 20 ms of audio
    static constexpr float clipLevel = 0.999f;

    explicit StandaloneReferenceRecorder (juce::ThreadPool& finishPool);
    ~StandaloneReferenceRecorder() override;

    // False when there is no device, its rate is outside 8000..384000 Hz, it has no
    // active input, or the recorder is busy.
    bool start (juce::AudioDeviceManager& deviceManager, int maximumSeconds, Progress progress, Finished finished);

    // Ends a recording early and finishes it with what was recorded.
    void stop();

    // Drops the recording, and the result of a finish already under way.
    void cancel();

    // Recording, or finishing.
    bool isBusy() const noexcept { return capturing.load() || finishing; }

    // The WAV of the samples at the rate; the pool job's work.
    static void runFinishJob (std::vector<float> samples, int count, double sampleRate,
                              juce::WeakReference<StandaloneReferenceRecorder> recorder, juce::int64 generation);

private:
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void timerCallback() override;

    void detach();
    void finish();
    void deliver (const juce::String& error, juce::MemoryBlock wav);

    juce::ThreadPool& pool;
    juce::AudioDeviceManager* deviceManager = nullptr;
    Progress progress;
    Finished finished;
    double sampleRate = 0.0;
    juce::int64 generation = 0;   // a late finish of an older recording is dropped
    bool finishing = false;
    int reportedSamples = 0;

    // Shared with the device callback: the buffer is sized before the callback is
    // attached and left alone until it is detached.
    std::vector<float> samples;
    float* destination = nullptr;
    int capacity = 0;
    std::atomic<int> written { 0 };
    std::atomic<float> peakSinceReport { 0.0f };
    std::atomic<bool> clipped { false }, capturing { false }, interrupted { false };
    static_assert (std::atomic<float>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

    JUCE_DECLARE_WEAK_REFERENCEABLE (StandaloneReferenceRecorder)
    JUCE_DECLARE_NON_COPYABLE (StandaloneReferenceRecorder)
};
} // namespace qorm
