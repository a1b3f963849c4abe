/*
 * Checks that an audio address handed out by the editor can be fetched through the page
 * component's resource provider while the account is signed in, and yields nothing once signed
 * out. Both rounds run the same steps on a fresh processor holding a short take, so the sign-in
 * state is the one difference. Addresses carry a serial: advancing it makes the earlier address
 * stale, and the page has to ask for the new one.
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
// The page component asks the editor for audio through the provider it was given.
TEST (EditorAudioResources, ThePageComponentServesTheEditorsAddresses)
{
    for (const bool signedIn : { true, false })
    {
        test::TempHome home;
        auto processor = test::makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
        processor->prepareToPlay (48000.0, 512);
        ASSERT_TRUE (processor->setCapturedAudio (test::constantBuffer (2, 4800, 0.5f)));
        processor->setAccessToken ("token-1");
        processor->setAccountSession ("token-1", "singer");

        std::unique_ptr<AudioPluginAudioProcessorEditor> editor;
        {
            // The guard covers the creation of the editor and ends with this block, before the
            // sign-out and the checks.
            test::ScopedStandaloneBrowserChild standaloneChild;
            editor.reset (static_cast<AudioPluginAudioProcessorEditor*> (processor->createEditor()));
        }
        // Signed out, the page stays for the next sign-in and serves nothing meanwhile.
        if (! signedIn)
            editor->signOut();
        ASSERT_EQ (editor->isSignedIn(), signedIn);

        const auto url = editor->workspaceAudioResourceUrl (false);
        ASSERT_TRUE (url.startsWith ("audio/source-")) << url;
        const auto& provider = editor->getWorkspace()->resourceProvider;
        ASSERT_NE (provider, nullptr);
        // The provider is asked with a leading slash, while the editor's own address has none.
        EXPECT_EQ (provider ("/" + url).has_value(), signedIn);

        editor->advanceResourceSerial();
        EXPECT_NE (editor->workspaceAudioResourceUrl (false), url);
        EXPECT_FALSE (provider ("/" + url).has_value()) << "the address before the audio changed";
        EXPECT_EQ (provider ("/" + editor->workspaceAudioResourceUrl (false)).has_value(), signedIn);
        editor.reset();
    }
}
} // namespace
} // namespace qorm
