/*
 * Runs a SessionManager against a real processor and settings file in a temporary home, and checks
 * the outcome on disk, in the settings and in the document the page reads. A restart is played by
 * destroying one SessionRun and building another in the same home, so what the next run knows
 * comes from files. Saving and opening end with an answer delivered through the message loop,
 * which is why settle() stands between such a call and the checks on its result. Menus, file
 * choosers and questions are answered by a scripted UI: the answer is set before the call that
 * asks, and what was asked is read back afterwards. The last test rebuilds a sound archive with
 * one thing wrong per case and expects a refusal that leaves the open session as it was.
 */
#include "core/Utf8Text.h"
#include "platform/AppFolders.h"
#include "standalone/StandaloneSessionFile.h"
#include "standalone/StandaloneSettings.h"
#include "tests/standalone/SessionTestSupport.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

namespace qorm
{
namespace
{
using test::ScriptedSessionUi;

// Takes the normalised value, 0 to 1, and goes through the host notification as a user's edit
// would. Nothing happens if no parameter has the ID "blend"; blendOf's -1 is what exposes that.
void setBlend (AudioPluginAudioProcessor& processor, float value)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->getParameterID() == "blend")
            ranged->setValueNotifyingHost (value);
}

// Gives the normalised value. The fallback of -1 lies outside 0 to 1, so a missing parameter fails
// the comparisons instead of passing as a low blend.
float blendOf (AudioPluginAudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->getParameterID() == "blend")
            return ranged->getValue();
    return -1.0f;
}

// One run of getQORM's session side: its processor, settings file and manager, in
// the test's home; runs follow one another in that home as program starts do.
struct SessionRun
{
    // The manager is built from references to the processor and the settings, so both have to
    // exist before the constructor body runs.
    SessionRun()
        : processor (test::makeStandaloneProcessor()),
          settings (openStandaloneSettings())
    {
        // The plain pointer is taken before ownership moves into the manager, because the
        // unique_ptr is empty afterwards.
        auto scripted = std::make_unique<ScriptedSessionUi>();
        ui = scripted.get();
        manager = std::make_unique<SessionManager> (*processor, *settings, std::move (scripted));
    }

    // The manager goes first since it works on the other two, and its end counts as a clean quit,
    // which removes the recovery file. The settings follow, and PropertiesFile writes pending
    // changes as it is destroyed, so a following run finds them.
    ~SessionRun()
    {
        manager.reset();
        settings.reset();
    }

    // Messages must be pumped here rather than slept through, since the worker's answer is handled
    // on this thread. False means the manager was still at work when the time ran out.
    bool settle() { return test::pumpMessagesUntil ([this] { return manager->isIdle(); }, 20000); }

    std::unique_ptr<AudioPluginAudioProcessor> processor;
    std::unique_ptr<juce::PropertiesFile> settings;
    // Owned by the manager, so it must not be used once manager has been reset.
    ScriptedSessionUi* ui = nullptr;
    std::unique_ptr<SessionManager> manager;
};

// Makes the file the current session and waits until the save has ended. A timeout is recorded
// with EXPECT because gtest's ASSERT macros need a function returning void; the caller therefore
// goes on after a failure.
juce::File savedSession (SessionRun& run, const juce::File& file)
{
    run.manager->saveAs (file);
    EXPECT_TRUE (run.settle());
    return file;
}

// The tests call checkForChanges themselves, so a dirty flag doesn't depend on when the manager
// would have looked by itself.
TEST (SessionManagerDocument, AnUntouchedSessionStaysCleanAndAnEditMakesItDirty)
{
    test::TempHome home;
    SessionRun run;
    run.manager->start ({});
    auto document = run.processor->getStandaloneSession().getDocument();
    EXPECT_EQ (document["name"].toString(), "Untitled session");
    // Presence is checked apart from value: a missing key reads as void, which converts to false
    // and would pass for "not dirty" or "not busy".
    for (const auto* key : { "name", "dirty", "busy", "canReplace", "canSave", "message", "recent" })
        EXPECT_TRUE (document.hasProperty (key)) << key;
    EXPECT_TRUE ((bool) document["canSave"]);

    // Dirtiness comes from comparing states, so anything unstable in the saved state would turn an
    // untouched session dirty in one of these rounds.
    for (int i = 0; i < 3; ++i)
        run.manager->checkForChanges();
    EXPECT_FALSE (run.manager->isDirty()) << "saving the state twice gives the same state";

    // The blend starts at 1, so 0.25 is a real change. Setting the value it already has would
    // leave the session clean.
    setBlend (*run.processor, 0.25f);
    run.manager->checkForChanges();
    EXPECT_TRUE (run.manager->isDirty());
    EXPECT_TRUE ((bool) run.processor->getStandaloneSession().getDocument()["dirty"]);

    // The save makes the edited state the new point of comparison; the check after it must find no
    // difference, although the blend is still 0.25. The name shown is the file's without its
    // extension.
    savedSession (run, home.folder().getChildFile ("Edited.qormsession"));
    run.manager->checkForChanges();
    EXPECT_FALSE (run.manager->isDirty());
    document = run.processor->getStandaloneSession().getDocument();
    EXPECT_EQ (document["name"].toString(), "Edited");
    EXPECT_FALSE ((bool) document["dirty"]);
}

TEST (SessionManagerDocument, AnOpenedSessionIsCleanOnceItsBackingTrackHasLoaded)
{
    test::TempHome home;
    const auto file = home.folder().getChildFile ("Backed.qormsession");
    {
        SessionRun run;
        run.manager->start ({});
        // The first run has to hold a loaded backing track before it saves, otherwise the second
        // run would have nothing to load and the test would prove little.
        test::restore (*run.processor, test::sessionWithTakeResultAndBacking (*run.processor, home.folder()));
        ASSERT_TRUE (test::backingTrackLoaded (*run.processor));
        savedSession (run, file);
    }
    SessionRun next;
    // A path given to start() is opened in place of the session remembered in the settings.
    next.manager->start (file.getFullPathName());
    ASSERT_TRUE (next.settle());
    ASSERT_NE (next.processor->getBackingTrack(), nullptr);
    // If loading the track altered the state after the comparison point had been taken, the
    // session would turn dirty here without an edit.
    for (int i = 0; i < 2; ++i)
        next.manager->checkForChanges();
    EXPECT_FALSE (next.manager->isDirty());
    EXPECT_EQ (next.manager->getSessionFile(), file);
}

TEST (SessionManagerBusy, TheSessionReadsBusyWhileTheWorkerSavesAndOpens)
{
    test::TempHome home;
    SessionRun run;
    run.manager->start ({});
    const auto file = home.folder().getChildFile ("Busy.qormsession");

    // The order counts: the open in the second round reads the file that the save in the first
    // round wrote.
    const std::function<void()> actions[] = { [&] { run.manager->saveAs (file); },
                                              [&] { run.manager->open (file); } };
    for (const auto& action : actions)
    {
        // No messages are pumped between this call and settle(), so the worker's answer can't be
        // handled in between and the checks don't race with it, however quick the worker is.
        action();
        // Set before the worker starts and cleared only when its answer arrives here.
        EXPECT_TRUE (run.manager->isBusy());
        EXPECT_TRUE (run.processor->getStandaloneSession().isBusy());
        EXPECT_TRUE (run.processor->isStandaloneSessionBusy()) << "what the transport keys read";
        const auto document = run.processor->getStandaloneSession().getDocument();
        EXPECT_TRUE ((bool) document["busy"]);
        EXPECT_FALSE ((bool) document["canSave"]);
        EXPECT_FALSE ((bool) document["canReplace"]);
        // A menu opened during the work must offer nothing to click, or a second job could be
        // started on top of the first.
        const auto menu = run.manager->buildMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            EXPECT_TRUE (it.getItem().isSeparator || it.getItem().isSectionHeader || ! it.getItem().isEnabled) << it.getItem().text;

        ASSERT_TRUE (run.settle());
        EXPECT_FALSE (run.processor->getStandaloneSession().isBusy());
        // The message is where a failed save or open would leave its reason, so an empty one shows
        // that the work succeeded and didn't merely end.
        EXPECT_TRUE (run.manager->getMessage().isEmpty()) << run.manager->getMessage();
    }
    EXPECT_EQ (run.manager->getSessionFile(), file);

}

TEST (SessionManagerRecent, RecentSessionsAreKeptAcrossRunsNewestFirstAtMostTen)
{
    test::TempHome home;
    juce::Array<juce::File> saved;
    {
        SessionRun run;
        run.manager->start ({});
        for (int i = 0; i < 12; ++i)
        {
            // A different blend per file, from 0/12 to 11/12, lets the checks below tell which
            // file's contents were loaded and not just which name is current.
            setBlend (*run.processor, (float) i / 12.0f);
            saved.add (savedSession (run, home.folder().getChildFile ("Session " + juce::String (i) + ".qormsession")));
        }
        // Saved again, the oldest kept one comes to the front.
        savedSession (run, saved[4]);
        // Opening moves a session to the front as saving does. It also makes session 7 the current
        // one, which the next run should reopen.
        run.manager->open (saved[7]);
        ASSERT_TRUE (run.settle());
    }

    SessionRun next;
    // Read before start() is called, so the list is what the earlier run left in the settings and
    // not something this start added.
    const auto recent = recentSessions (*next.settings);
    ASSERT_EQ (recent.size(), maxRecentSessions);
    // Twelve saves leave 11 down to 2, with 0 and 1 pushed out by the limit of ten. Saving 4 again
    // gives 4, 11, 10, 9, 8, 7 and so on; opening 7 then gives 7, 4, 11, 10, 9, 8, 6, 5, 3, 2.
    const int expected[] = { 7, 4, 11, 10, 9, 8, 6, 5, 3, 2 };
    for (int i = 0; i < maxRecentSessions; ++i)
        EXPECT_EQ (recent[i], saved[expected[i]]) << i;
    EXPECT_EQ (currentSession (*next.settings), saved[7]);

    // The document carries the recent list as soon as the manager is built, before any session has
    // been started.
    const auto document = next.processor->getStandaloneSession().getDocument();
    ASSERT_EQ (document["recent"].size(), maxRecentSessions);
    EXPECT_EQ (document["recent"][0]["path"].toString(), saved[7].getFullPathName());
    EXPECT_EQ (document["recent"][0]["name"].toString(), "Session 7");

    // The last session opens again at the next start, and the menu lists the others.
    next.manager->start ({});
    ASSERT_TRUE (next.settle());
    EXPECT_EQ (next.manager->getSessionFile(), saved[7]);
    EXPECT_NEAR (blendOf (*next.processor), 7.0f / 12.0f, 1e-4f);
    // The item number counts through the whole recent list, the current session included: entry 0
    // is session 7, so adding 1 picks session 4.
    next.ui->menuChoice = SessionManager::firstRecentItem + 1;
    ASSERT_TRUE (next.processor->getStandaloneSession().runCommand());
    ASSERT_TRUE (next.settle());
    EXPECT_EQ (next.manager->getSessionFile(), saved[4]);
    // Session 4 was first saved with 4/12, but its second save came after the loop had left the
    // blend at 11/12, and that is what the file holds.
    EXPECT_NEAR (blendOf (*next.processor), 11.0f / 12.0f, 1e-4f) << "as it was saved again";
}

TEST (SessionManagerCommand, ThePagesSessionCommandShowsTheSessionMenu)
{
    test::TempHome home;
    SessionRun run;
    run.manager->start ({});
    ASSERT_TRUE (run.processor->getStandaloneSession().isInstalled());

    // Both answers are set before the command runs, because the scripted UI hands them out when
    // the menu and then the file chooser are requested.
    run.ui->menuChoice = SessionManager::saveItem;
    run.ui->fileToChoose = home.folder().getChildFile ("Chosen");
    setBlend (*run.processor, 0.5f);
    ASSERT_TRUE (run.processor->getStandaloneSession().runCommand());
    ASSERT_EQ (run.ui->menus.size(), 1u);
    juce::StringArray items;
    // The home is new, so there are no recent sessions to list and just the four commands remain
    // after separators and headers are skipped.
    for (juce::PopupMenu::MenuItemIterator it (run.ui->menus[0]); it.next();)
        if (! it.getItem().isSeparator && ! it.getItem().isSectionHeader)
            items.add (it.getItem().text);
    // The two labels with an ellipsis need fromUTF8, as juce::String's constructor from a plain
    // char pointer expects ASCII.
    const juce::StringArray expected { juce::String ("New"), juce::String::fromUTF8 ("Open\xe2\x80\xa6"), juce::String ("Save"),
                                       juce::String::fromUTF8 ("Save As\xe2\x80\xa6") };
    EXPECT_EQ (items, expected);
    // Save of an untitled session asks for a file and adds the extension.
    ASSERT_TRUE (run.settle());
    // One entry that is true: the chooser was shown once, and for saving rather than opening.
    ASSERT_EQ (run.ui->choseForSaving, std::vector<bool> { true });
    const auto file = home.folder().getChildFile ("Chosen.qormsession");
    EXPECT_EQ (run.manager->getSessionFile(), file);
    EXPECT_TRUE (file.existsAsFile());

    // New returns to the state the program started with.
    run.ui->menuChoice = SessionManager::newItem;
    // The session has just been saved, so New has nothing to ask about and its effect is checked
    // straight away, without settle().
    run.processor->getStandaloneSession().runCommand();
    EXPECT_EQ (run.manager->getSessionFile(), juce::File());
    EXPECT_NEAR (blendOf (*run.processor), 1.0f, 1e-6f);
    EXPECT_FALSE (run.manager->isDirty());

    // Gone with the manager: the page's command then falls through.
    run.manager.reset();
    // The processor and its session object outlive the manager here, so the manager must have
    // detached itself. False tells the caller that nobody handled the command, and the void
    // document that there is no session to show.
    EXPECT_FALSE (run.processor->getStandaloneSession().runCommand());
    EXPECT_TRUE (run.processor->getStandaloneSession().getDocument().isVoid());
}

TEST (SessionManagerQuit, QuittingWithChangesAsksAndCancelKeepsTheProgramRunning)
{
    test::TempHome home;
    // The answers follow JUCE's numbering for three buttons: the first gives 1, the second 2 and
    // the last 0. "Save" has to stay the last case: it leaves 0.125 in its file, so a case after
    // it would reopen with that blend and the edit below would change nothing.
    const struct
    {
        const char* what;
        int answer;
        bool quits, saves;
    } cases[] = {
        { "Cancel", 0, false, false },
        { "Don't Save", 2, true, false },
        { "Save", 1, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SessionRun run;
        run.manager->start ({});   // reopens the session of the case before
        ASSERT_TRUE (run.settle());
        // Each case works on a file of its own, saved before the edit, so that a later change of
        // its time can come from the quit alone.
        const auto file = savedSession (run, home.folder().getChildFile (juce::String (c.what) + ".qormsession"));
        const auto before = file.getLastModificationTime();
        int quits = 0;

        // Without changes, no question.
        run.manager->requestQuit ([&quits] { ++quits; });
        // With nothing to save, the callback has already run when requestQuit returns, hence no
        // settle() before this check.
        EXPECT_EQ (quits, 1);
        EXPECT_TRUE (run.ui->asked.empty());

        quits = 0;
        // No checkForChanges follows this edit, so requestQuit has to notice it by itself. If it
        // relied on an earlier check, it would quit without asking.
        setBlend (*run.processor, 0.125f);
        run.ui->answers = { c.answer };
        juce::Thread::sleep (1100);   // file times count whole seconds here
        run.manager->requestQuit ([&quits] { ++quits; });
        ASSERT_TRUE (run.settle());
        ASSERT_EQ (run.ui->asked.size(), 1u);
        // Buttons are indexed by position, unlike results: "Cancel" is button 2 here but answers
        // 0.
        EXPECT_EQ (run.ui->asked[0].getNumButtons(), 3);
        EXPECT_EQ (run.ui->asked[0].getButtonText (0), "Save");
        EXPECT_EQ (run.ui->asked[0].getButtonText (2), "Cancel");
        EXPECT_TRUE (run.ui->asked[0].getMessage().contains (file.getFileNameWithoutExtension())) << run.ui->asked[0].getMessage();
        EXPECT_EQ (quits, c.quits ? 1 : 0);
        EXPECT_EQ (file.getLastModificationTime() != before, c.saves) << before.toISO8601 (true) << " " << file.getLastModificationTime().toISO8601 (true);
        // Choosing "Don't Save" lets the program quit yet doesn't mark the session clean, so it
        // stays dirty in that case as it does after "Cancel".
        EXPECT_EQ (run.manager->isDirty(), ! c.saves);
    }
}

// What a crash leaves: the files as they were while the program ran.
struct Crashed
{
    // Must be built while the run is alive, as its end removes the recovery file. The settings are
    // saved first because a PropertiesFile may still hold changes in memory that the file lacks.
    explicit Crashed (SessionRun& run)
    {
        run.settings->save();
        settingsFile.loadFileAsData (settings);
        SessionManager::recoveryFile().loadFileAsData (recovery);
    }

    // Call it between runs: a PropertiesFile reads its file when it is opened, so a run that
    // already exists wouldn't see the old settings and could write over them.
    void restoreFiles()
    {
        settingsFile.replaceWithData (settings.getData(), settings.getSize());
        SessionManager::recoveryFile().replaceWithData (recovery.getData(), recovery.getSize());
    }

    // Initialised before the constructor body, which already loads from it.
    juce::File settingsFile { standaloneSettingsFile() };
    juce::MemoryBlock settings, recovery;
};

TEST (SessionManagerRecovery, ADirtySessionLeftByACrashIsOfferedAtTheNextStartAndRestored)
{
    test::TempHome home;
    const auto file = home.folder().getChildFile ("Crashing.qormsession");
    // Optional because the copy is made inside the first run's scope but has to outlast it.
    std::optional<Crashed> crash;
    {
        SessionRun run;
        run.manager->start ({});
        savedSession (run, file);
        setBlend (*run.processor, 0.375f);
        // The write happens on the worker, so the copy below may be taken only after settle();
        // taken earlier, it could miss the file.
        run.manager->writeRecoveryNow();
        ASSERT_TRUE (run.settle());
        const auto recovery = SessionManager::recoveryFile();
        ASSERT_TRUE (recovery.existsAsFile());
        EXPECT_TRUE (platform::isPrivateToUser (recovery));
        EXPECT_TRUE (platform::isPrivateToUser (recovery.getParentDirectory()));
        crash.emplace (run);
    }
    // The clean quit above took the recovery file away; the crash would not have.
    EXPECT_FALSE (SessionManager::recoveryFile().existsAsFile());
    // Puts back the settings too, so the next start finds both the last session's name and the
    // unsaved state, as after a crash.
    crash->restoreFiles();

    {
        SessionRun next;
        next.ui->answers = { 0 };   // the last button, "Restore"
        next.manager->start ({});
        ASSERT_TRUE (next.settle());
        ASSERT_EQ (next.ui->asked.size(), 1u);
        EXPECT_EQ (next.ui->asked[0].getButtonText (1), "Restore");
        EXPECT_TRUE (next.ui->asked[0].getMessage().contains ("Crashing"));
        // The recovered edit: the session file itself still holds the blend of 1 it was saved
        // with.
        EXPECT_NEAR (blendOf (*next.processor), 0.375f, 1e-4f);
        EXPECT_EQ (next.manager->getSessionFile(), file);
        EXPECT_TRUE (next.manager->isDirty()) << "restored changes are still unsaved";
        // A second look guards the point of comparison. It must be the state in the session file;
        // were it the recovered one, this check would find no difference and clear the flag, and
        // the changes could be lost without a question.
        next.manager->checkForChanges();
        EXPECT_TRUE (next.manager->isDirty());
    }

    // Discarded, it is gone and the last session opens as it was saved.
    crash->restoreFiles();
    {
        SessionRun next;
        // The first of two buttons, "Discard", answers 1.
        next.ui->answers = { 1 };
        next.manager->start ({});
        ASSERT_TRUE (next.settle());
        EXPECT_EQ (next.ui->asked.size(), 1u);
        EXPECT_FALSE (SessionManager::recoveryFile().existsAsFile());
        EXPECT_EQ (next.manager->getSessionFile(), file);
        EXPECT_NEAR (blendOf (*next.processor), 1.0f, 1e-4f);
        EXPECT_FALSE (next.manager->isDirty());
    }

    // After a clean quit nothing is offered.
    {
        // The files aren't put back this time, so this start sees what the clean end of the run
        // before it left.
        SessionRun next;
        next.manager->start ({});
        ASSERT_TRUE (next.settle());
        EXPECT_TRUE (next.ui->asked.empty());
    }
}

TEST (SessionManagerRecovery, AChangedSessionIsWrittenForRecoveryOnlyOncePerChange)
{
    test::TempHome home;
    SessionRun run;
    run.manager->start ({});
    run.manager->checkForChanges();
    EXPECT_FALSE (SessionManager::recoveryFile().existsAsFile()) << "a clean session needs no recovery";

    setBlend (*run.processor, 0.625f);
    // No explicit writeRecoveryNow here: finding the session changed is enough to have the
    // recovery file written.
    run.manager->checkForChanges();
    ASSERT_TRUE (run.settle());
    const auto recovery = SessionManager::recoveryFile();
    ASSERT_TRUE (recovery.existsAsFile());

    // Saving makes the recovery file pointless.
    savedSession (run, home.folder().getChildFile ("Kept.qormsession"));
    EXPECT_FALSE (recovery.existsAsFile());
}

// Unpacks the recovery file as a session archive, its media into the given folder, and parses the
// state. If reading or parsing fails the tree is invalid and its properties are void, so a
// caller's comparison fails rather than crashes. Call it after settle(), when the worker has
// finished writing.
juce::ValueTree recoveredState (const juce::File& mediaFolder)
{
    juce::MemoryBlock state;
    if (StandaloneSessionFile::read (SessionManager::recoveryFile(), mediaFolder, state).failed())
        return {};
    const auto xml = readBinaryXml (state);
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

// Other edits wait for the interval; a job's identity does not.
TEST (SessionManagerRecovery, AJobStartedSinceTheLastWriteIsWrittenAtOnce)
{
    test::TempHome home;
    SessionRun run;
    run.manager->start ({});
    setBlend (*run.processor, 0.625f);
    run.manager->checkForChanges();
    ASSERT_TRUE (run.settle());

    // This second edit follows the first write closely. It is noticed but held back until the
    // interval has passed, so the file still has 0.625 although the processor is at 0.25.
    setBlend (*run.processor, 0.25f);
    run.manager->checkForChanges();
    ASSERT_TRUE (run.settle());
    const auto blend = recoveredState (home.folder().getChildFile ("media")).getChildWithProperty ("id", "blend");
    EXPECT_NEAR ((double) blend["value"], 0.625, 1e-3) << "within the interval";

    const juce::String key ("0123456789abcdef0123456789abcdef");
    // The key is added to the state as it stands, blend 0.25 included, so the job key is all that
    // differs from the check before.
    auto tree = test::stateTree (*run.processor);
    tree.setProperty ("cloudJobKey", key, nullptr);
    test::restore (*run.processor, tree);
    // The same call left the blend edit waiting a moment ago; the new key is what makes it write
    // now.
    run.manager->checkForChanges();
    ASSERT_TRUE (run.settle());
    EXPECT_EQ (recoveredState (home.folder().getChildFile ("media"))["cloudJobKey"].toString(), key);
}

// The program's own questions: answered with a click, the prompt is gone from the screen.
TEST (SessionManagerWindowUi, AnAnsweredQuestionLeavesTheScreen)
{
    juce::DocumentWindow window ("getQORM", juce::Colours::black, 0);
    window.setBounds (40, 40, 640, 480);
    window.setVisible (true);
    // The real window UI this time, not the scripted one, so an actual alert has to appear and be
    // clicked.
    auto ui = SessionManager::makeWindowUi (&window);

    // Starts at -1 because the two buttons answer 1 and 0, and 0 is the one expected.
    int answered = -1;
    ui->ask (juce::MessageBoxOptions().withTitle ("Restore unsaved changes?").withButton ("Discard").withButton ("Restore"),
             [&answered] (int result) { answered = result; });
    auto* prompt = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (prompt, nullptr);
    ASSERT_TRUE (prompt->isShowing());
    // triggerClick delivers the click through the message queue, so nothing is answered until
    // messages are pumped. Button 1 is the last of two and therefore answers 0.
    prompt->getButton (1)->triggerClick();
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return answered != -1; }, 3000));
    EXPECT_EQ (answered, 0);
    EXPECT_FALSE (prompt->isShowing());
}

TEST (SessionManagerRecovery, ASecondRunningCopyNeitherOffersNorTouchesTheFirstOnesRecovery)
{
    test::TempHome home;
    SessionRun first;
    first.manager->start ({});
    setBlend (*first.processor, 0.25f);
    first.manager->writeRecoveryNow();
    ASSERT_TRUE (first.settle());
    juce::MemoryBlock written;
    ASSERT_TRUE (SessionManager::recoveryFile().loadFileAsData (written));

    {
        // Built while the first run is still alive in the same home; that overlap is what sets
        // this apart from a restart after a crash.
        SessionRun second;
        second.manager->start ({});
        ASSERT_TRUE (second.settle());
        EXPECT_TRUE (second.ui->asked.empty()) << "the first copy is running, not crashed";
        setBlend (*second.processor, 0.75f);
        // Even a direct request to write must leave the file alone, since it belongs to the first
        // copy.
        second.manager->writeRecoveryNow();
        ASSERT_TRUE (second.settle());
    }
    juce::MemoryBlock after;
    // Read after the second copy has ended, so this also covers its clean quit, which would
    // otherwise take the recovery file away.
    ASSERT_TRUE (SessionManager::recoveryFile().loadFileAsData (after));
    EXPECT_EQ (after, written);
}

//==============================================================================
// Archives that must be refused, each made from a sound one.
TEST (SessionArchiveHostile, ArchivesThatLeaveTheMediaFolderLieOrAreBrokenAreRefusedAndTheSessionIsKept)
{
    test::TempHome home;
    SessionRun run;
    run.manager->start ({});
    test::restore (*run.processor, test::sessionWithTakeResultAndBacking (*run.processor, home.folder()));
    ASSERT_TRUE (test::backingTrackLoaded (*run.processor));
    const auto sound = savedSession (run, home.folder().getChildFile ("Sound.qormsession"));
    // The state each refused archive must leave behind, compared at the end of every round.
    const auto kept = test::stateTree (*run.processor);

    const auto contents = test::zipContents (sound);
    const auto& manifestBytes = contents.at ("manifest.json");
    const auto& stateBytes = contents.at ("state.xml");
    const auto manifest = juce::JSON::parse (manifestBytes.toString());
    const auto mediaName = manifest["media"][0]["file"].toString();
    const auto& mediaBytes = contents.at (mediaName);
    // Returns all entries of the sound archive, the manifest and the state as well as the media,
    // so a case can change one of them and leave the rest valid.
    const auto mediaEntries = [&]
    {
        std::vector<std::pair<juce::String, juce::MemoryBlock>> entries;
        for (const auto& [name, bytes] : contents)
            entries.emplace_back (name, bytes);
        return entries;
    };
    const auto withExtra = [&] (const juce::String& name)
    {
        auto entries = mediaEntries();
        entries.emplace_back (name, test::textBlock ("planted"));
        return test::zipOf (entries);
    };
    // Alters a field of the media file's central directory record and leaves its data alone, so
    // the archive lies about the entry. In the 2 GiB case that field is the uncompressed size at
    // offset 24, and 0x80000000 is 2147483648 bytes.
    const auto withPatch = [&] (int offset, juce::uint32 value)
    {
        auto zip = test::zipOf (mediaEntries());
        test::patchCentralRecord (zip, mediaName, offset, value);
        return zip;
    };
    const auto withManifest = [&] (const juce::String& text)
    {
        auto entries = mediaEntries();
        for (auto& [name, bytes] : entries)
            if (name == "manifest.json")
                bytes = test::textBlock (text);
        return test::zipOf (entries);
    };

    // Each case is a function, so its archive is built when its turn comes and under its own
    // trace.
    const struct
    {
        const char* what;
        std::function<juce::MemoryBlock()> make;
    } cases[] = {
        { "an entry climbing out with ..", [&] { return withExtra ("../x"); } },
        { "an entry inside media/ climbing out", [&] { return withExtra ("media/../../x.wav"); } },
        { "an absolute path", [&] { return withExtra (home.folder().getChildFile ("planted.wav").getFullPathName()); } },
        { "a media name that is no hash", [&] { return withExtra ("media/take.wav"); } },
        { "an unknown extension", [&] { return withExtra ("media/" + juce::String::repeatedString ("a", 64) + ".sh"); } },
        // Upper half of the external attributes: a Unix symbolic link.
        { "a symbolic link", [&] { return withPatch (38, 0xA1FF0000u); } },
        { "an entry declaring 2 GiB", [&] { return withPatch (24, 0x80000000u); } },
        { "a media file whose bytes are not its hash",
          [&]
          {
              // The entry keeps its name, which is the hash of the old bytes, so name and contents
              // no longer agree.
              auto entries = mediaEntries();
              for (auto& [name, bytes] : entries)
                  if (name == mediaName)
                      bytes = test::textBlock ("other bytes of the same length as nothing in particular");
              return test::zipOf (entries);
          } },
        { "a missing manifest",
          [&]
          {
              auto entries = mediaEntries();
              entries.erase (std::remove_if (entries.begin(), entries.end(), [] (const auto& e) { return e.first == "manifest.json"; }),
                             entries.end());
              return test::zipOf (entries);
          } },
        { "a schema of 2", [&] { return withManifest (manifestBytes.toString().replace ("\"schema\": 1", "\"schema\": 2")); } },
        { "a manifest that is not JSON", [&] { return withManifest ("{\"schema\": "); } },
        { "a media list missing a file", [&] { return withManifest ("{\"schema\": 1, \"media\": []}"); } },
        { "a state naming media the archive lacks",
          [&]
          {
              // Puts a 0 in front of the name in every media reference of the state. The manifest
              // and the files still match each other, so the state's references alone are wrong.
              auto entries = mediaEntries();
              for (auto& [name, bytes] : entries)
                  if (name == "state.xml")
                      bytes = test::textBlock (stateBytes.toString().replace (StandaloneSessionFile::mediaScheme,
                                                                         StandaloneSessionFile::mediaScheme + juce::String ("0")));
              return test::zipOf (entries);
          } },
        { "a state with text beside its elements",
          [&]
          {
              auto entries = mediaEntries();
              // The addition goes just before the last closing tag, inside the root element: the
              // XML still parses, but has loose text between elements.
              const auto text = stateBytes.toString();
              const auto close = text.lastIndexOf ("</");
              for (auto& [name, bytes] : entries)
                  if (name == "state.xml")
                      bytes = test::textBlock (text.substring (0, close) + "text<planted/>" + text.substring (close));
              return test::zipOf (entries);
          } },
        { "a truncated zip",
          [&]
          {
              // A zip keeps its central directory at the end, so the first half alone has lost it.
              juce::MemoryBlock whole;
              sound.loadFileAsData (whole);
              return juce::MemoryBlock (whole.getData(), whole.getSize() / 2);
          } },
        { "a file that is no zip", [&] { return test::textBlock ("RIFF....WAVEfmt "); } },
        { "an entry name that is not UTF-8",
          [&]
          {
              // Its last character cut off: a four-byte sequence's first byte alone.
              const std::string marker ("name-that-breaks");
              auto zip = withExtra ("media/" + marker);
              auto* bytes = static_cast<char*> (zip.getData());
              // There is no break because the name occurs both in the entry's local header and in
              // the central directory, and both must change. One byte replaces another, so lengths
              // and offsets in the zip stay right.
              for (size_t i = 0; i + marker.size() <= zip.getSize(); ++i)
                  if (std::memcmp (bytes + i, marker.data(), marker.size()) == 0)
                      bytes[i + marker.size() - 1] = '\xf0';
              return zip;
          } },
    };
    // The case with a schema of 2 is made by replacing this exact text. If the manifest were
    // spaced differently, the replacement would do nothing and the archive would still be sound.
    ASSERT_TRUE (manifestBytes.toString().contains ("\"schema\": 1"));
    ASSERT_GT (mediaBytes.getSize(), 0u);

    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto hostile = home.folder().getChildFile ("Hostile " + juce::String (index++) + ".qormsession");
        const auto bytes = c.make();
        ASSERT_TRUE (hostile.replaceWithData (bytes.getData(), bytes.getSize()));

        // A failed read must not touch the caller's block, and known bytes make even a partial
        // write visible.
        juce::MemoryBlock untouched ("sentinel", 8);
        const auto folder = StandaloneSessionFile::mediaFolderFor (hostile);
        // Read directly first, then opened through the manager below, which has to report the very
        // same sentence.
        const auto result = StandaloneSessionFile::read (hostile, folder, untouched);
        EXPECT_TRUE (result.failed());
        EXPECT_FALSE (result.getErrorMessage().isEmpty());
        // The message may quote a name from the archive, so the case with broken UTF-8 could
        // otherwise carry its bad bytes into the text shown.
        const auto* message = result.getErrorMessage().toRawUTF8();
        EXPECT_TRUE (isWellFormedUtf8 (reinterpret_cast<const uint8_t*> (message), std::strlen (message))) << "the sentence shown";
        EXPECT_EQ (untouched, juce::MemoryBlock ("sentinel", 8));
        // Nothing may be left unpacked, even where the archive also holds sound media beside the
        // bad entry.
        EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, true, "*").isEmpty());
        EXPECT_FALSE (home.folder().getChildFile ("x").exists());
        EXPECT_FALSE (home.folder().getParentDirectory().getChildFile ("x.wav").exists());

        // One run serves all the cases, so earlier questions are dropped to let the count below
        // speak for this archive.
        run.ui->asked.clear();
        run.manager->open (hostile);
        ASSERT_TRUE (run.settle());
        EXPECT_EQ (run.manager->getSessionFile(), sound);
        EXPECT_EQ (run.manager->getMessage(), result.getErrorMessage());
        EXPECT_EQ ((juce::String) run.processor->getStandaloneSession().getDocument()["message"], result.getErrorMessage());
        ASSERT_EQ (run.ui->asked.size(), 1u) << "the failure is shown";
        EXPECT_TRUE (test::stateTree (*run.processor).isEquivalentTo (kept));
    }
}
} // namespace
} // namespace qorm
