// The saved tree: the clips survive in the plug-in state as their processor states,
// and come back from it with the checks a project file read from disk needs.
#include "timeline/CapturedClipTimeline.h"

#include "core/MemoryBlockText.h"
#include "timeline/TimelineSamples.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <set>

namespace qorm
{
namespace
{
// These strings are the names used in saved projects. Changing one makes loadState miss that value
// in states already written.
const juce::Identifier capturedClipsType ("capturedClips");
const juce::Identifier clipType ("clip");
const juce::Identifier versionKey ("version"), nextTakeKey ("nextTake"), selectedKey ("selected");
const juce::Identifier idKey ("id"), nameKey ("name"), startKey ("start"), durationKey ("duration"),
    hiddenKey ("hidden"), pendingParentKey ("pendingParent"), parentOffsetKey ("parentOffset"), stateKey ("state");

// Limits applied to what is read: how many clips are accepted, how long one clip's state text may
// be, and how high the take counter may start.
constexpr int savedClipLimit = 1024;
constexpr int maxStateCharacters = 16777216;
constexpr int64_t maxNextTake = 1000000000;

// Counts work that is still pending as well as a running stage, so a job between the two keeps its
// processor.
bool runsJob (const TimelineProcessor& p)
{
    return p.getJobStage().running || p.isJobWorkPending();
}

// Made from a state read off disk: a state that cannot become a processor, for whatever
// reason, only costs its clip.
std::unique_ptr<TimelineProcessor> tryMakeClipProcessor (TimelineProcessor& main, const juce::MemoryBlock& state)
{
    try
    {
        return main.makeClipProcessor (state);
    }
    catch (...)
    {
        return {};
    }
}

// The saved clip's placement, or nothing when a value could not be a real clip's.
bool readPlacement (const juce::ValueTree& child, TimelineClip& clip)
{
    clip.hidden = (bool) child.getProperty (hiddenKey, false);
    clip.pendingParent = child.getProperty (pendingParentKey, juce::String()).toString();
    clip.parentOffset = (double) child.getProperty (parentOffsetKey, 0.0);
    clip.start = (double) child.getProperty (startKey, 0.0);
    clip.duration = (double) child.getProperty (durationKey, 0.0);
    // Infinite or NaN times are refused before any later code turns them into samples. A negative
    // start is accepted, a negative duration is not.
    return std::isfinite (clip.start) && std::isfinite (clip.duration) && clip.duration >= 0.0
           && std::isfinite (clip.parentOffset) && clip.parentOffset >= 0.0;
}
} // namespace

// Each clip is written as its placement plus its processor state in base64 text. The returned tree
// is what loadState reads back.
juce::ValueTree CapturedClipTimeline::saveState()
{
    syncFromProcessor();

    const juce::ScopedLock lock (processor.getTimelineLock());
    juce::ValueTree tree (capturedClipsType);
    tree.setProperty (versionKey, 2, nullptr);
    tree.setProperty (nextTakeKey, (juce::int64) nextTake, nullptr);
    // With no current clip, the id comes from the main processor.
    tree.setProperty (selectedKey, currentClip != nullptr ? currentClip->id : processor.getClipFields().clipId, nullptr);

    for (const auto& clip : clips)
    {
        // Kept only so undo can bring it back: undo does not outlive the session.
        if (clip->hidden && clip->transient && clip->ownProcessor == nullptr && clip->pendingParent.isEmpty())
            continue;
        // A clip with its own processor may have moved on since its state was last stored, so this
        // must come before savedState is encoded.
        if (clip->ownProcessor != nullptr)
            captureProcessorState (*clip->ownProcessor, *clip);

        juce::ValueTree child (clipType);
        child.setProperty (idKey, clip->id, nullptr);
        child.setProperty (nameKey, clip->name, nullptr);
        child.setProperty (startKey, clip->start, nullptr);
        child.setProperty (durationKey, clip->duration, nullptr);
        child.setProperty (hiddenKey, clip->hidden, nullptr);
        // Keeps a waiting piece tied to its parent across a save. The hidden parent is written too
        // while it has its own processor, so the link still has a target.
        child.setProperty (pendingParentKey, clip->pendingParent, nullptr);
        child.setProperty (parentOffsetKey, clip->parentOffset, nullptr);
        child.setProperty (stateKey, clip->savedState.toBase64Encoding(), nullptr);
        tree.appendChild (child, nullptr);
    }
    return tree;
}

// Replaces the whole timeline. A child that fails a check is skipped and the rest still load, so
// one bad clip does not cost the project.
void CapturedClipTimeline::loadState (const juce::ValueTree& tree)
{
    const juce::ScopedLock lock (processor.getTimelineLock());

    // The worker and its request belong to the old clips, so they are dropped before the list is
    // emptied.
    if (tuningWorker != nullptr)
        tuningWorker->cancel();
    tuningRequest = 0;
    playbackWaitsForTuning = false;

    clips.clear();
    // Both point into the list just cleared and would otherwise dangle.
    currentClip = previousClip = nullptr;
    nextTake = 0;
    takeEditPending.store (false);

    const auto mainClipId = processor.getClipFields().clipId;
    std::set<juce::String> acceptedIds;
    for (const auto& child : tree)
    {
        // Counts accepted clips, so rejected children do not use up the limit.
        if ((int) clips.size() >= savedClipLimit)
            break;
        if (! child.hasType (clipType))
            continue;

        auto clip = std::make_unique<TimelineClip>();
        const auto stateText = child.getProperty (stateKey, juce::String()).toString();
        clip->id = child.getProperty (idKey, juce::String()).toString();
        // Clips are found by id, so an empty one is useless and the first of two equal ones wins.
        if (clip->id.isEmpty() || acceptedIds.count (clip->id) != 0)
            continue;
        if (! readMemoryBlockText (stateText, maxStateCharacters, clip->savedState))
            continue;
        if (! readPlacement (child, *clip))
            continue;

        auto restored = tryMakeClipProcessor (processor, clip->savedState);
        // The state carries an id of its own. If it differs from the saved one, the state belongs
        // to another clip and the entry is dropped.
        if (restored == nullptr || restored->getClipFields().clipId != clip->id)
            continue;

        // Numbered after the checks, so rejected entries leave no gap: if the second of three is
        // refused, the others become 1 and 2.
        clip->serial = ++nextTake;
        clip->name = child.getProperty (nameKey, "Take " + juce::String (clip->serial)).toString();
        loadClipFromProcessor (*restored, *clip);
        // A restored processor is kept just for a clip with work in progress; otherwise it was
        // needed to fill the clip's fields and is destroyed at the end of this pass.
        if (runsJob (*restored))
        {
            clip->ownProcessor = std::move (restored);
            clip->ownsJob = true;
        }
        // The pointer stays valid when the clip moves into the list below, as the move transfers
        // ownership and not the object.
        if (! clip->hidden && clip->id == mainClipId)
            currentClip = clip.get();

        acceptedIds.insert (clip->id);
        clips.push_back (std::move (clip));
    }

    // Waits until all clips are loaded, because a clip's limit depends on the one after it.
    if (processor.isPrimaryStandalone())
        for (auto& clip : clips)
            clampToNextClip (*clip);

    // Limited as a double before the cast, so an oversized number in the file cannot overflow the
    // integer.
    const auto savedNextTake = (int64_t) juce::jlimit<double> (0.0, (double) maxNextTake,
                                                               (double) tree.getProperty (nextTakeKey, 0));
    // The counter must not fall behind the serials just given out: a saved value of 2 with five
    // loaded clips becomes 5.
    nextTake = std::max (nextTake, savedNextTake);

    // No visible clip matched the main processor's id. Syncing may settle on one; failing that,
    // the first visible clip with a result is chosen, then the first visible clip.
    if (currentClip == nullptr)
    {
        syncFromProcessor();
        if (currentClip == nullptr)
        {
            TimelineClip* first = nullptr;
            TimelineClip* firstWithResult = nullptr;
            for (auto& clip : clips)
                if (! clip->hidden)
                {
                    if (first == nullptr)
                        first = clip.get();
                    if (firstWithResult == nullptr && detail::hasSamples (clip->processed))
                        firstWithResult = clip.get();
                }
            if (auto* chosen = firstWithResult != nullptr ? firstWithResult : first)
                switchToClip (*chosen);
        }
    }

    // The main processor has work under way for the current clip, so the clip gets a processor of
    // its own to carry it. If that cannot be made, ownership stays as it was.
    if (currentClip != nullptr && currentClip->ownProcessor == nullptr && runsJob (processor))
        if ((currentClip->ownProcessor = tryMakeClipProcessor (processor, currentClip->savedState)) != nullptr)
            currentClip->ownsJob = true;

    // The job runs only in the clip's own processor from here on.
    if (currentClip != nullptr && currentClip->ownProcessor != nullptr)
        processor.showClipJob (currentClip->ownProcessor->getJobStage());

    // Both come last, when the clips, their limits and the current clip are settled.
    updateTuning();
    rebuildPlaybackPlan();
}
} // namespace qorm
