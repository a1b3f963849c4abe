// Overdub, the timeline's timer and its view snapshot on real processors built without
// a device: takes recorded over clips, pieces restored from their own files, clip jobs
// run against the stand-in service and collected by the timer, and the live take as
// the views see it.
#include "tests/processor/CloudStartFixture.h"
#include "tests/processor/TakeRig.h"

#include "core/BinaryXml.h"
#include "core/JsonValues.h"
#include "platform/AppFolders.h"
#include "timeline/TimelineSamples.h"

#include <atomic>
#include <regex>
#include <thread>

namespace qorm
{
namespace
{
using namespace test;
using Wrapper = juce::AudioProcessor;

constexpr double rate = TakeRig::rate;
constexpr int blockLength = TakeRig::blockLength;
const Wrapper::WrapperType kinds[] = { Wrapper::wrapperType_VST3, Wrapper::wrapperType_Standalone };
const char* kindName (Wrapper::WrapperType type) { return type == Wrapper::wrapperType_Standalone ? "getQORM" : "VST3"; }

// Gives the processor the token, account and voice for a cloud start, and a reachability probe
// that answers yes at once, so the start goes on without a real network check.
void signIn (AudioPluginAudioProcessor& p)
{
    p.setAccessToken (standInToken);
    p.setAccountSession (standInToken, "ada");
    p.setVoice ("Alto");
    p.setReachabilityProbe ([] (std::function<void (bool)> done) { done (true); });
}

juce::File capturedClipsFolder() { return platform::qormDocumentsFolder().getChildFile ("Captured clips"); }

// The clips that joined after the given one, in their order.
std::vector<TimelineClip*> clipsAfter (TakeRig& rig, const TimelineClip* clip)
{
    // The pointers belong to the timeline. The flag is updated after the test, so the given clip
    // itself is left out, and a clip that is not in the timeline gives an empty list.
    std::vector<TimelineClip*> after;
    bool seen = false;
    for (const auto& held : rig.timeline().getClips())
    {
        if (seen)
            after.push_back (held.get());
        seen = seen || held.get() == clip;
    }
    return after;
}

juce::ValueTree stateTree (const juce::MemoryBlock& state)
{
    const auto xml = readBinaryXml (state);
    // State that cannot be read gives an invalid tree, so a caller checks isValid before it trusts
    // a property.
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

// A value that tells the sample's place in its take.
float ramp (int64_t i) { return 0.5f * (float) (i % 1000) / 1000.0f; }

TEST (OverdubPieces, ATakeOverClipsLeavesPiecesWithTheirOwnFilesInOneRecordClipStep)
{
    struct Case
    {
        const char* what;
        int64_t from;
        int blocks;
        // Start and duration in seconds of what stays visible. A take from 66150 with 10 blocks
        // covers 1.5 s to 1.6 s and leaves both sides; 100 blocks from 22050 cover 0.5 s to 1.5 s
        // and leave the second half; 200 blocks reach 2.5 s and leave nothing.
        std::vector<std::pair<double, double>> pieces;
    };
    // The clip lies from 1.0 s to 2.0 s.
    const Case cases[] = {
        { "over its middle", 66150, 10, { { 1.0, 0.5 }, { 1.6, 0.4 } } },
        { "over its start", 22050, 100, { { 1.5, 0.5 } } },
        { "covering it", 22050, 200, {} },
    };
    for (const auto kind : kinds)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (kindName (kind)) + ", " + c.what);
            TakeRig rig (kind);
            auto& p = *rig.processor;
            ASSERT_EQ (rig.record (44100, 100, ramp), 44100);
            // Kept for the checks after the overdub: the covered clip is hidden, not erased, so
            // the pointer stays good.
            auto* covered = rig.timeline().getCurrentClip();
            ASSERT_NE (covered, nullptr);
            p.setRecordOverExistingClips (true);

            ASSERT_EQ (rig.record (c.from, c.blocks, -0.75f), c.blocks * blockLength) << "an overdub take runs over the clip";
            auto* take = rig.timeline().getCurrentClip();
            EXPECT_DOUBLE_EQ (take->duration, c.blocks * blockLength / rate);
            EXPECT_TRUE (covered->hidden && covered->transient);

            // Pieces join the timeline behind the take that made them, the left one before the
            // right one, so their index matches the expected list.
            const auto made = clipsAfter (rig, take);
            ASSERT_EQ (made.size(), c.pieces.size());
            juce::StringArray joined { take->id };
            for (size_t i = 0; i < made.size(); ++i)
            {
                const auto& piece = *made[i];
                EXPECT_NEAR (piece.start, c.pieces[i].first, 1.0e-9);
                EXPECT_NEAR (piece.duration, c.pieces[i].second, 1.0e-9);
                // Where the piece begins inside the covered clip, which started at 1.0 s. A piece
                // at 1.6 s gives 26460, so its sample 7 has to equal the ramp at 26467, about
                // 0.2335.
                const auto offset = (int64_t) std::llround ((piece.start - 1.0) * rate);
                EXPECT_FLOAT_EQ (piece.original->getSample (0, 7), ramp (offset + 7));
                EXPECT_EQ (juce::File (piece.sourcePath).getParentDirectory(), capturedClipsFolder());
                joined.add (piece.id);
            }

            const auto entry = p.getUndoHistory()->peek (false);
            ASSERT_TRUE (entry.has_value());
            EXPECT_EQ (entry->label, "Record clip");
            // The step's before value lists just the covered clip, and its after value lists the
            // take followed by the pieces in the order they joined. Both are needed to go back and
            // forth in a single step.
            EXPECT_EQ (juce::JSON::toString (entry->before, true), "[\"" + covered->id + "\"]");
            EXPECT_EQ (textElements (entry->after), joined);
        }
}

TEST (OverdubPieces, APieceRestoresFromItsOwnFilesWithItsPlacementInAFreshProcessor)
{
    for (const auto kind : kinds)
    {
        SCOPED_TRACE (kindName (kind));
        TakeRig rig (kind);
        auto& p = *rig.processor;
        ASSERT_EQ (rig.record (44100, 100, ramp), 44100);
        const auto coveredId = rig.timeline().getCurrentClip()->id;
        p.setRecordOverExistingClips (true);
        ASSERT_GT (rig.record (66150, 10, -0.75f), 0);
        const auto made = clipsAfter (rig, rig.timeline().getCurrentClip());
        ASSERT_EQ (made.size(), 2u);
        // The take covers 1.5 s to 1.6 s, so the second piece runs from 1.6 s to 2.0 s. It is the
        // more telling one, as its audio does not begin at the covered clip's first sample.
        const auto& right = *made[1];

        const auto tree = stateTree (right.savedState);
        ASSERT_TRUE (tree.isValid());
        EXPECT_EQ ((double) tree["clipPositionSampleRate"], rate);
        // The piece has a file that starts with its own first sample, so its source offset is 0
        // and not the 0.6 s it had inside the covered clip.
        EXPECT_EQ ((double) tree["standaloneClipSourceStart"], 0.0);
        EXPECT_EQ ((double) tree["standaloneClipViewDuration"], -1.0);
        EXPECT_EQ ((double) tree["standaloneResultSourceStart"], 0.0);
        EXPECT_EQ (tree["processedFileRecovery"].toString(), "null");
        for (const auto& [type, seconds] : { std::pair { "startPos", 1.6 }, std::pair { "endPos", 2.0 } })
        {
            SCOPED_TRACE (type);
            const auto position = tree.getChildWithName (type);
            ASSERT_TRUE (position.isValid());
            EXPECT_EQ ((double) position["bpm"], 120.0);
            EXPECT_NEAR ((double) position["timeInSeconds"], seconds, 1.0e-9);
            // 1.6 s is sample 70560 and 2.0 s is sample 88200. Rounding keeps a product that lands
            // just below the whole number from losing a sample.
            EXPECT_EQ ((juce::int64) position["timeInSamples"], (juce::int64) std::llround (seconds * rate));
        }
        // The workspace is stored in the tree as JSON text, so it has to be parsed before its clip
        // id can be compared.
        EXPECT_EQ (parseJsonDocument (tree["workspace"].toString())["clipId"].toString(), right.id);
        const juce::File file (tree["userRecordingFilePath"].toString());
        EXPECT_TRUE (std::regex_match (file.getFileName().toStdString(), std::regex ("[0-9a-f]{32}-original\\.wav")));
        // The file name carries neither clip's id, so the path saved in the state is what leads to
        // the audio.
        EXPECT_FALSE (file.getFileName().contains (coveredId) || file.getFileName().contains (right.id));

        // A host hands the piece's state to a fresh instance: its audio comes from its file.
        auto fresh = makeProcessor (kind);
        fresh->prepareToPlay (rate, blockLength);
        fresh->setStateInformation (right.savedState.getData(), (int) right.savedState.getSize());
        EXPECT_EQ (fresh->getClipState().clipId(), right.id);
        // 0.4 s at 44100 Hz is 17640 samples. The full second of the covered clip would show up
        // here as 44100.
        ASSERT_EQ (fresh->getRecordedLength(), 17640);
        EXPECT_FLOAT_EQ (fresh->getRecordBuffer().getSample (0, 7), ramp (26460 + 7));
        ASSERT_TRUE (fresh->getCaptureStartPosition().has_value());
        EXPECT_EQ (*fresh->getCaptureStartPosition()->getTimeInSamples(), 70560);
    }
}

// A clip's job runs in its own processor while a take overdubs the clip's middle: the
// pieces wait, and once the timer collects the job each holds its slice of the result.
TEST (OverdubPieces, PiecesOfAClipWithARunningJobReceiveTheirSlicesWhenTheJobIsCollected)
{
    StandInJobService service;
    const ServiceAddressScope addresses ({ service.baseUrl(), service.baseUrl() });
    service.setAccessToken (standInToken);
    // With 0 as the second value the job waits for advance calls, so it is sure to be unfinished
    // when the take below cuts its clip.
    service.setJobPlan ({ JobPlan::succeeding().steps, 0 });
    TakeRig rig (Wrapper::wrapperType_VST3);
    auto& p = *rig.processor;
    ASSERT_EQ (rig.record (44100, 100, ramp), 44100);
    auto* parent = rig.timeline().getCurrentClip();
    signIn (p);

    p.startCloudProcessing (processSettings(), "take.wav");
    ASSERT_NE (parent->ownProcessor, nullptr);
    // The job has to exist at the service before the overdub, since this test is about pieces cut
    // while their parent is being processed.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return service.jobCount() == 1; }, 60000));

    p.setRecordOverExistingClips (true);
    ASSERT_GT (rig.record (61740, 20, -0.75f), 0);   // 1.4 s to 1.6 s
    const auto made = clipsAfter (rig, rig.timeline().getCurrentClip());
    ASSERT_EQ (made.size(), 2u);
    for (const auto* piece : made)
    {
        // Each piece remembers the clip whose job it waits for and has no result yet. The link is
        // emptied again once the slice has been handed over.
        EXPECT_EQ (piece->pendingParent, parent->id);
        EXPECT_FALSE (detail::hasSamples (piece->processed));
    }

    const auto jobId = service.jobs().front().id;
    ASSERT_TRUE (pumpMessagesUntil ([&]
    {
        // Moves the job on by one step per round until it has succeeded. The wait then goes on
        // until the timer, which needs the pumped messages, has collected the result and let the
        // clip's processor go.
        if (service.jobs().front().state != "succeeded")
            service.advance (jobId);
        return parent->ownProcessor == nullptr;
    }, 60000)) << "the timer collects the finished job";

    ASSERT_TRUE (detail::hasSamples (parent->processed));
    const auto& result = *parent->processed;
    for (const auto* piece : made)
    {
        SCOPED_TRACE (piece->start);
        EXPECT_TRUE (piece->pendingParent.isEmpty());
        ASSERT_TRUE (detail::hasSamples (piece->processed));
        // The piece's offset in the parent's result: 0 for the one at 1.0 s and 26460 for the one
        // at 1.6 s.
        const auto from = (int) std::llround ((piece->start - parent->start) * rate);
        ASSERT_EQ (piece->processed->getNumSamples(), piece->original->getNumSamples());
        // The service inverts the audio; its level is its own, so the gain is measured.
        const auto& own = *piece->original;
        // The ramp is large enough at this index in both pieces to divide by: about 0.25 in the
        // left one and, at parent sample 26959, about 0.48 in the right one. Index 0 would divide
        // by zero in the left piece.
        const int loud = 499;
        ASSERT_GT (std::abs (own.getSample (0, loud)), 0.2f);
        const auto gain = piece->processed->getSample (0, loud) / own.getSample (0, loud);
        EXPECT_LT (gain, 0.0f);
        // A step of 97 shares no factor with the ramp's period of 1000, so the checks fall on
        // changing places of the ramp instead of the same few values.
        for (int i = 0; i < piece->processed->getNumSamples(); i += 97)
        {
            // The slice is compared exactly with the parent's result, while the comparison with
            // the piece's own audio leaves room for the measured gain.
            EXPECT_EQ (piece->processed->getSample (0, i), result.getSample (0, from + i));
            EXPECT_NEAR (piece->processed->getSample (0, i), gain * own.getSample (0, i), 2.0e-3)
                << "the slice lines up with the piece's own audio at " << i;
        }
        EXPECT_TRUE (juce::File (stateTree (piece->savedState)["processedRecordingFilePath"].toString()).existsAsFile());
    }
}

TEST (TimelineTimer, AFinishedClipJobIsCollectedIntoItsClipAndOnlyTheCurrentOneIsLoaded)
{
    for (const bool current : { false, true })
    {
        SCOPED_TRACE (current ? "the clip is current" : "another clip is current");
        StandInJobService service;
        const ServiceAddressScope addresses ({ service.baseUrl(), service.baseUrl() });
        service.setAccessToken (standInToken);
        service.setJobPlan ({ JobPlan::succeeding().steps, 0 });
        // Declared before the rig and so destroyed after it, because the processor is given a bare
        // pointer to this editor.
        FakeJobEditor editor;
        TakeRig rig (Wrapper::wrapperType_VST3);
        auto& p = *rig.processor;
        p.setJobEditorView (&editor);
        ASSERT_GT (rig.record (88200, 20, 0.25f), 0);
        auto* other = rig.timeline().getCurrentClip();
        // Recorded second although it lies earlier on the timeline, which makes it the current
        // clip and so the one whose job starts below.
        ASSERT_GT (rig.record (0, 20, 0.25f), 0);
        auto* clip = rig.timeline().getCurrentClip();
        signIn (p);
        p.startCloudProcessing (processSettings(), "take.wav");
        ASSERT_NE (clip->ownProcessor, nullptr);
        // The failure text is built with a check for the clip's processor, since a job that ended
        // early may already have taken it away.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return service.jobCount() == 1; }, 60000))
            << (clip->ownProcessor != nullptr ? dynamic_cast<AudioPluginAudioProcessor&> (*clip->ownProcessor).getProcessingNotice()
                                              : "the clip's processor is gone; " + p.getProcessingNotice());
        // The switch comes after the job has reached the service, so the result arrives for a clip
        // that is no longer the loaded one.
        if (! current)
            rig.timeline().switchToClip (*other);
        // Drops what the start and the switch logged, so the entries searched below come from the
        // time after them.
        editor.log.clear();

        const auto jobId = service.jobs().front().id;
        ASSERT_TRUE (pumpMessagesUntil ([&]
        {
            if (service.jobs().front().state != "succeeded")
                service.advance (jobId);
            return clip->ownProcessor == nullptr;
        }, 60000));

        EXPECT_FALSE (clip->ownsJob || clip->hidden);
        EXPECT_DOUBLE_EQ (clip->start, 0.0);
        ASSERT_TRUE (detail::hasSamples (clip->processed));
        // The take holds 0.25 throughout, so a clearly negative sample can only come from the
        // inverted result and not from the original audio.
        EXPECT_LT (clip->processed->getSample (0, 100), -0.1f) << "the service's inverted result";
        // Collecting a result leaves the choice of clip alone. The result is stored in its own
        // clip either way, but the main processor loads it only if that clip is current.
        EXPECT_EQ (rig.timeline().getCurrentClip(), current ? clip : other);
        EXPECT_EQ (p.getClipState().clipId(), current ? clip->id : other->id);
        EXPECT_EQ (p.hasProcessedAudioLoaded(), current) << "the current clip is loaded again with its result";
        EXPECT_FALSE (p.getCloudJobFlags().running.load());

        const auto account = std::find (editor.log.begin(), editor.log.end(), "account info");
        ASSERT_NE (account, editor.log.end());
        // The search begins at the account entry, so this checks the order too: the audio recovery
        // has to be logged after it.
        EXPECT_NE (std::find (account, editor.log.end(), "audio recovery"), editor.log.end());
    }
}

TEST (TimelineTimer, ACaptureStartNotYetTakenInHoldsTheTimerOff)
{
    TakeRig rig (Wrapper::wrapperType_VST3);
    auto& p = *rig.processor;
    ASSERT_GT (rig.record (0, 20, 0.25f), 0);
    auto* clip = rig.timeline().getCurrentClip();
    // A clip processor without a job: the timer's next round takes it back.
    ASSERT_NE (rig.timeline().detachClipProcessor(), nullptr);

    ASSERT_TRUE (p.armCapture());
    juce::AudioBuffer<float> block (2, blockLength);
    rig.head.play (44100, rate, true);
    p.processBlock (block, rig.midi);
    ASSERT_TRUE (p.isCapturing());
    // The block was processed directly and no messages were pumped, so the processor captures
    // while the timeline still has the earlier clip as current.
    ASSERT_EQ (rig.timeline().getCurrentClip(), clip) << "the message thread has not taken the start in";
    // Called by hand in exactly this gap. Collecting here would change the current clip under a
    // take that has begun, so the clip has to keep its processor.
    rig.timeline().timerCallback();
    EXPECT_NE (clip->ownProcessor, nullptr);

    // One block further on, at 44541, the host stands still, which ends the take. The finaliser
    // then takes it in, and the same timer call that held off before now collects the processor.
    rig.head.play (44100 + blockLength, rate, false);
    p.processBlock (block, rig.midi);
    p.runRecordingFinaliser();
    rig.timeline().timerCallback();
    EXPECT_EQ (clip->ownProcessor, nullptr);
}

// Run under ThreadSanitizer: a job thread writes its processor's job fields under its
// own job lock while the timer mirrors them into the main processor.
TEST (TimelineTimer, TheJobMirrorReadsAJobThreadsFieldsUnderItsLock)
{
    TakeRig rig (Wrapper::wrapperType_VST3);
    auto& p = *rig.processor;
    ASSERT_GT (rig.record (0, 20, 0.25f), 0);
    auto* made = rig.timeline().detachClipProcessor();
    ASSERT_NE (made, nullptr);
    auto& host = dynamic_cast<AudioPluginAudioProcessor&> (*made).getJobWorkerHost();

    // Writes one consistent set of job fields: id, request key and settings all carry the same
    // round and change together under the job lock. Stage and running are atomics and are stored
    // outside it.
    const auto write = [&host] (const juce::String& id, int stage)
    {
        {
            const juce::ScopedLock lock (host.jobLock());
            auto& job = host.savedCloudJob();
            job.jobId = id;
            job.requestKey = "key-" + id;
            // Each round makes a new settings object and hands it to the var, which owns it by
            // reference count. A reader that copied the previous var keeps an object that is no
            // longer written to.
            auto* settings = new juce::DynamicObject();
            settings->setProperty ("round", id);
            job.settings = juce::var (settings);
        }
        host.cloudJobFlags().stage.store (stage);
        host.cloudJobFlags().running.store (true);
    };

    // Running from the start, so the timer never collects the processor under the thread.
    write ("job-start", 1);
    std::atomic<bool> stop { false };
    std::thread jobThread ([&]
    {
        // The stage runs through 1 to 6 again and again while running stays true, so the timer
        // keeps meeting a busy job with changing fields.
        for (int round = 0; ! stop.load(); ++round)
            write ("job-" + juce::String (round), 1 + round % 6);
    });
    for (int round = 0; round < 200; ++round)
        rig.timeline().timerCallback();
    stop = true;
    // The thread has to be joined before the last write. After that nothing else writes, so one
    // more timer call must mirror exactly these values.
    jobThread.join();

    write ("job-final", 4);
    rig.timeline().timerCallback();
    const auto mirrored = p.getSavedCloudJob();
    EXPECT_EQ (mirrored.jobId, "job-final");
    EXPECT_EQ (mirrored.requestKey, "key-job-final");
    EXPECT_EQ (mirrored.settings["round"].toString(), "job-final");
    EXPECT_EQ (p.getCloudJobFlags().stage.load(), 4);
    EXPECT_TRUE (p.getCloudJobFlags().running.load());
    EXPECT_NE (rig.timeline().getCurrentClip()->ownProcessor, nullptr) << "a busy job is not collected";
}

TEST (ViewSnapshot, ATakeBeingRecordedShowsLiveAndWithOverdubSplitsTheClipItCovers)
{
    struct Case
    {
        bool overdub;
        int64_t from;
        // The entries expected in the view, ordered by start. In the overdub case the single clip
        // appears twice, as 1.0 s to 1.5 s and 1.6 s to 2.0 s, with the live take between its
        // halves.
        std::vector<std::tuple<double, double, bool>> shown;   // start, duration, live
    };
    // The clip lies from 1.0 s to 2.0 s; the take has 0.1 s so far. Without overdub a
    // take cannot start inside a clip, so it starts before it.
    const Case cases[] = {
        { true, 66150, { { 1.0, 0.5, false }, { 1.5, 0.1, true }, { 1.6, 0.4, false } } },
        { false, 22050, { { 0.5, 0.1, true }, { 1.0, 1.0, false } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.overdub ? "with overdub" : "without overdub");
        TakeRig rig (Wrapper::wrapperType_Standalone);
        auto& p = *rig.processor;
        ASSERT_EQ (rig.record (44100, 100, 0.25f), 44100);
        p.setRecordOverExistingClips (c.overdub);

        ASSERT_TRUE (p.beginStandaloneTake (c.from, false));
        juce::AudioBuffer<float> block (2, blockLength);
        for (int b = 0; b < 10; ++b)
        {
            // Filled again for each block, because processBlock works in place and may leave its
            // own output in the buffer.
            test::fill (block, -0.75f);
            p.processBlock (block, rig.midi);
        }
        ASSERT_TRUE (p.isCapturing());

        // Taken while the capture still runs, so the split shown here comes from the live take's
        // extent so far, 10 blocks or 0.1 s, and not from a finished overdub.
        const auto snapshot = rig.timeline().describe();
        EXPECT_TRUE (snapshot.available);
        ASSERT_EQ (snapshot.entries.size(), c.shown.size());
        for (size_t i = 0; i < c.shown.size(); ++i)
        {
            const auto [start, duration, live] = c.shown[i];
            const auto& entry = snapshot.entries[i];
            EXPECT_NEAR (entry.start, start, 1.0e-9);
            EXPECT_NEAR (entry.duration, duration, 1.0e-9);
            EXPECT_EQ (entry.isRecording, live);
            // The live take is the one current entry, so the recorded clip loses that mark while a
            // take runs, even though it was current before.
            EXPECT_EQ (entry.isCurrent, live);
            // Both halves of a split clip keep the name of the clip they show, so the name alone
            // does not tell entries apart.
            EXPECT_EQ (entry.name, live ? juce::String ("Recording") : juce::String ("Take 1"));
        }
        p.finalizePendingRecording();
    }
}

TEST (ViewSnapshot, BeforeTheFirstTakeItIsEmptyAndOnlyIdleGetQormClipsAreEditable)
{
    for (const auto kind : kinds)
    {
        SCOPED_TRACE (kindName (kind));
        TakeRig rig (kind);
        const auto empty = rig.timeline().describe();
        EXPECT_TRUE (empty.available);
        EXPECT_TRUE (empty.entries.empty());

        ASSERT_GT (rig.record (0, 20, 0.25f), 0);
        ASSERT_GT (rig.record (44100, 20, 0.25f), 0);
        // Tuning has to be finished first, so that the first clip's editable flag reflects the
        // kind of instance and the second one's its job processor.
        ASSERT_TRUE (rig.tuneCurrentClip());
        ASSERT_NE (rig.timeline().detachClipProcessor(), nullptr);   // the second clip gets a job processor
        const auto snapshot = rig.timeline().describe();
        ASSERT_EQ (snapshot.entries.size(), 2u);
        // The first clip has no processor of its own, so it can be edited in the standalone
        // program but not in a plug-in. The second has one and is locked in both.
        EXPECT_EQ (snapshot.entries[0].editable, rig.standalone);
        EXPECT_FALSE (snapshot.entries[1].editable);
        // Ties the key to both the clip and its file, so a clip that gets another source file also
        // gets another key in the waveform cache.
        EXPECT_EQ (snapshot.entries[0].waveformKey, snapshot.entries[0].clipId + ":" + rig.clip (snapshot.entries[0].clipId)->sourcePath);
    }
}
} // namespace
} // namespace qorm
