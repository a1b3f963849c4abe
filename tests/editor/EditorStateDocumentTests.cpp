/*
 * Builds the real editor over a processor that holds captured audio, once signed out and once
 * signed in, and compares its state document with the editor's own size, audio address and
 * controls. The token and session are set before the editor is created, so the page's provider is
 * checked against a sign-in that was there from the start. Building the document also updates the
 * record button and status line, which is how the last part sees the armed capture.
 */
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/TempHome.h"
#include "tests/support/gui/BrowserChild.h"
#include "workspace/PluginWorkspaceComponent.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
// The real editor hands the page a provider that stays void while signed out, builds
// from its own size and audio addresses, and shows a build's controls on the record
// control and status line it has.
TEST (StateDocumentEditor, ThePageGetsTheDocumentOnlyWhileSignedInAndABuildSetsTheEditorsControls)
{
    for (const bool signedIn : { false, true })
    {
        SCOPED_TRACE (signedIn ? "signed in" : "signed out");
        test::TempHome home;
        auto processor = test::makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
        processor->prepareToPlay (48000.0, 512);
        ASSERT_TRUE (processor->setCapturedAudio (test::constantBuffer (2, 4800, 0.5f)));
        if (signedIn)
        {
            processor->setAccessToken ("token-1");
            processor->setAccountSession ("token-1", "singer");
        }

        std::unique_ptr<AudioPluginAudioProcessorEditor> editor;
        {
            // Lives only for this block, so the standalone browser child setting covers the
            // editor's creation and nothing after it.
            test::ScopedStandaloneBrowserChild standaloneChild;
            editor.reset (static_cast<AudioPluginAudioProcessorEditor*> (processor->createEditor()));
        }

        const auto& pageProvider = editor->getWorkspace()->stateProvider;
        ASSERT_NE (pageProvider, nullptr);
        EXPECT_EQ (pageProvider().isVoid(), ! signedIn);

        const auto document = editor->buildWorkspaceState();
        EXPECT_EQ (document["editorLayout"]["width"], juce::var (editor->getWidth()));
        EXPECT_EQ (document["editorLayout"]["height"], juce::var (editor->getHeight()));
        EXPECT_EQ (document["editorLayout"]["timelineHeight"], juce::var (232));
        EXPECT_EQ (document["clip"]["sourceAudio"].toString(), editor->workspaceAudioResourceUrl (false));
        EXPECT_TRUE (document["clip"]["sourceAudio"].toString().startsWith ("audio/source-"));

        auto& record = editor->getRecordControls().getRecordButton();
        EXPECT_TRUE (record.isEnabled());
        EXPECT_EQ (record.getButtonText(), "Record");
        EXPECT_EQ (editor->getStatusLabel().getText(), "");

        ASSERT_TRUE (processor->armCapture());
        // The returned document is dropped: the call is made for what it does to the controls.
        editor->buildWorkspaceState();
        EXPECT_EQ (record.getButtonText(), "Stop");
        EXPECT_EQ (editor->getStatusLabel().getText(), "Start DAW playback");
        // Ends the editor while its processor still exists; the references taken into it above
        // must not be used past this point.
        editor.reset();
    }
}
} // namespace
} // namespace qorm
