/*
 * Runs the built tuning program as a separate process and judges it by its exit code, its printed
 * text and the file it leaves behind. One test tunes a stereo tone and measures the result; the
 * other feeds it bad arguments and bad files. Both are skipped when the program has not been
 * built.
 */
#include "tests/support/BuiltProgram.h"
#include "tests/timeline/ToneFixtures.h"

#include <gtest/gtest.h>

using namespace qorm;
using namespace qorm::test;

namespace
{
juce::File tuneProgram() { return builtProgram ("qorm-tune"); }

ProgramRun runTune (const juce::StringArray& args) { return runProgram (tuneProgram(), args); }
} // namespace

TEST (SourceTuningDriver, TunesAFileIntoAOneChannelWavOfTheSameLength)
{
    if (! tuneProgram().existsAsFile())
        GTEST_SKIP() << "the qorm-tune program is not built";

    const juce::TemporaryFile in (".wav"), out (".wav");
    constexpr double rate = 44100.0;
    // Two channels go in so that the single output channel is a real change. At full strength 61.3
    // must move to the nearest semitone, 61.
    auto stereo = sineTone (hzOf (61.3), 1.5, rate, 2, 0.5f);
    ASSERT_TRUE (writeWav (in.getFile(), stereo, rate));

    const auto run = runTune ({ "--key", "0", "--scale", "chromatic", "--strength", "1", in.getFile().getFullPathName(),
                                out.getFile().getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    double outRate = 0.0;
    const auto tuned = readWav (out.getFile(), outRate);
    EXPECT_EQ (outRate, rate);
    EXPECT_EQ (tuned.getNumChannels(), 1);
    EXPECT_EQ (tuned.getNumSamples(), stereo.getNumSamples());
    EXPECT_NEAR (midiOf (measuredPitchHz (tuned, rate, 0.3, 1.3)), 61.0, 0.1);
}

TEST (SourceTuningDriver, FailsWithASentenceAndWritesNothing)
{
    if (! tuneProgram().existsAsFile())
        GTEST_SKIP() << "the qorm-tune program is not built";

    // TemporaryFile only reserves a name and creates no file, so the output path starts out
    // absent; that makes the existence check below meaningful. Files at these paths are deleted
    // when the objects go out of scope.
    const juce::TemporaryFile in (".wav"), out (".wav"), text (".wav");
    ASSERT_TRUE (writeWav (in.getFile(), sineTone (220.0, 0.3, 48000.0), 48000.0));
    ASSERT_TRUE (text.getFile().replaceWithText ("not audio"));
    const auto inPath = in.getFile().getFullPathName(), outPath = out.getFile().getFullPathName();

    // Each row spoils one thing in an otherwise valid command line, so the expected sentence can
    // be tied to that fault.
    const struct
    {
        juce::StringArray args;
        const char* sentence;
    } cases[] = {
        { { "--key", "12", "--scale", "maj", "--strength", "1", inPath, outPath }, "The key must be" },
        { { "--key", "0", "--scale", "blues", "--strength", "1", inPath, outPath }, "The scale must be" },
        { { "--key", "0", "--scale", "maj", "--strength", "1.5", inPath, outPath }, "The strength must be" },
        { { "--key", "0", "--scale", "maj", "--strength", "1", inPath }, "usage:" },
        { { "--key", "0", "--scale", "maj", "--strength", "1", inPath + ".missing", outPath }, "Could not find" },
        { { "--key", "0", "--scale", "maj", "--strength", "1", text.getFile().getFullPathName(), outPath }, "Could not read" },
    };
    for (const auto& c : cases)
    {
        const auto run = runTune (c.args);
        EXPECT_NE (run.exitCode, 0) << c.args.joinIntoString (" ");
        EXPECT_TRUE (run.output.contains (c.sentence)) << run.output;
        // The output path is shared by the rows, so a file written by one of them would fail the
        // later rows too.
        EXPECT_FALSE (out.getFile().existsAsFile());
    }
}
