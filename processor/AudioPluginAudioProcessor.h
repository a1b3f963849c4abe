#pragma once

#include "account/AccountProfile.h"
#include "account/AccountTransactions.h"
#include "account/AudioRecovery.h"
#include "account/PrivateVoices.h"
#include "ara/AraDocumentShares.h"
#include "account/AccountRecord.h"
#include "catalog/AccountRequestScope.h"
#include "catalog/CloneReferenceUploadState.h"
#include "catalog/JobHistoryState.h"
#include "catalog/CloneAccessState.h"
#include "catalog/PersonalModelsCache.h"
#include "catalog/PublicResourceStore.h"
#include "cloud/JobWorkerHost.h"
#include "catalog/WorkspaceModelDisplay.h"
#include "catalog/WorkspacePublicCatalog.h"
#include "core/AnyThreadTarget.h"
#include "core/BackgroundRequestPool.h"
#include "core/CloneReferenceStore.h"
#include "core/HostTimelineState.h"
#include "core/SourceTuningSettings.h"
#include "core/TripleSlotHandoff.h"
#include "core/WorkspaceClipState.h"
#include "core/WorkspaceUndoHistory.h"
#include "core/gui/WorkspacePortraitCache.h"
#include "platform/HttpTransport.h"
#include "processor/CaptureSpool.h"
#include "processor/ImportedClip.h"
#include "core/GainRamp.h"
#include "processor/PeakStrip.h"
#include "processor/TakeFlags.h"
#include "processor/InputLevelMeter.h"
#include "processor/ReaperTimeline.h"
#include "processor/WorkspaceAuditionBus.h"
#include "timeline/BackingTrackData.h"
#include "processor/StandaloneSessionLink.h"
#include "timeline/BackingTrackLoader.h"
#include "timeline/CapturedClipTimeline.h"
#include "timeline/LivePitchCorrector.h"
#include "timeline/LiveVocalChain.h"
#include "timeline/PeakLimiter.h"
#include "timeline/SourceRegisterAnalysis.h"
#include "timeline/TimelineExportJob.h"
#include "timeline/VocalLaneEffects.h"
#include "updates/UpdateHost.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace qorm
{
class AraClipSynchronizer;
class AudioPluginAudioProcessorEditor;
class CloudPreparationThread;
class JobResultReports;
class SignInProcessor;
class TimelineWaveformCache;
class PluginWorkspaceComponent;
class ScopedWorkspaceEdit;
class UploadThread;

// The one processor of the standalone program and the plug-ins. Wrappers and the
// standalone holder build it with secondary = false; the program builds secondary
// instances (true) to render single clips offline.
class AudioPluginAudioProcessor : public juce::AudioProcessor,
                                  public juce::AudioProcessorARAExtension,
                                  public juce::AudioProcessorValueTreeState::Listener,
                                  public TimelineProcessor
{
public:
    // Receives the host transport from the AAX editor wrapper while an editor is open.
    class AAXExtensions : public juce::AAXClientExtensions
    {
    public:
        AAXExtensions();
        virtual ~AAXExtensions() = default;

        virtual void onHostPlayingState (std::optional<bool> playing);
        virtual void onHostPosition (std::optional<int64_t> samplePosition, double sampleRate);

        int playingState() const noexcept { return hostPlaying.load(); }   // -1 unknown, 0 stopped, 1 playing
        const HostTimelineState& timeline() const noexcept { return state; }   // test seam

    private:
        std::atomic<int32_t> hostPlaying { -1 };
        HostTimelineState state;
    };

    using HostPosition = juce::AudioPlayHead::PositionInfo;

    explicit AudioPluginAudioProcessor (bool secondary = false);
    ~AudioPluginAudioProcessor() override;

    //==========================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    // Posted by prepareToPlay: the open editor's clip view redraws after a rate change,
    // and the clip synchroniser learns that the host prepared this instance.
    void notifySampleRateChanged();
    void notifyPrepared();
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    bool supportsDoublePrecisionProcessing() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    void forgetEditor (juce::AudioProcessorEditor* editor) noexcept;   // from the closing editor
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 1; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // VST3 host access reaches the REAPER reader through this.
    juce::VST3ClientExtensions* getVST3ClientExtensions() override { return &reaperTimeline; }
    ReaperTimeline& getReaperTimeline() noexcept { return reaperTimeline; }
    juce::AAXClientExtensions& getAAXClientExtensions() override { return aaxExtensions; }
    AAXExtensions& getAAXExtensions() noexcept { return aaxExtensions; }

    void parameterChanged (const juce::String& parameterId, float newValue) override;
    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return parameters; }

    //==========================================================================
    // Instance kinds.
    bool isSecondary() const noexcept { return secondary; }
    bool isTimelineClip() const noexcept { return timelineClip; }
    void setTimelineClip (bool isClip) noexcept { timelineClip = isClip; }
    bool hasKnownWrapper() const noexcept { return wrapperType != wrapperType_Undefined; }
    bool isStandaloneWrapper() const noexcept { return wrapperType == wrapperType_Standalone; }
    bool usesClipTimeline() const noexcept;
    // Creates the captured clip timeline on first use, in instances that have one.
    void ensureCapturedClipTimeline();
    bool isAraContext() const noexcept;
    bool isInteractiveInstance() const noexcept;
    uint64_t getInstanceKey() const noexcept { return instanceKey; }   // test seam

    //==========================================================================
    // Accessors; those marked (any) also serve the audio thread and workers.
    SourceTuningSettings getSourceTuningSettings() const;
    float getSourceTuningAmount() const { return getSourceTuningSettings().strength(); }
    void setGlobalTuning (const SourceTuningSettings& tuning) override;
    void setClipTuning (float strength, int key, const juce::String& scale) override;
    void publishLiveTuningSettings();             // the global tuning, as the live chain reads it
    LivePitchSettings getLiveTuning() const noexcept;   // (any)
    bool isSourceAvailable() const noexcept;
    double getSessionTempo() const;
    bool setSessionTempo (double bpm);
    VocalLaneSettings getVocalLaneSettings() const override;
    // One "Change vocal lane" step; the stored (clamped) values are written back.
    bool setVocalLaneSettings (VocalLaneSettings& settings);
    bool setVocalLaneSettings (const VocalLaneSettings& settings);
    // Moves whenever a lane change alters the session tempo.
    int64_t getSessionTempoRevision() const;
    // Live input monitoring; switching on is refused unless the device, the live chain
    // and a wired output are ready.
    bool setInputMonitoring (bool on);
    // The output kind; any change of it switches monitoring off.
    void setBluetoothOutput (bool isBluetooth);
    bool isBluetoothOutput() const noexcept { return bluetoothOutput.load() != 0; }
    void setMonitoringRequestPending (bool pending) noexcept { monitoringRequestPending.store (pending ? 1 : 0); }
    bool isMonitoringRequestPending() const noexcept { return monitoringRequestPending.load() != 0; }
    float getMasterVolume() const noexcept { return masterVolume.load(); }            // (any)
    bool isStandaloneMonitoringActive() const noexcept;                                // (any)
    float getPlaybackBlend() const noexcept;                                           // (any)
    int64_t getTimelineCuePosition() const noexcept;                                   // (any)
    bool isAuditionPlaying() const noexcept { return transportPlaying.load() != 0; }   // (any)
    bool setServiceReachable (bool reachable);
    bool isServiceReachable() const;
    struct Reachability
    {
        int state = 0;            // 0 unknown, 1 reachable, 2 unreachable
        int pending = 0;          // checks started and not yet delivered
        uint64_t generation = 0;  // raised by every recorded result
    };
    Reachability getServiceReachability() const;
    const HostTimelineState& getHostTimelineState() const noexcept { return timelineState; }
    float getInputLevel() const noexcept { return inputMeter.read (takeFlags.recordData.load() != 0); }   // (any); test seam
    InputLevelMeter& getInputLevelMeter() noexcept { return inputMeter; }                                // (any)
    double getCurrentSampleRate() const noexcept { return currentSampleRate.load(); }
    CapturedClipTimeline* getCapturedClipTimeline() noexcept { return capturedClipTimeline.get(); }
    std::shared_ptr<WorkspaceUndoHistory> getUndoHistory() const { return undoHistory; }
    WorkspaceClipState& getClipState() noexcept { return clipState; }

    // Catalogue side: the account scope of history and downloads, the processing
    // history, the public catalogue, the page's public documents and the two model
    // displays: the public catalogue's pages, and the signed-in account's own library.
    AccountRequestScope& getAccountRequestScope() noexcept { return accountScope; }
    JobHistoryState& getJobHistory() noexcept { return jobHistory; }
    std::shared_ptr<WorkspacePublicCatalog::State> getPublicCatalog() const { return publicCatalog; }
    PublicResourceStore& getPublicResourceStore() noexcept { return publicResources; }
    WorkspaceModelDisplay& getModelDisplay() noexcept { return modelDisplay; }          // public
    WorkspaceModelDisplay& getLibraryModelDisplay() noexcept { return libraryModelDisplay; }   // personal
    WorkspacePortraitCache& getPortraitCache() noexcept { return *portraitCache; }
    // Saved favourites, counted so that every page learns of them from the state
    // document. Message thread.
    juce::int64 getFavoritesRevision() const noexcept { return favoritesRevision; }
    const juce::String& getFavoritesSavedRequest() const noexcept { return favoritesSavedRequest; }
    void noteFavoriteSaved (const juce::String& requestId) { ++favoritesRevision; favoritesSavedRequest = requestId; }
    // Copies, taken and stored under the processor lock.
    CloneReferenceUploadState getCloneReferenceUpload() const;
    void setCloneReferenceUpload (const CloneReferenceUploadState& upload);
    // Forgets the uploaded reference and raises the upload generation.
    void clearCloneReferenceUpload();
    PersonalModelsCache getPersonalModels() const;
    void setPersonalModels (const PersonalModelsCache& models);
    // The account's Clone and processing access, and the saved references (message thread).
    CloneAccessState& getCloneAccess() noexcept { return cloneAccess; }
    ProcessingAccessState& getProcessingAccess() noexcept { return processingAccess; }
    CloneReferenceStore& getCloneReferences() noexcept { return cloneReferences; }

    // The workspace page kept loaded while no editor window is open, and what the closing
    // editor recorded to recognise it by (message thread). Destroyed with the processor.
    struct KeptWorkspace
    {
        std::unique_ptr<PluginWorkspaceComponent> component;
        juce::String accessToken, userName, snapshot;
        uint64_t generation = 0;
    };
    KeptWorkspace& getKeptWorkspace() noexcept { return keptWorkspace; }

    // What the editor window keeps across its instances (message thread unless stated).
    juce::var getSavedEditorState() const { return savedEditorState; }
    void setSavedEditorState (const juce::var& state) { savedEditorState = state; }
    // Advances whenever a saved state is restored (a kept page is then not reused).
    uint64_t getStateGeneration() const noexcept { return (uint64_t) workspaceViewGeneration.load(); }
    // The editor window open now, whichever asked for a result (or null).
    AudioPluginAudioProcessorEditor* getOpenEditor() const;

    // What background results are checked against: the sign-in generation moves when a
    // request of the sign-in page starts and at sign-out, each account refresh takes the
    // next sequence value.
    std::int64_t getSignInGeneration() const noexcept { return account->generations.signIn.load(); }            // (any)
    void advanceSignInGeneration() noexcept { ++account->generations.signIn; }   // test seam
    std::uint64_t getAccountRefreshSequence() const noexcept { return account->generations.refresh.load(); }   // (any)
    std::uint64_t beginAccountRefresh() noexcept { return ++account->generations.refresh; }   // test seam
    std::shared_ptr<const AccountGenerations> getAccountGenerations() const noexcept { return { account, &account->generations }; }
    bool isOriginalShown() const noexcept { return processedMuted.load(); }                    // (any)
    bool isClipPanelOpen() const noexcept { return clipPanelOpen.load(); }                      // (any); test seam
    bool isCaptureStepBusy() const noexcept { return captureBusy(); }                            // (any)
    void setClipPanelOpen (bool open) noexcept { clipPanelOpen.store (open); }
    // Standalone monitoring off: a pending monitoring start is dropped by its generation.
    void switchOffStandaloneMonitoring() noexcept;
    int64_t getMonitoringGeneration() const noexcept { return monitoringGeneration.load(); }
    // A monitoring start on its way: pending, under a generation of its own.
    int64_t beginMonitoringRequest() noexcept;
    // Closes an undoable edit left open (a drag cut off by the window closing) as one step.
    void closeOpenWorkspaceEdit() override;
    // Timeline access (AudioPluginAudioProcessorTimelineAccess.cpp): the editor, the views
    // and the page reach the captured clip timeline, the export and the ARA binding only
    // through these (message thread).
    void syncCapturedClipTimeline();
    ClipTimelineSnapshot getClipTimelineSnapshot();
    // False, with the notice set, when the timeline holds as many clips as it may.
    bool canAddTimelineClip();
    // The next take or import goes right after the last clip.
    void moveCueToTimelineEnd();
    // An audio file becomes a new clip after the last one (primary standalone instance:
    // the caller checks), decoded at the device rate within the recording limit. With
    // keepCopyAs the clip keeps a copy of the audio in the recordings folder under that
    // label, for a file that is about to go; otherwise the file itself is the clip's
    // source. The decode and the copy take long for a long file, so they run anywhere
    // (decodeImportedClip, with what importRequest took of the processor on the
    // message thread) and the clip is added on the message thread: false with the
    // reason in message (processor/ImportedClip.h).
    ClipImportRequest importRequest (const juce::File& file, const juce::String& keepCopyAs);
    static ImportedClip decodeImportedClip (const ClipImportRequest&);
    bool addImportedClip (ImportedClip clip, juce::String& message);
    bool removeTimelineClip (const juce::String& clipId, juce::String& message);   // test seam
    bool moveOrTrimTimelineClip (int64_t clipSerial, const ClipTrimState& from, const ClipTrimState& to, juce::String& message);   // test seam
    // Empty when the export started, else why not. An empty clip id exports the timeline.
    juce::String startTimelineExport (const juce::File& target, const juce::String& clipId);
    void cancelTimelineExport();
    // The last export's status; void when none was started.
    juce::var getTimelineExportState() const;
    // Stops the current clip's preparation or cloud job; false with nothing to cancel.
    bool cancelClipProcessing();
    // Brings the clip source up to date for a new editor; bound to ARA, the instance
    // follows the host's selection from now on.
    void syncClipSourceForEditor();
    // Before a page command acts on the ARA clip: false while the binding is not settled.
    bool refreshAraClipBinding();
    // The editor closes: the clip's status is published and the host's selection let go.
    void releaseAraClipBinding();
    // The page data (stored public resources) a new workspace page starts with: a copy.
    juce::var getPublicResources() const { return publicResources.snapshot(); }

    // What the workspace state document reads besides the accessors above.
    bool isImportedAudio() const noexcept { return workspaceImportedAudio.load(); }                // (any)
    bool isCapturePending() const noexcept { return takeFlags.capturePending.load() != 0; }       // (any)
    // The forced play state of the AAX wrapper when it has one, else the host's last transport.
    bool isHostPlaying() const noexcept;                                                           // (any)
    int getCreditsPerSecond() const;
    void setCreditsPerSecond (int creditsPerSecond);
    SourceRegisterAnalysis& getSourceRegisterAnalysis() noexcept { return sourceRegisterAnalysis; }
    // Everything the page, the job client and the ARA side read of the clip, built fresh.
    juce::var buildClipDescriptor() const;
    // The transpose parameter, unless the clip's Clone settings carry their own.
    double getEffectiveTranspose() const;

    // Undoable workspace edits; nested scopes record one step, labelled by the outermost.
    void beginWorkspaceEdit (const juce::String& actionName);
    void endWorkspaceEdit();
    juce::var getWorkspaceSnapshot() const;
    // The page's slider gesture: one "Change clip settings" step from open to close.
    void setClipSettingsEditOpen (bool open);
    bool isClipSettingsEditOpen() const noexcept { return clipSettingsEditOpen; }
    // The user's undo or redo: a refusal's message becomes the editor's notice.
    void undoOrRedo (bool redo);
    // Applies the next step back (or forward); false with the reason in message.
    bool applyWorkspaceSnapshot (bool redo, juce::String& message);
    // A clip-settings step onto the current clip: only what differs between the two.
    void applyClipSnapshot (const juce::var& from, const juce::var& to) override;
    const juce::String& getLastHistoryMessage() const noexcept { return lastHistoryMessage; }   // test seam
    // One undo step of the clip list, from the visible clip ids before and after.
    void recordClipListChange (const juce::var& idsBefore, const juce::var& idsAfter, const juce::String& label) override;

    //==========================================================================
    // Takes (message thread unless stated).
    void enableRecording (bool on, bool prepareOnly);   // also the audio thread, with (true, false)
    bool prepareTakeCapture();
    bool armCapture();   // prepares the take, then the next playing host block starts it; test seam
    int getMaxRecordingSeconds();   // refreshes the limit from the limits document and the selection
    int getRecordingLimitSeconds() const noexcept { return recordingLimitSeconds.load(); }   // as last refreshed (any)
    void finishCaptureSpool();
    void waitForAudioThread() const;
    void clearRecordBuffer();       // drops the processed audio of the previous clip
    juce::String writeRecordingFile (bool processed);
    juce::String recordingFileName (bool processed) const;   // test seam
    void finishRecordedTake (std::optional<uint64_t> expectedTakeGeneration = std::nullopt);
    void updateRecordingUi (uint64_t takeGeneration);
    bool beginStandaloneTake (std::optional<int64_t> timelinePosition, bool startTransport);
    juce::String getRecordGuidance (std::optional<int64_t> timelinePosition);
    void finalizePendingRecording();
    void runRecordingFinaliser();
    void clearProcessingNotice();
    void stopCaptureFromTransport();
    void stopClipAudition();
    // Another clip takes the current one's place: the per-clip state starts again.
    void prepareForNewClip (bool keepPendingVoice, bool keepTimelinePlayback);

    bool isCapturing() const noexcept { return takeFlags.recordData.load() != 0; }
    bool isCaptureArmed() const noexcept { return takeFlags.captureArmed.load() != 0; }
    bool isCaptureStopped() const noexcept { return takeFlags.captureStopped.load() != 0; }
    bool isTakePrepared() const noexcept { return takeFlags.takePrepared.load() != 0; }   // test seam
    bool isRecordingFinaliserRunning() const noexcept { return recordingFinaliser != nullptr && recordingFinaliser->isTimerRunning(); }
    int64_t getRecordedLength() const noexcept { return recordBufferLen.load(); }
    int getRecordCapacity() const noexcept { return recordCapacity; }   // test seam
    double getRecordedSeconds() const noexcept { return recordedSeconds.load(); }
    uint64_t getTakeGeneration() const noexcept { return takeGeneration.load(); }
    const juce::AudioBuffer<float>& getRecordBuffer() const noexcept { return recordBuffer; }
    bool hasActiveCaptureSpool() const noexcept { return activeSpool != nullptr; }   // test seam
    bool hasPreparedCaptureSpool() const noexcept { return preparedSpool != nullptr; }   // test seam
    const PeakStrip& getPeakStrip() const noexcept { return peakStrip; }
    std::optional<HostPosition> getCaptureStartPosition() const { return startPos; }
    std::optional<HostPosition> getCaptureEndPosition() const { return endPos; }

    juce::String getUserRecordingFilePath() const;
    void setUserRecordingFilePath (const juce::String& path);
    juce::String getProcessedRecordingFilePath() const;
    // The clip's audio was replaced by a new take: its old result file is no longer its.
    void forgetProcessedRecordingFile();
    double getStandaloneClipSourceStart() const;   // takes the processor lock
    juce::String getProcessingNotice() const;
    void setProcessingNotice (const juce::String& notice) override;
    juce::String getVoice() const;
    void setVoice (const juce::String& voiceName);
    void setProcessingLimits (const juce::var& limitsDocument);   // the account's processing limits
    juce::var getProcessingLimits() const;                         // a deep copy, void when none
    int getTakeLimitSeconds() const;                               // the limit the last take started with
    bool getRecordOverExistingClips() const;
    void setRecordOverExistingClips (bool overdub);
    void setStandaloneClip (bool isStandaloneClip) noexcept override { standaloneClip = isStandaloneClip; }
    bool isStandaloneClip() const noexcept { return standaloneClip; }   // test seam
    void setSourceTunedTake (std::shared_ptr<const juce::AudioBuffer<float>> tuned) override;

    //==========================================================================
    // Plug-in state. The captured clip timeline raises the clip-transfer flag around
    // the saves and restores it makes on its clip instances: the block then carries
    // only the clip's own part.
    void setClipTransfer (bool transferring) noexcept override { clipTransfer.store (transferring ? 1 : 0); }
    bool isClipTransfer() const noexcept override { return clipTransfer.load() != 0; }
    bool isFollowUpTimerRunning() const noexcept { return followUpTimer != nullptr && followUpTimer->isTimerRunning(); }   // test seam
    bool isResumePending() const;
    bool isRecoveryPending() const;   // test seam
    juce::var getProcessedFileRecovery() const;   // test seam
    const CloudJobFlags& getCloudJobFlags() const noexcept { return cloudJob; }
    SavedCloudJob getSavedCloudJob() const;   // test seam
    bool hasProcessedAudioLoaded() const noexcept { return hasProcessedAudio.load(); }
    const juce::AudioBuffer<float>& getProcessedBuffer() const noexcept { return processedBuffer; }
    bool isProcessedMuted() const noexcept { return processedMuted.load(); }   // test seam
    double getClipPositionSampleRate() const noexcept { return clipPositionRate.load(); }
    float getClipTuningStrength() const;   // test seam
    bool setLiveTuningEnabled (bool on) { return setInputMonitoring (on); }   // test seam
    bool isLiveTuningEnabled() const noexcept { return monitoringSwitch.load() != 0; }   // test seam
    void setMasterVolume (float volume);
    void resetWorkspaceHistory();

    //==========================================================================
    // Clip renders.
    // The processed clip as dithered 16-bit WAV, or the unprocessed clip's play range
    // as the one-channel upload body (source tuning and timing applied, resampled).
    bool writeProcessedWav (juce::MemoryBlock& out, float sampleRate, bool processed, bool skipTiming);
    bool renderUploadWav (juce::MemoryBlock& out);   // 44100 Hz, 16-bit, mono
    // The samples of the original the clip plays, its length in seconds, and whether
    // the result reaches over all of it.
    std::pair<int, int> getClipPlayRange() const;
    double getClipDuration() const;
    bool resultCoversClipRange() const;
    // The clip as heard at the current blend, in a new buffer.
    juce::AudioBuffer<float> getAudibleClipAudio() const;
    // A finished job's result takes its place in the source and its default blend.
    void applyResultSourceRange (const juce::var& jobSettings);
    bool isResultRangeApplied() const noexcept { return resultRangeApplied.load(); }   // test seam
    uint64_t getBlendRevision() const noexcept { return blendRevision.load(); }   // test seam

    // Swaps in the unprocessed audio of the current clip (waits for the audio thread);
    // refused while a take runs or waits to start.
    bool setCapturedAudio (juce::AudioBuffer<float> audio);
    // Swaps in the processed audio of the current clip (waits for the audio thread).
    void setProcessedAudio (juce::AudioBuffer<float> processed);
    bool canPlayClip (bool unprocessedOnly) const noexcept;
    int64_t getAudibleClipLength() const noexcept;

    // Standalone transport (message thread). Refusals return false without a message.
    void stopPlayback() override;
    // fromCurrentPosition keeps the play position even where the cue would apply.
    bool setTimelinePlaying (bool play, bool fromCurrentPosition = false);
    bool setPlayPosition (double seconds);
    // Moves only the cue while playing or waiting for tuning.
    bool seekTimeline (double seconds);
    bool setCueFollowsPlayback (bool follows);
    bool isCueFollowingPlayback() const noexcept { return cueFollowsPlayback.load(); }   // (any)
    bool isCuePending() const noexcept { return cuePending.load(); }                     // (any)
    bool isTimelinePlaying() const noexcept override { return transportPlaying.load() != 0; }
    float getBackingTrackVolume() const noexcept override { return backingVolume.load(); }
    bool isPlaybackWaitingForTuning() const;
    bool canPlayTimeline (bool requireTuning) const;
    bool hasPlayableResult() const;
    bool isRecording() const noexcept { return takeFlags.recordData.load() != 0; }
    int64_t getTimelineLengthSamples() const;
    int64_t getTimelinePosition() const noexcept { return timelinePosition.load(); }
    void setTimelinePosition (int64_t position) noexcept { timelinePosition.store (position); }   // test seam

    // The blend control: one host gesture per change unless a gesture is open.
    void setBlendParameter (float blend);
    void showOriginal (bool original);
    void beginBlendGesture();
    void endBlendGesture();
    bool isBlendGestureOpen() const noexcept { return blendGestureOpen; }   // test seam

    // Guard states raised by the editor and the page.
    // A standalone take request: returns its generation, which finishing it must match.
    uint64_t beginTakeStartRequest() noexcept;
    bool finishTakeStartRequest (uint64_t generation) noexcept;
    // The transport key's stop and sign-out: a pending take start is dropped.
    void dropTakeStartRequest() noexcept;
    bool isTakeStartPending() const noexcept { return takeFlags.takeStartPending.load() != 0; }
    // The record control's stop: counted, so that a take start still on its way can tell
    // that a stop came after it.
    void countCaptureStop() noexcept { ++captureStopCount; }
    int64_t getCaptureStopCount() const noexcept { return captureStopCount.load(); }   // test seam
    void clearCaptureRequest() noexcept { takeFlags.capturePending.store (0); }
    void raiseCaptureRequest() noexcept { takeFlags.capturePending.store (1); }
    // The editor's arming: the take stops (and cannot start) until armed again.
    void holdCaptureOff() noexcept
    {
        takeFlags.recordData.exchange (0);
        takeFlags.captureArmed.exchange (0);
    }
    void armCaptureForHostPlayback() noexcept
    {
        takeFlags.capturePending.exchange (1);
        takeFlags.captureArmed.exchange (1);
    }
    void setMicrophonePending (bool pending) noexcept { microphonePending.store (pending); }
    bool isMicrophonePending() const noexcept { return microphonePending.load(); }
    // The record control's armed look, held here so that a new editor shows it.
    void setRecordArmed (bool armed) noexcept { recordArmed.store (armed); }
    bool isRecordArmed() const noexcept { return recordArmed.load(); }
    void setReferenceRecordingLock (bool held) noexcept { takeFlags.referenceRecordingLock.store (held ? 1 : 0); }
    bool isReferenceRecordingLocked() const noexcept { return takeFlags.referenceRecordingLock.load() != 0; }
    void setShortcutsBlocked (bool blocked) noexcept { takeFlags.shortcutsBlocked = blocked; }
    bool areShortcutsBlocked() const noexcept { return takeFlags.shortcutsBlocked; }

    // The processor's own audition bus, or the ARA document's when bound.
    WorkspaceAuditionBus& getAuditionBus() noexcept { return sharedAuditionBus != nullptr ? *sharedAuditionBus : auditionBus; }   // test seam
    void setOwnAuditionActive (bool active) noexcept { ownAuditionActive.store (active ? 1 : 0); }   // test seam
    int getAuditionPlayPosition() const noexcept { return auditionPlayPosition.load(); }   // test seam

    void rescalePlaybackPositions (double oldRate, double newRate);
    void resampleBufferInPlace (double fromRate, double toRate, juce::AudioBuffer<float>& buffer, int n);

    static constexpr int recordBufferSamples = 5000000;

    //==========================================================================
    // Cloud processing: the start of a job, the service check before it and the
    // resume of a saved one (message thread).
    void startCloudProcessing (const juce::String& settingsJson, const juce::String& clipFileName);
    // True when a preparation was running and is now abandoned.
    bool cancelCloudPreparation();
    // Asks the running job to cancel and wakes its thread to see it.
    void requestCloudJobCancel();
    // Ends the preparation of that generation (nothing when it is stale) with the notice.
    void abortCloudPreparation (juce::uint64 generation, const juce::String& notice);
    void resumeSavedCloudJob();
    // A running job the service stopped taking the token for: resumed by the follow-up
    // timer once a different token is signed in (message thread).
    void keepJobForNextSignIn (const juce::String& refusedToken);

    // One request to the API base address; the callbacks run on the message thread,
    // and not at all once the processor is gone.
    void checkInternetConnectionAndSetupBrowser (std::function<void()> onReachable,
                                                 std::function<void (const juce::String&)> onUnreachable,
                                                 bool flag);
    // Answers the check in place of the request: secondary instances take their owner's.
    using ReachabilityProbe = std::function<void (std::function<void (bool reachable)>)>;
    void setReachabilityProbe (ReachabilityProbe probe);   // test seam
    ReachabilityProbe getReachabilityProbe() const;

    bool isTuningReady (bool allClips) const override;

    //==========================================================================
    // Tuning (message thread). A negative amount takes away the clip's override, or
    // turns the global tuning off; key -1 and an empty scale keep what is set. False,
    // with nothing changed, when refused.
    bool setSourceTuning (float amount, bool global, int key, const juce::String& scale);
    // Primary standalone instance only: play and render the untuned original.
    void setTuningBypassed (bool bypassed);
    // {"global", "override", "effective", "globalKey", "globalScale", "key", "scale",
    // "ready", "clipReady", "failed", "original", "playbackPending", "locked", "clipLocked"}.
    juce::var getTuningState() const;

    //==========================================================================
    // getQORM's own keys (message thread): Space, R, Ctrl+Z and Ctrl+Shift+Z. True
    // when the key was taken.
    bool handleTransportKey (const juce::KeyPress& key);
    bool handleUndoKey (const juce::KeyPress& key);
    // A session is being saved or opened (the session document's "busy").
    bool isStandaloneSessionBusy() const noexcept { return standaloneSession.isBusy(); }
    // The transport the timeline views show, whatever kind of instance this is (any
    // thread: atomics and snapshot reads only).
    HostTimelineSnapshot getTimelineTransport() const override;
    // Takes in the backing-track loader's results (the timeline's timer asks every 100 ms).
    void pollBackingTrackImport() override;
    // getQORM's session manager: its command callback and status document.
    StandaloneSessionLink& getStandaloneSession() noexcept { return standaloneSession; }
    const StandaloneSessionLink& getStandaloneSession() const noexcept { return standaloneSession; }   // test seam

    //==========================================================================
    // The backing track of the standalone program (message thread). Only the primary
    // standalone instance holds one; elsewhere the commands refuse.
    bool importBackingTrack (const juce::File& file, const juce::String& displayName);
    // A saved backing state: reuses the decoded track when it matches, else imports
    // the file again; void removes the track. False for a missing file, with the message.
    bool restoreBackingTrack (const juce::var& state);
    void removeBackingTrack();   // test seam
    bool moveOrTrimBackingTrack (const juce::String& id, const ClipPlacement& from, const ClipPlacement& to,
                                 juce::String& message);
    bool moveBackingTrackTo (const juce::String& id, double expectedStart, double newStart, juce::String& message);   // test seam
    bool setBackingTrackVolume (float value);
    bool decideBackingTrackKey (const juce::String& id, bool apply);
    bool useBackingTrackTempo (const juce::String& id);
    std::shared_ptr<const BackingTrackData> getBackingTrack() const override;
    bool isImportingBackingTrack() const;
    // The saved backing state document, and the page's view of it with the live flags.
    juce::var getBackingTrackDescription() const;
    juce::var getBackingTrackState() const;
    int64_t getBackingEndSample() const noexcept { return backingEndSample.load(); }   // (any); test seam
    // The loader, made on first use; tests put in one whose requests they answer.
    BackingTrackLoader& getBackingTrackLoader();
    void setBackingTrackLoader (std::unique_ptr<BackingTrackLoader> replacement);   // test seam
    // The account documents the editor's requests keep here, so that they outlive its
    // window (message thread). The cloud audio recovery setting is held under the job
    // lock beside the recovery record that follows its choice.
    AccountProfileState& getAccountProfile() noexcept { return accountProfile; }
    PrivateVoicesState& getPrivateVoices() noexcept { return privateVoices; }
    AccountTransactionsState& getAccountTransactions() noexcept { return accountTransactions; }
    AudioRecoveryState getAudioRecoveryState() const;   // its document a deep copy
    void updateAudioRecoveryState (const std::function<void (AudioRecoveryState&)>& change);
    // Binds the recovery setting to the owner token with this document, and follows it.
    void setAudioRecoveryStatus (const juce::var& status, const juce::String& ownerToken);   // test seam
    // The stored choice on: a saved result whose file is gone is fetched again. Off: a
    // recovery under way is stopped.
    void followAudioRecoveryChoice();
    void cancelProcessedFileRecovery();

    // The processor as its job workers see it.
    JobWorkerHost& getJobWorkerHost();
    // The editor view job updates drive: the one the open editor (or a test) registered.
    JobEditorView* getJobEditorView() const override;
    void setJobEditorView (JobEditorView* view);
    // Clears the registration only while it is still this view's.
    void releaseJobEditorView (JobEditorView* view);
    // Starts the cloud threads; a test replaces it to make a start fail.
    void setThreadStarter (std::function<bool (juce::Thread&)> starter) { threadStarter = std::move (starter); }   // test seam

    //==========================================================================
    // Processed-file recovery, finished jobs tied to the clip, and the result reports
    // to the service (message thread).
    // A clip's stored object arrives: its local result record decides whether a
    // missing processed file is fetched again.
    void activateProcessedFileRecovery (const juce::var& clip);
    // Starts the wanted recovery once sign-in, recovery choice, activity and service allow.
    void runProcessedFileRecovery();
    void acceptRecoveredProcessedFile (const ProcessedResultRecoveryRequest& request,
                                       const std::shared_ptr<RecoveredProcessedFile>& result, const juce::String& message);
    // Records the local result record of a finished job of this clip; under the job lock.
    void matchRecoveredJob (const juce::String& jobId);
    // Makes a finished job's processed file the clip's result.
    void attachResultToClip (const juce::String& jobId);
    juce::var getClipDescriptor (const juce::String& jobId) const;
    // A stored clip or run becomes the current clip: its decoded audio is swapped in
    // (waiting for the audio thread) and the record's fields set, all under the
    // processor lock; the buffers replaced are freed here.
    void installStoredClip (juce::AudioBuffer<float> source, double sourceSeconds, juce::AudioBuffer<float> result,
                            bool resultLoaded, const juce::var& record);
    // A copy of the held original up to its length (silence when cleared); 0 without one.
    int copySourceAudio (juce::AudioBuffer<float>& destination) const;
    // Ties the clip to the finished job its current selection matches.
    void syncActiveClipResult();
    void confirmResultDelivery (const juce::String& jobId);
    void reportOutputHandoff (const juce::String& jobId, const juce::String& method);   // "save" or "drag"
    void reportCloudTransfer (const juce::String& jobId, const juce::String& action, bool automatic);
    bool isRecoveryInProgress() const;   // test seam
    juce::Thread* getRecoveryThread() const noexcept;   // test seam

    juce::TimedCallback* getPreparationWatchdog() const noexcept { return preparationWatchdog.get(); }   // test seam
    juce::TimedCallback* getFollowUpTimer() const noexcept { return followUpTimer.get(); }   // test seam
    juce::Thread* getPreparationThread() const noexcept;
    juce::Thread* getJobThread() const noexcept;

    //==========================================================================
    // ARA (message thread unless stated).
    // The synchroniser that follows the host's clips, while bound to ARA.
    AraClipSynchronizer* getClipSynchronizer() const noexcept { return clipSynchronizer.get(); }
    // The timeline view the ARA views and the plug-in state share; a value that is no
    // plausible view stores an empty one. Returns the new revision.
    int64_t setTimelineView (const juce::var& value);
    juce::var getTimelineView() const;
    int64_t getTimelineViewRevision() const noexcept { return timelineViewRevision.load(); }   // (any)
    // The bound clip's audio was replaced: its result goes, the editor redraws.
    void publishVisualizerBuffer();
    // What the clip timeline views ask of any instance, routed to its own clip timeline,
    // to the clip synchroniser, or to a default; clips go by the number the views got.
    // The waveforms: the ARA document's, shared by all its instances, else its own.
    std::shared_ptr<TimelineWaveformCache> getAraClipWaveformState();
    // A reader of the clip's unprocessed audio, or null when there is none to read.
    std::unique_ptr<juce::AudioFormatReader> createAraSourceReader (int64_t clipNumber);
    // The formats the timeline views' thumbnails read (message thread).
    juce::AudioFormatManager& getFormatManager() noexcept { return formatManager; }
    // The clip or take picked on the timeline becomes current; false with the reason in error.
    bool applyClipTimelineEdit (int64_t clipNumber, juce::String& error);
    // The synchroniser's next tick publishes the clip status.
    void requestClipStatusRefresh() noexcept { clipStatusRefresh.store (1); }
    bool isSourceReady() const noexcept { return sourceReady.load() != 0; }                  // (any)
    // The loaded clip record's result covers the clip's range.
    bool isAraResultCurrent() const noexcept { return araResultCurrent.load(); }              // (any)
    double getAraSourceOffset() const noexcept { return araSourceOffset.load(); }            // (any); test seam

    //==========================================================================
    // The account session (AudioPluginAudioProcessorAccount.cpp). The access token is
    // what requests carry; the state token is whose limits and account state the
    // processor holds (a restore sets it before the access token). Message thread
    // unless stated.
    juce::String getAccessToken() const;                 // (any)
    void setAccessToken (const juce::String& token);
    juce::String getSessionUserName() const;
    // The state token and the session's user name.
    void setAccountSession (const juce::String& stateToken, const juce::String& userName);
    AccountRecord& getAccountRecord() noexcept { return *account; }
    std::uint64_t getCreditBalance() const noexcept { return account->creditBalance.load(); }   // (any)
    // Void limits; the recording limit back to 90 seconds.
    void clearProcessingLimits();
    // What the editor's sign-in state drives.
    SignInProcessor& getSignInProcessor();

private:
    class JobHost;
    class AccountHost;
    struct CloudStartRequest
    {
        juce::uint64 generation = 0;
        juce::String clipId, accessToken, settings, clipFileName;
    };
    void handCloudProcessingToClip (const juce::String& settings, const juce::String& clipFileName);
    void mirrorClipJob (const AudioPluginAudioProcessor& clip);
    void prepareCloudUpload (const CloudStartRequest& request);
    void checkServiceBeforeUpload (const CloudStartRequest& request, std::shared_ptr<const juce::MemoryBlock> audio);
    void startUploadThread (const CloudStartRequest& request, const juce::MemoryBlock& audio);
    void deliverReachability (uint64_t generation, bool reachable, const std::function<void()>& onReachable,
                              const std::function<void (const juce::String&)>& onUnreachable);
    bool startCloudThread (juce::Thread& thread);
    // Asks the preparation thread to stop; its render runs to the end all the same.
    void stopCloudPreparation();
    // Deletes the watchdog, the preparation thread and the job thread (waiting for both).
    void releaseCloudWorkers();
    static bool isResumableJobIdentity (const juce::String& jobId, const juce::String& requestKey);
    AudioPluginAudioProcessor* detachSelectedClipProcessor();

    std::unique_ptr<juce::TimedCallback> preparationWatchdog;
    std::unique_ptr<CloudPreparationThread> preparationThread;
    std::unique_ptr<UploadThread> jobThread;
    std::unique_ptr<JobHost> jobHost;
    std::function<bool (juce::Thread&)> threadStarter;
    JobEditorView* jobEditorView = nullptr;   // under the processor lock
    AudioRecoveryState audioRecovery;         // under the job lock
    AccountProfileState accountProfile;
    PrivateVoicesState privateVoices;
    AccountTransactionsState accountTransactions;
    ReachabilityProbe reachabilityProbe;      // under the reachability mutex

    struct SignIn
    {
        juce::String accessToken, sessionToken, userName;
    };
    SignIn readSignIn() const;
    void startFollowUpTimer();
    bool isRecordingActive() const noexcept;
    bool isAudioRecoveryEnabledFor (const juce::String& token) const;   // under the job lock
    // Whether a recovery's answer still fits the clip; under the audio and job locks.
    bool isRecoveryRequestCurrent (const ProcessedResultRecoveryRequest& request) const;
    // Under the audio and job locks; returns the thread it replaced, to end after them.
    std::unique_ptr<UploadThread> startRecoveryThread (ProcessedResultRecoveryRequest request);
    // Where the bound ARA clip starts in its audio source, in seconds; -1 without one.
    double clipAraSourceStart() const noexcept;
    // The clip synchroniser's saved and recovered results; false without one.
    bool attachSavedResultToAraClip (ProcessedResultRecoveryRequest& request, juce::String& message);
    bool applyRecoveredResultToAraClip (const ProcessedResultRecoveryRequest& request, const RecoveredProcessedFile& file);

    JobResultReports& reports();   // made by the first report that passes its checks
    // The reports, made now if need be, to share with a clip processor: a clip
    // processor's reports then go on after the timeline or the host releases it.
    std::shared_ptr<JobResultReports> sharedReports();

    std::unique_ptr<UploadThread> recoveryThread;
    std::shared_ptr<JobResultReports> resultReports;

public:
    //==========================================================================
    // Previews and auditions: library demos, the clone reference, the vocal preview
    // and a clip's stored result, played through the audition bus (message thread).
    // Refusals return false or do nothing; the page reads the state back.
    juce::var getPlayState() const;   // {"id", "playing", "positionSeconds", "durationSeconds"}
    bool playLibraryPreview (const juce::AudioBuffer<float>& demo, double sampleRate, const juce::String& demoId,
                             double startSeconds, bool play);
    void seekLibraryPreview (const juce::String& demoId, double seconds);
    void stopLibraryPreview (const juce::String& demoId);
    bool playCloneReference (const juce::AudioBuffer<float>& recording, double sampleRate);
    void stopCloneReferencePlayback();
    // Standalone program only: the result file the clip's record names.
    bool auditionClipResult (const juce::String& clipId);
    bool isLibraryPreviewThroughDaw() const;
    void setLibraryPreviewThroughDaw (bool throughDaw);

    // The vocal preview: its audio and identity, played on the bus or in time with
    // the host's transport, usable until its expiry and while the policy is fresh.
    void setVocalPreviewAudio (const juce::AudioBuffer<float>& wet, const juce::AudioBuffer<float>& dry,
                               double expiryMs, double sampleRate);
    void setVocalPreviewIdentity (const juce::String& id, const juce::String& voice, const juce::String& microphone,
                                  int transpose);
    bool playVocalPreview (bool wet);
    // play = true follows the host's transport from the document's "start"; false stops following.
    bool updateVocalPreviewState (bool play, bool wet);
    void pauseVocalPreview();
    void cancelVocalPreview();
    juce::MemoryBlock getVocalPreviewWav (bool wet) const;   // 16-bit WAV, empty when unusable
    // The preview's id when the request repeats it: one voice conversion of its voice,
    // microphone and transpose.
    juce::String vocalPreviewIdForJob (const juce::var& jobRequest) const;
    bool isVocalPreviewFollowingHost() const noexcept { return hostSyncedPreview.load(); }   // (any)
    bool isVocalPreviewOriginal() const noexcept { return ! hostSyncedWet.load(); }          // (any)
    // The page's preview document (the policy's keys and the preview request's state).
    juce::var getVocalPreviewDocument() const;
    void setVocalPreviewDocument (const juce::var& document);
    // The running preview request's cancel flag; a cancel or the teardown sets it.
    void setVocalPreviewRequestCancel (std::shared_ptr<std::atomic<bool>> cancel);
    int getVocalPreviewGeneration() const;
    // A new preview request: an older one's answer is dropped by the generation it
    // returns, and cancelVocalPreview raises this one's flag.
    int beginVocalPreviewRequest (std::shared_ptr<std::atomic<bool>> cancel);
    // The recorded audio a vocal preview sends, picked under the processor lock.
    juce::AudioBuffer<float> pickVocalPreviewExcerpt (double seconds, double& startSeconds) const;
    // The account (access token) the preview is kept for; another one drops the
    // answer of a policy request still on its way.
    juce::String getVocalPreviewAccount() const;
    void setVocalPreviewAccount (const juce::String& accountKey);

    // Fetches the policy on the background pool while signed in and reachable, and
    // registers this computer as a processing device when the service asks.
    void refreshVocalPreviewPolicy();
    double getVocalPreviewPolicyValidUntil() const noexcept { return policyValidUntilMs.load(); }   // (any)
    juce::Timer* getVocalPreviewPolicyTimer() const noexcept;   // test seam

    // Milliseconds since 1970 as the previews and the policy read them; tests set their own.
    using Clock = double (*)() noexcept;
    void setClock (Clock clock) noexcept { previewClock.store (clock != nullptr ? clock : &wallClockMs); }   // test seam
    double nowMs() const noexcept { return previewClock.load()(); }   // (any)

    // The host's name followed by the plug-in format, as "<host>(VST3)".
    juce::String describeHostAndFormat() const;

private:
    struct PreviewSources
    {
        std::shared_ptr<juce::AudioBuffer<float>> wet, dry;
        double sampleRate = 44100.0;
        int64_t startSample = 0;
    };
    struct VocalPreview
    {
        std::shared_ptr<juce::AudioBuffer<float>> wet, dry;
        double sampleRate = 44100.0;
        juce::String id, voice, microphone;
        int transpose = 0;
        juce::var document;
        juce::String account;
    };
    static double wallClockMs() noexcept;
    bool isPreviewBusy() const noexcept;   // (any)
    bool startAudition (const juce::AudioBuffer<float>& audio, double rate, const juce::String& name, double startSeconds,
                        bool play);
    void stopAuditionItem (const juce::String& name);   // when it is the current item
    bool isVocalPreviewUsable (double now) const;   // under the processor lock
    void publishPreviewSources (const PreviewSources& sources);   // under the processor lock
    void renderHostSyncedVocalPreview (juce::AudioBuffer<float>& output, const std::optional<HostPosition>& position) noexcept;
    void applyVocalPreviewPolicy (const juce::String& token, uint64_t generation, const juce::var& policy);
    // The teardown's steps that only delete the workers, in their order.
    void stopWorkersForTeardown();

    // Under the processor lock unless atomic.
    float auditionGain = 0.25f;   // the item gain on a shared bus
    juce::String auditionName;
    std::shared_ptr<juce::AudioBuffer<float>> auditionBuffer;
    double auditionRate = 44100.0;
    VocalPreview vocalPreview;
    std::shared_ptr<std::atomic<bool>> vocalPreviewRequestCancel;
    // Cancelled by the teardown, so no policy request keeps the last instance's pool waiting.
    const std::shared_ptr<HttpCancelToken> policyRequestCancel = std::make_shared<HttpCancelToken>();
    int vocalPreviewGeneration = 0;
    uint64_t policyGeneration = 0;
    double nextVocalPreviewPolicyMs = 0.0;
    std::atomic<double> vocalPreviewExpiryMs { 0.0 }, policyValidUntilMs { 0.0 };
    std::atomic<bool> hostSyncedPreview { false }, hostSyncedWet { false };
    TripleSlotHandoff<PreviewSources> previewSources;
    // The host position of the last plug-in block, in samples.
    std::atomic<bool> hostPositionHeld { false };
    std::atomic<int64_t> lastHostSample { 0 };
    std::atomic<Clock> previewClock { &wallClockMs };

protected:
    void didBindToARA() noexcept override;

private:
    friend class AraClipSynchronizer;
    // Replaces the capture range while no block reads it.
    void replaceClipPositions (std::optional<HostPosition> start, std::optional<HostPosition> end);

    // What the captured clip timeline reads of its processor.
    const juce::CriticalSection& getTimelineLock() const noexcept override { return processorLock; }
    std::shared_ptr<WorkspaceUndoHistory> getTimelineUndoHistory() const override { return undoHistory; }
    SourceTuningSettings getGlobalTuning() const override;
    bool isTuningBypassed() const noexcept override;
    double getPlaybackSampleRate() const noexcept override { return currentSampleRate.load(); }
    PlayheadBlock takePlayheadBlock() noexcept override;
    bool isPrimaryStandalone() const noexcept override;
    bool isTakeInProgress() const noexcept override;
    ClipFields getClipFields() const override;
    ClipAudio getClipAudio() const override;
    std::shared_ptr<juce::AudioBuffer<float>> takeClipAudioCopy (uint64_t revision) override;
    uint64_t setClipAudio (const juce::AudioBuffer<float>& original, const juce::AudioBuffer<float>& processed) override;
    void setClipRange (double sourceStart, double viewDuration, double resultSourceStart, double duration) override;
    void setRecordingFilePaths (const juce::String& userRecording, const juce::String& processedRecording) override;
    void setTakeStart (const Position& position) override;
    void placeCurrentClip (double sourceStart, double viewDuration, double startSeconds, double endSeconds) override;
    void resetToEmptyClip() override;
    SessionValues getSessionValues() const override;
    void restoreSessionValues (const SessionValues& values) override;
    juce::var getClipHistory() const override;
    void mergeClipHistory (const juce::var& history, const juce::String& clipId) override;
    JobStage getJobStage() const override;
    void showClipJob (const JobStage& stage) override;
    void clearClipJob() override;
    void requestGainReset() noexcept override { clipBlendSnap.store (1); }
    void pauseTimelinePlayback() override { transportPlaying.store (0); }
    void resumeTimelinePlayback() override;
    void refreshTimelineViews() override { refreshRequested.store (1); }
    void showSwitchedClip() override;
    std::unique_ptr<TimelineProcessor> makeClipProcessor (const juce::MemoryBlock& state) override;
    void shareAccountContext (TimelineProcessor& clipProcessor, bool includePreview) override;
    void setClipProcessorRate (double sampleRate) override;
    void recordClipJobs (const juce::var& jobs, const juce::var& localResult) override;
    std::optional<int64_t> getTakeStartSample() const noexcept override;
    TakeState getTakeState() const noexcept override;
    bool hasClipActivity() const override;
    juce::File getDocumentsFolder() const override;
    void notifyHostStateChanged() override;
    void mirrorClipProcessorJob (TimelineProcessor& clipProcessor) override;
    bool isJobWorkPending() const override;
    juce::var getResultSummary() const override { return clipState.resultSummary(); }
    // Moves whenever the record or processed buffer gets other audio; a rate change
    // leaves it, as the timeline resamples its copies of the clip alongside.
    std::atomic<uint64_t> audioRevision { 0 };
    // An imported clip's copy for the timeline, made with its decode; under processorLock.
    std::shared_ptr<juce::AudioBuffer<float>> clipAudioCopy;
    uint64_t clipAudioCopyRevision = 0;
    std::atomic<uint64_t> blendRevision { 0 };
    std::atomic<bool> resultRangeApplied { false };

    // Audio thread steps.
    void processStandaloneBlock (juce::AudioBuffer<float>& buffer) noexcept;
    void processPluginBlock (juce::AudioBuffer<float>& buffer) noexcept;
    void handleHostPlaying (juce::AudioBuffer<float>& buffer, const HostPosition& position) noexcept;
    void handleHostStopped() noexcept;
    void captureHostBlock (const juce::AudioBuffer<float>& buffer, const std::optional<HostPosition>& position) noexcept;
    void captureStandaloneBlock (const juce::AudioBuffer<float>& buffer) noexcept;
    int writeCapturedSamples (const juce::AudioBuffer<float>& buffer, int n) noexcept;
    void renderClipPlayback (juce::AudioBuffer<float>& buffer, const std::optional<HostPosition>& position) noexcept;
    void renderStandalonePlayback (juce::AudioBuffer<float>& buffer) noexcept;
    void renderTimelinePlayback (juce::AudioBuffer<float>& buffer, int64_t position) noexcept;
    void renderCapturedClips (juce::AudioBuffer<float>& buffer, const HostPosition& position) noexcept;
    int clampRecordLength (const HostPosition& position, int samples, bool& clipHit) noexcept;
    void publishStandaloneTransport() noexcept;
    // Applying a history step by kind; false when this instance cannot take it.
    bool applyHistoryStep (const WorkspaceHistoryEntry& entry, const juce::var& from, const juce::var& to, juce::String& message);
    bool applyTimelineClipStep (const WorkspaceHistoryEntry& entry, const juce::var& from, const juce::var& to, juce::String& message);
    void renderSingleClip (juce::AudioBuffer<float>& buffer) noexcept;
    bool renderAuditionTakeover (juce::AudioBuffer<float>& buffer, bool applyGain) noexcept;
    void applyOutputGain (juce::AudioBuffer<float>& buffer) noexcept;
    void applyVolumeRamp (juce::AudioBuffer<float>& buffer) noexcept;
    void publishPluginSnapshot (const std::optional<HostPosition>& position, bool playing) noexcept;
    void stopCapture() noexcept;
    bool captureBusy() const noexcept;
    // Tuning cannot change: a take runs or waits, or a job or transfer is under review.
    bool isTuningLocked() const;
    // The current clip's tuning cannot change while its job runs.
    bool isClipTuningLocked() const;
    // The samples of the take the buffer holds, for one reading of recordBufferLen.
    int64_t heldTakeLength (int64_t taken) const noexcept;
    float clipBlendAmount() const noexcept;
    void publishStoppedTransport() noexcept;
    void refreshEditorAfterTake (uint64_t takeGeneration);
    bool saveFinishedTake();
    void handTakeToClipTimeline (bool hasAudio);
    void updateEditorRecordButton();   // a take ended: the editor stops the capture and resets its controls
    void showEditorTakeRunning();      // a take began: the controls show it
    static juce::String recordingFileNameFor (const juce::String& label);
    juce::String writeRecordingData (bool processed, const juce::String& label, const juce::MemoryBlock& data);
    // The same for any thread: a file in the documents folder, its path or empty; why
    // it failed in diagnostic.
    static juce::String writeRecordingDataFor (bool secondaryInstance, bool processed, const juce::String& label,
                                               const juce::MemoryBlock& data, juce::String& diagnostic);
    // The first length samples of audio as a take's recording, from any thread.
    static juce::String writeTakeAudio (bool secondaryInstance, const juce::String& label, const juce::AudioBuffer<float>& audio,
                                        int length, double rate, juce::String& diagnostic);
    juce::String writeTakeFile (const juce::String& label);   // the take's audio, in the recordings folder
    static bool encodeProcessedWav (const juce::AudioBuffer<float>& source, float sampleRate, juce::MemoryBlock& out);
    static bool isUsableRate (double rate) noexcept;   // a device rate a take can use
    bool isBackingTrackBusy() const;   // loading, or held at another rate than the device's
    void publishBackingTrack();
    // No take runs or waits to start and no job or transfer is under review: the
    // backing track and the vocal lane may change.
    bool areSessionEditsAllowed() const noexcept;
    double clipRate() const noexcept { return clipPositionRate.load(); }
    // Stops any import and forgets the loading flags and message.
    void stopBackingImport();
    void collectBackingResult (const BackingTrackLoader::Result& result);
    void storeLaneSettings (const VocalLaneSettings& lane);

    // A primary standalone instance or a standalone clip instance: it keeps a range
    // inside its original and a clip tuning.
    bool keepsStandaloneClipFields() const noexcept;

    // State restore steps.
    void stopPreviousStateWork();
    void restoreSessionSettings (const juce::ValueTree& tree);
    void restoreClipSettings (const juce::ValueTree& tree);
    bool restoreSavedCloudJob (const juce::ValueTree& tree);
    void restoreTimelineTransport (const juce::ValueTree& tree);
    void installRestoredAudio (juce::AudioBuffer<float> unprocessed, bool hasUnprocessed,
                               juce::AudioBuffer<float> processed, bool hasProcessed);

    //==========================================================================
    const bool secondary;
    bool timelineClip = false;
    const uint64_t instanceKey;

    ReaperTimeline reaperTimeline;
    AAXExtensions aaxExtensions;
    std::shared_ptr<WorkspaceUndoHistory> undoHistory;
    BackgroundRequestPoolUser backgroundPool;
    updates::UpdateClientUser updateClientUser;   // the update thread ends with the last processor
    AccountRequestScope accountScope;
    WorkspaceClipState clipState;
    JobHistoryState jobHistory { clipState.getLock() };
    SourceRegisterAnalysis sourceRegisterAnalysis;
    BackgroundRequestPoolUser secondBackgroundPool;
    std::shared_ptr<WorkspacePublicCatalog::State> publicCatalog;
    juce::var emptyDocument;
    PublicResourceStore publicResources;
    juce::int64 favoritesRevision = 0;
    juce::String favoritesSavedRequest;
    WorkspaceModelDisplay modelDisplay, libraryModelDisplay;
    std::shared_ptr<WorkspacePortraitCache> portraitCache;
    CloneReferenceStore cloneReferences;
    CloneAccessState cloneAccess;
    ProcessingAccessState processingAccess;

    juce::AudioBuffer<float> recordBuffer;
    // The take buffer's shape, for readers on other threads: the audio thread swaps in
    // a prepared buffer itself when a take starts. Set after every change of the buffer.
    std::atomic<int> recordBufferChannels { 0 }, recordBufferFrames { 0 };
    void noteRecordBufferShape() noexcept
    {
        recordBufferChannels.store (recordBuffer.getNumChannels());
        recordBufferFrames.store (recordBuffer.getNumSamples());
    }
    juce::AudioProcessorValueTreeState parameters;

    WorkspaceAuditionBus auditionBus;
    std::shared_ptr<WorkspaceAuditionBus> sharedAuditionBus;
    PeakLimiter limiter;
    VocalLaneEffects laneEffects;
    struct BackingSlot
    {
        std::shared_ptr<const BackingTrackData> data;
    };
    TripleSlotHandoff<BackingSlot> backingTrack;
    std::shared_ptr<const BackingTrackData> backingTrackData;   // what the audio thread is handed, under the processor lock
    std::atomic<int64_t> backingEndSample { 0 };
    // The backing import (message thread; the document under the processor lock).
    juce::var backingState, pendingBackingState;
    juce::String backingMessage;
    bool backingLoading = false, backingAnalysing = false, importedByUser = false, tempoAutoApplyPending = false;
    int64_t importGeneration = 0, importTempoRevision = 0;
    std::unique_ptr<BackingTrackLoader> backingLoader;
    juce::AudioFormatManager formatManager;
    std::unique_ptr<CapturedClipTimeline> capturedClipTimeline;
    std::unique_ptr<TimelineExportJob> timelineExport;   // the last export, kept for its status
    std::atomic<CapturedClipTimeline*> timelineForAudio { nullptr };   // the audio thread's view of it
    struct FunctionTimer : juce::Timer
    {
        explicit FunctionTimer (std::function<void()> f) : callback (std::move (f)) {}
        void timerCallback() override { callback(); }
        std::function<void()> callback;
    };
    std::unique_ptr<FunctionTimer> vocalPreviewPolicyTimer, recordingFinaliser;

    // Session and clip settings (message thread, under the processor lock).
    mutable juce::CriticalSection processorLock;
    float globalTuningStrength = 0.0f, clipTuningStrength = -1.0f;
    int globalTuningKey = 0, clipTuningKey = 0;
    juce::String globalTuningScale { "chromatic" }, clipTuningScale { "chromatic" };
    std::atomic<bool> tuningBypassed { false };   // not saved
    double clipSourceStart = 0.0, clipViewDuration = -1.0, resultSourceStart = 0.0;
    bool recordOverExistingClips = false, libraryPreviewThroughDaw = false;
    // The vocal lane: written together under the processor lock, read by the audio
    // thread once per block into its own copy.
    std::atomic<float> laneVolume { 1.0f }, laneReverb { 0.0f }, laneDelay { 0.0f }, laneTempo { 120.0f },
        laneFeedback { 0.28f }, laneDecay { 1.6f };
    std::atomic<int> laneNote { 2 };
    int64_t sessionTempoRevision = 0;
    VocalLaneSettings audioLane;   // the audio thread's
    juce::String accessToken, voice;
    mutable juce::CriticalSection takeTextLock;   // a leaf lock: the take paths and the notice
    juce::String processingNotice;
    CloneReferenceUploadState cloneUpload;
    PersonalModelsCache personalModels;
    int cps = 0;
    struct OpenWorkspaceEdit
    {
        int depth = 0;
        juce::String clipId, actionName;   // of the outermost edit
        juce::var before;
    };
    OpenWorkspaceEdit openEdit;
    bool clipSettingsEditOpen = false;
    juce::String lastHistoryMessage;
    bool blendGestureOpen = false;
    uint64_t takeStartGeneration = 0;
    juce::AudioProcessorEditor* openEditor = nullptr;

    mutable std::mutex reachabilityMutex;
    Reachability reachability;
    // A clip processor's: the owner's reachability generation it last took in.
    uint64_t ownerReachabilityTaken = ~uint64_t { 0 };
    std::atomic<bool> reachableCopy { false };

    // Shared with the audio thread.
    std::atomic<double> currentSampleRate { 44100.0 };
    std::atomic<int64_t> prepareCount { 0 };
    mutable std::atomic<uint8_t> inProcessBlock { 0 };
    std::atomic<uint8_t> monitoringSwitch { 0 }, liveChainReady { 0 }, bluetoothOutput { 0 }, devicePrepared { 0 },
        monitoringRequestPending { 0 };
    std::atomic<uint8_t> sourcePending { 0 }, sourceReady { 0 };

    TakeFlags takeFlags;
    std::atomic<int64_t> captureStopCount { 0 };
    std::atomic<bool> microphonePending { false }, recordArmed { false };
    std::atomic<int64_t> recordBufferLen { 0 };
    int recordCapacity = 0;
    std::atomic<double> recordedSeconds { 0.0 };
    std::atomic<int64_t> captureStartSample { 0 };
    std::atomic<uint64_t> takeGeneration { 0 }, peakStripGeneration { 0 }, processedBufferGeneration { 0 };
    std::optional<HostPosition> startPos, endPos;
    int lastCaptureBlockLength = 0;
    InputLevelMeter inputMeter;
    std::mutex takeMutex;
    // Swapped in by the audio thread at a prepared take's start; what it swaps out is
    // freed here on the message thread.
    juce::AudioBuffer<float> preparedBuffer;
    std::unique_ptr<CaptureSpool> preparedSpool, activeSpool;
    PeakStrip peakStrip;
    std::atomic<int32_t> recordingLimitSeconds { 90 };
    int takeLimitSeconds = 90;
    juce::var processingLimits;                        // under the processor lock
    juce::String userRecordingFilePath, processedRecordingFilePath;   // under the take text lock
    std::shared_ptr<const juce::AudioBuffer<float>> sourceTunedTake;  // under the processor lock
    bool standaloneClip = false;
    StandaloneSessionLink standaloneSession;

    // Plug-in state and the cloud work it resumes.
    std::atomic<uint8_t> clipTransfer { 0 };
    std::atomic<uint8_t> positionsChanging { 0 };   // the message thread replaces startPos and endPos
    std::atomic<int64_t> workspaceViewGeneration { 0 };
    std::atomic<double> clipPositionRate { 44100.0 };
    std::atomic<double> restoredDuration { 0.0 };
    mutable juce::CriticalSection jobLock;             // the saved cloud job and the recovery record
    SavedCloudJob savedJob;
    juce::String cloudJobClipId, cloudJobAccount, lastResumeToken;
    juce::int64 cloudJobStartedAt = 0;
    juce::var processedFileRecovery;
    bool recoveryActive = false;       // a recovery is wanted for the record
    bool recoveryInProgress = false;   // its request is being made or its thread runs
    uint64_t recoveryGeneration = 0;
    CloudJobFlags cloudJob;
    std::unique_ptr<juce::TimedCallback> followUpTimer;
    mutable juce::CriticalSection sessionLock;         // a leaf lock: the job lock may be held
    juce::String sessionUser;                          // under the session lock; its token is the account record's

    // ARA: the clip synchroniser and what it keeps in the processor.
    // The blend of the result the host's renderers play for the bound clip, set by the
    // synchroniser: a blend change reaches it from any thread at once.
    AnyThreadTarget<std::atomic<float>> renderedBlend;
    std::unique_ptr<AraClipSynchronizer> clipSynchronizer;
    std::shared_ptr<TimelineWaveformCache> ownWaveformCache;   // made on first use
    mutable juce::CriticalSection timelineViewLock;
    juce::var timelineView;                                 // under the timeline-view lock
    std::atomic<int64_t> timelineViewRevision { 0 };
    std::atomic<uint8_t> clipStatusRefresh { 0 };
    std::atomic<bool> araResultCurrent { true };
    std::atomic<double> araSourceOffset { 0.0 };            // seconds of modification time

    // Per-clip marks that a clip change resets.
    std::atomic<uint64_t> clipGeneration { 0 };
    std::atomic<uint8_t> clipChanged { 0 }, refreshRequested { 0 };
    std::atomic<bool> switchedClipShowPending { false };

    juce::AudioBuffer<float> processedBuffer;
    std::atomic<bool> hasProcessedAudio { false }, processedMuted { false };
    std::atomic<float> playbackBlend { 1.0f };
    std::atomic<bool> workspaceImportedAudio { false }, araClipPlayback { false };
    GainRamp clipBlendRamp, volumeRamp;
    juce::LinearSmoothedValue<float> backingRamp;
    std::atomic<uint8_t> clipBlendSnap { 0 }, volumeSnap { 0 }, backingSnap { 0 };
    std::atomic<uint8_t> stopRequested { 0 };

    std::atomic<float> masterVolume { 0.25f }, backingVolume { 1.0f };
    std::atomic<int64_t> timelinePosition { -1 }, timelineCue { 0 };
    std::atomic<bool> cueFollowsPlayback { true }, cuePending { false };
    std::atomic<uint8_t> transportPlaying { 0 }, laneSettingsChanged { 0 }, reloadRequested { 0 };

    std::unique_ptr<LiveVocalChain> liveChain;
    std::atomic<int64_t> liveChainGeneration { 0 };
    int64_t appliedLiveChainGeneration = 0;
    std::atomic<float> liveTuningStrength { 0.0f };
    std::atomic<int> liveTuningKey { 0 }, liveTuningScale { 0 };

    std::atomic<uint8_t> ownAuditionActive { 0 };
    std::atomic<int> auditionPlayPosition { 0 };

    bool hostPlaying = false;
    double loopStart = 0.0, loopEnd = 0.0;
    std::atomic<double> hostTempo { 0.0 };   // the last block's; the clip synchroniser reads it
    HostTimelineState timelineState;
    juce::String lastDiagnostic;
    KeptWorkspace keptWorkspace;
    juce::var savedEditorState;
    std::atomic<bool> clipPanelOpen { false };
    std::atomic<int64_t> monitoringGeneration { 0 };
    const std::shared_ptr<AccountRecord> account = std::make_shared<AccountRecord>();
    std::shared_ptr<AccountHost> accountHost;   // made on first use

    JUCE_DECLARE_WEAK_REFERENCEABLE (AudioPluginAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE (AudioPluginAudioProcessor)
};

// Opens one undoable workspace edit on a processor for its lifetime.
class ScopedWorkspaceEdit
{
public:
    ScopedWorkspaceEdit (AudioPluginAudioProcessor* processor, bool active, const juce::String& actionName);
    ~ScopedWorkspaceEdit();

private:
    AudioPluginAudioProcessor* processor;
    bool active;
    JUCE_DECLARE_NON_COPYABLE (ScopedWorkspaceEdit)
};

// The standalone program's own processor: not secondary, no timeline clip, not bound to ARA.
bool isPrimaryStandaloneProcessor (const AudioPluginAudioProcessor& processor) noexcept;
} // namespace qorm
