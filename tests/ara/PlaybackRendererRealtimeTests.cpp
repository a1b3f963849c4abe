#include "ara/AraResampledAudioReader.h"
#include "ara/plugin/YourEditorRenderer.h"
#include "processor/WorkspaceAuditionBus.h"
#include "tests/ara/RenderSong.h"
#include "tests/ara/SampleThreadLatch.h"
#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

namespace qorm::test
{
namespace
{
// The verse's result as one value throughout, so each plan shows in the output.
std::shared_ptr<AraArchivedClip> plantConstant (RenderSong& song, float processedValue, float blend = 1.0f)
{
    return song.plant ("Verse", constantBuffer (2, 48000, 0.25f), constantBuffer (2, 36000, processedValue), RenderSong::rate, 0.5, blend);
}

// A song whose track also has an editor instance playing an audition.
struct AuditionSong : RenderSong
{
    AraHostInstance& editorInstance = doc.addInstance (&track, ARA::kARAEditorRendererRole, "Editor");
    std::shared_ptr<WorkspaceAuditionBus> bus = controller.getDocumentShares().auditionBus;

    AuditionSong()
    {
        insert.prepare (rate, 512);
        editorInstance.prepare (rate, 512);
        auto item = std::make_shared<juce::AudioBuffer<float>> (constantBuffer (2, 20 * 48000, 0.01f));
        EXPECT_TRUE (bus->start (1, "demo", item, rate, 1.0f, 0.0, true));
    }

    YourEditorRenderer& editorRenderer() { return *processorOf (editorInstance).getEditorRenderer<YourEditorRenderer>(); }
};

// The host's audio thread as both renderers see it: preallocated buffers and a fixed
// position inside the verse's result, block after block until told to stop.
struct AudioThreadLoop
{
    AuditionSong& song;
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::vector<float> heard;   // one output sample per block, while it has room
    size_t allocations = 0, frees = 0;

    explicit AudioThreadLoop (AuditionSong& s) : song (s) { heard.reserve (200000); }

    void run (int maximumBlocks = std::numeric_limits<int>::max())
    {
        auto& playback = song.renderer();
        auto& editor = song.editorRenderer();
        juce::AudioBuffer<float> buffer (2, 512);
        const auto position = hostPositionAt (70000);
        const ScopedAllocationCount count;
        while (! stop.load() && blocks.load() < maximumBlocks)
        {
            playback.processBlock (buffer, Realtime::yes, position);
            editor.processBlock (buffer, Realtime::yes, position);
            if (heard.size() < heard.capacity())
                heard.push_back (buffer.getSample (0, 100));
            ++blocks;
        }
        allocations = count.allocations();
        frees = count.deallocations();
    }
};

// New plans arrive while the audio thread renders; it takes each without touching the
// heap, and the plans it gives back are freed on the writer's side.
TEST (PlaybackRendererRealtime, NeitherRendererAllocatesOrFreesWhilePlansChange)
{
    AuditionSong song;
    AudioThreadLoop loop (song);
    std::thread audio ([&loop] { loop.run(); });

    for (int i = 0; i < 30; ++i)
    {
        plantConstant (song, 0.1f + 0.02f * (float) i);
        const auto seen = loop.blocks.load();
        while (loop.blocks.load() < seen + 3)
            std::this_thread::yield();
    }
    loop.stop.store (true);
    audio.join();

    EXPECT_EQ (loop.allocations, 0u);
    EXPECT_EQ (loop.frees, 0u);
    const std::set<float> distinct (loop.heard.begin(), loop.heard.end());
    EXPECT_GE (distinct.size(), 20u) << "the audio thread took the new plans";
    song.expectNoViolation();
}

// The audio thread never waits for the document: with its write side held elsewhere,
// every block returns.
TEST (PlaybackRendererRealtime, BlocksReturnWhileTheDocumentLockIsHeld)
{
    AuditionSong song;
    plantConstant (song, 0.5f);
    pumpMessagesFor (20);

    std::promise<void> held;
    juce::WaitableEvent release;
    std::thread holder ([&]
    {
        const juce::ScopedWriteLock lock (song.controller.getDocumentLock());
        held.set_value();
        release.wait();
    });
    held.get_future().wait();

    AudioThreadLoop loop (song);
    auto rendering = std::async (std::launch::async, [&loop] { loop.run (200); });
    const auto finished = rendering.wait_for (std::chrono::seconds (30)) == std::future_status::ready;
    release.signal();
    holder.join();
    ASSERT_TRUE (finished) << "a block waited for the document lock";
    EXPECT_EQ (loop.blocks.load(), 200);
    EXPECT_NEAR (loop.heard.front(), 0.5f + 0.01f, 1.0e-6f);   // the result and the audition, once each
}

// A new rate rebuilds every reader and resamples every result; until the new plan is
// published the old one keeps playing.
TEST (PlaybackRendererRateChange, ReadersAndResultsAreRemadeWhileTheOldPlanPlays)
{
    RenderSong song;
    song.insert.prepare (RenderSong::rate, 512);
    plantConstant (song, 0.5f);
    pumpMessagesFor (20);
    auto& renderer = song.renderer();
    const auto* source = plugInSourceNamed (song.doc, "Take");
    const auto* verse = song.region ("Verse");

    const auto oldReader = renderer.readerFor (source);
    const auto oldResult = renderer.renderedResultFor (verse);
    ASSERT_NE (oldReader, nullptr);
    ASSERT_NE (oldResult, nullptr);
    EXPECT_EQ (dynamic_cast<AraResampledAudioReader*> (&oldReader->getReader()), nullptr) << "equal rates convert nothing";
    const auto before = song.renderHere (70000, 512, 512);

    SampleThreadLatch latch;
    latch.holdUntilEntered (*renderer.getSampleThread());
    std::thread preparing ([&] { renderer.prepareToPlay (44100.0, 512, 2, juce::AudioProcessor::singlePrecision); });
    while (renderer.getSampleThread()->getNumClients() < 2)
        std::this_thread::yield();
    const auto during = song.renderHere (70000, 512, 512);
    latch.release.signal();
    preparing.join();

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (during.audio.getSample (c, i), before.audio.getSample (c, i)) << "the old plan played on";

    const auto newReader = renderer.readerFor (source);
    ASSERT_NE (newReader, nullptr);
    EXPECT_NE (newReader, oldReader);
    const auto* converting = dynamic_cast<AraResampledAudioReader*> (&newReader->getReader());
    ASSERT_NE (converting, nullptr);
    EXPECT_EQ (converting->sampleRate, 44100.0);
    EXPECT_TRUE (newReader->isValid());

    const auto newResult = renderer.renderedResultFor (verse);
    ASSERT_NE (newResult, nullptr);
    EXPECT_NE (newResult, oldResult);
    EXPECT_EQ (newResult->sampleRate, 44100.0);
    EXPECT_EQ (newResult->processed.getNumSamples(), 33075);
    EXPECT_EQ (newResult->unprocessed.getNumSamples(), 44100);

    // The verse now starts at 1 s of 44.1 kHz, its result well inside it.
    const auto after = song.renderHere (44100 - 256, 512 + 10000, 512);
    EXPECT_EQ (after.audio.getMagnitude (0, 256), 0.0f);
    EXPECT_NEAR (after.audio.getSample (0, 256 + 5000), 0.5f, 1.0e-3f);
    song.insert.release();
    song.expectNoViolation();
}

// Run under ThreadSanitizer: the message thread rebuilds plans from record changes,
// moves and blend changes while the audio thread renders.
TEST (PlaybackRendererThreads, PlansAreRebuiltWhileTheAudioThreadRenders)
{
    AuditionSong song;
    AudioThreadLoop loop (song);
    std::thread audio ([&loop] { loop.run(); });

    for (int round = 0; round < 20; ++round)
    {
        auto clip = plantConstant (song, 0.3f, 0.5f);
        clip->blend.store (0.8f);
        clip->renderPending.store (round % 2 == 0);
        song.doc.move (song.verse, 1.0 + 0.01 * (round % 3));
        pumpMessagesFor (2);
    }
    loop.stop.store (true);
    audio.join();
    EXPECT_GT (loop.blocks.load(), 0);
    song.expectNoViolation();
}

// A host read that fails while preparing leaves the region silent and the blocks
// failing; the next document change prepares it again.
TEST (PlaybackRendererFailures, AFailedLoadIsRetriedAtTheNextDocumentChange)
{
    RenderSong song;
    const ExpectedRegion verse { &song.takeAudio(), RenderSong::verseStart, RenderSong::verseEnd, RenderSong::verseSourceOffset };
    song.doc.setReadsFail (song.take, true);
    song.insert.prepare (RenderSong::rate, 512);
    const auto failing = song.render (60000, 1024, 512);
    EXPECT_FALSE (failing.allTrue);
    EXPECT_EQ (failing.audio.getMagnitude (0, 1024), 0.0f);

    song.doc.setReadsFail (song.take, false);
    song.doc.updateContent (song.take, true);   // other content; the samples stay
    const auto* source = plugInSourceNamed (song.doc, "Take");
    ASSERT_TRUE (pumpMessagesUntil ([&]
    {
        const auto reader = song.renderer().readerFor (source);
        return reader != nullptr && reader->isValid();
    }));
    const auto recovered = song.render (60000, 1024, 512);
    EXPECT_EQ (verse.worstDifference (recovered.audio, 60000), 0.0f);
    song.expectNoViolation();
}
} // namespace
} // namespace qorm::test
