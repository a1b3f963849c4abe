/*
 * Carries out the commands of the workspace page and of the native controls. A payload is wrapped
 * as a WorkspaceCommand and tried against the routing table group by group, with the sign-in
 * check, the version check and the undoable edit coming in between. The first matching row
 * decides, and its handler works on the processor, the clip state and the editor, then says
 * whether the state is to be published. Replacing a clip can take two commands: one stores a
 * pending replacement in the clip state, and resolveReplacement later carries it out or drops it.
 */
#include "workspace/WorkspaceCommandDispatcher.h"

#include "core/JsonValues.h"
#include "core/WorkspaceClipState.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/PluginWorkspaceComponent.h"
#include "workspace/StoredClipLoading.h"
#include "workspace/WorkspaceCommandEditor.h"

namespace qorm
{
namespace
{
constexpr int maxVoiceNameLength = 512;

constexpr const char* clipChangedNotice = "The current clip changed. Please choose the clip or audio file again.";
constexpr const char* finishFirstNotice = "Finish capture or processing before replacing this clip.";
constexpr const char* settingsChangedNotice = "The clip settings changed. Review them before processing again.";
constexpr const char* connectFirstNotice = "Connect to QORM before processing this clip.";
} // namespace

//==============================================================================
WorkspaceCommand::WorkspaceCommand (const juce::var& p)
    : payload (p), action (p.isString() ? p.toString() : readAsText (memberValue (p, "action")))
{
}

// These readers go through the payload reference on each call, so the payload has to outlive the
// command.
bool WorkspaceCommand::has (const char* key) const { return hasMember (payload, key); }
const juce::var& WorkspaceCommand::value (const char* key) const { return memberValue (payload, key); }
juce::String WorkspaceCommand::text (const char* key) const { return readAsText (value (key)); }
double WorkspaceCommand::number (const char* key, double whenMissing) const { return readAsDouble (value (key), whenMissing); }
int WorkspaceCommand::integer (const char* key, int whenMissing) const { return readAsInt32 (value (key), whenMissing); }

// Only a void value takes the default. An object or array gives false even when whenMissing is
// true.
bool WorkspaceCommand::flag (const char* key, bool whenMissing) const
{
    const auto& v = value (key);
    if (v.isVoid())
        return whenMissing;
    // Objects and arrays convert to nothing, not to the pointer they hold.
    return v.isObject() || v.isArray() ? false : (bool) v;
}

bool WorkspaceCommand::isVersionOne() const
{
    // A bare action text is not an object and fails here, so it can only reach the ungated and
    // signedIn rows.
    return isJsonObject (payload) && number ("version", 0.0) == 1.0;
}

bool isAcceptableVoiceName (const juce::String& name)
{
    return name.isNotEmpty() && name.length() <= maxVoiceNameLength && ! name.containsAnyOf ("\r\n");
}

//==============================================================================
WorkspaceCommandDispatcher::WorkspaceCommandDispatcher (AudioPluginAudioProcessor& p, WorkspaceCommandEditor& e, PageProvider pageProvider)
    : processor (p), editor (e), page (std::move (pageProvider))
{
}

// Each gate that fails ends the command silently. The groups are tried in a fixed order, so an
// action listed in two groups runs in the earlier one unless that row's condition fails.
void WorkspaceCommandDispatcher::handleWorkspaceCommand (const juce::var& payload)
{
    const WorkspaceCommand command (payload);
    const auto& action = command.action;

    // These actions need a current clip binding before anything reads or changes the clip. If the
    // refresh fails, the command is dropped without a publish.
    if ((action == "configureClip" || action == "openJobClip" || action == "cloneProcess")
        && ! processor.refreshAraClipBinding())
        return;

    // Asked for before the gates, so it happens even when the command is then turned away for
    // being signed out.
    if (action == "configureClip" || action == "workspacePresentation" || action == "process" || action == "cancel")
        processor.requestClipStatusRefresh();

    auto end = CommandEnd::none;
    if (runGroup (CommandGroup::ungated, command, end))
    {
        if (end == CommandEnd::publish)
            publish();
        return;
    }

    // The sign-in test comes first, so no row of this group is tried while signed out. The end of
    // a matched row is not looked at here or in the versioned group, so a publish there has to
    // come from the handler itself.
    if (! editor.isSignedIn() || runGroup (CommandGroup::signedIn, command, end))
        return;

    if (! command.isVersionOne() || runGroup (CommandGroup::versioned, command, end))
        return;

    const auto undoable = action == "voice" || action == "configureClip" || action == "parameter" || action == "clipPlayback"
                       || action == "clipAudition";
    // Lives until the function returns, so the handler and the publish below both run inside the
    // edit.
    const ScopedWorkspaceEdit edit (&processor, undoable, "Change clip settings");

    // An action that no row takes still publishes, which gives the page the current state as its
    // answer.
    if (! runGroup (CommandGroup::scoped, command, end))
        end = CommandEnd::publish;
    if (end == CommandEnd::publish)
        publish();
}

// Runs the first row of the group whose name and condition both fit, and returns whether there was
// one. Without a match, end keeps the value the caller gave it.
bool WorkspaceCommandDispatcher::runGroup (CommandGroup group, const WorkspaceCommand& command, CommandEnd& end)
{
    for (const auto& route : workspaceCommandRoutes())
    {
        // The condition is tested last, so the processor and the page are only asked about rows
        // that already match the action.
        if (route.group != group || ! route.matches (command.action) || ! holds (route.condition))
            continue;
        end = route.handler != nullptr ? (this->*route.handler) (command) : route.end;
        return true;
    }
    return false;
}

bool WorkspaceCommandDispatcher::holds (RouteCondition condition) const
{
    switch (condition)
    {
        case RouteCondition::none:                 return true;
        case RouteCondition::notStandaloneProgram: return ! processor.isStandaloneWrapper();
        case RouteCondition::standaloneProgram:    return processor.isStandaloneWrapper();
        case RouteCondition::primaryStandalone:    return isPrimaryStandaloneProcessor (processor);
        case RouteCondition::pagePresented:
        {
            auto* view = page();
            // With no page view the condition fails and later rows get their turn.
            return view != nullptr && view->isPagePresented();
        }
        case RouteCondition::serviceReachable:     return processor.isServiceReachable();
        case RouteCondition::vocalPreviewHeld:     return isJsonObject (processor.getVocalPreviewDocument());
        case RouteCondition::processing:           return processor.getCloudJobFlags().running.load();
        case RouteCondition::notRecordingOrArmed:  return ! processor.isRecording() && ! isArmed();
    }
    // The switch covers each enumerator, so only a value outside the enumeration gets here.
    return false;
}

void WorkspaceCommandDispatcher::publish()
{
    // The view is fetched anew each time because the provider may give null, and then nothing is
    // published.
    if (auto* view = page())
        view->publishWorkspaceState (true);
}

// Keeps a command that was made for an earlier clip from acting on the one loaded now.
bool WorkspaceCommandDispatcher::clipMatches (const WorkspaceCommand& command) const
{
    return command.text ("clipId") == processor.getClipState().clipId();
}

bool WorkspaceCommandDispatcher::isArmed() const
{
    // A capture that is still pending counts as armed, so isBusy covers the time before recording
    // begins.
    return processor.isCaptureArmed() || processor.isCapturePending();
}

bool WorkspaceCommandDispatcher::isBusy() const
{
    return processor.getCloudJobFlags().running.load() || processor.isRecording() || isArmed();
}

//==============================================================================
CommandEnd WorkspaceCommandDispatcher::stop (const WorkspaceCommand&)
{
    // This and the clearing at the end run even when nothing is being recorded, so stop also calls
    // off a capture that is only armed or pending.
    processor.countCaptureStop();
    processor.setMicrophonePending (false);

    if (processor.isRecording())
    {
        if (processor.isStandaloneWrapper())
            processor.finalizePendingRecording();
        else
            processor.finishRecordedTake();
        editor.advanceResourceSerial();
        editor.refreshClipVisualizer();
    }

    processor.setRecordArmed (false);
    processor.clearCaptureRequest();
    // Comes after the flags are cleared, so the button is updated from the stopped state.
    editor.updateRecordButton();
    return CommandEnd::none;
}

CommandEnd WorkspaceCommandDispatcher::undoOrRedo (const WorkspaceCommand& command)
{
    // Both actions share this handler, and any name other than "redo" means undo.
    processor.undoOrRedo (command.action == "redo");
    return CommandEnd::none;
}

CommandEnd WorkspaceCommandDispatcher::removeClip (const WorkspaceCommand& command)
{
    const auto clipId = command.text ("clipId");
    // Two empty ids would match as well, so an empty one is turned away separately.
    if (clipId.isNotEmpty() && clipMatches (command))
        editor.requestRemoveClip (clipId);
    return CommandEnd::none;
}

CommandEnd WorkspaceCommandDispatcher::editGesture (const WorkspaceCommand& command)
{
    // A command without "begin" closes the edit, since the flag then reads as false.
    if (clipMatches (command))
        processor.setClipSettingsEditOpen (command.flag ("begin", false));
    return CommandEnd::none;
}

CommandEnd WorkspaceCommandDispatcher::workspacePresentation (const WorkspaceCommand& command)
{
    processor.getClipState().setPresentation (command.value ("value"));
    editor.updateWorkspaceTimelineLayout();
    return CommandEnd::quiet;
}

CommandEnd WorkspaceCommandDispatcher::locateCloneReference (const WorkspaceCommand&)
{
    editor.locateCloneReference();
    return CommandEnd::quiet;
}

CommandEnd WorkspaceCommandDispatcher::receiveCloneReference (const WorkspaceCommand& command)
{
    editor.receiveCloneReference (command.payload);
    return CommandEnd::quiet;
}

CommandEnd WorkspaceCommandDispatcher::receiveAudioImport (const WorkspaceCommand& command)
{
    editor.receiveAudioImport (command.payload);
    return CommandEnd::quiet;
}

// Acts on the user's answer to a pending replacement. The answer must carry the id of the current
// activity, the replacement must still be pending and confirmed, and nothing may be running. The
// kind then picks recording or processing; for other kinds, a target clip id means a stored clip
// and its absence means an audio file.
CommandEnd WorkspaceCommandDispatcher::resolveReplacement (const WorkspaceCommand& command)
{
    auto& clip = processor.getClipState();
    const auto activity = clip.currentActivity();
    const auto id = command.text ("id");
    // An answer to nothing, or to another request, is not ours to act on.
    if (! isJsonObject (activity) || id != readAsText (activity["id"]))
        return CommandEnd::quiet;

    // The activity has the right id but the replacement no longer holds, so the user is told to
    // choose again.
    if (! clip.isPendingReplacement (id))
    {
        clip.clearPendingReplacement (false);
        editor.setWorkspaceNotice (clipChangedNotice);
        return CommandEnd::quiet;
    }
    // A missing "confirm" counts as a refusal.
    if (! command.flag ("confirm", false))
    {
        clip.clearPendingReplacement (false);
        return CommandEnd::quiet;
    }
    // Tested when the answer arrives, because capture or processing may have begun while the
    // question was open.
    if (isBusy())
    {
        editor.setWorkspaceNotice (finishFirstNotice);
        clip.clearPendingReplacement (false);
        return CommandEnd::quiet;
    }

    // Read into locals before any clearing below, since they are used after the pending
    // replacement is gone.
    const auto targetClipId = clip.pendingReplacementClipId();
    const auto sourcePath = clip.pendingReplacementPath();
    const auto request = clip.pendingReplacementPayload();
    const auto kind = readAsText (activity["kind"]);

    if (kind == "record")
    {
        clip.clearPendingReplacement (false);
        editor.beginStandaloneRecording();
        return CommandEnd::quiet;
    }
    if (kind == "process")
    {
        // The signature is the recipe the request was made with. If it differs from the present
        // one, the user would be confirming settings other than those about to run.
        if (readAsText (memberValue (request, "signature")) != editor.makeClipRecipe())
        {
            clip.clearPendingReplacement (false);
            editor.setWorkspaceNotice (settingsChangedNotice);
            return CommandEnd::quiet;
        }
        // The replacement stays pending on this path, so the same request can be confirmed again
        // once the service is reachable.
        if (! processor.isServiceReachable())
        {
            editor.setWorkspaceNotice (connectFirstNotice);
            return CommandEnd::quiet;
        }
        clip.clearPendingReplacement (false);
        editor.requestWorkspaceProcessing (readAsInt32 (memberValue (request, "scenario"), 0), true);
        return CommandEnd::publish;
    }
    if (targetClipId.isNotEmpty())
    {
        clip.clearPendingReplacement (false);
        editor.loadStoredClip (targetClipId, readAsText (memberValue (request, "jobId")));
        return CommandEnd::quiet;
    }

    // Here loading comes before clearing, because the argument to the clearing depends on whether
    // the load changed the clip id. A load that leaves the id as it was passes false.
    const auto clipBefore = clip.clipId();
    editor.loadStandaloneAudioFile (sourcePath);
    // A file that became the new clip is that clip's audio now.
    clip.clearPendingReplacement (clip.clipId() != clipBefore);
    return CommandEnd::quiet;
}

CommandEnd WorkspaceCommandDispatcher::selectClip (const WorkspaceCommand&)
{
    editor.setClipPanelOpen (true, true);
    editor.setClipSelected (true);
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::clearClipSelection (const WorkspaceCommand&)
{
    editor.setClipSelected (false);
    editor.setClipPanelOpen (false, true);
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::clipSetupVisibility (const WorkspaceCommand& command)
{
    editor.setClipPanelOpen (command.flag ("open", false), true);

    const auto& intent = command.value ("intent");
    // An intent that is missing or not a real boolean leaves the stored presentation alone, and so
    // does a presentation that is not an object.
    if (intent.isBool())
    {
        auto& clip = processor.getClipState();
        const auto presentation = clip.presentation();
        if (auto* object = presentation.getDynamicObject())
        {
            object->setProperty ("panelOpen", intent);
            clip.setPresentation (presentation);
        }
    }
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::clipDurationLimit (const WorkspaceCommand& command)
{
    if (! clipMatches (command) || ! command.has ("maximum"))
        return CommandEnd::quiet;

    // Null passes on no limit. Other values must be whole numbers that fit an int, which keeps the
    // cast exact; anything else leaves the present limit in place.
    const auto& maximum = command.value ("maximum");
    if (maximum.isVoid())
        editor.setClipDurationLimit (std::nullopt);
    else if (isIntegerInRange (maximum, -1, std::numeric_limits<int>::max()))
        editor.setClipDurationLimit ((int) maximum);
    return CommandEnd::quiet;
}

CommandEnd WorkspaceCommandDispatcher::parameter (const WorkspaceCommand& command)
{
    const auto& value = command.value ("value");
    // NaN and infinity have to be stopped here, since limiting to a range is no cure for NaN. Text
    // is refused even if it spells a number.
    if (! isInteger (value) && ! (isFloating (value) && std::isfinite ((double) value)))
        return CommandEnd::quiet;

    const auto name = command.text ("name");
    // Out-of-range values are pulled to the nearest end, so a transpose of 15 becomes 12. An
    // unknown name changes nothing but still publishes.
    if (name == "transpose")
        editor.setTransposeSliderValue (juce::jlimit (-12.0, 12.0, (double) value));
    else if (name == "timing")
        editor.setTimingSliderValue (juce::jlimit (0.0, 50.0, (double) value));
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::voice (const WorkspaceCommand& command)
{
    const auto name = command.text ("voice");
    if (! isAcceptableVoiceName (name))
        return CommandEnd::quiet;

    auto& clip = processor.getClipState();
    // Has to be compared before setVoice overwrites the old name. Sending the same voice again
    // keeps the configured flag.
    if (name != processor.getVoice())
        clip.setConfigured (false);
    processor.setVoice (name);
    // Every selection belongs to the voice it was made for, even when the page sends
    // the same name again.
    clip.setQuality ({});
    clip.setClone ({});
    clip.setChoir ({});
    clip.setGroup ({});
    clip.setHarmonyStack ({});
    clip.setCleanup ({});
    clip.setSourceCleanup ({}, false);
    // A command without a model reference stores void, so the previous voice's reference does not
    // linger.
    clip.setModelReference (command.value ("modelReference"));
    // A missing "cps" reads as 1, and 20000 would be cut to 10000.
    processor.setCreditsPerSecond (juce::jlimit (0, 10000, command.integer ("cps", 1)));
    editor.setVoiceLabelText ("Voice: " + name);
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::preview (const WorkspaceCommand&)
{
    editor.requestWorkspaceProcessing (0, false);
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::cancel (const WorkspaceCommand&)
{
    // If the processor cancels the work itself, nothing more is done and no publish follows.
    // Otherwise the native button is clicked, but only in the stages listed below.
    if (processor.cancelClipProcessing())
        return CommandEnd::quiet;

    // The stages in which the Process button offers "Cancel job".
    switch (processor.getCloudJobFlags().stage.load())
    {
        case 1: case 2: case 4: case 5: case 6: case 8:
            editor.clickProcessButton();
            break;
        default:
            break;
    }
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::openJobClip (const WorkspaceCommand& command)
{
    auto& clip = processor.getClipState();
    const auto id = command.text ("id");

    juce::var job;
    // Held as a var of its own, because the document from toJson is gone after this statement
    // while the list pointer below still needs the array.
    const auto jobs = clip.toJson()["jobs"];
    if (auto* list = jobs.getArray())
        for (const auto& entry : *list)
            if (readAsText (entry["id"]) == id)
            {
                job = entry;
                break;
            }
    // No job has this id, so the page just gets the current state back.
    if (! isJsonObject (job))
        return CommandEnd::publish;

    const auto jobClipId = readAsText (job["clipId"]);
    if (! loadsRuns (processor))
        editor.setWorkspaceNotice (storedClipTexts::copySettings);
    else if (processor.getCloudJobFlags().running.load())
    {
        // While a job runs no other clip is loaded. Only a job of the current clip is shown, and a
        // request for another clip's job just publishes.
        if (jobClipId == clip.clipId())
        {
            editor.setClipPanelOpen (true, true);
            editor.setClipSelected (true);
            if (auto* view = page())
                view->openClipSelection (false, id);
        }
    }
    else if (processor.getRecordedLength() > 0)
    {
        // The page asks before the current clip is replaced.
        clip.setPendingReplacement (jobClipId, {}, false, {}, "job", makeJsonObject ({ { "jobId", id } }));
    }
    else
    {
        // With no recorded audio there is nothing to ask about, so the clip loads at once. In the
        // branch above, resolveReplacement makes this same call after confirmation, using the
        // stored clip id and "jobId".
        editor.loadStoredClip (jobClipId, id);
    }
    return CommandEnd::publish;
}
} // namespace qorm
