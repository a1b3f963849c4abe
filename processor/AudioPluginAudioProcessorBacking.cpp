/*
 * Manages a backing track: loads it in the background, lets the user move, trim and tune to it,
 * and publishes it to the audio thread. backingTrackData holds the shared, constant audio,
 * backingState its JSON description, and backingVolume the gain; edits replace the data with a
 * changed copy and update the description under processorLock. Importing and restoring only queue
 * a request, so pollBackingTrackImport has to be called repeatedly to collect what the loader
 * delivers. Results count only if they carry the generation of the latest request.
 */
#include "processor/AudioPluginAudioProcessor.h"

#include "core/JsonValues.h"

#include <cmath>
#include <optional>

namespace qorm
{
namespace
{
const juce::String missingFileMessage { "Backing track is missing. Drop the file into the lower lane to reload it." };
const juce::String unavailableMessage { "This backing track is no longer available." };
const juce::String busyMessage { "Finish recording or reviewing this change before editing the backing track." };
const juce::String changedMessage { "The backing track changed. Try dragging again." };
const juce::String invalidRangeMessage { "Choose a valid backing track range." };
const juce::String positionChangedMessage { "The backing track position changed. Try dragging again." };

// 24 hours. A restored start of exactly 86400.0 is still accepted.
constexpr double maxStartSeconds = 86400.0;

// A missing or non-string decision reads as pending, so a description without one still leads to a
// key suggestion.
juce::String keyDecisionOf (const juce::var& state)
{
    const auto& decision = memberValue (state, "keyDecision");
    return decision.isString() ? decision.toString() : juce::String ("pending");
}

// Does nothing unless the value holds an object, so callers create one first where the state may
// be empty. It edits the object in place, and each juce::var sharing that object sees the change;
// hence the cloning elsewhere.
void setMember (juce::var& object, const char* key, const juce::var& value)
{
    if (auto* o = object.getDynamicObject())
        o->setProperty (key, value);
}

// Clamps, so 1.4 becomes 1.0. Callers rule out NaN and infinity beforehand, as clamping would not
// turn NaN into a usable volume.
float unitVolume (double volume) { return (float) juce::jlimit (0.0, 1.0, volume); }

// The file's name without its extension; a Windows-style path read elsewhere still
// gives its last part.
juce::String backingTrackDisplayName (const juce::File& file)
{
    const auto name = file.getFileName().fromLastOccurrenceOf ("\\", false, false);
    // Only the last dot counts, and not one at the very start: "takes\demo.v2.wav" gives
    // "demo.v2", while ".wav" stays whole.
    const auto dot = name.lastIndexOfChar ('.');
    return dot > 0 ? name.substring (0, dot) : name;
}
} // namespace

//==============================================================================
// What the audio thread plays.

bool AudioPluginAudioProcessor::isBackingTrackBusy() const
{
    const juce::ScopedLock lock (processorLock);
    // Data at 44100 Hz with the device at 48000 Hz counts as busy even when no import is running.
    return backingLoading || (backingTrackData != nullptr && backingTrackData->sampleRate != currentSampleRate.load());
}

bool AudioPluginAudioProcessor::isImportingBackingTrack() const
{
    const juce::ScopedLock lock (processorLock);
    return backingLoading;
}

// Callers assign backingTrackData first, usually already holding processorLock, which a thread may
// take again. A null track is published too, so the audio side learns of a removal.
void AudioPluginAudioProcessor::publishBackingTrack()
{
    const juce::ScopedLock lock (processorLock);
    // The end as a sample position: 12.5 seconds at 48000 Hz gives 600000, and no track gives 0.
    backingEndSample.store (backingTrackData != nullptr ? std::llround (backingTrackData->endSeconds() * clipRate()) : 0);
    backingTrack.writeSlot().data = backingTrackData;
    backingTrack.publish();
}

std::shared_ptr<const BackingTrackData> AudioPluginAudioProcessor::getBackingTrack() const
{
    const juce::ScopedLock lock (processorLock);
    return backingTrackData;
}

BackingTrackLoader& AudioPluginAudioProcessor::getBackingTrackLoader()
{
    if (backingLoader == nullptr)
        backingLoader = std::make_unique<BackingTrackLoader>();
    return *backingLoader;
}

// The running import is stopped first, as the loading flags would otherwise wait for a result from
// a loader that no longer exists.
void AudioPluginAudioProcessor::setBackingTrackLoader (std::unique_ptr<BackingTrackLoader> replacement)
{
    stopBackingImport();
    backingLoader = std::move (replacement);
}

// Edits are refused while a take is being recorded or about to start, and while the clip state
// reports an activity.
bool AudioPluginAudioProcessor::areSessionEditsAllowed() const noexcept
{
    return takeFlags.recordData.load() == 0 && takeFlags.takeStartPending.load() == 0
           && ! isJsonObject (clipState.currentActivity());
}

// Resets only the import's own bookkeeping. The track in use, its description and its volume stay,
// so stopping an import doesn't silence what is loaded.
void AudioPluginAudioProcessor::stopBackingImport()
{
    if (backingLoader != nullptr)
        backingLoader->cancel();
    backingLoading = backingAnalysing = importedByUser = tempoAutoApplyPending = false;
    backingMessage.clear();
    pendingBackingState = juce::var();
}

//==============================================================================
// The backing state document.

juce::var AudioPluginAudioProcessor::getBackingTrackDescription() const
{
    const juce::ScopedLock lock (processorLock);
    return isJsonObject (backingState) ? cloneJsonValue (backingState) : juce::var();
}

// Adds the live values to a clone of the description, so passing flags such as loading or locked
// don't end up in backingState.
juce::var AudioPluginAudioProcessor::getBackingTrackState() const
{
    const juce::ScopedLock lock (processorLock);
    auto state = isJsonObject (backingState) ? cloneJsonValue (backingState) : juce::var (new juce::DynamicObject());
    const auto analysis = backingTrackData != nullptr ? backingTrackData->analysis : BackingTrackAnalysis {};
    const bool reliableTempo = analysis.hasReliableTempo();
    setMember (state, "volume", (double) backingVolume.load());
    setMember (state, "loading", backingLoading);
    setMember (state, "analysing", backingAnalysing);
    setMember (state, "message", backingMessage);
    setMember (state, "locked", ! areSessionEditsAllowed());
    // Offered only once loading and analysis are over and the user has neither applied nor
    // declined the key.
    setMember (state, "suggestKey", ! backingLoading && ! backingAnalysing && analysis.hasUsableKey()
                                        && keyDecisionOf (backingState) == "pending");
    setMember (state, "reliableTempo", reliableTempo);
    // Small differences are tolerated: with an analysed tempo of 120, a session at 120.1 counts as
    // using it and one at 120.2 does not.
    setMember (state, "usingTempo", reliableTempo && std::abs (getSessionTempo() - analysis.tempo) < 0.15);
    return state;
}

//==============================================================================
// Commands.

bool AudioPluginAudioProcessor::importBackingTrack (const juce::File& file, const juce::String& displayName)
{
    if (! isPrimaryStandaloneProcessor (*this) || ! areSessionEditsAllowed() || ! file.existsAsFile())
        return false;
    ensureCapturedClipTimeline();
    auto& loader = getBackingTrackLoader();

    // The current track and its description are left alone here, so an import that fails later
    // leaves them in place.
    backingLoading = true;
    backingAnalysing = false;
    importedByUser = true;
    tempoAutoApplyPending = false;
    backingMessage.clear();
    pendingBackingState = juce::var();
    // Remembered so that the poll can tell whether the session tempo was changed while the import
    // ran.
    importTempoRevision = getSessionTempoRevision();

    const auto name = displayName.isNotEmpty() ? displayName : backingTrackDisplayName (file);
    importGeneration = loader.request (file.getFullPathName(), clipRate(), name, makeBackingTrackId(), juce::var());
    return true;
}

// Ends in one of three ways: a state without an id clears the track, one naming the loaded track
// is applied to it directly, and any other starts a load. For a load, true means only that the
// request was queued.
bool AudioPluginAudioProcessor::restoreBackingTrack (const juce::var& state)
{
    if (! isPrimaryStandaloneProcessor (*this))
        return false;

    const auto id = readAsText (memberValue (state, "id"));
    const auto volume = readAsDouble (memberValue (state, "volume"), 1.0);
    const auto start = readAsDouble (memberValue (state, "start"), 0.0);
    // These checks come before any change, so a refused state leaves the present track and a
    // running import as they were.
    if (! std::isfinite (volume) || ! std::isfinite (start) || start < 0.0 || start > maxStartSeconds)
        return false;

    const auto& path = memberValue (state, "path");
    if (id.isNotEmpty())
    {
        // A relative path names nothing here (and juce::File refuses one).
        const bool present = path.isString() && juce::File::isAbsolutePath (path.toString())
                             && juce::File (path.toString()).existsAsFile();
        if (! present)
        {
            backingMessage = missingFileMessage;
            return false;
        }
    }

    // The shortcut for a state that differs only in settings, such as an earlier position of the
    // same track; it avoids reading the file again. A track still lacking its analysis doesn't
    // qualify while an import is loading, because the shortcut cancels the loader and the analysis
    // would not arrive.
    const auto current = getBackingTrack();
    if (current != nullptr && id.isNotEmpty() && current->id == id && current->sampleRate == clipRate()
        && (current->hasAnalysis || ! backingLoading))
    {
        // The published data is constant and may be in use on the audio thread, so the new
        // placement goes into a copy.
        auto copy = std::make_shared<BackingTrackData> (*current);
        if (! copy->readJson (state))
            return false;
        // An import in progress would later replace the track just restored. When only an analysis
        // is running, the loader is left to finish it.
        if (backingLoading)
        {
            if (backingLoader != nullptr)
                backingLoader->cancel();
            backingLoading = backingAnalysing = importedByUser = tempoAutoApplyPending = false;
        }
        if (copy->hasAnalysis)
            backingMessage = copy->analysis.notice;

        const juce::ScopedLock lock (processorLock);
        backingTrackData = copy;
        publishBackingTrack();
        backingState = cloneJsonValue (state);
        // Writes the checked number, so the description has a start even if the state had none
        // (then 0).
        setMember (backingState, "start", start);
        if (copy->hasAnalysis)
            setMember (backingState, "analysis", copy->analysis.toJson());
        backingVolume.store (unitVolume (volume));
        return true;
    }

    // This also clears importedByUser, so a restored track makes no undo step on arrival and
    // doesn't change the session tempo.
    stopBackingImport();
    if (id.isNotEmpty())
    {
        // The track in use stays until the import brings its replacement.
        ensureCapturedClipTimeline();
        auto& loader = getBackingTrackLoader();
        // Kept until the audio arrives, when collectBackingResult takes the volume and key
        // decision from it.
        pendingBackingState = cloneJsonValue (state);
        backingLoading = true;
        const auto& name = memberValue (state, "name");
        importGeneration = loader.request (path.toString(), clipRate(),
                                           name.isString() && name.toString().isNotEmpty() ? name.toString() : "Backing track",
                                           id, state);
        return true;
    }

    // Reached without an id, as when removeBackingTrack passes an empty value. The volume then
    // falls back to 1.0 unless the state names one.
    const juce::ScopedLock lock (processorLock);
    backingTrackData.reset();
    publishBackingTrack();
    backingState = juce::var();
    backingVolume.store (unitVolume (volume));
    return true;
}

void AudioPluginAudioProcessor::removeBackingTrack()
{
    if (! isPrimaryStandaloneProcessor (*this) || ! areSessionEditsAllowed())
        return;
    {
        // The empty state takes the clearing path of restoreBackingTrack. The inner scope ends the
        // edit before the host is notified.
        const ScopedWorkspaceEdit edit (this, true, "Remove backing track");
        restoreBackingTrack (juce::var());
    }
    notifyHostStateChanged();
}

// from is the placement the caller last saw and to the one it wants. On refusal nothing changes
// and message says why.
bool AudioPluginAudioProcessor::moveOrTrimBackingTrack (const juce::String& id, const ClipPlacement& from,
                                                        const ClipPlacement& to, juce::String& message)
{
    const auto track = getBackingTrack();
    if (track == nullptr || track->id != id)
    {
        message = unavailableMessage;
        return false;
    }
    if (! areSessionEditsAllowed() || takeFlags.captureArmed.load() != 0 || takeFlags.capturePending.load() != 0
        || backingLoading)
    {
        message = busyMessage;
        return false;
    }
    const auto rate = clipRate();
    if (! std::isfinite (rate) || rate <= 0.0)
    {
        message = changedMessage;
        return false;
    }

    // What the view saw must still be the track's placement, to half a sample.
    auto copy = std::make_shared<BackingTrackData> (*track);
    if (! copy->setPlacement (from) || ! copy->placement().approximatelyEquals (track->placement(), 0.51 / rate))
    {
        message = changedMessage;
        return false;
    }
    if (! copy->setPlacement (to))
    {
        message = invalidRangeMessage;
        return false;
    }
    // A change under a hundredth of a sample counts as done, without an undo step or a host
    // notification.
    if (copy->placement().approximatelyEquals (track->placement(), 0.01 / rate))
        return true;

    // A move changes only the start on the timeline; a different source start or duration makes it
    // a trim.
    const bool trim = from.sourceStart != to.sourceStart || from.duration != to.duration;
    {
        const ScopedWorkspaceEdit edit (this, true, trim ? "Trim backing track" : "Move backing track");
        {
            const juce::ScopedLock lock (processorLock);
            backingTrackData = copy;
            publishBackingTrack();
            if (! isJsonObject (backingState))
                backingState = juce::var (new juce::DynamicObject());
            const auto json = copy->toJson();
            // Only the placement members are copied, so the volume, key decision and analysis in
            // the description survive the edit.
            for (const auto* key : { "start", "sourceStart", "duration", "trimmed" })
                setMember (backingState, key, memberValue (json, key));
        }
        notifyHostStateChanged();
    }
    return true;
}

bool AudioPluginAudioProcessor::moveBackingTrackTo (const juce::String& id, double expectedStart, double newStart,
                                                    juce::String& message)
{
    const auto track = getBackingTrack();
    // Written as a negated comparison so that a NaN difference is refused as well. The tolerance
    // is about half a sample, roughly 0.0000106 seconds at 48000 Hz.
    if (track == nullptr || ! std::isfinite (expectedStart) || ! (std::abs (track->start - expectedStart) <= 0.51 / clipRate()))
    {
        message = positionChangedMessage;
        return false;
    }
    const auto from = track->placement();
    // Source start and duration are carried over, which makes this a pure move. The new start is
    // not checked here; moveOrTrimBackingTrack refuses one that setPlacement rejects.
    auto to = from;
    to.start = newStart;
    return moveOrTrimBackingTrack (id, from, to, message);
}

bool AudioPluginAudioProcessor::setBackingTrackVolume (float value)
{
    if (! isPrimaryStandaloneProcessor (*this) || ! std::isfinite (value) || ! areSessionEditsAllowed())
        return false;
    {
        const ScopedWorkspaceEdit edit (this, true, "Change backing volume");
        const juce::ScopedLock lock (processorLock);
        backingVolume.store (unitVolume (value));
        if (! isJsonObject (backingState))
            backingState = juce::var (new juce::DynamicObject());
        // Reads the volume back after clamping, so the description and the audio thread agree: a
        // request for 1.4 is recorded as 1.0.
        setMember (backingState, "volume", (double) backingVolume.load());
    }
    notifyHostStateChanged();
    return true;
}

// Works once per track: after the decision is recorded it is no longer pending, and a second call
// returns false.
bool AudioPluginAudioProcessor::decideBackingTrackKey (const juce::String& id, bool apply)
{
    const auto track = getBackingTrack();
    if (! isPrimaryStandaloneProcessor (*this) || backingLoading || backingAnalysing || track == nullptr || track->id != id
        || ! track->analysis.hasUsableKey() || keyDecisionOf (getBackingTrackDescription()) != "pending"
        || ! areSessionEditsAllowed())
        return false;
    // The key becomes the global tuning's at its current strength, a step of its own.
    if (apply && ! setSourceTuning (getGlobalTuning().strength(), true, track->analysis.key, track->analysis.scale))
        return false;
    {
        const juce::ScopedLock lock (processorLock);
        setMember (backingState, "keyDecision", apply ? "applied" : "kept");
    }
    notifyHostStateChanged();
    return true;
}

bool AudioPluginAudioProcessor::useBackingTrackTempo (const juce::String& id)
{
    const auto track = getBackingTrack();
    if (track == nullptr || track->id != id || ! track->analysis.hasReliableTempo())
        return false;
    return setSessionTempo (track->analysis.tempo);
}

//==============================================================================
// The loader's results.

void AudioPluginAudioProcessor::pollBackingTrackImport()
{
    if (! isPrimaryStandaloneProcessor (*this))
        return;

    // The exchange takes each reload request once. One that comes during an import is used up
    // without a reload; collectBackingResult compares the sample rate of what arrives anyway.
    if (reloadRequested.exchange (0) != 0 && ! backingLoading)
        if (const auto state = getBackingTrackDescription(); isJsonObject (state))
            restoreBackingTrack (state);

    if (backingLoader != nullptr)
        for (const auto& result : backingLoader->takeResults())
            if (result.generation == importGeneration)   // a reload may have started a newer one
                collectBackingResult (result);

    // While edits are locked the flag stays set, so the tempo is tried again on later polls, until
    // it is applied or the session tempo changes.
    if (tempoAutoApplyPending)
    {
        const auto track = getBackingTrack();
        if (track == nullptr || getSessionTempoRevision() != importTempoRevision)
        {
            tempoAutoApplyPending = false;   // the user set a tempo of their own meanwhile
        }
        else if (areSessionEditsAllowed())
        {
            tempoAutoApplyPending = false;
            useBackingTrackTempo (track->id);
        }
    }
}

// Can run twice for one import: first with the audio while analysis continues, then with the
// complete result. backingLoading tells the two apart, as it is cleared after the first.
void AudioPluginAudioProcessor::collectBackingResult (const BackingTrackLoader::Result& result)
{
    // A failure ends the import and shows its message; the track in use stays.
    if (result.message.isNotEmpty())
    {
        backingLoading = backingAnalysing = false;
        backingMessage = result.message;
        return;
    }
    if (result.data == nullptr)
        return;

    if (result.data->sampleRate != clipRate())
    {
        // The device changed during the import: import again at the new rate, keeping
        // what the user had set.
        auto json = result.data->toJson();
        // During loading backingState still describes the previous track, so the new track's
        // settings come from pendingBackingState. Once loaded, the description itself is current.
        const auto source = backingLoading ? pendingBackingState : getBackingTrackDescription();
        for (const auto* key : { "start", "volume", "keyDecision" })
            if (hasMember (source, key))
                setMember (json, key, memberValue (source, key));
        if (! hasMember (json, "volume"))
            setMember (json, "volume", (double) backingVolume.load());
        // restoreBackingTrack clears this flag, so it is put back afterwards; without that, a
        // user's import would lose its undo step and its tempo on the second load.
        const bool byUser = importedByUser;
        if (! restoreBackingTrack (json))
            backingLoading = backingAnalysing = false;
        importedByUser = byUser;
        return;
    }

    const bool wasLoading = backingLoading;
    // Held in an optional because only a user's import opens an undo step, and because it must end
    // before the host is notified below.
    std::optional<ScopedWorkspaceEdit> edit;
    if (wasLoading && importedByUser)
        edit.emplace (this, true, "Import backing track");

    std::shared_ptr<const BackingTrackData> track = result.data;
    if (const auto state = getBackingTrackDescription(); ! wasLoading && isJsonObject (state))
    {
        // The analysis of the track in use: keep the placement it has now.
        auto placed = std::make_shared<BackingTrackData> (*result.data);
        if (! placed->readJson (state))
            return;
        track = placed;
    }

    {
        const juce::ScopedLock lock (processorLock);
        backingTrackData = track;
        publishBackingTrack();
        // The first result brings a whole new description. A later one adds only its analysis, so
        // a volume or key decision changed in between is kept.
        if (wasLoading)
        {
            // A user's import has no pending state, so it keeps the volume in force, and its key
            // decision starts as pending.
            auto volume = readAsDouble (memberValue (pendingBackingState, "volume"), backingVolume.load());
            if (! std::isfinite (volume))
                volume = backingVolume.load();
            backingVolume.store (unitVolume (volume));
            backingState = track->toJson();
            setMember (backingState, "volume", (double) backingVolume.load());
            setMember (backingState, "keyDecision", keyDecisionOf (pendingBackingState));
        }
        if (track->hasAnalysis)
            setMember (backingState, "analysis", track->analysis.toJson());
    }

    backingLoading = false;
    backingAnalysing = ! result.complete;
    if (result.complete)
        backingMessage = track->analysis.notice;
    edit.reset();

    // importedByUser is still set when the complete result comes, even if the audio arrived
    // earlier. The tempo itself is applied by pollBackingTrackImport, which waits until edits are
    // allowed.
    if (result.complete && importedByUser && track->analysis.hasReliableTempo())
        tempoAutoApplyPending = true;
    notifyHostStateChanged();
}
} // namespace qorm
