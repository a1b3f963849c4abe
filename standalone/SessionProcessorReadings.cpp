#include "standalone/SessionProcessorReadings.h"

#include "processor/AudioPluginAudioProcessor.h"

#include <algorithm>

namespace qorm
{
bool isSessionTakeRecording (AudioPluginAudioProcessor& processor)
{
    // A stopped take is finished by the recorder, not by a state read.
    if (processor.isCaptureStopped() || processor.isRecordingFinaliserRunning())
        return true;
    const auto snapshot = processor.getClipTimelineSnapshot();
    return std::any_of (snapshot.entries.begin(), snapshot.entries.end(),
                        [] (const ClipTimelineEntry& entry) { return entry.isRecording; })
           || processor.isRecording();
}

bool isSessionBackingTrackLoading (AudioPluginAudioProcessor& processor)
{
    return (bool) processor.getBackingTrackState()["loading"];
}
} // namespace qorm
