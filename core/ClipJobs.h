#pragma once

#include <juce_core/juce_core.h>

// Pure rules on job entries and job-id lists; no lock, only the caller's values.
namespace qorm
{
// The valid job ids of a list, in order: non-empty texts of at most 128 code points
// without line breaks, each once, at most 100. Never null.
juce::var normaliseJobIdList (const juce::var& value);

// The job was recorded for the clip, or its id is one the clip inherited.
bool jobBelongsToClip (const juce::var& job, const juce::String& clipId, const juce::var& inheritedJobIds);

// On a stored workspace object of a clip derived from the source clip: the source
// clip's finished jobs become inherited history, ahead of what was inherited before.
void inheritClipJobs (const juce::var& workspace, const juce::String& sourceClipId);

// When the clip's audio is itself a result file of the workspace, inherits the jobs
// of the clip that produced it. Does nothing once an inherited list is present.
void inheritSourceResultJobs (const juce::var& workspace, const juce::String& clipId, const juce::String& sourcePath);
} // namespace qorm
