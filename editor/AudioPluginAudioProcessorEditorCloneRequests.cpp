// The catalogue side's background requests: the personal catalogue, processing and
// Clone access, and the Clone reference's upload, locate check and re-upload.
#include "editor/AudioPluginAudioProcessorEditor.h"

#include "catalog/AccessRequests.h"
#include "catalog/CatalogEndpoints.h"
#include "catalog/CloneReferenceLookup.h"
#include "catalog/CloneReferenceUpload.h"
#include "catalog/WorkspaceModelDisplay.h"
#include "core/BackgroundRequestPool.h"
#include "core/JsonValues.h"
#include "core/ReferenceVoice.h"
#include "core/ServiceAddresses.h"
#include "core/UuidText.h"
#include "editor/EditorResultMessage.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/PluginWorkspaceComponent.h"
#include "workspace/WorkspaceBinaryParts.h"
#include "workspace/WorkspaceProcessingRequest.h"

namespace qorm
{
namespace
{
// Applies to unforced refreshes of the processing access; a forced one skips it.
constexpr juce::int64 processingAccessIntervalMs = 30000;
constexpr int maxReferenceNameLength = 256;

constexpr const char* locateText = "Locate the saved reference or choose a new clip to continue.";
constexpr const char* shorterText = "Reference requirements changed. Choose a shorter section.";

// Runs a reference job on the pool; when the pool refuses it, the request ends at once.
void launchReferenceJob (AudioPluginAudioProcessor& processor, std::function<void()> job)
{
    // The callers have already set busy through beginReferenceRequest. A refused job posts no
    // result, so the flag has to be cleared here or the request would look as if it were running
    // for good.
    if (launchBackgroundTask (std::move (job)))
        return;
    auto& access = processor.getCloneAccess();
    access.busy = false;
    access.message = cloneReferenceTexts::unprepared;
}

juce::String catalogAddress (const char* path) { return apiUrl (path).toString (true); }

void publishPage (AudioPluginAudioProcessorEditor& editor)
{
    if (auto* page = editor.getWorkspace())
        page->publishWorkspaceState (true);
}

// A new upload, locate check or re-upload makes every earlier one's result stale.
juce::uint64 beginReferenceRequest (AudioPluginAudioProcessor& processor)
{
    // This is a copy, so the raised generation counts only after it has been written back. If it
    // was 4, the new request carries 5, and a result that carries 4 is out of date. The returned
    // number belongs in the capture's documentGeneration.
    auto upload = processor.getCloneReferenceUpload();
    ++upload.generation;
    processor.setCloneReferenceUpload (upload);
    auto& access = processor.getCloneAccess();
    access.busy = true;
    access.message.clear();
    return (juce::uint64) upload.generation;
}

// The saved record of the clip's reference entry, or void.
juce::var savedRecordFor (AudioPluginAudioProcessor& processor, const juce::var& cloneSelection)
{
    auto& store = processor.getCloneReferences();
    // Uses the id of the clip that is current now, so the same selection can lead to another
    // record after the clip has changed.
    const auto entry = lookupCloneReference (store, cloneSelection, processor.getClipState().clipId());
    return entry.isVoid() ? juce::var() : store.find (entry);
}

void openWithSystemChooser (juce::FileChooser& chooser, std::function<void (const juce::File&)> done)
{
    // launchAsync returns at once, so the chooser must be kept alive by its owner until done is
    // called. A cancelled chooser yields an empty File, which locateCloneReference turns away with
    // existsAsFile.
    chooser.launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                         [done = std::move (done)] (const juce::FileChooser& c) { done (c.getResult()); });
}

bool isFileName (const juce::String& name)
{
    // Accepts 1 to 256 characters without separators or line breaks, so that the name cannot be a
    // path: "take.wav" passes, "a/take.wav" does not.
    return name.isNotEmpty() && name.length() <= maxReferenceNameLength && ! name.containsAnyOf ("/\\\r\n");
}
} // namespace

//==============================================================================
void AudioPluginAudioProcessorEditor::refreshWorkspaceCatalog()
{
    const auto key = isSignedIn() ? getAccessToken() : juce::String();
    auto cache = audioProcessor.getPersonalModels();
    // Models of another account must not be shown to this one, so the cache starts empty. For the
    // same owner the old entries stay while the new ones load.
    if (cache.owner != key)
        cache = PersonalModelsCache {};
    cache.owner = key;
    cache.loading = key.isNotEmpty();
    audioProcessor.setPersonalModels (cache);
    // Raised before the signed-out return, so that signing out also outdates a fetch still under
    // way.
    const auto generation = ++catalogGeneration;
    if (key.isEmpty())
        return;

    auto capture = RequestCapture::of (*this);
    WorkspaceModelDisplay::fetchHttp (catalogAddress (catalogEndpoints::publicModels), accountRequestBody (key),
                                      [capture, generation] (int status, const juce::var& reply)
    {
        const PersonalModelsResult result { capture.token, status, reply };
        postEditorResult (capture, resultRows::personalModels, [result, generation] (AudioPluginAudioProcessorEditor& editor)
        {
            // After two quick refreshes, numbered 7 and 8, the answer to 7 is dropped even if it
            // arrives last.
            if (editor.catalogGeneration != generation)
                return;
            // Read again on delivery, not kept from the request, so that the result is applied to
            // the cache as it is now and then written back.
            auto models = editor.audioProcessor.getPersonalModels();
            result.apply (models);
            editor.audioProcessor.setPersonalModels (models);
            publishPage (editor);
        });
    });
}

// Fetches the signed-in account's processing access into the processor's state, at most one
// request at a time for an account. The result is applied to the processor, not to this editor.
void AudioPluginAudioProcessorEditor::refreshProcessingAccess (bool force)
{
    // The editor and the processor must hold the same token. If they differ, during a change of
    // account for example, this counts as signed out and nothing is fetched.
    const auto key = isSignedIn() && getAccessToken() == audioProcessor.getAccessToken() ? getAccessToken() : juce::String();
    auto& access = audioProcessor.getProcessingAccess();
    if (key != access.owner)
    {
        access.owner = key;
        access.document = juce::var();
        access.loading = false;
        access.lastRequestMs = 0;
        // Clearing loading lets the new account fetch at once; raising the generation keeps the
        // old account's late answer from being taken for the new one's.
        ++access.generation;
    }

    const auto now = currentTimeMs();
    // Force lifts only the interval, not the other conditions. After an unforced request at 10000
    // ms, one at 39999 is skipped and one at 40000 goes out, since 30000 is no longer below the
    // interval. A last time of 0 means that nothing has been asked yet.
    if (key.isEmpty() || ! audioProcessor.isServiceReachable() || access.loading
        || (! force && access.lastRequestMs != 0 && now - access.lastRequestMs < processingAccessIntervalMs))
        return;

    access.lastRequestMs = now;
    access.loading = true;
    auto capture = RequestCapture::of (*this);
    capture.documentGeneration = ++access.generation;
    const auto launched = launchBackgroundTask ([capture]
    {
        const auto result = fetchProcessingAccess (capture.token);
        postProcessorResult (capture, resultRows::processingAccess,
                             [result] (AudioPluginAudioProcessor& processor) { result.apply (processor.getProcessingAccess()); });
    });
    // Without this the loading test above would turn away each later request for this account, as
    // no result comes to clear the flag.
    if (! launched)
        access.loading = false;
}

// Called with the current account key, which is empty when signed out. The same account keeps its
// state; a different one loses the access state, the uploaded reference and the transfer in
// progress.
void AudioPluginAudioProcessorEditor::resetCloneAccessForAccount (const juce::String& accountKey)
{
    auto& access = audioProcessor.getCloneAccess();
    if (access.account == accountKey)
        return;
    CloneAccessState fresh;
    fresh.account = accountKey;
    // The counter carries on across the reset. Starting again from its default could give a new
    // request a number that an old one still under way already has.
    fresh.accessGeneration = access.accessGeneration + 1;
    access = fresh;
    // The reference uploaded for the previous account is not this one's, nor is the
    // recording its page was still sending: its bytes go now, and its late parts
    // answer nobody.
    audioProcessor.clearCloneReferenceUpload();
    cloneTransfer = {};
    referenceTransferName.clear();
}

void AudioPluginAudioProcessorEditor::refreshCloneAccess()
{
    const auto key = isSignedIn() && getAccessToken() == audioProcessor.getAccessToken() ? getAccessToken() : juce::String();
    // Comes before the return for an empty key, so that signing out also clears the previous
    // account's state.
    resetCloneAccessForAccount (key);
    if (key.isEmpty())
        return;

    auto& access = audioProcessor.getCloneAccess();
    access.accessLoading = true;
    auto capture = RequestCapture::of (*this);
    // There is no interval or loading test as for the processing access: each call while signed in
    // sends a request and outdates the one before it.
    capture.documentGeneration = (juce::uint64) ++access.accessGeneration;
    WorkspaceModelDisplay::fetchHttp (catalogAddress (catalogEndpoints::cloneAccess), accountRequestBody (key),
                                      [capture] (int status, const juce::var& reply)
    {
        const CloneAccessResult result { status, reply };
        postProcessorResult (capture, resultRows::cloneAccess,
                             [result] (AudioPluginAudioProcessor& processor) { result.apply (processor.getCloneAccess()); });
    });
}

//==============================================================================
void AudioPluginAudioProcessorEditor::receiveCloneReference (const juce::var& payload)
{
    // Receives a recording from the page in parts: one Begin, then Chunks in order, then End or
    // Abort. Begin checks the sign-in, the generation, the consent, the id, the name and the size;
    // the later parts count only if they carry the id that Begin stored. A failure drops the
    // transfer, so the parts that still follow it match nothing.
    const auto action = readAsText (memberValue (payload, "action"));
    const auto requestId = readAsText (memberValue (payload, "requestId"));
    auto& access = audioProcessor.getCloneAccess();
    const auto fail = [this, &access] (const char* text)
    {
        cloneTransfer = {};
        referenceTransferName.clear();
        access.message = text;
        publishPage (*this);
    };

    if (action == "cloneReferenceBegin")
    {
        // A Begin replaces a transfer still in progress, and does so before its own checks, so a
        // refused Begin leaves none behind.
        cloneTransfer = {};
        referenceTransferName.clear();
        const auto generation = audioProcessor.getCloneReferenceUpload().generation;
        const auto name = readAsText (memberValue (payload, "name"));
        // A missing size reads as 0 and is refused below by the lower limit of 1.
        const auto size = (juce::int64) readAsDouble (memberValue (payload, "size"), 0.0);
        if (! isSignedIn())
            return fail (cloneReferenceTexts::signIn);
        if (! matchesUploadGeneration (payload, generation))
            return fail (cloneReferenceTexts::changedUpload);
        if (! hasCurrentCloneConsent (payload))
            return fail (cloneReferenceTexts::consent);
        if (! isNonNilUuidText (requestId) || ! isFileName (name) || size < 1 || size > maxBridgeFileBytes)
            return fail (cloneReferenceTexts::unprepared);

        // Stored only after all the checks have passed; received and bytes keep their fresh values
        // from the reset above.
        cloneTransfer.requestId = requestId;
        cloneTransfer.declaredSize = size;
        cloneTransfer.uploadGeneration = generation;
        referenceTransferName = name;
        return;
    }

    // Parts of a replaced or dropped transfer are ignored without a message, since they say
    // nothing about the current one. The empty test keeps a part without an id from matching when
    // no transfer is open.
    if (requestId.isEmpty() || requestId != cloneTransfer.requestId)
        return;
    // Another reference request may have started since Begin; going on would let this older
    // recording displace it.
    if (cloneTransfer.uploadGeneration != audioProcessor.getCloneReferenceUpload().generation)
        return fail (cloneReferenceTexts::changedUpload);

    if (action == "cloneReferenceChunk")
    {
        juce::MemoryBlock part;
        // A missing offset reads as -1, which never equals the received count.
        const auto offset = (juce::int64) readAsDouble (memberValue (payload, "offset"), -1.0);
        // Parts must join without gap, overlap or repeat, and may not exceed the declared size.
        // With 10 bytes declared and 6 received, a part at offset 6 may hold up to 4 bytes; 5
        // would make 11 and end the transfer. The encoded length is limited during decoding,
        // before the part is added.
        if (offset != cloneTransfer.received
            || ! decodeStandardBase64 (readAsText (memberValue (payload, "data")), maxBridgePartCharacters, part)
            || part.isEmpty() || cloneTransfer.received + (juce::int64) part.getSize() > cloneTransfer.declaredSize)
            return fail (cloneReferenceTexts::unprepared);
        cloneTransfer.bytes.append (part.getData(), part.getSize());
        cloneTransfer.received += (juce::int64) part.getSize();
    }
    else if (action == "cloneReferenceEnd")
    {
        // Too many bytes were refused part by part, so this catches a transfer that ends too
        // early.
        if (cloneTransfer.received != cloneTransfer.declaredSize)
            return fail (cloneReferenceTexts::unprepared);
        startCloneReferenceUpload();
    }
    else if (action == "cloneReferenceAbort")
    {
        cloneTransfer = {};
        referenceTransferName.clear();
    }
}

void AudioPluginAudioProcessorEditor::startCloneReferenceUpload()
{
    // Shared, because a std::function must be copyable: copies of the closure then share one
    // recording instead of duplicating its bytes. The job is filled here and is const for the
    // pool.
    auto job = std::make_shared<CloneReferenceUploadJob>();
    job->requestId = cloneTransfer.requestId;
    job->name = referenceTransferName;
    job->recording = std::move (cloneTransfer.bytes);
    // The clip and the reference version are fixed now, since both can change while the upload
    // runs.
    job->clipId = audioProcessor.getClipState().clipId();
    job->referenceVersion = audioProcessor.getCloneAccess().referenceVersion;
    // The bytes have been moved out, so the whole transfer is reset; further parts with this id
    // are then ignored.
    cloneTransfer = {};
    referenceTransferName.clear();

    auto capture = RequestCapture::of (*this);
    // Raises the upload generation, so a transfer begun under the previous one is refused from
    // here on.
    capture.documentGeneration = beginReferenceRequest (audioProcessor);
    job->token = capture.token;
    launchReferenceJob (audioProcessor, [capture, job = std::shared_ptr<const CloneReferenceUploadJob> (job)]
    {
        const auto result = runCloneReferenceUpload (*job);
        postProcessorResult (capture, resultRows::cloneReferenceUpload, [result] (AudioPluginAudioProcessor& processor)
        {
            // Taken on delivery, so the result meets the upload state of that moment; the changed
            // copy counts only once it is set again.
            auto upload = processor.getCloneReferenceUpload();
            result.apply (processor.getCloneReferences(), upload, processor.getCloneAccess());
            processor.setCloneReferenceUpload (upload);
        });
    });
    // Shows the page the busy state, or the failure message if the pool refused the job, as
    // launchReferenceJob has already written it.
    publishPage (*this);
}

//==============================================================================
void AudioPluginAudioProcessorEditor::locateCloneReference()
{
    const auto saved = savedRecordFor (audioProcessor, audioProcessor.getClipState().clone());
    if (! isJsonObject (saved))
    {
        audioProcessor.getCloneAccess().message = locateText;
        publishPage (*this);
        return;
    }

    // The chooser starts at sourcePath where the record has one, and otherwise at path.
    const juce::File start (readAsText (memberValue (saved, hasMember (saved, "sourcePath") ? "sourcePath" : "path")));
    // Held by the editor because the dialog outlasts this call. Assigning a new one destroys the
    // chooser of an earlier locate request.
    referenceChooser = std::make_unique<juce::FileChooser> ("Locate the saved Clone reference recording", start, "*.wav");
    auto* chooser = referenceChooser.get();
    // A set referenceChooserOpener takes the place of the system dialog; it must call back in the
    // same way.
    auto open = referenceChooserOpener != nullptr ? referenceChooserOpener : ReferenceChooserOpener (openWithSystemChooser);
    // The callback uses the raw pointer just to compare it with the current chooser and never
    // dereferences it, as that chooser may have been destroyed.
    open (*chooser, [handle = EditorHandle::forEditor (this), chooser] (const juce::File& chosen)
    {
        // A chooser that another locate request replaced answers for nobody.
        auto* editor = handle.editor();
        if (editor != nullptr && editor->referenceChooser.get() == chooser && chosen.existsAsFile())
            editor->startReferenceLocate (chosen);
    });
}

void AudioPluginAudioProcessorEditor::startReferenceLocate (const juce::File& chosen)
{
    // Looked up again, because the clip or its selection may have changed while the dialog was
    // open.
    const auto saved = savedRecordFor (audioProcessor, audioProcessor.getClipState().clone());
    if (! isJsonObject (saved))
    {
        audioProcessor.getCloneAccess().message = locateText;
        publishPage (*this);
        return;
    }

    auto capture = RequestCapture::of (*this);
    capture.token.clear();   // the saved references are the instance's, whoever is signed in
    capture.documentGeneration = beginReferenceRequest (audioProcessor);
    const auto clipId = audioProcessor.getClipState().clipId();
    launchReferenceJob (audioProcessor, [capture, chosen, saved, clipId]
    {
        // The comparison with the saved record runs on the pool with copies of the file, the
        // record and the clip id; the stores change only in the posted function.
        const auto result = runReferenceLocate (chosen, saved, clipId);
        postProcessorResult (capture, resultRows::referenceLocate, [result] (AudioPluginAudioProcessor& processor)
                             { result.apply (processor.getCloneReferences(), processor.getCloneAccess()); });
    });
    publishPage (*this);
}

//==============================================================================
bool AudioPluginAudioProcessorEditor::ensureCloneReference (const juce::var& reference, EditorContinuation continuation)
{
    const auto entry = normaliseReferenceVoice (reference);
    if (isReferenceVoiceUsable (entry, audioProcessor.getCloneReferenceUpload().reference, currentTimeMs()))
        return true;

    auto& access = audioProcessor.getCloneAccess();
    const auto stop = [this, &access] (const char* text)
    {
        access.message = text;
        publishPage (*this);
        return false;
    };

    const auto saved = savedRecordFor (audioProcessor, entry);
    // A record marked unavailable is refused even if its file is there; the user has to locate it
    // again or choose a new clip.
    if (! isJsonObject (saved) || (bool) memberValue (saved, "unavailable") || ! isReferenceFileAvailable (saved))
        return stop (locateText);
    // A recording exactly as long as the limit passes: with a limit of 30 seconds, 30 is accepted
    // and 31 is not.
    if (readAsNumber (memberValue (memberValue (saved, "reference"), "duration")) > access.referenceMaxSeconds)
        return stop (shorterText);
    // Sign-in is needed just for the upload, so it is tested last; a reference that is still
    // usable has already returned true above.
    if (! isSignedIn())
        return stop (cloneReferenceTexts::signIn);

    auto capture = RequestCapture::of (*this);
    capture.documentGeneration = beginReferenceRequest (audioProcessor);
    const auto clipId = audioProcessor.getClipState().clipId();
    // A snapshot of the clip's settings at the time of the request, compared again before the
    // continuation runs.
    const auto recipe = qorm::makeClipRecipe (audioProcessor);
    const auto version = access.referenceVersion;
    launchReferenceJob (audioProcessor, [capture, saved, clipId, recipe, version, continuation = std::move (continuation)]
    {
        const auto result = runSavedReferenceUpload (capture.token, saved, version, clipId);
        postProcessorResult (capture, resultRows::savedReferenceUpload,
                             [result, requester = capture.editor, recipe, continuation] (AudioPluginAudioProcessor& processor)
        {
            // The upload is recorded before the editor is looked up, so it stays usable for a
            // later request even if the editor has been closed.
            auto upload = processor.getCloneReferenceUpload();
            result.apply (processor.getCloneReferences(), upload, processor.getCloneAccess());
            processor.setCloneReferenceUpload (upload);

            auto* editor = requester.editor();
            if (editor == nullptr)
                return;
            publishPage (*editor);
            // The continuation runs only if the upload is ready and both the clip and its recipe
            // are unchanged. If the user has switched clips or altered a setting meanwhile, the
            // upload is kept but the action is not carried out for settings it was not requested
            // with.
            if (result.isReady() && processor.getClipState().clipId() == result.clipId
                && qorm::makeClipRecipe (processor) == recipe && continuation != nullptr)
                continuation (*editor);
        });
    });
    publishPage (*this);
    return false;
}
} // namespace qorm
