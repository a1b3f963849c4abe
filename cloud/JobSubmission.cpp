/*
 * Turns a clip and its processing settings into what a new job sends: hashes that identify the
 * work, a client context and a multipart form. The settings text is the common thread: the same
 * string goes into the fingerprint and the "metadata" part, so it should be built once and reused.
 * Two predicates first sort the settings by which service route and which pre-check they need, and
 * the refusal text then compares them with the access reply. Nothing here keeps state between
 * calls or sends a request.
 */
#include "cloud/JobSubmission.h"

#include "core/CleanupSettings.h"
#include "core/JsonValues.h"
#include "core/ProcessingAccess.h"
#include "core/ProcessingSelection.h"
#include "core/RecordingLimits.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>

namespace qorm
{
namespace
{
// Counted in characters, not UTF-8 bytes.
constexpr int maxClipNameLength = 256;

bool hasCleanupFlags (const juce::var& settings)
{
    return hasSourceCleanup (normaliseSourceCleanup (settings["sourceCleanup"]));
}

// One-line form, used only to compare two JSON values as text.
juce::String jsonText (const juce::var& value) { return juce::JSON::toString (value, true); }

// Length of the WAV in seconds, for example 441000 samples at 44100 Hz give 10.0. The result is
// 0.0 both for an unreadable file and for an empty one, so callers must look at `opened` to tell
// them apart.
double clipSeconds (const juce::MemoryBlock& wav, bool& opened)
{
    juce::WavAudioFormat format;
    // The stream reads the caller's bytes without copying them, so `wav` has to outlive the
    // reader. The final true deletes the stream when no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::MemoryInputStream (wav.getData(), wav.getSize(), false), true));
    opened = reader != nullptr && reader->sampleRate > 0;
    return opened ? (double) reader->lengthInSamples / reader->sampleRate : 0.0;
}

juce::String withoutFramingCharacters (const juce::String& text)
{
    return text.removeCharacters ("\"\r\n");
}
} // namespace

juce::String sha256Hex (const void* data, size_t size)
{
    return juce::SHA256 (data, size).toHexString().toLowerCase();
}

juce::String jobMetadataText (const juce::var& settings)
{
    // A deep copy, because removing the token from a shared object would also take it out of the
    // caller's settings.
    auto copy = cloneJsonValue (settings);
    if (auto* object = copy.getDynamicObject())
        object->removeProperty ("access_token");
    // The layout of this text is part of the hash: changing the spacing or key order would give
    // unchanged settings another fingerprint.
    return juce::JSON::toString (copy);
}

juce::String jobFingerprint (const juce::MemoryBlock& clipAudio, const juce::String& metadataText)
{
    juce::MemoryBlock bytes (clipAudio);
    // The byte count leaves out the terminating zero, so the hash covers the same metadata bytes
    // that the form uploads.
    bytes.append (metadataText.toRawUTF8(), metadataText.getNumBytesAsUTF8());
    return sha256Hex (bytes.getData(), bytes.getSize());
}

bool jobRequiresJobsApi (const juce::var& settings)
{
    if (isHighQualitySelection (settings) || isCleanOnlyMode (settings) || isEnhanceMode (settings)
        || hasCleanupFlags (settings))
        return true;
    // The presence of a section as an object is enough; its contents are not looked at here.
    for (auto* key : { "clone", "choir", "group", "harmonyStack", "cleanup" })
        if (isJsonObject (settings[key]))
            return true;
    return false;
}

// Narrower than jobRequiresJobsApi: a "clone", "group" or "harmonyStack" section is not tested
// here by name.
bool jobNeedsAccessCheck (const juce::var& settings)
{
    return isHighQualitySelection (settings) || selectionOperationKind (settings) == "choir"
           || isCleanOnlyMode (settings) || isEnhanceMode (settings) || hasCleanupFlags (settings);
}

juce::String processingAccessRefusal (const juce::var& settings, const JobHttpReply& accessReply,
                                      const juce::MemoryBlock& clipWav)
{
    const bool answered = accessReply.status == 200;
    // Without a 200 reply the document stays void, so every lookup below yields a void value
    // instead of failing.
    const auto document = answered ? parseJsonDocument (accessReply.bodyText()) : juce::var();
    const auto cleanup = document["source_cleanup"];

    if (isHighQualitySelection (settings))
    {
        bool opened = false;
        // The length comes from the audio itself, not from the clip descriptor. A clip that does
        // not open is refused, as its length cannot be held against the limit.
        const auto seconds = clipSeconds (clipWav, opened);
        if (! answered || ! isQualityQuoteCurrent (document, settings) || ! opened
            || ! isWithinRecordingLimit (qualityMaxProcessingSeconds (document, settings, -1), seconds))
            return "High Quality access, limits or pricing changed. Review the quality setting.";
    }

    if (isCleanOnlyMode (settings) || isEnhanceMode (settings))
    {
        const auto quote = normaliseRecordedVocalQuote (settings["recordedVocalQuote"]);
        // The price recorded in the settings must equal the current rate as text, so a difference
        // in key order counts as a change too. Settings without a recorded quote are refused
        // before the comparison.
        if (! isJsonObject (quote) || jsonText (cleanupRateFor (cleanup, settings)) != jsonText (quote))
            return "The processing price changed. Review the new price.";
    }

    const bool choir = selectionOperationKind (settings) == "choir";
    const auto choirOpen = document["choir"];
    // A missing "schema_version" reads as 0 and fails. "choir" matters only to a choir job, and
    // must then be a real boolean true: the number 1 or the text "true" does not open it.
    const bool available = answered && (int) document.getProperty ("schema_version", 0) == 1
                           && (! choir || (choirOpen.isBool() && (bool) choirOpen))
                           && isCleanupSelectionAllowed (cleanup, settings);
    if (! available)
        return "The selected vocal processing is unavailable. Review your settings.";
    return {};
}

juce::var makeClientContext (const ClientContextParts& parts)
{
    auto* context = new juce::DynamicObject();
    context->setProperty ("clip_id", parts.clipId);
    context->setProperty ("clip_name", parts.clipDescriptor["name"].toString().substring (0, maxClipNameLength));
    // A descriptor that is no object, or has no "duration", gives 0.0, so the service always finds
    // the property.
    context->setProperty ("clip_duration", parts.clipDescriptor.getDynamicObject() != nullptr
                                                   && parts.clipDescriptor.getDynamicObject()->hasProperty ("duration")
                                               ? parts.clipDescriptor["duration"]
                                               : juce::var (0.0));
    context->setProperty ("source_revision", parts.sourceRevision);
    context->setProperty ("settings_revision", parts.settingsRevision);

    auto* activity = new juce::DynamicObject();
    activity->setProperty ("v", 1);
    activity->setProperty ("surface", parts.standalone ? "standalone" : "plugin");
    if (parts.installationId.isNotEmpty())
        activity->setProperty ("installation_id", parts.installationId);
    context->setProperty ("product_activity", juce::var (activity));

    const auto model = normaliseModelReference (parts.modelReference);
    if (isJsonObject (model))
        context->setProperty ("model_reference", model);
    if (parts.previewId.isNotEmpty())
        context->setProperty ("preview_id", parts.previewId);
    // A choir without its own "octaves" or "preset" is reported as "auto" and "custom"; without a
    // choir object neither property is sent.
    if (auto* choir = parts.choir.getDynamicObject())
    {
        context->setProperty ("choir_octaves", choir->hasProperty ("octaves") ? choir->getProperty ("octaves") : juce::var ("auto"));
        context->setProperty ("choir_preset", choir->hasProperty ("preset") ? choir->getProperty ("preset") : juce::var ("custom"));
    }
    return juce::var (context);
}

juce::var singleVoiceConversion (const juce::var& jobRequest)
{
    // getArray gives null when "operations" is missing or no array, which counts as no match, just
    // like an empty list or one with two operations.
    const auto* operations = jobRequest["operations"].getArray();
    if (operations == nullptr || operations->size() != 1)
        return {};
    const auto operation = operations->getReference (0);
    return operation["type"].toString() == "voice_conversion" ? operation : juce::var();
}

juce::String uploadPartFileName (const juce::String& clipFileName, bool flac)
{
    // The clip may come as a path of either platform's form; the service gets its
    // name only, never the folders of the user's disk.
    const auto clean = withoutFramingCharacters (clipFileName);
    // lastIndexOfChar gives -1 when a separator is absent, so a bare name has cut = -1 and is kept
    // whole from index 0.
    const auto cut = juce::jmax (clean.lastIndexOfChar ('\\'), clean.lastIndexOfChar ('/'));
    auto name = clean.substring (cut + 1);
    if (! flac)
        return name;

    // Only the last extension is replaced: "lead.v2.wav" becomes "lead.v2.flac", and "lead"
    // without a dot becomes "lead.flac".
    const auto dot = name.lastIndexOfChar ('.');
    if (dot >= 0)
        name = name.substring (0, dot);
    return name + ".flac";
}

juce::URL makeUploadForm (const juce::URL& address, const juce::String& clipFileName,
                          const juce::MemoryBlock& audio, bool flac, const juce::String& metadataText)
{
    juce::MemoryBlock metadata (metadataText.toRawUTF8(), metadataText.getNumBytesAsUTF8());
    // withDataToUpload returns a new URL each time, so the parts are chained and `address` stays
    // unchanged. The metadata part keeps the clip's own extension even when the audio part is
    // renamed to ".flac".
    return address.withDataToUpload ("toprocess", uploadPartFileName (clipFileName, flac), audio,
                                     flac ? "audio/flac" : "application/x-octet-stream")
                  .withDataToUpload ("metadata", uploadPartFileName (clipFileName, false), metadata, "text/plain");
}
} // namespace qorm
