/*
 * Decides which recorded jobs belong to a clip and carries job ids over to clips derived from it.
 * inheritSourceResultJobs finds the clip that produced an audio file and hands over to
 * inheritClipJobs, which stores the ids under inheritedHistoryJobs; jobBelongsToClip can match
 * jobs against such a list. The two inheriting functions change the caller's workspace object in
 * place.
 */
#include "core/ClipJobs.h"

#include "core/ClipRecordValues.h"
#include "core/JsonValues.h"

namespace qorm
{
namespace
{
constexpr int maxJobIdLength = 128; // code points

bool isValidJobId (const juce::var& value)
{
    if (! value.isString())
        return false;

    const auto text = value.toString();
    return text.isNotEmpty() && text.length() <= maxJobIdLength && ! text.containsAnyOf ("\r\n");
}

// Any other state, a missing one included, counts as finished.
bool isUnfinished (const juce::var& job)
{
    const auto state = readAsText (job["state"]);
    return state == "queued" || state == "running";
}
} // namespace

juce::var normaliseJobIdList (const juce::var& value)
{
    juce::Array<juce::var> kept;

    if (auto* elements = value.getArray())
    {
        for (const auto& element : *elements)
        {
            if (kept.size() >= detail::maxClipListEntries)
                break;

            if (isValidJobId (element) && ! kept.contains (element))
                kept.add (element);
        }
    }

    return kept;
}

bool jobBelongsToClip (const juce::var& job, const juce::String& clipId, const juce::var& inheritedJobIds)
{
    // Without this, an empty clip id would match jobs whose clipId is empty.
    if (clipId.isEmpty())
        return false;

    if (readAsText (job["clipId"]) == clipId)
        return true;

    auto* inherited = inheritedJobIds.getArray();
    if (inherited == nullptr)
        return false;

    const auto id = readAsText (job["id"]);
    for (const auto& element : *inherited)
        if (element.isString() && element.toString() == id)
            return true;

    return false;
}

void inheritClipJobs (const juce::var& workspace, const juce::String& sourceClipId)
{
    auto* obj = workspace.getDynamicObject();
    if (obj == nullptr)
        return;

    juce::Array<juce::var> collected;
    auto addOnce = [&collected] (const juce::var& id)
    {
        for (const auto& existing : collected)
            if (jsonEquals (existing, id) && existing.hasSameTypeAs (id))
                return;

        collected.add (id);
    };

    // Finished jobs go in first because the final normalisation keeps only the first 100 valid
    // ids: with 60 of them and 70 earlier ones, all distinct, the last 30 earlier ids are dropped.
    if (auto* jobs = obj->getProperty ("jobs").getArray())
        for (const auto& job : *jobs)
            if (! isUnfinished (job) && readAsText (job["clipId"]) == sourceClipId)
                addOnce (job["id"]);

    const auto earlier = normaliseJobIdList (obj->getProperty ("inheritedHistoryJobs"));
    if (auto* ids = earlier.getArray())
        for (const auto& id : *ids)
            addOnce (id);

    // Set even when the list is empty, and that presence alone makes a later
    // inheritSourceResultJobs return early.
    obj->setProperty ("inheritedHistoryJobs", normaliseJobIdList (collected));
}

void inheritSourceResultJobs (const juce::var& workspace, const juce::String& clipId, const juce::String& sourcePath)
{
    auto* obj = workspace.getDynamicObject();
    if (obj == nullptr || obj->hasProperty ("inheritedHistoryJobs") || sourcePath.isEmpty())
        return;

    auto* results = obj->getProperty ("localResults").getArray();
    if (results == nullptr)
        return;

    for (const auto& result : *results)
    {
        if (readAsText (result["resultPath"]) != sourcePath)
            continue;

        const auto producer = readAsText (result["id"]);
        if (producer.isNotEmpty() && producer != clipId)
            inheritClipJobs (workspace, producer);

        // The first result with this path decides, even when it names the clip itself or no
        // producer and nothing is inherited.
        return;
    }
}
} // namespace qorm
