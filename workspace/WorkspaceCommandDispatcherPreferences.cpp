/*
 * Carries out the page's preference, link, announcement and drawer commands on the editor. A
 * preference command applies its value to the editor and, where the dispatcher keeps it, stores it
 * with setPreference. The link commands first turn the request into an address or refuse it, then
 * meet in openWorkspaceLink, which opens the browser, updates the notice and publishes. Each
 * handler's return value says whether a publish is still owed.
 */
#include "workspace/WorkspaceCommandDispatcher.h"

#include "account/AccountFiles.h"
#include "core/JsonValues.h"
#include "core/ServiceAddresses.h"
#include "editor/WorkspaceSiteUrl.h"
#include "platform/ReducedMotion.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/WorkspaceCommandEditor.h"

namespace qorm
{
namespace
{
constexpr const char* browserNotice = "Could not open your browser. Try the account action again.";

// The site's page for a footer or drawer destination, or nothing for one we do not
// know. The user name goes into the fragment as a URL parameter would.
juce::String utilityAddress (const juce::String& destination, const juce::String& site, const juce::String& userName)
{
    // The clone terms are a section of the terms page, so this destination needs a fragment, not a
    // path of its own.
    if (destination == "clone-terms")
        return site + "/terms#clone";
    if (destination == "affiliates" || destination == "privacy" || destination == "terms" || destination == "appleeula"
        || destination == "telegram")
        return site + "/" + destination;
    // Escaping keeps the name one parameter value: "a&b" gives "#account=a%26b". Without a user
    // name the fragment is left off entirely.
    if (destination == "delete-account")
        return site + "/delete-account" + (userName.isNotEmpty() ? "#account=" + juce::URL::addEscapeChars (userName, true) : juce::String());
    return {};
}
} // namespace

CommandEnd WorkspaceCommandDispatcher::preference (const WorkspaceCommand& command)
{
    const auto name = command.text ("name");
    const auto& value = command.value ("value");
    // Reads as false when no value came, so the branches that must tell "off" from "absent" also
    // check value.isBool().
    const auto on = command.flag ("value", false);

    if (name == "advancedMode")
    {
        editor.setAdvancedMode (on);
        setPreference ("advancedMode", on);
    }
    else if (name == "reduceMotion")
    {
        editor.setReduceMotion (on);
        setPreference ("reduceVisualizerMotion", on);
    }
    else if (name == "warnBeforeOverdub")
    {
        // The warning belongs to getQORM's own timeline.
        if (value.isBool() && isPrimaryStandaloneProcessor (processor))
        {
            editor.setWarnBeforeOverdub (on);
            // Stored inverted: warning on is saved as skip = false.
            setPreference ("skipStandaloneOverdubWarning", ! on);
        }
    }
    else if (name == "automaticUpdates")
    {
        if (value.isBool())
            editor.saveAutomaticUpdates (on);
    }
    else if (name == "size")
    {
        // Clamped to the ids 1 to 4, so 9 becomes 4; a command without a value selects 2.
        editor.setUiScale (juce::jlimit (1, 4, command.integer ("value", 2)));
    }
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::utility (const WorkspaceCommand& command)
{
    const auto destination = command.text ("destination");
    const auto address = utilityAddress (destination, serviceAddresses().site, editor.getUserName());
    if (address.isEmpty())
        return CommandEnd::publish;
    if (destination == "affiliates" && ! mayOpenAffiliates())
        return CommandEnd::quiet;

    openWorkspaceLink (address);
    return CommandEnd::quiet;   // the link published already
}

CommandEnd WorkspaceCommandDispatcher::openAnnouncement (const WorkspaceCommand& command)
{
    const auto address = command.text ("url");
    // The address comes from the page, so only one that passes the site check reaches the browser;
    // others just publish.
    if (! isWorkspaceSiteUrl (address))
        return CommandEnd::publish;

    openWorkspaceLink (address);
    return CommandEnd::quiet;
}

CommandEnd WorkspaceCommandDispatcher::openDrawer (const WorkspaceCommand&)
{
    // Either the user's own setting or the system's is enough to drop the animation.
    editor.openDrawer (editor.getPreferences().reduceMotion || systemPrefersReducedMotion());
    return CommandEnd::publish;
}

void WorkspaceCommandDispatcher::openWorkspaceLink (const juce::String& address)
{
    // Taken as it stands: parsing it again would escape the "=" of a fragment.
    if (editor.openInBrowser (juce::URL::createWithoutParsing (address)))
        editor.clearWorkspaceNotice();
    else
        editor.setWorkspaceNotice (browserNotice);
    // Runs after both outcomes so that the page sees the notice set or cleared; callers therefore
    // return quiet.
    publish();
}

bool WorkspaceCommandDispatcher::mayOpenAffiliates() const
{
    // The profile counts only if it was loaded with the token in use now, so one left from another
    // sign-in grants nothing. A missing or non-boolean affiliateAccess counts as no.
    const auto& token = editor.getAccessToken();
    const auto& profile = processor.getAccountProfile();
    const auto& access = memberValue (profile.document, "affiliateAccess");
    return editor.isSignedIn() && token.isNotEmpty() && token == profile.ownerToken && access.isBool() && (bool) access;
}
} // namespace qorm
