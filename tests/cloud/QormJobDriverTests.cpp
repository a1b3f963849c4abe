#include "core/Wav16.h"
#include "tests/cloud/JobWorkerFixture.h"
#include "tests/support/BuiltProgram.h"

#include <juce_audio_formats/juce_audio_formats.h>

using namespace qorm;
using namespace qorm::test;

namespace
{
juce::File driverProgram() { return builtProgram ("qorm-job"); }

ProgramRun runDriver (const juce::StringArray& args) { return runProgram (driverProgram(), args, 60000); }
} // namespace

TEST (QormJobDriver, ProcessesAClipAgainstTheServiceAndReportsFailures)
{
    // A build without the program skips the test instead of failing it.
    if (! driverProgram().existsAsFile())
        GTEST_SKIP() << "the qorm-job program is not built";

    StandInJobService service;
    // The temporary files are removed when these objects go out of scope, also after a failed
    // assertion.
    const juce::TemporaryFile in (".wav"), out (".wav"), settings (".json");
    // Five seconds at 48000 make 240000 samples per channel. The rate differs from the fixture's
    // usual 44100, so a result left at that rate would show.
    const auto clip = stereoTone (5.0, 48000.0);
    const auto wav = encodeWav16 (clip, 48000.0);
    ASSERT_TRUE (in.getFile().replaceWithData (wav.getData(), wav.getSize()));
    ASSERT_TRUE (settings.getFile().replaceWithText (R"({"voice":"Alto","db":"-50"})"));

    const auto ok = runDriver ({ "--api", juce::String (service.baseUrl()), "--token", "stand-in-token",
                                 "--settings", settings.getFile().getFullPathName(),
                                 in.getFile().getFullPathName(), out.getFile().getFullPathName() });
    ASSERT_EQ (ok.exitCode, 0) << ok.output;
    for (auto* line : { "stage 1 creating", "stage 2 fetching the result", "stage 3 decoding the result", "stage 0 idle" })
        EXPECT_TRUE (ok.output.contains (line)) << line << "\n" << ok.output;
    // Counted before the refused run below, so it speaks for the first run alone.
    EXPECT_EQ (service.jobCount(), 1u);

    juce::WavAudioFormat format;
    // The reader takes over the stream, and passing true deletes it even if no reader can be made,
    // hence the release.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (out.getFile().createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0) << "the result comes back at the clip's own rate";
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->lengthInSamples, clip.getNumSamples());

    const auto refused = runDriver ({ "--api", juce::String (service.baseUrl()), "--token", "wrong",
                                      "--settings", settings.getFile().getFullPathName(),
                                      in.getFile().getFullPathName(), out.getFile().getFullPathName() });
    EXPECT_NE (refused.exitCode, 0);
    EXPECT_TRUE (refused.output.contains ("Your session expired. Please sign in again.")) << refused.output;

    // Arguments without token, settings or files must also end in a failing exit code.
    EXPECT_NE (runDriver ({ "--api", "x" }).exitCode, 0);
}
