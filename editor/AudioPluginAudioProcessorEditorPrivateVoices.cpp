// The account's private voices: reads and changes from the page, kept by the
// processor so that they outlive the window that asked.
#include "editor/AudioPluginAudioProcessorEditor.h"

#include "account/gui/PrivateVoiceDocuments.h"
#include "core/BackgroundRequestPool.h"
#include "core/JsonValues.h"
#include "editor/EditorResultMessage.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/PluginWorkspaceComponent.h"

namespace qorm
{
void AudioPluginAudioProcessorEditor::requestPrivateVoices (bool change, const juce::var& command)
{
    if (! isSignedIn() || ! audioProcessor.isServiceReachable())
        return;

    resetPrivateVoicesForAccount (getAccessToken());
    auto& state = audioProcessor.getPrivateVoices();
    if (state.privateVoicesBusy)
        return;
    state.privateVoicesRequested = true;

    auto request = makePrivateVoicesRequest (change, command, getAccessToken());
    if (! request.has_value())
        return;

    auto capture = RequestCapture::of (*this);
    capture.documentGeneration = state.beginRequest();
    // The processor is an owner of the pool, so the job is always taken.
    launchBackgroundTask ([capture, change, request = std::move (*request)]() mutable
    {
        const auto reply = fetchPrivateVoices (request.body, change);
        PrivateVoicesState::Result result;
        result.status = reply.status;
        if (reply.status == 200)
            result.document = parsePrivateVoices (reply.reply);
        if (change)
            result.serverMessage = privateVoicesServerMessage (reply.reply);
        result.change = change;
        result.targeted = request.targeted;
        result.requestId = request.requestId;
        postProcessorResult (capture, resultRows::privateVoices, [result] (AudioPluginAudioProcessor& processor)
        {
            if (! processor.getPrivateVoices().applyResult (result))
                return;
            // The catalogue shows the account's voices too, so it loads again with the change.
            processor.getModelDisplay().invalidate();
            processor.setPersonalModels ({});
        });
    });

    if (workspace != nullptr)
        workspace->publishWorkspaceState (true);
}

void AudioPluginAudioProcessorEditor::resetPrivateVoicesForAccount (const juce::String& accountKey)
{
    audioProcessor.getPrivateVoices().rebind (accountKey);
}

bool AudioPluginAudioProcessorEditor::hasRequestedPrivateVoices() const
{
    return audioProcessor.getPrivateVoices().privateVoicesRequested;
}

void AudioPluginAudioProcessorEditor::requestPrivateVoices()
{
    requestPrivateVoices (false, {});
}
} // namespace qorm
