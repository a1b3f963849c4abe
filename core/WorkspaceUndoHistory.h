#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace qorm
{
struct WorkspaceHistoryEntry
{
    // What changed: 0 a clip's workspace edit, 1 the clip list, 2 global tuning,
    // 3 a clip move or trim, 4 the vocal lane, 5 the backing track.
    int32_t kind = 0;
    // The clip id for kinds 0 and 3, else empty.
    juce::String key;
    // Shown with Undo and Redo.
    juce::String label;
    juce::var before;
    juce::var after;
    // Given by record: 1, 2, 3 ... in recording order.
    int64_t sequence = 0;
};

// Undo/redo list of workspace changes. It only stores and orders entries; the
// processor or the ARA side applies them, then confirms with markApplied.
class WorkspaceUndoHistory
{
public:
    static constexpr size_t maxEntries = 64;

    enum Kind : int32_t
    {
        clipWorkspace = 0,
        clipList = 1,
        globalTuning = 2,
        clipPlacement = 3,
        vocalLane = 4,
        backingTrack = 5
    };

    // Drops the entry when it changes nothing or an undo/redo is being applied;
    // otherwise cuts the redo tail and appends it.
    void record (WorkspaceHistoryEntry entry);

    // The entry undo (or redo) would apply. Its JSON values share objects with the
    // stored entry: read them, don't change them.
    std::optional<WorkspaceHistoryEntry> peek (bool redo) const;

    // Steps the cursor only when the next entry in that direction is still the one
    // with this sequence, so it never steps over an entry that was not applied.
    bool markApplied (bool redo, int64_t sequence);

    void clear();

    // Drops the clip's own entries (kinds 0 and 3), e.g. when its region is deleted.
    void removeEntriesFor (const juce::String& clipId);

    // The clip is the key of an entry or appears in a clip-list entry.
    bool isReferenced (const juce::String& clipId) const;

    bool dropOldestEntry();

    // Set for the duration of an undo or redo; returns the previous value so the
    // caller can restore it.
    bool setApplying (bool applying) noexcept;
    bool isApplying() const noexcept;

    // Moves with clear and with every applied step; the workspace page shows it.
    int64_t getChangeCounter() const noexcept;

private:
    std::atomic<bool> applying { false };
    std::atomic<int64_t> changeCounter { 0 };

    juce::CriticalSection lock;
    std::vector<WorkspaceHistoryEntry> entries;
    // Entries in effect: entries[cursor - 1] is the next undo, entries[cursor] the next redo.
    uint64_t cursor = 0;
    int64_t lastSequence = 0;

    const WorkspaceHistoryEntry* nextEntry (bool redo) const;
};
} // namespace qorm
