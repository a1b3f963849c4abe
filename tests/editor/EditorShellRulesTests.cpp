/*
 * Pins down the rules behind the editor shell as plain values in and out, with no editor,
 * processor or page involved. Tables of cases cover the window size for a stored id, the
 * rectangles of the layout, what is kept of a saved editor state, and when a page may pass between
 * a closing and an opening editor. The four instances below are shared by the layout tests.
 * Expected numbers are written out in full, so a changed margin or minimum shows up here first.
 */
#include "editor/EditorShellRules.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

namespace qorm::editorShell
{
namespace
{
// The first flag marks the primary standalone and the second an instance bound to ARA. The third
// is set for the two instances whose record group is taller than 48 in the height test.
const EditorInstance primary { true, false, true };
const EditorInstance plugin { false, false, true };
const EditorInstance araBound { false, true, false };
const EditorInstance secondary { false, false, false };

TEST (EditorShellScale, SizesAndLimitsPerInstance)
{
    // Sizes scale from 975 x 825 at id 2. Id 3 is 1.2 times that, 1170 x 990, and id 4 is 1.4
    // times. The primary standalone adds 80 to the height, as in 1155 + 80 = 1235.
    const struct { int id; bool primaryStandalone; int width, height; } cases[] = {
        { 1, false, 829, 752 },    // 701 is below the minimum height
        { 1, true, 829, 832 },     // 701 + 80 as well
        { 2, false, 975, 825 },
        { 2, true, 975, 905 },
        { 3, false, 1170, 990 },
        { 4, false, 1365, 1155 },
        { 4, true, 1365, 1235 },
        { 0, false, 975, 825 },    // outside 1 to 4: id 2
        { 7, true, 975, 905 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (windowSizeFor (c.id, c.primaryStandalone), juce::Point<int> (c.width, c.height)) << c.id << " " << c.primaryStandalone;

    // The limits are the sizes of the smallest and the largest id, so each id's window fits
    // between them. The standalone's are 80 higher at both ends: 752 becomes 832 and 1155 becomes
    // 1235.
    const auto standalone = sizeLimitsFor (true);
    EXPECT_EQ (standalone.minWidth, 829);
    EXPECT_EQ (standalone.minHeight, 832);
    EXPECT_EQ (standalone.maxWidth, 1365);
    EXPECT_EQ (standalone.maxHeight, 1235);
    const auto inHost = sizeLimitsFor (false);
    EXPECT_EQ (inHost.minHeight, 752);
    EXPECT_EQ (inHost.maxHeight, 1155);

    EXPECT_EQ (scaleOptionFor (3, false).label, "120%");
}

TEST (EditorShellScale, StoredSizeIdsOpenWithinTheTable)
{
    // Stored values are cut to a whole number before the range check, so 4.9 is id 4 and not out
    // of range, and the text "3" counts as 3. Anything that does not give 1 to 4 falls back to id
    // 2. The AUv3 row gives id 2 even for a valid 3.
    const struct { juce::var stored; bool auv3; int id; } cases[] = {
        { 1, false, 1 }, { 4, false, 4 }, { 7, false, 2 }, { 0, false, 2 }, { -1, false, 2 },
        { juce::var(), false, 2 }, { "3", false, 3 }, { "x", false, 2 }, { 2.5, false, 2 }, { 4.9, false, 4 }, { 3, true, 2 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (sizeIdFromPreference (c.stored, c.auv3), c.id) << juce::JSON::toString (c.stored);
}

TEST (EditorShellLayout, StripHeightsPerInstance)
{
    EXPECT_EQ (timelineHeight (primary), 232);
    EXPECT_EQ (timelineHeight (plugin), 190);
    EXPECT_EQ (timelineHeight (araBound), 190);
    EXPECT_EQ (timelineHeight (secondary), 152);
    EXPECT_EQ (recordGroupHeight (primary), 122);
    EXPECT_EQ (recordGroupHeight (plugin), 88);
    EXPECT_EQ (recordGroupHeight (araBound), 48);
    EXPECT_EQ (recordGroupHeight (secondary), 48);
}

TEST (EditorShellLayout, RectanglesOfTheWorkspaceLayout)
{
    const juce::Rectangle<int> none;
    struct Case
    {
        const char* what;
        WorkspaceLayoutInput in;
        juce::Rectangle<int> workspace, visualizer, recordGroup, statusLabel;
    };
    // The visualizer sits 12 inside the timeline strip at the bottom, even when the strip height
    // passed in is 0. For the plug-in the strip starts at 825 - 190 = 635, so the visualizer
    // starts at 647 and is 190 - 24 = 166 high. Its left edge at 136 is the margin of 20, the
    // record column of 100 and a gap of 16. Bound to ARA there is no column, so it starts at 20
    // and is 829 - 40 = 789 wide.
    const Case cases[] = {
        { "plug-in at 975 x 825", { 975, 825, plugin, 0, false },
          { 0, 0, 975, 825 }, { 136, 647, 819, 166 }, { 20, 686, 100, 88 }, { 20, 782, 100, 31 } },
        { "bound to ARA at 829", { 829, 752, araBound, 0, false },
          { 0, 0, 829, 752 }, { 20, 574, 789, 166 }, none, none },
        { "primary standalone at 975 x 832", { 975, 832, primary, 232, true },
          { 0, 0, 975, 600 }, { 136, 612, 819, 208 }, { 20, 655, 100, 122 }, { 20, 785, 100, 35 } },
        { "a strip taller than the window", { 975, 825, plugin, 900, false },
          { 0, 0, 975, 0 }, { 136, 647, 819, 166 }, { 20, 686, 100, 88 }, { 20, 782, 100, 31 } },
    };
    // The strip height passed in shortens the workspace alone: 832 - 232 leaves 600, and 900 out
    // of 825 is held at 0. The other rectangles of the last case equal those of the first.
    for (const auto& c : cases)
    {
        const auto layout = computeWorkspaceLayout (c.in);
        EXPECT_EQ (layout.workspace, c.workspace) << c.what;
        EXPECT_EQ (layout.visualizer, c.visualizer) << c.what;
        EXPECT_EQ (layout.recordGroup, c.recordGroup) << c.what;
        EXPECT_EQ (layout.statusLabel, c.statusLabel) << c.what;
        EXPECT_EQ (layout.fullWindow, juce::Rectangle<int> (0, 0, c.in.width, c.in.height)) << c.what;
    }

    // The overlay leaves the strip free only while signed in with the timeline shown.
    WorkspaceLayoutInput in { 975, 832, primary, 232, true };
    EXPECT_EQ (computeWorkspaceLayout (in).overlayTarget, juce::Rectangle<int> (0, 0, 975, 600));
    // Without the flag the overlay covers the whole window, although the strip height is still
    // 232.
    in.overlayLeavesStrip = false;
    EXPECT_EQ (computeWorkspaceLayout (in).overlayTarget, juce::Rectangle<int> (0, 0, 975, 832));

    // A narrow window never gives negative sizes.
    const auto tiny = computeWorkspaceLayout ({ 30, 100, plugin, 0, false });
    // At a width of 30, the left edge of 136 and the right margin of 20 would leave 30 - 156 =
    // -126, so the width has to be held at 0.
    EXPECT_GE (tiny.visualizer.getWidth(), 0);
    EXPECT_GE (tiny.visualizer.getHeight(), 0);
    EXPECT_GE (tiny.statusLabel.getHeight(), 0);
}

TEST (EditorShellLayout, ClassicPanelsBeforeThePageExists)
{
    // The top panel takes its 100 first and the bottom panel up to 160 of what remains; the middle
    // gets the rest, 825 - 100 - 160 = 565. At a height of 150 only 50 remain for the bottom panel
    // and nothing for the middle.
    const auto layout = computeClassicLayout (975, 825);
    EXPECT_EQ (layout.topPanel, juce::Rectangle<int> (0, 0, 975, 100));
    EXPECT_EQ (layout.bottomPanel, juce::Rectangle<int> (0, 665, 975, 160));
    EXPECT_EQ (layout.middle, juce::Rectangle<int> (0, 100, 975, 565));
    const auto shallow = computeClassicLayout (400, 150);
    EXPECT_EQ (shallow.bottomPanel, juce::Rectangle<int> (0, 100, 400, 50));
    EXPECT_EQ (shallow.middle.getHeight(), 0);
}

TEST (EditorShellSavedState, RestoreLimitsSizesAndDropsNoticesNotShownAgain)
{
    // Both sizes lie outside the range on purpose: 5000 is cut to 2400 and 100 is raised to the
    // minimum of the instance. The cap of 2400 is wider than the 1365 of the largest size id, so a
    // restored window may be larger than the table offers.
    auto saved = test::json (R"({"width": 5000, "height": 100, "notice": "Saved.", "drawer": {"open": true}})");
    auto restored = readSavedEditorState (saved, false);
    EXPECT_TRUE (restored.hasSize);
    EXPECT_EQ (restored.width, 2400);
    EXPECT_EQ (restored.height, 752);
    EXPECT_EQ (restored.notice, "Saved.");
    EXPECT_TRUE ((bool) restored.drawer["open"]);
    EXPECT_EQ (readSavedEditorState (saved, true).height, 832);

    const juce::String dropped[] = {
        "Your QORM page opened in your browser.",
        "Live tuning is off over Bluetooth. Use wired headphones or an audio interface to hear yourself.",
    };
    for (const auto& notice : dropped)
    {
        // The property is replaced in the same shared object, so the size and the drawer stay as
        // they were and only the notice differs between rounds.
        saved.getDynamicObject()->setProperty ("notice", notice);
        EXPECT_EQ (readSavedEditorState (saved, false).notice, "") << notice;
    }

    // Not an object: no size, no notice.
    const auto plain = readSavedEditorState (juce::var ("text"), false);
    EXPECT_FALSE (plain.hasSize);
    EXPECT_EQ (plain.notice, "");
    EXPECT_FALSE (readSavedEditorState ({}, false).hasSize);
}

TEST (EditorShellSavedState, SaveWritesTheInterruptedImportNotice)
{
    const auto drawer = test::json (R"({"open": false, "page": "menu"})");
    auto state = makeSavedEditorState (975, 825, "Saved.", false, drawer);
    EXPECT_EQ ((int) state["width"], 975);
    EXPECT_EQ ((int) state["height"], 825);
    EXPECT_EQ (state["notice"].toString(), "Saved.");
    EXPECT_EQ (state["drawer"]["page"].toString(), "menu");

    // The flag for a running import wins over the notice that was showing: "Saved." is lost and
    // the next editor explains the interruption.
    state = makeSavedEditorState (975, 825, "Saved.", true, drawer);
    EXPECT_EQ (state["notice"].toString(), interruptedImportNotice);

    // Round trip: the next editor reads what this one left.
    const auto back = readSavedEditorState (makeSavedEditorState (1170, 990, "Hello", false, drawer), false);
    EXPECT_EQ (back.width, 1170);
    EXPECT_EQ (back.height, 990);
    EXPECT_EQ (back.notice, "Hello");
}

TEST (EditorShellPageHandOver, TakeOverAndHandBackConditions)
{
    // The kept page and the session start out matching in token, user, generation and snapshot.
    // Every later case changes one thing on copies, so a failure points to a single condition.
    KeptPage kept;
    kept.exists = true;
    kept.accessToken = "token";
    kept.userName = "singer";
    kept.stateGeneration = 3;
    kept.presented = true;
    kept.snapshot = "{\"clip\":\"a\"}";
    EditorSession now { true, "token", "singer", 3, "{\"clip\":\"a\"}" };

    EXPECT_TRUE (mayTakeOverKeptPage (kept, now));
    EXPECT_TRUE (isKeptPageUnchanged (kept, now));

    // Any one of these rules out taking the page over, and with that it cannot count as unchanged
    // either. The index printed on failure is the position in this list.
    const std::function<void (KeptPage&, EditorSession&)> breaks[] = {
        [] (KeptPage&, EditorSession& s) { s.signedIn = false; },
        [] (KeptPage& k, EditorSession&) { k.exists = false; },
        [] (KeptPage& k, EditorSession&) { k.accessToken = "other"; },
        [] (KeptPage&, EditorSession& s) { s.userName = "someone else"; },
        [] (KeptPage&, EditorSession& s) { s.stateGeneration = 4; },   // a state restored in between
        [] (KeptPage& k, EditorSession&) { k.loadsLocalPage = true; },
    };
    for (size_t i = 0; i < std::size (breaks); ++i)
    {
        auto k = kept;
        auto s = now;
        breaks[i] (k, s);
        EXPECT_FALSE (mayTakeOverKeptPage (k, s)) << i;
        EXPECT_FALSE (isKeptPageUnchanged (k, s)) << i;
    }

    // Taken over, but shown afresh.
    auto changed = now;
    changed.snapshot = "{\"clip\":\"b\"}";
    // A different snapshot does not cost the page: it still belongs to the same account and state,
    // so it is reused, but its content has to be loaded again.
    EXPECT_TRUE (mayTakeOverKeptPage (kept, changed));
    EXPECT_FALSE (isKeptPageUnchanged (kept, changed));
    auto unpresented = kept;
    unpresented.presented = false;
    EXPECT_FALSE (isKeptPageUnchanged (unpresented, now));

    // The first five conditions must hold and the last two, the running transfers, must not. Each
    // entry below flips one of the seven.
    const HandBackInputs ready { true, true, true, true, true, false, false };
    EXPECT_TRUE (mayHandBackPage (ready));
    const std::function<void (HandBackInputs&)> blocks[] = {
        [] (HandBackInputs& h) { h.hasPage = false; },
        [] (HandBackInputs& h) { h.signedIn = false; },
        [] (HandBackInputs& h) { h.pagePresented = false; },
        [] (HandBackInputs& h) { h.pageAnnouncedReuse = false; },
        [] (HandBackInputs& h) { h.workspaceRevealed = false; },
        [] (HandBackInputs& h) { h.audioImportRunning = true; },
        [] (HandBackInputs& h) { h.referenceTransferRunning = true; },
    };
    for (size_t i = 0; i < std::size (blocks); ++i)
    {
        auto h = ready;
        blocks[i] (h);
        EXPECT_FALSE (mayHandBackPage (h)) << i;
    }
}
} // namespace
} // namespace qorm::editorShell
