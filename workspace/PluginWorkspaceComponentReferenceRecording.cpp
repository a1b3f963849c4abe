/*
 * Connects the page's recording requests to referenceRecording, giving that session callbacks for
 * the editor's state, the microphone input, the recording flag, the event channel and the file
 * slot. The session calls back into this component while it runs and when it finishes, so the
 * methods below serve it rather than the page directly.
 */
#include "workspace/PluginWorkspaceComponent.h"

#include "core/JsonValues.h"

namespace qorm
{
void PluginWorkspaceComponent::receiveReferenceRecording (const juce::Array<juce::var>& args, Completion completion)
{
    completion ({});

    if (! page.pagePresented || ! page.pageReady || ! isShowing() || requestReferenceInput == nullptr
        || setReferenceRecording == nullptr)
        return;

    // The session lives and dies with this view, so its callbacks may hold it directly.
    referenceRecording.receive (args[0],
                                [this] { return recordingSessionState(); },
                                requestReferenceInput,
                                setReferenceRecording,
                                [this] (const juce::var& payload) { emitReferenceRecorded (payload); },
                                [this] (juce::MemoryBlock bytes) { return storeRecordedReference (std::move (bytes)); });
}

// The session asks for this again whenever it compares signatures, and its signature includes both
// ids stamped here. A new document or presentation during a recording therefore shows up as a
// changed session.
juce::var PluginWorkspaceComponent::recordingSessionState() const
{
    if (stateProvider == nullptr)
        return {};

    const auto provided = stateProvider();
    if (! isJsonObject (provided))
        return provided;

    // A copy of the top level, so that the provider's own document is never stamped.
    juce::var stamped (new juce::DynamicObject (*provided.getDynamicObject()));
    stamped.getDynamicObject()->setProperty ("documentId", page.documentId);
    stamped.getDynamicObject()->setProperty ("presentationId", page.presentationId);
    return stamped;
}

void PluginWorkspaceComponent::emitReferenceRecorded (const juce::var& payload)
{
    channel->emitEvent ("qormWorkspaceReferenceRecorded", payload, true);
}

juce::String PluginWorkspaceComponent::storeRecordedReference (juce::MemoryBlock bytes)
{
    // The returned text reaches the page as the recording's token. The page can then name it in a
    // begin request, which is checked against the file slot instead of waiting for chunks.
    return putInFileSlot (std::move (bytes));
}
} // namespace qorm
