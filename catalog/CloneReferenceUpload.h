#pragma once

#include "catalog/CloneAccessState.h"
#include "catalog/CloneReferenceUploadState.h"
#include "core/CloneReferenceStore.h"

#include <juce_core/juce_core.h>

namespace qorm
{
// The Clone reference's upload, locate check and re-upload: pool-thread bodies that
// work on their own copies, and the results that store their outcome on the message
// thread once it is known to be current.

// The upload's JSON body (POST "/v1/clone/reference").
namespace cloneReferenceWire
{
inline constexpr const char* requestId = "request_id";        // the upload's UUID, also the reference's "localId"
inline constexpr const char* audio = "audio_wav_base64";      // the whole WAV file, standard Base64
inline constexpr const char* consent = "consent";             // true: the user confirmed consent
inline constexpr const char* consentVersion = "consent_version";
inline constexpr const char* referenceVersion = "reference_version";   // the access reply's "reference_version"
} // namespace cloneReferenceWire

// The Clone message texts that the editor's own checks share with the jobs.
namespace cloneReferenceTexts
{
inline constexpr const char* signIn = "Sign in again to use Clone.";
inline constexpr const char* consent = "Confirm consent and choose a clean singing clip between 7 and 20 seconds.";
inline constexpr const char* changedUpload = "This upload changed. Choose the voice file again.";
inline constexpr const char* unprepared = "Could not prepare the reference. Choose the file again.";
} // namespace cloneReferenceTexts

// Whole-clip RMS below this is refused as too quiet: quieter than a singer heard
// across the room, where the model learns the noise floor instead of the voice.
inline constexpr double minReferenceLevelDb = -45.0;
inline constexpr double minReferenceSeconds = 7.0;
inline constexpr double maxReferenceSeconds = 20.0;
inline constexpr int referenceUploadTimeoutMs = 30000;

// Where the saved excerpts live: "Clone references" in the per-user folder.
juce::File cloneReferencesFolder();

// The recording decoded, checked and converted to the excerpt that is saved and sent.
struct CheckedReference
{
    juce::MemoryBlock wav;   // 44100 Hz mono 16-bit
    double seconds = 0.0;
    juce::var sourceRegister;   // the register analysis of the recording
    juce::String error;      // empty when usable
};
CheckedReference checkReferenceRecording (const juce::MemoryBlock& recording, const juce::String& name);

juce::String makeReferenceUploadBody (const juce::MemoryBlock& wav, const juce::String& requestId,
                                      const juce::String& consentVersion, int referenceVersion);

//==============================================================================
struct CloneReferenceUploadJob
{
    juce::String token, requestId, name, clipId;
    juce::MemoryBlock recording;
    int referenceVersion = 1;
};

struct CloneReferenceUploadResult
{
    juce::var record;        // the saved record; void on failure
    juce::String error;
    juce::String clipId;

    void apply (CloneReferenceStore& store, CloneReferenceUploadState& upload, CloneAccessState& access) const;
};

// Checks, saves, uploads; a failed upload leaves no saved file behind.
CloneReferenceUploadResult runCloneReferenceUpload (const CloneReferenceUploadJob& job);

//==============================================================================
struct LocatedReferenceResult
{
    juce::var record;
    juce::String error;
    juce::String clipId;

    void apply (CloneReferenceStore& store, CloneAccessState& access) const;
};

// The chosen file must be the saved one (its SHA-256: the source's when the record
// was cut from one, else the excerpt's) and, for a source, hold the saved selection.
// The excerpt is then written again and the record points at it.
LocatedReferenceResult runReferenceLocate (const juce::File& chosen, const juce::var& savedRecord, const juce::String& clipId);

//==============================================================================
struct SavedReferenceUploadResult
{
    int status = 0;
    juce::var reply;
    juce::var record;        // the saved record, with the new reference on success
    juce::String error;
    juce::String clipId;
    bool excerptChanged = false;   // the saved file is gone or no longer the one saved

    bool isReady() const;   // the service took it: the waiting action may run
    // Records the reference, or marks the saved one unavailable when its file is gone
    // or changed; the text of any failure becomes the Clone message.
    void apply (CloneReferenceStore& store, CloneReferenceUploadState& upload, CloneAccessState& access) const;
};

SavedReferenceUploadResult runSavedReferenceUpload (const juce::String& token, const juce::var& savedRecord,
                                                    int referenceVersion, const juce::String& clipId);
} // namespace qorm
