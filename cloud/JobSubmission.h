#pragma once

#include "core/JobHttpReply.h"

#include <juce_core/juce_core.h>

namespace qorm
{
// The pieces of a new job's submission that need no thread or processor: the job's
// identity, the service's pre-checks, its client context and the upload forms.

// Lowercase hexadecimal SHA-256 (64 digits).
juce::String sha256Hex (const void* data, size_t size);

// The settings as the job's metadata: a copy without "access_token", as multi-line
// JSON text. Its hash is the job's settings revision.
juce::String jobMetadataText (const juce::var& settings);

// SHA-256 of the clip bytes followed by the metadata text: equal fingerprints mean
// the same audio with the same settings, so a saved request key may be sent again.
juce::String jobFingerprint (const juce::MemoryBlock& clipAudio, const juce::String& metadataText);

// Whether only the jobs API can run the settings (anything but a plain voice
// conversion), so no legacy upload may stand in.
bool jobRequiresJobsApi (const juce::var& settings);

// Whether the selection must be checked against a fresh processing-access document.
bool jobNeedsAccessCheck (const juce::var& settings);

// The user's sentence for the first pre-check that the selection fails against the
// access request's reply (high quality, then the cleanup price, then availability);
// empty when it may go. The clip's WAV bytes give its length for the quality limit.
juce::String processingAccessRefusal (const juce::var& settings, const JobHttpReply& accessReply,
                                      const juce::MemoryBlock& clipWav);

// What ties a job to its clip on the service ("request_id" is added once the request
// key is settled).
struct ClientContextParts
{
    juce::String clipId;
    juce::var clipDescriptor;        // "name" and "duration"
    juce::String sourceRevision;     // SHA-256 of the clip audio
    juce::String settingsRevision;   // SHA-256 of the metadata text
    bool standalone = false;
    juce::String installationId;     // left out when empty
    juce::var modelReference;        // the settings' "modelReference"
    juce::String previewId;          // left out when empty
    juce::var choir;                 // the settings' "choir"
};
juce::var makeClientContext (const ClientContextParts& parts);

// The one voice-conversion operation of a job request whose result a vocal preview
// may already hold; void unless the request has exactly that one operation.
juce::var singleVoiceConversion (const juce::var& jobRequest);

// The file name of an upload part: the last path component of the clip's name, for a
// FLAC upload with the extension ".flac". Quotes and line breaks are dropped so that
// a name can never break the multipart framing.
juce::String uploadPartFileName (const juce::String& clipFileName, bool flac);

// A form with the "toprocess" part (the audio as "audio/flac" or
// "application/x-octet-stream") and the "metadata" part ("text/plain").
juce::URL makeUploadForm (const juce::URL& address, const juce::String& clipFileName,
                          const juce::MemoryBlock& audio, bool flac, const juce::String& metadataText);
} // namespace qorm
