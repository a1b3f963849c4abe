#pragma once

#include "ara/AraArchivedClip.h"
#include "ara/AraDocumentShares.h"
#include "ara/SharedTimeSliceThread.h"
#include "ara/plugin/AraClipMatching.h"
#include "ara/plugin/AraDocumentPlayback.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qorm
{
class AraClipSynchronizer;
class AudioPluginAudioProcessor;
class TimelineWaveformCache;
class WorkspaceAuditionBus;
class WorkspaceUndoHistory;

// The ARA document controller of QORM: one per ARA document the host makes through
// the plug-in's ARA factory. It keeps, per audio modification, the clip records that
// hold a clip's audio, result and saved settings; which record each playback region
// shows and which regions have processed audio to play; and it follows the host's
// edits so that a result stays with its region as the host moves, trims, splits,
// copies or clones it, and goes when the audio under it changes.
//
// The host calls the hooks on its model thread inside its edit brackets; the clip
// synchronisers call the operations on the message thread. Its own broadcaster says
// the document changed; a second one tells its renderers which regions play results.
class YourDocumentController : public juce::ARADocumentControllerSpecialisation,
                               public juce::ChangeBroadcaster,
                               public AraDocumentSharesSource
{
public:
    YourDocumentController (const ARA::PlugIn::PlugInEntry* entry,
                            const ARA::ARADocumentControllerHostInstance* instance);
    ~YourDocumentController() override;

    AraDocumentShares getDocumentShares() const override { return { auditionBus, undoHistory }; }
    const std::shared_ptr<SharedTimeSliceThread>& getSampleThread() const noexcept { return sampleThread; }   // test seam
    const std::shared_ptr<AraDocumentPlayback>& getPlayback() const noexcept { return playback; }
    // Written through each host edit; renderers read under it.
    const juce::ReadWriteLock& getDocumentLock() const noexcept { return documentLock; }
    // True inside the host's edit bracket; read from any thread.
    bool isEditing() const noexcept { return editing.load(); }
    // Raised by each archive restore: synchronisers drop what they cached.
    int64_t getRevision() const noexcept { return revision; }

    //==========================================================================
    // For the clip synchronisers, on the message thread.

    // Stable for a region while it lives, handed out from 1, never reused.
    int64_t regionNumber (const juce::ARAPlaybackRegion* region);
    // Id numbers that change whenever the audio under the source or region changes.
    int64_t sourceIdText (const juce::ARAAudioSource* source);
    int64_t regionIdText (const juce::ARAPlaybackRegion* region);

    // The record the region shows: the one with its clip id, else the one on its
    // placement, else the only record that fits it and no other region. Null otherwise.
    std::shared_ptr<AraArchivedClip> clipRecordFor (const juce::ARAPlaybackRegion* region) const;
    // Makes the record the region's clip, in place of what stood there before.
    void setClipRecord (juce::ARAPlaybackRegion* region, std::shared_ptr<AraArchivedClip> clip);
    // Plays the record's processed audio on the region, or nothing for null.
    void setRenderedResult (const juce::ARAPlaybackRegion* region, std::shared_ptr<AraArchivedClip> clip);
    // The record playing on the region, or null.
    std::shared_ptr<AraArchivedClip> renderedResultFor (const juce::ARAPlaybackRegion* region) const;
    // The record no longer holds the region's clip: it neither plays nor is kept.
    void dropClipRecord (const juce::ARAPlaybackRegion* region, const std::shared_ptr<AraArchivedClip>& clip);
    // Tells the host, at its next model update, that the clip on the modification changed.
    void notifyClipContentChanged (juce::ARAAudioModification* modification);

    // The clip records of a modification, in insertion order.
    std::vector<std::shared_ptr<AraArchivedClip>> clipRecordsOf (const juce::ARAAudioModification* modification) const;   // test seam

protected:
    bool doRestoreObjectsFromStream (juce::ARAInputStream& input, const juce::ARARestoreObjectsFilter* filter) override;
    bool doStoreObjectsToStream (juce::ARAOutputStream& output, const juce::ARAStoreObjectsFilter* filter) override;
    juce::ARAPlaybackRenderer* doCreatePlaybackRenderer() override;
    juce::ARAEditorRenderer* doCreateEditorRenderer() override;
    // The renderers on this document's shares; a derived renderer may take more arguments.
    template <typename Renderer, typename... More>
    Renderer* makePlaybackRenderer (More&&... more)
    {
        return new Renderer (getDocumentController(), sampleThread, documentLock, *this, editing, playback, playbackChanged,
                             std::forward<More> (more)...);
    }
    template <typename Renderer, typename... More>
    Renderer* makeEditorRenderer (More&&... more)
    {
        return new Renderer (getDocumentController(), auditionBus, std::forward<More> (more)...);
    }
    juce::ARAAudioModification* doCreateAudioModification (juce::ARAAudioSource* source, ARA::ARAAudioModificationHostRef hostRef,
                                                           const juce::ARAAudioModification* modificationToClone) override;
    juce::ARAPlaybackRegion* doCreatePlaybackRegion (juce::ARAAudioModification* modification, ARA::ARAPlaybackRegionHostRef hostRef) override;

    void willBeginEditing (juce::ARADocument* document) override;
    void didEndEditing (juce::ARADocument* document) override;

    void didUpdateRegionSequenceProperties (juce::ARARegionSequence* sequence) override;

    void willUpdateAudioSourceProperties (juce::ARAAudioSource* source, juce::ARAAudioSource::PropertiesPtr next) override;
    void didUpdateAudioSourceProperties (juce::ARAAudioSource* source) override;
    void doUpdateAudioSourceContent (juce::ARAAudioSource* source, juce::ARAContentUpdateScopes scopes) override;
    void didEnableAudioSourceSamplesAccess (juce::ARAAudioSource* source, bool enable) override;
    void willDestroyAudioSource (juce::ARAAudioSource* source) override;

    void didUpdateAudioModificationProperties (juce::ARAAudioModification* modification) override;
    void didUpdateAudioModificationContent (juce::ARAAudioModification* modification, juce::ARAContentUpdateScopes scopes) override;
    void willDestroyAudioModification (juce::ARAAudioModification* modification) override;

    void didUpdatePlaybackRegionProperties (juce::ARAPlaybackRegion* region) override;
    void didUpdatePlaybackRegionContent (juce::ARAPlaybackRegion* region, juce::ARAContentUpdateScopes scopes) override;
    void willDestroyPlaybackRegion (juce::ARAPlaybackRegion* region) override;

private:
    void followRegionPlacement (const juce::ARAPlaybackRegion& region);
    void refreshRegionClips();
    void carryOverClipsToNewRegions();
    void carryOverClipTo (juce::ARAPlaybackRegion& region);
    void forgetAudioSource (const juce::ARAAudioSource* source);
    void forgetRegionInSynchronizers (const juce::ARAPlaybackRegion* region);
    void releaseClipProcessors();
    // Each synchroniser writes its clip's current state into the records.
    void runStoreCallbacks();

    // The document archive (YourDocumentControllerArchive.cpp).
    using RestoredClip = std::pair<const juce::ARAAudioModification*, std::shared_ptr<AraArchivedClip>>;
    std::vector<std::shared_ptr<AraArchivedClip>> clipRecordsToStore (const juce::ARAStoreObjectsFilter* filter);
    // The region of the modification that shows the clip, or null.
    const juce::ARAPlaybackRegion* regionShowing (const juce::ARAAudioModification& modification, const juce::String& clipId) const;
    // The user learns that the clip's result stays out of the project, and why.
    void tellResultNotStored (const AraArchivedClip& record, const juce::String& reason);
    // The process's open documents, for the sweep of the ARA state folder: entered at
    // construction, left at destruction, each time followed by a sweep.
    void enterOpenDocuments();
    void leaveOpenDocuments();
    static void sweepUnusedClipFiles();
    // Every text of this document's clips that may name a file.
    void appendFileReferences (std::string& texts) const;
    void applyRestoredClips (const std::vector<RestoredClip>& restored);

    // Declaration order is teardown order, reversed: clip processors go first (in the
    // destructor's body), the sample-thread share right after them.
    std::shared_ptr<WorkspaceAuditionBus> auditionBus;
    std::shared_ptr<AraDocumentPlayback> playback;
    juce::ChangeBroadcaster playbackChanged;
    std::map<const juce::ARAAudioModification*, std::vector<std::shared_ptr<AraArchivedClip>>> archivedClips;

public:
    // Kept by the clip synchronisers: each one's store callback, run before every host
    // edit and every store; the synchroniser owning each region's clip; the secondary
    // processor made per region; the one following the host's selection and the
    // number of the region it showed last (0 for none); the timeline view handed to a
    // synchroniser that becomes active; the waveforms bound processors share.
    std::map<AraClipSynchronizer*, std::function<void()>> storeCallbacks;
    std::map<juce::ARAPlaybackRegion*, AraClipSynchronizer*> clipRegistry;
    std::map<juce::ARAPlaybackRegion*, std::unique_ptr<AudioPluginAudioProcessor>> clipProcessors;
    AraClipSynchronizer* activeSynchronizer = nullptr;
    int64_t lastSelectedClipNumber = 0;
    juce::var rememberedTimelineView;
    std::shared_ptr<TimelineWaveformCache> waveformCache;

private:
    std::shared_ptr<WorkspaceUndoHistory> undoHistory;
    int64_t revision = 0;
    std::map<const juce::ARAPlaybackRegion*, juce::String> regionClipIds;
    std::map<const juce::ARAPlaybackRegion*, int64_t> clipNumbers;
    int64_t clipNumberCounter = 0;
    std::vector<ClipCandidate> preEditCandidates;
    std::map<const juce::ARAAudioModification*, std::vector<ClipCandidate>> cloneCandidates;
    std::set<juce::ARAPlaybackRegion*> newRegions;
    // Renderers and synchronisers read it on their own threads.
    std::atomic<bool> editing { false };
    int64_t contentRevisionCounter = 0;
    std::map<const juce::ARAAudioSource*, int64_t> sourceRevisions;
    std::map<const juce::ARAPlaybackRegion*, int64_t> regionRevisions;
    juce::ReadWriteLock documentLock;
    std::shared_ptr<SharedTimeSliceThread> sampleThread;
};
} // namespace qorm
