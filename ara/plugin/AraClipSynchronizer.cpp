// Binding and selection following: which host clip the processor follows, and the
// 100 ms tick that binds, re-places and leaves clips.
#include "ara/plugin/AraClipSynchronizer.h"

#include "ara/plugin/AraClipMatching.h"
#include "ara/plugin/YourDocumentController.h"
#include "cloud/UploadThread.h"
#include "core/HostTimelineState.h"
#include "core/JsonValues.h"
#include "core/RecordingLimits.h"
#include "core/SampleIndex.h"
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/PluginWorkspaceComponent.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace qorm
{
namespace
{
constexpr int tickMs = 100;
// Compared on a 100 ms tick, so after a change seen by one tick the second tick after it is the
// first to act.
constexpr double quietMs = 150.0;       // after a local change or a broadcast
constexpr double retryReadMs = 1000.0;  // between reads of a source that failed
constexpr double maxSourceRate = 384000.0;
// Applied to the duration at the processor's sample rate; at 48000 Hz it allows about 699 seconds.
constexpr double maxClipSamples = 33554432.0;
constexpr int maxSourceChannels = 64;

// The tick also compares the current notice with this text to know whether it may clear it.
const juce::String waitingNotice ("Waiting for original audio from your DAW");
const juce::String stretchedHint ("Render the time-stretched clip in your DAW to use its original audio");
const juce::String unplayableHint ("Select a playable clip in your DAW");

juce::String selectOneClipHint (int limitSeconds)
{
    return juce::String (juce::CharPointer_UTF8 ("Select one clip in your DAW\nOriginal audio updates automatically \xc2\xb7 "))
           + formatRecordingLimit (limitSeconds);
}

template <typename T>
bool contains (const std::vector<T*>& list, const T* item)
{
    return std::find (list.begin(), list.end(), item) != list.end();
}

// Either level is enough: a region whose modification is live still counts as deactivated when its
// audio source is held for undo.
bool isDeactivated (const juce::ARAPlaybackRegion& region)
{
    const auto* modification = region.getAudioModification();
    return modification->isDeactivatedForUndoHistory() || modification->getAudioSource()->isDeactivatedForUndoHistory();
}

bool isUsableRate (double rate) noexcept { return std::isfinite (rate) && rate > 0.0 && rate <= maxSourceRate; }

// Ranges that only touch do not overlap: a region from 4 to 8 s and a range starting at 8 s give
// false.
bool overlaps (const juce::ARAPlaybackRegion& region, const ARA::ARAContentTimeRange& range)
{
    const auto start = region.getStartInPlaybackTime();
    return start < range.start + range.duration && range.start < start + region.getDurationInPlaybackTime();
}

double steadyMilliseconds() { return juce::Time::getMillisecondCounterHiRes(); }
} // namespace

//==============================================================================
AraClipSynchronizer::AraClipSynchronizer (AudioPluginAudioProcessor& owner)
    : processor (owner), clock (steadyMilliseconds), transportClock (steadyClockSeconds)
{
    // When the cast yields null there is no document either, and each tick returns at its first
    // test.
    controller = dynamic_cast<YourDocumentController*> (
        juce::ARADocumentControllerSpecialisation::getSpecialisedDocumentController (owner.getDocumentController()));
    if (controller != nullptr)
        document = controller->getDocument();
    editorView = owner.getEditorView();
    if (document != nullptr)
        document->addListener (this);
    if (editorView != nullptr)
        editorView->addListener (this);
    if (controller != nullptr)
    {
        controller->addChangeListener (this);
        // Starting from the present revision keeps the first tick from taking records that are
        // already there for a newly loaded archive.
        seenRevision = controller->getRevision();
        // The callback captures this object, so the entry must be erased before the object or the
        // controller goes; the destructor and willDestroyDocument both do so.
        controller->storeCallbacks[this] = [this] { storeClipRecord(); };
    }
    startTimer (tickMs);
}

// Used for a processor that serves one fixed region. No editor view is taken, so the host's
// selection is not consulted. Entering the region in the registry makes the other synchronizers
// leave that clip to this one.
AraClipSynchronizer::AraClipSynchronizer (AudioPluginAudioProcessor& owner, YourDocumentController& documentController,
                                          juce::ARAPlaybackRegion* region)
    : processor (owner), controller (&documentController), document (documentController.getDocument()), clock (steadyMilliseconds),
      transportClock (steadyClockSeconds)
{
    if (document != nullptr)
        document->addListener (this);
    controller->addChangeListener (this);
    seenRevision = controller->getRevision();
    controller->storeCallbacks[this] = [this] { storeClipRecord(); };
    // Only the region is set here. The clip key stays empty, so the first settled tick treats the
    // region as a new clip and binds it.
    current.region = region;
    if (region != nullptr)
    {
        pinnedClip = controller->regionNumber (region);
        controller->clipRegistry[region] = this;
    }
    startTimer (tickMs);
}

AraClipSynchronizer::~AraClipSynchronizer()
{
    // Stopped first, so that no tick can start while the links below are being undone.
    stopTimer();
    processor.renderedBlend.reset (nullptr);
    if (controller != nullptr)
    {
        // The record is saved while the controller and the binding are still in place, and before
        // the callback is removed.
        storeClipRecord();
        controller->storeCallbacks.erase (this);
    }
    leaveClipRegistry();
    if (editorView != nullptr)
        editorView->removeListener (this);
    if (document != nullptr)
        document->removeListener (this);
    if (controller != nullptr)
        controller->removeChangeListener (this);
}

void AraClipSynchronizer::setClock (Clock newClock) { clock = std::move (newClock); }

void AraClipSynchronizer::setTransportClock (SecondsClock secondsClock) { transportClock = std::move (secondsClock); }

bool AraClipSynchronizer::isActive() const noexcept { return controller != nullptr && controller->activeSynchronizer == this; }

bool AraClipSynchronizer::hasActiveEditor() const { return processor.getOpenEditor() != nullptr; }

AraClipSynchronizer* AraClipSynchronizer::registeredOwnerOf (juce::ARAPlaybackRegion* region) const
{
    if (controller == nullptr || region == nullptr)
        return nullptr;
    const auto entry = controller->clipRegistry.find (region);
    return entry != controller->clipRegistry.end() ? entry->second : nullptr;
}

void AraClipSynchronizer::leaveClipRegistry()
{
    if (controller == nullptr)
        return;
    // Removes each entry that names this object, whatever its region, and below also the active
    // pointer, so the controller keeps no pointer to it. Erasing returns the next entry, which
    // keeps the iteration valid.
    for (auto entry = controller->clipRegistry.begin(); entry != controller->clipRegistry.end();)
        entry = entry->second == this ? controller->clipRegistry.erase (entry) : std::next (entry);
    if (controller->activeSynchronizer == this)
        controller->activeSynchronizer = nullptr;
}

//==============================================================================
void AraClipSynchronizer::changeListenerCallback (juce::ChangeBroadcaster*) { lastLocalChange = now(); }

// Restarts the quiet time: changes that keep coming less than 150 ms apart hold off rebinding
// until they stop.
void AraClipSynchronizer::noteLocalChange() { lastLocalChange = now(); }

void AraClipSynchronizer::notePrepared()
{
    // A clip processor's region is fixed: there is no selection of the host to hold off.
    if (! processor.isSecondary())
        lastPrepared = now();
}

void AraClipSynchronizer::onNewSelection (const juce::ARAViewSelection& selection)
{
    if (controller == nullptr)
        return;
    // Exactly one selected region is taken as the user's choice: it lifts the pin, which would
    // otherwise win over the selection, and asks for the clip to be revealed. Only the active
    // synchronizer clears the number remembered in the controller.
    if (selection.getEffectivePlaybackRegions<juce::ARAPlaybackRegion>().size() == 1)
    {
        pinnedClip = 0;
        revealPending = true;
        autoPicked = false;
        if (isActive())
            controller->lastSelectedClipNumber = 0;
        lastLocalChange = now();
    }
    else if (isClipStillPresent())
    {
        // The bound clip stays bound while the host selects several regions or none.
        pinnedClip = controller->regionNumber (boundRegion);
    }
}

// Listeners are removed while the pointers are still valid, and the pointers are then cleared, so
// the destructor does not touch them again and any later call finds no controller.
void AraClipSynchronizer::willDestroyDocument (juce::ARADocument*)
{
    stopTimer();
    if (editorView != nullptr)
        editorView->removeListener (this);
    if (document != nullptr)
        document->removeListener (this);
    editorView = nullptr;
    document = nullptr;
    leaveClipRegistry();
    if (controller != nullptr)
    {
        controller->storeCallbacks.erase (this);
        controller->removeChangeListener (this);
    }
    controller = nullptr;
    processor.sourcePending.store (1);
    processor.sourceReady.store (0);
}

void AraClipSynchronizer::forgetRegion (const juce::ARAPlaybackRegion* region)
{
    // The pointer is only compared, not followed. Any region other than the bound one leaves the
    // state alone.
    if (region == nullptr || region != boundRegion)
        return;

    auto& p = processor;
    // The workers and the recovery thread are let go before the locks below are taken; a thread
    // waiting for one of those locks could not end while it was held here.
    p.releaseCloudWorkers();   // watchdog, preparation and job threads; the job generation moves on
    p.recoveryThread.reset();
    {
        // The processor lock comes before the job lock. Code that took both the other way round
        // could deadlock with this.
        const juce::ScopedLock lock (p.processorLock);
        const juce::ScopedLock job (p.jobLock);
        ++p.recoveryGeneration;   // a pending recovery request is stale from now on
        p.recoveryActive = p.recoveryInProgress = false;
    }
    dropOwnerCloudJob();

    current = {};
    boundRegion = nullptr;
    pinnedClip = 0;
    pendingSavedParams.reset();
    dropRenderRecord();
    lastStatusText.clear();
    p.sourcePending.store (1);
    p.sourceReady.store (0);
    lastLocalChange = now();
}

//==============================================================================
bool AraClipSynchronizer::hasDedicatedClipProcessor() const
{
    // False both for an unregistered region and for one registered to this object.
    const auto* owner = registeredOwnerOf (boundRegion);
    return owner != nullptr && owner != this;
}

std::vector<juce::ARAPlaybackRegion*> AraClipSynchronizer::selectedPlaybackRegions() const
{
    std::vector<juce::ARAPlaybackRegion*> regions;
    // During a host edit the list is empty, so regions are not read while the document is
    // changing.
    if (document == nullptr || controller == nullptr || controller->isEditing())
        return regions;

    if (processor.isSecondary())
    {
        if (current.region != nullptr)
            regions.push_back (current.region);
    }
    else if (auto* playback = processor.getPlaybackRenderer())
    {
        regions = playback->getPlaybackRegions();
    }
    else if (auto* editor = processor.getEditorRenderer())
    {
        regions = editor->getPlaybackRegions();
        // A region can be assigned directly and also stand on an assigned sequence; the test keeps
        // it from being listed twice, which would make one clip look like several candidates.
        for (auto* sequence : editor->getRegionSequences())
            for (auto* region : sequence->getPlaybackRegions<juce::ARAPlaybackRegion>())
                if (! contains (regions, region))
                    regions.push_back (region);
    }
    else
    {
        for (auto* sequence : document->getRegionSequences<juce::ARARegionSequence>())
            for (auto* region : sequence->getPlaybackRegions<juce::ARAPlaybackRegion>())
                regions.push_back (region);
    }

    // Applied to the list from each branch, so a clip processor's own region also drops out while
    // it is held for undo.
    regions.erase (std::remove_if (regions.begin(), regions.end(), [] (const auto* r) { return isDeactivated (*r); }), regions.end());
    return regions;
}

bool AraClipSynchronizer::isClipStillPresent() const
{
    // The binding also ends when the processor's state carries another clip id than the one that
    // was bound, even if the region is still there.
    if (controller == nullptr || document == nullptr || boundRegion == nullptr
        || processor.getClipState().clipId() != boundWorkspaceClipId)
        return false;
    // Looks for the pointer among the live regions without following it, so a region that has
    // already been removed simply is not found.
    for (auto* source : document->getAudioSources<juce::ARAAudioSource>())
        for (auto* modification : source->getAudioModifications<juce::ARAAudioModification>())
            if (contains (modification->getPlaybackRegions<juce::ARAPlaybackRegion>(), boundRegion))
                return true;
    return false;
}

juce::String AraClipSynchronizer::makeClipKey (juce::ARAPlaybackRegion& region, double sourceOffset, double duration) const
{
    // Holds what the audio depends on: source, region, offset, length and processor rate. The
    // timeline start is left out, so moving a clip from 4 s to 9 s keeps the key, while trimming
    // it or changing the rate makes a new one.
    auto* source = region.getAudioModification()->getAudioSource();
    return juce::String (controller->sourceIdText (source)) + ":" + juce::String (controller->regionIdText (&region)) + ":"
           + juce::String (sourceOffset, 12) + ":" + juce::String (duration, 12) + ":"
           + juce::String (processor.getCurrentSampleRate(), 4);
}

juce::ARAPlaybackRegion* AraClipSynchronizer::pickPreferredRegion (const std::vector<juce::ARAPlaybackRegion*>& regions)
{
    // Smaller is better: a clip with processed audio, then the upper track, the earlier
    // start and the older region.
    using Rank = std::tuple<bool, int32_t, double, int64_t>;
    juce::ARAPlaybackRegion* best = nullptr;
    Rank bestRank {};
    for (auto* region : regions)
    {
        const auto start = region->getStartInPlaybackTime();
        const auto duration = region->getDurationInPlaybackTime();
        // Unusable times are skipped before ranking; a start that is not a number would have no
        // place in the order.
        if (! std::isfinite (start) || ! std::isfinite (duration) || duration <= 0.0)
            continue;
        const auto record = controller->clipRecordFor (region);
        const auto* sequence = region->getRegionSequence();
        // Compared from left to right, with false before true: a clip with processed audio at
        // order index 3 wins over an unprocessed one at index 0. The region number settles equal
        // starts.
        const Rank rank { record == nullptr || record->processed.getNumSamples() == 0,
                          sequence != nullptr ? (int32_t) sequence->getOrderIndex() : 0, start, controller->regionNumber (region) };
        if (best == nullptr || rank < bestRank)
        {
            best = region;
            bestRank = rank;
        }
    }
    return best;
}

// Finds the one region to follow, in this order: the pinned clip, the host's single selection, the
// bound clip, and then the sole or the best ranked region. The result is either a filled target
// with an empty hint, or an empty target with the hint to show. Without a controller both are
// empty.
AraClipSynchronizer::Target AraClipSynchronizer::resolveTarget (juce::String& hint)
{
    hint.clear();
    if (controller == nullptr)
        return {};

    const auto regions = selectedPlaybackRegions();
    std::vector<juce::ARAPlaybackRegion*> candidates;
    // The host's selection counts only with an open editor or during activation, so a processor in
    // the background does not change clips with it.
    const bool consulted = editorView != nullptr && (hasActiveEditor() || activating);
    if (consulted)
        for (auto* region : editorView->getViewSelection().getEffectivePlaybackRegions<juce::ARAPlaybackRegion>())
            if (contains (regions, region))
                candidates.push_back (region);

    if (pinnedClip != 0)
    {
        const auto pinned = std::find_if (regions.begin(), regions.end(),
                                          [this] (auto* r) { return controller->regionNumber (r) == pinnedClip; });
        // A pin replaces whatever was selected. If its region is not in the current list, the pin
        // is dropped and the selection stands.
        if (pinned != regions.end())
            candidates = { *pinned };
        else
            pinnedClip = 0;
    }

    if (candidates.size() != 1)
    {
        // With several regions or none selected, the bound clip is kept as long as it can still be
        // used.
        if (boundRegion != nullptr && contains (regions, boundRegion))
        {
            candidates = { boundRegion };
        }
        else if (! activating && ! hasActiveEditor())
        {
            // Without an editor no choice is made between regions: a single one is taken,
            // otherwise there is no target.
            candidates.clear();
            if (regions.size() == 1)
                candidates = regions;
        }
        else if (auto* preferred = pickPreferredRegion (regions))
        {
            candidates = { preferred };
            // Pinned so that later ticks stay with this clip even if the ranking changes in the
            // meantime.
            pinnedClip = controller->regionNumber (preferred);
            autoPicked = true;
        }
    }

    const auto limit = processor.getMaxRecordingSeconds();
    if (candidates.size() != 1)
    {
        hint = selectOneClipHint (limit);
        return {};
    }

    auto* region = candidates.front();
    auto start = region->getStartInPlaybackTime();
    auto end = start + region->getDurationInPlaybackTime();
    // Catches a negative length or one that is not a number. The duration becomes zero and is
    // refused below.
    if (! (end > start))
        end = start;
    if (pinnedClip == 0 && consulted)
    {
        const auto& selection = editorView->getViewSelection();
        const ARA::ARAContentTimeRange* range = selection.getTimeRange();
        bool counts = false;
        for (auto* sequence : selection.getRegionSequences<juce::ARARegionSequence>())
            for (auto* other : sequence->getPlaybackRegions<juce::ARAPlaybackRegion>())
                counts = counts || range == nullptr || overlaps (*other, *range);
        if (counts && range != nullptr)
        {
            // Trims the clip to the selected range: a region from 10 to 20 s with a range from 12
            // to 15 s gives 12 to 15. A range lying wholly behind the region leaves no length,
            // which is refused below.
            start = std::max (start, range->start);
            end = std::max (start, std::min (end, range->start + range->duration));
        }
    }
    const auto duration = end - start;
    // The timeline start carried over to source time: a region at 10 s that plays from 3 s,
    // trimmed to start at 12 s, reads from 5 s.
    const auto sourceOffset = start + region->getStartInAudioModificationTime() - region->getStartInPlaybackTime();

    auto* source = region->getAudioModification()->getAudioSource();
    const auto sourceRate = source->getSampleRate();
    const auto channels = source->getChannelCount();
    // The source rate is tested before the last term divides by it. That term lets the clip end up
    // to one sample past the source, so rounding does not refuse a clip that reaches the end.
    const bool usable = std::isfinite (start) && std::isfinite (duration) && duration > 0.0 && isWithinRecordingLimit (limit, duration)
                        && processor.getCurrentSampleRate() * duration <= maxClipSamples && isUsableRate (sourceRate)
                        && channels >= 1 && channels <= maxSourceChannels && std::isfinite (sourceOffset) && sourceOffset >= 0.0
                        && sourceOffset + duration <= (double) source->getSampleCount() / sourceRate + 1.0 / sourceRate;
    if (! usable)
    {
        // Picks the hint. With a limit of 60 s, a clip of 75 s shows the limit, one of 60.0005 s
        // does not count as too long. An empty clip and a limit of 0 also show the limit; a
        // negative limit is not treated as exceeded.
        const bool overLimit = ! std::isfinite (duration) || duration <= 0.0 || limit == 0 || (limit >= 0 && limit + 0.001 < duration);
        hint = overLimit ? formatRecordingLimit (limit) : unplayableHint;
        return {};
    }
    // Tested after the rate has been accepted, and on the whole region, not on the trimmed part.
    if (std::abs (region->getDurationInAudioModificationTime() - region->getDurationInPlaybackTime()) > 2.0 / sourceRate)
    {
        hint = stretchedHint;
        return {};
    }

    Target target;
    target.region = region;
    target.source = source;
    target.start = start;
    target.duration = duration;
    target.sourceOffset = sourceOffset;
    // These two describe the whole region, while start, duration and source offset describe the
    // part left after trimming.
    target.modificationStart = region->getStartInAudioModificationTime();
    target.playbackDuration = region->getDurationInPlaybackTime();
    target.clipKey = makeClipKey (*region, sourceOffset, duration);
    // The clip key plus the timeline start. An equal clip key with a different placement key
    // therefore means that the clip was only moved.
    target.placementKey = target.clipKey + ":" + juce::String (start, 12);
    return target;
}

//==============================================================================
void AraClipSynchronizer::setHostPositionToClip (double seconds)
{
    auto& p = processor;
    const juce::ScopedLock lock (p.processorLock);
    // A host that has reported no positive tempo gets 120 beats per minute.
    const auto tempo = p.hostTempo.load() > 0.0 ? p.hostTempo.load() : 120.0;
    const auto rate = p.getCurrentSampleRate();
    const auto length = p.recordBufferLen.load();
    const auto startSample = boundedSampleIndex (seconds, rate);

    juce::AudioPlayHead::PositionInfo start, end;
    for (auto* position : { &start, &end })
    {
        position->setBpm (tempo);
        position->setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
    }
    start.setTimeInSeconds (seconds);
    start.setTimeInSamples (startSample);
    // The end follows from the recorded length: a clip at 10 s with 96000 samples at 48000 Hz ends
    // at 12 s.
    end.setTimeInSeconds (seconds + (double) length / rate);
    end.setTimeInSamples (startSample + length);
    p.replaceClipPositions (start, end);
}

void AraClipSynchronizer::adoptTarget (const Target& target)
{
    // The target and both keys are set together. If a key were left behind, the next tick would
    // take the same target for a new or a moved clip.
    current = target;
    clipKey = target.clipKey;
    placementKey = target.placementKey;
    processor.araSourceOffset.store (target.sourceOffset);
    setHostPositionToClip (target.start);
}

void AraClipSynchronizer::refreshEditor()
{
    auto* editor = processor.getOpenEditor();
    if (editor == nullptr)
        return;
    editor->getVisualizer().refresh (true);
    ++editorUpdates;
    if (revealPending && processor.isSourceAvailable())
    {
        // The target is resolved afresh, because the selection may have moved on since the clip
        // was adopted. The reveal goes ahead only if region and keys still agree, and then the
        // plain publish below is skipped.
        juce::String hint;
        const auto target = resolveTarget (hint);
        if (target.region == current.region && target.clipKey == clipKey && target.placementKey == placementKey
            && revealClipInWorkspace())
            return;
    }
    if (auto* workspace = editor->getWorkspace())
        workspace->publishWorkspaceState (true);
}

bool AraClipSynchronizer::revealClipInWorkspace()
{
    auto* editor = processor.getOpenEditor();
    if (! revealPending || editor == nullptr || ! isClipStillPresent())
        return false;
    // Cleared before anything is shown, so one selection reveals the clip once. In the history
    // view the request is used up without opening the clip panel.
    revealPending = false;
    if (readAsText (memberValue (processor.getClipState().presentation(), "view")) != "history")
    {
        auto* workspace = editor->getWorkspace();
        const bool pageShowing = workspace != nullptr && workspace->isPageReady() && workspace->isShowing();
        editor->setClipPanelOpen (true, ! pageShowing);
        if (workspace != nullptr)
            workspace->publishClipSelection (true, false, {});
    }
    return true;
}

//==============================================================================
void AraClipSynchronizer::becomeActive()
{
    if (controller == nullptr)
        return;
    // The previous synchronizer publishes its status while it is still entered as the active one.
    if (auto* previous = controller->activeSynchronizer; previous != nullptr && previous != this)
        previous->publishClipStatus();
    controller->activeSynchronizer = this;
    if (controller->lastSelectedClipNumber != 0)
        pinnedClip = controller->lastSelectedClipNumber;
    if (isJsonObject (controller->rememberedTimelineView))
        processor.setTimelineView (controller->rememberedTimelineView);

    // Lets the target search consult the selection and pick a preferred clip although no editor
    // may be open yet. The earlier value is put back at the end.
    const auto wasActivating = activating;
    activating = true;
    juce::String hint;
    const auto target = resolveTarget (hint);
    // Set in advance, so the tick below sees no change of selection and does not start a new quiet
    // time.
    selectionSignature = target.isEmpty() ? hint : target.placementKey;
    // 200 ms back, which is more than the 150 ms the tick asks for, so the clip is bound within
    // this call.
    lastLocalChange = now() - 2.0 * tickMs;   // the quiet time is over already
    lastPrepared = std::numeric_limits<double>::lowest();
    const auto generation = processor.getStateGeneration();
    timerCallback();
    // A changed generation means that the tick replaced the processor's state, so the workspace
    // component kept from before is dropped.
    if (processor.getStateGeneration() != generation)
        processor.getKeptWorkspace().component.reset();
    activating = wasActivating;
}

void AraClipSynchronizer::timerCallback()
{
    // While the host edits, regions may be changing, and without a usable rate neither the keys
    // nor the positions can be worked out; the next tick tries again.
    if (document == nullptr || controller == nullptr || controller->isEditing() || ! isUsableRate (processor.getCurrentSampleRate()))
        return;

    auto& p = processor;
    p.renderedBlend.releaseRetired();
    // Reading and clearing in one step means that a request arriving during the refresh is not
    // lost but served by the next tick.
    if (p.clipStatusRefresh.exchange (0) != 0)
        publishClipStatus();
    if (! p.isSecondary())
        releaseIdleClipProcessors (*controller);
    resumeClipJobs();

    if (controller->getRevision() != seenRevision)
    {
        // The archive brought other clip records: bind again from them.
        seenRevision = controller->getRevision();
        // With the keys and the bound id emptied, no target can count as the same clip, so the
        // tick goes on to bind from the new records once the quiet time is over.
        fresh = false;
        clipKey.clear();
        placementKey.clear();
        boundWorkspaceClipId.clear();
        boundRegion = nullptr;
        pinnedClip = 0;
        dropRenderRecord();
        lastStatusText.clear();
    }

    if (editorView == nullptr && boundWorkspaceClipId.isEmpty() && ! hasActiveEditor() && ! p.isSecondary())
        return;
    if (auto* owner = registeredOwnerOf (boundRegion); owner != nullptr && owner != this && ! hasActiveEditor() && ! activating)
        return;   // the clip processor follows that clip

    juce::String hint;
    const auto target = resolveTarget (hint);
    const auto time = now();
    // The hint stands in for a missing target, so a change from one reason to another also counts
    // as a change and restarts the quiet time.
    const auto signature = target.isEmpty() ? hint : target.placementKey;
    if (signature != selectionSignature)
    {
        selectionSignature = signature;
        lastLocalChange = time;
    }

    // The processor's state now carries another clip id than the one bound here; the same region
    // then has to be bound again.
    const bool rebound = boundWorkspaceClipId.isNotEmpty() && boundWorkspaceClipId != p.getClipState().clipId();
    const bool sameClip = ! target.isEmpty() && target.clipKey == clipKey && ! rebound;
    const bool deactivated = ! target.isEmpty() && isDeactivated (*target.region);
    const bool readable = ! target.isEmpty() && target.source->isSampleAccessEnabled() && ! deactivated;
    const bool samePlacement = sameClip && readable && target.placementKey == placementKey;
    // The result is usable if its render record was made for this clip key, or if processed audio
    // is present and no cloud job is running.
    const bool resultCurrent = (renderRecord != nullptr && renderKey == target.clipKey)
                               || (! p.cloudJob.running.load() && p.hasProcessedAudio.load() && p.processedBuffer.getNumSamples() > 0);
    // Less strict than the pending flag: a clip whose result is current stays ready even when the
    // host has switched off access to the source samples.
    const bool sourceReady = sameClip && target.placementKey == placementKey && (readable || resultCurrent) && ! deactivated;
    // Both flags are updated before the quiet time is tested, so the processor learns of a change
    // at once although binding waits. The editor is refreshed only when the pending flag has
    // flipped.
    const auto pendingBefore = p.sourcePending.exchange (samePlacement ? 0 : 1);
    p.sourceReady.store (sourceReady ? 1 : 0);
    if (pendingBefore != p.sourcePending.load())
        refreshEditor();

    if (time - lastLocalChange < quietMs)
        return;

    // Reached only with an open editor or during activation, since the earlier test has returned
    // otherwise. The clip keeps its own processor; this one exchanges state with it and does not
    // bind the clip itself.
    if (! target.isEmpty() && target.region == boundRegion)
        if (auto* owner = registeredOwnerOf (target.region); owner != nullptr && owner != this)
        {
            synchronizeOwner (target);
            revealClipInWorkspace();
            return;
        }

    if (sameClip)
    {
        // When this reports true, the tick ends here without placing or publishing anything.
        if (synchronizeOwner (target))
            return;
        if (target.placementKey != placementKey)
        {
            // Moved on the host timeline: re-placed, not read again.
            setHostPositionToClip (target.start);
            current = target;
            placementKey = target.placementKey;
            // Worked out again, because the values set above were compared with the old placement
            // and marked the moved clip as not ready.
            p.sourcePending.store (readable ? 0 : 1);
            p.sourceReady.store ((readable || resultCurrent) && ! deactivated ? 1 : 0);
            p.syncActiveClipResult();
            refreshEditor();
        }
        // Only the waiting text is cleared once the source can be read; any other notice stays.
        if (readable && p.getProcessingNotice() == waitingNotice)
        {
            p.setProcessingNotice ({});
            refreshEditor();
        }
        publishProcessedRender (target, false);
        updateClipStatus (target, true);
        revealClipInWorkspace();
        return;
    }

    // Some hosts move their selection around a prepare; a new clip is followed only
    // once it has settled.
    if (time - lastPrepared < quietMs)
        return;
    // An empty target also gets here, together with the hint that says why there is none.
    followNewClip (target, hint, rebound, time);
}
} // namespace qorm
