/*
 * Turns the page's account requests into calls on the editor and the processor. The handlers keep
 * no state of their own: each reads the command, passes the work on and reports back only through
 * its CommandEnd value. Where one handler serves two actions it compares the action name with one
 * of them, so the other branch takes whatever else is routed there.
 */
#include "workspace/WorkspaceCommandDispatcher.h"

#include "core/JsonValues.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/PluginWorkspaceComponent.h"
#include "workspace/WorkspaceCommandEditor.h"

namespace qorm
{
CommandEnd WorkspaceCommandDispatcher::accountLiveConnect (const WorkspaceCommand& command)
{
    editor.requestAccountLiveTicket (command.payload);
    return CommandEnd::none;
}

CommandEnd WorkspaceCommandDispatcher::accountChanged (const WorkspaceCommand& command)
{
    // The page names the sign-in it saw; a change reported for an older one is stale.
    auto* view = page();
    // A session that is absent matches only while the live number is -1. With the live number at
    // 4, a session of 4 passes, while 3 or an absent one is ignored. isInteger comes before the
    // cast because juce::var would also convert text to a number.
    const auto& session = command.value ("session");
    const auto live = processor.getSignInGeneration();
    const bool current = session.isVoid() ? live == -1 : isInteger (session) && (juce::int64) session == live;
    if (view != nullptr && view->isPresentedDocument (command.text ("documentId")) && current)
        editor.accountChanged();
    return CommandEnd::none;
}

CommandEnd WorkspaceCommandDispatcher::checkConnection (const WorkspaceCommand& command)
{
    // An offline hint is taken at its word, while a hint without the flag counts as online and
    // leads to a check. The check is skipped during a cloud job or while another is pending, so
    // checks do not pile up.
    if (command.action == "connectionHint" && ! command.flag ("online", true))
        processor.setServiceReachable (false);
    else if (! processor.getCloudJobFlags().running.load() && processor.getServiceReachability().pending == 0)
        processor.checkInternetConnectionAndSetupBrowser ({}, {}, false);
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::accountTransactions (const WorkspaceCommand& command)
{
    // Only an absent filter becomes payments; one that is present is passed on as it is.
    editor.requestAccountTransactions (command.has ("filter") ? command.text ("filter") : juce::String ("payments"),
                                       command.text ("cursor"), command.flag ("refresh", false));
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::refreshAccount (const WorkspaceCommand&)
{
    // A refresh already under way is not started twice. The state is published even when nothing
    // was started.
    if (editor.isSignedIn() && processor.isServiceReachable() && ! editor.isAccountRefreshRunning())
        editor.refreshAccountInfo();
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::accountProfile (const WorkspaceCommand& command)
{
    // Any action but saveProfile is a read, and its payload is dropped so that a read carries no
    // page data.
    const bool save = command.action == "saveProfile";
    editor.requestAccountProfile (save, save ? command.payload : juce::var());
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::audioRecovery (const WorkspaceCommand& command)
{
    // Same split as in accountProfile: only the change passes its payload on.
    const bool change = command.action == "setAudioRecovery";
    editor.requestAudioRecovery (change, change ? command.payload : juce::var());
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::accountConnection (const WorkspaceCommand& command)
{
    editor.accountConnectionCommand (command.action, command.payload);
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::privateVoices (const WorkspaceCommand& command)
{
    // Unlike the profile, the payload goes along for reads as well as changes.
    editor.requestPrivateVoices (command.action == "privateVoiceChange", command.payload);
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::signIn (const WorkspaceCommand& command)
{
    // Checked before the login UI opens, so a command of another version has no visible effect.
    if (! command.isVersionOne())
        return CommandEnd::none;
    editor.showLoginUi();
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::signOut (const WorkspaceCommand&)
{
    editor.signOut();
    return CommandEnd::publish;
}
} // namespace qorm
