// The processor's whole state as one block: JUCE's XML-to-binary form of the
// parameter tree "savedParams" with the take, session, clip, workspace and cloud-job
// properties, the capture positions and the clip timeline. Hosts, the session archive
// and the clip timeline store it; restoring first stops everything of the state before.
#include "processor/AudioPluginAudioProcessor.h"

#include "ara/LocalResultRecord.h"
#include "ara/plugin/AraClipSynchronizer.h"
#include "cloud/UploadThread.h"
#include "core/BinaryXml.h"
#include "core/ClipRecordValues.h"
#include "core/JobErrorTexts.h"
#include "core/JsonValues.h"
#include "processor/ClipFileDecoding.h"

#include <algorithm>
#include <cmath>

namespace qorm
{
namespace
{
// Counted on the stored JSON text before it is parsed; restoreClipSettings passes over a longer
// one.
constexpr int maxPortraitCharacters = 132000;
// Upper bound for restored positions. At 192000 Hz it comes to 1.92e12 samples, far inside the
// range of int64_t.
constexpr double maxTimelineSeconds = 10000000.0;

const juce::Identifier capturedClipsType ("capturedClips");
const juce::Identifier startPosType ("startPos");
const juce::Identifier endPosType ("endPos");

// The properties only a primary standalone instance writes.
const char* const standaloneOnlyProperties[] = { "standaloneSessionTempo", "standaloneTimelinePosition", "standaloneTimelineCue",
                                                 "standaloneTimelineCueFollows", "standaloneTimelineCuePending" };

// No credential ever travels with a project or a session file.
const char* const credentialKeys[] = { "access_token", "accessToken", "session_token", "sessionToken", "refresh_token",
                                       "refreshToken", "device_token", "deviceToken" };

// A copy of the value's structure without those keys; texts are shared, not copied.
juce::var withoutCredentials (const juce::var& value)
{
    // Objects and arrays are rebuilt level by level, so a listed key is dropped at whatever depth
    // it occurs. Names are compared exactly, including case.
    if (auto* object = value.getDynamicObject())
    {
        auto copy = new juce::DynamicObject();
        for (const auto& property : object->getProperties())
            if (std::none_of (std::begin (credentialKeys), std::end (credentialKeys),
                              [&property] (const char* key) { return property.name.toString() == key; }))
                copy->setProperty (property.name, withoutCredentials (property.value));
        return juce::var (copy);
    }
    if (auto* array = value.getArray())
    {
        juce::Array<juce::var> copy;
        copy.ensureStorageAllocated (array->size());
        for (const auto& element : *array)
            copy.add (withoutCredentials (element));
        return copy;
    }
    // Plain values go back as they are; a credential is recognised by its key, not by its content.
    return value;
}

// The common way to write JSON properties in this state, so the credential filter covers each of
// them. "true" puts the text on one line.
juce::String jsonText (const juce::var& value) { return juce::JSON::toString (withoutCredentials (value), true); }

// The fallback is itself JSON text and goes through the same parser as a stored value, so a
// missing property and a stored default give the same result.
juce::var parsedProperty (const juce::ValueTree& tree, const juce::Identifier& name, const char* fallback = "null")
{
    return parseJsonDocument (tree.getProperty (name, fallback).toString());
}

// The fallback is for a missing property. One that is present but holds no number converts to 0,
// so callers still check the range where it matters.
double numberProperty (const juce::ValueTree& tree, const juce::Identifier& name, double fallback)
{
    return tree.hasProperty (name) ? (double) tree.getProperty (name) : fallback;
}

bool boolProperty (const juce::ValueTree& tree, const juce::Identifier& name, bool fallback)
{
    return tree.hasProperty (name) ? (bool) tree.getProperty (name) : fallback;
}

juce::String textProperty (const juce::ValueTree& tree, const juce::Identifier& name)
{
    return tree.getProperty (name).toString();
}

// The tree is passed by value, yet a ValueTree is a handle to shared data, so the caller's child
// receives the properties.
void writePosition (juce::ValueTree child, const juce::AudioPlayHead::PositionInfo& position)
{
    const auto signature = position.getTimeSignature().orFallback (juce::AudioPlayHead::TimeSignature {});
    const auto loop = position.getLoopPoints().orFallback (juce::AudioPlayHead::LoopPoints {});
    // Written even when the host gave no tempo. setStateInformation takes the presence of "bpm" as
    // the sign that a position child is filled.
    child.setProperty ("bpm", position.getBpm().orFallback (120.0), nullptr);
    child.setProperty ("timeSigNumerator", signature.numerator, nullptr);
    child.setProperty ("timeSigDenominator", signature.denominator, nullptr);
    // An unknown time is stored as absent, not as 0, and a value left from an earlier position is
    // removed. The restore draws conclusions from which of the two times is there.
    if (const auto samples = position.getTimeInSamples())
        child.setProperty ("timeInSamples", (juce::int64) *samples, nullptr);
    else
        child.removeProperty ("timeInSamples", nullptr);
    if (const auto seconds = position.getTimeInSeconds())
        child.setProperty ("timeInSeconds", *seconds, nullptr);
    else
        child.removeProperty ("timeInSeconds", nullptr);
    child.setProperty ("editOriginTime", position.getEditOriginTime().orFallback (0.0), nullptr);
    child.setProperty ("ppqPosition", position.getPpqPosition().orFallback (0.0), nullptr);
    child.setProperty ("ppqPositionOfLastBarStart", position.getPpqPositionOfLastBarStart().orFallback (0.0), nullptr);
    child.setProperty ("ppqLoopStart", loop.ppqStart, nullptr);
    child.setProperty ("ppqLoopEnd", loop.ppqEnd, nullptr);
    child.setProperty ("isPlaying", position.getIsPlaying(), nullptr);
    child.setProperty ("isRecording", position.getIsRecording(), nullptr);
    child.setProperty ("isLooping", position.getIsLooping(), nullptr);
}

juce::AudioPlayHead::PositionInfo readPosition (const juce::ValueTree& child)
{
    // The counterpart of writePosition, with the same defaults. The two times stay unset when
    // their property is missing, so that unknown survives a save and reload.
    juce::AudioPlayHead::PositionInfo position;
    position.setBpm (numberProperty (child, "bpm", 120.0));
    position.setTimeSignature (juce::AudioPlayHead::TimeSignature { (int) child.getProperty ("timeSigNumerator", 4),
                                                                     (int) child.getProperty ("timeSigDenominator", 4) });
    if (child.hasProperty ("timeInSamples"))
        position.setTimeInSamples ((juce::int64) child.getProperty ("timeInSamples"));
    if (child.hasProperty ("timeInSeconds"))
        position.setTimeInSeconds ((double) child.getProperty ("timeInSeconds"));
    position.setEditOriginTime (numberProperty (child, "editOriginTime", 0.0));
    position.setPpqPosition (numberProperty (child, "ppqPosition", 0.0));
    position.setPpqPositionOfLastBarStart (numberProperty (child, "ppqPositionOfLastBarStart", 0.0));
    position.setLoopPoints (juce::AudioPlayHead::LoopPoints { numberProperty (child, "ppqLoopStart", 0.0),
                                                              numberProperty (child, "ppqLoopEnd", 0.0) });
    position.setIsPlaying (boolProperty (child, "isPlaying", false));
    position.setIsRecording (boolProperty (child, "isRecording", false));
    position.setIsLooping (boolProperty (child, "isLooping", false));
    return position;
}

// A job's settings as the resume reads them: through a record of their own, so they
// come back in the form finished results are stored in.
juce::var normalisedJobSettings (const juce::var& settings)
{
    // Void for anything but an object, which restoreSavedCloudJob takes as the cue to look the
    // settings up in the job list.
    if (! isJsonObject (settings))
        return {};
    WorkspaceClipState scratch;
    scratch.setResultSettings (settings);
    return scratch.currentResultSettings();
}

// 0.0 stands for a rate that could not be found, whether the path is empty or relative, the file
// is gone or no format reads it.
double fileSampleRate (juce::AudioFormatManager& formats, const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || ! juce::File (path).existsAsFile())
        return 0.0;
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (path)));
    return reader != nullptr ? reader->sampleRate : 0.0;
}
} // namespace

//==============================================================================
void AudioPluginAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // A capture that has stopped but was not collected is finished first, so its take is part of
    // the state being written.
    if (takeFlags.captureStopped.load() != 0)
        finishRecordedTake();

    // The timeline is saved before the locks are taken, and merely its finished tree is added
    // under them. A clip transfer carries no timeline.
    const bool transfer = isClipTransfer();
    juce::ValueTree timelineTree;
    if (! transfer && usesClipTimeline())
    {
        ensureCapturedClipTimeline();
        if (capturedClipTimeline != nullptr)
            timelineTree = capturedClipTimeline->saveState();
    }

    juce::ValueTree copy;
    {
        // The processor lock before the job lock, as everywhere; both only while the
        // fields are read.
        const juce::ScopedLock lock (processorLock);
        const juce::ScopedLock job (jobLock);
        // This copy also holds what the last restore brought in, because replaceState keeps the
        // whole tree and not just the parameters. Hence the removal of leftovers here and below.
        copy = parameters.copyState();
        copy.removeChild (copy.getChildWithName (capturedClipsType), nullptr);
        if (timelineTree.isValid())
            copy.appendChild (timelineTree, nullptr);

        // A transfer describes one clip, so it leaves out the tempo, position and cue of the
        // standalone session.
        const bool standalone = isPrimaryStandaloneProcessor (*this) && ! transfer;
        // A primary instance whose wrapper is not known and which has no other role yet. Its copy
        // keeps whatever notice it already carries, as the "processingNotice" branch below is
        // skipped.
        const bool undefinedPrimary = ! secondary && ! hasKnownWrapper() && ! isBoundToARA() && ! timelineClip;
        const auto rate = clipPositionRate.load();
        auto set = [&copy] (const char* name, const juce::var& value) { copy.setProperty (name, value, nullptr); };

        {
            // The two paths have their own lock, taken innermost and released before the other
            // fields are read.
            const juce::ScopedLock text (takeTextLock);
            set ("userRecordingFilePath", userRecordingFilePath);
            set ("processedRecordingFilePath", processedRecordingFilePath);
        }
        set ("workspaceImportedAudio", workspaceImportedAudio.load());
        set ("clipPositionSampleRate", rate);
        set ("standalonePlaybackVolume", (double) masterVolume.load());
        const auto lane = getVocalLaneSettings();
        set ("standaloneBackingTrack", jsonText (backingState));
        set ("standaloneVocalLane", jsonText (lane.toJson()));
        if (standalone)
            set ("standaloneSessionTempo", lane.tempo);
        set ("standaloneGlobalTuning", (double) globalTuningStrength);
        set ("standaloneClipTuning", (double) clipTuningStrength);
        set ("standaloneClipSourceStart", clipSourceStart);
        set ("standaloneClipViewDuration", clipViewDuration);
        set ("standaloneResultSourceStart", resultSourceStart);
        // Whether the result's range and blend were taken over, so a reload does it once.
        set ("resultRangeApplied", resultRangeApplied.load());
        set ("standaloneGlobalTuningKey", globalTuningKey);
        set ("standaloneGlobalTuningScale", globalTuningScale);
        set ("standaloneClipTuningKey", clipTuningKey);
        set ("standaloneClipTuningScale", clipTuningScale);
        if (standalone)
        {
            // Positions go out in seconds, so they survive a change of sample rate: 441000 samples
            // at 44100 Hz are stored as 10. A negative position is stored as 0.
            const auto position = timelinePosition.load();
            set ("standaloneTimelinePosition", position > 0 ? (double) position / rate : 0.0);
            set ("standaloneTimelineCue", (double) timelineCue.load() / rate);
            set ("standaloneTimelineCueFollows", cueFollowsPlayback.load());
            set ("standaloneTimelineCuePending", cuePending.load());
        }
        else
        {
            // A project instance may have been loaded from a standalone state, and the copied tree
            // would otherwise pass these entries on.
            for (const auto* name : standaloneOnlyProperties)
                copy.removeProperty (name, nullptr);
        }
        set ("libraryPreviewThroughDaw", libraryPreviewThroughDaw);
        set ("recordOverExistingClips", recordOverExistingClips);
        if (isInteractiveInstance())
            set ("araTimelineView", jsonText (getTimelineView()));
        if (! undefinedPrimary)
        {
            const auto notice = getProcessingNotice();
            // The message about a file that is too long is not carried into the next session; an
            // empty text takes its place.
            set ("processingNotice", isFileTooLongMessage (notice) ? juce::String() : notice);
        }
        set ("standaloneClipBlend", (double) playbackBlend.load());
        const auto voiceName = getVoice();
        set ("voice", voiceName);
        set ("cps", cps);
        // Runs before "workspace" and "processedFileRecovery" are written, because it may attach a
        // result to the clip and fill the recovery record. Later, those changes would be absent
        // from this state. Both locks are held here, and jobLock is entered again inside.
        syncActiveClipResult();
        set ("workspace", jsonText (clipState.toJsonWithLocalHistory()));
        juce::var portrait;
        // Without a succeeded voice or processed audio there is no result to picture, and JSON
        // null is stored.
        if (clipState.latestSucceededVoice().isNotEmpty() || hasProcessedAudio.load())
            portrait = portraitCache->portraitJson (operationDisplayName (clipState, voiceName));
        set ("resultPortrait", jsonText (portrait));
        set ("processedFileRecovery", jsonText (processedFileRecovery));
        set ("cloneLocalReferences", jsonText (cloneReferences.toJson()));
        // These entries identify a job that may still be running; restoreSavedCloudJob reads them
        // back and decides whether it can be resumed.
        set ("cloudJobId", savedJob.jobId);
        set ("cloudJobKey", savedJob.requestKey);
        set ("cloudJobFingerprint", savedJob.fingerprint);
        set ("cloudJobTransportFlac", savedJob.transportFlac);
        set ("cloudJobSettings", jsonText (savedJob.settings));
        set ("cloudJobClipId", cloudJobClipId);
        set ("cloudJobAccount", cloudJobAccount);
        set ("cloudJobStartedAt", cloudJobStartedAt);
        set ("cloudJobCancelPending", cloudJob.cancelPending.load());
    }

    // The two ends of the capture range become children of the tree, one type each.
    for (const auto& [type, position] : { std::pair { startPosType, startPos }, std::pair { endPosType, endPos } })
    {
        if (! position.has_value())
            continue;
        // A child from an earlier restore is updated in place. Appending another would leave two
        // of the same type, and a reader asking by type gets the first, older one.
        auto child = copy.getChildWithName (type);
        if (! child.isValid())
        {
            child = juce::ValueTree (type);
            copy.appendChild (child, nullptr);
        }
        writePosition (child, *position);
    }

    if (const auto xml = copy.createXml())
        copyXmlToBinary (*xml, destData);
}

void AudioPluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A transfer loads a clip into a helper instance, so the steps that concern the session are
    // skipped throughout this method.
    const bool transfer = isClipTransfer();
    if (! transfer)
        setInputMonitoring (false);

    // Our reader, not JUCE's: a damaged or hostile project must not read past the block
    // or recurse the host's stack away.
    juce::String refusal;
    // The size is tested as a signed number before the cast; a negative one would otherwise turn
    // into a huge length.
    const auto xml = data != nullptr && sizeInBytes > 0 ? readBinaryXml (data, (size_t) sizeInBytes, &refusal) : nullptr;
    // Up to here little has changed: the refusal leaves parameters, audio and jobs as they were.
    // Past this point the old state is taken apart.
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
    {
        // The state in use stays; the reason is kept for a diagnostic report.
        lastDiagnostic = "setStateInformation(): " + (refusal.isNotEmpty() ? refusal : juce::String ("not a QORM state."));
        return;
    }

    {
        const juce::ScopedLock lock (processorLock);
        openEdit = {};
    }
    // Blocks leave the capture range alone until it has been read again.
    positionsChanging.store (1);
    // A block that began before the mark was set may still be reading the range, so wait until it
    // has ended.
    waitForAudioThread();
    if (! transfer && ! isBoundToARA())
        resetWorkspaceHistory();
    // A clip record the synchroniser loads is the same clip: the page stays.
    const bool loadingClip = clipSynchronizer != nullptr && clipSynchronizer->isLoadingClipState();
    if (! loadingClip)
        ++workspaceViewGeneration;
    // Must come before stopPreviousStateWork, which clears the capture flags and drops the spools
    // that a finished take may still need.
    finishRecordedTake();
    stopPreviousStateWork();
    if (clipSynchronizer != nullptr)
        clipSynchronizer->resetAfterStateLoad();

    auto tree = juce::ValueTree::fromXml (*xml);
    // Detached before replaceState, so the timeline does not become part of the parameter tree. It
    // is loaded at the very end, when the clip itself stands.
    auto timelineTree = tree.getChildWithName (capturedClipsType);
    if (timelineTree.isValid())
        tree.removeChild (timelineTree, nullptr);
    if (! loadingClip)
        setTimelineView (parsedProperty (tree, "araTimelineView"));

    // Older blocks: a "mute" entry, or no "blend" entry at all.
    {
        auto muteEntry = tree.getChildWithProperty ("id", "mute");
        const bool muted = muteEntry.isValid() && (double) muteEntry.getProperty ("value", 0.0) >= 0.5;
        auto blendEntry = tree.getChildWithProperty ("id", "blend");
        if (! blendEntry.isValid())
        {
            blendEntry = juce::ValueTree ("PARAM");
            blendEntry.setProperty ("id", "blend", nullptr);
            // A block without a "blend" parameter takes the separately stored blend, and full
            // blend, 1.0, when that is missing too.
            blendEntry.setProperty ("value", numberProperty (tree, "standaloneClipBlend", 1.0), nullptr);
            tree.appendChild (blendEntry, nullptr);
        }
        // An old mute of 0.5 or more overrides a blend of any value, since a blend of 0 now
        // expresses muting.
        if (muted)
            blendEntry.setProperty ("value", 0.0, nullptr);
        if (muteEntry.isValid())
            tree.removeChild (muteEntry, nullptr);
        // The value is cleaned before replaceState reaches the parameter: 1.7 becomes 1.0, -0.2
        // becomes 0.0 and a non-finite number becomes 1.0.
        const auto blend = (double) blendEntry.getProperty ("value", 1.0);
        blendEntry.setProperty ("value", std::isfinite (blend) ? juce::jlimit (0.0, 1.0, blend) : 1.0, nullptr);
    }

    parameters.replaceState (tree);
    // Read back from the parameter, so playbackBlend follows the value the parameter really took.
    // Muting is then derived from it.
    const auto blend = parameters.getRawParameterValue ("blend")->load();
    playbackBlend.store (std::isfinite (blend) ? juce::jlimit (0.0f, 1.0f, blend) : 1.0f);
    processedMuted.store (playbackBlend.load() <= 0.0f);
    refreshRequested.store (1);
    stopPlayback();

    // The rest of the restore reads this copy, so changes to the live tree by the setters below do
    // not alter what is being restored.
    const auto saved = parameters.state.createCopy();
    const auto userPath = textProperty (saved, "userRecordingFilePath");
    const auto processedPath = textProperty (saved, "processedRecordingFilePath");

    // Decoded before anything the audio thread reads is touched.
    const auto rate = clipPositionRate.load();
    juce::AudioBuffer<float> unprocessed, processed;
    double unprocessedSeconds = 0.0, processedSeconds = 0.0;   // the files' own durations
    // Both files are brought to the present clip position rate here, while the previous audio is
    // still installed. The slow reading therefore happens outside processorLock.
    const bool hasUnprocessed = decodeClipFile (formatManager, userPath, rate, false, unprocessed, unprocessedSeconds);
    const bool hasProcessed = decodeClipFile (formatManager, processedPath, rate, true, processed, processedSeconds);

    // Nothing of the previous clip plays from here on.
    installRestoredAudio ({}, false, {}, false);

    {
        const auto notice = textProperty (saved, "processingNotice");
        setProcessingNotice (isFileTooLongMessage (notice) ? juce::String() : notice);
    }
    // Set before restoreClipSettings, which uses the voice name to label the portrait.
    setVoice (textProperty (saved, "voice"));
    workspaceImportedAudio.store (boolProperty (saved, "workspaceImportedAudio", false));
    setMasterVolume ((float) numberProperty (saved, "standalonePlaybackVolume", 0.25));
    if (! transfer)
        restoreSessionSettings (saved);
    // Precedes restoreSavedCloudJob, which compares the job with the clip id and job list restored
    // here.
    restoreClipSettings (saved);
    // States of older versions have no such flag: it stays as it was.
    if (saved.hasProperty ("resultRangeApplied"))
        resultRangeApplied.store (boolProperty (saved, "resultRangeApplied", false));
    const bool resumePending = restoreSavedCloudJob (saved);

    // The capture range of the clip.
    const auto rateBefore = clipPositionRate.load();
    // stopPreviousStateWork has emptied both positions. A child that is missing or lacks "bpm"
    // therefore leaves its end of the range unset.
    for (const auto& [type, position] : { std::pair { startPosType, &startPos }, std::pair { endPosType, &endPos } })
    {
        const auto child = saved.getChildWithName (type);
        if (child.isValid() && child.hasProperty ("bpm"))
            *position = readPosition (child);
    }
    auto oldRate = rateBefore;
    if (saved.hasProperty ("clipPositionSampleRate"))
    {
        // Newer states name the rate in which the positions were counted, so no guess from the
        // recording is needed.
        oldRate = numberProperty (saved, "clipPositionSampleRate", rateBefore);
    }
    else
    {
        // Older states counted the positions in the recording's own rate.
        bool inRecordingRate = false;
        for (auto* position : { &startPos, &endPos })
        {
            if (! position->has_value())
                continue;
            const auto samples = (*position)->getTimeInSamples();
            const auto seconds = (*position)->getTimeInSeconds();
            // Recognises an old position: samples are there, but the seconds are missing, or are 0
            // although the sample count is not. Such a 0 is cleared in the next step, so it is not
            // taken for a real time.
            if (samples && (! seconds || (*seconds == 0.0 && *samples != 0)))
            {
                (*position)->setTimeInSeconds (juce::nullopt);
                inRecordingRate = true;
            }
        }
        // For example, 96000 samples from a 48000 Hz recording mean 2 seconds, so oldRate becomes
        // 48000. If the file cannot be read, oldRate keeps the present rate and nothing needs
        // rescaling.
        if (inRecordingRate)
            if (const auto fileRate = fileSampleRate (formatManager, userPath); fileRate > 0.0)
                oldRate = fileRate;
    }
    // A zero, negative or non-finite rate from the block is not used for scaling; the positions
    // then stay as read.
    if (std::isfinite (oldRate) && oldRate > 0.0)
        rescalePlaybackPositions (oldRate, rateBefore);
    // Released once both ends are read and scaled. There is no return between setting and clearing
    // the mark, so audio blocks are not shut out for good.
    positionsChanging.store (0);

    {
        // Both paths change under one lock, so a reader does not get the new take together with
        // the old result. matchRecoveredJob, further down, depends on the new result path.
        const juce::ScopedLock text (takeTextLock);
        userRecordingFilePath = userPath;
        processedRecordingFilePath = processedPath;
    }

    const auto recovery = normalizeLocalResultRecord (parsedProperty (saved, "processedFileRecovery"));
    {
        const juce::ScopedLock job (jobLock);
        processedFileRecovery = recovery;
    }
    // A state with a result but no recovery record: the clip's local results may still tell which
    // job made the file. Path and clip id must both agree, and the first such entry is used.
    if (! isJsonObject (recovery) && processedPath.isNotEmpty())
    {
        const auto clipId = clipState.clipId();
        const auto stored = clipState.toJsonWithLocalHistory();
        if (const auto* results = memberValue (stored, "localResults").getArray())
            for (const auto& entry : *results)
                if (readAsText (memberValue (entry, "resultPath")) == processedPath && readAsText (memberValue (entry, "id")) == clipId)
                {
                    const juce::ScopedLock job (jobLock);
                    matchRecoveredJob (readAsText (memberValue (entry, "jobId")));
                    break;
                }
    }

    // The files' audio, unless the result is older than the take it was made from.
    bool keepProcessed = hasProcessed;
    if (userPath.isNotEmpty() && processedPath.isNotEmpty())
    {
        const juce::File userFile (userPath), processedFile (processedPath);
        const auto media = parsedProperty (saved, "standaloneSessionMedia");
        // The session's own media entry naming exactly these two files vouches for the pair, so
        // file times are not compared. Copying or unpacking a session can change those times.
        const bool mediaMatch = ((isStandaloneWrapper() && usesClipTimeline()) || timelineClip) && isJsonObject (media)
                                && readAsText (memberValue (media, "sourcePath")) == userPath
                                && readAsText (memberValue (media, "resultPath")) == processedPath;
        // With the take on disk but the result gone, decoded result audio is not kept. Otherwise a
        // take modified later than the result shows that the result belongs to an earlier
        // recording.
        if (userFile.existsAsFile() && ! processedFile.existsAsFile())
            keepProcessed = false;
        else if (! mediaMatch && userFile.getLastModificationTime() > processedFile.getLastModificationTime())
            keepProcessed = false;
    }
    // The second of two calls: the first one emptied the buffers, this one brings in the new clip
    // now that its settings and range are in place.
    installRestoredAudio (std::move (unprocessed), hasUnprocessed, std::move (processed), keepProcessed);
    // An ARA instance stores the duration apart from recordedSeconds. Without a decoded take it is
    // 0 in either case.
    if (isBoundToARA())
        restoredDuration.store (hasUnprocessed ? unprocessedSeconds : 0.0);
    else
        recordedSeconds.store (hasUnprocessed ? unprocessedSeconds : 0.0);

    // Evaluated after the audio was installed, since hasProcessedAudio must describe the new clip
    // and not the old one.
    const bool recoveryWaits = isJsonObject (recovery) && processedPath.isNotEmpty()
                               && ! juce::File (processedPath).exists() && ! hasProcessedAudio.load();
    {
        const juce::ScopedLock job (jobLock);
        recoveryActive = recoveryWaits;
    }
    if (resumePending || recoveryWaits)
    {
        cloudJob.running.store (resumePending);
        // A resumed job is shown at stage 7 if its cancellation was pending and at stage 8
        // otherwise. A recovery alone leaves the stage at 0 and the job not running.
        cloudJob.stage.store (resumePending ? (cloudJob.cancelPending.load() ? 7 : 8) : 0);
        juce::int64 startedAt = 0;
        {
            const juce::ScopedLock job (jobLock);
            startedAt = cloudJobStartedAt;
        }
        // Wall-clock time is turned into elapsed seconds, as the performance counter does not
        // carry over between sessions. A job started 90 seconds ago with the counter at 500 gets
        // the start time 410. A missing start or a clock set back counts as 0 elapsed.
        const auto elapsed = startedAt >= 1 ? std::max (0.0, (double) (juce::Time::currentTimeMillis() - startedAt) * 0.001) : 0.0;
        cloudJob.startTimeSeconds.store (juce::Time::getMillisecondCounterHiRes() * 0.001 - elapsed);
        // The saved job and the missing file are both picked up by this timer, not within the
        // state call.
        startFollowUpTimer();
    }

    if (! transfer && usesClipTimeline())
    {
        ensureCapturedClipTimeline();
        // A state without a timeline still loads an empty one, so this step is not skipped and
        // loadState sees that there are no clips.
        if (capturedClipTimeline != nullptr)
            capturedClipTimeline->loadState (timelineTree.isValid() ? timelineTree : juce::ValueTree (capturedClipsType));
        if (isStandaloneWrapper())
            restoreTimelineTransport (saved);
    }
}

//==============================================================================
void AudioPluginAudioProcessor::stopPreviousStateWork()
{
    // The session's export and backing track go only with a real state load; a clip transfer
    // leaves them alone.
    if (! isClipTransfer())
    {
        // An export of the previous session's timeline ends here and leaves its target as it was.
        timelineExport.reset();
        stopBackingImport();
        {
            // The data and its description are dropped under one lock, and publishBackingTrack
            // then passes on the empty state after it is released.
            const juce::ScopedLock lock (processorLock);
            backingTrackData.reset();
            backingState = juce::var();
        }
        publishBackingTrack();
    }

    // Abandon the capture. A standalone take still running is stopped too: the take
    // buffer is about to be replaced.
    ++takeGeneration;
    // The generation was raised just before, so a recovery request noted for the old take no
    // longer matches. The flags are cleared before the wait, so that later blocks see no capture.
    takeFlags.recordData.store (0);
    takeFlags.captureStopped.store (0);
    takeFlags.captureStarted.store (0);
    takeFlags.captureArmed.store (0);
    takeFlags.standaloneTakeEnded.store (0);
    takeFlags.takePrepared.store (0);
    waitForAudioThread();
    {
        // The spools are released after the audio thread has left its block, since a running
        // capture may have been writing to them.
        const juce::ScopedLock lock (processorLock);
        preparedSpool.reset();
        activeSpool.reset();
        // The capture range belonged to the previous clip; the block brings its own.
        startPos.reset();
        endPos.reset();
    }

    // The timer goes first, so that no tick can resume a job or start a recovery while the workers
    // are being released.
    followUpTimer.reset();
    releaseCloudWorkers();
    // Destroyed with neither lock held by this method, just as runProcessedFileRecovery lets its
    // replaced thread end outside the locks.
    recoveryThread.reset();
    {
        const juce::ScopedLock job (jobLock);
        // An answer that was already on its way carries the old number and is turned away by
        // acceptRecoveredProcessedFile.
        ++recoveryGeneration;
        recoveryActive = recoveryInProgress = false;
        savedJob.resumePending = false;
        lastResumeToken.clear();
    }
    // The visible job state is reset after the workers are gone; setStateInformation fills it
    // again if the new state has a job to resume.
    cloudJob.running.store (false);
    cloudJob.stage.store (0);
    cloudJob.startTimeSeconds.store (0.0);
    cancelVocalPreview();
}

void AudioPluginAudioProcessor::installRestoredAudio (juce::AudioBuffer<float> unprocessed, bool hasUnprocessed,
                                                      juce::AudioBuffer<float> processed, bool hasProcessed)
{
    {
        // Takes its buffers by value and swaps them in, so under the lock there is no copying of
        // samples. setStateInformation calls it with empty buffers first and with the decoded
        // files later.
        const juce::ScopedLock lock (processorLock);
        // The audio thread stops at these two marks; once it has left its block, the
        // buffers are ours to replace.
        hasProcessedAudio.store (false);
        recordBufferLen.store (0);
        waitForAudioThread();
        if (hasUnprocessed)
        {
            // After the swap the parameter owns the old take, which is therefore freed when the
            // method returns.
            std::swap (recordBuffer, unprocessed);
            noteRecordBufferShape();
            recordCapacity = recordBuffer.getNumSamples();
            // Stored last in this branch, as a length above 0 tells readers that the buffer may be
            // used. Without a take the length stays 0.
            recordBufferLen.store (recordBuffer.getNumSamples());
        }
        // The old result is swapped out even when no new one is wanted; the line below then
        // discards a decoded buffer that is not to be kept.
        std::swap (processedBuffer, processed);
        if (! hasProcessed)
            processedBuffer = juce::AudioBuffer<float>();
        ++processedBufferGeneration;
        ++audioRevision;
        // Set after the buffer is complete, and only for a buffer that really has channels and
        // samples.
        hasProcessedAudio.store (hasProcessed && processedBuffer.getNumChannels() > 0 && processedBuffer.getNumSamples() > 0);
    }
    // The buffers that were replaced are freed here, on the message thread.
}

void AudioPluginAudioProcessor::restoreSessionSettings (const juce::ValueTree& saved)
{
    // A missing lane entry is read as an empty object, so VocalLaneSettings supplies its own
    // defaults.
    auto lane = VocalLaneSettings::fromJson (parsedProperty (saved, "standaloneVocalLane", "{}"));
    if (isPrimaryStandaloneProcessor (*this))
    {
        // NaN marks a missing tempo and fails the finite test, as a damaged value would. Tempos
        // outside 40 to 240 leave the lane's own tempo in place.
        const auto tempo = numberProperty (saved, "standaloneSessionTempo", std::nan (""));
        if (std::isfinite (tempo) && tempo >= 40.0 && tempo <= 240.0)
            lane.tempo = tempo;
    }
    storeLaneSettings (lane);
    laneSettingsChanged.store (1);
    restoreBackingTrack (parsedProperty (saved, "standaloneBackingTrack"));
    reloadRequested.store (1);

    // A state without this entry starts at strength 0.5 in the primary standalone instance and at
    // 0.0 elsewhere.
    const SourceTuningSettings global ((float) numberProperty (saved, "standaloneGlobalTuning", isPrimaryStandaloneProcessor (*this) ? 0.5 : 0.0),
                                       (int) saved.getProperty ("standaloneGlobalTuningKey", 0),
                                       saved.getProperty ("standaloneGlobalTuningScale", "chromatic").toString());
    setGlobalTuning (global);
    publishLiveTuningSettings();
}

void AudioPluginAudioProcessor::restoreClipSettings (const juce::ValueTree& saved)
{
    // A negative strength means that the clip has no tuning of its own. The value object is built
    // with 0 in that case, but -1 is what gets stored, so the difference from a real strength of 0
    // is kept.
    const auto clipStrength = numberProperty (saved, "standaloneClipTuning", -1.0);
    const SourceTuningSettings clip (std::isfinite (clipStrength) && clipStrength >= 0.0 ? (float) clipStrength : 0.0f,
                                     (int) saved.getProperty ("standaloneClipTuningKey", 0),
                                     saved.getProperty ("standaloneClipTuningScale", "chromatic").toString());
    {
        // The clip's playback and tuning fields change together under the lock, so a reader
        // holding it does not see a mixture of two clips.
        const juce::ScopedLock lock (processorLock);
        clipTuningStrength = std::isfinite (clipStrength) && clipStrength >= 0.0 ? clip.strength() : -1.0f;
        clipTuningKey = clip.key();
        clipTuningScale = clip.scale();
        clipSourceStart = numberProperty (saved, "standaloneClipSourceStart", 0.0);
        clipViewDuration = numberProperty (saved, "standaloneClipViewDuration", -1.0);
        resultSourceStart = numberProperty (saved, "standaloneResultSourceStart", 0.0);
        // The tuned copy was made from the previous take and settings. writeProcessedWav refuses
        // to render a tuned take until a new one is there.
        sourceTunedTake.reset();
        libraryPreviewThroughDaw = boolProperty (saved, "libraryPreviewThroughDaw", false);
        recordOverExistingClips = boolProperty (saved, "recordOverExistingClips", false);
        cps = (int) saved.getProperty ("cps", 0);
    }

    // Restored before the portrait, whose label is taken from the clip state.
    clipState.restore (parsedProperty (saved, "workspace", "{}"));

    const auto portrait = saved.getProperty ("resultPortrait", "").toString();
    // A longer text is passed over before parsing, and restorePortrait is not called for it.
    if (portrait.length() <= maxPortraitCharacters)
        portraitCache->restorePortrait (parseJsonDocument (portrait), operationDisplayName (clipState, getVoice()));

    cloneReferences.restore (parsedProperty (saved, "cloneLocalReferences", "[]"));
    clearCloneReferenceUpload();
}

bool AudioPluginAudioProcessor::restoreSavedCloudJob (const juce::ValueTree& saved)
{
    // Held for the whole restore, so getSavedCloudJob and isResumePending do not see an identity
    // that is half old and half new.
    const juce::ScopedLock job (jobLock);
    savedJob.jobId = textProperty (saved, "cloudJobId");
    savedJob.requestKey = textProperty (saved, "cloudJobKey");
    savedJob.fingerprint = textProperty (saved, "cloudJobFingerprint");
    savedJob.transportFlac = boolProperty (saved, "cloudJobTransportFlac", false);
    savedJob.settings = normalisedJobSettings (parsedProperty (saved, "cloudJobSettings"));
    // States without this entry are taken to mean the clip they contain, so their job passes the
    // clip comparison below.
    cloudJobClipId = saved.hasProperty ("cloudJobClipId") ? textProperty (saved, "cloudJobClipId") : clipState.clipId();
    cloudJobAccount = textProperty (saved, "cloudJobAccount");
    cloudJobStartedAt = (juce::int64) saved.getProperty ("cloudJobStartedAt", 0);
    cloudJob.cancelPending.store (boolProperty (saved, "cloudJobCancelPending", false));

    // If the job's settings were not stored with it, the clip's job list supplies them through the
    // entry with the same id.
    if (! isJsonObject (savedJob.settings))
    {
        const auto stored = clipState.toJsonWithLocalHistory();
        if (const auto* jobs = memberValue (stored, "jobs").getArray())
            for (const auto& entry : *jobs)
                if (readAsText (memberValue (entry, "id")) == savedJob.jobId)
                {
                    savedJob.settings = normalisedJobSettings (memberValue (entry, "settings"));
                    break;
                }
    }

    // Resuming needs a usable identity, settings in object form and the same clip. Otherwise the
    // fields stay restored but the job is not taken up again.
    savedJob.resumePending = isResumableJobIdentity (savedJob.jobId, savedJob.requestKey)
                             && isJsonObject (savedJob.settings) && cloudJobClipId == clipState.clipId();
    return savedJob.resumePending;
}

void AudioPluginAudioProcessor::restoreTimelineTransport (const juce::ValueTree& saved)
{
    const auto rate = clipPositionRate.load();
    // Seconds become samples at the present rate, limited to the allowed span: 2.5 seconds at
    // 44100 Hz give 110250, a negative time gives 0 and so does a non-finite one.
    auto samplesOf = [rate] (double seconds) -> int64_t {
        return std::isfinite (seconds) ? std::llround (juce::jlimit (0.0, maxTimelineSeconds, seconds) * rate) : 0;
    };
    const auto position = numberProperty (saved, "standaloneTimelinePosition", 0.0);
    timelinePosition.store (samplesOf (position));
    // Without a stored cue, the cue is placed at the restored position.
    timelineCue.store (samplesOf (numberProperty (saved, "standaloneTimelineCue", position)));
    // Read as text, since the flag may come back as a number or as a word. The tests differ on
    // purpose in their default: following is on unless denied, while the pending flag further down
    // is off unless stated.
    const auto follows = saved.getProperty ("standaloneTimelineCueFollows", "1").toString();
    cueFollowsPlayback.store (follows != "0" && follows != "false");
    const auto pending = saved.getProperty ("standaloneTimelineCuePending", "0").toString();
    cuePending.store (pending == "1" || pending == "true");
    // A restored timeline stands still, even if it was playing when the state was saved.
    transportPlaying.store (0);
}

//==============================================================================
bool AudioPluginAudioProcessor::isResumePending() const
{
    // Called from outside the restore, so it takes the lock that guards savedJob instead of
    // relying on the caller.
    const juce::ScopedLock job (jobLock);
    return savedJob.resumePending;
}

bool AudioPluginAudioProcessor::isRecoveryPending() const
{
    // True while a recovery is armed; isRecoveryInProgress answers for a request that is already
    // out.
    const juce::ScopedLock job (jobLock);
    return recoveryActive;
}

juce::var AudioPluginAudioProcessor::getProcessedFileRecovery() const
{
    const juce::ScopedLock job (jobLock);
    // Returns a clone, so the caller may keep or change it while the record is replaced. Anything
    // but an object is returned as void.
    return isJsonObject (processedFileRecovery) ? cloneJsonValue (processedFileRecovery) : juce::var();
}

SavedCloudJob AudioPluginAudioProcessor::getSavedCloudJob() const
{
    const juce::ScopedLock job (jobLock);
    // The struct copy still shares the settings object, so that member is cloned separately before
    // the lock is released.
    auto copy = savedJob;
    copy.settings = isJsonObject (savedJob.settings) ? cloneJsonValue (savedJob.settings) : juce::var();
    return copy;
}

float AudioPluginAudioProcessor::getClipTuningStrength() const
{
    // May return -1, the mark set by restoreClipSettings for a clip without its own tuning;
    // callers must not use that as a strength.
    const juce::ScopedLock lock (processorLock);
    return clipTuningStrength;
}
} // namespace qorm
