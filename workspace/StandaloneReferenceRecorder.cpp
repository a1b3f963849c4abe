/*
 * Captures microphone samples into a preallocated buffer and turns them into a WAV off the message
 * thread. The device callback appends samples and publishes their count; the timer reads up to
 * that count, reports meters and ends a full recording. Finishing detaches the callback, moves the
 * buffer into a pool job, and the encoded result returns through the message queue to the finished
 * callback. The buffer may be moved or freed only after detaching, and the generation number
 * rejects results of a recording since cancelled.
 */
#include "workspace/StandaloneReferenceRecorder.h"

#include "core/Wav16.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace qorm
{
namespace
{
constexpr const char* microphoneMessage = "Choose an available microphone, then record again.";

float peakOf (const float* data, int count)
{
    // Both ends of the range count, since the loudest sample may be negative: -0.8 to 0.3 gives
    // 0.8.
    const auto range = juce::FloatVectorOperations::findMinAndMax (data, count);
    return std::max (std::abs (range.getStart()), std::abs (range.getEnd()));
}
} // namespace

StandaloneReferenceRecorder::StandaloneReferenceRecorder (juce::ThreadPool& finishPool) : pool (finishPool) {}

StandaloneReferenceRecorder::~StandaloneReferenceRecorder()
{
    cancel();
}

bool StandaloneReferenceRecorder::start (juce::AudioDeviceManager& manager, int maximumSeconds, Progress progressIn,
                                         Finished finishedIn)
{
    if (isBusy() || maximumSeconds <= 0)
        return false;

    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr)
        return false;
    const auto rate = device->getCurrentSampleRate();
    // The negated range test also rejects a NaN rate. The product is checked against the int
    // maximum because sample positions are ints; 20 s at 384000 Hz is 7,680,000 and fits.
    if (! (rate >= minimumRate && rate <= maximumRate) || device->getActiveInputChannels().isZero()
        || maximumSeconds * rate > std::numeric_limits<int>::max())
        return false;

    ++generation;
    sampleRate = rate;
    capacity = (int) std::ceil (maximumSeconds * rate);
    // Allocated in full here so that the device callback never has to grow it.
    samples.assign ((size_t) capacity, 0.0f);
    destination = samples.data();
    reportedSamples = 0;
    written = 0;
    peakSinceReport = 0.0f;
    clipped = false;
    interrupted = false;
    progress = std::move (progressIn);
    finished = std::move (finishedIn);

    deviceManager = &manager;
    // Set before attaching, because adding the callback makes the manager call
    // audioDeviceAboutToStart, which compares rates only while capturing.
    capturing = true;
    manager.addAudioCallback (this);
    startTimer (progressIntervalMs);
    return true;
}

void StandaloneReferenceRecorder::stop()
{
    if (capturing.load())
        finish();
}

void StandaloneReferenceRecorder::cancel()
{
    // Raised first so that a finish result already queued no longer matches. The finished callback
    // is dropped without being called.
    ++generation;
    detach();
    finishing = false;
    // Swapping with an empty vector releases the memory, which clear() would not.
    std::vector<float>().swap (samples);
    destination = nullptr;
    progress = nullptr;
    finished = nullptr;
}

void StandaloneReferenceRecorder::detach()
{
    stopTimer();
    // Removing waits for a device callback under way, so the buffer is ours afterwards.
    if (capturing.exchange (false) && deviceManager != nullptr)
        deviceManager->removeAudioCallback (this);
}

//==============================================================================
void StandaloneReferenceRecorder::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                                                    float* const* outputChannelData, int numOutputChannels,
                                                                    int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    // The device manager adds what every callback writes; this one plays nothing.
    for (int channel = 0; channel < numOutputChannels; ++channel)
        if (outputChannelData[channel] != nullptr)
            juce::FloatVectorOperations::clear (outputChannelData[channel], numSamples);

    if (! capturing.load (std::memory_order_acquire))
        return;

    const auto at = written.load (std::memory_order_relaxed);
    // The last block is cut to the space left: with capacity 441000 and 440800 written, a block of
    // 512 stores 200 samples.
    const auto count = std::min (numSamples, capacity - at);
    if (count <= 0)
        return;

    const auto* input = numInputChannels > 0 ? inputChannelData[0] : nullptr;
    auto peak = 0.0f;
    if (input != nullptr)
    {
        juce::FloatVectorOperations::copy (destination + at, input, count);
        peak = peakOf (input, count);
    }
    else
    {
        // A missing input is stored as silence, so the recording's length keeps following device
        // time.
        juce::FloatVectorOperations::clear (destination + at, count);
    }

    if (peak >= clipLevel)
        clipped.store (true, std::memory_order_relaxed);
    // The timer may reset the peak to zero between the load and the exchange. A failed exchange
    // reloads the value, and the loop ends once this peak is stored or a louder one is there.
    for (auto seen = peakSinceReport.load (std::memory_order_relaxed);
         peak > seen && ! peakSinceReport.compare_exchange_weak (seen, peak, std::memory_order_relaxed);)
    {
    }
    // Published after the copy with release order; the timer's acquire load then sees finished
    // samples below this count.
    written.store (at + count, std::memory_order_release);
}

void StandaloneReferenceRecorder::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // A device restarted at another rate would give a file at the wrong speed.
    if (capturing.load() && (device == nullptr || device->getCurrentSampleRate() != sampleRate))
        interrupted = true;
}

void StandaloneReferenceRecorder::audioDeviceStopped()
{
    // Detaching clears capturing before it removes the callback, so the stop notice caused by our
    // own removal does not count as an interruption.
    if (capturing.load())
        interrupted = true;
}

//==============================================================================
void StandaloneReferenceRecorder::timerCallback()
{
    // Device notices just set the flag; the recording is ended here, on the message thread, and
    // its partial audio is not delivered.
    if (interrupted.load())
    {
        detach();
        deliver (microphoneMessage, {});
        return;
    }

    const auto count = written.load (std::memory_order_acquire);
    // At 48000 Hz a slice is 960 samples, so 5000 new samples give five peaks and leave 200 for
    // the next report. Once the buffer is full, a shorter tail gets its own peak.
    const auto slice = std::max (1, (int) std::lround (peakSliceSeconds * sampleRate));
    juce::Array<juce::var> peaks;
    while (count - reportedSamples >= slice || (count == capacity && reportedSamples < count))
    {
        const auto n = std::min (slice, count - reportedSamples);
        peaks.add (peakOf (samples.data() + reportedSamples, n));
        reportedSamples += n;
    }

    // The report may cancel or restart the recording.
    const auto recording = generation;
    // Called through a copy, because a cancel inside the report clears the member while it runs.
    if (const auto report = progress)
        report (count / sampleRate, peakSinceReport.exchange (0.0f), clipped.load(), peaks);
    if (generation == recording && capturing.load() && count >= capacity)
        finish();
}

void StandaloneReferenceRecorder::finish()
{
    detach();
    finishing = true;
    const auto count = written.load();
    destination = nullptr;
    // The job owns the samples and takes the rate and generation by value, so the recorder can be
    // cancelled or destroyed while encoding runs.
    pool.addJob ([data = std::move (samples), count, rate = sampleRate,
                  recorder = juce::WeakReference<StandaloneReferenceRecorder> (this), recording = generation]() mutable
                 {
                     runFinishJob (std::move (data), count, rate, recorder, recording);
                 });
    samples.clear();
}

void StandaloneReferenceRecorder::runFinishJob (std::vector<float> data, int count, double rate,
                                                juce::WeakReference<StandaloneReferenceRecorder> recorder,
                                                juce::int64 recording)
{
    auto* channel = data.data();
    // The buffer refers to the vector's memory without copying it, so the vector must stay
    // untouched until encoding is done.
    const juce::AudioBuffer<float> audio (&channel, 1, count);
    auto wav = encodeWav16 (audio, rate);
    const juce::String error = wav.isEmpty() ? microphoneMessage : "";
    data = {};

    juce::MessageManager::callAsync ([recorder, recording, error, wav = std::move (wav)]() mutable
                                     {
                                         // The weak reference is resolved here, on the recorder's
                                         // own thread, not in the pool job.
                                         if (auto* r = recorder.get(); r != nullptr && r->finishing && r->generation == recording)
                                             r->deliver (error, std::move (wav));
                                     });
}

void StandaloneReferenceRecorder::deliver (const juce::String& error, juce::MemoryBlock wav)
{
    finishing = false;
    // The callback is taken out and the state reset before the call, so it may start a new
    // recording at once without its new callbacks being cleared afterwards.
    const auto done = std::exchange (finished, nullptr);
    progress = nullptr;
    if (done != nullptr)
        done (error, std::move (wav));
}
} // namespace qorm
