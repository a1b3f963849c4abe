/*
 * Maps the action names of page commands to dispatcher handlers, as one table that is built on
 * first use and then shared. Each row ties exact names or a name prefix to a group, a condition,
 * an end and a handler, and matches() tests an action against a row. Every ungated, signedIn and
 * versioned row ends with none and has no condition; the scoped rows end with quiet or publish,
 * and some add a condition.
 */
#include "workspace/WorkspaceCommandDispatcher.h"

namespace qorm
{
// A row matches in one of two ways: with a prefix set, the action list is ignored; otherwise the
// action must equal a listed name. Both comparisons are case-sensitive. A prefix also matches
// itself, so the "importAudio" row takes both "importAudio" and any longer name that begins with
// it.
bool CommandRoute::matches (const juce::String& action) const
{
    return prefix.isNotEmpty() ? action.startsWith (prefix) : actions.contains (action);
}

namespace
{
using D = WorkspaceCommandDispatcher;
using G = CommandGroup;
using C = RouteCondition;
using E = CommandEnd;

// Builds a row of exact names. The prefix stays empty, which is what makes matches() look at the
// list. Several names may share one handler, which then has to tell them apart from the command it
// receives.
CommandRoute row (G group, juce::StringArray actions, E end, CommandRoute::Handler handler = nullptr, C condition = C::none)
{
    // The values are positional, so they must keep the order in which CommandRoute takes them; the
    // empty braces are the prefix.
    return { group, std::move (actions), {}, condition, end, handler };
}

// Builds a row for a family of names. The prefix must not be empty: matches() would then fall back
// to the action list, which is empty here, and the row would match nothing.
CommandRoute prefixRow (G group, const char* prefix, E end, CommandRoute::Handler handler)
{
    return { group, {}, prefix, C::none, end, handler };
}

// Row order matters where names overlap. "cloneReferenceLocate" also begins with "cloneReference",
// so its exact row stands before the prefix row and a search from the top finds
// locateCloneReference first. Keep any new exact name that begins with "cloneReference" or
// "importAudio" above the matching prefix row.
std::vector<CommandRoute> makeRoutes()
{
    // The end in a row and the end a handler returns are separate values and may differ: the
    // "utility" row says publish, yet its handler returns quiet once a link was opened, because
    // opening the link has already published.
    return {
        row (G::ungated, { "cachePublicResource" }, E::none, &D::cachePublicResource),
        row (G::ungated, { "releasePreviews" }, E::none, &D::releasePreviews),
        row (G::ungated, { "displayModels" }, E::none, &D::displayModels),
        row (G::ungated, { "setModelFavorite" }, E::none, &D::setModelFavorite),
        row (G::ungated, { "supportSession", "supportRequest" }, E::none, &D::support),
        row (G::ungated, { "standaloneShortcutContext" }, E::none, &D::standaloneShortcutContext),
        row (G::ungated, { "standaloneTransport" }, E::none, &D::standaloneTransport),
        // Offered (by the drawer) exactly while the editor is signed out.
        row (G::ungated, { "signIn" }, E::none, &D::signIn),

        row (G::signedIn, { "accountLiveConnect" }, E::none, &D::accountLiveConnect),
        row (G::signedIn, { "accountChanged" }, E::none, &D::accountChanged),
        row (G::signedIn, { "stop" }, E::none, &D::stop),

        row (G::versioned, { "undo", "redo" }, E::none, &D::undoOrRedo),
        row (G::versioned, { "removeClip" }, E::none, &D::removeClip),
        row (G::versioned, { "editGesture" }, E::none, &D::editGesture),

        row (G::scoped, { "workspacePresentation" }, E::quiet, &D::workspacePresentation),
        row (G::scoped, { "cloneReferenceLocate" }, E::quiet, &D::locateCloneReference),
        prefixRow (G::scoped, "cloneReference", E::quiet, &D::receiveCloneReference),
        row (G::scoped, { "cloneProcess" }, E::quiet, &D::cloneProcess),
        prefixRow (G::scoped, "importAudio", E::quiet, &D::receiveAudioImport),
        row (G::scoped, { "resolveReplacement" }, E::quiet, &D::resolveReplacement),
        row (G::scoped, { "selectClip" }, E::publish, &D::selectClip),
        row (G::scoped, { "audioSettings" }, E::publish, &D::audioSettings),
        row (G::scoped, { "clipPlayback" }, E::publish, &D::clipPlayback),
        row (G::scoped, { "libraryPreviewThroughDaw" }, E::publish, &D::libraryPreviewThroughDaw, C::notStandaloneProgram),
        row (G::scoped, { "masterVolume" }, E::publish, &D::masterVolume),
        row (G::scoped, { "sessionCommand" }, E::publish, &D::sessionCommand, C::primaryStandalone),
        row (G::scoped, { "sessionTempo" }, E::publish, &D::sessionTempo, C::primaryStandalone),
        row (G::scoped, { "vocalLane" }, E::publish, &D::vocalLane, C::primaryStandalone),
        row (G::scoped, { "backingVolume", "backingKey", "backingTempo", "removeBacking" }, E::publish, &D::backingTrack),
        row (G::scoped, { "sourceTuning" }, E::publish, &D::sourceTuning),
        row (G::scoped, { "sourceTuningOriginal" }, E::publish, &D::sourceTuningOriginal, C::primaryStandalone),
        row (G::scoped, { "jobAudition", "exportJobResult", "downloadJobResult", "dragJobResult", "jobPause" }, E::publish, &D::jobResult),
        row (G::scoped, { "clipAudition" }, E::publish, &D::clipAudition),
        row (G::scoped, { "clipPause" }, E::publish, &D::clipPause),
        row (G::scoped, { "openDrawer" }, E::publish, &D::openDrawer, C::pagePresented),
        row (G::scoped, { "connectionHint", "checkConnection" }, E::publish, &D::checkConnection),
        row (G::scoped, { "refreshCatalog" }, E::publish, &D::refreshCatalog),
        row (G::scoped, { "clearClipSelection" }, E::publish, &D::clearClipSelection),
        row (G::scoped, { "clipSetupVisibility" }, E::publish, &D::clipSetupVisibility),
        row (G::scoped, { "clipDurationLimit" }, E::quiet, &D::clipDurationLimit),
        row (G::scoped, { "openMicrophoneSettings" }, E::publish, &D::openMicrophoneSettings, C::standaloneProgram),
        row (G::scoped, { "jobHistory" }, E::publish, &D::jobHistory),
        row (G::scoped, { "openAnnouncement" }, E::publish, &D::openAnnouncement, C::serviceReachable),
        row (G::scoped, { "utility" }, E::publish, &D::utility, C::serviceReachable),
        row (G::scoped, { "accountTransactions" }, E::publish, &D::accountTransactions),
        row (G::scoped, { "refreshAccount" }, E::publish, &D::refreshAccount),
        row (G::scoped, { "readProfile", "saveProfile" }, E::publish, &D::accountProfile),
        row (G::scoped, { "readAudioRecovery", "setAudioRecovery" }, E::publish, &D::audioRecovery),
        row (G::scoped, { "readConnections", "connectAccount", "confirmConnection", "verifyConnection", "cancelConnection",
                          "previewConnectionPhoto", "dismissConnectionPhoto" },
             E::publish, &D::accountConnection),
        row (G::scoped, { "privateVoiceRead", "privateVoiceChange" }, E::publish, &D::privateVoices),
        row (G::scoped, { "signOut" }, E::publish, &D::signOut),
        row (G::scoped, { "parameter" }, E::publish, &D::parameter),
        row (G::scoped, { "voice" }, E::publish, &D::voice),
        row (G::scoped, { "configureClip" }, E::publish, &D::configureClip),
        row (G::scoped, { "resultPortrait", "preloadResultPortrait" }, E::publish, &D::resultPortrait),
        row (G::scoped, { "vocalPreview", "vocalPreviewFollowDaw", "vocalPreviewPlay", "vocalPreviewPause", "vocalPreviewCancel" },
             E::publish, &D::vocalPreviewPlayback),
        row (G::scoped, { "vocalPreviewBrowserPlaying" }, E::publish, &D::vocalPreviewBrowserPlaying, C::vocalPreviewHeld),
        row (G::scoped, { "preview" }, E::publish, &D::preview),
        row (G::scoped, { "cancel" }, E::publish, &D::cancel, C::processing),
        row (G::scoped, { "openJobClip" }, E::publish, &D::openJobClip, C::notRecordingOrArmed),
        row (G::scoped, { "preference" }, E::publish, &D::preference),
        // "process" has nothing beyond the clip status request and the publish that
        // ends any action no row takes.
    };
}
} // namespace

// Callers get a reference to the one table, so routes and pointers into it stay valid until the
// program shuts down.
const std::vector<CommandRoute>& workspaceCommandRoutes()
{
    // Built at the first call, and the language guarantees that this happens once even if threads
    // race. Being const, the table can't gain or lose rows afterwards.
    static const auto routes = makeRoutes();
    return routes;
}
} // namespace qorm
