#pragma once

#include "ara/AraArchivedClip.h"
#include "core/BeatGridTicks.h"
#include "core/HostTimelineSnapshot.h"
#include "timeline/ClipTimelineSnapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qorm
{
class AudioPluginAudioProcessor;
class YourDocumentController;
struct ProcessedResultRecoveryRequest;
struct RecoveredProcessedFile;

// A bar line of the host's song: its time on the timeline and its bar number.
using GridTick = BeatGridTick;

// Ties one processor to one clip of the host's ARA document. A processor the host
// bound to ARA owns one in the following form: it follows the clip the user selects
// in the host and keeps the processor's unprocessed audio, saved clip state and result
// in step with it. A clip processor owns one in the bound form, fixed to one region.
//
// Message thread only. Host callbacks only stamp times and flags; the 100 ms timer
// does the work, and does nothing while the host edits the document.
class AraClipSynchronizer : public juce::Timer,
                            public juce::ChangeListener,
                            public juce::ARAEditorView::Listener,
                            public juce::ARADocumentListener
{
public:
    // One host clip as the synchroniser sees it; an empty one (no region) is no clip.
    // Times in seconds: start and duration of the usable range on the host timeline,
    // sourceOffset where it starts in modification time.
    struct Target
    {
        juce::ARAPlaybackRegion* region = nullptr;
        juce::ARAAudioSource* source = nullptr;
        double start = 0.0, duration = 0.0, sourceOffset = 0.0, modificationStart = 0.0, playbackDuration = 0.0;
        juce::String clipKey, placementKey;

        bool isEmpty() const noexcept { return region == nullptr; }
    };

    // Milliseconds of a steady clock; tests drive the timer with their own.
    using Clock = std::function<double()>;
    // Seconds of the steady clock that stamps transport snapshots.
    using SecondsClock = std::function<double()>;

    explicit AraClipSynchronizer (AudioPluginAudioProcessor& owner);
    // The clip processor's form: bound to the region (null once it is gone) for life.
    AraClipSynchronizer (AudioPluginAudioProcessor& owner, YourDocumentController& documentController,
                         juce::ARAPlaybackRegion* region);
    ~AraClipSynchronizer() override;

    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void onNewSelection (const juce::ARAViewSelection& selection) override;
    void willDestroyDocument (juce::ARADocument* destroyed) override;

    // The timer leaves the host's selection alone for the next 150 ms.
    void noteLocalChange();
    // The host prepared the processor again: for the next 150 ms the timer follows no
    // new selection, but keeps the bound clip, its placement and its render current.
    void notePrepared();
    // The processor's editor opens: this one follows the host from now on, at once.
    void becomeActive();
    // A clip processor holds the bound clip.
    bool hasDedicatedClipProcessor() const;
    std::vector<juce::ARAPlaybackRegion*> selectedPlaybackRegions() const;
    bool isClipStillPresent() const;
    // The clip to follow now; empty, with the reason in hint, when there is none.
    Target resolveTarget (juce::String& hint);
    // False when the owner is bound to the target, true when it must try again later.
    bool synchronizeOwner (const Target& target);
    void setHostPositionToClip (double seconds);
    void refreshEditor();
    bool revealClipInWorkspace();
    // The host destroys a region: what belonged to it goes, when it is the bound one.
    void forgetRegion (const juce::ARAPlaybackRegion* region);

    // The clip's unprocessed audio from the host at the rate (0: the processor's), at
    // most two channels, exactly round (rate x duration) samples.
    bool captureUnprocessedAudio (const Target& target, juce::AudioBuffer<float>& buffer, double rate);
    // Gives the processor the record's saved state, after checking that the host still
    // has its audio; a clip trimmed since gets a rebuilt record. False leaves it new.
    bool loadClipState (std::shared_ptr<AraArchivedClip>& record, const Target& target, const juce::AudioBuffer<float>& captured);
    // Writes the bound clip's state back into its record.
    void storeClipRecord();
    // Hands the processor's result for the target to the playback renderers.
    void publishProcessedRender (const Target& target, bool force);

    // A clip processor for the bound clip, holding the owner's clip and account; null
    // when the clip is gone, already has one, or the host is editing.
    AudioPluginAudioProcessor* createClipProcessor (bool keepSavedJob);
    // Sign-in, limits, recovery choice, reachability, portraits and preview, in memory only.
    void copyOwnerSettings (AudioPluginAudioProcessor& clip);

    // A saved result for the bound clip: false, with a message for the user in error
    // or none for a later try, unless it belongs to the clip and the host still has
    // the audio it was rendered from.
    bool attachSavedResult (ProcessedResultRecoveryRequest& request, juce::String& error);
    // Installs a recovered result on the clip; false changes nothing.
    bool applyRecoveredResult (const ProcessedResultRecoveryRequest& request, const RecoveredProcessedFile& file);

    void publishClipStatus();
    // Shows the notice in the owner's editor when the owner (a host instance) holds the
    // clip with the id, or holds any clip for an empty id; true when it did.
    bool showNoticeForClip (const juce::String& clipId, const juce::String& notice);
    // Appends every text of the owner's clip that may name a file: its recording paths,
    // its stored clip record, its recovery record and the saved state it waits to load.
    void appendFileReferences (std::string& texts);
    // Stores the clip and tells the host when its status document changed.
    void updateClipStatus (const Target& target, bool notify);
    // A DAW clip picked on the clip timeline; false with the reason in error.
    bool selectClip (int64_t number, juce::String& error);
    // Undo or redo of a workspace step on the ARA clip with the id; false with the
    // reason in error.
    bool applyHistorySnapshot (const juce::String& clipId, const juce::var& from, const juce::var& to, juce::String& error);
    // A plug-in state load: the next ticks bind the clip afresh.
    void resetAfterStateLoad();

    // True while a clip record's saved state is being handed to the processor.
    bool isLoadingClipState() const noexcept { return loading; }
    // Copies a timeline view into the controller, when this one is the active one.
    void rememberTimelineView (const juce::var& view);

    // What the clip timeline views draw of the host's document; the empty results
    // without a document or while the host edits it. currentHostPosition also answers
    // off the message thread, from the processor's own snapshot alone.
    HostTimelineSnapshot currentHostPosition() const;
    ClipTimelineSnapshot describe();
    // Bar lines of the song between two times, at most maxTicks of them.
    std::vector<GridTick> gridTicks (double startSeconds, double endSeconds, int maxTicks) const;

    void setClock (Clock clock);   // test seam
    void setTransportClock (SecondsClock secondsClock);   // test seam
    const Target& getCurrent() const noexcept { return current; }
    const juce::String& getClipKey() const noexcept { return clipKey; }
    juce::ARAPlaybackRegion* getBoundRegion() const noexcept { return boundRegion; }
    int64_t getPinnedClip() const noexcept { return pinnedClip; }   // test seam
    int getEditorUpdateCount() const noexcept { return editorUpdates; }   // test seam
    YourDocumentController* getController() const noexcept { return controller; }

private:
    double now() const { return clock(); }
    bool isActive() const noexcept;
    bool hasActiveEditor() const;
    AraClipSynchronizer* registeredOwnerOf (juce::ARAPlaybackRegion* region) const;
    juce::ARAPlaybackRegion* pickPreferredRegion (const std::vector<juce::ARAPlaybackRegion*>& regions);
    juce::String makeClipKey (juce::ARAPlaybackRegion& region, double sourceOffset, double duration) const;
    void adoptTarget (const Target& target);
    void leaveClipRegistry();
    // A different clip than the bound one, or none, is to be followed.
    void followNewClip (const Target& target, const juce::String& hint, bool rebound, double time);
    void bindNewClip (const Target& target, juce::AudioBuffer<float> captured, bool rebound);
    void releaseClip();
    // The record a new binding loads: none after a state load that restored that clip.
    std::shared_ptr<AraArchivedClip> recordToLoad (juce::ARAPlaybackRegion* region) const;
    void resetPresentationForNewClip();
    // The owner's saved cloud job and its follow-up go (a clip processor carries it).
    void dropOwnerCloudJob();
    // Stored and host samples count as one within 2^-15.
    static bool sameAudio (const juce::AudioBuffer<float>& stored, int storedLength, const juce::AudioBuffer<float>& host);
    // The record the renderers play for the bound clip, and the owner's blend path into it.
    void setRenderRecord (std::shared_ptr<AraArchivedClip> record);
    void dropRenderRecord() { setRenderRecord (nullptr); }
    // Clip processors for the candidate clips whose records name a job (owner only).
    void resumeClipJobs();
    // A clip processor's jobs, results and clip go to the owner showing the clip.
    void handClipJobsToOwner();
    std::unique_ptr<AudioPluginAudioProcessor> makeSecondaryProcessor() const;
    void applyClipSnapshot (const juce::var& from, const juce::var& to);
    void bindClipProcessor (AudioPluginAudioProcessor& clip, juce::ARAPlaybackRegion* region);

    Target current;
    bool loading = false, dedicated = false, activating = false, revealPending = false, autoPicked = false;
    juce::MemoryBlock pendingSavedParams;
    bool fresh = false;
    int64_t seenRevision = 0;
    juce::String lastStatusText;
    AudioPluginAudioProcessor& processor;
    YourDocumentController* controller = nullptr;
    juce::ARADocument* document = nullptr;
    juce::ARAEditorView* editorView = nullptr;
    juce::String selectionSignature, clipKey, placementKey, boundWorkspaceClipId;
    juce::ARAPlaybackRegion* boundRegion = nullptr;
    int64_t pinnedClip = 0;
    double lastLocalChange = 0.0, waitRetryAt = 0.0;
    double lastPrepared = std::numeric_limits<double>::lowest();

    // The processed render handed to the playback renderers, and what it was made from.
    std::shared_ptr<AraArchivedClip> renderRecord;
    juce::String renderKey, renderResultId;
    const float* renderBufferId = nullptr;
    int renderSamples = 0;
    uint64_t renderRevision = 0;
    int64_t renderChangeCount = 0;
    float renderBlend = 1.0f;

    int editorUpdates = 0;
    Clock clock;
    SecondsClock transportClock;

    int64_t resumeRevision = -1;
    juce::String resumeAccount;
    bool handedOver = false;

    bool isAnswering() const noexcept;
    // The newest snapshot with a position that a playback renderer published.
    HostTimelineSnapshot newestRendererPosition() const;
    ClipTimelineEntry describeRegion (juce::ARAPlaybackRegion& region, const juce::ARAPlaybackRegion* selected);

    static bool isProcessing (const AudioPluginAudioProcessor& p);
    // Work that still needs a clip processor: a job starting or running, a saved job
    // waiting for its follow-up, or a thread of its own still going.
    static bool hasWorkLeft (const AudioPluginAudioProcessor& clip);
    friend int releaseIdleClipProcessors (YourDocumentController&);

    JUCE_DECLARE_NON_COPYABLE (AraClipSynchronizer)
};

// Destroys the controller's clip processors that have no work left, once the owners
// following their clips have taken them over. Returns how many went.
int releaseIdleClipProcessors (YourDocumentController& controller);
} // namespace qorm
