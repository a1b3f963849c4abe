/*
 * Runs the built qorm-ara-render program as a separate process on temporary files and judges it by
 * its exit code, its output text and the file it writes. One test compares a successful bounce
 * with the mix computed by ExpectedRegion; the other feeds it bad arguments and files. Both are
 * skipped where the program has not been built.
 */
#include "tests/ara/RenderSong.h"
#include "tests/support/BuiltProgram.h"

namespace qorm::test
{
namespace
{
juce::File renderProgram() { return builtProgram ("qorm-ara-render"); }

// The driver's bounce is the reference mix: the source, its result faded in from the
// region's start and mixed by the blend.
TEST (PlaybackRendererDriver, RendersARegionWithAResultToTheReferenceMix)
{
    if (! renderProgram().existsAsFile())
        GTEST_SKIP() << "the qorm-ara-render program is not built";

    constexpr double rate = 48000.0;
    const juce::TemporaryFile sourceFile (".wav"), resultFile (".wav"), outFile (".wav");
    const auto source = makeAraTestTone (2, 72000, rate);
    // Shorter than the source, 1.25 s against 1.5 s, so the last 12000 samples have no processed
    // audio. The output must still have the source's full 72000.
    const auto processed = makeAraTestTone (2, 60000, rate, 700.0);
    ASSERT_TRUE (writeWavFile (sourceFile.getFile(), source, rate, 32));
    ASSERT_TRUE (writeWavFile (resultFile.getFile(), processed, rate, 32));

    const auto run = runProgram (renderProgram(), { "--source", sourceFile.getFile().getFullPathName(), "--result",
                                                    resultFile.getFile().getFullPathName(), "--blend", "0.6", "--block", "300",
                                                    outFile.getFile().getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    double outRate = 0.0;
    const auto out = readWav (outFile.getFile(), outRate);
    EXPECT_EQ (outRate, rate);
    ASSERT_EQ (out.getNumChannels(), 2);
    ASSERT_EQ (out.getNumSamples(), 72000);

    // The source is given twice: as the region's own audio and as the stored unprocessed side of
    // the mix. Region, source and result all start at sample 0.
    ExpectedRegion expected { &source, 0, 72000, 0, &source, &processed, 0, rate };
    expected.blendAt = [] (int64_t) { return 0.6f; };
    EXPECT_LT (expected.worstDifference (out, 0), 1.0e-5f);
}

TEST (PlaybackRendererDriver, FailsWithASentenceAndWritesNothing)
{
    if (! renderProgram().existsAsFile())
        GTEST_SKIP() << "the qorm-ara-render program is not built";

    // A juce::TemporaryFile picks an unused name without creating the file, so the output path is
    // free until the program writes to it.
    const juce::TemporaryFile wav (".wav"), text (".txt"), out (".wav");
    ASSERT_TRUE (writeWavFile (wav.getFile(), makeAraTestTone (1, 4800, 48000.0), 48000.0, 24));
    ASSERT_TRUE (text.getFile().replaceWithText ("not audio"));
    const auto wavPath = wav.getFile().getFullPathName(), outPath = out.getFile().getFullPathName();
    // Each case spoils one thing and leaves the rest valid, so the sentence can be traced to its
    // cause; the first leaves out --blend altogether. The text is matched as a part of the output,
    // not as the whole.
    const struct
    {
        juce::StringArray args;
        const char* sentence;
    } cases[] = {
        { { "--source", wavPath, "--result", wavPath, outPath }, "usage:" },
        { { "--source", wavPath, "--result", wavPath, "--blend", "1.5", outPath }, "The blend must be" },
        { { "--source", wavPath, "--result", wavPath, "--blend", "1", "--rate", "0", outPath }, "The rate must be" },
        { { "--source", wavPath, "--result", wavPath, "--blend", "1", "--block", "0", outPath }, "The block must be" },
        { { "--source", wavPath + ".missing", "--result", wavPath, "--blend", "1", outPath }, "Could not find the source" },
        { { "--source", wavPath, "--result", text.getFile().getFullPathName(), "--blend", "1", outPath }, "Could not read the result" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sentence);
        const auto run = runProgram (renderProgram(), c.args);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.output.contains (c.sentence)) << run.output;
        // All cases share this path, so a file left by one would fail the later ones too.
        EXPECT_FALSE (out.getFile().existsAsFile());
    }
}
} // namespace
} // namespace qorm::test
