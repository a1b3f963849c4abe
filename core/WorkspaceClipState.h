#pragma once

#include "core/SourceTuningSettings.h"

#include <juce_core/juce_core.h>

namespace qorm
{
// The record of the clip one processor is bound to: identity, processing choices,
// jobs, local clips and results, the chosen result, the page's presentation and one
// pending clip replacement. Written from many threads at once, so one re-entrant lock
// guards every field for the whole of every operation; settings are normalised when
// stored, and every JSON value handed out is a deep copy.
class WorkspaceClipState
{
public:
    WorkspaceClipState();
    ~WorkspaceClipState();

    WorkspaceClipState (const WorkspaceClipState&) = delete;
    WorkspaceClipState& operator= (const WorkspaceClipState&) = delete;

    // The record's lock, for records that must change together with it (the
    // processing history's jobs). Re-entrant.
    const juce::CriticalSection& getLock() const noexcept { return lock; }

    //==============================================================================
    // Accessors: copies made under the lock; nothing is normalised on the way out.
    juce::String clipId() const;
    juce::String processingMode() const;
    juce::var presentation() const;
    juce::var modelReference() const;
    juce::var clone() const;
    juce::var choir() const;
    juce::var group() const;
    juce::var harmonyStack() const;
    juce::var cleanup() const;
    juce::var inheritedJobs() const;

    // The fallback while "configured" is unset (a stored form without it).
    bool isConfigured (bool fallback) const;
    bool ownsJob (const juce::var& job) const;

    // Writes the source cleanup, and the mode with its quote only when a mode is set.
    void writeSourceCleanup (const juce::var& target) const;
    void writeQuality (const juce::var& target) const;

    //==============================================================================
    // Setters: each stores what its normaliser makes of the value.
    void setModelReference (const juce::var& value);
    void setQuality (const juce::var& selection);
    void setHarmonyStack (const juce::var& value);
    void setCleanup (const juce::var& value);
    // Also sets the mode ("clean_only" or none) and drops the recorded-vocal quote.
    void setSourceCleanup (const juce::var& value, bool cleanOnly);
    void setProcessingMode (const juce::String& mode);
    void setRecordedVocalQuote (const juce::var& value);
    void setGroup (const juce::var& value);
    void setClone (const juce::var& value);
    void setChoir (const juce::var& value);
    void setConfigured (bool configured);

    // Stores the page's presentation when it names this clip and its JSON text is at
    // most 65536 bytes; anything else is dropped silently.
    void setPresentation (const juce::var& presentation);

    // A new clip takes over: fresh id, per-run fields cleared, the setup kept or
    // dropped. Lists and the pending replacement stay.
    void resetForNewClip (bool keepSetup);

    //==============================================================================
    // The pending replacement: one request, waiting for the page's confirmation, to
    // replace the clip. Its source file is deleted with it only when the request owns
    // the file and the file lies in the program's temporary folder.
    void setPendingReplacement (const juce::String& targetClipId, const juce::File& sourcePath, bool ownsSourceFile,
                                const juce::String& name, const juce::String& kind, const juce::var& payload);
    void clearPendingReplacement (bool keepSourceFile);
    // True only for the stored request's id while the record is bound to the clip the
    // request was made for.
    bool isPendingReplacement (const juce::String& requestId) const;
    juce::String pendingReplacementClipId() const;
    juce::File pendingReplacementPath() const;
    juce::var pendingReplacementPayload() const;
    // {"id", "kind", "name"} of the waiting request; void when none waits.
    juce::var currentActivity() const;

    //==============================================================================
    // Jobs.
    // Records a service job document (revision-aware; newest first; at most 100).
    void recordJob (const juce::var& job);
    // Takes a page of the service's job history; without append the earlier pages go.
    void mergeServiceJobs (const juce::var& jobs, bool append);
    juce::String latestSucceededVoice() const;
    // The adopted result's settings, else those of the clip's latest succeeded job.
    juce::var currentResultSettings() const;
    juce::String findJobIdForResultPath (const juce::String& path) const;   // test seam

    //==============================================================================
    // Local clips and results.
    void rememberLocalClip (const juce::var& entry);
    juce::var findLocalClip (const juce::String& id) const;
    void rememberLocalResult (const juce::var& entry);
    juce::var findLocalResult (const juce::String& jobId) const;
    // Re-points the entries of a result file that has moved.
    void setResultPath (const juce::String& jobId, const juce::String& previousPath, const juce::String& newPath);
    // The job's local result, else the description of its clip rewritten with the
    // job's choices; null when the job or its clip is unknown. The second form looks
    // the job up in the caller's list instead of the record's.
    juce::var resolveJobResult (const juce::String& jobId, const juce::var& currentClip) const;
    juce::var resolveJobResult (const juce::String& jobId, const juce::var& currentClip, const juce::var& jobs) const;

    //==============================================================================
    // Results.
    void setResultSettings (const juce::var& settings);
    void adoptJobResult (const juce::String& jobId, const juce::var& result);
    bool matchesLastResult (const juce::String& voice, double transpose, double timing,
                            const SourceTuningSettings& tuning) const;

    //==============================================================================
    // Documents.
    juce::var toJson() const;                // the page's clip object
    juce::var toJsonWithLocalHistory() const; // the stored form
    juce::var selectionJson() const;         // the undo snapshot
    juce::var resultSummary() const;
    void restore (const juce::var& stored);
    void restoreSelection (const juce::var& snapshot);
    void applyClipDescriptor (const juce::var& descriptor);

private:
    struct PendingReplacement
    {
        juce::String requestId, ownerClipId, targetClipId, name, kind;
        juce::var payload;
        juce::File sourcePath;
        bool ownsSourceFile = false;
    };

    juce::var jobsForClip() const;
    void writeSelectionMembers (const juce::var& target) const;
    // The processing choices of a stored form, snapshot or clip descriptor, normalised.
    void loadSetup (const juce::var& source);
    juce::var resolveJobResultIn (const juce::String& jobId, const juce::var& currentClip, const juce::var& jobs) const;

    juce::CriticalSection lock;

    juce::String clipIdValue;
    juce::String preserveSetupFromClipId;
    juce::String resultJobId;
    juce::var inheritedHistoryJobs;
    juce::Array<juce::var> jobs;
    juce::Array<juce::var> serviceJobs;
    juce::Array<juce::var> localClips;
    juce::Array<juce::var> localResults;
    juce::var configured;
    juce::var cloneValue;
    juce::var modelReferenceValue;
    juce::var choirValue;
    juce::var groupValue;
    juce::var harmonyStackValue;
    juce::var cleanupValue;
    juce::var sourceCleanup;
    juce::var recordedVocalQuote;
    juce::var quality;
    juce::String processingModeValue;
    juce::var resultVoice;
    juce::var resultSettings;
    juce::var presentationValue;
    PendingReplacement pending;
};

// The name of the operation behind the clip's result ("Clone", "Choir Builder" or the
// voice); the fallback voice label serves when no job succeeded.
juce::String operationDisplayName (const WorkspaceClipState& state, const juce::String& fallback);
} // namespace qorm
