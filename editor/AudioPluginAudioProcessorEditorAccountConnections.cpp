// The page's linked accounts and its live-connection ticket. Both belong to the
// account signed in through this editor: a change of token or sign-in makes every
// request still on its way useless, so its result is dropped.
#include "editor/AudioPluginAudioProcessorEditor.h"

#include "core/BackgroundRequestPool.h"
#include "core/JsonValues.h"
#include "core/ProductVersion.h"
#include "editor/EditorResultMessage.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/PluginWorkspaceComponent.h"

namespace qorm
{
// Runs one page action on the AccountConnections object, building that object when needed. Nothing
// is returned: progress reaches the page through accountConnectionsChanged. An unknown action
// matches no branch and is ignored.
void AudioPluginAudioProcessorEditor::accountConnectionCommand (const juce::String& action, const juce::var& payload)
{
    if (! isSignedIn())
        return;
    // Cancelling and dismissing a photo pass even when the service is unreachable, so the page can
    // still back out of what it started.
    if (action != "cancelConnection" && action != "dismissConnectionPhoto" && ! audioProcessor.isServiceReachable())
        return;

    // The object is bound to one account id and token. If either has changed it is replaced before
    // use, so the action cannot run on the previous sign-in's flow.
    if (accountConnections == nullptr || ! accountConnections->isFor (signInState->getAccountId(), getAccessToken()))
        makeAccountConnections();

    auto& connections = *accountConnections;
    const auto provider = readAsText (memberValue (payload, "provider"));
    if (action == "readConnections")
        connections.refresh();
    else if (action == "connectAccount")
        connections.start (provider, productVersion, juce::SystemStats::getOperatingSystemName());
    else if (action == "confirmConnection")
    {
        // The password goes into the flow's request and nowhere else.
        const auto password = readAsText (memberValue (payload, "password"));
        // Taken only while the flow waits at its account step and no verification is running. An
        // empty password or one over 512 characters is ignored without a reply: 512 passes, 513
        // does not. The user name comes from the connections object, not from the payload.
        if (connections.awaitsAccountStep() && ! connections.isVerifying() && password.isNotEmpty()
            && password.length() <= 512)
            connections.getConnectFlow()->finishAccount (connections.getUserName(), password, false, false);
    }
    else if (action == "verifyConnection")
        connections.verifyWith (provider);
    else if (action == "cancelConnection")
        connections.cancel();
    else if (action == "previewConnectionPhoto")
        connections.offerPhoto (provider, false);
    else if (action == "dismissConnectionPhoto")
        connections.dismissPhotoOffer();
}

void AudioPluginAudioProcessorEditor::makeAccountConnections()
{
    // The remembered provider goes with the old object. If it stayed, the same provider connecting
    // under the new one would look already handled and the profile would not be read again.
    accountConnections.reset();
    lastConnectedProvider.clear();

    // Copied into the callbacks below, so each compares against or sends the token this object was
    // made for, whatever the editor holds later.
    const auto token = getAccessToken();
    const auto handle = EditorHandle::forEditor (this);

    auto reader = [token] (AccountConnections::ReadCompletion completion)
    {
        AccountConnections::read (token, false, std::move (completion));
    };
    // A flow outliving its account's session gets nothing sent; cancelling is always
    // let through, so the service forgets the attempt.
    auto transport = [handle, token] (const juce::String& operation, const juce::var& body, BrowserSignIn::ReplyCallback onReply)
    {
        auto* editor = handle.editor();
        // The cancel test comes first, so it needs no living editor. For other operations the null
        // check must precede the member calls. A refused operation is still answered, with
        // "network_error", so the caller is not left waiting for a reply.
        if (operation == "cancel"
            || (editor != nullptr && editor->getAccessToken() == token && editor->isSignedIn()
                && editor->audioProcessor.isServiceReachable()))
            BrowserSignIn::requestWithSession (operation, body, std::move (onReply), token);
        else
            onReply (makeJsonObject ({ { "status", "network_error" } }));
    };
    auto openBrowser = editorCallback<bool (const juce::URL&)> (
        handle, [] (AudioPluginAudioProcessorEditor& editor, const juce::URL& url) { return editor.openSiteAddress (url); });
    auto onChange = editorCallback<void()> (handle, [token] (AudioPluginAudioProcessorEditor& editor)
    {
        editor.accountConnectionsChanged (token);
    });

    accountConnections = std::make_unique<AccountConnections> (signInState->getUserName(), signInState->getAccountId(), token,
                                                               std::move (onChange), std::move (reader), std::move (transport),
                                                               std::move (openBrowser), false);
}

void AudioPluginAudioProcessorEditor::accountConnectionsChanged (const juce::String& token)
{
    // A late change from an earlier token's object stops here; otherwise it could trigger a
    // profile read and a publish for the wrong sign-in.
    if (getAccessToken() != token || accountConnections == nullptr)
        return;

    const auto state = accountConnections->getState();
    const auto phase = readAsText (memberValue (state, "phase"));
    const auto provider = readAsText (memberValue (state, "provider"));
    // A new attempt forgets the last provider, so linking the same one again counts as new:
    // connected "a" reads the profile, starting clears it, connected "a" reads it again.
    if (phase == "starting")
        lastConnectedProvider.clear();
    // The state can change again while the phase stays "connected". Comparing with the remembered
    // provider keeps those repeats from requesting the profile each time.
    if (phase == "connected" && provider != lastConnectedProvider)
    {
        // The profile shows the new link.
        lastConnectedProvider = provider;
        requestAccountProfile (false, {});
    }
    if (workspace != nullptr)
        workspace->publishWorkspaceState (true);
}

// Gives an empty value when there is no object or it belongs to another sign-in. It never builds
// one, so reading the state starts nothing.
juce::var AudioPluginAudioProcessorEditor::accountConnectionsState() const
{
    if (accountConnections == nullptr || ! accountConnections->isFor (signInState->getAccountId(), getAccessToken()))
        return {};
    return accountConnections->getState();
}

// Drops the object when it does not match the given account and token. A matching one is left
// alone, so a flow under way goes on.
void AudioPluginAudioProcessorEditor::keepAccountConnectionsFor (const juce::String& accountId, const juce::String& token)
{
    if (accountConnections != nullptr && ! accountConnections->isFor (accountId, token))
        dropAccountConnections();
}

void AudioPluginAudioProcessorEditor::dropAccountConnections()
{
    accountConnections.reset();
    lastConnectedProvider.clear();
}

//==============================================================================
void AudioPluginAudioProcessorEditor::requestAccountLiveTicket (const juce::var& command)
{
    const auto ids = readLiveTicketCommand (command);
    // An unreadable command, or one for a document that is no longer presented, gets no reply at
    // all.
    if (workspace == nullptr || ! ids.has_value() || ! workspace->isPresentedDocument (ids->documentId))
        return;

    const auto now = liveTicketClock ? liveTicketClock() : juce::Time::getMillisecondCounterHiRes();
    // Unlike the check above, a throttled request is answered, with an empty ticket under its own
    // ids, so the page can end its wait.
    if (! liveTicket.admit (getAccessToken(), now))
    {
        workspace->sendAccountLiveTicket (ids->requestId, ids->documentId, {});
        return;
    }

    // Token and sign-in generation are taken before the job starts. The job works on these copies
    // and does not touch the editor from its own thread.
    const auto capture = RequestCapture::of (*this);
    const LiveTicketCommand asked = *ids;
    launchBackgroundTask ([capture, asked]
    {
        const auto ticket = requestLiveTicket (capture.token);
        // Checked by hand: a stale result still releases the throttle of its token.
        postEditorResult (capture, { resultChecks::token, {}, false },
                          [capture, asked, ticket] (AudioPluginAudioProcessorEditor& editor)
                          {
                              // finish must stay the first operand: it runs even when the
                              // generation test then rejects the result. With the operands
                              // swapped, a stale generation would skip the release.
                              if (! editor.liveTicket.finish (capture.token)
                                  || editor.audioProcessor.getSignInGeneration() != capture.signInGeneration)
                                  return;
                              if (editor.workspace != nullptr)
                                  editor.workspace->sendAccountLiveTicket (asked.requestId, asked.documentId, ticket);
                          });
    });
}

void AudioPluginAudioProcessorEditor::clearLiveTicket()
{
    liveTicket.clear();
}
} // namespace qorm
