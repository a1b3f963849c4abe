#include "editor/AudioPluginAudioProcessorEditor.h"
#include "tests/editor/EditorTestHost.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using Wrapper = juce::AudioProcessor::WrapperType;
using test::EditorHost;

constexpr const char* tooLong = "File is too long. Choose audio of 90 seconds or less.";

struct NoticeFixture
{
    explicit NoticeFixture (Wrapper wrapper = Wrapper::wrapperType_Standalone) : host (wrapper)
    {
        host.open().setNoticeClock ([this] { return nowMs; });
    }

    AudioPluginAudioProcessorEditor& editor() { return *host.editor; }
    juce::String processorNotice() { return host.processor->getProcessingNotice(); }
    // Each state the page gets first lets an overdue notice expire.
    juce::int64 publishedRevision() { return (juce::int64) editor().buildWorkspaceState()["audioImportWarningRevision"]; }

    EditorHost host;
    double nowMs = 1.0e12;
};

TEST (EditorAudioFilesNotice, ShowingSetsBothTextsTheCounterAndTheDeadline)
{
    NoticeFixture f;
    f.editor().showFileTooLongNotice (tooLong);
    EXPECT_EQ (f.editor().getWorkspaceNotice(), tooLong);
    EXPECT_EQ (f.processorNotice(), tooLong);
    EXPECT_EQ (f.publishedRevision(), 1);
    EXPECT_DOUBLE_EQ (f.editor().getFileTooLongDeadline(), f.nowMs + 8000);

    // Showing it again moves the deadline on and counts again.
    f.nowMs += 5000;
    f.editor().showFileTooLongNotice (tooLong);
    EXPECT_EQ (f.publishedRevision(), 2);
    EXPECT_DOUBLE_EQ (f.editor().getFileTooLongDeadline(), f.nowMs + 8000);
}

TEST (EditorAudioFilesNotice, ExpiresAtEightSecondsAndCountsOnce)
{
    NoticeFixture f;
    const auto shownAt = f.nowMs;
    f.editor().showFileTooLongNotice (tooLong);

    f.nowMs = shownAt + 7999;
    EXPECT_EQ (f.publishedRevision(), 1);
    EXPECT_EQ (f.editor().getWorkspaceNotice(), tooLong);

    f.nowMs = shownAt + 8000;
    EXPECT_EQ (f.publishedRevision(), 2);
    EXPECT_EQ (f.editor().getWorkspaceNotice(), "");
    EXPECT_EQ (f.processorNotice(), "");
    EXPECT_DOUBLE_EQ (f.editor().getFileTooLongDeadline(), 0);

    // Nothing is shown any more: later calls change nothing.
    f.nowMs += 60000;
    EXPECT_EQ (f.publishedRevision(), 2);
}

TEST (EditorAudioFilesNotice, ATextThatReplacedTheNoticeIsLeftAlone)
{
    struct Case { const char* label; juce::String editorText, processorText; };
    const Case cases[] = {
        { "editor replaced", "Remove a clip before adding more.", tooLong },
        { "processor replaced", tooLong, "Remove a clip before adding more." },
        { "both replaced", "Another notice.", "Another notice." },
        { "another length", "File is too long. Choose audio of 30 seconds or less.", "" },
    };
    for (const auto& c : cases)
    {
        NoticeFixture f;
        f.editor().showFileTooLongNotice (tooLong);
        f.editor().setWorkspaceNotice (c.editorText);
        f.host.processor->setProcessingNotice (c.processorText);

        f.nowMs += 8000;
        EXPECT_EQ (f.publishedRevision(), 2) << c.label;
        EXPECT_EQ (f.editor().getWorkspaceNotice(), c.editorText.startsWith ("File is too long") ? "" : c.editorText) << c.label;
        EXPECT_EQ (f.processorNotice(), c.processorText.startsWith ("File is too long") ? "" : c.processorText) << c.label;
    }
}

TEST (EditorAudioFilesNotice, ClosingTheEditorClearsBothTexts)
{
    NoticeFixture f;
    f.editor().showFileTooLongNotice (tooLong);
    f.host.close();
    EXPECT_EQ (f.processorNotice(), "");
    EXPECT_EQ (f.host.processor->getSavedEditorState()["notice"].toString(), "");
}
} // namespace
} // namespace qorm
