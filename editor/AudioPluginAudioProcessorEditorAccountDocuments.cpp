// The account documents the page reads and edits: the cloud audio recovery setting
// and the profile. Both are kept by the processor, so a request outlives the window
// that made it; every result comes back through the result table and applies only
// to the account and request it was made for.
#include "editor/AudioPluginAudioProcessorEditor.h"

#include "account/AudioRecovery.h"
#include "account/gui/AccountProfileDocument.h"
#include "core/BackgroundRequestPool.h"
#include "core/JsonValues.h"
#include "editor/EditorResultMessage.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/PluginWorkspaceComponent.h"

namespace qorm
{
// Reads the setting, or changes it when change is true. Both share one busy flag, so a request
// made while another runs is dropped, not queued.
void AudioPluginAudioProcessorEditor::requestAudioRecovery (bool change, const juce::var& command)
{
    if (! isSignedIn() || ! audioProcessor.isServiceReachable())
        return;

    auto capture = RequestCapture::of (*this);
    bool starts = false;
    audioProcessor.updateAudioRecoveryState ([&] (AudioRecoveryState& state)
    {
        // Rebinding comes before the busy test, so the flag is judged on state bound to the token
        // that is asking.
        state.rebind (capture.token);
        // A change needs a real boolean in "enabled"; a missing value or the text "true" starts
        // nothing.
        if (state.audioRecoveryBusy || (change && ! memberValue (command, "enabled").isBool()))
            return;
        state.audioRecoveryBusy = true;
        state.audioRecoveryMessage.clear();
        // The state and the capture get the same new number: from 4, both hold 5. The result
        // carries it back for matching.
        capture.documentGeneration = ++state.audioRecoveryGeneration;
        starts = true;
    });
    // The returns inside the lambda leave only the lambda, so this flag carries its decision out.
    if (! starts)
        return;

    // The processor is an owner of the pool, so the job is always taken.
    const auto body = change ? audioRecoveryChangeBody (command) : juce::String();
    launchBackgroundTask ([capture, change, body]
    {
        const auto outcome = fetchAudioRecovery (capture.token, change, body);
        postProcessorResult (capture, resultRows::audioRecovery, [outcome] (AudioPluginAudioProcessor& processor)
        {
            processor.updateAudioRecoveryState ([&] (AudioRecoveryState& state)
            {
                // Busy is cleared and the message replaced whatever the outcome, so a failure does
                // not block the next request. The document is replaced only by a JSON object;
                // otherwise the last one stays.
                state.audioRecoveryBusy = false;
                state.audioRecoveryMessage = outcome.message;
                if (isJsonObject (outcome.document))
                    state.audioRecovery = outcome.document;
            });
            // Runs after the update, so it follows the choice just stored.
            processor.followAudioRecoveryChoice();
        });
    });
}

bool AudioPluginAudioProcessorEditor::hasAudioRecoveryFor (const juce::String& token) const
{
    return audioProcessor.getAudioRecoveryState().holdsDocumentFor (token);
}

//==============================================================================
void AudioPluginAudioProcessorEditor::requestAccountProfile (bool save, const juce::var& payload)
{
    const auto token = getAccessToken();
    if (token.isEmpty() || ! isSignedIn())
        return;

    auto& profile = audioProcessor.getAccountProfile();
    auto publish = [this]
    {
        if (workspace != nullptr)
            workspace->publishWorkspaceState (true);
    };

    // Without the service a save leaves a message for the page, while a read ends silently.
    // Neither marks the profile busy.
    if (! audioProcessor.isServiceReachable())
    {
        if (save)
        {
            profile.message = profileNeedsConnection;
            publish();
        }
        return;
    }

    // The reset must precede the busy test and the save check, since both read the profile and
    // should see it for this account.
    resetAccountProfileForAccount (token);
    if (profile.busy)
        return;

    // Refused before beginRequest, so a bad save reports its message without starting a request.
    if (save && ! isValidProfileSave (profile, payload))
    {
        profile.message = profileSaveRefused;
        publish();
        return;
    }

    auto capture = RequestCapture::of (*this);
    capture.documentGeneration = profile.beginRequest (save);
    // A save's id travels with the job into applyResult beside its status; a read carries an empty
    // one.
    const auto requestId = save ? readAsText (memberValue (payload, "requestId")) : juce::String();
    const auto body = accountProfileBody (token, save, payload);
    launchBackgroundTask ([capture, save, requestId, body]
    {
        const auto outcome = fetchAccountProfile (body, save);
        postProcessorResult (capture, resultRows::accountProfile, [outcome, save, requestId] (AudioPluginAudioProcessor& processor)
        {
            processor.getAccountProfile().applyResult (outcome.status, outcome.profile, save, requestId);
        });
    });
    // Publishes the state as it stands once the request has begun; the result is applied later, on
    // the processor.
    publish();
}

void AudioPluginAudioProcessorEditor::resetAccountProfileForAccount (const juce::String& accountKey)
{
    audioProcessor.getAccountProfile().resetForAccount (accountKey);
}

void AudioPluginAudioProcessorEditor::storeAccountProfile (const juce::var& profile)
{
    // Objects in a juce::var are shared by reference, so a clone keeps later edits to the caller's
    // value out of the stored document.
    audioProcessor.getAccountProfile().document = cloneJsonValue (profile);
}

bool AudioPluginAudioProcessorEditor::hasRequestedAccountProfile() const
{
    return audioProcessor.getAccountProfile().requested;
}

void AudioPluginAudioProcessorEditor::requestAccountProfile()
{
    requestAccountProfile (false, {});
}
} // namespace qorm
