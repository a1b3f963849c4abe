#include "ara/AraDocumentArchive.h"
#include "ara/ArchivedClipFiles.h"
#include "ara/plugin/YourDocumentController.h"
#include "core/WorkspaceUndoHistory.h"

#include <map>
#include <set>
#include <string>

// The controller's side of the host's document archive: which records a store writes,
// and how the records of a restore replace those of their modifications.
namespace qorm
{
bool YourDocumentController::doStoreObjectsToStream (juce::ARAOutputStream& output, const juce::ARAStoreObjectsFilter* filter)
{
    runStoreCallbacks();
    auto* host = getDocumentController()->getHostArchivingController();
    return writeDocumentArchive (output, clipRecordsToStore (filter),
                                 [host] (float done) { host->notifyDocumentArchivingProgress (done); });
}

std::vector<std::shared_ptr<AraArchivedClip>> YourDocumentController::clipRecordsToStore (const juce::ARAStoreObjectsFilter* filter)
{
    std::vector<const juce::ARAAudioModification*> modifications;
    if (filter != nullptr)
        modifications = filter->getAudioModificationsToStore<juce::ARAAudioModification>();
    else
        for (const auto* source : getDocument()->getAudioSources())
            for (const auto* modification : source->getAudioModifications())
                modifications.push_back (modification);

    std::vector<std::shared_ptr<AraArchivedClip>> records;
    for (const auto* modification : modifications)
    {
        const auto found = archivedClips.find (modification);
        if (found == archivedClips.end())
            continue;
        const auto& id = modification->getPersistentID();
        for (const auto& record : found->second)
        {
            record->modification = juce::String::fromUTF8 (id.data(), (int) id.size());
            records.push_back (record);
        }
    }
    return records;
}

bool YourDocumentController::doRestoreObjectsFromStream (juce::ARAInputStream& input, const juce::ARARestoreObjectsFilter* filter)
{
    // The SDK always hands a filter; without one, the document's own IDs map to themselves.
    std::map<std::string, const juce::ARAAudioModification*> ownModifications;
    if (filter == nullptr)
        for (const auto* source : getDocument()->getAudioSources())
            for (const auto* modification : source->getAudioModifications())
                ownModifications.emplace (modification->getPersistentID(), modification);

    const auto targetOf = [&] (const juce::String& id) -> const juce::ARAAudioModification*
    {
        if (filter != nullptr)
            return filter->getAudioModificationToRestoreStateWithID<juce::ARAAudioModification> (id.toRawUTF8());
        const auto found = ownModifications.find (id.toStdString());
        return found != ownModifications.end() ? found->second : nullptr;
    };

    // Reading is the first half of the work the host shows, writing the clips' files the second.
    auto* host = getDocumentController()->getHostArchivingController();
    const auto progress = [host] (float done) { host->notifyDocumentUnarchivingProgress (done); };

    // Records of modifications the song no longer has go as soon as they are read.
    std::vector<RestoredClip> restored;
    const bool read = readDocumentArchive (
        input,
        [&] (std::shared_ptr<AraArchivedClip> clip)
        {
            if (const auto* target = targetOf (clip->modification))
                restored.emplace_back (target, std::move (clip));
        },
        [&progress] (float done) { progress (0.5f * done); });
    if (! read || input.failed())
        return false;
    if (restored.empty())
        return true;

    for (size_t i = 0; i < restored.size(); ++i)
    {
        if (! restoreArchivedClipFiles (*restored[i].second, {}))
            return false;
        progress (0.5f + 0.5f * (float) (i + 1) / (float) restored.size());
    }
    applyRestoredClips (restored);
    return true;
}

void YourDocumentController::applyRestoredClips (const std::vector<RestoredClip>& restored)
{
    undoHistory->clear();
    releaseClipProcessors();

    const juce::ScopedWriteLock lock (documentLock);
    std::set<const juce::ARAAudioModification*> replaced;
    for (const auto& [modification, clip] : restored)
    {
        auto& records = archivedClips[modification];
        if (replaced.insert (modification).second)
            records.clear();
        records.push_back (clip);
    }

    // Their regions pick their clips afresh from the restored records.
    const auto onReplaced = [&replaced] (const juce::ARAPlaybackRegion* region)
    { return replaced.count (region->getAudioModification()) != 0; };
    for (auto entry = playback->regionClips.begin(); entry != playback->regionClips.end();)
        entry = onReplaced (entry->first) ? playback->regionClips.erase (entry) : std::next (entry);
    for (auto entry = regionClipIds.begin(); entry != regionClipIds.end();)
        entry = onReplaced (entry->first) ? regionClipIds.erase (entry) : std::next (entry);

    ++revision;
    refreshRegionClips();
    sendChangeMessage();
}
} // namespace qorm
