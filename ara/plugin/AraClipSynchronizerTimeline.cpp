// What the clip timeline views draw of the host's document: the freshest transport,
// the host's clips with their processing state, and the bar grid of the song.
#include "ara/plugin/AraClipSynchronizer.h"

#include "ara/plugin/YourDocumentController.h"
#include "core/HostTimelineState.h"
#include "processor/AudioPluginAudioProcessor.h"

#include <ARA_Library/Utilities/ARATimelineConversion.h>

#include <algorithm>
#include <cmath>

namespace qorm
{
namespace
{
// The processor's own snapshot is trusted this long; an older one belongs to a
// transport that has stopped publishing (the host no longer runs its audio).
constexpr double ownSnapshotLifetimeSeconds = 0.5;
// Bounds the song positions that gridTicks converts to bar numbers. In 4/4 time 1e8 quarters are
// 25 million bars, which an int holds easily.
constexpr double maxQuarterMagnitude = 1e8;

using TempoReader = ARA::PlugIn::HostContentReader<ARA::kARAContentTypeTempoEntries>;
using BarReader = ARA::PlugIn::HostContentReader<ARA::kARAContentTypeBarSignatures>;

// ARA names are UTF-8 and may be null; null becomes an empty string, which lets describeRegion try
// its next name.
juce::String textOf (const char* text) { return juce::String (juce::CharPointer_UTF8 (text != nullptr ? text : "")); }

// Zero is a valid start, so the flag, not the numbers, tells whether there is a range.
struct ResultRange
{
    double start = 0.0, duration = 0.0;
    bool known = false;
};

// Where a clip record's result lies in modification time: its retained render when it
// keeps one, else its own processed audio.
ResultRange resultRangeOf (const AraArchivedClip& clip)
{
    const auto* retained = clip.retained.get();
    const auto rate = retained != nullptr ? retained->rate : clip.rate;
    const auto samples = retained != nullptr ? retained->processed.getNumSamples() : clip.processed.getNumSamples();
    // Refused before the division. With a usable rate, 96000 samples at 48000 Hz give a range of
    // 2.0 s.
    if (! std::isfinite (rate) || rate <= 0.0 || samples <= 0)
        return {};
    return { retained != nullptr ? retained->start : clip.sourceStart, samples / rate, true };
}

// An unknown range leaves the entry as it is, so describeRegion can call this twice and the later
// record replaces the earlier one just when it has a range.
void applyResultRange (ClipTimelineEntry& entry, const AraArchivedClip& clip)
{
    if (const auto range = resultRangeOf (clip); range.known)
    {
        entry.resultSourceStart = range.start;
        entry.processedLength = range.duration;
    }
}
} // namespace

// The methods that walk the host's regions ask this first, because the host may be changing the
// document while it is editing.
bool AraClipSynchronizer::isAnswering() const noexcept
{
    return controller != nullptr && document != nullptr && ! controller->isEditing();
}

//==============================================================================
HostTimelineSnapshot AraClipSynchronizer::currentHostPosition() const
{
    if (! isAnswering())
        return {};

    // REAPER's reader answers only on the message thread; so does the renderers' list,
    // which the host's thread changes under the document lock.
    const bool messageThread = juce::MessageManager::existsAndIsCurrentThread();
    // REAPER's answer is returned at once when its transport is known, so neither the snapshots
    // nor the AAX state below affect it.
    if (messageThread)
        if (const auto reaper = processor.getReaperTimeline().getHostPlayPosition(); reaper.has_value() && reaper->transportKnown)
            return *reaper;

    HostTimelineSnapshot result;
    const auto own = processor.getHostTimelineState().read();
    // A snapshot 0.3 s old is used, one 0.7 s old is not. Off the message thread there is no
    // replacement for a stale one, and the position stays at its defaults.
    if (own.has_value() && own->transportKnown && transportClock() - own->publishedAtSeconds < ownSnapshotLifetimeSeconds)
        result = *own;
    else if (messageThread)
        result = newestRendererPosition();

    // Just 0 and 1 are taken as answers; with other values the state found above stands. The
    // position is not altered, only whether the transport runs.
    if (const auto forced = processor.getAAXExtensions().playingState(); forced == 0 || forced == 1)
    {
        result.isPlaying = forced == 1;
        result.transportKnown = true;
    }
    return result;
}

HostTimelineSnapshot AraClipSynchronizer::newestRendererPosition() const
{
    // Strong references are collected under the lock and read after it is released. They keep each
    // state alive until then, even if its renderer goes away.
    std::vector<std::shared_ptr<HostTimelineState>> live;
    {
        auto& shared = *controller->getPlayback();
        const juce::ScopedWriteLock write (controller->getDocumentLock());
        auto& list = shared.hostTimelines;
        // Expired entries are removed on the way, which is why a write lock is needed for what is
        // otherwise a read.
        list.erase (std::remove_if (list.begin(), list.end(), [] (const auto& entry) { return entry.expired(); }), list.end());
        for (const auto& entry : list)
            if (auto state = entry.lock())
                live.push_back (std::move (state));
    }

    HostTimelineSnapshot newest;
    double newestStamp = 0.0;
    // Equal stamps count as newer, so a snapshot stamped 0.0 can still be chosen and the later of
    // two equal ones wins.
    for (const auto& state : live)
        if (const auto snapshot = state->read(); snapshot.has_value() && snapshot->hasPosition && snapshot->publishedAtSeconds >= newestStamp)
        {
            newest = *snapshot;
            newestStamp = snapshot->publishedAtSeconds;
        }
    return newest;
}

//==============================================================================
ClipTimelineSnapshot AraClipSynchronizer::describe()
{
    ClipTimelineSnapshot snapshot;
    if (! isAnswering())
        return snapshot;

    snapshot.available = true;
    snapshot.transport = currentHostPosition();
    // Used for comparing addresses in describeRegion, not to reach the region.
    const auto* selected = current.region;
    for (auto* region : selectedPlaybackRegions())
    {
        const auto start = region->getStartInPlaybackTime();
        const auto duration = region->getDurationInPlaybackTime();
        // Besides regions with nothing to draw, this keeps out NaN starts, which would break the
        // ordering the sort below relies on.
        if (std::isfinite (start) && std::isfinite (duration) && duration > 0.0)
            snapshot.entries.push_back (describeRegion (*region, selected));
    }

    // Lane first, then start, then region number. The number settles clips that start together, so
    // their order does not depend on the order of the host's list.
    std::stable_sort (snapshot.entries.begin(), snapshot.entries.end(), [] (const auto& a, const auto& b)
    {
        if (a.laneOrder != b.laneOrder)
            return a.laneOrder < b.laneOrder;
        if (a.start != b.start)
            return a.start < b.start;
        return a.key < b.key;
    });
    return snapshot;
}

// Fills the entry in layers, each overriding the one before: the host's region, the clip record,
// the result being rendered, and for the current clip the live processor. The order of these
// blocks is therefore significant.
ClipTimelineEntry AraClipSynchronizer::describeRegion (juce::ARAPlaybackRegion& region, const juce::ARAPlaybackRegion* selected)
{
    auto* source = region.getAudioModification()->getAudioSource();
    ClipTimelineEntry entry;
    entry.key = controller->regionNumber (&region);
    entry.start = region.getStartInPlaybackTime();
    entry.duration = region.getDurationInPlaybackTime();
    entry.sourceStart = region.getStartInAudioModificationTime();
    entry.sourceSpan = region.getDurationInAudioModificationTime();
    entry.name = textOf (region.getName());
    if (entry.name.isEmpty())
        entry.name = textOf (source->getName());
    if (entry.name.isEmpty())
        entry.name = "Audio clip";
    if (const auto* sequence = region.getRegionSequence())
    {
        entry.laneLabel = textOf (sequence->getName());
        entry.laneOrder = (int32_t) sequence->getOrderIndex();
    }
    // The address is added to the id, so two source objects that report the same id still get
    // separate waveforms.
    entry.waveformKey = juce::String (controller->sourceIdText (source)) + ":"
                        + juce::String::toHexString ((juce::pointer_sized_int) source);
    entry.hasSource = source->isSampleAccessEnabled();

    // The map can hold a null processor for a region, so finding the entry is not enough.
    if (const auto clip = controller->clipProcessors.find (&region); clip != controller->clipProcessors.end() && clip->second != nullptr)
    {
        const auto stage = clip->second->getJobStage();
        entry.jobStage = stage.stage;
        entry.jobStageTime = stage.startSeconds * 1000.0;   // the job keeps seconds, the views milliseconds
    }

    entry.isCurrent = &region == selected;
    if (const auto record = controller->clipRecordFor (&region))
    {
        entry.clipId = record->clipId;
        entry.hasProcessed = record->processed.getNumSamples() > 0;
        // Without processed audio the blend is shown as 0, whatever the record holds.
        entry.blend = entry.hasProcessed ? record->blend.load() : 0.0f;
        applyResultRange (entry, *record);
    }
    // What the renderers play is what the user hears.
    if (const auto playing = controller->renderedResultFor (&region))
    {
        entry.blend = playing->blend.load();
        applyResultRange (entry, *playing);
    }

    // The record is as recent as its last store, so the open clip takes its values from the
    // processor, once its source is available.
    if (entry.isCurrent && processor.isSourceAvailable())
    {
        entry.clipId = processor.getClipState().clipId();
        entry.hasProcessed = processor.hasProcessedAudioLoaded();
        entry.voiceLabel = operationDisplayName (processor.getClipState(), processor.getVoice());
        entry.blend = processor.getPlaybackBlend();
    }
    return entry;
}

//==============================================================================
std::vector<GridTick> AraClipSynchronizer::gridTicks (double startSeconds, double endSeconds, int maxTicks) const
{
    // An empty list means that no grid can be given; the early returns below all use it.
    std::vector<GridTick> ticks;
    if (! isAnswering() || ! std::isfinite (startSeconds) || ! std::isfinite (endSeconds) || ! (startSeconds < endSeconds) || maxTicks <= 0)
        return ticks;

    // One grid can follow one musical context. A region without a context, or two regions with
    // different ones, gives no grid.
    const ARA::PlugIn::MusicalContext* context = nullptr;
    for (const auto* region : selectedPlaybackRegions())
    {
        const auto* sequence = region->getRegionSequence();
        const auto* regionContext = sequence != nullptr ? sequence->getMusicalContext() : nullptr;
        if (regionContext == nullptr || (context != nullptr && regionContext != context))
            return ticks;
        context = regionContext;
    }
    if (context == nullptr)
        return ticks;

    // The readers go back to the host when they leave this scope.
    const TempoReader tempo (context);
    // Tempo is defined by the distance between two entries, so a single entry cannot convert
    // times.
    if (! tempo || tempo.getEventCount() < 2)
        return ticks;
    const BarReader bars (context);
    if (! bars || bars.getEventCount() < 1)
        return ticks;

    const ARA::TempoConverter<TempoReader> tempoConverter (tempo);
    const ARA::BarSignaturesConverter<BarReader> barConverter (bars);
    const auto startQuarter = tempoConverter.getQuarterForTime (startSeconds);
    const auto endQuarter = tempoConverter.getQuarterForTime (endSeconds);
    for (const auto quarter : { startQuarter, endQuarter })
        if (! std::isfinite (quarter) || std::abs (quarter) > maxQuarterMagnitude)
            return ticks;

    const auto first = barConverter.getBarIndexForQuarter (startQuarter);
    const auto last = barConverter.getBarIndexForQuarter (endQuarter);
    // Thins the bars out to the number of ticks wanted. Bars 0 to 100 with 20 ticks give 100 / 20
    // + 1 = 6, so every sixth bar is drawn, 17 in all; 10 bars give 0 + 1, so each one is.
    const auto step = std::max (1, (last - first) / std::min (maxTicks, maxBeatGridTicks) + 1);
    // Starting at a multiple of the step keeps the same bars labelled while the view scrolls. With
    // step 4, first bar 5 becomes 8 and -5 becomes -4. The division is done in double because an
    // integer one would drop the fraction before rounding up.
    const auto firstShown = step * (int) std::ceil ((double) first / step);
    for (auto bar = firstShown; bar <= last && (int) ticks.size() < maxBeatGridTicks; bar += step)
    {
        const auto seconds = tempoConverter.getTimeForQuarter (barConverter.getQuarterForBarIndex (bar));
        // The first bar usually begins before the visible range and is dropped here. Labels have
        // no zero: index 0 is shown as 1 and index -1 as -1.
        if (std::isfinite (seconds) && seconds >= startSeconds && seconds <= endSeconds)
            ticks.push_back ({ seconds, juce::String (bar >= 0 ? bar + 1 : bar) });
    }
    return ticks;
}
} // namespace qorm
