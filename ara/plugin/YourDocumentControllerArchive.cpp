#include "ara/AraDocumentArchive.h"
#include "ara/AraStateFolder.h"
#include "ara/ArchivedClipFiles.h"
#include "ara/plugin/AraClipSynchronizer.h"
#include "ara/plugin/YourDocumentController.h"
#include "core/WorkspaceUndoHistory.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>

// The controller's side of the host's document archive: which records a store writes,
// and how the records of a restore replace those of their modifications.
namespace qorm
{
namespace
{
std::mutex openDocumentsMutex;
std::set<const YourDocumentController*>& openDocuments()
{
    static std::set<const YourDocumentController*> documents;
    return documents;
}
} // namespace

bool YourDocumentController::doStoreObjectsToStream (juce::ARAOutputStream& output, const juce::ARAStoreObjectsFilter* filter)
{
    runStoreCallbacks();
    auto* host = getDocumentController()->getHostArchivingController();
    std::vector<ArchiveLeftOut> leftOut;
    const bool written = writeDocumentArchive (output, clipRecordsToStore (filter),
                                               [host] (float done) { host->notifyDocumentArchivingProgress (done); }, &leftOut);
    for (const auto& [record, reason] : leftOut)
        tellResultNotStored (*record, reason);
    return written;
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
            // A clip whose region went stays here, so that undoing the removal brings its
            // result back, but the project keeps only clips that a region still shows.
            if (regionShowing (*modification, record->clipId) == nullptr)
                continue;
            record->modification = juce::String::fromUTF8 (id.data(), (int) id.size());
            records.push_back (record);
        }
    }
    return records;
}

const juce::ARAPlaybackRegion* YourDocumentController::regionShowing (const juce::ARAAudioModification& modification,
                                                                      const juce::String& clipId) const
{
    for (const auto* region : modification.getPlaybackRegions())
        if (const auto shown = regionClipIds.find (region); shown != regionClipIds.end() && shown->second == clipId)
            return region;
    return nullptr;
}

void YourDocumentController::tellResultNotStored (const AraArchivedClip& record, const juce::String& reason)
{
    juce::String name;
    for (const auto& [modification, records] : archivedClips)
        if (std::find_if (records.begin(), records.end(), [&record] (const auto& r) { return r.get() == &record; }) != records.end())
            if (const auto* region = regionShowing (*modification, record.clipId))
                if (const char* regionName = region->getName())
                    name = juce::String (juce::CharPointer_UTF8 (regionName));

    const auto subject = name.isNotEmpty() ? "The result of \"" + name + "\"" : juce::String ("This clip's result");
    const auto notice = subject + " will not be saved with the project and is gone once it is reopened: " + reason + ".";

    // The editors showing the clip say so; when none does, the one following the host.
    bool told = false;
    for (const auto& entry : storeCallbacks)
        told = entry.first->showNoticeForClip (record.clipId, notice) || told;
    if (! told && activeSynchronizer != nullptr)
        activeSynchronizer->showNoticeForClip ({}, notice);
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
    // The song's files are named by its records now: what an earlier open left goes.
    sweepUnusedClipFiles();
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

//==============================================================================
void YourDocumentController::enterOpenDocuments()
{
    const std::lock_guard<std::mutex> guard (openDocumentsMutex);
    openDocuments().insert (this);
}

void YourDocumentController::leaveOpenDocuments()
{
    {
        const std::lock_guard<std::mutex> guard (openDocumentsMutex);
        openDocuments().erase (this);
    }
    sweepUnusedClipFiles();
}

void YourDocumentController::sweepUnusedClipFiles()
{
    // A file is in use when its name appears in anything an open document keeps:
    // stored and shown clip records, and the clips their processors hold.
    std::string texts;
    {
        const std::lock_guard<std::mutex> guard (openDocumentsMutex);
        for (const auto* document : openDocuments())
            document->appendFileReferences (texts);
    }
    sweepAraStateFolder ([&texts] (const juce::String& fileName)
                         { return texts.find (fileName.toStdString()) != std::string::npos; });
}

void YourDocumentController::appendFileReferences (std::string& texts) const
{
    const auto appendRecord = [&texts] (const AraArchivedClip& record)
    {
        texts.append (static_cast<const char*> (record.savedParams.getData()), record.savedParams.getSize());
        texts.append (record.resultPath.toStdString()).push_back ('\n');
    };
    for (const auto& [modification, records] : archivedClips)
        for (const auto& record : records)
            appendRecord (*record);
    {
        const juce::ScopedReadLock lock (documentLock);
        for (const auto& [region, record] : playback->regionClips)
            appendRecord (*record);
    }
    for (const auto& entry : storeCallbacks)
        entry.first->appendFileReferences (texts);
}
} // namespace qorm
