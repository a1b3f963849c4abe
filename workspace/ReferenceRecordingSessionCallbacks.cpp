#include "workspace/ReferenceRecordingSession.h"

namespace qorm
{
// Placeholders until the library preview issue joins the input provider and the
// recorder back to the session: nothing they report reaches it yet.
std::function<bool()> ReferenceRecordingSession::makeStillCurrentCheck (juce::int64)
{
    return [] { return false; };
}

ReferenceRecordingSession::InputReady ReferenceRecordingSession::makeInputReadyCallback (juce::int64)
{
    return [] (juce::Result, juce::AudioDeviceManager*) {};
}

StandaloneReferenceRecorder::Progress ReferenceRecordingSession::makeProgressCallback (juce::int64)
{
    return [] (double, float, bool, const juce::var&) {};
}

StandaloneReferenceRecorder::Finished ReferenceRecordingSession::makeFinishedCallback (juce::int64)
{
    return [] (juce::String, juce::MemoryBlock) {};
}
} // namespace qorm
