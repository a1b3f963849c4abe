/*
 * Tests how a processor comes to own a clip timeline and how that timeline sounds in processBlock.
 * The first group checks which kinds of instance get one, at what moment, and that it draws on the
 * processor's tuning, undo history and sample rate. The second sends audio blocks through a
 * plug-in or standalone instance. Its tests share an order: make the timeline, add clips, rebuild
 * the playback plan, then play blocks.
 */
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/timeline/FakeTimelineProcessor.h"

#include <gtest/gtest.h>

#include <functional>

namespace qorm
{
namespace
{
using test::FakePlayHead;
using test::fill;
using test::makeProcessor;
using test::PluginHost;
using Wrapper = juce::AudioProcessor;

// A placed stereo clip of constant audio.
TimelineClip& addClip (CapturedClipTimeline& timeline, double start, double duration, double rate, float original,
                       std::optional<float> processed, float blend = 1.0f)
{
    // Rounds up so that a fractional last sample is still covered; 0.5 s at 48000 gives 24000.
    // Both buffers get the same length, and a clip without a result passes null as its processed
    // audio.
    const auto length = (int) std::ceil (duration * rate);
    return test::placeClip (timeline, start, duration, test::constantAudio (2, length, original),
                            processed.has_value() ? test::constantAudio (2, length, *processed) : nullptr, blend, rate);
}

// One row of the instance matrix: how to build the processor and whether it should end up with a
// timeline. secondary goes to makeProcessor, while timelineClip is set on the finished object
// before prepareToPlay.
struct Kind
{
    const char* name;
    Wrapper::WrapperType wrapper;
    bool secondary, timelineClip, hasTimeline;
};

// A row with either flag set expects no timeline. Both flags are tried with standalone and VST3,
// two wrappers that do get one when the flags are false, so the flags outrank the wrapper.
const Kind kinds[] = {
    { "standalone", Wrapper::wrapperType_Standalone, false, false, true },
    { "VST3", Wrapper::wrapperType_VST3, false, false, true },
    { "AAX", Wrapper::wrapperType_AAX, false, false, true },
    { "AUv3", Wrapper::wrapperType_AudioUnitv3, false, false, true },
    { "undefined wrapper", Wrapper::wrapperType_Undefined, false, false, false },
    { "secondary", Wrapper::wrapperType_Standalone, true, false, false },
    { "secondary VST3", Wrapper::wrapperType_VST3, true, false, false },
    { "timeline clip", Wrapper::wrapperType_Standalone, false, true, false },
    { "timeline clip VST3", Wrapper::wrapperType_VST3, false, true, false },
};

TEST (TimelineModelInstances, InteractiveInstancesMakeTheirTimelineOnFirstUseOnly)
{
    struct Trigger
    {
        const char* name;
        std::function<void (AudioPluginAudioProcessor&)> use;
    };
    // Each trigger runs on a fresh processor of each kind, 9 x 4 = 36 cases, so no case profits
    // from a timeline made by another.
    const Trigger triggers[] = {
        { "state saved", [] (AudioPluginAudioProcessor& p) { juce::MemoryBlock block; p.getStateInformation (block); } },
        { "state restored", [] (AudioPluginAudioProcessor& p) {
              juce::MemoryBlock block;
              // The state comes from the undefined wrapper, a kind that has no timeline, so the
              // restore must make one without finding clips in the saved data.
              makeProcessor (Wrapper::wrapperType_Undefined)->getStateInformation (block);
              p.setStateInformation (block.getData(), (int) block.getSize());
          } },
        { "take prepared", [] (AudioPluginAudioProcessor& p) { p.prepareTakeCapture(); } },
        { "asked for", [] (AudioPluginAudioProcessor& p) { p.ensureCapturedClipTimeline(); } },
    };

    for (const auto& kind : kinds)
        for (const auto& trigger : triggers)
        {
            SCOPED_TRACE (juce::String (kind.name) + ", " + trigger.name);
            auto p = makeProcessor (kind.wrapper, kind.secondary);
            p->setTimelineClip (kind.timelineClip);
            FakePlayHead head;
            p->setPlayHead (&head);
            p->prepareToPlay (48000.0, 256);

            // Blocks never make one: the audio thread only uses what exists.
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            head.play (0, 48000.0);
            fill (buffer, 0.1f);
            p->processBlock (buffer, midi);
            EXPECT_EQ (p->getCapturedClipTimeline(), nullptr);

            trigger.use (*p);
            // For kinds without a timeline the same trigger must leave the pointer null: asking is
            // allowed there and yields nothing.
            EXPECT_EQ (p->getCapturedClipTimeline() != nullptr, kind.hasTimeline);
            EXPECT_EQ (p->usesClipTimeline(), kind.hasTimeline);

            // The same one on every later use.
            const auto* made = p->getCapturedClipTimeline();
            p->ensureCapturedClipTimeline();
            EXPECT_EQ (p->getCapturedClipTimeline(), made);
        }
}

TEST (TimelineModelInstances, TheTimelineWorksWithItsProcessorsHistoryTuningAndRate)
{
    auto p = makeProcessor (Wrapper::wrapperType_Standalone);
    p->prepareToPlay (48000.0, 512);
    p->ensureCapturedClipTimeline();
    auto& timeline = *p->getCapturedClipTimeline();

    // The tuning changes after the timeline was made, so the match below cannot come from a copy
    // taken at creation.
    p->setGlobalTuning ({ 0.8f, 7, "maj" });
    auto& clip = addClip (timeline, 1.0, 0.5, 48000.0, 0.2f, std::nullopt);
    EXPECT_EQ (timeline.effectiveTuning (clip), SourceTuningSettings (0.8f, 7, "maj"));

    // A hidden clip named by the processor's undo history survives pruning until the entry goes.
    clip.hidden = clip.transient = true;
    juce::Array<juce::var> ids;
    ids.add (clip.id);
    WorkspaceHistoryEntry entry;
    entry.kind = WorkspaceUndoHistory::clipList;
    entry.before = ids;
    entry.after = juce::Array<juce::var>();
    // The entry leads from a list holding the clip to an empty one, as a removal would. Being
    // named in before alone is enough to keep the clip.
    p->getUndoHistory()->record (std::move (entry));
    timeline.pruneRemovableClips();
    EXPECT_EQ (timeline.getClips().size(), 1u);
    p->getUndoHistory()->clear();
    // Nothing names the clip now and it leaves the list, so the reference clip must not be used
    // past this point.
    timeline.pruneRemovableClips();
    EXPECT_TRUE (timeline.getClips().empty());

    // Positions are counted at the device rate.
    addClip (timeline, 1.0, 0.5, 48000.0, 0.2f, std::nullopt);
    timeline.rebuildPlaybackPlan();
    // The clip ends at 1.0 + 0.5 s, and 1.5 x 48000 = 72000.
    EXPECT_EQ (timeline.getPlayback().timelineEndSample.load(), 72000);
}

TEST (TimelinePlaybackAudioPath, APluginLaysItsClipsOverTheInputAtTheHostPlayhead)
{
    PluginHost host (Wrapper::wrapperType_VST3, 44100.0, 512);
    host.processor->ensureCapturedClipTimeline();
    auto& clip = addClip (host.timeline(), 1.0, 1.0, 44100.0, 0.2f, -0.5f);
    host.timeline().rebuildPlaybackPlan();

    // The clip covers samples 44100 to 88199. The block at 40000 ends at 40511 and passes its
    // input on, while the one at 60000 lies wholly inside.
    EXPECT_EQ (host.block (40000, 0.9f, 512).getSample (0, 100), 0.9f) << "before the clip";
    EXPECT_EQ (host.block (60000, 0.9f, 512).getSample (1, 100), -0.5f) << "inside it, blend 1";
    EXPECT_EQ (host.block (60000, 0.9f, 512, false).getSample (0, 100), 0.9f) << "a stopped host hears its input";

    host.processor->setNonRealtime (true);
    // The last argument still says stopped, so the step from 0.9 to -0.5 comes from the
    // non-realtime flag alone. It is cleared again because the later blocks test realtime
    // playback.
    EXPECT_EQ (host.block (60000, 0.9f, 512, false).getSample (0, 100), -0.5f) << "offline renders every block";
    host.processor->setNonRealtime (false);

    // The current clip follows the processor's live blend, which needs a result in the processor.
    // Without a result held by the processor the live blend is 0: the clip ramps out.
    host.timeline().setCurrentClip (&clip);
    host.timeline().rebuildPlaybackPlan();
    const auto out = host.block (61000, 0.9f, 1024);
    // Sample 0 still carries the old blend, hence a negative value. The ramp takes 0.020 x 44100 =
    // 882 samples, so index 881 is its last and must equal the input exactly.
    EXPECT_LT (out.getSample (0, 0), 0.0f);
    EXPECT_EQ (out.getSample (0, 881), 0.9f) << "20 ms at 44.1 kHz";

    juce::AudioBuffer<float> result (2, 44100);
    fill (result, -0.5f);
    // The result is as long as the clip, one second. It raises the live blend, so the next block
    // ramps the other way: near the input at sample 0, exactly -0.5 by 881.
    host.processor->setProcessedAudio (std::move (result));
    const auto in = host.block (62100, 0.9f, 1024);
    EXPECT_GT (in.getSample (0, 0), 0.1f);
    EXPECT_EQ (in.getSample (0, 881), -0.5f);
    EXPECT_EQ (in.getSample (1, 1000), -0.5f);
}

TEST (TimelinePlaybackAudioPath, TheStandaloneTransportPlaysTheTimeline)
{
    PluginHost host (Wrapper::wrapperType_Standalone, 48000.0, 512);
    host.processor->ensureCapturedClipTimeline();
    addClip (host.timeline(), 0.0, 0.5, 48000.0, 0.4f, std::nullopt);
    host.timeline().rebuildPlaybackPlan();
    host.processor->setGlobalTuning ({ 0.0f, 0, "chromatic" });   // the hand-made clip has no tuned audio
    host.processor->setTimelinePosition (0);
    ASSERT_TRUE (host.processor->setTimelinePlaying (true));

    // The head is stopped and the input silent, so any sound here comes from the processor's own
    // transport, scaled by the master volume.
    const auto out = host.block (0, 0.0f, 512, false);
    EXPECT_NEAR (out.getSample (0, 0), 0.4f * host.processor->getMasterVolume(), 1.0e-6f) << "a clip at 0 has no fade-in";
    EXPECT_NEAR (out.getSample (1, 511), 0.4f * host.processor->getMasterVolume(), 1.0e-6f);
    EXPECT_EQ (host.processor->getTimelinePosition(), 512);
}

TEST (TimelinePlaybackAudioPath, BlocksWithTimelineClipsNeverTouchTheHeap)
{
    for (const auto wrapper : { Wrapper::wrapperType_VST3, Wrapper::wrapperType_Standalone })
    {
        SCOPED_TRACE (wrapper == Wrapper::wrapperType_VST3 ? "plug-in" : "standalone");
        PluginHost host (wrapper, 48000.0, 256);
        host.processor->ensureCapturedClipTimeline();
        // Eight quarter-second clips lie end to end from 0 to 2 s, so the 96000 samples played
        // below cross seven joins. Clip 4, for example, starts at 1.0 s with levels 0.4 and -0.4
        // and blend 0.5.
        for (int i = 0; i < 8; ++i)
            addClip (host.timeline(), 0.25 * i, 0.25, 48000.0, 0.1f * (float) i, -0.1f * (float) i, 0.125f * (float) i);
        host.timeline().setCurrentClip (host.timeline().getClips()[3].get());
        host.timeline().rebuildPlaybackPlan();
        host.processor->setGlobalTuning ({ 0.0f, 0, "chromatic" });
        host.processor->setTimelinePosition (0);
        // A plug-in refuses to start a transport of its own and follows the host's head instead.
        EXPECT_EQ (host.processor->setTimelinePlaying (true), wrapper == Wrapper::wrapperType_Standalone);

        size_t heapCalls = 0;
        for (int64_t at = 0; at < 96000; at += 256)
        {
            if (at == 48000)
            {
                host.timeline().getClips()[5]->blend = 1.0f;
                host.timeline().rebuildPlaybackPlan();
            }
            host.head.play (at, 48000.0, true);
            juce::AudioBuffer<float> buffer (2, 256);
            fill (buffer, 0.3f);
            // Counting starts after the buffer is allocated and is read before it is freed, which
            // keeps the test's own memory use out of the total. Frees count too, since they can
            // also block an audio thread.
            const test::ScopedAllocationCount count;
            host.processor->processBlock (buffer, host.midi);
            heapCalls += count.allocations() + count.deallocations();
        }
        EXPECT_EQ (heapCalls, 0u);
    }
}
} // namespace
} // namespace qorm
