#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// A local result record ties a finished cloud job to the audio files of one clip on
// this machine: account, job, clip, unprocessed and processed files, and the source
// and settings revisions it was made from. Records come back from saved projects,
// archives and the workspace page, so every reader takes them through this first.
//
// Returns a new object holding only the known keys ("jobId", "clipId", "account",
// "sourcePath", "resultPath", "sourceHash", "sourceRevision", "settingsRevision" as
// text, in that order; then "jobClipId", "araRenderStart", "araRenderDuration" and
// "renderOutputChannels" when they apply), or void when the record is refused as a
// whole. The input is left alone; callable from any thread.
juce::var normalizeLocalResultRecord (const juce::var& record);
} // namespace qorm
