// What the document reads of processor state that is not built yet: each the least
// that stands in for it, named after the issue that brings the real one.
#include "workspace/WorkspaceStateBuilder.h"

#include "processor/AudioPluginAudioProcessor.h"

namespace qorm
{
// Placeholder until the saved clips issue: a result covers any clip that is not cut
// from a longer standalone take.
bool WorkspaceStateBuilder::resultCoversClipRange() const
{
    if (! isPrimaryStandaloneProcessor (processor) && ! processor.isStandaloneClip())
        return true;
    const auto range = processor.getClipPlayRange();
    return processor.hasProcessedAudioLoaded() && range.second > range.first
        && processor.getProcessedBuffer().getNumSamples() >= range.second - range.first;
}

// Placeholder until the saved clips issue: the transpose parameter, without the
// clip's own Clone transpose.
double WorkspaceStateBuilder::effectiveTranspose() const
{
    return (double) processor.getParameterState().getRawParameterValue ("transpose")->load();
}

// Placeholder until the export, download and preview requests issue: no microphone
// start is ever pending.
bool WorkspaceStateBuilder::isMicrophonePending() const { return false; }

// Placeholder until the page state issue: the page records no Clone reference yet.
bool WorkspaceStateBuilder::isReferenceRecording() const { return false; }

// Placeholder until the ARA clip following issue: a loaded result is taken as the
// current clip's.
bool WorkspaceStateBuilder::isAraResultCurrent() const { return true; }
} // namespace qorm
