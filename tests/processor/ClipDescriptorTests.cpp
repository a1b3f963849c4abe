// The processor's clip as others read it, on real processors built without a device:
// the descriptor, the transpose a clip implies, the clip's range in its original, the
// audio as heard, and the adoption of a finished job's source range.
#include "tests/processor/ProcessorTestSupport.h"

#include "core/JsonValues.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qorm
{
namespace
{
using namespace test;
using Wrapper = juce::AudioProcessor;

// The tests count clip audio at this rate, so a buffer of 44100 samples lasts 1 s.
constexpr double rate = 44100.0;

// Prepares the processor before it is handed out, with blocks of 441 samples, or 10 ms.
std::unique_ptr<AudioPluginAudioProcessor> prepared (Wrapper::WrapperType kind, bool secondary = false)
{
    auto p = makeProcessor (kind, secondary);
    p->prepareToPlay (rate, 441);
    return p;
}

// A clip processor of getQORM: it keeps the clip's range inside its original.
std::unique_ptr<AudioPluginAudioProcessor> standaloneClipInstance()
{
    // The secondary flag matters: a standalone processor made without it is the primary one, which
    // the fade-in test below relies on.
    auto p = prepared (Wrapper::wrapperType_Standalone, true);
    p->setTimelineClip (true);
    p->setStandaloneClip (true);
    return p;
}

// The clip members a timeline hands a processor.
TimelineProcessor& clipSide (AudioPluginAudioProcessor& p) { return p; }

// Takes the value in the parameter's own units and converts it to the 0 to 1 range that JUCE
// expects. The id must exist, since the pointer is used unchecked.
void setParameter (AudioPluginAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.getParameterState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

juce::var jsonOf (const char* text) { return parseJsonDocument (text); }

// Compares the whole descriptor as text, so a key that moves, appears or vanishes fails the test,
// not just a wrong value.
TEST (ClipDescriptor, KeysComeInOrderAndStandaloneKeysOnlyOnStandaloneClips)
{
    const TempHome home;
    struct Case
    {
        const char* what;
        std::function<std::unique_ptr<AudioPluginAudioProcessor>()> make;
        const char* golden;
    };
    // Both rows get the same calls but differ in duration: the plug-in clip reports its whole take
    // of 44100 samples, 1.0 s, while the standalone instance reports the 0.5 s it was trimmed to
    // and adds its placement and tuning keys.
    const Case cases[] = {
        { "plug-in clip", [] { return prepared (Wrapper::wrapperType_VST3); },
          R"({"id":"ID","sourcePath":"/sessions/ada/take.wav","name":"take.wav","duration":1.0,"imported":false,"resultPath":"/sessions/ada/take-processed.wav",)"
          R"("blend":1.0,"voice":"Alto","modelReference":null,"choir":null,"harmonyStack":null,"cleanup":null,)"
          R"("group":null,"clone":null,"cps":0,"transpose":3.0,"timing":0.0,)"
          R"("configured":false,"resultVoice":null,"resultSettings":null,"resultJobId":"","inheritedHistoryJobs":[],"startSeconds":1.5})" },
        { "standalone clip instance", [] { return standaloneClipInstance(); },
          R"({"id":"ID","sourcePath":"/sessions/ada/take.wav","name":"take.wav","duration":0.5,"imported":false,"resultPath":"/sessions/ada/take-processed.wav",)"
          R"("blend":1.0,"voice":"Alto","modelReference":null,"choir":null,"harmonyStack":null,"cleanup":null,)"
          R"("group":null,"clone":null,"cps":0,"transpose":3.0,"timing":0.0,)"
          R"("standaloneClipSourceStart":0.25,"standaloneClipViewDuration":0.5,"standaloneResultSourceStart":0.0,)"
          R"("standaloneClipTuning":-1.0,"standaloneClipTuningKey":0,"standaloneClipTuningScale":"chromatic",)"
          R"("sourceTuning":0.0,"sourceTuningKey":0,"sourceTuningScale":"chromatic",)"
          R"("configured":false,"resultVoice":null,"resultSettings":null,"resultJobId":"","inheritedHistoryJobs":[],"startSeconds":1.5})" },
    };
    for (const auto& item : cases)
    {
        SCOPED_TRACE (item.what);
        auto p = item.make();
        p->setVoice ("Alto");
        setParameter (*p, "transpose", 3.0f);
        // The original is positive and the result negative, here and in the tests below, so a
        // sample's sign tells which of them is heard.
        clipSide (*p).setClipAudio (constantBuffer (1, 44100, 0.25f), constantBuffer (1, 44100, -0.25f));
        // The first three values come back in the standalone text as standaloneClipSourceStart,
        // standaloneClipViewDuration and standaloneResultSourceStart.
        clipSide (*p).setClipRange (0.25, 0.5, 0.0, 0.5);
        setParameter (*p, "blend", 1.0f);
        clipSide (*p).setRecordingFilePaths ("/sessions/ada/take.wav", "/sessions/ada/take-processed.wav");
        juce::AudioPlayHead::PositionInfo takeStart;
        // 66150 / 44100 gives the 1.5 expected as startSeconds.
        takeStart.setTimeInSamples (66150);   // without seconds: counted at the clip's rate
        clipSide (*p).setTakeStart (takeStart);

        // Strips the spaces that JUCE writes after commas and colons, to match the compact
        // expected text. This would also alter a value holding a comma and a space, so keep such
        // values out of the cases.
        auto text = juce::JSON::toString (p->buildClipDescriptor(), true).replace (", ", ",").replace ("\": ", "\":");
        // The clip's id is not known beforehand, so a fixed word takes its place.
        text = text.replace (p->getClipState().clipId(), "ID");
        EXPECT_EQ (text, item.golden);
    }
}

TEST (ClipDescriptor, NameIsTheTextAfterTheLastSeparatorOfEitherKind)
{
    const TempHome home;
    // Both separators count whatever the platform, so a Windows path gives the same name on Linux.
    // An empty path falls back to "Performance 1", and sourcePath keeps the text unchanged in each
    // case.
    const struct
    {
        const char* path;
        const char* name;
    } cases[] = {
        { "", "Performance 1" },
        { "C:\\Users\\ada\\Music\\Qorm\\take.wav", "take.wav" },
        { "/home/ada/Documents/Qorm/take.wav", "take.wav" },
        { "D:\\Sessions/mixed\\take.wav", "take.wav" },
        { "plain.wav", "plain.wav" },
    };
    for (const auto& item : cases)
    {
        SCOPED_TRACE (item.path);
        auto p = prepared (Wrapper::wrapperType_VST3);
        clipSide (*p).setRecordingFilePaths (item.path, {});
        const auto descriptor = p->buildClipDescriptor();
        EXPECT_EQ (descriptor["sourcePath"].toString(), item.path);
        EXPECT_EQ (descriptor["name"].toString(), item.name);
    }
}

TEST (ClipDescriptor, ACloneTransposeOutsideTheParameterRangeWins)
{
    const TempHome home;
    // The parameter stands at 5 throughout. 19 and -24 replace it, while 2.5, 30 and a missing
    // value leave it in force.
    const struct
    {
        juce::var transpose;
        double expected;
    } cases[] = { { 19, 19.0 }, { -24, -24.0 }, { 2.5, 5.0 }, { 30, 5.0 }, { juce::var(), 5.0 } };
    for (const auto& item : cases)
    {
        SCOPED_TRACE (item.transpose.toString());
        auto p = prepared (Wrapper::wrapperType_VST3);
        setParameter (*p, "transpose", 5.0f);
        auto clone = jsonOf (R"({"id":"0b6f3c1e-8d2a-4c3b-9a7e-1f2d3c4b5a69","name":"Ada","duration":8})");
        // A void value stands for a clone without the property, so the key is left out rather than
        // set to null.
        if (! item.transpose.isVoid())
            clone.getDynamicObject()->setProperty ("transpose", item.transpose);
        p->getClipState().setClone (clone);
        EXPECT_DOUBLE_EQ (p->getEffectiveTranspose(), item.expected);
        EXPECT_DOUBLE_EQ ((double) p->buildClipDescriptor()["transpose"], item.expected);
    }
}

TEST (ClipDescriptor, RangeOfAStandaloneClipFollowsItsPlacement)
{
    const TempHome home;
    // The original lasts 10 s and the clip starts 2 s in, which leaves 8 s. A view duration of -1
    // means untrimmed and gives those 8 s, 3 is taken as it is, and 12 is cut down to 8.
    const struct
    {
        const char* what;
        double viewDuration;
        double seconds;
    } cases[] = { { "untrimmed", -1.0, 8.0 }, { "trimmed", 3.0, 3.0 }, { "trimmed past the end", 12.0, 8.0 } };
    for (const auto& item : cases)
    {
        SCOPED_TRACE (item.what);
        auto p = standaloneClipInstance();
        clipSide (*p).setClipAudio (constantBuffer (1, 441000, 0.25f), {});
        clipSide (*p).setClipRange (2.0, item.viewDuration, 0.0, 0.0);
        EXPECT_DOUBLE_EQ (p->getClipDuration(), item.seconds);
        const auto [start, end] = p->getClipPlayRange();
        EXPECT_EQ (start, 88200);
        // The range is in samples of the original and its end is exclusive: trimmed to 3 s it runs
        // from 88200 to 220500.
        EXPECT_EQ (end, 88200 + (int) std::llround (item.seconds * rate));
        EXPECT_DOUBLE_EQ ((double) p->buildClipDescriptor()["duration"], item.seconds);
    }

    // A plug-in clip plays all of its take, whatever placement its state carries.
    auto plugin = prepared (Wrapper::wrapperType_VST3);
    clipSide (*plugin).setClipAudio (constantBuffer (1, 441000, 0.25f), {});
    clipSide (*plugin).setClipRange (2.0, 3.0, 0.0, 0.0);
    EXPECT_EQ (plugin->getClipPlayRange(), std::make_pair (0, 441000));
    EXPECT_DOUBLE_EQ (plugin->getClipDuration(), 10.0);
}

TEST (ClipDescriptor, AResultCoversTheClipWithinHalfASample)
{
    const TempHome home;
    // lateSamples is how far the result starts after the clip, negative for before. The clip needs
    // 3 × 44100 = 132300 samples, so a start 0.3 samples off still covers it, while a whole sample
    // late, or one sample too few, does not.
    const struct
    {
        double lateSamples;
        int processedLength;
        bool covers;
    } cases[] = {
        { 0.0, 132300, true },
        { 0.3, 132300, true },
        { 1.0, 132300, false },
        { -0.3, 132300, true },
        { 0.0, 132299, false },   // a sample short of the clip's end
        { 0.0, 0, false },
    };
    for (const auto& item : cases)
    {
        SCOPED_TRACE (juce::String (item.lateSamples) + " late, " + juce::String (item.processedLength) + " long");
        auto p = standaloneClipInstance();
        // The clip: 3 s from 2 s into a 10 s original; the result from its start on.
        clipSide (*p).setClipAudio (constantBuffer (1, 441000, 0.25f), constantBuffer (1, item.processedLength, -0.25f));
        clipSide (*p).setClipRange (2.0, 3.0, 2.0 + item.lateSamples / rate, 3.0);
        EXPECT_EQ (p->resultCoversClipRange(), item.covers);
    }
    // A plug-in clip passes even without audio, as it has no range to cover.
    EXPECT_TRUE (prepared (Wrapper::wrapperType_VST3)->resultCoversClipRange());
}

TEST (ClipDescriptor, AStandaloneResultStartingInsideTheClipFadesIn)
{
    const TempHome home;
    // This one is the primary standalone processor, not the clip instance used above, and the
    // assertion below guards that.
    auto p = prepared (Wrapper::wrapperType_Standalone);
    ASSERT_TRUE (isPrimaryStandaloneProcessor (*p));
    clipSide (*p).setClipAudio (constantBuffer (1, 88200, 0.5f), constantBuffer (1, 44100, -0.5f));
    // The clip is untrimmed and 2 s long. The result starts 1 s in, at sample 44100, and its 44100
    // samples reach exactly to the clip's end.
    clipSide (*p).setClipRange (0.0, -1.0, 1.0, 2.0);
    setParameter (*p, "blend", 1.0f);

    const auto audio = p->getAudibleClipAudio();
    ASSERT_EQ (audio.getNumSamples(), 88200);
    // 0.005 × 44100 = 220.5, rounded up.
    const int fade = 221;   // 5 ms at 44.1 kHz
    for (const int k : { 0, 44099 })
        EXPECT_FLOAT_EQ (audio.getSample (0, k), 0.5f) << "the original plays before the result at " << k;
    for (const int q : { 0, 55, 110, 165, 220 })
    {
        const auto u = (float) q / fade;
        // A smooth curve from 0 to 1 that is flat at both ends. At q = 0 the gain is 0 and the
        // original's 0.5 is still heard; at q = 110 it is about 0.497, so the mix is near 0.003.
        const auto g = (3.0f - 2.0f * u) * u * u;
        EXPECT_NEAR (audio.getSample (0, 44100 + q), (1.0f - g) * 0.5f - g * 0.5f, 1.0e-6f) << q;
    }
    EXPECT_FLOAT_EQ (audio.getSample (0, 44100 + fade), -0.5f);
    EXPECT_FLOAT_EQ (audio.getSample (0, 88199), -0.5f) << "the result runs to the clip's end without a fade-out";
}

TEST (ClipDescriptor, APlugInClipIsHeardAsItsBlendedMix)
{
    const TempHome home;
    // The original has 200 samples and the result 300. At blend 0.5 the first sample is 0.25 -
    // 0.25 = 0, but the last lies past the original's end, leaving half the result, -0.25. At
    // blend 0 the result's longer tail no longer counts and the length drops to 200.
    const struct
    {
        float blend;
        int length;
        float first, last;
    } cases[] = { { 1.0f, 300, -0.5f, -0.5f }, { 0.5f, 300, 0.0f, -0.25f }, { 0.0f, 200, 0.5f, 0.5f } };
    for (const auto& item : cases)
    {
        SCOPED_TRACE (item.blend);
        auto p = prepared (Wrapper::wrapperType_VST3);
        clipSide (*p).setClipAudio (constantBuffer (2, 200, 0.5f), constantBuffer (1, 300, -0.5f));
        setParameter (*p, "blend", item.blend);
        const auto audio = p->getAudibleClipAudio();
        ASSERT_EQ (audio.getNumSamples(), item.length);
        EXPECT_FLOAT_EQ (audio.getSample (0, 0), item.first);
        // Reads the last channel, so that in a stereo mix the mono result has to reach more than
        // the first channel.
        EXPECT_FLOAT_EQ (audio.getSample (audio.getNumChannels() - 1, item.length - 1), item.last);
        // The length reported on its own must agree with the audio actually built.
        EXPECT_EQ ((int64_t) audio.getNumSamples(), p->getAudibleClipLength());
    }
}

TEST (ClipDescriptor, AFinishedJobsSourceRangeAndBlendAreAdopted)
{
    const TempHome home;
    // Without a sourceRange the result is taken to start where the clip does, at the 0.5 s set
    // below. The settings with a choir operation bring the blend to 0.35, the others to 1. A
    // plug-in clip ignores the range, and its resultStart is not compared.
    const struct
    {
        const char* what;
        bool standalone;
        const char* settings;
        double resultStart;
        float blend;
    } cases[] = {
        { "standalone clip with a range", true, R"({"voice":"Alto","sourceRange":{"start":1.25,"duration":2}})", 1.25, 1.0f },
        { "standalone clip without one", true, R"({"voice":"Alto","operations":[{"type":"choir"}]})", 0.5, 0.35f },
        { "plug-in clip", false, R"({"voice":"Alto","sourceRange":{"start":1.25}})", 0.0, 1.0f },
    };
    for (const auto& item : cases)
    {
        SCOPED_TRACE (item.what);
        auto p = item.standalone ? standaloneClipInstance() : prepared (Wrapper::wrapperType_VST3);
        clipSide (*p).setClipAudio (constantBuffer (1, 441000, 0.25f), constantBuffer (1, 88200, -0.25f));
        clipSide (*p).setClipRange (0.5, -1.0, 0.0, 0.0);
        // Starts from a blend that none of the cases expects, so the check cannot pass without a
        // change.
        setParameter (*p, "blend", 0.2f);
        // Both revisions are read before the call, because adopting must raise each by exactly
        // one, for plug-in clips too.
        const auto audioRevision = clipSide (*p).getClipAudio().revision;
        const auto blendRevision = p->getBlendRevision();

        p->applyResultSourceRange (jsonOf (item.settings));
        EXPECT_TRUE (p->isResultRangeApplied());
        EXPECT_EQ (clipSide (*p).getClipAudio().revision, audioRevision + 1);
        EXPECT_EQ (p->getBlendRevision(), blendRevision + 1);
        EXPECT_NEAR (p->getParameterState().getRawParameterValue ("blend")->load(), item.blend, 1.0e-6f);
        if (item.standalone)
            EXPECT_DOUBLE_EQ ((double) p->buildClipDescriptor()["standaloneResultSourceStart"], item.resultStart);
        else
            EXPECT_FALSE (p->buildClipDescriptor().hasProperty ("standaloneResultSourceStart"));
    }
}
} // namespace
} // namespace qorm
