/*
 * Sends preference commands to an editor and checks the places they must reach: the preferences
 * file, the published document and the editor itself. Table cases cover both a plug-in and a
 * standalone wrapper, because one preference behaves differently in each. The automatic updates
 * choice takes a longer path, since its outcome comes back later through a completion. HeldSaves
 * keeps those completions, so that a test picks the order of the answers and gives them from
 * another thread. An answer shows only after the message loop has run, which is why the tests pump
 * messages before they look for a notice.
 */
#include "account/AccountFiles.h"
#include "core/JsonValues.h"
#include "tests/workspace/PageActionsEditor.h"
#include "updates/UpdateHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace qorm
{
namespace
{
using Wrapper = juce::AudioProcessor;
using test::PageActionsEditor;

constexpr const char* updateNotSaved = "Could not save this setting. Please try again.";

// The stored value of a key, or void when the file does not hold it.
juce::var stored (const char* key) { return memberValue (readPreferences(), key); }

// One preference command and what it must leave behind: the stored key's value and
// the editor's value as the published document shows it, each void where the command
// must leave it as it was.
struct PreferenceCase
{
    const char* what;
    const char* name;
    std::optional<juce::var> value;   // none: the command has no "value"
    const char* key;
    juce::var storedValue;
    const char* documentKey;
    juce::var documentValue;
};

// The cases run in order on one editor, each leaving a value the next one's refusal
// would change.
void runPreferenceCases (Wrapper::WrapperType wrapper, std::initializer_list<PreferenceCase> cases)
{
    PageActionsEditor e (wrapper);
    // Gives the first case a published document to read its earlier value from.
    e.editor().getWorkspace()->publishWorkspaceState (true);
    for (const auto& c : cases)
    {
        // Both readings must be taken before the command is sent, because a void expectation is
        // compared with them afterwards. All values go through oneLine, so the comparison is one
        // of text.
        const auto storedBefore = test::oneLine (stored (c.key));
        const auto shownBefore = test::oneLine (e.lastPublished()["preferences"][c.documentKey]);
        const auto before = e.published();
        // A command without the member is a different input from one with a void value, so the
        // member is left out altogether.
        if (c.value.has_value())
            e.send ("preference", { { "name", c.name }, { "value", *c.value } });
        else
            e.send ("preference", { { "name", c.name } });

        // Even a command that changes nothing, such as the unknown name, publishes once. The exact
        // count fails on a doubled publish as well as on a missing one.
        EXPECT_EQ (e.published(), before + 1) << c.what;
        EXPECT_EQ (test::oneLine (stored (c.key)), c.storedValue.isVoid() ? storedBefore : test::oneLine (c.storedValue)) << c.what;
        const auto shown = test::oneLine (e.lastPublished()["preferences"][c.documentKey]);
        EXPECT_EQ (shown, c.documentValue.isVoid() ? shownBefore : test::oneLine (c.documentValue)) << c.what;
    }
}

TEST (PreferenceActions, EachPreferenceSetsTheEditorAndStoresItsKey)
{
    // Size 9 is cut to 4, a word gives 1 and a missing value gives 2, so each outcome differs from
    // the one before it. The text "no" switches advanced mode off and the number 1 switches it on
    // again. That leaves it true for the last case, where an unknown name sent with false must not
    // touch it.
    runPreferenceCases (Wrapper::wrapperType_VST3, {
        { "size above the range", "size", juce::var (9), "sizeID", 4, "size", 4 },
        { "size as a word", "size", juce::var ("big"), "sizeID", 1, "size", 1 },
        { "size without a value", "size", std::nullopt, "sizeID", 2, "size", 2 },
        { "advanced mode", "advancedMode", juce::var (true), "advancedMode", true, "advancedMode", true },
        { "advanced mode off from text", "advancedMode", juce::var ("no"), "advancedMode", false, "advancedMode", false },
        { "advanced mode from a number", "advancedMode", juce::var (1), "advancedMode", true, "advancedMode", true },
        { "reduce motion", "reduceMotion", juce::var (true), "reduceVisualizerMotion", true, "reduceMotion", true },
        { "overdub warning in a plug-in", "warnBeforeOverdub", juce::var (false), "skipStandaloneOverdubWarning", {},
          "warnBeforeOverdub", {} },
        { "an unknown name", "theme", juce::var (false), "theme", {}, "advancedMode", {} },
    });
    // The file holds the opposite of the command: a warning of false is stored as a skip of true.
    // The second case leaves the warning on, so "false" as text or 0 as a number would visibly
    // turn it off if either were taken for a boolean.
    runPreferenceCases (Wrapper::wrapperType_Standalone, {
        { "overdub warning off in getQORM", "warnBeforeOverdub", juce::var (false), "skipStandaloneOverdubWarning", true,
          "warnBeforeOverdub", false },
        { "overdub warning on in getQORM", "warnBeforeOverdub", juce::var (true), "skipStandaloneOverdubWarning", false,
          "warnBeforeOverdub", true },
        { "overdub warning as text", "warnBeforeOverdub", juce::var ("false"), "skipStandaloneOverdubWarning", {},
          "warnBeforeOverdub", {} },
        { "overdub warning as a number", "warnBeforeOverdub", juce::var (0), "skipStandaloneOverdubWarning", {},
          "warnBeforeOverdub", {} },
    });
}

TEST (PreferenceActions, TheWindowSizeAndTheVisualizerFollowTheirPreference)
{
    PageActionsEditor e;
    // Only the growth is tested, so the test does not depend on the pixel width of a size.
    const auto width = e.editor().getWidth();
    e.send ("preference", { { "name", "size" }, { "value", 4 } });
    EXPECT_EQ (e.editor().getSizeId(), 4);
    EXPECT_GT (e.editor().getWidth(), width) << "the window took the larger size";

    e.send ("preference", { { "name", "reduceMotion" }, { "value", true } });
    EXPECT_TRUE (e.editor().getVisualizer().isReduceMotion());
    e.send ("preference", { { "name", "reduceMotion" }, { "value", false } });
    EXPECT_FALSE (e.editor().getVisualizer().isReduceMotion());
    // Switching back must store an explicit false. A removed key would read as void, which is not
    // equal to false.
    EXPECT_EQ (stored ("reduceVisualizerMotion"), juce::var (false));
}

TEST (PreferenceActions, ANewEditorOpensWithTheStoredChoices)
{
    // Standalone, because a plug-in ignores the overdub warning command and could not store that
    // choice.
    PageActionsEditor e (Wrapper::wrapperType_Standalone);
    e.send ("preference", { { "name", "advancedMode" }, { "value", true } });
    e.send ("preference", { { "name", "reduceMotion" }, { "value", true } });
    e.send ("preference", { { "name", "warnBeforeOverdub" }, { "value", false } });
    e.send ("preference", { { "name", "size" }, { "value", 3 } });
    // The first editor is closed before the next is opened, so what the new one shows cannot come
    // from members of the old one.
    e.host.close();

    auto& next = e.open();
    EXPECT_TRUE (next.isAdvancedMode());
    EXPECT_TRUE (next.getVisualizer().isReduceMotion());
    EXPECT_FALSE (next.warnsBeforeOverdub());
    EXPECT_EQ (next.getSizeId(), 3);
}

//==============================================================================
// The update client's saves, answered by the test in any order and from a thread of
// its own, as the update thread answers them.
struct HeldSaves
{
    // One request as the editor made it: the wanted value and the callback waiting for the
    // outcome. Entries stay in the list once answered, so an index keeps meaning the order of
    // sending.
    struct Save
    {
        bool enabled;
        std::function<void (bool)> completion;
    };
    std::vector<Save> saves;

    void install (AudioPluginAudioProcessorEditor& editor)
    {
        // The lambda holds a pointer to this object, so a HeldSaves must live as long as the
        // editor can still send a change through it.
        editor.setAutomaticDownloadsSaver ([this] (bool enabled, std::function<void (bool)> completion)
        {
            saves.push_back ({ enabled, std::move (completion) });
        });
    }

    void answer (size_t index, bool saved)
    {
        // The completion is moved out of its entry, so an index may be answered only once, and
        // at() throws for a save that was never sent. After the join the completion has returned,
        // but whatever it posted to the message thread has still to run.
        std::thread updateThread ([completion = std::move (saves.at (index).completion), saved] { completion (saved); });
        updateThread.join();
    }
};

TEST (PreferenceActionsThreads, OnlyTheLastAutomaticUpdatesChangeShowsItsOutcome)
{
    // Two changes; the answers (index, saved) arrive in this order after both were sent.
    struct Answer { size_t index; bool saved; };
    // Only the save sent last decides the notice, whatever order the answers take. In the third
    // row save 1 fails first and the later success of save 0 must not wipe that out. In the second
    // row save 1 gets no answer at all.
    const struct
    {
        const char* what;
        std::vector<Answer> answers;
        const char* notice;
    } cases[] = {
        { "the first fails after the second was sent, the second saves", { { 0, false }, { 1, true } }, "" },
        { "the first fails after the second was sent, the second still runs", { { 0, false } }, "" },
        { "the second fails before the first saves", { { 1, false }, { 0, true } }, updateNotSaved },
        { "the last fails", { { 0, true }, { 1, false } }, updateNotSaved },
        { "both save", { { 0, true }, { 1, true } }, "" },
    };
    // One editor serves all the rows, so a notice left by one is still there when the next begins.
    // The last row expects none after the row before it ended in a failure.
    PageActionsEditor e;
    for (const auto& c : cases)
    {
        HeldSaves held;
        held.install (e.editor());

        e.send ("preference", { { "name", "automaticUpdates" }, { "value", true } });
        e.send ("preference", { { "name", "automaticUpdates" }, { "value", false } });
        // Stops here on a wrong count, since the lines below index both saves.
        ASSERT_EQ (held.saves.size(), 2u) << c.what;
        EXPECT_TRUE (held.saves[0].enabled);
        EXPECT_FALSE (held.saves[1].enabled);

        for (const auto& a : c.answers)
            held.answer (a.index, a.saved);
        // A fixed wait, because a row that expects no notice has no condition to wait for. A
        // notice shown by mistake would turn up during this time.
        test::pumpMessagesFor (50);

        EXPECT_EQ (e.editor().getUpdateNotice(), c.notice) << c.what;
        EXPECT_EQ (e.lastPublished()["preferences"]["updateNotice"].toString(), c.notice) << c.what;
    }
}

TEST (PreferenceActions, ANewChangeClearsTheNoticeAndOnlyABooleanIsSaved)
{
    PageActionsEditor e;
    HeldSaves held;
    held.install (e.editor());

    e.send ("preference", { { "name", "automaticUpdates" }, { "value", true } });
    held.answer (0, false);
    // The rest of the test needs a notice that can be kept or cleared, so it stops if none
    // appears.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return e.editor().getUpdateNotice() == updateNotSaved; }));
    EXPECT_EQ (e.lastPublished()["preferences"]["updateNotice"].toString(), updateNotSaved) << "the failure was published";

    // Text, a number and void all have to be ignored: the count stays at the one save sent above,
    // and the notice stays too.
    for (const auto& notBoolean : { juce::var ("true"), juce::var (1), juce::var() })
    {
        e.send ("preference", { { "name", "automaticUpdates" }, { "value", notBoolean } });
        EXPECT_EQ (held.saves.size(), 1u) << test::oneLine (notBoolean);
        EXPECT_EQ (e.editor().getUpdateNotice(), updateNotSaved) << "an ignored value leaves the notice";
    }

    const auto before = e.published();
    e.send ("preference", { { "name", "automaticUpdates" }, { "value", true } });
    // Read without pumping messages and with the new save unanswered, so it is the sending that
    // clears the notice and not an outcome.
    EXPECT_EQ (e.editor().getUpdateNotice(), "") << "cleared as the change is sent";
    EXPECT_EQ (e.lastPublished()["preferences"]["updateNotice"].toString(), "");
    EXPECT_EQ (e.published(), before + 1);
}

// Whether a label inside the component shows the text.
bool showsLabel (juce::Component& root, const juce::String& text)
{
    // The text must match exactly. isVisible() reads the label's own flag, so a label inside a
    // hidden parent still counts as shown.
    if (auto* label = dynamic_cast<juce::Label*> (&root); label != nullptr && label->getText() == text && label->isVisible())
        return true;
    for (auto* child : root.getChildren())
        if (showsLabel (*child, text))
            return true;
    return false;
}

TEST (PreferenceActions, TheDrawersSwitchesChangeThePreferencesAndShowAFailedSave)
{
    PageActionsEditor e;
    HeldSaves held;
    held.install (e.editor());
    auto& drawer = e.editor().getDrawer();
    e.send ("openDrawer");
    ASSERT_TRUE (drawer.isOpen());
    drawer.showPage ("settings");

    // The drawer's switch must have the same effect as the page's command, on the visualizer and
    // in the file.
    drawer.setPreference ("reduceMotion", true);
    EXPECT_TRUE (e.editor().getVisualizer().isReduceMotion());
    EXPECT_EQ (stored ("reduceVisualizerMotion"), juce::var (true));

    drawer.setPreference ("automaticUpdates", false);
    ASSERT_EQ (held.saves.size(), 1u);
    // Looked for before the answer as well, which ties the label found later to the failed save.
    EXPECT_FALSE (showsLabel (drawer, updateNotSaved));
    held.answer (0, false);
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return showsLabel (drawer, updateNotSaved); })) << "shown beside the switch";
}

TEST (PreferenceActions, AClosedEditorDropsTheAnswerOfItsSave)
{
    PageActionsEditor e;
    HeldSaves held;
    held.install (e.editor());
    e.send ("preference", { { "name", "automaticUpdates" }, { "value", true } });
    // The completion outlives the editor inside held, so answering it must not depend on the
    // editor still being there.
    e.host.close();

    held.answer (0, false);   // posted for an editor that is gone
    // Pumped before the next editor opens, so the answer is dealt with while none exists.
    test::pumpMessagesFor (50);
    auto& next = e.open();
    EXPECT_EQ (next.getUpdateNotice(), "");
}

TEST (PreferenceActionsThreads, TheUpdateClientSavesTheChoice)
{
    // No HeldSaves is installed here, so the change goes through the saver the editor already has.
    PageActionsEditor e;
    // Whichever value was stored before, at least one of the two rounds changes it.
    for (const bool enabled : { true, false })
    {
        const auto before = e.published();
        e.send ("preference", { { "name", "automaticUpdates" }, { "value", enabled } });
        // The first publish comes as the command is handled, when the save may still be running.
        // The second marks its end, and the stored choice is read only then.
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return e.published() >= before + 2; }, 5000))
            << "published as sent and again with the outcome";
        EXPECT_EQ (updates::automaticDownloadsEnabled(), enabled);
        EXPECT_EQ (e.editor().getUpdateNotice(), "");
        EXPECT_EQ ((bool) e.lastPublished()["preferences"]["automaticUpdates"], enabled);
    }
}
} // namespace
} // namespace qorm
