// Saved and recovered results on the bound clip: a result of an earlier job reaches the
// clip only when it belongs to it and the host can still deliver the audio of the range
// it was rendered from.
#include "ara/plugin/AraClipSynchronizer.h"

#include "ara/plugin/YourDocumentController.h"
#include "cloud/ProcessedResultRecovery.h"
#include "core/BinaryXml.h"
#include "core/ClipJobs.h"
#include "core/JsonValues.h"
#include "processor/AudioPluginAudioProcessor.h"

#include <cmath>

namespace qorm
{
namespace
{
const juce::String notThisClipNotice ("This saved result does not belong to the selected clip.");
const juce::String rangeUnavailableNotice ("The saved result's original audio range is unavailable. Your clip and settings are unchanged.");

// The first entry with a matching id wins. A jobs value that is no array, or a list without the
// id, gives a void var, which the caller tells apart with isJsonObject.
juce::var jobNamed (const juce::var& jobs, const juce::String& id)
{
    if (const auto* list = jobs.getArray())
        for (const auto& job : *list)
            if (readAsText (memberValue (job, "id")) == id)
                return job;
    return {};
}

// Compares bit patterns, not values: a single differing sample bit makes the buffers different,
// and 0.0f does not equal -0.0f. The shape is compared first because the byte count is taken from
// the first buffer.
bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

// Text and booleans do not count as numbers and give way to the fallback. The fallback itself is
// returned unchecked, so the result can still be void.
juce::var numberOr (const juce::var& value, const juce::var& fallback)
{
    return value.isDouble() || value.isInt() || value.isInt64() ? value : fallback;
}
} // namespace

// Fills the request with the host's audio for the range the saved result was rendered from. False
// with an empty error means the clip cannot be checked at the moment; false with a notice means
// the result was refused. The request's own fields are written after the last check.
bool AraClipSynchronizer::attachSavedResult (ProcessedResultRecoveryRequest& request, juce::String& error)
{
    error.clear();
    auto& p = processor;
    if (! isClipStillPresent() || (p.isBoundToARA() && p.sourcePending.load() != 0) || controller->isEditing())
        return false;
    juce::String hint;
    const auto target = resolveTarget (hint);
    // The target is resolved afresh and must still be the bound clip at its bound placement, or
    // the range below would be judged against another clip.
    if (target.isEmpty() || target.clipKey != clipKey || target.placementKey != placementKey)
        return false;

    const auto& saved = request.savedResult;
    const auto jobId = readAsText (memberValue (saved, "jobId"));
    const auto jobClipId = readAsText (memberValue (saved, "jobClipId"));
    const auto clip = p.getClipState().toJson();
    const auto clipId = p.getClipState().clipId();
    const auto resultJobId = readAsText (memberValue (clip, "resultJobId"));
    const auto job = jobNamed (memberValue (clip, "jobs"), jobId);
    // A job listed in the clip must be its current result or pass jobBelongsToClip, and must also
    // carry the saved clip id. An unlisted job is accepted as the current result, or when the clip
    // has no result and the ids agree. For example, clip A without a result takes an unlisted job
    // saved for A, but refuses it once another job is its result.
    const bool belongs = isJsonObject (job)
                             ? (jobId == resultJobId || jobBelongsToClip (job, clipId, memberValue (clip, "inheritedHistoryJobs")))
                                   && readAsText (memberValue (job, "clipId")) == jobClipId
                             : jobId == resultJobId || (resultJobId.isEmpty() && clipId == jobClipId);
    if (! belongs)
    {
        error = notThisClipNotice;
        return false;
    }

    const auto rate = p.getCurrentSampleRate();
    // Two samples of slack for rounding between seconds and samples, about 0.00004 s at 48000 Hz.
    const auto tolerance = 2.0 / rate;
    const auto descriptor = p.getClipDescriptor (jobId);
    // Start and length fall back to the job's descriptor independently, so the length can be known
    // while the start is still void.
    auto start = numberOr (memberValue (saved, "araRenderStart"), memberValue (descriptor, "araSourceStart"));
    double length = numberOr (memberValue (saved, "araRenderDuration"), memberValue (descriptor, "duration"));
    if (start.isVoid())
    {
        if (const auto record = controller->clipRecordFor (target.region))
        {
            // A retained render replaces the record's own audio as the reference; samples, rate
            // and start must all come from the same one of the two.
            const auto* retained = record->retained.get();
            const auto baseSamples = retained != nullptr ? retained->unprocessed.getNumSamples() : record->unprocessed.getNumSamples();
            const auto baseRate = retained != nullptr ? retained->rate : record->rate;
            const auto baseLength = baseSamples / baseRate;
            // For the clip's own result a missing length is taken from the reference audio, which
            // makes the comparison below succeed.
            if (length <= 0.0 && (jobId == resultJobId || (resultJobId.isEmpty() && clipId == jobClipId)))
                length = baseLength;
            // Equal length is the evidence that the result was rendered from this audio. With
            // 192000 samples at 48000 Hz the base is 4.0 s: a 4.0 s result takes over its start, a
            // 5.0 s one leaves the start void.
            if (std::abs (baseLength - length) <= tolerance)
                start = retained != nullptr ? retained->start : record->sourceStart;
        }
        // Last resort: a result as long as the clip itself is taken to begin where the clip
        // begins.
        if (start.isVoid() && std::abs (length - target.duration) <= tolerance)
            start = target.sourceOffset;
    }

    // A void start converts to 0.0, which is a valid position, so the test below has to ask for
    // void separately.
    const double startSeconds = start;
    // The rendered range must enclose the whole clip. A render from 2 s lasting 6 s covers a clip
    // at offset 3 s lasting 4 s, since 7 is within 8; a clip lasting 5.5 s would end at 8.5 and be
    // refused.
    const bool covers = ! start.isVoid() && std::isfinite (startSeconds) && startSeconds >= 0.0 && std::isfinite (length) && length > 0.0
                        && startSeconds - tolerance <= target.sourceOffset
                        && target.sourceOffset + target.duration <= startSeconds + length + tolerance;
    // The capture asks for the whole rendered range, which can reach beyond the visible clip on
    // both sides.
    auto range = target;
    range.sourceOffset = startSeconds;
    range.duration = length;
    juce::AudioBuffer<float> audio;
    if (! covers || ! captureUnprocessedAudio (range, audio, rate))
    {
        error = rangeUnavailableNotice;
        return false;
    }

    request.rangeAudio = std::move (audio);
    request.rangeCaptured = true;
    request.clipKey = target.clipKey;
    request.renderStart = startSeconds;
    request.clipOffset = target.sourceOffset;
    if (const auto channels = memberValue (saved, "renderOutputChannels"); ! channels.isVoid())
        request.outputChannels = (int) channels;
    // Keeps a derived range with the saved result. The object is reference counted, so other vars
    // that refer to it see these values too.
    if (auto* fields = saved.getDynamicObject())
    {
        fields->setProperty ("araRenderStart", startSeconds);
        fields->setProperty ("araRenderDuration", length);
    }
    return true;
}

//==============================================================================
bool AraClipSynchronizer::applyRecoveredResult (const ProcessedResultRecoveryRequest& request, const RecoveredProcessedFile& file)
{
    // The new state, clip state and record are built as local objects first; loadClipState then
    // hands them over, and the render fields are updated last.
    auto& p = processor;
    juce::String hint;
    const auto target = resolveTarget (hint);
    // Written as a negated comparison so that NaN is refused along with zero and negative rates;
    // the rate is a divisor below.
    if (target.isEmpty() || request.clipKey != target.clipKey || target.clipKey != clipKey || ! (request.sampleRate > 0.0))
        return false;

    const auto rate = p.getCurrentSampleRate();
    auto range = target;
    range.sourceOffset = request.renderStart;
    range.duration = request.rangeAudio.getNumSamples() / request.sampleRate;
    juce::AudioBuffer<float> host;
    // The host is read again and must deliver exactly the samples captured for the request, so a
    // source changed in the meantime drops the result.
    if (! captureUnprocessedAudio (range, host, rate) || ! identical (host, request.rangeAudio))
        return false;

    // Starting from the processor's full current state keeps the settings that the result does not
    // concern.
    juce::MemoryBlock stateBytes;
    p.getStateInformation (stateBytes);
    auto state = readBinaryXml (stateBytes);
    if (state == nullptr)
        return false;
    // A deep copy, because fields are changed below and the request's object may be shared.
    auto result = cloneJsonValue (request.savedResult);
    if (! isJsonObject (result))
        return false;
    auto* fields = result.getDynamicObject();
    const auto jobId = readAsText (memberValue (result, "jobId"));
    fields->setProperty ("resultPath", file.file);
    state->setAttribute ("processedRecordingFilePath", file.file);
    state->setAttribute ("processedFileRecovery", juce::JSON::toString (result, true));

    WorkspaceClipState recovered;
    {
        // The clip state is rebuilt in a local object with the recovered job as its current
        // result.
        auto stored = p.getClipState().toJsonWithLocalHistory();
        if (auto* object = stored.getDynamicObject())
            object->setProperty ("resultJobId", jobId);
        recovered.restore (stored);
    }
    // The local history holds no result for this job, so one is adopted from a descriptor of the
    // present clip, altered to name the recovered job's clip, range and file.
    if (! isJsonObject (recovered.findLocalResult (jobId)))
    {
        auto descriptor = p.buildClipDescriptor();
        auto clipId = readAsText (memberValue (result, "jobClipId"));
        if (clipId.isEmpty())
            clipId = readAsText (memberValue (result, "clipId"));
        if (auto* clipFields = descriptor.getDynamicObject())
        {
            clipFields->setProperty ("id", clipId);
            clipFields->setProperty ("araSourceStart", request.renderStart);
            clipFields->setProperty ("duration", range.duration);
            clipFields->setProperty ("resultPath", file.file);
            // These two changes must come before the copy is taken for resultRecovery. The clip id
            // set here is also the one compared with the live clip further down.
            fields->setProperty ("clipId", clipId);
            fields->removeProperty ("sourceHash");
            clipFields->setProperty ("resultRecovery", cloneJsonValue (result));
        }
        recovered.adoptJobResult (jobId, descriptor);
    }
    const auto jobClip = p.getClipDescriptor (jobId);
    // If the clip lists this job under another file, that path is replaced by the recovered file.
    if (const auto previous = readAsText (memberValue (jobClip, "resultPath")); previous.isNotEmpty())
        recovered.setResultPath (jobId, previous, file.file);
    state->setAttribute ("workspace", juce::JSON::toString (recovered.toJsonWithLocalHistory(), true));

    auto* source = target.source;
    auto record = std::make_shared<AraArchivedClip>();
    record->clipId = p.getClipState().clipId();
    record->unprocessed = std::move (host);
    record->processed.makeCopyOf (file.audio);
    record->rate = rate;
    record->sourceStart = request.renderStart;
    record->regionStart = target.modificationStart;
    record->regionDuration = target.playbackDuration;
    record->sourceRate = source->getSampleRate();
    record->sourceSamples = source->getSampleCount();
    record->sourceChannels = (int32_t) source->getChannelCount();
    record->blend.store (p.getPlaybackBlend());
    // Written after the last attribute is set, so the record's parameters include the recovered
    // result and its history.
    writeBinaryXml (*state, record->savedParams);

    const auto signIn = p.readSignIn();
    {
        const juce::ScopedLock job (p.jobLock);
        // A job, take or recovery begun since the request changes its generation and drops the
        // result, as does a changed rate, sign-in or clip. The lock is released again before the
        // load.
        if (request.jobGeneration != p.cloudJob.jobGeneration.load() || request.takeGeneration != p.takeGeneration.load()
            || request.recoveryGeneration != p.recoveryGeneration || request.accessToken != signIn.accessToken
            || request.sampleRate != rate || readAsText (memberValue (result, "clipId")) != p.getClipState().clipId()
            || readAsText (memberValue (result, "account")) != signIn.userName || ! p.isAudioRecoveryEnabledFor (signIn.accessToken))
            return false;
    }

    // A failed load returns before the render fields below are touched, so they keep describing
    // the earlier render.
    if (! loadClipState (record, target, request.clipAudio))
        return false;

    // From here on the fields are matched to what was just loaded.
    p.araSourceOffset.store (target.sourceOffset);
    setHostPositionToClip (target.start);
    setRenderRecord (record);
    renderKey = target.clipKey;
    {
        const juce::ScopedLock lock (p.processorLock);
        // An empty buffer has no channel 0 to point to, so it is noted as null with zero samples.
        const bool hasBuffer = p.processedBuffer.getNumChannels() > 0 && p.processedBuffer.getNumSamples() > 0;
        renderBufferId = hasBuffer ? p.processedBuffer.getReadPointer (0) : nullptr;
        renderSamples = hasBuffer ? p.processedBuffer.getNumSamples() : 0;
    }
    renderResultId = p.getProcessedRecordingFilePath();
    renderRevision = p.audioRevision.load();
    renderBlend = p.getPlaybackBlend();
    renderChangeCount = p.cloudJob.processedAudioVersion.load();
    // With the last text cleared, the comparison in updateClipStatus must find a difference, so
    // the record is stored and the host notified.
    lastStatusText.clear();
    updateClipStatus (target, true);
    refreshEditor();
    return true;
}
} // namespace qorm
