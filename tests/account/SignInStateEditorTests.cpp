/*
 * Checks what the editor window shows in each sign-in state, at two levels. The SignInStateEditor
 * tests open a real editor over a local account service, let the message loop run until the
 * service's answers have arrived, and then read the components and the processor. The
 * SignInStateControls tests need neither window nor service: they fill a SignedInInputs by hand
 * and compare what signedInControls() derives from it, row by row. In the editor tests the session
 * has to be prepared before the host opens the editor, because opening decides which page is
 * shown.
 */
#include "account/AccountFiles.h"
#include "editor/ClassicPanels.h"
#include "editor/SignedInControls.h"
#include "tests/editor/EditorTestHost.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInAccountService.h"
#include "workspace/PluginWorkspaceComponent.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
// A real editor against the account stand-in, which also answers the service check.
struct EditorFixture
{
    EditorFixture()
    {
        // Registered before a test can open an editor, since the reachability check may go out as
        // soon as one exists.
        service.http().on ("GET", "/", [] (const test::RecordedRequest&) { return test::Reply::json (200, "{}"); });
    }

    juce::String token() const { return service.account().accessToken; }

    // The order matters: addresses needs the base URL of a service that already exists, and host
    // comes last so that it is destroyed first, while the service and the address override are
    // still in place.
    test::StandInAccountService service;
    test::ServiceAddressScope addresses { { service.baseUrl(), "https://qorm.test" } };
    test::EditorHost host;
};

TEST (SignInStateEditor, TheSignedInPanelsShowTheAccount)
{
    EditorFixture f;
    // The processor is signed in before the window exists, so the editor opens straight into its
    // panels without a sign-in page.
    f.host.signIn (f.token());
    f.host.processor->setVoice ("Aria");
    auto& editor = f.host.open();

    EXPECT_TRUE (editor.isSignedIn());
    EXPECT_EQ (editor.getLoginComponent(), nullptr);
    EXPECT_EQ (editor.getCreditsButton().getButtonText(), "Credits: 0");
    EXPECT_EQ (editor.getProcessButton().getText(), "Process");
    EXPECT_FALSE (editor.getProcessButton().isVisible()) << "no take, and the service not yet checked";
    EXPECT_EQ (editor.getVoiceLabel().getText(), "Voice: Aria");
    EXPECT_EQ (editor.getRecordControls().getRecordButton().getCaption(), "Record");
    EXPECT_TRUE (editor.isTimerRunning());
    EXPECT_EQ (editor.getTimerInterval(), 5000);

    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return editor.getCreditsButton().getButtonText() == "Credits: 120"; }, 15000));
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return f.host.processor->isServiceReachable(); }, 15000));
    EXPECT_EQ (editor.getLibraryButton().getText(), "Show Voice Library");
    EXPECT_TRUE (editor.getLibraryButton().isVisible());

    // The sliders follow the parameters they are attached to.
    auto* transpose = f.host.processor->getParameterState().getParameter ("transpose");
    // The host-facing setter takes a normalised value from 0 to 1, so the 5 is converted first.
    // The way back through that range may not give exactly 5, hence the tolerance when the slider
    // is read.
    transpose->setValueNotifyingHost (transpose->convertTo0to1 (5.0f));
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return std::abs (editor.getTransposeSlider().getValue() - 5.0) < 1.0e-3; }));
    EXPECT_TRUE (editor.getTransposeSlider().isEnabled());
}

TEST (SignInStateEditor, ASavedSessionIsCheckedThenSignedInAndSignOutEndsIt)
{
    EditorFixture f;
    // Only the file holds a session here; the processor has none. That is what makes the editor
    // open on the checking page instead of the panels.
    ASSERT_TRUE (writeSessionFile ("singer", f.token()));
    auto& editor = f.host.open();

    ASSERT_NE (editor.getLoginComponent(), nullptr) << "the page shows the check";
    EXPECT_TRUE (editor.getConnectionOverlay().getStatus().signInOpening);
    EXPECT_TRUE (editor.getConnectionOverlay().isVisible());
    EXPECT_FALSE (editor.isSignedIn());
    EXPECT_EQ (f.host.processor->getAccountRecord().action, "checking");

    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return editor.isSignedIn(); }, 15000));
    EXPECT_EQ (editor.getLoginComponent(), nullptr);
    // The token and name from the file reach the processor with the successful check. The credits
    // are read without further pumping, so the answer that completed the sign-in must also have
    // delivered the balance.
    EXPECT_EQ (f.host.processor->getAccessToken(), f.token());
    EXPECT_EQ (f.host.processor->getSessionUserName(), "singer");
    EXPECT_EQ (editor.getCreditsButton().getButtonText(), "Credits: 120");

    // Sign-out takes effect within the call: everything below is checked without pumping messages,
    // from the deleted file to the cleared token and balance.
    editor.signOut();
    EXPECT_NE (editor.getLoginComponent(), nullptr);
    EXPECT_FALSE (editor.isTimerRunning());
    EXPECT_FALSE (sessionFile().existsAsFile());
    EXPECT_TRUE (f.host.processor->getAccessToken().isEmpty());
    EXPECT_EQ (f.host.processor->getCreditBalance(), 0u);
    EXPECT_EQ (f.host.processor->getMaxRecordingSeconds(), 90);
    EXPECT_EQ (editor.getVisualizer().getParentComponent(), nullptr) << "the sign-in page takes its place";
}

// The sign-in page is the only browser of an editor that opened signed out: the
// workspace page starts with the sign-in; with a saved session to check it starts at once.
TEST (SignInStateEditor, TheWorkspacePageStartsWithTheSignInUnlessASessionIsChecked)
{
    {
        // Each half has its own scope, so the first editor and its service are gone before the
        // second fixture is built.
        EditorFixture f;
        auto& editor = f.host.open();
        ASSERT_NE (editor.getLoginComponent(), nullptr);
        EXPECT_EQ (editor.getWorkspace(), nullptr);

        // Called directly in place of a completed browser sign-in; the workspace page has to exist
        // as soon as the call returns.
        editor.enterSignedInState ("singer", f.token(), "account-1");
        auto* page = editor.getWorkspace();
        ASSERT_NE (page, nullptr);
        EXPECT_EQ (page->getParentComponent(), &editor);
        // A lower child index is further back in the z-order, so the tour highlight is drawn over
        // the page.
        EXPECT_LT (editor.getIndexOfChildComponent (page), editor.getIndexOfChildComponent (&editor.getTourHighlight()))
            << "under the children the constructor adds after the page";
        EXPECT_NE (page->viewportBounds, nullptr) << "the page's callbacks are wired";
        EXPECT_TRUE (page->stateProvider().isObject()) << "signed in, the page gets its document";
        EXPECT_FALSE (page->getBounds().isEmpty());
    }
    {
        // Here the session is still being checked and the sign-in page is up, yet the workspace
        // page already exists, unlike in the first half.
        EditorFixture f;
        ASSERT_TRUE (writeSessionFile ("singer", f.token()));
        auto& editor = f.host.open();
        ASSERT_NE (editor.getLoginComponent(), nullptr) << "the page shows the check";
        EXPECT_NE (editor.getWorkspace(), nullptr);
    }
}

//==============================================================================
TEST (SignInStateControls, TheProcessingControlsFollowTheTakeAndTheJob)
{
    using editorShell::SignedInInputs;
    // The baseline in which Process is shown. It is a plug-in without ARA, as neither standalone
    // nor boundToAra is set, so a captured take is required.
    const auto ready = []
    {
        SignedInInputs in;
        in.serviceReachable = in.hasCapturedTake = in.hasOriginalAudio = in.voiceChosen = true;
        return in;
    };
    // Copies the baseline and applies one change, so a row that fails points at the input it
    // altered.
    const auto with = [&] (std::function<void (SignedInInputs&)> change)
    {
        auto in = ready();
        change (in);
        return in;
    };
    // The first group removes one precondition at a time. A missing take hides Process in a plain
    // plug-in, but not when the editor is standalone or bound to ARA. While a job runs the button
    // becomes its cancel control: phases 1 and 8 show it, phase 3 keeps the caption but hides it,
    // and phase 7 hides it under the caption "Cancelling...".
    const struct
    {
        const char* name;
        SignedInInputs in;
        const char* caption;
        bool shown;
    } cases[] = {
        { "ready", ready(), "Process", true },
        { "unreachable", with ([] (auto& in) { in.serviceReachable = false; }), "Process", false },
        { "no voice", with ([] (auto& in) { in.voiceChosen = false; }), "Process", false },
        { "no audio", with ([] (auto& in) { in.hasOriginalAudio = false; }), "Process", false },
        { "recording", with ([] (auto& in) { in.recording = true; }), "Process", false },
        { "no take in a plug-in", with ([] (auto& in) { in.hasCapturedTake = false; }), "Process", false },
        { "no take, bound to ARA", with ([] (auto& in) { in.hasCapturedTake = false; in.boundToAra = true; }), "Process", true },
        { "no take, standalone", with ([] (auto& in) { in.hasCapturedTake = false; in.standalone = true; }), "Process", true },
        { "job uploading", with ([] (auto& in) { in.processing = true; in.jobPhase = 1; }), "Cancel job", true },
        { "job past cancelling", with ([] (auto& in) { in.processing = true; in.jobPhase = 3; }), "Cancel job", false },
        { "job being cancelled", with ([] (auto& in) { in.processing = true; in.jobPhase = 7; }), "Cancelling...", false },
        { "job finishing", with ([] (auto& in) { in.processing = true; in.jobPhase = 8; }), "Cancel job", true },
    };
    for (const auto& c : cases)
    {
        const auto out = editorShell::signedInControls (c.in);
        EXPECT_EQ (out.processCaption, c.caption) << c.name;
        EXPECT_EQ (out.processShown, c.shown) << c.name;
        // These two follow the running job alone: an unreachable service or a missing voice hides
        // Process but leaves the record button shown and the controls enabled.
        EXPECT_EQ (out.recordShown, ! c.in.processing) << c.name;
        EXPECT_EQ (out.controlsEnabled, ! c.in.processing) << c.name;
    }
}

TEST (SignInStateControls, TheRecordButtonReadsAsTheHostCapturesIt)
{
    // The first five flags are inputs, the rest expected results. Recording disables Process
    // everywhere, but mute only in the plain plug-in row, not in the ARA one. The last row has
    // both the button and the capture armed without a recording: the result then carries no
    // caption, as std::nullopt says, and asks for the capture to be armed. In the first row
    // captureArmed is also set, but armCapture stays false because recording is under way.
    const struct
    {
        const char* name;
        bool recording, standalone, boundToAra, armedButton, captureArmed;
        std::optional<juce::String> caption;
        bool muteEnabled, processEnabled, armCapture;
    } cases[] = {
        { "recording in a plug-in", true, false, false, false, true, juce::String ("Stop"), false, false, false },
        { "recording bound to ARA", true, false, true, false, false, juce::String ("Stop"), true, false, false },
        { "standalone", false, true, false, false, false, juce::String ("Record"), true, true, false },
        { "bound to ARA", false, false, true, false, false, juce::String ("Capture"), true, true, false },
        { "plug-in", false, false, false, false, false, juce::String ("Record"), true, true, false },
        { "plug-in armed before this editor", false, false, false, true, true, std::nullopt, true, true, true },
    };
    for (const auto& c : cases)
    {
        editorShell::SignedInInputs in;
        in.recording = c.recording;
        in.standalone = c.standalone;
        in.boundToAra = c.boundToAra;
        in.recordButtonArmed = c.armedButton;
        in.captureArmed = c.captureArmed;
        const auto out = editorShell::signedInControls (in);
        EXPECT_EQ (out.recordCaption, c.caption) << c.name;
        // The active look follows recording itself, so the armed row is expected to stay inactive.
        EXPECT_EQ (out.recordActive, c.recording) << c.name;
        EXPECT_EQ (out.muteEnabled, c.muteEnabled) << c.name;
        EXPECT_EQ (out.processEnabled, c.processEnabled) << c.name;
        EXPECT_EQ (out.armCapture, c.armCapture) << c.name;
    }
}
} // namespace
} // namespace qorm
