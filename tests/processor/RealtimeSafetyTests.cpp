/*
 * Plays blocks through processors and checks that processBlock never uses the heap and that its
 * output stays finite and free of denormals. Driver plays the host: it prepares the processor,
 * feeds it a sine, moves the play head and gathers the results over several runs. Setup such as
 * starting auditions or replacing results happens between runs, outside the count, except in the
 * test that does it from a second thread on purpose. A take must be armed, run, stopped and
 * finished before a processed result can be laid over it.
 */
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <thread>

namespace qorm
{
namespace
{
using test::FakePlayHead;
using Wrapper = juce::AudioProcessor;

struct RealtimeCase
{
    double rate;
    int block;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of RealtimeCase.
// Without it, failures would show the case as raw bytes.
void PrintTo (const RealtimeCase& c, std::ostream* os) { *os << c.rate << " Hz, " << c.block << " samples"; }

// Test names may hold only letters, digits and underscores, and the cast to int keeps a decimal
// point out: 44100.0 and 64 give "44100Hz_64".
std::string caseName (const testing::TestParamInfo<RealtimeCase>& info)
{
    return std::to_string ((int) info.param.rate) + "Hz_" + std::to_string (info.param.block);
}

// Drives blocks through a processor and keeps the heap count of those calls only;
// everything a message thread would do happens between runs, outside the count.
struct Driver
{
    // The processor is borrowed and gets a pointer to this driver's play head, so the driver has
    // to stay in place while blocks run.
    AudioPluginAudioProcessor& processor;
    FakePlayHead head;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    double rate;
    // Moves on only while the transport plays. Tests set it directly to jump, usually back to 0.
    int64_t at = 0;
    size_t heapCalls = 0;
    bool clean = true;
    bool altered = false;   // some block came out different from its input
    // Carried from block to block, so the sine has no jump at block edges.
    double phase = 0.0;

    Driver (AudioPluginAudioProcessor& p, double sampleRate, int block) : processor (p), buffer (2, block), rate (sampleRate)
    {
        processor.setPlayHead (&head);
        processor.prepareToPlay (rate, block);
        // MIDI space is reserved here so that the buffer need not grow during a counted call.
        midi.ensureSize (64);
    }

    void run (int blocks, bool playing)
    {
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i, phase += 0.0627)
            {
                const auto v = 0.5f * (float) std::sin (phase);
                buffer.setSample (0, i, v);
                // The right channel is the exact negative of the left, which lets the check below
                // recognise untouched input without keeping a copy.
                buffer.setSample (1, i, -v);
            }
            head.play (at, rate, playing);
            {
                // The inner scope ends the count right after processBlock, so the sample checks
                // and the play head are not included.
                test::ScopedAllocationCount count;
                processor.processBlock (buffer, midi);
                heapCalls += count.allocations() + count.deallocations();
            }
            clean = clean && test::cleanSamples (buffer);
            // Untouched input keeps right equal to minus left and never exceeds 0.5. Breaking
            // either rule marks the run as altered, and the search then stops for good.
            for (int i = 0; i < buffer.getNumSamples() && ! altered; ++i)
                altered = buffer.getSample (1, i) != -buffer.getSample (0, i) || std::abs (buffer.getSample (0, i)) > 0.5f;
            if (playing)
                at += buffer.getNumSamples();
        }
    }

    // A plug-in take of that many blocks, armed, captured and finished as with a host;
    // the transport is then back at the clip's start.
    void captureTake (int blocks)
    {
        // A failed ASSERT here leaves only captureTake, and the calling test carries on.
        ASSERT_TRUE (processor.armCapture());
        run (blocks, true);
        // One block with the transport stopped lets the processor see the end of the take before
        // it is finished.
        run (1, false);
        processor.finishRecordedTake();
        ASSERT_GT (processor.getRecordedLength(), 0);
        at = 0;
    }
};

std::shared_ptr<juce::AudioBuffer<float>> tone (int length, float level)
{
    auto b = std::make_shared<juce::AudioBuffer<float>> (2, length);
    for (int i = 0; i < length; ++i)
        for (int c = 0; c < 2; ++c)
            b->setSample (c, i, level * (float) std::sin (i * 0.031 + c));
    return b;
}

class RealtimeSafety : public testing::TestWithParam<RealtimeCase>
{
protected:
    // Large blocks get fewer rounds to limit the work: 1000 blocks of 4096 are already 4,096,000
    // samples, about 93 seconds at 44.1 kHz.
    int blocks() const { return GetParam().block >= 4096 ? 1000 : 2000; }
};

TEST_P (RealtimeSafety, PluginCaptureClipPlaybackWithBlendAndAuditionNeverTouchTheHeap)
{
    const auto [rate, block] = GetParam();
    auto p = test::makeProcessor (Wrapper::wrapperType_Undefined);
    Driver d (*p, rate, block);

    ASSERT_TRUE (p->armCapture());
    d.run (blocks(), true);                        // capture
    d.run (4, false);                              // host stops: take ends
    p->finishRecordedTake();
    ASSERT_GT (p->getRecordedLength(), 0);

    // The cap of 4,194,304 samples lies just above the longest take here, 1000 * 4096 = 4,096,000,
    // so the result covers the whole take.
    p->setProcessedAudio (*tone ((int) std::min<int64_t> (p->getRecordedLength(), 1 << 22), 0.4f));
    p->getParameterState().getParameter ("blend")->setValueNotifyingHost (0.5f);
    d.at = 0;
    // Cleared so that only clip playback can set it. This proves that the processed result was
    // really heard and the heap check did not run on plain pass-through.
    d.altered = false;
    d.run (blocks(), true);                        // clip playback, blend ramping then held
    EXPECT_TRUE (d.altered);

    ASSERT_TRUE (p->getAuditionBus().start (p->getInstanceKey(), "preview", tone ((int) rate * 2, 0.3f), rate, 0.8f, 0.0, true));
    p->setOwnAuditionActive (true);
    d.run (blocks() / 2, true);                    // audition takes over the output

    EXPECT_EQ (d.heapCalls, 0u);
    EXPECT_TRUE (d.clean);
}

TEST_P (RealtimeSafety, StandaloneRecordingTimelineAndSingleClipNeverTouchTheHeap)
{
    const auto [rate, block] = GetParam();
    auto primary = test::makeProcessor (Wrapper::wrapperType_Standalone);
    Driver d (*primary, rate, block);
    primary->enableRecording (true, false);
    // The host transport stays stopped throughout this test: recording and playback are driven by
    // the processor's own switches, not by the play head.
    d.run (blocks() / 2, false);                   // standalone take
    primary->enableRecording (false, false);
    primary->setGlobalTuning ({ 0.0f, 0, "chromatic" });   // plays without waiting for tuned audio
    primary->setTimelinePosition (0);
    ASSERT_TRUE (primary->setTimelinePlaying (true));
    d.run (blocks() / 2, false);                   // timeline playback
    ASSERT_TRUE (primary->getAuditionBus().start (primary->getInstanceKey(), "demo", tone ((int) rate, 0.3f), rate, 1.0f, 0.0, true));
    primary->setOwnAuditionActive (true);
    d.run (blocks() / 4, false);

    auto clip = test::makeProcessor (Wrapper::wrapperType_Standalone, true);
    Driver c (*clip, rate, block);
    // The clip lasts a quarter of blocks() and each pass runs half, so the second half of a pass
    // lies beyond the end. With blocks of 512 that is 500 blocks of clip and 500 after it.
    const auto clipLength = block * (blocks() / 4);
    ASSERT_TRUE (clip->setCapturedAudio (*tone (clipLength, 0.3f)));
    clip->setProcessedAudio (*tone (clipLength, 0.4f));
    clip->getParameterState().getParameter ("blend")->setValueNotifyingHost (0.5f);
    // The second pass checks that a clip which has reached its end can start again from 0 without
    // using the heap.
    for (int pass = 0; pass < 2; ++pass)
    {
        clip->setTimelinePosition (0);
        ASSERT_TRUE (clip->setTimelinePlaying (true));
        c.run (blocks() / 2, false);               // plays the clip to its end, then silence
    }

    EXPECT_EQ (d.heapCalls + c.heapCalls, 0u);
    EXPECT_TRUE (d.clean && c.clean);
}

INSTANTIATE_TEST_SUITE_P (, RealtimeSafety,
                          testing::Values (RealtimeCase { 44100.0, 1 }, RealtimeCase { 44100.0, 64 }, RealtimeCase { 44100.0, 512 },
                                           RealtimeCase { 44100.0, 4096 }, RealtimeCase { 48000.0, 1 }, RealtimeCase { 48000.0, 64 },
                                           RealtimeCase { 48000.0, 512 }, RealtimeCase { 48000.0, 4096 }, RealtimeCase { 96000.0, 1 },
                                           RealtimeCase { 96000.0, 64 }, RealtimeCase { 96000.0, 512 }, RealtimeCase { 96000.0, 4096 }),
                          caseName);

// What hosts and plug-in validators do to a plug-in.
TEST (PluginConformance, RandomParameterValuesWhileProcessingKeepTheOutputClean)
{
    auto p = test::makeProcessor (Wrapper::wrapperType_Undefined);
    Driver d (*p, 48000.0, 256);
    d.captureTake (200);
    p->setProcessedAudio (*tone ((int) p->getRecordedLength(), 0.9f));

    // The fixed seed gives the same values on each run, so a failure can be repeated.
    juce::Random random (1234);
    for (int round = 0; round < 400; ++round)
    {
        for (auto* parameter : p->getParameters())
            parameter->setValueNotifyingHost (random.nextFloat());
        d.run (1, true);
        // Jumps back after every 50 blocks. The take has 200, so playback stays inside the clip
        // and keeps hearing the blend.
        if (round % 50 == 49)
            d.at = 0;
    }
    EXPECT_TRUE (d.clean);
    EXPECT_EQ (d.heapCalls, 0u);
}

TEST (PluginConformance, ANonFiniteBlendFromTheHostOrASavedStateNeverReachesTheAudio)
{
    auto p = test::makeProcessor (Wrapper::wrapperType_Undefined);
    Driver d (*p, 48000.0, 256);
    d.captureTake (100);
    p->setProcessedAudio (*tone ((int) p->getRecordedLength(), 0.5f));
    auto* blend = p->getParameterState().getParameter ("blend");
    // A usable value must be in place before the NaN arrives, as this is the one that playback is
    // expected to keep.
    blend->setValueNotifyingHost (0.5f);

    juce::XmlElement corrupt ("savedParams");
    auto* entry = corrupt.createNewChildElement ("PARAM");
    entry->setAttribute ("id", "blend");
    entry->setAttribute ("value", "nan");
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (corrupt, state);

    blend->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ (p->getPlaybackBlend(), 0.5f) << "the host's NaN keeps the last usable blend";
    d.at = 0;
    d.run (50, true);
    EXPECT_TRUE (d.clean);

    // A saved NaN restores as full blend.
    p->setStateInformation (state.getData(), (int) state.getSize());
    // 1 is also the default of the blend parameter, so an unreadable value ends up where a new
    // instance starts.
    EXPECT_FLOAT_EQ (blend->getValue(), 1.0f);
    p->setProcessedAudio (*tone ((int) p->getRecordedLength() + 1000, 0.5f));
    EXPECT_FLOAT_EQ (p->getPlaybackBlend(), 1.0f);
    d.at = 0;
    d.run (50, true);
    EXPECT_TRUE (d.clean);
}

// The message thread swaps results, moves the blend and drives auditions while the
// audio thread plays the clip: every value they share must be an atomic or handed
// over (run under ThreadSanitizer to see a plain shared field).
TEST (PluginConformance, MessageThreadWorkWhileBlocksRun)
{
    auto p = test::makeProcessor (Wrapper::wrapperType_Undefined);
    Driver d (*p, 48000.0, 128);
    d.captureTake (100);
    const auto take = (int) p->getRecordedLength();

    std::atomic<bool> done { false };
    std::thread audio ([&] {
        while (! done.load())
        {
            // run adds another 128 itself, so each round moves 256 and every block is a jump. With
            // a take of 12,800 samples the positions go 128, 384 and so on up to 12,672, then wrap
            // to 128.
            d.at = (d.at + 128) % take;
            d.run (1, true);
        }
    });

    auto* blend = p->getParameterState().getParameter ("blend");
    juce::Random random (99);
    double seen = 0.0;
    for (int round = 0; round < 300; ++round)
    {
        // The length changes from round to round, by up to 63 samples, so the audio thread meets
        // results of different sizes.
        p->setProcessedAudio (*tone (take - round % 64, 0.4f));
        blend->setValueNotifyingHost (random.nextFloat());
        const bool audition = round % 3 == 0;
        if (audition)
            p->getAuditionBus().start (p->getInstanceKey(), "demo", tone (2048, 0.2f), 48000.0, 1.0f, 0.0, true);
        p->setOwnAuditionActive (audition);
        // Reads the shared values while blocks run. Summing them keeps the reads in use, and one
        // that is not finite would spoil the sum for good.
        seen += p->getPlaybackBlend() + p->getInputLevel() + p->getAuditionPlayPosition();
        seen += (double) p->getAuditionBus().getStatus (p->getInstanceKey())["positionSeconds"];
        if (const auto snapshot = p->getHostTimelineState().read())
            seen += (double) snapshot->timeInSamples;
    }
    done = true;
    // The driver belongs to the audio thread until this join, so its fields are read only
    // afterwards.
    audio.join();
    EXPECT_TRUE (std::isfinite (seen));
    EXPECT_TRUE (d.clean);
    // This thread allocates all through the loop above, so the zero holds only because the count
    // covers the audio thread alone.
    EXPECT_EQ (d.heapCalls, 0u);
}

TEST (PluginConformance, PreparesAgainAtAnotherRateAndBlockSize)
{
    auto p = test::makeProcessor (Wrapper::wrapperType_VST3);
    Driver first (*p, 44100.0, 512);
    ASSERT_TRUE (p->armCapture());
    first.run (20, true);
    // Released while capture is still armed and running, so preparing again must also cope with an
    // interrupted take. The second driver then puts its own play head in place.
    p->releaseResources();
    Driver second (*p, 96000.0, 128);
    second.run (50, true);
    EXPECT_EQ (p->getCurrentSampleRate(), 96000.0);
    EXPECT_TRUE (first.clean && second.clean);
    EXPECT_EQ (second.heapCalls, 0u);
}

TEST (PluginConformance, BlocksLargerThanPreparedAreHandled)
{
    auto p = test::makeProcessor (Wrapper::wrapperType_Undefined);
    Driver d (*p, 48000.0, 64);
    ASSERT_TRUE (p->armCapture());
    // The processor was prepared for 64 samples and now gets 8192 at once, 128 times as many. The
    // buffer is resized before the runs, so this allocation is not counted.
    d.buffer.setSize (2, 8192);
    d.run (10, true);
    d.run (1, false);
    p->finishRecordedTake();
    p->setProcessedAudio (*tone ((int) p->getRecordedLength(), 0.5f));
    p->getParameterState().getParameter ("blend")->setValueNotifyingHost (0.5f);
    d.at = 0;
    d.run (10, true);
    // All ten large blocks must be in the take in full, 81,920 samples, while the stopped block
    // adds nothing.
    EXPECT_EQ (p->getRecordedLength(), 10 * 8192);
    EXPECT_TRUE (d.clean);
    EXPECT_EQ (d.heapCalls, 0u);
}
} // namespace
} // namespace qorm
