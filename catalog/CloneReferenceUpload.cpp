/*
 * Checks, stores and uploads the voice reference for Clone, in three flows: a new recording, a
 * saved reference whose file the user locates again, and a saved excerpt sent once more. Each run
 * function does the slow file or network work and returns a result without touching the store or
 * the access state. The result's apply then writes the outcome, first ending the busy mark and
 * setting the message, then storing the record. Excerpts are mono 16-bit WAV files named by a UUID
 * key, and each saved record holds the path and SHA-256 of its excerpt.
 */
#include "catalog/CloneReferenceUpload.h"

#include "catalog/CatalogEndpoints.h"
#include "catalog/ReferenceSourceMatches.h"
#include "catalog/WorkspaceModelDisplay.h"
#include "core/AudioFormats.h"
#include "core/BackgroundRequestPool.h"
#include "core/JsonValues.h"
#include "core/PlainFileName.h"
#include "core/PrivateTemporaryFile.h"
#include "core/ReferenceAudioInfo.h"
#include "core/ReferenceVoice.h"
#include "core/ServiceAddresses.h"
#include "core/UuidText.h"
#include "core/Wav16.h"
#include "platform/AppFolders.h"
#include "platform/HttpTransport.h"
#include "timeline/AudioFileImport.h"
#include "timeline/SourceRegisterAnalysis.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cmath>

namespace qorm
{
namespace
{
constexpr double referenceRate = 44100.0;
// Limits the longer source file that a located excerpt is cut from, not the excerpt itself.
constexpr double longestSourceSeconds = 300.0;
// Allows for small differences in decoded length; 0.05 s is 2205 samples at 44100 Hz.
constexpr double selectionToleranceSeconds = 0.05;

constexpr const char* wrongLengthText = "Choose a clean singing clip between 7 and 20 seconds.";
constexpr const char* unsavedText = "Could not save the reference locally. Try again.";
constexpr const char* noAccessText = "Your account does not have access to Clone.";
constexpr const char* signInText = cloneReferenceTexts::signIn;
constexpr const char* consentText = cloneReferenceTexts::consent;
constexpr const char* changedUploadText = cloneReferenceTexts::changedUpload;
constexpr const char* uploadFailedText = "Could not upload the reference. Check your connection and try again.";
constexpr const char* unpreparedText = cloneReferenceTexts::unprepared;
constexpr const char* tooQuietText = "The reference is too quiet. Choose a clip with clear singing.";
constexpr const char* notMatchingText = "This file does not match the saved reference. Locate the original saved WAV, or choose a new reference.";
constexpr const char* selectionText = "The saved selection does not match this reference.";
constexpr const char* unsavedLocatedText = "Could not save the located reference. Try again.";
constexpr const char* savedChangedText = "The saved reference is missing or changed. Locate the original saved excerpt to continue.";
constexpr const char* reuploadFailedText = "Could not upload the saved reference. Check your connection and try processing again.";

juce::String sha256Of (const juce::MemoryBlock& bytes) { return juce::SHA256 (bytes).toHexString(); }

// The key is the page's request id or a saved reference's id: only a canonical UUID
// names an excerpt, and the name must stay inside the folder. Invalid otherwise.
juce::File excerptFileFor (const juce::String& key)
{
    if (! isNonNilUuidText (key))
        return {};
    return childFileInside (cloneReferencesFolder(), "reference-" + key + ".wav");
}

bool writeExcerpt (const juce::File& file, const juce::MemoryBlock& wav)
{
    // A key that excerptFileFor refused arrives as an empty File and stops here, before any folder
    // is made.
    return file != juce::File() && platform::createPrivateFolder (file.getParentDirectory())
           && platform::writePrivateFile (file, wav.getData(), wav.getSize());
}

// Decoded at 44100 Hz into one channel, the mean of the file's channels.
juce::String decodeMono (const juce::MemoryBlock& bytes, const juce::String& suffix, double maxSeconds,
                         juce::AudioBuffer<float>& mono)
{
    // The importer reads from a file, so the bytes go through a temporary one that must live until
    // the import has returned.
    PrivateTemporaryFile temporary (suffix);
    if (! temporary.write (bytes.getData(), bytes.getSize()))
        return unpreparedText;

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    double duration = 0.0;
    const auto error = importAudioFile (formats, temporary.getFile(), referenceRate, mono, duration, maxSeconds,
                                        false, true, [] { return true; });
    // The match relies on the opening words of importAudioFile's error. If that wording changes, a
    // too long clip gets the general text instead of the length text.
    if (error.isNotEmpty())
        return error.startsWith ("File is too long") ? juce::String (wrongLengthText) : juce::String (unpreparedText);
    return {};
}

double rmsDecibels (const juce::AudioBuffer<float>& mono)
{
    // No samples count as silence, which the floor turns into -200 dB instead of minus infinity.
    // An RMS level of 0.1 gives -20 dB.
    const auto rms = mono.getNumSamples() > 0 ? mono.getRMSLevel (0, 0, mono.getNumSamples()) : 0.0f;
    return juce::Decibels::gainToDecibels ((double) rms, -200.0);
}

juce::String uploadFailureText (int status, const juce::var& reply, const char* otherwise)
{
    if (status == 401)
        return signInText;
    if (status == 403)
        return noAccessText;
    if (status == 409)
        return changedUploadText;
    // Both codes mean the service refused the content. Only the reply's "code" tells missing
    // consent from a bad clip, and without that code the length text is shown.
    if (status == 400 || status == 422)
        return readAsText (memberValue (reply, "code")) == "consent_required" ? consentText : wrongLengthText;
    // Reached for status 0, for server errors, and for a 200 whose reply named no usable
    // reference; the caller supplies the wording for its own flow.
    return otherwise;
}

struct UploadReply
{
    int status = 0;
    juce::var reply;
};

UploadReply postReference (const juce::String& token, const juce::String& body)
{
    // The token is added only here, so the body builder never handles it. The body must be a JSON
    // object, as its object pointer is used without a test.
    auto withToken = parseJsonDocument (body);
    withToken.getDynamicObject()->setProperty ("access_token", token);
    auto request = detail::makeCatalogHttpRequest (apiUrl (catalogEndpoints::cloneReference).toString (true),
                                                   juce::JSON::toString (withToken, true));
    request.timeoutMs = referenceUploadTimeoutMs;
    request.shouldStop = [] { return backgroundTaskShouldExit(); };
    const auto result = performHttpRequest (request);
    // A partial reply is treated like no reply: status 0 and a void body, even if the service had
    // answered 200.
    if (result.status == 0 || result.cancelled || result.overCap || result.truncated)
        return {};
    return { result.status, parseJsonDocument (result.bodyText()) };
}

// The service's answer {"reference": {"id", "expires_at"}} (or those two at the top)
// joined to what the client knows of the recording; void when it names no reference.
juce::var uploadedEntry (const juce::var& reply, const juce::String& localId, const juce::String& name, double seconds,
                         const juce::var& sourceRegister)
{
    const auto& given = isJsonObject (memberValue (reply, "reference")) ? memberValue (reply, "reference") : reply;
    // The id and expiry come from the service, while localId stays the client's own key, the one
    // that names the excerpt file.
    return normaliseReferenceVoice (makeJsonObject ({ { "id", memberValue (given, "id") },
                                                  { "name", name },
                                                  { "duration", seconds },
                                                  { "localId", localId },
                                                  { "expires_at", memberValue (given, "expires_at") },
                                                  { "sourceRegister", sourceRegister } }));
}

juce::var savedRecord (const juce::var& entry, const juce::File& excerpt, const juce::String& sha256)
{
    // The hash must be of the same bytes that were written to the excerpt, since later runs use
    // the record to check that the file is unchanged.
    return makeJsonObject ({ { "reference", entry },
                         { "path", excerpt.getFullPathName() },
                         { "sha256", sha256 },
                         { "consentVersion", currentCloneConsentVersion } });
}

void finishReferenceRequest (CloneAccessState& access, const juce::String& error)
{
    // Runs first in each apply, so an empty error clears the old message and a store failure found
    // afterwards can still set its own.
    access.busy = false;
    access.message = error;
}
} // namespace

juce::File cloneReferencesFolder() { return platform::userDataFolder().getChildFile ("Clone references"); }

CheckedReference checkReferenceRecording (const juce::MemoryBlock& recording, const juce::String& name)
{
    CheckedReference checked;
    // The last dot decides: "take.2.aif" gives ".aif", and a name without a dot is taken as
    // ".wav".
    const auto dot = name.lastIndexOfChar ('.');
    const auto suffix = dot >= 0 ? name.substring (dot) : juce::String (".wav");

    juce::AudioBuffer<float> mono;
    // A second over the limit still decodes, so that an over-long clip gets the length text.
    checked.error = decodeMono (recording, suffix, maxReferenceSeconds + 1.0, mono);
    if (checked.error.isNotEmpty())
        return checked;

    // Length is measured from the decoded samples, so 441000 of them are 10 s whatever the file's
    // own rate was.
    checked.seconds = mono.getNumSamples() / referenceRate;
    // The tests run from length to level to encoding and the first failure sets the text. The
    // register is analysed only for a clip that passed them all.
    if (checked.seconds < minReferenceSeconds || checked.seconds > maxReferenceSeconds)
        checked.error = wrongLengthText;
    else if (rmsDecibels (mono) < minReferenceLevelDb)
        checked.error = tooQuietText;
    else if ((checked.wav = encodeWav16 (mono, referenceRate)).isEmpty())
        checked.error = unpreparedText;
    else
        checked.sourceRegister = referenceRegisterState (mono, referenceRate);
    return checked;
}

juce::String makeReferenceUploadBody (const juce::MemoryBlock& wav, const juce::String& requestId,
                                      const juce::String& consentVersion, int referenceVersion)
{
    namespace wire = cloneReferenceWire;
    // Consent is written as true in each body, so the user's agreement has to be settled before
    // this is called. The access token is left out and joins the body when it is posted.
    return juce::JSON::toString (makeJsonObject ({ { wire::requestId, requestId },
                                               { wire::audio, juce::Base64::toBase64 (wav.getData(), wav.getSize()) },
                                               { wire::consent, true },
                                               { wire::consentVersion, consentVersion },
                                               { wire::referenceVersion, referenceVersion } }),
                                 true);
}

//==============================================================================
CloneReferenceUploadResult runCloneReferenceUpload (const CloneReferenceUploadJob& job)
{
    CloneReferenceUploadResult result;
    result.clipId = job.clipId;

    const auto checked = checkReferenceRecording (job.recording, job.name);
    if (checked.error.isNotEmpty())
    {
        result.error = checked.error;
        return result;
    }

    // The excerpt is saved before anything is sent, so an accepted reference has its local file,
    // and a full disk stops the upload early.
    const auto excerpt = excerptFileFor (job.requestId);
    if (! writeExcerpt (excerpt, checked.wav))
    {
        result.error = unsavedText;
        return result;
    }

    const auto sent = postReference (job.token, makeReferenceUploadBody (checked.wav, job.requestId,
                                                                          currentCloneConsentVersion, job.referenceVersion));
    // Cuts only the last extension and keeps at most 200 characters. "Ada.take.wav" becomes
    // "Ada.take", and ".wav" becomes empty and so takes the default name below.
    const auto name = job.name.upToLastOccurrenceOf (".", false, false).substring (0, 200);
    const auto entry = sent.status == 200 ? uploadedEntry (sent.reply, job.requestId, name.isNotEmpty() ? name : "Voice reference",
                                                           checked.seconds, checked.sourceRegister)
                                          : juce::var();
    // Void covers a failed request as well as a 200 without a usable reference. No record will
    // point to the excerpt then, so its file is removed.
    if (entry.isVoid())
    {
        excerpt.deleteFile();
        result.error = uploadFailureText (sent.status, sent.reply, uploadFailedText);
        return result;
    }

    result.record = savedRecord (entry, excerpt, sha256Of (checked.wav));
    return result;
}

void CloneReferenceUploadResult::apply (CloneReferenceStore& store, CloneReferenceUploadState& upload,
                                        CloneAccessState& access) const
{
    finishReferenceRequest (access, error);
    if (error.isNotEmpty())
        return;
    // The upload state changes only after the store has taken the record; on refusal the earlier
    // reference stays in place and the user sees the save failure.
    if (! store.store (record, clipId))
    {
        access.message = unsavedText;
        return;
    }
    upload.reference = cloneJsonValue (record["reference"]);
    upload.uploaded = true;
}

//==============================================================================
LocatedReferenceResult runReferenceLocate (const juce::File& chosen, const juce::var& savedRecord, const juce::String& clipId)
{
    LocatedReferenceResult result;
    result.clipId = clipId;
    // Sets the text and returns a copy of the result, whose record is still void at each place
    // this is called.
    const auto fail = [&result] (const char* text) { result.error = text; return result; };

    // A record with a source path was cut from a longer file, so the user has to find that source;
    // otherwise the excerpt itself is looked for.
    const bool fromSource = hasMember (savedRecord, "sourcePath");
    auto probe = cloneJsonValue (savedRecord);
    // The chosen path takes the saved one's place in a clone, so the saved record's own check can
    // be run on the new file while the record stays as it was.
    probe.getDynamicObject()->setProperty (fromSource ? "sourcePath" : "path", chosen.getFullPathName());

    juce::MemoryBlock bytes;
    if (! referenceSourceMatches (probe, bytes))
        return fail (chosen.existsAsFile() ? notMatchingText : unpreparedText);

    // Without a source the matched file already is the excerpt, and its bytes are kept exactly,
    // with no second encoding.
    auto excerpt = bytes;
    if (fromSource)
    {
        const auto selection = normaliseReferenceAudioInfo (memberValue (savedRecord, "selection"));
        juce::AudioBuffer<float> mono;
        if (decodeMono (bytes, chosen.getFileExtension(), longestSourceSeconds, mono).isNotEmpty())
            return fail (unpreparedText);

        const auto start = readAsNumber (memberValue (selection, "start"));
        const auto seconds = readAsNumber (memberValue (selection, "seconds"));
        const auto sourceSeconds = mono.getNumSamples() / referenceRate;
        // The decoded source must have the length noted with the selection, and the selection must
        // end inside it. For a noted 30 s, a source of 30.04 s passes and one of 30.06 s fails.
        if (! isJsonObject (selection)
            || std::abs (sourceSeconds - readAsNumber (memberValue (selection, "duration"))) > selectionToleranceSeconds
            || start + seconds > sourceSeconds + selectionToleranceSeconds)
            return fail (selectionText);

        // The tolerance lets a selection run slightly past the end, so both values are clamped to
        // the samples there are. With 528318 samples (11.98 s), a start of 2 s and a length of 10
        // s, first is 88200 and count drops from 441000 to 440118.
        const auto first = juce::jlimit (0, mono.getNumSamples(), juce::roundToInt (start * referenceRate));
        const auto count = juce::jlimit (0, mono.getNumSamples() - first, juce::roundToInt (seconds * referenceRate));
        // This buffer only refers to mono's samples and copies none, so mono has to outlive it.
        const juce::AudioBuffer<float> cut (mono.getArrayOfWritePointers(), 1, first, count);
        excerpt = encodeWav16 (cut, referenceRate);
        if (excerpt.isEmpty())
            return fail (unpreparedText);
    }

    // The name comes from the reference's own key, so the located excerpt goes to the file that
    // belongs to this reference.
    const auto file = excerptFileFor (referenceVoiceKey (memberValue (savedRecord, "reference")));
    if (! writeExcerpt (file, excerpt))
        return fail (unsavedLocatedText);

    auto record = cloneJsonValue (savedRecord);
    auto* object = record.getDynamicObject();
    // Dropping the mark makes the record usable again. The path and hash are renewed together,
    // because the hash must describe the file just written.
    object->removeProperty ("unavailable");
    object->setProperty ("path", file.getFullPathName());
    object->setProperty ("sha256", sha256Of (excerpt));
    if (fromSource)
        object->setProperty ("sourcePath", chosen.getFullPathName());
    result.record = record;
    return result;
}

void LocatedReferenceResult::apply (CloneReferenceStore& store, CloneAccessState& access) const
{
    // Nothing was uploaded in this flow, so only the store and the access state change.
    finishReferenceRequest (access, error);
    if (error.isEmpty() && ! store.store (record, clipId))
        access.message = unsavedLocatedText;
}

//==============================================================================
bool SavedReferenceUploadResult::isReady() const { return error.isEmpty() && isJsonObject (reply); }

SavedReferenceUploadResult runSavedReferenceUpload (const juce::String& token, const juce::var& savedRecord,
                                                    int referenceVersion, const juce::String& clipId)
{
    SavedReferenceUploadResult result;
    result.record = cloneJsonValue (savedRecord);
    result.clipId = clipId;

    // The excerpt itself is sent again, never the source it was cut from.
    auto excerptOnly = cloneJsonValue (savedRecord);
    // Copies of a juce::var share one object, so the member is removed from a clone and the
    // caller's record keeps its source path.
    excerptOnly.getDynamicObject()->removeProperty ("sourcePath");
    juce::MemoryBlock wav;
    if (! referenceSourceMatches (excerptOnly, wav))
    {
        result.error = savedChangedText;
        // Separates a lost or altered file from a failed request: apply marks the reference
        // unavailable for the first only, so a network failure can be tried again.
        result.excerptChanged = true;
        return result;
    }

    const auto& reference = memberValue (savedRecord, "reference");
    const auto key = referenceVoiceKey (reference);
    // Each try gets a new request id, while the reference keeps its old key as localId. The
    // consent version is the one saved with the record, not the current one.
    const auto sent = postReference (token, makeReferenceUploadBody (wav, juce::Uuid().toDashedString(),
                                                                      readAsText (memberValue (savedRecord, "consentVersion")),
                                                                      referenceVersion));
    // Kept for failures too, so the caller can tell a refused sign-in from no answer.
    result.status = sent.status;
    // The excerpt is the one analysed when it first went up.
    const auto entry = sent.status == 200 ? uploadedEntry (sent.reply, key, readAsText (memberValue (reference, "name")),
                                                           readAsNumber (memberValue (reference, "duration")),
                                                           memberValue (reference, "sourceRegister"))
                                          : juce::var();
    if (entry.isVoid())
    {
        result.error = uploadFailureText (sent.status, sent.reply, reuploadFailedText);
        return result;
    }
    // Set only on success, so isReady is false for each result returned earlier.
    result.reply = sent.reply;
    // Only the service's entry is replaced; the path, hash and consent version still describe the
    // unchanged excerpt.
    result.record.getDynamicObject()->setProperty ("reference", entry);
    return result;
}

void SavedReferenceUploadResult::apply (CloneReferenceStore& store, CloneReferenceUploadState& upload,
                                        CloneAccessState& access) const
{
    finishReferenceRequest (access, error);
    // Comes before the readiness test, because a changed excerpt is itself a failure and would
    // otherwise return unmarked.
    if (excerptChanged)
        store.markUnavailable (memberValue (record, "reference"));
    if (! isReady())
        return;
    store.store (record, clipId);
    upload.reference = cloneJsonValue (record["reference"]);
    upload.uploaded = true;
}
} // namespace qorm
