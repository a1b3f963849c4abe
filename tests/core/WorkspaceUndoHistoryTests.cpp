/*
 * Exercises a linear undo and redo history through its public interface. Helpers build entries,
 * and step carries out one undo or redo as a peek followed by markApplied with the peeked sequence
 * number. describe turns the list and its cursor into a short string by walking both ways with
 * step, so most tests compare one line of text. The table test feeds run a script of one-character
 * commands. The remaining tests cover the size cap, edits that leave no entry, stale sequences,
 * the change counter and lookups by clip id.
 */
#include "core/WorkspaceUndoHistory.h"

#include <gtest/gtest.h>

using namespace qorm;

namespace
{
using History = WorkspaceUndoHistory;

// before and after get different suffixes, so an entry built here counts as a real change unless a
// test makes the two equal.
WorkspaceHistoryEntry change (const juce::String& label, int32_t kind = History::globalTuning,
                              const juce::String& key = {})
{
    WorkspaceHistoryEntry e;
    e.kind = kind;
    e.key = key;
    e.label = label;
    e.before = label + " before";
    e.after = label + " after";
    return e;
}

// The clip ids sit in the before and after arrays while key stays empty, so a lookup by clip has
// to search the arrays to find this entry.
WorkspaceHistoryEntry clipListChange (const juce::String& label, juce::Array<juce::var> removed,
                                      juce::Array<juce::var> added)
{
    auto e = change (label, History::clipList);
    e.before = removed;
    e.after = added;
    return e;
}

// False when there is no entry on that side, otherwise the answer of markApplied. Handing back the
// peeked sequence lets the history refuse a step whose entry is no longer next.
bool step (History& h, bool redo)
{
    const auto entry = h.peek (redo);
    return entry && h.markApplied (redo, entry->sequence);
}

// "A1 B2 | C3": labels with sequences, oldest first, "|" at the cursor. Walks the
// history back and forth through the public interface, leaving it as it was.
std::string describe (History& h)
{
    // Undoing everything first gives the cursor position as undone.size(). For "+A +B <" that is
    // 1, so the redo walk writes A1, then the mark, then B2. These steps still advance the change
    // counter.
    std::vector<std::string> undone;
    while (auto e = h.peek (false))
    {
        undone.insert (undone.begin(), e->label.toStdString() + std::to_string (e->sequence));
        step (h, false);
    }
    std::string text;
    size_t redone = 0;
    bool cursorShown = false;
    while (auto e = h.peek (true))
    {
        if (redone == undone.size() && ! cursorShown)
        {
            text += "| ";
            cursorShown = true;
        }
        text += e->label.toStdString() + std::to_string (e->sequence) + " ";
        step (h, true);
        ++redone;
    }
    // With nothing left to redo, the walk ends before it meets an entry at the cursor, so the mark
    // is added here.
    if (! cursorShown)
        text += "| ";
    // Put the cursor back where it was.
    for (auto i = redone; i > undone.size(); --i)
        step (h, false);
    // Each piece, the mark included, ends in a space, so text is never empty and dropping one
    // character is enough.
    return text.substr (0, text.size() - 1);
}

// '+' takes the next character as the label and skips it; spaces fall through to default. Results
// of step are ignored, so a surplus '<' or '>' does nothing.
void run (History& h, const std::string& script)
{
    for (size_t i = 0; i < script.size(); ++i)
    {
        switch (script[i])
        {
            case '+': h.record (change (juce::String::charToString ((juce::juce_wchar) script[++i]))); break;
            case '<': step (h, false); break;
            case '>': step (h, true); break;
            case 'd': h.dropOldestEntry(); break;
            case 'c': h.clear(); break;
            default: break;
        }
    }
}
} // namespace

TEST (WorkspaceUndoHistory, CursorFollowsRecordUndoRedo)
{
    struct Case { const char* script; const char* expected; };
    // Sequences are not reused. In "+A +B +C < < +D" the record drops the undone B2 and C3, yet D
    // gets 4; after a clear, C still gets 3. Dropping the oldest entry moves the cursor along:
    // with A1 | B2 C3 it ends up in front of B2.
    const Case cases[] = {
        { "", "|" },
        { "+A +B +C", "A1 B2 C3 |" },
        { "+A +B +C < < +D", "A1 D4 |" },
        { "+A +B <", "A1 | B2" },
        { "+A +B < < <", "| A1 B2" },
        { "+A +B < < > > >", "A1 B2 |" },
        { "+A +B +C < < d", "| B2 C3" },
        { "+A +B < d", "| B2" },
        { "+A < d", "|" },
        { "+A +B d", "B2 |" },
        { "+A +B c +C", "C3 |" },
    };
    for (const auto& c : cases)
    {
        History h;
        run (h, c.script);
        EXPECT_EQ (describe (h), c.expected) << c.script;
    }
}

TEST (WorkspaceUndoHistory, KeepsTheNewest64)
{
    History h;
    // One record more than the cap of 64, so the entry with sequence 1 falls out and label and
    // sequence "2" become the oldest.
    for (int i = 1; i <= 65; ++i)
        h.record (change (juce::String (i)));

    int undos = 0;
    std::optional<WorkspaceHistoryEntry> oldest;
    while (auto e = h.peek (false))
    {
        oldest = e;
        step (h, false);
        ++undos;
    }
    EXPECT_EQ (undos, 64);
    ASSERT_TRUE (oldest.has_value());
    EXPECT_EQ (oldest->label, "2");
    EXPECT_EQ (oldest->sequence, 2);
}

TEST (WorkspaceUndoHistory, PeekOnEmptyEndsGivesNothing)
{
    History h;
    EXPECT_FALSE (h.peek (false).has_value());
    EXPECT_FALSE (h.peek (true).has_value());
    h.record (change ("A"));
    EXPECT_FALSE (h.peek (true).has_value());
    ASSERT_TRUE (h.peek (false).has_value());
    EXPECT_EQ (h.peek (false)->after.toString(), "A after");
}

TEST (WorkspaceUndoHistory, RecordsOnlyRealChangesAndNothingWhileApplying)
{
    History h;
    auto same = change ("same");
    same.after = same.before;
    h.record (same);

    // setApplying returns the earlier value, which the caller hands back at the end, so a nested
    // use does not switch the flag off too soon.
    const auto previous = h.setApplying (true);
    EXPECT_FALSE (previous);
    h.record (change ("during undo"));
    EXPECT_TRUE (h.setApplying (previous));
    EXPECT_FALSE (h.isApplying());

    EXPECT_EQ (describe (h), "|");
}

TEST (WorkspaceUndoHistory, ClipEditsIgnorePresentationNoise)
{
    // The presentation text is spliced into the JSON, and the closing "}}" ends first the
    // workspace and then the whole object.
    const auto snapshot = [] (const char* presentation)
    {
        return juce::JSON::parse (juce::String (R"({"voice": "Alto", "workspace": {"clipId": "c1", "presentation": )")
                                  + presentation + "}}");
    };
    const auto edit = [&] (const char* before, const char* after)
    {
        auto e = change ("Edit", History::clipWorkspace, "c1");
        e.before = snapshot (before);
        e.after = snapshot (after);
        return e;
    };

    History h;
    h.record (edit (R"({"panelOpen": false, "wizard": {"draft": {"step": 1}, "open": true}})",
                    R"({"panelOpen": true, "wizard": {"draft": {"step": 1}, "open": false}})"));
    EXPECT_FALSE (h.peek (false).has_value()) << "only panels moved";

    // Here the panel stays put and the wizard's draft goes from step 1 to 2, which is content and
    // must be recorded.
    h.record (edit (R"({"panelOpen": false, "wizard": {"draft": {"step": 1}}})",
                    R"({"panelOpen": false, "wizard": {"draft": {"step": 2}}})"));
    const auto recorded = h.peek (false);
    ASSERT_TRUE (recorded.has_value());
    // The full snapshots are stored, not the comparison forms.
    EXPECT_FALSE (static_cast<bool> (recorded->after["workspace"]["presentation"]["panelOpen"]));
    // The check above would also pass with the property missing, since a void var reads as false,
    // so its presence is tested too.
    EXPECT_TRUE (recorded->after["workspace"]["presentation"].hasProperty ("panelOpen"));

    h.record (edit (R"({"pendingVoice": "Alto"})", R"({"pendingVoice": "Bass"})"));
    // The ignored first edit used up no sequence number, so the two recorded ones are 1 and 2.
    EXPECT_EQ (describe (h), "Edit1 Edit2 |");
}

TEST (WorkspaceUndoHistory, MarkAppliedRefusesWhenTheHistoryMoved)
{
    History h;
    h.record (change ("A"));
    h.record (change ("B"));

    const auto undo = h.peek (false);
    ASSERT_TRUE (undo.has_value());
    h.record (change ("C"));
    // The peeked entry has sequence 2, but C with sequence 3 is now next to undo.
    EXPECT_FALSE (h.markApplied (false, undo->sequence)) << "C came in meanwhile";

    const auto clipEntry = change ("Move clip", History::clipPlacement, "c9");
    h.record (clipEntry);
    const auto move = h.peek (false);
    h.removeEntriesFor ("c9");
    EXPECT_FALSE (h.markApplied (false, move->sequence)) << "entry removed meanwhile";
    // Nothing has been undone, so there is no redo entry that sequence 2 could match.
    EXPECT_FALSE (h.markApplied (true, undo->sequence)) << "wrong direction";

    EXPECT_EQ (describe (h), "A1 B2 C3 |");
}

TEST (WorkspaceUndoHistory, ChangeCounterMovesWithAppliedStepsAndClear)
{
    History h;
    h.record (change ("A"));
    h.record (change ("B"));
    EXPECT_EQ (h.getChangeCounter(), 0);

    EXPECT_TRUE (step (h, false));
    EXPECT_TRUE (step (h, true));
    EXPECT_FALSE (step (h, true));
    // The third step found nothing to redo, so it does not count; recording did not count either.
    EXPECT_EQ (h.getChangeCounter(), 2);

    h.clear();
    EXPECT_EQ (h.getChangeCounter(), 3);
    EXPECT_FALSE (h.dropOldestEntry());
}

TEST (WorkspaceUndoHistory, RemovingAClipsEntriesKeepsTheCursorOnTheSameChange)
{
    History h;
    h.record (change ("Move clip", History::clipPlacement, "c1"));
    h.record (clipListChange ("Record clip", {}, { "c2" }));
    h.record (change ("Edit", History::clipWorkspace, "c1"));
    h.record (change ("Edit", History::clipWorkspace, "c2"));
    step (h, false);
    ASSERT_EQ (describe (h), "Move clip1 Record clip2 Edit3 | Edit4");

    // Entries 1 and 3 belong to c1 and both lie before the cursor, so it moves from position 3 to
    // 1 and still stands just before Edit4.
    h.removeEntriesFor ("c1");
    EXPECT_EQ (describe (h), "Record clip2 | Edit4");
    EXPECT_FALSE (h.isReferenced ("c1"));
}

TEST (WorkspaceUndoHistory, ReferencesIncludeClipListArrays)
{
    History h;
    h.record (clipListChange ("Delete clip", { "gone" }, {}));
    h.record (clipListChange ("Import clip", {}, { "only-after" }));
    h.record (change ("Trim clip", History::clipPlacement, "trimmed"));

    // One id for each place a reference can sit: the before array, the after array and the key.
    for (auto id : { "gone", "only-after", "trimmed" })
        EXPECT_TRUE (h.isReferenced (id)) << id;
    EXPECT_FALSE (h.isReferenced ("other"));
}
