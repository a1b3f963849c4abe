/*
 * Exercises what the views ask of a processor: its transport, readers for clip audio, the choice
 * of a take and the waveform cache. A primary standalone instance answers from its own position, a
 * plug-in from the snapshot its audio thread published last, and other instances with a fixed
 * reset snapshot. Clips come in two ways: TimelineWithClip adds one that points at a written file,
 * while TakeRig records real takes. The tests then look clips up by the serial number the timeline
 * gave them and check that a failed lookup yields null or an error text.
 */
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/processor/TakeRig.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/TempHome.h"
#include "timeline/TimelineWaveformCache.h"

#include <gtest/gtest.h>

namespace qorm
{
// Holds the counter odd, as an audio thread preempted inside a publication would.
struct HostTimelineStateProbe
{
    // Adds one to the sequence counter, turning an even value odd. The two calls have to be
    // paired, because the counter stays odd until endPublication adds the second one.
    static void beginPublication (const HostTimelineState& s) { const_cast<HostTimelineState&> (s).sequence.fetch_add (1); }
    static void endPublication (const HostTimelineState& s) { const_cast<HostTimelineState&> (s).sequence.fetch_add (1); }
};

namespace
{
using juce::AudioProcessor;

// Compares every field with the snapshot that stands for no usable transport: no flags set, 44100
// Hz, 4/4 and a publishing time of 0. The text names the case when a check fails.
void expectResetSnapshot (const HostTimelineSnapshot& s, const char* what)
{
    SCOPED_TRACE (what);
    EXPECT_FALSE (s.hasPosition);
    EXPECT_FALSE (s.isPlaying);
    EXPECT_FALSE (s.hasMusicalTime);
    EXPECT_FALSE (s.transportKnown);
    EXPECT_EQ (s.timeInSamples, 0);
    EXPECT_EQ (s.sampleRate, 44100.0);
    EXPECT_EQ (s.timeSigNumerator, 4);
    EXPECT_EQ (s.timeSigDenominator, 4);
    EXPECT_EQ (s.publishedAtSeconds, 0.0);
}

TEST (TimelineHooksTransport, ThePrimaryStandaloneInstanceReportsItsOwnTransport)
{
    test::TempHome home;
    test::PluginHost host (AudioProcessor::wrapperType_Standalone, 48000.0, 480);
    auto& p = *host.processor;
    p.ensureCapturedClipTimeline();

    // Before anything plays: position 0, not playing, a known position all the same.
    p.setTimelinePosition (-20);
    auto idle = p.getTimelineTransport();
    EXPECT_TRUE (idle.hasPosition);
    EXPECT_TRUE (idle.transportKnown);
    EXPECT_FALSE (idle.isPlaying);
    EXPECT_FALSE (idle.hasMusicalTime);
    // The position of -20 set above is held at 0, the start of the timeline.
    EXPECT_EQ (idle.timeInSamples, 0);
    EXPECT_EQ (idle.captureStartInSamples, 0);
    EXPECT_EQ (idle.sampleRate, p.getClipPositionSampleRate());
    EXPECT_EQ (idle.timeSigNumerator, 4);
    EXPECT_EQ (idle.timeSigDenominator, 4);
    EXPECT_GT (idle.publishedAtSeconds, 0.0);

    p.setTimelinePosition (96000);
    EXPECT_EQ (p.getTimelineTransport().timeInSamples, 96000);

    // Recording from sample 1000: the take's start plus what it holds so far.
    ASSERT_TRUE (p.beginStandaloneTake (1000, false));
    juce::AudioBuffer<float> block (2, 480);
    test::fill (block, 0.25f);
    p.processBlock (block, host.midi);
    ASSERT_EQ (p.getRecordedLength(), 480);
    const auto recording = p.getTimelineTransport();
    EXPECT_TRUE (recording.isPlaying);
    // The take began at 1000 and holds one block of 480 samples, so the transport stands at 1480
    // and not at the 96000 set earlier.
    EXPECT_EQ (recording.timeInSamples, 1480);
    // Two reads can fall on the same clock value, so equal times are accepted and only a step
    // backwards fails.
    EXPECT_GE (recording.publishedAtSeconds, idle.publishedAtSeconds);
    p.finalizePendingRecording();
}

TEST (TimelineHooksTransport, OtherInstancesReportTheHostsSnapshotOrTheResetOne)
{
    test::TempHome home;

    // A plug-in shows what its audio thread last published.
    test::PluginHost plugin (AudioProcessor::wrapperType_VST3, 44100.0, 512);
    expectResetSnapshot (plugin.processor->getTimelineTransport(), "plug-in before its first block");
    plugin.block (22050, 0.0f);
    const auto played = plugin.processor->getTimelineTransport();
    EXPECT_TRUE (played.transportKnown);
    EXPECT_TRUE (played.isPlaying);
    EXPECT_EQ (played.timeInSamples, 22050);

    // A read that races a publication every time gets nothing consistent.
    const auto& state = plugin.processor->getHostTimelineState();
    // With the counter odd the reader finds no consistent copy and reports the reset snapshot, not
    // the 22050 it returned a moment ago.
    HostTimelineStateProbe::beginPublication (state);
    expectResetSnapshot (plugin.processor->getTimelineTransport(), "plug-in without a consistent snapshot");
    HostTimelineStateProbe::endPublication (state);
    // The probe changed the counter and none of the published values, so once the counter is even
    // the old position can be read again without a new block.
    EXPECT_EQ (plugin.processor->getTimelineTransport().timeInSamples, 22050);

    // Instances without a timeline of their own and without a clip synchroniser.
    test::PluginHost secondary (AudioProcessor::wrapperType_Standalone, 44100.0, 512, true);
    // This instance does get a playing block at 4410, and its transport still has to stay at the
    // reset values.
    secondary.block (4410, 0.0f);
    expectResetSnapshot (secondary.processor->getTimelineTransport(), "secondary instance");
    const auto undefined = test::makeProcessor (AudioProcessor::wrapperType_Undefined);
    expectResetSnapshot (undefined->getTimelineTransport(), "instance of no known wrapper");
}

//==============================================================================
struct TimelineWithClip
{
    // Members are built in this order and destroyed in reverse: the temporary home is in place
    // before the processor is made and the file path is derived, and it outlives both.
    test::TempHome home;
    std::unique_ptr<AudioPluginAudioProcessor> processor = test::makeProcessor (AudioProcessor::wrapperType_Standalone);
    juce::File wav = home.folder().getChildFile ("take.wav");
    int64_t serial = 0;

    TimelineWithClip()
    {
        // Has to come first, since the calls below use the timeline's pointer without checking it.
        processor->ensureCapturedClipTimeline();
        EXPECT_TRUE (test::writeWavFile (wav, test::constantBuffer (1, 2205, 0.5f), 44100.0, 16));
        auto clip = std::make_unique<TimelineClip>();
        clip->id = "clip-1";
        clip->sourcePath = wav.getFullPathName();
        // The clip moves into the timeline, so its serial is read from the reference that addClip
        // returns and not from the emptied pointer.
        serial = processor->getCapturedClipTimeline()->addClip (std::move (clip)).serial;
    }

    void setSourcePath (const juce::String& path) { processor->getCapturedClipTimeline()->getClips().front()->sourcePath = path; }
};

TEST (TimelineHooksReaders, ATimelineClipIsReadFromItsSourceFile)
{
    TimelineWithClip rig;
    const auto reader = rig.processor->createAraSourceReader (rig.serial);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 2205);
    EXPECT_EQ (reader->sampleRate, 44100.0);

    struct Case
    {
        const char* what;
        int64_t number;
        juce::String path;
    };
    // Each row breaks one thing: the first pairs a good file with a wrong number, the others pair
    // the right number with a path that cannot be read.
    const Case cases[] = {
        { "no clip with the number", rig.serial + 1, rig.wav.getFullPathName() },
        { "a file that is gone", rig.serial, rig.home.folder().getChildFile ("gone.wav").getFullPathName() },
        { "a file no format reads", rig.serial, rig.home.folder().getChildFile ("notes.txt").getFullPathName() },
        { "no file at all", rig.serial, {} },
        { "a relative path", rig.serial, "take.wav" },
    };
    // The table holds only the path, so the file may be written after it, but it has to exist
    // before the loop. Otherwise this row would just repeat the case of a file that is gone.
    rig.home.folder().getChildFile ("notes.txt").replaceWithText ("not audio");
    for (const auto& c : cases)
    {
        rig.setSourcePath (c.path);
        EXPECT_EQ (rig.processor->createAraSourceReader (c.number), nullptr) << c.what;
    }
}

TEST (TimelineHooksReaders, RecordedTakesArePickedAndReadThroughTheTimeline)
{
    test::TakeRig rig (AudioProcessor::wrapperType_Standalone);
    auto& p = *rig.processor;
    ASSERT_EQ (rig.record (0, 10, 0.25f), 10 * test::TakeRig::blockLength);
    ASSERT_EQ (rig.record (44100, 10, -0.5f), 10 * test::TakeRig::blockLength);
    const auto& clips = rig.timeline().getClips();
    ASSERT_EQ (clips.size(), 2u);
    auto* first = clips[0].get();
    auto* second = clips[1].get();
    ASSERT_EQ (rig.timeline().getCurrentClip(), second);

    // The take's own file, as the views' waveform loading reads it.
    const auto reader = p.createAraSourceReader (first->serial);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 10 * test::TakeRig::blockLength);

    juce::String error;
    ASSERT_TRUE (p.applyClipTimelineEdit (first->serial, error)) << error;
    EXPECT_EQ (rig.timeline().getCurrentClip(), first);
    // The first take holds 0.25 and the second -0.5, so this sample shows that the choice also
    // replaced the loaded audio and not just the current clip.
    EXPECT_EQ (p.getRecordBuffer().getSample (0, 100), 0.25f);

    EXPECT_FALSE (p.applyClipTimelineEdit (second->serial + 10, error));
    EXPECT_EQ (error, "This take is unavailable.");
    // The second take ends at 44100 + 4410 = 48510, so a new one can start at 88200. While it
    // records, even a valid serial is refused.
    ASSERT_TRUE (p.beginStandaloneTake (88200, false));
    EXPECT_FALSE (p.applyClipTimelineEdit (second->serial, error));
    EXPECT_EQ (error, "Stop recording before selecting another take.");
    p.finalizePendingRecording();
}

TEST (TimelineHooksReaders, WithoutATimelineOrASynchroniserThereIsNothingToReadOrPick)
{
    test::TempHome home;
    // The second argument makes a secondary instance without a timeline, so a reader comes back
    // null and choosing a take fails with a text.
    const auto secondary = test::makeProcessor (AudioProcessor::wrapperType_Standalone, true);
    EXPECT_EQ (secondary->createAraSourceReader (1), nullptr);

    juce::String error;
    EXPECT_FALSE (secondary->applyClipTimelineEdit (1, error));
    EXPECT_EQ (error, "ARA is unavailable.");
}

TEST (TimelineHooksWaveforms, EachInstanceWithoutADocumentKeepsItsOwnCache)
{
    test::TempHome home;
    const auto first = test::makeProcessor (AudioProcessor::wrapperType_VST3);
    const auto second = test::makeProcessor (AudioProcessor::wrapperType_VST3);
    const auto cache = first->getAraClipWaveformState();
    ASSERT_NE (cache, nullptr);
    EXPECT_EQ (first->getAraClipWaveformState(), cache);
    EXPECT_NE (second->getAraClipWaveformState(), cache);

    // What a view stored is there for the next view of the same instance.
    juce::MemoryBlock bytes ("overview", 8);
    cache->store ("clip-1:/take.wav", bytes, 100);
    // The key has the form clip id, colon, source path, the same as the waveformKey of a snapshot
    // entry. The bytes are found through a newly fetched pointer because both lead to one cache.
    EXPECT_EQ (first->getAraClipWaveformState()->lookup ("clip-1:/take.wav"), bytes);
}
} // namespace
} // namespace qorm
