#pragma once

#include "workspace/StandaloneReferenceRecorder.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

namespace qorm
{
// The workspace page's recording of a clone reference from the microphone, in the
// standalone program: one request of the page at a time, from its start to the
// finished WAV handed to the file store, or to its failure or cancellation, each
// reported to the page. A 64-bit generation, raised by every start and every cancel,
// lets late callbacks of an earlier request know they are stale. Message thread.
class ReferenceRecordingSession
{
public:
    using StateProvider = std::function<juce::var()>;
    using InputReady = std::function<void (juce::Result, juce::AudioDeviceManager*)>;
    using InputProvider = std::function<void (std::function<bool()> stillCurrent, InputReady onReady)>;
    using RecordingFlag = std::function<void (bool)>;
    using Emit = std::function<void (const juce::var& payload)>;
    using FileStore = std::function<juce::String (juce::MemoryBlock wav)>;

    static constexpr int defaultMaximumSeconds = 10;
    static constexpr int longMaximumSeconds = 20;   // when the service takes references this long
    static constexpr const char* sessionChangedMessage = "This session changed. Record your reference again.";
    static constexpr const char* busyMessage = "Finish the current task before recording a reference.";

    ReferenceRecordingSession();
    ~ReferenceRecordingSession();

    // The page's request: "start", "stop" or "abort" with its 36-character request id.
    void receive (const juce::var& request, StateProvider state, InputProvider input, RecordingFlag recordingFlag,
                  Emit emit, FileStore store);

    // Stops the page's recording; with report the page is told it was cancelled.
    void cancel (bool report);

    // Reports the message to the page and cancels.
    void fail (const juce::String& message);

    // A request of the page is under way (waiting for the microphone, recording or finishing).
    bool isRecording() const noexcept { return requestId.isNotEmpty(); }

    // Whether the page state still has the signature it had when the request started.
    bool isSessionUnchanged() const;

    // The bodies of the callbacks that the input provider and the recorder call back.
    void publishProgress (const juce::String& phase, double seconds, float level, bool clipped, const juce::var& peaks);
    void onInputReady (juce::Result result, juce::AudioDeviceManager* deviceManager);
    void deliverRecording (const juce::String& error, juce::MemoryBlock wav);

    juce::int64 getGeneration() const noexcept { return generation; }
    int getMaximumSeconds() const noexcept { return maximumSeconds; }   // test seam
    StandaloneReferenceRecorder& getRecorder() noexcept { return recorder; }   // test seam

    // What of the page state a request must keep: document, presentation, clip,
    // account, sign-in, clone upload generation and reference maximum.
    static juce::String signatureOf (const juce::var& state);

    // The callbacks given to the input provider and the recorder for one request. Each
    // holds the session weakly with the generation it was made for, and does nothing
    // once the session is gone or on another request.
    std::function<bool()> makeStillCurrentCheck (juce::int64 forGeneration);
    InputReady makeInputReadyCallback (juce::int64 forGeneration);
    StandaloneReferenceRecorder::Progress makeProgressCallback (juce::int64 forGeneration);
    StandaloneReferenceRecorder::Finished makeFinishedCallback (juce::int64 forGeneration);

private:
    void start (const juce::String& id, const juce::var& pageState, InputProvider input);
    void refuse (const Emit& to, const juce::String& id, const juce::String& message) const;
    void end();

    juce::ThreadPool finishPool;
    StandaloneReferenceRecorder recorder { finishPool };
    juce::int64 generation = 0;
    juce::String requestId, signature;
    int maximumSeconds = defaultMaximumSeconds;
    bool recording = false;   // the microphone is open and the recorder runs
    StateProvider state;
    RecordingFlag recordingFlag;
    Emit emit;
    FileStore store;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ReferenceRecordingSession)
    JUCE_DECLARE_NON_COPYABLE (ReferenceRecordingSession)
};
} // namespace qorm
