/*
 * Keeps the clip records in step with the host's model. willBeginEditing takes the write side of
 * documentLock and notes every clip's placement; the hooks that follow move records along with
 * their regions or drop those whose samples changed. didEndEditing then gives regions new in the
 * edit a copy of a noted clip, binds regions to their records and only afterwards lets go of the
 * lock. archivedClips holds records by modification, regionClipIds which clip a region shows, and
 * playback->regionClips what the renderers may play.
 */
#include "ara/ClipStateSnapshot.h"
#include "ara/plugin/YourDocumentController.h"
#include "core/WorkspaceUndoHistory.h"

#include <algorithm>
#include <cmath>
#include <utility>

// How the controller follows the host's edits: the edit bracket, the model hooks, and
// the carry-over of clips to regions the edit made.
namespace qorm
{
namespace
{
template <typename Items, typename Predicate>
void eraseWhere (Items& items, Predicate predicate)
{
    items.erase (std::remove_if (items.begin(), items.end(), predicate), items.end());
}

// Erasing from a map invalidates only the erased entry, so the walk goes on from the iterator
// erase returns. The predicate sees the key alone.
template <typename Map, typename Predicate>
void eraseKeysWhere (Map& map, Predicate predicate)
{
    for (auto entry = map.begin(); entry != map.end();)
        entry = predicate (entry->first) ? map.erase (entry) : std::next (entry);
}

const juce::ARAAudioSource* sourceOf (const juce::ARAPlaybackRegion* region)
{
    return region->getAudioModification()->getAudioSource();
}

// Where a clip's audio lies in modification time: its retained render's when it has
// one, else its own.
std::pair<double, double> storedSpanOf (const AraArchivedClip& clip)
{
    // Samples over rate give seconds: 96000 retained samples at 48000 are a length of 2.0.
    if (const auto& retained = clip.retained)
        return { retained->start, retained->unprocessed.getNumSamples() / retained->rate };
    return { clip.sourceStart, clip.unprocessed.getNumSamples() / clip.rate };
}
} // namespace

// Lets each registered synchronizer bring its clip record up to date. Both a store and the start
// of an edit call this before they read the records; an empty callback is skipped.
void YourDocumentController::runStoreCallbacks()
{
    for (const auto& [synchronizer, storeClipRecord] : storeCallbacks)
        if (storeClipRecord)
            storeClipRecord();
}

void YourDocumentController::willBeginEditing (juce::ARADocument*)
{
    // Stays held until didEndEditing, so both calls must come in a pair and on the same thread.
    documentLock.enterWrite();
    runStoreCallbacks();

    preEditCandidates.clear();
    newRegions.clear();
    // The placement is copied by value, because followRegionPlacement overwrites it in the records
    // during the edit, while the carry-over at the end needs to know where each clip lay before.
    for (const auto& [modification, records] : archivedClips)
        for (const auto& clip : records)
            preEditCandidates.push_back ({ modification->getAudioSource(), modification, clip, clip->regionStart,
                                           clip->playbackStart, clip->regionDuration, clip->sequenceOrder });
    editing.store (true);
}

void YourDocumentController::didEndEditing (juce::ARADocument*)
{
    // The copies must exist before the refresh, which is what binds regions to records and fills
    // the playback map. The flag and the lock are released before the message goes out, so a
    // listener that checks either finds the finished edit.
    carryOverClipsToNewRegions();
    refreshRegionClips();
    editing.store (false);
    documentLock.exitWrite();
    sendChangeMessage();
}

// Writes the region's current placement into the record it shows, so the record still counts as
// made for this region after a move. A region without a clip id, or whose modification has no
// records, changes nothing.
void YourDocumentController::followRegionPlacement (const juce::ARAPlaybackRegion& region)
{
    const auto shownId = regionClipIds.find (&region);
    const auto records = archivedClips.find (region.getAudioModification());
    if (shownId == regionClipIds.end() || records == archivedClips.end())
        return;

    for (const auto& clip : records->second)
        if (clip->clipId == shownId->second && clipMatchesSource (*clip, region))
        {
            clip->playbackStart = region.getStartInPlaybackTime();
            clip->sequenceOrder = orderIndexOf (region);
            clip->regionStart = region.getStartInAudioModificationTime();
            clip->regionDuration = region.getDurationInPlaybackTime();
        }
}

// Binds each region to the record clipRecordFor picks for it. Must run with the write side held,
// as it changes the map the renderers read.
void YourDocumentController::refreshRegionClips()
{
    for (const auto& [modification, records] : archivedClips)
        for (const auto* region : modification->getPlaybackRegions())
        {
            const auto clip = clipRecordFor (region);
            if (clip == nullptr)
                continue;
            regionClipIds[region] = clip->clipId;
            followRegionPlacement (*region);
            // A record without processed samples still belongs to its region, but gives the
            // renderers nothing to play, so the region falls back to its own audio.
            if (clip->processed.getNumSamples() > 0)
                playback->regionClips[region] = clip;
            else
                playback->regionClips.erase (region);
        }
    playbackChanged.sendChangeMessage();
}

void YourDocumentController::carryOverClipsToNewRegions()
{
    // A region that already shows a clip keeps it; the carry-over only fills gaps.
    for (auto* region : newRegions)
        if (regionClipIds.count (region) == 0)
            carryOverClipTo (*region);

    // A clone whose regions took nothing yet may still take its clip in a later edit.
    eraseKeysWhere (cloneCandidates, [this] (const juce::ARAAudioModification* m) { return archivedClips.count (m) != 0; });
    newRegions.clear();
    preEditCandidates.clear();
}

// The region takes a copy of the clip that best explains it: one it lies inside of,
// that keeps its timeline alignment, that it covers exactly, in that order of weight.
// A tie between two clips gives it none.
void YourDocumentController::carryOverClipTo (juce::ARAPlaybackRegion& region)
{
    // A modification listed in cloneCandidates is matched against its own list alone; others are
    // matched against the clips noted before the edit.
    auto* modification = region.getAudioModification();
    const auto clones = cloneCandidates.find (modification);
    const bool fromClone = clones != cloneCandidates.end();
    const auto& candidates = fromClone ? clones->second : preEditCandidates;

    const auto regStart = region.getStartInAudioModificationTime();
    const auto regLen = region.getDurationInPlaybackTime();
    int best = -1;
    const ClipCandidate* chosen = nullptr;
    bool ambiguous = false;

    for (const auto& k : candidates)
    {
        if (k.source != modification->getAudioSource() || ! clipMatchesSource (*k.clip, region))
            continue;
        // Two source samples of tolerance absorb rounding in the host's times: at 48000 that is
        // about 0.00004 seconds.
        const auto t = 2.0 / k.clip->sourceRate;
        const auto oldStart = k.regionStart, oldLen = k.regionDuration;

        const bool inside = regStart >= oldStart - t && regStart + regLen <= oldStart + oldLen + t;
        auto span = std::make_pair (oldStart, oldLen);
        if (! inside)
        {
            // A region stretched past the old edges can still take the clip, as long as the audio
            // stored with the clip reaches that far.
            span = storedSpanOf (*k.clip);
            if (regStart < span.first - t || regStart + regLen > span.first + span.second + t)
                continue;
        }

        // Aligned means each moment of the modification still sounds at the same time: if the old
        // region played modification time 10 at 100, one starting at 12 has to play at 102, on a
        // sequence of the same order.
        const bool sameSpot = orderIndexOf (region) == k.sequenceOrder
                              && std::abs (region.getStartInPlaybackTime() - (regStart + k.playbackStart - oldStart)) <= t;
        // Another modification's clip only where this region is one piece of it split apart.
        if (! fromClone && k.modification != modification && ! (sameSpot && regionsTileClip (k, span.first, span.second)))
            continue;

        // A piece cut off in place scores 2 + 4 = 6, a full copy placed elsewhere 1 + 4 = 5, a
        // full match 7. Being inside outweighs the other two together, and as best starts at -1
        // even a score of 0 can win.
        const bool exact = std::abs (regStart - oldStart) <= t && std::abs (regLen - oldLen) <= t;
        const auto score = (exact ? 1 : 0) + (sameSpot ? 2 : 0) + (inside ? 4 : 0);
        // A higher score clears an earlier tie. Equal scores from candidates with the same clip id
        // are no tie, since either one gives the same clip.
        if (score > best)
        {
            best = score;
            chosen = &k;
            ambiguous = false;
        }
        else if (score == best && chosen->clip->clipId != k.clip->clipId)
            ambiguous = true;
    }
    if (chosen == nullptr || ambiguous)
        return;

    // The region gets a record of its own, so later changes to it leave the original alone. The
    // renderer compares start and duration exactly, which is why the copy takes this region's
    // values and not the candidate's.
    auto copy = makeClipStateSnapshot (*chosen->clip);
    if (copy == nullptr)
        return;
    copy->regionStart = regStart;
    copy->regionDuration = regLen;
    setClipRecord (&region, std::move (copy));
    notifyClipContentChanged (modification);
}

// Drops everything kept for the source's regions and modifications. The undo entries go first,
// because their clip ids are found through regionClipIds, which is emptied of this source further
// down.
void YourDocumentController::forgetAudioSource (const juce::ARAAudioSource* source)
{
    for (const auto& [region, clipId] : regionClipIds)
        if (sourceOf (region) == source)
            undoHistory->removeEntriesFor (clipId);

    const auto ofSource = [source] (const juce::ARAPlaybackRegion* region) { return sourceOf (region) == source; };
    eraseKeysWhere (playback->regionClips, ofSource);
    eraseKeysWhere (archivedClips, [source] (const juce::ARAAudioModification* m) { return m->getAudioSource() == source; });
    eraseKeysWhere (regionClipIds, ofSource);
    eraseWhere (preEditCandidates, [source] (const ClipCandidate& k) { return k.source == source; });
    eraseKeysWhere (cloneCandidates, [source] (const juce::ARAAudioModification* m) { return m->getAudioSource() == source; });
}

//==============================================================================
void YourDocumentController::didUpdateRegionSequenceProperties (juce::ARARegionSequence* sequence)
{
    // A sequence's order index is part of each clip's placement, so reordering tracks has to reach
    // the records of all its regions.
    for (const auto* region : sequence->getPlaybackRegions())
        followRegionPlacement (*region);
}

void YourDocumentController::willUpdateAudioSourceProperties (juce::ARAAudioSource* source, juce::ARAAudioSource::PropertiesPtr next)
{
    // Runs before the change, so old and new can be compared. Only a different length, rate or
    // channel count makes stored results useless; a new name, for instance, leaves them.
    if (next->sampleCount != source->getSampleCount() || next->sampleRate != source->getSampleRate()
        || next->channelCount != source->getChannelCount())
    {
        // Sources and regions draw from one counter, so a revision number is not handed out twice.
        sourceRevisions[source] = ++contentRevisionCounter;
        forgetAudioSource (source);
    }
}

void YourDocumentController::didUpdateAudioSourceProperties (juce::ARAAudioSource*)
{
    sendChangeMessage();
}

void YourDocumentController::doUpdateAudioSourceContent (juce::ARAAudioSource* source, juce::ARAContentUpdateScopes scopes)
{
    if (scopes.affectSamples())
    {
        sourceRevisions[source] = ++contentRevisionCounter;
        forgetAudioSource (source);
    }
    sendChangeMessage();
}

void YourDocumentController::didEnableAudioSourceSamplesAccess (juce::ARAAudioSource*, bool)
{
    sendChangeMessage();
}

void YourDocumentController::willDestroyAudioSource (juce::ARAAudioSource* source)
{
    // The revision goes too, or a later source at the same address would inherit it.
    forgetAudioSource (source);
    sourceRevisions.erase (source);
    sendChangeMessage();
}

void YourDocumentController::didUpdateAudioModificationProperties (juce::ARAAudioModification*)
{
    // Waits until no renderer is reading.
    const juce::ScopedWriteLock lock (documentLock);
}

// Our own content notifications reach this hook too, possibly outside an edit, so it
// takes the write side itself (re-entrant inside the host's edit).
void YourDocumentController::didUpdateAudioModificationContent (juce::ARAAudioModification* modification,
                                                                juce::ARAContentUpdateScopes scopes)
{
    if (scopes.affectSamples())
    {
        const juce::ScopedWriteLock lock (documentLock);
        archivedClips.erase (modification);
        cloneCandidates.erase (modification);
        eraseWhere (preEditCandidates, [modification] (const ClipCandidate& k) { return k.modification == modification; });
        for (const auto* region : modification->getPlaybackRegions())
        {
            regionRevisions[region] = ++contentRevisionCounter;
            playback->regionClips.erase (region);
        }
    }
    sendChangeMessage();
}

void YourDocumentController::willDestroyAudioModification (juce::ARAAudioModification* modification)
{
    // preEditCandidates is left as it is: its entries share ownership of their clips, so a region
    // made in the same edit can still take one over from a modification that is going away.
    archivedClips.erase (modification);
    cloneCandidates.erase (modification);
}

void YourDocumentController::didUpdatePlaybackRegionProperties (juce::ARAPlaybackRegion* region)
{
    // Placement is followed first, so the match below judges the record by the region's new
    // values. A clip that no longer fits only stops playing; its record stays in archivedClips.
    followRegionPlacement (*region);
    if (const auto shown = playback->regionClips.find (region);
        shown != playback->regionClips.end() && ! clipMatchesRegion (*shown->second, *region))
        playback->regionClips.erase (shown);
    sendChangeMessage();
}

void YourDocumentController::didUpdatePlaybackRegionContent (juce::ARAPlaybackRegion* region, juce::ARAContentUpdateScopes scopes)
{
    if (scopes.affectSamples())
    {
        const juce::ScopedWriteLock lock (documentLock);
        regionRevisions[region] = ++contentRevisionCounter;
        playback->regionClips.erase (region);
        // With its samples changed the region must not be handed an old clip when the edit ends.
        newRegions.erase (region);
        // Only records made for this very region and placement go; those of other regions of the
        // modification stay.
        if (const auto records = archivedClips.find (region->getAudioModification()); records != archivedClips.end())
            eraseWhere (records->second, [region] (const std::shared_ptr<AraArchivedClip>& clip)
                        { return clipMatchesRegion (*clip, *region) && clipMatchesPlacement (*clip, *region); });
    }
    sendChangeMessage();
}
} // namespace qorm
