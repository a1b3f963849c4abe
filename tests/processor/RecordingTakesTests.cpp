/*
 * Drives audio processors through whole recording takes and checks what is left behind: the sample
 * count, the take buffer, the notices shown to the user and the WAV files on disk. Most tests
 * follow one path: set a limit, prepare or arm a take, feed blocks of a known signal through
 * TakeHost, send one stopped block to end the take, finish it, then read the result back.
 * Finishing happens either by pumping messages until the finaliser stops or by calling
 * finishRecordedTake directly. Tests that touch files create a TempHome before any processor. The
 * later tests cover file names, standalone guidance, rendering, heap use and threading.
 */
#include "platform/AppFolders.h"
#include "processor/RecordGuidance.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/SoxInfo.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace qorm
{
namespace
{
using test::FakePlayHead;
using Wrapper = juce::AudioProcessor;

// The text goes into the JSON unquoted, so "300" becomes a number and "null" becomes a JSON null,
// which the tests use for a voice without a limit of its own.
juce::var limitsOf (const juce::String& maxSeconds)
{
    return juce::JSON::parse (R"({"schema_version":2,"max_recording_seconds":)" + maxSeconds + "}");
}

// A test signal whose every sample can be told apart: channel c, sample i.
float sampleValue (int c, int64_t i) { return (float) ((i % 20011) - 10005) / 16384.0f * (c == 0 ? 1.0f : -0.5f); }

// A host driving one processor block by block from the test's thread.
struct TakeHost
{
    std::unique_ptr<AudioPluginAudioProcessor> processor;
    FakePlayHead head;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer;
    // Only reported to the play head; the processor gets the same value through prepareToPlay in
    // the constructor.
    double rate;
    // The transport position and the index into the test signal are separate, so a test can change
    // what is played without moving the playhead. Both advance on playing blocks only.
    int64_t at = 0, fed = 0;
    // Allocations plus deallocations seen inside processBlock, summed over the runs that asked for
    // counting.
    size_t heapCalls = 0;

    // Leaves the processor prepared, so a test can arm a take straight away. Limits are set
    // afterwards by the tests that need them, before arming.
    TakeHost (Wrapper::WrapperType type, double sampleRate, int block, bool secondary = false)
        : processor (test::makeProcessor (type, secondary)), buffer (2, block), rate (sampleRate)
    {
        processor->setPlayHead (&head);
        processor->prepareToPlay (rate, block);
        // Reserves the MIDI storage up front, so that growing it does not show up in the heap
        // counts of a block.
        midi.ensureSize (64);
    }

    // Processes blocks one after another on the calling thread. With playing false the position
    // and the signal index stay put, so a single stopped block after a take reports the sample
    // where playing ended and adds nothing to the signal.
    void run (int blocks, bool playing, bool countHeap = false)
    {
        for (int b = 0; b < blocks; ++b)
        {
            // The buffer is refilled for each block because processBlock works in place and may
            // have overwritten it. The signal continues from fed, so sample i of a take that began
            // at fed = 0 equals sampleValue (c, i).
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, sampleValue (c, fed + i));
            // The play head must describe the start of this block before it is processed; the
            // position moves on afterwards.
            head.play (at, rate, playing);
            {
                // The scope holds processBlock alone, so filling the buffer and moving the play
                // head are not counted.
                test::ScopedAllocationCount count;
                processor->processBlock (buffer, midi);
                if (countHeap)
                    heapCalls += count.allocations() + count.deallocations();
            }
            if (playing)
            {
                at += buffer.getNumSamples();
                fed += buffer.getNumSamples();
            }
        }
    }

    // Faster than real time, but in bursts of an eighth of the spool's FIFO (65536
    // samples), so its writer keeps up even under a sanitizer on a loaded machine.
    void runPaced (int blocks, bool countHeap = false)
    {
        // 4000-sample blocks give 8192 / 4000 = 2 blocks per burst and 512-sample blocks give 16.
        // The lower bound of 1 keeps the modulo below from dividing by zero when a block is longer
        // than 8192.
        const auto burst = std::max (1, 8192 / buffer.getNumSamples());
        for (int b = 0; b < blocks; ++b)
        {
            run (1, true, countHeap);
            if ((b + 1) % burst == 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }

    // The message thread's finaliser, until the take has been finished.
    bool finishByFinaliser()
    {
        // Messages have to be pumped here because the finaliser runs on this thread. The result
        // tells whether it stopped within the limit, so callers assert on it.
        return test::pumpMessagesUntil ([this] { return ! processor->isRecordingFinaliserRunning(); }, 20000);
    }
};

std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The reader takes ownership of the stream, and passing true deletes the stream if the data is
    // not a readable WAV. The result is then null.
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (new juce::FileInputStream (file), true));
}

std::unique_ptr<juce::AudioFormatReader> openWav (const juce::MemoryBlock& bytes)
{
    juce::WavAudioFormat wav;
    // The stream refers to the block without copying it, so the bytes must outlive the returned
    // reader.
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
}

// Reads the whole file into one buffer. The length is narrowed to int, which suits the short takes
// used here.
juce::AudioBuffer<float> readAll (juce::AudioFormatReader& reader)
{
    juce::AudioBuffer<float> audio ((int) reader.numChannels, (int) reader.lengthInSamples);
    reader.read (&audio, 0, (int) reader.lengthInSamples, 0, true, true);
    return audio;
}

// Checks a WAV file with sox: format and length.
void expectSox (const juce::File& file, const char* channels, const char* rate, const char* precision,
                const char* encoding, juce::int64 samples)
{
    // Without sox these checks are skipped silently and the test still passes on its other
    // expectations.
    if (! test::soxAvailable())
        return;
    const auto info = test::soxInfo (file);
    // A fatal failure in this helper returns from the helper only; the calling test goes on.
    ASSERT_TRUE (info.isNotEmpty()) << file.getFullPathName();
    EXPECT_EQ (test::soxField (info, "Channels"), channels);
    EXPECT_EQ (test::soxField (info, "Sample Rate"), rate);
    EXPECT_EQ (test::soxField (info, "Precision"), precision);
    EXPECT_EQ (test::soxField (info, "Sample Encoding"), encoding);
    EXPECT_EQ (test::soxSampleCount (file), samples);
}

juce::File processedFolder() { return platform::qormDocumentsFolder().getChildFile ("Processed"); }

TEST (RecordingTakes, LimitsDecideCapacityMemoryAndTheSpool)
{
    test::TempHome home;
    // Capacity is seconds times rate: 300 * 48000 = 14400000 fits in memory, while 301 * 48000 =
    // 14448000 needs the spool. The bound for "null" is 128 MiB / (2 channels * 4 bytes) =
    // 16777216 samples. A spooled take keeps just 30 * 48000 = 1440000 samples in memory.
    const struct { const char* limit; bool prepared, spooled; int capacity, memory; const char* notice; } cases[] = {
        { "300", true, false, 14400000, 14400000, "" },
        { "301", true, true, 14448000, 1440000, "" },
        { "null", true, true, 16777216, 1440000, "" },   // the 128 MiB bound
        { "0", false, false, 0, 0, "New processing is disabled for this voice." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.limit);
        TakeHost host (Wrapper::wrapperType_VST3, 48000.0, 512);
        auto& p = *host.processor;
        p.setProcessingLimits (limitsOf (c.limit));
        ASSERT_EQ (p.armCapture(), c.prepared);
        EXPECT_EQ (p.getProcessingNotice(), c.notice);
        // A limit of zero refuses the take, so nothing may be left prepared and the remaining
        // checks do not apply.
        if (! c.prepared)
        {
            EXPECT_FALSE (p.isTakePrepared());
            continue;
        }
        // Before the first playing block the spool is merely prepared; once the take has started
        // it must be the active one. Both states are checked because the hand-over happens in
        // processBlock.
        EXPECT_EQ (p.hasPreparedCaptureSpool(), c.spooled);
        EXPECT_EQ (p.getRecordCapacity(), c.capacity);
        EXPECT_TRUE (p.isRecordingFinaliserRunning());

        host.run (1, true);   // the armed take starts on the first playing block
        EXPECT_TRUE (p.isCapturing());
        EXPECT_EQ (p.hasActiveCaptureSpool(), c.spooled);
        // For a spooled take this is the size of the in-memory preview, not the capacity.
        EXPECT_EQ (p.getRecordBuffer().getNumSamples(), c.memory);
        EXPECT_EQ (p.getRecordBuffer().getNumChannels(), 2);
        EXPECT_EQ (p.getRecordedLength(), 512);
    }
}

TEST (RecordingTakes, APlugInTakeBecomesOneFloatWavOfExactlyTheCapturedSamples)
{
    test::TempHome home;
    TakeHost host (Wrapper::wrapperType_VST3, 48000.0, 480);
    auto& p = *host.processor;

    struct HostDisplay : juce::AudioProcessorListener
    {
        // Counts only changes flagged as non-parameter state, so a parameter change cannot satisfy
        // the expectation below.
        int stateChanges = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            stateChanges += details.nonParameterStateChanged ? 1 : 0;
        }
    } display;
    p.addListener (&display);

    ASSERT_TRUE (p.armCapture());
    host.run (25, true);
    host.run (1, false);   // the host stops: the audio thread ends the take
    // The take has ended on the audio side but is not finished yet. This flag marks that gap and
    // must be clear again once the finaliser is done.
    EXPECT_TRUE (p.isCaptureStopped());
    ASSERT_TRUE (host.finishByFinaliser());
    // The listener is a local declared after the host, so it is destroyed first and must be
    // removed from the processor before that.
    p.removeListener (&display);

    // 25 blocks of 480 samples are 12000 samples, or 0.25 s at 48 kHz. The stopped block must not
    // add to them.
    EXPECT_EQ (p.getRecordedLength(), 25 * 480);
    EXPECT_DOUBLE_EQ (p.getRecordedSeconds(), 0.25);
    EXPECT_FALSE (p.isCaptureStopped());
    EXPECT_GE (display.stateChanges, 1) << "the host learns that the take changed the state";

    const juce::File file (p.getUserRecordingFilePath());
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getParentDirectory(), platform::qormDocumentsFolder().getChildFile ("User Recordings"));
    EXPECT_TRUE (file.getFileName().startsWith ("Qorm_") && file.getFileName().endsWith ("_recording.wav"));

    auto reader = openWav (file);
    ASSERT_NE (reader, nullptr);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_EQ (reader->lengthInSamples, 25 * 480);
    const auto audio = readAll (*reader);
    // Exact equality is possible because each test value is a small integer divided by a power of
    // two, which a float holds without rounding, and the file stores floats. The stride of 97
    // checks 124 positions in each channel.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); i += 97)
            ASSERT_EQ (audio.getSample (c, i), sampleValue (c, i)) << c << " " << i;
    // sox reports 32-bit float samples with a precision of 25 bits, so that is the expected text
    // here.
    expectSox (file, "2", "48000", "25-bit", "32-bit Floating Point PCM", 25 * 480);
}

TEST (RecordingTakes, AnUnpreparedStartAfterALongerTakeKeepsOnlyTheNewTake)
{
    test::TempHome home;
    TakeHost host (Wrapper::wrapperType_VST3, 48000.0, 256);
    auto& p = *host.processor;
    ASSERT_TRUE (p.armCapture());
    host.run (40, true);
    host.run (1, false);
    // Finishes the take directly on this thread instead of waiting for the finaliser.
    p.finishRecordedTake();
    const juce::File first (p.getUserRecordingFilePath());
    ASSERT_EQ (openWav (first)->lengthInSamples, 40 * 256);

    // A start nobody prepared, as the audio thread makes it: the count starts again,
    // the old samples stay where they are, and nothing past the count is read.
    // The host plays on past the first take's clip, which a take without overdub cannot enter.
    size_t heap = 0;
    {
        // The count is copied out inside the scope, before any test macro can allocate.
        test::ScopedAllocationCount count;
        p.enableRecording (true, false);
        heap = count.allocations() + count.deallocations();
    }
    EXPECT_EQ (heap, 0u);
    EXPECT_EQ (p.getRecordedLength(), 0);
    // Only the signal index is changed; the transport stays at 40 * 256 = 10240, behind the first
    // take.
    host.fed = 1000;   // different audio from the first take
    host.run (3, true);
    host.run (1, false);
    p.finishRecordedTake();

    const juce::File second (p.getUserRecordingFilePath());
    ASSERT_NE (first, second);
    auto reader = openWav (second);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 3 * 256);
    const auto audio = readAll (*reader);
    // The new take begins with signal sample 1000, so its last sample, 3 * 256 - 1 = 767, must be
    // signal sample 1767. Leftovers of the longer first take would show up as other values or a
    // greater length.
    EXPECT_EQ (audio.getSample (0, 0), sampleValue (0, 1000));
    EXPECT_EQ (audio.getSample (1, 767), sampleValue (1, 1767));
}

TEST (RecordingTakes, AFailedSpoolReadBackKeepsThePreviewAndSaysSo)
{
    test::TempHome home;
    TakeHost host (Wrapper::wrapperType_VST3, 48000.0, 4000);
    auto& p = *host.processor;
    p.setProcessingLimits (limitsOf ("600"));
    ASSERT_TRUE (p.armCapture());
    // 500 * 4000 = 2000000 samples exceed the 1440000 kept in memory, so the end of this take
    // exists in the spool alone.
    host.runPaced (500, true);
    ASSERT_EQ (p.getRecordedLength(), 2000000);
    EXPECT_EQ (host.heapCalls, 0u) << "spooled blocks only push into the writer's FIFO";

    // The disk copy disappears before the take is finished.
    const auto spoolFiles = platform::temporaryFolder().findChildFiles (juce::File::findFiles, false, "*.wav");
    // Exactly one WAV must be there, which makes it certain that the file deleted next is the
    // spool's.
    ASSERT_EQ (spoolFiles.size(), 1);
    ASSERT_TRUE (spoolFiles[0].deleteFile());

    host.run (1, false);
    p.finishRecordedTake();
    // The count falls from 2000000 to the 1440000 samples still in memory, and the saved file must
    // have that same shorter length.
    EXPECT_EQ (p.getRecordedLength(), 1440000);
    EXPECT_EQ (p.getProcessingNotice(), "Recording storage could not save the complete take. The available preview is preserved.");
    EXPECT_FALSE (p.hasActiveCaptureSpool());
    const juce::File saved (p.getUserRecordingFilePath());
    ASSERT_TRUE (saved.existsAsFile());
    EXPECT_EQ (openWav (saved)->lengthInSamples, 1440000);
}

TEST (RecordingTakes, ASpooledTakeReadsBackWhole)
{
    test::TempHome home;
    TakeHost host (Wrapper::wrapperType_VST3, 48000.0, 4000);
    auto& p = *host.processor;
    p.setProcessingLimits (limitsOf ("null"));
    ASSERT_TRUE (p.armCapture());
    // 400 * 4000 = 1600000 samples, 160000 more than the preview holds. The last sample checked
    // below can therefore only have come back from the spool.
    host.runPaced (400);
    host.run (1, false);
    p.finishRecordedTake();
    ASSERT_EQ (p.getRecordedLength(), 1600000);
    EXPECT_EQ (p.getRecordBuffer().getNumSamples(), 1600000) << "the whole take, not the 30 s preview";
    EXPECT_EQ (p.getProcessingNotice(), "");
    EXPECT_EQ (p.getRecordBuffer().getSample (1, 1599999), sampleValue (1, 1599999));
    EXPECT_TRUE (platform::temporaryFolder().findChildFiles (juce::File::findFiles, false, "*.wav").isEmpty())
        << "the spool's file goes with the spool";
}

TEST (RecordingTakes, FileNamesStayInsideTheirFolderAndNeverCollide)
{
    test::TempHome home;
    TakeHost host (Wrapper::wrapperType_VST3, 48000.0, 256);
    auto& p = *host.processor;
    juce::AudioBuffer<float> result (2, 4800);
    result.clear();
    // Passing true to writeRecordingFile selects this processed result and false the captured
    // take, so a result has to be set before the names can be tested.
    p.setProcessedAudio (result);

    p.setVoice ("My Voice");
    EXPECT_TRUE (p.recordingFileName (true).endsWith ("_My_Voice.wav"));
    const juce::File named (p.writeRecordingFile (true));
    EXPECT_TRUE (named.getFileName().endsWith ("_My_Voice.wav"));
    EXPECT_EQ (named.getParentDirectory(), processedFolder());

    // Collects each path written so far, so names that end up with the same voice part must still
    // differ.
    juce::StringArray paths { named.getFullPathName() };
    // Parent steps, both kinds of separator, a control character, a drive prefix and an empty name
    // must each still give an existing file directly inside the Processed folder.
    for (const auto* voice : { "../x", "a/b", "..", "..\\..\\evil", "tab\there", "C:\\x", "" })
    {
        p.setVoice (voice);
        const juce::File written (p.writeRecordingFile (true));
        ASSERT_TRUE (written.existsAsFile()) << voice;
        EXPECT_EQ (written.getParentDirectory(), processedFolder()) << voice;
        EXPECT_FALSE (written.getFileName().contains ("..")) << voice;
        EXPECT_FALSE (paths.contains (written.getFullPathName())) << voice;
        paths.add (written.getFullPathName());
    }

    // Two takes within one second get two names.
    juce::AudioBuffer<float> take (2, 100);
    take.clear();
    ASSERT_TRUE (p.setCapturedAudio (take));
    const auto a = p.writeRecordingFile (false);
    const auto b = p.writeRecordingFile (false);
    EXPECT_NE (a, b);
    EXPECT_TRUE (juce::File (a).existsAsFile() && juce::File (b).existsAsFile());

    // A secondary instance's names carry 32 more hex digits.
    TakeHost clip (Wrapper::wrapperType_Undefined, 48000.0, 256, true);
    clip.processor->setProcessedAudio (result);
    const juce::File clipFile (clip.processor->writeRecordingFile (true));
    // The digits are the last part of the name, after the final underscore, and are lower-case.
    EXPECT_TRUE (clipFile.getFileNameWithoutExtension().fromLastOccurrenceOf ("_", false, false).containsOnly ("0123456789abcdef"));
    EXPECT_EQ (clipFile.getFileNameWithoutExtension().fromLastOccurrenceOf ("_", false, false).length(), 32);
}

TEST (RecordingTakes, NoDocumentsFolderMeansNoFileAndTheTakeStaysInMemory)
{
    test::TempHome home;
    // A plain file where the folder should be.
    platform::qormDocumentsFolder().getParentDirectory().createDirectory();
    platform::qormDocumentsFolder().replaceWithText ("not a folder");

    TakeHost host (Wrapper::wrapperType_VST3, 48000.0, 256);
    auto& p = *host.processor;
    ASSERT_TRUE (p.armCapture());
    host.run (4, true);
    host.run (1, false);
    p.finishRecordedTake();
    // All 4 * 256 = 1024 samples survive the failed save. The empty path and the notice are the
    // signs that no file was written.
    EXPECT_EQ (p.getRecordedLength(), 1024);
    EXPECT_EQ (p.getUserRecordingFilePath(), "");
    EXPECT_EQ (p.getProcessingNotice(), "Your recording is ready, but could not be saved locally.");
}

TEST (RecordingTakes, StandaloneGuidanceKeepsTakesOutOfClipsUnlessOverdubbing)
{
    const double r = 48000.0;
    auto standalone = test::makeProcessor (Wrapper::wrapperType_Standalone);
    // A rate of zero stands for having no audio device. Neither guidance nor a start may get past
    // that, even though no position is given.
    standalone->prepareToPlay (0.0, 256);
    EXPECT_EQ (standalone->getRecordGuidance (std::nullopt), "Choose an audio device before recording.");
    EXPECT_FALSE (standalone->beginStandaloneTake (std::nullopt, true));
    EXPECT_EQ (standalone->getProcessingNotice(), "") << "refused before any guidance";
    standalone->prepareToPlay (r, 256);

    standalone->ensureCapturedClipTimeline();
    auto* timeline = standalone->getCapturedClipTimeline();
    ASSERT_NE (timeline, nullptr);
    // Builds a placed clip directly on the timeline. Leaving original null makes a clip without
    // audio, which must not block a take.
    auto addClip = [timeline] (double start, double duration, bool hidden, bool withAudio) {
        auto clip = std::make_unique<TimelineClip>();
        clip->id = juce::Uuid().toString();
        clip->start = start;
        clip->duration = duration;
        clip->placed = true;
        clip->hidden = hidden;
        if (withAudio)
            clip->original = std::make_shared<juce::AudioBuffer<float>> (1, 4800);
        timeline->addClip (std::move (clip));
    };
    addClip (1.0, 2.0, false, true);
    addClip (5.0, 1.0, true, true);     // hidden
    addClip (7.0, 1.0, false, false);   // no audio
    addClip (9.0, 0.0, false, true);    // no duration

    const auto inside = juce::String ("Click an empty part of the timeline, or turn on Overdub to replace existing audio.");
    // With the clip from 1 s to 3 s, the blocked range runs from a quarter sample before the start
    // up to, but not including, a quarter sample before the end. Hence 3 - 0.25 / r is free while
    // 3 - 0.26 / r is blocked, and 1 - 0.25 / r is blocked while 1 - 0.26 / r is free.
    const struct { double t; bool isInside; } cases[] = {
        { 1.0 + 2.0 - 0.25 / r, false },   // exactly at the clip's end
        { 1.0 + 2.0 - 0.26 / r, true },
        { 1.0 - 0.25 / r, true },          // a quarter sample early is the clip's start
        { 1.0 - 0.26 / r, false },
        { 2.0, true },
        { 5.5, false },
        { 7.5, false },
        { 9.0, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isInsideRecordedClip (c.t, r, timeline->getClips()), c.isInside) << c.t;

    // The processor asks at whole samples.
    const struct { int64_t at; bool isInside; } samples[] = { { 47999, false }, { 48000, true }, { 143999, true }, { 144000, false } };
    for (const auto& c : samples)
        EXPECT_EQ (standalone->getRecordGuidance (c.at), c.isInside ? inside : juce::String()) << c.at;

    // Sample 96000 is at 2 s, in the middle of the clip, so the start is refused and the guidance
    // appears as the notice.
    EXPECT_FALSE (standalone->beginStandaloneTake (int64_t { 96000 }, true));
    EXPECT_EQ (standalone->getProcessingNotice(), inside);
    standalone->setRecordOverExistingClips (true);
    EXPECT_EQ (standalone->getRecordGuidance (int64_t { 96000 }), "") << "overdub may replace the clip";
    EXPECT_EQ (test::makeProcessor (Wrapper::wrapperType_VST3)->getRecordGuidance (std::nullopt), "") << "plug-in takes need none";
}

TEST (RecordingTakes, AStandaloneTakeFromATimelinePositionToTheStopControl)
{
    test::TempHome home;
    TakeHost host (Wrapper::wrapperType_Standalone, 48000.0, 512);
    auto& p = *host.processor;
    ASSERT_TRUE (p.beginStandaloneTake (int64_t { 96000 }, true));
    EXPECT_TRUE (p.isCapturing());
    EXPECT_TRUE (p.isAuditionPlaying()) << "the transport runs with the take";
    // The play head reports a stopped host, yet the take records, because the standalone follows
    // its own transport. The position must move by 10 * 512 = 5120 samples.
    host.run (10, false);
    EXPECT_EQ (p.getTimelinePosition(), 96000 + 5120);
    // Acts as the stop control: it ends the take, stops the transport and finishes the file in one
    // call, without pumping messages.
    p.finalizePendingRecording();

    EXPECT_FALSE (p.isCapturing());
    EXPECT_FALSE (p.isAuditionPlaying());
    EXPECT_EQ (p.getRecordedLength(), 5120);
    ASSERT_TRUE (p.getCaptureEndPosition().has_value());
    EXPECT_EQ (*p.getCaptureEndPosition()->getTimeInSamples(), 96000 + 5120);
    const juce::File file (p.getUserRecordingFilePath());
    auto reader = openWav (file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 1u) << "standalone takes are mono";
    EXPECT_EQ (reader->lengthInSamples, 5120);
    expectSox (file, "1", "48000", "25-bit", "32-bit Floating Point PCM", 5120);
}

TEST (RecordingTakes, AStandaloneTakeThatFillsItsCapacityEndsOnTheAudioThread)
{
    test::TempHome home;
    TakeHost host (Wrapper::wrapperType_Standalone, 8000.0, 4000);
    auto& p = *host.processor;
    // One second at 8000 Hz gives a capacity of 8000 samples, which is two blocks of 4000. The
    // third block must add nothing.
    p.setProcessingLimits (limitsOf ("1"));
    ASSERT_TRUE (p.beginStandaloneTake (int64_t { 0 }, false));
    host.run (3, false);
    EXPECT_FALSE (p.isCapturing()) << "the audio thread stopped at the capacity";
    ASSERT_TRUE (host.finishByFinaliser());
    EXPECT_EQ (p.getRecordedLength(), 8000);
    EXPECT_TRUE (juce::File (p.getUserRecordingFilePath()).existsAsFile());
}

TEST (RecordingTakes, UploadRenderResamplesTheTakeToMono16BitAt44100)
{
    test::TempHome home;
    // The odd 17 samples make the resampled length fractional: 144017 * 44100 / 48000 = 132315.6,
    // so the upload must hold 132316 samples and rounding down would fail.
    const int n = 48000 * 3 + 17;
    juce::AudioBuffer<float> take (2, n);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            take.setSample (c, i, 0.5f * (float) std::sin (i * 0.01 + c));

    TakeHost host (Wrapper::wrapperType_VST3, 48000.0, 512);
    auto& p = *host.processor;
    ASSERT_TRUE (p.setCapturedAudio (take));
    juce::MemoryBlock upload;
    ASSERT_TRUE (p.renderUploadWav (upload));
    auto reader = openWav (upload);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    const auto expected = (juce::int64) std::ceil ((double) n * 44100.0 / 48000.0);
    EXPECT_EQ (reader->lengthInSamples, expected);
    const auto file = home.folder().getChildFile ("upload.wav");
    file.replaceWithData (upload.getData(), upload.getSize());
    expectSox (file, "1", "44100", "16-bit", "16-bit Signed Integer PCM", expected);

    // Timing drifts the take, except for the operations that keep it as it is.
    p.getParameterState().getParameter ("timing")->setValueNotifyingHost (
        p.getParameterState().getParameter ("timing")->convertTo0to1 (40.0f));
    juce::MemoryBlock timed, cleanOnly;
    ASSERT_TRUE (p.renderUploadWav (timed));
    EXPECT_NE (timed, upload);
    p.getClipState().setProcessingMode ("clean_only");
    ASSERT_TRUE (p.renderUploadWav (cleanOnly));
    // The comparison is byte for byte, so the timing value must have no effect in this mode and
    // the render must give the same bytes each time.
    EXPECT_EQ (cleanOnly, upload);

    // Without a take there is nothing to send.
    TakeHost empty (Wrapper::wrapperType_VST3, 48000.0, 512);
    juce::MemoryBlock none;
    EXPECT_FALSE (empty.processor->renderUploadWav (none));
    EXPECT_TRUE (none.isEmpty());
}

TEST (RecordingTakes, ProcessedWavIsDitheredToWithinOneStepAndRefusesNonFiniteAudio)
{
    test::TempHome home;
    TakeHost host (Wrapper::wrapperType_VST3, 48000.0, 512);
    auto& p = *host.processor;
    for (const float v : { 0.001f, -0.0004f, 0.0f })
    {
        juce::AudioBuffer<float> quiet (2, 20000);
        test::fill (quiet, v);
        p.setProcessedAudio (quiet);
        juce::MemoryBlock wav;
        ASSERT_TRUE (p.writeProcessedWav (wav, 48000.0f, true, true));
        auto reader = openWav (wav);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->bitsPerSample, 16u);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->lengthInSamples, 20000);
        // Only the first channel is read. The reader delivers integers aligned to the top of 32
        // bits, so dividing by 65536 gives back the 16-bit value exactly.
        std::vector<int> ints (20000);
        int* channels[] = { ints.data(), nullptr };
        ASSERT_TRUE (reader->readSamples (channels, 1, 0, 0, 20000));
        // The targets are 33 for 0.001 (32.768 rounded), -13 for -0.0004 (-13.1 rounded) and 0 for
        // silence.
        const auto target = std::lround (v * 32768.0);
        // A plain rounding of constant input would give the target everywhere. At least one sample
        // has to differ, for silence too.
        bool varies = false;
        for (const auto raw : ints)
        {
            const auto m = raw / 65536;
            ASSERT_LE (std::abs (m - target), 1) << v;
            varies = varies || m != target;
        }
        EXPECT_TRUE (varies) << "dither moves some samples by one step";
    }

    const juce::File written (p.writeRecordingFile (true));
    expectSox (written, "2", "48000", "16-bit", "16-bit Signed Integer PCM", 20000);

    juce::AudioBuffer<float> broken (1, 1000);
    broken.clear();
    // One NaN among 1000 samples is enough to refuse the whole result: no bytes are rendered and
    // the returned path is empty.
    broken.setSample (0, 500, std::numeric_limits<float>::quiet_NaN());
    p.setProcessedAudio (broken);
    juce::MemoryBlock wav;
    EXPECT_FALSE (p.writeProcessedWav (wav, 48000.0f, true, true));
    EXPECT_TRUE (wav.isEmpty());
    EXPECT_EQ (p.writeRecordingFile (true), "");
    EXPECT_FALSE (p.writeProcessedWav (wav, std::numeric_limits<float>::infinity(), true, true));
}

TEST (RecordingTakes, StartsAllocateNothingOnTheAudioThread)
{
    test::TempHome home;
    for (const bool spooled : { false, true })
    {
        TakeHost host (Wrapper::wrapperType_VST3, 48000.0, 512);
        auto& p = *host.processor;
        // At 48 kHz a limit of 60 stays in memory and "null" uses the spool, so both kinds of
        // start are measured.
        p.setProcessingLimits (limitsOf (spooled ? "null" : "60"));
        // Storage is set up here, outside the count, which is what lets the start below run
        // without touching the heap.
        ASSERT_TRUE (p.prepareTakeCapture());
        size_t heap = 0;
        {
            test::ScopedAllocationCount count;
            p.enableRecording (true, false);   // the prepared start, as the audio thread makes it
            heap = count.allocations() + count.deallocations();
        }
        EXPECT_EQ (heap, 0u) << spooled;
        EXPECT_EQ (p.hasActiveCaptureSpool(), spooled);
        // Paced so that the spool's writer can follow. The heap count must stay at zero for all
        // 200 blocks, not just for the start.
        host.runPaced (200, true);
        EXPECT_EQ (host.heapCalls, 0u) << spooled;
        host.run (1, false);
        p.finishRecordedTake();
        EXPECT_EQ (p.getRecordedLength(), 200 * 512);
    }
}

TEST (RecordingTakes, SecondaryInstancesStartWithoutATakeBuffer)
{
    auto secondary = test::makeProcessor (Wrapper::wrapperType_Undefined, true);
    EXPECT_EQ (secondary->getRecordBuffer().getNumSamples(), 0);
    auto primary = test::makeProcessor (Wrapper::wrapperType_VST3);
    EXPECT_EQ (primary->getRecordBuffer().getNumSamples(), AudioPluginAudioProcessor::recordBufferSamples);
    EXPECT_EQ (primary->getRecordBuffer().getNumChannels(), 2);

    // A rate change keeps a secondary's buffer at the size of its audio.
    secondary->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> clip (2, 48000);
    clip.clear();
    ASSERT_TRUE (secondary->setCapturedAudio (clip));
    secondary->prepareToPlay (96000.0, 512);
    // One second of audio stays one second: 48000 samples at 48 kHz become 96000 at 96 kHz.
    EXPECT_EQ (secondary->getRecordBuffer().getNumSamples(), 96000);
}

TEST (RecordingTakes, ANewClipResetsThePerClipState)
{
    auto p = test::makeProcessor (Wrapper::wrapperType_Standalone);
    auto* blend = p->getParameterState().getParameter ("blend");
    blend->setValueNotifyingHost (0.3f);
    p->setTimelinePosition (4800);
    p->setTimelinePlaying (true);
    // Neither edit is ended here, so the reset below runs while both are open.
    p->beginWorkspaceEdit ("Outer");
    p->beginWorkspaceEdit ("Inner");
    const auto before = p->getClipState().clipId();

    p->prepareForNewClip (false, true);   // the primary standalone keeps its playback when asked
    EXPECT_NE (p->getClipState().clipId(), before);
    EXPECT_FLOAT_EQ (blend->getValue(), 1.0f);
    EXPECT_TRUE (p->isAuditionPlaying());

    p->prepareForNewClip (false, false);
    // Without the request to keep playback, the transport stops and the position goes back to -1,
    // meaning none is set.
    EXPECT_FALSE (p->isAuditionPlaying());
    EXPECT_EQ (p->getTimelinePosition(), -1);
}

// Run under ThreadSanitizer: the audio thread spools while the writer flushes and the
// message thread finishes the take.
TEST (RecordingTakes, SpooledCaptureWhileTheWriterFlushesAndTheTakeIsFinished)
{
    test::TempHome home;
    TakeHost host (Wrapper::wrapperType_VST3, 48000.0, 1024);
    auto& p = *host.processor;
    p.setProcessingLimits (limitsOf ("null"));
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_TRUE (p.armCapture());
        // Set by this thread and read by the audio thread, hence atomic. Until the join, the host
        // object is used by the audio thread alone, while this thread calls only the processor.
        std::atomic<bool> stop { false };
        std::thread audio ([&] {
            int blocks = 0;
            while (! stop.load() && blocks < 300)
            {
                host.run (1, true);
                ++blocks;
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
            // Ends the take if it is still running, whether the loop left because of stop or after
            // 300 blocks.
            host.run (1, false);
        });
        // Summing the values makes real use of each read, so the level, length and peak strip are
        // read while the audio thread writes them.
        double seen = 0.0;
        for (int i = 0; i < 50 && ! p.isCaptureStopped(); ++i)
        {
            // Called by hand because this test does not pump messages. The loop runs at most 50
            // times, about 100 ms, so it may leave with the take still being recorded.
            p.runRecordingFinaliser();
            seen += p.getInputLevel() + (double) p.getRecordedLength() + p.getPeakStrip().point (0).top;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        p.finishRecordedTake();   // may end the take while the audio thread still plays
        stop = true;
        audio.join();
        // After the join no block can arrive, so this second call settles whatever the audio
        // thread left after the first. Only then are the end states below stable.
        p.finishRecordedTake();
        EXPECT_TRUE (std::isfinite (seen));
        EXPECT_FALSE (p.isCapturing());
        EXPECT_FALSE (p.hasActiveCaptureSpool());
        EXPECT_GT (p.getRecordedLength(), 0);
    }
}
} // namespace
} // namespace qorm
