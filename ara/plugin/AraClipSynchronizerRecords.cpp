// Clip records and host audio: reading a clip's unprocessed audio from the host,
// loading a record into the processor, writing the bound clip back, and handing the
// processed result to the playback renderers.
#include "ara/plugin/AraClipSynchronizer.h"

#include "ara/ArchivedClipFiles.h"
#include "ara/plugin/AraClipMatching.h"
#include "ara/plugin/YourDocumentController.h"
#include "core/BinaryXml.h"
#include "core/JsonValues.h"
#include "core/SampleIndex.h"
#include "platform/Resampler.h"
#include "processor/AudioPluginAudioProcessor.h"

#include <cmath>
#include <limits>

namespace qorm
{
namespace
{
// Bounds the scratch buffer for host reads: 150000 samples are read as 65536, 65536 and 18928.
constexpr int readBlockSamples = 65536;
// Further source channels are still read, because the reader delivers them all, but they are not
// kept.
constexpr int maxKeptChannels = 2;

// Two samples of the rate, in seconds: ARA placements match within it.
double twoSamples (double rate) { return 2.0 / rate; }

// AudioBuffer sizes are int while host counts are 64-bit. Zero and negative counts fail too, so an
// empty range is refused rather than read.
bool fitsInt (juce::int64 n) noexcept { return n > 0 && n <= std::numeric_limits<int>::max(); }

// The length must not exceed the samples in the source buffer; callers clamp it beforehand.
void copyChannels (juce::AudioBuffer<float>& to, const juce::AudioBuffer<float>& from, int length)
{
    to.setSize (from.getNumChannels(), length);
    for (int c = 0; c < from.getNumChannels(); ++c)
        to.copyFrom (c, 0, from, c, 0, length);
}

juce::String fileProperty (const juce::XmlElement& state, const char* name) { return state.getStringAttribute (name); }

// The absolute-path test comes first so that juce::File is not built from a relative path, which
// it does not accept.
bool namesFile (const juce::String& path) { return juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile(); }
} // namespace

//==============================================================================
bool AraClipSynchronizer::captureUnprocessedAudio (const Target& target, juce::AudioBuffer<float>& buffer, double rate)
{
    // The output buffer is assigned only just before a true return, so a failed capture leaves the
    // caller's audio as it was.
    if (controller == nullptr || target.source == nullptr)
        return false;
    // A rate of 0 stands for the processor's own rate; loadClipState passes a record's rate
    // instead, to compare at the rate it was stored in.
    if (rate == 0.0)
        rate = processor.getCurrentSampleRate();

    auto* source = target.source;
    const auto sourceRate = source->getSampleRate();
    const auto first = boundedSampleIndex (target.sourceOffset, sourceRate);
    // The same duration is counted at both rates: 2 s from a 44100 Hz source at an output rate of
    // 48000 gives 88200 samples to read and 96000 to return.
    const auto count = boundedSampleIndex (target.duration, sourceRate);
    const auto outLength = boundedSampleIndex (target.duration, rate);
    // The whole range has to lie inside the source. Starting at 80000 with 88200 to read fails on
    // a source of 160000 samples; it is not shortened or padded.
    if (! fitsInt (count) || ! fitsInt (outLength) || first < 0 || source->getSampleCount() < first + count)
        return false;

    const auto sourceChannels = (int) source->getChannelCount();
    const auto kept = std::min (sourceChannels, maxKeptChannels);
    if (kept < 1)
        return false;
    juce::AudioBuffer<float> read (kept, (int) count);
    {
        // Readers of one source join and leave its listener list, which is not locked:
        // ours is made and dropped under the document lock, as the renderers' are.
        const auto& documentLock = controller->getDocumentLock();
        std::unique_ptr<juce::ARAAudioSourceReader> reader;
        {
            const juce::ScopedWriteLock write (documentLock);
            reader = std::make_unique<juce::ARAAudioSourceReader> (source);
        }
        // Dropped on every way out, so no host reader stays open.
        const auto dropReader = juce::ScopeGuard { [&]
        {
            const juce::ScopedWriteLock write (documentLock);
            reader.reset();
        } };
        // Has a channel for each source channel, as the reader needs a pointer for every one,
        // whereas the result holds only the kept ones.
        juce::AudioBuffer<float> block (sourceChannels, (int) std::min<juce::int64> (readBlockSamples, count));
        for (juce::int64 done = 0; done < count;)
        {
            const auto n = (int) std::min<juce::int64> (readBlockSamples, count - done);
            // One failed block rejects the whole capture, and the scope guard still drops the
            // reader under the write lock.
            if (! reader->read (block.getArrayOfWritePointers(), sourceChannels, first + done, n))
                return false;
            for (int c = 0; c < kept; ++c)
            {
                const auto* in = block.getReadPointer (c);
                auto* out = read.getWritePointer (c, (int) done);
                // NaN and infinite samples become silence, so they reach neither the resampler nor
                // the comparison in loadClipState.
                for (int i = 0; i < n; ++i)
                    out[i] = std::isfinite (in[i]) ? in[i] : 0.0f;
            }
            done += n;
        }
    }

    // With equal rates and lengths the samples are handed over untouched, avoiding a needless pass
    // through the resampler.
    if (sourceRate == rate && count == outLength)
    {
        buffer = std::move (read);
        return true;
    }
    juce::AudioBuffer<float> resampled (kept, (int) outLength);
    R8brainResampler resampler (sourceRate, rate, resamplerBlockLength);
    for (int c = 0; c < kept; ++c)
        resampleWithR8brain (resampler, read.getReadPointer (c), (int) count, resampled.getWritePointer (c), (int) outLength);
    buffer = std::move (resampled);
    return true;
}

//==============================================================================
bool AraClipSynchronizer::loadClipState (std::shared_ptr<AraArchivedClip>& record, const Target& target,
                                         const juce::AudioBuffer<float>& captured)
{
    auto& p = processor;
    auto* region = target.region;
    // The record is passed in and out: when the clip's range has changed, the caller gets a
    // rebuilt record in its place.
    if (record == nullptr || region == nullptr)
        return false;
    auto state = readBinaryXml (record->savedParams);
    if (state == nullptr)
        return false;

    auto jobId = fileProperty (*state, "cloudJobId");
    if (jobId.isEmpty())
        jobId = fileProperty (*state, "cloudJobKey");
    // A job can be resumed only if it has an id, its settings parse to an object and it belongs to
    // this record's clip. Such a record skips the rebuild below, so the job continues with the
    // audio it was saved with.
    const bool resumable = jobId.isNotEmpty() && isJsonObject (parseJsonDocument (state->getStringAttribute ("cloudJobSettings", "null")))
                           && fileProperty (*state, "cloudJobClipId") == record->clipId;

    // The host must still deliver the audio the record was taken from.
    const auto stillMatches = [this, &target] (const juce::AudioBuffer<float>& stored, double start, double rate)
    {
        // Written as a negation so that NaN is refused along with zero and negative rates, before
        // the division below.
        if (! (rate > 0.0))
            return false;
        // Only the source comes from the target; start, length and rate are the stored ones. A
        // clip trimmed in the host therefore still matches, as long as the source audio itself is
        // the same.
        auto range = target;
        range.sourceOffset = start;
        range.duration = stored.getNumSamples() / rate;
        juce::AudioBuffer<float> host;
        return captureUnprocessedAudio (range, host, rate) && sameAudio (stored, stored.getNumSamples(), host);
    };
    if (! stillMatches (record->unprocessed, record->sourceStart, record->rate))
        return false;
    // A retained render covers its own range, possibly a wider one than the record, so it is
    // checked separately.
    if (record->retained != nullptr && ! stillMatches (record->retained->unprocessed, record->retained->start, record->retained->rate))
        return false;

    const auto rate = p.getCurrentSampleRate();
    // A different rate or length, or a start more than half a sample away, calls for a rebuild. At
    // 48000 Hz half a sample is about 0.00001 s, so rounding in the host's times does not trigger
    // it.
    if (! resumable
        && (record->rate != rate || record->unprocessed.getNumSamples() != captured.getNumSamples()
            || std::abs (record->sourceStart - target.sourceOffset) > 0.5 / rate))
    {
        // The clip's range changed in the host: a new record, the earlier result kept
        // where it was rendered.
        auto retained = record->retained;
        // An existing retained render is passed on as it is. The record's own processed audio may
        // already be a mix of earlier result and unprocessed fill, so retaining that after a
        // second trim would lose real output.
        if (retained == nullptr)
        {
            retained = std::make_shared<AraRetainedRender>();
            retained->unprocessed.makeCopyOf (record->unprocessed);
            retained->processed.makeCopyOf (record->processed);
            retained->rate = record->rate;
            retained->start = record->sourceStart;
        }
        auto rebuilt = std::make_shared<AraArchivedClip>();
        rebuilt->unprocessed.makeCopyOf (captured);
        rebuilt->rate = rate;
        rebuilt->sourceStart = target.sourceOffset;
        rebuilt->regionStart = target.modificationStart;
        rebuilt->regionDuration = target.playbackDuration;
        rebuilt->sourceRate = record->sourceRate;
        rebuilt->sourceSamples = record->sourceSamples;
        rebuilt->sourceChannels = record->sourceChannels;
        rebuilt->clipId = record->clipId;
        rebuilt->resultPath = record->resultPath;
        rebuilt->savedParams = record->savedParams;
        rebuilt->blend.store (record->blend.load());
        rebuilt->playbackStart = region->getStartInPlaybackTime();
        rebuilt->sequenceOrder = orderIndexOf (*region);
        rebuilt->retained = retained;
        if (retained->processed.getNumChannels() > 0 && retained->processed.getNumSamples() > 0 && captured.getNumChannels() > 0)
        {
            const auto earlier = resampleAudioBuffer (retained->processed, retained->rate, rate);
            const auto length = captured.getNumSamples();
            rebuilt->processed.setSize (earlier.getNumChannels(), length);
            // The new range is first filled with unprocessed audio, so parts the earlier result
            // does not reach still play. A stereo result over a mono capture takes the single
            // captured channel for both sides.
            for (int c = 0; c < earlier.getNumChannels(); ++c)
                rebuilt->processed.copyFrom (c, 0, captured, std::min (c, captured.getNumChannels() - 1), 0, length);
            // The retained start comes from a saved song, which may hold anything.
            const auto at = boundedSampleIndex (retained->start - target.sourceOffset, rate);
            // Turns the signed offset into a read and a write position. At 48000 Hz, a result
            // starting 1 s after the new range has at = 48000 and is written from 48000; one
            // starting 1 s before has at = -48000 and is read from 48000.
            const auto from = std::max<int64_t> (0, -at), to = std::max<int64_t> (0, at);
            // Limited by what is left of both buffers. Without any overlap this is zero or
            // negative, and the loop below then copies nothing.
            const auto n = std::min<int64_t> (earlier.getNumSamples() - from, length - to);
            for (int c = 0; n > 0 && c < earlier.getNumChannels(); ++c)
                rebuilt->processed.copyFrom (c, (int) to, earlier, c, (int) from, (int) n);
        }
        record = rebuilt;
    }

    state = readBinaryXml (record->savedParams);
    if (state == nullptr)
        return false;
    // Existing files are used only for a record that came from an archive. storeClipRecord clears
    // that flag, so records written there go through restoreArchivedClipFiles. The processed file
    // matters only if the record has a result.
    const bool filesPresent = record->restoredFromArchive && namesFile (fileProperty (*state, "userRecordingFilePath"))
                              && (record->processed.getNumSamples() == 0 || namesFile (fileProperty (*state, "processedRecordingFilePath")));
    if (! filesPresent)
    {
        if (! restoreArchivedClipFiles (*record, {}))
            return false;
        state = readBinaryXml (record->savedParams);
        if (state == nullptr)
            return false;
    }

    // The clip keeps its own transpose, timing and blend; the rest is the owner's now.
    for (auto* entry : state->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = entry->getStringAttribute ("id");
        if (id == "transpose" || id == "timing" || id == "blend")
            continue;
        // A JUCE parameter reports its value normalised to 0..1, while the saved state holds it in
        // the parameter's own range: in a linear range of -12 to 12, 0.5 is written as 0. Ids the
        // processor does not know keep their saved value.
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p.getParameterState().getParameter (id)))
            entry->setAttribute ("value", parameter->convertFrom0to1 (parameter->getValue()));
    }
    state->setAttribute ("standalonePlaybackVolume", (double) p.getMasterVolume());
    {
        const juce::ScopedLock lock (p.processorLock);
        state->setAttribute ("libraryPreviewThroughDaw", p.libraryPreviewThroughDaw);
    }

    const bool keepView = autoPicked || (hasActiveEditor() && ! activating);
    // Has to be read before setStateInformation replaces the clip state; it is put back once the
    // load is done.
    const auto view = keepView ? memberValue (p.getClipState().presentation(), "view") : juce::var();

    juce::MemoryBlock block;
    writeBinaryXml (*state, block);
    // The state's blend is this clip's, not the one of the record the renderers play now.
    p.renderedBlend.reset (nullptr);
    // While this is set, storeClipRecord returns at once and setRenderRecord leaves the blend path
    // empty, so a call made during the load cannot write half-loaded state back to the clip.
    loading = true;
    p.setStateInformation (block.getData(), (int) block.getSize());
    loading = false;

    if (view.isString() && view.toString().isNotEmpty())
    {
        auto presentation = p.getClipState().presentation();
        if (! isJsonObject (presentation))
            presentation = new juce::DynamicObject();
        // The kept view is filed under the id of the clip just loaded, not the one shown before.
        presentation.getDynamicObject()->setProperty ("clipId", p.getClipState().clipId());
        presentation.getDynamicObject()->setProperty ("view", view);
        p.getClipState().setPresentation (presentation);
    }

    // Coverage is judged by the retained render when there is one, because a rebuilt record spans
    // the whole range with unprocessed fill.
    const auto& base = record->retained != nullptr ? static_cast<const juce::AudioBuffer<float>&> (record->retained->processed) : record->processed;
    const auto baseStart = record->retained != nullptr ? record->retained->start : record->sourceStart;
    const auto baseRate = record->retained != nullptr ? record->retained->rate : record->rate;
    const auto tolerance = twoSamples (rate);
    // A record without a result counts as covered. Otherwise the render must span the target:
    // 240000 samples at 48000 Hz starting at 2 s end at 7 s, so a target from 3 s to 8 s is not
    // covered.
    const bool covered = record->processed.getNumSamples() == 0
                         || (target.sourceOffset >= baseStart - tolerance
                             && baseStart + base.getNumSamples() / baseRate + tolerance >= target.sourceOffset + target.duration);
    p.araResultCurrent.store (covered);

    // A dedicated synchronizer leaves the controller's entries alone. For the others, a record
    // without processed audio clears the rendered result, so an earlier one does not go on
    // playing.
    if (! dedicated)
    {
        controller->setClipRecord (region, record);
        controller->setRenderedResult (region, record->processed.getNumSamples() > 0 ? record : nullptr);
    }
    return true;
}

//==============================================================================
void AraClipSynchronizer::storeClipRecord()
{
    auto& p = processor;
    // Leaves the stored record untouched during a load, when a dedicated processor has charge of
    // the clip, when the clip is gone or when nothing is recorded.
    if (loading || hasDedicatedClipProcessor() || ! isClipStillPresent() || p.recordBufferLen.load() <= 0)
        return;

    auto* region = boundRegion;
    auto* source = region->getAudioModification()->getAudioSource();
    const auto rate = p.getCurrentSampleRate();
    if (std::abs (region->getDurationInAudioModificationTime() - region->getDurationInPlaybackTime()) > twoSamples (source->getSampleRate()))
        return;   // time-stretched: the stored audio would not be what plays
    // The key is rebuilt from the region as it is now. A mismatch means the host has changed the
    // clip since it was bound, and this audio would be filed under the wrong range.
    if (makeClipKey (*region, current.sourceOffset, current.duration) != clipKey)
        return;

    // Done first so that renderRecord is up to date and can be reused below instead of copying the
    // audio again.
    if (p.isSecondary())
        publishProcessedRender (current, true);

    const bool wasRunning = p.cloudJob.running.load();
    juce::MemoryBlock state;
    p.getStateInformation (state);
    if (wasRunning && ! p.cloudJob.running.load())
    {
        state.reset();
        p.getStateInformation (state);   // the job ended meanwhile: its result goes in too
    }

    // The record being played is preferred, so the stored record and the rendered one stay the
    // same object where possible.
    auto record = renderRecord != nullptr ? renderRecord : controller->clipRecordFor (region);
    const bool jobRuns = p.cloudJob.running.load();
    // While a job runs, processed audio is not counted as a result, so a newly made record gets
    // none.
    const bool hasResult = ! jobRuns && p.hasProcessedAudio.load();
    {
        const juce::ScopedLock lock (p.processorLock);
        const auto length = (int) std::min<juce::int64> (p.recordBufferLen.load(), p.recordBuffer.getNumSamples());
        const auto heldAudio = [&]
        {
            // Compared in seconds because the record may have another rate: 96000 samples at 48000
            // and 88200 at 44100 are both 2 s. This lambda and the next dereference the record, so
            // they may be called only after the null check in reuse.
            return std::abs (record->sourceStart - current.sourceOffset) <= twoSamples (rate)
                   && std::abs (record->unprocessed.getNumSamples() / record->rate - length / rate) <= twoSamples (rate);
        };
        const auto sameResult = [&]
        {
            // Revision and buffer address stand in for comparing samples; they are the values
            // noted at the last publish.
            return hasResult == (record->processed.getNumSamples() > 0)
                   && (! hasResult
                       || (p.audioRevision.load() == renderRevision && p.processedBuffer.getReadPointer (0) == renderBufferId));
        };
        // Needs the same input and the same result. While a job runs the result is not compared,
        // so a reused record keeps its earlier processed audio until the job is over.
        const bool reuse = record != nullptr && (renderKey == clipKey || (wasRunning && heldAudio())) && (jobRuns || sameResult());
        if (! reuse)
        {
            // A fresh record rather than new contents for the old one, as others may share that
            // one and still be reading its buffers.
            record = std::make_shared<AraArchivedClip>();
            copyChannels (record->unprocessed, p.recordBuffer, length);
            if (hasResult)
                record->processed.makeCopyOf (p.processedBuffer);
            record->rate = rate;
            record->sourceStart = current.sourceOffset;
            record->regionStart = region->getStartInAudioModificationTime();
            record->regionDuration = region->getDurationInPlaybackTime();
        }
    }

    // Written for reused records as well: settings, paths and blend can change while the audio
    // stays the same.
    record->savedParams = state;
    record->clipId = boundWorkspaceClipId;
    record->restoredFromArchive = false;
    record->resultPath = p.getProcessedRecordingFilePath();
    record->blend.store (p.getPlaybackBlend());
    record->sourceSamples = source->getSampleCount();
    record->sourceRate = source->getSampleRate();
    record->sourceChannels = (int32_t) source->getChannelCount();
    controller->setClipRecord (region, record);
}

//==============================================================================
void AraClipSynchronizer::setRenderRecord (std::shared_ptr<AraArchivedClip> record)
{
    // During a load the blend path stays empty even though the record is kept; the next
    // publishProcessedRender notices this through pointsAt and connects it.
    renderRecord = std::move (record);
    // Shares the record, so what the owner's blend path points into stays while in use.
    processor.renderedBlend.reset (renderRecord != nullptr && ! loading
                                       ? std::shared_ptr<std::atomic<float>> (renderRecord, &renderRecord->blend)
                                       : nullptr);
}

// Gives the playback renderers a record of the processed audio, and copies only when what they
// have is out of date. While a job runs it leaves the present result in place.
void AraClipSynchronizer::publishProcessedRender (const Target& target, bool force)
{
    auto& p = processor;
    if (target.region == nullptr || p.cloudJob.running.load())
        return;

    const juce::ScopedLock lock (p.processorLock);
    const auto& processed = p.processedBuffer;
    const bool hasAudio = p.hasProcessedAudio.load() && processed.getNumChannels() > 0 && processed.getNumSamples() > 0;
    if (! hasAudio)
    {
        // Clears the region's result only if it is the one this synchronizer holds, so a render
        // set by another stays.
        if (renderRecord != nullptr && controller->renderedResultFor (target.region) == renderRecord)
            controller->setRenderedResult (target.region, nullptr);
        dropRenderRecord();
        return;
    }

    // Serves only as an identity to compare with later; the samples are copied through the buffer
    // itself.
    const auto* bufferId = processed.getReadPointer (0);
    const auto samples = processed.getNumSamples();
    const auto revision = p.audioRevision.load();
    const auto resultId = p.getProcessedRecordingFilePath();
    const auto changes = p.cloudJob.processedAudioVersion.load();
    const auto blend = p.getPlaybackBlend();

    // If all of these match the last publish, the audio is taken as unchanged and no buffer is
    // copied. Only the blend, its connection and the pending mark are brought up to date.
    if (renderRecord != nullptr && renderKey == target.clipKey && bufferId == renderBufferId && samples == renderSamples
        && revision == renderRevision && resultId == renderResultId)
    {
        if (blend != renderBlend)
        {
            renderBlend = blend;
            renderRecord->blend.store (blend);
        }
        if (! processor.renderedBlend.pointsAt (&renderRecord->blend))
            setRenderRecord (renderRecord);   // after a clip state was loaded
        if (changes != renderChangeCount)
        {
            renderChangeCount = changes;
            // The change counter can move while the buffer keeps its identity, so the renderers
            // are told to render again from the record they have.
            renderRecord->renderPending.store (true);
        }
        return;
    }
    // Without force, a new render waits until the source is ready; storeClipRecord forces it for
    // clip processors.
    if (! force && p.sourceReady.load() == 0)
        return;

    const auto rate = p.getCurrentSampleRate();
    const auto clipId = p.getClipState().clipId();
    const auto shown = controller->renderedResultFor (target.region);
    // A result already on show with the same clip, file, rate and length is shared rather than
    // copied. If this synchronizer has published before, the revision must also be unchanged,
    // since edited audio can keep its path and length.
    if (shown != nullptr && shown->clipId == clipId && resultId.isNotEmpty() && shown->resultPath == resultId && shown->rate == rate
        && shown->processed.getNumSamples() == samples && (renderRecord == nullptr || revision == renderRevision))
    {
        setRenderRecord (shown);
        renderRecord->renderPending.store (true);
    }
    else
    {
        auto made = std::make_shared<AraArchivedClip>();
        made->clipId = clipId;
        made->resultPath = resultId;
        // Copied under the processor's lock, so the renderers' audio stays the same when the
        // processor later changes its own buffers.
        made->processed.makeCopyOf (processed);
        copyChannels (made->unprocessed, p.recordBuffer,
                      (int) std::min<juce::int64> (p.recordBufferLen.load(), p.recordBuffer.getNumSamples()));
        made->rate = rate;
        made->sourceStart = target.sourceOffset;
        made->regionStart = target.region->getStartInAudioModificationTime();
        made->regionDuration = target.region->getDurationInPlaybackTime();
        made->blend.store (blend);
        setRenderRecord (made);
        controller->setRenderedResult (target.region, made);
    }
    // Noted only after the record is in place, for both branches. The unchanged test above and the
    // reuse test in storeClipRecord depend on these values describing renderRecord.
    renderKey = target.clipKey;
    renderBufferId = bufferId;
    renderSamples = samples;
    renderRevision = revision;
    renderResultId = resultId;
    renderBlend = blend;
    renderChangeCount = changes;
}
} // namespace qorm
