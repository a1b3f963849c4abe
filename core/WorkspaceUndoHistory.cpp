/*
 * Keeps one vector of entries and a cursor that splits it into entries in effect and undone ones.
 * An undo or redo runs as setApplying, peek, the caller's own work and markApplied; meanwhile
 * record ignores the changes that this work causes. The lock guards the entries, the cursor and
 * the last sequence number, while the applying flag and the change counter are atomics that their
 * getters read without it.
 */
#include "core/WorkspaceUndoHistory.h"

#include "core/JsonValues.h"
#include "core/WorkspaceSnapshots.h"

namespace qorm
{
namespace
{
bool isChange (const WorkspaceHistoryEntry& entry)
{
    // Panel state in a clip snapshot is ignored through the comparison form; for the other kinds
    // the values are compared whole.
    if (entry.kind == WorkspaceUndoHistory::clipWorkspace)
        return ! jsonEquals (detail::sharedWorkspaceHistorySnapshot (entry.before),
                             detail::sharedWorkspaceHistorySnapshot (entry.after));
    return ! jsonEquals (entry.before, entry.after);
}

bool arrayHolds (const juce::var& list, const juce::String& text)
{
    if (const auto* array = list.getArray())
        for (const auto& element : *array)
            if (element.toString() == text)
                return true;
    return false;
}
} // namespace

void WorkspaceUndoHistory::record (WorkspaceHistoryEntry entry)
{
    if (applying.load())
        return;

    // The comparison needs nothing of the history, so it runs outside the lock.
    if (! isChange (entry))
        return;

    const juce::ScopedLock sl (lock);
    // Checked again because an undo or redo may have begun while the comparison ran without the
    // lock.
    if (applying.load())
        return;

    entries.erase (entries.begin() + (std::ptrdiff_t) cursor, entries.end());
    entry.sequence = ++lastSequence;
    entries.push_back (std::move (entry));
    cursor = entries.size();

    if (entries.size() > maxEntries)
    {
        // A 65th entry pushes out the oldest, and the cursor goes from 65 to 64 so that it still
        // sits behind the newest.
        entries.erase (entries.begin());
        --cursor;
    }
}

const WorkspaceHistoryEntry* WorkspaceUndoHistory::nextEntry (bool redo) const
{
    if (redo)
        return cursor < entries.size() ? &entries[(size_t) cursor] : nullptr;
    return cursor > 0 ? &entries[(size_t) cursor - 1] : nullptr;
}

std::optional<WorkspaceHistoryEntry> WorkspaceUndoHistory::peek (bool redo) const
{
    const juce::ScopedLock sl (lock);
    if (const auto* entry = nextEntry (redo))
        return *entry;
    return std::nullopt;
}

bool WorkspaceUndoHistory::markApplied (bool redo, int64_t sequence)
{
    const juce::ScopedLock sl (lock);
    // The history may have changed since the caller's peek, so the sequence number decides, not
    // the position.
    const auto* entry = nextEntry (redo);
    if (entry == nullptr || entry->sequence != sequence)
        return false;

    if (redo)
        ++cursor;
    else
        --cursor;
    ++changeCounter;
    return true;
}

void WorkspaceUndoHistory::clear()
{
    const juce::ScopedLock sl (lock);
    entries.clear();
    cursor = 0;
    ++changeCounter;
}

void WorkspaceUndoHistory::removeEntriesFor (const juce::String& clipId)
{
    const juce::ScopedLock sl (lock);
    // Runs from the back so that an erase doesn't shift entries still to be visited. Each erased
    // entry below the cursor takes it down by one: removing the first and third of three with the
    // cursor at 2 leaves one entry and the cursor at 1.
    for (auto i = entries.size(); i-- > 0;)
    {
        const auto& entry = entries[i];
        if ((entry.kind == clipWorkspace || entry.kind == clipPlacement) && entry.key == clipId)
        {
            if (i < cursor)
                --cursor;
            entries.erase (entries.begin() + (std::ptrdiff_t) i);
        }
    }
}

bool WorkspaceUndoHistory::isReferenced (const juce::String& clipId) const
{
    const juce::ScopedLock sl (lock);
    for (const auto& entry : entries)
    {
        if (entry.key == clipId)
            return true;
        if (entry.kind == clipList && (arrayHolds (entry.before, clipId) || arrayHolds (entry.after, clipId)))
            return true;
    }
    return false;
}

bool WorkspaceUndoHistory::dropOldestEntry()
{
    const juce::ScopedLock sl (lock);
    if (entries.empty())
        return false;
    entries.erase (entries.begin());
    if (cursor > 0)
        --cursor;
    return true;
}

bool WorkspaceUndoHistory::setApplying (bool shouldApply) noexcept { return applying.exchange (shouldApply); }
bool WorkspaceUndoHistory::isApplying() const noexcept { return applying.load(); }
int64_t WorkspaceUndoHistory::getChangeCounter() const noexcept { return changeCounter.load(); }
} // namespace qorm
