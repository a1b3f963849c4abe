/*
 * Checks how samples get from a source to the audio thread. AraResampledAudioReader converts the
 * rate, AraPreparedAudio holds requested ranges in memory as blocks, and PreparedAraReader does
 * the same for a host's audio source. All but the last test wrap a generated buffer in a
 * BufferAudioReader, whose optional shared flag makes its reads fail. Preloading is over when the
 * constructor returns, so a failure must be switched on before the object is made.
 */
#include "ara/AraPreparedAudio.h"
#include "ara/AraResampledAudioReader.h"
#include "ara/SharedTimeSliceThread.h"
#include "ara/plugin/PreparedAraReader.h"
#include "tests/ara/AraInProcessQorm.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/plugin/AraScriptedSessions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace qorm::test
{
namespace
{
using Range = AraPreparedAudio::Range;

// The phase is 0 at sample 0 whatever the rate, so the same formula at another rate gives the tone
// expected after conversion. Passing the rate as the length makes one second.
juce::AudioBuffer<float> sine (double frequency, double rate, int length, int channels = 1, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> tone (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            tone.setSample (c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));
    return tone;
}

// Every sample differs, so a copy from the wrong place shows.
juce::AudioBuffer<float> numbered (int channels, int length)
{
    // Values run from 1 / length up to 1 and are never 0, so a real sample cannot pass for
    // silence. The second channel is negated, which shows up swapped channels.
    juce::AudioBuffer<float> audio (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            audio.setSample (c, i, (float) (i + 1) / (float) length * (c == 0 ? 1.0f : -1.0f));
    return audio;
}

// The converter owns the buffer's reader, so nothing else has to be kept alive for it.
std::unique_ptr<AraResampledAudioReader> converter (juce::AudioBuffer<float> source, double from, double to)
{
    return std::make_unique<AraResampledAudioReader> (std::make_unique<BufferAudioReader> (std::move (source), from), to);
}

juce::AudioBuffer<float> readAll (juce::AudioFormatReader& reader)
{
    juce::AudioBuffer<float> out ((int) reader.numChannels, (int) reader.lengthInSamples);
    // An ASSERT would not compile in a function that returns a value, so a failed read is recorded
    // and the buffer is returned anyway.
    EXPECT_TRUE (reader.read (&out, 0, out.getNumSamples(), 0, true, true));
    return out;
}

// Measures the first channel from from up to but not including to, and needs at least one sample.
// The tiny constant keeps the logarithm finite, so pure silence reads -300 dB; a sine of amplitude
// 0.5 reads about -9 dB.
double rmsDb (const juce::AudioBuffer<float>& audio, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += (double) audio.getSample (0, i) * audio.getSample (0, i);
    return 10.0 * std::log10 (sum / (to - from) + 1.0e-30);
}

// The ratio is source rate over target rate. Going up, the cutoff stays at 0.94; going down, it
// shrinks by the ratio, so 96 to 48 kHz gives 0.47 and the half length grows from 69 to 137.
TEST (SampleAccessConverter, FilterFollowsTheRatio)
{
    const struct
    {
        double from, to, ratio, cutoff;
        int half, taps;
        // Fractional lengths come out as the next whole sample: 1001 samples at half the rate are
        // 500.5 and give 501, and 10 samples from 22050 to 48000 are about 21.8 and give 22.
        int64_t sourceLength, length;
    } cases[] = {
        { 96000.0, 48000.0, 2.0, 0.47, 137, 274, 1001, 501 },
        { 44100.0, 48000.0, 0.91875, 0.94, 69, 138, 44100, 48000 },
        { 22050.0, 48000.0, 22050.0 / 48000.0, 0.94, 69, 138, 10, 22 },
        { 48000.0, 44100.0, 48000.0 / 44100.0, 0.94 * 44100.0 / 48000.0, 75, 150, 48000, 44100 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " to " + juce::String (c.to));
        const auto reader = converter (juce::AudioBuffer<float> (2, (int) c.sourceLength), c.from, c.to);
        EXPECT_DOUBLE_EQ (reader->getRatio(), c.ratio);
        EXPECT_NEAR (reader->getCutoff(), c.cutoff, 1e-12);
        EXPECT_EQ (reader->getHalfLength(), c.half);
        EXPECT_EQ (reader->getTaps(), c.taps);
        EXPECT_EQ (reader->lengthInSamples, c.length);
        EXPECT_EQ (reader->sampleRate, c.to);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_TRUE (reader->usesFloatingPointData);
        EXPECT_EQ (reader->getFormatName(), "ARA rate conversion");
    }
}

// Sines well inside the passband come out as the same sine at the new rate, whichever
// pieces they are read in; a tone above the new Nyquist frequency does not come out.
TEST (SampleAccessConverter, PassesThePassbandAndStopsWhatCannotBeRepresented)
{
    constexpr double tolerance = 1.0e-5;   // -100 dB of full scale
    const struct
    {
        double from, to, frequency;
    } passband[] = { { 44100.0, 48000.0, 1000.0 }, { 96000.0, 48000.0, 10000.0 }, { 22050.0, 48000.0, 3000.0 }, { 48000.0, 44100.0, 15000.0 } };
    for (const auto& c : passband)
    {
        SCOPED_TRACE (juce::String (c.from) + " to " + juce::String (c.to) + " at " + juce::String (c.frequency));
        auto reader = converter (sine (c.frequency, c.from, (int) c.from, 2), c.from, c.to);
        const auto out = readAll (*reader);
        double worst = 0.0;
        // The outer 400 samples are left out because the filter reaches past the ends of the tone
        // there, where the output cannot match an endless sine.
        for (int c2 = 0; c2 < 2; ++c2)
            for (int i = 400; i < out.getNumSamples() - 400; ++i)
            {
                const auto expected = 0.5 * std::sin (juce::MathConstants<double>::twoPi * c.frequency * i / c.to);
                worst = std::max (worst, std::abs (out.getSample (c2, i) - expected));
            }
        EXPECT_LT (worst, tolerance);

        // Odd pieces at odd offsets in the destination, over the 4096-sample chunks.
        juce::AudioBuffer<float> pieces (2, out.getNumSamples() + 7);
        pieces.clear();
        int done = 0;
        // Piece sizes run 1, 4, 13, 40, 121, 364, 1093, 3280, 9841 and on, so reads both smaller
        // and larger than a chunk occur, with the last piece cut to what remains.
        for (int piece = 1; done < out.getNumSamples(); piece = piece * 3 + 1)
        {
            const auto n = std::min (piece, out.getNumSamples() - done);
            ASSERT_TRUE (reader->read (&pieces, 7 + done, n, done, true, true));
            done += n;
        }
        // The match must be exact, not just close: where a read begins must not influence the
        // value of a sample.
        for (int c2 = 0; c2 < 2; ++c2)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_EQ (pieces.getSample (c2, i + 7), out.getSample (c2, i)) << "sample " << i;
    }

    // The new Nyquist frequencies are 24000 and 22050 Hz. Let through, 30000 Hz would fold to
    // 18000 and 23500 Hz to 20600, both audible in the output.
    const struct
    {
        double from, to, frequency;
    } stopband[] = { { 96000.0, 48000.0, 30000.0 }, { 48000.0, 44100.0, 23500.0 } };
    for (const auto& c : stopband)
    {
        SCOPED_TRACE (juce::String (c.from) + " to " + juce::String (c.to) + " at " + juce::String (c.frequency));
        const auto source = sine (c.frequency, c.from, (int) c.from);
        auto reader = converter (source, c.from, c.to);
        const auto out = readAll (*reader);
        // Compares levels, so the source's own -9 dB does not count: the output must lie more than
        // 100 dB below it. The edges are left out as before, since a tone that starts or stops
        // abruptly has content at other frequencies.
        EXPECT_LT (rmsDb (out, 400, out.getNumSamples() - 400) - rmsDb (source, 0, source.getNumSamples()), -100.0);
    }
}

TEST (SampleAccessConverter, AFailedSourceReadFailsTheRead)
{
    // Shared with the reader, so the test can still switch failure on after the converter has
    // taken ownership.
    auto failing = std::make_shared<std::atomic<bool>> (false);
    AraResampledAudioReader reader (std::make_unique<BufferAudioReader> (sine (440.0, 44100.0, 44100), 44100.0, failing), 48000.0);
    juce::AudioBuffer<float> out (1, 256);
    // The same read succeeds first, so the later failure can only come from the flag.
    EXPECT_TRUE (reader.read (&out, 0, 256, 1000, true, true));
    failing->store (true);
    EXPECT_FALSE (reader.read (&out, 0, 256, 1000, true, true));
}

TEST (SampleAccessPreparedAudio, RangesAreClippedMergedAndLoadedInBlocks)
{
    constexpr int sourceLength = 200000;
    const auto source = numbered (2, sourceLength);
    const struct
    {
        const char* what;
        // Ranges leave out their end. They are clipped to 0..200000, sorted and joined, also where
        // they merely touch: 0..1000 and 1000..2000 become one. Empty, reversed or wholly outside
        // ranges vanish.
        std::vector<Range> needed, merged;
        // A merged range is cut into blocks of at most 65536 samples: 150000 is 65536 + 65536 +
        // 18928. Separate ranges do not share a block.
        std::vector<int64_t> blockLengths;
    } cases[] = {
        { "150000 samples", { { 10000, 160000 } }, { { 10000, 160000 } }, { 65536, 65536, 18928 } },
        { "before 0 and past the end", { { -500, 1000 }, { 199000, 250000 } }, { { 0, 1000 }, { 199000, 200000 } }, { 1000, 1000 } },
        { "touching and overlapping, unsorted", { { 5000, 6000 }, { 1000, 2000 }, { 0, 1000 }, { 1500, 5000 } }, { { 0, 6000 } }, { 6000 } },
        { "empty and wholly outside", { { 3000, 3000 }, { 4000, 3500 }, { 250000, 260000 }, { -20, -10 } }, {}, {} },
        { "none", {}, {}, {} },
    };
    const auto thread = acquireSharedSampleThread();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AraPreparedAudio prepared (std::make_unique<BufferAudioReader> (source, 48000.0), c.needed, thread.get());
        EXPECT_TRUE (prepared.preloads());
        // Holds straight after construction, and also when no range was left to load.
        EXPECT_TRUE (prepared.isLoaded());
        // Stops here on a mismatch, because the loop below indexes both lists.
        ASSERT_EQ (prepared.getRanges().size(), c.merged.size());
        for (size_t i = 0; i < c.merged.size(); ++i)
        {
            EXPECT_EQ (prepared.getRanges()[i].start, c.merged[i].start);
            EXPECT_EQ (prepared.getRanges()[i].end, c.merged[i].end);
        }
        ASSERT_EQ (prepared.getBlocks().size(), c.blockLengths.size());
        for (size_t i = 0; i < c.blockLengths.size(); ++i)
        {
            const auto& block = prepared.getBlocks()[i];
            EXPECT_EQ (block.end - block.start, c.blockLengths[i]);
            EXPECT_EQ (block.audio.getNumSamples(), c.blockLengths[i]);
            // The first sample of one channel and the last of the other together show that the
            // block begins and ends at the right place in the source.
            EXPECT_EQ (block.audio.getSample (1, 0), source.getSample (1, (int) block.start));
            EXPECT_EQ (block.audio.getSample (0, block.audio.getNumSamples() - 1), source.getSample (0, (int) block.end - 1));
        }
    }
}

TEST (SampleAccessPreparedAudio, ReadsServeWhatWasLoadedAndSilenceOutsideTheSource)
{
    constexpr int sourceLength = 200000;
    const auto source = numbered (2, sourceLength);
    const struct
    {
        const char* what;
        std::vector<Range> loaded;
        int64_t first;
        int n;
        // False only when a sample inside the source was not loaded. Samples outside the source
        // are properly silent, so the read at -100 succeeds with 100 silent samples followed by
        // 156 from the source.
        bool ok;
        int64_t loadedFrom, loadedTo;   // the samples that must match the source; the rest silent
    } cases[] = {
        { "inside a loaded range, across blocks", { { 0, 140000 } }, 65500, 256, true, 65500, 65756 },
        { "partly past the end", { { 199000, 200000 } }, 199900, 256, true, 199900, 200000 },
        { "partly before the start", { { 0, 1000 } }, -100, 256, true, 0, 156 },
        { "wholly outside the source", {}, 300000, 256, true, 0, 0 },
        { "reaching past what was loaded", { { 1000, 3000 } }, 2900, 256, false, 2900, 3000 },
        { "into the gap between two loaded ranges", { { 0, 1000 }, { 1100, 2000 } }, 900, 200, false, 900, 1000 },
        { "no ranges, inside the source", {}, 100, 256, false, 0, 0 },
    };
    const auto thread = acquireSharedSampleThread();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AraPreparedAudio prepared (std::make_unique<BufferAudioReader> (source, 48000.0), c.loaded, thread.get());
        // Ten samples more than are read, all filled with garbage, so both missing silence and
        // writing too far become visible.
        juce::AudioBuffer<float> out (2, c.n + 10);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (out.getWritePointer (ch), 9.0f, out.getNumSamples());
        EXPECT_EQ (prepared.read (out, c.n, c.first), c.ok);
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < c.n; ++i)
            {
                const auto at = c.first + i;
                // A failed read still delivers what it has: from 2900 with 3000 as the loaded end,
                // 100 samples match the source and the other 156 are silent.
                const auto expected = at >= c.loadedFrom && at < c.loadedTo ? source.getSample (ch, (int) at) : 0.0f;
                ASSERT_EQ (out.getSample (ch, i), expected) << "sample " << at;
            }
            EXPECT_EQ (out.getSample (ch, c.n), 9.0f) << "nothing written past n";
        }
    }
}

TEST (SampleAccessPreparedAudio, FailedLoadsAndReadersWithoutAThread)
{
    const auto source = numbered (2, 10000);
    const auto thread = acquireSharedSampleThread();
    auto failing = std::make_shared<std::atomic<bool>> (true);
    juce::AudioBuffer<float> out (2, 256);

    AraPreparedAudio failed (std::make_unique<BufferAudioReader> (source, 48000.0, failing), { { 0, 5000 } }, thread.get());
    EXPECT_FALSE (failed.isLoaded());
    failing->store (false);   // it never retries
    // A leftover sample, so the silence checked below has to be written by the failing read.
    out.setSample (0, 0, 1.0f);
    EXPECT_FALSE (failed.read (out, 256, 100));
    EXPECT_EQ (out.getMagnitude (0, 256), 0.0f);

    // Without a thread nothing is loaded: every read goes to the reader.
    AraPreparedAudio direct (std::make_unique<BufferAudioReader> (source, 48000.0, failing), {}, nullptr);
    EXPECT_FALSE (direct.preloads());
    // Counts as loaded because there is nothing to wait for, not because audio is in memory.
    EXPECT_TRUE (direct.isLoaded());
    ASSERT_TRUE (direct.read (out, 256, 4000));
    EXPECT_EQ (out.getSample (1, 255), source.getSample (1, 4255));
    // Nothing was kept from the successful read, so the same range now fails.
    failing->store (true);
    EXPECT_FALSE (direct.read (out, 256, 4000));
}

// The audio thread's read touches no heap, however it lands on the blocks.
TEST (SampleAccessPreparedAudio, ReadingAllocatesAndFreesNothing)
{
    const auto source = numbered (2, 300000);
    const auto thread = acquireSharedSampleThread();
    AraPreparedAudio prepared (std::make_unique<BufferAudioReader> (source, 48000.0), { { 0, 140000 }, { 150000, 290000 } }, thread.get());
    // Made before counting starts, since allocating it would otherwise be counted.
    juce::AudioBuffer<float> out (2, 512);
    bool allRead = true;
    size_t allocations = 0, frees = 0;
    {
        const ScopedAllocationCount count;
        // Steps of 997 samples from before the start almost to the end let reads of 512 land at
        // varying places: across block borders, in the gap between 140000 and 150000, and beyond
        // the last range.
        for (int64_t first = -1000; first < 300000; first += 997)
            allRead = prepared.read (out, 512, first) && allRead;
        // Copied out before the checks, so whatever the test framework allocates stays out of the
        // count.
        allocations = count.allocations();
        frees = count.deallocations();
    }
    EXPECT_FALSE (allRead);   // some reads fall into the gap
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (frees, 0u);
}

// The host's reads fail while the renderer's prepared audio loads: it stays unloaded,
// invalid, and every read is silent.
TEST (SampleAccessPreparedAudio, HostReadsFailingLeaveTheSourceUnloaded)
{
    auto host = makeInProcessQormHost();
    auto document = host->createDocument ("Song");
    auto& take = document->addAudioSource ("Take", makeAraTestTone (2, 96000, 48000.0), 48000.0);
    auto* source = plugInSourceNamed (*document, "Take");
    const auto thread = acquireSharedSampleThread();

    // Builds a reader for the whole take on the host's preparing thread. It is called twice, with
    // host reads failing and then working, so the two results differ by that alone.
    const auto prepare = [&]
    {
        std::shared_ptr<PreparedAraReader> made;
        host->getPreparingThread().perform ([&]
        {
            auto ara = std::make_unique<juce::ARAAudioSourceReader> (source);
            // Taken before ownership moves, because PreparedAraReader wants both the owning
            // pointer and the plain one to the same reader.
            auto* raw = ara.get();
            made = std::make_shared<PreparedAraReader> (std::move (ara), raw, std::vector<Range> { { 0, 96000 } }, thread.get());
        });
        return made;
    };

    document->setReadsFail (take, true);
    auto failed = prepare();
    // Host reads work again from here, yet the reader made during the failure must stay unusable:
    // it does not load a second time.
    document->setReadsFail (take, false);
    EXPECT_FALSE (failed->isLoaded());
    EXPECT_FALSE (failed->isValid());
    juce::AudioBuffer<float> out (2, 128);
    for (const int64_t at : { 0, 1000, 95000 })
    {
        // Stale audio in the second channel, which the failed read must clear; getMagnitude looks
        // at all channels.
        out.setSample (1, 5, 1.0f);
        EXPECT_FALSE (failed->read (out, 128, at));
        EXPECT_EQ (out.getMagnitude (0, 128), 0.0f);
    }

    auto good = prepare();
    EXPECT_TRUE (good->isValid());
    // Offset 7 in the output is source sample 1000 + 7 = 1007.
    ASSERT_TRUE (good->read (out, 128, 1000));
    EXPECT_EQ (out.getSample (1, 7), take.audio->getSample (1, 1007));

    // Sample access off keeps the audio; new samples take the reader away.
    document->setSampleAccess (take, false);
    EXPECT_TRUE (good->isValid());
    document->setSampleAccess (take, true);
    document->updateContent (take, false);
    // Audio already in memory no longer matches the source once its content has changed, so the
    // reader turns invalid even though sample access is on.
    EXPECT_FALSE (good->isValid());

    // The readers must be gone before the count, since they keep the host's audio reader open
    // while they live.
    failed.reset();
    good.reset();
    EXPECT_EQ (document->getAudioAccess().openReaders(), 0);
    EXPECT_TRUE (host->getLog().violations().isEmpty()) << host->getLog().violations().joinIntoString ("\n");
}
} // namespace
} // namespace qorm::test
