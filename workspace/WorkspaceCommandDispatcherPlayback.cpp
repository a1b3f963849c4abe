/*
 * Carries the page's commands for transport, tuning, job results, previews and portraits to the
 * processor and the editor. Values are type-checked before they are cast, because juce::var
 * converts nearly anything and an absent number would silently become 0. Several clip commands
 * also need clipMatches to agree before they act. Portraits take two steps: resultPortrait shows
 * the best image at hand and requests the one at the url, and acceptLoadedResultPortrait shows a
 * loaded image only if it still belongs to the current operation.
 */
#include "workspace/WorkspaceCommandDispatcher.h"

#include "core/JsonValues.h"
#include "core/WorkspaceClipState.h"
#include "editor/VoicePortrait.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "processor/PageCapabilities.h"
#include "timeline/VocalLaneSettings.h"
#include "workspace/PluginWorkspaceComponent.h"
#include "workspace/WorkspaceCommandEditor.h"

#include <cmath>

namespace qorm
{
namespace
{
constexpr const char* resultUnavailableNotice = "This processed audio is unavailable. Load its original to try another pass.";
constexpr const char* microphoneSettingsNotice =
    "Open System Settings > Privacy & Security > Microphone to enable microphone access.";

// Accepts whole numbers from -1 to 11, so the later cast to int loses nothing. 11 passes; 11.5, 12
// and NaN do not. The lower end, -1, is what sourceTuning fills in when no key is sent.
bool isWholeKey (const juce::var& key)
{
    if (! isNumber (key))
        return false;
    const auto k = (double) key;
    return std::isfinite (k) && k == std::floor (k) && k >= -1.0 && k <= 11.0;
}

// Used both when a portrait is asked for and when it has loaded, so the two checks compare the
// same name.
juce::String currentOperationName (AudioPluginAudioProcessor& processor)
{
    return operationDisplayName (processor.getClipState(), processor.getVoice());
}
} // namespace

//==============================================================================
// Transport and the standalone session.
CommandEnd WorkspaceCommandDispatcher::standaloneShortcutContext (const WorkspaceCommand& command)
{
    // Must be a real boolean: an absent or malformed value leaves the present blocking as it is
    // rather than lifting it.
    const auto& blocked = command.value ("blocked");
    if (command.isVersionOne() && isPrimaryStandaloneProcessor (processor) && blocked.isBool())
        processor.setShortcutsBlocked ((bool) blocked);
    return CommandEnd::none;
}

CommandEnd WorkspaceCommandDispatcher::standaloneTransport (const WorkspaceCommand& command)
{
    if (! command.isVersionOne() || ! isPrimaryStandaloneProcessor (processor))
        return CommandEnd::none;
    // Any other command name is ignored without publishing.
    if (command.text ("command") != "togglePlayback")
        return CommandEnd::none;
    // Through the key handling, so that a page holding the keys stops it as it would the key.
    processor.handleTransportKey (juce::KeyPress (juce::KeyPress::spaceKey));
    editor.refreshClipVisualizer();
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::clipPlayback (const WorkspaceCommand& command)
{
    // The loaded flag alone is not enough; an empty buffer counts as having no result.
    const bool hasResult = processor.hasProcessedAudioLoaded() && processor.getProcessedBuffer().getNumSamples() > 0;
    if (! clipMatches (command) || ! hasResult || processor.getCloudJobFlags().running.load() || processor.isRecording())
        return CommandEnd::quiet;
    // Without the flag the processed side is chosen.
    processor.showOriginal (command.flag ("original", false));
    editor.refreshClipVisualizer();
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::libraryPreviewThroughDaw (const WorkspaceCommand& command)
{
    // Any running preview is stopped before the route changes, so none carries on across the
    // switch.
    processor.stopLibraryPreview ({});
    processor.setLibraryPreviewThroughDaw (command.flag ("enabled", false));
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::masterVolume (const WorkspaceCommand& command)
{
    // Without the type check an absent value would be cast to 0 and silence the output.
    if (const auto& value = command.value ("value"); isNumber (value))
        processor.setMasterVolume ((float) (double) value);
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::sessionCommand (const WorkspaceCommand&)
{
    processor.getStandaloneSession().runCommand();
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::sessionTempo (const WorkspaceCommand& command)
{
    // Guarded like the master volume: an absent value would otherwise set a tempo of 0.
    if (const auto& value = command.value ("value"); isNumber (value))
        processor.setSessionTempo ((float) (double) value);
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::vocalLane (const WorkspaceCommand& command)
{
    // Works on a copy, changes one field and hands the whole set back, so the other fields keep
    // their values. A refused field or value returns before the copy is stored.
    auto lane = processor.getVocalLaneSettings();
    const auto field = command.text ("field");
    const auto& value = command.value ("value");

    if (field == "note")
    {
        // The division arrives by name and is stored as its index; a plain number is refused even
        // if it would be a valid index.
        const auto index = value.isString() ? noteDivisionIndex (value.toString()) : -1;
        if (index < 0)
            return CommandEnd::quiet;
        lane.note = index;
    }
    else
    {
        // The two lists are matched by position and must keep the same order and length. For
        // example, delay is found at index 2 in names and so writes members[2]. A new setting
        // needs an entry in both.
        float VocalLaneSettings::* const members[] = { &VocalLaneSettings::volume, &VocalLaneSettings::reverb,
                                                       &VocalLaneSettings::delay, &VocalLaneSettings::feedback,
                                                       &VocalLaneSettings::decay, &VocalLaneSettings::tempo };
        const juce::StringArray names { "volume", "reverb", "delay", "feedback", "decay", "tempo" };
        const auto index = names.indexOf (field);
        if (index < 0 || ! isNumber (value))
            return CommandEnd::quiet;
        lane.*members[index] = (float) (double) value;
    }
    processor.setVocalLaneSettings (lane);
    return CommandEnd::publish;
}

//==============================================================================
// The backing track and source tuning.
CommandEnd WorkspaceCommandDispatcher::backingTrack (const WorkspaceCommand& command)
{
    // The last branch removes the backing track for every action not named above it, so a new
    // action routed here needs its own branch first.
    const auto& action = command.action;
    if (action == "backingVolume")
    {
        // A 64-bit integer is no volume the page sends.
        if (const auto& value = command.value ("value"); value.isDouble() || value.isInt())
            processor.setBackingTrackVolume ((float) (double) value);
    }
    else if (action == "backingKey")
        processor.decideBackingTrackKey (command.text ("id"), command.flag ("apply", false));
    else if (action == "backingTempo")
        processor.useBackingTrackTempo (command.text ("id"));
    else
        editor.requestRemoveBacking();
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::sourceTuning (const WorkspaceCommand& command)
{
    const auto& value = command.value ("value");
    // Only an absent key becomes -1; one that was sent must pass isWholeKey, and a bad one is not
    // replaced by the default.
    const auto key = command.value ("key").isVoid() ? juce::var (-1) : command.value ("key");
    const auto& scale = command.value ("scale");
    const bool global = command.text ("scope") == "global";
    // Clip tuning needs the matching clip, global tuning does not. An absent scale is allowed and
    // reaches the processor as empty text. One bad value drops the whole change, yet the state is
    // still published.
    if (isNumber (value) && isWholeKey (key) && (scale.isVoid() || scale.isString()) && (global || clipMatches (command)))
        processor.setSourceTuning ((float) (double) value, global, (int) (double) key, scale.toString());
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::sourceTuningOriginal (const WorkspaceCommand& command)
{
    // An absent value counts as false and turns the bypass off.
    processor.setTuningBypassed (command.flag ("value", false));
    return CommandEnd::publish;
}

//==============================================================================
// A job's result, and the clip's audition.
CommandEnd WorkspaceCommandDispatcher::jobResult (const WorkspaceCommand& command)
{
    // As in backingTrack, the last branch takes every action not named before it, here by stopping
    // the audition.
    const auto& action = command.action;
    const auto id = command.text ("id");
    if (action == "jobAudition")
    {
        // While the clip has a current activity the request is dropped without a notice. The
        // notice appears only when the audition was tried and failed.
        if (processor.getClipState().currentActivity().isVoid() && ! processor.auditionClipResult (id))
            editor.setWorkspaceNotice (resultUnavailableNotice);
    }
    else if (action == "exportJobResult")
        editor.exportWorkspaceJobResult (id);
    else if (action == "downloadJobResult")
    {
        // Only a true boolean counts as automatic; a 1 or the text true, which juce::var would
        // convert, is treated as a download the user asked for.
        const auto& automatic = command.value ("automatic");
        editor.downloadWorkspaceJobResult (id, automatic.isBool() && (bool) automatic);
    }
    else if (action == "dragJobResult")
        editor.dragWorkspaceJobResult (id);
    else
        processor.stopClipAudition();
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::clipAudition (const WorkspaceCommand& command)
{
    const bool original = command.flag ("original", false);
    // Playability is tested for the requested side, even when useBlend then leaves the choice of
    // side alone.
    if (! clipMatches (command) || ! processor.canPlayClip (original))
        return CommandEnd::quiet;

    // With useBlend the side that is already selected stays selected.
    if (! command.flag ("useBlend", false))
        processor.showOriginal (original);
    // In the primary standalone the playhead jumps to the start of the first current entry. With
    // no such entry it stays where it is and playback goes on from there.
    if (isPrimaryStandaloneProcessor (processor))
    {
        const auto snapshot = processor.getClipTimelineSnapshot();
        for (const auto& entry : snapshot.entries)
            if (entry.isCurrent)
            {
                processor.setPlayPosition (entry.start);
                break;
            }
    }
    // Comes after the position is set, so playback begins at the clip and not at the old playhead.
    processor.setTimelinePlaying (true);
    editor.refreshClipVisualizer();
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::clipPause (const WorkspaceCommand& command)
{
    // A pause for another clip stops nothing, but the state is still published.
    if (clipMatches (command))
        processor.setTimelinePlaying (false);
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::jobHistory (const WorkspaceCommand& command)
{
    editor.requestJobHistory (command.text ("cursor"), command.flag ("merge", false));
    return CommandEnd::publish;
}

//==============================================================================
// Settings pages.
CommandEnd WorkspaceCommandDispatcher::audioSettings (const WorkspaceCommand&)
{
    // Inside a host, the host owns the audio device, so the command only publishes there.
    if (processor.isStandaloneWrapper())
        editor.openAudioSettings();
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::openMicrophoneSettings (const WorkspaceCommand&)
{
    // Publishes once before the link is opened; the return value asks for it again, after a notice
    // may have been set.
    publish();
    // A microphoneSettingsUrl that has been set replaces the default lookup. An empty link opens
    // nothing and gives no notice, while a link that fails to open does.
    const auto link = microphoneSettingsUrl != nullptr ? microphoneSettingsUrl() : getMicrophoneSettingsUrl();
    if (link.isNotEmpty() && ! editor.openInBrowser (juce::URL (link)))
        editor.setWorkspaceNotice (microphoneSettingsNotice);
    return CommandEnd::publish;
}

//==============================================================================
// Vocal previews.
CommandEnd WorkspaceCommandDispatcher::vocalPreviewPlayback (const WorkspaceCommand& command)
{
    const auto& action = command.action;
    // The page's flag names the original; the processor's call takes the preview's wet side.
    const bool original = command.flag ("original", false);
    // There is no catch-all branch: an unknown action changes nothing and only publishes. As an
    // example of the flipped flag, original true calls playVocalPreview with false.
    if (action == "vocalPreview")
        editor.generateVocalPreview (command.payload);
    else if (action == "vocalPreviewPlay")
        processor.playVocalPreview (! original);
    else if (action == "vocalPreviewFollowDaw")
        processor.updateVocalPreviewState (command.flag ("enabled", false), ! original);
    else if (action == "vocalPreviewPause")
        processor.pauseVocalPreview();
    else if (action == "vocalPreviewCancel")
    {
        // After cancelling, the preview policy is requested again.
        processor.cancelVocalPreview();
        editor.requestVocalPreviewPolicy();
    }
    return CommandEnd::publish;
}

CommandEnd WorkspaceCommandDispatcher::vocalPreviewBrowserPlaying (const WorkspaceCommand& command)
{
    auto document = processor.getVocalPreviewDocument();
    // Sets the one property and hands the document back, so its other members are kept. If the
    // document is not an object there is nothing to mark and it is left alone.
    if (auto* object = document.getDynamicObject())
    {
        object->setProperty ("browserPlaying", command.flag ("playing", false));
        processor.setVocalPreviewDocument (document);
    }
    return CommandEnd::publish;
}

//==============================================================================
// Result portraits.
CommandEnd WorkspaceCommandDispatcher::resultPortrait (const WorkspaceCommand& command)
{
    // Only resultPortrait changes what is shown; any other action routed here just has the image
    // loaded into the cache.
    const bool show = command.action == "resultPortrait";
    const auto name = command.text ("name");
    const auto url = command.text ("url");
    // A portrait to be shown must name the current operation, so a late request for a previous
    // voice is dropped. One that is only loaded may have any name except an empty one.
    if (name.isEmpty() || (show && name != currentOperationName (processor)))
        return CommandEnd::quiet;

    auto& cache = processor.getPortraitCache();
    // With no url there is nothing to load: the built-in image is shown if asked for, and the
    // cache is not involved.
    if (url.isEmpty())
    {
        if (show)
            editor.showResultPortrait (name, builtInPortraitImage (name), {});
        return CommandEnd::quiet;
    }
    if (show)
    {
        // Repeating a request for the portrait already on show, with its image cached, neither
        // redraws nor loads again. All three must hold: same url, same name, valid image.
        if (url == editor.shownResultPortraitUrl() && editor.shownResultPortraitName() == name && cache.find (url).isValid())
            return CommandEnd::quiet;
        // Tries the image kept under the name, then the one under the url, then the built-in one,
        // so something can appear before the load finishes.
        auto image = cache.findByKey (name);
        if (! image.isValid())
            image = cache.find (url);
        if (! image.isValid())
            image = builtInPortraitImage (name);
        editor.showResultPortrait (name, image, url);
    }

    // Without a page the list of roots is empty. The request follows the immediate display, so the
    // provisional image cannot replace a freshly loaded one.
    auto* view = page();
    cache.request (name, url, view != nullptr ? view->portraitRoots() : juce::StringArray(),
                   editor.portraitLoadCompletion (name, url));
    return CommandEnd::publish;
}

// Shows a loaded image unless it has been overtaken. A newer request may have tied the name to
// another url, or the operation may have changed during the load; in either case, or if the image
// is invalid, the portrait on show stays.
void acceptLoadedResultPortrait (WorkspaceCommandEditor& editor, AudioPluginAudioProcessor& processor,
                                 const juce::String& name, const juce::String& url, const juce::Image& image)
{
    if (! image.isValid() || processor.getPortraitCache().urlForKey (name) != url
        || currentOperationName (processor) != name)
        return;
    editor.showResultPortrait (name, image, url);
}
} // namespace qorm
