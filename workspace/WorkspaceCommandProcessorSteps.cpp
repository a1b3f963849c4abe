#include "workspace/WorkspaceCommandProcessorSteps.h"

#include "processor/AudioPluginAudioProcessor.h"

namespace qorm::commandSteps
{
// Placeholder until the timeline export issue: the binding counts as settled.
bool refreshAraClipBinding (AudioPluginAudioProcessor&) { return true; }

// Placeholder until the timeline export issue: no clip job is cancelled here, so the
// Process button's own cancel runs.
bool cancelClipProcessing (AudioPluginAudioProcessor&) { return false; }
} // namespace qorm::commandSteps
