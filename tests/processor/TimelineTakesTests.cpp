/*
 * Runs takes, imports, clip switches and rate changes through a processor and checks that its
 * timeline and its own loaded state stay in step. Recording through a TakeRig makes the take the
 * current clip and adds an undo step. syncFromProcessor carries later changes from the processor
 * into the timeline, and switchToClip loads another clip back. The processor holds one clip at a
 * time, so the switching test syncs before it switches. All tests but one run for both the plug-in
 * and the standalone kind, whose rules for channels, names and placing differ.
 */
#include "core/BinaryXml.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/processor/TakeRig.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qorm
{
namespace
{
using Wrapper = juce::AudioProcessor;

using test::TakeRig;
// The figures below follow from these two: 50 blocks give 22050 samples, so a block is 441, and
// sample 88200 lies at 2.0 s, so the rate is 44100. A hundred blocks make one second.
constexpr double rate = TakeRig::rate;
constexpr int blockLength = TakeRig::blockLength;

const Wrapper::WrapperType kinds[] = { Wrapper::wrapperType_VST3, Wrapper::wrapperType_Standalone };
const char* kindName (Wrapper::WrapperType type) { return type == Wrapper::wrapperType_Standalone ? "getQORM" : "VST3"; }

TEST (TakeClips, ATakeWithoutOverdubStopsAtTheNextClipAndTouchesNoHeap)
{
    for (const auto kind : kinds)
    {
        SCOPED_TRACE (kindName (kind));
        TakeRig rig (kind);
        // This clip takes up 2.0 to 2.5 s and is the barrier for the second take.
        ASSERT_EQ (rig.record (88200, 50, 0.25f), 22050);
        const auto first = rig.processor->getClipState().clipId();

        // Started a second before that clip, the take ends on its first sample.
        ASSERT_EQ (rig.record (44100, 400, -0.5f), 44100);
        // The second take was offered 400 blocks, 176400 samples, but has 88200 - 44100 = 44100
        // before the barrier. Reading the count here covers both takes, including the early stop.
        EXPECT_EQ (rig.heapCalls, 0u);
        const auto second = rig.processor->getClipState().clipId();
        ASSERT_NE (first, second);

        auto* a = rig.clip (first);
        auto* b = rig.clip (second);
        ASSERT_TRUE (a != nullptr && b != nullptr);
        EXPECT_EQ (a->name, "Take 1");
        EXPECT_EQ (b->name, "Take 2");
        // Starts come from the sample position, 88200 / 44100 = 2.0, and names from the order of
        // recording, so Take 2 can lie before Take 1.
        EXPECT_DOUBLE_EQ (a->start, 2.0);
        EXPECT_DOUBLE_EQ (a->duration, 0.5);
        EXPECT_DOUBLE_EQ (b->start, 1.0);
        EXPECT_DOUBLE_EQ (b->duration, 1.0);
        // The newest take is current, not the one furthest along the timeline.
        EXPECT_EQ (rig.timeline().getCurrentClip(), b);
    }
}

TEST (TakeClips, EachTakeIsOneRecordClipStepCarryingTheProcessorsStateAndAudio)
{
    for (const auto kind : kinds)
    {
        SCOPED_TRACE (kindName (kind));
        TakeRig rig (kind);
        auto& p = *rig.processor;
        ASSERT_EQ (rig.record (0, 20, 0.125f), 20 * blockLength);
        const auto id = p.getClipState().clipId();
        auto* clip = rig.clip (id);
        ASSERT_NE (clip, nullptr);
        EXPECT_EQ (clip->serial, 1);
        EXPECT_EQ (clip->name, "Take 1");
        EXPECT_EQ (clip->sourcePath, p.getUserRecordingFilePath());
        EXPECT_TRUE (juce::File (clip->sourcePath).existsAsFile());
        ASSERT_NE (clip->original, nullptr);
        // The standalone kind keeps a mono take, the plug-in a stereo one.
        EXPECT_EQ (clip->original->getNumChannels(), rig.standalone ? 1 : 2);
        EXPECT_EQ (clip->original->getNumSamples(), 20 * blockLength);
        // 20 blocks are 8820 samples, so 8819 is the last; a take that lost its final block would
        // fail here.
        EXPECT_EQ (clip->original->getSample (0, 8819), 0.125f);

        const auto entry = p.getUndoHistory()->peek (false);
        ASSERT_TRUE (entry.has_value());
        EXPECT_EQ (entry->kind, (int) WorkspaceUndoHistory::clipList);
        EXPECT_EQ (entry->label, "Record clip");
        // The step leads from an empty list to one with the new id, so the whole take is a single
        // undo.
        EXPECT_EQ (juce::JSON::toString (entry->before, true), "[]");
        EXPECT_EQ (juce::JSON::toString (entry->after, true), "[\"" + id + "\"]");

        // The clip's state is the processor's own, without a timeline inside it.
        const auto state = readBinaryXml (clip->savedState);
        ASSERT_NE (state, nullptr);
        // A timeline in here would make the clip carry the other clips along inside its own state.
        EXPECT_EQ (state->getChildByName ("capturedClips"), nullptr);
        EXPECT_EQ (state->getStringAttribute ("userRecordingFilePath"), clip->sourcePath);
        EXPECT_FALSE (p.isClipTransfer());
    }
}

TEST (TakeClips, AnEmptyTakeKeepsTheClipsAndSaysWhy)
{
    for (const auto kind : kinds)
    {
        SCOPED_TRACE (kindName (kind));
        TakeRig rig (kind);
        auto& p = *rig.processor;
        // This clip spans samples 44100 to 57329, so the plug-in take at 48000 starts inside it.
        ASSERT_EQ (rig.record (44100, 30, 0.5f), 30 * blockLength);
        const auto kept = p.getClipState().clipId();

        // A plug-in take starting inside the clip records nothing; a getQORM take may
        // not start there, so it is stopped before any block.
        EXPECT_EQ (rig.record (rig.standalone ? 200000 : 48000, rig.standalone ? 0 : 10, 0.9f), 0);

        // The kinds fail for different reasons and say so: the standalone take starts on free
        // ground but gets no block, while the plug-in take gets 10 blocks over existing audio
        // without overdub.
        EXPECT_EQ (p.getProcessingNotice(), rig.standalone ? "No audio was recorded. Your clips have been kept."
                                                           : "Move the playhead outside existing audio, or turn on Overdub.");
        EXPECT_EQ (rig.timeline().getClips().size(), 1u);
        ASSERT_NE (rig.timeline().getCurrentClip(), nullptr);
        EXPECT_EQ (rig.timeline().getCurrentClip()->id, kept);
        EXPECT_EQ (p.getClipState().clipId(), kept) << "the processor holds the clip again";
        // The timeline alone is not enough: the first take's length and samples must be back in
        // the processor too, or a later sync would find the wrong audio there.
        EXPECT_EQ (p.getRecordedLength(), 30 * blockLength);
        EXPECT_EQ (p.getRecordBuffer().getSample (0, 100), 0.5f);
        EXPECT_EQ (p.getUndoHistory()->peek (false)->label, "Record clip") << "no step for the empty take";
    }
}

TEST (TakeClips, AnImportedFileNamesItsClipOnlyInGetQORM)
{
    for (const auto kind : kinds)
    {
        SCOPED_TRACE (kindName (kind));
        TakeRig rig (kind);
        auto& p = *rig.processor;
        const auto file = rig.home.folder().getChildFile ("Lead vocal.wav");
        ASSERT_TRUE (test::writeWavFile (file, test::constantBuffer (1, 4410, 0.3f), rate, 32));

        // A state holding an imported file, restored as the clip that follows (as a clip
        // transfer: a host's restore would replace the timeline with the state's own).
        juce::MemoryBlock block;
        // A fresh processor's state serves as the template; two attributes turn it into one that
        // names an imported file.
        test::makeProcessor (kind)->getStateInformation (block);
        auto xml = readBinaryXml (block);
        ASSERT_NE (xml, nullptr);
        xml->setAttribute ("workspaceImportedAudio", true);
        xml->setAttribute ("userRecordingFilePath", file.getFullPathName());
        writeBinaryXml (*xml, block);
        // The order matters: the processor first makes way for a new clip, then the transfer flag
        // is up for the restore alone and down again before the sync.
        p.prepareForNewClip (false, false);
        static_cast<TimelineProcessor&> (p).setClipTransfer (true);
        p.setStateInformation (block.getData(), (int) block.getSize());
        static_cast<TimelineProcessor&> (p).setClipTransfer (false);
        // The restored state brings no position, so any placing seen below was done by the sync.
        EXPECT_FALSE (p.getCaptureStartPosition().has_value());

        rig.timeline().syncFromProcessor();
        auto* clip = rig.clip (p.getClipState().clipId());
        ASSERT_NE (clip, nullptr);
        EXPECT_EQ (clip->name, rig.standalone ? "Lead vocal" : "Take 1");
        EXPECT_EQ (p.getUndoHistory()->peek (false)->label, "Import clip");
        // The file was written at the rig's rate, so its 4410 samples arrive without resampling.
        EXPECT_EQ (clip->original->getNumSamples(), 4410);
        // Only getQORM places the clip, at the end of the timeline.
        EXPECT_EQ (p.getCaptureStartPosition().has_value(), rig.standalone);
        EXPECT_EQ (clip->placed, rig.standalone);
    }
}

TEST (ClipSwitching, AwayAndBackRestoresTheClipWithoutReadingItsFiles)
{
    for (const auto kind : kinds)
    {
        SCOPED_TRACE (kindName (kind));
        TakeRig rig (kind);
        auto& p = *rig.processor;
        struct Take
        {
            juce::String id, path, voice;
            int64_t start;
            int samples;
            float value;
        };
        // The takes hold 8820 samples from 1.0 s and 13230 from 4.0 s. They do not overlap, so
        // neither recording is cut short. The empty id and path are filled in once each take
        // exists.
        Take takes[] = { { {}, {}, "Alto", 44100, 20 * blockLength, 0.25f }, { {}, {}, "Bass", 176400, 30 * blockLength, -0.5f } };
        for (auto& take : takes)
        {
            ASSERT_EQ (rig.record (take.start, take.samples / blockLength, take.value), take.samples);
            // The voice changes after the take became a clip, so the sync has to carry it over
            // before the next take replaces what the processor holds.
            p.setVoice (take.voice);
            rig.timeline().syncFromProcessor();
            take.id = p.getClipState().clipId();
            take.path = p.getUserRecordingFilePath();
        }
        // With the files gone, audio that comes back after a switch must have come from memory.
        for (const auto& take : takes)
            ASSERT_TRUE (juce::File (take.path).deleteFile());
        // Both are set after the clips were stored; if a switch restored them with the clip, the
        // older values would show up below.
        p.setMasterVolume (0.6f);
        p.setRecordOverExistingClips (true);

        // The second take is current after recording, so starting with the first makes all three
        // steps real switches.
        for (const auto* take : { &takes[0], &takes[1], &takes[0] })
        {
            SCOPED_TRACE (take->voice);
            rig.timeline().syncFromProcessor();
            rig.timeline().switchToClip (*rig.clip (take->id));
            EXPECT_EQ (rig.timeline().getCurrentClip(), rig.clip (take->id));
            EXPECT_EQ (p.getClipState().clipId(), take->id);
            EXPECT_EQ (p.getVoice(), take->voice);
            EXPECT_EQ (p.getUserRecordingFilePath(), take->path) << "named again, though the file is gone";
            ASSERT_EQ (p.getRecordedLength(), take->samples);
            EXPECT_EQ (p.getRecordBuffer().getSample (0, take->samples - 1), take->value);
            ASSERT_TRUE (p.getCaptureStartPosition().has_value());
            EXPECT_EQ (*p.getCaptureStartPosition()->getTimeInSamples(), take->start);
            EXPECT_FLOAT_EQ (p.getMasterVolume(), 0.6f);
            EXPECT_TRUE (p.getRecordOverExistingClips());
            EXPECT_FALSE (p.isClipTransfer());
        }
        EXPECT_EQ (rig.timeline().getClips().size(), 2u);
    }
}

TEST (ClipSwitching, UnchangedAudioKeepsItsTunedCopyAndNewAudioDropsIt)
{
    TakeRig rig (Wrapper::wrapperType_Standalone);
    auto& p = *rig.processor;
    ASSERT_GT (rig.record (0, 10, 0.2f), 0);
    auto& clip = *rig.timeline().getCurrentClip();
    // Holding a second owner keeps the buffer alive, so an equal pointer below means the same
    // buffer and not a new one at a reused address.
    const auto original = clip.original;
    // The tuned copy is planted by hand, which keeps the test independent of any tuning run.
    clip.tuned = std::make_shared<juce::AudioBuffer<float>> (test::constantBuffer (1, 10 * blockLength, 0.21f));
    clip.tunedWith = SourceTuningSettings (0.5f, 0, "chromatic");
    const auto generation = clip.tuningGeneration;

    rig.timeline().syncFromProcessor();
    EXPECT_EQ (clip.original, original);
    EXPECT_NE (clip.tuned, nullptr);

    // The new audio is again 4410 samples long, so a check of the length alone would miss the
    // change and leave a tuned copy made from the old take.
    ASSERT_TRUE (p.setCapturedAudio (test::constantBuffer (1, 10 * blockLength, 0.7f)));
    rig.timeline().syncFromProcessor();
    EXPECT_EQ (clip.tuned, nullptr);
    EXPECT_EQ (clip.tuningGeneration, generation + 1);
    EXPECT_EQ (clip.original->getSample (0, 0), 0.7f) << "same length, new audio";
}

TEST (ClipSwitching, ARateChangeResamplesEveryClipOnce)
{
    for (const auto kind : kinds)
    {
        SCOPED_TRACE (kindName (kind));
        TakeRig rig (kind);
        auto& p = *rig.processor;
        ASSERT_EQ (rig.record (0, 30, 0.2f), 30 * blockLength);
        ASSERT_EQ (rig.record (44100, 21, 0.4f), 21 * blockLength);
        // 30 blocks: 13230 x 48000 / 44100 = 14400 samples. 21 blocks: 9261 become 10080.
        auto expected = [] (int n) { return (int) std::ceil (n * 48000.0 / 44100.0); };

        p.prepareToPlay (48000.0, blockLength);
        std::vector<TimelineClip::SharedAudio> resampled;
        for (const auto& clip : rig.timeline().getClips())
        {
            EXPECT_EQ (clip->sampleRate, 48000.0);
            EXPECT_EQ (clip->tuningGeneration, 2u) << "loaded once, resampled once";
            resampled.push_back (clip->original);
        }
        EXPECT_EQ (resampled[0]->getNumSamples(), expected (30 * blockLength));
        EXPECT_EQ (resampled[1]->getNumSamples(), expected (21 * blockLength));

        // Neither the same rate again nor loading the processor's own resampled take
        // brings a second conversion or copy.
        p.prepareToPlay (48000.0, blockLength);
        rig.timeline().syncFromProcessor();
        // Buffers are compared by address, so a second conversion with equal contents would still
        // be noticed.
        for (size_t i = 0; i < resampled.size(); ++i)
            EXPECT_EQ (rig.timeline().getClips()[i]->original, resampled[i]);
        // The second clip starts at one second, now sample 48000, and ends at 48000 + 10080 =
        // 58080.
        EXPECT_EQ (rig.timeline().getPlayback().timelineEndSample.load(), 48000 + expected (21 * blockLength));
    }
}
} // namespace
} // namespace qorm
