// A plug-in take ended from the editor is written once: the take's file in "User
// Recordings" and nothing more, however long the message loop runs afterwards.
#include "editor/ClassicPanels.h"
#include "processor/DocumentsFolder.h"
#include "tests/editor/StandInEditor.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using Wrapper = juce::AudioProcessor::WrapperType;

struct TakeInEditor : test::StandInEditor
{
    TakeInEditor() : StandInEditor (Wrapper::wrapperType_VST3) { processor().setPlayHead (&head); }
    ~TakeInEditor() { processor().setPlayHead (nullptr); }

    void click() { editor().getRecordControls().getRecordButton().onClick(); }

    // Armed with the record button, then captured from the host's playback.
    void captureBlocks (int blocks)
    {
        click();
        ASSERT_TRUE (processor().isCaptureArmed() || processor().isCapturing());
        juce::AudioBuffer<float> block (2, 512);
        test::fill (block, 0.25f);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            head.play (44100 + 512 * b, 44100.0);
            processor().processBlock (block, midi);
        }
        ASSERT_TRUE (processor().isCapturing());
    }

    static juce::Array<juce::File> takeFiles()
    {
        return documentsFolder().getChildFile ("User Recordings").findChildFiles (juce::File::findFiles, false, "*.wav");
    }

    test::FakePlayHead head;
};

TEST (NothingLost, ATakeEndedFromTheEditorIsOneFile)
{
    const struct
    {
        const char* name;
        std::function<void (TakeInEditor&)> end;
    } cases[] = {
        { "the record button, through the page", [] (TakeInEditor& f) { f.click(); } },
        { "the record button's own finish", [] (TakeInEditor& f) { f.editor().getRecordControls().finishTake(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        test::TempHome home;
        TakeInEditor f;
        f.captureBlocks (8);
        c.end (f);
        test::pumpMessagesFor (300);   // the recording finaliser ticks every 10 ms

        EXPECT_FALSE (f.processor().isCapturing());
        const auto files = TakeInEditor::takeFiles();
        ASSERT_EQ (files.size(), 1);
        EXPECT_EQ (files[0].getFullPathName(), f.processor().getUserRecordingFilePath());

        // Armed again and disarmed before the host plays: still that one take.
        f.click();
        EXPECT_TRUE (f.processor().isCaptureArmed());
        f.click();
        test::pumpMessagesFor (300);
        EXPECT_FALSE (f.processor().isCaptureArmed());
        EXPECT_EQ (TakeInEditor::takeFiles(), files);
    }
}
} // namespace
} // namespace qorm
