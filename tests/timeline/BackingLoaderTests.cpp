/*
 * Drives BackingTrackLoader with real audio files in a temporary home: a test writes a source
 * file, requests it and polls until that request's last result arrives. The generation that
 * request returns ties results to their request, and a newer request or a cancel silences what
 * came before. A fresh import copies the file and yields two results, the audio first and then the
 * same audio with an analysis. A restore, which passes a saved placement, copies nothing and
 * yields a single result when the saved analysis can be reused. The later tests interrupt the
 * loader thread at varying moments and check that nothing stale is delivered or left on disk.
 */
#include "timeline/BackingTrackLoader.h"

#include "core/JsonValues.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/TempHome.h"
#include "tests/timeline/ToneFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

namespace qorm
{
namespace
{
using Result = BackingTrackLoader::Result;

// Compared word for word with the notice in the results. The restore test also puts it into a
// saved analysis, where its presence makes the loader analyse again instead of reusing what was
// saved.
const juce::String noticeSentence = "Automatic tempo and key analysis is available in the Mac standalone. Set them manually here.";

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, mono, no CRC: a header, 17 bytes of side
// information and a body, all zero, which decodes to 1152 samples of silence a frame.
juce::MemoryBlock silentMp3 (int frames)
{
    // The exact quotient is about 417.96, and a frame without padding takes the whole part. Each
    // header must therefore start exactly 417 bytes after the one before, or a decoder loses the
    // frame sequence.
    constexpr int frameBytes = 417;   // 144 * 128000 / 44100, without padding
    // The second argument zero-fills the block. The loop below writes just four header bytes a
    // frame, so the silence depends on the other 413 being zero already.
    juce::MemoryBlock data ((size_t) (frames * frameBytes), true);
    auto* bytes = static_cast<uint8_t*> (data.getData());
    for (int f = 0; f < frames; ++f)
    {
        auto* frame = bytes + f * frameBytes;
        frame[0] = 0xFF;
        frame[1] = 0xFB;
        frame[2] = 0x90;
        frame[3] = 0xC4;
    }
    return data;
}

// Sorted, because a folder search promises no order and the tests compare whole lists. A folder
// that does not exist gives an empty list too, so "no copies" holds whether or not the folder was
// ever made.
juce::StringArray filesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}
} // namespace

// Gives every test its own temporary home and its own loader, so copies and generations from one
// test cannot reach another.
class BackingLoader : public ::testing::Test
{
protected:
    // Files are written at this rate and loaded at it unless a test says otherwise, so frame
    // counts in a file can be compared directly with frame counts in the loaded audio.
    static constexpr double rate = 48000.0;

    // Writing under a name already used replaces that source file, which the overview test relies
    // on. A failed write is recorded as a test failure, but the file is still returned and the
    // test goes on.
    juce::File wav (const juce::String& name, const juce::AudioBuffer<float>& audio, double fileRate = rate, int bits = 16)
    {
        auto file = sources.getChildFile (name);
        EXPECT_TRUE (test::writeWavFile (file, audio, fileRate, bits)) << name;
        return file;
    }

    // The default quarter second makes 0.25 * 48000 = 12000 frames. Tests that need the loader to
    // be busy for a while pass a longer time.
    juce::File tone (const juce::String& name, double seconds = 0.25, int channels = 2)
    {
        return wav (name, test::sine (channels, (int) (seconds * rate), rate));
    }

    // Everything the request yields: polls until its last result (a message or the
    // complete track). Results of any other request fail the test.
    std::vector<Result> collect (BackingTrackLoader& from, int64_t generation)
    {
        std::vector<Result> all;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (120);   // hang guard only
        while (std::chrono::steady_clock::now() < giveUp)
        {
            for (auto& r : from.takeResults())
            {
                // EXPECT and not ASSERT, because a fatal GoogleTest assertion can be used only in
                // a function returning void. A stale result is therefore reported and still kept
                // in the list.
                EXPECT_EQ (r.generation, generation);
                all.push_back (std::move (r));
            }
            // Looks at the newest result alone. For a fresh import the first result has neither
            // the complete flag nor a message, so polling goes on until the second; a failure ends
            // it at once through its message. Anything posted after that last result is not seen
            // here.
            if (! all.empty() && (all.back().complete || all.back().message.isNotEmpty()))
                return all;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        // After a timeout the results so far are returned, possibly none, so callers assert the
        // size before they index into the list.
        ADD_FAILURE() << "the loader gave no final result";
        return all;
    }

    // The default placement is a void var, which makes the request a fresh import that is copied
    // under the id. Passing an object makes it a restore, which uses the file where it lies.
    std::vector<Result> load (const juce::File& file, const juce::String& id = "x", const juce::var& placement = {},
                              double targetRate = rate)
    {
        return collect (loader, loader.request (file.getFullPathName(), targetRate, "Song", id, placement));
    }

    // Gives the message when there is exactly one result and it has no data and is not complete.
    // Any other outcome gives a fixed marker that equals none of the expected sentences, so a
    // comparison fails readably. The size assertions print it to show why a load ended early.
    static juce::String failureOf (const std::vector<Result>& results)
    {
        return results.size() == 1 && results[0].data == nullptr && ! results[0].complete ? results[0].message
                                                                                             : "<not one failure>";
    }

    // The order of these members matters. The home must exist before the two folders are worked
    // out, and the loader, declared last, is destroyed first, so its work has ended before the
    // temporary home goes away.
    test::TempHome home;
    juce::File sources { home.folder().getChildFile ("sources") };
    juce::File copies { BackingTrackLoader::localFolder() };
    BackingTrackLoader loader;

    // A fatal failure here keeps GoogleTest from running the test body. If the copies folder did
    // not lie inside the temporary home, no test would go on to write into a real user folder.
    void SetUp() override
    {
        ASSERT_TRUE (loader.isStarted());
        ASSERT_TRUE (sources.createDirectory().wasOk());
        ASSERT_TRUE (copies.isAChildOf (home.folder()));
    }
};

//==============================================================================
TEST_F (BackingLoader, FreshImportCopiesTheFileUnderItsIdAndAnalysesAfterwards)
{
    const auto id = makeBackingTrackId();
    const auto song = sources.getChildFile ("song.mp3");
    // The temporary block lives until the end of the whole expression, so the pointer stays valid
    // during the write. The file is 40 * 417 = 16680 bytes.
    ASSERT_TRUE (song.replaceWithData (silentMp3 (40).getData(), 40 * 417));

    // The target rate equals the file's own, so no rate conversion changes the length: 40 frames
    // of 1152 samples must come out as exactly 46080.
    const auto results = load (song, id, {}, 44100.0);
    ASSERT_EQ (results.size(), 2u) << failureOf (results);

    const auto copy = copies.getChildFile (id + ".mp3");
    EXPECT_EQ (filesIn (copies), juce::StringArray (id + ".mp3"));
    EXPECT_TRUE (copy.hasIdenticalContentTo (song));

    const auto& first = *results[0].data;
    EXPECT_FALSE (results[0].complete);
    EXPECT_FALSE (first.hasAnalysis);
    EXPECT_EQ (first.path, copy.getFullPathName());
    EXPECT_EQ (first.id, id);
    EXPECT_EQ (first.name, "Song");
    EXPECT_EQ (first.sampleRate, 44100.0);
    ASSERT_NE (first.audio, nullptr);
    EXPECT_EQ (first.audio->getNumSamples(), 40 * 1152);
    EXPECT_EQ (first.audio->getMagnitude (0, 0, first.audio->getNumSamples()), 0.0f);
    EXPECT_EQ (first.start, 0.0);
    EXPECT_NEAR (first.resolvedDuration(), 40 * 1152 / 44100.0, 1.0e-9);   // the whole file

    // The analysed copy shares the audio; this build's analyser only explains itself.
    const auto& second = *results[1].data;
    EXPECT_TRUE (results[1].complete);
    EXPECT_TRUE (second.hasAnalysis);
    // Comparing the pointers, and not the samples, shows that the second result neither decoded
    // the file again nor copied its audio.
    EXPECT_EQ (second.audio.get(), first.audio.get());
    // Tempo 0 and key -1 come with a notice instead of values. An analysis saved in this form is
    // not reused on a restore, as the next restore test shows.
    EXPECT_EQ (second.analysis.tempo, 0.0);
    EXPECT_EQ (second.analysis.key, -1);
    EXPECT_EQ (second.analysis.notice, noticeSentence);
    EXPECT_EQ (second.waveform.size(), first.waveform.size());
}

TEST_F (BackingLoader, LocalCopyKeepsTheSourceExtensionOrNone)
{
    const struct
    {
        const char* source;
        const char* copy;
    } cases[] = { { "song.mp3", "X.mp3" }, { "Song.mix.wav", "X.wav" }, { "take", "X" }, { "take.OPUS", "X.OPUS" } };
    // Just the part after the last dot is kept, with its case: "Song.mix.wav" gives "X.wav" and
    // "take.OPUS" gives "X.OPUS". A source without an extension gives the bare id, with no dot
    // added.
    for (const auto& c : cases)
        EXPECT_EQ (BackingTrackLoader::localCopyFile ("X", sources.getChildFile (c.source)), copies.getChildFile (c.copy))
            << c.source;

    const auto id = makeBackingTrackId();
    EXPECT_EQ (id.length(), 32);
    EXPECT_TRUE (id.containsOnly ("0123456789abcdef"));
    EXPECT_NE (id, makeBackingTrackId());
}

TEST_F (BackingLoader, RestoreUsesTheFileWhereItLiesAndReusesACurrentAnalysis)
{
    // One second long, so that the placement below fits: it starts 0.25 s into the audio and lasts
    // 0.5 s, ending at 0.75 s.
    const auto file = tone ("saved.wav", 1.0);
    BackingTrackAnalysis saved;
    saved.tempo = 128.0;
    saved.tempoConfidence = 0.9;
    saved.key = 9;
    saved.scale = "min";
    saved.keyConfidence = 0.85;
    auto withNotice = saved;
    withNotice.notice = noticeSentence;

    const struct
    {
        const char* what;
        juce::var analysis;
        // One result means the saved analysis was taken over and the audio came out complete at
        // once. Two mean that the audio was delivered first and a new analysis followed.
        size_t results;
    } cases[] = { { "current analysis", saved.toJson(), 1 },
                  { "analysis with a notice", withNotice.toJson(), 2 },
                  { "no analysis", juce::var(), 2 } };

    for (const auto& c : cases)
    {
        const auto placement = test::objectOf ({ { "id", "abc" }, { "path", file.getFullPathName() }, { "start", 1.5 },
                                               { "sourceStart", 0.25 }, { "duration", 0.5 }, { "trimmed", true },
                                               { "analysis", c.analysis } });
        const auto results = load (file, "abc", placement);
        ASSERT_EQ (results.size(), c.results) << c.what << ": " << failureOf (results);

        // The last result is checked in all cases, so the placement has to survive the analysis
        // step as well as the loading.
        const auto& last = *results.back().data;
        EXPECT_TRUE (results.back().complete) << c.what;
        EXPECT_EQ (last.path, file.getFullPathName()) << c.what;
        EXPECT_DOUBLE_EQ (last.start, 1.5) << c.what;
        EXPECT_DOUBLE_EQ (last.sourceStart, 0.25) << c.what;
        EXPECT_DOUBLE_EQ (last.duration, 0.5) << c.what;
        EXPECT_TRUE (last.trimmed) << c.what;
        EXPECT_TRUE (last.hasAnalysis) << c.what;
        if (c.results == 1)
        {
            EXPECT_EQ (last.analysis.tempo, 128.0);
            EXPECT_TRUE (last.analysis.hasUsableKey());
        }
        else
        {
            EXPECT_FALSE (results[0].complete) << c.what;
            EXPECT_EQ (last.analysis.notice, noticeSentence) << c.what;
        }
    }
    EXPECT_FALSE (copies.exists());   // restores copy nothing
}

TEST_F (BackingLoader, FailuresYieldOneSentenceAndLeaveNoCopy)
{
    const auto good = tone ("good.wav");

    // 300 MB of nothing: only the size test can answer it with the size sentence.
    const auto huge = sources.getChildFile ("huge.wav");
    ASSERT_TRUE (huge.create().wasOk());
    // 300,000,000 bytes is above the limit of 256 MiB, which is 268,435,456. Called without an
    // error code, resize_file throws when it fails, and that ends the test as a failure.
    std::filesystem::resize_file (huge.getFullPathName().toStdString(), 300u * 1000u * 1000u);

    // Eleven minutes at 1 kHz, 8 bits: long, yet small on disk.
    juce::AudioBuffer<float> longAudio (1, 660 * 1000);
    // A new AudioBuffer does not initialise its samples, so they are cleared first. At one byte a
    // sample the file holds about 660 kB, far under the size limit, which leaves its 660 seconds
    // as the reason to refuse it.
    longAudio.clear();
    const auto eleven = wav ("eleven.wav", longAudio, 1000.0, 8);

    // Starts from a placement that is valid and adds the given fields, so the added ones are what
    // the loader objects to. Every call builds a new object; the pointer from getDynamicObject
    // changes the one that p holds.
    const auto restore = [&good] (std::initializer_list<std::pair<const char*, juce::var>> extra) {
        auto p = test::objectOf ({ { "id", "r" }, { "path", good.getFullPathName() } });
        for (const auto& [key, value] : extra)
            p.getDynamicObject()->setProperty (key, value);
        return p;
    };

    // The numbers lie just past the limits. A start of 86400.5 is half a second beyond the 86400
    // seconds of a day, and a trim from 0.2 s lasting 0.2 s ends at 0.4 s, while good.wav ends at
    // 0.25 s.
    const struct
    {
        const char* what;
        juce::File file;
        juce::String id;
        juce::var placement;
        const char* message;
    } cases[] = {
        { "file above 256 MiB", huge, "a", {}, "Choose a backing track up to 256 MB." },
        { "eleven minutes", eleven, "b", {}, "File is too long. Choose audio of 600 seconds or less." },
        { "missing file", sources.getChildFile ("gone.wav"), "c", {}, "Could not read this audio file. Choose a supported audio format." },
        { "saved start before 0", good, "r", restore ({ { "start", -1.0 } }), "The backing track position is invalid." },
        { "saved start past a day", good, "r", restore ({ { "start", 86400.5 } }), "The backing track position is invalid." },
        { "saved trim past the audio", good, "r", restore ({ { "sourceStart", 0.2 }, { "duration", 0.2 } }), "The backing track trim is invalid." },
        { "id that is no file name", good, "../escape", {}, "Could not save the backing track locally. Your existing track is unchanged." },
        { "empty id", good, "", {}, "Could not save the backing track locally. Your existing track is unchanged." },
    };

    for (const auto& c : cases)
        EXPECT_EQ (failureOf (load (c.file, c.id, c.placement)), c.message) << c.what;
    // Checked once after all the cases, so a copy left behind by any of them would show, whichever
    // one made it.
    EXPECT_EQ (filesIn (copies), juce::StringArray());
    // An id of "../escape" joined to a folder directly inside .config/Qorm would put the file
    // here, one level above the copies.
    EXPECT_FALSE (home.folder().getChildFile (".config/Qorm/escape.wav").exists());

    // The folder cannot be made: a file stands where it belongs.
    ASSERT_TRUE (copies.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (copies.replaceWithText ("in the way"));
    // This file and this id are both acceptable, so the folder is the one thing that can bring the
    // sentence about.
    EXPECT_EQ (failureOf (load (good, "d")), "Could not save the backing track locally. Your existing track is unchanged.");
}

TEST_F (BackingLoader, OverviewHasOnePairPerStepOfAtMost4096Pairs)
{
    // The step is frames / 4096 rounded up, and the pairs are frames / step rounded up. 4097
    // frames take step 2 and give 2049 pairs, the last covering a single frame; 10000 take step 3
    // and give 3333 full pairs and one more.
    const struct
    {
        int frames;
        size_t pairs;
    } cases[] = { { 1, 1 }, { 4096, 4096 }, { 4097, 2049 }, { 8192, 4096 }, { 10000, 3334 } };

    for (const auto& c : cases)
    {
        // Frame 2k holds +k/frames and frame 2k+1 holds -k/frames (in both channels, the
        // right at half level), so every pair of a step-2 overview is known.
        juce::AudioBuffer<float> audio (2, c.frames);
        for (int i = 0; i < c.frames; ++i)
        {
            // With 8192 frames, frames 200 and 201 hold +100/8192 and -100/8192, so pair 100 must
            // be exactly those two, lowest first. The quieter right channel shows up mixing:
            // averaging the channels would give three quarters of the expected values.
            const auto v = (float) (i / 2) / (float) c.frames * (i % 2 == 0 ? 1.0f : -1.0f);
            audio.setSample (0, i, v);
            audio.setSample (1, i, v * 0.5f);
        }
        // 32 bits keep the samples fine enough for the exact comparison made at 4096 frames. The
        // source file is overwritten for each case, while the id differs, so every import makes
        // its own copy.
        const auto results = load (wav ("overview.wav", audio, rate, 32), "o" + juce::String (c.frames));
        ASSERT_FALSE (results.empty());
        ASSERT_NE (results[0].data, nullptr) << results[0].message;
        const auto& waveform = results[0].data->waveform;
        EXPECT_EQ (waveform.size(), c.pairs) << c.frames << " frames";

        if (c.frames == 8192)
        {
            EXPECT_FLOAT_EQ (waveform[100].first, -100.0f / 8192.0f);
            EXPECT_FLOAT_EQ (waveform[100].second, 100.0f / 8192.0f);
        }
        if (c.frames == 4096)   // one frame a pair; both ends start at 0, so a positive frame gives (0, v)
        {
            EXPECT_EQ (waveform[200], std::make_pair (0.0f, 100.0f / 4096.0f));
        }
    }
}

TEST_F (BackingLoader, OpusFromOpusencDecodesAt48kHz)
{
    const auto source = tone ("tone.wav", 1.0, 2);
    const auto opus = sources.getChildFile ("tone.opus");
    // The encoder is an external program, so when it cannot be run the test is skipped and does
    // not fail.
    if (! test::runTool ({ "opusenc", "--quiet", "--bitrate", "128", source.getFullPathName(), opus.getFullPathName() }))
        GTEST_SKIP() << "opusenc is not installed (tools/setup installs opus-tools)";

    const auto results = load (opus, makeBackingTrackId());
    ASSERT_EQ (results.size(), 2u) << failureOf (results);
    const auto& audio = *results[0].data->audio;
    EXPECT_EQ (audio.getNumChannels(), 2);
    EXPECT_EQ (audio.getNumSamples(), 48000);   // opusenc keeps the length exact

    // Lossy, but the tone is there at its level.
    const auto rms = audio.getRMSLevel (0, 4800, 38400);
    // A sine with a peak of 0.5 has an RMS level of 0.5 / sqrt (2), about 0.354, so anything from
    // 0.334 to 0.374 passes.
    EXPECT_NEAR (rms, 0.5f / std::sqrt (2.0f), 0.02f);
    EXPECT_TRUE (results[0].data->path.endsWith (".opus"));
}

//==============================================================================
TEST_F (BackingLoader, OnlyTheNewestOfTwoRequestsYields)
{
    const auto first = tone ("first.wav"), second = tone ("second.wav", 0.5);
    const auto a = loader.request (first.getFullPathName(), rate, "First", "a", {});
    const auto b = loader.request (second.getFullPathName(), rate, "Second", "b", {});
    // Generations rise by one with each request, which is what lets a late result be told from a
    // current one.
    ASSERT_EQ (b, a + 1);

    const auto results = collect (loader, b);   // fails on any result of a
    ASSERT_EQ (results.size(), 2u) << failureOf (results);
    EXPECT_EQ (results[0].data->name, "Second");

    // A result of a that arrives after b was asked for never lands, even once a has
    // finished its work.
    loader.postResult ({ a, results[0].data, true, {} });
    EXPECT_TRUE (loader.takeResults().empty());

    // a's copy may or may not have been made before b superseded it; b's is there.
    EXPECT_TRUE (copies.getChildFile ("b.wav").existsAsFile());
}

TEST_F (BackingLoader, CancelDuringDecodingYieldsNothingAndTheNextRequestWorks)
{
    const auto big = tone ("big.wav", 60.0);
    const auto small = tone ("small.wav");

    loader.request (big.getFullPathName(), rate, "Big", "big", {});
    // Aims the cancel at the decoding of a minute of audio. The pause after the cancel gives the
    // thread time to post a result wrongly before the check looks for one.
    std::this_thread::sleep_for (std::chrono::milliseconds (5));
    loader.cancel();
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_TRUE (loader.takeResults().empty());

    const auto next = loader.request (small.getFullPathName(), rate, "Small", "small", {});
    const auto results = collect (loader, next);
    ASSERT_EQ (results.size(), 2u) << failureOf (results);
    EXPECT_EQ (results[1].data->name, "Small");
}

TEST_F (BackingLoader, ImportSupersededAfterItsCopyLeavesNoCopy)
{
    // Long enough that the overview after the copy is still running when the cancel
    // comes.
    const auto big = tone ("big.wav", 120.0);
    const auto copy = copies.getChildFile ("late.wav");

    loader.request (big.getFullPathName(), rate, "Late", "late", {});
    bool finishedEarly = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    // The full size shows that the copy has been written; a missing file has size 0. Results are
    // taken in the same loop to notice an import that gets ahead of the test, since one that has
    // already delivered can no longer be superseded at this stage.
    while (copy.getSize() != big.getSize() && ! finishedEarly && std::chrono::steady_clock::now() < giveUp)
    {
        finishedEarly = ! loader.takeResults().empty();
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    ASSERT_EQ (copy.getSize(), big.getSize());
    // Collects once more for a result posted since the last poll. The call stands on the left of
    // the || so that it runs even if the flag is already set.
    finishedEarly = ! loader.takeResults().empty() || finishedEarly;
    loader.cancel();
    if (finishedEarly)
        GTEST_SKIP() << "the import finished before the cancel could reach it";

    // The thread handles one request at a time: once the next one is done, the
    // cancelled one has ended.
    const auto results = collect (loader, loader.request (tone ("next.wav").getFullPathName(), rate, "Next", "next", {}));
    ASSERT_EQ (results.size(), 2u) << failureOf (results);
    // Both imports made a copy, so finding next.wav alone proves that the cancelled one removed
    // late.wav again.
    EXPECT_EQ (filesIn (copies), juce::StringArray ("next.wav"));
}

//==============================================================================
// Runs in the ThreadSanitizer build too: the message thread's requests, cancels and
// collections race the loader thread's work and posts.
TEST_F (BackingLoader, RacingRequestsAndCancelsOnlyEverYieldTheNewest)
{
    // Lengths from 0.05 to 2 seconds put the loader in different stages of its work when the next
    // request or cancel comes.
    const juce::File files[] = { tone ("r1.wav", 0.05), tone ("r2.wav", 0.5), tone ("r3.wav", 2.0) };
    // The fixed seed repeats the same choices on each run. The timing of the threads still varies,
    // so no exact count of results can be expected.
    std::mt19937 random (1234);

    int64_t newest = 0;
    bool cancelled = false;
    int finished = 0;
    for (int round = 0; round < 300; ++round)
    {
        // Half of the rounds make a request, a quarter cancel and a quarter collect.
        switch (random() % 4)
        {
            case 0:
            case 1:
            {
                const auto& file = files[random() % 3];
                const auto restore = random() % 2 == 0;
                const auto placement = restore ? test::objectOf ({ { "start", 0.5 } }) : juce::var();
                // Five ids take turns, so round 7 uses "race2" as round 2 may have done. Later
                // imports can thus meet the copy of an earlier one with the same id.
                newest = loader.request (file.getFullPathName(), rate, "Race", "race" + juce::String (round % 5), placement);
                cancelled = false;
                break;
            }
            case 2:
                loader.cancel();
                cancelled = true;
                break;
            default:
                for (const auto& r : loader.takeResults())
                {
                    // Valid from the first round on: before any request there are no results, so
                    // the loop body does not run while newest is still 0.
                    ASSERT_FALSE (cancelled) << "a result after a cancel";
                    ASSERT_EQ (r.generation, newest);
                    finished += r.complete ? 1 : 0;
                }
                break;
        }
        std::this_thread::sleep_for (std::chrono::microseconds (random() % 3000));
    }

    // Supersedes whatever the race left running. A leftover result of an earlier request would be
    // reported by collect.
    const auto last = loader.request (files[0].getFullPathName(), rate, "Last", "last", {});
    const auto results = collect (loader, last);
    ASSERT_EQ (results.size(), 2u) << failureOf (results);
    EXPECT_EQ (results[1].data->name, "Last");
    ::testing::Test::RecordProperty ("finishedDuringRace", finished);

    // Destroying a loader in the middle of a decode stops it and returns.
    auto busy = std::make_unique<BackingTrackLoader>();
    busy->request (files[2].getFullPathName(), rate, "Busy", "busy", {});
    std::this_thread::sleep_for (std::chrono::milliseconds (1));
    busy.reset();
}
} // namespace qorm
