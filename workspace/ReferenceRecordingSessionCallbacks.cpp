/*
 * Builds the closures that carry asynchronous answers from the input provider and the recorder
 * back into the session. Each one first resolves its weak reference and compares generations at
 * call time, so a cancel or a new start needs no list of closures to revoke. What passes is
 * forwarded to the session's public bodies.
 */
#include "workspace/ReferenceRecordingSession.h"

namespace qorm
{
namespace
{
// The session these callbacks were made for, while it exists and is still on the
// recording they belong to; a late callback of a closed view or of an earlier
// recording finds none.
ReferenceRecordingSession* currentSession (const juce::WeakReference<ReferenceRecordingSession>& session,
                                           juce::int64 generation)
{
    auto* s = session.get();
    return s != nullptr && s->getGeneration() == generation ? s : nullptr;
}
} // namespace

std::function<bool()> ReferenceRecordingSession::makeStillCurrentCheck (juce::int64 forGeneration)
{
    // True needs both an unmoved generation and an unchanged page signature, so a provider still
    // waiting for the device can give up early.
    return [session = juce::WeakReference<ReferenceRecordingSession> (this), forGeneration]
    {
        auto* s = currentSession (session, forGeneration);
        return s != nullptr && s->isSessionUnchanged();
    };
}

ReferenceRecordingSession::InputReady ReferenceRecordingSession::makeInputReadyCallback (juce::int64 forGeneration)
{
    // A failed result is passed on as well, and the page signature is not compared here.
    return [session = juce::WeakReference<ReferenceRecordingSession> (this), forGeneration] (juce::Result result,
                                                                                           juce::AudioDeviceManager* manager)
    {
        if (auto* s = currentSession (session, forGeneration))
            s->onInputReady (std::move (result), manager);
    };
}

StandaloneReferenceRecorder::Progress ReferenceRecordingSession::makeProgressCallback (juce::int64 forGeneration)
{
    return [session = juce::WeakReference<ReferenceRecordingSession> (this), forGeneration] (double seconds, float level,
                                                                                           bool clipped, const juce::var& peaks)
    {
        auto* s = currentSession (session, forGeneration);
        if (s == nullptr)
            return;
        // Page changes are noticed during recording by this test at each progress report. Failing
        // also cancels, which raises the generation and makes this request's remaining callbacks
        // stale.
        if (s->isSessionUnchanged())
            s->publishProgress ("recording", seconds, level, clipped, peaks);
        else
            s->fail (sessionChangedMessage);
    };
}

StandaloneReferenceRecorder::Finished ReferenceRecordingSession::makeFinishedCallback (juce::int64 forGeneration)
{
    return [session = juce::WeakReference<ReferenceRecordingSession> (this), forGeneration] (juce::String error,
                                                                                           juce::MemoryBlock wav)
    {
        // For a stale request the WAV is simply destroyed with the call's arguments.
        if (auto* s = currentSession (session, forGeneration))
            s->deliverRecording (error, std::move (wav));
    };
}
} // namespace qorm
