#pragma once

#include "core/BeatGridTicks.h"
#include "core/TimelineViewState.h"
#include "core/WorkspaceUndoHistory.h"
#include "processor/PeakStrip.h"
#include "timeline/BackingTrackData.h"
#include "timeline/ClipTimelineSnapshot.h"
#include "timeline/TimelineWaveformCache.h"
#include "timeline/VocalLaneSettings.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <memory>
#include <vector>

namespace qorm::test
{
// What the clip timeline view reads of its processor and nothing more: snapshots, the
// transport with the cue and blend, the stored view with its revision, the backing
// track, clip selection, the synchroniser's bar lines, the shared waveform cache, and
// readers over in-memory WAVs standing in for the clips' unprocessed audio.
class FakeTimelineProcessor
{
public:
    enum class Mode { standalone, clipTimeline, ara };

    explicit FakeTimelineProcessor (Mode modeToUse = Mode::standalone);

    Mode mode;
    ClipTimelineSnapshot snapshot;
    HostTimelineSnapshot transport;
    bool recording = false;
    std::shared_ptr<TimelineWaveformCache> waveformCache = std::make_shared<TimelineWaveformCache>();
    int readersCreated = 0;

    ClipTimelineSnapshot getClipTimelineSnapshot() const { return snapshot; }
    HostTimelineSnapshot getTimelineTransport() const { return transport; }
    std::shared_ptr<TimelineWaveformCache> getAraClipWaveformState() const { return waveformCache; }

    int64_t setTimelineView (const juce::var& value);
    juce::var getTimelineView() const { return storedView; }
    int64_t getTimelineViewRevision() const noexcept { return viewRevision; }
    // Stores a view as another view or the host would, raising the revision.
    void storeViewFromOutside (const juce::var& value);

    // The ARA synchroniser's part: the song's bar lines, asked for in a range.
    struct ClipSynchronizer
    {
        std::vector<BeatGridTick> ticks;
        std::vector<BeatGridTick> gridTicks (double startSeconds, double endSeconds, int maxTicks) const;
    };
    ClipSynchronizer synchronizer;
    ClipSynchronizer* getClipSynchronizer() noexcept { return mode == Mode::ara ? &synchronizer : nullptr; }

    // Makes the entry current, or refuses with selectionError when that is set.
    bool applyClipTimelineEdit (int64_t clipNumber, juce::String& error);
    juce::String selectionError;
    bool sourceAvailable = true;
    bool isSourceAvailable() const noexcept { return sourceAvailable; }

    std::shared_ptr<const BackingTrackData> backingTrack;
    std::shared_ptr<const BackingTrackData> getBackingTrack() const { return backingTrack; }
    float playbackBlend = 0.0f;
    float getPlaybackBlend() const noexcept { return playbackBlend; }
    int64_t cuePosition = 0;
    bool cueFollows = true, cuePending = false;
    int64_t getTimelineCuePosition() const noexcept { return cuePosition; }
    bool isCueFollowingPlayback() const noexcept { return cueFollows; }
    bool isCuePending() const noexcept { return cuePending; }

    // What the painting reads: the lane mix, the import, the transport and the take's
    // live overview.
    VocalLaneSettings vocalLane;
    VocalLaneSettings getVocalLaneSettings() const { return vocalLane; }
    float backingVolume = 1.0f;
    float getBackingTrackVolume() const noexcept { return backingVolume; }
    bool importingBacking = false;
    bool isImportingBackingTrack() const { return importingBacking; }
    bool playing = false;
    bool isTimelinePlaying() const noexcept { return playing; }
    PeakStrip peakStrip;
    const PeakStrip& getPeakStrip() const noexcept { return peakStrip; }

    // The edits the view sends: clip moves, trims and removals to the clip timeline,
    // the backing track's to the processor. Each refuses with its error text when set.
    struct ClipTimeline
    {
        FakeTimelineProcessor& owner;
        juce::String editError, removeError;
        std::vector<std::pair<int64_t, ClipPlacement>> edits;
        std::vector<int64_t> removed;
        bool moveOrTrimClip (int64_t serial, const ClipPlacement& seen, const ClipPlacement& requested, juce::String& error);
        bool removeTake (int64_t serial, juce::String& error);
    };
    ClipTimeline clipTimeline { *this };
    ClipTimeline* getCapturedClipTimeline() noexcept { return mode == Mode::ara ? nullptr : &clipTimeline; }

    juce::String backingError;
    std::vector<ClipPlacement> backingEdits;
    bool moveOrTrimBackingTrack (const juce::String& id, const ClipPlacement& from, const ClipPlacement& to, juce::String& error);
    // A void state removes the track.
    bool restoreBackingTrack (const juce::var& state);
    int hostDisplayUpdates = 0;
    void updateHostDisplay (const juce::AudioProcessor::ChangeDetails&) { ++hostDisplayUpdates; }

    // Undoable edits into a real history, as the processor makes them: nested edits are
    // one step named by the outermost; the lane's own changes are "Change vocal lane".
    std::shared_ptr<WorkspaceUndoHistory> undoHistory = std::make_shared<WorkspaceUndoHistory>();
    void beginWorkspaceEdit (const juce::String& actionName);
    void endWorkspaceEdit();
    bool clipSettingsEditOpen = false;
    bool isClipSettingsEditOpen() const noexcept { return clipSettingsEditOpen; }
    void setClipSettingsEditOpen (bool open);
    bool setVocalLaneSettings (const VocalLaneSettings& settings);
    bool setBackingTrackVolume (float value);
    int laneChanges = 0;

    // The transport: seeks, plays and the cue.
    std::vector<double> seeks, playPositions;
    bool seekTimeline (double seconds);
    bool setPlayPosition (double seconds);
    bool setTimelinePlaying (bool play, bool fromCurrentPosition);
    bool setCueFollowsPlayback (bool follows);
    std::vector<juce::KeyPress> transportKeys, undoKeys;
    bool handleTransportKey (const juce::KeyPress& key);
    bool handleUndoKey (const juce::KeyPress& key);

    // Busy states: a take starting, a capture armed or waiting, a job or transfer.
    bool takeStartPending = false, captureArmed = false, capturePending = false;
    bool isTakeStartPending() const noexcept { return takeStartPending; }
    bool isCaptureArmed() const noexcept { return captureArmed; }
    bool isCapturePending() const noexcept { return capturePending; }
    struct ClipState
    {
        juce::var activity;
        juce::var currentActivity() const { return activity; }
    };
    ClipState clipState;
    const ClipState& getClipState() const noexcept { return clipState; }

    bool usesClipTimeline() const noexcept { return mode != Mode::ara; }
    bool isRecording() const noexcept { return recording; }
    double getSampleRate() const noexcept { return sampleRate; }
    double sampleRate = 48000.0;
    juce::AudioFormatManager& getFormatManager() noexcept { return formatManager; }

    // Gives the clip the audio of a sine of the given length; null readers otherwise.
    void setClipAudio (int64_t clipNumber, double seconds, double sampleRate = 44100.0, int channels = 1);
    void setClipAudioBytes (int64_t clipNumber, juce::MemoryBlock wavBytes);
    std::unique_ptr<juce::AudioFormatReader> createAraSourceReader (int64_t clipNumber);
    // Readers made from now on wait this long before each read, so that an overview
    // can be caught half-loaded.
    int readDelayMs = 0;

private:
    juce::var mixJson() const;
    int editDepth = 0;
    juce::String editName;
    juce::var editBefore;
    juce::var storedView;
    int64_t viewRevision = 0;
    juce::AudioFormatManager formatManager;
    std::map<int64_t, juce::MemoryBlock> clipAudio;
};

bool isPrimaryStandaloneProcessor (const FakeTimelineProcessor& processor) noexcept;

// An entry of the captured timeline with its audio key and original audio.
ClipTimelineEntry makeTimelineEntry (int64_t key, double start, double duration, int32_t laneOrder = 0);
} // namespace qorm::test
