// What the document reads of processor state that is not built yet: each the least
// that stands in for it, named after the issue that brings the real one.
#include "workspace/WorkspaceStateBuilder.h"

#include "processor/AudioPluginAudioProcessor.h"

namespace qorm
{
// Placeholder until the export, download and preview requests issue: no microphone
// start is ever pending.
bool WorkspaceStateBuilder::isMicrophonePending() const { return false; }

bool WorkspaceStateBuilder::isReferenceRecording() const { return processor.isReferenceRecordingLocked(); }
} // namespace qorm
