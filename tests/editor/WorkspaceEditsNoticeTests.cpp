/*
 * Checks when the message of a refused undo or redo goes away, both in the editor's notice and in
 * the processor's last history message. Each case makes two voice edits, undoes one so that a redo
 * is possible, has that redo refused, then undoes successfully. The success empties the history
 * message in both cases, but the notice only where it still shows the refusal.
 */
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "tests/editor/EditorTestHost.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using Wrapper = juce::AudioProcessor::WrapperType;

void changeVoice (AudioPluginAudioProcessor& p, const juce::String& to)
{
    // Alive until the function returns, so the voice change falls inside it and counts as one undo
    // step.
    const ScopedWorkspaceEdit edit (&p, true, "Change clip settings");
    p.setVoice (to);
}

TEST (WorkspaceEditsNotice, AFailedStepsMessageStaysUntilASuccessfulStepWhileTheEditorStillShowsIt)
{
    const juce::String refusal = "Stop recording before using Undo or Redo.";
    const struct
    {
        const char* what;
        const char* noticeMeanwhile;   // null: the editor still shows the refusal
        const char* noticeAfter;
    } cases[] = {
        { "the editor still shows it", nullptr, "" },
        { "another notice replaced it", "Import finished.", "Import finished." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::EditorHost host (Wrapper::wrapperType_Standalone);
        auto& p = *host.processor;
        auto& editor = host.open();
        p.setVoice ("Voice A");
        changeVoice (p, "Voice B");
        changeVoice (p, "Voice C");
        p.undoOrRedo (false);
        ASSERT_EQ (p.getVoice(), "Voice B");

        // While this request is open the redo to Voice C is refused, so the voice stays at B.
        const auto generation = p.beginTakeStartRequest();
        p.undoOrRedo (true);
        EXPECT_EQ (p.getVoice(), "Voice B");
        EXPECT_EQ (editor.getWorkspaceNotice(), refusal);
        EXPECT_EQ (p.getLastHistoryMessage(), refusal);
        ASSERT_TRUE (p.finishTakeStartRequest (generation));
        if (c.noticeMeanwhile != nullptr)
            editor.setWorkspaceNotice (c.noticeMeanwhile);

        p.undoOrRedo (false);
        EXPECT_EQ (p.getVoice(), "Voice A");
        EXPECT_EQ (editor.getWorkspaceNotice(), juce::String (c.noticeAfter));
        EXPECT_TRUE (p.getLastHistoryMessage().isEmpty());
    }
}
} // namespace
} // namespace qorm
