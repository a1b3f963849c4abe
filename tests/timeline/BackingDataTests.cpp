/*
 * Checks how a backing track is placed on the timeline, saved to JSON, mixed into an output block
 * and labelled with tempo and key. Tests build a track through trackOf, whose samples encode their
 * own frame numbers, so a misplaced frame shows up as a wrong value. Placement tests work in
 * seconds and expect whole-sample results, while the render tests compare output against
 * expectedAt, a small independent model driven by the RenderCase table. Analysis tests pin the
 * accepted ranges and the rule that stale or non-finite data reads back as defaults.
 */
#include "timeline/BackingTrackData.h"

#include "core/JsonValues.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>

namespace qorm
{
namespace
{
// Frames per second for the tracks built here; dividing a sample count by it gives the seconds
// that placements use, so 480 frames are 0.01 s.
constexpr double rate = 48000.0;

// Left channel frame i holds i + 1, right channel -(i + 1): every sample names its frame.
std::shared_ptr<juce::AudioBuffer<float>> numberedAudio (int channels, int frames)
{
    // The buffer starts uninitialised and just channels 0 and 1 are written below, so callers must
    // ask for one or two channels. Whole numbers of this size are exact in float, which keeps
    // later comparisons sharp.
    auto audio = std::make_shared<juce::AudioBuffer<float>> (channels, frames);
    for (int i = 0; i < frames; ++i)
    {
        audio->setSample (0, i, (float) (i + 1));
        if (channels > 1)
            audio->setSample (1, i, -(float) (i + 1));
    }
    return audio;
}

// Start, source start, duration and analysis stay at the type's defaults. The gain tests rely on
// that to hear frame 0 at timeline sample 0.
BackingTrackData trackOf (int channels, int frames)
{
    BackingTrackData track;
    track.audio = numberedAudio (channels, frames);
    track.sampleRate = rate;
    track.id = "0123456789abcdef0123456789abcdef";
    track.path = "/music/song.wav";
    track.name = "song";
    return track;
}

// Times are in seconds. Nothing is validated here, so the refusal test can build negative and NaN
// placements with it.
ClipPlacement placementOf (double start, double sourceStart, double duration, bool trimmed = false)
{
    ClipPlacement p;
    p.start = start;
    p.sourceStart = sourceStart;
    p.duration = duration;
    p.trimmed = trimmed;
    return p;
}
} // namespace

//==============================================================================
TEST (BackingDataPlacement, EndAndJsonUseTheResolvedDuration)
{
    // 480000 frames at 48 kHz last 10 s, so a start of 2 s must end at 12 s.
    auto track = trackOf (2, 10 * (int) rate);
    track.start = 2.0;
    track.duration = -1.0;

    EXPECT_DOUBLE_EQ (track.resolvedDuration(), 10.0);
    EXPECT_DOUBLE_EQ (track.endSeconds(), 12.0);
    EXPECT_DOUBLE_EQ (track.placement().duration, 10.0);

    // The JSON must carry the resolved 10.0, not the stored -1.0. Member order is compared too, so
    // reordering the writer breaks this test.
    const auto json = track.toJson();
    EXPECT_EQ (test::memberNames (json), juce::StringArray ({ "id", "path", "name", "start", "sourceStart", "duration", "trimmed" }));
    EXPECT_DOUBLE_EQ ((double) json["duration"], 10.0);
    EXPECT_DOUBLE_EQ ((double) json["start"], 2.0);

    // This flag decides whether the analysis member is written; without it the track's JSON has
    // just the seven placement and identity members.
    track.hasAnalysis = true;
    track.analysis.tempo = 128.0;
    const auto analysed = track.toJson();
    EXPECT_EQ (test::memberNames (analysed).joinIntoString (","), "id,path,name,start,sourceStart,duration,trimmed,analysis");
    EXPECT_DOUBLE_EQ ((double) analysed["analysis"]["bpm"], 128.0);

    // Without audio a negative duration resolves to nothing.
    BackingTrackData empty;
    EXPECT_DOUBLE_EQ (empty.resolvedDuration(), 0.0);
}

TEST (BackingDataPlacement, RefusesPlacementsThatDoNotFitAndLeavesTheTrackAlone)
{
    const int frames = (int) rate;   // one second
    const auto oneSample = 1.0 / rate;
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // Each row breaks one rule. The last two concern the end of the audio: an overshoot of 1.5
    // samples is too much, and a range starting at 1.0 s is refused even though it ends just one
    // sample late, since cutting it would leave nothing to play.
    const struct
    {
        const char* what;
        ClipPlacement placement;
    } refused[] = {
        { "negative start", placementOf (-1.0, 0.0, 0.5) },
        { "start past a day", placementOf (86400.5, 0.0, 0.5) },
        { "start not a number", placementOf (nan, 0.0, 0.5) },
        { "zero duration", placementOf (0.0, 0.0, 0.0) },
        { "negative duration", placementOf (0.0, 0.0, -0.5) },
        { "negative source start", placementOf (0.0, -0.001, 0.5) },
        { "source start not a number", placementOf (0.0, nan, 0.5) },
        { "range ends more than a sample past the audio", placementOf (0.0, 0.5, 0.5 + 1.5 * oneSample) },
        { "range starts at the audio's end", placementOf (0.0, 1.0, oneSample) },
    };

    for (const auto& c : refused)
    {
        auto track = trackOf (2, frames);
        // A valid placement that differs from the defaults goes in first, so a refusal that had
        // already written some fields, or reset them, would change the JSON compared below.
        ASSERT_TRUE (track.setPlacement (placementOf (3.0, 0.25, 0.5, true)));
        const auto before = track.toJson();
        EXPECT_FALSE (track.setPlacement (c.placement)) << c.what;
        EXPECT_TRUE (jsonEquals (track.toJson(), before)) << c.what;
    }

    BackingTrackData silent;   // no audio at all
    EXPECT_FALSE (silent.setPlacement (placementOf (0.0, 0.0, 0.5)));
}

TEST (BackingDataPlacement, CutsARangeWithinTheLastSampleAndSnapsToTheSampleGrid)
{
    auto track = trackOf (2, (int) rate);
    // The range ends at sample 48000.5, half a sample late, so it is accepted and shortened. A
    // start of 86400 s is the largest accepted; the refusal table has 86400.5.
    ASSERT_TRUE (track.setPlacement (placementOf (86400.0, 0.5, 0.5 + 0.5 / rate, true)));
    EXPECT_DOUBLE_EQ (track.start, 86400.0);
    EXPECT_DOUBLE_EQ (track.sourceStart, 0.5);
    EXPECT_DOUBLE_EQ (track.duration, 0.5);   // cut to the audio's end
    EXPECT_TRUE (track.trimmed);

    // 1.3 samples in, 0.4 samples of start: both ends land on whole samples.
    ASSERT_TRUE (track.setPlacement (placementOf (0.4 / rate, 1.3 / rate, 100.0 / rate)));
    // Start 0.4 rounds to sample 0 and source start 1.3 to sample 1. The length then comes from
    // the rounded end, not from rounding the duration by itself.
    EXPECT_DOUBLE_EQ (track.start, 0.0);
    EXPECT_DOUBLE_EQ (track.sourceStart * rate, 1.0);
    EXPECT_DOUBLE_EQ (track.duration * rate, 100.0);   // llround (101.3) - 1
    // The earlier placement set trimmed; a new one replaces the flag along with the times.
    EXPECT_FALSE (track.trimmed);
}

TEST (BackingDataJson, ReadsMissingKeysAsTheWholeTrackAndRoundTrips)
{
    auto fresh = trackOf (2, (int) rate);
    EXPECT_TRUE (fresh.readJson (juce::var()));   // not an object: every default
    EXPECT_DOUBLE_EQ (fresh.start, 0.0);
    EXPECT_DOUBLE_EQ (fresh.duration, 1.0);
    EXPECT_FALSE (fresh.trimmed);

    // The juce::var built from this pointer below takes reference-counted ownership, so it must
    // not be deleted here. With a default duration of 1 s the range would run from 0.25 s to 1.25
    // s in 1 s of audio.
    auto* partial = new juce::DynamicObject();
    partial->setProperty ("start", 4.0);
    partial->setProperty ("sourceStart", 0.25);
    auto partialTrack = trackOf (2, (int) rate);
    // duration defaults to the whole audio, which no longer fits after the offset.
    EXPECT_FALSE (partialTrack.readJson (juce::var (partial)));

    auto saved = trackOf (2, (int) rate);
    // These times fall on whole samples (0.25 s is sample 12000), so snapping leaves them
    // unchanged and the saved text can be compared exactly.
    ASSERT_TRUE (saved.setPlacement (placementOf (4.0, 0.25, 0.5, true)));
    saved.hasAnalysis = true;
    saved.analysis.tempo = 97.5;
    const auto text = juce::JSON::toString (saved.toJson());

    // The analysis is filled in from the same text by the test itself, before readJson runs. The
    // id, path and name match because trackOf gives both tracks the same ones.
    auto restored = trackOf (2, (int) rate);
    restored.hasAnalysis = true;
    restored.analysis = BackingTrackAnalysis::fromJson (parseJsonDocument (text)["analysis"]);
    ASSERT_TRUE (restored.readJson (parseJsonDocument (text)));
    EXPECT_EQ (juce::JSON::toString (restored.toJson()), text);
    EXPECT_TRUE (restored.placement().approximatelyEquals (saved.placement(), 0.01 / rate));

    // A copy shares the decoded audio and owns its overview.
    saved.waveform = { { -0.5f, 0.5f } };
    auto copy = saved;
    copy.waveform.clear();
    EXPECT_EQ (copy.audio.get(), saved.audio.get());
    EXPECT_EQ (saved.waveform.size(), 1u);
}

//==============================================================================
namespace
{
// One render situation and its expected result. In expectedAt, firstFrame belongs to block sample
// silentLead, and the following heard - 1 samples take the next frames. The text in what also
// becomes the test name, so it must be unique among the cases.
struct RenderCase
{
    const char* what;
    int trackChannels, outChannels;
    double start, sourceStart, duration;   // seconds
    int64_t blockStart;                    // timeline sample of the block's first sample
    // The track frame heard at block sample 0 (frames before 0 are silence) and how many
    // block samples hear it.
    int firstFrame, heard, silentLead;
};

// GoogleTest finds this by argument-dependent lookup, so it has to live in the same namespace as
// RenderCase; otherwise parameters would print as raw bytes.
void PrintTo (const RenderCase& c, std::ostream* os)
{
    *os << c.what;
}

// 480 frames at 48 kHz: 10 ms.
constexpr int renderFrames = 480;
// Shorter than the 480-frame track, so one block can lie wholly inside it as well as cross either
// end.
constexpr int blockSize = 256;

// What output channel ch of block sample i should have received on top of the 0.5 it
// started with.
float expectedAt (const RenderCase& c, const juce::AudioBuffer<float>& audio, int ch, int i)
{
    // The audible window is half open: with a lead of 100 and 156 heard, samples 100 to 255 carry
    // audio.
    if (i < c.silentLead || i >= c.silentLead + c.heard)
        return 0.0f;
    const auto frame = c.firstFrame + (i - c.silentLead);
    // Numbered stereo audio cancels here: frame 0 gives (1 + -1) * 0.5 = 0. The mono case
    // therefore expects the initial 0.5 to remain, and passing just one channel through would fail
    // it.
    if (c.outChannels == 1 && c.trackChannels == 2)
        return (audio.getSample (0, frame) + audio.getSample (1, frame)) * 0.5f;
    // Outputs beyond the track's last channel repeat it: output 2 of a stereo track gets channel
    // 1, and a mono track feeds channel 0 everywhere.
    return audio.getSample (std::min (ch, c.trackChannels - 1), frame);
}
} // namespace

class BackingDataRender : public ::testing::TestWithParam<RenderCase>
{
};

TEST_P (BackingDataRender, AddsTheOverlapAndAdvancesTheRampOneBlock)
{
    const auto& c = GetParam();
    auto track = trackOf (c.trackChannels, renderFrames);
    // Written straight to the fields, because setPlacement refuses the negative duration that
    // stands for the whole audio in most cases.
    track.start = c.start;
    track.sourceStart = c.sourceStart;
    track.duration = c.duration;

    // A non-zero starting level shows that render adds to the output instead of overwriting it.
    juce::AudioBuffer<float> output (c.outChannels, blockSize);
    for (int ch = 0; ch < c.outChannels; ++ch)
        juce::FloatVectorOperations::fill (output.getWritePointer (ch), 0.5f, blockSize);

    // A ramp at a constant 1 makes the gain invisible; a second, moving ramp checks
    // only how far render moves it.
    juce::LinearSmoothedValue<float> unity;
    unity.setCurrentAndTargetValue (1.0f);
    // The fixed gain is 0, so if render used it in place of the supplied ramp, the track would be
    // missing from the output.
    track.render (output, c.blockStart, &unity, 0.0f);

    for (int ch = 0; ch < c.outChannels; ++ch)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_FLOAT_EQ (output.getSample (ch, i), 0.5f + expectedAt (c, *track.audio, ch, i))
                << c.what << ", channel " << ch << ", sample " << i;

    juce::LinearSmoothedValue<float> ramp, reference;
    // Both ramps need identical setup, and the target must come last because
    // setCurrentAndTargetValue ends any ramp in progress. After 256 of 2560 steps the value is
    // about 0.1, and that must hold even for blocks where the track is silent.
    for (auto* r : { &ramp, &reference })
    {
        r->reset (10 * blockSize);
        r->setCurrentAndTargetValue (0.0f);
        r->setTargetValue (1.0f);
    }
    track.render (output, c.blockStart, &ramp, 0.0f);
    reference.skip (blockSize);
    // One step is 1/2560; the tolerance only absorbs float rounding of the steps.
    EXPECT_NEAR (ramp.getCurrentValue(), reference.getCurrentValue(), 1.0e-5) << c.what;
}

// Test names from the case's words: "block begins before the track" reads BlockBeginsBeforeTheTrack.
std::string renderCaseName (const ::testing::TestParamInfo<RenderCase>& info)
{
    // GoogleTest accepts only letters, digits and underscores in these names. Any other character
    // is dropped and capitalises the next one, so "audio's end" becomes AudioSEnd. The unsigned
    // char casts keep negative char values out of the cctype calls, where they are undefined.
    std::string name;
    bool upper = true;
    for (const char* p = info.param.what; *p != 0; ++p)
    {
        if (! std::isalnum ((unsigned char) *p))
        {
            upper = true;
            continue;
        }
        name += upper ? (char) std::toupper ((unsigned char) *p) : *p;
        upper = false;
    }
    return name;
}

// Trace of the trimmed case: the track starts at sample 1000 and the block at 950, giving 50
// silent samples; then source frames 40 to 99 sound in block samples 50 to 109. The block at 1480
// starts on the first sample after the track, 1000 + 480, so nothing is heard.
INSTANTIATE_TEST_SUITE_P (, BackingDataRender, ::testing::Values (
    // start at timeline sample 1000; the block begins 100 samples earlier.
    RenderCase { "block begins before the track", 2, 2, 1000.0 / rate, 0.0, -1.0, 900, 0, 156, 100 },
    RenderCase { "block in the middle", 2, 2, 1000.0 / rate, 0.0, -1.0, 1100, 100, 256, 0 },
    RenderCase { "block runs past the audio's end", 2, 2, 1000.0 / rate, 0.0, -1.0, 1300, 300, 180, 0 },
    RenderCase { "block wholly after the track", 2, 2, 1000.0 / rate, 0.0, -1.0, 1480, 0, 0, 0 },
    RenderCase { "block wholly before the track", 2, 2, 1000.0 / rate, 0.0, -1.0, 500, 0, 0, 0 },
    RenderCase { "trimmed: offset and played length", 2, 2, 1000.0 / rate, 40.0 / rate, 60.0 / rate, 950, 40, 60, 50 },
    RenderCase { "mono output hears the mean of a stereo track", 2, 1, 0.0, 0.0, -1.0, 0, 0, 256, 0 },
    RenderCase { "third output channel hears the right channel", 2, 3, 0.0, 0.0, -1.0, 0, 0, 256, 0 },
    RenderCase { "mono track feeds every channel", 1, 2, 0.0, 0.0, -1.0, 0, 0, 256, 0 }), renderCaseName);

TEST (BackingDataRenderGain, FixedGainScalesWithoutARamp)
{
    auto track = trackOf (1, renderFrames);
    juce::AudioBuffer<float> output (2, 16);
    output.clear();
    // A null ramp selects the fixed gain. Frame 3 holds 4, so both outputs receive 4 * 0.25 = 1.
    track.render (output, 0, nullptr, 0.25f);
    EXPECT_FLOAT_EQ (output.getSample (0, 3), 4.0f * 0.25f);
    EXPECT_FLOAT_EQ (output.getSample (1, 3), 4.0f * 0.25f);
}

TEST (BackingDataRenderGain, RampGainMovesPerSample)
{
    auto track = trackOf (1, renderFrames);
    juce::AudioBuffer<float> output (1, 8);
    output.clear();
    juce::LinearSmoothedValue<float> ramp;
    // Four steps of 0.25, each taken before its value is used: the two lead samples consume 0.25
    // and 0.5, frame 0 gets 0.75, and from frame 1 on the gain stays at 1.
    ramp.reset (4);
    ramp.setCurrentAndTargetValue (0.0f);
    ramp.setTargetValue (1.0f);
    track.render (output, -2, &ramp, 0.0f);   // two samples of lead move the ramp too

    EXPECT_FLOAT_EQ (output.getSample (0, 0), 0.0f);
    EXPECT_FLOAT_EQ (output.getSample (0, 2), 1.0f * 0.75f);   // frame 0 at the third step
    EXPECT_FLOAT_EQ (output.getSample (0, 3), 2.0f * 1.0f);
    EXPECT_FLOAT_EQ (output.getSample (0, 7), 6.0f * 1.0f);
}

TEST (BackingDataRenderGain, RenderNeverAllocates)
{
    auto track = trackOf (2, 48000);
    juce::AudioBuffer<float> output (2, 512);
    juce::LinearSmoothedValue<float> ramp;
    ramp.reset (2000);
    ramp.setTargetValue (1.0f);

    // Counting starts here, after the track, buffer and ramp have made their own allocations. The
    // positions cover blocks before the track, inside it, across its end at 48000 and beyond, with
    // the ramp both moving and settled.
    const test::ScopedAllocationCount count;
    for (int64_t position = -1024; position < 50000; position += 512)
        track.render (output, position, &ramp, 1.0f);
    track.render (output, 0, nullptr, 1.0f);
    EXPECT_EQ (count.allocations(), 0u);
    EXPECT_EQ (count.deallocations(), 0u);
}

//==============================================================================
TEST (BackingDataAnalysis, ReliableTempoNeedsRangeAndConfidence)
{
    const auto inf = std::numeric_limits<double>::infinity();
    // Both tempo limits, 40 and 240, and the confidence limit 0.78 are inclusive. The NaN row
    // matters because comparisons with NaN are false, so a check that merely rejects values below
    // the limit would let it through.
    const struct
    {
        double tempo, confidence;
        bool reliable;
    } cases[] = {
        { 40.0, 0.78, true }, { 240.0, 0.78, true }, { 120.0, 1.0, true },
        { 39.9, 0.9, false }, { 240.1, 0.9, false }, { 120.0, 0.77, false },
        { inf, 0.9, false },  { 120.0, std::numeric_limits<double>::quiet_NaN(), false },
    };
    for (const auto& c : cases)
    {
        BackingTrackAnalysis a;
        a.tempo = c.tempo;
        a.tempoConfidence = c.confidence;
        EXPECT_EQ (a.hasReliableTempo(), c.reliable) << c.tempo << " BPM at " << c.confidence;
    }
}

TEST (BackingDataAnalysis, UsableKeyIsConfidentOrAnOfferedCandidate)
{
    // A candidate flag lowers the confidence needed, from somewhere above 0.5 to somewhere above
    // 0.2, but does not excuse a bad scale. Keys run from 0 to 11, and the scale must match "maj"
    // or "min" exactly, including case.
    const struct
    {
        int key;
        const char* scale;
        double confidence;
        bool candidate, usable;
    } cases[] = {
        { 9, "min", 0.8, false, true },
        { 9, "min", 0.5, false, false },
        { 9, "min", 0.5, true, true },
        { 9, "min", 0.25, true, true },
        { 9, "min", 0.2, true, false },
        { 0, "maj", 0.95, false, true },
        { 11, "maj", 0.9, false, true },
        { 9, "chromatic", 0.9, false, false },
        { 9, "", 0.9, true, false },
        { 9, "Min", 0.9, false, false },
        { -1, "maj", 0.9, false, false },
        { 12, "maj", 0.9, false, false },
    };
    for (const auto& c : cases)
    {
        BackingTrackAnalysis a;
        a.key = c.key;
        a.scale = c.scale;
        a.keyConfidence = c.confidence;
        a.keyCandidate = c.candidate;
        EXPECT_EQ (a.hasUsableKey(), c.usable) << c.key << " " << c.scale << " " << c.confidence << " candidate " << c.candidate;
    }
}

TEST (BackingDataAnalysis, OnlyACurrentDocumentWithoutNoticeIsReadBack)
{
    BackingTrackAnalysis found;
    found.tempo = 128.0;
    found.tempoConfidence = 0.9;
    found.key = 9;
    found.scale = "min";
    found.keyConfidence = 0.85;
    found.keyCandidate = true;

    // Going through text compares what a saved file would yield, not the in-memory values.
    const auto json = parseJsonDocument (juce::JSON::toString (found.toJson()));
    EXPECT_EQ (test::memberNames (json).joinIntoString (","), "revision,bpm,tempoConfidence,key,scale,keyConfidence,keyCandidate,notice");
    // Changing the revision makes previously saved analyses stale, so they read back as defaults;
    // this literal and the one in the bare document below must change with it.
    EXPECT_EQ (json["revision"].toString(), "beat-this-small0-keynet-notes-2");
    ASSERT_TRUE (BackingTrackAnalysis::isCurrent (json));
    EXPECT_EQ (juce::JSON::toString (BackingTrackAnalysis::fromJson (json).toJson()), juce::JSON::toString (json));

    const auto variant = [&json] (const char* key, const juce::var& value) {
        // Copies of a juce::var share one DynamicObject, so setting a property on a plain copy
        // would alter json for the later variants too.
        auto copy = cloneJsonValue (json);
        copy.getDynamicObject()->setProperty (key, value);
        return copy;
    };
    // Not current: a notice (as the stub analyser leaves), another revision, or no object.
    for (const auto& stale : { variant ("notice", "Set them manually here."), variant ("revision", "beat-this-small0"),
                               variant ("revision", juce::var()), juce::var ("text") })
    {
        EXPECT_FALSE (BackingTrackAnalysis::isCurrent (stale));
        // Reading must apply the same test as isCurrent: the stale variants still contain tempo
        // 128 and key 9, yet none of it may come through.
        const auto read = BackingTrackAnalysis::fromJson (stale);
        EXPECT_EQ (read.tempo, 0.0);
        EXPECT_EQ (read.key, -1);
        EXPECT_TRUE (read.scale.isEmpty());
    }

    // A current document holding a non-finite number reads as the default analysis.
    const auto broken = BackingTrackAnalysis::fromJson (variant ("tempoConfidence", std::numeric_limits<double>::infinity()));
    // One bad number discards the whole analysis, including the valid tempo and key. The infinity
    // is set on the var directly because JSON text has no notation for it.
    EXPECT_EQ (broken.tempo, 0.0);
    EXPECT_EQ (broken.key, -1);

    // Missing members take their defaults.
    auto* bare = new juce::DynamicObject();
    // Revision is the sole member, so this also shows that an absent key is read as -1, not as 0,
    // which is a valid key.
    bare->setProperty ("revision", "beat-this-small0-keynet-notes-2");
    const auto defaults = BackingTrackAnalysis::fromJson (juce::var (bare));
    EXPECT_EQ (defaults.key, -1);
    EXPECT_FALSE (defaults.keyCandidate);
}
} // namespace qorm
