/*
 * Plays this renderer's regions from a plan made ahead of time, so that the audio callback needs
 * no document lock. prepareRenderer opens a reader for each source and has refreshRenderedResults
 * resample the clips' results; buildPlan joins both with the regions' sample positions and
 * publishes the plan, which processBlock picks up at the start of a block. Change messages lead
 * back into the same path, either for the results alone or for the readers as well. The document
 * lock guards readers, renderedResults and the settings they were made with.
 */
#include "ara/plugin/YourPlaybackRenderer.h"

#include "ara/AraResampledAudioReader.h"
#include "core/HostTimelineSnapshot.h"
#include "core/SampleIndex.h"
#include "platform/Resampler.h"
#include "processor/ClipPlayback.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

namespace qorm
{
namespace
{
using Range = AraPreparedAudio::Range;

// Time the mix takes to glide to a new blend value, so that moving it does not click.
constexpr double blendRampSeconds = 0.02;
// Length of the fade at either end of a processed result, where it meets the region's own audio.
constexpr double edgeFadeSeconds = 0.005;
// Gain for each side when two channels fold into one, which keeps the power of unrelated channels.
constexpr float invSqrt2 = 0.70710678f;

// Rejects zero, negative, infinite and NaN rates before a resampler is set up with them.
bool isUsableRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0;
}

juce::ARAAudioSource* sourceOf (const juce::ARAPlaybackRegion* region)
{
    return region->getAudioModification()->getAudioSource();
}

// A source the host keeps only for its undo history is still in the model, but must not be read.
bool isReadable (const juce::ARAAudioSource* source)
{
    return source->isSampleAccessEnabled() && ! source->isDeactivatedForUndoHistory();
}

// The span of the modification a region plays, in source samples at the rate.
Range neededRange (const juce::ARAPlaybackRegion* region, double rate)
{
    // From 1.5 seconds, lasting 2 seconds, at 48000 gives 72000 to 168000. The end is held at or
    // above the start, so a negative duration yields an empty range.
    const auto start = region->getStartInAudioModificationTime();
    const auto a = boundedSampleIndex (start, rate);
    const auto b = boundedSampleIndex (start + region->getDurationInAudioModificationTime(), rate);
    return { a, std::max (a, b) };
}

// Converts both versions of the clip to the playback rate. The result keeps the clip it came from,
// whose pointer later tells whether the result is still current. Running out of memory is left to
// the caller to catch.
std::shared_ptr<YourPlaybackRenderer::RenderedResult> makeRenderedResult (const std::shared_ptr<AraArchivedClip>& clip, double rate)
{
    auto result = std::make_shared<YourPlaybackRenderer::RenderedResult>();
    result->clip = clip;
    result->processed = resampleAudioBuffer (clip->processed, clip->rate, rate);
    result->unprocessed = resampleAudioBuffer (clip->unprocessed, clip->rate, rate);
    result->sampleRate = rate;
    // At 48000 the ramp is 960 steps. The next line starts it at the clip's present blend, so a
    // new result does not glide in from zero.
    result->blend.reset ((int) std::floor (rate * blendRampSeconds));
    result->blend.setCurrentAndTargetValue (clip->blend.load());
    return result;
}
} // namespace

YourPlaybackRenderer::YourPlaybackRenderer (ARA::PlugIn::DocumentController* controller, std::shared_ptr<SharedTimeSliceThread> thread,
                                            const juce::ReadWriteLock& lock, juce::ChangeBroadcaster& changed,
                                            const std::atomic<bool>& editingFlag, std::shared_ptr<AraDocumentPlayback> shared,
                                            juce::ChangeBroadcaster& clipsChanged)
    : juce::ARAPlaybackRenderer (controller),
      documentLock (&lock),
      documentChanged (&changed),
      editing (&editingFlag),
      transport (std::make_shared<HostTimelineState>()),
      playback (std::move (shared)),
      playbackChanged (&clipsChanged),
      sampleThread (std::move (thread))
{
    documentChanged->addChangeListener (this);
    playbackChanged->addChangeListener (this);
    // The list of timelines is shared by the document's renderers, hence the write side.
    const juce::ScopedWriteLock write (*documentLock);
    playback->hostTimelines.push_back (transport);
}

YourPlaybackRenderer::~YourPlaybackRenderer()
{
    // Listeners go first, so no change message starts new work during teardown. The plans share
    // ownership of readers and results and are reset before the maps, or clearing those would not
    // free anything.
    documentChanged->removeChangeListener (this);
    playbackChanged->removeChangeListener (this);
    const juce::ScopedWriteLock write (*documentLock);
    resetPlans();
    readers.clear();
    renderedResults.clear();
}

//==============================================================================
void YourPlaybackRenderer::prepareToPlay (double rate, int maximumSamplesPerBlock, int numChannels,
                                          juce::AudioProcessor::ProcessingPrecision, AlwaysNonRealtime alwaysNonRealtime)
{
    prepareRenderer (rate, maximumSamplesPerBlock, numChannels, alwaysNonRealtime == AlwaysNonRealtime::no);
}

// Also how a document change re-prepares, without the host's prepare call.
void YourPlaybackRenderer::prepareRenderer (double rate, int maximumSamplesPerBlock, int numChannels, bool realtimeCapable)
{
    // The lock is re-entrant: changeListenerCallback already holds it when it comes here, and
    // refreshRenderedResults takes it again below.
    const juce::ScopedWriteLock write (*documentLock);
    if (hasDocument())
        pruneReaders();
    // Readers are tied to the rate they deliver and to whether they use the sample thread. The
    // comparison needs the old settings, so it stands before the assignments.
    if (rate != sampleRate || realtimeCapable != useSampleThread)
        readers.clear();

    channels = numChannels;
    sampleRate = rate;
    maximumBlock = maximumSamplesPerBlock;
    // A new buffer instead of a resized one, since a plan in use may still hold the old. It has at
    // least one sample because processBlock advances by its length and would otherwise loop
    // forever.
    scratch = std::make_shared<juce::AudioBuffer<float>> (2, std::max (1, maximumSamplesPerBlock));
    useSampleThread = realtimeCapable;

    // Ranges are gathered by source, so regions that share a source also share one reader.
    std::map<juce::ARAAudioSource*, std::vector<Range>> needed;
    for (const auto* region : getPlaybackRegions())
        if (auto* source = sourceOf (region); isReadable (source))
            needed[source].push_back (neededRange (region, rate));

    for (auto& [source, ranges] : needed)
    {
        // A valid reader that covers all the ranges is kept, which spares reading the source again
        // after a small edit.
        if (const auto existing = readers.find (source); existing != readers.end() && existing->second->isValid()
            && std::all_of (ranges.begin(), ranges.end(), [&] (const Range& r) { return existing->second->covers (r); }))
            continue;
        if (! isUsableRate (source->getSampleRate()))
            continue;

        try
        {
            auto ara = std::make_unique<juce::ARAAudioSourceReader> (source);
            // Ownership moves into the wrapper below, but PreparedAraReader also needs the ARA
            // reader itself, so its address is noted first.
            auto* araReader = ara.get();
            std::unique_ptr<juce::AudioFormatReader> reader = std::move (ara);
            if (araReader->sampleRate != rate)
                reader = std::make_unique<AraResampledAudioReader> (std::move (reader), rate);
            // Replaces an older reader of this source; a plan still using that one keeps it alive.
            // Without real-time use no thread is passed.
            readers[source] = std::make_shared<PreparedAraReader> (std::move (reader), araReader, std::move (ranges),
                                                                   useSampleThread ? sampleThread.get() : nullptr);
        }
        catch (const std::bad_alloc&)
        {
            // Too long to hold: the source's regions stay silent until the next change.
        }
    }

    // Ends in buildPlan, which is how the new scratch buffer and readers reach the audio callback.
    refreshRenderedResults();
    prepared = true;
}

void YourPlaybackRenderer::releaseResources()
{
    // Publishes an empty timeline, so whoever follows the transport does not go on seeing the last
    // position played.
    transport->publish (HostTimelineSnapshot {});
    const juce::ScopedWriteLock write (*documentLock);
    // From here on change messages are ignored, until the next prepare.
    prepared = false;
    resetPlans();
    readers.clear();
    renderedResults.clear();
    scratch.reset();
}

//==============================================================================
void YourPlaybackRenderer::refreshRenderedResults()
{
    // Works in three steps: list what is missing under the read lock, resample without taking the
    // lock, then install under the write lock whatever still fits. Called from prepareRenderer,
    // the whole of it runs under the caller's write lock.
    std::vector<std::pair<const juce::ARAPlaybackRegion*, std::shared_ptr<AraArchivedClip>>> toMake;
    double rate = 0.0;
    {
        const juce::ScopedReadLock read (*documentLock);
        rate = sampleRate;
        for (const auto& [region, clip] : playback->regionClips)
        {
            // A result is reused while both its clip and its rate are unchanged; a new record for
            // the region counts as a change even if its audio is the same.
            const auto current = renderedResults.find (region);
            if (plays (region)
                && (current == renderedResults.end() || current->second->clip != clip || current->second->sampleRate != rate))
                toMake.emplace_back (region, clip);
        }
    }

    // Resampling takes a while; the host may edit meanwhile.
    std::map<const juce::ARAPlaybackRegion*, std::shared_ptr<RenderedResult>> made;
    for (const auto& [region, clip] : toMake)
    {
        try
        {
            made[region] = makeRenderedResult (clip, rate);
        }
        catch (const std::bad_alloc&)
        {
            // Too long to hold at this rate: the region plays its own audio.
        }
    }

    const juce::ScopedWriteLock write (*documentLock);
    // The rate changed during the resampling, so these results are of no use; the prepareRenderer
    // call that changed it made its own.
    if (sampleRate != rate)
        return;

    const auto& shown = playback->regionClips;
    for (auto entry = renderedResults.begin(); entry != renderedResults.end();)
        entry = shown.count (entry->first) == 0 || ! plays (entry->first) ? renderedResults.erase (entry) : std::next (entry);
    // The region may have lost or changed its clip in the meantime, so a result goes in only if
    // its clip is still the one shown.
    for (auto& [region, result] : made)
        if (const auto clip = shown.find (region); clip != shown.end() && clip->second == result->clip)
            renderedResults[region] = std::move (result);
    buildPlan();
}

// Needs the write side of the lock held by the caller. Without a scratch buffer it publishes a
// plan with no regions, and processBlock then reports an incomplete block.
void YourPlaybackRenderer::buildPlan()
{
    auto& slot = plans.writeSlot();
    const auto rate = sampleRate;
    slot.sampleRate = rate;
    slot.scratch = scratch;
    slot.regions.clear();

    if (scratch != nullptr)
    {
        for (const auto* region : getPlaybackRegions())
        {
            const auto* modification = region->getAudioModification();
            const auto* source = modification->getAudioSource();
            if (source->isDeactivatedForUndoHistory() || modification->isDeactivatedForUndoHistory())
                continue;

            const auto startInPlayback = region->getStartInPlaybackTime();
            const auto startInModification = region->getStartInAudioModificationTime();
            // Playback start and end, then modification start and end, all as samples at the
            // playback rate.
            const auto h = sampleIndexAt (startInPlayback, rate);
            const auto e = sampleIndexAt (std::max (startInPlayback + region->getDurationInPlaybackTime(), startInPlayback), rate);
            const auto f = sampleIndexAt (startInModification, rate);
            const auto g = sampleIndexAt (startInModification + region->getDurationInAudioModificationTime(), rate);
            // A region the host placed at no time plays nothing.
            if (! (h && e && f && g))
                continue;

            // With playback from 48000 to 90000 and modification samples 24000 to 72000, the
            // modification would last until 96000, so the region ends at 90000. Reversed times
            // give an empty region, not a negative one.
            PlannedRegion planned;
            planned.start = *h;
            // The modification's length from the region start, never past its playback end.
            planned.end = std::min (std::max (*h + std::max (*g, *f) - *f, *h), std::max (*h, *e));
            // Added to a timeline sample it gives the source sample: with a start of 48000 and a
            // modification start of 24000 it is -24000, so timeline sample 50000 reads source
            // sample 26000.
            planned.sourceOffset = *f - *h;
            planned.channels = (int32_t) source->getChannelCount();
            planned.sampleAccess = source->isSampleAccessEnabled();
            if (const auto reader = readers.find (source); reader != readers.end())
                planned.reader = reader->second;

            // A result of an earlier clip can still be in the map, for instance when the new one
            // did not fit in memory. Comparing the clips keeps it from being played.
            const auto result = renderedResults.find (region);
            const auto shown = playback->regionClips.find (region);
            if (result != renderedResults.end() && shown != playback->regionClips.end() && result->second->clip == shown->second)
            {
                // A result made for another placement of the region does not fit it.
                const auto& clip = *shown->second;
                // Exact comparison works because followRegionPlacement copies these same values
                // from the region into the record.
                if (clip.regionStart == startInModification && clip.regionDuration == region->getDurationInPlaybackTime())
                {
                    planned.result = result->second;
                    // The timeline sample where the clip's stored audio begins. Audio stored from
                    // 9 seconds, in a region that plays modification time 10 at 100, begins at 99
                    // seconds, which is 4752000 at 48000.
                    planned.renderedOffset = boundedSampleIndex (clip.sourceStart + startInPlayback - startInModification, rate);
                }
            }
            slot.regions.push_back (std::move (planned));
        }
    }
    publishPlan();
}

void YourPlaybackRenderer::publishPlan()
{
    plans.publish();
}

void YourPlaybackRenderer::resetPlans()
{
    plans.resetAll();
}

//==============================================================================
bool YourPlaybackRenderer::processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtimeFlag,
                                         const juce::AudioPlayHead::PositionInfo& position) noexcept
{
    // Taken once, so the whole block is rendered from a single plan even if a newer one is
    // published meanwhile.
    const auto& plan = plans.acquireLatest();
    const bool realtime = realtimeFlag == juce::AudioProcessor::Realtime::yes;
    // Offline rendering leaves the timeline alone, so a bounce does not move the position others
    // follow.
    if (realtime)
        transport->publish (makeHostTimelineSnapshot (position, plan.sampleRate));

    // Regions are added to the buffer, so it has to start silent; the early returns below then
    // leave silence too.
    buffer.clear();
    if (plan.scratch == nullptr)
        return false;

    // The host's sample position is preferred; seconds are converted only when there is none.
    std::optional<int64_t> at;
    if (const auto samples = position.getTimeInSamples())
        at = boundedSampleIndex (*samples);
    else if (const auto seconds = position.getTimeInSeconds(); seconds.hasValue())
        at = sampleIndexAt (*seconds, plan.sampleRate);

    const auto length = buffer.getNumSamples();
    // An offline render plays even if the host does not report that it is playing. Being stopped,
    // or having no position, is silence and not a failure.
    if (! ((position.getIsPlaying() || ! realtime) && at.has_value() && length >= 1))
        return true;

    // A host block longer than the scratch buffer is split: 1200 samples with a scratch of 512 go
    // as 512, 512 and 176.
    const auto chunkLength = plan.scratch->getNumSamples();
    bool complete = true;
    for (int done = 0; done < length; done += chunkLength)
    {
        const auto chunkStart = *at + done;
        const auto chunkEnd = chunkStart + std::min (chunkLength, length - done);
        for (const auto& region : plan.regions)
        {
            const auto s = std::max (chunkStart, region.start);
            const auto e = std::min (region.end, chunkEnd);
            // renderRegion stands left of the &&, so a region that fails does not keep the later
            // ones from being rendered.
            if (s < e)
                complete = renderRegion (plan, region, buffer, *at, s, (int) (e - s), realtime) && complete;
        }
    }
    return complete;
}

// Adds n samples of one region to the output, first its unprocessed audio, then the step from
// there towards the processed result. The caller keeps n within the scratch length. Returns false
// when some of the region's own audio could not be had.
bool YourPlaybackRenderer::renderRegion (const RenderPlan& plan, const PlannedRegion& region, juce::AudioBuffer<float>& output,
                                         int64_t blockStart, int64_t s, int n, bool realtime) noexcept
{
    const auto regionChannels = (int) region.channels;
    const auto outputChannels = output.getNumChannels();
    // Equal counts, stereo into mono and mono into stereo are accepted. With the test below, an
    // output of more than two channels is refused, which the two-element pointer arrays further
    // down rely on.
    const bool pairs = regionChannels == outputChannels || (outputChannels == 1 && regionChannels == 2)
                       || (outputChannels == 2 && regionChannels == 1);
    if ((regionChannels != 1 && regionChannels != 2) || ! pairs)
        return false;

    auto& scratchBuffer = *plan.scratch;
    float* temp[2] = { scratchBuffer.getWritePointer (0), scratchBuffer.getWritePointer (1) };
    for (int c = 0; c < regionChannels; ++c)
        juce::FloatVectorOperations::clear (temp[c], n);

    bool complete = true;
    auto* result = region.result.get();
    // Position of the first sample within the clip's stored audio; negative when the region begins
    // before it.
    const auto q = s - region.renderedOffset;
    const auto storedLength = result != nullptr ? (int64_t) result->unprocessed.getNumSamples() : 0;
    // If the stored unprocessed audio spans the whole piece in the same channel count, the source
    // is not read at all, so the clip plays even while the host withholds sample access.
    const bool storedCovers = result != nullptr && result->unprocessed.getNumChannels() == regionChannels && q >= 0
                              && q + n <= storedLength;
    if (! storedCovers)
    {
        bool read = false;
        if (region.sampleAccess && region.reader != nullptr)
        {
            juce::AudioBuffer<float> view (temp, regionChannels, n);   // refers to the scratch; allocates nothing
            read = region.reader->read (view, n, s + region.sourceOffset);
        }
        if (! read)
        {
            // Without a result there is nothing else to play. With one, rendering goes on over
            // silence, and the stored audio fills in where it reaches.
            complete = false;
            if (result == nullptr)
                return false;
            for (int c = 0; c < regionChannels; ++c)
                juce::FloatVectorOperations::clear (temp[c], n);
        }
    }

    if (result != nullptr)
    {
        const auto& stored = result->unprocessed;
        // The part of the piece that the stored audio covers: with a position of -100, 512 samples
        // and plenty stored, it is 100 to 512. Samples read from the source stay on either side of
        // it.
        const auto from = (int) std::max<int64_t> (-q, 0);
        const auto to = (int) std::min<int64_t> (n, storedLength - q);
        for (int c = 0; c < std::min (stored.getNumChannels(), regionChannels) && from < to; ++c)
        {
            if (stored.hasBeenCleared())
                juce::FloatVectorOperations::clear (temp[c] + from, to - from);
            else
                juce::FloatVectorOperations::copy (temp[c] + from, stored.getReadPointer (c, (int) (q + from)), to - from);
        }
    }

    const auto offset = (int) (s - blockStart);
    const bool foldToMono = outputChannels == 1 && regionChannels == 2;
    if (foldToMono)
    {
        output.addFrom (0, offset, temp[0], n, invSqrt2);
        output.addFrom (0, offset, temp[1], n, invSqrt2);
    }
    else
    {
        for (int c = 0; c < outputChannels; ++c)
            output.addFrom (c, offset, temp[std::min (c, regionChannels - 1)], n);
    }

    if (result == nullptr)
        return complete;

    auto& clip = *result->clip;
    const auto target = clip.blend.load();
    // The first real-time block after a new render jumps to the blend value instead of gliding
    // there. Offline rendering always jumps and, as realtime is tested first, does not use up the
    // flag.
    if (realtime && ! clip.renderPending.exchange (false))
        result->blend.setTargetValue (target);
    else
        result->blend.setCurrentAndTargetValue (target);

    // 240 samples at 48000, and at least 1, so the fade is never given a length of zero.
    const auto fadeLength = std::max (1, (int) std::lround (plan.sampleRate * edgeFadeSeconds));
    const auto& processed = result->processed;
    const auto processedLength = (int64_t) processed.getNumSamples();
    const auto processedChannels = processed.getNumChannels();
    const bool foldProcessed = outputChannels == 1 && processedChannels >= 2;
    const float* wet[2] = {};
    for (int c = 0; c < std::min (processedChannels, 2); ++c)
        wet[c] = processed.getReadPointer (c);
    float* out[2] = {};
    for (int c = 0; c < outputChannels; ++c)
        out[c] = output.getWritePointer (c, offset);

    for (int i = 0; i < n; ++i)
    {
        // Fetched before the range check, so the ramp keeps time even across samples the result
        // does not reach.
        const auto b = result->blend.getNextValue();
        const auto k = s + i - region.renderedOffset;
        if (k < 0 || k >= processedLength || processedChannels == 0)
            continue;
        // Outside the result the loop has already moved on, leaving the unprocessed audio; near
        // its ends the fade lowers the gain, so the change between the two is gradual.
        const auto g = edgeFadeGain ((int) k, (int) processedLength, fadeLength) * b;
        for (int c = 0; c < outputChannels; ++c)
        {
            // Recomputes exactly what this region added above, so only its own share is replaced
            // and other regions in the buffer are untouched. With 0.4 unprocessed, 0.6 processed
            // and a gain of 0.5, 0.1 is added and the region ends up at 0.5.
            const auto o = foldToMono ? (temp[0][i] + temp[1][i]) * invSqrt2 : temp[std::min (regionChannels - 1, c)][i];
            const auto p = foldProcessed ? (wet[0][k] + wet[1][k]) * 0.5f : wet[std::min (processedChannels - 1, c)][k];
            out[c][i] += (p - o) * g;
        }
    }
    return complete;
}

//==============================================================================
void YourPlaybackRenderer::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (! canFollowDocument())
        return;
    // New clips do not affect the readers, so the results alone are renewed. Any other source,
    // including the null that didAddPlaybackRegion passes, gets the full check.
    if (source == playbackChanged)
    {
        refreshRenderedResults();
        return;
    }

    bool reprepare = false;
    {
        const juce::ScopedReadLock read (*documentLock);
        reprepare = needsReprepare();
    }
    if (! reprepare)
    {
        refreshRenderedResults();
        return;
    }

    const juce::ScopedWriteLock write (*documentLock);
    // Tested again because no lock was held since the first check: an edit may have begun or the
    // host may have released the renderer.
    if (! prepared || editing->load() || ! hasDocument())
        return;
    pruneReaders();
    for (auto entry = readers.begin(); entry != readers.end();)
        entry = entry->second->isValid() ? std::next (entry) : readers.erase (entry);
    prepareRenderer (sampleRate, maximumBlock, channels, useSampleThread);
}

// Results are made only for this renderer's regions, not for the whole document's.
bool YourPlaybackRenderer::plays (const juce::ARAPlaybackRegion* region) const
{
    const auto& regions = getPlaybackRegions();
    return std::find (regions.begin(), regions.end(), region) != regions.end();
}

bool YourPlaybackRenderer::canFollowDocument() const
{
    // While an edit is open the model is in flux, so messages are dropped; the one sent when the
    // edit ends brings the renderer up to date.
    const juce::ScopedReadLock read (*documentLock);
    return prepared && ! editing->load() && hasDocument();
}

bool YourPlaybackRenderer::hasDocument() const noexcept
{
    return getDocumentController()->getDocument() != nullptr;
}

// Called with the lock held. A reader that became invalid, a source without a reader or a region
// reaching outside the ranges read so far each call for a new prepare.
bool YourPlaybackRenderer::needsReprepare() const
{
    if (std::any_of (readers.begin(), readers.end(), [] (const auto& entry) { return ! entry.second->isValid(); }))
        return true;

    for (const auto* region : getPlaybackRegions())
    {
        const auto* source = sourceOf (region);
        if (! isReadable (source))
            continue;
        const auto reader = readers.find (source);
        if (reader == readers.end() || ! reader->second->covers (neededRange (region, sampleRate)))
            return true;
    }
    return false;
}

// Drops readers of sources that none of this renderer's regions use. One that is still in a
// published plan lives on until that plan is replaced.
void YourPlaybackRenderer::pruneReaders()
{
    const auto& regions = getPlaybackRegions();
    for (auto entry = readers.begin(); entry != readers.end();)
    {
        const bool used = std::any_of (regions.begin(), regions.end(),
                                       [&entry] (const juce::ARAPlaybackRegion* r) { return sourceOf (r) == entry->first; });
        entry = used ? std::next (entry) : readers.erase (entry);
    }
}

std::shared_ptr<PreparedAraReader> YourPlaybackRenderer::readerFor (const juce::ARAAudioSource* source) const
{
    // The returned pointer shares ownership, so the caller can go on using the reader after the
    // lock is released.
    const juce::ScopedReadLock read (*documentLock);
    const auto found = readers.find (source);
    return found != readers.end() ? found->second : nullptr;
}

std::shared_ptr<YourPlaybackRenderer::RenderedResult> YourPlaybackRenderer::renderedResultFor (const juce::ARAPlaybackRegion* region) const
{
    const juce::ScopedReadLock read (*documentLock);
    const auto found = renderedResults.find (region);
    return found != renderedResults.end() ? found->second : nullptr;
}

//==============================================================================
// The host adds and removes regions only while unprepared; the lock keeps a
// document change from reading the region list meanwhile.
void YourPlaybackRenderer::willAddPlaybackRegion (ARA::PlugIn::PlaybackRegion*) noexcept
{
    documentLock->enterWrite();
}

void YourPlaybackRenderer::didAddPlaybackRegion (ARA::PlugIn::PlaybackRegion*) noexcept
{
    documentLock->exitWrite();
    // Comes after the lock is released and has no effect while the renderer is unprepared; the
    // next prepare picks up the new region list.
    changeListenerCallback (nullptr);
}

void YourPlaybackRenderer::willRemovePlaybackRegion (ARA::PlugIn::PlaybackRegion* region) noexcept
{
    willAddPlaybackRegion (region);
}

void YourPlaybackRenderer::didRemovePlaybackRegion (ARA::PlugIn::PlaybackRegion* region) noexcept
{
    didAddPlaybackRegion (region);
}
} // namespace qorm
