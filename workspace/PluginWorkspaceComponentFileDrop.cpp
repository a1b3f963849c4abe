/*
 * Holds the bytes of one clip in a slot under a random token and sends them to the page in base64
 * parts when it asks with that token. The slot also records the upload generation at the time it
 * was filled, so bytes from before a session change are refused. The page sets a policy (on or
 * off, and an area) that the drop hooks consult; a drop clears the slot, reads the file whole,
 * refills the slot and reports the token or an error in one event.
 */
#include "workspace/PluginWorkspaceComponent.h"

#include "core/JsonValues.h"
#include "core/UuidText.h"
#include "workspace/WorkspaceBinaryParts.h"

#include <limits>

namespace qorm
{
namespace
{
constexpr const char* unreadableMessage = "Could not read the clip. Choose an audio file or try dropping it again.";
constexpr const char* severalFilesMessage = "Choose one reference clip at a time.";
constexpr const char* emptyFileMessage = "This file is empty. Choose a different audio file.";
constexpr const char* tooLargeMessage = "This file is larger than 20 MB. Choose a smaller recording to select a section.";
constexpr const char* sessionChangedMessage = "This session changed. Choose your reference again.";

// The page's drop area; empty unless all four are finite numbers and the size is positive.
juce::Rectangle<float> readDropBounds (const juce::var& bounds)
{
    // The range test runs on the double, before the cast, because a number beyond float's range
    // could not be narrowed meaningfully.
    constexpr auto largest = (double) std::numeric_limits<float>::max();
    float values[4] {};
    int i = 0;
    for (const auto* key : { "x", "y", "width", "height" })
    {
        const auto& value = memberValue (bounds, key);
        if (! isFiniteNumberInRange (value, -largest, largest))
            return {};
        values[i++] = (float) (double) value;
    }
    // Tested again as floats: a width of 1e-50 passes the range test but narrows to 0, and is
    // refused here. x and y may be negative.
    if (! (values[2] > 0.0f && values[3] > 0.0f))
        return {};
    return { values[0], values[1], values[2], values[3] };
}
} // namespace

// A state without a generation gives -1, so two such states count as the same generation.
juce::int64 PluginWorkspaceComponent::uploadGenerationOf (const juce::var& state)
{
    const auto& generation = memberValue (memberValue (state, "clone"), "uploadGeneration");
    return generation.isVoid() ? -1 : (juce::int64) generation;
}

// Asks the provider afresh on each call, so the answer follows the session and not the last state
// sent.
juce::int64 PluginWorkspaceComponent::currentUploadGeneration() const
{
    return stateProvider != nullptr ? uploadGenerationOf (stateProvider()) : -1;
}

juce::int64 PluginWorkspaceComponent::fileSlotUploadGeneration() const { return fileSlot.uploadGeneration; }

// Replaces whatever the slot held. The new token makes requests that carry the previous one fail
// in readDroppedFile.
juce::String PluginWorkspaceComponent::putInFileSlot (juce::MemoryBlock bytes)
{
    fileSlot.bytes = std::move (bytes);
    fileSlot.token = juce::Uuid().toDashedString();
    // Stamped when filled; readDroppedFile and publishWorkspaceState compare it with the
    // generation of their own moment.
    fileSlot.uploadGeneration = currentUploadGeneration();
    return fileSlot.token;
}

void PluginWorkspaceComponent::resetFileDropTransfer()
{
    fileSlot = {};
}

// Leaves the slot alone, so a clip already taken can still be read after drops are turned off.
void PluginWorkspaceComponent::disableFileDropPolicy()
{
    fileDropEnabled = false;
    fileDropBounds = {};
}

//==============================================================================
void PluginWorkspaceComponent::setFileDropPolicy (const juce::Array<juce::var>& args, Completion completion)
{
    const auto& request = args[0];
    // A request from another page, or before presentation, leaves the policy as it was but is
    // still completed.
    if (page.pagePresented && isCurrentPage (request))
    {
        const auto& enabled = memberValue (request, "enabled");
        // Only a real boolean true enables drops: a missing value, the number 1 or the text "true"
        // turns them off.
        fileDropEnabled = enabled.isBool() && (bool) enabled;
        fileDropBounds = readDropBounds (memberValue (request, "bounds"));
        attachFileDrop();
    }
    completion ({});
}

// The hooks may outlive this component, so each holds a SafePointer, which turns null on deletion,
// and tests it before use. The first tells whether a drop is welcome now, the second takes the
// dropped paths or the hook's error, the third reports drag changes.
PluginWorkspaceComponent::FileDropHooks PluginWorkspaceComponent::makeFileDropHooks()
{
    const juce::Component::SafePointer<PluginWorkspaceComponent> self (this);
    return {
        [self]
        {
            return self != nullptr && self->page.pageReady && self->page.pagePresented && self->isShowing()
                && self->fileDropEnabled;
        },
        [self] (const juce::StringArray& paths, const juce::String& hookError)
        {
            if (self != nullptr)
                self->onFilesDropped (paths, hookError);
        },
        [self] (bool active)
        {
            if (self != nullptr)
                self->onFileDrag (active);
        }
    };
}

void PluginWorkspaceComponent::attachFileDrop()
{
    if (! page.active)
        return;

    // No native window layer takes them on this platform (nor on Windows), so they go
    // at once and the slot is filled by recordings only.
    [[maybe_unused]] const auto hooks = makeFileDropHooks();
}

void PluginWorkspaceComponent::onFilesDropped (const juce::StringArray& paths, const juce::String& hookError)
{
    // Cleared before any check, so after a failed drop the token of an earlier clip no longer
    // works.
    resetFileDropTransfer();
    auto payload = eventObject ({ { "documentId", page.documentId }, { "presentationId", page.presentationId } });
    // Refers to the object inside payload, so what the lambda sets below is part of the event
    // emitted at the end.
    auto& fields = *payload.getDynamicObject();

    // Returns the first error found, or empty text once the slot is filled. Token, name and size
    // are set only after the last check, so the event carries either those three or an error.
    const auto error = [&]() -> juce::String
    {
        if (hookError.isNotEmpty())
            return hookError;
        if (paths.isEmpty())
            return unreadableMessage;
        if (paths.size() > 1)
            return severalFilesMessage;
        // A relative path names no file the window could have dropped.
        if (! juce::File::isAbsolutePath (paths[0]))
            return unreadableMessage;

        const juce::File file (paths[0]);
        if (file.isDirectory())
            return unreadableMessage;
        // JUCE gives 0 for a file that does not exist, so that case gets the empty-file message
        // too.
        const auto size = file.getSize();
        if (size <= 0)
            return emptyFileMessage;
        if (size > maxBridgeFileBytes)
            return tooLargeMessage;

        juce::MemoryBlock bytes;
        juce::FileInputStream in (file);
        // Asking for one byte over the limit shows growth since the size was taken: a file
        // measured at 1000 bytes that now yields 1200 differs from size and is refused, as is one
        // that shrank.
        if (! in.openedOk() || (juce::int64) in.readIntoMemoryBlock (bytes, (ssize_t) maxBridgeFileBytes + 1) != size
            || (juce::int64) bytes.getSize() != size)
            return unreadableMessage;

        fields.setProperty ("token", putInFileSlot (std::move (bytes)));
        fields.setProperty ("name", file.getFileName());
        fields.setProperty ("size", size);
        return {};
    }();

    if (error.isNotEmpty())
        fields.setProperty ("error", error);
    channel->emitEvent ("qormWorkspaceFileDrop", payload, true);
}

void PluginWorkspaceComponent::onFileDrag (bool active)
{
    channel->emitEvent ("qormWorkspaceFileDrag",
                        eventObject ({ { "documentId", page.documentId }, { "presentationId", page.presentationId }, { "active", active } }),
                        true);
}

//==============================================================================
void PluginWorkspaceComponent::readDroppedFile (const juce::Array<juce::var>& args, Completion completion)
{
    const auto& request = args[0];
    const auto requestId = readAsText (memberValue (request, "requestId"));
    // Without a usable request id no result event could be matched to its request, so only the
    // completion is called.
    if (isNonNilUuidText (requestId))
    {
        // The generation is read again here, because the session may have changed since the last
        // published state cleared stale slots.
        const auto served = page.pagePresented && page.pageReady && isCurrentPage (request) && fileSlot.token.isNotEmpty()
                         && readAsText (memberValue (request, "token")) == fileSlot.token
                         && currentUploadGeneration() == fileSlot.uploadGeneration;
        if (! served)
        {
            emitFileDropReadResult (eventObject ({ { "error", sessionChangedMessage } }), requestId);
        }
        else
        {
            // The slot keeps its bytes: the page may read them again or hand them on.
            forEachBase64Part (fileSlot.bytes, [&] (juce::int64 offset, const juce::String& data)
                               {
                                   emitFileDropReadResult (eventObject ({ { "offset", offset }, { "data", data } }), requestId);
                               });
            // Sent after the last part, so the page knows that the clip is complete.
            emitFileDropReadResult (eventObject ({ { "done", true } }), requestId);
        }
    }
    completion ({});
}

// The payload must hold an object. Copies of a juce::var share that object, so the id is written
// into the caller's object, and each call is given a new one.
void PluginWorkspaceComponent::emitFileDropReadResult (juce::var payload, const juce::String& requestId)
{
    payload.getDynamicObject()->setProperty ("requestId", requestId);
    channel->emitEvent ("qormWorkspaceFileDropReadResult", payload, true);
}
} // namespace qorm
