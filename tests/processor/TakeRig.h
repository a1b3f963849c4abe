#pragma once

#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempHome.h"

#include <functional>

namespace qorm::test
{
// A processor recording takes as its host or its own transport drives it: plug-in takes
// are armed and start with the host's next playing block, getQORM takes start where the
// transport stands. The message thread's part runs between blocks.
struct TakeRig
{
    test::TempHome home;
    std::unique_ptr<AudioPluginAudioProcessor> processor;
    test::FakePlayHead head;
    juce::MidiBuffer midi;
    const bool standalone;
    const double deviceRate;
    size_t heapCalls = 0;

    static constexpr double rate = 44100.0;
    static constexpr int blockLength = 441;

    explicit TakeRig (juce::AudioProcessor::WrapperType type, double sampleRate = rate)
        : processor (test::makeProcessor (type)), standalone (type == juce::AudioProcessor::wrapperType_Standalone),
          deviceRate (sampleRate)
    {
        processor->setPlayHead (&head);
        processor->prepareToPlay (deviceRate, blockLength);
        processor->ensureCapturedClipTimeline();
    }

    CapturedClipTimeline& timeline() { return *processor->getCapturedClipTimeline(); }

    // A take from the sample position for at most the given number of blocks of one
    // input value; returns the samples it kept.
    int64_t record (int64_t from, int blocks, float value)
    {
        return record (from, blocks, [value] (int64_t) { return value; });
    }

    // The same with an input that changes: the value of each sample by its index in the take.
    int64_t record (int64_t from, int blocks, const std::function<float (int64_t)>& input)
    {
        auto& p = *processor;
        if (standalone ? ! p.beginStandaloneTake (from, false) : ! p.armCapture())
            return -1;
        juce::AudioBuffer<float> buffer (2, blockLength);
        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < blockLength; ++i)
                    buffer.setSample (c, i, input ((int64_t) b * blockLength + i));
            head.play (from + b * blockLength, deviceRate, true);
            const test::ScopedAllocationCount count;
            p.processBlock (buffer, midi);
            heapCalls += count.allocations() + count.deallocations();
            if (! p.isCapturing())
                break;
        }
        const auto kept = p.getRecordedLength();
        if (standalone)
        {
            p.finalizePendingRecording();
        }
        else
        {
            head.play (from + blocks * blockLength, deviceRate, false);   // the host stops
            p.processBlock (buffer, midi);
            p.runRecordingFinaliser();
        }
        return kept;
    }

    TimelineClip* clip (const juce::String& id) { return timeline().findClip (id); }

    // Rounds of the tuning coordination until the current clip may be processed.
    bool tuneCurrentClip()
    {
        return pumpMessagesUntil ([this]
        {
            timeline().updateTuning();
            return processor->isTuningReady (false);
        }, 60000);
    }
};
} // namespace qorm::test
