/*
 * Keeps clip records per audio modification, works out which record belongs to which playback
 * region, and publishes the ones with a result to the renderers. Records are stored by
 * setClipRecord and looked up by clipRecordFor; setRenderedResult separately decides what plays,
 * under the document lock. Most of the state sits in maps keyed by raw region or modification
 * pointers, so a region's entries must go before the region does, which willDestroyPlaybackRegion
 * sees to. Modifications and regions created during a host edit are noted with what they need to
 * take over existing clips.
 */
#include "ara/plugin/YourDocumentController.h"

#include "ara/plugin/AraClipSynchronizer.h"
#include "ara/plugin/FactoryConfig.h"
#include "ara/plugin/YourEditorRenderer.h"
#include "ara/plugin/YourPlaybackRenderer.h"
#include "core/WorkspaceUndoHistory.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "processor/WorkspaceAuditionBus.h"

#include <algorithm>

namespace qorm
{
namespace
{
using ClipProcessors = std::map<juce::ARAPlaybackRegion*, std::unique_ptr<AudioPluginAudioProcessor>>;

// Out of the map before it goes, so that its synchroniser never meets it there.
void releaseClipProcessor (ClipProcessors& processors, ClipProcessors::iterator entry)
{
    // Holding the processor in a local keeps it alive past the erase, so its destructor runs when
    // the map no longer has the entry.
    auto processor = std::move (entry->second);
    processors.erase (entry);
    processor.reset();
}

template <typename Map, typename Key>
int64_t numberFor (Map& numbers, const Key& key, int64_t& counter)
{
    // Only a new key advances the counter. With the counter at 4, a new key gets 5 and gets 5
    // again when asked later; if its entry is erased in between, it gets a higher number.
    const auto [entry, isNew] = numbers.try_emplace (key, 0);
    if (isNew)
        entry->second = ++counter;
    return entry->second;
}

// An empty id names no clip.
bool sameClipId (const juce::String& a, const juce::String& b) noexcept
{
    return a.isNotEmpty() && a == b;
}
} // namespace

YourDocumentController::YourDocumentController (const ARA::PlugIn::PlugInEntry* entry,
                                                const ARA::ARADocumentControllerHostInstance* instance)
    : juce::ARADocumentControllerSpecialisation (entry, instance),
      auditionBus (std::make_shared<WorkspaceAuditionBus>()),
      playback (std::make_shared<AraDocumentPlayback>()),
      undoHistory (std::make_shared<WorkspaceUndoHistory>()),
      sampleThread (acquireSharedSampleThread())
{
    enterOpenDocuments();
}

YourDocumentController::~YourDocumentController()
{
    // Their synchronisers leave the callback map and this broadcaster as they go, so
    // everything else must still be here.
    releaseClipProcessors();
    leaveOpenDocuments();
}

void YourDocumentController::releaseClipProcessors()
{
    // begin() is taken afresh each round, so no iterator has to survive the destruction of a
    // processor.
    while (! clipProcessors.empty())
        releaseClipProcessor (clipProcessors, clipProcessors.begin());
}

juce::ARAPlaybackRenderer* YourDocumentController::doCreatePlaybackRenderer()
{
    return makePlaybackRenderer<YourPlaybackRenderer>();
}

juce::ARAEditorRenderer* YourDocumentController::doCreateEditorRenderer()
{
    return makeEditorRenderer<YourEditorRenderer>();
}

juce::ARAAudioModification* YourDocumentController::doCreateAudioModification (juce::ARAAudioSource* source,
                                                                               ARA::ARAAudioModificationHostRef hostRef,
                                                                               const juce::ARAAudioModification* modificationToClone)
{
    auto* made = juce::ARADocumentControllerSpecialisation::doCreateAudioModification (source, hostRef, modificationToClone);
    // A modification that is no clone gets no entry in cloneCandidates.
    if (modificationToClone == nullptr)
        return made;

    // The host tells the clone's source nothing of it, so its candidates are taken now:
    // those of the original, or those the original itself inherited in this edit.
    auto& inherited = cloneCandidates[made];
    for (const auto& candidate : preEditCandidates)
        if (candidate.modification == modificationToClone)
            inherited.push_back (candidate);
    // Covers a clone of a clone within one edit. If A is cloned to B and B to C, B has no
    // candidates from before the edit, so C copies B's list, whose entries still name A as their
    // modification.
    if (inherited.empty())
        if (const auto original = cloneCandidates.find (modificationToClone); original != cloneCandidates.end())
            inherited = original->second;
    return made;
}

juce::ARAPlaybackRegion* YourDocumentController::doCreatePlaybackRegion (juce::ARAAudioModification* modification,
                                                                         ARA::ARAPlaybackRegionHostRef hostRef)
{
    auto* made = juce::ARADocumentControllerSpecialisation::doCreatePlaybackRegion (modification, hostRef);
    // willDestroyPlaybackRegion takes the pointer out again, so a region destroyed early leaves
    // nothing dangling in the set.
    newRegions.insert (made);
    return made;
}

//==============================================================================
int64_t YourDocumentController::regionNumber (const juce::ARAPlaybackRegion* region)
{
    // The counter is not wound back when a region goes, so a new region at the same address still
    // gets a fresh number.
    return numberFor (clipNumbers, region, clipNumberCounter);
}

int64_t YourDocumentController::sourceIdText (const juce::ARAAudioSource* source)
{
    // Sources and regions draw on one counter, so their ids never coincide. Erasing an entry is
    // what changes an id: after source 3 and region 4, an erased source comes back as 5.
    return numberFor (sourceRevisions, source, contentRevisionCounter);
}

int64_t YourDocumentController::regionIdText (const juce::ARAPlaybackRegion* region)
{
    return numberFor (regionRevisions, region, contentRevisionCounter);
}

std::shared_ptr<AraArchivedClip> YourDocumentController::clipRecordFor (const juce::ARAPlaybackRegion* region) const
{
    const auto records = archivedClips.find (region->getAudioModification());
    if (records == archivedClips.end())
        return nullptr;

    const auto shownId = regionClipIds.find (region);
    std::shared_ptr<AraArchivedClip> candidate;
    int candidates = 0;
    for (const auto& clip : records->second)
    {
        // Fit is tested first, so even a record with the region's own clip id is passed over when
        // it does not fit.
        if (! clipMatchesRegion (*clip, *region))
            continue;
        if (shownId != regionClipIds.end() && shownId->second == clip->clipId)
            return clip;
        if (clipMatchesPlacement (*clip, *region))
            return clip;
        // Reached only by records that fit without matching by id or placement. They are counted,
        // because two or more leave no ground for choosing and the answer is then null.
        ++candidates;
        candidate = clip;
    }
    if (candidates != 1)
        return nullptr;

    // A lone fit counts only when no other region of the modification fits it too.
    const auto& regions = region->getAudioModification()->getPlaybackRegions();
    // The region itself is in this list, so a count of 1 means it alone fits. Two regions that
    // both fit the record give 2, and it is withheld rather than shown on the wrong one.
    const auto fitting = std::count_if (regions.begin(), regions.end(),
                                        [&candidate] (const auto* r) { return clipMatchesRegion (*candidate, *r); });
    return fitting == 1 ? candidate : nullptr;
}

void YourDocumentController::setClipRecord (juce::ARAPlaybackRegion* region, std::shared_ptr<AraArchivedClip> clip)
{
    if (region == nullptr || clip == nullptr)
        return;

    auto& records = archivedClips[region->getAudioModification()];
    // For a region without a clip this creates an empty id, which sameClipId never matches, so it
    // removes no record below.
    auto& shownId = regionClipIds[region];
    clip->playbackStart = region->getStartInPlaybackTime();
    clip->sequenceOrder = orderIndexOf (*region);

    // Removes an earlier entry with the new clip's id, the record the region showed until now, and
    // one that fits on the same placement. A region going from "A" to "B" loses the records of
    // both ids, then gains the new "B" at the end.
    records.erase (std::remove_if (records.begin(), records.end(),
                                   [&] (const std::shared_ptr<AraArchivedClip>& other)
                                   {
                                       return sameClipId (other->clipId, clip->clipId) || sameClipId (other->clipId, shownId)
                                              || (clipMatchesRegion (*other, *region) && clipMatchesPlacement (*other, *region));
                                   }),
                   records.end());
    // Must follow the removal, which needs the previous id, and precede the push, which empties
    // `clip`.
    shownId = clip->clipId;
    records.push_back (std::move (clip));
}

void YourDocumentController::setRenderedResult (const juce::ARAPlaybackRegion* region, std::shared_ptr<AraArchivedClip> clip)
{
    {
        // The lock covers just the map change, so it is released before the message is sent.
        const juce::ScopedWriteLock lock (documentLock);
        if (clip != nullptr)
            playback->regionClips[region] = std::move (clip);
        else
            playback->regionClips.erase (region);
    }
    // Sent on each call, even when there was no entry to erase.
    playbackChanged.sendChangeMessage();
}

std::shared_ptr<AraArchivedClip> YourDocumentController::renderedResultFor (const juce::ARAPlaybackRegion* region) const
{
    const juce::ScopedReadLock lock (documentLock);
    const auto shown = playback->regionClips.find (region);
    // The returned share keeps the record alive after the lock is released, even if the region is
    // given another result.
    return shown != playback->regionClips.end() ? shown->second : nullptr;
}

void YourDocumentController::dropClipRecord (const juce::ARAPlaybackRegion* region, const std::shared_ptr<AraArchivedClip>& clip)
{
    // Playback stops only if this very record is playing; a different result on the region stays.
    if (renderedResultFor (region) == clip)
        setRenderedResult (region, nullptr);
    // The modification's entry remains even with its list emptied; clipRecordFor then finds no
    // candidate and returns null.
    if (const auto records = archivedClips.find (region->getAudioModification()); records != archivedClips.end())
        records->second.erase (std::remove (records->second.begin(), records->second.end(), clip), records->second.end());
}

void YourDocumentController::notifyClipContentChanged (juce::ARAAudioModification* modification)
{
    // Queued by the SDK for the host's next notifyModelUpdates; the modification's own
    // notifyContentChanged would also reach our content hook and drop its records.
    getDocumentController()->notifyAudioModificationContentChanged (modification, ARA::ContentUpdateScopes::samplesAreAffected());
}

std::vector<std::shared_ptr<AraArchivedClip>> YourDocumentController::clipRecordsOf (const juce::ARAAudioModification* modification) const
{
    const auto records = archivedClips.find (modification);
    // A copy, so the caller can change the records while going through it.
    return records != archivedClips.end() ? records->second : std::vector<std::shared_ptr<AraArchivedClip>> {};
}

//==============================================================================
// The host destroys regions inside its edit, so the write side of the document lock
// is already held and the renderers read none of this meanwhile.
void YourDocumentController::willDestroyPlaybackRegion (juce::ARAPlaybackRegion* region)
{
    // Needs the clip id, so it comes before regionClipIds is erased.
    if (const auto shownId = regionClipIds.find (region); shownId != regionClipIds.end())
        undoHistory->removeEntriesFor (shownId->second);
    if (const auto processor = clipProcessors.find (region); processor != clipProcessors.end())
        releaseClipProcessor (clipProcessors, processor);
    // Comes after the region's own processor is released, whose synchroniser has then left the
    // callback map and is not called here.
    forgetRegionInSynchronizers (region);
    // Erased directly, as the write side is already held; playbackChanged is not signalled.
    playback->regionClips.erase (region);
    regionClipIds.erase (region);
    clipRegistry.erase (region);
    if (const auto number = clipNumbers.find (region); number != clipNumbers.end())
    {
        // Compared before the number is erased. find() is used because regionNumber() would hand a
        // number to a region that never had one.
        if (number->second == lastSelectedClipNumber)
            lastSelectedClipNumber = 0;
        clipNumbers.erase (number);
    }
    regionRevisions.erase (region);
    newRegions.erase (region);
    // The clip records themselves stay in archivedClips under the modification, where another of
    // its regions can still match them.
    sendChangeMessage();
}

void YourDocumentController::forgetRegionInSynchronizers (const juce::ARAPlaybackRegion* region)
{
    // The callback map doubles as the list of live synchronisers; only its keys are used here.
    // forgetRegion must not remove its own entry, which would break the iteration.
    for (const auto& entry : storeCallbacks)
        entry.first->forgetRegion (region);
}
} // namespace qorm

const ARA::ARAFactory* JUCE_CALLTYPE createARAFactory()
{
    // The entry is a static inside the SDK's template, so repeated calls return the same factory.
    // The function stands outside the namespace because JUCE looks for it at global scope.
    return ARA::PlugIn::PlugInEntry::getPlugInEntry<qorm::FactoryConfig<qorm::YourDocumentController>>()->getFactory();
}
