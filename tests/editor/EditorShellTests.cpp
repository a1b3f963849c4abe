/*
 * Opens, closes and reopens real editors on one processor and checks what survives in between:
 * window size, notice, drawer and the page component. On closing, a page fit for reuse goes back
 * to the processor, which holds it until the next editor takes it over, reloads it or discards it.
 * The remaining tests cover results that arrive after closing, the ARA editor view and the state
 * document given to the page. The account, the saved state and the size preference must be in
 * place before the editor opens, since it acts on them then.
 */
#include "account/AccountFiles.h"
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "editor/ClassicPanels.h"
#include "tests/editor/AraEditorSession.h"
#include "editor/EditorHandle.h"
#include "tests/editor/EditorTestHost.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempHome.h"
#include "tests/support/gui/BrowserChild.h"
#include "tests/support/gui/WorkspacePageDouble.h"
#include "workspace/PluginWorkspaceComponent.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using Wrapper = juce::AudioProcessor::WrapperType;

using test::EditorHost;

TEST (EditorShell, OpensAtTheStoredSizeIdWithinTheLimits)
{
    struct Case { Wrapper wrapper; juce::var stored; int width, height, storedAfter; };
    // Opening also writes the id back, so an unusable 7 or a missing preference is stored as 2
    // afterwards.
    const Case cases[] = {
        { Wrapper::wrapperType_VST3, 7, 975, 825, 2 },
        { Wrapper::wrapperType_VST3, 1, 829, 752, 1 },
        { Wrapper::wrapperType_VST3, 4, 1365, 1155, 4 },
        { Wrapper::wrapperType_Standalone, 1, 829, 832, 1 },
        { Wrapper::wrapperType_Standalone, 4, 1365, 1235, 4 },
        { Wrapper::wrapperType_VST3, juce::var(), 975, 825, 2 },
    };
    for (const auto& c : cases)
    {
        EditorHost host (c.wrapper);
        // A void entry stands for a preference that was not written at all, which is a different
        // case from storing an empty value.
        if (! c.stored.isVoid())
            setPreference ("sizeID", c.stored);
        auto& editor = host.open();
        EXPECT_EQ (editor.getWidth(), c.width) << juce::JSON::toString (c.stored);
        EXPECT_EQ (editor.getHeight(), c.height) << juce::JSON::toString (c.stored);
        EXPECT_EQ ((int) readPreferences()["sizeID"], c.storedAfter);
    }
}

TEST (EditorShell, ScaleAndLimitsFollowTheInstance)
{
    EditorHost plugin;
    auto& inHost = plugin.open();
    // Changing the scale resizes the window at once and stores the id, as the preference check
    // below shows.
    inHost.setUiScale (3);
    EXPECT_EQ (inHost.getWidth(), 1170);
    EXPECT_EQ (inHost.getHeight(), 990);
    EXPECT_EQ (inHost.getSizeLimits().maxHeight, 1155);
    EXPECT_EQ (inHost.timelineHeight(), 190);
    EXPECT_EQ ((int) readPreferences()["sizeID"], 3);

    EditorHost standalone (Wrapper::wrapperType_Standalone);
    auto& own = standalone.open();
    EXPECT_EQ (own.getSizeLimits().minHeight, 832);
    EXPECT_EQ (own.getSizeLimits().maxHeight, 1235);
    EXPECT_EQ (own.timelineHeight(), 232);

    // The layout reaches the children: the visualizer right of the record column.
    inHost.setUiScale (2);
    // At id 2 the window is 975 x 825 again, and the children get the rectangles that the layout
    // rules give for a plug-in of that size.
    EXPECT_EQ (inHost.getVisualizer().getBounds(), juce::Rectangle<int> (136, 647, 819, 166));
    EXPECT_EQ (inHost.getRecordControls().getBounds(), juce::Rectangle<int> (20, 686, 100, 88));
}

TEST (EditorShell, SavedStateComesBackLimitedWithoutNoticesNotShownAgain)
{
    // The saved height of 100 is below both minimums, so it comes back as 752 in a host and 832 in
    // the standalone. The last column is the notice expected on screen, empty where it is not
    // shown again.
    const struct { Wrapper wrapper; const char* notice; int height; juce::String shown; } cases[] = {
        { Wrapper::wrapperType_VST3, "Your QORM page opened in your browser.", 752, {} },
        { Wrapper::wrapperType_Standalone, "Saved for later.", 832, "Saved for later." },
        { Wrapper::wrapperType_VST3, "Live tuning is off over Bluetooth. Use wired headphones or an audio interface to hear yourself.", 752, {} },
    };
    for (const auto& c : cases)
    {
        EditorHost host (c.wrapper);
        auto saved = test::json (R"({"width": 5000, "height": 100})");
        saved.getDynamicObject()->setProperty ("notice", c.notice);
        host.processor->setSavedEditorState (saved);
        auto& editor = host.open();
        EXPECT_EQ (editor.getWidth(), 2400) << c.notice;
        EXPECT_EQ (editor.getHeight(), c.height) << c.notice;
        EXPECT_EQ (editor.getWorkspaceNotice(), c.shown) << c.notice;
    }
}

TEST (EditorShell, ReopeningWithNothingChangedKeepsTheSamePageAndDrawer)
{
    EditorHost host;
    host.signIn();
    auto& first = host.open();
    ASSERT_TRUE (first.isSignedIn());
    auto* page = first.getWorkspace();
    ASSERT_NE (page, nullptr);
    // True lets the page announce that it can be reused. Without that announcement it would go
    // away with the editor when it closes.
    host.presentPage (true);
    first.addToDesktop (0);   // the drawer opens over a shown editor only
    first.getDrawer().setOpen (true, true);

    // Put in place before closing, so that a navigation during either the close or the reopening
    // would be recorded.
    test::WorkspacePageDouble double_ (*page);
    host.close();
    // While no editor is open, the processor's slot owns the page. The page is inactive for that
    // time and becomes active again with the next editor.
    EXPECT_EQ (host.processor->getKeptWorkspace().component.get(), page) << "the page went back to the processor";
    EXPECT_FALSE (page->isActive());

    auto& second = host.open();
    EXPECT_EQ (second.getWorkspace(), page);
    EXPECT_TRUE (second.reusedKeptPageUnchanged());
    EXPECT_TRUE (page->isActive());
    EXPECT_TRUE (double_.navigations().isEmpty()) << "not reloaded";
    EXPECT_TRUE (page->isPagePresented());
    second.addToDesktop (0);
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return second.getDrawer().isOpen(); }, 1000)) << "the drawer as it was left";
    // Taking the page over empties the slot and clears the token kept with it, so the page has one
    // owner at a time.
    EXPECT_EQ (host.processor->getKeptWorkspace().component, nullptr);
    EXPECT_TRUE (host.processor->getKeptWorkspace().accessToken.isEmpty());
}

TEST (EditorShell, AStateRestoredInBetweenMakesANewPage)
{
    EditorHost host;
    host.signIn();
    host.open();
    host.presentPage (true);
    // A safe pointer turns null when the component is deleted, which lets the test tell a
    // discarded page from one that is merely no longer in use.
    juce::Component::SafePointer<PluginWorkspaceComponent> kept (host.editor->getWorkspace());
    host.close();
    ASSERT_NE (kept.getComponent(), nullptr);

    juce::MemoryBlock state;
    host.processor->getStateInformation (state);
    // The bytes are the ones just read, so nothing in the content differs. The restore itself is
    // enough to make the kept page unusable.
    host.processor->setStateInformation (state.getData(), (int) state.getSize());

    auto& editor = host.open();
    EXPECT_EQ (kept.getComponent(), nullptr) << "the kept page was discarded";
    EXPECT_NE (editor.getWorkspace(), nullptr);
    EXPECT_FALSE (editor.reusedKeptPageUnchanged());
}

TEST (EditorShell, APageChangedWhileClosedIsTakenOverButShownAfresh)
{
    EditorHost host;
    host.signIn();
    host.open();
    host.presentPage (true);
    auto* page = host.editor->getWorkspace();
    host.close();

    // Another clip now: the page is taken over but loads again.
    host.processor->getKeptWorkspace().snapshot = "{\"clipId\":\"another\"}";
    // Attached after closing and before reopening, so the single navigation counted below is the
    // reload made by the second editor.
    test::WorkspacePageDouble double_ (*page);
    auto& editor = host.open();
    EXPECT_EQ (editor.getWorkspace(), page);
    EXPECT_FALSE (editor.reusedKeptPageUnchanged());
    EXPECT_EQ (double_.navigations().size(), 1);
}

TEST (EditorShell, ThePageStaysWithTheEditorUnlessItCanBeReused)
{
    struct Case
    {
        const char* what;
        bool signIn, present, announcesReuse, importRunning;
        const char* noticeAfter;
    };
    // Each row meets the conditions that the row above it failed. The last one fails only because
    // of the running import, and it is also the one row that leaves a notice for the next editor.
    const Case cases[] = {
        { "signed out", false, false, false, false, "" },
        { "never presented", true, false, false, false, "" },
        { "the page asked for no reuse", true, true, false, false, "" },
        { "an audio import was running", true, true, true, true, "Audio import was interrupted. Drop the file again." },
    };
    for (const auto& c : cases)
    {
        EditorHost host;
        if (c.signIn)
            host.signIn();
        host.open();
        if (c.present)
            host.presentPage (c.announcesReuse);
        // Marked after the page is presented and just before closing, so the import is still
        // running when the editor goes away.
        if (c.importRunning)
            host.editor->setAudioImportRunning ("take.wav");
        host.close();
        EXPECT_EQ (host.processor->getKeptWorkspace().component, nullptr) << c.what;
        EXPECT_EQ (host.processor->getSavedEditorState()["notice"].toString(), c.noticeAfter) << c.what;
    }
}

TEST (EditorShell, AResultPostedJustBeforeClosingIsDropped)
{
    EditorHost host;
    auto& editor = host.open();
    int applied = 0;
    // The message is queued here but runs only when messages are pumped, after the editor has been
    // closed. It therefore carries a handle and not a pointer: the handle then gives null and the
    // body is skipped, where a plain pointer would refer to a deleted editor.
    juce::MessageManager::callAsync ([handle = EditorHandle::forEditor (&editor), &applied]
    {
        if (auto* e = handle.editor())
        {
            e->setWorkspaceNotice ("late result");
            ++applied;
        }
    });
    host.close();
    // The queued message has to run inside this test, both to prove that it does nothing and
    // because it holds a reference to a local variable.
    test::pumpMessagesFor (50);
    EXPECT_EQ (applied, 0);
    EXPECT_EQ (host.processor->getSavedEditorState()["notice"].toString(), "");
}
TEST (EditorShell, AnAraEditorViewLearnsWhenTheEditorOpensAndCloses)
{
    test::AraEditorSession session;
    auto& processor = session.processor();
    // The view belongs to the processor's side and exists before an editor does, so it can be
    // asked again after the editor is gone.
    auto* view = processor.getEditorView();
    ASSERT_NE (view, nullptr);

    auto editor = session.openEditor();
    auto* shell = dynamic_cast<AudioPluginAudioProcessorEditor*> (editor.get());
    ASSERT_NE (shell, nullptr);
    EXPECT_TRUE (shell->isARAEditorView());
    EXPECT_EQ (shell->getRecordControls().getBounds(), juce::Rectangle<int>()) << "bound to ARA: no record column";

    // While the editor is open the view keeps what the host selects; closing the
    // editor tells the view, which then forgets it.
    session.document->select ({ session.verse }, {}, std::nullopt);
    EXPECT_EQ (view->getViewSelection().getPlaybackRegions().size(), 1u);
    // Destroying the editor is what tells the view. The session and its document stay alive, so
    // the emptied selection comes from the closing alone.
    editor.reset();
    EXPECT_TRUE (view->getViewSelection().getPlaybackRegions().empty());
    EXPECT_TRUE (session.host->getLog().violations().isEmpty()) << session.host->getLog().violations().joinIntoString ("\n");
}

// The real editor hands the page a provider that stays void while signed out, builds
// from its own size and audio addresses, and shows a build's controls on the record
// control and status line it has.
TEST (StateDocumentEditor, ThePageGetsTheDocumentOnlyWhileSignedInAndABuildSetsTheEditorsControls)
{
    for (const bool signedIn : { false, true })
    {
        SCOPED_TRACE (signedIn ? "signed in" : "signed out");
        EditorHost host (Wrapper::wrapperType_Standalone);
        host.processor->prepareToPlay (48000.0, 512);
        ASSERT_TRUE (host.processor->setCapturedAudio (test::constantBuffer (2, 4800, 0.5f)));
        host.signIn();
        auto& editor = host.open();
        // Signed out after a sign-in: the page stays, and gets no document.
        if (! signedIn)
            editor.signOut();

        // A reference into the page component, which is still there after signing out; the test
        // reads the provider as the page would.
        const auto& pageProvider = editor.getWorkspace()->stateProvider;
        ASSERT_NE (pageProvider, nullptr);
        EXPECT_EQ (pageProvider().isVoid(), ! signedIn);

        // Building directly on the editor gives a full document in both rounds. Being signed out
        // is handled in the provider, which returns void.
        const auto document = editor.buildWorkspaceState();
        EXPECT_EQ (document["editorLayout"]["width"], juce::var (editor.getWidth()));
        EXPECT_EQ (document["editorLayout"]["height"], juce::var (editor.getHeight()));
        EXPECT_EQ (document["editorLayout"]["timelineHeight"], juce::var (232));
        // The document and the editor must name the same address, since the page fetches its audio
        // by what the document says.
        EXPECT_EQ (document["clip"]["sourceAudio"].toString(), editor.workspaceAudioResourceUrl (false));
        EXPECT_TRUE (document["clip"]["sourceAudio"].toString().startsWith ("audio/source-"));

        auto& record = editor.getRecordControls().getRecordButton();
        EXPECT_TRUE (record.isEnabled());
        EXPECT_EQ (record.getCaption(), "Record");
        EXPECT_EQ (editor.getStatusLabel().getText(), "");

        // Arms the processor directly and not through the editor, so the button and the status
        // line still show the old state until the next build.
        ASSERT_TRUE (host.processor->armCapture());
        // Called for its effect on the controls; the returned document is not needed. Without this
        // build the caption would still read "Record".
        editor.buildWorkspaceState();
        EXPECT_EQ (record.getCaption(), "Stop");
        EXPECT_EQ (editor.getStatusLabel().getText(), "Start DAW playback");
    }
}
} // namespace
} // namespace qorm
