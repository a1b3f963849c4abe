/*
 * Plays the processor behind a clip timeline: getters return plain fields a test sets, and setters
 * store what they are given or bump a counter the test can read. Clip state travels as a binary
 * XML block, which getStateInformation writes, setStateInformation reads back and
 * makeClipProcessor turns into a second fake. Positions carry both seconds and samples and take
 * the sample count from the rate at the moment they are built, so set the rate before placing a
 * clip. The free functions after the struct make test buffers and put finished clips on a
 * CapturedClipTimeline.
 */
#pragma once

#include "core/BinaryXml.h"
#include "core/JsonValues.h"
#include "tests/support/AudioFixtures.h"
#include "timeline/BackingTrackData.h"
#include "timeline/CapturedClipTimeline.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qorm::test
{
// The processor side of a timeline, set by hand. Its state block carries the clip
// fields (as the real processor's does) and names the audio files; restoring one
// records the paths it was given instead of reading them.
struct FakeTimelineProcessor : TimelineProcessor
{
    ~FakeTimelineProcessor() override
    {
        // Runs in the destructor body, before the members are torn down, so the callback may still
        // read this object. The test for an empty function matters because calling one throws
        // std::bad_function_call, which would end the program from a destructor.
        if (onDestroyed)
            onDestroyed();
    }

    const juce::CriticalSection& getTimelineLock() const noexcept override { return lock; }
    std::shared_ptr<WorkspaceUndoHistory> getTimelineUndoHistory() const override { return history; }
    SourceTuningSettings getGlobalTuning() const override { return globalTuning; }
    bool isTuningBypassed() const noexcept override { return bypassed; }
    double getPlaybackSampleRate() const noexcept override { return rate.load(); }
    bool isPrimaryStandalone() const noexcept override { return primary; }
    bool isTakeInProgress() const noexcept override { return takeInProgress; }
    void setProcessingNotice (const juce::String& text) override { notice = text; }

    // Serves two lists: listChanges fills all three members, while snapshotsApplied leaves the
    // label empty.
    struct ListChange
    {
        juce::var before, after;
        juce::String label;
    };
    // Keeps the change twice: in listChanges, for a test to inspect, and as an entry in the shared
    // history, so that an undo has a step to find. The history pointer is used without a check and
    // must not be set to null.
    void recordClipListChange (const juce::var& before, const juce::var& after, const juce::String& label) override
    {
        listChanges.push_back ({ before, after, label });
        // The history names the clips of the step, as the real one does, so undo keeps them.
        WorkspaceHistoryEntry entry;
        entry.kind = WorkspaceUndoHistory::clipList;
        entry.label = label;
        entry.before = before;
        entry.after = after;
        history->record (std::move (entry));
    }

    // Writes the ids, paths, ranges, blend and take start. The audio buffers, the tuning fields,
    // takeEnd and clipDuration are not in the block, so a fake restored from it keeps whatever it
    // had for those.
    void getStateInformation (juce::MemoryBlock& block) override
    {
        // Rooted and keyed as the real processor's state, so clip snapshots can re-key it.
        juce::XmlElement xml ("savedParams");
        // A juce::var shares its object by reference, so the document is cloned before the clip id
        // goes in; writing to workspace itself would change the test's own copy. When workspace is
        // not an object, as at the start, the document holds the clip id alone.
        auto document = isJsonObject (workspace) ? cloneJsonValue (workspace) : juce::var (new juce::DynamicObject());
        document.getDynamicObject()->setProperty ("clipId", fields.clipId);
        xml.setAttribute ("workspace", juce::JSON::toString (document, true));
        // The blend is written twice, here and as standaloneClipBlend below. Restoring reads just
        // the attribute, so editing this child in a block does not change what the fake gets back.
        auto* blend = xml.createNewChildElement ("PARAM");
        blend->setAttribute ("id", "blend");
        blend->setAttribute ("value", fields.liveBlend);
        xml.setAttribute ("voice", voice);
        xml.setAttribute ("userRecordingFilePath", fields.userRecordingFilePath);
        xml.setAttribute ("processedRecordingFilePath", fields.processedRecordingFilePath);
        xml.setAttribute ("standaloneClipSourceStart", fields.sourceStart);
        xml.setAttribute ("standaloneClipViewDuration", fields.viewDuration);
        xml.setAttribute ("standaloneResultSourceStart", fields.resultSourceStart);
        xml.setAttribute ("standaloneClipBlend", fields.liveBlend);
        // A missing attribute is how the block says that the clip has no take start; writing 0.0
        // would come back as a clip starting at zero. Seconds alone are stored, and the restoring
        // side works out samples at its own rate.
        if (fields.takeStart.has_value())
            xml.setAttribute ("startSeconds", fields.takeStart->getTimeInSeconds().orFallback (0.0));
        // Tells a reader of the block whether it was saved during a transfer. Restoring does not
        // read it, and leaves the fake's own flag as it is.
        xml.setAttribute ("transfer", transfer);
        writeBinaryXml (xml, block);
        ++statesSaved;
    }

    void setStateInformation (const void* data, int size) override
    {
        const auto xml = readBinaryXml (data, (size_t) size);
        // An unreadable block changes nothing at all, and statesRestored does not count it.
        if (xml == nullptr)
            return;
        ++statesRestored;
        // Notes the flag as it stands during the restore, so a test can check afterwards that the
        // caller had switched the transfer on first.
        restoredWithTransfer = transfer;
        workspace = parseJsonDocument (xml->getStringAttribute ("workspace", "{}"));
        // The clip id lives inside the workspace document, not in an attribute of its own, so
        // re-keying a block means editing that document.
        fields.clipId = readAsText (memberValue (workspace, "clipId"));
        voice = xml->getStringAttribute ("voice");
        fields.userRecordingFilePath = xml->getStringAttribute ("userRecordingFilePath");
        fields.processedRecordingFilePath = xml->getStringAttribute ("processedRecordingFilePath");
        // One entry per restore, both paths joined by a bar: "a.wav" with no processed file is
        // kept as "a.wav|".
        pathsRestored.add (fields.userRecordingFilePath + "|" + fields.processedRecordingFilePath);
        fields.sourceStart = xml->getDoubleAttribute ("standaloneClipSourceStart");
        // A missing view duration reads as -1.0, which keeps it apart from a real duration of
        // zero; the two source starts fall back to 0.0.
        fields.viewDuration = xml->getDoubleAttribute ("standaloneClipViewDuration", -1.0);
        fields.resultSourceStart = xml->getDoubleAttribute ("standaloneResultSourceStart");
        fields.liveBlend = (float) xml->getDoubleAttribute ("standaloneClipBlend");
        // Cleared first, so a block without startSeconds removes the start of the clip held
        // before. The sample count is then made at the current rate: 2.0 seconds gives 88200 at
        // 44100 Hz, but 0 while the rate is 0.
        fields.takeStart.reset();
        if (xml->hasAttribute ("startSeconds"))
            setTakeStart (positionAt (xml->getDoubleAttribute ("startSeconds")));
        // As the real processor's restore, the session values come from the block too.
        session = {};
    }

    bool isClipTransfer() const noexcept override { return transfer; }
    void setClipTransfer (bool on) noexcept override { transfer = on; }
    ClipFields getClipFields() const override { return fields; }

    ClipAudio getClipAudio() const override
    {
        // Points into the fake's own buffers instead of copying them, so the next setClipAudio,
        // holdTake or resetToEmptyClip changes what the caller sees. Each of those also raises the
        // revision. The result pointer is null when there is no result.
        return { &recorded, recorded.getNumSamples(), hasResult ? &result : nullptr, revision };
    }

    uint64_t setClipAudio (const juce::AudioBuffer<float>& original, const juce::AudioBuffer<float>& processed) override
    {
        recorded = original;
        result = processed;
        // An empty processed buffer means the clip has no result, and getClipAudio then reports
        // null for it.
        hasResult = processed.getNumSamples() > 0;
        return ++revision;
    }

    // Changes the range inside the source and leaves takeStart and takeEnd alone; placeCurrentClip
    // is the one that moves the clip in time.
    void setClipRange (double sourceStart, double viewDuration, double resultSourceStart, double duration) override
    {
        fields.sourceStart = sourceStart;
        fields.viewDuration = viewDuration;
        fields.resultSourceStart = resultSourceStart;
        clipDuration = duration;
    }

    void setRecordingFilePaths (const juce::String& user, const juce::String& processed) override
    {
        fields.userRecordingFilePath = user;
        fields.processedRecordingFilePath = processed;
    }

    void setTakeStart (const Position& position) override { fields.takeStart = position; }
    void placeCurrentClip (double sourceStart, double viewDuration, double startSeconds, double endSeconds) override
    {
        fields.sourceStart = sourceStart;
        fields.viewDuration = viewDuration;
        fields.takeStart = positionAt (startSeconds);
        takeEnd = positionAt (endSeconds);
        // The duration follows from the two times: a clip from 2.0 to 5.5 lasts 3.5 seconds. The
        // result's source start is left as it was.
        clipDuration = endSeconds - startSeconds;
    }
    void resetToEmptyClip() override
    {
        // Counted before it is used in the id, so the first reset gives "empty1" and a later one
        // never repeats it.
        ++emptyResets;
        // Wipes the id too, so the new one has to be set after this line. The workspace document
        // is not cleared.
        fields = {};
        fields.clipId = "empty" + juce::String (emptyResets);
        takeEnd.reset();
        recorded = {};
        result = {};
        hasResult = false;
        clipDuration = 0.0;
        // Goes up instead of back to zero, so a reader holding an older revision notices that the
        // audio changed.
        ++revision;
    }
    void closeOpenWorkspaceEdit() override { ++editsClosed; }
    // Leaves playing false just as pauseTimelinePlayback does; the separate counters are what let
    // a test tell a stop from a pause.
    void stopPlayback() override
    {
        playing = false;
        ++stops;
    }
    // Records the step without touching the clip fields, so a test must not expect the new
    // settings in getClipFields afterwards.
    void applyClipSnapshot (const juce::var& from, const juce::var& to) override { snapshotsApplied.push_back ({ from, to, {} }); }
    SessionValues getSessionValues() const override { return session; }
    void restoreSessionValues (const SessionValues& values) override { session = values; }
    juce::var getClipHistory() const override { return clipHistory; }
    // Takes the value as already merged and replaces the old history whole, noting which clip it
    // was said to belong to.
    void mergeClipHistory (const juce::var& merged, const juce::String& clipId) override
    {
        clipHistory = merged;
        historyClipId = clipId;
    }
    JobStage getJobStage() const override { return job; }
    void showClipJob (const JobStage& stage) override { job = stage; }
    void clearClipJob() override
    {
        job = {};
        ++jobsCleared;
    }
    bool isTimelinePlaying() const noexcept override { return playing; }
    void requestGainReset() noexcept override { gainReset = true; }

    // Ignores the argument: the answer is tuningReady, whichever way the caller asks.
    bool isTuningReady (bool) const override { return tuningReady; }
    void setSourceTunedTake (std::shared_ptr<const juce::AudioBuffer<float>> tuned) override { sourceTuned = std::move (tuned); }
    void setGlobalTuning (const SourceTuningSettings& tuning) override { globalTuning = tuning; }
    void setClipTuning (float strength, int key, const juce::String& scale) override
    {
        fields.tuningAmount = strength;
        fields.tuningKey = key;
        fields.tuningScale = scale;
    }
    void pauseTimelinePlayback() override
    {
        playing = false;
        ++pauses;
    }
    void resumeTimelinePlayback() override
    {
        playing = true;
        ++restarts;
    }
    void refreshTimelineViews() override {}
    void showSwitchedClip() override { ++switchedClipShows; }

    // A clip processor is another fake, restored from the clip's state.
    std::unique_ptr<TimelineProcessor> makeClipProcessor (const juce::MemoryBlock& state) override
    {
        // Counts requests, not successes, so a refused state still shows up here.
        ++clipProcessorsAsked;
        // Checked here because setStateInformation ignores a bad block silently; without this the
        // caller would get a blank clip processor instead of null.
        if (readBinaryXml (state) == nullptr)
            return {};
        auto clip = std::make_unique<FakeTimelineProcessor>();
        // A new clip processor has no rate until setClipProcessorRate gives it one. With 0 in
        // place before the restore, its take start holds the right seconds but sample 0, and
        // setting the rate later does not recompute it.
        clip->rate = 0.0;
        clip->setStateInformation (state.getData(), (int) state.getSize());
        shareAccountContext (*clip, true);
        // Called last, when the clip has its state and its account link. If the callback throws,
        // the unique_ptr frees the clip on the way out, which also fires that clip's onDestroyed
        // when one was set.
        if (onClipProcessor)
            onClipProcessor (*clip);
        return clip;
    }
    void shareAccountContext (TimelineProcessor& clip, bool) override
    {
        // The interface has no place for the link, so it is stored only when the other side is a
        // fake too; any other processor is left untouched.
        if (auto* fake = dynamic_cast<FakeTimelineProcessor*> (&clip))
            fake->accountOf = this;
    }
    void setClipProcessorRate (double sampleRate) override
    {
        rate = sampleRate;
        // Stays 0 until this call, so a test can tell whether a clip processor was ever given a
        // rate.
        blockSize = 512;
    }
    void setStandaloneClip (bool on) override { standaloneClip = on; }
    void recordClipJobs (const juce::var& jobs, const juce::var& localResult) override
    {
        recordedJobs.push_back (jobs);
        recordedResults.push_back (localResult);
    }

    TakeState getTakeState() const noexcept override { return take; }
    bool hasClipActivity() const override { return activity; }
    HostTimelineSnapshot getTimelineTransport() const override { return transport; }
    juce::File getDocumentsFolder() const override { return documents; }
    void notifyHostStateChanged() override { ++hostNotices; }
    JobEditorView* getJobEditorView() const override { return editor; }
    void pollBackingTrackImport() override { ++backingPolls; }
    void mirrorClipProcessorJob (TimelineProcessor& clip) override
    {
        job = clip.getJobStage();
        ++mirrors;
    }
    bool isJobWorkPending() const override { return workPending; }
    juce::var getResultSummary() const override { return summary; }

    VocalLaneSettings getVocalLaneSettings() const override { return vocalLane; }
    std::shared_ptr<const BackingTrackData> getBackingTrack() const override { return backingTrack; }
    float getBackingTrackVolume() const noexcept override { return backingVolume; }

    std::optional<int64_t> getTakeStartSample() const noexcept override
    {
        // No take start and a start at sample 0 are different answers: the first is nullopt. The
        // fallback of 0 covers a position that was set without a sample count.
        if (! fields.takeStart.has_value())
            return std::nullopt;
        return fields.takeStart->getTimeInSamples().orFallback (0);
    }

    PlayheadBlock takePlayheadBlock() noexcept override
    {
        auto block = playhead;
        // The exchange reads and clears the request in one step, so a request made from another
        // thread is not lost between the two. Two requests before one call give a single reset,
        // and the following block reports none.
        block.gainResetRequested = gainReset.exchange (false);
        return block;
    }

    // A position at the given second, in seconds and in samples at this rate.
    Position positionAt (double seconds) const
    {
        // Samples are rounded to the nearest, not cut: at 44100 Hz, 0.00002 seconds is 0.882
        // samples and becomes 1.
        Position position;
        position.setTimeInSeconds (seconds);
        position.setTimeInSamples (std::llround (seconds * rate.load()));
        return position;
    }

    // A new clip in the processor: a fresh id and a take of audio.
    void holdTake (const juce::String& clipId, juce::AudioBuffer<float> audio, std::optional<double> startSeconds)
    {
        // Replaces the id, the start and the audio but keeps the paths, the source range and the
        // workspace. A test that wants none of the old clip's settings calls resetToEmptyClip
        // first.
        fields.clipId = clipId;
        fields.takeStart.reset();
        if (startSeconds.has_value())
            fields.takeStart = positionAt (*startSeconds);
        recorded = std::move (audio);
        result = {};
        hasResult = false;
        ++revision;
    }

    juce::CriticalSection lock;
    std::shared_ptr<WorkspaceUndoHistory> history = std::make_shared<WorkspaceUndoHistory>();
    SourceTuningSettings globalTuning;
    bool bypassed = false;
    // Changing it does not touch positions already made; they keep the sample count of the rate
    // they were built at.
    std::atomic<double> rate { 44100.0 };
    PlayheadBlock playhead;
    std::atomic<bool> gainReset { false };
    std::function<void()> onDestroyed;
    // Sees every clip processor made, as a restored job would start in it (and may throw).
    std::function<void (FakeTimelineProcessor&)> onClipProcessor;

    bool primary = false, takeInProgress = false, playing = false, transfer = false, restoredWithTransfer = false;
    ClipFields fields;
    juce::String voice, notice;
    juce::AudioBuffer<float> recorded, result;
    bool hasResult = false;
    uint64_t revision = 0;
    double clipDuration = 0.0;
    SessionValues session;
    juce::var clipHistory;
    juce::String historyClipId;
    JobStage job;
    int jobsCleared = 0, statesSaved = 0, statesRestored = 0;
    std::vector<ListChange> listChanges;
    juce::StringArray pathsRestored;

    bool tuningReady = true, standaloneClip = false;
    std::shared_ptr<const juce::AudioBuffer<float>> sourceTuned;
    std::optional<Position> takeEnd;
    std::vector<ListChange> snapshotsApplied;   // from, to of each clip-settings step given to the processor
    int emptyResets = 0, editsClosed = 0, stops = 0;
    int pauses = 0, restarts = 0, clipProcessorsAsked = 0, blockSize = 0;
    // A plain pointer that owns nothing, so it is good only while the fake it names is alive.
    const FakeTimelineProcessor* accountOf = nullptr;   // whose account a clip processor acts with
    std::vector<juce::var> recordedJobs, recordedResults;

    juce::var workspace;                 // the clip record's document, as its state carries it
    TakeState take;
    bool activity = false, workPending = false;
    HostTimelineSnapshot transport;
    juce::File documents;                // none: clip audio cannot be written
    JobEditorView* editor = nullptr;
    juce::var summary;
    int hostNotices = 0, backingPolls = 0, mirrors = 0, switchedClipShows = 0;
    VocalLaneSettings vocalLane;
    std::shared_ptr<const BackingTrackData> backingTrack;
    float backingVolume = 1.0f;
};

using SharedAudio = std::shared_ptr<juce::AudioBuffer<float>>;

// A buffer of one value on every channel.
inline SharedAudio constantAudio (int channels, int length, float value)
{
    return std::make_shared<juce::AudioBuffer<float>> (constantBuffer (channels, length, value));
}

// A buffer whose samples tell their own index: sample i reads (i % 1000) / 1000 + offset.
inline SharedAudio indexedAudio (int channels, int length, float offset = 0.0f)
{
    // Channels are alike, and the pattern repeats every 1000 samples: sample 1234 reads 0.234, as
    // sample 234 does. A shift by a whole multiple of 1000 therefore cannot be seen, and an offset
    // is what sets two buffers apart.
    auto audio = std::make_shared<juce::AudioBuffer<float>> (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            audio->setSample (c, i, (float) (i % 1000) / 1000.0f + offset);
    return audio;
}

// A visible clip placed on the timeline, its audio at the given rate.
inline TimelineClip& placeClip (CapturedClipTimeline& timeline, double start, double duration, SharedAudio original,
                                SharedAudio processed, float blend = 1.0f, double rate = 44100.0)
{
    // The id comes from the number of clips before this one joins, so the first is "clip1". The
    // timeline takes ownership, and the returned reference lasts no longer than the clip stays in
    // it. The audio is shared, so samples the test changes later change in the clip as well.
    auto record = std::make_unique<TimelineClip>();
    record->id = "clip" + juce::String (timeline.getClips().size() + 1);
    record->placed = true;
    record->start = start;
    record->duration = duration;
    record->sampleRate = rate;
    record->original = std::move (original);
    record->processed = std::move (processed);
    record->blend = blend;
    return timeline.addClip (std::move (record));
}
} // namespace qorm::test
