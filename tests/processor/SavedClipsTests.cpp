// The timeline in the plug-in state on real processors built without a device: takes
// and overdub pieces round-trip through a fresh instance, and a clip's running job
// resumes in that clip's own processor.
#include "tests/processor/CloudStartFixture.h"
#include "tests/processor/TakeRig.h"

#include "core/JsonValues.h"
#include "timeline/TimelineSamples.h"

namespace qorm
{
namespace
{
using namespace test;
using Wrapper = juce::AudioProcessor;

constexpr double rate = TakeRig::rate;
constexpr int blockLength = TakeRig::blockLength;

// Puts each entry on one line of text, so that two timelines can be compared as strings and a
// failure shows the fields that differ.
juce::String describeEntries (CapturedClipTimeline& timeline)
{
    juce::StringArray lines;
    for (const auto& e : timeline.describe().entries)
    {
        juce::StringArray fields;
        // Not the key: clips are numbered again in load order, and the clip kept for undo is gone.
        for (const auto& text : { e.clipId, e.name, e.waveformKey })
            fields.add (text);
        // Six decimals hide differences in the last bits of a time. The flags are cast to double
        // because the braced list needs one element type, so they print as 0 or 1.
        for (const auto number : { e.start, e.duration, e.sourceStart, e.sourceSpan, e.resultSourceStart, e.processedLength,
                                   (double) e.blend, (double) e.isCurrent, (double) e.hasProcessed, (double) e.hasSource })
            fields.add (juce::String (number, 6));
        lines.add (fields.joinIntoString ("|"));
    }
    return lines.joinIntoString ("\n");
}

// Equal trees, but for the last bits of times that the first save took from arithmetic
// on the timeline and the second from the clip's audio.
void expectSameTrees (const juce::ValueTree& actual, const juce::ValueTree& expected)
{
    // The loops below walk only the expected names and children, so the counts must match first or
    // extra ones in the actual tree would go unseen. A failed ASSERT leaves this function, not the
    // test that called it.
    ASSERT_EQ (actual.getNumChildren(), expected.getNumChildren());
    ASSERT_EQ (actual.getNumProperties(), expected.getNumProperties());
    for (int p = 0; p < expected.getNumProperties(); ++p)
        EXPECT_EQ (actual[expected.getPropertyName (p)].toString(), expected[expected.getPropertyName (p)].toString());
    for (int i = 0; i < expected.getNumChildren(); ++i)
    {
        // Children are paired by position, so clips saved in another order count as a difference.
        const auto a = actual.getChild (i), e = expected.getChild (i);
        SCOPED_TRACE (e["name"].toString());
        ASSERT_EQ (a.getNumProperties(), e.getNumProperties());
        for (int p = 0; p < e.getNumProperties(); ++p)
        {
            // Three time fields are read back as numbers and may differ by 1e-9. All other values
            // must match as text, so drift in any other number fails.
            const auto name = e.getPropertyName (p);
            // The trees come from XML: every value is text.
            if (name == juce::Identifier ("start") || name == juce::Identifier ("duration") || name == juce::Identifier ("parentOffset"))
                EXPECT_NEAR (a[name].toString().getDoubleValue(), e[name].toString().getDoubleValue(), 1.0e-9) << name.toString();
            else
                EXPECT_EQ (a[name].toString(), e[name].toString()) << name.toString();
        }
    }
}

// Rate and block length are set before the state goes in, so the restore meets a processor that is
// already prepared.
std::unique_ptr<AudioPluginAudioProcessor> restoredFrom (Wrapper::WrapperType kind, const juce::MemoryBlock& state)
{
    auto fresh = makeProcessor (kind);
    fresh->prepareToPlay (rate, blockLength);
    fresh->setStateInformation (state.getData(), (int) state.getSize());
    return fresh;
}

// Compares the restored timeline in three ways: by its description, by the audio of its visible
// clips, and by saving it again. The second save catches values that loading changed but the
// description rounds away or leaves out.
TEST (SavedClips, TakesAndAnOverdubPieceRoundTripThroughAFreshInstance)
{
    for (const auto kind : { Wrapper::wrapperType_VST3, Wrapper::wrapperType_Standalone })
    {
        SCOPED_TRACE (kind == Wrapper::wrapperType_Standalone ? "getQORM" : "VST3");
        TakeRig rig (kind);
        // The takes start at 0, 44100 and 88200 and get the values 0.1, 0.2 and 0.3, so audio
        // restored under the wrong clip can be told apart.
        for (int take = 0; take < 3; ++take)
            ASSERT_GT (rig.record (take * 44100, 50, 0.1f * (float) (take + 1)), 0);
        // Switched on only after the three takes. The overdub starts at 92610, which is 4410 past
        // the start of the third take, so a piece of that take remains on each side.
        rig.processor->setRecordOverExistingClips (true);
        ASSERT_GT (rig.record (2 * 44100 + 4410, 10, -0.5f), 0);   // over the third take's middle
        const auto visible = [] (CapturedClipTimeline& t)
        {
            // The clip list also holds hidden clips, so its plain size would not give the number
            // on show.
            return (int) std::count_if (t.getClips().begin(), t.getClips().end(), [] (const auto& c) { return ! c->hidden; });
        };
        ASSERT_EQ (visible (rig.timeline()), 5);   // two takes, the overdub and the two pieces it leaves of the third

        juce::MemoryBlock first;
        rig.processor->getStateInformation (first);
        const auto expected = describeEntries (rig.timeline());

        auto fresh = restoredFrom (kind, first);
        ASSERT_NE (fresh->getCapturedClipTimeline(), nullptr);
        auto& restored = *fresh->getCapturedClipTimeline();
        EXPECT_EQ (visible (restored), 5);
        const auto after = juce::StringArray::fromLines (describeEntries (restored));
        const auto before = juce::StringArray::fromLines (expected);
        // The loop indexes both lists, so their sizes must agree first. Comparing line by line
        // points a failure at one entry.
        ASSERT_EQ (after.size(), before.size());
        for (int i = 0; i < before.size(); ++i)
            EXPECT_EQ (after[i], before[i]);
        ASSERT_NE (restored.getCurrentClip(), nullptr);
        EXPECT_EQ (restored.getCurrentClip()->id, rig.timeline().getCurrentClip()->id);
        for (const auto& clip : restored.getClips())
            if (! clip->hidden)
            {
                SCOPED_TRACE (clip->name);
                // Within this loop the name stands for the clip with the same id in the first
                // instance and hides the list of lines above.
                const auto* before = rig.clip (clip->id);
                ASSERT_NE (before, nullptr);
                ASSERT_TRUE (detail::hasSamples (clip->original));
                ASSERT_EQ (clip->original->getNumSamples(), before->original->getNumSamples());
                // One sample from the middle is compared exactly, with no tolerance, so audio that
                // changed on its way through the state shows up here.
                EXPECT_EQ (clip->original->getSample (0, clip->original->getNumSamples() / 2),
                           before->original->getSample (0, before->original->getNumSamples() / 2));
            }

        juce::MemoryBlock second;
        fresh->getStateInformation (second);
        const auto tree = [] (const juce::MemoryBlock& b) { return juce::ValueTree::fromXml (*readBinaryXml (b)).getChildWithName ("capturedClips"); };
        // Two invalid trees have no children and no properties and would pass as equal, so the
        // first one must be shown to exist.
        ASSERT_TRUE (tree (first).isValid());
        expectSameTrees (tree (second), tree (first));
    }
}

// The job is started in one instance, carried over by the saved state alone, and finished in a
// second. The service's job count at the end tells a resumed job from one submitted twice.
TEST (SavedClips, ARunningJobIsSavedAndResumesInItsClipsOwnProcessor)
{
    StandInJobService service;
    const ServiceAddressScope addresses ({ service.baseUrl(), service.baseUrl() });
    service.setAccessToken (standInToken);
    // The job follows the steps of a success; the last wait in this test moves it along them with
    // advance().
    service.setJobPlan ({ JobPlan::succeeding().steps, 0 });
    // Used on both instances. The probe answers at once that the service can be reached, so the
    // test doesn't depend on a real check.
    auto signIn = [] (AudioPluginAudioProcessor& p)
    {
        p.setAccessToken (standInToken);
        p.setAccountSession (standInToken, "ada");
        p.setVoice ("Alto");
        p.setReachabilityProbe ([] (std::function<void (bool)> done) { done (true); });
    };

    TakeRig rig (Wrapper::wrapperType_VST3);
    ASSERT_GT (rig.record (0, 50, 0.25f), 0);
    // The second take becomes the current clip and gets the job. The first has none, which lets
    // the test check that no processor is made for it after the restore.
    ASSERT_GT (rig.record (44100, 50, 0.5f), 0);
    auto* clip = rig.timeline().getCurrentClip();
    // The id is copied because the clip pointer must not be used once the first processor is gone,
    // and the id is what finds the clip in the new timeline.
    const auto clipId = clip->id;
    signIn (*rig.processor);
    rig.processor->startCloudProcessing (processSettings(), "take.wav");
    ASSERT_NE (clip->ownProcessor, nullptr);
    // The state may be saved only after the service has the job; before that there would be no job
    // to resume.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return service.jobCount() == 1; }, 60000));
    const auto jobId = service.jobs().front().id;

    juce::MemoryBlock state;
    rig.processor->getStateInformation (state);
    // The original instance goes as a closed project would: only the saved state carries the job.
    rig.processor.reset();

    auto fresh = makeProcessor (Wrapper::wrapperType_VST3);
    // Signing in comes before the state is restored, so the account is already there when the
    // saved job is picked up.
    signIn (*fresh);
    fresh->prepareToPlay (rate, blockLength);
    fresh->setStateInformation (state.getData(), (int) state.getSize());
    auto& timeline = *fresh->getCapturedClipTimeline();
    auto* resumed = timeline.findClip (clipId);
    ASSERT_NE (resumed, nullptr);
    ASSERT_EQ (timeline.getCurrentClip(), resumed);
    ASSERT_NE (resumed->ownProcessor, nullptr);
    EXPECT_TRUE (resumed->ownsJob);
    EXPECT_EQ (fresh->getJobThread(), nullptr) << "the job runs only in the clip's own processor";
    ASSERT_EQ (timeline.getClips().size(), 2u);
    for (const auto& other : timeline.getClips())
        if (other.get() != resumed)
            EXPECT_EQ (other->ownProcessor, nullptr);

    // The condition also does work: each time it is checked it advances the job until it has
    // succeeded. The wait ends only when the clip has let go of its own processor.
    ASSERT_TRUE (pumpMessagesUntil ([&]
    {
        if (service.jobs().front().state != "succeeded")
            service.advance (jobId);
        return resumed->ownProcessor == nullptr;
    }, 60000)) << "the timer collects the resumed job";
    EXPECT_EQ (service.jobCount(), 1) << "resumed, not submitted again";
    // The clip's own processor is gone by now, so the result must have been handed over to the
    // clip itself.
    EXPECT_TRUE (detail::hasSamples (resumed->processed));
    EXPECT_EQ (fresh->getJobThread(), nullptr);
}
} // namespace
} // namespace qorm
