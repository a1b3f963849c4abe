/*
 * Tests pitch correction of whole clips and the note choice beneath it. The render tests make
 * synthetic tones, tune them and measure pitch, alignment, peak or exact sample equality, and they
 * also cover refused input and reuse of an earlier analysis. The note tests call the scale lookup
 * directly and drive the tracker frame by frame. The tracker keeps its held note and shift between
 * calls, so the order of frames in those tests matters.
 */
#include "tests/timeline/ToneFixtures.h"
#include "timeline/NoteTargetTracker.h"
#include "timeline/SourceTuning.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qorm;
using namespace qorm::test;

namespace
{
// Passed as the callback that render asks whether to go on; a callback returning false makes it
// return null.
const std::function<bool()> always = [] { return true; };

bool sameChannel (const juce::AudioBuffer<float>& a, int channelOfA, const juce::AudioBuffer<float>& b, int channelOfB)
{
    // The length check comes first so that memcmp stays inside both buffers. The comparison is of
    // bits, with no tolerance, so even 0.0 and -0.0 count as different.
    return a.getNumSamples() == b.getNumSamples()
           && std::memcmp (a.getReadPointer (channelOfA), b.getReadPointer (channelOfB),
                           sizeof (float) * (size_t) a.getNumSamples())
                  == 0;
}

// The lag in [-range, range] at which b best matches a over [from, to).
int correlationPeakLag (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from, int to, int range)
{
    int bestLag = 0;
    double best = -1.0e300;
    // The caller must leave range samples of b free on both sides of [from, to). A range of 50 at
    // 48 kHz is under half the 109-sample period of 440 Hz, so a neighbouring cycle cannot win.
    for (int lag = -range; lag <= range; ++lag)
    {
        double sum = 0.0;
        for (int i = from; i < to; ++i)
            sum += (double) a.getSample (0, i) * b.getSample (0, i + lag);
        // Strictly greater, so the smallest lag wins a tie.
        if (sum > best)
        {
            best = sum;
            bestLag = lag;
        }
    }
    return bestLag;
}

float peakOf (const juce::AudioBuffer<float>& audio)
{
    // Looks at the first channel only, which is enough for the one-channel buffers it is given.
    return audio.getMagnitude (0, 0, audio.getNumSamples());
}
} // namespace

//==============================================================================
namespace
{
struct SourceToneCase
{
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    double midi;
    int key;
    const char* scale;
    float strength;
    double expectedMidi;   // where the settled output sits
};

// GoogleTest finds this by argument type and prints the case name instead of the raw bytes of the
// struct.
void PrintTo (const SourceToneCase& c, std::ostream* os) { *os << c.name; }
} // namespace

class SourceTuningTone : public ::testing::TestWithParam<SourceToneCase>
{
};

TEST_P (SourceTuningTone, SettlesOnTheChosenNoteByStrength)
{
    const auto& c = GetParam();
    constexpr double rate = 48000.0;
    const auto source = sawTone (hzOf (c.midi), 2.0, rate);

    const auto tuned = SourceTuning::render (source, rate, { c.strength, c.key, c.scale }, always);
    ASSERT_NE (tuned, nullptr);
    EXPECT_EQ (tuned->getNumChannels(), 1);
    EXPECT_EQ (tuned->getNumSamples(), source.getNumSamples());

    // Measuring starts at 0.5 s to leave the correction time to settle.
    const auto measured = midiOf (measuredPitchHz (*tuned, rate, 0.5, 1.8));
    EXPECT_NEAR (measured, c.expectedMidi, 0.1);
}

// The expected pitch is the source plus strength times the distance to the chosen note. Half
// strength gives 61.3 - 0.5 * 0.3 = 61.15, and a quarter gives 62.8 - 0.25 * 0.8 = 62.6. In D
// major 62.8 lies 0.8 from D and 1.2 from E, so D is chosen.
INSTANTIATE_TEST_SUITE_P (, SourceTuningTone,
                          ::testing::Values (
                              // Halfway between C and D in C major: the lower note wins.
                              SourceToneCase { "Midi61InCMajor", 61.0, 0, "maj", 1.0f, 60.0 },
                              SourceToneCase { "Chromatic", 61.3, 0, "chromatic", 1.0f, 61.0 },
                              SourceToneCase { "ChromaticHalfStrength", 61.3, 0, "chromatic", 0.5f, 61.15 },
                              // A minor has no A#: 69.6 goes down to A.
                              SourceToneCase { "AMinor", 69.6, 9, "min", 1.0f, 69.0 },
                              SourceToneCase { "DMajor", 62.8, 2, "maj", 1.0f, 62.0 },
                              SourceToneCase { "DMajorQuarterStrength", 62.8, 2, "maj", 0.25f, 62.6 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (SourceTuningRender, LeavesAnOnScaleToneAtItsPitchAndAlignedWithTheSource)
{
    constexpr double rate = 48000.0;
    // The detector hears a pure 440 Hz tone a little sharp, and any shift, however
    // small, lets the phase drift; so the tone is tuned until the detector hears A.
    double hz = 440.0;
    // Each pass scales the frequency by the detector's error: if it hears 441 Hz, the tone is
    // lowered by 440/441. The second pass removes what the first left over.
    for (int i = 0; i < 2; ++i)
        hz *= 440.0 / measuredPitchHz (sineTone (hz, 2.0, rate), rate, 0.2, 1.8);
    const auto source = sineTone (hz, 2.0, rate);
    ASSERT_NEAR (midiOf (measuredPitchHz (source, rate, 0.2, 1.8)), 69.0, 0.001);

    const auto tuned = SourceTuning::render (source, rate, { 1.0f, 0, "maj" }, always);
    ASSERT_NE (tuned, nullptr);
    EXPECT_NEAR (midiOf (measuredPitchHz (*tuned, rate, 0.2, 1.8)), 69.0, 0.01);
    // The stretcher's latency is taken out: the output lines up with the input.
    EXPECT_LE (std::abs (correlationPeakLag (source, *tuned, 24000, 72000, 50)), 2);
}

TEST (SourceTuningRender, StrengthZeroIsAnExactCopyWithEveryChannel)
{
    constexpr double rate = 44100.0;
    auto source = noise (0.5, rate, 2, 0.3f, 7);
    // The tone goes into the first channel only, so the two differ and a swapped or duplicated
    // channel would be noticed.
    source.addFrom (0, 0, sineTone (220.0, 0.5, rate), 0, 0, source.getNumSamples());

    const auto copy = SourceTuning::render (source, rate, { 0.0f, 3, "min" }, always);
    ASSERT_NE (copy, nullptr);
    ASSERT_EQ (copy->getNumChannels(), 2);
    EXPECT_TRUE (sameChannel (*copy, 0, source, 0));
    EXPECT_TRUE (sameChannel (*copy, 1, source, 1));
}

TEST (SourceTuningRender, UnpitchedClipsComeBackAsTheirFirstChannel)
{
    constexpr double rate = 48000.0;
    juce::AudioBuffer<float> silence (2, 24000);
    silence.clear();
    // The click is in the second channel only. The first stays silent, so a result mixed from both
    // channels would not match it.
    silence.setSample (1, 100, 0.5f);

    for (const auto* source : { &silence, new juce::AudioBuffer<float> (noise (1.0, rate, 2, 0.5f, 11)) })
    {
        const auto tuned = SourceTuning::render (*source, rate, { 1.0f, 0, "chromatic" }, always);
        ASSERT_NE (tuned, nullptr);
        EXPECT_EQ (tuned->getNumChannels(), 1);
        EXPECT_TRUE (sameChannel (*tuned, 0, *source, 0));
        // Only the noise buffer came from new; silence is a local and must not be deleted.
        if (source != &silence)
            delete source;
    }
}

TEST (SourceTuningRender, ScalesALoudResultToAPeakOfExactly0999)
{
    constexpr double rate = 48000.0;
    const auto source = sawTone (hzOf (61.3), 1.0, rate, 0.0, 1.6f);
    // Makes sure that the source really exceeds full scale before the peak of the result is
    // judged.
    ASSERT_GT (peakOf (source), 1.0f);

    const auto tuned = SourceTuning::render (source, rate, { 1.0f, 0, "chromatic" }, always);
    ASSERT_NE (tuned, nullptr);
    EXPECT_EQ (peakOf (*tuned), 0.999f);
}

struct LimitCase
{
    const char* what;
    double rate;
    int channels;
    int samples;
    float strength;
    bool accepted;
};

TEST (SourceTuningRender, RefusesInputOutsideItsLimits)
{
    // Two channels of 16777216 four-byte samples are exactly 128 MiB, and one more sample per
    // channel passes the limit. The largest rows use strength 0, which copies instead of tuning.
    // The limits hold at that strength too, as the row with three channels shows.
    const LimitCase cases[] = {
        { "7999 Hz", 7999.0, 1, 4000, 1.0f, false },
        { "8000 Hz, one channel", 8000.0, 1, 4000, 1.0f, true },
        { "384000 Hz, two channels", 384000.0, 2, 96000, 1.0f, true },
        { "384001 Hz", 384001.0, 1, 96000, 1.0f, false },
        { "three channels", 48000.0, 3, 4800, 0.0f, false },
        { "no samples", 48000.0, 1, 0, 0.0f, false },
        { "exactly 128 MiB", 48000.0, 2, 16777216, 0.0f, true },
        { "over 128 MiB", 48000.0, 2, 16777217, 0.0f, false },
    };

    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> source (c.channels, c.samples);
        // Buffers of a million samples or more are only cleared, which spares making a long tone.
        // The else belongs to this if, as the loop between them holds no other.
        if (c.samples > 0 && c.samples < 1000000)
            for (int ch = 0; ch < c.channels; ++ch)
                source.copyFrom (ch, 0, sineTone (220.0, c.samples / c.rate, c.rate), 0, 0, c.samples);
        else
            source.clear();

        const auto tuned = SourceTuning::render (source, c.rate, { c.strength, 0, "maj" }, always);
        EXPECT_EQ (tuned != nullptr, c.accepted) << c.what;
    }

    const auto tone = sineTone (220.0, 0.5, 48000.0);
    EXPECT_EQ (SourceTuning::render (tone, 48000.0, { 1.0f, 0, "maj" }, [] { return false; }), nullptr);
    // An empty callback is refused like one that returns false.
    EXPECT_EQ (SourceTuning::render (tone, 48000.0, { 1.0f, 0, "maj" }, {}), nullptr);
    // Ordered comparisons with NaN are false, so a range check must be written to reject it rather
    // than let it through.
    EXPECT_EQ (SourceTuning::render (tone, std::numeric_limits<double>::quiet_NaN(), { 1.0f, 0, "maj" }, always), nullptr);

    auto withNaN = tone;
    // One invalid sample in the middle of the clip is enough to refuse it all.
    withNaN.setSample (0, 7000, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (SourceTuning::render (withNaN, 48000.0, { 1.0f, 0, "maj" }, always), nullptr);
}

TEST (SourceTuningRender, ReusesAMatchingAnalysisAndIgnoresAnotherBuffers)
{
    constexpr double rate = 48000.0;
    const auto source = sawTone (hzOf (61.3), 1.0, rate);
    // Pitched at 62.7 so that its analysis would pull towards 63 instead of 61; using it by
    // mistake would change the output.
    const auto other = sawTone (hzOf (62.7), 1.0, rate);

    // An analysis of another buffer, with this one's rate and length, must not be used.
    const auto foreign = SourceTuning::analyse (other, rate, always);
    const auto own = SourceTuning::analyse (source, rate, always);
    ASSERT_NE (foreign, nullptr);
    const SourceTuningSettings settings { 1.0f, 0, "chromatic" };

    // Serves as the reference for the exact comparisons below, which also require rendering to
    // give the same bits each time.
    const auto fresh = SourceTuning::render (source, rate, settings, always);
    const auto reused = SourceTuning::render (source, rate, settings, always, own);
    const auto ignored = SourceTuning::render (source, rate, settings, always, foreign);
    ASSERT_TRUE (fresh != nullptr && reused != nullptr && ignored != nullptr);
    EXPECT_TRUE (sameChannel (*fresh, 0, *reused, 0));
    EXPECT_TRUE (sameChannel (*fresh, 0, *ignored, 0));

    std::vector<float> reports;
    // The empty argument means no earlier analysis; the last one receives the progress.
    SourceTuning::render (source, rate, settings, always, {}, [&] (float p) { reports.push_back (p); });
    ASSERT_FALSE (reports.empty());
    // Repeated values are allowed, but progress may not go back.
    EXPECT_TRUE (std::is_sorted (reports.begin(), reports.end()));
    EXPECT_EQ (reports.back(), 1.0f);
}

//==============================================================================
TEST (SourceTuningNoteChoice, TiesGoToTheLowerAllowedNote)
{
    struct Case
    {
        double v;
        int key;
        uint16_t mask;
        int expected;
    };
    // In D major 63.4 lies 1.4 above D and 0.6 below E, hence 64. In G minor C is allowed, so 48.2
    // stays at 48.
    const Case cases[] = {
        { 61.0, 0, majorScaleMask, 60 },       // C# in C major: C and D equally close
        { 61.5, 0, chromaticScaleMask, 61 },
        { 61.51, 0, chromaticScaleMask, 62 },
        { 66.0, 0, majorScaleMask, 65 },       // F# in C major: F and G
        { 70.0, 9, minorScaleMask, 69 },       // A# in A minor: A and B
        { 63.4, 2, majorScaleMask, 64 },       // D major has no D#
        { 48.2, 7, minorScaleMask, 48 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (nearestScaleNote (c.v, c.key, c.mask), c.expected) << c.v;

    EXPECT_EQ (scaleMaskForName ("maj"), majorScaleMask);
    EXPECT_EQ (scaleMaskForName ("min"), minorScaleMask);
    // This name gets the minor mask, not a mode of its own.
    EXPECT_EQ (scaleMaskForName ("dorian"), minorScaleMask);
    EXPECT_EQ (scaleMaskForName ("chromatic"), chromaticScaleMask);
}

TEST (SourceTuningNoteChoice, HoldsTheNoteUntilAnotherIsClearlyCloser)
{
    NoteTargetTracker tracker;
    // Advances the shared tracker by one frame and returns the note it then holds, so each
    // expectation below builds on the ones before it.
    const auto frame = [&] (double pitchHz) { tracker.advance (pitchHz, 1.0f, 0, chromaticScaleMask); return tracker.heldNote; };

    EXPECT_EQ (frame (hzOf (60.2)), 60.0);
    EXPECT_EQ (frame (hzOf (60.59)), 60.0);   // 61 is nearer, but not by 0.2 more
    // At 60.59 the distances are 0.59 and 0.41, a gain of 0.18 that is too small; at 60.61 the
    // gain is 0.22 and the note changes.
    EXPECT_EQ (frame (hzOf (60.61)), 61.0);
    EXPECT_EQ (frame (hzOf (60.45)), 61.0);
    EXPECT_EQ (frame (0.0), NoteTargetTracker::noHeldNote);   // an unpitched frame forgets it
    // With no note held, the nearest one is taken at once, without the 0.2 margin.
    EXPECT_EQ (frame (hzOf (60.55)), 61.0);
    EXPECT_EQ (frame (1200.0), NoteTargetTracker::noHeldNote);   // outside 60..1000 Hz
    // The same pitch held 61 earlier; after the reset it is simply nearest to 60.
    EXPECT_EQ (frame (hzOf (60.45)), 60.0);

    NoteTargetTracker exact;
    exact.advance (hzOf (61.0), 1.0f, 0, majorScaleMask);
    EXPECT_EQ (exact.heldNote, 60.0);
}

TEST (SourceTuningNoteChoice, ShiftSettlesAtStrengthTimesTheDistanceWithinLimits)
{
    struct Case
    {
        double v;
        float strength;
        uint16_t mask;
        double settled;
    };
    // Settled is strength times note minus pitch: 0.5 * (60 - 60.3) = -0.15. For 61.0 in C major
    // the tie goes to 60, giving -1.
    const Case cases[] = {
        { 60.3, 1.0f, chromaticScaleMask, -0.3 },
        { 60.3, 0.5f, chromaticScaleMask, -0.15 },
        { 61.0, 1.0f, majorScaleMask, -1.0 },
        { 61.0, 0.0f, majorScaleMask, 0.0 },
    };
    for (const auto& c : cases)
    {
        NoteTargetTracker tracker;
        // The shift approaches its goal gradually, so many frames are needed to come within 1e-9
        // of it.
        for (int i = 0; i < 400; ++i)
            tracker.advance (hzOf (c.v), c.strength, 0, c.mask);
        EXPECT_NEAR (tracker.shift, c.settled, 1e-9) << c.v << " " << c.strength;
    }

    // Released to 0 with the 15 ms unpitched time constant.
    NoteTargetTracker tracker;
    // Set by hand so that a single unpitched frame shows the release alone.
    tracker.shift = 1.0;
    tracker.advance (0.0, 1.0f, 0, chromaticScaleMask);
    // One frame lasts 10 ms, so exp(-0.667), about 0.513, of the shift remains.
    EXPECT_NEAR (tracker.shift, std::exp (-0.01 / 0.015), 1e-12);
}
