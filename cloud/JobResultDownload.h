#pragma once

#include "cloud/CompletedFileRecovery.h"
#include "core/JobHttpReply.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace qorm
{
// The job client's side of downloading a finished job's processed audio again from
// the history list: which jobs may be fetched, where each account's files go, the
// two requests (job document, then result audio) and the checked write of the audio.
// The download itself (one at a time, its file lock, retries and messages) belongs to
// the editor. Statuses made here: 410 for a result that may not be fetched, 422 for
// a body over its cap, 0 for a refused start or an abandoned read.

// True when the job's "id" is a well-formed job id, its "state" is "succeeded", it is
// no preview, the service keeps its result ("recovery" -> "enabled" is true) and
// "result_expires_at" lies after nowMs (milliseconds since 1970).
bool isWorkspaceJobDownloadable (const juce::var& job, juce::int64 nowMs);

// "Cloud clips" in the product's documents folder, where downloaded results go; not
// created here.
juce::File cloudClipsFolder();

// baseFolder / <SHA-256 of the account text, 64 lowercase digits> / "QORM <job id in
// lower case>.wav"; an empty file for an empty account or a malformed job id.
juce::File workspaceJobResultFile (const juce::File& baseFolder, const juce::String& account,
                                   const juce::String& jobId);

// The job document first; its result only while the document names this very job
// and it is still downloadable, else the document's reply turned into 410 without its
// body. Replies other than 200 come back as they are.
JobHttpReply downloadJobResult (const juce::String& jobId, const juce::String& accessToken,
                                const JobRequestFunction& transport, const std::function<bool()>& isCancelled);

// The download's transport: no redirects, bodies read only for 200, at most 134217728
// bytes for a "/result" address and 1048576 for any other (422 past that, announced
// or found while reading). A read that breaks off, and one stopped by its background
// task or thread, comes back as status 0 without a body. Credentials go only where
// mayCarryCredentials allows; elsewhere the request is not made (status 0).
JobHttpReply fetchJobResultReply (const juce::URL& url, const juce::String& method,
                                  const juce::String& extraHeaders, int timeoutMs);

// Writes a body that decodes as a valid WAV (decodeWavBody) over the target, through
// a temporary file beside it. True only when the file was written and moved in place.
bool saveDownloadedJobResult (const juce::MemoryBlock& body, const juce::File& target);
} // namespace qorm
