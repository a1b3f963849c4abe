#include "standalone/SessionProcessorReadings.h"

#include "processor/AudioPluginAudioProcessor.h"

namespace qorm
{
// Placeholder until the timeline export issue: the processor's own take flags stand in
// for the live take of the clip timeline snapshot.
bool isSessionTakeRecording (AudioPluginAudioProcessor& processor)
{
    return processor.isRecording() || processor.isCaptureStopped() || processor.isRecordingFinaliserRunning();
}

bool isSessionBackingTrackLoading (AudioPluginAudioProcessor& processor)
{
    return (bool) processor.getBackingTrackState()["loading"];
}
} // namespace qorm
