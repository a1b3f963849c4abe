#pragma once

#include "core/BinaryXml.h"
#include "tests/support/TempHome.h"
#include "tests/timeline/FakeTimelineProcessor.h"
#include "timeline/TimelineSamples.h"

#include <memory>
#include <vector>

namespace qorm::test
{
// A timeline on the fake processor with a documents folder of its own, clips that carry
// a saved state as the real processor writes one, and takes recorded over them.
struct OverdubFixture
{
    TempHome home;
    FakeTimelineProcessor processor;
    CapturedClipTimeline timeline { processor };
    int takes = 0;

    OverdubFixture()
    {
        processor.documents = home.folder().getChildFile ("Documents").getChildFile ("Qorm");
        processor.documents.createDirectory();
    }

    juce::File capturedFolder() const { return processor.documents.getChildFile ("Captured clips"); }

    // A state rooted as the processor's, with the blend parameter and the clip's workspace.
    static juce::MemoryBlock stateFor (const juce::String& clipId, const juce::String& workspaceJson = {})
    {
        juce::XmlElement xml ("savedParams");
        auto* blend = xml.createNewChildElement ("PARAM");
        blend->setAttribute ("id", "blend");
        blend->setAttribute ("value", 1.0);
        xml.setAttribute ("workspace", workspaceJson.isNotEmpty() ? workspaceJson : "{\"clipId\":\"" + clipId + "\"}");
        juce::MemoryBlock state;
        writeBinaryXml (xml, state);
        return state;
    }

    TimelineClip& placeClipWithState (double start, double duration, SharedAudio original, SharedAudio processed,
                                      float blend = 1.0f, const juce::String& workspaceJson = {})
    {
        auto& clip = placeClip (timeline, start, duration, std::move (original), std::move (processed), blend);
        clip.savedState = stateFor (clip.id, workspaceJson);
        return clip;
    }

    // A take from `start` seconds of `samples` samples, recorded with overdub on or off.
    TimelineClip& recordTake (double start, int samples, bool overdub = true)
    {
        timeline.overdub = overdub;
        timeline.prepareNewTake();
        const auto id = "take-" + juce::String (++takes);
        processor.holdTake (id, constantBuffer (1, samples, 0.9f), start);
        timeline.syncFromProcessor();
        return *timeline.findClip (id);
    }

    // The clips that joined after the given one, in their order.
    std::vector<TimelineClip*> piecesAfter (const TimelineClip& take) const
    {
        std::vector<TimelineClip*> after;
        bool seen = false;
        for (const auto& clip : timeline.getClips())
        {
            if (seen)
                after.push_back (clip.get());
            seen = seen || clip.get() == &take;
        }
        return after;
    }

    // The clip runs its job in a fake processor of its own, restored from its state.
    FakeTimelineProcessor& giveProcessor (TimelineClip& clip)
    {
        auto own = std::make_unique<FakeTimelineProcessor>();
        own->setStateInformation (clip.savedState.getData(), (int) clip.savedState.getSize());
        own->recorded = *clip.original;
        own->fields.takeStart = own->positionAt (clip.start);
        own->job = { true, 3, 12.5 };
        auto& q = *own;
        clip.ownProcessor = std::move (own);
        clip.ownsJob = true;
        return q;
    }

    // The job in that processor ends with a result and this summary.
    static void finishJob (FakeTimelineProcessor& q, juce::AudioBuffer<float> result, double resultSourceStart = 0.0)
    {
        q.job = {};
        q.result = std::move (result);
        q.hasResult = true;
        q.fields.resultSourceStart = resultSourceStart;
        q.fields.voiceLabel = "Alto voice";
        q.fields.liveBlend = 0.6f;
        q.summary = juce::JSON::parse (R"({"resultJobId":"job-7","resultVoice":"Alto"})");
        ++q.revision;
    }

    static juce::String idsText (const juce::var& list) { return juce::JSON::toString (list, true); }
};
} // namespace qorm::test
