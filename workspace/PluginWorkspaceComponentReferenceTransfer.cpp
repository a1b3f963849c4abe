/*
 * Receives a reference recording from the page in chunks, by file slot token or by recalling a
 * saved one, has it decoded on a pool thread and sends the prepared WAV back in base64 parts.
 * receiveReferencePreparation fills referenceTransfer, startReferencePreparation snapshots it into
 * a job, and the job posts a result that applyReferencePreparation accepts on the message thread.
 * preparationCounter ties these together: each reset raises it, so results of earlier work no
 * longer match. A transfer runs as begin, then chunks or a token, then end.
 */
#include "workspace/PluginWorkspaceComponent.h"

#include "core/JsonValues.h"
#include "core/UuidText.h"
#include "workspace/ReferencePreparation.h"
#include "workspace/WorkspaceBinaryParts.h"
#include "workspace/WorkspacePageFields.h"

#include <utility>

namespace qorm
{
namespace
{
constexpr double transferLimitMs = 60000.0;   // from begin or recall to the decode

constexpr const char* sessionChangedMessage = "This session changed. Choose your reference again.";
constexpr const char* unavailableMessage = "The saved reference is unavailable. Locate it to continue.";
constexpr const char* badFileMessage = "Choose one reference recording up to 20 MB.";
constexpr const char* timedOutMessage = "Reading the reference timed out. Choose the file again.";
constexpr const char* incompleteMessage = "Could not read the entire reference. Choose it again.";
} // namespace

//==============================================================================
// A decode on the component's pool. It works on its own copies and reaches the
// component only through the posted result, which checks again that it still belongs.
class PluginWorkspaceComponent::ReferencePreparationJob final : public juce::ThreadPoolJob
{
public:
    // Everything the job needs, copied before it is queued, so that runJob does not read the
    // component from the pool thread. The ids and counter are not used for decoding; they travel
    // on to the result for the checks in applyReferencePreparation.
    struct Fields
    {
        juce::Component::SafePointer<PluginWorkspaceComponent> component;
        juce::MemoryBlock bytes;
        juce::String name, requestId;
        juce::int64 uploadGeneration = -1;
        juce::uint64 counter = 0;
        juce::String documentId, presentationId;
        juce::var savedReference;
        bool isRecall = false;
        juce::String clipId;
    };

    explicit ReferencePreparationJob (Fields f) : juce::ThreadPoolJob ("QORM reference preparation"), fields (std::move (f)) {}

    JobStatus runJob() override;

private:
    Fields fields;
};

// Carries the decoded bytes or an error from the pool thread to the message thread, together with
// the identity of the request they belong to.
struct PluginWorkspaceComponent::ReferencePreparationResult final : public juce::MessageManager::MessageBase
{
    juce::Component::SafePointer<PluginWorkspaceComponent> component;
    juce::MemoryBlock bytes;
    juce::String error, requestId;
    juce::int64 uploadGeneration = -1;
    juce::uint64 counter = 0;
    juce::String documentId, presentationId, clipId;
    bool isRecall = false;

    void messageCallback() override
    {
        // The pointer is null once the component has been deleted, and the result is then dropped.
        if (auto* view = component.getComponent())
            view->applyReferencePreparation (*this);
    }
};

juce::ThreadPoolJob::JobStatus PluginWorkspaceComponent::ReferencePreparationJob::runJob()
{
    if (shouldExit())
        return jobHasFinished;

    // Asked between blocks, so that a reset or the destructor's wait never sits out a
    // whole decode; a stopped job's result would be dropped anyway.
    auto prepared = prepareReferenceAudio (fields.bytes, fields.name, fields.isRecall, fields.savedReference,
                                           [this] { return ! shouldExit(); });
    // Frees the job's copy of the upload as soon as the decode is over, before the result is built
    // and queued.
    fields.bytes.reset();
    if (shouldExit())
        return jobHasFinished;

    // Messages are reference counted and post() hands this one to the message queue, so it is not
    // deleted here.
    auto* result = new ReferencePreparationResult();
    result->component = fields.component;
    result->bytes = std::move (prepared.bytes);
    result->error = prepared.error;
    result->requestId = fields.requestId;
    result->uploadGeneration = fields.uploadGeneration;
    result->counter = fields.counter;
    result->documentId = fields.documentId;
    result->presentationId = fields.presentationId;
    result->clipId = fields.clipId;
    result->isRecall = fields.isRecall;
    result->post();
    return jobHasFinished;
}

//==============================================================================
juce::String PluginWorkspaceComponent::clipIdOf (const juce::var& state)
{
    return readAsText (memberValue (memberValue (state, "clip"), "id"));
}

// The payload must hold an object, since the pointer is used unchecked. A var shares its object,
// so the id is written into the caller's payload too; callers pass a freshly made one.
void PluginWorkspaceComponent::emitReferencePrepared (juce::var payload, const juce::String& requestId)
{
    payload.getDynamicObject()->setProperty ("requestId", requestId);
    channel->emitEvent ("qormWorkspaceReferencePrepared", payload, true);
}

void PluginWorkspaceComponent::receiveReferencePreparation (const juce::Array<juce::var>& args, Completion completion)
{
    if (completion != nullptr)
        completion ({});

    const auto& request = args[0];
    const auto requestId = readAsText (memberValue (request, "requestId"));
    // Without a usable id there is no request to address an error to, so this is dropped silently.
    if (! isNonNilUuidText (requestId))
        return;

    const auto error = [&requestId, this] (const char* text)
    {
        emitReferencePrepared (eventObject ({ { "error", text } }), requestId);
    };

    const auto generation = currentUploadGeneration();
    if (! page.pageReady || ! page.pagePresented || ! isShowing() || ! isCurrentPage (request)
        || int64Field (request, "uploadGeneration", -2) != generation)
    {
        error (sessionChangedMessage);
        return;
    }

    const auto action = readAsText (memberValue (request, "action"));
    if (action == "abort")
    {
        // An abort that arrives late for an older request leaves a newer transfer alone. After
        // applyReferencePreparation has run, the transfer is cleared, so an abort for it no longer
        // matches and the prepared reference stays.
        if (requestId == referenceTransfer.requestId)
            resetReferencePreparation();
        return;
    }

    if (action == "recall")
    {
        // Resetting before the lookup means that a recall stops the audition and discards the
        // earlier reference even when the saved one cannot be found.
        resetReferencePreparation();
        const auto saved = findSavedReference != nullptr
                             ? findSavedReference (readAsText (memberValue (request, "referenceId")))
                             : juce::var();
        if (! isJsonObject (saved))
        {
            error (unavailableMessage);
            return;
        }

        // A recall receives no bytes from the page, but the transfer is still filled in because
        // applyReferencePreparation compares the result with its request id. The name supplies the
        // .wav suffix for the temporary file.
        referenceTransfer.requestId = requestId;
        referenceTransfer.name = "Reference.wav";
        referenceTransfer.uploadGeneration = generation;
        referenceTransfer.startedMs = now();
        startReferencePreparation (true, saved);
        return;
    }

    if (action == "begin")
    {
        resetReferencePreparation();
        const auto size = int64Field (request, "size", 0);
        if (! referenceTransfer.begin (requestId, readAsText (memberValue (request, "name")), size))
        {
            error (badFileMessage);
            return;
        }

        referenceTransfer.uploadGeneration = generation;
        referenceTransfer.startedMs = now();

        // A file of the native slot comes by its token, without chunks; the slot keeps its copy.
        const auto token = readAsText (memberValue (request, "token"));
        if (token.isNotEmpty())
        {
            // Token, generation and size must all match, so that a slot refilled in the meantime
            // is not taken for the file the page meant.
            if (token != fileSlot.token || generation != fileSlot.uploadGeneration
                || size != (juce::int64) fileSlot.bytes.getSize())
            {
                resetReferencePreparation();
                error (sessionChangedMessage);
                return;
            }
            referenceTransfer.received = fileSlot.bytes;
            // Counting the whole file as received lets the page send end straight after begin; the
            // decode still waits for that end.
            referenceTransfer.receivedCount = fileSlot.bytes.getSize();
        }
        return;
    }

    // A chunk or end of a replaced transfer is ignored without an error, since the page has
    // already moved on to another request.
    if (requestId != referenceTransfer.requestId || generation != referenceTransfer.uploadGeneration)
        return;

    // The limit is tested as each chunk or end arrives. An end at exactly 60000 ms still passes.
    if (now() - referenceTransfer.startedMs > transferLimitMs)
    {
        resetReferencePreparation();
        error (timedOutMessage);
        return;
    }

    auto& transfer = referenceTransfer;
    if (action == "chunk")
    {
        // A missing offset reads as -1 and missing data as text without content. One refused chunk
        // drops the whole transfer, so the page has to begin again rather than resend that part.
        if (! transfer.append (int64Field (request, "offset", -1), readAsText (memberValue (request, "data"))))
        {
            resetReferencePreparation();
            error (incompleteMessage);
        }
        return;
    }

    if (action == "end")
    {
        if (! transfer.isComplete())
        {
            resetReferencePreparation();
            error (incompleteMessage);
            return;
        }
        startReferencePreparation (false, {});
    }
}

// Expects referenceTransfer to be filled in already. The bytes are taken out of the transfer, but
// its request id stays behind so that the result can be matched later. The pool deletes the job
// when it is done, as the last argument of addJob asks.
void PluginWorkspaceComponent::startReferencePreparation (bool isRecall, const juce::var& savedReference)
{
    auto& transfer = referenceTransfer;
    ReferencePreparationJob::Fields fields;
    fields.component = this;
    fields.bytes = transfer.takeBytes();
    fields.name = transfer.name;
    fields.requestId = transfer.requestId;
    fields.uploadGeneration = transfer.uploadGeneration;
    fields.counter = preparationCounter;
    fields.documentId = page.documentId;
    fields.presentationId = page.presentationId;
    fields.savedReference = savedReference.clone();   // shares nothing with the editor's record
    fields.isRecall = isRecall;
    fields.clipId = clipIdOf (stateProvider != nullptr ? stateProvider() : juce::var());
    referencePool.addJob (new ReferencePreparationJob (std::move (fields)), true);
}

void PluginWorkspaceComponent::applyReferencePreparation (ReferencePreparationResult& result)
{
    // The page, the request or the preparation may have changed during the decode. A result that
    // no longer fits is dropped without an event, because whatever replaced it reports for itself.
    if (result.counter != preparationCounter || result.requestId != referenceTransfer.requestId
        || result.documentId != page.documentId || result.presentationId != page.presentationId
        || ! page.pagePresented || ! isShowing())
        return;

    const auto state = stateProvider != nullptr ? stateProvider() : juce::var();
    if (clipIdOf (state) != result.clipId || uploadGenerationOf (state) != result.uploadGeneration)
        return;

    // The reset has to follow the checks above, which need the old counter and transfer, and
    // precede the store below, which it would otherwise wipe. The result is a separate object, so
    // its request id survives.
    resetReferencePreparation();
    const auto& requestId = result.requestId;
    if (result.error.isNotEmpty())
    {
        // A failed recall also marks the saved reference unavailable, whatever the error was; a
        // failed upload leaves it as it is.
        if (result.isRecall && markSavedReferenceUnavailable != nullptr)
            markSavedReferenceUnavailable();
        emitReferencePrepared (eventObject ({ { "error", result.error } }), requestId);
        return;
    }

    preparedReference.bytes = std::move (result.bytes);
    preparedReference.requestId = requestId;
    preparedReference.clipId = clipIdOf (stateProvider != nullptr ? stateProvider() : juce::var());

    const auto size = (juce::int64) preparedReference.bytes.getSize();
    // Each part carries its offset and the total size, so the page can put the file together and
    // check it. The done event must come last, as it tells the page that no more parts follow.
    forEachBase64Part (preparedReference.bytes, [&] (juce::int64 offset, const juce::String& data)
                       {
                           emitReferencePrepared (eventObject ({ { "size", size }, { "offset", offset }, { "data", data } }),
                                                  requestId);
                       });
    emitReferencePrepared (eventObject ({ { "done", true } }), requestId);
}

// Returns to having no transfer, no decode and no prepared reference, and ends any audition. A
// result already in the message queue cannot be taken back, so raising the counter is what makes
// applyReferencePreparation ignore it.
void PluginWorkspaceComponent::resetReferencePreparation()
{
    if (stopReference != nullptr)
        stopReference();
    preparedReference = {};
    lastPreviewStateJson = {};
    ++preparationCounter;
    referencePool.removeAllJobs (true, 0);   // flags a running decode, waits for nothing
    referenceTransfer = {};
}

PluginWorkspaceComponent::ReferenceTransferMarks PluginWorkspaceComponent::referenceTransferMarks() const
{
    return { referenceTransfer.requestId, referenceTransfer.uploadGeneration, referenceTransfer.startedMs,
             preparedReference.requestId.isNotEmpty(), preparedReference.clipId };
}
} // namespace qorm
