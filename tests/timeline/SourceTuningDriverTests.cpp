#include "tests/timeline/ToneFixtures.h"

#include <gtest/gtest.h>

using namespace qorm;
using namespace qorm::test;

namespace
{
juce::File tuneProgram()
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("QORM_TEST_BINARY_DIR", {});
    return dir.isEmpty() ? juce::File() : juce::File (dir).getChildFile ("qorm-tune");
}

struct Run
{
    int exitCode = -1;
    juce::String output;
};

Run runTune (const juce::StringArray& args)
{
    juce::ChildProcess child;
    juce::StringArray command { tuneProgram().getFullPathName() };
    command.addArray (args);
    Run run;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    run.output = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    run.exitCode = (int) child.getExitCode();
    return run;
}
} // namespace

TEST (SourceTuningDriver, TunesAFileIntoAOneChannelWavOfTheSameLength)
{
    if (! tuneProgram().existsAsFile())
        GTEST_SKIP() << "the qorm-tune program is not built";

    const juce::TemporaryFile in (".wav"), out (".wav");
    constexpr double rate = 44100.0;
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

    const juce::TemporaryFile in (".wav"), out (".wav"), text (".wav");
    ASSERT_TRUE (writeWav (in.getFile(), sineTone (220.0, 0.3, 48000.0), 48000.0));
    ASSERT_TRUE (text.getFile().replaceWithText ("not audio"));
    const auto inPath = in.getFile().getFullPathName(), outPath = out.getFile().getFullPathName();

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
        EXPECT_FALSE (out.getFile().existsAsFile());
    }
}
