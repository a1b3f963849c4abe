/*
 * Checks what loading a stored clip, or one run of it, does to a processor: which audio, settings
 * and timeline place it takes over, which notice the editor gets, and what stays untouched when
 * the load is refused. Most tests build a processor with a known current clip, record a second
 * clip whose values differ from it, load by id, then read back the processor, the clip state and
 * the calls the recording editor noted. Files are written to a temporary folder before the load
 * that reads them. The last test repeats loads on one thread while another renders audio, sharing
 * only atomic counters and flags between the two.
 */
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/TempHome.h"
#include "tests/workspace/RecordingCommandEditor.h"

#include "core/JsonValues.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/StoredClipLoading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace qorm
{
namespace
{
using Wrapper = juce::AudioProcessor;
// Serves both as the sample rate and, cast to an integer, as the length of a one-second take:
// 48000 samples.
constexpr double rate = 48000.0;

// A processor at 48 kHz whose current clip "clip-1" holds a one-second take at 0.5,
// with a recording editor. Program-made (no wrapper type) unless told otherwise, so
// that it loads runs as well as clips.
struct StoredClipFixture
{
    // The take must be on disk before the tree naming its path is restored, since the length check
    // at the end expects its samples to have been read from there.
    explicit StoredClipFixture (Wrapper::WrapperType wrapper = Wrapper::wrapperType_Undefined)
        : processor (test::makeProcessor (wrapper)), editor (*processor)
    {
        processor->prepareToPlay (rate, 512);
        EXPECT_TRUE (test::writeWavFile (take, test::constantBuffer (1, (int) rate, 0.5f), rate, 32));
        // Starting from the processor's own saved tree leaves its other properties as they were;
        // just the recording path and the position rate are changed.
        auto tree = test::savedTree (*processor);
        tree.setProperty ("userRecordingFilePath", take.getFullPathName(), nullptr);
        tree.setProperty ("clipPositionSampleRate", rate, nullptr);
        test::restoreTree (*processor, tree);
        clip().restore (test::json (R"({"clipId":"clip-1","jobs":[
            {"id":"job-4","clipId":"clip-1","state":"succeeded","settings":{"voice":"Bea","transpose":2}}]})"));
        // Three voices tell the sources of settings apart: "Ada" is the current one, "Bea" belongs
        // to job-4 and "Cleo" to clip-2. It is set after the restore so that "Ada" is in force
        // when a test starts.
        processor->setVoice ("Ada");
        // Without this, a take that failed to load could make the later "nothing changed" checks
        // compare against the wrong state.
        EXPECT_EQ (processor->getRecordedLength(), (int64_t) rate);
    }

    WorkspaceClipState& clip() { return processor->getClipState(); }

    // A WAV of the given length and level in the test's folder.
    juce::String wav (const char* name, double seconds, float level, int channels = 1)
    {
        const auto file = home.folder().getChildFile (name);
        // The length is rounded to whole samples: 0.5 s at 48000 gives 24000, 0.25 s gives 12000.
        EXPECT_TRUE (test::writeWavFile (file, test::constantBuffer (channels, (int) std::llround (seconds * rate), level), rate, 32));
        return file.getFullPathName();
    }

    // A file with a WAV's name that holds no audio.
    juce::String garbage (const char* name)
    {
        const auto file = home.folder().getChildFile (name);
        // The text begins with the letters of a WAV header, so neither the name nor the first four
        // bytes reveal that the file can't be decoded.
        EXPECT_TRUE (file.replaceWithText ("RIFF? not audio at all"));
        return file.getFullPathName();
    }

    // The local clip "clip-2": a half-second stereo source at 0.25, whatever fields given.
    void rememberClip2 (std::initializer_list<std::pair<const char*, juce::var>> fields)
    {
        // Length, channel count and level all differ from the current take (24000 against 48000
        // samples, stereo against mono, 0.25 against 0.5), so a check on any of them shows which
        // clip is loaded.
        auto entry = test::objectOf ({ { "id", "clip-2" }, { "sourcePath", wav ("clip2.wav", 0.5, 0.25f, 2) }, { "voice", "Cleo" },
                                       { "cps", 7 }, { "transpose", -3 }, { "timing", 40 }, { "blend", 0.4 } });
        // Given fields are written over the defaults, so a repeated name wins. The default
        // clip2.wav is created even when "sourcePath" is replaced. A void value still sets the
        // property, just with nothing in it.
        for (const auto& [key, value] : fields)
            entry.getDynamicObject()->setProperty (key, value);
        clip().rememberLocalClip (entry);
    }

    // An empty job id asks for the clip itself rather than one of its runs.
    void load (const juce::String& clipId, const juce::String& jobId = {}) { loadStoredClip (editor, *processor, clipId, jobId); }
    float blend() { return processor->getParameterState().getRawParameterValue ("blend")->load(); }
    // Finds the first selection the editor was told to publish. The arguments follow the name in
    // the same string, hence the prefix match; an empty result means that none was published.
    juce::String selectionCall() const
    {
        for (const auto& call : editor.calls)
            if (call.startsWith ("publishClipSelection"))
                return call;
        return {};
    }

    // Members are built in this order whatever the constructor lists: the take's path needs the
    // folder, and the editor needs the processor. Destruction runs backwards, so the editor goes
    // before the processor it refers to and the folder goes last.
    test::TempHome home;
    juce::File take = home.folder().getChildFile ("take.wav");
    std::unique_ptr<AudioPluginAudioProcessor> processor;
    test::RecordingCommandEditor editor;
};

//==============================================================================
TEST (StoredClip, WhatCannotBeLoadedLeavesTheCurrentClipAsItWas)
{
    struct Case
    {
        const char* label;
        Wrapper::WrapperType wrapper;
        // Runs on the finished fixture, just before the load.
        std::function<void (StoredClipFixture&)> arrange;
        juce::String clipId, jobId;
        // An empty text means the load is refused without telling the user, as happens while a job
        // is running.
        const char* notice;
    };
    const Case cases[] = {
        { "the source file was moved", Wrapper::wrapperType_Undefined,
          [] (StoredClipFixture& f)
          {
              f.rememberClip2 ({});
              // The path is taken from the stored record, so the deleted file is the very one the
              // load will look for. A failed ASSERT here leaves the lambda but not the test around
              // it.
              ASSERT_TRUE (juce::File (readAsText (f.clip().findLocalClip ("clip-2")["sourcePath"])).deleteFile());
          },
          "clip-2", "", storedClipTexts::originalUnavailable },
        { "the source file is no audio", Wrapper::wrapperType_Undefined,
          [] (StoredClipFixture& f) { f.rememberClip2 ({ { "sourcePath", f.garbage ("noise.wav") } }); },
          "clip-2", "", storedClipTexts::originalUnavailable },
        { "the source path is relative", Wrapper::wrapperType_Undefined,
          [] (StoredClipFixture& f) { f.rememberClip2 ({ { "sourcePath", "clip2.wav" } }); },
          "clip-2", "", storedClipTexts::originalUnavailable },
        { "no record of the clip", Wrapper::wrapperType_Undefined, [] (StoredClipFixture&) {}, "clip-9", "",
          storedClipTexts::originalUnavailable },
        { "a job is running", Wrapper::wrapperType_Undefined,
          [] (StoredClipFixture& f)
          {
              f.rememberClip2 ({});
              // Raising the flag directly puts the processor in the busy state without starting a
              // job. The accessor's result is cast because the flag has to be written here.
              const_cast<CloudJobFlags&> (f.processor->getCloudJobFlags()).running.store (true);
          },
          "clip-2", "", "" },
        { "a run on a plug-in instance", Wrapper::wrapperType_VST3, [] (StoredClipFixture&) {}, "clip-1", "job-4",
          storedClipTexts::copySettings },
        { "a run on the standalone program", Wrapper::wrapperType_Standalone, [] (StoredClipFixture&) {}, "clip-1",
          "job-4", storedClipTexts::copySettings },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // A fresh fixture for each case keeps one case's records and editor calls out of the next.
        StoredClipFixture f (c.wrapper);
        c.arrange (f);
        f.load (c.clipId, c.jobId);
        EXPECT_EQ (f.editor.notice, juce::String (c.notice));
        EXPECT_EQ (f.clip().clipId(), "clip-1");
        EXPECT_EQ (f.processor->getRecordedLength(), (int64_t) rate);
        EXPECT_EQ (f.processor->getUserRecordingFilePath(), f.take.getFullPathName());
        EXPECT_EQ (f.processor->getVoice(), "Ada");
        EXPECT_EQ (f.selectionCall(), "");
        // An empty optional means the editor was never handed a transpose value, so even the
        // controls stayed as they were.
        EXPECT_FALSE (f.editor.transposeSlider.has_value());
    }
}

TEST (StoredClip, TheBoundClipWithoutAJobReloadsNothingAndOpensThePanel)
{
    for (const bool holdsAudio : { true, false })
    {
        SCOPED_TRACE (holdsAudio);
        StoredClipFixture f;
        // The clip stays bound but has no samples in memory. Its take file is still on disk, yet
        // the load is expected to report the original as unavailable, so the bound clip isn't read
        // again from its file.
        if (! holdsAudio)
            f.processor->setCapturedAudio ({});
        const auto audioRevision = [&f] { return static_cast<const TimelineProcessor&> (*f.processor).getClipAudio().revision; };
        // Read after the audio may have been emptied, so that step doesn't count as a change made
        // by the load.
        const auto revision = audioRevision();
        f.load ("clip-1");
        EXPECT_EQ (audioRevision(), revision) << "nothing was swapped";
        if (holdsAudio)
        {
            EXPECT_EQ (f.editor.notice, "");
            EXPECT_TRUE (f.editor.calls.contains ("setClipPanelOpen:open,visualizer"));
            EXPECT_EQ (f.editor.clipSelected, std::optional<bool> (true));
            // The text after the last comma is the job id, empty here because no run was asked
            // for; loading job-4 gives "open,reset,job-4".
            EXPECT_EQ (f.selectionCall(), "publishClipSelection:open,reset,");
        }
        else
        {
            EXPECT_EQ (f.editor.notice, storedClipTexts::originalUnavailable);
            EXPECT_EQ (f.selectionCall(), "");
        }
    }
}

TEST (StoredClip, ALocalClipBringsItsAudioSettingsAndPlace)
{
    StoredClipFixture f;
    // The result has the source's length but three times its level, so a mix-up of the two buffers
    // would show in the samples.
    const auto resultPath = f.wav ("clip2-result.wav", 0.5, 0.75f, 2);
    f.rememberClip2 ({ { "resultPath", resultPath }, { "startSeconds", 12.5 }, { "imported", true } });
    f.load ("clip-2");

    EXPECT_EQ (f.editor.notice, "");
    EXPECT_EQ (f.clip().clipId(), "clip-2");
    EXPECT_EQ (f.processor->getRecordedLength(), 24000);
    EXPECT_NEAR (f.processor->getRecordedSeconds(), 0.5, 1.0e-9);
    EXPECT_EQ (f.processor->getRecordBuffer().getNumChannels(), 2);
    // Channel 1 is the second channel, so this also fails if just the first one was filled.
    EXPECT_FLOAT_EQ (f.processor->getRecordBuffer().getSample (1, 100), 0.25f);
    ASSERT_TRUE (f.processor->hasProcessedAudioLoaded());
    EXPECT_FLOAT_EQ (f.processor->getProcessedBuffer().getSample (0, 100), 0.75f);
    EXPECT_EQ (f.processor->getProcessedRecordingFilePath(), resultPath);
    EXPECT_TRUE (f.processor->isImportedAudio());
    EXPECT_EQ (f.processor->getVoice(), "Cleo");
    EXPECT_EQ (f.processor->getCreditsPerSecond(), 7);
    EXPECT_EQ (f.editor.transposeSlider, std::optional<double> (-3.0));
    EXPECT_EQ (f.editor.timingSlider, std::optional<double> (40.0));
    EXPECT_FLOAT_EQ (f.blend(), 0.4f) << "a stored clip keeps its own blend";

    const auto start = f.processor->getCaptureStartPosition();
    const auto end = f.processor->getCaptureEndPosition();
    // Both positions are dereferenced below, so the test has to stop here if either is missing.
    ASSERT_TRUE (start.has_value() && end.has_value());
    EXPECT_EQ (*start->getTimeInSeconds(), 12.5);
    // The place is kept in seconds and in samples, which must agree: 12.5 s at 48000 is 600000.
    // The end adds the clip's 0.5 s, giving 13.0 s and 624000.
    EXPECT_EQ (*start->getTimeInSamples(), 600000);
    EXPECT_EQ (*end->getTimeInSeconds(), 13.0);
    EXPECT_EQ (*end->getTimeInSamples(), 624000);

    for (const auto* call : { "clearResultPortrait", "refreshClipVisualizer", "setClipPanelOpen:open,visualizer" })
        EXPECT_TRUE (f.editor.calls.contains (call)) << call;
    EXPECT_EQ (f.selectionCall(), "publishClipSelection:open,reset,");
}

TEST (StoredClip, TheResultFileDecidesTheNoticeAndWhatIsHeard)
{
    struct Case
    {
        const char* label;
        // A function rather than a value, because the path exists only once the case's fixture has
        // made its folder.
        std::function<juce::var (StoredClipFixture&)> resultPath;   // void: no "resultPath"
        bool resultLoaded;
        const char* notice;
    };
    const Case cases[] = {
        { "no result path", [] (StoredClipFixture&) { return juce::var(); }, false, "" },
        { "a readable result", [] (StoredClipFixture& f) { return juce::var (f.wav ("r.wav", 0.5, 0.75f)); }, true, "" },
        { "an unreadable result", [] (StoredClipFixture& f) { return juce::var (f.garbage ("r.wav")); }, false,
          storedClipTexts::resultUnavailable },
        { "a folder for a result", [] (StoredClipFixture& f) { return juce::var (f.home.folder().getFullPathName()); }, false,
          storedClipTexts::resultUnavailable },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        StoredClipFixture f;
        const auto path = c.resultPath (f);
        // A void path leaves the field out of the record altogether. That case expects no notice,
        // whereas a path that is present but can't be read does produce one.
        if (path.isVoid())
            f.rememberClip2 ({});
        else
            f.rememberClip2 ({ { "resultPath", path } });
        f.load ("clip-2");
        EXPECT_EQ (f.editor.notice, juce::String (c.notice));
        EXPECT_EQ (f.clip().clipId(), "clip-2") << "the original loads either way";
        EXPECT_EQ (f.processor->getRecordedLength(), 24000);
        EXPECT_EQ (f.processor->hasProcessedAudioLoaded(), c.resultLoaded);
        // The stored blend survives even when there is no result to blend with.
        EXPECT_FLOAT_EQ (f.blend(), 0.4f);
    }
}

TEST (StoredClip, MissingAndDamagedFieldsTakeTheirDefaults)
{
    StoredClipFixture f;
    // Just the id and the source are usable. The start is text instead of a number and must count
    // as absent, not as zero: a start of zero would give the clip a capture position, and the last
    // check expects none.
    f.clip().rememberLocalClip (test::objectOf ({ { "id", "clip-2" }, { "sourcePath", f.wav ("c.wav", 0.25, 0.25f) },
                                                  { "startSeconds", "soon" } }));
    f.load ("clip-2");
    EXPECT_EQ (f.editor.notice, "");
    EXPECT_EQ (f.processor->getCreditsPerSecond(), 1);
    EXPECT_EQ (f.processor->getVoice(), "");
    EXPECT_FALSE (f.processor->isImportedAudio());
    EXPECT_EQ (f.editor.transposeSlider, std::optional<double> (0.0));
    EXPECT_EQ (f.editor.timingSlider, std::optional<double> (0.0));
    EXPECT_FLOAT_EQ (f.blend(), 1.0f);
    EXPECT_FALSE (f.processor->getCaptureStartPosition().has_value()) << "the old clip's place is not kept";
}

TEST (StoredClip, ARunWhoseSourceIsGoneTakesTheCurrentSourceAndShowsTheOriginal)
{
    StoredClipFixture f;
    // Deleting the file doesn't touch the samples already in memory, and those are what the run
    // falls back on.
    ASSERT_TRUE (f.take.deleteFile());
    f.load ("clip-1", "job-4");
    EXPECT_EQ (f.editor.notice, "");
    EXPECT_EQ (f.processor->getRecordedLength(), (int64_t) rate);
    EXPECT_FLOAT_EQ (f.processor->getRecordBuffer().getSample (0, 100), 0.5f);
    EXPECT_NEAR (f.processor->getRecordedSeconds(), 1.0, 1.0e-9);
    // Job-4 names no result, so the blend goes fully to the original. A stored local clip without
    // a result keeps its own blend instead.
    EXPECT_EQ (f.blend(), 0.0f);
    EXPECT_TRUE (f.processor->isOriginalShown());
    EXPECT_EQ (f.processor->getVoice(), "Bea") << "the run's own settings";
    EXPECT_EQ (f.selectionCall(), "publishClipSelection:open,reset,job-4");
}

TEST (StoredClip, ThePrimaryStandaloneInstanceKeepsTheClipsTuningAndRangeInBounds)
{
    struct Case
    {
        // Variants let a row hold a number, a missing value or text of the wrong type.
        juce::var tuning, sourceStart, viewDuration;
        float storedTuning;
        double storedSourceStart, storedViewDuration;
    };
    // Tuning above 1 is cut to 1, so 1.7 becomes 1.0, but a negative one isn't raised to 0: -0.2
    // becomes -1.0, the same as a missing value. A negative or unreadable start becomes 0.0, and a
    // negative or missing view duration becomes -1.0.
    const Case cases[] = {
        { 1.7, 0.125, 0.25, 1.0f, 0.125, 0.25 },
        { -0.2, -4.0, -2.0, -1.0f, 0.0, -1.0 },
        { 0.3, juce::var(), juce::var(), 0.3f, 0.0, -1.0 },
        { juce::var(), "far", 0.25, -1.0f, 0.0, 0.25 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::JSON::toString (c.tuning));
        StoredClipFixture f (Wrapper::wrapperType_Standalone);
        f.rememberClip2 ({ { "standaloneClipTuning", c.tuning }, { "standaloneClipSourceStart", c.sourceStart },
                           { "standaloneClipViewDuration", c.viewDuration }, { "standaloneClipTuningKey", 5 },
                           { "standaloneClipTuningScale", "min" } });
        f.load ("clip-2");
        ASSERT_EQ (f.clip().clipId(), "clip-2");
        EXPECT_FLOAT_EQ (f.processor->getClipTuningStrength(), c.storedTuning);
        EXPECT_DOUBLE_EQ (f.processor->getStandaloneClipSourceStart(), c.storedSourceStart);
        // The key, the scale and the view duration are read back through the descriptor, which
        // shows that they reach what the processor reports about its clip.
        const auto descriptor = f.processor->buildClipDescriptor();
        EXPECT_EQ (readAsInt32 (descriptor["standaloneClipTuningKey"]), 5);
        EXPECT_EQ (readAsText (descriptor["standaloneClipTuningScale"]), "min");
        EXPECT_DOUBLE_EQ (readAsNumber (descriptor["standaloneClipViewDuration"]), c.storedViewDuration);
    }
}

//==============================================================================
// The audio thread plays on while clips are swapped under it: it never waits on the
// processor lock (the sanitizer build sees every access) and never allocates.
TEST (StoredClipSwap, BlocksRunWithoutAllocatingWhileClipsAreSwappedRepeatedly)
{
    test::PluginHost host (Wrapper::wrapperType_Undefined, rate, 256);
    test::RecordingCommandEditor editor (*host.processor);
    test::TempHome home;
    auto& clip = host.processor->getClipState();
    // The current clip is neither of the two used below, so the first load is already a real swap.
    clip.restore (test::json (R"({"clipId":"clip-0","jobs":[]})"));
    for (const auto* id : { "clip-a", "clip-b" })
    {
        const auto source = home.folder().getChildFile (juce::String (id) + ".wav");
        const auto result = home.folder().getChildFile (juce::String (id) + "-result.wav");
        ASSERT_TRUE (test::writeWavFile (source, test::constantBuffer (2, 4800, 0.25f), rate, 32));
        ASSERT_TRUE (test::writeWavFile (result, test::constantBuffer (2, 4800, 0.5f), rate, 32));
        clip.rememberLocalClip (test::objectOf ({ { "id", id }, { "sourcePath", source.getFullPathName() },
                                                  { "resultPath", result.getFullPathName() }, { "voice", "Ada" } }));
    }

    std::atomic<bool> stop { false };
    std::atomic<size_t> allocations { 0 }, blocks { 0 };
    // Once a block fails the sample check this stays false, so a single bad block among many is
    // still seen at the end.
    std::atomic<bool> clean { true };
    // Between here and the join no ASSERT may be used: it would return early and destroy a running
    // thread, which ends the whole program.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        // Counting starts after the buffers are set up, so their own memory isn't included.
        const test::ScopedAllocationCount count;
        while (! stop.load())
        {
            // Clearing stops one block's output from becoming the next block's input.
            buffer.clear();
            host.processor->processBlock (buffer, midi);
            if (! test::cleanSamples (buffer))
                clean.store (false);
            ++blocks;
        }
        // Freeing counts as well, so dropping the last hold on an old clip's audio in this thread
        // would fail the test just as an allocation would.
        allocations.store (count.allocations() + count.deallocations());
    });

    // Without this wait the loads could be over before the audio thread renders its first block,
    // and nothing would have been tested side by side.
    while (blocks.load() == 0)
        std::this_thread::yield();
    const auto atStart = blocks.load();
    // Alternating ids make each load replace the other clip, as loading the bound clip would swap
    // nothing. The last index, 23, is odd, so the run ends on "clip-b".
    for (int i = 0; i < 24; ++i)
        loadStoredClip (editor, *host.processor, i % 2 == 0 ? "clip-a" : "clip-b", {});
    const auto duringLoads = blocks.load() - atStart;
    // Four more blocks after the last load give the audio thread time to play on the final clip
    // before it is stopped.
    while (blocks.load() < atStart + duringLoads + 4)
        std::this_thread::yield();
    stop.store (true);
    // The allocation total is stored as the thread ends, so it can be read only after the join.
    audio.join();

    EXPECT_GT (duringLoads, 0u) << "the swaps ran while blocks did";
    EXPECT_EQ (editor.notice, "");

    EXPECT_EQ (allocations.load(), 0u);
    EXPECT_TRUE (clean.load());
    EXPECT_EQ (clip.clipId(), "clip-b");
    EXPECT_EQ (host.processor->getRecordedLength(), 4800);
    EXPECT_TRUE (host.processor->hasProcessedAudioLoaded());
}
} // namespace
} // namespace qorm
